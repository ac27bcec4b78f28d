/*
 * Keeps one process-wide hook for trace texts. An atomic flag beside it lets both trace functions
 * return without locking or formatting while no hook is set; otherwise the hook is copied under
 * the lock and called after the lock is released.
 */
#include "scenegraph/DebugTrace.h"

#include "platform/NeverDestroyed.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace TW {

namespace {

struct Hook {
    std::mutex lock;
    DebugTraceHook hook;
    std::atomic<bool> installed{false};
};

Hook& hook()
{
    static NeverDestroyed<Hook> h;
    return *h;
}

} // namespace

DebugTraceHook setDebugTraceHook(DebugTraceHook next)
{
    Hook& h = hook();
    std::lock_guard<std::mutex> guard(h.lock);
    DebugTraceHook previous = std::move(h.hook);
    h.hook = std::move(next);
    h.installed.store(static_cast<bool>(h.hook), std::memory_order_release);
    return previous;
}

void debugTrace(const TWString& text)
{
    Hook& h = hook();
    if (!h.installed.load(std::memory_order_acquire))
        return;
    // Calling the copy unlocked lets a hook trace or install another hook without deadlocking on
    // the mutex.
    DebugTraceHook call;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        call = h.hook;
    }
    if (call)
        call(text);
}

void debugTracef(const char* format, ...)
{
    if (!hook().installed.load(std::memory_order_acquire))
        return;
    char buffer[4097];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    debugTrace(TWString(buffer));
}

} // namespace TW
