// Service location against nameserver.py and servant.py on loopback: the name
// service's requests and replies, qualified names, the cache of connectToInterface,
// its rounds, the further names and interfaceDown.
#include "foundation/AConfigFile.h"
#include "net/ConnectionManager.h"
#include "net/IClient.h"
#include "net/NameService.h"
#include "net/NetApp.h"
#include "NetTestSupport.h"
#include "support/PythonPeer.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "wire/NetError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

using namespace TW;
using namespace TWTest;

namespace {

// Real peers on loopback play the name server and the services, and a closed port plays a server
// that is gone. A lookup asks the name server for a list, tries its endpoints in order and caches
// the one that accepts. The tests then compare the name server's log with the manager's cache, so
// a question too many shows as well as a wrong answer. The address of the name server and the
// network layer are process-wide, so tests set up their own. The host:port form made here serves
// both as the peer's option and as the text expected in its log.
std::string text(const Endpoint& e)
{
    return e.host() + ":" + std::to_string(e.port());
}

// nameserver.py with its request log; the process-wide name server points at it.
struct NameServerPeer {
    TempFolder folder{"tw-ns-"};
    // Built from the folder, so it has to be declared after it. Members go in reverse order, which
    // ends the peer before the folder with its log is removed.
    std::string logFile = folder.path() + "/log";
    // A pointer, because the peer can start only once the constructor has added the log option to
    // its arguments.
    std::unique_ptr<PythonPeer> peer;

    explicit NameServerPeer(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--log", logFile});
        peer = std::make_unique<PythonPeer>(kPeersDir, "nameserver.py", args);
        // Stays in force after this object is gone, as nothing puts the earlier address back.
        NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(peer->port()));
    }

    // Reads the file anew at each call, so it can be asked repeatedly while the peer runs; a log
    // that does not exist yet gives no lines.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The network layer started for a test, with its connection manager, and shut down after it.
struct StartedLayer {
    // A constructor cannot use ASSERT, which returns a value-less result, so a failed start is
    // recorded and the test goes on.
    StartedLayer() { EXPECT_TRUE(NetApp::realInit()); }
    // Runs also when an ASSERT leaves the test early, so the next test does not find the layer
    // still up.
    ~StartedLayer() { NetApp::shutdown(); }
    StartedLayer(const StartedLayer&) = delete;
    StartedLayer& operator=(const StartedLayer&) = delete;
};

// Counts lines, not occurrences: a line that holds the part twice counts once.
long countContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

} // namespace

TEST(NameService, SplitsQualifiedNamesAndHostPorts)
{
    struct Case {
        const char* text;
        bool qualified;
        const char* name;
        const char* host;
        int port;
    };
    // Without a readable port the preset 12500 stays, as "x" shows, and without an @ the name and
    // host stay empty.
    const Case cases[] = {
        {"Download@10.1.1.1:4000", true, "Download", "10.1.1.1", 4000},
        {"Download@10.1.1.1", true, "Download", "10.1.1.1", 12500},
        {"Download@10.1.1.1:x", true, "Download", "10.1.1.1", 12500},
        {"Download", false, "", "", 12500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TWString name;
        TWString host;
        // Preset by the caller, since the split writes a port only when the text has one.
        std::uint16_t port = NameService::DefaultPort;
        EXPECT_EQ(splitServiceAddress(c.text, name, host, port), c.qualified);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // The endpoint goes through both calls: the first replaces the host and keeps 77, the second
    // finds :80 and replaces the port too.
    Endpoint e("old", 77);
    splitHostPort("server1.x", e);
    EXPECT_EQ(e, Endpoint("server1.x", 77));
    splitHostPort("server1.x:80", e);
    EXPECT_EQ(e, Endpoint("server1.x", 80));
}

TEST(NameService, GetServerListAndLocateServer)
{
    NameServerPeer ns({"--serve", "Echo=127.0.0.1:1111,127.0.0.1:2222", "--further", "A,B"});
    StartedLayer layer;
    const auto client = NetApp::getNameService();
    EXPECT_EQ(client->port(), ns.peer->port());

    // A stale entry on purpose: it must be sent along with the question and then replaced, not
    // added to.
    std::vector<Endpoint> endpoints = {loopback(9)};
    std::set<TWString> names;
    EXPECT_TRUE(client->getServerList("Echo", endpoints, &names));
    EXPECT_EQ(endpoints, (std::vector<Endpoint>{loopback(1111), loopback(2222)}));
    EXPECT_EQ(names, (std::set<TWString>{"A", "B"}));
    // An unknown service is an answer, not an error: false comes back without an exception and the
    // old list is emptied.
    EXPECT_FALSE(client->getServerList("Nope", endpoints));
    EXPECT_TRUE(endpoints.empty());

    TWString host;
    std::uint16_t port = 0;
    EXPECT_TRUE(client->locateServer("Echo", host, port));
    // Of the two servers on offer, locateServer gives the first.
    EXPECT_EQ(Endpoint(host, port), loopback(1111));
    EXPECT_FALSE(client->locateServer("Nope", host, port));
    // A failed search clears the host and port left by the one before, so a caller cannot go on
    // with the old address.
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, 0);

    // A qualified name is asked at its own server, here the same one under another name.
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(closedPort()));
    // The default name server is now a closed port, so an answer can come only from the address
    // after the @.
    const std::string qualified = "Echo@127.0.0.1:" + std::to_string(ns.peer->port());
    EXPECT_TRUE(NetApp::getNameService()->getServerList(qualified, endpoints));
    EXPECT_EQ(endpoints.size(), 2u);
    EXPECT_TRUE(NetApp::getNameService()->locateServer(qualified, host, port));
    EXPECT_EQ(port, 1111);
    // Each ask sends what the list held before it.
    EXPECT_EQ(ns.requests(), (std::vector<std::string>{"GetServerList Echo 127.0.0.1:9",
                                                        "GetServerList Nope 127.0.0.1:1111,127.0.0.1:2222",
                                                        "LocateServer Echo ", "LocateServer Nope ",
                                                        "GetServerList Echo ", "LocateServer Echo "}));
}

