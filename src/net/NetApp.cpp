/*
 * Keeps the process-wide state of the network layer in one record behind one lock: settings,
 * online flag, host address, name server client and connection manager. Settings are read from a
 * config file first, since the proxy defaults are derived from the name server host. Going online
 * starts the layer if needed, reads the host name and picks an address from the interfaces;
 * rechecks repeat that scan and may take the layer offline. Methods call one another while holding
 * the lock, so it has to be re-entrant. Socket error numbers are turned into exception codes and
 * texts through a fixed table.
 */
#include "net/NetApp.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/NameAtom.h"
#include "net/ConnectionManager.h"
#include "net/HostList.h"
#include "net/ISocket.h"
#include "net/NameService.h"
#include "net/NetSecurity.h"
#include "net/ServingLimits.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <iterator>
#include <vector>

namespace TW {

namespace {

// Kept outside the locked state so that trace checks cost one atomic load and never wait for the
// lock.
std::atomic<bool> g_netTrace{false};

// One table row: the Winsock-style number looked up, then the exception code and text handed out
// for it. Several numbers may share a code, as 10041 to 10043 share 3090, so a code can't be
// mapped back to one number.
struct SocketErrorRow {
    int error;
    int code;
    const char* text;
};

// Sorted by error number.
constexpr SocketErrorRow kSocketErrors[] = {
    {10004, 3080, "Interrupted function call"},
    {10009, 3079, "Bad file descriptor"},
    {10013, 3081, "Permission denied"},
    {10014, 3082, "Bad address"},
    {10022, 3083, "Invalid argument"},
    {10024, 3084, "Too many open sockets"},
    {10035, 3085, "Resource temporarily unavailable"},
    {10036, 3086, "Operation now in progress"},
    {10037, 3086, "Operation already in progess"},
    {10038, 3087, "Socket operation on non-socket"},
    {10039, 3088, "Destination address required"},
    {10040, 3089, "Message too long"},
    {10041, 3090, "Protocol wrong type for socket"},
    {10042, 3090, "Bad protocol option"},
    {10043, 3090, "Protocol not supported"},
    {10044, 3091, "Socket type not supported"},
    {10045, 3092, "Operation not supported"},
    {10046, 3093, "Protocol family not supported"},
    {10047, 3094, "Address family not supported by protocol family"},
    {10048, 3095, "Address already in use"},
    {10049, 3096, "Cannot assign requested address"},
    {10050, 3097, "Network is down"},
    {10051, 3098, "Network is unreachable"},
    {10052, 3099, "Network dropped connection on reset"},
    {10053, 3100, "Software caused connection abort"},
    {10054, 3101, "Connection reset by peer"},
    {10055, 3102, "No buffer space available"},
    {10056, 3103, "Socket is already connected"},
    {10057, 3104, "Socket is not connected"},
    {10058, 3105, "Cannot send after socket shutdown"},
    {10059, 3079, "No Message for ETOOMANYREFS"},
    {10060, 3106, "Connection timed out"},
    {10061, 3107, "Connection refused"},
    {10062, 3079, "No Message for ELOOP"},
    {10063, 3079, "No Message for ENAMETOOLONG"},
    {10064, 3108, "Host is down"},
    {10065, 3109, "No route to host"},
    {10066, 3079, "No Message for ENOTEMPTY"},
    {10067, 3110, "Too many processes"},
    {10068, 3079, "No Message for EUSERS"},
    {10069, 3079, "No Message for EDQUOT"},
    {10070, 3079, "No Message for ESTALE"},
    {10071, 3079, "No Message for EREMOTE"},
    {10093, 3111, "Network not initialized"},
    {10101, 3112, "Graceful shutdown in progess"},
    {11001, 3116, "Resolver: Authoritative Answer: Host not found"},
    {11002, 3117, "Resolver: Non-Authoritative: Host not found, or SERVERFAIL. Try again later."},
    {11003, 3118, "Resolver: Non-recoverable errors, FORMERR, REFUSED, NOTIMP"},
    {11004, 3119, "Resolver: Valid name, no data record of requested type"},
};

// All fields but the atomic are read and written under lock. The initial values hold until
// settings are read or the layer starts: sending and listening through the proxy are off, and the
// layer is enabled but not online. A null client or connMgr means that the next getter makes one.
struct NetAppState {
    Mutex lock;
    TWString host = "localhost";
    std::uint16_t port = NameService::DefaultPort;
    std::shared_ptr<NameService> client;
    bool allowNSShutdown = false;
    int maxThreads = -1;
    bool useOverlappedIO = false;
    int listenProxyMode = NetApp::ProxyNever;
    int sendProxyMode = NetApp::ProxyNever;
    ProxySettings proxy;
    TunnelSettings tunnel;
    // The modes were once read from [Proxy]; a file that still keeps them there is noted once.
    bool proxyModesNoted = false;
    TWString webServiceBase = "https://localhost";
    TWString sendProxyURI = "https://localhost/ws/";
    int winsockLevel = 0;
    std::atomic<bool> initialised{false};
    bool online = false;
    bool enabled = true;
    TWString hostName = "localhost";
    TWString hostAddress = "127.0.0.1";
    std::vector<TWString> addresses;
    TWString description;
    ISocket probe;
    std::unique_ptr<ConnectionManager> connMgr;
    NetApp::OnlineQuery onlineQuery;
};

// The interface query reads at most this many entries.
constexpr int kMaxInterfaces = 20;

TWString dotted(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

void logCounts(const NetApp::InterfaceCounts& c, const TWString& description)
{
    TW_LOG(LogLevel::Info, "Net", "NetApp", "getHostIPAddr",
           "We have " << c.total << " total interfaces:\n"
                      << "\tUsable      :\t" << c.usable << "\n"
                      << "\tDialup      :\t" << c.dialup << "\n"
                      << "\tLoopback    :\t" << c.loopback << "\n"
                      << "\tDown        :\t" << c.down << "\n"
                      << "\tDiscouraged :\t" << c.discouraged << "\n"
                      << "\t0.0.0.0     :\t" << c.zero << "\n");
    TW_LOG(LogLevel::Info, "Net", "NetApp", "getHostIPAddr", description);
}

// The function static is built on first use, which C++ makes thread-safe, so code that runs during
// static initialisation can call in too. Callers take the lock themselves.
NetAppState& netAppState()
{
    static NeverDestroyed<NetAppState> state;
    return *state;
}

constexpr const char* kDiscouragedSubnets = "169.254.0.0/16";

// Under the lock, with the address list just collected and no address chosen by the
// interfaces: the first listed outside the discouraged subnets, else the first listed.
bool chooseListedAddress(NetAppState& s, const HostList& discouraged)
{
    // With nothing listed the host address is left as it is, and false tells the caller to find
    // its own fallback.
    if (s.addresses.empty())
        return false;
    const auto outside = std::find_if(s.addresses.begin(), s.addresses.end(),
                                      [&](const TWString& a) { return !discouraged.containsHost(a); });
    s.hostAddress = outside != s.addresses.end() ? *outside : s.addresses.front();
    return true;
}

// One setting read under the lock.
template <class T>
T readLocked(T NetAppState::*member)
{
    // Hands back a copy made while the lock is held, so the caller's value can't change under it
    // when another thread stores a new one.
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    return s.*member;
}

// Case is ignored: "Always" gives ProxyAlways. Any word other than the two tested, an empty or
// misspelt one included, means autodetect and not never. A missing key is a different matter:
// readProxySettings supplies "never" for it.
int proxyModeOf(const TWString& word)
{
    TWString lower = word;
    // Taking the character as unsigned char matters: std::tolower is undefined for negative
    // values, which bytes above 127 can be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "always")
        return NetApp::ProxyAlways;
    if (lower == "never")
        return NetApp::ProxyNever;
    return NetApp::ProxyAutodetect;
}

} // namespace

// Creation happens under the lock, so two threads asking at once share one client. The caller's
// shared_ptr keeps that client alive even after setNameServer or shutdown drops it here.
std::shared_ptr<NameService> NetApp::getNameService()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.client)
        s.client = std::make_shared<NameService>(s.host, s.port);
    return s.client;
}

