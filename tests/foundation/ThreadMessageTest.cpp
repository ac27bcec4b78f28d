/*
 * Checks a queue to which any thread can post messages and which hands them to registered
 * handlers, on the thread that calls dispatchThreadMessages. A message has a source, a name and a
 * value; a handler registers for one source, or for the null source to receive them all. The tests
 * post, dispatch and compare what Recorder objects wrote into a Journal with the expected order.
 * The queue is a single shared instance, so the fixture dispatches before and after each test to
 * empty it.
 */
#include "foundation/IException.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"

#include "WaitHelpers.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;
using TWTest::LogCapture;

namespace {

// One handler call as plain copies, so it can still be compared after the message and the handler
// are gone.
struct Delivery {
    std::string handler;
    std::string source;
    std::string name;
    int value;
    std::thread::id thread;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// Deliveries of every handler of a test, in the order they happened.
struct Journal {
    // Guards the list, because a journal can be written by the dispatching thread while it belongs
    // to another one, as in the churn test.
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    void add(Delivery d)
    {
        std::lock_guard<std::mutex> lock(mutex);
        deliveries.push_back(std::move(d));
    }
    // Returns a copy made under the lock, so callers can walk it while deliveries go on.
    std::vector<Delivery> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }
    std::vector<std::string> seen(const std::string& handler)
    {
        std::vector<std::string> out;
        for (const auto& d : all())
            if (d.handler == handler)
                out.push_back(d.name);
        return out;
    }
};

// An owner with its member handler; the handler is the last member, so it is
// unregistered before the rest of the owner goes.
class Recorder {
public:
    // The journal is held by reference and must outlive the recorder; the tests declare it first
    // or use the fixture's.
    Recorder(std::string label, Journal& journal) : m_label(std::move(label)), m_journal(journal) {}

    bool onMessage(NameAtom source, NameAtom name, const IVariant& value)
    {
        // Recorded before the hook runs, so a hook that throws or destroys this recorder still
        // leaves its entry. A value that is not an int is stored as -1.
        m_journal.add({m_label, source.isNull() ? "<null>" : source.c_str(), name.c_str(),
                       value.type() == IVariant::TInt ? value.toInt() : -1, std::this_thread::get_id()});
        // The hook may destroy this recorder, so no member may be used after the call.
        if (hook)
            hook(name);
        return true;
    }

    std::function<void(NameAtom name)> hook;

private:
    std::string m_label;
    Journal& m_journal;

public:
    IThreadMessageHandler<Recorder> handler{this, &Recorder::onMessage};
};

struct ThreadMessageTest : ::testing::Test {
    void SetUp() override
    {
        // Leftovers of an earlier test in the same process.
        dispatchThreadMessages();
    }
    // Runs when the recorders local to the test body are already gone, so messages left over reach
    // none of them.
    void TearDown() override { dispatchThreadMessages(); }

    Journal journal;
};

// Gives the messages the values 0, 1, 2 and so on in list order.
void postNumbered(const char* source, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* name : names)
        postThreadMessage(source, name, IVariant(i++));
}

} // namespace

