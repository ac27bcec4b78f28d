// The logoff scene: its two nodes, and its states driven frame by frame and by the
// two thread messages, with an application of the test's own.
#include "foundation/ThreadMessage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "services/LogoffScene.h"
#include "support/TestLog.h"
#include "support/TestRuntime.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualText.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// Drives a LogoffScene with a host made of recording callbacks, so a test can check both the
// scene's states and the order of its calls. The flags are read through `this` when a callback
// runs, and the scene is advanced by hand through step and runUntil. The dispatcher is shared by
// the process, so the constructor first empties it of messages left by earlier tests. The
// destructor deletes the scene before the factory and the runtime go, because members are
// destroyed after its body.
struct LogoffBench {
    LogoffBench()
    {
        ThreadMessageList stale;
        ThreadMessageDispatcher::instance().takeAll(stale);
    }
    ~LogoffBench() { delete scene; }

    void build()
    {
        LogoffSceneHost host;
        host.terminateOtherScenes = [this] { record("terminate"); };
        host.userLoggedIn = [this] { return loggedIn; };
        // Only a logged-in user gets the Logoff message. With nobody logged in nothing is posted,
        // so the scene has to move on by itself.
        host.logOut = [this] {
            record("logOut");
            if (loggedIn)
                postThreadMessage("IAdmin", "Logoff", IVariant());
        };
        host.resetScriptState = [this] { record("reset"); };
        // The call is recorded before the throw, so "find" appears in the list for the failing
        // search too.
        host.findLoginScene = [this] {
            record("find");
            if (searchThrows)
                throw std::runtime_error("no store");
            return true;
        };
        host.sessionAutoLogin = [this] { return autoLogin; };
        host.quit = [this] { record("quit"); };
        host.startLoginScene = [this] { record("start"); };
        scene = new LogoffScene(factory, host);
    }
    void record(const char* call)
    {
        // The lock lets a callback record from another thread while the test reads the list.
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    std::vector<std::string> callsSoFar()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    // Frames until the state is reached (the messages are delivered between frames).
    bool runUntil(std::int32_t state)
    {
        // The deadline turns a scene that never arrives into a failed assertion instead of a hung
        // test. A scene already in the wanted state returns at once without a step.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (scene->state() != state && std::chrono::steady_clock::now() < deadline) {
            scene->step();
            ThreadMessageDispatcher::instance().dispatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return scene->state() == state;
    }

    SceneTest::TestRuntime runtime;
    const VisualNodeFactories visuals;
    ISceneGraphFactory factory;
    LogoffScene* scene = nullptr;
    std::mutex lock;
    std::vector<std::string> calls;
    bool loggedIn = true;
    bool autoLogin = false;
    bool searchThrows = false;
};

} // namespace

TEST(LogoffScene, ARoundedBoxAndTheMessage)
{
    LogoffBench b;
    b.build();
    EXPECT_EQ(b.scene->name().text(), "Logoff");
    // The nodes may hang in a contents group or directly under the scene. The box and the text are
    // taken as the last two children, so nodes in front of them do not matter.
    const MGroup* root = b.scene->contentsGroup() ? b.scene->contentsGroup() : b.scene;
    ASSERT_GE(root->childCount(), 2);
    auto* box = dynamic_cast<ISimpleShape2d*>(root->GetChild(root->childCount() - 2));
    auto* text = dynamic_cast<IVisualText*>(root->GetChild(root->childCount() - 1));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(box->geoType(), 3);
    EXPECT_EQ(box->cornerRadius(), 20.0f);
    EXPECT_EQ(text->name().text(), "message");
    EXPECT_EQ(text->getFontDescriptor().pointSize, 22);
    EXPECT_EQ(text->getText(), "Logging Off...");
}

TEST(LogoffScene, StatesTextsAndCalls)
{
    // Each row sets the bench's flags and lists the exact host calls expected, in order.
    // Auto-login adds "quit" just before "start"; the other rows share one list.
    struct Case {
        const char* name;
        bool loggedIn;
        bool autoLogin;
        bool searchThrows;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a logged-in user", true, false, false, {"terminate", "logOut", "reset", "find", "start"}},
        {"auto-login quits first", true, true, false, {"terminate", "logOut", "reset", "find", "quit", "start"}},
        {"nobody logged in goes on at once", false, false, false, {"terminate", "logOut", "reset", "find", "start"}},
        {"a failed search still ends the wait", true, false, true, {"terminate", "logOut", "reset", "find", "start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the bench so that text logged while the scene is being built is captured
        // as well.
        LogCapture log;
        LogoffBench b;
        b.loggedIn = c.loggedIn;
        b.autoLogin = c.autoLogin;
        b.searchThrows = c.searchThrows;
        b.build();
        b.scene->step();
        EXPECT_EQ(b.scene->state(), 1);
        b.scene->step();
        // The second step waits in state 2 for the Logoff message, or goes straight to 3 when
        // nobody is logged in, in which case the next runUntil(3) returns immediately.
        EXPECT_EQ(b.scene->state(), c.loggedIn ? 2 : 3);
        ASSERT_TRUE(b.runUntil(3)) << "the logoff message moves it on";
        ASSERT_TRUE(b.runUntil(5)) << "the search's message moves it on";
        EXPECT_EQ(b.scene->message(), "Getting initial scene...");
        ASSERT_TRUE(b.runUntil(6));
        EXPECT_EQ(b.scene->message(), "Running initial scene...");
        EXPECT_EQ(b.callsSoFar(), c.calls);
        // Collects the three texts in log order. A text logged twice would be listed twice and
        // fail the comparison, so each must be logged exactly once.
        std::vector<std::string> texts;
        for (const std::string& line : log->lines())
            for (const char* t : {"Logging Off...", "Getting initial scene...", "Running initial scene..."})
                if (line.find(t) != std::string::npos)
                    texts.push_back(t);
        EXPECT_EQ(texts, (std::vector<std::string>{"Logging Off...", "Getting initial scene...",
                                                    "Running initial scene..."}));
    }
}
