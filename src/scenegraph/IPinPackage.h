#pragma once
// Pins: named, connectable views of one property of a node, or of a node the pin
// points at (a path from the package's node, optionally searched by name below a
// root, read through a pin of that node, or written to all of its children).
// A node's pin package starts as its class's pins (the properties marked as
// pins) and may be changed; a node whose pins differ from its class's stores its
// package with the node (node flag 0x200). Pin connections (IPinConnection) join
// a pin of one node to a pin of another; the package lists the live connections
// of its pins and carries a node's property changes into them.
//
// Packages, pins and connections belong to the thread that runs the scenes.
// Pins and nodes are cached by node handle: a node deleted meanwhile reads as
// not found, never as a dangling pointer.
#include "foundation/CountedBody.h"
#include "foundation/NameAtom.h"
#include "scenegraph/PropertyValue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class INodeRecordFile;
class IPinConnection;
class IPinPackage;
class ISceneGNode;
class Storage;

namespace PinFlag {
// Directions: values come in (a property that can only be set), values go out
// (a readable property; pushed into connections when a child's changes).
inline constexpr std::uint32_t In = 0x01;
inline constexpr std::uint32_t Out = 0x02;
// The referred node is the first descendant named ndref below the search root,
// looked up again whenever the cached one is not Active.
inline constexpr std::uint32_t Search = 0x04;
// Values go through the pin named foreign of the referred node.
inline constexpr std::uint32_t Foreign = 0x08;
// Values written go to every child of the referred node.
inline constexpr std::uint32_t FanOut = 0x10;
// Added by a script with a node path.
inline constexpr std::uint32_t NodePath = 0x80;
} // namespace PinFlag

// Format versions at which the stored pin changed.
namespace PinFormat {
inline constexpr std::uint32_t CompactUid = 0x90016; // the property id is compact from here on
} // namespace PinFormat

class IPin {
public:
    IPin() = default;
    IPin(NameAtom name, const PropertyDescriptor* descriptor, std::uint32_t pflags, std::uint32_t datatype = 0);
    // Copies the fields; the caches start empty.
    IPin(const IPin& other);
    IPin& operator=(const IPin& other);
    virtual ~IPin() = default;
    virtual int pinKind() const { return 4; }
    virtual bool matchesKind(int, int) const { return false; }

    // Fills the node cache; false when no node is found. A found node is marked
    // pin-connected (node flag 0x100).
    bool resolveNode();
    // The cached node, resolved first when there is none.
    ISceneGNode* getNode();
    // Appends the values of the descriptor (the pin's property or one below it)
    // of the pin's node, each named after the pin; the node's count, 0 for none.
    int getValues(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags);
    // Writes values from the cursor to the pin's node; the number consumed, 0 for none.
    int setValues(PropertyValueIter& cursor, PropertyValueIter end);
    // The descriptor a (dotted) name addresses through the pin: its own property
    // for the pin's name or a property without sub-properties, else the
    // sub-property named after the property's own name; null when none is.
    const PropertyDescriptor* findSubProperty(NameAtom name) const;
    // Drops leading parts of a dotted name while they are not the property's name
    // (compared without regard to case).
    NameAtom stripToProperty(NameAtom name) const;
    // Resolve the node, then list the connection in (or take it out of) the pin's package.
    void addConnection(IPinConnection* connection);
    void removeConnection(IPinConnection* connection);

    // The stored record; indexes beyond the string table read as its first entry,
    // and a property id without a descriptor gives a pin without a property.
    void Read(INodeRecordFile& file, Storage& storage);
    void Write(INodeRecordFile& file, Storage& storage) const;
    void registerStrings(INodeRecordFile& file) const;
    bool equal(const IPin& other) const;
    // Belongs to the package from now on; both caches are emptied.
    void init(IPinPackage* package);
    void clearCaches();

