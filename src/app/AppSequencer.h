#pragma once
// The start-up sequencer: it owns the command line, the layered configuration
// and the application object, and runs the program's life in three phases on
// the main thread. Execute runs the start-up steps in order and ends at the
// first that fails with that step's exit code; RunGameLoop runs the main loop;
// Cleanup always runs last. Each step is a virtual operation, so that the
// desktop specialisation (AppSequencer_Win32) and tests supply their own.
//
// Exit codes: 0 normal end (or the service start), 1 preInit failed or a
// re-execution after an update failed, 2 another instance runs or an exception
// left a step or the main loop, 3 no video card, 4 no audio engine, 5 the
// framework did not start, 6 the initial scene, 7 DPI awareness, 8 the folders (or a
// file of the program in the data folder this user cannot write), 9 the registry layer or TW.Ini, 10 the program-folder
// maintenance, 11 a command line the program does not read (an unknown option, a missing value).
#include "app/AppHooks.h"
#include "app/SingleInstance.h"
#include "app/StandIns.h"
#include "runtime/AudioServices.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "runtime/DisplaySettings.h"

#include <memory>

namespace TW {

class IAppFramework;
class IWindow;

class AppSequencer {
public:
    static constexpr const char* kOptions = "i:s:u:p:r:d:a:o:l";
    // The options whose values are secrets (a password, a URL that carries a sign-on
    // token): taken out of the process's arguments once parsed.
    static constexpr const char* kSecretOptions = "po";
    // The exit code of a command line the program does not read.
    static constexpr int kBadCommandLine = 11;
    // The options the program reads, for --help and the report of a bad command line.
    static constexpr const char* kUsage =
        "Usage: tarnwick [-d data-folder] [-o url] [-r login-scene] [-u user] [-p password] [-l]\n"
        "                [-i activity-file [-s section]] [-a value] [activity-file ...]\n";
    // What --help prints: the usage and what each option does.
    static constexpr const char* kOptionsHelp =
        "  -d FOLDER   the data folder: TW.Ini, Tarnwick.log, the cache and the local stores (made when missing;\n"
        "              default: the program's own folder)\n"
        "  -o URL      a URL to open, such as tarnwick://doSSO/?token=TOKEN (a single-sign-on login); when\n"
        "              another copy runs on the same data folder it gets the URL and this one ends (like -p,\n"
        "              seen by other users while the program starts)\n"
        "  -r SCENE    the login scene to start (default: [AppConfig] LoginScene, \"Main.TarnwickLogin\")\n"
        "  -u USER     the user name the login starts with\n"
        "  -p PASSWORD the password the login starts with. Other users of the computer can see it (ps) while\n"
        "              the program starts, until it has read it: typing it in the login scene is safer\n"
        "  -l          logs in at once with them\n"
        "  -i FILE     after the login, starts the learner at an activity-graph definition of this file:\n"
        "  -s SECTION  the definition of that section (without -s, the file's node \"main\")\n"
        "  -a VALUE    accepted and ignored\n"
        "  activity-file  a definition file (\".sdf\"): its first \"_entry_def\" section stands for -i and -s\n"
        "  --help      prints this and ends\n"
        "Exit codes: 0 a normal end; 1 a new version was installed and would not start; 2 another copy runs\n"
        "on the data folder, or a fatal error; 3 no video; 4 no audio device; 5 the runtime did not start;\n"
        "6 no login scene could be loaded; 8 the data folder cannot be used; 9 the configuration could not\n"
        "be read; 10 the program folder's upkeep failed; 11 a bad command line.\n"
        "Without a display try SDL_VIDEODRIVER=offscreen; without a sound device ALSOFT_DRIVERS=null.\n";
    // The build number [AppConfig] CurrentVersion records.
    static constexpr std::int32_t kBuildNumber = 852;

    // Parses the command line; an unknown option or a missing value is reported by
    // Execute, which then ends with kBadCommandLine. The configuration starts empty.
    AppSequencer(void* instance, int argc, char** argv);
    virtual ~AppSequencer();
    AppSequencer(const AppSequencer&) = delete;
    AppSequencer& operator=(const AppSequencer&) = delete;

    // Execute, RunGameLoop unless running as a service, Cleanup; the exit code.
    virtual int run();
    virtual int Execute();
    virtual int RunGameLoop();
    virtual int Cleanup();

