// tw-supercache: the super cache of one name server's clients, by hand and for tests.
//
// tw-supercache --root DIR --ns HOST:PORT [--config INI] [member options] CMD ...
//
//   put-def|put-ep OID FILE --version V [--crc C] [--deps A,B]
//                         stores the file's bytes ("stored"; "kept" and exit 1 when the
//                         stored version is not lower). The CRC defaults to the bytes' CRC-32.
//   get-def|get-ep OID [--out FILE] [--decode]
//                         prints "OID CRC VERSION DEPS" (DEPS "-" when none) and writes the
//                         bytes to FILE; --decode reads them as the Supervisor does and
//                         prints "decoded NAME" ("undecodable" and exit 1 when they are not).
//   load-user OID         loads the user's entry points through the service, the peers
//                         and the cache: "code N", then "ep OID CRC VERSION BYTES" each.
//   load-def OID [--no-decode]
//                         loads a deferred graph definition: "loaded" or "failed".
//   curricula             every cached curriculum's entry points: "OID CRC VERSION" each.
//   serve --lifetime S    answers the members' questions until S seconds have passed.
//
// Member options: --listen HOST:PORT --port-file F [--group NAME] make it a member of that
// local peer group (default: the one the configuration names), joined through --join
// HOST:PORT or by presence broadcasts on --udp PORT; --members N waits up to 20 s for N
// others. Without --listen it is in no group: no listener, no datagram.
// The cache folder is DIR/super/HOST_PORT; the file form is used whatever [SuperCache] says,
// unless --sql FILE names the SQLite database every command then runs on.
// heal: self-healing's check in the current folder ("SelfHealing.ini"), then its run;
// prints "no work" or "stage N" where the run ended, exit 0 only at stage 4.
// --log FILE writes every log line there.
// Exit 0, 1 when the answer is no, 2 for a usage error, 3 for an IException.
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/FileStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "activity/AGStream.h"
#include "supervisor/SelfHealing.h"
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ScopedInstall.h"
#include "services/SupervisorProjects.h"
#include "supervisor/SuperCache.h"
#include "supervisor/SupervisorNames.h"

#include "ToolCommandLine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

int g_scStopPipe[2] = {-1, -1};

void onScStop(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_scStopPipe[1], &byte, 1);
}

// Waits up to the milliseconds; false when asked to stop.
bool scPause(int milliseconds)
{
    pollfd stop{g_scStopPipe[0], POLLIN, 0};
    return ::poll(&stop, 1, milliseconds) <= 0;
}

const ToolCommandLine::Usage kUsage(
    "tw-supercache",
    "usage: tw-supercache --root DIR --ns HOST:PORT [--config INI] [--sql FILE] [--log FILE]\n"
    "                     [--listen HOST:PORT --port-file F [--group NAME] [--join HOST:PORT] [--udp PORT]\n"
    "                     [--members N]] CMD ...\n"
    "  put-def|put-ep OID FILE --version V [--crc C] [--deps A,B]\n"
    "                        stores the file's bytes (\"stored\", or \"kept\" when the stored version is not lower)\n"
    "  get-def|get-ep OID [--out FILE] [--decode]\n"
    "                        prints \"OID CRC VERSION DEPS\", writes the bytes to FILE, --decode reads them\n"
    "  load-user OID         loads the user's entry points through the service, the peers and the cache\n"
    "  load-def OID [--no-decode]\n"
    "                        loads a deferred graph definition: \"loaded\" or \"failed\"\n"
    "  curricula             every cached curriculum's entry points\n"
    "  serve --lifetime S    answers the members' questions until S seconds have passed\n"
    "  heal                  self-healing's check and run in the current folder (\"SelfHealing.ini\")\n"
    "  The cache folder is DIR/super/HOST_PORT (the SQLite database FILE with --sql). --listen makes it a\n"
    "  member of the local peer group NAME (default: the configured one), joined through --join or by\n"
    "  broadcasts on --udp; --members N waits up to 20 s for N others. --log writes every log line to FILE.\n"
    "Exit 0; 1 when the answer is no; 2 on a bad command line; 3 when the cache or the service failed.\n");

int usage(const std::string& why)
{
    return kUsage.bad(why);
}

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> words;
    bool has(const std::string& key) const { return values.count(key) != 0; }
    std::string get(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

// What is wrong with the options; "" when nothing is.
std::string parseOptions(int argc, char** argv, Options& out)
{
    static const std::vector<std::string> flags = {"--decode", "--no-decode"};
    static const std::vector<std::string> valued = {
        "--root", "--ns",  "--config",  "--sql",     "--log", "--listen", "--port-file", "--group",
        "--join", "--udp", "--members", "--version", "--crc", "--deps",   "--out",       "--lifetime"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            out.words.push_back(arg);
            continue;
        }
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            out.values[arg] = "1";
            continue;
        }
        if (std::find(valued.begin(), valued.end(), arg) == valued.end())
            return "unknown option " + arg;
        if (i + 1 >= argc)
            return arg + " needs a value";
        out.values[arg] = argv[++i];
    }
    return {};
}

