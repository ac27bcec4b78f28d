#include "net/NetApp.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/Mutex.h"
#include "net/ConnectionManager.h"
#include "net/NameService.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace TW {

namespace {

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
    TWString webServiceBase = "https://localhost";
    TWString sendProxyURI = "https://localhost/ws/";
};

NetAppState& netAppState()
{
    static NetAppState state;
    return state;
}

// One setting read under the lock.
template <class T>
T readLocked(T NetAppState::*member)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    return s.*member;
}

int proxyModeOf(const TWString& word)
{
    TWString lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "always")
        return NetApp::ProxyAlways;
    if (lower == "never")
        return NetApp::ProxyNever;
    return NetApp::ProxyAutodetect;
}

} // namespace

std::shared_ptr<NameService> NetApp::getNameService()
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    if (!s.client)
        s.client = std::make_shared<NameService>(s.host, s.port);
    return s.client;
}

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

void NetApp::getNameServerEndpoint(Endpoint& out)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    out = Endpoint(s.host, s.port);
}

void NetApp::readSettings(AConfigFile& config, const TWString& section, const TWString& defaultNSHost)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.allowNSShutdown = config.getValue(section, "AllowNSShutdown", s.allowNSShutdown).toBool();
    const TWString host = config.getValue(section, "NSHost", defaultNSHost).toString();
    const auto port = static_cast<std::uint16_t>(
        config.getValue(section, "NSPort", static_cast<int>(NameService::DefaultPort)).toShort());
    s.maxThreads = config.getValue(section, "MaxThreads", s.maxThreads).toInt();
    s.useOverlappedIO = config.getValue(section, "UseOverlappedIO", s.useOverlappedIO).toBool();
    setNameServer(host, port);
}

void NetApp::readProxySettings(AConfigFile& config, const TWString& section)
{
    NetAppState& s = netAppState();
    MutexLock lock(s.lock);
    s.listenProxyMode = proxyModeOf(config.getValue(section, "UseListenProxy", "never").toString());
    UseSendProxy(proxyModeOf(config.getValue(section, "UseSendProxy", "never").toString()));

    const bool system = config.getValue("Proxy", "UseSystemSettings", true).toBool();
    const bool manual = config.getValue("Proxy", "UseManualSettings", false).toBool();
    ProxySettings proxy = s.proxy;
    proxy.manual = manual;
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
    if (!uri.empty()) {
        if (uri.back() == '\0')
            uri.pop_back();
        else if (uri.back() != '/')
            uri += '/';
    }
    SetSendProxyURI(uri);
}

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

} // namespace TW
