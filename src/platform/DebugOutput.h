#pragma once
// Stand-in for the debugger output channel: standard error, unless a sink is
// installed (tests capture it that way).
#include <functional>
#include <string_view>

namespace TW::Platform {

void writeDebugOutput(std::string_view text);
// Replaces the sink; an empty function restores standard error. Returns the old one.
std::function<void(std::string_view)> setDebugOutputSink(std::function<void(std::string_view)> sink);

} // namespace TW::Platform