bool parseNumber(const std::string& text, std::uint32_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < -2147483648LL || value > 4294967295LL)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool parseOid(const std::string& text, std::int32_t& oid)
{
    std::uint32_t value = 0;
    if (!parseNumber(text, value))
        return false;
    oid = static_cast<std::int32_t>(value);
    return true;
}

Blob readWholeFile(const std::string& path)
{
    FileStorage file(TWString(path), false);
    Blob data(static_cast<std::size_t>(file.size()));
    if (!data.empty())
        file.read(data.data(), data.size());
    return data;
}

void writeWholeFile(const std::string& path, const Blob& data)
{
    FileStorage file(TWString(path), true);
    if (!data.empty())
        file.write(data.data(), data.size());
}

std::string depsText(const IntSet& dependencies)
{
    std::string text;
    for (const std::int32_t oid : dependencies)
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<std::uint32_t>(oid));
    return text.empty() ? "-" : text;
}

bool writeAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << text;
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

// Membership of the local peer group, when asked for.
class Membership {
public:
    ~Membership()
    {
        if (m_udp)
            m_udp.reset();
    }

    // Listens, names the group and makes it the default one, so that the cache joins it.
    int start(const Options& options, const std::optional<ConfigFile>& config)
    {
        Endpoint listen;
        if (!Endpoint::fromText(options.get("--listen"), listen))
            return usage("--listen needs HOST:PORT");
        if (options.get("--port-file").empty())
            return usage("--listen needs --port-file");
        NetApp::setConnMgr(std::make_unique<ConnectionManager>());
        ConnectionManager& manager = NetApp::connMgr();
        m_port = manager.addListenerOnPort(listen.port(), TWString(), false, nullptr, true);
        TWString host = listen.host();
        if (host.empty() || host == "0.0.0.0")
            host = "127.0.0.1";
        const PeerLocation self(Endpoint(host, m_port));
        manager.setLocalLocation(self);
        if (options.has("--udp")) {
            std::uint32_t udp = 0;
            if (!parseNumber(options.get("--udp"), udp) || udp > 65535)
                return usage("--udp needs a port");
            auto udpPort = static_cast<std::uint16_t>(udp);
            m_udp.emplace();
            manager.addDatagramListener(*m_udp, udpPort, "udp", nullptr);
        }
        TWString name(options.get("--group"));
        if (name.empty() && config)
            LocalPeerGroup::getConfiguredGroupName(name, const_cast<ConfigFile&>(*config), "", host);
        if (name.empty())
            return usage("--listen needs --group or a configured local peer group");
        if (config)
            LocalPeerGroup::setConnectionTimeout(
                LocalPeerGroup::readConnectionTimeout(name, const_cast<ConfigFile&>(*config)));
        CSuperCache::setPeerConnectionTimeout(LocalPeerGroup::getConnectionTimeout());
        LocalPeerGroup::setDefaultGroupName(name);
        m_group = LocalPeerGroup::findOrCreate(name);
        m_group->setSelf(self);
        m_group->setId(LocalPeerGroup::peerId(host, m_port));
        if (!CSuperCache::ensureInit())
            throw IException(1, "Cannot open the cache folder");
        if (!writeAtomically(options.get("--port-file"), std::to_string(m_port) + "\n"))
            throw IException(1, "Cannot write the port file");
        if (options.has("--join")) {
            Endpoint join;
            if (!Endpoint::fromText(options.get("--join"), join))
                return usage("--join needs HOST:PORT");
            PeerLocation target(join);
            std::int32_t status = 0;
            std::int32_t role = PeerGroup::waiting;
            if (!m_group->joinYou(target, status, role, true))
                std::cerr << "tw-supercache: join refused: " << PeerGroup::stateToString(status) << std::endl;
        }
        if (options.has("--members")) {
            std::uint32_t wanted = 0;
            if (!parseNumber(options.get("--members"), wanted))
                return usage("--members needs a number");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (others() < wanted && std::chrono::steady_clock::now() < end && scPause(50)) {
            }
            std::cerr << "tw-supercache: members " << others() << std::endl;
        }
        return 0;
    }

    std::uint32_t others()
    {
        std::vector<Endpoint> members;
        m_group->getMembers(members);
        return static_cast<std::uint32_t>(members.size());
    }

private:
    LocalPeerGroupPtr m_group;
    std::uint16_t m_port = 0;
    std::optional<ISocket> m_udp;
};

