#pragma once
// A stopwatch on the monotonic clock. It runs from construction; start() restarts it.
#include <chrono>
#include <cstdint>

namespace TW {

class HiResStopwatch {
public:
    HiResStopwatch() : m_startCount(counter()) {}

    void start()
    {
        m_running = true;
        m_startCount = counter();
    }
    void stop()
    {
        m_running = false;
        m_stopCount = counter();
    }
    bool running() const { return m_running; }

    // While running, measures up to now; after stop(), up to the stop.
    double elapsedMicroseconds()
    {
        if (m_running)
            m_stopCount = counter();
        m_startMicroseconds = toMicroseconds(m_startCount);
        m_stopMicroseconds = toMicroseconds(m_stopCount);
        return m_stopMicroseconds - m_startMicroseconds;
    }
    // unit 0 seconds, 1 milliseconds, anything else microseconds.
    double elapsed(int unit)
    {
        const double us = elapsedMicroseconds();
        if (unit == 0)
            return us / 1e6;
        if (unit == 1)
            return us / 1e3;
        return us;
    }

    // Counts per second of the underlying counter.
    static std::int64_t frequency()
    {
        using Period = std::chrono::steady_clock::period;
        return static_cast<std::int64_t>(Period::den / Period::num);
    }

private:
    static std::int64_t counter()
    {
        return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    static double toMicroseconds(std::int64_t count)
    {
        return static_cast<double>(count) * 1e6 / static_cast<double>(frequency());
    }

    double m_startMicroseconds = 0;
    double m_stopMicroseconds = 0;
    bool m_running = true;
    std::int64_t m_startCount = 0;
    std::int64_t m_stopCount = 0;
};

} // namespace TW
