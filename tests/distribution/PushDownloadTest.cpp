// Push transfers on loopback: complete within the budget, a transfer that fits the
// reply, a budget that runs out (the server ends the connection), a server gone silent
// (the client's time-out), an abort while waiting, the tick timer's life, and pages from
// a connection that is not the push's own.
#include "DownloadSupport.h"

#include "distribution/PushDownload.h"
#include "foundation/IException.h"
#include "net/ConnectionWork.h"
#include "support/ManagerServingModes.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <mutex>

using namespace TW;
using namespace DownloadTest;

namespace {

// Keeps every pushed byte in memory, in order, and the served connection the pages
// came on.
class MemoryPush : public PushDownload {
public:
    explicit MemoryPush(std::int32_t timeoutTicks) : PushDownload(timeoutTicks) {}
    void consume(const FileDataList& page) override
    {
        const ConnectionPtr on = connection();
        std::lock_guard lock(m_lock);
        ++m_pages;
        if (on && on->serverSide())
            m_served = on;
        for (const FileData& d : page) {
            std::string& got = m_files[d.name];
            EXPECT_EQ(static_cast<std::size_t>(d.offset), got.size()) << d.name;
            got.append(d.data.begin(), d.data.end());
        }
    }
    std::string file(const std::string& name) const
    {
        std::lock_guard lock(m_lock);
        const auto it = m_files.find(name);
        return it == m_files.end() ? std::string() : it->second;
    }
    int pages() const
    {
        std::lock_guard lock(m_lock);
        return m_pages;
    }
    // The served connection the pages came on, which the push keeps no more.
    ConnectionPtr takeServed()
    {
        std::lock_guard lock(m_lock);
        return std::move(m_served);
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_files;
    int m_pages = 0;
    ConnectionPtr m_served;
};

// Runs the push on a thread of its own: one still waiting once waitFor gives up is
// aborted, and fails.
bool pushOrGiveUp(MemoryPush& push, const std::vector<FileRef>& files)
{
    std::atomic<bool> ended{false};
    bool complete = false;
    std::thread pusher([&] {
        try {
            complete = push.pushDownload(files, 4096, TWString(), 1, false, -1);
        } catch (const IException& e) {
            ADD_FAILURE() << e.toString();
        }
        ended = true;
    });
    const bool inTime = waitFor([&] { return ended.load(); });
    if (!inTime)
        push.abort();
    pusher.join();
    EXPECT_TRUE(inTime) << "the push still waited";
    return complete;
}

// "Download" that answers a push with its first page and "more to come", then sends
// nothing more and keeps the connection open: a server gone silent.
class SilentPusher : public Interface {
public:
    SilentPusher() : Interface("Download") {}
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "pushDownload")
            return false;
        request->resetBuffer();
        *request << std::int32_t(-1) << FileDataList{FileData{"Main\\big.irt", 2, 300000, 0, {1, 2, 3}}};
        return true;
    }
};

} // namespace