// A null client is allowed: the next getNameService then makes one from the stored host and port.
// Service locations already cached came from the earlier client, hence the clearing.
void NetApp::setNameService(std::shared_ptr<NameService> client)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.client = std::move(client);
    if (ConnectionManager* manager = ConnectionManager::instance())
        manager->clearServiceCache();
}

void NetApp::setNameServer(const TWString& host, std::uint16_t port)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.client = nullptr;
    s.host = host;
    s.port = port;
}

// Gives the configured host and port, which need not be those of a client put in place by
// setNameService.
void NetApp::getNameServerEndpoint(Endpoint& out)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    out = Endpoint(s.host, s.port);
}

// AllowNSShutdown, MaxThreads and UseOverlappedIO default to their present values, so a missing
// key changes nothing. NSHost and NSPort fall back to the argument and the standard port instead,
// so reading again without them resets the name server.
void NetApp::readSettings(AConfigFile& config, const TWString& section, const TWString& defaultNSHost)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.allowNSShutdown = config.getValue(section, "AllowNSShutdown", s.allowNSShutdown).toBool();
    const TWString host = config.getValue(section, "NSHost", defaultNSHost).toString();
    // The value passes through a signed short, and the cast brings high ports back: -25536 becomes
    // 40000.
    const auto port = static_cast<std::uint16_t>(
        config.getValue(section, "NSPort", static_cast<int>(NameService::DefaultPort)).toShort());
    s.maxThreads = config.getValue(section, "MaxThreads", s.maxThreads).toInt();
    s.useOverlappedIO = config.getValue(section, "UseOverlappedIO", s.useOverlappedIO).toBool();
    // Trace-level logging turns the network's trace lines on as well.
    setTrace(config.getValue(section, "NetworkTrace", false).toBool() || AppLog::levelEnabled(8));
    NetSecurity::readSettings(config, section);
    ServingLimits::readSettings(config, section);
    // Done through the setter so that a client made for the former server is dropped along with
    // the old address.
    setNameServer(host, port);
}

