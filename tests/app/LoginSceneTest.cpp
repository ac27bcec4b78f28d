// The login scene: the search (the Supervisor service when online, else the
// newest local version; the retry box), the start with its key shortcuts, the
// login hand-over and the main shell.
#include "AppWorld.h"
#include "app/ApplicationModules.h"
#include "foundation/IException.h"
#include "runtime/Extensions.h"
#include "net/NetApp.h"

using namespace AppTest;

namespace {

// A group whose answers the test scripts, one per attempt.
struct Groups {
    // One entry per availability question, in order. A question past the end is answered false, so
    // a list that is too short reads as a missing scene.
    std::vector<bool> answers;
    std::vector<std::string> made; // "<group> <desc name> <version>"
    // Shared by the groups of one test, because a retry makes a new group: the count has to live
    // here for the second attempt to get the second answer.
    std::size_t asked = 0;

    // The returned function keeps a pointer to this object, and so do the groups it makes, so the
    // object must outlive the installed factory. It notes the description before the group is
    // asked anything, so failed attempts are recorded too.
    AssetGroupFactory factory()
    {
        return [this](const IAssetDesc::DescPtr& desc, const TWString& group, std::int32_t) {
            made.push_back(group.std() + " " + desc->name().std() + " " + std::to_string(desc->version()));
            struct Group : IAppAssetGroup {
                Groups* owner;
                explicit Group(Groups* o) : owner(o) {}
                void Download(std::int32_t priority) override { EXPECT_EQ(priority, 1); }
                bool isAssetAvailable(const TWString&) override
                {
                    // With answers {false, true} the first attempt reads index 0 and fails, the
                    // second reads index 1 and succeeds.
                    const std::size_t i = owner->asked++;
                    return i < owner->answers.size() && owner->answers[i];
                }
            };
            return std::unique_ptr<IAppAssetGroup>(std::make_unique<Group>(this));
        };
    }
};

// How the scripted service behaves once asked: None returns false, Answers hands out a version 7
// description, Throws raises an IException, and ThrowsForeign raises a plain int that a handler
// for IException does not catch.
enum class Service { None, Answers, Throws, ThrowsForeign };

} // namespace

