// Servants and the dispatch of one request: the servant table, one-way modes,
// HandleRequest step by step over a recording servant (ping, unknown commands, both
// kinds of exception, one-way requests, throttling and the blacklist), the dispatch
// metrics' buckets and report, the delayed reply, and RestrictedHost.
#include "ServingSupport.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/DispatchMetrics.h"
#include "net/DispatchWork.h"
#include "net/HostList.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// The figure under key of the counter at the path of dictionary keys; -1 when missing.
long long metricAt(const VDictionary& report, const std::vector<std::string>& path, const char* key)
{
    // An empty path reads the key straight from the report. The path {""} steps into the entry
    // whose own name is empty, which is where the overall totals are.
    const VDictionary* d = &report;
    for (const std::string& step : path) {
        const IVariant* v = d->find(step);
        // A missing step and a step that holds a plain figure both give -1. A test that expects 0
        // therefore fails when the counter is absent, instead of taking it for a zero.
        if (!v || !v->dictionary())
            return -1;
        d = v->dictionary();
    }
    const IVariant* value = d->find(key);
    return value ? value->toInt() : -1;
}

// The full set of figures a counter carries. ReportAndClear checks that each is present and zero
// after a clear, and counts nine of them.
const char* const kMetricKeys[] = {"Sec", "Num", "Exc", "Unk", "Throt", "10ms", "100ms", "1s", "Long"};

// Receives the request the peer sent and dispatches it at once.
void dispatchReceived(SocketPairPeer& peer, const InterfacePtr& servant)
{
    // The request is read from the connection first, since dispatching needs the command and its
    // arguments in the buffer. The released pointer goes with true as the last argument; where a
    // request stays on the test's stack, the call passes false.
    auto received = std::make_unique<Request>(RequestConnectionPtr(peer.connection));
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its own checks.
    ASSERT_TRUE(received->getNextMessage());
    EXPECT_TRUE(DispatchWork::dispatchNow(servant, received.release(), true));
}

} // namespace

TEST(Servant, TableRegistersReplacesAndFindsTheDefault)
{
    // The table is shared by the whole process, so the test empties it before and after; a servant
    // left by another test would upset the checks for a missing default.
    ConnectionManager::clearInterfaces();
    const auto first = makeCounted<RecordingServant>("Rec");
    // Both carry the same name, so the second registration takes the first one's place under that
    // key.
    const auto second = makeCounted<RecordingServant>("Rec");
    ConnectionManager::registerInterface(InterfacePtr(first));
    EXPECT_EQ(ConnectionManager::findInterface("Rec").get(), first.get());
    ConnectionManager::registerInterface(InterfacePtr(second));
    EXPECT_EQ(ConnectionManager::findInterface("Rec").get(), second.get());
    // Registering null must be harmless, and it must not create a default servant either.
    ConnectionManager::registerInterface(nullptr);
    EXPECT_FALSE(ConnectionManager::getDefaultInterface());
    // Only the name "default" makes this servant the fallback; it is registered by the same call
    // as the others.
    const auto fallback = makeCounted<RecordingServant>("default");
    ConnectionManager::registerInterface(InterfacePtr(fallback));
    EXPECT_EQ(ConnectionManager::getDefaultInterface().get(), fallback.get());
    // Unregistering hands back the servant it removed, which shows that the replacement was in the
    // table. A second call finds nothing and gives null.
    EXPECT_EQ(ConnectionManager::unregisterInterface("Rec").get(), second.get());
    EXPECT_FALSE(ConnectionManager::unregisterInterface("Rec"));
    EXPECT_FALSE(ConnectionManager::findInterface("Rec"));
    ConnectionManager::clearInterfaces();
    EXPECT_FALSE(ConnectionManager::getDefaultInterface());
    // The replaced servant lives on while somebody holds it.
    EXPECT_EQ(first->getName(), "Rec");
}

