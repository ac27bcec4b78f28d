// Runs script classes with the program's natives, for users and tests.
//
//   tw-ovorun --classes DIR [--data DIR] [--store DIR --scene [PROJECT.]SCENE] [--seconds S]
//             [--login USER PASSWORD DOMAIN [-i FILE [-s SECTION]]] [--udp PORT] CLASS [ARG...]
//     Reads the class files (NAME.twcls) of DIR into a class store, makes the
//     interpreter with the program's native bindings, and prints what CLASS's static
//     "String run(String[])" answers for the arguments ("null" for null). The log
//     goes to the data folder's Tarnwick.log, its settings come from the folder's
//     TW.Ini (default: a new folder in the temporary folder, removed at the end as
//     everything else the run made there).
//     The runtime runs headless (offscreen SDL, OpenAL's null back-end, unless
//     SDL_VIDEODRIVER or ALSOFT_DRIVERS say otherwise) with the program's services;
//     a scene (project "Tests" when none is named) is read from the folder store,
//     submitted, and its node handle comes first among the arguments; an argument
//     "@NAME" becomes the handle of the scene's first node of that name (0 for none). --seconds then runs real-time frames for up to S seconds, stopping
//     at the first non-null answer (printed) of CLASS's static "String poll()".
//     The application side runs as the program's does: the network started on the
//     data folder's settings (listeners off whatever they say) and a user session
//     for the login natives; --login signs USER in before CLASS runs. -i and -s are
//     the program's: a local activity-graph definition file (and its section) that
//     the login adds to the user's schedule.
//     --udp PORT adds the datagram listener "udp" of local discovery on the port whatever the listener
//     settings (for tests inside a network namespace of their own).
//     The data folder is the cache folder too; prints go to its TW.Ini's [Print]
//     PrintFile, print previews to its "preview.pdf".
//     Exit 0; 1 after a script error (its text on stderr) or a failed --login; 2 for bad usage, a
//     missing class or method, or a scene that cannot be read.
//   tw-ovorun --list-natives
//     Prints every bound "class.method", one a line.
#include "app/ProgramServices.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "graphics/Print.h"
#include "natives/NativeBuilders.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/JObject.h"
#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/NodeHandles.h"

#include "OvorunApp.h"
#include "SceneRun.h"
#include "ToolCommandLine.h"
#include "net/PeerGroup.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>

using namespace TW;
namespace fs = std::filesystem;

namespace {

const ToolCommandLine::Usage
    kUsage("tw-ovorun",
           "usage: tw-ovorun --classes DIR [--data DIR] [--store DIR --scene [PROJECT.]SCENE] [--seconds S]\n"
           "                 [--login USER PASSWORD DOMAIN [-i FILE [-s SECTION]]] [--udp PORT] CLASS [ARG...]\n"
           "       tw-ovorun --list-natives\n"
           "  Runs CLASS's static \"String run(String[])\" from the class files of DIR with the program's natives\n"
           "  and prints its answer. The data folder (default: a new temporary one, removed at the end) gives the\n"
           "  settings (TW.Ini) and gets the log. --store and --scene submit a scene read from a folder store\n"
           "  first (its handle comes first among the arguments; \"@NAME\" stands for a node's); --seconds runs\n"
           "  frames for up to S seconds until \"String poll()\" answers (or SIGINT or SIGTERM comes). --login\n"
           "  signs USER in first (-i and -s as the program's).\n"
           "  --udp adds the discovery listener on PORT. --list-natives prints every bound \"class.method\".\n"
           "Exit 0; 1 after a script error or a failed --login; 2 on a bad command line, a missing class or\n"
           "method, or a scene that cannot be read.\n");

int usage(const std::string& why)
{
    return kUsage.bad(why);
}

// Script errors on stderr as they are logged.
class StderrLogger : public Logger {
public:
    StderrLogger() : Logger(1 << LogLevel::Error | 1 << 2 | 1 << 1, 0x1F) { }
    bool write(int, const TWString& line) override
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        errors = true;
        return true;
    }
    bool errors = false;
};

