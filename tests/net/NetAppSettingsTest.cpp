// The network layer's settings read from a configuration: the name server and the
// serving settings, the proxy modes (any case), the HTTP proxy, and the send-proxy
// URI, which is read or derived only when requests may go through the tunnel.
#include "foundation/AConfigFile.h"
#include "foundation/VDictionary.h"
#include "net/NameService.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "support/MemoryConfig.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <map>

using namespace TW;

namespace {

using Settings = TWTest::ConfigSections;
using TWTest::LogCapture;

MemoryConfigFile configOf(const Settings& settings)
{
    return TWTest::memoryConfigOf(settings);
}

// Reads only the proxy half of the settings. NetApp keeps them in static state, so they outlive
// the local configuration, and each call starts from what the previous one left unless the test
// resets it first.
void readProxy(const Settings& settings)
{
    MemoryConfigFile config = configOf(settings);
    NetApp::readProxySettings(config, "AppConfig");
}

} // namespace

TEST(NetAppSettings, ServerAndServingSettings)
{
    // With nothing configured the host comes from the third argument and the port is 12500. The
    // three checks on the other settings need values no earlier read has changed, because a
    // missing key leaves the old one in place.
    MemoryConfigFile empty = configOf({});
    NetApp::readSettings(empty, "AppConfig", "ns.example");
    Endpoint ns;
    NetApp::getNameServerEndpoint(ns);
    EXPECT_EQ(ns, Endpoint("ns.example", 12500));
    EXPECT_FALSE(NetApp::allowNSShutdown());
    EXPECT_EQ(NetApp::maxThreads(), -1);
    EXPECT_FALSE(NetApp::useOverlappedIO());

    MemoryConfigFile config = configOf({{"AppConfig",
                                         {{"AllowNSShutdown", "true"},
                                          {"NSHost", "10.1.1.1"},
                                          {"NSPort", "4000"},
                                          {"MaxThreads", "4"},
                                          {"UseOverlappedIO", "1"}}}});
    NetApp::readSettings(config, "AppConfig", "ns.example");
    NetApp::getNameServerEndpoint(ns);
    EXPECT_EQ(ns, Endpoint("10.1.1.1", 4000));
    EXPECT_EQ(NetApp::getNameService()->port(), 4000);
    EXPECT_TRUE(NetApp::allowNSShutdown());
    EXPECT_EQ(NetApp::maxThreads(), 4);
    EXPECT_TRUE(NetApp::useOverlappedIO());
    // Absent keys keep what was read.
    NetApp::readSettings(empty, "AppConfig", "ns.example");
    EXPECT_TRUE(NetApp::allowNSShutdown());
    EXPECT_EQ(NetApp::maxThreads(), 4);
    // The name server is the exception: with NSHost and NSPort absent it goes back to the
    // argument's host and port 12500 instead of keeping the endpoint on port 4000 read before.
    NetApp::getNameServerEndpoint(ns);
    EXPECT_EQ(ns, Endpoint("ns.example", 12500));
}