TEST(Servant, AReplacedServantGoesOutsideTheTableLock)
{
    // Its destructor looks the table up, as a servant that unregisters its partners does.
    class LookingServant : public RecordingServant {
    public:
        explicit LookingServant(bool* found) : m_found(found) { }
        // The result goes through a pointer to the test's own variable because the object is gone
        // by the time the test can look. Were the last reference dropped with the table locked,
        // this lookup could block on a lock its own thread holds.
        ~LookingServant() override { *m_found = ConnectionManager::findInterface("Rec") != nullptr; }

    private:
        bool* m_found;
    };
    ConnectionManager::clearInterfaces();
    bool found = false;
    // The table gets the only reference, so replacing the entry is what destroys the servant. It
    // relies on the default name being "Rec", as otherwise the next registration would add an
    // entry and destroy nothing.
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<LookingServant>(&found)));
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<RecordingServant>("Rec")));
    // True proves two things: the destructor ran within the second registration, and its lookup
    // found an entry under "Rec".
    EXPECT_TRUE(found);
    ConnectionManager::clearInterfaces();
}

TEST(Servant, OneWayModesAndPriority)
{
    RecordingServant servant;
    Request a("Rec", "a");
    Request b("Rec", "b");
    // A fresh servant treats no command as one-way until a mode is set.
    EXPECT_FALSE(servant.isOneWay(&a));
    servant.setOneWayMode(Interface::OneWayAll);
    EXPECT_TRUE(servant.isOneWay(&a));
    EXPECT_TRUE(servant.isOneWay(&b));
    // In this mode the command decides: "b" is on the servant's list and stays one-way, while "a",
    // which was one-way a moment ago under OneWayAll, no longer is.
    servant.setOneWayMode(Interface::OneWaySelected);
    servant.addOneWayCommand("b");
    EXPECT_FALSE(servant.isOneWay(&a));
    EXPECT_TRUE(servant.isOneWay(&b));
    EXPECT_EQ(servant.getPriority(&a), 0);
}

