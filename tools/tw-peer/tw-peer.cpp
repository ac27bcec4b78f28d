// tw-peer: one member of a peer group, for tests and for trying groups by hand.
//
// tw-peer --group NAME --listen HOST:PORT --port-file F --lifetime S [--join HOST:PORT]
//         [--heartbeat N] [--state-file F] [--udp PORT [--publish NAME --domain D] [--discover]]
//
// The group is made available; with --join it joins the member given (following
// redirects). Every N seconds it sends "sync" to its server, so that a lost server is
// noticed. Each change is printed at once as "role R", "status S", "server HOST:PORT",
// "backup HOST:PORT" or "members N", and the current state is kept in the state file.
// With --udp it listens for discovery datagrams on the port: --publish answers
// discovery for a group of that name in the domain; --discover prints
// "discovered NAME DOMAIN" for the groups a two-tick waiter heard, then ends.
// --local NAME runs a local peer group of that name instead, with one user: it finds
// the other members by broadcast on the --udp port and keeps itself alive there. With
// --config INI the group is named as the configuration asks ([Network]
// LocalPeerGroupName, else [UserConfig] DefaultDomain, else NAME, with the network
// address the mask keeps) and takes its connection time-out from it. Its members may
// send it "hello": it answers its listener port and counts them ("hellos N").
// The local member also shares asset projects and files, once it has joined:
// --ns HOST:PORT --cache DIR --projects A,B loads the projects through the name
// server's "Supervisor" and the group's members into the project cache under
// DIR/cache (the --config's [AssetProject]), printing "projects loaded" or "projects
// failed"; --fetch NAME:VERSION (repeatable) brings files through the --config's
// store chain and search path, printing "fetched N". It serves both to the members
// until --lifetime ends.
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/SQLiteDB.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/LocalPeerDiscovery.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "net/PeerGroup.h"
#include "services/SupervisorProjects.h"

#include "ToolCommandLine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

struct PeerOptions {
    std::string group;
    std::string local;
    std::string config;
    std::string portFile;
    std::string stateFile;
    std::string publish;
    std::string domain;
    Endpoint listen;
    Endpoint join;
    long lifetime = 60;
    long heartbeat = 0;
    long udpPort = -1;
    bool discover = false;
    Endpoint nameServer;
    std::string cache;
    std::string projects;
    std::vector<std::string> fetch;
    // --clock-rate N@EPOCH: the timers' clock runs N times as fast as the system's from EPOCH on.
    long clockRate = 1;
    long long clockEpoch = 0;

    // Projects or files are shared: the network layer's own connection manager is used.
    bool shares() const { return !nameServer.isEmpty() || !fetch.empty(); }
};

// The timers' clock running `rate` times as fast as the system's from `epoch` (seconds since 1970)
// on, so that a group's minutes of keep-alives and recovery pass in seconds. Every member of a
// test is given the same epoch: their clocks then agree, and so do their start times. The timer
// thread sleeps by the system's clock, so it is woken as often as a second of this one passes.
class FastTimerClock {
public:
    FastTimerClock(long rate, long long epoch) : m_rate(rate), m_epoch(epoch)
    {
        m_previous = TWTimer::setClock([this] { return now(); });
        m_waker = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_lock);
            while (!m_stop.wait_for(hold, std::chrono::milliseconds(1000 / m_rate), [this] { return m_stopping; }))
                TWTimer::wakeWorker();
        });
    }
    ~FastTimerClock()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_waker.join();
        TWTimer::setClock(std::move(m_previous));
        TWTimer::wakeWorker();
    }
    FastTimerClock(const FastTimerClock&) = delete;
    FastTimerClock& operator=(const FastTimerClock&) = delete;

private:
    std::int64_t now() const
    {
        using namespace std::chrono;
        const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return m_epoch + (ms - m_epoch * 1000) * m_rate / 1000;
    }

    const long m_rate;
    const long long m_epoch;
    TWTimer::Clock m_previous;
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_waker;
};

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

std::string locationText(PeerGroup& group, const PeerLocation& location)
{
    if (location.first().isEmpty())
        return "none";
    const Endpoint at = group.chooseEndpoint(location);
    return std::string(at.host()) + ":" + std::to_string(at.port());
}