TEST_F(ThreadMessageTest, ManyPostersAreDeliveredInOrderOnceToSourceThenAllSourceHandlers)
{
    constexpr int posters = 4;
    constexpr int perPoster = 2000;
    Recorder bySource("bySource", journal), everything("all", journal), other("other", journal);
    bySource.handler.addSource("TMTest.Poster");
    everything.handler.addSource(NameAtom());
    other.handler.addSource("TMTest.Other");

    std::vector<std::thread> threads;
    std::atomic<int> running{posters};
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([p, &running] {
            const TWString name = TWString("p") + TWString(std::to_string(p));
            for (int i = 0; i < perPoster; ++i)
                postThreadMessage(TWString("TMTest.Poster"), name, IVariant(i));
            // Counted down only after the thread's last post, so zero means that every message has
            // been queued.
            --running;
        });
    }
    int taken = 0;
    const bool allDelivered = eventually([&] {
        const bool postersDone = running.load() == 0;
        taken += dispatchThreadMessages();
        // An empty queue alone may just mean that the posters are between two posts. Once they are
        // known to be done, it means that nothing more can arrive.
        return postersDone && ThreadMessageDispatcher::instance().queueLength() == 0;
    });
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would end the process.
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(allDelivered);
    EXPECT_EQ(taken, posters * perPoster);

    const auto deliveries = journal.all();
    // Two deliveries for each message, 2 * 4 * 2000 = 16000; the handler registered for another
    // source adds none.
    ASSERT_EQ(deliveries.size(), 2u * posters * perPoster);
    std::map<std::string, int> next;
    for (std::size_t i = 0; i < deliveries.size(); i += 2) {
        const Delivery& first = deliveries[i];
        const Delivery& second = deliveries[i + 1];
        // Each message goes to the source's handler, then straight on to the all-source one.
        ASSERT_EQ(first.handler, "bySource");
        ASSERT_EQ(second.handler, "all");
        ASSERT_EQ(second.name, first.name);
        ASSERT_EQ(second.value, first.value);
        ASSERT_EQ(first.source, "TMTest.Poster");
        ASSERT_EQ(first.thread, std::this_thread::get_id());
        ASSERT_EQ(second.thread, std::this_thread::get_id());
        // In posting order per poster, none lost, none twice.
        ASSERT_EQ(first.value, next[first.name]++) << first.name;
    }
    // Catches messages missing from the end of a sequence, which the loop above cannot notice.
    for (int p = 0; p < posters; ++p)
        EXPECT_EQ(next["p" + std::to_string(p)], perPoster);
}

TEST_F(ThreadMessageTest, DeliveryFollowsTheOrderInWhichPostsTookTheQueue)
{
    Recorder recorder("r", journal);
    recorder.handler.addSource("TMTest.Order");
    // The two threads race, so b1 may land before, between or after a1 and a2. The expected order
    // is therefore read from the queue instead of being written down.
    std::thread a([] { postNumbered("TMTest.Order", {"a1", "a2"}); });
    std::thread b([] { postNumbered("TMTest.Order", {"b1"}); });
    a.join();
    b.join();

    ThreadMessageList queued;
    // copyAll leaves the messages in place, so the length is still 3 and the dispatch below
    // delivers the same ones.
    ThreadMessageDispatcher::instance().copyAll(queued);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(ThreadMessageDispatcher::instance().queueLength(), 3);
    std::vector<std::string> queueOrder;
    for (const auto& m : queued)
        queueOrder.push_back(m->name().c_str());

    EXPECT_EQ(dispatchThreadMessages(), 3);
    EXPECT_EQ(journal.seen("r"), queueOrder);
}

TEST_F(ThreadMessageTest, AMessagePostedByAHandlerWaitsForTheNextDispatch)
{
    Recorder recorder("r", journal);
    recorder.handler.addSource("TMTest.Echo");
    recorder.hook = [](NameAtom name) {
        // Without this test of the name, pong would post another pong and the queue would never
        // run empty.
        if (name == atom("ping"))
            postThreadMessage(atom("TMTest.Echo"), atom("pong"), IVariant());
    };
    postThreadMessage("TMTest.Echo", "ping", IVariant());

    // Only ping counts for this dispatch; pong, posted while it ran, is still queued afterwards.
    EXPECT_EQ(dispatchThreadMessages(), 1);
    EXPECT_EQ(journal.seen("r"), (std::vector<std::string>{"ping"}));
    EXPECT_EQ(ThreadMessageDispatcher::instance().queueLength(), 1);
    EXPECT_EQ(dispatchThreadMessages(), 1);
    EXPECT_EQ(journal.seen("r"), (std::vector<std::string>{"ping", "pong"}));
}

