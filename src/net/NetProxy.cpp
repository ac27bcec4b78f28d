/*
 * Carries a request whole inside one gSOAP call to a web service and loads the answer back into
 * the same request. Control enters at sendThroughProxy, which takes the calling thread's client
 * from a locked registry and runs invoke on it. The constructor copies the network settings into
 * the object and points the SOAP context at those copies, so a later change of settings reaches a
 * thread once clearInstances has dropped its client. During a call, two scope guards put the
 * signal mask back and free the call's data, whichever way invoke ends.
 */
#include "net/NetProxy.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <openssl/ssl.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace TW {

namespace {

// The lock guards the map. An entry stays when its thread ends, so a later thread that is given
// the same id picks up the same client.
struct ProxyRegistry {
    Mutex lock;
    std::map<std::thread::id, CountedPointer<NetProxy>> proxies;
};

ProxyRegistry& proxyRegistry()
{
    static NeverDestroyed<ProxyRegistry> registry;
    return *registry;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n)
        return false;
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The constructor runs once a thread, so without the flag this line would be repeated for each new
// client.
void logSystemProxyOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TW_LOG(LogLevel::Info, "Net", "NetProxy", "NetProxy",
               "System proxy settings are not read here: the web service is reached directly");
    });
}

// Holds SIGPIPE off the calling thread while it talks to the service: a TLS write to a
// peer that has gone would otherwise end the program. A SIGPIPE raised meanwhile is
// taken before the mask goes back.
class SigPipeBlock {
public:
    // Notes whether a SIGPIPE was pending before the block, so that the destructor can leave alone
    // one that this scope did not cause.
    SigPipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    // The pending signal is taken before the old mask returns; in the other order it would be
    // delivered at the moment of unblocking.
    ~SigPipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            // A zero timeout makes sigtimedwait poll: it takes the signal and never sleeps.
            const timespec none{0, 0};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        // Restores the whole saved mask instead of unblocking SIGPIPE, so a caller that had it
        // blocked already keeps it blocked.
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

} // namespace

// m_namespaces is built from m_serviceNamespace and must stay declared after it in the class,
// because members are initialised in declaration order.
NetProxy::NetProxy()
    : WSNetSoap(SOAP_IO_BUFFER | SOAP_IO_KEEPALIVE, SOAP_IO_BUFFER | SOAP_IO_KEEPALIVE),
      m_endpoint(NetApp::sendProxyURI()), m_serviceNamespace(NetApp::tunnelSettings().serviceNamespace),
      m_namespaces(m_serviceNamespace)
{
    const TunnelSettings tunnel = NetApp::tunnelSettings();
    m_action = m_serviceNamespace + "/TWRequest";
    m_caFile = tunnel.caFile;
    m_allowPlainSecure = tunnel.allowPlainSecure;
    m_https = startsWithNoCase(m_endpoint, "https:");
    // The context keeps the pointer and not the rows, which is why the table is a member and lives
    // as long as the client.
    soap_set_namespaces(soap, m_namespaces.table());
    // Borrowed from m_endpoint, which must not change while the client exists; the destructor
    // clears the pointer.
    soap_endpoint = m_endpoint.c_str();
    // Covers gSOAP's own sends on a plain socket. OpenSSL writes to the socket itself without this
    // flag, hence SigPipeBlock in invoke.
    soap->socket_flags = MSG_NOSIGNAL;

    const ProxySettings proxy = NetApp::proxySettings();
    if (proxy.manual) {
        // Copied into members first, since the context stores bare char pointers and the local
        // settings end with the constructor.
        m_proxyHost = proxy.host;
        m_proxyUser = proxy.userName;
        m_proxyPassword = proxy.password;
        m_proxyPort = static_cast<std::uint16_t>(proxy.port);
        soap->proxy_host = m_proxyHost.c_str();
        soap->proxy_port = m_proxyPort;
        // Without a user name both credentials are null, so a password configured alone is
        // ignored.
        soap->proxy_userid = m_proxyUser.empty() ? nullptr : m_proxyUser.c_str();
        soap->proxy_passwd = m_proxyUser.empty() ? nullptr : m_proxyPassword.c_str();
        TW_LOG(LogLevel::Info, "Net", "NetProxy", "NetProxy",
               "Using proxy (from local config) host = " << m_proxyHost << ", port = " << m_proxyPort);
    } else if (proxy.useSystemSettings) {
        logSystemProxyOnce();
    }

    if (m_https) {
        // The library set-up is process-wide while clients are made on many threads, so it runs
        // under a once flag.
        static std::once_flag sslInit;
        std::call_once(sslInit, [] { soap_ssl_init(); });
        // The server's certificate must verify, and TLS 1.2 and 1.3 are the versions enabled. The
        // null key file in the call below means that no client certificate is offered.
        const int flags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3;
        if (soap_ssl_client_context(soap, flags, nullptr, nullptr, m_caFile.empty() ? nullptr : m_caFile.c_str(),
                                    nullptr, nullptr) != SOAP_OK) {
            std::ostringstream text;
            soap_stream_fault(text);
            TW_LOG(LogLevel::Warning, "Net", "NetProxy", "NetProxy", "TLS set-up failed: " << text.str());
        } else if (m_caFile.empty() && soap->ctx) {
            // With no CA file the context would have no roots to verify against, so OpenSSL's
            // default locations are used.
            SSL_CTX_set_default_verify_paths(soap->ctx);
        }
    }
}

