// Replies their readers do not keep up with, in every serving mode, on a clock the test
// moves: a reply is due within ServedReplySeconds of its first byte plus a second for
// every ServedMessageMinBytesPerSecond bytes its reader's system took, and within
// ServedReplySeconds of the last bytes its reader's system took. 4, 8 and 16
// connections that each ask for an echo too large for the system's buffers and read
// none of it, and 4 that read 64 KB of it every 25 s, keep their places at that
// deadline and lose them one past it; what they held comes back (the workers, so that
// another host is served, and their rooms in the budget). No pooled worker waits for a
// reader meanwhile: another host is answered while 8 readers that never read stand
// before 4 workers. A reply another thread sends on a pooled connection never stops
// the pooled reading of the others, and that connection is read again once the sender
// lets it go.
#include "LimitedServing.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace TW;
using namespace TWTest;

namespace {

constexpr int kReplySeconds = 30;
constexpr std::int64_t kMinBytesPerSecond = ServingLimits::DefaultMinBytesPerSecond;

// Only the reply deadline: nothing else closes a connection here.
ServingRules replyRulesOnly()
{
    ServingRules rules;
    rules.idleSeconds = 0;
    rules.firstByteSeconds = 0;
    rules.messageSeconds = 0;
    rules.replySeconds = kReplySeconds;
    rules.minBytesPerSecond = kMinBytesPerSecond;
    return rules;
}

// When a reply begun at since, of which its reader's system took the bytes, the last of
// them at movedAt, is due: the grace and a second for every minimum rate's worth of
// bytes, unless its reader took nothing for the grace before that.
std::int64_t replyDue(std::int64_t since, std::int64_t taken, std::int64_t movedAt, int seconds = kReplySeconds,
                      std::int64_t rate = kMinBytesPerSecond)
{
    const std::int64_t grace = std::int64_t{seconds} * 1000;
    return std::min(since + grace + taken * 1000 / rate, movedAt + grace);
}

// A short grace, so that a reader at its pace passes it many times over in a few
// steps of the clock, each step half of it: the reader is seen taking bytes within it.
constexpr int kShortReplySeconds = 4;
constexpr std::int64_t kPaceStepMs = 2000;

ServingRules shortReplyRules(std::int64_t rate = kMinBytesPerSecond)
{
    ServingRules rules = replyRulesOnly();
    rules.replySeconds = kShortReplySeconds;
    rules.minBytesPerSecond = rate;
    return rules;
}

// What the reader's system took: what the test read of it and what waits unread.
std::int64_t takenBy(LimitedClient& reader, std::int64_t read = 0)
{
    int queued = 0;
    ::ioctl(reader.fd(), FIONREAD, &queued);
    return read + queued;
}

// The address of the i-th reader that never reads.
std::string stuckReaderAddress(int i)
{
    return "127.0.3." + std::to_string(i + 1);
}

using Readers = std::vector<std::unique_ptr<LimitedClient>>;

// What the readers' systems took stops growing over two sweeps, each of which looks at
// what the readers took: their replies stand still, the server's count is theirs.
bool standStill(const Readers& readers)
{
    const auto queued = [&] {
        std::vector<int> taken;
        for (const auto& c : readers) {
            int bytes = 0;
            ::ioctl(c->fd(), FIONREAD, &bytes);
            taken.push_back(bytes);
        }
        return taken;
    };
    return eventually([&] {
        const std::vector<int> before = queued();
        return sweptTwice() && queued() == before;
    });
}

// Readers at their own addresses that each ask for an echo their systems cannot hold.
Readers askForLargeEchoes(int port, int count, const Request& echo)
{
    Readers readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(
            std::make_unique<LimitedClient>(port, stuckReaderAddress(i).c_str(), kSmallReceiveBuffer));
        if (!readers.back()->trySendBytes(echo.data(), echo.size()))
            throw std::runtime_error("the request was refused");
    }
    return readers;
}

// Every reply the reader's system took stays so over two sweeps: the server's look at it
// is the last one.
bool standsStill(LimitedClient& reader)
{
    const auto queued = [&] {
        int bytes = 0;
        ::ioctl(reader.fd(), FIONREAD, &bytes);
        return bytes;
    };
    return eventually([&] {
        const int before = queued();
        return sweptTwice() && queued() == before;
    });
}