    NameAtom name() const { return m_name; }
    void setName(NameAtom name) { m_name = name; }
    std::uint32_t pflags() const { return m_pflags; }
    void setPflags(std::uint32_t pflags) { m_pflags = pflags; }
    std::uint32_t datatype() const { return m_datatype; }
    const PropertyDescriptor* descriptor() const { return m_descriptor; }
    // The property id stored for the pin (kept also for an id without a descriptor).
    std::uint32_t uid() const { return m_descriptor ? m_descriptor->id() : m_storedUid; }
    NameAtom ndref() const { return m_ndref; }
    void setNdref(NameAtom path) { m_ndref = path; }
    NameAtom search() const { return m_search; }
    void setSearch(NameAtom path) { m_search = path; }
    NameAtom foreign() const { return m_foreign; }
    void setForeign(NameAtom name) { m_foreign = name; }
    IPinPackage* package() const { return m_package; }

private:
    ISceneGNode* packageNode() const;
    ISceneGNode* findSearchNode();
    // The pin named foreign of the node's package; null when there is none.
    IPin* foreignPin(ISceneGNode* node) const;
    // setValues once the first value has its descriptor.
    int setResolved(ISceneGNode* node, PropertyValueIter& cursor, PropertyValueIter end);

    NameAtom m_name;
    std::uint32_t m_pflags = 0;
    std::uint32_t m_datatype = 0;
    IPinPackage* m_package = nullptr;
    const PropertyDescriptor* m_descriptor = nullptr;
    std::uint32_t m_node = 0; // handle of the cached node
    NameAtom m_ndref;
    NameAtom m_search;
    std::uint32_t m_searchRoot = 0; // handle of the cached search root
    NameAtom m_foreign;
    // The property id as stored, kept for one this program has no descriptor of.
    std::uint32_t m_storedUid = 0;
};

class IPinPackage {
public:
    // The most pins the stored form's count holds; a longer package is stored
    // with its first pins only.
    static constexpr std::size_t kMaxStored = 255;

    explicit IPinPackage(ISceneGNode* owner);
    // For a cloned node: the pins, re-initialised here; no connections.
    IPinPackage(const IPinPackage& other, ISceneGNode* owner);
    IPinPackage& operator=(const IPinPackage&) = delete;
    // Disconnects every connection.
    ~IPinPackage();

    // Replaces the pins by one per property of the table marked as a pin
    // (access bit 0x10), after disconnecting everything; clears node flag 0x200.
    // Answers the number of pins made.
    int createFromDescriptors(PropertyList table);

    // By name; a dotted name whose head is a pin of a node-valued property goes
    // on into the package of the node that pin resolves to.
    IPin* FindPin(NameAtom name);
    IPin* GetPin(std::size_t index) const { return m_pins[index].get(); }
    std::size_t pinCount() const { return m_pins.size(); }
    // Sets node flag 0x200; a pin of that name already present is replaced.
    IPin* addPin(const IPin& pin);
    // The pin's connections are disconnected first.
    void removePin(IPin* pin);
    // The node that owns the package now; every pin's caches are emptied.
    void setOwner(ISceneGNode* node);
    ISceneGNode* node() const { return m_owner; }

    // The name through which a sub-property is reached via the named pin ("Pos.X"
    // for a pin Pos of Position and Position.X); empty when it is not.
    TWString GetSubPropertyPath(NameAtom name, const PropertyDescriptor* subProperty);
    // The dotted path of property names from the descriptor down to the
    // sub-property ("Position.X"); empty when it does not lie below.
    static TWString buildSubPropertyPath(const PropertyDescriptor* from, const PropertyDescriptor* subProperty);
    // The first pin of that property (or of one of its direct sub-properties)
    // whose node is the given one and whose flags hold all the bits.
    IPin* findPinFor(ISceneGNode* node, const PropertyDescriptor* d, std::uint32_t bits);

    // Connections: listing one takes a reference and marks the node pin-connected
    // (0x100); the mark stays while any is left.
    void addConnection(IPinConnection* connection);
    void removeConnection(IPinConnection* connection);
    // Every connection, or (all false) those without the keep flag.
    void disconnectAll(bool all);
    void disconnectPin(const IPin* pin);
    // Carries the node's changed values into every connected connection that has
    // the node and property as a source; each connection of the pass is held
    // until it ends.
    void propagate(ISceneGNode* node, const PropertyValueList& values);
    std::size_t connectionCount() const { return m_connections.size(); }
    bool hasConnection(const IPinConnection* connection) const;

    // A one-byte count, then each pin's record.
    void Read(INodeRecordFile& file, Storage& storage);
    void Write(INodeRecordFile& file, Storage& storage) const;
    void registerStrings(INodeRecordFile& file) const;

private:
    void markConnected();

    ISceneGNode* m_owner;
    std::vector<std::unique_ptr<IPin>> m_pins;
    std::vector<CountedPointer<IPinConnection>> m_connections;
};

} // namespace TW