// Members are destroyed before the base class, so the borrowed endpoint pointer is cleared here,
// while m_endpoint still exists.
NetProxy::~NetProxy()
{
    TW_LOG(LogLevel::Debug, "Net", "NetProxy", "~NetProxy", "Deleting proxy");
    soap_endpoint = nullptr;
    destroy();
}

// The rows of m_table point into the strings of m_uris, so the strings are complete first and
// copying is deleted. For "urn:x" the three are "urn:x/WSNetSoap", "urn:x" and
// "urn:x/WSNetSoap12".
SoapNamespaces::SoapNamespaces(const std::string& serviceNamespace)
    : m_uris{serviceNamespace + "/WSNetSoap", serviceNamespace, serviceNamespace + "/WSNetSoap12"}
{
    // Each row is prefix, URI, an alternative URI accepted on input, and a slot left null. gSOAP
    // expects the envelope and encoding rows first and stops at the null row.
    m_table = {
        {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
        {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"ns1", m_uris[0].c_str(), nullptr, nullptr},
        {"Tarnwick", m_uris[1].c_str(), nullptr, nullptr},
        {"ns2", m_uris[2].c_str(), nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
}

// The lock is held through construction as well, so the constructor must not call back into
// instance or clearInstances. The result is a counted reference and outlives the map entry.
CountedPointer<NetProxy> NetProxy::instance()
{
    ProxyRegistry& registry = proxyRegistry();
    MutexLock lock(registry.lock);
    const std::thread::id id = std::this_thread::get_id();
    auto found = registry.proxies.find(id);
    if (found == registry.proxies.end()) {
        std::ostringstream text;
        text << id;
        TW_LOG(LogLevel::Debug, "Net", "NetProxy", "instance",
               "Creating a new NetProxy for thread id = " << text.str());
        found = registry.proxies.emplace(id, makeCounted<NetProxy>()).first;
    }
    return found->second;
}

void NetProxy::clearInstances()
{
    std::map<std::thread::id, CountedPointer<NetProxy>> dropped;
    {
        ProxyRegistry& registry = proxyRegistry();
        MutexLock lock(registry.lock);
        // Swapped out under the lock but released after it: the destructors then run without
        // holding up threads that ask for an instance.
        dropped.swap(registry.proxies);
    }
}

void NetProxy::sendThroughProxy(Request& request)
{
    // This reference keeps the client alive for the whole call, even if another thread runs
    // clearInstances meanwhile.
    const CountedPointer<NetProxy> proxy = instance();
    if (!proxy)
        throw IException(NetError::NoProxy, "NetProxy instance not loaded.");
    proxy->invoke(request);
}

void NetProxy::invoke(Request& request)
{
    // Checked before any byte is prepared, against the scheme found when the client was made.
    if (request.isSecure() && !m_https) {
        // Behind plain http the request would travel readable.
        if (!m_allowPlainSecure)
            throw IException(NetError::NotSecure, "not a secure connection");
        TW_LOG(LogLevel::Warning, "Net", "NetProxy", "invoke",
               "Sending secure request " << request.interfaceName() << "::" << request.commandName()
                                         << " readable through " << m_endpoint);
    }
    // A view and not a copy, so the request's buffer must stay as it is until TWRequest has
    // returned; it is reset only after that.
    const std::span<const std::uint8_t> bytes = request.toBlob();
    const bool replyExpected = request.replyExpected();

    // gSOAP reads a positive timeout as seconds, zero as none and a negative one as microseconds.
    // Clamping turns -5 into no limit instead of five microseconds.
    const int timeout = std::max(request.timeout(), 0);
    soap->connect_timeout = timeout;
    soap->send_timeout = timeout;
    soap->recv_timeout = timeout;
    soap->recv_maxlength = MaxBodyLength;

    // Frees what the call read, also when it throws.
    struct CallData {
        explicit CallData(NetProxy& proxy) : m_proxy(proxy) { }
        // The reply and the fault text belong to the SOAP context, so both must be used before
        // this runs at the end of invoke.
        ~CallData() { m_proxy.destroy(); }
        CallData(const CallData&) = delete;
        CallData& operator=(const CallData&) = delete;
        NetProxy& m_proxy;
    } callData(*this);

    // Declared after callData and so destroyed before it: the mask is back when the call's data is
    // freed.
    const SigPipeBlock noSigPipe;
    xsd__base64Binary input;
    // gSOAP's type has a non-const pointer, but sending only reads through it.
    input.__ptr = const_cast<unsigned char*>(bytes.data());
    input.__size = static_cast<int>(bytes.size());
    _Tarnwick__TWRequest call;
    call.Tarnwick__input = &input;
    _Tarnwick__TWRequestResponse response;
    const int status = TWRequest(m_endpoint.c_str(), m_action.c_str(), &call, response);
    if (status != SOAP_OK) {
        const char* fault = soap_fault_string();
        const TWString text = fault && *fault ? TWString(fault) : TWString("Error while getting response");
        TW_LOG(LogLevel::Debug, "Net", "NetProxy", "invoke",
               "SOAP call " << request.interfaceName() << "::" << request.commandName() << " failed (" << status
                            << "): " << text);
        // After a failure the kept-alive stream may be anywhere within a message, so it is closed
        // and the next call starts on a new connection.
        soap_closesock(soap);
        throw IException(NetError::NoResponse, text);
    }
    // A one-way request has still waited for the service's answer, so its failures are thrown
    // above; only the result is ignored.
    if (!replyExpected)
        return;
    // Reset before the result is looked at, so an empty result does not leave the sent message in
    // place as if it were the reply.
    request.resetBuffer();
    const xsd__base64Binary* result = response.Tarnwick__TWRequestResult;
    if (!result || !result->__ptr || result->__size <= 0)
        return;
    // The size is known to be positive here, so the conversion cannot wrap.
    const auto size = static_cast<std::size_t>(result->__size);
    if (size > Request::MaxMessageSize)
        throw IException(NetError::MalformedMessage, "Maximum message size exceeded!!!");
    // No connection carries a session key here: a secure reply cannot be opened.
    if (size >= 2 && result->__ptr[0] == 'T' && result->__ptr[1] == 'X')
        throw IException(NetError::NotSecure, "not a secure connection");
    request.setFromBuffer(result->__ptr, size);
}

} // namespace TW
