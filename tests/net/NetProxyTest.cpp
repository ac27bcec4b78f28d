// The web-service tunnel: requests through soap_relay.py (which hands them to
// servant.py), its failures, one proxy per thread, a manual HTTP proxy
// (http_proxy.py), and the generated test service over http and https.
#include "net/NetProxy.h"
#include "NetTestSupport.h"
#include "SecureTestSupport.h"
#include "foundation/IException.h"
#include "net/IClient.h"
#include "net/NetApp.h"
#include "support/PythonPeer.h"
#include "support/TestCertificates.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include "soapWSNetSoapService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// The tunnel's settings for the scope; its proxies are dropped on the way in and out.
class TunnelScope {
public:
    // NetApp's tunnel settings are process-wide and a proxy already made for a thread is reused,
    // so old proxies go first and the next request makes one under the settings installed here.
    explicit TunnelScope(const std::string& uri, TunnelSettings tunnel = tunnelDefaults(),
                         ProxySettings proxy = ProxySettings())
    {
        NetProxy::clearInstances();
        NetApp::UseSendProxy(NetApp::ProxyAlways);
        NetApp::SetSendProxyURI(uri);
        NetApp::setTunnelSettings(tunnel);
        NetApp::setProxySettings(proxy);
    }
    // Sets fixed values, not those found on entry, so two scopes must not overlap: the first to
    // end would turn the tunnel off for the other.
    ~TunnelScope()
    {
        NetProxy::clearInstances();
        NetApp::UseSendProxy(NetApp::ProxyNever);
        NetApp::setTunnelSettings(TunnelSettings());
        NetApp::setProxySettings(ProxySettings());
    }
    TunnelScope(const TunnelScope&) = delete;
    TunnelScope& operator=(const TunnelScope&) = delete;

    static TunnelSettings tunnelDefaults()
    {
        TunnelSettings settings;
        settings.serviceNamespace = "http://tests.example/ws";
        return settings;
    }
};

std::string relayUri(const PythonPeer& relay)
{
    return "http://127.0.0.1:" + std::to_string(relay.port()) + "/ws/";
}

// Needs a live TunnelScope, because the route is already settled when the request is created. The
// request outlives the local client that made it.
std::unique_ptr<Request> tunnelled(const char* command, const std::string& text)
{
    IClient client("Echo");
    std::unique_ptr<Request> r = client.createRequest(command);
    EXPECT_TRUE(r->throughTunnel());
    *r << text;
    return r;
}

std::string echoed(const std::string& text)
{
    std::unique_ptr<Request> r = tunnelled("echo", text);
    r->invoke(true, true);
    std::string back;
    *r >> back;
    return back;
}

} // namespace

TEST(NetProxy, RequestsThroughTheService)
{
    TempFolder folder("tw-tunnel-");
    PythonPeer servant(kPeersDir, "servant.py", {});
    // The relay writes one line per call to relay.log and keeps a running number in the count
    // file, so the test can tell which requests really left.
    PythonPeer relay(kPeersDir, "soap_relay.py",
                     {"--forward", "127.0.0.1:" + std::to_string(servant.port()), "--log", folder / "relay.log",
                      "--count-file", folder / "count"});
    TunnelScope scope(relayUri(relay));
    LogCapture log("Net");

    EXPECT_EQ(echoed("first"), "first");
    EXPECT_EQ(echoed("second"), "second");
    // One proxy for the thread, reused.
    EXPECT_EQ(log->countOf("Creating a new NetProxy for thread id = "), 1u);
    // SOAP 1.2 with the action and the elements in the configured service namespace.
    const std::vector<std::string> calls = fileLines(folder / "relay.log");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "http://tests.example/ws/TWRequest http://tests.example/ws");

    // A one-way request still waits for the call's answer, and returns.
    std::unique_ptr<Request> oneWay = tunnelled("echo", "nobody reads this");
    // The count is read straight after this returns, which works only because the call waits for
    // its answer. It is 3: two echoes and this one.
    oneWay->sendOneWay();
    EXPECT_EQ(readAll(folder / "count"), "3");

    // A secure request would travel readable over http: refused before any byte leaves.
    std::unique_ptr<Request> secure = tunnelled("echo", "pw");
    secure->setSecure(true);
    const IException e = thrownBy([&] { secure->invoke(true, true); });
    EXPECT_EQ(e.code(), NetError::NotSecure);
    EXPECT_EQ(e.message(), "not a secure connection");
    EXPECT_EQ(readAll(folder / "count"), "3");
}