TEST(DispatchWork, HandleRequestCases)
{
    // One request and everything it should leave behind: the reply, the log line and the counters.
    struct Case {
        const char* command;
        int throttleSeconds; // for "throttle"; -1: no argument
        bool reply;
        const char* answer;  // the reply's first value; "" for none; "time" for a time
        const char* logLine; // "" for no line expected
        const char* outcome; // the counter that counts it, or "" for none
        bool delayed;
    };
    // Codes are decimal in the answers and hexadecimal in the log: 77 is 0x4d, and 3075 is 0xc03
    // (12 * 256 + 3). Most commands come both with a reply wanted and without, as the same failure
    // is worded differently in the log when there is no caller to return it to.
    const Case cases[] = {
        {"ping", -1, true, "time", "", "", false},
        {"ping", -1, false, "", "", "", false},
        {"ok", -1, true, "string:done", "", "", false},
        {"throwI", -1, true, "exception:77:bad",
         "Returning IException: code(0x4d), message: 'bad' to caller (127.0.0.1:4000) while calling Rec::throwI", "Exc",
         false},
        {"throwI", -1, false, "",
         "Caught IException: code(0x4d), message: 'bad', but Rec::throwI is a one-way. From: 127.0.0.1:4000", "Exc",
         false},
        {"throwX", -1, true, "exception:1:Unknown exception on server",
         "Caught unknown exception while processing Rec::throwX request from 127.0.0.1:4000! Returning unknown "
         "exception to caller.",
         "Unk", false},
        {"throwX", -1, false, "", "Caught unknown exception on one-way request Rec::throwX from 127.0.0.1:4000", "Unk",
         false},
        {"nope", -1, true, "exception:3075:Rec::nope not found",
         "Creating IException: code(0xc03), message: 'Rec::nope not found' and returning to caller at 127.0.0.1:4000",
         "", false},
        {"nope", -1, false, "",
         "Creating IException: code(0xc03), message: 'Rec::nope not found', but not returning a one-way.127.0.0.1:4000",
         "", false},
        {"throttle", 0, true, "string:done", "", "", false},
        {"throttle", 2, true, "string:done", "Throttling Rec.throttle from 127.0.0.1:4000 for 2 seconds", "Throt", true},
        {"blacklist", -1, true, "", "TODO: Not implemented: Blacklisting Rec.blacklist from 127.0.0.1:4000", "Throt",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.reply ? " with reply" : " one-way") + " " +
                     std::to_string(c.throttleSeconds));
        // The metrics belong to the process, and the checks below expect exact counts, so each
        // case starts from nothing.
        DispatchMetrics::instance().clear();
        LogCapture log("Net");
        SocketPairPeer peer;
        const auto servant = makeCounted<RecordingServant>();
        Request request("Rec", c.command);
        // The argument must have the type the command reads: a number of seconds for "throttle", a
        // text for the rest. Zero is a real argument here and gives a throttle that holds nothing
        // back.
        if (c.throttleSeconds >= 0)
            request << c.throttleSeconds;
        else
            request << std::string("argument");
        peer.sendRequest(request, c.reply);
        dispatchReceived(peer, InterfacePtr(servant));

        // This look does not wait, so it must come before the read below, which does wait and
        // would hide whether the reply was held back.
        if (c.delayed) {
            EXPECT_FALSE(peer.readable(0)) << "a held-back reply came at once";
        }
        if (*c.answer) {
            std::optional<Request> reply = peer.readMessage();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->commandName(), c.command);
            // The time in a ping's answer differs on every run, so only the type of the value can
            // be checked.
            if (std::string(c.answer) == "time")
                EXPECT_EQ(reply->peekType(), Request::TagTime);
            else
                EXPECT_EQ(briefValue(*reply), c.answer);
        } else {
            // Nothing was sent for it: the next request's reply is the first to come.
            Request probe("Rec", "ok");
            // Waiting for silence would be slow and prove little. Replies on one connection come
            // in order, so a stray reply to the first request would be read here under its own
            // command name. None of the cases without an answer uses "ok", so the names cannot be
            // confused, and the probe is counted apart from the command under test.
            peer.sendRequest(probe, true);
            dispatchReceived(peer, InterfacePtr(servant));
            std::optional<Request> reply = peer.readMessage();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->commandName(), "ok");
        }
        if (*c.logLine) {
            EXPECT_EQ(log->countOf(c.logLine), 1u);
        }
        // The row with zero seconds needs this: it must be answered like an ordinary call, with no
        // throttling line in the log.
        EXPECT_FALSE(log->contains("Throttling") && !c.delayed);

        VDictionary report;
        DispatchMetrics::instance().report(report);
        EXPECT_EQ(metricAt(report, {"Rec", c.command}, "Num"), 1);
        // At most one of the three may be 1. For "throwI" that is Exc, with Unk and Throt at 0. An
        // unknown command adds to Num and to none of them, while a blacklisted one counts under
        // Throt.
        for (const char* key : {"Exc", "Unk", "Throt"})
            EXPECT_EQ(metricAt(report, {"Rec", c.command}, key), std::string(key) == c.outcome ? 1 : 0) << key;
    }
}

TEST(DispatchWork, WithoutServantOrRequestNothingHappens)
{
    // The request lives on the stack and is passed with false, so no dispatch may delete it.
    Request r("Rec", "ok");
    EXPECT_FALSE(DispatchWork::dispatchNow(nullptr, &r, false));
    EXPECT_FALSE(DispatchWork::dispatchNow(InterfacePtr(makeCounted<RecordingServant>()), nullptr, false));
}

