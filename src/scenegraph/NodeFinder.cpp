/*
 * Turns a text query into a tree of operations that each lead from one node to another, and runs
 * that tree from a start node. NodeFinderParser reads one operation after the other into a group;
 * an And group feeds each result to the next operation, while an Or group takes the first that
 * finds something. Ancestor and child searches also filter by conditions on node type or
 * properties. A search that finds nothing gives null, and a malformed operation throws
 * NodeFinderParseException. Storage carries the operations' values but not their kinds, so reading
 * needs a tree of the same shape.
 */
#include "scenegraph/NodeFinder.h"

#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace TW {

namespace {

constexpr const char* kBlanks = " \t\n\r\f\v";
constexpr const char* kDelimiters = " \t\n\r\f\v{}=!<>";
constexpr const char* kIntChars = "-+1234567890";
constexpr const char* kFloatChars = "-+1234567890.";

bool isIn(char c, const char* set)
{
    // strchr also finds the terminating null, so the '\0' that peek gives at the end must be ruled
    // out first.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// --- Conditions.

bool NodeFinderCondition::holds(ISceneGNode* node) const
{
    if (!node)
        return false;
    // NodeType is answered from the class id instead of a property, and only a text value can
    // match.
    if (name == "NodeType")
        return value.type() == IVariant::TString && value.toString() == ISceneGNode::nodeTypeName(node->GetClassID());
    // findPropertyDescriptor only reads the tables, so they must be filled first.
    NodeClassRegistry::registerAll();
    const PropertyDescriptor* d = findPropertyDescriptor(NameAtomTable::intern(name));
    if (!d)
        return false;
    PropertyValueList values;
    try {
        if (node->GetProperty(d, values, 0) == 0 || values.empty())
            return false;
    } catch (const IException&) {
        // A class not built yet answers nothing.
        return false;
    }
    const TWString have = values[0].value.toString();
    const TWString want = value.toString();
    const int order = have.view().compare(want.view());
    switch (comparator) {
    case Equal:
        return order == 0;
    case NotEqual:
        return order != 0;
    case Less:
        return order < 0;
    case LessOrEqual:
        return order <= 0;
    case Greater:
        return order > 0;
    case GreaterOrEqual:
        return order >= 0;
    }
    // Reached for a stored comparator byte that names none of the six.
    return false;
}

bool nodeFinderOpWithConditions::matches(ISceneGNode* node) const
{
    // Without conditions every node matches, null included.
    return std::all_of(m_conditions.begin(), m_conditions.end(),
                       [node](const NodeFinderCondition& c) { return c.holds(node); });
}

void nodeFinderOpWithConditions::writeConditions(Storage& storage) const
{
    // The count is stored in one byte, so conditions past the 255th are not written.
    const std::size_t count = std::min<std::size_t>(m_conditions.size(), 255);
    storage.writeByte(static_cast<char>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const NodeFinderCondition& c = m_conditions[i];
        storage << c.name;
        storage.writeByte(static_cast<char>(c.comparator));
        storage << c.value.toString();
    }
}

void nodeFinderOpWithConditions::readConditions(Storage& storage)
{
    // Through uint8_t, since a char may be signed: a count of 200 would otherwise read as -56.
    const int count = static_cast<std::uint8_t>(storage.readByte());
    for (int i = 0; i < count; ++i) {
        NodeFinderCondition c;
        storage >> c.name;
        c.comparator = static_cast<NodeFinderCondition::Comparator>(static_cast<std::uint8_t>(storage.readByte()));
        TWString text;
        storage >> text;
        c.value = IVariant(text);
        m_conditions.push_back(std::move(c));
    }
}

// --- Ops.

void nodeFinderOpDistance::write(Storage& storage) const
{
    writeConditions(storage);
    storage.writeCompactInt(occurrence);
    storage.writeCompactInt(minimum);
    storage.writeCompactInt(maximum);
}

void nodeFinderOpDistance::read(Storage& storage)
{
    readConditions(storage);
    occurrence = storage.readCompactInt();
    minimum = storage.readCompactInt();
    maximum = storage.readCompactInt();
}

ISceneGNode* nodeFinderOpAncestor::evaluate(ISceneGNode* start) const
{
    // Distance 0 is the start node. With occurrence 2, minimum 1 and maximum 3 the first loop
    // steps to the parent, and the second tries up to three levels and returns the second match.
    // An occurrence below 1 finds nothing, since the count is 1 at the first match.
    ISceneGNode* node = start;
    std::int64_t distance = 0;
    for (; node && distance < minimum; ++distance)
        node = node->parent();
    std::int32_t found = 0;
    for (; node && distance <= maximum; ++distance, node = node->parent()) {
        if (!matches(node))
            continue;
        if (++found == occurrence)
            return node;
    }
    return nullptr;
}

ISceneGNode* nodeFinderOpChild::evaluate(ISceneGNode* start) const
{
    if (!start)
        return nullptr;
    struct Queued {
        ISceneGNode* node;
        std::int64_t depth;
        std::int32_t count;
    };
    // Searches level by level, siblings in list order. count is the number of matches on the path
    // down to the node, not over the whole tree: with minimum 1 and occurrence 2, if A and B are
    // matching children of the start and A1 matches below A, the result is A1 and not B.
    std::deque<Queued> queue{{start, 0, 0}};
    while (!queue.empty()) {
        Queued q = queue.front();
        queue.pop_front();
        // The test order matters: count rises only for a matching node inside the depth range, and
        // the raised value goes on to its children.
        if (q.depth >= minimum && q.depth <= maximum && matches(q.node) && ++q.count == occurrence)
            return q.node;
        if (q.depth >= maximum)
            continue;
        if (MGroup* group = q.node->asGroup())
            for (ISceneGNode* child : group->children())
                queue.push_back({child, q.depth + 1, q.count});
    }
    return nullptr;
}

ISceneGNode* nodeFinderOpGlobal::evaluate(ISceneGNode* start) const
{
    ISceneFile* file = start ? start->GetFileBase() : nullptr;
    return file ? file->findGlobalNode(NameAtomTable::intern(name)) : nullptr;
}

void nodeFinderOpGlobal::write(Storage& storage) const
{
    storage << name;
}

void nodeFinderOpGlobal::read(Storage& storage)
{
    storage >> name;
}

ISceneGNode* nodeFinderOpPath::evaluate(ISceneGNode* start) const
{
    return start ? start->GetNodeFromPath(path.view()) : nullptr;
}

void nodeFinderOpPath::write(Storage& storage) const
{
    storage << path;
}

void nodeFinderOpPath::read(Storage& storage)
{
    storage >> path;
}

ISceneGNode* nodeFinderOpGroup::evaluate(ISceneGNode* start) const
{
    if (mode == Or) {
        // An empty group leads back to the start in both modes; here it needs its own test,
        // because the loop would end in null.
        if (ops.empty())
            return start;
        for (const auto& op : ops)
            if (ISceneGNode* found = op->evaluate(start))
                return found;
        return nullptr;
    }
    // The result of each operation is the start of the next, so "A C" climbs first and then
    // searches below the node it found.
    ISceneGNode* node = start;
    for (const auto& op : ops) {
        node = op->evaluate(node);
        if (!node)
            return nullptr;
    }
    return node;
}

void nodeFinderOpGroup::write(Storage& storage) const
{
    // No count or kind is stored; read goes through the operations already in the group, which
    // must match in number, order and kind.
    storage.writeCompactInt(mode);
    for (const auto& op : ops)
        op->write(storage);
}

void nodeFinderOpGroup::read(Storage& storage)
{
    mode = storage.readCompactInt() == Or ? Or : And;
    for (const auto& op : ops)
        op->read(storage);
}

// --- Parsing.

std::unique_ptr<NodeFinder> NodeFinderParser::parse(const TWString& text)
{
    // All state is reset, so a parser can be used again, even after a parse that threw.
    m_text = text;
    m_position = 0;
    m_depth = 0;
    m_root = std::make_unique<NodeFinder>();
    // Stops without an error at the end of the text or at a character other than a letter.
    while (parseOp(*m_root)) { }
    return std::move(m_root);
}

bool NodeFinderParser::atEnd() const
{
    // A negative position also means the end; skipBlanks sets -1 there, and an exception raised
    // afterwards carries it.
    return m_position < 0 || static_cast<std::size_t>(m_position) >= m_text.size();
}

char NodeFinderParser::peek() const
{
    return atEnd() ? '\0' : m_text[static_cast<std::size_t>(m_position)];
}

void NodeFinderParser::fail(const char* message) const
{
    throw NodeFinderParseException(message, m_text, m_position);
}

bool NodeFinderParser::skipBlanks()
{
    while (!atEnd() && isIn(peek(), kBlanks))
        ++m_position;
    if (atEnd()) {
        m_position = -1;
        return false;
    }
    return true;
}

bool NodeFinderParser::readWord(TWString& out)
{
    if (!skipBlanks() || !isLetter(peek()))
        return false;
    // A word starts with a letter but may go on with digits, so "A1" is one word and not A
    // followed by 1.
    const std::int32_t start = m_position;
    while (!atEnd() && !isIn(peek(), kDelimiters))
        ++m_position;
    out = TWString(m_text.view().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m_position - start)));
    return true;
}

