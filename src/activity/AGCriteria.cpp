/*
 * Evaluates, prints, measures and serializes the expression trees behind activity conditions. A
 * node holds operands, and an operand is a literal, an alias name or another node, so the work
 * passes from node to operand down to the leaves. IStringCriteria keeps source text and compiles
 * it on first use into a tree and a program: evaluation runs the program, while asset collection
 * walks the tree. When reading, the factory makes an empty node from its kind, and readFrom then
 * fills the fields in the order writeTo sent them. Nodes recompute their depth after reading
 * operands, because it is not sent.
 */
#include "activity/AGCriteria.h"

#include "activity/AGData.h"
#include "activity/CriteriaIntrinsics.h"
#include "activity/CriteriaParser.h"
#include "activity/ScriptMethod.h"
#include "assets/AssetGroupMember.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <algorithm>
#include <climits>

namespace TW {

namespace {

const char* const kCategory = "Supervisor";
const char* const kNullCriteria = "Criteria is null and should not be.";

// Texts of 16 characters or more count their length in the size estimate.
std::size_t textSize(const TWString& text)
{
    // A text of 15 characters adds 0 and one of 16 adds 16.
    return text.size() >= 16 ? text.size() : 0;
}

// One byte goes ahead of each optional node or operand; a 0 means null and nothing more follows
// for it. readPresence is the counterpart.
void writePresence(Request& out, bool present)
{
    out << static_cast<unsigned char>(present ? 1 : 0);
}

bool readPresence(Request& in)
{
    unsigned char present = 0;
    in >> present;
    return present != 0;
}

// Returns the raw byte, 0 to 255, without checking it against the known operators. Evaluate throws
// on a value its node does not know.
std::int32_t readOpType(Request& in)
{
    unsigned char op = 0;
    in >> op;
    return op;
}

std::string readText(Request& in)
{
    std::string text;
    in >> text;
    return text;
}

void writeOperandList(Request& out, const AGOperandList& list)
{
    writeAGList(out, list, [](Request& o, const AGOperandPtr& operand) { IAGOperand::write(o, operand.get()); });
}

AGOperandList readOperandList(Request& in)
{
    return readAGList<AGOperandPtr>(in, [](Request& i) { return IAGOperand::read(i); });
}

std::size_t operandSize(const AGOperandPtr& operand)
{
    return operand ? operand->GetSize() : 0;
}

std::int32_t operandAssets(const AGOperandPtr& operand, AGAssetList& assets)
{
    return operand ? operand->CollectAssets(assets) : 0;
}

// A missing operand counts as null. The output is cleared because the caller's variant may still
// hold an earlier value.
void operandValue(const AGOperandPtr& operand, IVariant& out, AGData& data)
{
    if (operand)
        operand->GetValue(out, data);
    else
        out.clear();
}

void printOperand(const AGOperandPtr& operand, TWString& out)
{
    if (operand)
        operand->PrintOn(out);
}

// Null operands print as nothing but keep their separator, so a, null, b with ", " gives "a, , b"
// and the positions stay visible.
void printList(const AGOperandList& list, TWString& out, const char* separator)
{
    bool first = true;
    for (const AGOperandPtr& operand : list) {
        if (!first)
            out += separator;
        first = false;
        printOperand(operand, out);
    }
}

// Nesting of trees read from a stream, per thread.
thread_local int t_readDepth = 0;

// Counts how many IAGDecisionCriteria::read calls are open on this thread, so that nested input
// ends in an exception rather than in an exhausted stack.
class ReadDepth {
public:
    ReadDepth()
    {
        if (++t_readDepth > MaxCriteriaDepth) {
            // A constructor that throws gets no destructor call, so the count is put back by hand.
            --t_readDepth;
            throw IException(CriteriaError::Syntax, "Criteria nested too deeply.");
        }
    }
    ~ReadDepth() { --t_readDepth; }
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
};

// One floating operand is enough to make add, subtract, multiply and divide work in doubles.
bool isFloating(const IVariant& v)
{
    return v.type() == IVariant::TDouble || v.type() == IVariant::TFloat;
}

// Integer arithmetic wraps in 32 bits.
std::int32_t wrapInt(std::uint32_t v)
{
    return static_cast<std::int32_t>(v);
}

} // namespace

// --- IAGOperand ---

CountedPointer<IAGOperand> IAGOperand::literal(const IVariant& value)
{
    auto operand = makeCounted<IAGOperand>();
    operand->m_type = Literal;
    operand->m_value = value;
    return operand;
}

CountedPointer<IAGOperand> IAGOperand::alias(const TWString& name)
{
    auto operand = makeCounted<IAGOperand>();
    operand->m_type = Alias;
    // The alias name is kept in the value field, so write and read treat an alias just like a
    // literal.
    operand->m_value = name;
    return operand;
}

CountedPointer<IAGOperand> IAGOperand::sub(const CountedPointer<IAGDecisionCriteria>& node)
{
    auto operand = makeCounted<IAGOperand>();
    operand->m_type = SubCriteria;
    operand->m_criteria = node;
    return operand;
}

// Literals and aliases are leaves of depth 0; a nested node passes its own depth up.
int IAGOperand::depth() const
{
    return m_type == SubCriteria && m_criteria ? m_criteria->depth() : 0;
}

// Literals are copied, aliases are looked up in the data on each call, and nested nodes are
// evaluated. An unknown alias and an absent nested node both give null; an unknown operand type
// throws.
void IAGOperand::GetValue(IVariant& out, AGData& data) const
{
    switch (m_type) {
    case Literal:
        out = m_value;
        return;
    case Alias: {
        bool found;
        // The lookup cache belongs to the operand, and several threads may evaluate the same
        // operand. The one that finds the flag clear uses the cache; the others do the plain
        // lookup instead of waiting.
        if (!m_aliasCacheBusy.exchange(true, std::memory_order_acquire)) {
            // Clears the flag on every way out, also when the lookup throws; otherwise the cache
            // would stay out of use for good.
            struct Release {
                std::atomic<bool>& busy;
                ~Release() { busy.store(false, std::memory_order_release); }
            } release{m_aliasCacheBusy};
            found = data.GetAliasData(m_value.toStringRef(), out, m_aliasCache);
        } else {
            found = data.GetAliasData(m_value.toStringRef(), out);
        }
        if (!found)
            out.clear();
        return;
    }
    case SubCriteria:
        if (m_criteria) {
            m_criteria->Evaluate(out, data);
        } else {
            TW_LOG(LogLevel::Error, kCategory, "IAGOperand", "GetValue", kNullCriteria);
            out.clear();
        }
        return;
    default:
        throw IException(CriteriaError::Syntax, "m_type is an unexpected value: IAGOperand::GetValue");
    }
}

// Writes the operand in expression form: texts in double quotes, other single values bare, aliases
// in braces. Dictionary and array literals have no such form and throw.
void IAGOperand::PrintOn(TWString& out) const
{
    switch (m_type) {
    case Literal:
        switch (m_value.type()) {
        case IVariant::TChar:
        case IVariant::TString:
        case IVariant::TAtom:
            out += '"';
            out += m_value.toString();
            out += '"';
            return;
        case IVariant::TDictionary:
            throw IException(CriteriaError::PrintOut, "Don't allow dict as value type for print out.");
        case IVariant::TArray:
            throw IException(CriteriaError::PrintOut, "Don't allow array as value type for print out.");
        default:
            out += m_value.toString();
            return;
        }
    case Alias:
        out += '{';
        out += m_value.toString();
        out += '}';
        return;
    case SubCriteria:
        if (m_criteria)
            m_criteria->PrintOn(out);
        else
            TW_LOG(LogLevel::Error, kCategory, "IAGOperand", "PrintOn", kNullCriteria);
        return;
    default:
        throw IException(CriteriaError::Syntax, "m_type is an unexpected value: IAGOperand::GetValue");
    }
}

// An estimate of memory: the operand itself, any long text it holds, and the nested tree below it.
std::size_t IAGOperand::GetSize() const
{
    switch (m_type) {
    case Literal:
    case Alias:
        if (m_value.type() == IVariant::TString || m_value.type() == IVariant::TAtom)
            return sizeof(*this) + textSize(m_value.toStringRef());
        return sizeof(*this);
    case SubCriteria:
        if (!m_criteria) {
            TW_LOG(LogLevel::Error, kCategory, "IAGOperand", "GetSize", kNullCriteria);
            return sizeof(*this);
        }
        return sizeof(*this) + m_criteria->GetSize();
    default:
        throw IException(CriteriaError::Syntax, "m_type is an unexpected value: IAGOperand::GetSize");
    }
}

std::int32_t IAGOperand::CollectAssets(AGAssetList& assets) const
{
    return m_type == SubCriteria && m_criteria ? m_criteria->CollectAssets(assets) : 0;
}

// Sends the presence byte, the type byte, and then either the nested node or the value. The reader
// chooses between the two by the type byte, so it has to come first.
void IAGOperand::write(Request& out, const IAGOperand* operand)
{
    writePresence(out, operand != nullptr);
    if (!operand)
        return;
    out << static_cast<unsigned char>(operand->m_type);
    if (operand->m_type == SubCriteria)
        IAGDecisionCriteria::write(out, operand->m_criteria.get());
    else
        out << operand->m_value;
}

// Mirrors write. Types other than SubCriteria are followed by a value, and an unknown type is kept
// and throws only when the operand is used. Nested nodes go through IAGDecisionCriteria::read,
// which is where the depth limit applies.
CountedPointer<IAGOperand> IAGOperand::read(Request& in)
{
    if (!readPresence(in))
        return {};
    auto operand = makeCounted<IAGOperand>();
    unsigned char type = 0;
    in >> type;
    operand->m_type = type;
    if (type == SubCriteria)
        operand->m_criteria = IAGDecisionCriteria::read(in);
    else
        in >> operand->m_value;
    return operand;
}

// --- IAGDecisionCriteria ---

void IAGDecisionCriteria::writeTo(Request& out) const
{
    // The kind goes first because read needs it to make the right node. Overrides call this
    // version before sending their own fields.
    out << static_cast<const std::string&>(m_kind);
}

// Nothing is left to read for a plain node, as read has already taken the kind; overrides
// therefore do not call this one.
void IAGDecisionCriteria::readFrom(Request&) {}

bool IAGDecisionCriteria::EvaluateTruth(AGData& data)
{
    IVariant value;
    return Evaluate(value, data).toBool();
}

bool IAGDecisionCriteria::Accept(AGNodeVisitor& visitor)
{
    return visitor.VisitCriteria(*this);
}

TWString IAGDecisionCriteria::text() const
{
    TWString out;
    PrintOn(out);
    return out;
}

// A node is one deeper than its deepest operand, and null operands are skipped. {a}<5 has depth 1;
// a binary node with that as one side has depth 2.
void IAGDecisionCriteria::updateDepth(const AGOperandList& operands)
{
    int deepest = 0;
    for (const AGOperandPtr& operand : operands)
        if (operand)
            deepest = std::max(deepest, operand->depth());
    m_depth = deepest + 1;
}

void IAGDecisionCriteria::write(Request& out, const IAGDecisionCriteria* node)
{
    writePresence(out, node != nullptr);
    if (node)
        node->writeTo(out);
}

CountedPointer<IAGDecisionCriteria> IAGDecisionCriteria::read(Request& in)
{
    if (!readPresence(in))
        return {};
    // Lives until the node and all that is nested in it are read, since readFrom comes back here
    // for inner nodes. An absent node returns earlier and does not count.
    ReadDepth depth;
    AGCriteriaPtr node = CriteriaFactory::instance().create(readText(in));
    node->readFrom(in);
    return node;
}

// --- IAGDefaultCriteria ---

IVariant& IAGDefaultCriteria::Evaluate(IVariant& out, AGData&)
{
    // True whatever the data holds.
    out = true;
    return out;
}

void IAGDefaultCriteria::PrintOn(TWString& out) const
{
    out += kind();
}

// --- IStringCriteria ---

IStringCriteria::IStringCriteria() : IAGDecisionCriteria("string") {}

IStringCriteria::IStringCriteria(const TWString& text) : IAGDecisionCriteria("string"), m_text(text) {}

IStringCriteria::~IStringCriteria() = default;

// Compiles the text once, under the lock, and returns at once when a tree is there. Failures are
// logged and do not leave this method, so callers have to check whether a tree came out. A failure
// is not remembered: the next call parses the text again.
void IStringCriteria::validate()
{
    MutexLock hold(m_compileLock);
    if (m_tree)
        return;
    try {
        CriteriaParser parser(m_text, true);
        if (!parser.criteria()) {
            TW_LOG(LogLevel::Error, kCategory, "IStringCriteria", "validate",
                   "CriteriaParser could not evaluate: " << m_text);
            throw IException(CriteriaError::Syntax, "IStringCriteria parse failed in validate!");
        }
        // The program is built before m_tree is set, so an exception here leaves m_tree null and
        // the criteria counts as not compiled.
        m_program.emplace(*parser.criteria());
        m_tree = parser.criteria();
        // The release stores come after both owners are filled, so a reader that sees a pointer
        // also sees the finished object. The program is published before the tree: programOrThrow
        // relies on this when it finds a tree and then loads the program.
        m_compiledProgram.store(&*m_program, std::memory_order_release);
        m_compiledTree.store(m_tree.get(), std::memory_order_release);
        return;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kCategory, "IStringCriteria", "validate",
               "Caught " << e << " while trying to compile criteria.");
    } catch (...) {
        TW_LOG(LogLevel::Error, kCategory, "IStringCriteria", "validate",
               "Caught unknown exception while trying to compile criteria.");
    }
    TW_LOG(LogLevel::Info, kCategory, "IStringCriteria", "validate", "Criteria for previous error was: " << m_text);
}