TEST(NetProxy, PlainSecureTunnelWhenAllowed)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer relay(kPeersDir, "soap_relay.py", {"--forward", "127.0.0.1:" + std::to_string(servant.port())});
    TunnelSettings tunnel = TunnelScope::tunnelDefaults();
    tunnel.allowPlainSecure = true;
    TunnelScope scope(relayUri(relay), tunnel);
    LogCapture log("Net");
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Request> r = tunnelled("echo", "pw");
        r->setSecure(true);
        r->invoke(true, true);
        std::string back;
        *r >> back;
        EXPECT_EQ(back, "pw");
    }
    // A warning for every such request.
    EXPECT_EQ(log->countOf("Sending secure request Echo::echo readable through http://127.0.0.1:"), 2u);
    const std::vector<int> levels = log->levels();
    EXPECT_EQ(std::count(levels.begin(), levels.end(), LogLevel::Warning), 2);
}

TEST(NetProxy, FailuresOfTheCall)
{
    // Nine relays in turn outlast the default lifetime on a loaded machine; the
    // servant behind them must stay for all of them.
    PythonPeer servant(kPeersDir, "servant.py", {}, 600);
    struct Case {
        const char* answer;
        int code; // 0: no exception
        const char* text;
    };
    // The fault, http500, html and oversized answers all end as NoResponse; secure and huge have
    // codes of their own. A null text leaves the message unchecked, and noresult and typed must
    // not throw.
    const Case cases[] = {
        {"fault12", NetError::NoResponse, "The service refused it"},
        {"fault11", NetError::NoResponse, "The service refused it"},
        {"http500", NetError::NoResponse, nullptr},
        {"html", NetError::NoResponse, nullptr},
        {"secure", NetError::NotSecure, "not a secure connection"},
        {"huge", NetError::MalformedMessage, "Maximum message size exceeded!!!"},
        {"oversized", NetError::NoResponse, nullptr},
        {"noresult", 0, nullptr},
        {"typed", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        PythonPeer relay(kPeersDir, "soap_relay.py",
                         {"--forward", "127.0.0.1:" + std::to_string(servant.port()), "--answer", c.answer});
        // Each relay is a new process with its own port, and the scope also drops the proxy that
        // talked to the previous one.
        TunnelScope scope(relayUri(relay));
        std::unique_ptr<Request> r = tunnelled("echo", "x");
        // The large answers take their time on a busy machine; no case here is about time.
        r->setTimeout(240);
        if (c.code != 0) {
            const IException e = thrownBy([&] { r->invoke(true, true); });
            EXPECT_EQ(e.code(), c.code);
            if (c.text) {
                EXPECT_EQ(e.message(), c.text);
            }
            continue;
        }
        r->invoke(true, true);
        std::string back;
        // Only typed brings the echoed text back; noresult also returns normally from invoke, so
        // the missing result shows up no sooner than the read.
        if (std::string(c.answer) == "typed") {
            *r >> back;
            EXPECT_EQ(back, "x");
        } else {
            // No result: the request is reset and empty, and reading runs past its end.
            EXPECT_EQ(thrownBy([&] { *r >> back; }).code(), ErrorCode::General);
        }
    }
}

TEST(NetProxy, TimeOutBoundsTheCall)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer relay(kPeersDir, "soap_relay.py",
                     {"--forward", "127.0.0.1:" + std::to_string(servant.port()), "--answer", "slow", "--delay", "30"});
    TunnelScope scope(relayUri(relay));
    std::unique_ptr<Request> r = tunnelled("echo", "x");
    // The relay is told to delay by 30 and the request allows 1, so the call has to end on its own
    // limit. It reports NoResponse, the same code as a fault, so the code alone does not tell a
    // timeout apart.
    r->setTimeout(1);
    EXPECT_EQ(thrownBy([&] { r->invoke(true, true); }).code(), NetError::NoResponse);
}

