#pragma once
// The ids scripts hold for system-side values (variants, arrays, dictionaries)
// instead of their addresses: an int from downloaded content must never be used as
// an object. An id is positive (index and generation), 0 is none. It names an owned
// or counted object, or a borrowed place (a dictionary's entry, an array's element,
// a variant's dictionary or array) found again through its container on every use,
// so a place that went (key erased, array shrunk, variant released or retyped)
// resolves to nothing instead of freed memory. One id per object and per place.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace TW {

// A place of a system-side store that an id names without owning it: asked on every
// use, it answers the value or dictionary there now, or null when the place is gone.
class NativeFoundPlace {
public:
    virtual ~NativeFoundPlace() = default;
    virtual IVariant* variant() { return nullptr; }
    virtual VDictionary* dictionary() { return nullptr; }
};

class NativeHandleTable {
public:
    enum class Kind : std::uint8_t {
        None = 0,
        Variant, // owned IVariant
        Array, // owned VArray
        Dictionary, // one counted reference to a VDictionary
        DictionaryEntry, // borrowed: a dictionary's value of a key
        ArrayElement, // borrowed: an array's element
        VariantDictionary, // borrowed: the dictionary a variant holds
        VariantArray, // borrowed: the array a variant holds
        FolderSearch, // owned: the native side of a script's folder search
        UserLogin, // owned: what a script's login handle names (the session it was made for)
        FontDesc, // a font record found through its place: a node's own, one a native keeps, a buffer's element
        FontStyle, // the same for a text style record
        RecordBuffer, // owned: the records a native query filled; its elements' ids go with it
        ActivityData, // owned: what a script's data handle names (a user's activity data while its supervisor lives)
        FoundValue, // owned NativeFoundPlace: a value found again through its owner on every use
        FoundDictionary, // owned NativeFoundPlace: a dictionary found again through its owner on every use
    };
    static constexpr std::uint32_t MaxLive = 1u << 24;

    NativeHandleTable() = default;
    NativeHandleTable(const NativeHandleTable&) = delete;
    NativeHandleTable& operator=(const NativeHandleTable&) = delete;

    // New ids; past MaxLive live ids they throw (0x2000).
    std::int32_t addVariant(std::unique_ptr<IVariant> value);
    std::int32_t addArray(std::unique_ptr<VArray> value);
    std::int32_t addDictionary(CountedPointer<VDictionary> value);
    // A native-side object of one of the owned kinds beyond the values (FolderSearch, UserLogin).
    std::int32_t addOwned(Kind kind, std::shared_ptr<void> value);
    // It, when the id is live and of that kind; else null.
    void* owned(std::int32_t id, Kind kind);
    // The id of an owned place under its key (parent: a RecordBuffer id the place goes
    // with, or 0): the live one kept for the key, else a new one of what make gives (0
    // when it gives nothing).
    std::int32_t keyed(Kind kind, std::int32_t parent, std::int32_t index, const TWString& key,
                       const std::function<std::shared_ptr<void>()>& make);
    // Frees every id of the kind whose owned value gone finds gone; how many went.
    std::size_t releaseIf(Kind kind, const std::function<bool(void*)>& gone);
    // The live id kept for the key, 0 when none.
    std::int32_t findKeyed(Kind kind, std::int32_t parent, std::int32_t index, const TWString& key) const;
    // The id of a place inside a live container id (the same id for the same place);
    // 0 when the container does not resolve or has no such place.
    std::int32_t borrowEntry(std::int32_t dictionary, const TWString& key);
    std::int32_t borrowElement(std::int32_t array, std::int32_t index);
    std::int32_t borrowVariantDictionary(std::int32_t variant);
    std::int32_t borrowVariantArray(std::int32_t variant);

    // What an id resolves to now: null for 0, forged, stale or released ids, another
    // kind, or a borrowed place that is gone.
    IVariant* variant(std::int32_t id); // Variant, DictionaryEntry, ArrayElement, FoundValue
    VArray* array(std::int32_t id); // Array, VariantArray
    VDictionary* dictionary(std::int32_t id); // Dictionary, VariantDictionary, FoundDictionary
    Kind kind(std::int32_t id) const;

    // Frees an id of that kind (and the places borrowed through it); false when the
    // id is not live or of another kind.
    bool release(std::int32_t id, Kind kind);
    // Frees every id (the interpreter's reset).
    void clear();
    std::uint32_t liveCount() const { return m_live; }
    // Fewer live ids than MaxLive (tests of the limit).
    void setLimit(std::uint32_t limit) { m_limit = limit < MaxLive ? limit : MaxLive; }

private:
    struct Slot {
        Kind kind = Kind::None;
        std::uint8_t generation = 0;
        std::unique_ptr<IVariant> variant;
        std::unique_ptr<VArray> array;
        CountedPointer<VDictionary> dictionary;
        std::shared_ptr<void> owned;
        std::int32_t parent = 0;
        std::int32_t index = 0;
        TWString key;
        std::vector<std::int32_t> children;
        bool placed = false; // listed in m_places
    };
    using Place = std::tuple<std::int32_t, Kind, std::int32_t, TWString>;

    Slot* slotOf(std::int32_t id);
    const Slot* slotOf(std::int32_t id) const;
    std::int32_t allocate(Slot*& slot);
    std::int32_t borrow(std::int32_t parent, Kind kind, std::int32_t index, const TWString& key);
    void free(std::int32_t id);

    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::map<Place, std::int32_t> m_places;
    std::uint32_t m_live = 0;
    std::uint32_t m_limit = MaxLive;
};

} // namespace TW