// The lines that describe the group now, in printing order.
std::vector<std::string> stateLines(PeerGroup& group, const std::vector<std::string>& extra)
{
    std::vector<std::string> lines = {"role " + std::string(PeerGroup::roleToString(group.role())),
                                      "status " + std::string(PeerGroup::stateToString(group.status())),
                                      "server " + locationText(group, group.serverLocation()),
                                      "backup " + locationText(group, group.backupLocation()),
                                      "members " + std::to_string(group.getMemberCount())};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// Prints the lines that changed and rewrites the state file when any did.
void report(PeerGroup& group, std::vector<std::string>& shown, const std::string& stateFile,
            const std::vector<std::string>& extra = {})
{
    const std::vector<std::string> now = stateLines(group, extra);
    bool changed = false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (i < shown.size() && shown[i] == now[i])
            continue;
        std::cout << now[i] << std::endl;
        changed = true;
    }
    shown = now;
    if (changed && !stateFile.empty()) {
        std::string text;
        for (const auto& line : now)
            text += line + "\n";
        writeAtomically(stateFile, text);
    }
}

// "sync" through the server, which holds elections when the server is gone.
void heartbeat(PeerGroup& group)
{
    try {
        ConnectionPtr connection;
        auto request = group.createServerRequest("sync", connection);
        *request << group.id();
        group.sendToServer(*request, true);
        if (connection && group.role() != PeerGroup::server && group.role() != PeerGroup::waiting)
            group.readSyncReply(*request);
    } catch (const IException& e) {
        std::cerr << "tw-peer: sync: " << e.toString() << std::endl;
    }
}

// Waits up to the milliseconds; false when asked to stop.
bool pause(int milliseconds)
{
    pollfd stop{g_stopPipe[0], POLLIN, 0};
    const int n = ::poll(&stop, 1, milliseconds);
    return n <= 0;
}

// What a local member shares once joined: the project cache and the store chain,
// held until the member ends.
class SharedContent {
public:
    explicit SharedContent(const PeerOptions& options) : m_options(options) {}
    ~SharedContent()
    {
        if (m_projectsStarted)
            IAssetProject::Cleanup();
        if (m_storesStarted)
            AssetStore::deinitialize();
    }
    SharedContent(const SharedContent&) = delete;
    SharedContent& operator=(const SharedContent&) = delete;

    void start(const TWString& groupName)
    {
        std::unique_ptr<ConfigFile> config;
        if (!m_options.config.empty())
            config = std::make_unique<ConfigFile>(TWString(m_options.config), 0);
        if (!m_options.projects.empty())
            loadProjects(groupName, config.get());
        if (!m_options.fetch.empty() && config)
            fetchFiles(*config);
    }

private:
    void loadProjects(const TWString& groupName, ConfigFile* config)
    {
        std::set<TWString> wanted;
        std::stringstream list(m_options.projects);
        for (std::string name; std::getline(list, name, ',');)
            if (!name.empty())
                wanted.insert(TWString(name));
        m_service.emplace(&setProjectServiceFactory, supervisorProjectServiceFactory());
        m_cache.emplace(&setLocalCacheFolder, TWString((std::filesystem::path(m_options.cache) / "cache").string()));
        // The projects are shared in this member's own group.
        LocalPeerGroup::setDefaultGroupName(groupName);
        m_projectsStarted = true;
        bool loaded = false;
        try {
            if (config)
                IAssetProject::initialize(*config);
            loaded = IAssetProject::Load(wanted, false);
        } catch (const IException& e) {
            std::cerr << "tw-peer: projects: " << e.toString() << std::endl;
        }
        std::cout << (loaded ? "projects loaded" : "projects failed") << std::endl;
    }