// Requests written whole to the reader's connection at once, on a thread of their own
// (the server reads them as its replies leave room); shut down at the end.
class Pipeline {
public:
    Pipeline(LimitedClient& client, int count, const Request& request) : m_client(client)
    {
        for (int i = 0; i < count; ++i)
            m_bytes.insert(m_bytes.end(), request.data(), request.data() + request.size());
        m_sender = std::thread([this] { m_client.trySendBytes(m_bytes.data(), m_bytes.size()); });
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline()
    {
        ::shutdown(m_client.fd(), SHUT_RDWR);
        m_sender.join();
    }

private:
    LimitedClient& m_client;
    std::vector<std::uint8_t> m_bytes;
    std::thread m_sender;
};

// The bytes of the server's answer to the request, as another connection reads them.
std::vector<std::uint8_t> answerTo(int port, Request request)
{
    LimitedClient probe(port, "127.0.0.2");
    if (!probe.sendRequest(request))
        return {};
    const auto answer = probe.readMessage(60000);
    if (!answer)
        return {};
    return std::vector<std::uint8_t>(answer->data(), answer->data() + answer->size());
}

// Reads the bytes given of what comes, keeping them.
bool takeInto(LimitedClient& reader, std::int64_t bytes, std::vector<std::uint8_t>& into)
{
    std::vector<std::uint8_t> sink(64 * 1024);
    while (bytes > 0) {
        if (!reader.readable(60000))
            return false;
        const ssize_t n = ::recv(reader.fd(), sink.data(), std::min<std::size_t>(sink.size(), bytes), 0);
        if (n <= 0)
            return false;
        into.insert(into.end(), sink.data(), sink.data() + n);
        bytes -= n;
    }
    return true;
}

// Reads replies begun at the clock's start at a pace: the bytes given a step of the
// clock, up to the total. Where what its system took falls due before the next step
// (a second for every minimum rate's worth, within the short grace of its last
// bytes), the replies stand at that deadline and are cut one past it. Whether they
// were cut; what was read.
bool readAtAPace(LimitedClient& reader, ManualServingClock& clock, std::int64_t perStep, std::int64_t total,
                 std::vector<std::uint8_t>& read, std::int64_t rate = kMinBytesPerSecond)
{
    const std::int64_t start = clock.get();
    // What its system took grows only as its window opens again, which a slow reader of a
    // small buffer does in larger steps than its reads.
    std::int64_t taken = 0;
    std::int64_t movedAt = start;
    while (static_cast<std::int64_t>(read.size()) < total) {
        // This step's piece, taken at the clock's time and seen by the server.
        EXPECT_TRUE(takeInto(reader, std::min<std::int64_t>(perStep, total - read.size()), read));
        EXPECT_TRUE(standsStill(reader));
        if (const std::int64_t now = takenBy(reader, static_cast<std::int64_t>(read.size())); now > taken) {
            taken = now;
            movedAt = clock.get();
        }
        const std::int64_t due = replyDue(start, taken, movedAt, kShortReplySeconds, rate);
        const std::int64_t next = clock.get() + kPaceStepMs;
        if (due >= next) {
            clock.set(next);
            EXPECT_TRUE(sweptTwice());
            if (!reader.established()) {
                ADD_FAILURE() << "cut while it kept up, after " << read.size() << " bytes";
                return true;
            }
            continue;
        }
        // At the limit the replies stand; one past it they are cut.
        clock.set(due);
        EXPECT_TRUE(sweptTwice());
        EXPECT_TRUE(reader.established()) << "cut at the limit";
        EXPECT_EQ(refusedCount("Reply"), 0);
        clock.set(due + 1);
        EXPECT_TRUE(eventually([&] { return !reader.established(); })) << "standing one past the limit";
        EXPECT_EQ(refusedCount("Reply"), 1);
        // Its line comes once the sweep that closed it ends.
        EXPECT_TRUE(sweptTwice());
        return true;
    }
    return false;
}

constexpr int kPipelined = 200;

// Pipelined replies that together hold three times what the system's buffers do, so
// that many of them wait on this side behind others, and a minimum rate at which the
// reader takes the buffers' worth in several times the grace.
std::size_t pipelinedText()
{
    return std::max<std::size_t>(1024, textNoBufferHolds() * 3 / kPipelined);
}

std::int64_t pipelinedRate()
{
    return static_cast<std::int64_t>(textNoBufferHolds() / 16);
}

// Every reply has begun to come.
bool allReplying(const Readers& readers)
{
    return eventually([&] {
        for (const auto& c : readers)
            if (!c->established() || !c->readable(0))
                return false;
        return true;
    });
}

// Every reply is cut in the end, at once where every deadline has passed.
bool allCut(const Readers& readers)
{
    return eventually([&] {
        for (const auto& c : readers)
            if (c->established())
                return false;
        return true;
    });
}

// The replies cut, each counted, and what they held back: their rooms in the budget, and
// the workers, so that another host is served.
void expectCutAndGivenBack(const LimitedServer& server, int replies)
{
    EXPECT_EQ(refusedCount("Reply"), replies);
    // The sweep writes its lines once it has closed the connections: let it end.
    EXPECT_TRUE(sweptTwice());
    EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
    EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "another host was not served after";
    EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").echoes("and its message is taken"));
}

// Reads the bytes given of what comes.
bool take(LimitedClient& reader, std::int64_t bytes)
{
    std::vector<std::uint8_t> sink(64 * 1024);
    while (bytes > 0) {
        if (!reader.readable(60000))
            return false;
        const ssize_t n = ::recv(reader.fd(), sink.data(), std::min<std::size_t>(sink.size(), bytes), 0);
        if (n <= 0)
            return false;
        bytes -= n;
    }
    return true;
}

// "Late"/"big": answered a second later (the reply sent by the delayed-reply policy's
// thread, not by the connection's reader) with a text of the size given.
class LateServant : public Interface {
public:
    explicit LateServant(std::size_t size) : Interface("Late"), m_size(size) { }
    bool dispatch(Request* request, ThrottleRecord* throttle) override
    {
        if (request->commandName() == "big")
            throttle->seconds = 1;
        return handleRequest(request);
    }
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "big")
            return false;
        request->resetBuffer();
        *request << std::string(m_size, 'l');
        return true;
    }