// Gives the tree only if it is already compiled, null otherwise. The counted pointer keeps the
// tree alive for the caller even if readFrom drops it.
AGCriteriaPtr IStringCriteria::compiled() const
{
    MutexLock hold(m_compileLock);
    return m_tree;
}

IAGDecisionCriteria& IStringCriteria::compiledOrThrow()
{
    // A compiled tree stays until the text is read anew: no lock once it is there.
    if (IAGDecisionCriteria* tree = m_compiledTree.load(std::memory_order_acquire))
        return *tree;
    // validate reports a failure only by leaving the tree unset, hence the second load, which
    // turns that into an exception for the caller.
    validate();
    if (IAGDecisionCriteria* tree = m_compiledTree.load(std::memory_order_acquire))
        return *tree;
    throw IException(CriteriaError::Syntax, "Criteria did not compile: " + m_text);
}

const CriteriaProgram& IStringCriteria::programOrThrow()
{
    const CriteriaProgram* program = m_compiledProgram.load(std::memory_order_acquire);
    if (!program) {
        (void)compiledOrThrow();
        // Needs no null check: compiledOrThrow came back, so a tree was published, and the program
        // was published before it.
        program = m_compiledProgram.load(std::memory_order_acquire);
    }
    return *program;
}

IVariant& IStringCriteria::Evaluate(IVariant& out, AGData& data)
{
    return programOrThrow().Evaluate(out, data);
}