// A caller that closed its connection before the reply (a push download's client,
// done with its pages) is no error: the failed send is a debug line.
TEST(DispatchWork, AReplyToACallerGoneIsNoError)
{
    LogCapture log("Net");
    SocketPairPeer peer;
    Request request("Rec", "ok");
    peer.sendRequest(request, true);
    auto received = std::make_unique<Request>(RequestConnectionPtr(peer.connection));
    ASSERT_TRUE(received->getNextMessage());
    // The order matters: the request has to be read while the peer is still there, and the peer
    // has to be gone before the dispatch, so that it is the sending of the reply that fails. The
    // dispatch still reports true.
    peer.closePeer();
    EXPECT_TRUE(DispatchWork::dispatchNow(InterfacePtr(makeCounted<RecordingServant>()), received.release(), true));
    // Lines and levels run in parallel: the level at an index belongs to the line at the same
    // index.
    const std::vector<std::string> lines = log->lines();
    const std::vector<int> levels = log->levels();
    bool logged = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(" sending the reply to 127.0.0.1:4000") != std::string::npos) {
            logged = true;
            EXPECT_EQ(levels[i], LogLevel::Debug) << lines[i];
        }
    // Without this the loop would pass just as well if the failed send had logged nothing.
    EXPECT_TRUE(logged);
}

TEST(DispatchWork, DelayedReplyOfZeroSecondsIsSentAtOnceFromLow)
{
    SocketPairPeer peer;
    const auto servant = makeCounted<RecordingServant>();
    auto received = std::make_unique<Request>(RequestConnectionPtr(peer.connection));
    Request request("Rec", "ok");
    peer.sendRequest(request, true);
    ASSERT_TRUE(received->getNextMessage());
    // The request's own content is dropped and the reply is written into the same object, which
    // keeps the connection the reply has to go out on.
    received->resetBuffer();
    *received << std::string("later");
    // The work takes over the released request, so the test must not touch it from here on. The
    // last argument is the delay in seconds.
    ThreadManager::getPolicy("low")->queueWork(
        makeCounted<ThrottledReplyWork>(InterfacePtr(servant), received.release(), true, 0));
    std::optional<Request> reply = peer.readMessage();
    ASSERT_TRUE(reply);
    // The text is the one put in the buffer above and not the "done" the servant answers to "ok",
    // so the work sends what it was given without calling the servant again.
    EXPECT_EQ(briefValue(*reply), "string:later");
}

