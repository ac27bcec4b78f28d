#pragma once
// Named timing counters: a sampler measures durations on the high-resolution
// clock and keeps a history of samples with the mean of the newest ones; the
// process-wide registry holds the counters the runtime and the framework
// register ("True FPS:", "Game Loop:", "Update:", "Render:", "Upd Primary:",
// "Idle Time:"), addressed by the index registration gave. Main thread only.
#include "foundation/TWString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace TW {

// Replaces the high-resolution counter the samplers read (nanosecond ticks);
// an empty function restores the real one. Tests drive timing with it.
// Returns the one installed before (install with ScopedInstall).
std::function<std::int64_t()> setPerformanceCounterSource(std::function<std::int64_t()> source);

class PerformanceSampler {
public:
    static constexpr int Duration = 0;
    static constexpr int Rate = 1;

    // The ring holds capacity samples (history when 0).
    PerformanceSampler(const TWString& name, int kind, std::uint32_t history, std::uint32_t capacity = 0);

    void start();
    // The seconds since the last start, less the clock's own cost, added as a
    // sample and answered; -1 (nothing recorded) when never started. The start
    // time stays.
    double stop();
    void addSample(double value);
    // The samples go; the start time and history stay.
    void reset();
    // The ring grows to at least n, keeping its samples.
    void setHistory(std::uint32_t n);
    // The name (padded to the width unless -1; "=" after it for 0, a tab for -1),
    // then "<no timing data>" or the mean: " fps" for rates, a duration otherwise.
    TWString format(int width) const;
    // The mean of the stored samples without the trim highest and lowest (trim at
    // most (n - 1) / 2); 0 for fewer than two. With dump, the sorted samples are logged.
    double trimmedMean(int trimLimit, bool dump = false) const;

    const TWString& name() const { return m_name; }
    int kind() const { return m_kind; }
    std::uint32_t history() const { return m_history; }
    std::uint32_t count() const { return m_count; }
    std::uint32_t windowCount() const { return m_windowCount; }
    double windowSum() const { return m_windowSum; }
    // The stored samples, oldest first.
    std::vector<double> samples() const;

private:
    double sampleAt(std::uint32_t age) const; // 0 the newest

    std::vector<double> m_ring;
    std::uint32_t m_oldest = 0;
    std::uint32_t m_count = 0;
    double m_startTime = 0; // ticks; 0 never started
    TWString m_name;
    double m_windowSum = 0;
    std::uint32_t m_windowCount = 0;
    std::uint32_t m_history;
    int m_kind;
};

class PerformanceSamplerRegistry {
public:
    static PerformanceSamplerRegistry& instance();

    // A new sampler (history -1: the default) in the first empty slot, else appended; its index.
    int registerCounter(const TWString& name, int kind, int history = -1);
    // The operations of the counter of the index; an index of no counter is ignored.
    void addSample(int index, double value);
    void start(int index);
    void stop(int index);
    // In index order: a running number, the counter's format(width), its index and the data.
    using Callback = std::function<void(int number, const TWString& text, int index, void* data)>;
    void forEach(const Callback& callback, void* data, int width) const;
    std::size_t longestName() const;
    PerformanceSampler* counter(int index) const;
    int defaultHistory() const { return m_defaultHistory; }
    void setDefaultHistory(int history) { m_defaultHistory = history; }
    std::size_t size() const { return m_counters.size(); }

private:
    PerformanceSamplerRegistry() = default;

    std::vector<std::unique_ptr<PerformanceSampler>> m_counters;
    int m_defaultHistory = 10;
};

} // namespace TW