namespace {

constexpr const char* kProxyModeKeys[] = {"UseListenProxy", "UseSendProxy", "SendProxyURI"};

// Asks with a null default, so a key that is absent can be told from one that is set, even if set
// to "never". One key of the three is enough for true.
bool holdsProxyModes(AConfigFile& config, const TWString& section)
{
    return std::any_of(std::begin(kProxyModeKeys), std::end(kProxyModeKeys),
                       [&](const char* key) { return !config.getValue(section, key, IVariant()).isNull(); });
}

} // namespace

// Run it after readSettings: the default tunnel URI is built from the first label of the name
// server host stored there.
void NetApp::readProxySettings(AConfigFile& config, const TWString& section)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    // Files written by earlier builds keep the modes in [Proxy]: they serve while the
    // section given has none of them.
    TWString modes = section;
    // The choice is made for the modes as a whole, not key by key. If the given section holds just
    // UseSendProxy, a UseListenProxy in [Proxy] is ignored and the listen mode becomes never.
    if (section != "Proxy" && !holdsProxyModes(config, section) && holdsProxyModes(config, "Proxy")) {
        modes = "Proxy";
        if (!s.proxyModesNoted) {
            s.proxyModesNoted = true;
            TW_LOG(LogLevel::Warning, "Net", "NetApp", "readProxySettings",
                   "UseListenProxy, UseSendProxy and SendProxyURI are read from [Proxy], which is deprecated for "
                   "them: they belong in ["
                       << section << "].");
        }
    }
    s.listenProxyMode = proxyModeOf(config.getValue(modes, "UseListenProxy", "never").toString());
    // Must come before the URI part below, which is skipped or run according to the mode stored
    // here.
    UseSendProxy(proxyModeOf(config.getValue(modes, "UseSendProxy", "never").toString()));

    const bool system = config.getValue("Proxy", "UseSystemSettings", true).toBool();
    const bool manual = config.getValue("Proxy", "UseManualSettings", false).toBool();
    // Starts from the present settings, so host, port and credentials stay as they were unless
    // manual settings are on.
    ProxySettings proxy = s.proxy;
    proxy.manual = manual;
    // Manual wins when both switches are on. With both off, neither flag is set and the stored
    // proxy host is not read anew.
    proxy.useSystemSettings = system && !manual;
    if (!proxy.useSystemSettings && manual) {
        proxy.host = config.getValue("Proxy", "ProxyHost", "").toString();
        proxy.port = config.getValue("Proxy", "ProxyPort", 0).toInt();
        proxy.userName = config.getValue("Proxy", "ProxyUsername", "").toString();
        proxy.password = config.getValue("Proxy", "ProxyPassword", "").toString();
    }
    s.proxy = proxy;
    s.webServiceBase = config.getValue("Proxy", "WebServiceBaseURI", "https://localhost").toString();
    const TWString productionLabel = config.getValue("Proxy", "ProductionLabel", "prod").toString();
    s.tunnel.serviceNamespace = config.getValue("Proxy", "ServiceNamespace", s.webServiceBase + "/ws").toString();
    s.tunnel.caFile = config.getValue("Proxy", "CAFile", "").toString();
    s.tunnel.allowPlainSecure = config.getValue("Proxy", "AllowPlainSecureTunnel", false).toBool();

    // While sending never uses the tunnel, the stored URI is left untouched.
    if (s.sendProxyMode == ProxyNever)
        return;
    TWString uri = config.getValue(section, "SendProxyURI", "").toString();
    if (uri.empty())
        uri = config.getValue("Proxy", "SendProxyURI", "").toString();
    if (uri.empty()) {
        const auto dot = s.host.find('.');
        const TWString label = dot == TWString::npos ? TWString() : TWString(s.host.substr(0, dot));
        if (label == "dev" || label == "qa" || (!label.empty() && label == productionLabel))
            uri = s.webServiceBase + "/ws" + label + "/";
        else
            uri = s.sendProxyURI;
    }
    // A slash is added where it is missing, so ".../wsdev" becomes ".../wsdev/". A URI that ends
    // in a NUL character loses that character and gets no slash.
    if (!uri.empty()) {
        if (uri.back() == '\0')
            uri.pop_back();
        else if (uri.back() != '/')
            uri += '/';
    }
    SetSendProxyURI(uri);
}