bool NodeFinderParser::readPathWord(TWString& out)
{
    if (!skipBlanks())
        return false;
    const std::int32_t start = m_position;
    while (!atEnd() && !isIn(peek(), kDelimiters))
        ++m_position;
    if (m_position == start)
        return false;
    out = TWString(m_text.view().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m_position - start)));
    return true;
}

bool NodeFinderParser::readInt(std::int32_t& out)
{
    if (!skipBlanks())
        return false;
    const std::int32_t start = m_position;
    while (!atEnd() && isIn(peek(), kIntChars))
        ++m_position;
    if (m_position == start)
        return false;
    const std::string run(
        m_text.view().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m_position - start)));
    // As atoi, without its undefined overflow.
    const long long v = std::strtoll(run.c_str(), nullptr, 10);
    // "3000000000" becomes 2147483647, and a run without digits such as "-" gives 0.
    out = static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    return true;
}

bool NodeFinderParser::readFloat(double& out)
{
    if (!skipBlanks())
        return false;
    const std::int32_t start = m_position;
    while (!atEnd() && isIn(peek(), kFloatChars))
        ++m_position;
    if (m_position == start)
        return false;
    const std::string run(
        m_text.view().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m_position - start)));
    out = std::atof(run.c_str());
    return true;
}

bool NodeFinderParser::readComparator(NodeFinderCondition::Comparator& out)
{
    if (!skipBlanks())
        return false;
    const std::string_view rest = m_text.view().substr(static_cast<std::size_t>(m_position));
    struct Two {
        const char* text;
        NodeFinderCondition::Comparator comparator;
    };
    // Two-character forms come first; otherwise "<=" would be taken as "<" and leave "=" for the
    // value.
    for (const Two& t : {Two{"==", NodeFinderCondition::Equal}, Two{"!=", NodeFinderCondition::NotEqual},
                         Two{"<=", NodeFinderCondition::LessOrEqual}, Two{">=", NodeFinderCondition::GreaterOrEqual}})
        if (rest.starts_with(t.text)) {
            out = t.comparator;
            m_position += 2;
            return true;
        }
    if (rest.front() == '<' || rest.front() == '>') {
        out = rest.front() == '<' ? NodeFinderCondition::Less : NodeFinderCondition::Greater;
        m_position += 1;
        return true;
    }
    return false;
}