    void fetchFiles(ConfigFile& config)
    {
        FileRefList refs;
        for (const std::string& arg : m_options.fetch) {
            const std::size_t colon = arg.rfind(':');
            refs.emplace_back(arg.substr(0, colon), std::atoi(arg.c_str() + colon + 1));
        }
        m_storesStarted = true;
        if (!AssetStore::initialize(config, "Download"))
            std::cerr << "tw-peer: some stores of " << m_options.config << " could not be built" << std::endl;
        auto group = makeCounted<AssetGroup>(AssetStore::DefaultPath);
        group->addFiles(refs);
        group->post("none");
        std::set<TWString> missing;
        for (const FileRef& ref : group->failed())
            missing.insert(ref.name);
        for (const FileRef& ref : group->files())
            missing.insert(ref.name);
        std::size_t fetched = 0;
        for (const FileRef& ref : refs) {
            FileRef copy(ref);
            if (!missing.count(ref.name) && AssetStore::open(copy, AssetStore::DefaultPath, true))
                ++fetched;
        }
        std::cout << "fetched " << fetched << std::endl;
    }

    const PeerOptions& m_options;
    RemoteStoreBuilders m_builders;
    std::optional<ScopedInstall<ProjectServiceFactory>> m_service;
    std::optional<ScopedInstall<TWString>> m_cache;
    bool m_projectsStarted = false;
    bool m_storesStarted = false;
};

int runLocalPeer(const PeerOptions& options, const PeerLocation& self, std::uint16_t port)
{
    TWString name(options.local);
    if (!options.config.empty()) {
        if (!std::filesystem::is_regular_file(options.config)) {
            std::cerr << "tw-peer: no configuration file " << options.config << "\n";
            return 66;
        }
        ConfigFile config(TWString(options.config), 0);
        LocalPeerGroup::getConfiguredGroupName(name, config, TWString(options.local), self.first().host());
        LocalPeerGroup::setConnectionTimeout(
            LocalPeerGroup::readConnectionTimeout(LocalPeerGroup::getDefaultGroup(), config));
    }
    // Found by name, so that the project exchange and the peer store join this group.
    CountedPointer<LocalPeerGroup> group = LocalPeerGroup::findOrCreate(name);
    group->setSelf(self);
    group->setId(LocalPeerGroup::peerId(self.first().host(), port));
    std::atomic<long> hellos{0};
    group->addDispatchCallback("hello", [&hellos, port](Request& request) {
        ++hellos;
        request.resetBuffer();
        request << static_cast<std::uint32_t>(port);
        return true;
    });
    group->addUser();
    // Online only now: a group joined online takes the listener's address, and this
    // one is to announce the address given.
    if (options.shares() && !NetApp::realInit())
        std::cerr << "tw-peer: the network layer could not start" << std::endl;
    if (!options.portFile.empty() && !writeAtomically(options.portFile, std::to_string(port) + "\n")) {
        std::cerr << "tw-peer: cannot write the port file\n";
        group->removeUser();
        return 73;
    }
    std::vector<std::string> shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.lifetime);
    std::optional<SharedContent> shared;
    for (;;) {
        report(*group, shown, options.stateFile,
               {"group " + std::string(group->getName()),
                "timeout " + std::to_string(LocalPeerGroup::getConnectionTimeout()),
                "hellos " + std::to_string(hellos.load())});
        if (options.shares() && !shared && group->role() != PeerGroup::waiting) {
            shared.emplace(options);
            shared->start(name);
        }
        if (std::chrono::steady_clock::now() >= end || !pause(50))
            break;
    }
    shared.reset();
    group->removeUser();
    group->removeDispatchCallback("hello");
    return 0;
}