int putItem(const Options& options, bool entryPoint)
{
    if (options.words.size() != 3)
        return usage("put needs OID FILE");
    std::int32_t oid = 0;
    std::uint32_t version = 0;
    if (!parseOid(options.words[1], oid) || !parseNumber(options.get("--version"), version))
        return usage("put needs an OID and --version V");
    const Blob data = readWholeFile(options.words[2]);
    std::uint32_t crc = CSuperCache::crc32(data);
    if (options.has("--crc") && !parseNumber(options.get("--crc"), crc))
        return usage("--crc needs a number");
    IntSet dependencies;
    CSuperCache::parseOidList(TWString(options.get("--deps")), dependencies);
    const bool stored = entryPoint ? CSuperCache::updateEp(oid, crc, version, data, dependencies)
                                   : CSuperCache::updateDef(oid, crc, version, data, dependencies);
    std::cout << (stored ? "stored" : "kept") << std::endl;
    return stored ? 0 : 1;
}

int getItem(const Options& options, bool entryPoint)
{
    std::int32_t oid = 0;
    if (options.words.size() != 2 || !parseOid(options.words[1], oid))
        return usage("get needs OID");
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    IntSet dependencies;
    const bool found = entryPoint ? CSuperCache::getEp(oid, crc, version, data, dependencies)
                                  : CSuperCache::getDef(oid, crc, version, data, dependencies);
    if (!found)
        return 1;
    if (options.has("--out"))
        writeWholeFile(options.get("--out"), data);
    std::cout << static_cast<std::uint32_t>(oid) << " " << crc << " " << version << " " << depsText(dependencies)
              << std::endl;
    if (options.has("--decode")) {
        // The stored bytes as the Supervisor reads them: an entry point's node, a definition.
        TWString name;
        try {
            if (entryPoint) {
                const CountedPointer<AGNode> root = readStoredAGGraph(data, true);
                name = root ? root->GetName() : TWString();
                releaseAGGraph(root);
            } else {
                MemStorage packed(std::string(data.begin(), data.end()), false);
                CountedPointer<IActivityGraphDefinition> definition;
                IAGStreamStorage::uncompress(packed, definition, 0);
                name = definition ? definition->GetName() : TWString();
                releaseAGDefinition(definition);
            }
        } catch (const IException& e) {
            std::cerr << "tw-supercache: " << e.toString() << std::endl;
        }
        std::cout << (name.empty() ? std::string("undecodable") : "decoded " + std::string(name)) << std::endl;
        return name.empty() ? 1 : 0;
    }
    return 0;
}


int loadUser(const Options& options)
{
    std::int32_t user = 0;
    if (options.words.size() != 2 || !parseOid(options.words[1], user))
        return usage("load-user needs OID");
    EntryPointList entries;
    const std::int32_t code = CSuperCache::LoadEntryPoints(user, entries);
    std::cout << "code " << code << "\n";
    for (const EntryPointData& entry : entries)
        std::cout << "ep " << static_cast<std::uint32_t>(entry.key.first) << " "
                  << static_cast<std::uint32_t>(entry.key.second) << " " << static_cast<std::uint32_t>(entry.key.third)
                  << " " << entry.data.size() << "\n";
    std::cout.flush();
    return code == CSuperCache::Loaded ? 0 : 1;
}

int loadDefinition(const Options& options)
{
    std::int32_t oid = 0;
    if (options.words.size() != 2 || !parseOid(options.words[1], oid))
        return usage("load-def needs OID");
    CountedPointer<IActivityGraphDefinition> definition;
    IntSet dependencies;
    const bool loaded = CSuperCache::LoadDeferred(0, oid, definition, dependencies, !options.has("--no-decode"));
    std::cout << (loaded ? "loaded" : "failed") << std::endl;
    return loaded ? 0 : 1;
}

// The project of a description, loaded when it is not.
bool loadHealingProject(const TWString& project)
{
    try {
        const CountedPointer<IAssetProject> found = IAssetProject::getProject(project);
        return found && found->load();
    } catch (const IException& e) {
        std::cerr << "tw-supercache: project " << project.c_str() << ": " << e.toString() << std::endl;
        return false;
    }
}