    virtual bool preInit() { return true; }
    // The folders (the command line's -d only here).
    virtual bool resolveFolders(TWString& dataFolder, TWString& cacheFolder);
    virtual bool getConfiguredFolders(TWString& dataFolder, TWString& cacheFolder);
    virtual bool setProcessDPIAware() { return true; }
    virtual bool isAlreadyRunning(const TWString& mutexName) = 0;
    // Whether a display to show the start on can be had; the start ends with 3
    // without one, logging why (naming the displays tried).
    virtual bool openDisplay() { return true; }
    virtual TWString displayProblem() const { return "No display could be opened."; }
    // Runs a product URL's command (a handed-over one, or the first instance's own
    // -o); a "doSSO" token reaches the session configuration, and a login message
    // is posted once the application object exists.
    virtual void HandleOpenURL(const TWString& url);
    virtual int runAsService() { return 0; }
    virtual std::unique_ptr<IRTSplashScreen> createSplashScreen() = 0;
    virtual void getDisplaySettings(DisplaySettings& out);
    virtual void createNetwork(IRTSplashScreen* splash, IAppFramework& app) = 0;
    virtual std::unique_ptr<IWindow> createWindow(const TWString& title, std::int32_t width, std::int32_t height) = 0;
    virtual bool checkForUpdate(IRTSplashScreen* splash) = 0;
    virtual bool execUpdater(const TWString& programFolder, const TWString& programName) = 0;
    // The process-wide exit handlers; after them no name atom is valid, so
    // tests that run start-up and clean-up in-process give their own.
    virtual void runExitHandlers();
    virtual std::unique_ptr<AVideoCard> createVideoCardObj(IWindow* window, bool fullScreen) = 0;
    virtual std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer(IWindow* window,
                                                                         const std::vector<TWString>& engines) = 0;
    virtual bool loadInitialScene() = 0;
    virtual bool startApplication();
    virtual bool addRegistryConfig() { return true; }
    // A session layer (priority 1) over the file layer of the data folder's file (priority 4).
    virtual bool loadIni(const TWString& dataFolder, const TWString& fileName);
    virtual bool createProgramFiles() { return true; }
    // The application object (TarnwickApp in the program).
    virtual std::unique_ptr<IAppFramework> createApplication(const TWString& dataFolder) = 0;

    // "Global\Tarnwick_" + the lower-cased working folder ('.', '/', ':' and '\'
    // made '_') + "_tw_twc".
    static TWString uniqueInstanceName(const TWString& workingFolder);

    CommandLineOptions& options() { return m_options; }
    LayeredConfigFile& configuration() { return m_config; }
    IAppFramework* application() const { return m_app.get(); }
    bool runAsServiceFlag() const { return m_runAsService; }
    // Set by a finished background update: Cleanup re-executes the program.
    bool restartAfterUpdate() const { return m_restartAfterUpdate; }
    void setRestartAfterUpdate(bool restart) { m_restartAfterUpdate = restart; }
    // The text for a manual update of the kind; whether the program should restart.
    static bool getUpdateMessage(std::int32_t kind, TWString& text);
    const DisplaySettings& displaySettings() const { return m_display; }
    const TWString& mutexName() const { return m_mutexName; }
    // Whether the data folder held TW.Ini when the start read it.
    bool iniFound() const { return m_iniFound; }
    int argc() const { return m_argc; }
    char** argv() const { return m_argv; }
    // Hides the start's splash screen while there is one (before a box of the start,
    // which the splash would cover).
    void hideStartupSplash();
    // How long the start waited for the splash to be seen its 2 seconds (ms).
    std::uint32_t splashWaitMs() const { return m_splashWaitMs; }
    // The main loop's first frame is on the screen: the splash that a good start
    // kept up goes now.
    void firstFramePresented();
    bool holdsSplash() const { return m_heldSplash != nullptr; }

protected:
    // The start-up update check and the re-execution, shared by the desktop
    // sequencer and tests' sequencers.
    bool runUpdateCheck(IRTSplashScreen* splash);
    bool execProgram(const TWString& programFolder, const TWString& programName);
    // A script asked for a restart: the program again with its own arguments
    // (returns only when that fails, after the box).
    virtual bool restartProgram();
    // After a failed step or an exception: the application object's shutdown, then it goes.
    void dropApplication(bool shutDown);
    // A start that ends before anything is on the screen (the problem already
    // logged): told in the box too where a display can be opened.
    void showStartFailure(const TWString& problem);
    // The box "Fatal Error!" for an exception that left a phase.
    void reportFatal(const char* method, const TWString* exceptionText);

