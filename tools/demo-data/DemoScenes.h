#pragma once
// The scenes of the demo's learning session, each with its script class: the login
// scene (the shapes and fields of LoginScene.h with its status line), the two
// activities (DemoActivities.h) and the logoff scene the curriculum runs. Each
// scene's script class is named like the scene ("Main.Activity1"); its class files
// are put in the store beside it (DemoSession.h).
#include "DemoShapes.h"

#include "foundation/TWString.h"

#include <string>
#include <vector>

namespace TW {
class ISceneGraphFactory;
} // namespace TW

namespace DemoData {

struct DemoSounds;

// The login scene's version in the store.
inline constexpr int kLoginSceneVersion = 1;

// Each activity scene's title and its last button.
inline constexpr DemoRect kActivityTitleRect{112, 120, 912, 200};
inline constexpr DemoRect kActivityButton{412, 600, 612, 660};

struct DemoActivityScene {
    const char* name;       // the scene (and its class) in the project "Main"
    DemoSpot panel;         // where the stage panel's colour shows
    const char* button; // the last button, with its behaviour "<button>Button"
    const char* buttonText; // what the button says
};
inline constexpr DemoActivityScene kActivityScenes[] = {
    {"Activity1", kActivity1Spot, "Done", "Done"},
    {"Activity2", kActivity2Spot, "Done", "Done"},
    {"Logoff", kLogoffSpot, "LogOff", "Log off"},
};

// The whole scene files (envelope and body).
std::string writeDemoLoginScene(TW::ISceneGraphFactory& factory);
std::string writeActivityScene(TW::ISceneGraphFactory& factory, const DemoActivityScene& scene,
                               const DemoSounds& sounds);

// A scene's "Main.<name>" and its script class's name alike.
TW::TWString demoSceneName(const char* name);

} // namespace DemoData
