#pragma once
// The network layer's process-wide services: the one table through which every
// socket error number becomes the text and code of an IException, and the client
// of the name server.
#include "foundation/IException.h"
#include "foundation/TWString.h"
#include "wire/Endpoint.h"
#include "wire/NetError.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

class AConfigFile;
class ConnectionManager;
class HostList;
class MTNotificationSender;
class NameService;

// The HTTP proxy of the tunnel and the downloader.
struct ProxySettings {
    TWString host;
    TWString userName;
    TWString password;
    int port = 0;
    bool useSystemSettings = true;
    bool manual = false;
};

// The web-service tunnel beyond its URI: the service namespace its messages are
// written in, the certificate authorities an https service is checked against (empty:
// the system's), and whether secure requests may travel over plain http.
struct TunnelSettings {
    TWString serviceNamespace = "https://localhost/ws";
    TWString caFile;
    bool allowPlainSecure = false;
};

class NetApp {
public:
    // What the interface query saw.
    struct InterfaceCounts {
        int total = 0;
        int usable = 0;
        int dialup = 0;
        int loopback = 0;
        int down = 0;
        int zero = 0;
        int discouraged = 0;
    };

    // UseListenProxy and UseSendProxy.
    enum ProxyMode { ProxyAutodetect = 0, ProxyAlways = 1, ProxyNever = 2 };

    // AllowNSShutdown, NSHost (default defaultNSHost), NSPort, MaxThreads and
    // UseOverlappedIO from the section; the name server is set from them. ServerPublicKey
    // goes to the secure requests. The trace flag is set from NetworkTrace, or on while
    // trace-level (8) logging is enabled.
    static void readSettings(AConfigFile& config, const TWString& section, const TWString& defaultNSHost);
    // UseListenProxy and UseSendProxy from the section (the program's [AppConfig]), the
    // HTTP proxy and the web service from [Proxy]; SendProxyURI only when requests may
    // go through the tunnel, from the section, else [Proxy]. A file whose section has
    // none of the three while [Proxy] has (as earlier builds wrote them) is read from
    // [Proxy], noted once as deprecated.
    static void readProxySettings(AConfigFile& config, const TWString& section);
    // Logs a change; a mode outside the three is autodetect.
    static void UseSendProxy(int mode);
    static int sendProxyMode();
    static int listenProxyMode();
    // Logs a change.
    static void SetSendProxyURI(const TWString& uri);
    static TWString sendProxyURI();
    // Autodetect settles on direct connections: the mode becomes never.
    static bool settleSendProxyMode();
    static ProxySettings proxySettings();
    static void setProxySettings(const ProxySettings& settings);
    // [Proxy] ServiceNamespace (default WebServiceBaseURI + "/ws"), CAFile, AllowPlainSecureTunnel.
    static TunnelSettings tunnelSettings();
    static void setTunnelSettings(const TunnelSettings& settings);
    static bool allowNSShutdown();
    static int maxThreads();
    // Below 1: a serving thread per accepted connection; else the pool's size. Read
    // when a connection manager is made.
    static void setMaxThreads(int count);
    static void setUseOverlappedIO(bool on);
    static bool useOverlappedIO();
    // The network trace flag: level-7 trace lines of the network layer are written only while it is set.
    static bool trace();
    static void setTrace(bool on);

    // The text and IException code of a Winsock error number; false (and nothing
    // set) for 0. A number outside the table is "Unknown socket error", 3079.
    static bool socketErrorText(int error, TWString& text, int& code);

    // Start-up: the socket layer, the probe socket and the connection manager.
    static void initializeOSNetworkingLayer();
    // Starts the layer when needed, reads the host name and chooses the host address;
    // online follows the choice. Never again after disable.
    static bool realInit();
    static bool getHostIPAddr();
    // The IPv4 interfaces (the first 20): description text and counts; collect lists
    // their addresses and chooses the host address. True with a usable interface.
    static bool realGetHostIPAddr(TWString& description, InterfaceCounts& counts, const HostList& discouraged,
                                  bool collect);
    static bool countUsableInterfaces();
    static bool isOnline();
    // Tests answer isOnline themselves while a query is installed (null: the layer's
    // own state again); returns the one installed before.
    using OnlineQuery = std::function<bool()>;
    static OnlineQuery setOnlineQuery(OnlineQuery query);
    static void goOnline();
    static bool goOffline();
    static bool networkAvailable();
    static bool recheckNetwork();
    static bool enabled();
    static void disable();
    static void shutdown();
    // Made on first use; after the manager's shutdown only setConnMgr makes one (else 5).
    static ConnectionManager& connMgr();
    static void setConnMgr(std::unique_ptr<ConnectionManager> manager);
    static TWString getHostName();
    static TWString getHostIPAddress();
    // The address others reach this node at: the local address of the latest service
    // connection ("*INTERNET"), else the host address.
    static TWString getExternalAddress();
    static TWString interfaceDescription();
    // Sends "NetworkStatusChange" at each change between online and offline.
    static MTNotificationSender& notifier();

    // Made on first use for the name server set last ("localhost", 12500 at first).
    static std::shared_ptr<NameService> getNameService();
    // Replaces the client; the connection manager forgets where services were found.
    static void setNameService(std::shared_ptr<NameService> client);
    // Drops the client; the next use makes one for this server.
    static void setNameServer(const TWString& host, std::uint16_t port);
    static void getNameServerEndpoint(Endpoint& out);
};

// Turns a socket error into the exception in place: 0 takes the fallback error;
// when both are 0 the answer is false and the exception stays as it was. Else the
// message is the prefix, then "Connection: errno (N): " and the table's text, and
// the code the table's. Callers start from IException(1, "IException thrown.").
bool fillSocketException(int error, IException& exception, int fallbackError = 0, const TWString& prefix = TWString());

} // namespace TW
