/*
 * Fills three lookups from the description list, classes by id and properties by id and by name,
 * all held in one state object that lives until the process ends. registerAll has to run before
 * the lookups; a search in the empty tables finds nothing. Dotted property names are not stored as
 * such: findPropertyDescriptor takes them apart on each call.
 */
#include "scenegraph/NodeClassRegistry.h"

#include "platform/NeverDestroyed.h"

#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace TW {

namespace {

struct RegistryState {
    std::vector<const ISceneGNodeClassDescription*> classes =
        std::vector<const ISceneGNodeClassDescription*>(NodeClassRegistry::kSlots, nullptr);
    std::array<const PropertyDescriptor*, PropertyIdTable::kSize> propertyIds{};
    // Ordered by atom identity.
    std::map<NameAtom, const PropertyDescriptor*> propertyNames;
    std::once_flag registered;
};

RegistryState& state()
{
    static NeverDestroyed<RegistryState> s;
    return *s;
}

} // namespace

void NodeClassRegistry::registerAll()
{
    RegistryState& s = state();
    std::call_once(s.registered, [] {
        // The list runs from the last table row to the first and add replaces, so of the classes
        // sharing id 37 the one earliest in the table keeps the slot.
        for (const ISceneGNodeClassDescription* d = nodeClassDescriptionList(); d; d = d->nextDescription())
            add(d);
    });
}

void NodeClassRegistry::add(const ISceneGNodeClassDescription* description)
{
    if (!description)
        return;
    registerPropIDs(description->properties());
    const std::int32_t id = description->classId();
    if (id >= 0 && id < kSlots)
        state().classes[static_cast<std::size_t>(id)] = description;
}

const ISceneGNodeClassDescription* NodeClassRegistry::descriptionById(std::int32_t classId)
{
    if (classId < 0 || classId >= kSlots)
        return nullptr;
    return state().classes[static_cast<std::size_t>(classId)];
}

void registerPropIDs(PropertyList list)
{
    RegistryState& s = state();
    for (const PropertyDescriptor* d : list) {
        // Ids beyond the table cannot be looked up; no descriptor has one.
        if (d->id() >= PropertyIdTable::kSize)
            continue;
        const PropertyDescriptor*& slot = s.propertyIds[d->id()];
        // The name is entered only while the id's slot is empty, and emplace keeps a name already
        // there. The slot itself takes the latest descriptor.
        if (!slot)
            s.propertyNames.emplace(d->name(), d);
        slot = d;
        // Visited lists are not remembered, so sub-properties must not lead back to their own
        // list.
        if (d->hasSubProperties())
            registerPropIDs(d->subProperties());
    }
}

const PropertyDescriptor* PropertyIdTable::at(std::uint32_t id)
{
    return id < kSize ? state().propertyIds[id] : nullptr;
}

std::size_t PropertyIdTable::count()
{
    std::size_t n = 0;
    for (const PropertyDescriptor* d : state().propertyIds)
        n += d != nullptr;
    return n;
}

const PropertyDescriptor* PropertyNameIndex::find(NameAtom name)
{
    const auto& names = state().propertyNames;
    auto it = names.find(name);
    return it == names.end() ? nullptr : it->second;
}

std::size_t PropertyNameIndex::size()
{
    return state().propertyNames.size();
}

const PropertyDescriptor* findPropertyDescriptor(NameAtom name)
{
    std::string_view text = name.view();
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return PropertyNameIndex::find(name);
    // Each further part names a sub-property of the one before ("Joint.Location.X").
    const PropertyDescriptor* found = PropertyNameIndex::find(NameAtomTable::intern(text.substr(0, dot)));
    // dot marks the end of the part already resolved. For "Joint.Location.X" the rounds look up
    // Location in Joint's list, then X in Location's, where dot is npos and substr takes the rest.
    while (found && dot != std::string_view::npos) {
        text.remove_prefix(dot + 1);
        dot = text.find('.');
        if (!found->hasSubProperties())
            return nullptr;
        found = findPropertyInList(found->subProperties(), NameAtomTable::intern(text.substr(0, dot)));
    }
    return found;
}

} // namespace TW
