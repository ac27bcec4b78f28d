/*
 * Returns the milliseconds since a start time taken during static initialisation, or the value of
 * an installed replacement function, with one mutex guarding that function.
 */
#include "foundation/AppClock.h"

#include "platform/NeverDestroyed.h"

#include <chrono>
#include <mutex>

namespace TW {

namespace {

const auto g_start = std::chrono::steady_clock::now();

std::mutex& sourceMutex()
{
    static NeverDestroyed<std::mutex> m;
    return *m;
}

std::function<std::uint32_t()>& source()
{
    static NeverDestroyed<std::function<std::uint32_t()>> s;
    return *s;
}

} // namespace

std::uint32_t getAppClockMs()
{
    {
        std::lock_guard<std::mutex> lock(sourceMutex());
        // The source runs with the mutex held, so it must not call either clock function itself.
        if (source())
            return source()();
    }
    const auto elapsed = std::chrono::steady_clock::now() - g_start;
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::function<std::uint32_t()> setAppClockSource(std::function<std::uint32_t()> s)
{
    std::lock_guard<std::mutex> lock(sourceMutex());
    // After the swap s holds the previous source.
    std::swap(source(), s);
    return s;
}

} // namespace TW
