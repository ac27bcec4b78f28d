#pragma once
// The script records the text and list natives share: "com.tarnwick.Color" (r, g,
// b, a), "com.tarnwick.TSelection" (m_startx, m_stopx), holders ("list", "size",
// "numElements"), the font-properties record, and the font and style records that
// FontDesc and FontStyle objects hold by id in "m_resource".
//
// A font or style id never is an address: it names a place found again on every
// use (a node's own record while the node lives, a record the natives keep, or an
// element of a buffer a query refills), so an id whose place went fails instead of
// reaching freed memory.
#include "graphics/TSelection.h"
#include "natives/NativeArgs.h"
#include "ovo/NativeInterface.h"
#include "scenegraph/PropertyRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace TW {

class JArray;

// ---- Plain records
// An object argument (no array): the failure for null or anything else.
std::int32_t recordObjectArg(NativeArgs& a, int slot);
// The channels of a Color record, each modulo 256 (the failure for null).
Colour colourRecordOf(NativeArgs& a, std::int32_t record);
Colour colourArg(NativeArgs& a, int slot);
std::int32_t newColourRecord(NativeArgs& a, Colour colour);
TSelection rangeArg(NativeArgs& a, int slot);
std::int32_t newRangeRecord(NativeArgs& a, const TSelection& range);
// An object array of the class, length elements (at least the handles), starting with the handles.
std::int32_t newRecordArray(NativeArgs& a, const char* elementClass, const std::vector<std::int32_t>& handles,
                            std::size_t length);
// Writes the handles at the start of an object array; at most room of them. How many went.
std::uint32_t fillRecordArray(JArray& array, const std::vector<std::int32_t>& handles, std::uint32_t room);
// The array a holder's "list" holds and how many entries may be written there: the
// smaller of "size" and its length (0 without an array).
JArray* holderList(NativeArgs& a, std::int32_t holder, std::uint32_t& room);
void setHolder(NativeArgs& a, std::int32_t holder, std::int32_t list, std::int32_t count, std::int32_t size);
// Element i of an int array argument (the failure for null, another type or i outside it).
void setIntElement(NativeArgs& a, int slot, std::uint32_t i, std::int32_t value);

// An angle in whole degrees, truncated toward zero (NaN 0, the int range's ends beyond it).
std::int32_t wholeDegrees(float angle);

// ---- The font-properties record
// The font (face, size, angle, language, effect bits overridden by the Is… booleans)
// and the style (transparency, alignments, colours) it describes.
void readFontProperties(NativeArgs& a, std::int32_t record, FontDesc& font, FontStyle& style);
void writeFontProperties(NativeArgs& a, std::int32_t record, const FontDesc& font, const FontStyle& style);

// ---- Font and style records held by id
template <class Record>
class FontRecordPlace {
public:
    virtual ~FontRecordPlace() = default;
    // The record, null when its owner went.
    virtual const Record* get() = 0;
    // Changes the record (its owner hears of it); false when the owner went.
    virtual bool update(const std::function<void(Record&)>& change) = 0;
};

template <class Record>
constexpr NativeHandleTable::Kind fontRecordKind()
{
    if constexpr (std::is_same_v<Record, FontDesc>)
        return NativeHandleTable::Kind::FontDesc;
    else
        return NativeHandleTable::Kind::FontStyle;
}

// The place an id argument names: the failure for 0, a forged or stale id, one of the
// other kind, or a place whose owner went (that id is freed then).
template <class Record>
FontRecordPlace<Record>& fontRecordArg(NativeArgs& a, int slot)
{
    constexpr auto kind = fontRecordKind<Record>();
    auto* place = static_cast<FontRecordPlace<Record>*>(a.handles().owned(a.i(slot), kind));
    if (!place)
        NativeArgs::fail();
    if (!place->get()) {
        a.handles().release(a.i(slot), kind);
        NativeArgs::fail();
    }
    return *place;
}

// A copy of the record an id argument names.
template <class Record>
Record fontRecordValue(NativeArgs& a, int slot)
{
    return *fontRecordArg<Record>(a, slot).get();
}

