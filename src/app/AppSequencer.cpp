#include "app/AppSequencer.h"

#include "app/AppHooks.h"
#include "app/FirewallCheck.h"
#include "app/MainWindow.h"
#include "app/ProgramNetwork.h"
#include "app/ReplaceProcess.h"
#include "app/SoundClientFolder.h"
#include "app/TarnwickApp.h"
#include "assets/AssetStore.h"
#include "assets/StoreBackend.h"
#include "audio/AudioTypes.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/Escape.h"
#include "foundation/ExitHandlers.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/RegistryConfigFile.h"
#include "foundation/SQLiteDB.h"
#include "foundation/Time.h"
#include "graphics/VideoCard.h"
#include "platform/Desktop.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"
#include "platform/StandardError.h"
#include "runtime/AppServices.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"

#include <cctype>
#include <exception>
#include <cstdio>
#include <filesystem>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace TW {

namespace {

const char* kClass = "AppSequencer";
const char* kDefaultBanner = "Tarnwick - Copyright (c) The Tarnwick Project";

const char* const kAudioFailure =
    "The audio device on this computer is missing or not configured. If you are using headphones, try plugging "
    "them in and restarting Tarnwick.";
// On a computer without sound the learner can still run the program: said in the box too.
const char* const kAudioWithoutSound =
    "To run Tarnwick without sound, start it with ALSOFT_DRIVERS=null set (ALSOFT_DRIVERS=null tarnwick ...).";

// What a user of a folder whose files another user made can do.
const char* const kSharedFolderAdvice =
    "Every user of a shared data folder must be able to read and write its files. Whoever looks after this computer "
    "can give the folder to a group its users share, with rules the folder keeps for whatever is made in it later: "
    "chgrp -R GROUP FOLDER; find FOLDER -type d -exec chmod g+s {} +; setfacl -R -m g::rwX -d -m g::rwX FOLDER; "
    "then give the login cache back to its maker alone, where there is one, and let each user remove only what they "
    "made there: chmod go= FOLDER/cache/login.xcf; chmod +t FOLDER FOLDER/cache (the README has the whole recipe). "
    "Every member of the group can then change the settings every copy uses (the server it logs in to, the stores "
    "it trusts): share a folder only among users who trust each other. Or start Tarnwick with a data folder of your "
    "own: tarnwick -d FOLDER.";

TWString shownName(std::string_view name)
{
    return escapeRawBytes(name);
}

// What the learner can do about an entry they cannot use: their own is given back with
// chmod; another user's (a file or a folder on the way) is the folder's keeper's to share.
TWString adviceFor(const Platform::RefusedEntry& refused)
{
    if (!refused.own)
        return kSharedFolderAdvice;
    TWString paths = "'" + escapeRawBytes(refused.path) + "'";
    for (const std::string& more : refused.more)
        paths += " '" + escapeRawBytes(more) + "'";
    return TWString(refused.more.empty() ? "It is yours: " : "They are yours: ") +
        (refused.folder             ? "give yourself back its use with chmod u+rwx "
             : refused.more.empty() ? "make it readable and writable again with chmod u+rw "
                                    : "make them readable and writable again with chmod u+rw ") +
        paths + ".";
}

// What can be done about an entry in the lock's place: the learner's own is theirs to
// mend; another user's is for whoever looks after the computer. A copy this process
// cannot see (another PID namespace) may still hold a lock file, also through a second
// name of it, so a file is only removed when no copy runs; whatever is no file is no
// copy's lock.
TWString lockAdvice(UniqueInstance::Refusal refusal, const TWString& lockPath, long owner)
{
    const bool own = owner >= 0 && owner == static_cast<long>(::geteuid());
    const TWString path = "'" + escapeRawBytes(lockPath.std()) + "'";
    const TWString who = own ? TWString("you") : TWString("whoever looks after this computer");
    struct stat st{};
    const bool there = ::lstat(Platform::nativePath(lockPath.std()).c_str(), &st) == 0;
    if (refusal == UniqueInstance::Refusal::NotAFile && there && !S_ISREG(st.st_mode)) {
        const TWString remove = S_ISDIR(st.st_mode)
            ? "move it out of the way (mv " + path + " " + path.substr(0, path.size() - 1) + ".old')"
            : "remove it (rm " + path + ")";
        if (own)
            return "It is yours, and it is no lock of Tarnwick's: " + remove + " and start Tarnwick again.";
        return (owner >= 0 ? "It belongs to " + Platform::userName(owner) + ", and it" : TWString("It")) +
            " is no lock of Tarnwick's: whoever looks after this computer can " + remove + ".";
    }
    const TWString ifNoCopy = "If no copy of Tarnwick runs on this folder, " + who + " can ";
    const TWString again = own ? " and start Tarnwick again." : TWString(".");
    if (refusal == UniqueInstance::Refusal::NotAFile)
        return ifNoCopy + "remove that name (rm " + path + ")" + again;
    if (refusal == UniqueInstance::Refusal::CannotOpen)
        return ifNoCopy + "remove that file or let every user read it (chmod a+r" + (own ? " " + path : TWString()) +
            ")" + again;
    return ifNoCopy + "find out what keeps that file from being used" + again;
}

// A store of the data or the cache folder, a journal of one or a folder on the way to one,
// that this user cannot use ("" when there is none); after a start that failed, a database
// SQLite was refused too (what failed may have been it). Only the entries on those paths
// are looked at.
TWString refusedStoreProblem(const TWString& dataFolder, const TWString& cacheFolder, bool failed)
{
    std::vector<TWString> files;
    for (const CountedPointer<StoreBackend>& store : AssetStore::pathStores(AssetStore::DefaultPath))
        store->writtenFiles(files);
    if (failed)
        for (const TWString& refused : SQLiteDB::accessRefusals())
            files.push_back(refused);
    std::vector<std::string> folders{dataFolder.std()};
    if (cacheFolder != dataFolder)
        folders.push_back(cacheFolder.std());
    for (const TWString& file : files)
        if (const Platform::RefusedEntry refused =
                Platform::refusedOnPath(file.std(), dataFolder.std(), folders, {"-wal", "-shm", "-journal"},
                                        [](std::string_view name) { return shownName(name).std(); }))
            return "The data folder '" + escapeRawBytes(dataFolder.std()) + "' cannot be used: " + refused.text + ". " +
                adviceFor(refused);
    return {};
}

} // namespace