TEST_F(ThreadMessageTest, TheThreePostingFormsMakeTheSameMessage)
{
    postThreadMessage("TMTest.Forms", "Name", IVariant(1));
    postThreadMessage(TWString("TMTest.Forms"), TWString("Name"), IVariant(2));
    postThreadMessage(atom("TMTest.Forms"), atom("Name"), IVariant(3));
    ThreadMessageList queued;
    // takeAll empties the queue without calling handlers, so the messages can be examined
    // directly.
    ThreadMessageDispatcher::instance().takeAll(queued);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(ThreadMessageDispatcher::instance().queueLength(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i]->source(), atom("TMTest.Forms"));
        EXPECT_EQ(queued[i]->name(), atom("Name"));
        EXPECT_EQ(queued[i]->value().toInt(), i + 1);
    }
}

TEST_F(ThreadMessageTest, TheValueIsCopiedWhenTheMessageIsMade)
{
    auto dictionary = makeCounted<VDictionary>(VDictionary{{"message", "Runtime is wrong version."}, {"priority", 0}});
    IVariant value(dictionary);
    // The value refers to the same counted dictionary that is changed next. The message has to
    // hold its own copy, or the later text would show up in it.
    postThreadMessage("Runtime", "VersionMismatch", value);
    (*dictionary)["message"] = "changed afterwards";

    ThreadMessageList queued;
    ThreadMessageDispatcher::instance().takeAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    const CountedPointer<VDictionary> carried = queued[0]->value().toDictionary();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->find("message")->toString(), "Runtime is wrong version.");
    EXPECT_EQ(carried->find("priority")->toInt(), 0);
}

TEST_F(ThreadMessageTest, AMessageWithoutHandlersIsDroppedAfterDispatch)
{
    postThreadMessage("TMTest.Nobody", "Lost", IVariant());
    ThreadMessageList kept;
    ThreadMessageDispatcher::instance().copyAll(kept);
    ASSERT_EQ(kept.size(), 1u);
    // One reference belongs to the queue and one to the list here; the dispatch must give up the
    // queue's, leaving 1.
    EXPECT_EQ(kept[0]->count(), 2);

    // The result counts messages taken from the queue, not deliveries, so it is 1 even with no
    // handler.
    EXPECT_EQ(dispatchThreadMessages(), 1);
    EXPECT_EQ(ThreadMessageDispatcher::instance().queueLength(), 0);
    EXPECT_EQ(kept[0]->count(), 1);
}

TEST_F(ThreadMessageTest, RegistrationsCountTwiceAndRemovalTakesThemAll)
{
    auto recorder = std::make_unique<Recorder>("r", journal);
    recorder->handler.addSource("TMTest.Twice");
    recorder->handler.addSource("TMTest.Twice");
    recorder->handler.addSource("TMTest.Kept");
    // The set names a source once, although two registrations for it are in force and each message
    // is delivered twice.
    EXPECT_EQ(recorder->handler.sources(), (std::set<NameAtom>{atom("TMTest.Twice"), atom("TMTest.Kept")}));

    postThreadMessage("TMTest.Twice", "one", IVariant());
    dispatchThreadMessages();
    EXPECT_EQ(journal.seen("r"), (std::vector<std::string>{"one", "one"}));

    // A single removal ends both registrations for this source and leaves the other source alone.
    recorder->handler.removeSource("TMTest.Twice");
    postThreadMessage("TMTest.Twice", "two", IVariant());
    postThreadMessage("TMTest.Kept", "kept", IVariant());
    dispatchThreadMessages();
    EXPECT_EQ(journal.seen("r"), (std::vector<std::string>{"one", "one", "kept"}));

    // The destructor takes the remaining source back.
    recorder.reset();
    postThreadMessage("TMTest.Kept", "after", IVariant());
    EXPECT_EQ(dispatchThreadMessages(), 1);
    EXPECT_EQ(journal.seen("r").size(), 3u);
}

