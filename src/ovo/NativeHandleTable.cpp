/*
 * Hands out integer ids for native values and turns an id back into a pointer only while its slot
 * is still the one it was made for. Some slots own their value; others only record a place inside
 * a parent, such as a dictionary key or an array index, and are resolved through the parent on
 * each access. The place map gives a repeated request the same id, and a parent's child list lets
 * freeing it take its places along. Slots, free list, place map and live count have to change
 * together.
 */
#include "ovo/NativeHandleTable.h"

#include "foundation/IException.h"
#include "ovo/OvoError.h"

namespace TW {

namespace {

// The low 24 bits of an id hold the slot index and the bits above them the generation: index 5 in
// generation 2 gives 2 * 16777216 + 5 = 33554437.
constexpr std::uint32_t kHandleIndexBits = 24;
constexpr std::uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;

std::int32_t makeHandleId(std::uint32_t index, std::uint8_t generation)
{
    return static_cast<std::int32_t>((std::uint32_t{generation} << kHandleIndexBits) | index);
}

} // namespace

NativeHandleTable::Slot* NativeHandleTable::slotOf(std::int32_t id)
{
    return const_cast<Slot*>(static_cast<const NativeHandleTable*>(this)->slotOf(id));
}

// Null for zero, negative, out-of-range and stale ids alike. The pointer is good only until the
// slot vector grows, so look it up again after allocate.
const NativeHandleTable::Slot* NativeHandleTable::slotOf(std::int32_t id) const
{
    if (id <= 0)
        return nullptr;
    const auto u = static_cast<std::uint32_t>(id);
    const std::uint32_t index = u & kHandleIndexMask;
    const auto generation = static_cast<std::uint8_t>(u >> kHandleIndexBits);
    if (index >= m_slots.size())
        return nullptr;
    const Slot& s = m_slots[index];
    return s.kind != Kind::None && s.generation == generation ? &s : nullptr;
}

// Takes the most recently freed index before growing the vector. The caller must set the kind at
// once: while it is None, slotOf treats the slot as free.
std::int32_t NativeHandleTable::allocate(Slot*& slot)
{
    // Checked before anything changes, so a throw here leaves the table as it was.
    if (m_live >= m_limit)
        throw IException(OvoError::ScriptFailure, "Too many native handles");
    std::uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        index = static_cast<std::uint32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    Slot& s = m_slots[index];
    // Generations 1..127 keep ids positive and never 0; a freed index comes back under the next one.
    s.generation = static_cast<std::uint8_t>(s.generation % 127 + 1);
    ++m_live;
    slot = &s;
    return makeHandleId(index, s.generation);
}

std::int32_t NativeHandleTable::addVariant(std::unique_ptr<IVariant> value)
{
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = Kind::Variant;
    s->variant = std::move(value);
    return id;
}

std::int32_t NativeHandleTable::addArray(std::unique_ptr<VArray> value)
{
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = Kind::Array;
    s->array = std::move(value);
    return id;
}

std::int32_t NativeHandleTable::addDictionary(CountedPointer<VDictionary> value)
{
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = Kind::Dictionary;
    s->dictionary = std::move(value);
    return id;
}

// Expects a live parent and does not test it; the borrow functions below resolve the parent before
// they call this.
std::int32_t NativeHandleTable::borrow(std::int32_t parent, Kind kind, std::int32_t index, const TWString& key)
{
    const Place place{parent, kind, index, key};
    if (const auto found = m_places.find(place); found != m_places.end())
        return found->second;
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = kind;
    s->parent = parent;
    s->index = index;
    s->key = key;
    s->placed = true;
    // The parent is looked up only now because allocate may have moved the slots.
    slotOf(parent)->children.push_back(id);
    m_places.emplace(place, id);
    return id;
}

std::int32_t NativeHandleTable::findKeyed(Kind kind, std::int32_t parent, std::int32_t index,
                                          const TWString& key) const
{
    const auto found = m_places.find(Place{parent, kind, index, key});
    return found != m_places.end() ? found->second : 0;
}

std::int32_t NativeHandleTable::keyed(Kind kind, std::int32_t parent, std::int32_t index, const TWString& key,
                                      const std::function<std::shared_ptr<void>()>& make)
{
    if (const std::int32_t id = findKeyed(kind, parent, index, key))
        return id;
    // Parent 0 means that the value stands alone; any other parent must be live, since its child
    // list has to take the new id.
    if (parent != 0 && !slotOf(parent))
        return 0;
    // Made before a slot is taken, so a null result or an exception leaves no slot to give back.
    std::shared_ptr<void> value = make();
    if (!value)
        return 0;
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = kind;
    s->owned = std::move(value);
    s->parent = parent;
    s->index = index;
    s->key = key;
    s->placed = true;
    if (parent != 0)
        slotOf(parent)->children.push_back(id);
    m_places.emplace(Place{parent, kind, index, key}, id);
    return id;
}

std::int32_t NativeHandleTable::borrowEntry(std::int32_t dictionary, const TWString& key)
{
    VDictionary* d = this->dictionary(dictionary);
    if (!d || !d->contains(key.view()))
        return 0;
    return borrow(dictionary, Kind::DictionaryEntry, 0, key);
}

std::int32_t NativeHandleTable::borrowElement(std::int32_t array, std::int32_t index)
{
    VArray* a = this->array(array);
    if (!a || index < 0 || static_cast<std::size_t>(index) >= a->size())
        return 0;
    return borrow(array, Kind::ArrayElement, index, {});
}

std::int32_t NativeHandleTable::borrowVariantDictionary(std::int32_t variant)
{
    IVariant* v = this->variant(variant);
    if (!v || !v->dictionary())
        return 0;
    return borrow(variant, Kind::VariantDictionary, 0, {});
}

std::int32_t NativeHandleTable::borrowVariantArray(std::int32_t variant)
{
    IVariant* v = this->variant(variant);
    if (!v || v->type() != IVariant::TArray)
        return 0;
    return borrow(variant, Kind::VariantArray, 0, {});
}

// Follows the parent chain anew on each call instead of storing a pointer. If the key has been
// removed or the array has shrunk since the borrow, the result is null although the id itself is
// still live.
IVariant* NativeHandleTable::variant(std::int32_t id)
{
    Slot* s = slotOf(id);
    if (!s)
        return nullptr;
    switch (s->kind) {
    case Kind::Variant:
        return s->variant.get();
    case Kind::DictionaryEntry: {
        VDictionary* d = dictionary(s->parent);
        return d ? d->find(s->key.view()) : nullptr;
    }
    case Kind::ArrayElement: {
        VArray* a = array(s->parent);
        return a && static_cast<std::size_t>(s->index) < a->size() ? &(*a)[static_cast<std::size_t>(s->index)]
                                                                   : nullptr;
    }
    case Kind::FoundValue:
        // A slot of this kind or of FoundDictionary must have been given a NativeFoundPlace, since
        // the cast from void cannot check it.
        return static_cast<NativeFoundPlace*>(s->owned.get())->variant();
    default:
        return nullptr;
    }
}

std::int32_t NativeHandleTable::addOwned(Kind kind, std::shared_ptr<void> value)
{
    Slot* s = nullptr;
    const std::int32_t id = allocate(s);
    s->kind = kind;
    s->owned = std::move(value);
    return id;
}

// The pointer comes back untyped, so the kind is the caller's only evidence of what to cast it to;
// a different kind yields null.
void* NativeHandleTable::owned(std::int32_t id, Kind kind)
{
    Slot* s = slotOf(id);
    return s && s->kind == kind ? s->owned.get() : nullptr;
}

VArray* NativeHandleTable::array(std::int32_t id)
{
    Slot* s = slotOf(id);
    if (!s)
        return nullptr;
    if (s->kind == Kind::Array)
        return s->array.get();
    if (s->kind == Kind::VariantArray) {
        IVariant* v = variant(s->parent);
        // The variant may have been given another type since the array was borrowed, so the type
        // is tested again.
        return v && v->type() == IVariant::TArray ? &v->toVArray() : nullptr;
    }
    return nullptr;
}

VDictionary* NativeHandleTable::dictionary(std::int32_t id)
{
    Slot* s = slotOf(id);
    if (!s)
        return nullptr;
    if (s->kind == Kind::Dictionary)
        return s->dictionary.get();
    if (s->kind == Kind::VariantDictionary) {
        IVariant* v = variant(s->parent);
        return v ? v->dictionary() : nullptr;
    }
    if (s->kind == Kind::FoundDictionary)
        return static_cast<NativeFoundPlace*>(s->owned.get())->dictionary();
    return nullptr;
}

NativeHandleTable::Kind NativeHandleTable::kind(std::int32_t id) const
{
    const Slot* s = slotOf(id);
    return s ? s->kind : Kind::None;
}

void NativeHandleTable::free(std::int32_t id)
{
    Slot* s = slotOf(id);
    if (!s)
        return;
    std::vector<std::int32_t> children;
    children.swap(s->children);
    // Must come before the slot is reset, because the place is built from its fields; a leftover
    // entry would make borrow return a dead id.
    if (s->placed)
        m_places.erase(Place{s->parent, s->kind, s->index, s->key});
    // A place freed on its own leaves its container's list (a later reuse of the id must not go with it).
    if (Slot* parent = s->parent != 0 ? slotOf(s->parent) : nullptr)
        std::erase(parent->children, id);
    const auto index = static_cast<std::uint32_t>(id) & kHandleIndexMask;
    // Moved out first: destroying a value must not see a half-freed slot.
    std::unique_ptr<IVariant> variant = std::move(s->variant);
    std::unique_ptr<VArray> array = std::move(s->array);
    CountedPointer<VDictionary> dictionary = std::move(s->dictionary);
    std::shared_ptr<void> owned = std::move(s->owned);
    const std::uint8_t generation = s->generation;
    *s = Slot{};
    // Kept so that allocate moves on to the next generation and the id just freed no longer
    // matches.
    s->generation = generation;
    m_free.push_back(index);
    --m_live;
    // The slot is already empty, so a child finds no live parent to leave; grandchildren go the
    // same way by recursion. The moved-out values are destroyed after this loop, when the function
    // returns.
    for (const std::int32_t child : children)
        free(child);
}

std::size_t NativeHandleTable::releaseIf(Kind kind, const std::function<bool(void*)>& gone)
{
    // Collected first, since free changes the slots being scanned. An id that has meanwhile gone
    // along with its parent is stale and free ignores it, yet it still counts in the result.
    std::vector<std::int32_t> ids;
    for (std::uint32_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].kind == kind && gone(m_slots[i].owned.get()))
            ids.push_back(makeHandleId(i, m_slots[i].generation));
    for (const std::int32_t id : ids)
        free(id);
    return ids.size();
}

bool NativeHandleTable::release(std::int32_t id, Kind kind)
{
    const Slot* s = slotOf(id);
    if (!s || s->kind != kind)
        return false;
    free(id);
    return true;
}

void NativeHandleTable::clear()
{
    // The old values are destroyed at the end of the function, when the table has already been
    // reset.
    std::vector<Slot> slots;
    slots.swap(m_slots);
    m_free.clear();
    m_places.clear();
    m_live = 0;
    // Generations go on, so ids from before the reset stay stale.
    m_slots.resize(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        m_slots[i].generation = slots[i].generation;
        // Pushed from the highest index down, so that allocate, which takes from the back, starts
        // again at 0: three slots are pushed as 2, 1, 0.
        m_free.push_back(static_cast<std::uint32_t>(slots.size() - 1 - i));
    }
}

} // namespace TW
