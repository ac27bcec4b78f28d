#pragma once
// A scene read from a folder store and run offscreen through the runtime's frame,
// with the application clock stepped by hand: frame n runs at n x the frame step
// (with --realtime, when that time has come, and sound plays through OpenAL).
#include "audio/AudioTypes.h"
#include "foundation/ScopedInstall.h"
#include "graphics/IGraphicsSystem.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISceneGraph.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include "ToolCommandLine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TwScene {

// twscene text (TextCommand.cpp).
int textCommand(int argc, char** argv);

struct RunOptions {
    std::string store;
    // "Project.Scene"; a name without a project is looked up in project "Tests".
    std::string scene;
    std::int32_t width = 1024;
    std::int32_t height = 768;
    std::uint32_t frameMs = 33;
    std::int32_t frames = 1;
    // Frames paced by the clock, with the audio engine on OpenAL (sound and frames agree).
    bool realtime = false;
    // Screen components asked for a freeze before the first frame.
    std::vector<std::string> freeze;
    // Frames paced by the clock, without sound.
    bool paced = false;
    // The scene drawn into this window (its input reaching the runtime) instead of offscreen.
    TW::IWindow* window = nullptr;
    // The application the runtime serves (its settings, user session and log-out); none by default.
    TW::IRuntimeApp* app = nullptr;
};

// Everything a scene needs to run offscreen, for as long as the object lives.
class OffscreenScene {
public:
    explicit OffscreenScene(const RunOptions& options);
    ~OffscreenScene();
    OffscreenScene(const OffscreenScene&) = delete;
    OffscreenScene& operator=(const OffscreenScene&) = delete;

    // Loads the scene and queues it as the desktop scene; false (with a message
    // on stderr) when it cannot be read.
    bool load();
    // Runs frame n at n x the frame step, for n from 1 to the frame count; the
    // callback sees each frame's time after the frame.
    void run(const std::function<void(std::uint32_t ms)>& afterFrame);
    // Runs the next frame (the first at one frame step) and answers its time.
    std::uint32_t step();

    TW::ISceneGraph* scene() const { return m_scene; }
    TW::IRuntime& runtime() { return *m_runtime; }
    TW::IGraphicsSystem& graphics() { return m_graphics; }
    // Draws the scene's contents onto the screen canvas, their origin in its
    // middle as the scene's default view shows them.
    void drawContents();
    // The first node of that name in the scene, depth first; null when none.
    TW::ISceneGNode* findNode(const std::string& name) const;

private:
    RunOptions m_options;
    std::uint32_t m_clock = 0;
    std::uint32_t m_frame = 0;
    std::chrono::steady_clock::time_point m_start;
    TW::ScopedInstall<std::function<std::uint32_t()>> m_clockInstalled;
    TW::IGraphicsSystem m_graphics;
    TW::ScopedInstall<TW::AGraphicsSystem*> m_graphicsInstalled;
    TW::ScopedInstall<TW::ISceneGraphicsSystem*> m_sceneGraphicsInstalled;
    TW::ScopedInstall<TWAudio::AudioErrorCallback> m_audioReports;
    TW::VisualNodeFactories m_visuals;
    TW::ScreenComponentFactories m_components;
    std::unique_ptr<TW::IRuntime> m_runtime;
    TW::ISceneGraph* m_scene = nullptr;
};

// twscene render --store DIR SCENE --size WxH --png OUT [--frames N] [--frame-ms MS] [--freeze NODE]...
int renderCommand(int argc, char** argv);
// twscene run --store DIR SCENE --frame-ms MS --frames N --trace NODE.PROPERTY[,...] [--changes-only] [--size WxH]
//   with --realtime: frames paced by the clock and the audio engine on OpenAL.
int runCommand(int argc, char** argv);
// twscene show --store DIR SCENE --size WxH [--seconds N] [--trace NODE.PROPERTY[,...]] [--hover]
// (ShowCommand.cpp): the scene in a window, in real time, with the program's input.
int showCommand(int argc, char** argv);
// The options of render, run, print and show; the others go to `other`, which
// answers false for an argument it does not know (true after taking its value).
bool readOptions(int argc, char** argv, RunOptions& options,
                 const std::function<bool(const std::string&, const char*)>& other, std::string& problem);
// The traced values' text: NODE.PROPERTY items, and the value of one, or "-".
struct TracedValue {
    std::string label, node, property;
    std::string last;
    bool seen = false;
};
bool parseTrace(const std::string& trace, std::vector<TracedValue>& out, std::string& problem);
std::string tracedText(OffscreenScene& scene, const TracedValue& traced);
// render of a scene-graph file (no scene) named directly in the store folder,
// drawn once at the options' size into the PNG file.
int renderGraphFile(const RunOptions& options, const std::string& png);
// twscene print --store DIR SCENE --group G [--layout N] --pdf FILE: the group's canvases as a book.
int printCommand(int argc, char** argv);
// twscene's whole usage.
const ToolCommandLine::Usage& usage();
// A bad command line of any command: the problem and the usage on the standard error; 2.
int badCommandLine(const std::string& problem);

} // namespace TwScene
