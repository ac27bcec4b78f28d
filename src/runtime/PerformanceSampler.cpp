/*
 * Measures intervals in clock ticks, turns them into seconds and keeps them in a ring with a
 * running sum over the newest ones. start() and stop() read the time through nowTicks(), and
 * stop() takes off the reading cost held by clock() before addSample() stores the result. format()
 * shows the mean of the window, while trimmedMean() works on all stored samples. The registry
 * hands out slot indexes and forwards calls to the sampler in the slot. The replaceable time
 * source and the measured clock are shared by the samplers, each under its own mutex.
 */
#include "runtime/PerformanceSampler.h"

#include "foundation/AppLog.h"
#include "runtime/RuntimeFormat.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace TW {

namespace {

std::mutex g_counterMutex;
std::function<std::int64_t()> g_counter;

double nowTicks()
{
    {
        // The source runs with this lock held, so it must not call setPerformanceCounterSource().
        std::lock_guard<std::mutex> lock(g_counterMutex);
        if (g_counter)
            return static_cast<double>(g_counter());
    }
    return static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count());
}

struct Clock {
    double secondsPerTick;
    double overhead; // seconds of one reading
};

std::mutex g_clockMutex;
std::optional<Clock> g_clock; // measured on first use, again after the source changes

Clock clock()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (!g_clock) {
        using Period = std::chrono::steady_clock::period;
        // Ticks of an installed source are scaled by the steady_clock period too. With a period of
        // 1/1000000000, 40 ticks between the two readings give an overhead of 0.00000004 s.
        Clock k{static_cast<double>(Period::num) / static_cast<double>(Period::den), 0.0};
        const double a = nowTicks();
        const double b = nowTicks();
        k.overhead = (b - a) * k.secondsPerTick;
        g_clock = k;
    }
    return *g_clock;
}

} // namespace

std::function<std::int64_t()> setPerformanceCounterSource(std::function<std::int64_t()> source)
{
    std::function<std::int64_t()> previous;
    {
        // Released before g_clockMutex is taken: clock() holds that one while nowTicks() takes
        // this one, so nesting them here in the opposite order could deadlock.
        std::lock_guard<std::mutex> lock(g_counterMutex);
        previous = std::exchange(g_counter, std::move(source));
    }
    // A reading of another source costs something else.
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock.reset();
    return previous;
}

PerformanceSampler::PerformanceSampler(const TWString& name, int kind, std::uint32_t history, std::uint32_t capacity)
    : m_ring(capacity ? capacity : std::max<std::uint32_t>(history, 1)), m_name(name), m_history(history),
      m_kind(kind)
{
    // Measures the clock now if that is still to be done, to keep its two readings out of the
    // first timed interval.
    clock();
}

void PerformanceSampler::start()
{
    m_startTime = nowTicks();
}

double PerformanceSampler::stop()
{
    if (m_startTime == 0)
        return -1;
    const Clock c = clock();
    // The overhead was measured once; a shorter interval must not come out negative.
    const double seconds = std::max(0.0, (nowTicks() - m_startTime) * c.secondsPerTick - c.overhead);
    addSample(seconds);
    return seconds;
}

double PerformanceSampler::sampleAt(std::uint32_t age) const
{
    const auto size = static_cast<std::uint32_t>(m_ring.size());
    // The age must be below m_count. With 4 full slots and m_oldest 1, age 0 gives (1 + 4 - 1 - 0)
    // % 4 = 0, the slot just before the oldest.
    return m_ring[(m_oldest + m_count - 1 - age) % size];
}

void PerformanceSampler::addSample(double value)
{
    // The sample leaving the window is subtracted before the ring is written, since it may sit in
    // the slot about to be overwritten. With a history and ring of 3 holding 1, 2, 3, adding 4
    // makes the sum 6 - 1 + 4 = 9.
    if (m_history > 0) {
        if (m_windowCount < m_history)
            ++m_windowCount;
        else
            m_windowSum -= sampleAt(m_history - 1);
    }
    const auto size = static_cast<std::uint32_t>(m_ring.size());
    if (m_count < size) {
        m_ring[(m_oldest + m_count) % size] = value;
        ++m_count;
    } else {
        m_ring[m_oldest] = value;
        m_oldest = (m_oldest + 1) % size;
    }
    if (m_history > 0)
        m_windowSum += value;
}

void PerformanceSampler::reset()
{
    // The old values stay in the ring; with m_count 0 nothing reads them.
    m_oldest = 0;
    m_count = 0;
    m_windowSum = 0;
    m_windowCount = 0;
}