TEST(NetAppSettings, ProxyModesWithoutCase)
{
    struct Case {
        const char* word;
        int mode;
        const char* line; // logged when the mode changes from never; null: no change
    };
    // A word that is neither always nor never is accepted as autodetect, and so is an empty value;
    // neither counts as an error.
    const Case cases[] = {
        {"ALWAYS", NetApp::ProxyAlways, "Setting UseSendProxy to always"},
        {"Never", NetApp::ProxyNever, nullptr},
        {"sometimes", NetApp::ProxyAutodetect, "Setting UseSendProxy to autodetect"},
        {"always", NetApp::ProxyAlways, "Setting UseSendProxy to always"},
        {"", NetApp::ProxyAutodetect, "Setting UseSendProxy to autodetect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Every pass starts from never, which makes the expected line independent of the row
        // before. That is why the "Never" row expects no line: nothing changes.
        readProxy({{"AppConfig", {{"UseSendProxy", "never"}, {"UseListenProxy", "never"}}}});
        // Opened after the reset, since going back to never from the previous row's mode logs a
        // UseSendProxy line of its own.
        LogCapture log("Net");
        readProxy({{"AppConfig", {{"UseSendProxy", c.word}, {"UseListenProxy", c.word}}}});
        EXPECT_EQ(NetApp::sendProxyMode(), c.mode);
        EXPECT_EQ(NetApp::listenProxyMode(), c.mode);
        EXPECT_EQ(log->contains("Setting UseSendProxy"), c.line != nullptr);
        if (c.line) {
            EXPECT_TRUE(log->contains(c.line));
        }
        // The same value again changes nothing and logs nothing.
        log->clear();
        readProxy({{"AppConfig", {{"UseSendProxy", c.word}}}});
        EXPECT_FALSE(log->contains("Setting UseSendProxy"));
    }
    LogCapture log("Net");
    NetApp::UseSendProxy(NetApp::ProxyNever);
    EXPECT_TRUE(log->contains("Setting UseSendProxy to never"));
    NetApp::UseSendProxy(7);
    EXPECT_TRUE(log->contains("Unknown ENUM: Setting UseSendProxy to autodetect"));
    EXPECT_EQ(NetApp::sendProxyMode(), NetApp::ProxyAutodetect);
    // Settling replaces autodetect with a definite mode; here it returns true and the mode becomes
    // never.
    EXPECT_TRUE(NetApp::settleSendProxyMode());
    EXPECT_EQ(NetApp::sendProxyMode(), NetApp::ProxyNever);
}

TEST(NetAppSettings, SendProxyURI)
{
    struct Case {
        const char* name;
        const char* nsHost;
        Settings settings;
        const char* uri;
    };
    const char* start = "https://start/ws/";
    // The URI comes from SendProxyURI in the section or in [Proxy]; otherwise it is built from the
    // first label of the name server's host. For dev.example.com the label dev gives the path
    // /wsdev/ after the base. The labels server1 and a bare localhost build nothing. A missing
    // final slash is added, so /p becomes /p/.
    const Case cases[] = {
        {"never leaves it unread", "qa.x",
         {{"AppConfig", {{"UseSendProxy", "never"}, {"SendProxyURI", "http://read/"}}}}, start},
        {"read from the section", "qa.x",
         {{"AppConfig", {{"UseSendProxy", "always"}, {"SendProxyURI", "http://read/p"}}}}, "http://read/p/"},
        {"read from [Proxy]", "qa.x",
         {{"AppConfig", {{"UseSendProxy", "other"}}}, {"Proxy", {{"SendProxyURI", "http://proxy/"}}}},
         "http://proxy/"},
        {"qa label", "qa.x", {{"AppConfig", {{"UseSendProxy", "always"}}}}, "https://localhost/wsqa/"},
        {"dev label", "dev.example.com", {{"AppConfig", {{"UseSendProxy", "always"}}}}, "https://localhost/wsdev/"},
        {"production label", "prod.x", {{"AppConfig", {{"UseSendProxy", "always"}}}}, "https://localhost/wsprod/"},
        {"configured base and label", "live.x",
         {{"AppConfig", {{"UseSendProxy", "always"}}},
          {"Proxy", {{"WebServiceBaseURI", "https://ws.example"}, {"ProductionLabel", "live"}}}},
         "https://ws.example/wslive/"},
        {"other label keeps the URI", "server1.x", {{"AppConfig", {{"UseSendProxy", "always"}}}}, start},
        {"no label keeps the URI", "localhost", {{"AppConfig", {{"UseSendProxy", "always"}}}}, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The label is taken from this host, so it has to be set before the settings are read.
        NetApp::setNameServer(c.nsHost, 12500);
        // A known starting URI shows whether a row changed it. It is set before the capture opens,
        // so a line about it cannot be taken for one from the read.
        NetApp::SetSendProxyURI(start);
        LogCapture log("Net");
        readProxy(c.settings);
        EXPECT_EQ(NetApp::sendProxyURI(), c.uri);
        // Wrapping start in a string makes this compare the text and not two pointers. A row that
        // keeps the URI must log no change to it.
        EXPECT_EQ(log->contains(std::string("Setting send proxy URI to ") + c.uri), c.uri != std::string(start));
    }
}

TEST(NetAppSettings, HttpProxy)
{
    struct Case {
        const char* name;
        Settings settings;
        bool system;
        bool manual;
        const char* host;
        int port;
    };
    const Settings manual = {{"Proxy",
                              {{"UseSystemSettings", "false"},
                               {"UseManualSettings", "true"},
                               {"ProxyHost", "proxy.x"},
                               {"ProxyPort", "3128"},
                               {"ProxyUsername", "u"},
                               {"ProxyPassword", "p"}}}};
    // The rows run in order and build on each other. Reading manual settings without a ProxyPort
    // gives port 0, not the 3128 of the row before, while the last row, with both modes off, still
    // shows the host m.x read by the third.
    const Case cases[] = {
        {"defaults", {}, true, false, "", 0},
        {"manual", manual, false, true, "proxy.x", 3128},
        {"manual wins over system",
         {{"Proxy", {{"UseSystemSettings", "true"}, {"UseManualSettings", "true"}, {"ProxyHost", "m.x"}}}},
         false, true, "m.x", 0},
        {"neither keeps the host read before", {{"Proxy", {{"UseSystemSettings", "false"}}}}, false, false, "m.x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readProxy(c.settings);
        const ProxySettings p = NetApp::proxySettings();
        EXPECT_EQ(p.useSystemSettings, c.system);
        EXPECT_EQ(p.manual, c.manual);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
    }
    readProxy(manual);
    EXPECT_EQ(NetApp::proxySettings().userName, "u");
    EXPECT_EQ(NetApp::proxySettings().password, "p");
}

TEST(NetAppSettings, TunnelAndServerKey)
{
    struct Case {
        const char* name;
        Settings settings;
        const char* serviceNamespace;
        const char* caFile;
        bool allowPlainSecure;
    };
    // Without a ServiceNamespace the namespace is the web-service base plus /ws, with no slash at
    // the end, unlike the send-proxy URI. A configured one is taken as it stands, even when a base
    // is set too.
    const Case cases[] = {
        {"defaults", {}, "https://localhost/ws", "", false},
        {"from the web-service base", {{"Proxy", {{"WebServiceBaseURI", "https://svc.example"}}}},
         "https://svc.example/ws", "", false},
        {"set",
         {{"Proxy",
           {{"WebServiceBaseURI", "https://svc.example"},
            {"ServiceNamespace", "urn:tarnwick:ws"},
            {"CAFile", "/etc/tarnwick/ca.pem"},
            {"AllowPlainSecureTunnel", "true"}}}},
         "urn:tarnwick:ws", "/etc/tarnwick/ca.pem", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readProxy(c.settings);
        const TunnelSettings tunnel = NetApp::tunnelSettings();
        EXPECT_EQ(tunnel.serviceNamespace, c.serviceNamespace);
        EXPECT_EQ(tunnel.caFile, c.caFile);
        EXPECT_EQ(tunnel.allowPlainSecure, c.allowPlainSecure);
    }
    readProxy({});

    // The server key: DER in base64 (line breaks allowed), checked when it is used.
    MemoryConfigFile config = configOf({{"AppConfig", {{"ServerPublicKey", "MDAw\nMTIz"}}}});
    NetApp::readSettings(config, "AppConfig", "localhost");
    EXPECT_EQ(NetSecurity::publicKey(), "000123");
    MemoryConfigFile broken = configOf({{"AppConfig", {{"ServerPublicKey", "not base64!"}}}});
    // Reading a key that cannot be decoded must not throw; the error waits for the use below.
    NetApp::readSettings(broken, "AppConfig", "localhost");
    try {
        NetSecurity::publicKey();
        ADD_FAILURE();
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), NetSecurity::CryptoFailure);
    }
    // The key is process-wide, so the broken one must not stay behind for tests that run later.
    NetSecurity::setPublicKey(std::string());
}

TEST(NetworkTrace, FromTheSettingOrTraceLevelLogging)
{
    // A logger of every level, so that the threshold alone decides whether level 8 is on.
    TWTest::LogCapture capture("", 0x1FF);
    const int threshold = AppLog::threshold();
    struct Case {
        const char* setting;
        int threshold;
        bool trace;
    };
    // Trace is on when the setting is true or the threshold reaches 8; either is enough. At 5 the
    // setting "1" turns it on, and at 8 even an explicit "0" does not turn it off.
    for (const Case& k : {Case{nullptr, 7, false}, Case{"false", 7, false}, Case{"true", 7, true},
                          Case{"1", 5, true}, Case{nullptr, 8, true}, Case{"0", 8, true}}) {
        SCOPED_TRACE(std::string(k.setting ? k.setting : "(absent)") + " at threshold " + std::to_string(k.threshold));
        AppLog::setThreshold(k.threshold);
        Settings settings{{"AppConfig", {}}};
        // A null setting leaves the key out altogether, which is a different case from the value
        // "false".
        if (k.setting)
            settings["AppConfig"]["NetworkTrace"] = k.setting;
        MemoryConfigFile config = configOf(settings);
        NetApp::readSettings(config, "AppConfig", "localhost");
        EXPECT_EQ(NetApp::trace(), k.trace);
    }
    AppLog::setThreshold(threshold);
    NetApp::setTrace(false);
}