bool NodeFinderParser::nextIsDecimal() const
{
    // Looks ahead without moving: "12.5" answers true at the point, "12" false at its end.
    for (std::int32_t p = m_position; p >= 0 && static_cast<std::size_t>(p) < m_text.size(); ++p) {
        const char c = m_text[static_cast<std::size_t>(p)];
        if (!isIn(c, kFloatChars))
            return false;
        if (c == '.')
            return true;
    }
    return false;
}

bool NodeFinderParser::readValue(IVariant& out)
{
    if (!skipBlanks())
        return false;
    // Must precede readInt, which would take 12 from "12.5" and leave ".5" behind.
    if (nextIsDecimal()) {
        double d = 0.0;
        if (!readFloat(d))
            return false;
        out = IVariant(d);
        return true;
    }
    std::int32_t i = 0;
    if (readInt(i)) {
        out = IVariant(i);
        return true;
    }
    TWString word;
    if (!readWord(word))
        return false;
    out = IVariant(word);
    return true;
}

bool NodeFinderParser::matchLiteral(const char* literal)
{
    if (!skipBlanks())
        return false;
    if (!m_text.view().substr(static_cast<std::size_t>(m_position)).starts_with(literal))
        return false;
    m_position += static_cast<std::int32_t>(std::strlen(literal));
    return true;
}

