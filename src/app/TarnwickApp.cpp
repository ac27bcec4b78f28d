/*
 * Carries the program from its login scene through the main loop to logoff or an update's restart.
 * FindLoginScene gets the scene's files, asking the user after each failure, and startApplication
 * then loads the scene into the runtime. Each pass of RunGameLoopOnce looks at a finished update,
 * starts a login scene the logoff asked for, runs the framework's pass and then deals with the
 * first frame. A version mismatch starts an update that the loop polls; its end leads to a
 * countdown and perhaps to quitting. MainShell shows the main scene as the desktop, at once or
 * when its load is reported.
 */
#include "app/TarnwickApp.h"

#include "supervisor/Supervisor.h"

#include "app/AppCursor.h"
#include "app/AppSequencer.h"
#include "app/ApplicationModules.h"
#include "assets/AssetKind.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "foundation/IException.h"
#include "foundation/IPath.h"
#include "foundation/Thread.h"
#include "foundation/VDictionary.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/SceneRequests.h"
#include "services/UserLoggedIn.h"
#include "supervisor/Supervisor.h"
#include "platform/Desktop.h"
#include "scenegraph/IScene.h"
#include "scenegraph/NodeClassDescription.h"
#include "net/NetApp.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <string.h>

namespace TW {

namespace {

const char* kLoginGroup = "Login Scene";
const char* kRetryCaption = "Error displaying login scene.";
const char* kRetryNetwork = "Check your network connection and try again.\n";
const char* kRetryChoice = "Hit OK to try again, or Cancel to exit.";
// Trying again cannot mend a damaged store: the default ends the start.
const char* kDamagedChoice = "Hit Cancel (or Return) to exit; OK tries again once it is mended.";

// Shared by the whole process, so the end of an update is logged once until
// forgetUpdateFinishLogged sets it again.
std::atomic<bool> s_finishNotLogged{true};

// A password leaves no copy in the text's storage.
void wipeText(TWString& text)
{
    // clear alone would set the length to 0 and leave the characters in memory. explicit_bzero is
    // used because an ordinary fill of storage that is not read again may be optimised away.
    std::string& bytes = text;
    if (!bytes.empty())
        ::explicit_bzero(bytes.data(), bytes.size());
    text.clear();
}

bool onMainThread()
{
    // When no main thread is registered, the caller counts as being on it.
    Thread* main = Thread::mainThread();
    return !main || Thread::self() == main;
}

} // namespace

TarnwickApp::TarnwickApp(int argc, char** argv, AConfigFile& config, const TWString& dataFolder,
                         AppSequencer& sequencer)
    : IAppFramework(config, dataFolder, &sequencer.options()), m_argc(argc), m_argv(argv), m_sequencer(sequencer),
      m_mismatch(this, &TarnwickApp::onRuntimeNotification),
      m_cursors(&setCursorTable, CursorTable([](int kind) {
                    // Read before the change, because the caller of the table gets the kind that
                    // was set until now.
                    const int previous = currentAppCursorKind();
                    setAppCursor(kind);
                    return previous;
                })),
      m_superEvents(this, &TarnwickApp::onSuperEvent),
      m_logoffHost(&setSupervisorLogoffHost, SupervisorLogoffHost([this] { return logoffSceneHost(); }))
{
    (void)m_argc;
    (void)m_argv;
    m_superEvents.addSource("Super");
}

TarnwickApp::~TarnwickApp()
{
    m_update.reset();
    // The runtime holds the address of a member of this object, so it must let go of it before the
    // member is destroyed.
    if (m_runtime)
        m_runtime->removeListener(IRuntime::sceneVersionMismatchAtom(), &m_mismatch);
    m_mismatch.disconnectAll();
    releaseAppCursors();
}

TWString TarnwickApp::passPhrasePiece(const AppSettings& settings)
{
    return settings.passPhrasePiece();
}

void TarnwickApp::forgetUpdateFinishLogged()
{
    s_finishNotLogged.store(true);
}

// --- Window and instance.

void TarnwickApp::onDestroy()
{
    if (m_window)
        publishInstanceWindow(nullptr);
    IAppFramework::onDestroy();
}

void TarnwickApp::attachInstanceWindow(IWindow* window)
{
    // The old window is withdrawn first, so a null window leaves none published.
    publishInstanceWindow(nullptr);
    if (window)
        publishInstanceWindow(window);
}

bool TarnwickApp::setWindow(IWindow* window)
{
    // The same window again is no change: it is not withdrawn and published a second time.
    if (window == m_window)
        return true;
    const bool result = IAppFramework::setWindow(window);
    attachInstanceWindow(window);
    return result;
}

bool TarnwickApp::shutdown()
{
    publishInstanceWindow(nullptr);
    return IAppFramework::shutdown();
}

void TarnwickApp::onCopyData(const TWString& text)
{
    m_sequencer.HandleOpenURL(text);
}

void TarnwickApp::registerApplicationModules()
{
    // The prefix picks the free function; without it the name would mean this method.
    if (m_runtime)
        TW::registerApplicationModules(m_runtime->extensions());
}

// --- The login scene.

bool TarnwickApp::loadInitialScene()
{
    return FindLoginScene(m_settings.loginScene());
}

namespace {

// What the search of the login scene met, to tell the learner why it failed.
struct LoginSceneSearch {
    // Filled anew in each round of FindLoginScene and read only when that round fails.
    bool online = false;
    // Why the Supervisor service gave no description ("" when it gave one or was not asked).
    TWString serviceProblem;
    // The description came from the service (and its download failed).
    bool described = false;
    TWString fileName;
    // 0 when no local version was found. Above 0 in a failed search, the file was there but could
    // not be used.
    std::uint32_t localVersion = 0;
    TWString storeProblem;
};

TWString quoted(const TWString& text)
{
    return "'" + escapeRawBytes(text.std()) + "'";
}

// The stores the search asked, by name: all of them, those that could not be read
// (with why) and those this start made empty.
struct SearchedStores {
    // The lists are joined with commas for use inside a sentence. An unreadable store is named in
    // both of the first two lists, but not in madeEmpty.
    TWString names;
    TWString unreadable;
    TWString whyUnreadable;
    TWString madeEmpty;
    // The files of the stores that are damaged, each quoted, by their full path.
    std::vector<TWString> damaged;
};

SearchedStores searchedStores()
{
    SearchedStores stores;
    // Adding "a" and then "b" gives "a, b".
    auto add = [](TWString& list, const TWString& item) { list += (list.empty() ? "" : ", ") + item; };
    for (const CountedPointer<StoreBackend>& store : AssetStore::pathStores(AssetStore::DefaultPath)) {
        TWString name = AssetStore::cachedName(store.get());
        if (name.empty())
            name = "(unnamed)";
        add(stores.names, name);
        if (const TWString why = store->unreadableReason(); !why.empty()) {
            add(stores.unreadable, name);
            stores.whyUnreadable += (stores.whyUnreadable.empty() ? "" : "; ") + escapeRawBytes(why.std());
            // The user must be able to find the file, so a relative path is put behind the data
            // folder's; one starting with "/" stays as it is.
            if (const TWString file = store->damagedFile(); !file.empty())
                stores.damaged.push_back(
                    quoted(file.startsWith("/") ? file : IPath::join({getDataDir().std(), file.std()}, "/")));
        } else if (store->madeEmpty()) {
            add(stores.madeEmpty, name);
        }
    }
    return stores;
}

// One sentence: the scene, what was missing or broken where, and whether the network was part of it.
TWString loginSceneProblem(const TWString& sceneName, const LoginSceneSearch& search, bool iniFound)
{
    const TWString folder = quoted(getDataDir());
    const SearchedStores stores = searchedStores();
    TWString local;
    // The order matters: a store that could not be read may hold the file, so it is named before
    // any finding that the file is missing. Next come a search that failed, a file found but
    // unusable, and a folder without stores; only then is the file said to be absent.
    if (!stores.unreadable.empty()) {
        local = "the store " + stores.unreadable + " of the data folder " + folder + " could not be read (" +
            stores.whyUnreadable + ")";
    } else if (!search.storeProblem.empty()) {
        local = "the stores of the data folder " + folder + " could not be read (" + search.storeProblem + ")";
    } else if (search.localVersion > 0) {
        local = "its file " + search.fileName + " (version " + std::to_string(search.localVersion) +
            ") in the stores of the data folder " + folder + " is incomplete or damaged";
    } else if (stores.names.empty()) {
        local = "the data folder " + folder + " has no store to hold it";
    } else {
        // A folder the program was started on for the first time holds nothing yet: said so.
        TWString empty;
        if (!iniFound)
            empty = "the folder has no TW.Ini";
        // Both facts join into one clause: "the folder has no TW.Ini, and its store X was empty,
        // made by this start".
        if (!stores.madeEmpty.empty())
            empty += (empty.empty() ? "its store " : ", and its store ") + stores.madeEmpty +
                " was empty, made by this start";
        local = "no store of the data folder " + folder + " holds its file " + search.fileName +
            " (stores asked: " + stores.names + (empty.empty() ? "" : "; " + empty) + ")";
    }
    TWString remote;
    // Being described comes before the service's problem: a description means that the service did
    // answer, and what failed was the delivery.
    if (!search.online)
        remote = "the network is off";
    else if (search.described)
        remote = "the Supervisor service knows it, but no store delivered it (see Tarnwick.log)";
    else if (!search.serviceProblem.empty())
        remote = "the Supervisor service did not answer (" + search.serviceProblem + ")";
    else
        remote = "the Supervisor service does not know it";
    return "The login scene " + quoted(sceneName) + " could not be found: " + local + ", and " + remote + ".";
}

// What mends damaged stores ("" when none is): trying again reads the same bytes.
TWString damagedStoreAdvice(const std::vector<TWString>& files)
{
    if (files.empty())
        return {};
    // Joined by spaces rather than commas because the list serves twice: in the sentence, and as
    // the arguments of the rm command shown.
    TWString list;
    for (const TWString& file : files)
        list += (list.empty() ? "" : " ") + file;
    // One file gives "The store's file ... is damaged", several give "The stores' files ... are
    // damaged".
    const bool one = files.size() == 1;
    return TWString(one ? "The store's file " : "The stores' files ") + list + (one ? " is" : " are") +
        " damaged, and trying again does not mend " + (one ? "it" : "them") + ": remove " + (one ? "it" : "them") +
        " (rm " + list + ") and make the data folder " + quoted(getDataDir()) +
        " again as it was made (a demo folder: demo-data " + quoted(getDataDir()) + "); then start Tarnwick again.";
}

} // namespace

bool TarnwickApp::FindLoginScene(const TWString& sceneName)
{
    // Each round asks the network, the service and the stores again, so what the user mended in
    // between is noticed. It ends with the scene available, with a call off the main thread, or
    // with the user giving up.
    for (;;) {
        IAssetDesc::DescPtr desc;
        LoginSceneSearch search;
        search.online = NetApp::isOnline();
        if (search.online) {
            try {
                if (std::unique_ptr<IResSuper> service = makeResSuper()) {
                    IAssetDesc::DescPtr answer;
                    // desc stays null unless the service says yes, and a null desc is what sends
                    // the search to the local stores.
                    if (service->getAssetDesc(sceneName, "S", answer))
                        desc = answer;
                }
            } catch (const IException& e) {
                TW_LOG(LogLevel::Debug, "", "Tarnwick", "FindLoginScene", "Caught " << e);
                // A failing service does not end the search: the reason is kept for the message
                // and the local stores are tried.
                search.serviceProblem = e.message();
            } catch (...) {
                TW_LOG(LogLevel::Error, "", "Tarnwick", "FindLoginScene", "Caught unknown exception.");
                search.serviceProblem = "an unknown failure";
            }
            search.described = desc != nullptr;
        }
        FileRef ref;
        makeFileName(sceneName, 0, AssetKinds::Scene, ref);
        search.fileName = ref.name;
        if (!desc) {
            // The newest version the local stores hold (none: 0).
            std::uint32_t version = 0;
            try {
                // The version found is written into ref, which until here names version 0.
                if (AssetStore::findLatestVersion(ref, "default"))
                    version = static_cast<std::uint32_t>(ref.version);
            } catch (const IException& e) {
                TW_LOG(LogLevel::Debug, "", "Tarnwick", "FindLoginScene", "Caught " << e);
                search.storeProblem = e.message();
            }
            search.localVersion = version;
            // Even with version 0 a description is made, so the download below is tried and
            // decides whether the scene can be had.
            desc = makeCounted<IAssetDesc>(sceneName, version, AssetKinds::Scene);
        }
        bool available = false;
        {
            // The group lives only in this block, so it is gone before a message box opens or a
            // new round makes another.
            std::unique_ptr<IAppAssetGroup> group = createAssetGroupForAsset(desc, kLoginGroup, 0);
            if (group) {
                try {
                    group->Download(1);
                    // Finishing the download is not enough: the scene itself must be available. An
                    // exception leaves the flag false and is treated like a missing scene.
                    available = group->isAssetAvailable(sceneName);
                } catch (const IException& e) {
                    TW_LOG(LogLevel::Debug, "", "Tarnwick", "FindLoginScene", "Caught " << e);
                }
            }
        }
        if (available)
            return true;
        // Another thread must not open the message box, so it just gets the failure.
        if (!onMainThread())
            return false;
        // The learner is told the cause in the next line.
        TW_LOG_DETAIL(LogLevel::Error, "", "Tarnwick", "FindLoginScene", "Unable to download login scene.");
        // The learner and the log are told what is missing, and where.
        const TWString problem = loginSceneProblem(sceneName, search, m_sequencer.iniFound());
        TW_LOG(LogLevel::Error, "", "Tarnwick", "FindLoginScene", problem);
        // The splash goes before the box, which waits for the user for as long as it takes.
        m_sequencer.hideStartupSplash();
        // The network is spoken of only when a server was asked and did not answer.
        const bool unanswered = search.online && !search.serviceProblem.empty();
        // The stores are asked a second time here, as loginSceneProblem returns only its sentence.
        const TWString mend = damagedStoreAdvice(searchedStores().damaged);
        if (!mend.empty())
            TW_LOG(LogLevel::Error, "", "Tarnwick", "FindLoginScene", mend);
        const TWString text = problem + "\n\n" + (mend.empty() ? TWString() : mend + "\n\n") +
            (unanswered ? kRetryNetwork : "") + (mend.empty() ? kRetryChoice : kDamagedChoice);
        const int kind = MessageBoxKinds::OkCancel | (mend.empty() ? 0 : MessageBoxKinds::DefaultSecond);
        // Any answer other than OK counts as giving up.
        if (showMessageBox(kRetryCaption, text, kind) == MessageBoxAnswer::Ok)
            continue;
        TW_LOG_DETAIL(LogLevel::Error, "", "Tarnwick", "FindLoginScene", "Exiting!");
        postQuit();
        return false;
    }
}

// --- The logoff.

bool TarnwickApp::onSuperEvent(NameAtom, NameAtom name, const IVariant&)
{
    // The event is left to others while a Supervisor exists for the current user. True is returned
    // only when the logoff was started from here.
    if (name.text() != "RunLogoff" || CSupervisor::ExistsForCurrentUser())
        return false;
    runLogoff();
    return true;
}

void TarnwickApp::runLogoff()
{
    TW_LOG(LogLevel::Debug, "Supervisor", "IRunningSupervisor", "RunLogoff", "Running Logoff.");
    if (!m_runtime || !m_runtime->nodeFactory())
        return;
    // The runtime owns the scene from here: it deletes it once the login scene replaced it.
    postSceneSubmit(new LogoffScene(*m_runtime->nodeFactory(), logoffSceneHost()));
}

LogoffSceneHost TarnwickApp::logoffSceneHost()
{
    // The callbacks other than quit keep the address of this object, so it must outlive whoever
    // holds the host.
    LogoffSceneHost host;
    host.terminateOtherScenes = [this] {
        if (m_runtime)
            m_runtime->terminateOtherScenes();
    };
    host.userLoggedIn = [this] { return m_userSession && m_userSession->isLoggedIn(); };
    host.logOut = [this] { LogUserOut(); };
    // Copied into the callback: a host keeps the scene name that was set when it was made.
    const TWString scene = m_settings.loginScene();
    host.findLoginScene = [this, scene] { return FindLoginScene(scene); };
    // A new session knows its flag once it read the user's configuration, which the
    // login scene's script would do first.
    host.sessionAutoLogin = [this] {
        // A session of another class has no such flag and answers false.
        auto* session = dynamic_cast<UserLoggedIn*>(m_userSession.get());
        if (!session)
            return false;
        TWString user, password;
        session->readUserConfigData(user, password);
        // Reading the configuration fills in the password as well. Only the flag is wanted here,
        // so it is wiped at once.
        wipeText(password);
        return session->getUserData().autoLogin;
    };
    host.quit = [] { Platform::postQuitMessage(); };
    // At the next pass of the loop: the frame with the scene's last text is drawn
    // before the load holds the loop.
    host.startLoginScene = [this] { m_loginScenePending = true; };
    return host;
}

// --- Start and login.

bool TarnwickApp::startApplication(bool atStart, std::int32_t value)
{
    bool started = true;
    if (atStart) {
        const TWString scene = m_settings.loginScene();
        // A scene with "Login" in its name gets no shortcuts. For others the names of the
        // section's entries are parsed as the shortcuts, and their values are ignored.
        if (m_runtime && scene.find("Login") == TWString::npos) {
            if (CountedPointer<VDictionary> keys = m_settings.configuration().getSection("KeyShortcuts"))
                for (const auto& [name, ignored] : *keys)
                    m_runtime->keyShortcuts().parse(name);
        }
        if (m_runtime) {
            auto* graph = dynamic_cast<IScene*>(m_runtime->getSceneGraph(NameAtom(), NameAtomTable::intern(scene)));
            // A login scene that cannot be read would leave an empty window with nothing to do.
            if (!graph || !graph->LoadScene(SceneRequest::Submit)) {
                TW_LOG(LogLevel::Error, "", "Tarnwick", "startApplication",
                       "The login scene '" << scene << "' could not be loaded.");
                // The dialogs are still closed below before the caller learns of the failure.
                started = false;
            } else if (!m_firstLoginFrameLogged) {
                // Remembered so the loop can tell when this scene has become the desktop; after
                // the first time is logged, later login scenes are not watched.
                m_loginGraph = graph;
            }
        }
    } else {
        TWString user, password;
        // This branch logs in with the user and password kept in the user's configuration, if they
        // can be read.
        if (m_userSession && m_userSession->readUserConfigData(user, password))
            m_userSession->LoginUser(user, password, "authors");
        wipeText(password);
        postLogin(true, value);
    }
    if (m_runtime)
        m_runtime->closeAllDialogs();
    return started;
}

bool TarnwickApp::postLogin(bool go, std::int32_t)
{
    if (!go || !m_runtime)
        return true;
    // TarnwickMain is the fallback for when nobody takes the Supervisor's command.
    if (!m_runtime->sendCommand(nullptr, ToolCommand("Supervisor.RunFirstActivity()")))
        m_runtime->sendCommand(nullptr, ToolCommand("TarnwickMain"));
    return true;
}

// --- The loop and the update.

bool TarnwickApp::Run()
{
    if (m_runtime)
        m_runtime->addListener(IRuntime::sceneVersionMismatchAtom(), &m_mismatch);
    return IAppFramework::Run();
}

bool TarnwickApp::RunGameLoopOnce()
{
    checkFinishedUpdate();
    // The flag is cleared before the load, so a request that arrives while the scene loads is kept
    // for the next pass.
    if (std::exchange(m_loginScenePending, false))
        startApplication(true, 0);
    const bool result = IAppFramework::RunGameLoopOnce();
    // The main window shows its first frame now: the splash kept up until then goes.
    if (m_sequencer.holdsSplash() && firstFrameShown())
        m_sequencer.firstFramePresented();
    // How long the learner waited for the login screen (the graph is only compared, never used).
    if (m_loginGraph && m_runtime && m_runtime->desktopSceneGraph() == m_loginGraph) {
        // Forgotten at once, so the time is logged for one frame only.
        m_loginGraph = nullptr;
        m_firstLoginFrameLogged = true;
        TW_LOG(LogLevel::Info, "RT", "Tarnwick", "RunGameLoopOnce",
               "First frame of the login scene drawn " << getAppClockMs() << " ms after the start ("
                                                       << m_sequencer.splashWaitMs()
                                                       << " ms of it holding the splash).");
    }
    return result;
}

void TarnwickApp::onRuntimeNotification(const Notification& notification)
{
    // While an update is held, further mismatches are ignored. checkFinishedUpdate drops it, and
    // after that a new mismatch can start another.
    if (notification.name != IRuntime::sceneVersionMismatchAtom() || m_update)
        return;
    TW_LOG(LogLevel::Info, "App", "Tarnwick", "onRuntimeNotification",
           "IAppFramework received a RT Version Mismatch and is starting RT update");
    m_update = makeAppUpdate(nullptr, IAppUpdate::kMismatchPriority);
    m_update->Start();
}

void TarnwickApp::checkFinishedUpdate()
{
    if (!m_update)
        return;
    const std::int32_t state = m_update->state();
    if (!IAppUpdate::isFinal(state))
        return;
    // exchange returns the old value, so only the first caller sees true. An update kept by the
    // return below comes through here on each pass and would otherwise fill the log.
    if (s_finishNotLogged.exchange(false))
        TW_LOG(LogLevel::Info, "App", "IAppFramework", "RunGameLoopOnce",
               "AppUpdater has finished, with status = " << IAppUpdate::stateName(state));
    // The update is kept while an admin is logged in, so the countdown is put off until a pass
    // after the logout.
    if (AdminHooks::isLoggedIn())
        return;
    const bool failed = state == IAppUpdate::Error;
    bool restart = true;
    TWString text;
    // Stays -1 for a final state that has nothing to tell the user; the update is then dropped
    // without a countdown.
    std::int32_t kind = -1;
    switch (state) {
    case IAppUpdate::ManualUpdate:
        kind = Manual;
        // The sequencer writes the text and also decides between restarting and going on.
        restart = AppSequencer::getUpdateMessage(m_update->manualUpdateKind(), text);
        break;
    case IAppUpdate::Error: kind = UpdateError; break;
    case IAppUpdate::Complete: kind = Downloaded; break;
    default: break;
    }
    // Its state and message were copied out above, so the update can go before the countdown,
    // which dispatches messages while it runs.
    m_update.reset();
    if (kind < 0)
        return;
    const bool decision = showUpdateCountdown(kind, text, restart);
    // After an error the program shuts down when the countdown runs out, and the restart setting
    // is left as it was. If the countdown was cut short, an earlier wish to restart still makes it
    // quit.
    if (failed) {
        if (decision || m_sequencer.restartAfterUpdate())
            postQuit();
        return;
    }
    // With false, as after a manual update that needs no restart, the program simply goes on.
    m_sequencer.setRestartAfterUpdate(decision);
    if (decision)
        postQuit();
}

bool TarnwickApp::showUpdateCountdown(std::int32_t kind, const TWString& text, bool restart)
{
    // There may be no splash; the countdown then runs unseen and ends the same way.
    std::unique_ptr<IRTSplashScreen> splash = m_sequencer.createSplashScreen();
    if (splash)
        splash->show();
    const std::uint32_t start = getAppClockMs();
    std::int32_t shown = -1;
    bool decision = restart;
    for (;;) {
        // The division drops part seconds: after 2999 ms two seconds are gone, and after 3000 ms
        // three.
        const std::int32_t remaining =
            static_cast<std::int32_t>(kCountdownSeconds) - static_cast<std::int32_t>((getAppClockMs() - start) / 1000);
        // The text is drawn again only when the second changes, though the loop comes round far
        // more often. Starting from -1 makes the first round draw.
        if (remaining != shown) {
            shown = remaining;
            const char* sentence = "";
            switch (kind) {
            case Manual:
                sentence = restart ? "The Tarnwick will restart in: " : "The Tarnwick will continue in: ";
                break;
            case UpdateError:
                sentence = "An updated version of The Tarnwick is required to run.\nHowever, an error has prevented "
                           "automatic update. Please try again soon.\n\nThe Tarnwick will shutdown in: ";
                break;
            default:
                sentence = "An updated version of The Tarnwick has been downloaded.\n\nThe Tarnwick will restart in: ";
                break;
            }
            // Only a manual update brings a text; for the other kinds it is empty and the message
            // starts with a line break.
            if (splash)
                splash->ShowStatusMsg(text + "\n" + sentence + TWString(std::to_string(remaining)) + "secs");
        }
        Platform::DesktopMessage message;
        if (messagePump().peek(message)) {
            if (message.kind == Platform::DesktopMessage::Quit) {
                if (splash)
                    splash->hide();
                // A quit request ends the countdown with false, whatever was planned, so no
                // restart is asked for.
                decision = false;
                break;
            }
            if (!messageFilter(message))
                dispatchMessage(message);
            // Goes straight on to the next message, skipping the test for the end and the wait.
            // The countdown therefore ends only once no message is waiting.
            continue;
        }
        if (remaining <= 0) {
            if (splash)
                splash->hide();
            decision = restart;
            break;
        }
        // A short wait that any message ends, rather than a busy loop.
        messagePump().wait(50);
    }
    return decision;
}

// --- The main shell.

MainShell::MainShell(IRuntime* owner, ApplicationModule* module)
    : IShellFramework(owner, module), m_sceneLoaded(this, &MainShell::onSceneLoaded), m_clock(this, &MainShell::onClock)
{
}

MainShell::~MainShell()
{
    // Asks for the current runtime and checks it, as it may be gone before the shell. The scene
    // listener is registered only while a scene is awaited.
    if (IRuntime* runtime = IRuntime::instance()) {
        if (m_awaited)
            runtime->removeListener(IRuntime::sceneLoadedAtom(), &m_sceneLoaded);
        runtime->worldTime().removeListener(IRuntime::clockUpdateAtom(), &m_clock);
    }
    m_sceneLoaded.disconnectAll();
    m_clock.disconnectAll();
}

void MainShell::showAsDesktop(ISceneGraph* scene)
{
    // Kept so that close can end this scene and reactivate can show it again.
    m_shell = scene;
    m_stopRequested = false;
    if (IRuntime* runtime = owner())
        runtime->SubmitDesktopScene(scene, true);
}

bool MainShell::run(const ToolCommand*)
{
    IRuntime* runtime = owner();
    if (!runtime)
        return false;
    // With a Supervisor tool present it chooses what to show, and this shell loads no scene of its
    // own.
    if (runtime->findTool("Supervisor"))
        return runtime->sendCommand(nullptr, ToolCommand("Supervisor.RunDefaultActivity()"));
    const TWString name = runtime->app() ? runtime->app()->settings().defaultShell() : TWString("Main.TarnwickCentral");
    ISceneGraph* scene = runtime->getSceneGraph(NameAtom(), NameAtomTable::intern(name));
    m_shell = scene;
    auto* asScene = dynamic_cast<IScene*>(scene);
    // A scene that is already loaded is shown directly; waiting for a notification of its load
    // could wait for one that has already passed.
    if (scene && scene->loadState() == LoadState::Ready && asScene && asScene->dataLoadedFlag()) {
        showAsDesktop(scene);
        return true;
    }
    if (!scene)
        return false;
    // The listener and m_awaited are set before the load starts, so a load that completes inside
    // runLoadStages is noticed too.
    runtime->addListener(IRuntime::sceneLoadedAtom(), &m_sceneLoaded);
    m_awaited = scene;
    scene->runLoadStages(nullptr, true, true);
    // True means here that the load has begun; the scene is shown from onSceneLoaded.
    return true;
}

void MainShell::onSceneLoaded(const Notification& notification)
{
    if (notification.name != IRuntime::sceneLoadedAtom() || !m_awaited)
        return;
    // The name checked above tells that this notification carries a scene.
    const auto& loaded = static_cast<const IRuntime::SceneNotification&>(notification);
    // Other scenes report their loads here as well. The cast brings the awaited scene to the type
    // of the notification's pointer before the two are compared.
    if (loaded.graph != static_cast<ISceneFile*>(m_awaited))
        return;
    IRuntime* runtime = owner();
    ISceneGraph* scene = m_awaited;
    // Cleared before the scene is submitted, so a further notification finds nothing awaited and
    // is ignored.
    m_awaited = nullptr;
    if (runtime)
        runtime->removeListener(IRuntime::sceneLoadedAtom(), &m_sceneLoaded);
    if (!runtime)
        return;
    // Only the plain scene class becomes the desktop. For any other class the desktop is emptied
    // and the scene is submitted as an ordinary one.
    if (scene->GetClassID() == NodeClassId::IScene) {
        showAsDesktop(scene);
    } else {
        runtime->SubmitDesktopScene(static_cast<ISceneGraph*>(nullptr), true);
        runtime->SubmitScene(scene, true);
    }
}

bool MainShell::close()
{
    if (m_shell) {
        // Set before the runtime is asked to end the scene, so the flag already stands if that
        // request has effects at once.
        m_stopRequested = true;
        if (IRuntime* runtime = owner())
            runtime->requestTerminateScene(m_shell);
    }
    return true;
}

void MainShell::reactivate(std::int32_t)
{
    // Without a scene shown or requested earlier there is nothing to bring back.
    if (m_shell)
        if (IRuntime* runtime = owner())
            runtime->SubmitDesktopScene(m_shell, true);
}

} // namespace TW
