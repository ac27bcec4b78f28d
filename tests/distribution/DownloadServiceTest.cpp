// The download servant's tokens, host checks, reaper, commands and statistics.
#include "DownloadSupport.h"

#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "support/TestLog.h"
#include "wire/Request.h"

using namespace TW;
using namespace DownloadTest;

namespace {

// Gives the code of the IException the call throws, or 0 if it returns normally. Other exceptions
// pass through and fail the test.
int codeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IException& e) {
        return e.code();
    }
    return 0;
}

// The server with one file that takes three pages of 4096 bytes.
struct ThreePages : DownloadServer {
    // 10000 bytes are 4096, 4096 and 1808, so after prepare two more pages are waiting under the
    // token.
    ThreePages() { put("Main\\a.bin", 1, randomBytes(10000, 7)); }
    // Calls the servant directly, without a connection, so that a test can choose which host is
    // asking. The first page is dropped and only the token is returned.
    std::uint32_t prepare(const TWString& host)
    {
        FileDataList page;
        return servant->prepare(host, {{"Main\\a.bin", 1, 0}}, 4096, TWString(), 1, false, page);
    }
};

} // namespace

// A new token is the last one plus one, but 0 is passed over because prepare returns it when no
// pages are left to fetch. After 0xFFFFFFFF the sum wraps to 0, so the next token is 1.
TEST(DownloadTokens, WrapToOneNeverZero)
{
    ThreePages server;
    struct Case {
        std::uint32_t last;
        std::uint32_t expected;
    };
    for (const Case c : {Case{0, 1}, Case{0xFFFFFFFEu, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 1}}) {
        SCOPED_TRACE(c.last);
        server.servant->setLastTokenForTest(c.last);
        EXPECT_EQ(server.prepare("127.0.0.1"), c.expected);
        server.servant->cancel("127.0.0.1", c.expected);
    }
    EXPECT_EQ(server.servant->entryCount(), 0u);
}

TEST(DownloadTokens, BelongToTheAskingHost)
{
    ThreePages server;
    TWTest::LogCapture log;
    const std::uint32_t token = server.prepare("127.0.0.1");
    ASSERT_NE(token, 0u);
    FileDataList page;
    // The token exists, but asking from another host gives the same code as an unknown token. Only
    // the log tells the two cases apart.
    EXPECT_EQ(codeOf([&] { server.servant->getNext("127.0.0.2", token, page); }), Download_i::UnauthorizedToken);
    EXPECT_TRUE(log->contains("Host mismatch for token " + std::to_string(token) +
                              ", stored host = 127.0.0.1, presented host = 127.0.0.2"));
    // A foreign cancel leaves the entry to its owner.
    server.servant->cancel("127.0.0.2", token);
    EXPECT_EQ(server.servant->entryCount(), 1u);
    // Neither foreign call used up a page: the owner still gets the second page with true and the
    // third with false.
    EXPECT_TRUE(server.servant->getNext("127.0.0.1", token, page));
    EXPECT_FALSE(server.servant->getNext("127.0.0.1", token, page));
    // After the last page the token is gone.
    EXPECT_EQ(codeOf([&] { server.servant->getNext("127.0.0.1", token, page); }), Download_i::UnauthorizedToken);
    EXPECT_TRUE(log->contains("Could not find token " + std::to_string(token) +
                              " on list - throwing Unauthorized token exception!"));
}

TEST(DownloadTokens, UnknownTokenOverTheWire)
{
    ThreePages server;
    auto client = server.client(4096);
    FileDataList page;
    const std::uint32_t token = client->prepare({{"Main\\a.bin", 1, 0}}, TWString(), 1, false, -1, page);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(codeOf([&] { client->getNext(token + 1, page); }), Download_i::UnauthorizedToken);
    // The entry belongs to the host the request came from.
    EXPECT_EQ(codeOf([&] { server.servant->getNext("127.0.0.2", token, page); }), Download_i::UnauthorizedToken);
    // This takes the second of three pages, so the entry is still there for the cancel below to
    // drop.
    EXPECT_EQ(codeOf([&] { server.servant->getNext("127.0.0.1", token, page); }), 0);
    // The connection stays usable, and the client's cancel drops its entry.
    client->cancel(token);
    EXPECT_EQ(server.servant->entryCount(), 0u);
}

TEST(DownloadTokens, ReaperDropsIdleEntriesOnTheSteppedClock)
{
    // The clock's function holds a reference to this value, so it is declared before the clock and
    // the server and outlives both. It is atomic because other threads may read the clock while
    // the test moves it on.
    std::atomic<std::int64_t> now{1'000'000};
    ScopedInstall<TWTimer::Clock> clock(&TWTimer::setClock, TWTimer::Clock([&now] { return now.load(); }));
    ThreePages server;
    ASSERT_NE(server.prepare("127.0.0.1"), 0u);
    // An idle entry outlives two reaper runs and is gone after the third: the count is still 1 at
    // the start of each round and 0 after the loop.
    for (std::uint32_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(server.servant->entryCount(), 1u);
        now += Download_i::ReaperPeriod;
        TWTimer::wakeWorker();
        // Each run has to be over before the clock moves again, so that every round stands for
        // exactly one run.
        ASSERT_TRUE(waitFor([&] { return server.servant->reaperTick() == run; }));
    }
    EXPECT_EQ(server.servant->entryCount(), 0u);
}

