#pragma once
// What scenes ask of subsystems that are built on the scene graph: the graphics
// system and the Supervisor's handling of inactivity. Each installs its side at
// start-up; until then a scene goes without. (Asset-group downloads:
// AssetGroupDownloads.h.)
#include <cstdint>

namespace TW {

// The process-wide graphics system, as far as scenes change it.
class ISceneGraphicsSystem {
public:
    virtual ~ISceneGraphicsSystem() = default;
    // True when the display runs with a palette.
    virtual bool paletteMode() const = 0;
    // Installs the process-wide default palette (made once) as the system's palette.
    virtual void installDefaultPalette() = 0;
    // Replaces the frame update strategy by the one of the code (1 full screen,
    // 2 immediate, 4 none, any other the dirty-rectangle strategy).
    virtual void setUpdateStrategy(std::int32_t code) = 0;
};
// Null until the graphics system exists.
ISceneGraphicsSystem* sceneGraphicsSystem();
// Returns the one installed before (install with ScopedInstall).
ISceneGraphicsSystem* setSceneGraphicsSystem(ISceneGraphicsSystem* graphics);

// The Supervisor's idle handling (a logoff of the user logged in, or the quit when
// nobody is).
class ISupervisorInactivity {
public:
    virtual ~ISupervisorInactivity() = default;
    // The first inactivity limit, in seconds: while idle time is ignored, an
    // inactivity this long is still reported.
    virtual std::int64_t inactivityLimit() const = 0;
    // A period without input of that many seconds goes on (ended false) or ended.
    virtual void HandleInactivity(std::int64_t idleSeconds, bool ended) = 0;
};
// Null before the network start and after the Supervisor's clean-up.
ISupervisorInactivity* supervisorInactivity();
// Returns the one installed before (install with ScopedInstall).
ISupervisorInactivity* setSupervisorInactivity(ISupervisorInactivity* supervisor);

} // namespace TW
