#pragma once
// The event log's (clickstream) record: one activity's information, when it began,
// the events logged during it and whether it counts as scored. The Supervisor's
// event log (supervisor/SuperLog.h) keeps and stores them; "SuperLog" receives them.
#include "foundation/CountedBody.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class Request;
class Storage;

// An activity as the Supervisor reports it to the event log.
struct IActivityInfo {
    TWString name;
    TWString category;
    std::int32_t difficulty = 0;
    TWString score;
};

// One logged event.
class SuperLogEvent : public CountedBody {
public:
    static constexpr std::int32_t kUnknownKind = 255;

    // Empty name, kind 255, null value.
    SuperLogEvent();
    SuperLogEvent(const TWString& name, std::int32_t kind);
    SuperLogEvent(const TWString& name, std::int32_t kind, const IVariant& value);
    SuperLogEvent(const TWString& name, std::int32_t kind, const IVariant& value, std::uint32_t seconds);

    // Name, seconds, kind name, then what the kind's value says (mouse position, key,
    // values dictionary, idle seconds, path).
    virtual TWString toString() const;

    TWString m_name;
    // From the start of the record that holds it; set when logged.
    std::uint32_t m_seconds = 0;
    // Stored as one byte.
    std::int32_t m_kind = kUnknownKind;
    IVariant m_value;
};

// The kinds of events: 0 "Error" ... 38 "UserActivityEvent".
inline constexpr std::int32_t kSuperLogKindCount = 39;
// 255 for a name not in the table.
std::int32_t superLogKindOfName(const TWString& name);
// "Unknown" for a kind without a name.
TWString superLogNameOfKind(std::int32_t kind);

// The record of one activity.
class ISuperLogRecord {
public:
    // Start 0, empty information, no events, not scored.
    void reset();

    // Whole seconds; 0 in a reset record.
    ITime m_start{0};
    IActivityInfo m_info;
    // In the order logged; an entry may be null.
    std::vector<CountedPointer<SuperLogEvent>> m_events;
    bool m_scoring = false;
};

// The stored form (compact numbers): start, information, events (a byte 1 before
// each present one, 0 for a null entry), scoring byte. A start above 32 bits throws
// IException 6 "ISuperLogRecord::operator<<" before anything is written. Reading
// checks every length and count against the bytes left and throws IException on a
// short or malformed record.
Storage& operator<<(Storage& s, const ISuperLogRecord& record);
Storage& operator>>(Storage& s, ISuperLogRecord& record);

// The request form of "sendLogEx": the start time as a long, name, category,
// difficulty (unsigned long), score, the events (a null one as a single false; name,
// kind byte, seconds as long, value), the scoring flag. Same 32-bit check as above.
Request& operator<<(Request& r, const ISuperLogRecord& record);

} // namespace TW