bool IStringCriteria::EvaluateTruth(AGData& data)
{
    return programOrThrow().EvaluateTruth(data);
}

std::int32_t IStringCriteria::CollectAssets(AGAssetList& assets)
{
    // Assets are gathered from the tree rather than the program, so this compiles the text when
    // needed and throws if it does not compile.
    return compiledOrThrow().CollectAssets(assets);
}

void IStringCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    // Only the text is sent; the reading side compiles it again on first use.
    out << static_cast<const std::string&>(m_text);
}

// Takes new text and forgets what was compiled from the old one. No other thread may be evaluating
// this criteria meanwhile, because evaluation uses the program by reference and without the lock.
void IStringCriteria::readFrom(Request& in)
{
    m_text = readText(in);
    MutexLock hold(m_compileLock);
    // The published pointers are withdrawn before the objects they point to are destroyed below.
    m_compiledTree.store(nullptr, std::memory_order_release);
    m_compiledProgram.store(nullptr, std::memory_order_release);
    m_program.reset();
    m_tree.reset();
}

std::size_t IStringCriteria::GetSize() const
{
    // Asking for the size does not compile anything: before the first use only the object and its
    // text are counted.
    AGCriteriaPtr tree = compiled();
    return sizeof(*this) + textSize(m_text) + (tree ? tree->GetSize() : 0);
}

