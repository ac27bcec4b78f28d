// The maker's services stood in on the project's network layer, for tests and for
// trying the program against something real.
//
//   tw-standin --config INI [--config INI...] --listen HOST:PORT --port-file F [--log FILE]
//              [--dump-dir DIR] [--upload-dir DIR] --lifetime S
//
// Later INIs add to and override the first one.
// Serves on one listener "NameServer" (every service below is on this listener),
// "NetSecurity" when [Standin] SecurityKey names a PEM private key (relative to the
// INI's folder), "Security" over the INI's users and domains (see
// SecurityServant.cpp), the listen proxy "Proxy" (ProxyServant.cpp), "Email", "SuperLog",
// "UserStatus", "CachedObjectProxy" (CachedObjectServant.cpp) and "Supervisor" over the projects
// (SupervisorServant.cpp). FILE gets one flushed line per request; DIR (made when missing) each request's
// bytes as "<interface>.<command>.<n>"; the upload DIR (made when missing) the uploaded
// logs as "upload-<n>.gz". Writes the bound port
// to F, ends after S seconds or on SIGTERM/SIGINT. SIGUSR1 starts every learner over:
// the cached objects (the learners' activity data) are forgotten, so the next login
// begins the curriculum again. It listens through the library's listening socket, so a
// fixed port can be taken again at once after a stop. Exit 0; 2 on bad usage; 1 when the
// INI, the key or the listener could not be had.
#include "CachedObjectServant.h"
#include "NetSecurityServant.h"
#include "StandinServant.h"

#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/Listener.h"
#include "net/NetApp.h"

#include "ToolCommandLine.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace TW;
namespace fs = std::filesystem;