// Setting the present mode again returns early and logs nothing. A value outside the enum, say 7,
// is logged as an error and stored as autodetect, so sendProxyMode never reports an unknown
// number.
void NetApp::UseSendProxy(int mode)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (mode == s.sendProxyMode)
        return;
    switch (mode) {
    case ProxyAutodetect:
        TW_LOG(LogLevel::Info, "Net", "NetApp", "UseSendProxy", "Setting UseSendProxy to autodetect");
        break;
    case ProxyAlways:
        TW_LOG(LogLevel::Info, "Net", "NetApp", "UseSendProxy", "Setting UseSendProxy to always");
        break;
    case ProxyNever:
        TW_LOG(LogLevel::Info, "Net", "NetApp", "UseSendProxy", "Setting UseSendProxy to never");
        break;
    default:
        TW_LOG(LogLevel::Error, "Net", "NetApp", "UseSendProxy", "Unknown ENUM: Setting UseSendProxy to autodetect");
        mode = ProxyAutodetect;
        break;
    }
    s.sendProxyMode = mode;
}

int NetApp::sendProxyMode()
{
    return readLocked(&NetAppState::sendProxyMode);
}

int NetApp::listenProxyMode()
{
    return readLocked(&NetAppState::listenProxyMode);
}

void NetApp::SetSendProxyURI(const TWString& uri)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (uri == s.sendProxyURI)
        return;
    s.sendProxyURI = uri;
    TW_LOG(LogLevel::Info, "Net", "NetApp", "SetSendProxyURI", "Setting send proxy URI to " << uri);
}

TWString NetApp::sendProxyURI()
{
    return readLocked(&NetAppState::sendProxyURI);
}

// Stores the mode directly, without the log line that UseSendProxy writes, and answers true in
// every case.
bool NetApp::settleSendProxyMode()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.sendProxyMode = ProxyNever;
    return true;
}

ProxySettings NetApp::proxySettings()
{
    return readLocked(&NetAppState::proxy);
}

void NetApp::setProxySettings(const ProxySettings& settings)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.proxy = settings;
}

TunnelSettings NetApp::tunnelSettings()
{
    return readLocked(&NetAppState::tunnel);
}

void NetApp::setTunnelSettings(const TunnelSettings& settings)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.tunnel = settings;
}

bool NetApp::allowNSShutdown()
{
    return readLocked(&NetAppState::allowNSShutdown);
}

int NetApp::maxThreads()
{
    return readLocked(&NetAppState::maxThreads);
}

bool NetApp::useOverlappedIO()
{
    return readLocked(&NetAppState::useOverlappedIO);
}

MTNotificationSender& NetApp::notifier()
{
    static NeverDestroyed<MTNotificationSender> sender;
    return *sender;
}