AppSequencer::AppSequencer(void* instance, int argc, char** argv)
    : m_instance(instance), m_options(kOptions, false), m_argc(argc), m_argv(argv)
{
    m_display.instance = instance;
    m_options.parse(argc, argv);
    for (int i = 0; i < argc && argv; ++i)
        m_arguments.emplace_back(argv[i] ? argv[i] : "");
    // Every user of the computer may read a process's arguments.
    for (const char* letter = kSecretOptions; *letter; ++letter)
        m_options.hideValues(*letter, argv);
    auto isHelp = [](const TWString& arg) { return arg == "--help" || arg == "-h" || arg == "-?"; };
    const int failed = m_options.failedArgument();
    if (failed > 0 && failed < argc) {
        m_helpAsked = isHelp(argv[failed]);
        m_commandLineProblem = "Unknown option '" + escapeRawBytes(argv[failed]) + "'";
    } else if (m_options.missingValue() != '\0') {
        m_commandLineProblem = TWString("Option '-") + m_options.missingValue() + "' needs a value";
    }
    // Plain arguments are activity files; one that looks like an option is not.
    for (int i = 0; i < m_options.operandCount() && m_commandLineProblem.empty(); ++i) {
        const TWString arg = m_options.operand(i);
        m_helpAsked = m_helpAsked || isHelp(arg);
        if (arg.size() > 1 && arg[0] == '-')
            m_commandLineProblem = "Unknown option '" + escapeRawBytes(arg) + "'";
    }
}

AppSequencer::~AppSequencer() = default;

int AppSequencer::run()
{
    int r = Execute();
    if (r == 0 && !m_runAsService)
        r = RunGameLoop();
    Cleanup();
    return r;
}

TWString AppSequencer::uniqueInstanceName(const TWString& workingFolder)
{
    TWString folder;
    for (char c : workingFolder) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        folder += (lower == '.' || lower == '/' || lower == ':' || lower == '\\') ? '_' : lower;
    }
    return "Global\\Tarnwick_" + folder + "_tw_twc";
}

void AppSequencer::reportFatal(const char* method, const TWString* exceptionText)
{
    if (exceptionText) {
        TW_LOG(LogLevel::Critical, "RT", kClass, method, "Fatal error, Caught " << *exceptionText);
        TW::showMessageBox("Fatal Error!", "Caught " + *exceptionText, MessageBoxKinds::Error);
    } else {
        TW_LOG(LogLevel::Critical, "RT", kClass, method, "Fatal error, Caught unknown exception.");
        TW::showMessageBox("Fatal Error!", "An unexpected error occured.", MessageBoxKinds::Error);
    }
}

void AppSequencer::dropApplication(bool shutDown)
{
    if (!m_app)
        return;
    try {
        if (shutDown)
            m_app->shutdown();
    } catch (...) {
        TW_LOG(LogLevel::Error, "RT", kClass, "Cleanup", "The application's shutdown failed.");
    }
    m_app.reset();
}