TEST(DispatchMetrics, BucketsByTime)
{
    // Each bound belongs to the bucket above it: 9 ms is still in "10ms", while 10 ms is already
    // in "100ms". A negative time, as a clock set back could give, falls into the lowest bucket.
    const struct {
        int ms;
        const char* bucket;
    } cases[] = {{0, "10ms"}, {9, "10ms"}, {10, "100ms"}, {99, "100ms"}, {100, "1s"},
                 {999, "1s"}, {1000, "Long"}, {60000, "Long"}, {-5, "10ms"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        DispatchMetrics& m = DispatchMetrics::instance();
        m.clear();
        m.record("I", "c", c.ms, 0, DispatchMetrics::Ok);
        VDictionary report;
        m.report(report);
        for (const char* bucket : {"10ms", "100ms", "1s", "Long"}) {
            // One record has to show up in the overall total and under its own command, in the
            // same bucket and in no other.
            EXPECT_EQ(metricAt(report, {""}, bucket), std::string(bucket) == c.bucket ? 1 : 0) << bucket;
            EXPECT_EQ(metricAt(report, {"I", "c"}, bucket), std::string(bucket) == c.bucket ? 1 : 0) << bucket;
        }
    }
}

TEST(DispatchMetrics, ReportAndClear)
{
    DispatchMetrics& m = DispatchMetrics::instance();
    m.clear();
    // The two numbers are the time of the call and the time spent in the queue, both in
    // milliseconds. The queue times 5, 50, 500 and 2000 fall into four different buckets.
    m.record("B", "x", 1000, 5, DispatchMetrics::ServantException);
    m.record("B", "x", 996, 50, DispatchMetrics::UnknownException);
    m.record("B", "y", 3, 500, DispatchMetrics::Throttled);
    m.record("A", "z", 7, 2000, DispatchMetrics::Ok);
    VDictionary report;
    m.report(report);
    // "" and "*Queue" and one entry per interface.
    EXPECT_EQ(report.size(), 4u);
    EXPECT_EQ(metricAt(report, {""}, "Num"), 4);
    // Milliseconds are added up first and cut to whole seconds only in the report: 1000 + 996 + 3
    // + 7 gives 2. Cutting each record first would give 1.
    EXPECT_EQ(metricAt(report, {""}, "Sec"), 2); // 2006 ms
    EXPECT_EQ(metricAt(report, {"B", ""}, "Num"), 3);
    // The sum is cut, not rounded: 1000 + 996 + 3 is one short of two seconds and shows as 1.
    EXPECT_EQ(metricAt(report, {"B", ""}, "Sec"), 1); // 1999 ms
    EXPECT_EQ(metricAt(report, {"B", "x"}, "Exc"), 1);
    EXPECT_EQ(metricAt(report, {"B", "x"}, "Unk"), 1);
    EXPECT_EQ(metricAt(report, {"B", "y"}, "Throt"), 1);
    EXPECT_EQ(metricAt(report, {"A", "z"}, "10ms"), 1);
    EXPECT_EQ(metricAt(report, {"*Queue"}, "Num"), 4);
    // Queue times are counted apart from call times. The only long wait is the 2000 ms of "A",
    // although its call took just 7 ms.
    EXPECT_EQ(metricAt(report, {"*Queue"}, "Long"), 1);
    EXPECT_EQ(metricAt(report, {"*Queue", "B"}, "1s"), 1);
    EXPECT_EQ(metricAt(report, {"*Queue", "A"}, "Sec"), 2);

    m.clear();
    VDictionary cleared;
    m.report(cleared);
    // The interface entries vanish with a clear, while the two totals stay in the report with
    // zeros.
    EXPECT_EQ(cleared.size(), 2u);
    for (const char* key : kMetricKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(metricAt(cleared, {""}, key), 0);
        EXPECT_EQ(metricAt(cleared, {"*Queue"}, key), 0);
    }
    // Exactly the nine figures remain, so no interface is left under the queue's entry.
    EXPECT_EQ(cleared.find("*Queue")->dictionary()->size(), 9u);
}

TEST(RestrictedHost, AllowsAndVerifies)
{
    // A null allow text: no allow list at all.
    const struct {
        const char* allow;
        const char* deny;
        const char* host;
        bool allowed;
    } cases[] = {
        {nullptr, "", "127.0.0.1", true},
        {nullptr, "", "localhost", true},
        {nullptr, "", "no-such-host.invalid", false},
        {nullptr, "", "", true},
        {"127.0.0.1/32", "", "127.0.0.1", true},
        {"127.0.0.1/32", "", "127.0.0.2", false},
        {"127.0.0.0/8", "127.0.0.2", "127.0.0.2", false},
        {"127.0.0.0/8", "127.0.0.2", "127.0.0.3", true},
        {nullptr, "10.0.0.0/8", "10.1.2.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allow ? c.allow : "(none)") + " / " + c.deny + " / " + c.host);
        // A default-built list and a list built from an empty text are different things here, so a
        // null allow text must not be turned into "". An empty deny text simply denies nobody.
        const RestrictedHost restricted{c.allow ? HostList(c.allow) : HostList(), HostList(c.deny)};
        EXPECT_EQ(restricted.allows(c.host), c.allowed);
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        LogCapture log("Net");
        if (c.allowed) {
            EXPECT_TRUE(restricted.verify("Op_i::run", c.host));
        } else {
            // A refusal is thrown, not returned as false. The caller's exception names only the
            // operation; the host appears in the log line alone.
            const IException e = thrownBy([&] { restricted.verify("Op_i::run", c.host); });
            EXPECT_EQ(e.code(), 4);
            EXPECT_EQ(e.message(), "Op_i::run - Not Authorized");
            EXPECT_TRUE(log->contains(std::string("Op_i::run denied to ") + c.host));
        }
    }
}