// Does nothing until the text is compiled, and does not start a compilation.
void IStringCriteria::prefetch() const
{
    if (const CriteriaProgram* program = m_compiledProgram.load(std::memory_order_relaxed))
        program->prefetch();
}

// False until the text is compiled, so the answer can turn true after the first evaluation.
bool IStringCriteria::evaluatesUnderDataLock() const
{
    const CriteriaProgram* program = m_compiledProgram.load(std::memory_order_acquire);
    return program && program->holdsLockOnce();
}

bool IStringCriteria::Accept(AGNodeVisitor& visitor)
{
    return visitor.VisitStringCriteria(*this);
}

// --- IAGUnaryOp ---

IAGUnaryOp::IAGUnaryOp(const AGOperandPtr& operand, std::int32_t opType)
    : IAGDecisionCriteria("unary"), m_opType(opType), m_operand(operand)
{
    updateDepth({m_operand});
}

// Type 0, logical not, is the one operator here. The operand is turned into a truth value first,
// so the result is a bool whatever type the operand had.
IVariant& IAGUnaryOp::Evaluate(IVariant& out, AGData& data)
{
    if (m_opType != 0)
        throw IException(CriteriaError::Syntax, "m_opType is an unexpected value: IAGUnaryOp::Evaluate");
    IVariant value;
    operandValue(m_operand, value, data);
    out = !value.toBool();
    return out;
}

void IAGUnaryOp::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<unsigned char>(m_opType);
    IAGOperand::write(out, m_operand.get());
}

void IAGUnaryOp::readFrom(Request& in)
{
    m_opType = readOpType(in);
    m_operand = IAGOperand::read(in);
    // Depth depends on the operands just read, so it is worked out anew here, as in the other
    // nodes that hold operands.
    updateDepth({m_operand});
}

void IAGUnaryOp::PrintOn(TWString& out) const
{
    out += '!';
    printOperand(m_operand, out);
}

std::size_t IAGUnaryOp::GetSize() const
{
    return sizeof(*this) + operandSize(m_operand);
}

std::int32_t IAGUnaryOp::CollectAssets(AGAssetList& assets)
{
    return operandAssets(m_operand, assets);
}

// --- IAGBinaryOp ---

IAGBinaryOp::IAGBinaryOp(const AGOperandPtr& left, const AGOperandPtr& right, std::int32_t opType)
    : IAGDecisionCriteria("binary"), m_opType(opType), m_left(left), m_right(right)
{
    updateDepth({m_left, m_right});
}

const char* IAGBinaryOp::printOp(std::int32_t opType)
{
    // Indexed by the operator value, so the texts must stay in the order of CriteriaOp, with
    // Concat last; a new operator needs its text at the matching place.
    static const char* const texts[] = {"=", "<", "<=", ">", ">=", "!=", "&&", "||",
                                        "^^", "+", "-", "*", "/", "%", "&"};
    if (opType < 0 || opType > CriteriaOp::Concat)
        throw IException(CriteriaError::Syntax, "m_opType is an unexpected value: IAGBinaryOp::printOp");
    return texts[opType];
}