// The id of a node's own record: the same for the same node while it lives. get
// answers the record of a node (null for a node without one), set gives it a new one.
template <class Record>
std::int32_t nodeRecordId(NativeArgs& a, ISceneGNode& node, const char* which,
                          std::function<const Record*(ISceneGNode&)> get,
                          std::function<void(ISceneGNode&, const Record&)> set)
{
    class NodePlace : public FontRecordPlace<Record> {
    public:
        NodePlace(std::int32_t node, std::function<const Record*(ISceneGNode&)> get,
                  std::function<void(ISceneGNode&, const Record&)> set)
            : m_node(node), m_get(std::move(get)), m_set(std::move(set))
        {
        }
        const Record* get() override
        {
            ISceneGNode* n = NativeInterface::nodeOf(m_node);
            return n ? m_get(*n) : nullptr;
        }
        bool update(const std::function<void(Record&)>& change) override
        {
            const Record* now = get();
            if (!now)
                return false;
            Record copy = *now;
            change(copy);
            m_set(*NativeInterface::nodeOf(m_node), copy);
            return true;
        }

    private:
        std::int32_t m_node;
        std::function<const Record*(ISceneGNode&)> m_get;
        std::function<void(ISceneGNode&, const Record&)> m_set;
    };
    constexpr auto kind = fontRecordKind<Record>();
    NativeHandleTable& handles = a.handles();
    const std::int32_t value = NativeInterface::valueOf(&node);
    if (const std::int32_t id = handles.findKeyed(kind, 0, value, which))
        return id;
    // Places of nodes that went are freed now and then, so that they do not pile up.
    static std::atomic<std::uint32_t> made{0};
    if (++made % 256 == 0)
        handles.releaseIf(kind, [](void* p) { return !static_cast<FontRecordPlace<Record>*>(p)->get(); });
    return handles.keyed(kind, 0, value, which, [&]() -> std::shared_ptr<void> {
        return std::shared_ptr<FontRecordPlace<Record>>(
            std::make_shared<NodePlace>(value, std::move(get), std::move(set)));
    });
}

// The id of the one record the natives keep under the key, now holding the value.
template <class Record>
std::int32_t keptRecordId(NativeArgs& a, const char* key, const Record& value)
{
    class KeptPlace : public FontRecordPlace<Record> {
    public:
        const Record* get() override { return &m_record; }
        bool update(const std::function<void(Record&)>& change) override
        {
            change(m_record);
            return true;
        }
        Record m_record;
    };
    constexpr auto kind = fontRecordKind<Record>();
    // Held as the base, so that the id's pointer is the base's.
    const std::int32_t id = a.handles().keyed(kind, 0, 0, key, []() -> std::shared_ptr<void> {
        return std::shared_ptr<FontRecordPlace<Record>>(std::make_shared<KeptPlace>());
    });
    static_cast<KeptPlace*>(static_cast<FontRecordPlace<Record>*>(a.handles().owned(id, kind)))->m_record = value;
    return id;
}

// Refills the buffer kept under the key with the records: the ids of its elements.
// The ids of the elements it held before name nothing from now on.
template <class Record>
std::vector<std::int32_t> refillRecordBuffer(NativeArgs& a, const char* key, std::vector<Record> records)
{
    class ElementPlace : public FontRecordPlace<Record> {
    public:
        ElementPlace(std::weak_ptr<std::vector<Record>> buffer, std::size_t index)
            : m_buffer(std::move(buffer)), m_index(index)
        {
        }
        const Record* get() override
        {
            // The handle table owns the buffer while this place lives.
            const auto buffer = m_buffer.lock();
            return buffer && m_index < buffer->size() ? &(*buffer)[m_index] : nullptr;
        }
        bool update(const std::function<void(Record&)>& change) override
        {
            const auto buffer = m_buffer.lock();
            if (!buffer || m_index >= buffer->size())
                return false;
            change((*buffer)[m_index]);
            return true;
        }

    private:
        std::weak_ptr<std::vector<Record>> m_buffer;
        std::size_t m_index;
    };
    using Kind = NativeHandleTable::Kind;
    NativeHandleTable& h = a.handles();
    if (const std::int32_t old = h.findKeyed(Kind::RecordBuffer, 0, 0, key))
        h.release(old, Kind::RecordBuffer);
    auto buffer = std::make_shared<std::vector<Record>>(std::move(records));
    const std::int32_t bufferId =
        h.keyed(Kind::RecordBuffer, 0, 0, key, [&]() -> std::shared_ptr<void> { return buffer; });
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < buffer->size(); ++i)
        ids.push_back(h.keyed(fontRecordKind<Record>(), bufferId, static_cast<std::int32_t>(i), key,
                              [&]() -> std::shared_ptr<void> {
                                  return std::shared_ptr<FontRecordPlace<Record>>(
                                      std::make_shared<ElementPlace>(buffer, i));
                              }));
    return ids;
}

// A new FontDesc or FontStyle object over the id.
std::int32_t newFontRecordObject(NativeArgs& a, NativeHandleTable::Kind kind, std::int32_t id);
// Points the object argument's "m_resource" at the id (the failure for a null object).
void pointObjectAt(NativeArgs& a, int slot, std::int32_t id);

} // namespace TW