// Each row scripts the service, the downloads and the box, runs one search and compares the trail
// it left. For "OK retries, then found": attempt one is unavailable, the box answers Ok, attempt
// two is available, so the result is true with two local groups and one box.
TEST(LoginScene, SearchTable)
{
    struct Case {
        const char* what;
        bool online;
        Service service;
        // Handed to Groups as its answers: one per attempt, not one per row.
        std::vector<bool> available;
        // Does double duty: the answers the box gives in order, and by its length the number of
        // boxes expected.
        std::vector<int> boxAnswers;
        bool result;
        // The groups expected in order of creation; the length is also the number of attempts,
        // which the service call count is checked against.
        std::vector<std::string> groups;
        bool quit;
        // What the box says the network did (its text ends with the choice).
        const char* network = "";
    };
    // Group name, description name and version as Groups notes them. The version tells the two
    // sources apart: 0 for the local description, 7 for the one the scripted service makes.
    const std::string local = "Login Scene Main.TarnwickLogin 0";
    const std::string remote = "Login Scene Main.TarnwickLogin 7";
    const Case cases[] = {
        {"online: the service's description", true, Service::Answers, {true}, {}, true, {remote}, false},
        {"online, the service throws: the local copy", true, Service::Throws, {true}, {}, true, {local}, false},
        {"online, a foreign failure: the local copy", true, Service::ThrowsForeign, {true}, {}, true, {local}, false},
        {"offline: the service is not asked", false, Service::Answers, {true}, {}, true, {local}, false},
        {"missing: OK retries, then found", false, Service::None, {false, true},
         {MessageBoxAnswer::Ok}, true, {local, local}, false, "and the network is off."},
        {"missing: OK, then Cancel", false, Service::None, {false, false},
         {MessageBoxAnswer::Ok, MessageBoxAnswer::Cancel}, false, {local, local}, true, "and the network is off."},
        {"missing, the service throws: the box names it", true, Service::Throws, {false},
         {MessageBoxAnswer::Cancel}, false, {local}, true,
         "and the Supervisor service did not answer (no route to the service).\n\nCheck your network connection "
         "and try again.\n"},
        // A service that answered is no network trouble: the box does not speak of the network.
        {"missing, the service does not know it", true, Service::None, {false}, {MessageBoxAnswer::Cancel}, false,
         {local}, true, "and the Supervisor service does not know it.\n\nHit OK"},
        {"the service's description, its download fails", true, Service::Answers, {false},
         {MessageBoxAnswer::Cancel}, false, {remote}, true,
         "and the Supervisor service knows it, but no store delivered it (see Tarnwick.log).\n\nHit OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppWorld w;
        Groups groups;
        groups.answers = c.available;
        int serviceCalls = 0;
        ScopedInstall<NetApp::OnlineQuery> online(&NetApp::setOnlineQuery,
                                                  NetApp::OnlineQuery([&] { return c.online; }));
        // The factory may be called once per attempt and makes a new client each time, so the
        // calls are counted in a variable outside the clients.
        ScopedInstall<ResSuperFactory> service(&setResSuperFactory, ResSuperFactory([&]() {
            // A local struct cannot use the variables of the function around it, so the row's
            // behaviour and the counter are passed in as fields after construction.
            struct Client : IResSuper {
                Service kind;
                int* calls;
                bool getAssetDesc(const TWString& name, const TWString& typeCode, IAssetDesc::DescPtr& out) override
                {
                    ++*calls;
                    EXPECT_EQ(typeCode, "S");
                    if (kind == Service::Throws)
                        throw IException(0x3001, "no route to the service");
                    // Neither an IException nor a std::exception, so only a catch-all handler
                    // stops it; the log must then say "Caught unknown exception."
                    if (kind == Service::ThrowsForeign)
                        throw 42;
                    if (kind == Service::None)
                        return false;
                    // The name asked for is kept and only the version is made up, so the group
                    // noted later shows that this description was used.
                    out = makeCounted<IAssetDesc>(name, 7, AssetKinds::Scene);
                    return true;
                }
            };
            auto client = std::make_unique<Client>();
            client->kind = c.service;
            client->calls = &serviceCalls;
            return std::unique_ptr<IResSuper>(std::move(client));
        }));
        ScopedInstall<AssetGroupFactory> made(&setAssetGroupFactory, groups.factory());
        std::vector<std::string> boxes;
        std::size_t answered = 0;
        ScopedInstall<MessageBoxHandler> box(&setMessageBoxHandler,
                                             [&](const TWString& caption, const TWString& text, int kind) {
                                                 boxes.push_back(caption.std());
                                                 EXPECT_EQ(kind, MessageBoxKinds::OkCancel);
                                                 // The cause, then the choice.
                                                 const std::string t = text.std();
                                                 // rfind with start position 0 can match only at the
                                                 // very beginning, so comparing with 0 tests the
                                                 // prefix.
                                                 EXPECT_EQ(t.rfind("The login scene 'Main.TarnwickLogin' could "
                                                                   "not be found: ",
                                                                   0),
                                                           0u)
                                                     << t;
                                                 EXPECT_NE(t.find(c.network), std::string::npos) << t;
                                                 // Only a server that was asked and did not answer.
                                                 EXPECT_EQ(t.find("Check your network") != std::string::npos,
                                                           c.online && c.service == Service::Throws)
                                                     << t;
                                                 EXPECT_TRUE(t.ends_with("\nHit OK to try again, or Cancel to "
                                                                         "exit."))
                                                     << t;
                                                 // Cancel once the script runs out: an unexpected
                                                 // further box then ends the search instead of
                                                 // retrying for ever, and the caption count below
                                                 // reports it.
                                                 return answered < c.boxAnswers.size() ? c.boxAnswers[answered++]
                                                                                       : MessageBoxAnswer::Cancel;
                                             });
        AssetStore::initialize(w.config, "Download");
        EXPECT_EQ(w.app.loadInitialScene(), c.result);
        AssetStore::deinitialize();
        EXPECT_EQ(groups.made, c.groups);
        // The service is asked anew on each online attempt and not at all offline, even when an
        // offline row tries twice.
        EXPECT_EQ(serviceCalls, c.online ? static_cast<int>(c.groups.size()) : 0);
        // Checks number and caption together: "OK, then Cancel" must give the caption twice, a
        // scene found at once must give an empty list.
        EXPECT_EQ(boxes, std::vector<std::string>(c.boxAnswers.size(), "Error displaying login scene."));
        EXPECT_EQ(w.log->contains("Unable to download login scene."), !c.boxAnswers.empty());
        EXPECT_EQ(w.log->contains("could not be found: "), !c.boxAnswers.empty());
        EXPECT_EQ(w.log->contains("Exiting!"), c.quit);
        EXPECT_EQ(Platform::quitRequested(), c.quit);
        // Both kinds of failure are logged as caught; the next check separates them, since only
        // the foreign one may be called unknown.
        EXPECT_EQ(w.log->contains("Caught "), c.service == Service::Throws || c.service == Service::ThrowsForeign);
        EXPECT_EQ(w.log->contains("Caught unknown exception."), c.service == Service::ThrowsForeign);
    }
}

// Uses the store itself instead of scripted groups, so the result changes only because a scene is
// put into the store between two searches.
TEST(LoginScene, OfflineTheLocalStoreDecides)
{
    AppWorld w;
    std::vector<std::string> boxes;
    ScopedInstall<MessageBoxHandler> box(&setMessageBoxHandler, [&](const TWString& caption, const TWString&, int) {
        boxes.push_back(caption.std());
        return MessageBoxAnswer::Cancel;
    });
    ASSERT_TRUE(AssetStore::initialize(w.config, "Download"));
    // An empty store: the retry box, cancelled.
    EXPECT_FALSE(w.app.FindLoginScene("Main.TarnwickLogin"));
    EXPECT_EQ(boxes, std::vector<std::string>{"Error displaying login scene."});
    // The cancelled box has asked the program to quit, and that request outlasts the search, so it
    // is withdrawn before the next one.
    Platform::clearQuitRequest();
    // The scene in the store: found, no box.
    w.storeScene("Main", "TarnwickLogin");
    EXPECT_TRUE(w.app.FindLoginScene("Main.TarnwickLogin"));
    // Still the one box from the first search: a scene that is found shows none.
    EXPECT_EQ(boxes.size(), 1u);
    // Another name is still missing.
    EXPECT_FALSE(w.app.FindLoginScene("Main.Elsewhere"));
    EXPECT_EQ(boxes.size(), 2u);
    AssetStore::deinitialize();
}

TEST(StartApplication, KeyShortcutsOnlyForSceneNamesWithoutLogin)
{
    struct Case {
        const char* scene;
        // Two shortcuts are configured below, so the start takes either both or none of them.
        std::size_t shortcuts;
    };
    // The search is case-sensitive: "login" is not "Login".
    for (const Case c : {Case{"Main.TarnwickLogin", 0}, Case{"Main.Welcome", 2}, Case{"Main.login", 2},
                         Case{"LoginFirst", 0}}) {
        SCOPED_TRACE(c.scene);
        AppWorld w;
        w.config.setValue("AppConfig", "LoginScene", c.scene);
        // The whole shortcut, keys and command, is the setting's name; its value stays empty.
        w.config.setValue("KeyShortcuts", "<Ctrl-e>  RoutingPathToClipboard", "");
        w.config.setValue("KeyShortcuts", "<Alt-F5>  Sys.Pause", "");
        IRuntime& runtime = w.startRuntime();
        // Paused twice so that a start which undid just one pause would show up in the final
        // count.
        runtime.Pause(false);
        runtime.Pause(false);
        // No such scene is stored: the start says so, after the shortcuts and the pauses are done with.
        EXPECT_FALSE(w.app.startApplication(true, 0));
        EXPECT_EQ(runtime.keyShortcuts().size(), c.shortcuts);
        // Out of every pause.
        EXPECT_EQ(runtime.pauseCount(), 0);
    }
}

TEST(StartApplication, AtStartTheLoginSceneLoadsAndBecomesTheDesktop)
{
    AppWorld w;
    IRuntime& runtime = w.startRuntime();
    w.storeScene("Main", "TarnwickLogin");
    EXPECT_TRUE(w.app.startApplication(true, 0));
    runtime.runFrame();
    ISceneGraph* desktop = runtime.desktopSceneGraph();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->name().text(), "TarnwickLogin");
    EXPECT_TRUE(w.log->contains("Scene:TarnwickLogin OnStart Completed"));
}