int AppSequencer::Execute()
{
    std::unique_ptr<IRTSplashScreen> splash;
    std::unique_ptr<IWindow> window;
    // Boxes of the start come while the splash may be up: it goes first (it stays on top).
    struct SplashInView {
        IRTSplashScreen*& current;
        ~SplashInView() { current = nullptr; }
    } inView{m_splash};
    auto text = [&splash](const char* t) {
        if (splash)
            splash->ShowStatusMsg(t);
    };
    if (m_helpAsked) {
        std::fputs(kUsage, stdout);
        std::fputs(kOptionsHelp, stdout);
        return 0;
    }
    if (!m_commandLineProblem.empty()) {
        TW_LOG(LogLevel::Error, "RT", kClass, "Execute", m_commandLineProblem << ".\n" << kUsage);
        return kBadCommandLine;
    }
    TWString dataFolder, cacheFolder;
    // The stores lie in the data folder unless a cache folder of their own is configured.
    auto storeCache = [&] {
        const IVariant own = m_config.getValue("AppConfig", "CacheDir");
        return own.isNull() || own.toString().empty() ? dataFolder : m_cacheFolder;
    };
    // A start that failed where a store, a journal or a folder of one is another user's
    // ends with 8 and names it: SQLite's own words say neither which file nor whose.
    auto refusedEntryEnds = [&] {
        TWString problem;
        try {
            if (!dataFolder.empty())
                problem = refusedStoreProblem(dataFolder, storeCache(), true);
        } catch (...) {
        }
        if (problem.empty())
            return false;
        TW_LOG(LogLevel::Error, "RT", kClass, "Execute", problem);
        hideStartupSplash();
        showStartFailure(problem);
        return true;
    };
    TWString fatal;
    bool fatalKnown = false;
    try {
        if (!preInit())
            return 1;
        if (!addRegistryConfig())
            return 9;
        if (!resolveFolders(dataFolder, cacheFolder)) {
            // Also for a learner who started from a desktop icon and sees no terminal.
            showStartFailure(m_startProblem);
            return 8;
        }
        m_cacheFolder = cacheFolder;
        // Before any thread starts (it sets a variable): the network makes this cache folder.
        keepSoundClientFilesIn((std::filesystem::path(cacheFolder.std()) / "cache").string());
        if (!createProgramFiles())
            return 10;
        if (!loadIni(dataFolder, "TW.Ini"))
            return 9;
        if (!setProcessDPIAware())
            return 7;
        m_mutexName = uniqueInstanceName(getCurrentFolder());
        m_startProblem.clear();
        if (isAlreadyRunning(m_mutexName)) {
            // Silent only when the other copy came to the front.
            showStartFailure(m_startProblem);
            return m_instanceExitCode;
        }

        m_app = createApplication(dataFolder);
        m_runAsService = m_app->settings().runAsService();
        if (m_runAsService)
            return runAsService();

        // Its fonts are measured while the display opens (each takes a while the first time).
        splash = createSplashScreen();
        if (splash)
            splash->prepareFonts();
        // Everything from here on is seen on a display: without one the start ends now,
        // before the network starts, and says which display it tried.
        if (!openDisplay()) {
            TW_LOG(LogLevel::Error, "RT", kClass, "Execute",
                   displayProblem() << " Start Tarnwick in a desktop session, or set SDL_VIDEODRIVER=offscreen to run "
                                       "it without a window.");
            // The line above said it in a learner's words.
            TW_LOG_DETAIL(LogLevel::Error, "RT", "Tarnwick", "Init", "Failed to Create the Video Card object.");
            return 3;
        }
        m_splash = splash.get();
        // The start goes on while the splash is up; it is held for the rest of its time
        // once the login scene is loaded.
        if (splash)
            splash->show();
        initRuntimeTrace();
        getDisplaySettings(m_display);
        createNetwork(splash.get(), *m_app);
        TW_LOG(LogLevel::Info, "RT", "AppSequencer_Win32", "Execute", "UniqueInstance=" << m_mutexName);

        text("Creating Window...");
        window = createWindow("Tarnwick", m_display.width, m_display.height);
        if (window)
            window->setCallback(m_app.get());
        if (splash)
            splash->showBanner();

        if (checkForUpdate(splash.get())) {
            if (splash)
                splash->hide();
            window.reset();
            m_app.reset();
            this->runExitHandlers();
            AssetStore::deinitialize();
            TWString folder, name;
            getProgramFolder(folder, name);
            // A successful re-execution does not come back.
            execUpdater(folder, name);
            return 1;
        }

        text("Initializing Display...");
        TW_LOG(LogLevel::Info, "AppSquencer", "Appsequencer", "Execute",
               "Video: BitDepth=" << (m_display.colourMode == DisplaySettings::Palette8  ? "8-bit Palette"
                                      : m_display.colourMode == DisplaySettings::Colour32 ? "32-bit"
                                                                                          : "other"));
        std::unique_ptr<AVideoCard> card = createVideoCardObj(window.get(), m_display.fullScreen);
        if (!card) {
            TW_LOG(LogLevel::Error, "RT", "Tarnwick", "Init", "Failed to Create the Video Card object.");
            return 3;
        }

        text("Initializing Audio...");
        std::unique_ptr<TWAudio::AAudioEngine> engine = createAudioWavePlayer(window.get(), m_app->GetAudioAPIs());
        if (!engine) {
            TW_LOG_DETAIL(LogLevel::Error, "RT", "Tarnwick", "Init", "Failed to Create the Audio Player object.");
            // The box's words, on the terminal too, with what runs the program without sound.
            const TWString said = TWString(kAudioFailure) + "\n\n" + kAudioWithoutSound;
            TW_LOG(LogLevel::Error, "RT", kClass, "Execute", kAudioFailure << " " << kAudioWithoutSound);
            hideStartupSplash();
            TW::showMessageBox("Audio Device Failure", said, MessageBoxKinds::Warning);
            return 4;
        }

        text("Initializing Runtime...");
        bool started = false;
        try {
            started = m_app->Init(m_display, window.get(), std::move(card), std::move(engine));
        } catch (const IException& e) {
            // The framework's own failures end this step with its code.
            TW_LOG(LogLevel::Error, "RT", "Tarnwick", "Init", "Caught " << e);
        }
        if (!started) {
            TW_LOG(LogLevel::Error, "RT", "Tarnwick", "Init", "IAppFramework::Init failed.");
            return refusedEntryEnds() ? 8 : 5;
        }

        IRuntime* runtime = m_app->runtime();
        m_app->registerApplicationModules();
        if (runtime)
            runtime->Pause(true);
        m_app->setWindow(window.release());
        if (m_app->window() && runtime)
            m_app->window()->setEventQueue(&runtime->eventQueue());
        m_app->redrawAll();
        AGraphicsSystem* graphics = graphicsSystem();
        if (!graphics || !graphics->screenArtist())
            m_app->ChangeToFullscreenOrWindow(m_display.fullScreen, m_display.width, m_display.height,
                                              m_display.colourMode);
        m_app->redrawAll();

        // The stores are open: one of the data folder that this user cannot write ends the start.
        if (const TWString problem = refusedStoreProblem(dataFolder, storeCache(), false); !problem.empty()) {
            TW_LOG(LogLevel::Error, "RT", kClass, "Execute", problem);
            hideStartupSplash();
            showStartFailure(problem);
            return 8;
        }

        text("Loading Initial Scene...");
        const bool loaded = loadInitialScene();
        // The login scene starts behind the splash, which then stays for the rest of its time:
        // the first frame follows at once.
        const bool loginStarted = loaded && startApplication();
        if (!loginStarted) {
            if (splash)
                splash->hide();
            return refusedEntryEnds() ? 8 : 6;
        }
        // The splash stays until the main window has presented its first frame
        // (firstFramePresented): the screen is never without one of them.
        if (splash)
            m_splashWaitMs = splash->holdUntilSeen();
        m_heldSplash = std::move(splash);
        return 0;
    } catch (const IException& e) {
        fatal = e.toString();
        fatalKnown = true;
    } catch (const std::exception& e) {
        fatal = TWString("std::exception: ") + e.what();
        fatalKnown = true;
    } catch (...) {
    }
    int code = 8;
    if (refusedEntryEnds()) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Execute", "The start ended on: " << (fatalKnown ? fatal : "?"));
    } else {
        hideStartupSplash();
        reportFatal("Execute", fatalKnown ? &fatal : nullptr);
        code = 2;
    }
    window.reset();
    dropApplication(true);
    return code;
}

