/*
 * Turns event records into bytes and back, and events into readable lines. The kind table is the
 * common ground: its index is the kind number, and the map built from it finds the number for a
 * name. Writer and reader must go through the same fields in the same order, since the stored form
 * carries no field names. The reader fills a separate record first and hands it over only when all
 * of it was read.
 */
#include "services/SuperLogRecord.h"

#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "foundation/StringStream.h"
#include "foundation/VDictionary.h"
#include "platform/NeverDestroyed.h"

#include <array>
#include <map>
#include <string>

namespace TW {

namespace {

// The position is the kind number that records store, so a new name goes at the end and none may
// move; toString() also switches on these numbers.
constexpr std::array<const char*, kSuperLogKindCount> kSuperLogKindNames = {
    "Error",          "MouseMove",         "KeyUp",           "KeyDown",           "KeyPress",
    "BrowseEnter",    "BrowseLeave",       "BrowseOver",      "Event",             "TimeLineBegin",
    "TimeLineEnd",    "SceneRun",          "SceneFinished",   "ActivityEnter",     "ActivityExit",
    "ActivityBegin",  "ActivityComplete",  "ActivityValue",   "ActivityParameter", "AnswerCorrect",
    "AnswerIncorrect", "MasteryAchieved",  "DebugDataSet",    "ActivityInterrupt", "AssessmentComplete",
    "Inactivity",     "SkillAssessment",   "AskQuestion",     "SupervisorContext", "SessionStart",
    "RuntimePaused",  "RuntimeResumed",    "AssessmentResult", "ClickStats",       "TransBegin",
    "TransRollback",  "TransCommit",       "TransContinue",   "UserActivityEvent",
};

// Built once on first use; read-only afterwards, so readers need no lock.
const std::map<std::string, std::int32_t, std::less<>>& superLogKindMap()
{
    static const NeverDestroyed<std::map<std::string, std::int32_t, std::less<>>> map([] {
        std::map<std::string, std::int32_t, std::less<>> built;
        for (std::int32_t kind = 0; kind < kSuperLogKindCount; ++kind)
            built.emplace(kSuperLogKindNames[kind], kind);
        return built;
    }());
    return *map;
}

// A count read from a record may not promise more entries than bytes remain.
void checkRecordCount(Storage& s, std::uint64_t count)
{
    // An event takes at least its flag byte, so a true count fits in the rest. With size 100 and
    // position 90, a count of 11 throws before memory is reserved for it. Testing at > size first
    // keeps the subtraction from wrapping.
    const std::uint64_t size = s.size();
    const std::uint64_t at = s.position();
    if (at > size || count > size - at)
        throw IException(1, "ISuperLogRecord::operator>> count past the end");
}

// Gives empty text when the value is no dictionary, the dictionary is null or the key is absent,
// so toString() needs no checks of its own.
TWString dictionaryValueText(const IVariant& value, const char* key)
{
    if (value.type() != IVariant::TDictionary)
        return TWString();
    const CountedPointer<VDictionary> dictionary = value.toDictionary();
    const IVariant* found = dictionary ? dictionary->find(key) : nullptr;
    return found ? found->toString() : TWString();
}

} // namespace

std::int32_t superLogKindOfName(const TWString& name)
{
    const auto& map = superLogKindMap();
    const auto found = map.find(name.view());
    return found == map.end() ? SuperLogEvent::kUnknownKind : found->second;
}

TWString superLogNameOfKind(std::int32_t kind)
{
    // A kind byte read from a record can be 39 to 255, so the range is tested before indexing.
    if (kind < 0 || kind >= kSuperLogKindCount)
        return "Unknown";
    return kSuperLogKindNames[kind];
}

// --- SuperLogEvent ---

SuperLogEvent::SuperLogEvent() = default;

SuperLogEvent::SuperLogEvent(const TWString& name, std::int32_t kind) : m_name(name), m_kind(kind) {}

SuperLogEvent::SuperLogEvent(const TWString& name, std::int32_t kind, const IVariant& value)
    : m_name(name), m_kind(kind), m_value(value)
{
}

SuperLogEvent::SuperLogEvent(const TWString& name, std::int32_t kind, const IVariant& value, std::uint32_t seconds)
    : m_name(name), m_seconds(seconds), m_kind(kind), m_value(value)
{
}

// A KeyUp event named Quiz at 3 seconds with value a reads: Quiz 3 sec. KeyUp'a'. Kinds without a
// case end after the kind name.
TWString SuperLogEvent::toString() const
{
    StringStream out;
    out << m_name << " " << m_seconds << " sec. " << superLogNameOfKind(m_kind);
    switch (m_kind) {
    case 1:
        out << " X: " << dictionaryValueText(m_value, "X") << " Y: " << dictionaryValueText(m_value, "Y");
        break;
    case 2:
    case 3:
    case 4:
        out << "'" << m_value.toString() << "'";
        break;
    case 17:
    case 18: {
        TWString text;
        if (m_value.type() == IVariant::TDictionary)
            if (const CountedPointer<VDictionary> dictionary = m_value.toDictionary())
                dictionary->dump(text);
        out << "[dictionary]:\n" << text;
        break;
    }
    case 25:
        out << " " << m_value.toInt() << " sec.";
        break;
    case 28:
        out << m_value.toString();
        break;
    default:
        break;
    }
    return out.str();
}

// --- ISuperLogRecord ---

void ISuperLogRecord::reset()
{
    m_start = ITime(0);
    m_info = IActivityInfo();
    m_events.clear();
    m_scoring = false;
}

Storage& operator<<(Storage& s, const ISuperLogRecord& record)
{
    // The shift also catches a negative start, whose upper bits are set once it is unsigned.
    // 4294967295 passes; 4294967296 leaves 1 and throws.
    const std::int64_t start = record.m_start.seconds();
    if ((static_cast<std::uint64_t>(start) >> 32) != 0)
        throw IException(6, "ISuperLogRecord::operator<<");
    s.writeCompactUInt(static_cast<std::uint32_t>(start));
    s << record.m_info.name << record.m_info.category;
    s.writeCompactInt(record.m_info.difficulty);
    s << record.m_info.score;
    s.writeCompactUInt(static_cast<std::uint32_t>(record.m_events.size()));
    for (const CountedPointer<SuperLogEvent>& e : record.m_events) {
        s.writeByte(e ? 1 : 0);
        if (!e)
            continue;
        s << e->m_name;
        // A kind has to lie in 0 to 255 to survive this byte. kUnknownKind comes back as 255
        // because the reader goes through uint8_t, where a signed char would give -1.
        s.writeByte(static_cast<char>(e->m_kind));
        s.writeCompactUInt(e->m_seconds);
        s << e->m_value;
    }
    s.writeByte(record.m_scoring ? 1 : 0);
    return s;
}

Storage& operator>>(Storage& s, ISuperLogRecord& record)
{
    // A throw below leaves the caller's record as it was, though the storage position has moved
    // on.
    ISuperLogRecord read;
    read.m_start = ITime(s.readCompactUInt());
    s >> read.m_info.name >> read.m_info.category;
    read.m_info.difficulty = s.readCompactInt();
    s >> read.m_info.score;
    const std::uint32_t count = s.readCompactUInt();
    checkRecordCount(s, count);
    read.m_events.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const char present = s.readByte();
        if (present == 0) {
            // A null entry keeps its place, so the events have the same positions as when written.
            read.m_events.emplace_back();
            continue;
        }
        if (present != 1)
            throw IException(1, "ISuperLogRecord::operator>> bad event flag");
        auto e = makeCounted<SuperLogEvent>();
        s >> e->m_name;
        e->m_kind = static_cast<std::uint8_t>(s.readByte());
        e->m_seconds = s.readCompactUInt();
        s >> e->m_value;
        read.m_events.push_back(std::move(e));
    }
    const char scoring = s.readByte();
    if (scoring != 0 && scoring != 1)
        throw IException(1, "ISuperLogRecord::operator>> bad scoring flag");
    read.m_scoring = scoring == 1;
    record = std::move(read);
    return s;
}

} // namespace TW