// Runs self-healing's check in the current folder and waits for the run it starts;
// the projects and asset files come through the configuration's [Download] stores.
int heal(const Options& options, std::optional<ConfigFile>& config)
{
    const RemoteStoreBuilders remoteStores;
    const ScopedInstall<ProjectServiceFactory> service(&setProjectServiceFactory, supervisorProjectServiceFactory());
    const ScopedInstall<TWString> cache(&setLocalCacheFolder, TWString(options.get("--root") + "/cache"));
    const ScopedInstall<IAssetDesc::ProjectLoader> loader(&IAssetDesc::setProjectLoader,
                                                          IAssetDesc::ProjectLoader(&loadHealingProject));
    const ScopedInstall<IAssetDesc::FileFetcher> fetcher(&IAssetDesc::setFileFetcher,
                                                         IAssetDesc::FileFetcher(&AssetGroup::fetchFile));
    if (config) {
        if (!AssetStore::initialize(*config, "Download"))
            std::cerr << "tw-supercache: some stores could not be built" << std::endl;
        IAssetProject::initialize(*config);
    }
    int rc = 1;
    if (!SelfHealing::CheckForWork()) {
        std::cout << "no work" << std::endl;
    } else if (!SelfHealing::waitUntilIdle(3600)) {
        std::cout << "still running" << std::endl;
    } else {
        const std::int32_t stage = SelfHealing::lastStage();
        std::cout << "stage " << stage << std::endl;
        rc = stage == 4 ? 0 : 1;
    }
    ThreadManager::getPolicy("healing")->waitUntilIdle(60);
    IAssetGroupDesc::shutdownAll();
    IAssetDesc::ClearNameCache();
    IAssetProject::Cleanup();
    AssetStore::deinitialize();
    return rc;
}

int curricula()
{
    IntTripleList all;
    if (CSuperCache::GetAllCurriculum(all) != 1)
        return 1;
    for (const IntTriple& t : all)
        std::cout << static_cast<std::uint32_t>(t.first) << " " << static_cast<std::uint32_t>(t.second) << " "
                  << static_cast<std::uint32_t>(t.third) << "\n";
    std::cout.flush();
    return 0;
}

int serve(const Options& options)
{
    std::uint32_t lifetime = 0;
    if (!parseNumber(options.get("--lifetime"), lifetime))
        return usage("serve needs --lifetime S");
    if (!CSuperCache::ensureInit())
        throw IException(1, "Cannot open the cache folder");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (std::chrono::steady_clock::now() < end && scPause(100)) {
    }
    return 0;
}

int run(const Options& options)
{
    Endpoint nameServer;
    if (options.get("--root").empty())
        return usage("--root DIR is needed");
    if (!Endpoint::fromText(options.get("--ns"), nameServer))
        return usage("--ns needs HOST:PORT");
    if (options.words.empty())
        return usage("no command");
    std::optional<ConfigFile> config;
    if (options.has("--config")) {
        if (!std::filesystem::is_regular_file(options.get("--config")))
            return usage("no configuration file " + options.get("--config"));
        config.emplace(TWString(options.get("--config")), 0);
    }
    LocalPeerGroup::setDefaultGroupName("");
    NetApp::setNameServer(nameServer.host(), nameServer.port());
    CSuperCache::setLocation(TWString(options.get("--root")), nameServer);
    if (config) {
        CSuperCache::Init(*config);
        NetApp::setTrace(config->getValue("AppConfig", "NetworkTrace", IVariant(false)).toBool());
    }
    CSuperCache::chooseDatabase(options.has("--sql")
                                    ? makeCounted<SQLiteDBConfig>(TWString("super"), TWString(options.get("--sql")))
                                    : CountedPointer<SQLiteDBConfig>());
    // Definitions are read with the graph's own creators.
    registerSupervisorFactories();
    const std::string& command = options.words[0];
    const bool network =
        command == "load-user" || command == "load-def" || command == "curricula" || command == "serve" ||
        command == "heal";
    Membership membership;
    if (options.has("--listen")) {
        if (const int rc = membership.start(options, config); rc != 0)
            return rc;
    }
    if (network)
        NetApp::realInit();
    if (command == "put-def" || command == "put-ep")
        return putItem(options, command == "put-ep");
    if (command == "get-def" || command == "get-ep")
        return getItem(options, command == "get-ep");
    if (command == "load-user")
        return loadUser(options);
    if (command == "load-def")
        return loadDefinition(options);
    if (command == "curricula")
        return curricula();
    if (command == "heal")
        return heal(options, config);
    if (command == "serve")
        return serve(options);
    return usage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv)
{
    if (::pipe(g_scStopPipe) != 0)
        return 3;
    std::signal(SIGTERM, onScStop);
    std::signal(SIGINT, onScStop);
    std::signal(SIGPIPE, SIG_IGN);
    if (kUsage.answerHelp(argc, argv))
        return 0;
    Options options;
    if (const std::string problem = parseOptions(argc, argv, options); !problem.empty())
        return usage(problem);
    if (options.has("--log"))
        AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                              TWString(options.get("--log")), (1 << (LogLevel::Trace + 1)) - 1,
                              LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                          "");
    int rc = 3;
    try {
        rc = run(options);
    } catch (const IException& e) {
        std::cerr << "tw-supercache: " << e.toString() << std::endl;
        rc = 3;
    }
    CSuperCache::Cleanup();
    NetApp::shutdown();
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    // Every database closed: a clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
    AppLog::clearLoggers(2, "");
    return rc;
}
