/*
 * Exercises the notification senders: how records are delivered, removed and freed while a walk
 * over them is under way, how timed records fire, and what listeners are told when a sender goes.
 * A listener is added under a name; the sender then holds a record and the listener a link back,
 * so either side can be destroyed first. The listener classes here call disconnectAll in their
 * destructors, and a dying sender tells the listeners it still has. The last tests run these two
 * paths against each other on several threads with the locked sender.
 */
#include "foundation/MNotificationSender.h"
#include "foundation/IException.h"
#include "support/TestLog.h"
#include "WaitHelpers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::LogCapture;

namespace {

// A listener over a callable; leaves its senders before its callable goes.
class Listener : public ANotifyMethod {
public:
    explicit Listener(std::function<void(const Notification&)> f = {}) : m_function(std::move(f)) {}
    // The destructor body runs while m_function is still alive and notify is still this class's
    // override. Leaving the senders any later, from the base destructor, would come after both are
    // gone.
    ~Listener() override { disconnectAll(); }
    void notify(const Notification& n) override
    {
        // Calling an empty std::function throws, and some tests build the listener first and
        // assign its function afterwards.
        if (m_function)
            m_function(n);
    }
    std::function<void(const Notification&)> m_function;
};

// Writes "id:name" for each call into a shared trace, "id:Disconnect" when told that a
// sender went away.
struct Recorder {
    // Not owned. The recorders of a test share one trace, so it shows the order of calls across
    // listeners.
    std::vector<std::string>* trace;
    std::string id;
    void onNotify(const Notification& n) { trace->push_back(id + ":" + n.name.text()); }
    void onGone(GoneSender) { trace->push_back(id + ":Disconnect"); }
};

const NameAtom kPing = atom("Ping");
const NameAtom kPong = atom("Pong");

} // namespace

TEST(Notification, SameListenerTwiceKeepsOneRecordAndNotifyNowCallsAtOnce)
{
    std::vector<std::string> trace;
    Recorder r{&trace, "a"};
    INotifyViaMember<Recorder> listener(&r, &Recorder::onNotify);
    MNotificationSender sender;
    // The last argument asks for a call at once. The second, identical add neither calls nor
    // stores anything, so the trace holds one entry and the count stays 1.
    sender.addListener(kPing, &listener, true);
    sender.addListener(kPing, &listener, true);
    EXPECT_EQ(trace, std::vector<std::string>{"a:Ping"});
    EXPECT_EQ(sender.listenerCount(), 1u);
    sender.notify(kPing);
    sender.notify(kPong);
    EXPECT_EQ(trace, (std::vector<std::string>{"a:Ping", "a:Ping"}));
    // Another name is another record.
    sender.addListener(kPong, &listener);
    sender.notify(kPong);
    EXPECT_EQ(trace.back(), "a:Pong");
    // Links are counted per record and not per sender: one sender under two names gives 2.
    EXPECT_EQ(listener.senderLinkCount(), 2u);
}

TEST(Notification, ListenerRemovingItselfIsNotCalledAgainAndIsFreedByTheWalk)
{
    MNotificationSender sender;
    int calls = 0;
    // Built without a function because the lambda captures the listener itself.
    Listener self;
    self.m_function = [&](const Notification&) {
        ++calls;
        sender.removeListener(kPing, &self);
        // Still held as a mark while the walk stands on it.
        EXPECT_EQ(sender.recordCount(), 2u);
        // recordCount includes the marked record and listenerCount leaves it out, so they give 2
        // and 1 until the walk is over.
        EXPECT_EQ(sender.listenerCount(), 1u);
    };
    int others = 0;
    Listener other([&](const Notification&) { ++others; });
    sender.addListener(kPing, &self);
    sender.addListener(kPing, &other);
    sender.notify(kPing);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(others, 1);
    // The walk has ended and erased the mark, which leaves the record of the other listener.
    EXPECT_EQ(sender.recordCount(), 1u);
    sender.notify(kPing);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(others, 2);
    EXPECT_EQ(self.senderLinkCount(), 0u);
}

