/*
 * Makes a node's properties reachable through named pins and passes their changes on to connected
 * pins. A package owns its pins and holds a reference to each connection listed with it. A pin
 * finds the node it stands for when first needed, caches its handle, and sends reads and writes to
 * that node, to its children or to a pin of it. propagate offers changed values to the listed
 * connections, whose transfer comes back in through getValues and setValues. A pin needs init with
 * its package before it can resolve anything, as paths and searches start from the package's node.
 */
#include "scenegraph/IPinPackage.h"

#include "foundation/AppLog.h"
#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace TW {

namespace {

// Pins that read or write through pins of other nodes: a stored package may
// name them in a circle, which must end instead of recursing without bound.
thread_local int t_pinDepth = 0;
// Beyond this depth a pin reads or sets nothing and answers 0, and FindPin stops following
// node-valued pins.
constexpr int kMaxPinDepth = 32;

// Counts one level for as long as it lives. The count goes up even when the limit is reached, so
// the destructor can always take one off; ok tells whether this level was still allowed. Levels
// entered at a count of 0 to 31 pass, the one entered at 32 does not.
class PinDepth {
public:
    PinDepth() : m_ok(t_pinDepth < kMaxPinDepth) { ++t_pinDepth; }
    ~PinDepth() { --t_pinDepth; }
    PinDepth(const PinDepth&) = delete;
    PinDepth& operator=(const PinDepth&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

bool hasText(NameAtom a)
{
    return !a.isNull() && !a.empty();
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

ISceneGNode* live(std::uint32_t handle)
{
    return handle ? NodeHandles::resolve(handle) : nullptr;
}

void addStringOf(INodeRecordFile& file, NameAtom name)
{
    if (!name.isNull())
        file.addString(name);
}

const char* const kMissingDescriptor =
    "Property Descriptor not found for requested Property. Check that the\n \t\tproperty/pin names are a "
    "case-sensitive match; also check to be sure\n \t\tthat sub-property field names match when they are "
    "used.\n\t\t    Property Name: %s\n\t\t    PinName      : %s";

// The descriptor below the given one that a dotted path of sub-property names addresses.
const PropertyDescriptor* descend(const PropertyDescriptor* d, std::string_view path)
{
    // Each round takes one name off the front: for "a.b" it steps to the sub-property a and leaves
    // "b". An empty path answers the given descriptor itself. A name that is not found makes d
    // null, which ends the loop and is the answer.
    while (d && !path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        const PropertyDescriptor* found = nullptr;
        for (const PropertyDescriptor* sub : d->subProperties())
            if (equalNoCase(sub->name().view(), part)) {
                found = sub;
                break;
            }
        d = found;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return d;
}

} // namespace

// --- Pins.

IPin::IPin(NameAtom name, const PropertyDescriptor* descriptor, std::uint32_t pflags, std::uint32_t datatype)
    : m_name(name), m_pflags(pflags), m_datatype(datatype), m_descriptor(descriptor)
{
    // A pin made without a name is named after its property, or gets the empty name when it has
    // none.
    if (m_name.isNull())
        m_name = descriptor ? descriptor->name() : NameAtomTable::emptyAtom();
}

// The cached node handles are not copied, so the copy resolves for itself. It still points at the
// other pin's package until init gives it a new one.
IPin::IPin(const IPin& other)
    : m_name(other.m_name), m_pflags(other.m_pflags), m_datatype(other.m_datatype), m_package(other.m_package),
      m_descriptor(other.m_descriptor), m_ndref(other.m_ndref), m_search(other.m_search), m_foreign(other.m_foreign),
      m_storedUid(other.m_storedUid)
{
}

IPin& IPin::operator=(const IPin& other)
{
    if (this == &other)
        return *this;
    m_name = other.m_name;
    m_pflags = other.m_pflags;
    m_datatype = other.m_datatype;
    m_package = other.m_package;
    m_descriptor = other.m_descriptor;
    m_ndref = other.m_ndref;
    m_search = other.m_search;
    m_foreign = other.m_foreign;
    m_storedUid = other.m_storedUid;
    clearCaches();
    return *this;
}

// The cached nodes were found starting from the former package's node, so they are dropped along
// with it.
void IPin::init(IPinPackage* package)
{
    m_package = package;
    clearCaches();
}

void IPin::clearCaches()
{
    m_node = 0;
    m_searchRoot = 0;
}

ISceneGNode* IPin::packageNode() const
{
    return m_package ? m_package->node() : nullptr;
}

// Looks for a child named by m_ndref below a root: the node at the path m_search or, when there is
// no such path or it leads nowhere, the package's own node. The root's handle is cached and the
// path walked again only when that no longer resolves. Both the package's node and the root must
// be groups.
ISceneGNode* IPin::findSearchNode()
{
    ISceneGNode* start = packageNode();
    if (!start)
        return nullptr;
    ISceneGNode* root = live(m_searchRoot);
    if (!root && hasText(m_search)) {
        root = start->GetNodeFromPath(m_search.view());
        m_searchRoot = root ? NodeHandles::handleOf(root) : 0;
    }
    if (!root)
        root = start;
    MGroup* group = root->asGroup();
    if (!start->asGroup() || !group)
        return nullptr;
    return group->FindChild(std::numeric_limits<std::int32_t>::max(), m_ndref);
}

bool IPin::resolveNode()
{
    ISceneGNode* cached = live(m_node);
    if (!cached) {
        m_node = 0;
        ISceneGNode* found = packageNode();
        // Without a path the pin stands for the package's own node; with one, the path is either
        // searched for or walked from there.
        if (found && hasText(m_ndref))
            found = (m_pflags & PinFlag::Search) ? findSearchNode() : found->GetNodeFromPath(m_ndref.view());
        if (!found)
            return false;
        m_node = NodeHandles::handleOf(found);
        found->setPinsBound(true);
        return true;
    }
    // A searched pin moves on when its node has become inactive, so it can follow another node
    // that fits the search. If nothing is found, the inactive node is kept.
    if ((m_pflags & PinFlag::Search) && !cached->isActive()) {
        if (ISceneGNode* again = findSearchNode()) {
            m_node = NodeHandles::handleOf(again);
            again->setPinsBound(true);
        }
    }
    return true;
}

ISceneGNode* IPin::getNode()
{
    return resolveNode() ? live(m_node) : nullptr;
}

// A missing name, node, package or pin all give null, which the callers treat as nothing read or
// set.
IPin* IPin::foreignPin(ISceneGNode* node) const
{
    if (!hasText(m_foreign) || !node)
        return nullptr;
    IPinPackage* package = node->GetPinPackage();
    return package ? package->FindPin(m_foreign) : nullptr;
}

int IPin::getValues(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    PinDepth depth;
    ISceneGNode* node = depth.ok() ? getNode() : nullptr;
    if (!node)
        return 0;
    const std::size_t before = values.size();
    int n = 0;
    if (m_pflags & PinFlag::Foreign) {
        IPin* through = foreignPin(node);
        n = through ? through->getValues(d, values, 0) : 0;
    } else {
        n = node->GetProperty(d, values, flags);
    }
    if (n == 0)
        return 0;
    // Only the values added by this call are renamed, not those already in the list. Behind a
    // foreign pin this replaces the name that pin put in, so the caller sees the pin it asked.
    for (std::size_t i = before; i < values.size(); ++i)
        values[i].pinName = m_name;
    return n;
}

int IPin::setValues(PropertyValueIter& cursor, PropertyValueIter end)
{
    PinDepth depth;
    ISceneGNode* node = depth.ok() ? getNode() : nullptr;
    if (!node || cursor == end)
        return 0;
    if (cursor->descriptor)
        return setResolved(node, cursor, end);
    // A first value without a descriptor is addressed by its pin name: a copy of
    // the values carries the descriptor that name stands for.
    PropertyValueList named;
    for (PropertyValueIter it = cursor; it != end; ++it)
        named.append(*it);
    // The pin's own name stands for its whole property, any other name for a part of it.
    named[0].descriptor = named[0].pinName == m_name ? m_descriptor : findSubProperty(named[0].pinName);
    // A foreign pin goes on without a descriptor, because the pin it leads to looks the name up
    // against its own property.
    if (!named[0].descriptor && !(m_pflags & PinFlag::Foreign)) {
        debugTracef(kMissingDescriptor, m_descriptor ? m_descriptor->name().c_str() : "", named[0].pinName.c_str());
        return 0;
    }
    PropertyValueIter from = named.begin();
    const int n = setResolved(node, from, named.end());
    // The caller's cursor points into another list than the copy, so the progress is carried over
    // as a distance: when two values were taken, both have moved by 2.
    cursor += from - named.begin();
    return n;
}

int IPin::setResolved(ISceneGNode* node, PropertyValueIter& cursor, PropertyValueIter end)
{
    // Tested before FanOut, so whether the values are spread over children is up to the flags of
    // the pin at the other end.
    if (m_pflags & PinFlag::Foreign) {
        IPin* through = foreignPin(node);
        return through ? through->setValues(cursor, end) : 0;
    }
    if (!(m_pflags & PinFlag::FanOut))
        return node->SetProperty(cursor, end);
    // A fan-out pin sets nothing on the node itself: without children no value is taken.
    MGroup* group = node->asGroup();
    if (!group || group->childCount() == 0)
        return 0;
    // Every child takes the same values; the range moves on by what the first took.
    // By handle: a setter may delete a sibling.
    std::vector<std::uint32_t> children;
    for (ISceneGNode* child : group->children())
        children.push_back(NodeHandles::handleOf(child));
    int first = 0;
    PropertyValueIter after = cursor;
    for (std::size_t i = 0; i < children.size(); ++i) {
        ISceneGNode* child = live(children[i]);
        if (!child)
            continue;
        PropertyValueIter each = cursor;
        const int n = child->SetProperty(each, end);
        if (i == 0) {
            first = n;
            after = each;
        }
    }
    cursor = after;
    return first;
}

// Drops leading parts until the part before a dot is the pin's property. With the property Pos,
// "Ball.Pos.X" becomes "Pos.X" and "Pos.X" stays as it is. If no part fits, the last one is left:
// "Ball.X" becomes "X".
NameAtom IPin::stripToProperty(NameAtom name) const
{
    std::string_view text = name.view();
    const std::string_view property = m_descriptor ? m_descriptor->name().view() : std::string_view();
    bool stripped = false;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
        if (equalNoCase(text.substr(0, dot), property))
            break;
        text = text.substr(dot + 1);
        stripped = true;
    }
    return stripped ? NameAtomTable::intern(text) : name;
}

// Gives the pin's whole property when that has no parts or when the name is the pin's own.
// Otherwise the name is followed down, and the result is null if a part does not exist.
const PropertyDescriptor* IPin::findSubProperty(NameAtom name) const
{
    if (!m_descriptor || !m_descriptor->hasSubProperties())
        return m_descriptor;
    if (name == m_name)
        return m_descriptor;
    const NameAtom stripped = stripToProperty(name);
    std::string_view path = stripped.view();
    const std::size_t dot = path.find('.');
    // With the property Pos, "Pos.X" leaves the path "X" and "Pos" leaves an empty one, which
    // descend answers with the property itself. A name that does not start with the property is
    // followed as it stands.
    if (equalNoCase(path.substr(0, dot), m_descriptor->name().view()))
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    else if (stripped == m_name)
        return m_descriptor;
    return descend(m_descriptor, path);
}

void IPin::addConnection(IPinConnection* connection)
{
    // Resolving marks the node the pin stands for through setPinsBound. That may be another node
    // than the package's owner, while the connection is always listed with the pin's package.
    resolveNode();
    if (m_package)
        m_package->addConnection(connection);
}

void IPin::removeConnection(IPinConnection* connection)
{
    // Nothing is resolved on the way out: the package's node may be going.
    if (m_package)
        m_package->removeConnection(connection);
}

// The order of the fields is the stored layout and has to match Write. The search and foreign
// names are present only when their flag is set, so the flags must be read before them.
void IPin::Read(INodeRecordFile& file, Storage& storage)
{
    m_name = file.stringOrFirst(storage.readCompactUInt());
    m_pflags = static_cast<std::uint8_t>(storage.readByte());
    m_datatype = static_cast<std::uint8_t>(storage.readByte());
    m_ndref = file.stringOrFirst(storage.readCompactUInt());
    // Older formats store the id in one byte. The cast to unsigned keeps 200 as 200; a signed char
    // would widen to 4294967240.
    m_storedUid = file.formatVersion() >= PinFormat::CompactUid ? storage.readCompactUInt()
                                                                : static_cast<std::uint8_t>(storage.readByte());
    m_descriptor = AllPropertyDescriptors::at(m_storedUid);
    m_search = (m_pflags & PinFlag::Search) ? file.stringOrFirst(storage.readCompactUInt()) : NameAtom();
    m_foreign = (m_pflags & PinFlag::Foreign) ? file.stringOrFirst(storage.readCompactUInt()) : NameAtom();
    clearCaches();
}

// Only the low eight bits of the flags and the data type are stored, so a flag above them does not
// survive a save.
void IPin::Write(INodeRecordFile& file, Storage& storage) const
{
    storage.writeCompactUInt(file.indexOfString(m_name));
    storage.writeByte(static_cast<char>(m_pflags & 0xFF));
    storage.writeByte(static_cast<char>(m_datatype & 0xFF));
    storage.writeCompactUInt(file.indexOfString(m_ndref));
    // A property this program does not know keeps the id it was read with.
    storage.writeCompactUInt(m_descriptor ? m_descriptor->id() : m_storedUid);
    if (m_pflags & PinFlag::Search)
        storage.writeCompactUInt(file.indexOfString(m_search));
    if (m_pflags & PinFlag::Foreign)
        storage.writeCompactUInt(file.indexOfString(m_foreign));
}

// Write stores names as indices into the file's strings, so each name it looks up has to be added
// here first.
void IPin::registerStrings(INodeRecordFile& file) const
{
    addStringOf(file, m_name);
    addStringOf(file, m_ndref);
    addStringOf(file, m_search);
    if (m_pflags & PinFlag::Foreign)
        addStringOf(file, m_foreign);
}

bool IPin::equal(const IPin& other) const
{
    // No name and the empty name are stored alike.
    const auto same = [](NameAtom a, NameAtom b) { return a == b || (a.empty() && b.empty()); };
    // The package and the cached handles do not count, so pins of different packages can be equal.
    return same(m_name, other.m_name) && m_pflags == other.m_pflags && m_datatype == other.m_datatype &&
        same(m_ndref, other.m_ndref) && m_descriptor == other.m_descriptor && same(m_foreign, other.m_foreign) &&
        same(m_search, other.m_search);
}

// --- Packages.

IPinPackage::IPinPackage(ISceneGNode* owner) : m_owner(owner) { }

// Each copied pin still points at the other package until init ties it to this one. Connections
// are not copied.
IPinPackage::IPinPackage(const IPinPackage& other, ISceneGNode* owner) : m_owner(owner)
{
    m_pins.reserve(other.m_pins.size());
    for (const auto& pin : other.m_pins) {
        m_pins.push_back(std::make_unique<IPin>(*pin));
        m_pins.back()->init(this);
    }
}

IPinPackage::~IPinPackage()
{
    // Connections flagged Keep go as well: they hold raw pointers to pins that are about to be
    // destroyed.
    disconnectAll(true);
}

int IPinPackage::createFromDescriptors(PropertyList table)
{
    // Connections must let go of the old pins before these are deleted.
    disconnectAll(true);
    m_pins.clear();
    for (const PropertyDescriptor* d : table) {
        const std::uint32_t access = d->flags();
        if (!(access & PropertyFlag::DefaultPin))
            continue;
        // The upper bits of the property's access flags hold pin flags. Out or In is added to
        // them, and Readable wins: a property that is both readable and settable gets Out here.
        std::uint32_t pflags = access >> PropertyFlag::PinFlagShift;
        if (access & PropertyFlag::Readable)
            pflags |= PinFlag::Out;
        else if (access & PropertyFlag::Settable)
            pflags |= PinFlag::In;
        m_pins.push_back(std::make_unique<IPin>(d->name(), d, pflags));
        m_pins.back()->init(this);
    }
    // The flag is cleared although default pins exist; addPin is what sets it.
    if (m_owner)
        m_owner->setHasPins(false);
    return static_cast<int>(m_pins.size());
}

// Compares the part before the first dot with the pins' names, and the first match wins. "Pos.X"
// thus gives the pin Pos, and the caller narrows it to X with findSubProperty.
IPin* IPinPackage::FindPin(NameAtom name)
{
    const std::string_view text = name.view();
    const std::size_t dot = text.find('.');
    const NameAtom head = dot == std::string_view::npos ? name : NameAtomTable::intern(text.substr(0, dot));
    IPin* pin = nullptr;
    for (const auto& p : m_pins)
        if (p->name() == head) {
            pin = p.get();
            break;
        }
    if (!pin || dot == std::string_view::npos)
        return pin;
    // Through a node-valued pin the rest names a pin of the node it points at;
    // otherwise it is a sub-property path of this pin.
    const PropertyDescriptor* d = pin->descriptor();
    // Once the node is found, its package alone decides, and null is the answer when it has no
    // such pin. If the node cannot be found, the pin itself is returned. The depth count ends
    // names that lead round in a circle.
    if (d && d->variantType() == IVariant::TInt64) {
        PinDepth depth;
        if (ISceneGNode* node = depth.ok() ? pin->getNode() : nullptr) {
            IPinPackage* package = node->GetPinPackage();
            return package ? package->FindPin(NameAtomTable::intern(text.substr(dot + 1))) : nullptr;
        }
    }
    return pin;
}

IPin* IPinPackage::addPin(const IPin& pin)
{
    IPin* present = FindPin(pin.name());
    // For a dotted name FindPin may answer a pin of another node, so the pin to replace is looked
    // up among this package's own by its content.
    auto same = present ? std::find_if(m_pins.begin(), m_pins.end(),
                                       [present](const auto& p) { return p->equal(*present); })
                        : m_pins.end();
    // The stored count is one byte: a pin past it would be lost on the next save.
    if (same == m_pins.end() && m_pins.size() >= kMaxStored) {
        TW_LOG(LogLevel::Error, "RT", "IPinPackage", "addPin",
               "Pin " << pin.name().text() << " refused: " << (m_owner ? m_owner->name().text() : TWString("the node"))
                      << " already has " << kMaxStored << " pins");
        return nullptr;
    }
    if (m_owner)
        m_owner->setHasPins(true);
    // Replacing a pin disconnects its connections; they are not moved to the new one.
    if (same != m_pins.end())
        removePin(same->get());
    m_pins.push_back(std::make_unique<IPin>(pin));
    m_pins.back()->init(this);
    // The package keeps ownership, and the pointer is good only until the pin is removed or
    // replaced.
    return m_pins.back().get();
}

// A pointer that is not one of this package's pins is ignored.
void IPinPackage::removePin(IPin* pin)
{
    auto it = std::find_if(m_pins.begin(), m_pins.end(), [pin](const auto& p) { return p.get() == pin; });
    if (it == m_pins.end())
        return;
    // No connection may go on holding a pin that is gone.
    disconnectPin(pin);
    m_pins.erase(it);
}

// The pins resolve their nodes from the owner, so what they cached under the former one no longer
// holds.
void IPinPackage::setOwner(ISceneGNode* node)
{
    m_owner = node;
    for (const auto& pin : m_pins)
        pin->clearCaches();
}

// Searches depth first for the descriptor itself, not for its name, and builds the path on the way
// back: from Pos down to its part X gives "Pos.X". An empty text means it is not below the given
// one.
TWString IPinPackage::buildSubPropertyPath(const PropertyDescriptor* from, const PropertyDescriptor* subProperty)
{
    if (!from || !subProperty)
        return TWString();
    if (from == subProperty)
        return from->name().text();
    for (const PropertyDescriptor* sub : from->subProperties()) {
        const TWString below = buildSubPropertyPath(sub, subProperty);
        if (below.empty())
            continue;
        TWString path = from->name().text();
        path += '.';
        path += below;
        return path;
    }
    return TWString();
}

TWString IPinPackage::GetSubPropertyPath(NameAtom name, const PropertyDescriptor* subProperty)
{
    IPin* pin = FindPin(name);
    if (!pin)
        return TWString();
    const TWString path = buildSubPropertyPath(pin->descriptor(), subProperty);
    if (path.empty())
        return TWString();
    TWString out = name.text();
    // The head of the path is the property's name and gives way to the name asked for: "Place"
    // with the path "Pos.X" gives "Place.X". Without a dot the sub-property is the pin's whole
    // property, and the name stands alone.
    const std::size_t dot = path.view().find('.');
    if (dot != std::string_view::npos)
        out += TWString(path.view().substr(dot));
    return out;
}

IPin* IPinPackage::findPinFor(ISceneGNode* node, const PropertyDescriptor* d, std::uint32_t bits)
{
    for (const auto& pin : m_pins) {
        const PropertyDescriptor* own = pin->descriptor();
        // A pin for a part of the changed property fits too.
        if (!(own == d || (d && own && d->hasSubProperty(own))))
            continue;
        if ((pin->pflags() & bits) != bits)
            continue;
        // Asked last, as getNode may have to walk a path or search.
        if (pin->getNode() == node)
            return pin.get();
    }
    return nullptr;
}

void IPinPackage::markConnected()
{
    // The owner's flag follows the list, so it goes off when the last connection is removed.
    if (m_owner)
        m_owner->setPinsBound(!m_connections.empty());
}

void IPinPackage::addConnection(IPinConnection* connection)
{
    if (!connection)
        return;
    m_connections.push_back(CountedPointer<IPinConnection>::share(connection));
    markConnected();
}

void IPinPackage::removeConnection(IPinConnection* connection)
{
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [connection](const auto& c) { return c.get() == connection; });
    if (it == m_connections.end())
        return;
    // Released after the list is consistent again: the last reference may go here.
    CountedPointer<IPinConnection> gone = std::move(*it);
    m_connections.erase(it);
    markConnected();
}

bool IPinPackage::hasConnection(const IPinConnection* connection) const
{
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [connection](const auto& c) { return c.get() == connection; });
}

void IPinPackage::disconnectAll(bool all)
{
    // Works on a copy because each disconnect comes back through removeConnection and takes
    // entries out of m_connections.
    const std::vector<CountedPointer<IPinConnection>> snapshot = m_connections;
    for (const auto& c : snapshot)
        if (all || !(c->spec().ioflags & ConnFlag::Keep))
            c->disconnect();
}

void IPinPackage::disconnectPin(const IPin* pin)
{
    // Copied for the same reason as in disconnectAll. Both ends are compared, since the pin may be
    // the source or the destination.
    const std::vector<CountedPointer<IPinConnection>> snapshot = m_connections;
    for (const auto& c : snapshot)
        if (c->fromPin() == pin || c->toPin() == pin)
            c->disconnect();
}

void IPinPackage::propagate(ISceneGNode* node, const PropertyValueList& values)
{
    if (m_connections.empty())
        return;
    // Each connection of the pass stays alive until it ends, also when it is
    // taken off the list (or this package goes) meanwhile.
    const std::vector<CountedPointer<IPinConnection>> snapshot = m_connections;
    // Each value is offered to each connection, so a connection that matches two of the values
    // carries twice.
    for (const PropertyValue& value : values)
        for (const auto& c : snapshot) {
            // A transfer earlier in this pass may have disconnected it, and the copy still lists
            // it.
            if (c->state() != IPinConnection::kConnected)
                continue;
            bool forward = true;
            if (c->matches(node, value.descriptor, forward))
                c->transfer(forward);
        }
}

void IPinPackage::Read(INodeRecordFile& file, Storage& storage)
{
    // Read as unsigned, so counts above 127 stay positive. The pins are appended to those already
    // present.
    const std::uint32_t count = static_cast<std::uint8_t>(storage.readByte());
    for (std::uint32_t i = 0; i < count; ++i) {
        auto pin = std::make_unique<IPin>();
        pin->Read(file, storage);
        pin->init(this);
        m_pins.push_back(std::move(pin));
    }
}

void IPinPackage::Write(INodeRecordFile& file, Storage& storage) const
{
    // The same limit governs the count byte and the pins that follow it, so a reader finds exactly
    // as many pins as announced.
    const std::size_t count = std::min(m_pins.size(), kMaxStored);
    storage.writeByte(static_cast<char>(count));
    for (std::size_t i = 0; i < count; ++i)
        m_pins[i]->Write(file, storage);
}

void IPinPackage::registerStrings(INodeRecordFile& file) const
{
    for (const auto& pin : m_pins)
        pin->registerStrings(file);
}

} // namespace TW