// The class files of a folder in a SQLite store of a temporary folder.
class FolderClasses {
public:
    // The class store's settings win over the same keys of the data folder's TW.Ini.
    FolderClasses(const fs::path& work, const fs::path& data) : m_work(work)
    {
        auto own = std::make_unique<MemoryConfigFile>();
        own->setValue("Download", "assetSearchPath", "localStore");
        own->setValue("localStore", "type", "sqlite");
        own->setValue("localStore", "name", "classes");
        own->setValue("localStore", "filename", TWString((work / "classes.db").string()));
        m_config.addLayer(std::move(own), 1);
        m_config.addLayer(std::make_unique<ConfigFile>(TWString((data / "TW.Ini").string()), 1), 4);
    }
    ~FolderClasses()
    {
        m_store.reset();
        AssetStore::deinitialize();
    }
    FolderClasses(const FolderClasses&) = delete;
    FolderClasses& operator=(const FolderClasses&) = delete;

    bool load(const fs::path& dir, std::string& why)
    {
        if (!AssetStore::initialize(m_config, "Download")) {
            why = "the class store could not be made";
            return false;
        }
        m_store = AssetStore::cachedStore("localStore");
        auto* local = dynamic_cast<LocalStore*>(m_store.get());
        std::error_code ec;
        if (!local || !fs::is_directory(dir, ec)) {
            why = "no class folder " + dir.string();
            return false;
        }
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().extension() != ".twcls")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const TWString name = JClassLoader::fileNameOf(NameAtomTable::intern(entry.path().stem().string()));
            auto handle = local->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size())));
            if (!handle ||
                handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0) !=
                    static_cast<std::int32_t>(bytes.size())) {
                why = "cannot store " + entry.path().string();
                return false;
            }
        }
        return true;
    }

private:
    fs::path m_work;
    LayeredConfigFile m_config;
    CountedPointer<StoreBackend> m_store;
};

int listNatives()
{
    const auto builders = installNativeBuilders();
    Interpreter vm;
    for (const TWString& name : vm.natives().boundNames())
        std::printf("%s\n", name.c_str());
    return 0;
}

bool hasStatic(JClass* cls, const char* name, const char* signature)
{
    const NameAtom n = NameAtomTable::intern(name), sig = NameAtomTable::intern(signature);
    for (JMethod* m : cls->m_methodTable)
        if (m->m_name == n && m->m_signature == sig && m->isStatic())
            return true;
    return false;
}

const char* const kRunSignature = "([Lovo.lang.String;)Lovo.lang.String;";
const char* const kPollSignature = "()Lovo.lang.String;";

// Calls a static String method; 1 after a script error, else 0 with the answer
// printed unless it is null and `quietNull`.
int callStatic(Interpreter& vm, JClass* cls, const char* name, const std::vector<std::int32_t>& args, bool quietNull,
               bool& answered)
{
    const std::uint64_t before = Interpreter::errorCount();
    IVariant result;
    std::int32_t raw = 0;
    vm.executeMethod(result, cls, 0, NameAtomTable::intern(name), args, true, &raw);
    if (Interpreter::errorCount() != before)
        return 1;
    answered = raw != 0;
    if (answered || !quietNull)
        std::printf("%s\n", raw == 0 ? "null" : result.toString().c_str());
    std::fflush(stdout);
    return 0;
}

// Loads the class and runs its run(String[]) with the arguments; the class comes
// back for a later poll.
int runClass(Interpreter& vm, const std::string& className, const std::vector<std::string>& args, JClass*& cls)
{
    vm.loader().loadCoreClasses();
    cls = vm.loader().LoadClassFile(NameAtomTable::intern(className), {});
    if (!cls)
        return usage("class " + className + " not found");
    if (!hasStatic(cls, "run", kRunSignature))
        return usage("class " + className + " has no static String run(String[])");
    vm.loader().initClass(cls, {});
    const std::int32_t array =
        vm.newObjectArray(static_cast<std::int32_t>(args.size()), NameAtomTable::intern("ovo.lang.String"));
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::int32_t s = vm.newString(TWString(args[i]));
        auto* a = static_cast<JArray*>(vm.entryOf(array)->data);
        std::memcpy(a->bytes() + 4 * i, &s, 4);
    }
    bool answered = false;
    return callStatic(vm, cls, "run", {array}, false, answered);
}

