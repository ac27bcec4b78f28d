#include "platform/DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace TW::Platform {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::function<void(std::string_view)>& sink()
{
    static auto* s = new std::function<void(std::string_view)>;
    return *s;
}

} // namespace

void writeDebugOutput(std::string_view text)
{
    std::function<void(std::string_view)> current;
    {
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
    std::lock_guard<std::mutex> lock(sinkMutex());
    auto old = std::move(sink());
    sink() = std::move(s);
    return old;
}

} // namespace TW::Platform