TEST(PushDownload, TransfersByBudget)
{
    DownloadServer server;
    const std::string big = randomBytes(300000, 11);
    const std::string small = randomBytes(10000, 12);
    const std::string tiny = randomBytes(100, 13);
    server.put("Main\\big.irt", 2, big);
    server.put("Main\\small.bin", 2, small);
    server.put("Main\\tiny.bin", 2, tiny);
    const std::string silentPage("\x01\x02\x03", 3);
    struct Case {
        const char* name;
        const char* file;
        const std::string* content;
        bool complete;
        int pages;
        // The server is one that goes silent; the push ends by its time-out.
        bool silent;
    };
    const Case cases[] = {
        {"pushed within the budget", "Main\\small.bin", &small, true, 3, false},
        {"fits the reply", "Main\\tiny.bin", &tiny, true, 1, false},
        // 4096-byte pages: the reply and 16 + 1 pushed ones; then the server ends the
        // connection, and the push ends with it, long before its time-out.
        {"budget exhausted", "Main\\big.irt", &big, false, 18, false},
        // The reply's page, then nothing while the connection stays.
        {"server gone silent", "Main\\big.irt", &silentPage, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        if (c.silent)
            ConnectionManager::registerInterface(makeCounted<SilentPusher>());
        MemoryPush push(c.silent ? 2 : 600);
        ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
        EXPECT_EQ(pushOrGiveUp(push, {{c.file, 2, 0}}), c.complete);
        EXPECT_EQ(push.state(), c.complete ? PushDownload::Complete : PushDownload::EndedAfterAbort);
        EXPECT_EQ(push.pages(), c.pages);
        const std::string got = push.file(c.file);
        EXPECT_EQ(got, c.content->substr(0, got.size()));
        EXPECT_EQ(got.size() == c.content->size(), c.complete || c.silent);
        EXPECT_EQ(log->contains("Timeout waiting for Download Server"), c.silent);
        if (c.complete) {
            // The client role is back (or never left), and the connection still works.
            ASSERT_TRUE(push.connection());
            EXPECT_FALSE(push.connection()->serverSide());
            Request r("Download", "publishingIncrement", RequestConnectionPtr(push.connection()));
            r.setTimeout(10);
            r.invoke(true, true);
            std::int32_t increment = 0;
            r >> increment;
            EXPECT_EQ(increment, 1);
        }
        if (c.silent)
            ConnectionManager::registerInterface(InterfacePtr(server.servant));
        EXPECT_TRUE(waitFor([&] { return server.servant->pushCount() == 0; }));
    }
}

// The server answers with the first page, turns the connection around to push the rest
// and turns it back into a served one; the client serves it meanwhile and takes it back
// with the last page: from then on nothing of this side serves or reads the connection
// the pages came on, and a request on the connection taken back gets its own reply
// whole; a push past the server's budget ends when the server closes its connection.
// In every serving mode of the process (both sides share its connection manager).
TEST(PushDownload, PushesInEveryServingMode)
{
    const std::string small = randomBytes(10000, 12);
    // A free-mode reader left behind would wait far longer than the test looks.
    const ScopedInstall<long> freeWait(&ConnectionWork::setFreeModeWait, 3600);
    for (const TWTest::ManagerServingMode& mode : TWTest::kManagerServingModes) {
        SCOPED_TRACE(mode.name);
        const TWTest::ServingModeOfManager serving(mode);
        // The manager of the mode: made anew once the last one shut down.
        if (ConnectionManager::shutDown())
            NetApp::setConnMgr(std::make_unique<ConnectionManager>());
        DownloadServer server;
        server.put("Main\\small.bin", 2, small);
        MemoryPush push(600);
        ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
        EXPECT_TRUE(push.pushDownload({{"Main\\small.bin", 2, 0}}, 4096, TWString(), 1, false, -1));
        EXPECT_EQ(push.state(), PushDownload::Complete);
        EXPECT_EQ(push.pages(), 3);
        EXPECT_TRUE(push.file("Main\\small.bin") == small);
        // Its socket went back to the push: no thread, monitor or completion waits on it.
        const ConnectionPtr served = push.takeServed();
        ASSERT_TRUE(served);
        EXPECT_FALSE(served->socketValid());
        EXPECT_TRUE(waitFor([&] { return served->count() == 1; })) << "still held " << served->count() - 1 << " times";
        // The client role is back, and the connection still works.
        ASSERT_TRUE(push.connection());
        EXPECT_FALSE(push.connection()->serverSide());
        Request r("Download", "prepare", RequestConnectionPtr(push.connection()));
        r << std::vector<FileRef>{{"Main\\small.bin", 2, 0}} << std::int32_t(65536) << std::string_view()
          << std::uint32_t(1);
        r.setTimeout(60);
        FileDataList page;
        std::int32_t token = -1;
        try {
            r.invoke(true, true);
            r >> page >> token;
        } catch (const IException& e) {
            ADD_FAILURE() << e.toString();
        }
        ASSERT_EQ(page.size(), 1u);
        EXPECT_TRUE(std::string(page[0].data.begin(), page[0].data.end()) == small);
        EXPECT_EQ(token, 0);
        // A push past the server's budget ends with the connection the server closes,
        // long before its time-out: 4096-byte pages, the reply's and 16 + 1 pushed ones.
        const std::string big = randomBytes(300000, 11);
        server.put("Main\\big.irt", 2, big);
        MemoryPush past(600);
        ASSERT_TRUE(past.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
        EXPECT_FALSE(pushOrGiveUp(past, {{"Main\\big.irt", 2, 0}}));
        EXPECT_EQ(past.state(), PushDownload::EndedAfterAbort);
        EXPECT_EQ(past.pages(), 18);
        EXPECT_TRUE(big.compare(0, 18 * 4096, past.file("Main\\big.irt")) == 0);
        EXPECT_TRUE(waitFor([&] { return server.servant->pushCount() == 0; }));
    }
}

TEST(PushDownload, AbortWhileWaiting)
{
    DownloadServer server;
    server.put("Main\\big.irt", 2, randomBytes(300000, 14));
    MemoryPush push(600);
    ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
    std::thread aborter([&] {
        EXPECT_TRUE(waitFor([&] { return push.pages() == 18; }));
        push.abort();
    });
    EXPECT_FALSE(push.pushDownload({{"Main\\big.irt", 2, 0}}, 4096, TWString(), 1, false, -1));
    aborter.join();
    EXPECT_EQ(push.state(), PushDownload::EndedAfterAbort);
}

TEST(PushDownload, NoPageIsTakenOnceThePushEnded)
{
    // Aborts at the reply's page, as an interrupted group does.
    class AbortingPush : public MemoryPush {
    public:
        AbortingPush() : MemoryPush(600) {}
        void consume(const FileDataList& page) override
        {
            MemoryPush::consume(page);
            abort();
        }
    };
    DownloadServer server;
    server.put("Main\\big.irt", 2, randomBytes(40000, 15));
    AbortingPush push;
    ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
    EXPECT_FALSE(push.pushDownload({{"Main\\big.irt", 2, 0}}, 4096, TWString(), 1, false, -1));
    // The server still pushes its next page: it is refused and its connection closed.
    const ConnectionPtr connection = push.connection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(waitFor([&] { return !connection->connected(); }));
    EXPECT_EQ(push.pages(), 1);
}

TEST(PushDownload, WithoutConnectionFailsAtOnce)
{
    MemoryPush push(2);
    EXPECT_EQ(push.state(), PushDownload::NoConnection);
    EXPECT_FALSE(push.pushDownload({{"Main\\a", 1, 0}}, 4096, TWString(), 1, false, -1));
}

TEST(PushDownload, RuntimeMismatchReachesTheCaller)
{
    DownloadServer server;
    server.put("Main\\a.bin", 1, "x");
    AssetStore::defaultRuntimeVersion(5);
    MemoryPush push(2);
    ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
    try {
        push.pushDownload({{"Main\\a.bin", 1, 0}}, 4096, TWString(), 1, false, 4);
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), Download_i::RuntimeMismatch);
    }
}