// Changes of the handler table made by a handler while it handles the first of
// two messages of the source.
TEST_F(ThreadMessageTest, HandlersChangingRegistrationsDuringDispatch)
{
    struct Case {
        const char* what;
        // Called inside "first"'s handling of message m1, given the three recorders.
        std::function<void(std::unique_ptr<Recorder>& a, std::unique_ptr<Recorder>& b, std::unique_ptr<Recorder>& c)>
            change;
        // Message names that each recorder is expected to see, in order.
        std::vector<std::string> a, b, c;
    };
    const NameAtom source = atom("TMTest.Change");
    // A removal takes effect at once: b, whose turn comes after a's, does not even see m1. An
    // addition counts from the next message: c sees only m2, and a recorder that removes and adds
    // itself again is not called twice for m1.
    const std::vector<Case> cases = {
        {"a removes itself", [&](auto& a, auto&, auto&) { a->handler.removeSource(source); }, {"m1"}, {"m1", "m2"}, {}},
        {"a removes b before b's turn", [&](auto&, auto& b, auto&) { b->handler.removeSource(source); }, {"m1", "m2"},
         {}, {}},
        {"a destroys itself", [&](auto& a, auto&, auto&) { a.reset(); }, {"m1"}, {"m1", "m2"}, {}},
        {"a destroys b", [&](auto&, auto& b, auto&) { b.reset(); }, {"m1", "m2"}, {}, {}},
        {"a adds c", [&](auto&, auto&, auto& c) { c->handler.addSource(source); }, {"m1", "m2"}, {"m1", "m2"},
         {"m2"}},
        {"a removes and adds itself again", [&](auto& a, auto&, auto&) {
             a->handler.removeSource(source);
             a->handler.addSource(source);
         },
         {"m1", "m2"}, {"m1", "m2"}, {}},
        {"a adds c for all sources", [&](auto&, auto&, auto& c) { c->handler.addSource(NameAtom()); }, {"m1", "m2"},
         {"m1", "m2"}, {"m2"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own journal, declared before the recorders because they refer to it
        // until they are destroyed.
        Journal local;
        auto a = std::make_unique<Recorder>("a", local);
        auto b = std::make_unique<Recorder>("b", local);
        auto c = std::make_unique<Recorder>("c", local);
        bool changed = false;
        a->hook = [&](NameAtom) {
            if (!changed) {
                // Set before the change, because the change may destroy the recorder and with it
                // this lambda and its captures. For the same reason nothing may follow the call.
                // The flag limits the change to m1.
                changed = true;
                test.change(a, b, c);
            }
        };
        a->handler.addSource(source);
        b->handler.addSource(source);
        postThreadMessage(source, atom("m1"), IVariant());
        postThreadMessage(source, atom("m2"), IVariant());
        EXPECT_EQ(dispatchThreadMessages(), 2);
        EXPECT_EQ(local.seen("a"), test.a);
        EXPECT_EQ(local.seen("b"), test.b);
        EXPECT_EQ(local.seen("c"), test.c);
    }
}

TEST_F(ThreadMessageTest, AnAllSourceHandlerMayRemoveASourceHandler)
{
    auto bySource = std::make_unique<Recorder>("bySource", journal);
    Recorder everything("all", journal);
    bySource->handler.addSource("TMTest.Remove");
    everything.handler.addSource(NameAtom());
    // For m1 the source's own handler has already had its turn, so it keeps that one entry and
    // misses m2. On m2 the pointer is already empty and the reset does nothing.
    everything.hook = [&](NameAtom) { bySource.reset(); };
    postNumbered("TMTest.Remove", {"m1", "m2"});
    EXPECT_EQ(dispatchThreadMessages(), 2);
    EXPECT_EQ(journal.seen("bySource"), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(journal.seen("all"), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ThreadMessageTest, ADispatchFromInsideAHandlerDeliversNothing)
{
    Recorder recorder("r", journal);
    recorder.handler.addSource("TMTest.Nested");
    // Starts at -1 so that the 0 checked below proves that the inner call ran and delivered
    // nothing. The remaining m2 is left to the outer dispatch.
    int nested = -1;
    recorder.hook = [&](NameAtom name) {
        if (name == atom("m1"))
            nested = dispatchThreadMessages();
    };
    postNumbered("TMTest.Nested", {"m1", "m2"});
    EXPECT_EQ(dispatchThreadMessages(), 2);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(journal.seen("r"), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ThreadMessageTest, AThrowingHandlerIsLoggedAndDeliveryGoesOn)
{
    LogCapture log;
    // The second recorder is registered after the throwing one, so its entries show that delivery
    // of the same message goes on after each failure.
    Recorder thrower("thrower", journal), after("after", journal);
    thrower.handler.addSource("TMTest.Throw");
    after.handler.addSource("TMTest.Throw");
    // The message name selects the kind of failure: the project's own exception, a standard one,
    // or a plain int. Code 42 appears in the log as 0x2a.
    thrower.hook = [](NameAtom name) {
        if (name == atom("iexception"))
            throw IException(42, "handler failed");
        if (name == atom("std"))
            throw std::runtime_error("standard failure");
        throw 7;
    };
    postThreadMessage("TMTest.Throw", "iexception", IVariant());
    postThreadMessage("TMTest.Throw", "std", IVariant());
    postThreadMessage("TMTest.Throw", "other", IVariant());
    EXPECT_EQ(dispatchThreadMessages(), 3);
    EXPECT_EQ(journal.seen("after"), (std::vector<std::string>{"iexception", "std", "other"}));
    EXPECT_TRUE(log->contains("Caught IException: code(0x2a), message: 'handler failed'"));
    EXPECT_TRUE(log->contains("Caught std::exception: standard failure"));
    EXPECT_TRUE(log->contains("Caught unknown exception"));
}

// Posters, a thread that keeps registering and destroying handlers, and the
// dispatching thread, all at once (a check for the sanitizers above all).
TEST_F(ThreadMessageTest, RegistrationFromOtherThreadsWhileDispatching)
{
    std::atomic<bool> stop{false};
    std::atomic<int> postersLeft{2};
    std::atomic<long> churnDeliveries{0};
    Recorder steady("steady", journal);
    steady.handler.addSource("TMTest.Churn");

    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i)
                postThreadMessage("TMTest.Churn", "m", IVariant(i));
            --postersLeft;
        });
    }
    threads.emplace_back([&] {
        // Lives outside the loop so that it outlasts every recorder made there, and keeps their
        // deliveries apart from those of the steady recorder.
        Journal scratch;
        while (!stop.load()) {
            auto r = std::make_unique<Recorder>("churn", scratch);
            // Set before the registrations, because from then on the dispatching thread may call
            // the handler and read the hook.
            r->hook = [&](NameAtom) { ++churnDeliveries; };
            r->handler.addSource(atom("TMTest.Churn"));
            r->handler.addSource(NameAtom());
            std::this_thread::yield();
            // The dispatching thread may be delivering to this handler at this very moment, which
            // is the overlap the test is meant to produce.
            r.reset();
        }
    });
    int taken = 0;
    const bool drained = eventually([&] {
        const bool done = postersLeft.load() == 0;
        taken += dispatchThreadMessages();
        return done && ThreadMessageDispatcher::instance().queueLength() == 0;
    });
    // Set only after the wait, so registrations keep changing during the whole dispatch, and
    // before the joins, because the churn thread loops until it sees the flag.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(drained);
    // Two posters with 3000 messages each; the steady recorder must receive each of them exactly
    // once, however the other registrations come and go.
    EXPECT_EQ(taken, 6000);
    EXPECT_EQ(journal.seen("steady").size(), 6000u);
}