// Combines two values that are already evaluated, without needing a node or the data. Comparisons
// go through compare, the logical operators through toBool, and arithmetic runs in doubles if
// either side is floating, otherwise in 32-bit integers.
IVariant IAGBinaryOp::apply(std::int32_t opType, const IVariant& left, const IVariant& right)
{
    using namespace CriteriaOp;
    const bool floating = isFloating(left) || isFloating(right);
    switch (opType) {
    case Equal:
        return left.compare(right) == 0;
    case Less:
        return left.compare(right) < 0;
    case LessEqual:
        return left.compare(right) <= 0;
    case Greater:
        return left.compare(right) > 0;
    case GreaterEqual:
        return left.compare(right) >= 0;
    case NotEqual:
        return left.compare(right) != 0;
    case And:
        // The short cut of && saves only the conversion: Evaluate has already worked out both
        // operands, so a script call on the right runs even when the left is false. The same holds
        // for Or.
        return left.toBool() && right.toBool();
    case Or:
        return left.toBool() || right.toBool();
    case Xor:
        return left.toBool() != right.toBool();
    case Add:
        if (floating)
            return left.toDouble() + right.toDouble();
        // Added as unsigned because overflow of signed integers is undefined in C++: 2147483647 +
        // 1 gives -2147483648. Subtract and Multiply do the same.
        return wrapInt(static_cast<std::uint32_t>(left.toInt()) + static_cast<std::uint32_t>(right.toInt()));
    case Subtract:
        if (floating)
            return left.toDouble() - right.toDouble();
        return wrapInt(static_cast<std::uint32_t>(left.toInt()) - static_cast<std::uint32_t>(right.toInt()));
    case Multiply:
        if (floating)
            return left.toDouble() * right.toDouble();
        return wrapInt(static_cast<std::uint32_t>(left.toInt()) * static_cast<std::uint32_t>(right.toInt()));
    case Divide: {
        if (floating) {
            const double divisor = right.toDouble();
            // A zero divisor gives 0.0 instead of an infinity or NaN, matching the integer case
            // below.
            return divisor == 0.0 ? 0.0 : left.toDouble() / divisor;
        }
        const std::int32_t a = left.toInt(), b = right.toInt();
        // Division by zero is undefined for integers in C++, so it is answered with 0.
        if (b == 0)
            return 0;
        // The smallest integer divided by -1 has no 32-bit quotient: it stays itself.
        if (b == -1)
            return wrapInt(0u - static_cast<std::uint32_t>(a));
        // Rounds toward zero: -7 / 2 gives -3.
        return a / b;
    }
    case Remainder: {
        // Works on integers even when an operand is floating. Dividing by -1 leaves no remainder,
        // and answering it early also avoids the undefined case of the smallest integer; -7 % 3
        // gives -1, with the sign of the left side.
        const std::int32_t a = left.toInt(), b = right.toInt();
        if (b == 0 || b == -1)
            return 0;
        return a % b;
    }
    case Concat: {
        // Joins the text forms of both sides, so numbers are appended as text and not added.
        TWString text = left.toString();
        text += right.toString();
        return text;
    }
    default:
        throw IException(CriteriaError::Syntax, "m_opType is an unexpected value: IAGBinaryOp::Evaluate");
    }
}

IVariant& IAGBinaryOp::Evaluate(IVariant& out, AGData& data)
{
    // Checked before the operands are evaluated, so an unknown operator causes no lookups or
    // script calls.
    if (m_opType < 0 || m_opType > CriteriaOp::Concat)
        throw IException(CriteriaError::Syntax, "m_opType is an unexpected value: IAGBinaryOp::Evaluate");
    IVariant left, right;
    operandValue(m_left, left, data);
    operandValue(m_right, right, data);
    out = apply(m_opType, left, right);
    return out;
}

void IAGBinaryOp::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<unsigned char>(m_opType);
    IAGOperand::write(out, m_left.get());
    IAGOperand::write(out, m_right.get());
}

void IAGBinaryOp::readFrom(Request& in)
{
    m_opType = readOpType(in);
    m_left = IAGOperand::read(in);
    m_right = IAGOperand::read(in);
    updateDepth({m_left, m_right});
}

// Adds no parentheses of its own; where the tree needs them, an IAGGroupCriteria node prints them.
void IAGBinaryOp::PrintOn(TWString& out) const
{
    printOperand(m_left, out);
    out += printOp(m_opType);
    printOperand(m_right, out);
}

std::size_t IAGBinaryOp::GetSize() const
{
    return sizeof(*this) + operandSize(m_left) + operandSize(m_right);
}

std::int32_t IAGBinaryOp::CollectAssets(AGAssetList& assets)
{
    return operandAssets(m_left, assets) + operandAssets(m_right, assets);
}

// --- IAGTrinaryOp ---

IAGTrinaryOp::IAGTrinaryOp(const AGOperandPtr& first, const AGOperandPtr& second, const AGOperandPtr& third,
                           std::int32_t opType)
    : IAGDecisionCriteria("trinary"), m_opType(opType), m_operands{first, second, third}
{
    updateDepth(m_operands);
}

// Between takes lower bound, tested value and upper bound, in that order; IfElse takes condition,
// value if true and value if false.
IVariant& IAGTrinaryOp::Evaluate(IVariant& out, AGData& data)
{
    const bool verbose = data.isVerbose();
    if (m_opType == Between) {
        // (first <= second) and (second <= third), each side evaluated as its own node.
        IVariant a, b, c, d;
        // Both bounds are included: for 1, 5, 10 the checks 1 <= 5 and 5 <= 10 give true. The
        // second check runs even if the first failed, and the middle operand is evaluated twice,
        // so a script call in it runs twice.
        operandValue(m_operands[0], a, data);
        operandValue(m_operands[1], b, data);
        const bool l = a.compare(b) <= 0;
        operandValue(m_operands[1], c, data);
        operandValue(m_operands[2], d, data);
        const bool r = c.compare(d) <= 0;
        // text() walks the whole tree and throws on literals that cannot be printed, so it is
        // called only when verbose output is on.
        if (verbose)
            TW_LOG(LogLevel::Debug, kCategory, "IAGTrinaryOp", "Evaluate",
                   "Evaluating " << text() << ", l = " << (l ? "true" : "false") << ", r = " << (r ? "true" : "false"));
        out = l && r;
        return out;
    }
    if (m_opType == IfElse) {
        IVariant yes, no, condition;
        // Both values are worked out before the condition, so script calls in the branch that is
        // not chosen run as well.
        operandValue(m_operands[1], yes, data);
        operandValue(m_operands[2], no, data);
        operandValue(m_operands[0], condition, data);
        const bool truth = condition.toBool();
        if (verbose)
            TW_LOG(LogLevel::Debug, kCategory, "IAGTrinaryOp", "Evaluate",
                   "Evaluating " << text() << ", condition = " << (truth ? "true" : "false") << ", vYes = "
                                 << yes.toString() << ", vNo = " << no.toString());
        out = truth ? std::move(yes) : std::move(no);
        return out;
    }
    throw IException(CriteriaError::Syntax, "m_opType is an unexpected value: IAGTrinaryOp::Evaluate");
}

