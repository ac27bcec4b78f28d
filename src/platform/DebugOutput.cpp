/*
 * Sends debug text to a replaceable process-wide sink, or to standard error while none is set.
 */
#include "platform/DebugOutput.h"

#include "platform/NeverDestroyed.h"

#include <cstdio>
#include <mutex>

namespace TW::Platform {

namespace {

std::mutex& sinkMutex()
{
    static NeverDestroyed<std::mutex> m;
    return *m;
}

std::function<void(std::string_view)>& sink()
{
    static NeverDestroyed<std::function<void(std::string_view)>> s;
    return *s;
}

} // namespace

void writeDebugOutput(std::string_view text)
{
    std::function<void(std::string_view)> current;
    {
        // Copying under the lock lets the sink run unlocked, so it may itself write or replace the
        // sink without deadlocking.
        std::lock_guard<std::mutex> lock(sinkMutex());
        current = sink();
    }
    if (current) {
        current(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::function<void(std::string_view)> setDebugOutputSink(std::function<void(std::string_view)> s)
{
    // A writer that has already copied the old sink may still call it after this returns.
    std::lock_guard<std::mutex> lock(sinkMutex());
    auto old = std::move(sink());
    sink() = std::move(s);
    return old;
}

} // namespace TW::Platform