struct SceneOptions {
    std::string store, scene;
    double seconds = 0;
    std::string data;
    // --login: user, password, domain.
    std::vector<std::string> login;
    // -i and -s.
    std::string graphFile, graphSection;
    // --udp: the discovery listener's port (-1: none).
    long udpPort = -1;
};

// SIGINT and SIGTERM become SDL's quit event once the video runs, SIGHUP and SIGQUIT the
// platform's quit flag: either ends the frames, as either ends the program's main loop.
bool quitAsked()
{
    if (Platform::quitRequested())
        return true;
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_PumpEvents();
    return SDL_HasEvent(SDL_QUIT) == SDL_TRUE;
}

// The session signs the user in while frames run; false (with the reason on
// stderr) when the attempt ends with another code or takes over a minute.
bool signIn(OvoRun::OvorunApp& app, TwScene::OffscreenScene& runner, const std::vector<std::string>& login)
{
    OvoRun::LoginOutcome outcome;
    app.userSession()->LoginUser(TWString(login[0]), TWString(login[1]), TWString(login[2]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!outcome.code && std::chrono::steady_clock::now() < deadline && !quitAsked())
        runner.step();
    if (!outcome.code || *outcome.code != 0 || !app.userSession()->isLoggedIn()) {
        std::fprintf(stderr, "tw-ovorun: the login of %s failed (%s)\n", login[0].c_str(),
                     outcome.code ? std::to_string(*outcome.code).c_str() : "no answer");
        return false;
    }
    return true;
}

// The runtime headless with the program's services: the scene read, submitted
// and its node handle first among the arguments; then the timed frames.
int runWithRuntime(const SceneOptions& options, const std::string& className, std::vector<std::string> args)
{
    // The user's choice of drivers stands.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    ProgramServices services;
    // Prints go to the data folder's [Print] PrintFile, previews into the data folder.
    ConfigFile printConfig(TWString((fs::path(options.data) / "TW.Ini").string()), 1);
    PdfPrintServices printing(printerSettingsFrom(printConfig, TWString(options.data)));
    ScopedInstall<IPrintServices*> printInstalled(&setPrintServices, &printing);
    setCacheDir(TWString(options.data));
    OvoRun::OvorunApp app{fs::path(options.data), options.graphFile, options.graphSection};
    TwScene::RunOptions run;
    run.store = options.store;
    run.scene = options.scene;
    run.realtime = true;
    run.app = &app;
    TwScene::OffscreenScene runner(run);
    app.startSession(&runner.runtime());
    ISocket discoverySocket;
    if (options.udpPort >= 0) {
        auto port = static_cast<std::uint16_t>(options.udpPort);
        NetApp::connMgr().addDatagramListener(discoverySocket, port, "udp", nullptr);
    }
    // The runtime's shutdown logs the user out; the session it would make then has no runtime.
    struct Detach {
        OvoRun::OvorunApp& app;
        ~Detach() { app.detachRuntime(); }
    } detach{app};
    auto* vm = dynamic_cast<Interpreter*>(theRuntime() ? theRuntime()->interpreter() : nullptr);
    if (!vm) {
        std::fprintf(stderr, "tw-ovorun: the runtime has no interpreter\n");
        return 1;
    }
    if (!options.scene.empty()) {
        if (!runner.load())
            return 2;
        // The first frame submits the scene.
        runner.step();
        // "@NAME" stands for the handle of the scene's first node of that name (0 for none).
        for (std::string& arg : args)
            if (arg.size() > 1 && arg[0] == '@') {
                ISceneGNode* node = runner.findNode(arg.substr(1));
                arg = std::to_string(node ? NodeHandles::handleOf(node) : 0);
            }
        args.insert(args.begin(), std::to_string(NodeHandles::handleOf(runner.scene())));
    }
    if (!options.login.empty() && !signIn(app, runner, options.login))
        return 1;
    JClass* cls = nullptr;
    int status = runClass(*vm, className, args, cls);
    if (status != 0 || options.seconds <= 0)
        return status;
    const bool polls = hasStatic(cls, "poll", kPollSignature);
    const auto frames = static_cast<std::uint64_t>(std::ceil(options.seconds * 1000.0 / run.frameMs));
    for (std::uint64_t n = 0; n < frames && !quitAsked(); ++n) {
        runner.step();
        bool answered = false;
        if (polls && (status = callStatic(*vm, cls, "poll", {}, true, answered)) != 0)
            return status;
        if (answered)
            break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string classes, data, className;
    std::vector<std::string> args;
    SceneOptions scene;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!className.empty()) {
            args.push_back(a);
        } else if (kUsage.helpAt(a)) {
            // Arguments after the class are the script's own.
            return 0;
        } else if (a == "--login") {
            if (i + 3 >= argc)
                return usage("--login needs USER PASSWORD DOMAIN");
            scene.login.assign(argv + i + 1, argv + i + 4);
            // The password is no longer shown among the process's arguments (ps).
            CommandLineOptions::hideArgument(argv[i + 2]);
            i += 3;
        } else if (a == "--list-natives") {
            return listNatives();
        } else if (a == "-i" || a == "-s") {
            if (++i >= argc || !*argv[i])
                return usage(a + " needs a value");
            (a == "-i" ? scene.graphFile : scene.graphSection) = argv[i];
        } else if (a == "--classes" || a == "--data" || a == "--store" || a == "--scene") {
            if (++i >= argc || !*argv[i])
                return usage(a + " needs a value");
            (a == "--classes" ? classes : a == "--data" ? data : a == "--store" ? scene.store : scene.scene) = argv[i];
        } else if (a == "--udp") {
            char* end = nullptr;
            scene.udpPort = ++i < argc ? std::strtol(argv[i], &end, 10) : -1;
            if (!end || *end || scene.udpPort < 0 || scene.udpPort > 65535)
                return usage("--udp needs a port");
        } else if (a == "--seconds") {
            char* end = nullptr;
            scene.seconds = ++i < argc ? std::strtod(argv[i], &end) : 0;
            // Up to a day of frames.
            if (!end || *end || !(scene.seconds > 0 && scene.seconds <= 86400))
                return usage("--seconds needs a number of seconds above 0");
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option " + a);
        } else {
            className = a;
        }
    }
    if (classes.empty() || className.empty())
        return usage("a class folder and a class are needed");
    if (scene.store.empty() != scene.scene.empty())
        return usage("--store and --scene go together");

    std::error_code ec;
    // The folders the run makes in the temporary folder go with it.
    const fs::path temporary = fs::temp_directory_path(ec);
    struct MadeFolders {
        std::vector<fs::path> made;
        ~MadeFolders()
        {
            std::error_code ignored;
            for (const fs::path& folder : made)
                fs::remove_all(folder, ignored);
        }
    } madeFolders;
    const auto makeTemporary = [&](const char* prefix, fs::path& out) {
        std::string pattern = (temporary / (std::string(prefix) + "XXXXXX")).string();
        if (temporary.empty() || !::mkdtemp(pattern.data()))
            return false;
        out = pattern;
        madeFolders.made.push_back(out);
        return true;
    };
    if (data.empty()) {
        fs::path made;
        if (!makeTemporary("tw-ovorun-", made))
            return usage("cannot make a data folder");
        data = made.string();
    }
    fs::create_directories(data, ec);
    scene.data = data;
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(TWString((fs::path(data) / "Tarnwick.log").string()),
                                                                   parseLogLevelMask("debug", false), 0x1F)),
                      "");
    auto errors = makeCounted<StderrLogger>();
    AppLog::addLogger(SmartPointer<Logger>(errors), "Script");

    fs::path work;
    if (!makeTemporary("tw-ovorun-store-", work))
        return usage("cannot make a work folder");
    int status = 0;
    try {
        FolderClasses store(work, data);
        std::string why;
        if (!store.load(classes, why)) {
            status = usage(why);
        } else {
            status = runWithRuntime(scene, className, args);
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-ovorun: %s\n", e.toString().c_str());
        status = 1;
    }
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    AppLog::clearLoggers(2, "");
    return status;
}