TEST(DownloadService, RuntimeVersionCheck)
{
    ThreePages server;
    // This setting is shared by the whole process; the server's destructor puts it back to -1.
    AssetStore::defaultRuntimeVersion(5);
    struct Case {
        std::int32_t client;
        int code;
    };
    // A client that reports -1 is let in unchecked, and so are an equal and a newer one. Only the
    // older version 3 is refused.
    for (const Case c : {Case{-1, 0}, Case{5, 0}, Case{6, 0}, Case{3, Download_i::RuntimeMismatch}}) {
        SCOPED_TRACE(c.client);
        auto client = server.client(65536);
        FileDataList page;
        std::string message;
        try {
            client->prepare({{"Main\\a.bin", 1, 0}}, TWString(), 1, false, c.client, page);
        } catch (const IException& e) {
            message = e.message();
            EXPECT_EQ(e.code(), c.code);
        }
        // The message also catches a missing exception: if version 3 were let in, the message
        // would stay empty and fail here.
        if (c.code != 0) {
            EXPECT_EQ(message, "Runtime Version Mismatch.  Server: 5  Client 3");
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(page.size(), 1u);
        }
    }
}

// The entries are filled in place with the stored version and size, whatever version was asked
// for. The missing file gets 0 and 0, while the empty one has size 0 but version 2, so the version
// is what tells them apart. The result is true only once the missing name is taken out of the
// list.
TEST(DownloadService, DirFillsVersionsAndSizes)
{
    DownloadServer server;
    server.put("Main\\a.bin", 3, randomBytes(1234, 8));
    server.put("Main\\b.bin", 2, std::string());
    auto client = server.client(65536);
    std::vector<FileRef> files = {{"Main\\a.bin", 1, 0}, {"Main\\none", 1, 0}, {"Main\\b.bin", 1, 0}};
    EXPECT_FALSE(client->dir(files, TWString()));
    const std::pair<std::int32_t, std::int32_t> expected[] = {{3, 1234}, {0, 0}, {2, 0}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(files[i].version, expected[i].first);
        EXPECT_EQ(files[i].size, expected[i].second);
    }
    files.erase(files.begin() + 1);
    EXPECT_TRUE(client->dir(files, TWString()));
}

TEST(DownloadService, PublishIsForListedHostsOnly)
{
    DownloadServer server("10.0.0.0/8");
    auto client = server.client(65536);
    EXPECT_EQ(codeOf([&] { client->publish({FileData{"Main\\x", 1, 1, 0, {1}}}); }), 4);
    // Without a publishing store the increment is 1.
    EXPECT_EQ(client->publishingIncrement(), 1);
}

TEST(DownloadService, WrongValueTypesLeaveTheConnection)
{
    ThreePages server;
    auto client = server.client(4096);
    // The request is built by hand because the typed client would always send a list of files
    // first, where this one sends a string.
    auto r = client->createRequest("prepare");
    *r << std::string("not a list");
    r->setTimeout(10);
    EXPECT_EQ(codeOf([&] { r->invoke(true, true); }), 3076);
    // Counts beyond the message are refused before anything is sized.
    auto huge = client->createRequest("getNext");
    // The header announces 2147483647 elements and none follow.
    huge->writeVectorHeader(0x7FFFFFFF);
    huge->endVector();
    EXPECT_NE(codeOf([&] { huge->invoke(true, true); }), 0);
    FileDataList page;
    // The same client still gets a token for a three-page file, so neither bad request has spoiled
    // its later calls.
    EXPECT_NE(client->prepare({{"Main\\a.bin", 1, 0}}, TWString(), 1, false, -1, page), 0u);
}

TEST(DownloadService, ShutdownRefusesNewTransfersAndWaits)
{
    ThreePages server;
    const std::uint32_t token = server.prepare("127.0.0.1");
    ASSERT_NE(token, 0u);
    // The open transfer is drained on a second thread because shutdown waits on this one. The
    // token stays valid while shutdown runs, so the two remaining pages can still be fetched.
    std::thread finisher([&] {
        FileDataList page;
        while (server.servant->getNext("127.0.0.1", token, page)) {
        }
    });
    server.servant->shutdown(10);
    finisher.join();
    EXPECT_EQ(server.servant->entryCount(), 0u);
    FileDataList page;
    // A refused transfer also returns token 0, as one that fits into a single page does; the empty
    // page is what shows the refusal.
    EXPECT_EQ(server.servant->prepare("127.0.0.1", {{"Main\\a.bin", 1, 0}}, 4096, TWString(), 1, false, page), 0u);
    EXPECT_TRUE(page.empty());
}