// The first IPv4 address of an interface that is up and not loopback; 127.0.0.1 without one.
TWString firstInterfaceAddress()
{
    ifaddrs* list = nullptr;
    TWString found = "127.0.0.1";
    if (::getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0 ||
            (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
        break;
    }
    ::freeifaddrs(list);
    return found;
}

int runPeer(const PeerOptions& options)
{
    std::unique_ptr<ConnectionManager> ownManager;
    if (options.shares()) {
        NetApp::setNameServer(options.nameServer.host(), options.nameServer.port());
        NetApp::setConnMgr(std::make_unique<ConnectionManager>());
    } else {
        ownManager = std::make_unique<ConnectionManager>();
    }
    ConnectionManager& manager = ownManager ? *ownManager : NetApp::connMgr();
    const std::uint16_t port = manager.addListenerOnPort(options.listen.port(), TWString(), false, nullptr, true);
    TWString host = options.listen.host();
    // Members reach each other at the address they announce, never at the wildcard.
    if (host.empty() || host == "0.0.0.0")
        host = firstInterfaceAddress();
    const PeerLocation self(Endpoint(host, port));
    manager.setLocalLocation(self);

    ISocket udp;
    std::uint16_t udpPort = static_cast<std::uint16_t>(options.udpPort < 0 ? 0 : options.udpPort);
    if (options.udpPort >= 0)
        manager.addDatagramListener(udp, udpPort, "udp", nullptr);

    if (options.discover) {
        DiscoveryWaiter waiter(2, false);
        for (const auto& [name, domain] : waiter.wait())
            std::cout << "discovered " << name << " " << domain << std::endl;
        return 0;
    }

    if (!options.local.empty())
        return runLocalPeer(options, self, port);

    auto group = makeCounted<PeerGroup>(TWString(options.publish.empty() ? options.group : options.publish));
    group->setSelf(self);
    group->setId(LocalPeerGroup::peerId(host, port));
    group->setConnectTimeout(4);
    ConnectionManager::registerInterface(group);
    group->makeAvailable();
    if (!options.publish.empty()) {
        LocalPeerDiscovery::setDomain(TWString(options.domain));
        LocalPeerDiscovery::addGroup(group);
    }
    if (!options.portFile.empty() && !writeAtomically(options.portFile, std::to_string(port) + "\n")) {
        std::cerr << "tw-peer: cannot write the port file\n";
        return 73;
    }
    std::vector<std::string> shown;
    report(*group, shown, options.stateFile);
    if (!options.join.isEmpty()) {
        PeerLocation target(options.join);
        std::int32_t status = 0;
        std::int32_t role = PeerGroup::waiting;
        if (!group->joinYou(target, status, role, true))
            std::cerr << "tw-peer: join refused: " << PeerGroup::stateToString(status) << std::endl;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.lifetime);
    auto nextBeat = std::chrono::steady_clock::now() + std::chrono::seconds(options.heartbeat);
    for (;;) {
        report(*group, shown, options.stateFile);
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || !pause(50))
            break;
        if (options.heartbeat > 0 && now >= nextBeat) {
            heartbeat(*group);
            nextBeat = std::chrono::steady_clock::now() + std::chrono::seconds(options.heartbeat);
        }
    }
    if (!options.publish.empty())
        LocalPeerDiscovery::removeGroup(group);
    ConnectionManager::unregisterInterface(group->getName());
    group->leaveGroup();
    return 0;
}

bool parseNumber(const std::string& text, long low, long high, long& out)
{
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= low && out <= high;
}

// Seconds since 1970, within a day of now: the timers' 32-bit start times stay whole.
bool parseEpoch(const std::string& text, long long& out)
{
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return !text.empty() && *end == '\0' && out > now - 86400 && out <= now + 86400;
}

const ToolCommandLine::Usage
    kUsage("tw-peer",
           "usage: tw-peer --group NAME | --local NAME [--config INI] --listen HOST:PORT --port-file F --lifetime S\n"
           "               [--ns HOST:PORT --cache DIR --projects A,B] [--fetch NAME:VERSION]...\n"
           "               [--join HOST:PORT] [--heartbeat N] [--state-file F]\n"
           "               [--udp PORT [--publish NAME --domain D] [--discover]] [--clock-rate N@EPOCH]\n"
           "  One member of a peer group: --group makes the group available (--join joins the member given),\n"
           "  sending \"sync\" to its server every N seconds and printing each change (\"role R\", \"status S\",\n"
           "  \"server HOST:PORT\", \"backup HOST:PORT\", \"members N\"), kept in the state file too.\n"
           "  --udp: listens for discovery on the port; --publish answers it for a group in domain D;\n"
           "  --discover prints \"discovered NAME DOMAIN\" for the groups heard, then ends.\n"
           "  --local: a local peer group (named as INI's configuration asks) found by broadcast on the --udp\n"
           "  port; with --projects it loads asset projects through the name server and the members into\n"
           "  DIR/cache, with --fetch it brings files through INI's store chain, and serves both to the members.\n"
           "  --clock-rate: the group's timers run N times as fast from EPOCH (seconds since 1970, within a day\n"
           "  of now; the same for every member) on, so that minutes of keep-alives pass in seconds.\n"
           "Exit 0; 2 on a bad command line; 70 when the group failed.\n");