namespace {

// A tool that notes the commands it runs.
struct NotingTool : ITool {
    // Static because make is handed over as a plain function and has no way to receive a journal.
    // A test must point it at its own world's journal before any tool runs; it starts as null and
    // run writes through it unchecked.
    static inline Journal* journal = nullptr;
    using ITool::ITool;
    // Writes the tool's name, then the command's text, so one line shows both who ran and what was
    // asked; a null command becomes "(none)".
    bool run(const ToolCommand* c) override
    {
        journal->push_back(name().std() + " " + (c ? c->text.std() : std::string("(none)")));
        return true;
    }
    void reactivate(std::int32_t) override {}
    static std::unique_ptr<ITool> make(IRuntime* owner, ApplicationModule* module)
    {
        return std::make_unique<NotingTool>(owner, module);
    }
    // Nothing to free here: make gives the tool away in a unique_ptr, whose holder deletes it.
    static void destroy(ITool*) {}
};

// Makes a module on the first request for a name and returns the same one afterwards. The static
// map keeps modules until the program ends, so the reference stays valid when the world that
// registered it is gone.
ApplicationModule& notingModule(const char* name)
{
    static std::map<std::string, std::unique_ptr<ApplicationModule>> modules;
    auto& m = modules[name];
    if (!m)
        m = std::make_unique<ApplicationModule>(
            ApplicationDescriptor{name, name, "", ApplicationDescriptor::Tool, &NotingTool::make, &NotingTool::destroy});
    return *m;
}

// Never reports a logged-in user, so the start has to go through the remembered one. The journal
// pointer has no default and must be set before the session is adopted.
struct Session : IUserLoggedIn {
    Journal* journal;
    bool remembered = true;
    bool isLoggedIn() const override { return false; }
    // Noted before the answer is chosen, so the journal shows the question even when nothing is
    // remembered; user and password are then left untouched.
    bool readUserConfigData(TWString& user, TWString& password) override
    {
        journal->push_back("readUserConfigData");
        if (!remembered)
            return false;
        user = "ann";
        password = "secret";
        return true;
    }
    bool LoginUser(const TWString& user, const TWString& password, const TWString& domain) override
    {
        // The domain is written down as received. This session never supplies one, so the
        // "authors" expected later comes from the caller.
        journal->push_back("LoginUser " + user.std() + " " + password.std() + " " + domain.std());
        return true;
    }
};

} // namespace