private:
    std::size_t m_size;
};

// "Push" "around" (the caller expects no reply): takes the connection it came on as the
// client's side, tells the caller "Push" "page" (one-way) with a text of the size given
// over it, and turns it back into a served one, as a push of pages does.
class PushingServant : public Interface {
public:
    explicit PushingServant(std::size_t size) : Interface("Push"), m_size(size) { }
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "around")
            return false;
        try {
            const ConnectionPtr client = turnedAround(request);
            Request page("Push", "page", RequestConnectionPtr(client));
            page << std::string(m_size, 'p');
            page.sendOneWay();
            ConnectionManager::instance()->transformToServer(client);
        } catch (const IException& e) {
            failure.store(e.code());
        }
        turnedBack.store(true);
        return true;
    }
    std::atomic<bool> turnedBack{false};
    std::atomic<int> failure{0};

private:
    std::size_t m_size;
};

// One test a serving mode, named after it (each takes its own time).
class ReplyDeadlinesInMode : public testing::TestWithParam<LimitedMode> { };

// "pooled listener" as PooledListener.
std::string modeTestName(const testing::TestParamInfo<LimitedMode>& info)
{
    std::string name;
    bool word = true;
    for (const char c : std::string(info.param.name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte)) {
            word = true;
            continue;
        }
        name += word ? static_cast<char>(std::toupper(byte)) : c;
        word = false;
    }
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Serving, ReplyDeadlinesInMode, testing::ValuesIn(kLimitedModes), modeTestName);

