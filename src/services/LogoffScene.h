#pragma once
// The small scene on the screen while a user is logged off: it shows a status text,
// takes the other scenes down, has the application log the user out, waits for the
// network logoff ("IAdmin", "Logoff"), finds the login scene again on a worker
// ("IAdmin", "DownloadLogin") and hands over to it; with the session in place set to
// log in automatically it makes the program quit first.
//
// The Supervisor makes it and submits it as the desktop scene; everything but the
// login-scene search runs on the main thread, driven by the per-frame update.
#include "foundation/ThreadMessage.h"
#include "foundation/TWString.h"
#include "scenegraph/IScene.h"

#include <atomic>
#include <functional>

namespace TW {

class ISceneGraphFactory;
class IVisualText;

// What the scene asks of the application and the runtime. Empty members do nothing
// (a search without one finds nothing).
struct LogoffSceneHost {
    std::function<void()> terminateOtherScenes;
    std::function<bool()> userLoggedIn;
    std::function<void()> logOut;
    std::function<void()> resetScriptState;
    // On a worker.
    std::function<bool()> findLoginScene;
    std::function<bool()> sessionAutoLogin;
    std::function<void()> quit;
    std::function<void()> startLoginScene;
};

class LogoffScene : public IScene {
public:
    static constexpr const char* kName = "Logoff";

    LogoffScene(ISceneGraphFactory& factory, LogoffSceneHost host);
    ~LogoffScene() override;

    // The scene's own update, then one step of the state machine.
    void Update(UpdateFrame& frame) override;
    // One step: 0 takes the others down, 1 logs out, 2 waits for "Logoff", 3 finds
    // the login scene, 4 waits for "DownloadLogin", 5 starts it, 6 stays.
    void step();
    std::int32_t state() const { return m_state.load(); }

    void updateMessage(const TWString& text);
    TWString message() const;
    // Queues the search on a worker (inBackground), or runs it and posts the result.
    void downloadFirstScene(bool inBackground);

private:
    bool onAdminMessage(NameAtom source, NameAtom name, const IVariant& value);

    LogoffSceneHost m_host;
    std::atomic<std::int32_t> m_state{0};
    IVisualText* m_message = nullptr;
    IThreadMessageHandler<LogoffScene> m_handler;
};

} // namespace TW