namespace {

const ToolCommandLine::Usage
    kUsage("tw-standin",
           "usage: tw-standin --config INI [--config INI...] --listen HOST:PORT --port-file F [--log FILE]\n"
           "                  [--dump-dir DIR] [--upload-dir DIR] --lifetime S\n"
           "  Stands in for the maker's services on one listener: \"NameServer\", \"NetSecurity\" (with [Standin]\n"
           "  SecurityKey), \"Security\" over the INI's users and domains, \"Proxy\", \"Email\", \"SuperLog\",\n"
           "  \"UserStatus\", \"CachedObjectProxy\" and \"Supervisor\" over its curricula and projects. Later INIs\n"
           "  add to and override the first. Writes the bound port to F and ends after S seconds or on SIGTERM or\n"
           "  SIGINT. It keeps what each learner did while it runs: SIGUSR1 starts every learner over (the next\n"
           "  login begins the curriculum again). --log: one line per request; --dump-dir: each request's bytes;\n"
           "  --upload-dir: uploaded logs.\n"
           "Exit 0; 1 when an INI, the key or the listener could not be had; 2 on a bad command line.\n");

int standinUsage(const char* why)
{
    return kUsage.bad(why);
}

bool standinNumber(const std::string& text, long low, long high, long& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::map<std::string, std::string> options;
    std::vector<std::string> configs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc)
            configs.push_back(options[arg] = argv[++i]);
        else if ((arg == "--dump-dir" || arg == "--upload-dir" || arg == "--listen" || arg == "--port-file" || arg == "--log" ||
             arg == "--lifetime") &&
            i + 1 < argc)
            options[arg] = argv[++i];
        else
            return standinUsage(("unexpected argument " + arg).c_str());
    }
    for (const char* required : {"--config", "--listen", "--port-file", "--lifetime"})
        if (options[required].empty())
            return standinUsage((std::string(required) + " is missing").c_str());
    long lifetime = 0;
    if (!standinNumber(options["--lifetime"], 1, 86400, lifetime))
        return standinUsage("--lifetime needs seconds");
    const std::string listen = options["--listen"];
    const std::size_t colon = listen.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 || !standinNumber(listen.substr(colon + 1), 0, 65535, port))
        return standinUsage("--listen needs HOST:PORT");

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Note + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");

    int status = 0;
    try {
        for (const std::string& config : configs)
            if (!fs::is_regular_file(config))
                throw IException(1, "cannot read " + config);
        auto context = std::make_shared<StandinContext>();
        context->config = std::make_shared<ConfigFile>(TWString(configs.front()), 0);
        for (std::size_t c = 1; c < configs.size(); ++c) {
            ConfigFile more(TWString(configs[c]), 0);
            ConfigNameSet sections;
            more.getSections(sections);
            for (const TWString& section : sections) {
                ConfigNameSet keys;
                more.getKeys(section, keys);
                for (const TWString& key : keys)
                    context->config->setValue(section, key, more.getValue(section, key));
            }
        }
        context->configFolder = fs::absolute(configs.front()).parent_path().string();
        // The curriculum's definition file is named relative to the INI that names it.
        for (const std::string& config : configs) {
            ConfigFile named(TWString(config), 0);
            if (!named.getValue("SupervisorCurriculum", "file", IVariant()).isNull())
                context->curriculumFolder = fs::absolute(config).parent_path().string();
        }
        context->log = std::make_shared<StandinLog>(options["--log"].empty() ? "/dev/null" : options["--log"]);
        if (!options["--dump-dir"].empty()) {
            fs::create_directories(options["--dump-dir"]);
            context->dumpDir = options["--dump-dir"];
        }

        if (!options["--upload-dir"].empty()) {
            fs::create_directories(options["--upload-dir"]);
            context->uploadDir = options["--upload-dir"];
        }

        ConnectionManager manager;
        // The library's set-up: a fixed port is taken again at once after a stop, even
        // while a client's side of an old connection still holds it.
        Endpoint bound(TWString(listen.substr(0, colon)), static_cast<std::uint16_t>(port));
        ISocket socket = createListeningSocket(bound, ISocket::KindTcp);
        if (!socket.valid())
            throw IException(3079, "cannot listen on " + listen);
        context->listener = bound;
        context->manager = &manager;

        ConnectionManager::registerInterface(makeStandinNameServer(context));
        context->services.push_back("NameServer");
        const IVariant keyName = context->config->getValue("Standin", "SecurityKey", IVariant());
        if (!keyName.isNull() && !keyName.toString().empty()) {
            fs::path keyPath(std::string(keyName.toString()));
            if (keyPath.is_relative())
                keyPath = fs::path(context->configFolder) / keyPath;
            std::ifstream in(keyPath);
            std::stringstream pem;
            pem << in.rdbuf();
            if (!in)
                throw IException(1, "cannot read the key " + keyPath.string());
            ConnectionManager::registerInterface(makeCounted<NetSecurityServant>(pem.str()));
            context->services.push_back("NetSecurity");
        }
        ConnectionManager::registerInterface(makeStandinSecurity(context));
        context->services.push_back("Security");
        ConnectionManager::registerInterface(makeStandinProxy(context));
        context->services.push_back("Proxy");
        for (const auto& [name, make] : {std::pair{"Email", &makeStandinEmail}, std::pair{"SuperLog", &makeStandinSuperLog},
                                         std::pair{"UserStatus", &makeStandinUserStatus}}) {
            ConnectionManager::registerInterface(make(context));
            context->services.push_back(name);
        }
        const InterfacePtr cachedObjects = makeStandinCachedObjects(context);
        ConnectionManager::registerInterface(cachedObjects);
        context->services.push_back("CachedObjectProxy");
        ConnectionManager::registerInterface(makeStandinSupervisor(context));
        context->services.push_back("Supervisor");

        manager.addListener(bound, socket, TWString(), false, true, nullptr);
        std::ofstream(options["--port-file"] + ".tmp") << bound.port() << '\n';
        fs::rename(options["--port-file"] + ".tmp", options["--port-file"]);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            const int got = ::sigtimedwait(&stopSignals, nullptr, &wait);
            if (got == SIGUSR1) {
                const std::size_t forgotten = forgetStandinCachedObjects(*cachedObjects);
                std::fprintf(stderr, "tw-standin: every learner starts over (%zu cached objects forgotten)\n", forgotten);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        ConnectionManager::clearInterfaces();
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-standin: %s\n", e.toString().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tw-standin: %s\n", e.what());
        status = 1;
    }
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