// 4, 8 and 16 readers that never read.
TEST_P(ReplyDeadlinesInMode, RepliesNobodyReadsAreCut)
{
    const LimitedMode& mode = GetParam();
    // One line for every reply cut, however long the test takes.
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    const Request echo = echoOf(std::string(textNoBufferHolds(), 'r'));
    const std::int64_t held = static_cast<std::int64_t>(echo.size()) - Request::HeaderSize;
    for (const int readers : {4, 8, 16}) {
        SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(readers) + " readers that never read");
        ManualServingClock clock;
        const std::int64_t start = clock.get();
        // Room for every request and a ping: the budget (none of it kept back) turns none
        // of them away.
        const std::int64_t budget = (readers + 1) * held;
        LimitedServer server(mode, replyRulesOnly(), budget, budget, 0);
        const Readers stuck = askForLargeEchoes(server.port(), readers, echo);
        // Whole, each request holds its room until its reply has gone.
        ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == readers * held; }));
        const auto replying = [&](int i) { return stuck[i]->established() && stuck[i]->readable(0); };
        const auto anyReplying = [&] {
            for (int i = 0; i < readers; ++i)
                if (replying(i))
                    return true;
            return false;
        };
        const auto begunNow = [&] {
            std::vector<int> begun;
            for (int i = 0; i < readers; ++i)
                if (replying(i))
                    begun.push_back(i);
            return begun;
        };
        const auto closedAll = [&](const std::vector<int>& begun) {
            return eventually([&] {
                for (const int i : begun)
                    if (stuck[i]->established())
                        return false;
                return true;
            });
        };
        ASSERT_TRUE(eventually(anyReplying));
        ASSERT_TRUE(standStill(stuck));
        // Begun on the clock's start, and standing still since: each is due by what its
        // reader's system took, which stood still since the start.
        const std::vector<int> first = begunNow();
        std::vector<std::int64_t> due(stuck.size(), 0);
        for (const int i : first)
            due[i] = replyDue(start, takenBy(*stuck[i]), start);
        std::int64_t soonest = std::numeric_limits<std::int64_t>::max();
        std::int64_t latest = 0;
        for (const int i : first) {
            soonest = std::min(soonest, due[i]);
            latest = std::max(latest, due[i]);
        }
        // At the limit: every connection stands.
        clock.set(soonest);
        ASSERT_TRUE(sweptTwice());
        for (auto& c : stuck)
            EXPECT_TRUE(c->established()) << "closed at the limit";
        EXPECT_EQ(refusedCount("Reply"), 0);
        // One past it: the first due goes, those due later stand.
        std::vector<int> dueFirst;
        for (const int i : first)
            if (due[i] == soonest)
                dueFirst.push_back(i);
        clock.set(soonest + 1);
        ASSERT_TRUE(closedAll(dueFirst)) << "a reply past its deadline stands";
        ASSERT_TRUE(sweptTwice());
        for (const int i : first)
            if (due[i] > soonest) {
                EXPECT_TRUE(stuck[i]->established()) << "closed before its deadline";
            }
        clock.set(latest + 1);
        ASSERT_TRUE(closedAll(first)) << "a reply past its deadline stands";
        // Each reply cut frees its worker for the next one, cut in turn.
        for (int round = 0; round < readers; ++round) {
            bool left = false;
            for (auto& c : stuck)
                left = left || c->established();
            if (!left)
                break;
            ASSERT_TRUE(eventually(anyReplying)) << "round " << round << ": no reply began after the last ones";
            ASSERT_TRUE(standStill(stuck));
            const std::vector<int> begun = begunNow();
            std::int64_t last = 0;
            for (const int i : begun)
                last = std::max(last, replyDue(clock.get(), takenBy(*stuck[i]), clock.get()));
            clock.set(last + 1);
            ASSERT_TRUE(closedAll(begun)) << "round " << round << ": a reply past its deadline stands";
        }
        for (auto& c : stuck)
            EXPECT_FALSE(c->established());
        expectCutAndGivenBack(server, readers);
    }
    EXPECT_EQ(log->countOf("its reply fell behind 4096 bytes a second"), 1u);
}