void AppSequencer::showStartFailure(const TWString& problem)
{
    if (problem.empty() || !openDisplay())
        return;
    TW::showMessageBox("Tarnwick - Critical Error", problem + "\n\nTarnwick will now exit.", MessageBoxKinds::Error);
}

void AppSequencer::hideStartupSplash()
{
    if (m_splash)
        m_splash->hide();
    if (m_heldSplash)
        m_heldSplash->hide();
}

void AppSequencer::firstFramePresented()
{
    m_heldSplash.reset();
}

int AppSequencer::RunGameLoop()
{
    // A loop that ends before its first frame takes the splash with it.
    struct SplashGoes {
        std::unique_ptr<IRTSplashScreen>& held;
        ~SplashGoes() { held.reset(); }
    } splashGoes{m_heldSplash};
    try {
        if (m_app)
            m_app->Run();
        return 0;
    } catch (const IException& e) {
        const TWString what = e.toString();
        reportFatal("RunGameLoop", &what);
    } catch (const std::exception& e) {
        const TWString what = TWString("std::exception: ") + e.what();
        reportFatal("RunGameLoop", &what);
    } catch (...) {
        reportFatal("RunGameLoop", nullptr);
    }
    dropApplication(true);
    return 2;
}

void AppSequencer::runExitHandlers()
{
    TW::runExitHandlers();
}

int AppSequencer::Cleanup()
{
    m_heldSplash.reset();
    logLostDisplay("Cleanup");
    TW_LOG(LogLevel::Info, "RT", kClass, "Cleanup", "================== Shutting Down ==================");
    bool failed = false;
    try {
        if (!m_runAsService && m_app) {
            if (IWindow* window = m_app->window())
                window->setEventQueue(nullptr);
            m_app->shutdown();
        }
        m_app.reset();
        this->runExitHandlers();
        AssetStore::deinitialize();
        if (m_restartAfterUpdate) {
            TWString folder, name;
            getProgramFolder(folder, name);
            execUpdater(folder, name);
        } else if (restartRequested()) {
            restartProgram();
        }
    } catch (const IException& e) {
        const TWString what = e.toString();
        reportFatal("Cleanup", &what);
        failed = true;
    } catch (const std::exception& e) {
        const TWString what = TWString("std::exception: ") + e.what();
        reportFatal("Cleanup", &what);
        failed = true;
    } catch (...) {
        reportFatal("Cleanup", nullptr);
        failed = true;
    }
    if (failed) {
        dropApplication(true);
        AssetStore::deinitialize();
        this->runExitHandlers();
    }
    return 0;
}

bool AppSequencer::getConfiguredFolders(TWString& dataFolder, TWString&)
{
    if (!m_options.has('d'))
        return false;
    dataFolder = m_options.value('d');
    return true;
}

