#pragma once
// How the servants' requests went: queue and processing times per interface and
// command, with the outcome counts, for the remote-control "metrics" report.
// One process-wide object; every operation holds its lock for the whole run.
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"

#include <cstdint>
#include <map>

namespace TW {

// Milliseconds of a monotonic clock: queue and processing times are differences of it.
std::int64_t dispatchClockMilliseconds();

struct MetricCounter {
    std::uint64_t totalTime = 0;
    std::uint64_t count = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t unknown = 0;
    std::uint64_t throttled = 0;
    std::uint64_t upTo9ms = 0;
    std::uint64_t upTo99ms = 0;
    std::uint64_t upTo999ms = 0;
    std::uint64_t longer = 0;

    // The time goes into the total as a signed value; a negative time counts as fast.
    void add(std::int32_t milliseconds, int outcome);
    // The nine report keys ("Sec", "Num", "Exc", "Unk", "Throt", "10ms", "100ms", "1s", "Long").
    void writeTo(VDictionary& d) const;
};

class DispatchMetrics {
public:
    // Outcomes of a handled request.
    static constexpr int Ok = 0;
    static constexpr int ServantException = 1;
    static constexpr int UnknownException = 2;
    static constexpr int Throttled = 4;

    static DispatchMetrics& instance();

    void record(const TWString& interfaceName, const TWString& commandName, std::int32_t processingMs,
                std::int32_t queueMs, int outcome);
    // D[""] the totals, D[interface] its counter under "" and one entry per command,
    // D["*Queue"] the queue totals directly plus one entry per interface; once something
    // was turned away, D["*Refused"] its count per reason.
    void report(VDictionary& d);
    void clear();
    // A connection or message that the serving limits turned away, by reason
    // ("Cap", "Budget", "Idle").
    void countRefusal(const TWString& reason);

private:
    struct InterfaceRecord {
        MetricCounter total;
        std::map<TWString, MetricCounter> commands;
    };
    Mutex m_lock;
    MetricCounter m_processing;
    MetricCounter m_queueing;
    std::map<TWString, InterfaceRecord> m_byInterface;
    std::map<TWString, MetricCounter> m_queueByInterface;
    std::map<TWString, std::uint64_t> m_refused;
};

} // namespace TW