TEST(Notification, RemovalInsideANestedNotificationWaitsForTheOuterWalk)
{
    MNotificationSender sender;
    std::vector<std::string> trace;
    Listener victim([&](const Notification& n) { trace.push_back("victim:" + n.name.text()); });
    Listener nester;
    nester.m_function = [&](const Notification& n) {
        trace.push_back("nester:" + n.name.text());
        // The nested Pong reaches this listener too. Without the check on the name it would notify
        // again from inside itself without end.
        if (n.name == kPing) {
            // The first nested Pong reaches nester and victim. Both records of victim are then
            // removed, so the second nested Pong reaches nester alone, and the outer Ping walk
            // passes over victim when it goes on.
            sender.notify(kPong);
            sender.removeListener(kPong, &victim);
            sender.removeListener(kPing, &victim);
            sender.notify(kPong);
            // Marked, not freed: the nested walks did not erase them.
            EXPECT_EQ(sender.recordCount(), 4u);
        }
    };
    sender.addListener(kPing, &nester);
    sender.addListener(kPong, &nester);
    sender.addListener(kPong, &victim);
    sender.addListener(kPing, &victim);
    sender.notify(kPing);
    EXPECT_EQ(trace, (std::vector<std::string>{"nester:Ping", "nester:Pong", "victim:Pong", "nester:Pong"}));
    // Four records less the two marks of victim, which were erased once the outermost walk was
    // done.
    EXPECT_EQ(sender.recordCount(), 2u);
    EXPECT_EQ(victim.senderLinkCount(), 0u);
}

TEST(Notification, ListenerAddedDuringAWalkIsReachedInTheSameWalk)
{
    MNotificationSender sender;
    int late = 0;
    Listener lateListener([&](const Notification&) { ++late; });
    // notify does not work on a snapshot of its listeners: the record added here is called before
    // the same notify returns.
    Listener adder([&](const Notification&) { sender.addListener(kPing, &lateListener); });
    sender.addListener(kPing, &adder);
    sender.notify(kPing);
    EXPECT_EQ(late, 1);
}

TEST(Notification, DestroyedSenderDisconnectsLatestFirstAndIsForgotten)
{
    std::vector<std::string> trace;
    Recorder first{&trace, "first"}, second{&trace, "second"};
    INotifyViaMember<Recorder> a(&first, &Recorder::onNotify, &Recorder::onGone);
    INotifyViaMember<Recorder> b(&second, &Recorder::onNotify, &Recorder::onGone);
    {
        // The inner scope ends the sender before its listeners, so its destructor finds both
        // records still in place.
        MNotificationSender sender;
        sender.addListener(kPing, &a);
        sender.addListener(kPong, &b);
        EXPECT_EQ(a.senderLinkCount(), 1u);
    }
    // The listeners were added as first, second and are told in reverse. The gone function is
    // called in place of onNotify, so no "second:" or "first:" entry with another name appears.
    EXPECT_EQ(trace, (std::vector<std::string>{"second:Disconnect", "first:Disconnect"}));
    // The listeners hold nothing of the dead sender; destroying them later is safe.
    EXPECT_EQ(a.senderLinkCount(), 0u);
    EXPECT_EQ(b.senderLinkCount(), 0u);
}

TEST(Notification, ListenerDestroyedWithoutRemovingItselfLeavesEverySender)
{
    MNotificationSender one, two;
    MNotificationSenderPriorityQ clock;
    int calls = 0;
    auto listener = std::make_unique<Listener>([&](const Notification&) { ++calls; });
    one.addListener(kPing, listener.get());
    two.addListener(kPing, listener.get());
    two.addListener(kPong, listener.get());
    // Due at 5, so dispatchDue(10) below would fire it if the record had stayed behind.
    clock.addTimedListener(kPing, 5, listener.get());
    // Runs the destructor of Listener, whose disconnectAll takes out four records at once: one in
    // the first sender, two in the second and one in the clock.
    listener.reset();
    EXPECT_EQ(one.recordCount(), 0u);
    EXPECT_EQ(two.recordCount(), 0u);
    EXPECT_EQ(clock.queuedCount(), 0u);
    one.notify(kPing);
    two.notify(kPing);
    clock.dispatchDue(10, Notification(kPing, &clock));
    EXPECT_EQ(calls, 0);
}

