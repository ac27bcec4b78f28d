#pragma once
// The natives of com.tarnwick.Sys: scene switching and loading, pausing, the
// system overlay's graphics, dialogs and mouse, simulated input, the screen, the
// clock, random numbers, the debug log, the machine, leaving and restarting.
#include "ovo/NativeBindingTable.h"

#include <chrono>

namespace TW {

void bindSysNatives(NativeBindingTable& table);

// How long setScene waits for its scene to load before it gives up (60 s);
// returns the limit set before (install with ScopedInstall).
std::chrono::milliseconds setSceneLoadLimit(std::chrono::milliseconds limit);

} // namespace TW