TEST(PushDownload, TickTimerLivesWithTheRegistry)
{
    std::atomic<std::int64_t> now{2'000'000};
    ScopedInstall<TWTimer::Clock> clock(&TWTimer::setClock, TWTimer::Clock([&now] { return now.load(); }));
    // A timer an earlier test's push left (due on the real clock) would never come due here.
    PushDownload::stopPushSupport(true);
    {
        MemoryPush first(2);
        EXPECT_TRUE(PushDownload::tickTimerRunning());
        EXPECT_TRUE(ConnectionManager::findInterface("DownloadCallback"));
    }
    ++now;
    TWTimer::wakeWorker();
    EXPECT_TRUE(waitFor([] { return !PushDownload::tickTimerRunning(); }));
    // Registrations racing the timer's stop: a registered push always has a ticking timer.
    std::atomic<bool> stop{false};
    std::thread stepper([&] {
        while (!stop) {
            ++now;
            TWTimer::wakeWorker();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        MemoryPush push(2);
        ASSERT_TRUE(PushDownload::tickTimerRunning()) << i;
    }
    MemoryPush last(2);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(PushDownload::tickTimerRunning()) << i;
        std::this_thread::yield();
    }
    stop = true;
    stepper.join();
    // What the exit handler does.
    PushDownload::stopPushSupport(false);
    EXPECT_FALSE(PushDownload::tickTimerRunning());
    EXPECT_FALSE(ConnectionManager::findInterface("DownloadCallback"));
}

TEST(DownloadCallback, PagesFromAnotherConnectionCloseIt)
{
    DownloadServer server;
    MemoryPush push(2);
    ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
    const auto intruder = makeCounted<Connection>(Endpoint("127.0.0.1", server.port()), 10);
    ASSERT_TRUE(intruder->connected());
    Request r("DownloadCallback", "dlcb", RequestConnectionPtr(intruder));
    r << push.id() << true << FileDataList{FileData{"Main\\x", 1, 1, 0, {42}}};
    r.sendOneWay();
    // The servant closes the connection: nothing more comes from it.
    Request next{RequestConnectionPtr(intruder)};
    EXPECT_FALSE(next.getNextMessage());
    EXPECT_EQ(push.pages(), 0);
    EXPECT_EQ(push.state(), PushDownload::Connected);
}

TEST(DownloadCallback, OnlyItsOwnCommand)
{
    DownloadCallback_i servant;
    const std::pair<const char*, const char*> calls[] = {{"DownloadCallback", "other"}, {"Download", "dlcb"}};
    for (const auto& [interfaceName, command] : calls) {
        SCOPED_TRACE(command);
        Request r(interfaceName, command);
        r.finalize(false);
        r.seekToBody();
        EXPECT_FALSE(servant.handleRequest(&r));
    }
}