bool NodeFinderParser::parseConditions(nodeFinderOpWithConditions& op)
{
    for (;;) {
        if (!skipBlanks())
            return true;
        // Anything else is left unread for parseOp, which tries it as the next operation.
        if (!m_text.view().substr(static_cast<std::size_t>(m_position)).starts_with("COND"))
            return true;
        m_position += 4;
        NodeFinderCondition c;
        if (!skipBlanks() || !readWord(c.name) || !readComparator(c.comparator) || !readValue(c.value))
            return false;
        op.conditions().push_back(std::move(c));
    }
}

bool NodeFinderParser::parseOp(nodeFinderOpGroup& group)
{
    TWString word;
    // False means that no operation starts here and ends the caller's loop; errors inside an
    // operation throw.
    if (!readWord(word))
        return false;
    if (word == "A" || word == "C") {
        std::unique_ptr<nodeFinderOpDistance> op;
        if (word == "A")
            op = std::make_unique<nodeFinderOpAncestor>();
        else
            op = std::make_unique<nodeFinderOpChild>();
        // The numbers are optional and fill the fields in this order: "C 2 1" sets occurrence 2
        // and minimum 1 and leaves maximum as constructed.
        for (std::int32_t* field : {&op->occurrence, &op->minimum, &op->maximum}) {
            std::int32_t v = 0;
            if (!readInt(v))
                break;
            *field = v;
        }
        if (!parseConditions(*op))
            fail("parsing condition");
        group.ops.push_back(std::move(op));
        return true;
    }
    if (word == "G") {
        TWString name;
        if (!readWord(name))
            fail("parsing Global reference");
        group.ops.push_back(std::make_unique<nodeFinderOpGlobal>(name));
        return true;
    }
    if (word == "P") {
        TWString path;
        if (!readPathWord(path))
            fail("parsing Path reference");
        group.ops.push_back(std::make_unique<nodeFinderOpPath>(path));
        return true;
    }
    // Adds no operation but returns true, so that parsing goes on.
    if (word == "N")
        return true;
    if (word == "AND" || word == "OR") {
        if (!matchLiteral("{"))
            fail("Expecting '{'");
        // Queries come with content: nesting is bounded so that parsing and
        // evaluating stay within the stack.
        if (m_depth >= kMaxNesting)
            fail("nesting too deep");
        // The destructor lowers the depth on every way out, exceptions included, so groups
        // standing side by side do not add up.
        struct Nest {
            std::int32_t& depth;
            ~Nest() { --depth; }
        } nest{++m_depth};
        auto sub = std::make_unique<nodeFinderOpGroup>(word == "OR" ? nodeFinderOpGroup::Or : nodeFinderOpGroup::And);
        // Appended before it is filled: a failure inside leaves it with the parser's tree.
        nodeFinderOpGroup& inner = *sub;
        group.ops.push_back(std::move(sub));
        while (parseOp(inner)) { }
        if (!matchLiteral("}"))
            fail("Expecting '}'");
        return true;
    }
    fail("Invalid Op code.");
}

} // namespace TW