TEST(DownloadService, RegisteredServantShutsDown)
{
    ThreePages server;
    Download_i::setPushThreads(1, 1);
    EXPECT_EQ(ThreadManager::getPolicy("PushDownload")->name(), "PushDownload");
    // Reaches the servant through its registration, which the server's constructor made. The
    // listener stays up, so the client below gets an ordinary answer with token 0 and an empty
    // page, not an error.
    Download_i::shutdownRegistered(0);
    auto client = server.client(4096);
    FileDataList page;
    EXPECT_EQ(client->prepare({{"Main\\a.bin", 1, 0}}, TWString(), 1, false, -1, page), 0u);
    EXPECT_TRUE(page.empty());
    // The thread numbers belong to the class and not to this servant, so they are set again for
    // the tests that run later in the process.
    Download_i::setPushThreads(5, 20);
}

TEST(DownloadService, PeerRequestListenersDecideSharing)
{
    ThreePages server;
    struct Refuser : ANotifyMethod {
        ~Refuser() override { disconnectAll(); }
        void notify(const Notification& n) override
        {
            const auto& request = static_cast<const PeerRequestNotification&>(n);
            asked.push_back(request.storeName);
            // The answer goes back through the notification itself: the listener sets the field,
            // and the caller reads it after notifying.
            request.share = false;
        }
        std::vector<std::string> asked;
    } listener;
    server.servant->addListener(PeerRequestNotification::atom(), &listener);
    FileDataList page;
    // Each transfer is cancelled as soon as it is prepared, since its two remaining pages would
    // otherwise keep an entry open.
    for (const std::uint32_t share : {0u, 1u})
        server.servant->cancel("127.0.0.1", server.servant->prepare("127.0.0.1", {{"Main\\a.bin", 1, 0}}, 4096,
                                                                    "default", share, false, page));
    // Only the transfer that left sharing open asks.
    EXPECT_EQ(listener.asked, std::vector<std::string>{"default"});
    server.servant->removeListener(PeerRequestNotification::atom(), &listener);
}

TEST(DownloadStats, AveragesAndTheLoadLine)
{
    ThreePages server;
    // The traffic counters are static and may hold pages served by earlier tests, so they are
    // cleared before anything is counted.
    Download_i::resetTraffic();
    auto client = server.client(4096);
    FileDataList page;
    const std::uint32_t token = client->prepare({{"Main\\a.bin", 1, 0}}, TWString(), 1, false, -1, page);
    while (client->getNext(token, page)) {
    }
    Download_i::measureTraffic();
    std::array<std::uint64_t, 3> bytes{};
    std::array<std::int32_t, 3> pages{};
    Download_i::computeStats(bytes, pages);
    // Whichever seconds the traffic timer put the pages into, all are in every window.
    EXPECT_EQ(bytes[0], 10000u / 60);
    EXPECT_EQ(pages[0], 3 / 60);
    EXPECT_EQ(bytes[1], 10000u / 300);
    EXPECT_EQ(bytes[2], 10000u / 900);

    // Asks for the same figures over the wire, where they arrive as two lists of three: first the
    // bytes, then the pages.
    auto r = client->createRequest("stats");
    r->setTimeout(10);
    r->invoke(true, true);
    std::vector<long long> wireBytes;
    std::vector<std::int32_t> wirePages;
    *r >> wireBytes >> wirePages;
    ASSERT_EQ(wireBytes.size(), 3u);
    ASSERT_EQ(wirePages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::uint64_t>(wireBytes[i]), bytes[i]);
        EXPECT_EQ(wirePages[i], pages[i]);
    }

    TWTest::LogCapture log;
    // The load line is not written on every measurement, so measuring is repeated until it
    // appears, at most 302 times.
    for (int i = 0; i < 302 && !log->contains("Load kBytes:"); ++i)
        Download_i::measureTraffic();
    EXPECT_TRUE(log->contains("Load kBytes:"));
}

TEST(DownloadClient, GetNextTimeOutByPageSize)
{
    // The values fit 15 seconds for each whole 1024 bytes of page size, with the rest dropped:
    // 5119 counts as 4 and gives 60, 5120 as 5 and gives 75, 64000 as 62 and gives 930.
    const std::pair<std::int32_t, int> cases[] = {{4096, 60}, {5119, 60}, {5120, 75}, {64000, 930}, {65536, 960}};
    for (const auto& [pageSize, seconds] : cases) {
        SCOPED_TRACE(pageSize);
        EXPECT_EQ(DownloadClient::getNextTimeout(pageSize), seconds);
    }
}