void IAGTrinaryOp::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<unsigned char>(m_opType);
    for (const AGOperandPtr& operand : m_operands)
        IAGOperand::write(out, operand.get());
}

void IAGTrinaryOp::readFrom(Request& in)
{
    m_opType = readOpType(in);
    // The old operands go first because the loop appends. The count of three is fixed and not
    // sent, so writer and reader have to agree on it.
    m_operands.clear();
    for (int i = 0; i < 3; ++i)
        m_operands.push_back(IAGOperand::read(in));
    updateDepth(m_operands);
}

void IAGTrinaryOp::PrintOn(TWString& out) const
{
    // An unknown operator is marked in the text rather than thrown, unlike in Evaluate. The
    // literals 1, 5 and 10 print as " between ( 1, 5, 10) ".
    out += m_opType == Between ? " between ( " : m_opType == IfElse ? " ifelse ( " : " *ERROR* ( ";
    printList(m_operands, out, ", ");
    out += ") ";
}

std::size_t IAGTrinaryOp::GetSize() const
{
    std::size_t size = sizeof(*this);
    for (const AGOperandPtr& operand : m_operands)
        size += operandSize(operand);
    return size;
}

std::int32_t IAGTrinaryOp::CollectAssets(AGAssetList& assets)
{
    std::int32_t n = 0;
    for (const AGOperandPtr& operand : m_operands)
        n += operandAssets(operand, assets);
    return n;
}

// --- IAGValueCriteria, IAGGroupCriteria ---

IAGValueCriteria::IAGValueCriteria(const AGOperandPtr& operand) : IAGValueCriteria("value", operand) {}

// Lets a derived node pass its own kind while sharing the operand; updateOwnDepth then tells the
// two apart by that kind.
IAGValueCriteria::IAGValueCriteria(const TWString& kind, const AGOperandPtr& operand)
    : IAGDecisionCriteria(kind), m_operand(operand)
{
    updateOwnDepth();
}

void IAGValueCriteria::updateOwnDepth()
{
    // A lone operand's wrapper adds no nesting of its own; a group does.
    updateDepth({m_operand});
    // updateDepth has counted one level too many for a plain value. Around a binary node of depth
    // 1 a "value" gets max(1, 1) = 1 while a group keeps 2; around a literal both have 1.
    if (kind() == "value")
        setDepth(std::max(1, m_operand ? m_operand->depth() : 0));
}

IVariant& IAGValueCriteria::Evaluate(IVariant& out, AGData& data)
{
    operandValue(m_operand, out, data);
    return out;
}

void IAGValueCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    IAGOperand::write(out, m_operand.get());
}

void IAGValueCriteria::readFrom(Request& in)
{
    m_operand = IAGOperand::read(in);
    updateOwnDepth();
}

void IAGValueCriteria::PrintOn(TWString& out) const
{
    printOperand(m_operand, out);
}

std::size_t IAGValueCriteria::GetSize() const
{
    return sizeof(*this) + operandSize(m_operand);
}

std::int32_t IAGValueCriteria::CollectAssets(AGAssetList& assets)
{
    return operandAssets(m_operand, assets);
}

// Prints the parentheses that binary nodes leave out, so the grouping of the tree shows in the
// text.
void IAGGroupCriteria::PrintOn(TWString& out) const
{
    out += '(';
    printOperand(m_operand, out);
    out += ')';
}

std::size_t IAGGroupCriteria::GetSize() const
{
    // Repeated from the base class so that sizeof(*this) measures the group type.
    return sizeof(*this) + operandSize(m_operand);
}

// --- IAGArrayCriteria, IAGDictCriteria ---

IAGArrayCriteria::IAGArrayCriteria(const AGOperandList& items) : IAGArrayCriteria("array", items) {}

IAGArrayCriteria::IAGArrayCriteria(const TWString& kind, const AGOperandList& items)
    : IAGDecisionCriteria(kind), m_items(items)
{
    updateDepth(m_items);
}

IVariant& IAGArrayCriteria::Evaluate(IVariant& out, AGData& data)
{
    // Sized in advance so that each operand is evaluated straight into its slot. A null operand
    // leaves a null element, and the positions match those of the items.
    VArray values(m_items.size());
    for (std::size_t i = 0; i < m_items.size(); ++i)
        operandValue(m_items[i], values[i], data);
    out = std::move(values);
    return out;
}

void IAGArrayCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    writeOperandList(out, m_items);
}

void IAGArrayCriteria::readFrom(Request& in)
{
    m_items = readOperandList(in);
    updateDepth(m_items);
}

void IAGArrayCriteria::PrintOn(TWString& out) const
{
    out += "@(";
    printList(m_items, out, ", ");
    out += ')';
}

