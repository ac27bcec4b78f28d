/*
 * Stores connection descriptions as bytes and reads them back, in a versioned file form and an
 * in-process value form, and finds or expands the nodes they name. In the file form names are
 * string-table indexes, so registerConnSpecStrings has to fill the table before writeConnSpecList
 * looks them up. The value form replaces that table with numbers from one locked, process-wide
 * atom list. For wildcards, ConnSpecExpander takes the children's paths once and then steps
 * through the pairs.
 */
#include "scenegraph/ConnSpec.h"

#include "foundation/MemStorage.h"
#include "foundation/Mutex.h"
#include "foundation/Storage.h"
#include "platform/NeverDestroyed.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeFinder.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <unordered_map>

namespace TW {

namespace {

// These bits, together 0xE0, share the low byte with the behaviour flags. They describe the stored
// bytes, so Write works them out again from the fields and Read takes them out of ioflags.
constexpr std::uint32_t kStoredPresence = ConnFlag::HasFormat | ConnFlag::HasScaleOffset | ConnFlag::HasExpr;
// The old form's flag byte keeps these bits of the flags.
constexpr std::uint32_t kOldFormFlags = 0x1F;

// A path read from a file can be the empty atom instead of null, and both mean that there is no
// path.
bool hasText(NameAtom a)
{
    return !a.isNull() && !a.empty();
}

// Atoms numbered for the value form: a number names one atom for the life of
// the process; 0 is no atom.
class AtomNumbers {
public:
    // The key is the address of the interned text. A new atom gets the list size plus one, so the
    // first is number 1 at index 0; a known atom keeps its number and the list does not grow.
    std::uint32_t numberOf(NameAtom a)
    {
        if (a.isNull())
            return 0;
        MutexLock lock(m_lock);
        auto [it, added] = m_numbers.emplace(a.get(), static_cast<std::uint32_t>(m_atoms.size() + 1));
        if (added)
            m_atoms.push_back(a);
        return it->second;
    }
    NameAtom atomOf(std::uint32_t number)
    {
        MutexLock lock(m_lock);
        // The range test keeps damaged bytes from indexing outside the list.
        return number == 0 || number > m_atoms.size() ? NameAtom() : m_atoms[number - 1];
    }

private:
    Mutex m_lock;
    std::unordered_map<const TWString*, std::uint32_t> m_numbers;
    std::vector<NameAtom> m_atoms;
};

AtomNumbers& atomNumbers()
{
    static NeverDestroyed<AtomNumbers> numbers;
    return *numbers;
}

NameAtom internOrNull(const TWString& text)
{
    return NameAtomTable::intern(text);
}

void addStringOf(INodeRecordFile& file, NameAtom a)
{
    if (!a.isNull())
        file.addString(a);
}

// The first 255 of a list.
std::size_t storedCount(const ConnSpecList& list)
{
    // Writing and string registration share this limit, so they cover the same entries.
    return std::min(list.size(), kMaxStoredConnSpecs);
}

} // namespace

// --- ConnSpec.

ConnSpec::ConnSpec(const TWString& fromNode, const TWString& fromPin_, const TWString& toNode, const TWString& toPin_,
                   std::uint32_t flags, float scale_, float offset_, const TWString& expr_)
    : ioflags(flags), scale(scale_), offset(offset_), expr(expr_), fromName(internOrNull(fromNode)),
      fromPin(internOrNull(fromPin_)), toName(internOrNull(toNode)), toPin(internOrNull(toPin_))
{
}

ConnSpec::ConnSpec(NameAtom fromNode, NameAtom fromPin_, NameAtom toNode, NameAtom toPin_, std::uint32_t flags,
                   float scale_, float offset_, const TWString& expr_)
    : ioflags(flags), scale(scale_), offset(offset_), expr(expr_), fromName(fromNode), fromPin(fromPin_),
      toName(toNode), toPin(toPin_)
{
}

// findConnectionNode tries the name first, so a name left in place would hide the new code. The
// pin stays, and an empty code leaves the name alone.
void ConnSpec::setFromCode(const TWString& code)
{
    fromCode = code;
    if (!code.empty())
        fromName = NameAtom();
}

void ConnSpec::setToCode(const TWString& code)
{
    toCode = code;
    if (!code.empty())
        toName = NameAtom();
}

// A code set earlier stays stored, but a non-empty node path takes precedence over it in
// findConnectionNode.
void ConnSpec::setFrom(const TWString& node, const TWString& pin)
{
    fromName = NameAtomTable::intern(node);
    fromPin = NameAtomTable::intern(pin);
}

void ConnSpec::setTo(const TWString& node, const TWString& pin)
{
    toName = NameAtomTable::intern(node);
    toPin = NameAtomTable::intern(pin);
}

// The floats compare exactly, so scales 1.0 and 1.0001 make different connections, and a NaN does
// not equal even itself.
bool ConnSpec::equals(const ConnSpec& o) const
{
    return fromName == o.fromName && fromPin == o.fromPin && toName == o.toName && toPin == o.toPin &&
        ioflags == o.ioflags && scale == o.scale && offset == o.offset && expr == o.expr && format == o.format &&
        toCode == o.toCode && fromCode == o.fromCode;
}

// The flag word goes first because Read learns from it which fields follow. The order of the
// fields has to stay the same as in Read's compact branch.
void ConnSpec::Write(INodeRecordFile& file, Storage& storage) const
{
    // Scale 1 with offset 0 takes no bytes: Read starts from a default ConnSpec, which already
    // holds them.
    const bool scaled = scale != 1.0f || offset != 0.0f;
    // Presence is rebuilt from the fields, whatever ioflags held. For example ioflags 0x4001 with
    // both names and scale 2 gives 0x0001, then adds 0x0100, 0x0400 and 0x0040, and last the gate
    // bit 0x4000, which the 0xFF mask had cut off: 0x4541.
    std::uint32_t word = ioflags & 0xFF & ~kStoredPresence;
    if (!fromName.isNull())
        word |= ConnFlag::HasFromName;
    if (!fromCode.empty())
        word |= ConnFlag::HasFromCode;
    if (!toName.isNull())
        word |= ConnFlag::HasToName;
    if (!toCode.empty())
        word |= ConnFlag::HasToCode;
    if (scaled)
        word |= ConnFlag::HasScaleOffset;
    if (!expr.empty())
        word |= ConnFlag::HasExpr;
    if (!format.empty())
        word |= ConnFlag::HasFormat;
    word |= ioflags & ConnFlag::Gate;
    storage.writeCompactUInt(word);
    if (word & ConnFlag::HasFromName)
        storage.writeCompactUInt(file.indexOfString(fromName));
    if (word & ConnFlag::HasFromCode)
        storage << fromCode;
    // The pins have no presence bit, so their indexes are stored in every case.
    storage.writeCompactUInt(file.indexOfString(fromPin));
    if (word & ConnFlag::HasToName)
        storage.writeCompactUInt(file.indexOfString(toName));
    if (word & ConnFlag::HasToCode)
        storage << toCode;
    storage.writeCompactUInt(file.indexOfString(toPin));
    if (word & ConnFlag::HasScaleOffset)
        storage << scale << offset;
    if (word & ConnFlag::HasExpr)
        storage << expr;
    if (word & ConnFlag::HasFormat)
        storage << format;
}

void ConnSpec::Read(INodeRecordFile& file, Storage& storage)
{
    *this = ConnSpec();
    const std::uint32_t version = file.formatVersion();
    std::uint32_t word = 0;
    if (version >= ConnSpecFormat::CompactFlags) {
        word = storage.readCompactUInt();
        if (word & ConnFlag::HasFromName)
            fromName = file.stringOrFirst(storage.readCompactUInt());
        if (word & ConnFlag::HasFromCode)
            storage >> fromCode;
        fromPin = file.stringOrFirst(storage.readCompactUInt());
        if (word & ConnFlag::HasToName)
            toName = file.stringOrFirst(storage.readCompactUInt());
        if (word & ConnFlag::HasToCode)
            storage >> toCode;
        toPin = file.stringOrFirst(storage.readCompactUInt());
        ioflags = word & ~kStoredPresence;
    } else {
        // The old form has no presence bits for the names: four indexes come first and the flag
        // byte after them.
        fromName = file.stringOrFirst(storage.readCompactUInt());
        fromPin = file.stringOrFirst(storage.readCompactUInt());
        toName = file.stringOrFirst(storage.readCompactUInt());
        toPin = file.stringOrFirst(storage.readCompactUInt());
        // The cast stops a signed char from spreading its sign: byte 0xE1 stays 0xE1 and does not
        // become 0xFFFFFFE1. Its low bits give ioflags 0x01, and from PresenceBits on the 0xE0
        // part announces scale and offset, expr and format.
        word = static_cast<std::uint8_t>(storage.readByte());
        ioflags = word & kOldFormFlags;
        // The oldest files always hold scale and offset, and no texts.
        if (version < ConnSpecFormat::PresenceBits)
            word = ConnFlag::HasScaleOffset;
    }
    // Both forms arrive here with the same bit values in word, so one set of reads serves them.
    if (word & ConnFlag::HasScaleOffset)
        storage >> scale >> offset;
    if (word & ConnFlag::HasExpr)
        storage >> expr;
    if (word & ConnFlag::HasFormat)
        storage >> format;
    // A bit found in a file older than its flag is dropped. This test can hit only the old form,
    // while the next one also covers compact files from 0x90013 up to 0x90025.
    if (version < ConnSpecFormat::Relative)
        ioflags &= ~ConnFlag::Relative;
    if (version < ConnSpecFormat::CoordinateFlag)
        ioflags &= ~ConnFlag::ConvertCoordinates;
}

bool addConnSpecUnique(ConnSpecList& list, const ConnSpec& spec)
{
    if (std::any_of(list.begin(), list.end(), [&spec](const ConnSpec& s) { return s.equals(spec); }))
        return false;
    list.push_back(spec);
    return true;
}

void writeConnSpecList(INodeRecordFile& file, Storage& storage, const ConnSpecList& list)
{
    // With 300 entries the count says 255 and 255 follow, so the reader stays in step with the
    // bytes.
    const std::size_t count = storedCount(list);
    storage.writeCompactInt(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        list[i].Write(file, storage);
}

// When an entry throws, the ones read before it stay in the list.
void readConnSpecList(INodeRecordFile& file, Storage& storage, ConnSpecList& list)
{
    // No room is made by the stored count: entries are added as their bytes arrive.
    const std::int32_t count = storage.readCompactInt();
    for (std::int32_t i = 0; i < count; ++i) {
        ConnSpec spec;
        spec.Read(file, storage);
        list.push_back(std::move(spec));
    }
}

void registerConnSpecStrings(INodeRecordFile& file, const ConnSpecList& list)
{
    for (std::size_t i = 0; i < storedCount(list); ++i) {
        const ConnSpec& spec = list[i];
        addStringOf(file, spec.fromName);
        addStringOf(file, spec.fromPin);
        addStringOf(file, spec.toName);
        addStringOf(file, spec.toPin);
    }
}

// Unlike the file form this has no flag-dependent fields and no limit of 255: ioflags goes out
// whole, and the texts are written even when empty.
void writeConnSpecValue(Storage& storage, const ConnSpecList& list)
{
    AtomNumbers& numbers = atomNumbers();
    storage.writeCompactInt(static_cast<std::int32_t>(std::min<std::size_t>(list.size(), 0x7FFFFFFF)));
    for (const ConnSpec& spec : list) {
        storage.writeCompactUInt(spec.ioflags);
        storage.writeCompactUInt(numbers.numberOf(spec.fromName));
        storage.writeCompactUInt(numbers.numberOf(spec.fromPin));
        storage.writeCompactUInt(numbers.numberOf(spec.toName));
        storage.writeCompactUInt(numbers.numberOf(spec.toPin));
        storage << spec.scale << spec.offset << spec.expr << spec.format << spec.toCode << spec.fromCode;
    }
}

void readConnSpecValue(Storage& storage, ConnSpecList& list)
{
    AtomNumbers& numbers = atomNumbers();
    const std::int32_t count = storage.readCompactInt();
    for (std::int32_t i = 0; i < count; ++i) {
        ConnSpec spec;
        // The reads follow the writing order exactly, as nothing in the bytes marks a field.
        spec.ioflags = storage.readCompactUInt();
        spec.fromName = numbers.atomOf(storage.readCompactUInt());
        spec.fromPin = numbers.atomOf(storage.readCompactUInt());
        spec.toName = numbers.atomOf(storage.readCompactUInt());
        spec.toPin = numbers.atomOf(storage.readCompactUInt());
        storage >> spec.scale >> spec.offset >> spec.expr >> spec.format >> spec.toCode >> spec.fromCode;
        // Reading a value into a list that already holds the same connections leaves it unchanged.
        addConnSpecUnique(list, spec);
    }
}

std::pair<NameAtom, NameAtom> readPinEnd(INodeRecordFile& file, Storage& storage)
{
    const NameAtom node = file.stringOrFirst(storage.readCompactUInt());
    const NameAtom pin = file.stringOrFirst(storage.readCompactUInt());
    return {node, pin};
}

// A path that has text decides alone: when it leads nowhere, the code is not tried. The result is
// the node the pin package names, not simply the node at the path.
ISceneGNode* findConnectionNode(ISceneGNode* context, NameAtom name, const TWString& code)
{
    if (!context)
        return nullptr;
    if (hasText(name)) {
        ISceneGNode* node = context->GetNodeFromPath(name.view());
        IPinPackage* package = node ? node->GetPinPackage() : nullptr;
        return package ? package->node() : nullptr;
    }
    if (code.empty())
        return nullptr;
    try {
        NodeFinderParser parser;
        std::unique_ptr<NodeFinder> query = parser.parse(code);
        return query->evaluate(context);
    } catch (const NodeFinderParser::NodeFinderParseException& e) {
        // A query that does not parse counts as a node not found; other exceptions pass to the
        // caller.
        debugTracef("  ERROR: %s\r\n  offset=%d", e.what(), e.position());
        return nullptr;
    }
}

// --- Expanding wildcards.

namespace {

// The paths of the children of the group that "path.*" names from the context;
// false when the name is no wildcard or the group is not found.
bool wildcardChildren(ISceneGNode* context, NameAtom name, std::vector<TWString>& paths)
{
    const std::string_view text = name.view();
    if (text.size() < 2 || text.back() != '*' || !context)
        return false;
    // Two characters are cut, so "Row.*" looks up "Row". The character before the star is not
    // checked, and a lone "*" was turned away above as too short.
    ISceneGNode* node = context->GetNodeFromPath(text.substr(0, text.size() - 2));
    if (!node)
        return false;
    // A node that is no group still counts as expanded, with no children, so the expander yields
    // no connection for it.
    if (MGroup* group = node->asGroup())
        for (ISceneGNode* child : group->children())
            paths.push_back(child->path());
    return true;
}

} // namespace

ConnSpecExpander::ConnSpecExpander(const ConnSpec& spec, ISceneGNode* fromContext, ISceneGNode* toContext)
    : m_spec(spec), m_current(spec)
{
    m_fromExpanded = wildcardChildren(fromContext, spec.fromName, m_fromPaths);
    m_toExpanded = wildcardChildren(toContext, spec.toName, m_toPaths);
    // An end that is not expanded counts as one and keeps its name as given. Two from children and
    // three to children make 6 connections; an empty group makes 0.
    const std::size_t from = m_fromExpanded ? m_fromPaths.size() : 1;
    const std::size_t to = m_toExpanded ? m_toPaths.size() : 1;
    m_count = from * to;
}

bool ConnSpecExpander::next()
{
    if (m_index >= m_count)
        return false;
    // Starting from the original each time undoes the names of the step before.
    m_current = m_spec;
    const std::size_t toCount = m_toExpanded ? m_toPaths.size() : 1;
    // With three to children, index 4 takes to child 4 % 3 = 1 and from child 4 / 3 = 1. An empty
    // to list cannot cause a division by zero, since the count is then 0 and the method has
    // already returned.
    if (m_toExpanded)
        m_current.toName = NameAtomTable::intern(m_toPaths[m_index % toCount]);
    if (m_fromExpanded)
        m_current.fromName = NameAtomTable::intern(m_fromPaths[m_toExpanded ? m_index / toCount : m_index]);
    ++m_index;
    return true;
}

std::vector<std::uint8_t> connSpecValueBytes(const ConnSpecList& list)
{
    MemStorage out;
    // readConnSpecValueBytes sets compact mode too; writer and reader have to agree on it.
    out.setCompact(true);
    writeConnSpecValue(out, list);
    const std::string& bytes = out.buffer();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void readConnSpecValueBytes(const std::vector<std::uint8_t>& bytes, ConnSpecList& list)
{
    MemStorage in(std::string(bytes.begin(), bytes.end()), false);
    in.setCompact(true);
    readConnSpecValue(in, list);
}

} // namespace TW