// Does nothing once the layer is started; after shutdown it can run again. The initialised flag is
// set last, so a failed probe socket leaves it false and the next call tries afresh.
void NetApp::initializeOSNetworkingLayer()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (s.initialised.load())
        return;
    // Sockets need no start-up here: the layer is at Winsock 2.2's level.
    s.winsockLevel = 3;
    if (!s.probe.create(ISocket::KindTcp, false)) {
        s.winsockLevel = 0;
        s.online = false;
        TW_LOG(LogLevel::Warning, "Net", "NetApp", "initializeOSNetworkingLayer",
               "Although WSAStartup succeeded, we can't create a socket! We aren't really started.");
        return;
    }
    // After the manager's class-wide shutdown connMgr would throw, so a new manager is installed
    // explicitly. Otherwise connMgr makes one or keeps the one already there.
    if (ConnectionManager::shutDown())
        setConnMgr(std::make_unique<ConnectionManager>());
    else
        connMgr();
    s.initialised.store(true);
}

// Already online or disabled, it returns the present state without touching anything. After
// goOffline the layer is still initialised, so only the host name and address are worked out
// again.
bool NetApp::realInit()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (s.online || !s.enabled)
        return s.online;
    if (!s.initialised.load())
        initializeOSNetworkingLayer();
    char name[260] = {};
    // The length passed is one less than the zeroed buffer, 259 of 260, so the name ends in a zero
    // byte even if it was cut short.
    if (::gethostname(name, sizeof name - 1) != 0) {
        TW_LOG(LogLevel::Error, "Net", "NetApp", "realInit",
               "Error calling gethostname: " << std::strerror(errno)
                                             << ", will try to get IP addresses with empty string.");
        s.hostName.clear();
    } else {
        s.hostName = name;
    }
    s.online = getHostIPAddr();
    return s.online;
}

// Success means that an address was chosen. A scan that lists no address leaves hostAddress empty,
// and realInit then stays offline.
bool NetApp::getHostIPAddr()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    const HostList discouraged(kDiscouragedSubnets);
    // What the name resolves to is logged only; the interfaces decide.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(s.hostName.c_str(), nullptr, &hints, &found);
    if (error == 0) {
        for (const addrinfo* a = found; a; a = a->ai_next)
            TW_LOG(LogLevel::Debug, "Net", "NetApp", "getHostIPAddr",
                   s.hostName << " maps to IP Address: " << dotted(a->ai_addr));
        ::freeaddrinfo(found);
    } else if (error == EAI_AGAIN) {
        TW_LOG(LogLevel::Note, "Net", "NetApp", "getHostIPAddr",
               "gethostbyname was unable to resolve name:" << s.hostName << ": " << ::gai_strerror(error));
    } else {
        TW_LOG(LogLevel::Warning, "Net", "NetApp", "getHostIPAddr",
               "Error calling gethostbyname: " << ::gai_strerror(error));
    }
    InterfaceCounts counts;
    TWString description;
    realGetHostIPAddr(description, counts, discouraged, true);
    logCounts(counts, description);
    // The scan picks only a normal, non-discouraged interface. This second choice lets a machine
    // with nothing but loopback or a discouraged address come online, provided the scan listed it.
    if (s.hostAddress.empty() && chooseListedAddress(s, discouraged))
        TW_LOG(LogLevel::Info, "Net", "NetApp", "getHostIPAddr", "Chose IP Address: " << s.hostAddress);
    return !s.hostAddress.empty();
}

