// twscene show: a scene of a folder store in a window titled "twscene", run in
// real time as the desktop scene. The window is the program's main window, so
// pointer and keys reach the scene through its messages and the runtime's
// routing. Prints "ready" after the first frame, then each traced value when it
// differs from the one printed last ("NODE.PROPERTY=VALUE"; carriage returns,
// line feeds, tabs and backslashes escaped as \r, \n, \t and a doubled one)
// and, with --hover, "hover NAME" when the node under the pointer changes (its
// sub-target, else its target; "-" for none). Ends after the
// seconds (30 unless given) or when the window closes.
#include "SceneRun.h"
#include "app/MainWindow.h"
#include "foundation/IException.h"
#include "platform/Desktop.h"
#include "scenegraph/ISceneGNode.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace TwScene {
using namespace TW;

namespace {

int showFail(const std::string& text, int code)
{
    std::fprintf(stderr, "twscene: %s\n", text.c_str());
    return code;
}

std::string escapedLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Forgets the window when it is destroyed (it deletes itself then).
class ShowWindowCallback : public IWindowCallback {
public:
    explicit ShowWindowCallback(IWindow*& window) : m_window(window) { }
    void onDestroy() override { m_window = nullptr; }

private:
    IWindow*& m_window;
};

std::string hoverName(IRuntime& runtime)
{
    ISceneGNode* target = nullptr;
    ISceneGNode* subTarget = nullptr;
    runtime.getMouseTargets(target, subTarget);
    ISceneGNode* node = subTarget ? subTarget : target;
    if (!node)
        return "-";
    const std::string name = node->name().c_str();
    return name.empty() ? "-" : name;
}

} // namespace

int showCommand(int argc, char** argv)
{
    RunOptions options;
    std::string trace, problem;
    bool hover = false;
    long seconds = 30;
    const bool read = readOptions(
        argc, argv, options,
        [&](const std::string& arg, const char* value) {
            if (arg == "--trace" && value) {
                trace = value;
                return true;
            }
            if (arg == "--seconds" && value) {
                char* end = nullptr;
                seconds = std::strtol(value, &end, 10);
                return end && *end == '\0' && *value && seconds >= 1 && seconds <= 86400;
            }
            if (arg == "--hover")
                return hover = true;
            return false;
        },
        problem);
    std::vector<TracedValue> traced;
    if (!read || (!trace.empty() && !parseTrace(trace, traced, problem)))
        return badCommandLine(problem);
    if (!Platform::startVideo())
        return showFail("no video: the window cannot be shown", 1);

    options.paced = true;
    IWindow* window = new IWindowSimpleWin32("twscene", options.width, options.height);
    ShowWindowCallback callback(window);
    window->setCallback(&callback);
    // The window goes when the command ends, unless closing it has deleted it already.
    struct WindowOwner {
        IWindow*& window;
        ~WindowOwner() { delete window; }
    } owner{window};
    if (!window->handle())
        return showFail("the window could not be made", 1);
    options.window = window;
    int result = 0;
    {
        OffscreenScene scene(options);
        if (!scene.load())
            return 1;
        window->show(true);
        window->setFocus();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string lastHover = "-";
        bool first = true;
        Platform::clearQuitRequest();
        while (window && std::chrono::steady_clock::now() < end) {
            Platform::DesktopMessage message;
            bool quit = false;
            while (window && Platform::peekMessage(message)) {
                if (message.kind == Platform::DesktopMessage::Quit) {
                    quit = true;
                    break;
                }
                if (message.kind == Platform::DesktopMessage::Window &&
                    (message.windowId == 0 || message.windowId == window->windowId())) {
                    Platform::WindowMessage m = message.message;
                    if (m.message == Platform::WM::COPYDATA)
                        m.copyData = &message.copyData;
                    window->wndProc(m);
                }
            }
            if (quit || !window)
                break;
            scene.step();
            if (first) {
                // A pointer already resting over the new window moves nothing: the
                // scene hears where it is as a move of its own.
                int x = 0, y = 0;
                if (SDL_GetMouseFocus() == window->handle()) {
                    SDL_GetMouseState(&x, &y);
                    Platform::WindowMessage move;
                    move.message = Platform::WM::MOUSEMOVE;
                    move.lParam = Platform::makeLParam(x, y);
                    window->wndProc(move);
                }
                std::printf("ready\n");
                first = false;
            }
            for (TracedValue& t : traced) {
                const std::string text = escapedLine(tracedText(scene, t));
                if (!t.seen || text != t.last)
                    std::printf("%s=%s\n", t.label.c_str(), text.c_str());
                t.last = text;
                t.seen = true;
            }
            if (hover) {
                const std::string now = hoverName(scene.runtime());
                if (now != lastHover)
                    std::printf("hover %s\n", escapedLine(now).c_str());
                lastHover = now;
            }
            std::fflush(stdout);
        }
    }
    return result;
}

} // namespace TwScene
