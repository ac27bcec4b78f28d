#pragma once
// What scenes ask of subsystems that are built on the scene graph: the numeric
// property animators of the visuals, the graphics system and the Supervisor's
// handling of inactivity. Each installs its side at start-up; until then a
// scene goes without. (Asset-group downloads: AssetGroupDownloads.h.)
#include <cstdint>

namespace TW {

class ISceneGNode;

// An animator of one numeric property of a node. The scene that holds it
// updates it every frame with the scene time in seconds and deletes it once
// finished, or when its node leaves the scene.
class NumericAnimator {
public:
    virtual ~NumericAnimator() = default;
    // True when the animation completed with this update.
    virtual bool update(float seconds) = 0;
    // Told once, after the update that completed it.
    virtual void finished() = 0;
    // The node whose property it animates.
    virtual ISceneGNode* node() const = 0;

    bool isFinished() const { return m_finished; }
    void markFinished() { m_finished = true; }

private:
    bool m_finished = false;
};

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

// The Supervisor of the user logged in.
class ISupervisorInactivity {
public:
    virtual ~ISupervisorInactivity() = default;
    // The first inactivity limit, in seconds: while idle time is ignored, an
    // inactivity this long is still reported.
    virtual std::int64_t inactivityLimit() const = 0;
    // A period without input of that many seconds goes on (ended false) or ended.
    virtual void HandleInactivity(std::int64_t idleSeconds, bool ended) = 0;
};
// Null while nobody is logged in.
ISupervisorInactivity* supervisorInactivity();
// Returns the one installed before (install with ScopedInstall).
ISupervisorInactivity* setSupervisorInactivity(ISupervisorInactivity* supervisor);

} // namespace TW