// The first row has both modules and expects only the Supervisor to run, which fixes the order of
// preference; the main shell gets its turn when the Supervisor is absent.
TEST(StartApplication, PostLoginReachesTheSupervisorElseTheMainShell)
{
    struct Case {
        const char* what;
        bool supervisor;
        bool main;
        bool go;
        Journal expected;
    };
    const Case cases[] = {
        {"the Supervisor takes it", true, true, true, {"Supervisor Supervisor.RunFirstActivity()"}},
        {"no Supervisor: the main shell", false, true, true, {"TarnwickMain TarnwickMain"}},
        {"neither", false, false, true, {}},
        {"go false: nothing", true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppWorld w;
        // Set again in each round, because the world and its journal are new each time and the
        // previous one is gone.
        NotingTool::journal = &w.journal;
        IRuntime& runtime = w.startRuntime();
        if (c.supervisor)
            runtime.extensions().addModule(notingModule("Supervisor"));
        if (c.main)
            runtime.extensions().addModule(notingModule("TarnwickMain"));
        // True in every row, also when no tool ran: the result does not tell whether a tool took
        // the login, so the journal has to.
        EXPECT_TRUE(w.app.postLogin(c.go, 0));
        EXPECT_EQ(w.journal, c.expected);
    }
}

TEST(StartApplication, NotAtStartLogsTheRememberedUserInThenPostsTheLogin)
{
    for (bool remembered : {true, false}) {
        AppWorld w;
        NotingTool::journal = &w.journal;
        IRuntime& runtime = w.startRuntime();
        runtime.extensions().addModule(notingModule("Supervisor"));
        auto session = std::make_unique<Session>();
        session->journal = &w.journal;
        session->remembered = remembered;
        w.app.adoptSession(std::move(session));
        EXPECT_TRUE(w.app.startApplication(false, 3));
        // The order counts: the remembered user is logged in before the Supervisor gets its
        // command. With nothing remembered the LoginUser step drops out, but the first activity is
        // still asked for.
        const Journal expected =
            remembered ? Journal{"readUserConfigData", "LoginUser ann secret authors",
                                 "Supervisor Supervisor.RunFirstActivity()"}
                       : Journal{"readUserConfigData", "Supervisor Supervisor.RunFirstActivity()"};
        EXPECT_EQ(w.journal, expected);
    }
}

TEST(MainShell, WithASupervisorToolItRunsTheDefaultActivity)
{
    AppWorld w;
    NotingTool::journal = &w.journal;
    IRuntime& runtime = w.startRuntime();
    runtime.extensions().addModule(notingModule("Supervisor"));
    ASSERT_TRUE(runtime.runTool("Supervisor", nullptr));
    // Drops the line the preparing run wrote, "Supervisor (none)", so that only the shell's own
    // command is compared.
    w.journal.clear();
    MainShell shell(&runtime, &mainApplicationModule());
    EXPECT_TRUE(shell.run(nullptr));
    EXPECT_EQ(w.journal, Journal{"Supervisor Supervisor.RunDefaultActivity()"});
    EXPECT_EQ(shell.shellScene(), nullptr);
}

// Both rounds must end alike, with the shell scene as the desktop. They differ in between: the
// scene is awaited only if it was not loaded before the shell ran.
TEST(MainShell, ShowsTheDefaultShellAtOnceOrWhenItHasLoaded)
{
    for (bool loadedFirst : {true, false}) {
        SCOPED_TRACE(loadedFirst ? "already loaded" : "loaded later");
        AppWorld w;
        IRuntime& runtime = w.startRuntime();
        w.storeScene("Main", "TarnwickCentral");
        if (loadedFirst) {
            ASSERT_TRUE(runtime.LoadScene(NameAtom(), NameAtomTable::intern("Main.TarnwickCentral"), nullptr, nullptr));
            runtime.runFrame();
        }
        MainShell shell(&runtime, &mainApplicationModule());
        EXPECT_TRUE(shell.run(nullptr));
        // The scene is already known right after run, even when it has yet to load; awaitedScene
        // is what tells the two states apart.
        ASSERT_TRUE(shell.shellScene());
        EXPECT_EQ(shell.shellScene()->name().text(), "TarnwickCentral");
        EXPECT_EQ(shell.awaitedScene() != nullptr, !loadedFirst);
        runtime.runFrame();
        runtime.runFrame();
        EXPECT_EQ(shell.awaitedScene(), nullptr);
        ASSERT_TRUE(runtime.desktopSceneGraph());
        EXPECT_EQ(runtime.desktopSceneGraph(), shell.shellScene());
        // Closing ends the shell scene.
        EXPECT_TRUE(shell.close());
        runtime.runFrame();
        EXPECT_NE(runtime.desktopSceneGraph(), shell.shellScene());
    }
}

// The default shell is set to TarnwickMain, the name under which the main shell itself is run
// after a login. Following it would lead back to the shell, so run must answer false.
TEST(MainShell, ANameThatLoopsGivesNoShell)
{
    AppWorld w;
    w.config.setValue("AppConfig", "DefaultShell", "TarnwickMain");
    IRuntime& runtime = w.startRuntime();
    MainShell shell(&runtime, &mainApplicationModule());
    EXPECT_FALSE(shell.run(nullptr));
}

TEST(StartApplication, ThePassPhrasePieceIsASettingWithTheProgramsDefault)
{
    AppWorld w;
    // The length is pinned at 25 characters; the site's own text below has the same length.
    EXPECT_EQ(std::string(TarnwickApp::kDefaultPassPhrasePiece).size(), 25u);
    EXPECT_EQ(TarnwickApp::passPhrasePiece(w.app.settings()), TarnwickApp::kDefaultPassPhrasePiece);
    w.config.setValue("AppConfig", "PassPhrasePiece", "a site's own text of 25 c");
    EXPECT_EQ(TarnwickApp::passPhrasePiece(w.app.settings()), "a site's own text of 25 c");
    // The configured text must not reach the log. "25 c" is its tail, so a line holding the whole
    // text, or just its end, is caught.
    for (const std::string& line : w.log->lines())
        EXPECT_EQ(line.find("25 c"), std::string::npos) << line;
}