TEST(NameService, BadRepliesAndUnreachableServers)
{
    {
        // The braces end this peer and its layer before the second half starts a layer of its own.
        NameServerPeer ns({"--wrong"});
        StartedLayer layer;
        std::vector<Endpoint> endpoints;
        TWString host;
        std::uint16_t port = 0;
        // A reply of the wrong types has to come out as an exception, not as "not found", which
        // would be a plain false.
        EXPECT_EQ(thrownBy([&] { NetApp::getNameService()->getServerList("Echo", endpoints); }).code(),
                  NetError::TypeMismatch);
        EXPECT_EQ(thrownBy([&] { NetApp::getNameService()->locateServer("Echo", host, port); }).code(),
                  NetError::TypeMismatch);
    }
    const int closed = closedPort();
    NameService client("127.0.0.1", static_cast<std::uint16_t>(closed));
    StartedLayer layer;
    const IException refused = thrownBy([&] { client.assertConnection(); });
    EXPECT_EQ(refused.code(), 3079);
    EXPECT_EQ(refused.message(),
              "NameService::assertConnection failed while connecting to 127.0.0.1 (" + std::to_string(closed) + ")");
    // This refusal is not counted; in the next test, with AllowNSShutdown set, the count goes 1,
    // 2.
    EXPECT_EQ(client.failedTries(), 0);
}

TEST(NameService, AllowNSShutdownDisablesTheNetworkOnce)
{
    MemoryConfigFile config;
    config.setValue("AppConfig", "AllowNSShutdown", IVariant(true));
    NetApp::readSettings(config, "AppConfig", "127.0.0.1");
    const int closed = closedPort();
    NameService client("127.0.0.1", static_cast<std::uint16_t>(closed));
    ASSERT_TRUE(NetApp::realInit());
    LogCapture log("Net");
    // Two failures leave the network on, and the third, after the loop, turns it off. The limit is
    // checked from both sides this way.
    for (int tries = 1; tries <= 2; ++tries) {
        EXPECT_EQ(thrownBy([&] { client.assertConnection(); }).code(), 3079);
        EXPECT_EQ(client.failedTries(), tries);
        EXPECT_TRUE(log->contains("Try #" + std::to_string(tries)));
        EXPECT_TRUE(NetApp::enabled());
    }
    EXPECT_EQ(thrownBy([&] { client.assertConnection(); }).code(), 3079);
    EXPECT_FALSE(NetApp::enabled());
    EXPECT_FALSE(NetApp::isOnline());
    // The count starts again from 0 once it has led to the shutdown.
    EXPECT_EQ(client.failedTries(), 0);
    // Counted, not just searched for, so that a second notice would fail the test.
    EXPECT_EQ(countContaining(log->lines(), "***** NETWORK DISABLED for the duration of this session. *****"), 1);
    EXPECT_TRUE(log->contains("Unable to connect to the Name Server after trying 3 times."));
    // Offline from now on: no traffic, 3111.
    const IException offline = thrownBy([&] { client.assertConnection(); });
    // The code tells being offline (3111) from a server that refused (3079).
    EXPECT_EQ(offline.code(), 3111);
    EXPECT_EQ(offline.message(), "NameService::assertConnection failed");
    // The switch holds for the whole process: a client that never tried the name server itself is
    // refused as well.
    IClient echo("Echo");
    const IException clientOffline = thrownBy([&] { echo.assertConnection(); });
    EXPECT_EQ(clientOffline.code(), 3111);
    EXPECT_EQ(clientOffline.message(), "IClient::assertConnection failed for Echo");
}