bool NetApp::realGetHostIPAddr(TWString& description, InterfaceCounts& counts, const HostList& discouraged,
                               bool collect)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    // Cleared before the query, so a failing getifaddrs leaves no stale address behind; callers
    // see an empty one and apply their fallback.
    if (collect) {
        s.addresses.clear();
        s.hostAddress.clear();
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        TW_LOG(LogLevel::Error, "Net", "NetApp", "realGetHostIPAddr",
               "Error calling WSAIoctl(): " << std::strerror(errno));
        return false;
    }
    for (const ifaddrs* i = list; i && counts.total < kMaxInterfaces; i = i->ifa_next) {
        // Entries without an address or of another family are skipped before counting, so IPv6
        // entries don't use up the limit.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        ++counts.total;
        const unsigned flags = i->ifa_flags;
        const TWString address = dotted(i->ifa_addr);
        const bool isDiscouraged = discouraged.containsHost(address);
        // The broadcast field is read only with IFF_BROADCAST set, because on a point-to-point
        // link the same storage can hold the peer's address.
        description += "\n " + address + (isDiscouraged ? " (discouraged)" : "") + " has:" + " broadcast = " +
                       dotted((flags & IFF_BROADCAST) != 0 ? i->ifa_broadaddr : nullptr) +
                       " netmask = " + dotted(i->ifa_netmask) + "\n Interface " + address + " is";
        if ((flags & IFF_UP) != 0) {
            description += " up";
            if (isDiscouraged)
                ++counts.discouraged;
            if ((flags & IFF_LOOPBACK) != 0) {
                description += ", is a loopback interface";
                ++counts.loopback;
                // With AllowNSShutdown a loopback alone is no network.
                if (!s.allowNSShutdown) {
                    ++counts.usable;
                    if (collect)
                        s.addresses.push_back(address);
                }
            } else if (address == "0.0.0.0") {
                ++counts.zero;
            } else {
                ++counts.usable;
                if (collect) {
                    // The first suitable interface wins and later ones are only listed. A
                    // discouraged address is listed and counted as usable, but left for
                    // chooseListedAddress to fall back on.
                    if (s.hostAddress.empty() && !isDiscouraged)
                        s.hostAddress = address;
                    s.addresses.push_back(address);
                }
            }
        } else {
            description += " down";
            ++counts.down;
        }
        // Tested apart from the up and down cases, so a point-to-point link that is down counts in
        // both down and dialup.
        if ((flags & IFF_POINTOPOINT) != 0) {
            ++counts.dialup;
            description += ", is point-to-point (dialup/VPN)";
        }
        description += TWString(", and can do: <") + ((flags & IFF_BROADCAST) != 0 ? "broadcast " : "") +
                       ((flags & IFF_MULTICAST) != 0 ? "multicast" : "") + ">\n";
    }
    ::freeifaddrs(list);
    description += "\n";
    if (collect)
        s.description = description;
    return counts.usable > 0;
}

// Rescans and refreshes the host address on the way, so it is more than a count. The result speaks
// of usable interfaces, not of whether an address is held.
bool NetApp::countUsableInterfaces()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    const TWString previous = s.hostAddress;
    InterfaceCounts counts;
    TWString description;
    const HostList discouraged(kDiscouragedSubnets);
    const bool usable = realGetHostIPAddr(description, counts, discouraged, true);
    logCounts(counts, description);
    // The collection chooses only a normal interface; a recheck that finds none keeps an
    // address as the start chose it, or the last good one (else loopback), so that the
    // external address and the listener endpoints never lose their host.
    if (s.hostAddress.empty() && !chooseListedAddress(s, discouraged))
        s.hostAddress = previous.empty() ? TWString("127.0.0.1") : previous;
    return usable;
}

bool NetApp::isOnline()
{
    NetAppState& s = netAppState();
    OnlineQuery query;
    {
        MutexLock lock(s.lock);
        if (!s.onlineQuery)
            return s.online;
        // The query is copied under the lock and called after its release, so a slow query doesn't
        // block other threads, and replacing it meanwhile can't destroy the one running.
        query = s.onlineQuery;
    }
    return query();
}

NetApp::OnlineQuery NetApp::setOnlineQuery(OnlineQuery query)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    // After the swap the parameter holds the earlier query, which a test can pass back in later to
    // restore it.
    std::swap(s.onlineQuery, query);
    return query;
}

// Listeners are told only if this call made the change; an attempt that fails, or finds the layer
// online or disabled, sends nothing. The notification follows the end of the inner lock scope.
void NetApp::goOnline()
{
    NetAppState& s = netAppState();
    bool changed = false;
    {
        MutexLock lock(s.lock);
        changed = !s.online && realInit();
    }
    if (changed)
        notifier().notify(atom("NetworkStatusChange"));
}

// Only flips the online flag: sockets, manager and client stay until shutdown. Returns whether the
// layer was online before.
bool NetApp::goOffline()
{
    NetAppState& s = netAppState();
    bool was = false;
    {
        MutexLock lock(s.lock);
        was = s.online;
        s.online = false;
    }
    if (was)
        notifier().notify(atom("NetworkStatusChange"));
    return was;
}