int usage(const std::string& problem)
{
    return kUsage.bad(problem);
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    PeerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--discover") {
            options.discover = true;
            continue;
        }
        static const char* const kValued[] = {"--group",      "--local",     "--config",   "--listen",    "--port-file",
                                              "--state-file", "--join",      "--lifetime", "--heartbeat", "--udp",
                                              "--publish",    "--domain",    "--ns",       "--cache",     "--projects",
                                              "--fetch",      "--clock-rate"};
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
            return usage("unknown option " + name);
        if (i + 1 >= argc)
            return usage(name + " needs a value");
        const std::string value = argv[++i];
        bool ok = true;
        if (name == "--group")
            options.group = value;
        else if (name == "--local")
            options.local = value;
        else if (name == "--config")
            options.config = value;
        else if (name == "--listen")
            ok = Endpoint::fromText(value, options.listen);
        else if (name == "--port-file")
            options.portFile = value;
        else if (name == "--state-file")
            options.stateFile = value;
        else if (name == "--join")
            ok = Endpoint::fromText(value, options.join);
        else if (name == "--lifetime")
            ok = parseNumber(value, 1, 86400, options.lifetime);
        else if (name == "--heartbeat")
            ok = parseNumber(value, 0, 3600, options.heartbeat);
        else if (name == "--udp")
            ok = parseNumber(value, 0, 65535, options.udpPort);
        else if (name == "--publish")
            options.publish = value;
        else if (name == "--domain")
            options.domain = value;
        else if (name == "--ns")
            ok = Endpoint::fromText(value, options.nameServer);
        else if (name == "--cache")
            options.cache = value;
        else if (name == "--projects")
            options.projects = value;
        else if (name == "--clock-rate") {
            const std::size_t at = value.find('@');
            ok = at != std::string::npos && parseNumber(value.substr(0, at), 1, 100, options.clockRate) &&
                parseEpoch(value.substr(at + 1), options.clockEpoch);
        } else if (name == "--fetch") {
            const std::size_t colon = value.rfind(':');
            long version = 0;
            ok = colon != std::string::npos && colon > 0 && parseNumber(value.substr(colon + 1), 0, 0x7fffffff, version);
            options.fetch.push_back(value);
        }
        if (!ok)
            return usage("bad value for " + name + ": " + value);
    }
    if (options.group.empty() && options.publish.empty() && options.local.empty() && !options.discover)
        return usage("give --group, --local, --publish or --discover");
    // Projects need the name server and a cache; files a store chain; both a local group.
    if ((!options.projects.empty() && (options.nameServer.isEmpty() || options.cache.empty())) ||
        (!options.fetch.empty() && options.config.empty()) || (options.shares() && options.local.empty()))
        return usage("--projects needs --ns and --cache, --fetch needs --config, and both need --local");
    if (options.listen.isEmpty())
        options.listen = Endpoint("127.0.0.1", 0);

    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return 71;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(stderr, (1 << (LogLevel::Debug + 1)) - 1,
                                                                   LogFormat::Prefix | LogFormat::Category |
                                                                       LogFormat::Class | LogFormat::Method)),
                      "");
    int status = 0;
    try {
        std::optional<FastTimerClock> fastClock;
        if (options.clockRate > 1)
            fastClock.emplace(options.clockRate, options.clockEpoch);
        status = runPeer(options);
    } catch (const IException& e) {
        std::cerr << e.toString() << '\n';
        status = 70;
    }
    if (options.shares())
        NetApp::shutdown();
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    // Every database closed: a clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
    AppLog::clearLoggers(2, "");
    return status;
}