// 4 readers that take 64 KB of their replies every 25 s: 2,621 bytes a second, behind the
// 4,096 asked, and cut once the 30 s of grace no longer make up for it (by the fourth
// step: 100 s against 30 + 4 x 16 s and what their buffers took).
TEST_P(ReplyDeadlinesInMode, RepliesReadSlowlyAreCut)
{
    const LimitedMode& mode = GetParam();
    constexpr int kReaders = 4;
    constexpr std::int64_t kPiece = 64 * 1024;
    constexpr std::int64_t kStepMs = 25000;
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    const Request echo = echoOf(std::string(textNoBufferHolds(), 'r'));
    const std::int64_t held = static_cast<std::int64_t>(echo.size()) - Request::HeaderSize;
    ManualServingClock clock;
    const std::int64_t start = clock.get();
    const std::int64_t budget = (kReaders + 1) * held;
    LimitedServer server(mode, replyRulesOnly(), budget, budget, 0);
    const Readers slow = askForLargeEchoes(server.port(), kReaders, echo);
    ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == kReaders * held; }));
    ASSERT_TRUE(allReplying(slow));
    std::vector<std::int64_t> read(kReaders, 0);
    int cutAt = 0;
    for (int step = 1; cutAt == 0; ++step) {
        ASSERT_LE(step, 10) << "no reply fell behind";
        SCOPED_TRACE("step " + std::to_string(step));
        for (int i = 0; i < kReaders; ++i) {
            ASSERT_TRUE(take(*slow[i], kPiece));
            read[i] += kPiece;
        }
        ASSERT_TRUE(standStill(slow));
        if (step == 1) {
            EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "a worker waits on a slow reader";
        }
        // Each took its piece at this step's time.
        const std::int64_t movedAt = start + (step - 1) * kStepMs;
        std::vector<std::int64_t> due(kReaders);
        for (int i = 0; i < kReaders; ++i)
            due[i] = replyDue(start, takenBy(*slow[i], read[i]), movedAt);
        const std::int64_t soonest = *std::min_element(due.begin(), due.end());
        const std::int64_t latest = *std::max_element(due.begin(), due.end());
        const std::int64_t next = start + step * kStepMs;
        if (soonest >= next) {
            // Still within its time at the next step.
            clock.set(next);
            ASSERT_TRUE(sweptTwice());
            for (const auto& c : slow)
                EXPECT_TRUE(c->established()) << "closed while it kept up";
            continue;
        }
        cutAt = step;
        // At the limit every reply stands; one past it the first due goes, the others stand.
        clock.set(soonest);
        ASSERT_TRUE(sweptTwice());
        for (const auto& c : slow)
            EXPECT_TRUE(c->established()) << "closed at the limit";
        EXPECT_EQ(refusedCount("Reply"), 0);
        clock.set(soonest + 1);
        ASSERT_TRUE(eventually([&] {
            for (int i = 0; i < kReaders; ++i)
                if (due[i] == soonest && slow[i]->established())
                    return false;
            return true;
        })) << "a reply that fell behind stands";
        ASSERT_TRUE(sweptTwice());
        for (int i = 0; i < kReaders; ++i)
            if (due[i] > soonest) {
                EXPECT_TRUE(slow[i]->established()) << "closed before it fell behind";
            }
        clock.set(std::max(latest + 1, next));
        ASSERT_TRUE(allCut(slow)) << "a reply that fell behind stands";
    }
    EXPECT_EQ(cutAt, 4);
    expectCutAndGivenBack(server, kReaders);
    EXPECT_EQ(log->countOf("its reply fell behind 4096 bytes a second"), 1u);
}

