#pragma once
// The debug-trace hook: where the scene graph's diagnostic texts go (connection
// warnings, query parse errors, missing pin properties). The program installs no
// hook, so they are written nowhere; a test installs one to see them. Texts that
// matter to whoever runs the program go to AppLog instead.
//
// Install with ScopedInstall; the hook is called on the thread that reports.
#include "foundation/TWString.h"

#include <functional>

namespace TW {

using DebugTraceHook = std::function<void(const TWString& text)>;

// Returns the hook installed before.
DebugTraceHook setDebugTraceHook(DebugTraceHook hook);
// Hands the text to the hook, when there is one.
void debugTrace(const TWString& text);
// Formats (at most 4096 characters, cut beyond) only when a hook listens.
void debugTracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace TW
