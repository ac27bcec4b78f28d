#pragma once
// The keys the runtime handles itself before a key reaches the scenes, as far
// as they need more than the runtime: the time scaling for users allowed to
// throttle, the developer commands a key shortcut names, the stretch toggle
// and the screen capture. The runtime handles the pause key itself. Installed
// by the part of the program that knows the user's permissions and the
// graphics (until then none: those keys do nothing). Main thread only.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

class IEvent;
class IRuntime;

class IKeyCommands {
public:
    virtual ~IKeyCommands() = default;
    // Ctrl with numeric-pad 1 to 9 (97 to 105), for a user allowed to throttle.
    virtual void timeScaling(IRuntime& runtime, const IEvent& event) = 0;
    // A shortcut's command no tool took: true when it named a developer command
    // ("DbgToggleProfileWindow", "RunAuthoringTool", "RoutingPathToClipboard",
    // "DbgToggleUpdateAreas") and it ran.
    virtual bool developerCommand(IRuntime& runtime, const TWString& command) = 0;
    // F10 with Shift and Ctrl.
    virtual void requestStretchToggle(IRuntime& runtime) = 0;
    // F11 with Shift.
    virtual void saveScreenCapture(IRuntime& runtime) = 0;
    // Whether the logged-in user is a developer: 1 yes, 0 no, -1 not known yet
    // (no user session); the runtime keeps a known answer until the next login.
    virtual std::int32_t findDeveloperUser(IRuntime& /*runtime*/) { return -1; }
};

// The stretch-toggle request of the key (F10 with Shift and Ctrl): set by the
// key commands, taken (read and cleared) by the next frame.
void requestStretchToggle();
bool takeStretchToggleRequest();

IKeyCommands* keyCommands();
// Returns the one installed before (install with ScopedInstall).
IKeyCommands* setKeyCommands(IKeyCommands* commands);

} // namespace TW