// 200 replies asked for at once, more than the system's buffers hold, their reader
// taking them at twice the minimum rate: however many wait before the one it reads, it
// keeps its time, and every reply comes whole and in order.
TEST_P(ReplyDeadlinesInMode, PipelinedRepliesReadAtTwiceTheRateAreNeverCut)
{
    ManualServingClock clock;
    const std::int64_t rate = pipelinedRate();
    LimitedServer server(GetParam(), shortReplyRules(rate));
    const Request echo = echoOf(std::string(pipelinedText(), 'p'));
    const std::vector<std::uint8_t> answer = answerTo(server.port(), echo);
    ASSERT_FALSE(answer.empty());
    LimitedClient reader(server.port(), "127.0.0.1", kSmallReceiveBuffer);
    const Pipeline pipeline(reader, kPipelined, echo);
    ASSERT_TRUE(eventually([&] { return reader.readable(0); }));
    std::vector<std::uint8_t> read;
    const std::int64_t total = kPipelined * static_cast<std::int64_t>(answer.size());
    EXPECT_FALSE(readAtAPace(reader, clock, 2 * rate * kPaceStepMs / 1000, total, read, rate));
    ASSERT_EQ(static_cast<std::int64_t>(read.size()), total);
    for (int i = 0; i < kPipelined; ++i)
        ASSERT_TRUE(std::equal(answer.begin(), answer.end(), read.begin() + i * answer.size())) << "reply " << i;
    ASSERT_TRUE(sweptTwice());
    EXPECT_TRUE(reader.established());
    EXPECT_EQ(refusedCount("Reply"), 0);
}

// A push that turned the reader's connection around and back left its page queued on
// the socket when the next reply begins: the reader takes the page and then the reply
// at twice the minimum rate, and is never cut (what it takes of the page counts for
// the reply's run, which waits behind it).
TEST_P(ReplyDeadlinesInMode, AReaderAtTwiceTheRateAfterAPushTurnedItsConnectionAroundIsNotCut)
{
    ManualServingClock clock;
    // A page the server's system takes at once, which the reader's small buffer holds
    // back: at twice the rate its reader takes it in several times the grace.
    constexpr std::int64_t kRate = 32 * 1024;
    constexpr std::size_t kPage = 512 * 1024;
    LimitedServer server(GetParam(), shortReplyRules(kRate));
    const auto pusher = makeCounted<PushingServant>(kPage);
    ConnectionManager::registerInterface(InterfacePtr(pusher));
    LimitedClient reader(server.port(), "127.0.0.1", kSmallReceiveBuffer);
    Request around("Push", "around");
    around.finalize(false);
    ASSERT_TRUE(reader.trySendBytes(around.data(), around.size()));
    ASSERT_TRUE(eventually([&] { return pusher->turnedBack.load() && reader.readable(0); }));
    ASSERT_EQ(pusher->failure.load(), 0);
    const Request echo = echoOf("after the page");
    ASSERT_TRUE(reader.trySendBytes(echo.data(), echo.size()));
    Request page("Push", "page");
    page << std::string(kPage, 'p');
    page.finalize(false);
    const std::vector<std::uint8_t> answer = answerTo(server.port(), echoOf("after the page"));
    ASSERT_FALSE(answer.empty());
    std::vector<std::uint8_t> read;
    const auto total = static_cast<std::int64_t>(page.size() + answer.size());
    EXPECT_FALSE(readAtAPace(reader, clock, 2 * kRate * kPaceStepMs / 1000, total, read, kRate));
    ASSERT_EQ(static_cast<std::int64_t>(read.size()), total);
    EXPECT_TRUE(std::equal(page.data() + Request::HeaderSize, page.data() + page.size(),
                           read.begin() + Request::HeaderSize))
        << "the page did not come whole";
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), read.end() - static_cast<std::ptrdiff_t>(answer.size())))
        << "the reply did not come whole after the page";
    ASSERT_TRUE(sweptTwice());
    EXPECT_TRUE(reader.established());
    EXPECT_EQ(refusedCount("Reply"), 0);
    ConnectionManager::unregisterInterface("Push");
}

// The same replies taken at half the minimum rate: cut once the grace and the time
// their bytes bought have passed.
TEST_P(ReplyDeadlinesInMode, PipelinedRepliesReadAtHalfTheRateAreCut)
{
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    ManualServingClock clock;
    const std::int64_t rate = pipelinedRate();
    LimitedServer server(GetParam(), shortReplyRules(rate));
    const Request echo = echoOf(std::string(pipelinedText(), 'p'));
    const std::size_t answer = answerTo(server.port(), echo).size();
    ASSERT_NE(answer, 0u);
    LimitedClient reader(server.port(), "127.0.0.1", kSmallReceiveBuffer);
    const Pipeline pipeline(reader, kPipelined, echo);
    ASSERT_TRUE(eventually([&] { return reader.readable(0); }));
    std::vector<std::uint8_t> read;
    EXPECT_TRUE(readAtAPace(reader, clock, rate * kPaceStepMs / 1000 / 2, kPipelined * static_cast<std::int64_t>(answer),
                            read, rate));
    EXPECT_EQ(log->countOf("its reply fell behind " + std::to_string(rate) + " bytes a second"), 1u);
}