std::size_t IAGArrayCriteria::GetSize() const
{
    std::size_t size = sizeof(*this);
    for (const AGOperandPtr& item : m_items)
        size += operandSize(item);
    return size;
}

std::int32_t IAGArrayCriteria::CollectAssets(AGAssetList& assets)
{
    std::int32_t n = 0;
    for (const AGOperandPtr& item : m_items)
        n += operandAssets(item, assets);
    return n;
}

// Items alternate between key and value, and keys are used in their text form. A key given twice
// keeps the later value.
IVariant& IAGDictCriteria::Evaluate(IVariant& out, AGData& data)
{
    auto dict = makeCounted<VDictionary>();
    // A last key without a value is left out: five items make two pairs. Writing i + 1 on the left
    // also keeps an empty list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < m_items.size(); i += 2) {
        IVariant key, value;
        operandValue(m_items[i], key, data);
        operandValue(m_items[i + 1], value, data);
        (*dict)[key.toString()] = std::move(value);
    }
    out = dict;
    return out;
}

void IAGDictCriteria::PrintOn(TWString& out) const
{
    out += "$(";
    for (std::size_t i = 0; i < m_items.size(); i += 2) {
        if (i > 0)
            out += ", ";
        printOperand(m_items[i], out);
        // Unlike Evaluate, printing shows a last key without a value. Two pairs print as "$(k1,v1,
        // k2,v2)".
        if (i + 1 < m_items.size()) {
            out += ',';
            printOperand(m_items[i + 1], out);
        }
    }
    out += ')';
}

std::size_t IAGDictCriteria::GetSize() const
{
    // The array version has counted its own type's size, which is swapped here for the size of
    // this type.
    return IAGArrayCriteria::GetSize() - sizeof(IAGArrayCriteria) + sizeof(*this);
}

// --- IAGIntrinsicCriteria ---

IAGIntrinsicCriteria::IAGIntrinsicCriteria() : IAGDecisionCriteria("intrinsic")
{
    // The table has to exist before find is called in Evaluate, and both constructors see to that.
    CriteriaIntrinsics::ensureTable();
}

IAGIntrinsicCriteria::IAGIntrinsicCriteria(const TWString& name, const AGOperandList& arguments)
    : IAGDecisionCriteria("intrinsic"), m_name(name), m_arguments(arguments)
{
    CriteriaIntrinsics::ensureTable();
    updateDepth(m_arguments);
}

// The routine gets the operands unevaluated and decides itself which to evaluate. A name that is
// not in the table gives null, not an exception.
IVariant& IAGIntrinsicCriteria::Evaluate(IVariant& out, AGData& data)
{
    out.clear();
    if (CriteriaIntrinsics::Routine routine = CriteriaIntrinsics::find(m_name))
        routine(data, out, m_arguments);
    return out;
}

void IAGIntrinsicCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<const std::string&>(m_name);
    writeOperandList(out, m_arguments);
}

void IAGIntrinsicCriteria::readFrom(Request& in)
{
    m_name = readText(in);
    m_arguments = readOperandList(in);
    updateDepth(m_arguments);
}

void IAGIntrinsicCriteria::PrintOn(TWString& out) const
{
    out += '#';
    out += m_name;
    out += '(';
    printList(m_arguments, out, ", ");
    out += ')';
}

std::size_t IAGIntrinsicCriteria::GetSize() const
{
    std::size_t size = sizeof(*this) + textSize(m_name);
    for (const AGOperandPtr& argument : m_arguments)
        size += operandSize(argument);
    return size;
}

std::int32_t IAGIntrinsicCriteria::CollectAssets(AGAssetList& assets)
{
    std::int32_t n = 0;
    for (const AGOperandPtr& argument : m_arguments)
        n += operandAssets(argument, assets);
    return n;
}

// --- IAGSubscriptCriteria ---

IAGSubscriptCriteria::IAGSubscriptCriteria(const TWString& aliasName, const AGOperandPtr& index)
    : IAGDecisionCriteria("subscript"), m_aliasName(aliasName), m_index(index)
{
    updateDepth({m_index});
}

// Reads one element of an alias's value. An unknown alias, a missing key, an index outside the
// array and a value that is neither dictionary nor array all give null.
IVariant& IAGSubscriptCriteria::Evaluate(IVariant& out, AGData& data)
{
    IVariant index;
    operandValue(m_index, index, data);
    out.clear();
    CountedPointer<IDataLocation> location = data.GetAlias(m_aliasName);
    if (!location)
        return out;
    const IVariant value = location->GetData(data);
    if (const VDictionary* dict = value.dictionary()) {
        // Dictionary keys are texts, so the index is looked up by its text form.
        if (const IVariant* entry = dict->find(index.toString()))
            out = *entry;
    } else if (value.type() == IVariant::TArray) {
        const VArray& array = value.toVArray();
        // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and fails i
        // < array.size().
        const auto i = static_cast<std::uint32_t>(index.toInt());
        if (i < array.size())
            out = array[i];
    }
    return out;
}

void IAGSubscriptCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<const std::string&>(m_aliasName);
    IAGOperand::write(out, m_index.get());
}

void IAGSubscriptCriteria::readFrom(Request& in)
{
    m_aliasName = readText(in);
    m_index = IAGOperand::read(in);
    updateDepth({m_index});
}

