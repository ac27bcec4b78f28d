#include "net/NetApp.h"

#include "foundation/Mutex.h"
#include "net/ConnectionManager.h"
#include "net/NameService.h"

#include <algorithm>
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

struct NameServerState {
    Mutex lock;
    TWString host = "localhost";
    std::uint16_t port = NameService::DefaultPort;
    std::shared_ptr<NameService> client;
};

NameServerState& nameServerState()
{
    static NameServerState state;
    return state;
}

} // namespace

std::shared_ptr<NameService> NetApp::getNameService()
{
    NameServerState& s = nameServerState();
    MutexLock lock(s.lock);
    if (!s.client)
        s.client = std::make_shared<NameService>(s.host, s.port);
    return s.client;
}

void NetApp::setNameService(std::shared_ptr<NameService> client)
{
    NameServerState& s = nameServerState();
    MutexLock lock(s.lock);
    s.client = std::move(client);
    if (ConnectionManager* manager = ConnectionManager::instance())
        manager->clearServiceCache();
}

void NetApp::setNameServer(const TWString& host, std::uint16_t port)
{
    NameServerState& s = nameServerState();
    MutexLock lock(s.lock);
    s.client = nullptr;
    s.host = host;
    s.port = port;
}

void NetApp::getNameServerEndpoint(Endpoint& out)
{
    NameServerState& s = nameServerState();
    MutexLock lock(s.lock);
    out = Endpoint(s.host, s.port);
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