// A reply of 256 KB, which the server's system takes whole at once, read at a quarter of
// the minimum rate: still judged by what its reader takes, and cut.
TEST_P(ReplyDeadlinesInMode, AReplyTheSystemTakesWholeReadAtAQuarterOfTheRateIsCut)
{
    ManualServingClock clock;
    LimitedServer server(GetParam(), shortReplyRules());
    const Request echo = echoOf(std::string(256 * 1024, 'q'));
    LimitedClient reader(server.port(), "127.0.0.1", kSmallReceiveBuffer);
    ASSERT_TRUE(reader.trySendBytes(echo.data(), echo.size()));
    ASSERT_TRUE(eventually([&] { return reader.readable(0); }));
    std::vector<std::uint8_t> read;
    EXPECT_TRUE(readAtAPace(reader, clock, kMinBytesPerSecond * kPaceStepMs / 1000 / 4,
                            static_cast<std::int64_t>(echo.size()), read));
}

// 8 readers that never read before 4 workers: every reply begins at once, and another
// host is answered while they stand, long before any deadline (the clock stands still).
TEST(ReplyDeadlines, NoWorkerWaitsOnAReader)
{
    constexpr int kReaders = 8;
    const Request echo = echoOf(std::string(textNoBufferHolds(), 'r'));
    const std::int64_t held = static_cast<std::int64_t>(echo.size()) - Request::HeaderSize;
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        const std::int64_t budget = (kReaders + 1) * held;
        LimitedServer server(mode, replyRulesOnly(), budget, budget, 0);
        const Readers stuck = askForLargeEchoes(server.port(), kReaders, echo);
        ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == kReaders * held; }));
        EXPECT_TRUE(allReplying(stuck)) << "a reply waits for a worker";
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "a worker waits on a reader";
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").echoes("while eight replies wait"));
        // Each waiting reply keeps its request's room until it has gone (the other
        // host's gives its room back once its request is done with).
        EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == kReaders * held; }))
            << ServingLimits::heldIncoming();
        for (const auto& c : stuck)
            EXPECT_TRUE(c->established());
        // Past every deadline they all go, and so does their room.
        clock.set(clock.get() + 3600 * 1000);
        EXPECT_TRUE(allCut(stuck));
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
    }
}

TEST(ReplyDeadlines, AReplyAnotherThreadSendsNeverStopsThePooledReading)
{
    const std::size_t size = textNoBufferHolds();
    for (const LimitedMode& mode : kLimitedModes) {
        if (mode.maxThreads < 1 || mode.overlapped)
            continue;
        SCOPED_TRACE(mode.name);
        // Still: no deadline passes while the delayed reply stands.
        ManualServingClock clock;
        LimitedServer server(mode, ServingRules());
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<LateServant>(size)));
        LimitedClient slow(server.port(), "127.0.0.1", kSmallReceiveBuffer);
        Request late("Late", "big");
        ASSERT_TRUE(slow.sendRequest(late));
        // The delayed reply has begun and stands still: its sender holds the connection.
        ASSERT_TRUE(eventually([&] { return slow.readable(0); }));
        // The connection's next request waits to be read meanwhile.
        Request next = echoOf("read once the reply has gone");
        ASSERT_TRUE(slow.trySendBytes(next.data(), next.size()));
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "the pooled reading stopped";
        // Taken whole, the delayed reply lets the connection go, and its next request is read.
        EXPECT_GT(drainMessage(slow), size);
        auto answer = slow.readMessage(60000);
        std::string text;
        if (answer && !answer->isException())
            *answer >> text;
        EXPECT_EQ(text, "read once the reply has gone");
        ConnectionManager::unregisterInterface("Late");
    }
}