TEST(ServiceLocation, RefusedFirstServerCachesTheSecondOnly)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    const Endpoint refused = loopback(closedPort());
    const Endpoint good = loopback(servant.port());
    // Both orders of the same two servers; the peer and the layer are made anew each round, so
    // nothing cached in the first helps the second.
    for (const bool goodFirst : {false, true}) {
        SCOPED_TRACE(goodFirst);
        const std::string list = goodFirst ? text(good) + "," + text(refused) : text(refused) + "," + text(good);
        NameServerPeer ns({"--serve", "Echo=" + list, "--further", "Other"});
        StartedLayer layer;
        ConnectionManager& manager = NetApp::connMgr();
        LogCapture log("Net");
        const ConnectionPtr c = manager.connectToInterface("Echo", true);
        ASSERT_TRUE(c);
        // The reachable server is found in either place.
        EXPECT_EQ(c->remoteEndpoint(), good);
        Endpoint cached;
        ASSERT_TRUE(manager.cachedService("Echo", cached));
        EXPECT_EQ(cached, good);
        // Further names only go with the first server offered.
        EXPECT_EQ(manager.cachedService("Other", cached), goodFirst);
        // The refused server is tried, and so logged, only when it stands before the good one; the
        // search stops at the first that accepts.
        EXPECT_EQ(log->contains("Unable to connect to 127.0.0.1 (" + std::to_string(refused.port()) + ")."),
                  !goodFirst);
        Endpoint local;
        ASSERT_TRUE(manager.namedEndpoint("Echo", local));
        // namedEndpoint gives our end of the connection, while cachedService gives the server's.
        EXPECT_EQ(local, c->localEndpoint());
        // Known: no new question to the name server.
        EXPECT_EQ(manager.connectToInterface("Echo", true), c);
        // Still the one question of the first lookup, although the service was asked for twice.
        EXPECT_EQ(ns.requests().size(), 1u);
        // Down once the cached server is disabled.
        EXPECT_FALSE(manager.interfaceDown("Echo"));
        // Failures are counted by hand here. One leaves the service up and the second disables its
        // only cached server, so the checks stand on both sides of the limit.
        manager.incrementFailureCount(good);
        EXPECT_FALSE(manager.interfaceDown("Echo"));
        manager.incrementFailureCount(good);
        EXPECT_TRUE(manager.interfaceDown("Echo"));
    }
}

TEST(ServiceLocation, RepeatedAnswersEndAfterOneRepeat)
{
    const Endpoint refused = loopback(closedPort());
    NameServerPeer ns({"--serve", "Echo=" + text(refused)});
    StartedLayer layer;
    ConnectionManager& manager = NetApp::connMgr();
    LogCapture log("Net");
    EXPECT_FALSE(manager.connectToInterface("Echo", true));
    // The first question carries no list, the second the endpoint just refused. The same answer
    // comes again, so a third round would bring nothing new and the search ends.
    EXPECT_EQ(ns.requests(), (std::vector<std::string>{"GetServerList Echo ", "GetServerList Echo " + text(refused)}));
    EXPECT_EQ(countContaining(log->lines(), "Still trying to get endpoint for interface Echo"), 1);
    Endpoint cached;
    // A server that never accepted must not be cached.
    EXPECT_FALSE(manager.cachedService("Echo", cached));
    // Nothing offered at all: one question.
    EXPECT_FALSE(manager.connectToInterface("Nope", true));
    // The two questions for Echo and a single one for Nope; an empty answer is not asked for
    // again.
    EXPECT_EQ(ns.requests().size(), 3u);
}

TEST(ServiceLocation, FailingCachedServerAsksTheNameServiceAgain)
{
    PythonPeer first(kPeersDir, "servant.py", {});
    PythonPeer second(kPeersDir, "servant.py", {});
    // Made before either name server, so the manager and its cache outlive the first of them.
    StartedLayer layer;
    ConnectionManager& manager = NetApp::connMgr();
    std::string firstText = text(loopback(first.port()));
    {
        NameServerPeer ns({"--serve", "Echo=" + firstText});
        const ConnectionPtr c = manager.connectToInterface("Echo", true);
        ASSERT_TRUE(c);
        // The first server goes away.
        c->disconnect();
        // The servant process still runs. With the socket closed and this connection barred from
        // opening again, the manager finds the cached server failing all the same.
        c->setMayConnect(false);
    }
    // Another name server: the cache stays.
    NameServerPeer ns({"--serve", "Echo=" + text(loopback(second.port()))});
    LogCapture log("Net");
    const ConnectionPtr c = manager.connectToInterface("Echo", true);
    ASSERT_TRUE(c);
    // The new name server offers only the second servant, so reaching it proves that the cached
    // address was given up.
    EXPECT_EQ(c->remoteEndpoint(), loopback(second.port()));
    EXPECT_TRUE(log->contains("Unable to connect to 127.0.0.1 (" + std::to_string(first.port()) + ")."));
    // One question is enough, and it names the failed server taken from the cache.
    EXPECT_EQ(ns.requests(), (std::vector<std::string>{"GetServerList Echo " + firstText}));
    Endpoint cached;
    ASSERT_TRUE(manager.cachedService("Echo", cached));
    // The new address replaces the old one, so later lookups do not try the failed server first.
    EXPECT_EQ(cached, loopback(second.port()));
    // Another name service forgets where services were.
    NetApp::setNameService(std::make_shared<NameService>("127.0.0.1", 1));
    // A lookup in the cache sends nothing, so no server has to listen at the new name service's
    // address.
    EXPECT_FALSE(manager.cachedService("Echo", cached));
}