std::vector<double> PerformanceSampler::samples() const
{
    std::vector<double> out;
    out.reserve(m_count);
    for (std::uint32_t i = 0; i < m_count; ++i)
        out.push_back(m_ring[(m_oldest + i) % m_ring.size()]);
    return out;
}

void PerformanceSampler::setHistory(std::uint32_t n)
{
    m_history = n;
    if (m_ring.size() >= n)
        return;
    // samples() unrolls the ring to begin at slot 0, so m_oldest must become 0 as well. Growing a
    // full ring of 3 to 5 sends the next sample to slot (0 + 3) % 5 = 3.
    std::vector<double> kept = samples();
    kept.resize(n);
    m_ring = std::move(kept);
    m_oldest = 0;
}

TWString PerformanceSampler::format(int width) const
{
    TWString out = m_name;
    if (width > 0 && out.size() < static_cast<std::size_t>(width))
        out.append(static_cast<std::size_t>(width) - out.size(), ' ');
    if (width == 0)
        out += '=';
    else if (width == -1)
        out += '\t';
    if (m_windowCount == 0)
        return out + "<no timing data>";
    const double mean = m_windowSum / m_windowCount;
    if (m_kind == Rate)
        return out + (m_windowSum <= 0.00001 ? TWString("<inf> fps") : formatDuration(mean, 4));
    return out + formatDuration(mean, 0);
}

double PerformanceSampler::trimmedMean(int trimLimit, bool dump) const
{
    const std::uint32_t n = m_count;
    if (n <= 1)
        return 0;
    // The cap leaves at least one sample in the middle: with a limit of 5, 4 samples lose 1 at
    // each end and 2 are averaged, while 40 lose 5 at each end and 30 are averaged.
    const std::uint32_t trim =
        std::min<std::uint32_t>((n - 1) / 2, static_cast<std::uint32_t>(std::max(trimLimit, 0)));
    std::vector<double> sorted = samples();
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (std::uint32_t i = trim; i < n - trim; ++i)
        sum += sorted[i];
    if (dump) {
        StringStream text;
        text << "Sample Dump for " << m_name << " size(" << n << "/" << std::max<std::uint32_t>(n, 100)
             << ") contents...\n";
        for (std::uint32_t i = 0; i < n; ++i)
            text << "  " << i << ": " << static_cast<long long>(sorted[i] * 1000) << "\n";
        TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run", text.str());
    }
    return sum / (n - 2 * trim);
}

PerformanceSamplerRegistry& PerformanceSamplerRegistry::instance()
{
    static PerformanceSamplerRegistry registry;
    return registry;
}

int PerformanceSamplerRegistry::registerCounter(const TWString& name, int kind, int history)
{
    const auto h = static_cast<std::uint32_t>(history < 0 ? m_defaultHistory : history);
    // Held by pointer, so a sampler keeps its address when the vector grows.
    auto sampler = std::make_unique<PerformanceSampler>(name, kind, h, 0);
    for (std::size_t i = 0; i < m_counters.size(); ++i)
        if (!m_counters[i]) {
            m_counters[i] = std::move(sampler);
            return static_cast<int>(i);
        }
    m_counters.push_back(std::move(sampler));
    return static_cast<int>(m_counters.size() - 1);
}

PerformanceSampler* PerformanceSamplerRegistry::counter(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_counters.size())
        return nullptr;
    return m_counters[static_cast<std::size_t>(index)].get();
}

void PerformanceSamplerRegistry::addSample(int index, double value)
{
    if (PerformanceSampler* s = counter(index))
        s->addSample(value);
}

void PerformanceSamplerRegistry::start(int index)
{
    if (PerformanceSampler* s = counter(index))
        s->start();
}

void PerformanceSamplerRegistry::stop(int index)
{
    if (PerformanceSampler* s = counter(index))
        s->stop();
}

void PerformanceSamplerRegistry::forEach(const Callback& callback, void* data, int width) const
{
    int number = 0;
    // The running number counts filled slots only, while i is the index the other registry calls
    // take.
    for (std::size_t i = 0; i < m_counters.size(); ++i)
        if (m_counters[i])
            callback(number++, m_counters[i]->format(width), static_cast<int>(i), data);
}

std::size_t PerformanceSamplerRegistry::longestName() const
{
    std::size_t longest = 0;
    for (const auto& c : m_counters)
        if (c)
            longest = std::max(longest, c->name().size());
    return longest;
}

} // namespace TW
