/*
 * Counts handled requests and their times, and writes the figures out as nested dictionaries. Each
 * recorded request goes into five counters under one lock: two overall, two for its interface and
 * one for its command. The overall figures therefore stay the sums of the entries below them, and
 * a report never shows half a request. Refusals are counted apart, by reason, and do not enter the
 * request counts.
 */
#include "net/DispatchMetrics.h"

#include "platform/NeverDestroyed.h"

#include <chrono>

namespace TW {

std::int64_t dispatchClockMilliseconds()
{
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so a single reading means nothing alone.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time is widened with its sign before the unsigned addition, so -5 lowers the total by 5.
void MetricCounter::add(std::int32_t milliseconds, int outcome)
{
    // Unsigned arithmetic wraps silently, as the counters should.
    totalTime += static_cast<std::uint64_t>(static_cast<std::int64_t>(milliseconds));
    // Counts every request whatever its outcome; Ok has no counter of its own and is what remains
    // after the other three.
    ++count;
    if (outcome == DispatchMetrics::ServantException)
        ++exceptions;
    else if (outcome == DispatchMetrics::UnknownException)
        ++unknown;
    else if (outcome == DispatchMetrics::Throttled)
        ++throttled;
    // Exactly one range takes each time: 9 goes to upTo9ms, 10 and 99 to upTo99ms, 100 and 999 to
    // upTo999ms, 1000 to longer.
    if (milliseconds <= 9)
        ++upTo9ms;
    else if (milliseconds < 100)
        ++upTo99ms;
    else if (milliseconds >= 1000)
        ++longer;
    else
        ++upTo999ms;
}

void MetricCounter::writeTo(VDictionary& d) const
{
    const auto value = [](std::uint64_t n) { return IVariant(static_cast<long long>(n)); };
    // Read back as signed, so a total below zero stays negative. The division drops the rest: 1999
    // ms are reported as 1.
    d["Sec"] = value(static_cast<std::uint64_t>(static_cast<std::int64_t>(totalTime) / 1000));
    d["Num"] = value(count);
    d["Exc"] = value(exceptions);
    d["Unk"] = value(unknown);
    d["Throt"] = value(throttled);
    // The ranges are not cumulative: a request of 5 ms appears under "10ms" and not under "100ms"
    // or "1s".
    d["10ms"] = value(upTo9ms);
    d["100ms"] = value(upTo99ms);
    d["1s"] = value(upTo999ms);
    d["Long"] = value(longer);
}

DispatchMetrics& DispatchMetrics::instance()
{
    static NeverDestroyed<DispatchMetrics> metrics;
    return *metrics;
}

void DispatchMetrics::record(const TWString& interfaceName, const TWString& commandName, std::int32_t processingMs,
                             std::int32_t queueMs, int outcome)
{
    MutexLock lock(m_lock);
    m_processing.add(processingMs, outcome);
    m_queueing.add(queueMs, outcome);
    // The first request for a name creates its entry with zeroed counters. Entries stay until
    // clear, so the maps grow with the number of different names recorded.
    InterfaceRecord& record = m_byInterface[interfaceName];
    record.total.add(processingMs, outcome);
    record.commands[commandName].add(processingMs, outcome);
    m_queueByInterface[interfaceName].add(queueMs, outcome);
}

void DispatchMetrics::report(VDictionary& d)
{
    MutexLock lock(m_lock);
    const auto counterDictionary = [](const MetricCounter& counter) {
        auto dict = makeCounted<VDictionary>();
        counter.writeTo(*dict);
        return dict;
    };
    d[""] = IVariant(counterDictionary(m_processing));
    for (const auto& [name, record] : m_byInterface) {
        auto entry = makeCounted<VDictionary>();
        (*entry)[""] = IVariant(counterDictionary(record.total));
        for (const auto& [command, counter] : record.commands)
            (*entry)[command] = IVariant(counterDictionary(counter));
        d[name] = IVariant(entry);
    }
    // The queue totals and the interface entries share one dictionary, unlike the processing
    // figures, whose totals sit under an empty key.
    auto queue = counterDictionary(m_queueing);
    for (const auto& [name, counter] : m_queueByInterface)
        (*queue)[name] = IVariant(counterDictionary(counter));
    d["*Queue"] = IVariant(queue);
    // The key is left out while nothing has been refused, and again after clear.
    if (!m_refused.empty()) {
        auto refused = makeCounted<VDictionary>();
        for (const auto& [reason, count] : m_refused)
            (*refused)[reason] = IVariant(static_cast<long long>(count));
        d["*Refused"] = IVariant(refused);
    }
}

void DispatchMetrics::countRefusal(const TWString& reason)
{
    MutexLock lock(m_lock);
    ++m_refused[reason];
}

void DispatchMetrics::clear()
{
    MutexLock lock(m_lock);
    // All five members are reset under the same lock, so a request recorded meanwhile counts
    // wholly before or wholly after the reset.
    m_processing = MetricCounter();
    m_queueing = MetricCounter();
    m_byInterface.clear();
    m_queueByInterface.clear();
    m_refused.clear();
}

} // namespace TW