TEST(Notification, ListenerDeletedByAnotherDuringTheWalkIsSkipped)
{
    MNotificationSender sender;
    auto victim = std::make_unique<Listener>();
    int victimCalls = 0;
    victim->m_function = [&](const Notification&) { ++victimCalls; };
    // killer was added first, so victim is destroyed before the walk gets to its record. The
    // capture is by reference because reset has to act on the test's own pointer.
    Listener killer([&](const Notification&) { victim.reset(); });
    sender.addListener(kPing, &killer);
    sender.addListener(kPing, victim.get());
    sender.notify(kPing);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(sender.recordCount(), 1u);
}

TEST(Notification, ListenerThatDeletesItselfOnDisconnect)
{
    int deleted = 0;
    // Owns itself: after the sender's scope ends, nothing else deletes it. The counter lies
    // outside the object so that it can be read after the deletion.
    struct SelfDeleting : ANotifyMethod {
        explicit SelfDeleting(int* d) : counter(d) {}
        ~SelfDeleting() override
        {
            disconnectAll();
            ++*counter;
        }
        void notify(const Notification& n) override
        {
            // Nothing of the object may be touched after delete this, so the function ends right
            // there.
            if (n.name == disconnectNotificationName())
                delete this;
        }
        int* counter;
    };
    {
        MNotificationSender sender;
        auto* listener = new SelfDeleting(&deleted);
        sender.addListener(kPing, listener);
        // A second record for the same listener. The first disconnect call deletes the listener,
        // and its disconnectAll drops the other record, so the sender must not go on to call
        // through that one. A count of 1 shows that it did not.
        sender.addListener(kPong, listener);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(Notification, ExceptionsOfListenersAreLoggedAndTheWalkGoesOn)
{
    LogCapture log;
    int after = 0;
    // Outlives the sender, so it is still there to throw on "Disconnect".
    Listener thrower([](const Notification&) { throw IException(7, "listener broke"); });
    {
        MNotificationSender sender;
        Listener other([&](const Notification&) { ++after; });
        sender.addListener(kPing, &thrower);
        sender.addListener(kPing, &other);
        // The exception is caught inside notify, so it does not reach the test, and the listener
        // added after the throwing one still gets its call. The log then holds the exception's
        // text and the notification's name.
        sender.notify(kPing);
        EXPECT_EQ(after, 1);
        EXPECT_TRUE(log->contains("listener broke"));
        EXPECT_TRUE(log->contains("Ping"));
        sender.removeListener(kPing, &other);
    }
    // The disconnect call threw as well (the listener throws for every name).
    EXPECT_TRUE(log->contains("A Listener has failed to call disconnect before it was deleted!"));
}

TEST(Notification, DisabledSenderDeliversNothing)
{
    MNotificationSender sender;
    int calls = 0;
    Listener l([&](const Notification&) { ++calls; });
    sender.addListener(kPing, &l);
    sender.setDisabled(true);
    sender.notify(kPing);
    EXPECT_EQ(calls, 0);
    // The records stay while the sender is disabled, so nothing has to be added again. The
    // notification sent meanwhile was dropped and not kept for later: calls ends at 1, not 2.
    sender.setDisabled(false);
    sender.notify(kPing);
    EXPECT_EQ(calls, 1);
}

TEST(Notification, DisconnectFromInsideANotification)
{
    MNotificationSender sender;
    std::vector<std::string> trace;
    Listener a([&](const Notification& n) {
        trace.push_back("a:" + n.name.text());
        // The disconnect call reaches this listener again while its Ping call is still on the
        // stack. The check on the name keeps it from starting another disconnect from there.
        if (n.name == kPing)
            sender.disconnectFromListeners();
    });
    Listener b([&](const Notification& n) { trace.push_back("b:" + n.name.text()); });
    sender.addListener(kPing, &a);
    sender.addListener(kPing, &b);
    sender.notify(kPing);
    // b is told before a because the latest record goes first. b never sees Ping, since its record
    // is gone when the outer walk goes on.
    EXPECT_EQ(trace, (std::vector<std::string>{"a:Ping", "b:Disconnect", "a:Disconnect"}));
    EXPECT_EQ(sender.recordCount(), 0u);
    EXPECT_EQ(a.senderLinkCount(), 0u);
}

TEST(Notification, PriorityQueueFiresDueRecordsInTimeOrderOnce)
{
    std::vector<std::string> trace;
    Recorder r3{&trace, "3"}, r10{&trace, "10"}, r10b{&trace, "10b"}, r11{&trace, "11"};
    INotifyViaMember<Recorder> l3(&r3, &Recorder::onNotify, &Recorder::onGone),
        l10(&r10, &Recorder::onNotify, &Recorder::onGone), l10b(&r10b, &Recorder::onNotify, &Recorder::onGone),
        l11(&r11, &Recorder::onNotify, &Recorder::onGone);
    {
        // The records go in out of time order and fire by time. The two due at 10 fire in the
        // order in which they were added, l10 before l10b.
        MNotificationSenderPriorityQ clock;
        clock.addTimedListener(kPing, 11, &l11);
        clock.addTimedListener(kPing, 10, &l10);
        clock.addTimedListener(kPing, 3, &l3);
        clock.addTimedListener(kPing, 10, &l10b);
        clock.addTimedListener(kPing, 12, &l10b); // same name and listener: ignored
        clock.addListener(kPing, &l3);           // does nothing here
        EXPECT_EQ(clock.queuedCount(), 4u);
        const NameAtom expired = atom("TimeExpired");
        // Due means at or before the given time: 3 and 10 fire, 11 waits. The listeners receive
        // the notification passed in here, so the trace shows TimeExpired and not Ping, the name
        // they are queued under.
        clock.dispatchDue(10, Notification(expired, &clock));
        EXPECT_EQ(trace, (std::vector<std::string>{"3:TimeExpired", "10:TimeExpired", "10b:TimeExpired"}));
        // A fired record has left the queue, so the same time again calls nobody and the trace
        // stays at three entries.
        clock.dispatchDue(10, Notification(expired, &clock));
        EXPECT_EQ(trace.size(), 3u);
        std::uint32_t next = 0;
        ASSERT_TRUE(clock.nextTime(next));
        EXPECT_EQ(next, 11u);
        // A listener may queue itself again from its call.
        trace.clear();
        clock.addTimedListener(kPing, 20, &l3);
        clock.addTimedListener(kPing, 15, &l10);
        // Removal goes by name and listener, without the time. l10 therefore gets no Disconnect
        // below, where just the records for 11 and 20 are left.
        clock.removeListener(kPing, &l10);
        EXPECT_EQ(l10.senderLinkCount(), 0u);
    }
    // Still queued at destruction: "Disconnect", earliest first.
    EXPECT_EQ(trace, (std::vector<std::string>{"11:Disconnect", "3:Disconnect"}));
    EXPECT_EQ(l3.senderLinkCount(), 0u);
}

namespace {

// Senders whose own classes have members: those are gone by the time the sender part
// tells its listeners that the sender goes.
class RowsBox : public MNotificationSender {
public:
    // A text this long sits in an allocation of its own, which is freed along with the member. A
    // listener that read rows after that would touch freed memory.
    std::vector<std::string> rows{"the first row, longer than a short string keeps inside"};
};

class RowsClock : public MNotificationSenderPriorityQ {
public:
    std::vector<std::string> rows{"the first row, longer than a short string keeps inside"};
};

// Reads the sender on every event of its own (as a list's click handler reads the
// selected row); told that the sender went, it only compares.
template <class Sender>
struct RowsReader {
    // Set by the test and used just for comparing; nothing is read through it, since the object it
    // points to is already being destroyed when onGone runs.
    const MNotificationSender* expected = nullptr;
    std::vector<std::string> read;
    int goneTold = 0;
    bool goneWasIt = false;
    // The cast holds only while the sender is a whole Sender. Once its base destructor runs, rows
    // no longer exists, which is why the end of a sender comes through onGone and not through
    // here.
    void onEvent(const Notification& n) { read.push_back(static_cast<Sender*>(n.sender)->rows.front()); }
    void onGone(GoneSender gone)
    {
        ++goneTold;
        goneWasIt = gone.is(expected);
    }
};

// NotifyViaFunction is given plain functions, which carry no state, so their results go into
// globals. The test resets both before use.
std::vector<std::string> g_functionRead;
int g_functionGone = 0;
void readFunctionRows(const Notification& n)
{
    g_functionRead.push_back(static_cast<RowsBox*>(n.sender)->rows.front());
}
void noteFunctionGone(GoneSender)
{
    ++g_functionGone;
}

} // namespace

TEST(Notification, ASenderGoingAwayIsNoEventOfItsListenersAndNothingOfItIsRead)
{
    const std::vector<std::string> oneRead{RowsBox().rows.front()};
    {
        SCOPED_TRACE("a member listener of a sender with members");
        RowsReader<RowsBox> reader;
        INotifyViaMember<RowsReader<RowsBox>> listener(&reader, &RowsReader<RowsBox>::onEvent,
                                                       &RowsReader<RowsBox>::onGone);
        {
            auto box = std::make_unique<RowsBox>();
            reader.expected = box.get();
            box->addListener(kPing, &listener);
            box->notify(kPing);
            EXPECT_EQ(reader.read, oneRead);
        }
        // Still the single read from before: the sender's end did not arrive as an event.
        EXPECT_EQ(reader.read, oneRead);
        EXPECT_EQ(reader.goneTold, 1);
        EXPECT_TRUE(reader.goneWasIt);
        EXPECT_EQ(listener.senderLinkCount(), 0u);
    }
    {
        SCOPED_TRACE("a timed member listener of a clock with members");
        RowsReader<RowsClock> reader;
        INotifyViaMember<RowsReader<RowsClock>> listener(&reader, &RowsReader<RowsClock>::onEvent,
                                                         &RowsReader<RowsClock>::onGone);
        {
            auto clock = std::make_unique<RowsClock>();
            reader.expected = clock.get();
            clock->addTimedListener(kPing, 1, &listener);
            // Firing takes the record out of the queue. Until then, a second add under the same
            // name and listener would be ignored.
            clock->dispatchDue(1, Notification(kPing, clock.get()));
            // Queued again, and still queued when the clock goes.
            clock->addTimedListener(kPing, 2, &listener);
        }
        EXPECT_EQ(reader.read, oneRead);
        EXPECT_EQ(reader.goneTold, 1);
        EXPECT_TRUE(reader.goneWasIt);
        EXPECT_EQ(listener.senderLinkCount(), 0u);
    }
    {
        SCOPED_TRACE("a function listener, with and without a gone function");
        g_functionRead.clear();
        g_functionGone = 0;
        NotifyViaFunction told(&readFunctionRows, &noteFunctionGone);
        // Without a gone function the listener is not told anything, but its links are dropped all
        // the same.
        NotifyViaFunction untold(&readFunctionRows);
        {
            RowsBox box;
            box.addListener(kPing, &told);
            box.addListener(kPing, &untold);
            box.notify(kPing);
        }
        // One notify reaches both listeners, and they share the read function, hence two entries.
        // The gone count is 1 because only told has a function for it.
        EXPECT_EQ(g_functionRead, (std::vector<std::string>{oneRead[0], oneRead[0]}));
        EXPECT_EQ(g_functionGone, 1);
        EXPECT_EQ(told.senderLinkCount(), 0u);
        EXPECT_EQ(untold.senderLinkCount(), 0u);
    }
}

// ---- Threads: the locked sender

namespace {

// Touches its own memory on every call, so a call into a freed listener is caught by
// the address sanitizer.
class CountingListener : public ANotifyMethod {
public:
    explicit CountingListener(std::atomic<long>* total) : m_total(total), m_own(new long(0)) {}
    ~CountingListener() override
    {
        // Must come before the delete. With the locked sender, disconnectAll waits for a call
        // under way on another thread; in the other order, notify could still be counting in freed
        // memory.
        disconnectAll();
        delete m_own;
    }
    void notify(const Notification&) override
    {
        ++*m_own;
        // Relaxed order is enough: the total guards no other data and is read after the threads
        // are joined.
        m_total->fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::atomic<long>* m_total;
    long* m_own;
};

} // namespace

TEST(Notification, LockedSenderSurvivesListenersDestroyedDuringDeliveryOnOtherThreads)
{
    MTNotificationSender sender;
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop.load())
            sender.notify(kPing);
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                // Four threads with 400 rounds make 1600 listeners of two records each, which come
                // and go while the notifier keeps walking.
                auto listener = std::make_unique<CountingListener>(&calls);
                sender.addListener(kPing, listener.get());
                sender.addListener(kPong, listener.get());
                if (i % 3 == 0)
                    std::this_thread::yield();
                // Destroyed without removing itself, possibly while being called.
            }
        });
    }
    for (auto& t : churners)
        t.join();
    // The notifier is stopped after the churners are joined, so it goes on delivering through the
    // last of their deletions.
    stop.store(true);
    notifier.join();
    EXPECT_EQ(sender.listenerCount(), 0u);
    // recordCount also counts marked records, so it is checked after one more full walk with no
    // other thread on the sender.
    sender.notify(kPing);
    EXPECT_EQ(sender.recordCount(), 0u);
}

