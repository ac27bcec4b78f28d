// Where the proxy modes (UseListenProxy, UseSendProxy, SendProxyURI) are read from,
// by the network layer's own reading and by the program's network start alike, so
// that the two cannot disagree: [AppConfig]; a file of an earlier build that keeps
// them in [Proxy] alone is still read, noted once as deprecated; the HTTP proxy stays
// in [Proxy].
#include "app/ProgramNetwork.h"
#include "net/NetApp.h"
#include "runtime/AppSettings.h"
#include "support/MemoryConfig.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace TW;

using ProxySections = TWTest::ConfigSections;
using TWTest::memoryConfigOf;

// Each of the six cases is read once through either layer, and both must meet the same
// expectations.
TEST(ProxySettingsSection, BothLayersReadTheModesFromAppConfig)
{
    struct Case {
        const char* name;
        ProxySections settings;
        int listen;
        int send;
        const char* uri;       // the send-proxy URI afterwards
        const char* proxyHost; // the manual HTTP proxy's host, when one is set
    };
    // Set before every read. Cases without a SendProxyURI expect it unchanged, so a missing key
    // must not clear the URI.
    const char* start = "https://start/ws/";
    const ProxySections manualProxy = {
        {"Proxy", {{"UseSystemSettings", "false"}, {"UseManualSettings", "true"}, {"ProxyHost", "proxy.x"}}}};
    // The section is chosen as a whole, not key by key. With UseListenProxy alone in [AppConfig],
    // the "always" for UseSendProxy in [Proxy] is not looked at and the send mode is never.
    const Case cases[] = {
        {"none set: never", {}, NetApp::ProxyNever, NetApp::ProxyNever, start, nullptr},
        {"[AppConfig]",
         {{"AppConfig",
           {{"UseListenProxy", "always"}, {"UseSendProxy", "ALWAYS"}, {"SendProxyURI", "https://tunnel.x/ws"}}}},
         NetApp::ProxyAlways, NetApp::ProxyAlways, "https://tunnel.x/ws/", nullptr},
        {"[Proxy] alone, as earlier builds wrote it",
         {{"Proxy",
           {{"UseListenProxy", "always"}, {"UseSendProxy", "always"}, {"SendProxyURI", "https://old.x/ws/"}}}},
         NetApp::ProxyAlways, NetApp::ProxyAlways, "https://old.x/ws/", nullptr},
        {"[AppConfig] wins over [Proxy]",
         {{"AppConfig", {{"UseListenProxy", "auto"}, {"UseSendProxy", "never"}}},
          {"Proxy", {{"UseListenProxy", "always"}, {"UseSendProxy", "always"}}}},
         NetApp::ProxyAutodetect, NetApp::ProxyNever, start, nullptr},
        {"one key in [AppConfig] makes it the section",
         {{"AppConfig", {{"UseListenProxy", "always"}}}, {"Proxy", {{"UseSendProxy", "always"}}}},
         NetApp::ProxyAlways, NetApp::ProxyNever, start, nullptr},
        {"the HTTP proxy stays in [Proxy]",
         {{"AppConfig", {{"UseSendProxy", "always"}, {"SendProxyURI", "https://tunnel.x/ws/"}}},
          {"Proxy", manualProxy.at("Proxy")}},
         NetApp::ProxyNever, NetApp::ProxyAlways, "https://tunnel.x/ws/", "proxy.x"},
    };
    const std::pair<const char*, std::function<void(MemoryConfigFile&)>> layers[] = {
        {"the network layer", [](MemoryConfigFile& config) { NetApp::readProxySettings(config, "AppConfig"); }},
        {"the program's network start",
         [](MemoryConfigFile& config) {
             AppSettings settings(config, "/nonexistent", nullptr);
             // Built on settings, which is declared first and so is destroyed after it.
             TW::ProgramNetwork program(settings, nullptr);
             program.netReadProxySettings();
         }},
    };
    // Opened before the loop so that it hears all the reads. The case with [Proxy] alone is read
    // twice, once through each layer, and must still give a single note.
    LogCapture log("Net");
    for (const Case& c : cases) {
        for (const auto& [layer, read] : layers) {
            SCOPED_TRACE(std::string(c.name) + " through " + layer);
            MemoryConfigFile empty = memoryConfigOf({});
            // The modes live in NetApp and would carry over from the round before. Reading an
            // empty configuration sets them to never, but it leaves the URI alone, which is why
            // that is set separately.
            NetApp::readProxySettings(empty, "AppConfig");
            NetApp::SetSendProxyURI(start);
            MemoryConfigFile config = memoryConfigOf(c.settings);
            read(config);
            EXPECT_EQ(NetApp::listenProxyMode(), c.listen);
            EXPECT_EQ(NetApp::sendProxyMode(), c.send);
            EXPECT_EQ(NetApp::sendProxyURI(), c.uri);
            // Null means that the case says nothing about the HTTP proxy, so it is not checked.
            if (c.proxyHost) {
                EXPECT_EQ(NetApp::proxySettings().host, c.proxyHost);
                EXPECT_TRUE(NetApp::proxySettings().manual);
            }
        }
    }
    EXPECT_EQ(log->countOf("which is deprecated for them: they belong in [AppConfig]."), 1u)
        << "the old section is noted once";
    // Leaves the modes at never for the tests that follow.
    MemoryConfigFile empty = memoryConfigOf({});
    NetApp::readProxySettings(empty, "AppConfig");
}
