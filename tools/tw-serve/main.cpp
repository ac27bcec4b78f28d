// The download service "Download" on one listener, for users and tests.
//
//   tw-serve (--config INI | --root DIR --version N) --listen HOST:PORT --port-file F
//            --lifetime S [--runtime-version V]
//     With --config, serves the store chain of INI ([Download]) under its [AppConfig]
//     publish hosts (DownloadPublishHosts) and limits (the serving limits and those of
//     the download service); with --root, serves DIR's files where they lie, at
//     version N (nothing is copied or written). Writes the bound port to F and
//     ends after S seconds or on SIGTERM/SIGINT. Exit 0, 2 on bad usage, 1 when the
//     stores or the listener could not be had.
#include "assets/AssetStore.h"
#include "distribution/Download.h"
#include "distribution/StoreFolder.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/Listener.h"
#include "net/NetApp.h"
#include "net/ServingLimits.h"

#include "ToolCommandLine.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TW;
namespace fs = std::filesystem;

namespace {

// Runs one download service from start to clean stop. main() checks the command line before it
// sets up any store, then fills the asset store chain either from an INI or from one scanned
// folder, registers the service under its name, opens the listener and publishes the port. From
// then on the main thread only waits for a signal or the end of the lifetime. Failures inside the
// try block arrive as exceptions, become status 1 and still pass through the shutdown calls at the
// end.
const ToolCommandLine::Usage
    kUsage("tw-serve",
           "usage: tw-serve (--config INI | --root DIR --version N) --listen HOST:PORT --port-file F\n"
           "                --lifetime S [--runtime-version V]\n"
           "  Serves INI's store chain ([Download]), or the files of DIR at version N, through the download\n"
           "  service \"Download\" on HOST:PORT (its bound port written to F), until S seconds have passed or\n"
           "  SIGTERM or SIGINT comes; --runtime-version: the runtime version it reports.\n"
           "Exit 0; 1 when the stores or the listener could not be had; 2 on a bad command line.\n");

int serveUsage(const char* why)
{
    return kUsage.bad(why);
}

// Accepts text only if strtol consumes all of it and the value lies in low..high: "80" passes,
// "80x" stops at the x and fails, and an empty text is refused first. The value is stored in out
// even when the range check fails, so out counts only after a true return.
bool serveNumber(const std::string& text, long low, long high, long& out)
{
    if (text.empty())
        return false;
    // strtol reports overflow through errno alone and does not clear it on success, so an old
    // value would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

// Waits for SIGTERM or SIGINT (blocked in every thread) or the end of the lifetime.
void serveUntilStopped(const sigset_t& stopSignals, long seconds)
{
    // sigtimedwait returns a signal number, or -1 with EAGAIN once the time is up; both end the
    // loop. Only an interruption by some other signal's handler makes it wait again.
    timespec left{seconds, 0};
    while (::sigtimedwait(&stopSignals, nullptr, &left) < 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::map<std::string, std::string> options;
    // Each option takes the next argument as its value, whatever it looks like, and a repeated
    // option keeps the last one. An option at the very end has no value and falls into the usage
    // error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--config" || arg == "--root" || arg == "--version" || arg == "--listen" ||
             arg == "--port-file" || arg == "--lifetime" || arg == "--runtime-version") &&
            i + 1 < argc)
            options[arg] = argv[++i];
        else
            return serveUsage(("unexpected argument " + arg).c_str());
    }
    const bool fromConfig = options.count("--config") != 0;
    // The two flags are equal when both options are given and when neither is, so one comparison
    // refuses both cases.
    if (fromConfig == (options.count("--root") != 0))
        return serveUsage("give --config or --root");
    long version = 0;
    // operator[] adds an empty entry for an option that was not given, and serveNumber refuses
    // empty text; a missing option and an empty one so end in the same message.
    if (!fromConfig && !serveNumber(options["--version"], 0, INT32_MAX, version))
        return serveUsage("--root needs --version N");
    long lifetime = 0;
    if (!serveNumber(options["--lifetime"], 1, 86400, lifetime))
        return serveUsage("--lifetime needs seconds");
    if (options["--port-file"].empty())
        return serveUsage("--port-file is missing");
    // -1 stands for "leave the default alone", so giving -1 outright has the same effect as
    // leaving the option out.
    long runtimeVersion = -1;
    if (options.count("--runtime-version") && !serveNumber(options["--runtime-version"], -1, INT32_MAX, runtimeVersion))
        return serveUsage("--runtime-version is not a number");
    const std::string listen = options["--listen"];
    // The last colon splits host and port, so colons inside the host survive: "[::1]:8080" gives
    // "[::1]" and 8080. An empty host is refused; port 0 is allowed and leaves the choice to the
    // system.
    const std::size_t colon = listen.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 || !serveNumber(listen.substr(colon + 1), 0, 65535, port))
        return serveUsage("--listen needs HOST:PORT");

    // Blocked before the stores, the listener or the logger are set up, because new threads
    // inherit the mask. A thread with these signals unblocked could take one with its default
    // action, which ends the process without the shutdown below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The mask has every bit from 0 up to that of Info set: 1 shifted by Info + 1, less one.
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Info + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");

    int status = 0;
    try {
        std::unique_ptr<ConfigFile> config;
        TWString publishHosts("127.0.0.0/8");
        if (fromConfig) {
            config = std::make_unique<ConfigFile>(TWString(options["--config"]), 0);
            // A false result is only reported; the run goes on with the stores that were built.
            if (!AssetStore::initialize(*config, "Download"))
                std::fprintf(stderr, "tw-serve: some stores of %s could not be built\n", options["--config"].c_str());
            publishHosts = config->getValue("AppConfig", "DownloadPublishHosts", "127.0.0.0/8").toString();
            ServingLimits::readSettings(*config, "AppConfig");
            Download_i::readSettings(*config, "AppConfig");
        } else {
            auto store = makeCounted<FolderStore>(options["--root"], static_cast<std::int32_t>(version));
            std::vector<std::string> skipped;
            std::string error;
            // The folder is scanned before the store joins the path, so an unreadable folder ends
            // the run with status 1 and no half-filled store is ever asked.
            if (!store->scan(skipped, error))
                throw IException(1, "cannot read " + options["--root"] + ": " + error);
            for (const std::string& name : skipped)
                std::fprintf(stderr, "tw-serve: %s is too large to serve\n", name.c_str());
            AssetStore::addStoreToPath(CountedPointer<StoreBackend>(store), AssetStore::DefaultPath);
        }
        if (runtimeVersion != -1)
            AssetStore::defaultRuntimeVersion(static_cast<std::int32_t>(runtimeVersion));

        // Declared after config and inside the try block, so it is destroyed before config and
        // before the asset stores are shut down, on the error path too.
        ConnectionManager manager;
        // Registered before the listener is added, so that the first request already finds the
        // service.
        ConnectionManager::registerInterface(makeCounted<Download_i>("Download", publishHosts, TWString()));
        // The library's set-up: a fixed port is taken again at once after a crash.
        Endpoint bound(TWString(listen.substr(0, colon)), static_cast<std::uint16_t>(port));
        ISocket socket = createListeningSocket(bound, ISocket::KindTcp);
        if (!socket.valid())
            throw IException(3079, "cannot listen on " + listen);
        manager.addListener(bound, socket, TWString(), false, true, nullptr);
        // The temporary stream is closed at the end of this statement, so the rename moves a
        // complete file into place. A script polling for the port file sees either no new file or
        // the whole port number, and by then the listener is up.
        std::ofstream(options["--port-file"] + ".tmp") << bound.port() << '\n';
        fs::rename(options["--port-file"] + ".tmp", options["--port-file"]);
        serveUntilStopped(stopSignals, lifetime);
        ConnectionManager::clearInterfaces();
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-serve: %s\n", e.toString().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tw-serve: %s\n", e.what());
        status = 1;
    }
    // Reached after success and failure alike. The loggers go last, so that the two shutdown steps
    // before them can still log.
    AssetStore::deinitialize();
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