TEST(NetProxy, OneProxyPerThread)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer relay(kPeersDir, "soap_relay.py", {"--forward", "127.0.0.1:" + std::to_string(servant.port())});
    TunnelScope scope(relayUri(relay));
    LogCapture log("Net");
    // Both threads add to this, so it is atomic; two threads with three echoes each make 6.
    std::atomic<int> answered{0};
    auto work = [&](const std::string& text) {
        for (int i = 0; i < 3; ++i)
            if (echoed(text) == text)
                ++answered;
    };
    std::thread first(work, "one");
    std::thread second(work, "two");
    first.join();
    second.join();
    EXPECT_EQ(answered.load(), 6);
    // Six requests, two proxies: a proxy is reused within its thread and not shared between
    // threads.
    EXPECT_EQ(log->countOf("Creating a new NetProxy for thread id = "), 2u);
    // The ended threads' proxies stay until the registry is cleared.
    NetProxy::clearInstances();
    // Exactly the two workers' proxies: the log opened after the scope had cleared older ones, and
    // this thread sent nothing.
    EXPECT_EQ(log->countOf("Deleting proxy"), 2u);
}

TEST(NetProxy, ManualHttpProxy)
{
    TempFolder folder("tw-proxy-");
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer relay(kPeersDir, "soap_relay.py", {"--forward", "127.0.0.1:" + std::to_string(servant.port())});
    PythonPeer proxy(kPeersDir, "http_proxy.py",
                     {"--user", "pupil", "--password", "pw-of-proxy-77", "--log", folder / "proxy.log"});
    struct Case {
        const char* name;
        const char* password;
        bool passes;
        const char* verdict;
    };
    // Both passwords contain "pw-", so the one search after the loop covers the right and the
    // wrong one.
    const Case cases[] = {
        {"the right password", "pw-of-proxy-77", true, "ok POST http://127.0.0.1:"},
        {"a wrong one", "pw-wrong-55", false, "refused POST http://127.0.0.1:"},
    };
    LogCapture log("Net");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without an old log, so that lines[0] belongs to this case.
        std::filesystem::remove(folder / "proxy.log");
        ProxySettings settings;
        settings.manual = true;
        settings.useSystemSettings = false;
        settings.host = "127.0.0.1";
        settings.port = proxy.port();
        settings.userName = "pupil";
        settings.password = c.password;
        // A new scope per case also drops the proxy made with the previous password.
        TunnelScope scope(relayUri(relay), TunnelScope::tunnelDefaults(), settings);
        if (c.passes) {
            EXPECT_EQ(echoed("via proxy"), "via proxy");
        } else {
            EXPECT_EQ(thrownBy([&] { echoed("via proxy"); }).code(), NetError::NoResponse);
        }
        const std::vector<std::string> lines = fileLines(folder / "proxy.log");
        ASSERT_FALSE(lines.empty());
        // rfind from position 0 is a prefix test; the relay's port follows the colon and is not
        // known beforehand.
        EXPECT_EQ(lines[0].rfind(c.verdict, 0), 0u);
    }
    EXPECT_TRUE(
        log->contains("Using proxy (from local config) host = 127.0.0.1, port = " + std::to_string(proxy.port())));
    for (const std::string& line : log->lines())
        EXPECT_EQ(line.find("pw-"), std::string::npos) << line;
}

namespace {

// The generated service class answering TWRequest with its input, on 127.0.0.1 port 0,
// plain or with TLS from a certificate file (key and certificate in one PEM).
class EchoService : public WSNetSoapService {
public:
    // The namespace table has to be in place before the first call, and an empty certificate path
    // means plain HTTP. The thread starts last, when the socket listens and the port is known,
    // since it uses the same soap context.
    EchoService(const std::string& serviceNamespace, const std::string& certificate) : m_namespaces(serviceNamespace)
    {
        soap_set_namespaces(soap, m_namespaces.table());
        if (!certificate.empty()) {
            soap_ssl_init();
            EXPECT_EQ(soap_ssl_server_context(soap, SOAP_SSL_DEFAULT, certificate.c_str(), nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr),
                      SOAP_OK);
            m_tls = true;
        }
        // Port 0 lets the system pick a free one, so getsockname has to ask for it afterwards;
        // ntohs turns it from network to host byte order.
        EXPECT_TRUE(soap_valid_socket(soap_bind(soap, "127.0.0.1", 0, 10)));
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(soap->master, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serveUntilStopped(); });
    }
    // The order matters: the flag is set before the listening socket is shut down, which wakes a
    // blocked accept, and the join comes before the base class gives up the soap context the
    // thread uses.
    ~EchoService() override
    {
        m_stop = true;
        ::shutdown(soap->master, SHUT_RDWR);
        m_thread.join();
    }
    EchoService(const EchoService&) = delete;
    EchoService& operator=(const EchoService&) = delete;