TEST(Notification, LockedSenderMakesADestroyingThreadWaitForTheCallUnderWay)
{
    MTNotificationSender sender;
    std::atomic<bool> entered{false};
    // Hands out the order of events: whichever ends first, the call or the deletion, takes 1 and
    // the other takes 2.
    std::atomic<int> step{0};
    int callEnded = 0, destroyed = 0;
    auto* listener = new Listener([&](const Notification&) {
        entered.store(true);
        // Holds the call open while the deleter, released by entered, runs into the delete. If the
        // delete did not wait, destroyed would be likely to take 1 in these 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        callEnded = ++step;
    });
    sender.addListener(kPing, listener);
    std::thread deleter([&] {
        // Deleting before the call has begun would take the record away first; the listener would
        // not be called and callEnded would stay 0.
        ASSERT_TRUE(TWTest::eventually([&] { return entered.load(); }));
        delete listener;
        destroyed = ++step;
    });
    sender.notify(kPing);
    deleter.join();
    EXPECT_EQ(callEnded, 1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(sender.recordCount(), 0u);
}

TEST(Notification, SenderAndListenerDestroyedTogetherOnTwoThreads)
{
    std::atomic<long> calls{0};
    // Two records in each of 300 rounds bound the total at 600. When the listener gets away before
    // the sender reaches it, its round adds fewer.
    for (int i = 0; i < 300; ++i) {
        auto* sender = new MTNotificationSender;
        auto* listener = new CountingListener(&calls);
        sender->addListener(kPing, listener);
        sender->addListener(kPong, listener);
        // A gate for the two threads: neither goes on to its delete until both have arrived, which
        // brings the two destructors as close together as possible. It lives until both threads
        // are joined, as both spin on it by reference.
        std::atomic<int> ready{0};
        std::thread a([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            delete sender;
        });
        std::thread b([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            delete listener;
        });
        a.join();
        b.join();
    }
    // Each pair gave at most the two disconnect calls.
    EXPECT_LE(calls.load(), 600);
}
