#pragma once
// The registry of node classes by class id, and the tables of the properties
// that registered classes list: by id (PropertyIdTable) and by name
// (PropertyNameIndex). Registration runs once, on the main thread, before the
// first node is made; afterwards the tables are only read, from any thread.
#include "scenegraph/NodeClassDescription.h"

namespace TW {

class NodeClassRegistry {
public:
    static constexpr std::int32_t kSlots = kNodeClassSlots;

    // Registers every description of the global list, from its head; runs once
    // per process, later calls return at once. The node factory calls it.
    static void registerAll();
    // Enters the description's properties, then puts it in the slot of its class
    // id, replacing what was there.
    static void add(const ISceneGNodeClassDescription* description);
    // Null for an empty slot and for any id outside 0..86.
    static const ISceneGNodeClassDescription* descriptionById(std::int32_t classId);
};

// Enters a property list into PropertyIdTable and PropertyNameIndex, depth first
// through sub-properties; a name keeps the descriptor entered first under it.
void registerPropIDs(PropertyList list);

class PropertyIdTable {
public:
    static constexpr std::uint32_t kSize = 500;
    // Null for an id without a registered descriptor and for any id of kSize or more.
    static const PropertyDescriptor* at(std::uint32_t id);
    // The number of filled slots.
    static std::size_t count();
};

class PropertyNameIndex {
public:
    static const PropertyDescriptor* find(NameAtom name);
    static std::size_t size();
};

// A registered descriptor by name; a dotted name ("Joint.Location.X") descends
// through sub-properties. Null when not found.
const PropertyDescriptor* findPropertyDescriptor(NameAtom name);

} // namespace TW
