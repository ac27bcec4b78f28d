#pragma once
// The event-log (clickstream) record as "SuperLog" receives it. The Supervisor's
// event log keeps the records; this interface is what the request form reads.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class Request;

// One event of a record: a name, a kind, a 32-bit value and its data (usually a
// dictionary).
struct SuperLogEvent : public CountedBody {
    TWString name;
    std::uint8_t kind = 0;
    std::int32_t value = 0;
    IVariant data;
};

struct SuperLogHeader {
    TWString first;
    TWString second;
    std::uint32_t difficulty = 0;
    TWString category;
};

class ISuperLogRecord {
public:
    virtual ~ISuperLogRecord() = default;
    // Seconds; the request form refuses values that need more than 32 bits.
    virtual std::int64_t startTime() const = 0;
    virtual SuperLogHeader header() const = 0;
    // An entry may be null.
    virtual std::vector<CountedPointer<SuperLogEvent>> events() const = 0;
    virtual bool flag() const = 0;
};

// The start time as a long, the header, the events (a null one as a single false),
// the flag. A start time above 32 bits throws IException 6
// "ISuperLogRecord::operator<<" before anything is written.
Request& operator<<(Request& r, const ISuperLogRecord& record);

} // namespace TW