void IAGSubscriptCriteria::PrintOn(TWString& out) const
{
    out += '{';
    out += m_aliasName;
    out += '[';
    printOperand(m_index, out);
    out += "]}";
}

std::size_t IAGSubscriptCriteria::GetSize() const
{
    return sizeof(*this) + textSize(m_aliasName) + operandSize(m_index);
}

std::int32_t IAGSubscriptCriteria::CollectAssets(AGAssetList& assets)
{
    // Only the index can bring in assets; the alias itself is not looked at here.
    return operandAssets(m_index, assets);
}

// --- IAGScriptCriteria ---

IAGScriptCriteria::IAGScriptCriteria(const TWString& methodPath, const AGOperandPtr& argument)
    : IAGDecisionCriteria("script"), m_methodPath(methodPath), m_argument(argument)
{
    updateDepth({m_argument});
}

void IAGScriptCriteria::splitPath(const TWString& path, TWString& className, TWString& method)
{
    splitScriptPath(path, className, method);
}

IVariant& IAGScriptCriteria::Evaluate(IVariant& out, AGData& data)
{
    // The method gets exactly one argument; without an operand it is null. The output is cleared
    // before the call so no earlier value remains in it.
    IVariant argument;
    operandValue(m_argument, argument, data);
    out.clear();
    invokeScriptMethod(out, m_methodPath, argument);
    return out;
}

void IAGScriptCriteria::writeTo(Request& out) const
{
    IAGDecisionCriteria::writeTo(out);
    out << static_cast<const std::string&>(m_methodPath);
    IAGOperand::write(out, m_argument.get());
}

void IAGScriptCriteria::readFrom(Request& in)
{
    m_methodPath = readText(in);
    m_argument = IAGOperand::read(in);
    updateDepth({m_argument});
}

// The output has the form [path(argument)], with nothing between the parentheses when there is no
// argument.
void IAGScriptCriteria::PrintOn(TWString& out) const
{
    out += '[';
    out += m_methodPath;
    out += '(';
    printOperand(m_argument, out);
    out += ")]";
}

std::size_t IAGScriptCriteria::GetSize() const
{
    return sizeof(*this) + textSize(m_methodPath) + operandSize(m_argument);
}

// Besides what the argument needs, the class file holding the method counts as an asset, because
// the call depends on it. An empty path adds none.
std::int32_t IAGScriptCriteria::CollectAssets(AGAssetList& assets)
{
    std::int32_t n = operandAssets(m_argument, assets);
    if (!m_methodPath.empty()) {
        TWString className, method;
        splitPath(m_methodPath, className, method);
        auto desc = makeCounted<IAssetDesc>(className, 0u, static_cast<int>(AssetKinds::ClassFile));
        // Appended without looking for an equal entry, so two calls into the same class list its
        // file twice.
        assets.push_back(makeCounted<AssetGroupMember>(IAssetDesc::DescPtr(desc)));
        ++n;
    }
    return n;
}

// --- CriteriaFactory ---

namespace {

template <class Node>
class CriteriaCreatorOf : public ICriteriaCreator {
public:
    // The name is kept as a bare pointer, so it has to outlive the creator; the string literals
    // used below do.
    explicit CriteriaCreatorOf(const char* name) : m_name(name) {}
    AGCriteriaPtr create() const override { return makeCounted<Node>(); }
    TWString name() const override { return m_name; }

private:
    const char* m_name;
};

template <class Node>
CountedPointer<ICriteriaCreator> creatorOf(const char* name)
{
    return makeCounted<CriteriaCreatorOf<Node>>(name);
}

} // namespace

CriteriaFactory::CriteriaFactory()
{
    registerBuiltins();
}

// Each name must match the kind its node's constructor sets, as that is the text write sends and
// read looks up.
void CriteriaFactory::registerBuiltins()
{
    for (const auto& creator :
         {creatorOf<IAGArrayCriteria>("array"), creatorOf<IAGBinaryOp>("binary"),
          creatorOf<IAGDefaultCriteria>("default"), creatorOf<IAGDictCriteria>("dict"),
          creatorOf<IAGGroupCriteria>("group"), creatorOf<IAGIntrinsicCriteria>("intrinsic"),
          creatorOf<IAGScriptCriteria>("script"), creatorOf<IStringCriteria>("string"),
          creatorOf<IAGSubscriptCriteria>("subscript"), creatorOf<IAGTrinaryOp>("trinary"),
          creatorOf<IAGUnaryOp>("unary")})
        m_registry.add(creator);
}

// Made on first use, which C++ keeps to one thread, and the constructor registers the built-in
// kinds. So no start-up call is needed here, unlike for the action registry.
CriteriaFactory& CriteriaFactory::instance()
{
    static NeverDestroyed<CriteriaFactory> factory;
    return *factory;
}

void CriteriaFactory::registerCreator(const CountedPointer<ICriteriaCreator>& creator)
{
    m_registry.add(creator);
}

// The node comes back empty, and readFrom has to fill it before it is of use.
AGCriteriaPtr CriteriaFactory::create(const TWString& kind) const
{
    return m_registry.create(kind);
}

std::vector<TWString> CriteriaFactory::kinds() const
{
    return m_registry.kinds();
}

} // namespace TW