    DisplaySettings m_display;
    void* m_instance;
    CommandLineOptions m_options;
    LayeredConfigFile m_config;
    bool m_runAsService = false;
    int m_argc;
    char** m_argv;
    // The arguments as given, secrets too, for a restart: argv no longer shows the secrets.
    std::vector<std::string> m_arguments;
    std::unique_ptr<IAppFramework> m_app;
    // The cache folder start-up resolved (the login cache lives under it).
    TWString m_cacheFolder;
    TWString m_mutexName;
    bool m_restartAfterUpdate = false;
    // What is wrong with the command line ("" when nothing); --help was asked for.
    TWString m_commandLineProblem;
    bool m_helpAsked = false;
    IRTSplashScreen* m_splash = nullptr;
    // After a good start, until the main window's first frame.
    std::unique_ptr<IRTSplashScreen> m_heldSplash;
    // What ended the start before a window was made ("" when nothing did).
    TWString m_startProblem;
    // The exit code when isAlreadyRunning ends the start: 2, or 8 for a lock this user
    // cannot open that no copy holds.
    int m_instanceExitCode = 2;
    bool m_iniFound = false;
    std::uint32_t m_splashWaitMs = 0;
};

// The desktop sequencer of the program.
class AppSequencer_Win32 : public AppSequencer {
public:
    AppSequencer_Win32(void* instance, int argc, char** argv);

    // Takes the single-instance lock; when another instance holds it, brings
    // that one to the front, hands it the -o URL and answers true. A copy that does
    // not answer, and a lock that cannot be opened, are told (the start's problem).
    bool isAlreadyRunning(const TWString& mutexName) override;
    UniqueInstance& uniqueInstance() { return m_uniqueInstance; }
    std::unique_ptr<IRTSplashScreen> createSplashScreen() override;
    void createNetwork(IRTSplashScreen* splash, IAppFramework& app) override;
    std::unique_ptr<IWindow> createWindow(const TWString& title, std::int32_t width, std::int32_t height) override;
    bool checkForUpdate(IRTSplashScreen* splash) override;
    bool execUpdater(const TWString& programFolder, const TWString& programName) override;
    std::unique_ptr<AVideoCard> createVideoCardObj(IWindow* window, bool fullScreen) override;
    std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer(IWindow* window,
                                                                 const std::vector<TWString>& engines) override;
    bool loadInitialScene() override;
    std::unique_ptr<IAppFramework> createApplication(const TWString& dataFolder) override;
    // The network's bound call: the firewall check's answer, true when it throws.
    bool runFirewallCheck(IRTSplashScreen* splash);
    // SDL's video on the session's display (or the one SDL_VIDEODRIVER names).
    bool openDisplay() override;
    TWString displayProblem() const override;

    // The registry layer at priority 5.
    bool addRegistryConfig() override;
    // -d, else [AppConfig] DataDir; CacheDir; AddSubDir appended (to the data
    // folder only when -d did not name it). Read from the command line and the
    // layers present so far (the registry's).
    bool getConfiguredFolders(TWString& dataFolder, TWString& cacheFolder) override;
    // Moves "TW.ini" and "Tarnwick.log" from the program's folder to the data
    // folder, and on the first start with a data folder deletes "tw.twc" and
    // "tw.twi" from the program's folder and writes "maintain.txt". File errors
    // are ignored; always true.
    bool createProgramFiles() override;

protected:
    // The registry layer (tests give theirs).
    virtual std::unique_ptr<AConfigFile> createRegistryConfig();
    // The program's folder (tests give theirs).
    virtual TWString programFolder();

private:
    UniqueInstance m_uniqueInstance;
    // The application object and self-update reach the lock and the window
    // through these while the sequencer lives.
    ScopedInstall<InstanceLockRelease> m_lockRelease{&setInstanceLockRelease, &releaseInstanceLock};
    ScopedInstall<InstanceWindowPublisher> m_windowPublisher{
        &setInstanceWindowPublisher, [this](IWindow* window) {
            if (window)
                (void)m_uniqueInstance.publishWindow(window);
            else
                m_uniqueInstance.withdrawWindow();
        }};
};

} // namespace TW