namespace {

// Whether the folder exists or can be made; why not when it cannot.
bool folderExists(const TWString& folder, TWString& why)
{
    if (IDir::exists(folder))
        return true;
    struct stat st{};
    if (::stat(Platform::nativePath(folder.std()).c_str(), &st) == 0) {
        why = "it is a file, not a folder";
        return false;
    }
    errno = 0;
    if (IDir::makePath(folder))
        return true;
    const int error = errno;
    if (const std::string file = Platform::fileOnPath(folder.std()); !file.empty()) {
        why = "'" + escapeRawBytes(file) + "' on its path is a file, not a folder";
    } else if (const Platform::ClosedFolder closed = Platform::closedFolderOnPath(folder.std());
               closed && Platform::isPermissionError(error)) {
        // The folder that refuses is named, and whose it is: not the one that could not be made.
        why = "it cannot be made: '" + escapeRawBytes(closed.path) + "' on its path cannot be " + closed.use + " (" +
            closed.why + ")";
    } else {
        why = error == ENOTDIR ? TWString("a part of its path is a file, not a folder")
                               : "it cannot be made (" + TWString(error ? std::strerror(error) : "no such folder") + ")";
    }
    return false;
}

// The data folder must also be writable and become the working folder, and its settings
// this user's to read (settings that cannot be written are used as they are, a log that
// cannot be written goes to the standard error).
bool dataFolderUsable(const TWString& folder, TWString& why, TWString& advice)
{
    if (!folderExists(folder, why))
        return false;
    if (::access(Platform::nativePath(folder.std()).c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        // Whose the folder is, and what it refuses first: another user's private folder
        // cannot even be entered.
        const std::string owner = Platform::ownerAndMode(folder.std());
        const std::string use = Platform::refusedUse(folder.std(), Platform::AccessNeed::Folder);
        why = "it cannot be " + TWString(use.empty() ? "written" : use) + " (" + std::strerror(error) +
            (owner.empty() ? "" : "; " + owner) + ")";
        struct stat st{};
        const bool own = ::stat(Platform::nativePath(folder.std()).c_str(), &st) == 0 && st.st_uid == ::geteuid();
        advice = own
            ? "It is yours: give yourself back its use with chmod u+rwx '" + escapeRawBytes(folder.std()) + "'."
            : TWString(kSharedFolderAdvice);
        return false;
    }
    if (!IDir::setCurrentDirectory(folder)) {
        why = "it cannot be entered";
        return false;
    }
    const Platform::RefusedEntry refused =
        Platform::refusedEntry(IPath::join({folder.std(), "TW.Ini"}, "/").std(), "TW.Ini", Platform::AccessNeed::Read);
    why = refused.text;
    if (refused)
        advice = adviceFor(refused);
    return !refused;
}

// The line logged; a final one is what the start ends with (with advice, when given).
TWString logUnusableFolder(const char* what, const TWString& folder, const TWString& why, bool final,
                           const TWString& advice = TWString())
{
    const TWString line = TWString("The ") + what + " folder '" + escapeRawBytes(folder.std()) +
        "' cannot be used: " + why +
        (final ? TWString(".") + (advice.empty() ? TWString() : " " + advice)
               : "; the default folder is used instead.");
    TW_LOG(final ? LogLevel::Error : LogLevel::Warning, "RT", kClass, "resolveFolders", line);
    return line;
}

} // namespace

bool AppSequencer::resolveFolders(TWString& dataFolder, TWString& cacheFolder)
{
    TWString data = getDataDir();
    TWString cache = getCacheDir();
    const TWString startData = data;
    const TWString startCache = cache;
    bool configured = getConfiguredFolders(data, cache);
    // The folder named on the command line is the one the user asked for: no other is taken in its place.
    const bool dataFromCommandLine = m_options.has('d');
    // The working folder changes below: relative folders are taken from where the program started.
    auto absolute = [](const TWString& folder) {
        std::error_code error;
        const auto path = std::filesystem::absolute(std::filesystem::path(folder.std()), error);
        return error || folder.empty() ? folder : TWString(path.lexically_normal().string());
    };
    data = absolute(data);
    cache = absolute(cache);
    bool dataUsable = false;
    bool cacheUsable = false;
    for (int check = 0; check < 2; ++check) {
        TWString dataWhy, cacheWhy, dataAdvice;
        cacheUsable = folderExists(cache, cacheWhy);
        dataUsable = dataFolderUsable(data, dataWhy, dataAdvice);
        const bool final = !configured || (!dataUsable && dataFromCommandLine);
        m_startProblem.clear();
        if (!dataUsable)
            m_startProblem = logUnusableFolder("data", data, dataWhy, final, dataAdvice);
        if (!cacheUsable) {
            const TWString line = logUnusableFolder("cache", cache, cacheWhy, final);
            m_startProblem += (m_startProblem.empty() ? "" : "\n") + line;
        }
        if ((dataUsable && cacheUsable) || final)
            break;
        // A configured folder that cannot be used falls back to its default.
        if (!dataUsable)
            data = getDataDir();
        if (!cacheUsable)
            cache = getCacheDir();
        configured = false;
    }
    if (dataUsable && data != startData)
        setDataDir(data);
    if (cacheUsable && cache != startCache)
        setCacheDir(cache);
    dataFolder = dataUsable ? data : TWString();
    cacheFolder = cacheUsable ? cache : dataFolder;
    return dataUsable && cacheUsable;
}

bool AppSequencer::loadIni(const TWString& dataFolder, const TWString& fileName)
{
    const TWString path = IPath::join({dataFolder, fileName}, "/");
    m_iniFound = IFile::exists(path);
    // Settings another user keeps (an administrator's locked ones) are used as they are.
    std::string owner;
    const int refused = Platform::refusedAccess(path.std(), Platform::AccessNeed::ReadWrite, &owner);
    if (refused)
        TW_LOG(LogLevel::Warning, "RT", kClass, "loadIni",
               "The settings file '" << escapeRawBytes(path.std()) << "' cannot be written (" << std::strerror(refused)
                                     << (owner.empty() ? "" : "; " + owner)
                                     << "): it is used as it is, and what this session changes in it is not kept.");
    m_config.addLayer(std::make_unique<MemoryConfigFile>(), 1);
    m_config.addLayer(std::make_unique<ConfigFile>(path, refused ? 0 : 1), 4);
    return true;
}

void AppSequencer::getDisplaySettings(DisplaySettings& out)
{
    if (m_app) {
        m_app->settings().maxDesktopSize(out.width, out.height);
        out.fullScreen = !m_app->settings().runInWindow();
    }
    out.colourMode = DisplaySettings::Colour32;
    out.instance = m_instance;
}

bool AppSequencer::getUpdateMessage(std::int32_t kind, TWString& text)
{
    switch (kind) {
    case 1:
    case 3: text = "An updated version is available, but must be manually applied."; return false;
    case 2:
    case 4: text = "A required update is available, but must be manually applied."; return true;
    default: return true;
    }
}

bool AppSequencer::runUpdateCheck(IRTSplashScreen* splash)
{
    auto show = [splash](const TWString& text) {
        if (splash)
            splash->ShowStatusMsg(text);
    };
    const IVariant recorded = m_config.getValue("AppConfig", "CurrentVersion");
    if (recorded.isNull() || recorded.toInt() != kBuildNumber) {
        // No shell association cache to refresh here; the new build is recorded.
        m_config.setValue("AppConfig", "CurrentVersion", IVariant(static_cast<std::int32_t>(kBuildNumber)));
        m_config.save();
    }
    CountedPointer<IAppUpdate> update = makeAppUpdate(&m_config, IAppUpdate::kStartupPriority);
    update->Start();
    TWString status;
    for (;;) {
        const bool more = update->waitForProgress(1, status);
        show(status);
        if (!more || update->isFinished())
            break;
    }
    show(status.empty() ? TWString("Current Version is up to date.") : status);
    switch (update->state()) {
    case IAppUpdate::Complete:
        TW_LOG(LogLevel::Debug, "RT", "", "WinMain", "IAppUpdate is complete. Running updater.");
        show("Shutting down peer network");
        update->shutdownUpdateServices(true);
        update.reset();
        return true;
    case IAppUpdate::Error:
        // Long enough to read the error on the splash.
        appSleep(3000);
        return false;
    default: return false;
    }
}

bool AppSequencer::execProgram(const TWString& programFolder, const TWString& programName)
{
    releaseInstanceLockHook();
    const TWString path = IPath::join({programFolder.std(), programName.std()}, "/");
    std::vector<std::string> arguments{programName.std()};
    if (m_runAsService)
        arguments.push_back("-S");
    if (!replaceProcess(path, arguments))
        TW::showMessageBox("Error!", "Unable to exec new exe.", MessageBoxKinds::Error);
    return false;
}

bool AppSequencer::startApplication()
{
    return m_app ? m_app->startApplication(true, 0) : false;
}

// --- The desktop sequencer.

AppSequencer_Win32::AppSequencer_Win32(void* instance, int argc, char** argv) : AppSequencer(instance, argc, argv)
{
}

// --- Folders and the program folder's maintenance.

std::unique_ptr<AConfigFile> AppSequencer_Win32::createRegistryConfig()
{
    return std::make_unique<RegistryConfigFile>();
}

TWString AppSequencer_Win32::programFolder()
{
    return getProgramFolderOnly();
}

bool AppSequencer_Win32::addRegistryConfig()
{
    return m_config.addLayer(createRegistryConfig(), 5);
}

bool AppSequencer_Win32::getConfiguredFolders(TWString& dataFolder, TWString& cacheFolder)
{
    bool configured = false;
    bool fromCommandLine = false;
    if (m_options.has('d')) {
        dataFolder = m_options.value('d');
        configured = fromCommandLine = true;
    }
    auto setting = [this](const char* key) {
        const IVariant value = m_config.getValue("AppConfig", key);
        return value.isNull() ? TWString() : value.toString();
    };
    if (const TWString cache = setting("CacheDir"); !cache.empty()) {
        cacheFolder = cache;
        configured = true;
    }
    if (!fromCommandLine)
        if (const TWString data = setting("DataDir"); !data.empty()) {
            dataFolder = data;
            configured = true;
        }
    if (const TWString sub = setting("AddSubDir"); !sub.empty()) {
        if (!fromCommandLine)
            dataFolder = IPath::join({dataFolder.std(), sub.std()}, "/");
        cacheFolder = IPath::join({cacheFolder.std(), sub.std()}, "/");
        configured = true;
    }
    return configured;
}

namespace {

// Two names of one folder: the same device and inode (a folder named in
// another form, a trailing separator or a link, is still the same one).
bool sameFolder(const TWString& a, const TWString& b)
{
    struct stat first{}, second{};
    if (::stat(Platform::nativePath(a.std()).c_str(), &first) != 0 ||
        ::stat(Platform::nativePath(b.std()).c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

bool AppSequencer_Win32::createProgramFiles()
{
    const TWString program = programFolder();
    const TWString data = getDataDir();
    auto in = [](const TWString& folder, const char* name) { return IPath::join({folder.std(), name}, "/"); };
    // When the folders are one, source and target of a move would be the only copy.
    if (!sameFolder(program, data)) {
        for (const char* name : {"TW.ini", "Tarnwick.log"}) {
            const TWString from = in(program, name);
            if (!IFile::exists(from))
                continue;
            const TWString to = in(data, name);
            if (IFile::exists(to) || IFile::copyFile(from, to, true))
                IFile::unlink(from);
        }
    }
    const TWString marker = in(data, "maintain.txt");
    if (!IFile::exists(marker)) {
        IFile::unlink(in(program, "tw.twc"));
        IFile::unlink(in(program, "tw.twi"));
        if (std::FILE* f = Platform::openStream(marker.std(), "w")) {
            const TWString stamp = ITime::now().format("%x %X");
            std::fputs(stamp.c_str(), f);
            std::fclose(f);
        }
    }
    return true;
}

void AppSequencer::HandleOpenURL(const TWString& url)
{
    handleOpenURL(url, m_config, m_app != nullptr);
}

bool AppSequencer_Win32::isAlreadyRunning(const TWString& mutexName)
{
    m_uniqueInstance.setName(mutexName);
    // One copy per data folder, which resolveFolders made the working folder.
    const TWString folder = getCurrentFolder();
    m_uniqueInstance.setFolder(folder);
    TWString url;
    const bool hasUrl = m_options.has('o');
    if (hasUrl) {
        url = m_options.value('o');
        TW_LOG(LogLevel::Debug, "", "AppSequencer_Win32", "isAlreadyRunning", "Found -o " << maskUrlToken(url));
    }
    if (m_uniqueInstance.acquire()) {
        if (hasUrl)
            HandleOpenURL(url);
        return false;
    }
    const TWString shown = "'" + escapeRawBytes(folder.std()) + "'";
    m_instanceExitCode = 2;
    if (const UniqueInstance::Refusal refusal = m_uniqueInstance.refusal(); refusal != UniqueInstance::Refusal::Held) {
        m_instanceExitCode = 8;
        m_startProblem = "The data folder " + shown + " cannot be used: " + m_uniqueInstance.lockProblem() + ". " +
            lockAdvice(refusal, UniqueInstance::lockPath(folder), m_uniqueInstance.lockOwner()) +
            " Or start Tarnwick with a data folder of your own: tarnwick -d FOLDER.";
        TW_LOG(LogLevel::Error, "RT", "AppSequencer_Win32", "isAlreadyRunning", m_startProblem);
        return true;
    }
    const bool reached = m_uniqueInstance.findOtherInstance(true);
    const bool handed = reached && hasUrl && m_uniqueInstance.sendURL(url);
    const UniqueInstance::Peer& other = m_uniqueInstance.holder();
    const TWString process = other.pid > 0 ? "process " + std::to_string(other.pid) : TWString();
    if (reached) {
        const TWString answer = "Tarnwick already runs on the data folder " + shown +
            (process.empty() ? TWString() : " (" + process + ")") + ": its window was brought to the front" +
            (!hasUrl ? "." : handed ? ", and it took the URL." : ", but it did not take the URL.");
        TW_LOG(LogLevel::Note, "RT", "AppSequencer_Win32", "isAlreadyRunning", answer);
        // The answer to the start, on the terminal too (which shows no notes of the log).
        std::fprintf(stderr, "%s\n", answer.c_str());
        return true;
    }
    TWString who;
    if (!process.empty() || other.uid >= 0)
        who = " (" + process + (process.empty() || other.uid < 0 ? "" : " ") +
            (other.uid < 0 ? TWString() : "of user " + Platform::userName(other.uid)) + ")";
    m_startProblem = "Tarnwick already runs on the data folder " + shown + ", in another copy" + who +
        ", which did not answer this start: " + m_uniqueInstance.unanswered() +
        ". One copy at a time can use a data folder. Close the other copy (another user's copy is closed in that "
        "user's session, or by whoever looks after this computer) and start Tarnwick again; or start it with a data "
        "folder of your own: tarnwick -d FOLDER.";
    TW_LOG(LogLevel::Error, "RT", "AppSequencer_Win32", "isAlreadyRunning", m_startProblem);
    return true;
}

std::unique_ptr<IRTSplashScreen> AppSequencer_Win32::createSplashScreen()
{
    TWString font = "Liberation Sans";
    TWString banner = kDefaultBanner;
    if (m_app) {
        font = m_app->settings().getValue(AppSettings::AppConfig(), "SplashFont", IVariant(font)).toString();
        banner = m_app->settings().getValue(AppSettings::AppConfig(), "SplashBanner", IVariant(banner)).toString();
    }
    return std::make_unique<IRTSplashScreen>(m_instance, font, banner);
}

void AppSequencer_Win32::createNetwork(IRTSplashScreen* splash, IAppFramework& app)
{
    auto network = std::make_unique<ProgramServiceNetwork>(
        app.settings(), &app, [this, splash] { return runFirewallCheck(splash); }, m_cacheFolder);
    ProgramServiceNetwork* started = network.get();
    app.setNetwork(std::move(network));
    started->init(app.settings());
}

bool AppSequencer_Win32::runFirewallCheck(IRTSplashScreen* splash)
{
    bool result = true;
    try {
        IRTFirewallCheck check(m_instance, splash, m_app ? &m_app->settings() : nullptr);
        result = check.Check();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "RT", "AppSequencer_Win32", "runFirewallCheck", "Caught " << e);
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, "RT", "AppSequencer_Win32", "runFirewallCheck",
               "Caught std::exception: " << e.what());
    } catch (...) {
        TW_LOG(LogLevel::Error, "RT", "AppSequencer_Win32", "runFirewallCheck", "Caught unknown exception!");
    }
    return result;
}

std::unique_ptr<IWindow> AppSequencer_Win32::createWindow(const TWString& title, std::int32_t width,
                                                          std::int32_t height)
{
    return std::make_unique<IWindowSimpleWin32>(title, width, height, 0, 0, kWindowClassName);
}

bool AppSequencer_Win32::checkForUpdate(IRTSplashScreen* splash)
{
    return runUpdateCheck(splash);
}

bool AppSequencer_Win32::execUpdater(const TWString& programFolder, const TWString& programName)
{
    return execProgram(programFolder, programName);
}

bool AppSequencer_Win32::openDisplay()
{
    return Platform::startVideo();
}

TWString AppSequencer_Win32::displayProblem() const
{
    return Platform::videoFailure();
}

std::unique_ptr<AVideoCard> AppSequencer_Win32::createVideoCardObj(IWindow*, bool)
{
    // Text is drawn anti-aliased here.
    TW_LOG(LogLevel::Info, "Graphics", "AppSequencer_Win32", "createVideoCardObj", "System Font Smoothing is Enabled");
    // Without SDL's video there is no display to describe: start-up then ends (code 3).
    if (!Platform::startVideo())
        return nullptr;
    IVideoManagerWin32 manager(sdlDisplayLayer());
    return manager.getDefaultCard();
}

std::unique_ptr<TWAudio::AAudioEngine> AppSequencer_Win32::createAudioWavePlayer(IWindow*,
                                                                                 const std::vector<TWString>& engines)
{
    // What the sound libraries write to the standard error while the device opens (the
    // ALSA lines of a computer without sound) goes to the log file: the start says in its
    // own words what failed.
    Platform::StandardErrorCapture libraries;
    auto keepLibraryLines = [&libraries](int level) {
        const std::string said = libraries.take();
        std::size_t start = 0;
        while (start < said.size()) {
            std::size_t end = said.find('\n', start);
            if (end == std::string::npos)
                end = said.size();
            if (end > start)
                TW_LOG_DETAIL(
                    level, "RT", "AppSequencer_Win32", "createAudioWavePlayer",
                    "The sound library wrote: " << escapeRawBytes(std::string_view(said).substr(start, end - start)));
            start = end + 1;
        }
    };
    auto failed = [&keepLibraryLines](const char* cause) {
        keepLibraryLines(LogLevel::Warning);
        TWAudio::setAudioLastError("Audio Engine initialization failed!");
        TW_LOG_DETAIL(LogLevel::Error, "RT", "AppSequencer_Win32", "createAudioWavePlayer",
                      "Audio Engine initialization failed!");
        if (cause)
            TW_LOG_DETAIL(LogLevel::Error, "RT", "AppSequencer_Win32", "createAudioWavePlayer", "Caught " << cause);
    };
    try {
        std::unique_ptr<TWAudio::AAudioEngine> engine = TWAudio::makeAudioEngine();
        if (!engine) {
            keepLibraryLines(LogLevel::Warning);
            return nullptr;
        }
        engine->Initialize(engines.empty() ? TWString() : engines.front(), 20, TWAudio::AudioFormat{22050, 2, 1, 0, 1},
                           1000, 0.005f);
        keepLibraryLines(LogLevel::Info);
        return engine;
    } catch (const IException& e) {
        failed(e.toString().c_str());
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed(nullptr);
    }
    return nullptr;
}

bool AppSequencer_Win32::loadInitialScene()
{
    // Without its login scene the program has nothing to show: start-up ends with 6.
    return m_app && m_app->loadInitialScene();
}

std::unique_ptr<IAppFramework> AppSequencer_Win32::createApplication(const TWString& dataFolder)
{
    return std::make_unique<TarnwickApp>(m_argc, m_argv, m_config, dataFolder, *this);
}

} // namespace TW