    int port() const { return m_port; }
    int calls() const { return m_calls.load(); }

    // Dispatching initialises the context again, with the generated table: ours goes back in.
    void WSNetSoapService_init(soap_mode imode, soap_mode omode) override
    {
        // The base puts the generated table in, so it must run first; the other order would lose
        // ours.
        WSNetSoapService::WSNetSoapService_init(imode, omode);
        soap_set_namespaces(soap, m_namespaces.table());
    }

    // The answer points at the input's own bytes without a copy. That holds because both belong to
    // the soap context and live until destroy() runs after the call has been served.
    int TWRequest(_Tarnwick__TWRequest* call, _Tarnwick__TWRequestResponse& response) override
    {
        ++m_calls;
        auto* result = soap_new_xsd__base64Binary(soap);
        result->__ptr = call->Tarnwick__input->__ptr;
        result->__size = call->Tarnwick__input->__size;
        response.Tarnwick__TWRequestResult = result;
        return SOAP_OK;
    }

private:
    void serveUntilStopped()
    {
        // A client that gives up mid-handshake must not end the test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocks the signal for this thread only. MSG_NOSIGNAL below covers the sends gSOAP makes
        // itself, but not the writes made by the TLS library.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        soap->socket_flags = MSG_NOSIGNAL;
        while (!m_stop) {
            if (!soap_valid_socket(soap_accept(soap)))
                break;
            // A failed handshake skips serve(), so no call is counted, and the loop goes on to the
            // next client.
            if (!m_tls || soap_ssl_accept(soap) == SOAP_OK)
                serve();
            // Frees what the connection allocated, the request and answer data included, also
            // after a failed handshake.
            destroy();
        }
    }

    // The soap context keeps a pointer to this table, so it must live as long as the service.
    SoapNamespaces m_namespaces;
    bool m_tls = false;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_calls{0};
    std::thread m_thread;
};


} // namespace

TEST(SoapBinding, GeneratedServiceOverHttp)
{
    EchoService service("http://tests.example/ws", "");
    TunnelScope scope("http://127.0.0.1:" + std::to_string(service.port()) + "/ws/");
    // The empty text must read back as empty and not fail the way a missing result does.
    for (const char* text : {"one", "", "three"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(echoed(text), text);
    }
    EXPECT_EQ(service.calls(), 3);
}

TEST(SoapBinding, GeneratedServiceOverHttps)
{
    TestCertificates right("IP:127.0.0.1,DNS:localhost");
    TestCertificates wrongName("DNS:elsewhere.example");
    struct Case {
        const char* name;
        const TestCertificates& served;
        std::string caFile;
        bool passes;
    };
    // The client connects to the loopback address, which only the first certificate names.
    // Trusting the authority does not help the second row, and the right name does not help the
    // later ones.
    const Case cases[] = {
        {"checked against the test authority", right, right.ca(), true},
        {"a certificate for another host name", wrongName, wrongName.ca(), false},
        {"an authority the system does not know", right, "", false},
        {"another authority", right, wrongName.ca(), false},
        {"an authority file that is not there", right, right.ca() + ".missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EchoService service("http://tests.example/ws", c.served.server());
        TunnelSettings tunnel = TunnelScope::tunnelDefaults();
        tunnel.caFile = c.caFile;
        TunnelScope scope("https://127.0.0.1:" + std::to_string(service.port()) + "/ws/", tunnel);
        if (c.passes) {
            EXPECT_EQ(echoed("over tls"), "over tls");
            // https carries secure requests (in their plain form: the TLS protects them).
            std::unique_ptr<Request> r = tunnelled("echo", "pw");
            r->setSecure(true);
            r->invoke(true, true);
            // Two: the plain echo and the secure one. The service is new in each case, so the
            // count starts at 0.
            EXPECT_EQ(service.calls(), 2);
        } else {
            EXPECT_EQ(thrownBy([&] { echoed("over tls"); }).code(), NetError::NoResponse);
            EXPECT_EQ(service.calls(), 0);
        }
    }
}