// Tries to go online first unless disabled, then scans the interfaces afresh, so each call while
// online costs a system query and may change the host address.
bool NetApp::networkAvailable()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.online && s.enabled)
        goOnline();
    return s.online ? countUsableInterfaces() : false;
}

// Moves the state both ways: networkAvailable may bring the layer online, and a scan without a
// usable interface takes it offline.
bool NetApp::recheckNetwork()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!networkAvailable())
        goOffline();
    return s.online;
}

bool NetApp::enabled()
{
    return readLocked(&NetAppState::enabled);
}

void NetApp::disable()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.enabled)
        return;
    // Cleared before shutdown, so a listener that answers the status change by calling goOnline
    // finds the layer disabled and can't restart it.
    s.enabled = false;
    shutdown();
}

// Going offline comes before the initialised test, so the online flag is cleared even when the
// layer never started. Unlike disable, this leaves enabled set, and a later goOnline starts the
// layer again.
void NetApp::shutdown()
{
    goOffline();
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.initialised.load())
        return;
    s.client = nullptr;
    s.connMgr.reset();
    s.probe.close(true);
    s.winsockLevel = 0;
    s.initialised.store(false);
}

// The reference is valid only until setConnMgr or shutdown replaces or destroys the manager, so
// don't store it.
ConnectionManager& NetApp::connMgr()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.connMgr) {
        if (ConnectionManager::shutDown())
            throw IException(5, "Cannot implicitly create new ConnectionManager after ConnectionManager shutdown. Use "
                                "NetApp::connMgr ( new ConnectionManager() ) instead.");
        s.connMgr = std::make_unique<ConnectionManager>();
    }
    return *s.connMgr;
}

void NetApp::setConnMgr(std::unique_ptr<ConnectionManager> manager)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.connMgr = std::move(manager);
}

TWString NetApp::getHostName()
{
    return readLocked(&NetAppState::hostName);
}

TWString NetApp::getHostIPAddress()
{
    return readLocked(&NetAppState::hostAddress);
}

TWString NetApp::interfaceDescription()
{
    return readLocked(&NetAppState::description);
}

// For 0 the outputs keep their values. The binary search needs the table in ascending order: 10054
// finds its row and gives 3101, while 10012 lands on the row for 10013, fails the equality test
// and is reported as unknown.
bool NetApp::socketErrorText(int error, TWString& text, int& code)
{
    if (error == 0)
        return false;
    const auto* end = std::end(kSocketErrors);
    const auto* row = std::lower_bound(std::begin(kSocketErrors), end, error,
                                       [](const SocketErrorRow& r, int e) { return r.error < e; });
    if (row != end && row->error == error) {
        text = row->text;
        code = row->code;
    } else {
        text = "Unknown socket error";
        code = NetError::SocketError;
    }
    return true;
}

// Error 10061 with an empty prefix gives code 3107 and "Connection: errno (10061): Connection
// refused". Error 0 with fallback 10060 is reported as 10060, code 3106.
bool fillSocketException(int error, IException& exception, int fallbackError, const TWString& prefix)
{
    if (error == 0)
        error = fallbackError;
    if (error == 0)
        return false;
    TWString text;
    int code = NetError::SocketError;
    NetApp::socketErrorText(error, text, code);
    exception = IException(code, prefix + "Connection: errno (" + std::to_string(error) + "): " + text);
    return true;
}

void NetApp::setMaxThreads(int count)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.maxThreads = count;
}

void NetApp::setUseOverlappedIO(bool on)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.useOverlappedIO = on;
}

// The manager is asked through withInstance, so this method doesn't create one. An entry that
// exists but has an empty host counts as not found, and the host address is used.
TWString NetApp::getExternalAddress()
{
    Endpoint internet;
    bool named = false;
    ConnectionManager::withInstance(
        [&](ConnectionManager& manager) { named = manager.namedEndpoint("*INTERNET", internet); });
    if (named && !internet.host().empty())
        return internet.host();
    return getHostIPAddress();
}

bool NetApp::trace()
{
    // Relaxed order is enough, as the flag guards no other data; a thread may just notice a change
    // slightly late.
    return g_netTrace.load(std::memory_order_relaxed);
}

void NetApp::setTrace(bool on)
{
    g_netTrace.store(on, std::memory_order_relaxed);
}

} // namespace TW
