/*
 * Puts the thread wrapper through its life cycle with plain functions, a subclass and threads
 * started by std::thread. The helpers at the top are thread bodies that hand their findings back
 * as a pointer, which the creating test collects with join and then asserts on. Bodies that must
 * stay alive wait at g_release, and bodies that end early report through g_unwound and g_pastExit,
 * so a test resets these shared flags before it starts such a thread. Refused calls go through
 * expectFailure, which compares both code and message. Checks that alter the whole process run in
 * a death-test child.
 */
#include "foundation/HiResStopwatch.h"
#include "foundation/Thread.h"
#include "platform/ThreadId.h"

#include "WaitHelpers.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace TW;
using TWTest::eventually;

namespace {

// The result differs both from the argument and from null, so a join that handed back either of
// those would be noticed.
void* addOne(void* argument)
{
    return static_cast<char*>(argument) + 1;
}

// The nice value of the calling thread, as the kernel reports it.
int ownNice()
{
    errno = 0;
    // Linux keeps a nice value for each thread, and PRIO_PROCESS accepts a thread id there, so
    // this reads the calling thread alone and not the process as a whole.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(Thread::currentId()));
}

// Carries the signed value out through the pointer result. Going by way of intptr_t keeps the
// sign: -5 is widened, stored in the pointer, and narrowed back to -5 by niceOf.
void* reportNice(void*)
{
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(ownNice()));
}

int niceOf(void* result)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(result));
}

// A gate that function threads wait at, so that a test can act while they run.
std::atomic<bool> g_release{false};
// Counts both kinds of gated thread, because waitForReleaseWithResult passes through
// waitForRelease too.
std::atomic<int> g_finished{0};

void waitForRelease(void*)
{
    while (!g_release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counted after the gate, so the total tells a test how many threads have got past it,
    // including a detached one that cannot be joined.
    ++g_finished;
}

// The return type matters here: Thread::create given a function that returns void* yields a
// joinable thread, while the void version above yields a detached one.
void* waitForReleaseWithResult(void* argument)
{
    waitForRelease(argument);
    return argument;
}

struct SetOnDestruction {
    std::atomic<bool>* flag;
    // Runs only if the frame holding the guard is really unwound, which is what the exit tests
    // want to prove. The flag must outlive the guard.
    ~SetOnDestruction() { *flag = true; }
};

std::atomic<bool> g_unwound{false};
std::atomic<bool> g_pastExit{false};

// Starting at 3 this builds four frames, each with a guard, and calls exit in the innermost. Were
// exit to return, the next call would get depth -1 and come straight back, and the caller would go
// on to set g_pastExit, so the mistake shows up as a failed check instead of endless recursion.
void endDeepInside(int depth, void* result)
{
    SetOnDestruction guard{&g_unwound};
    if (depth < 0)
        return;
    if (depth == 0)
        Thread::exit(result);
    endDeepInside(depth - 1, result);
}

void* exitWithResult(void* argument)
{
    endDeepInside(3, argument);
    g_pastExit = true;
    // Differs from the argument, so a joined value equal to the argument can only have come
    // through exit.
    return nullptr;
}

void* throwIException(void*)
{
    throw IException(0x1C00, "failure inside a thread");
}

// The exception is caught inside the thread because one that leaves it is merely logged and gives
// a null result. The value 1 stands for the exact code and message; a different failure, or no
// exception at all, gives null, and the creator asserts on that.
void* joinSelf(void*)
{
    try {
        Thread::self()->join(nullptr);
    } catch (const IException& e) {
        return e.message() == "TW::Thread::join: joining self not allowed" && e.code() == 0x1802
                   ? reinterpret_cast<void*>(1)
                   : nullptr;
    }
    return nullptr;
}

// What a subclass saw of itself while it ran.
struct Seen {
    // The defaults are values that a started thread does not report, so a field that
    // run_undetached failed to fill fails its check.
    bool sawItself = false;
    std::int64_t id = -1;
    std::int64_t osId = -1;
    int state = -1;
};

// Has a body for each way of starting: start_undetached leads to run_undetached, whose return
// value join delivers, and start leads to run, which has no result. The Seen object is the
// thread's argument and has to outlive the run.
class Worker : public Thread {
public:
    explicit Worker(Seen* seen) : Thread(seen, PriorityBelowNormal) {}
    // Set between construction and start, since the destructor may run on the worker's own thread.
    // Null means nobody is watching.
    std::atomic<bool>* destroyed = nullptr;
    ~Worker() override
    {
        if (destroyed)
            *destroyed = true;
    }

protected:
    void* run_undetached(void* argument) override
    {
        auto* seen = static_cast<Seen*>(argument);
        seen->sawItself = self() == this;
        seen->id = currentId();
        seen->osId = osId();
        seen->state = state();
        return argument;
    }
    void run(void* argument) override
    {
        if (argument)
            static_cast<Seen*>(argument)->sawItself = self() == this;
    }
};

// Not throwing is recorded as a non-fatal failure, so the caller still reaches its cleanup. An
// exception of another type passes through to the caller.
void expectFailure(const std::function<void()>& call, int code, const char* text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), code) << text;
        EXPECT_EQ(std::string(e.message()), text);
    }
}

} // namespace

TEST(Thread, JoinableFunctionPassesItsResult)
{
    char text[] = "ab";
    Thread* thread = Thread::create(&addOne, text);
    void* result = nullptr;
    // The pointer is dead after this call, because joining also destroys the thread object.
    thread->join(&result);
    EXPECT_EQ(result, text + 1);
}

TEST(Thread, SubclassRunsUndetachedAndSeesItself)
{
    Seen seen;
    std::atomic<bool> destroyed{false};
    auto* worker = new Worker(&seen);
    worker->destroyed = &destroyed;
    EXPECT_EQ(worker->state(), Thread::Initialized);
    EXPECT_EQ(worker->osId(), -1);
    worker->start_undetached();
    // Still allowed after the start: an undetached object stays alive until it is joined, even if
    // its body has already ended.
    EXPECT_FALSE(worker->detached());
    void* result = nullptr;
    worker->join(&result);
    // Checked without waiting, since join itself destroys the object before it returns.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(result, &seen);
    EXPECT_TRUE(seen.sawItself);
    EXPECT_EQ(seen.state, Thread::Running);
    EXPECT_EQ(seen.id, seen.osId);
    EXPECT_GT(seen.osId, 0);
    EXPECT_NE(seen.osId, static_cast<std::int64_t>(Platform::currentOsThreadId()));
}

TEST(Thread, DetachedSubclassDeletesItselfWhenItEnds)
{
    std::atomic<bool> destroyed{false};
    Seen seen;
    auto* worker = new Worker(&seen);
    worker->destroyed = &destroyed;
    worker->start();
    // The worker pointer may dangle as soon as start has been called, so only the flag is watched.
    // The destructor sets it after run has filled Seen, which makes the next read of seen well
    // ordered.
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
    EXPECT_TRUE(seen.sawItself);
}

TEST(Thread, ExitEndsTheThreadWithItsResultAndUnwinds)
{
    // Both flags are shared with the next test, and a leftover true would hide a missing unwind.
    g_unwound = false;
    g_pastExit = false;
    int value = 0;
    Thread* thread = Thread::create(&exitWithResult, &value);
    void* result = nullptr;
    thread->join(&result);
    EXPECT_EQ(result, &value);
    EXPECT_TRUE(g_unwound);
    EXPECT_FALSE(g_pastExit);
}

TEST(Thread, ExitOnAThreadStartedElsewhereUnwindsIt)
{
    g_unwound = false;
    g_pastExit = false;
    // This thread has no Thread object to keep a result, hence the null. An ordinary exception
    // leaving the callable would call std::terminate, so exit has to end the thread in another way
    // and still run the guards' destructors.
    std::thread foreign([] {
        endDeepInside(2, nullptr);
        g_pastExit = true;
    });
    foreign.join();
    EXPECT_TRUE(g_unwound);
    EXPECT_FALSE(g_pastExit);
}

TEST(Thread, ExceptionLeavingTheThreadIsLoggedAndEndsIt)
{
    TWTest::LogCapture log;
    Thread* thread = Thread::create(&throwIException, nullptr);
    // Preset to something other than null, so the check below proves that join wrote the null.
    void* result = reinterpret_cast<void*>(1);
    thread->join(&result);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(log->contains("Caught IException: code(0x1c00), message: 'failure inside a thread'"));
}

TEST(Thread, InvalidCallsThrow)
{
    g_release = false;
    g_finished = 0;

    // A refused call leaves ownership where it was, so the test deletes the unstarted objects
    // itself.
    auto* unstarted = new Thread(&waitForReleaseWithResult);
    expectFailure([&] { unstarted->join(nullptr); }, 0x1802, "TW::Thread::join: state == initialized");
    delete unstarted;

    auto* functionThread = new Thread(&waitForReleaseWithResult);
    expectFailure([&] { functionThread->start_undetached(); }, 0x1802,
                  "TW::Thread::start_undetached: Invalid Arguments");
    delete functionThread;

    // Held at the gate, so the second start meets a thread that is running and the join further
    // down still has an object to work on.
    Thread* joinable = Thread::create(&waitForReleaseWithResult, nullptr);
    expectFailure([&] { joinable->start(); }, 0x1802, "TW::Thread::start: state != initialized");

    Thread* detached = Thread::create(&waitForRelease, nullptr);
    // Still running (it waits for the release), so the object is alive.
    expectFailure([&] { detached->join(nullptr); }, 0x1802, "TW::Thread::join: m_detached == true");

    g_release = true;
    joinable->join(nullptr);
    // The detached thread cannot be joined, so its end is seen through the counter. Waiting for
    // both also keeps it from running on into a later test that uses the gate.
    EXPECT_TRUE(eventually([] { return g_finished.load() == 2; }));

    void* result = nullptr;
    Thread::create(&joinSelf, nullptr)->join(&result);
    EXPECT_EQ(result, reinterpret_cast<void*>(1));
}

TEST(Thread, InvalidPriorityCodeThrows)
{
    // The accepted codes are 0 to 6, so -1 and 7 lie just outside. The constructor takes a bad
    // code without complaint; start refuses it and leaves the state at Initialized, so the object
    // can still be deleted.
    for (int code : {-1, 7, 100}) {
        auto* thread = new Thread(&addOne, nullptr, code);
        expectFailure([&] { thread->start(); }, 0x1802, "TW::Thread::nt_priority: Invalid Argument or Call");
        EXPECT_EQ(thread->state(), Thread::Initialized);
        delete thread;
        expectFailure([&] { Thread::niceValue(code); }, 0x1802, "TW::Thread::nt_priority: Invalid Argument or Call");
    }
}

TEST(Thread, PriorityCodeSetsTheThreadsNiceValue)
{
    TWTest::LogCapture log;
    const int normal = Thread::niceValue(Thread::PriorityNormal);
    EXPECT_EQ(ownNice(), normal);
    // One above the 19 expected for code 0, so the first comparison holds. After that the nice
    // value may not grow as the code grows.
    int previous = 20;
    for (int code = 0; code <= 6; ++code) {
        const int expected = Thread::niceValue(code);
        EXPECT_LE(expected, previous) << code;
        previous = expected;
        void* result = nullptr;
        Thread::create(&reportNice, nullptr, code)->join(&result);
        if (expected >= normal) {
            // Lowering is always allowed.
            EXPECT_EQ(niceOf(result), expected) << code;
        } else {
            // A raise needs privilege; without it the thread runs at the creator's value.
            const bool refused = log->contains("Unable to raise thread priority to " + std::to_string(code));
            EXPECT_EQ(niceOf(result), refused ? normal : expected) << code;
        }
    }
    errno = 0;
    // On Linux the process id is also the main thread's id, so this shows that the loop changed
    // the new threads and left the main one alone.
    EXPECT_EQ(normal, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())));
    EXPECT_EQ(Thread::niceValue(Thread::PriorityIdle), 19);
    // The table holds for a process that starts at nice 0; there code 4, for instance, gives -5.
    // Under another starting value the entries would shift, so they are skipped.
    if (normal == 0) {
        const int table[7] = {19, 10, 5, 0, -5, -10, -15};
        for (int code = 0; code <= 6; ++code)
            EXPECT_EQ(Thread::niceValue(code), table[code]);
    }
}

// Without privilege a raise is refused: logged, and the thread still runs.
TEST(Thread, RefusedRaiseIsLoggedNotThrown)
{
    // Gives up rights for good, so it runs in the death-test child. Each failed step has its own
    // number, which becomes the exit status and tells which one it was.
    const auto check = [] {
        // The lowest nice value this limit permits is 20 minus the limit, so 0 permits no raise at
        // all.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NICE, &none) != 0)
            return 1;
        // Root may raise priority whatever the limit says, so the child has to stop being root for
        // the refusal to happen.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return 2;
        TWTest::LogCapture log;
        void* result = nullptr;
        Thread::create(&reportNice, nullptr, Thread::PriorityTimeCritical)->join(&result);
        if (niceOf(result) != Thread::niceValue(Thread::PriorityNormal))
            return 3;
        if (!log->contains("Unable to raise thread priority to 6"))
            return 4;
        return 0;
    };
    EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
}

TEST(Thread, SleepIsMadeOfChunksThatFit32BitMilliseconds)
{
    struct Case {
        std::uint64_t seconds, nanoseconds, chunks, restMs;
    };
    // The numbers show a full chunk of 4294966 seconds: 5000000 seconds is one chunk plus 705034
    // seconds. In the second row the time stays whole, since 4294966999 ms still fits below
    // 4294967295. Parts of a millisecond are cut, so 1.5 ms counts as 1.
    const Case cases[] = {
        {5000000, 0, 1, 705034000},
        {4294966, 999999999, 0, 4294966999},
        {4294967, 0, 1, 1000},
        {8589932, 5000000, 2, 5},
        {1, 1500000, 0, 1001},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SleepPlan plan = sleepPlan(c.seconds, c.nanoseconds);
        EXPECT_EQ(plan.fullChunks, c.chunks) << c.seconds;
        EXPECT_EQ(plan.restMilliseconds, c.restMs) << c.seconds;
        EXPECT_LE(plan.restMilliseconds, 0xFFFFFFFFull);
    }
}

TEST(Thread, SleepAndStopwatch)
{
    HiResStopwatch watch;
    watch.start();
    Thread::sleep(0, 20000000);
    EXPECT_GE(watch.elapsed(1), 20.0);
    watch.stop();
    const double us = watch.elapsedMicroseconds();
    sleepMilliseconds(2);
    // The pause in between would show if a stopped watch still counted.
    EXPECT_EQ(watch.elapsedMicroseconds(), us);
    EXPECT_DOUBLE_EQ(watch.elapsed(0) * 1e6, us);
    EXPECT_DOUBLE_EQ(watch.elapsed(1) * 1e3, us);
    // Unit 0 gives seconds and 1 milliseconds; 7 is neither and falls back to microseconds.
    EXPECT_EQ(watch.elapsed(7), us);
    EXPECT_EQ(HiResStopwatch::frequency(), 1000000000);
}

TEST(Thread, GetTimeAddsAndNormalises)
{
    const std::int64_t before = std::time(nullptr);
    std::int64_t seconds, nanoseconds;
    // Adds 11.5 seconds. Half a second is left after the carry, and together with the current
    // fraction it may carry once more, hence a range from 11 to 12.
    Thread::getTime(seconds, nanoseconds, 10, 1500000000);
    const std::int64_t after = std::time(nullptr);
    EXPECT_GE(seconds, before + 11);
    EXPECT_LE(seconds, after + 12);
    EXPECT_GE(nanoseconds, 0);
    EXPECT_LT(nanoseconds, 1000000000);
    // Takes off 1.5 seconds while the nanoseconds must stay at zero or above. From x.7 the result
    // is x-1 and .2, from x.2 it is x-2 and .7.
    Thread::getTime(seconds, nanoseconds, 0, -1500000000);
    EXPECT_GE(seconds, before - 2);
    EXPECT_LE(seconds, std::time(nullptr) - 1);
    EXPECT_GE(nanoseconds, 0);
    EXPECT_LT(nanoseconds, 1000000000);
}

TEST(Thread, MainThreadHasItsObject)
{
    Thread* main = Thread::mainThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Thread::self(), main);
    EXPECT_EQ(main->state(), Thread::Running);
    EXPECT_EQ(main->priority(), Thread::PriorityNormal);
    EXPECT_EQ(main->osId(), static_cast<std::int64_t>(Platform::currentOsThreadId()));
    EXPECT_EQ(Thread::currentId(), static_cast<std::int64_t>(Platform::currentOsThreadId()));
    expectFailure([&] { main->join(nullptr); }, 0x1802, "TW::Thread::join: joining self not allowed");
    // The same call fails for a different reason here. On the main thread the self check comes
    // first; from elsewhere it does not apply, and the main object turns out to count as detached.
    std::thread([&] {
        expectFailure([&] { main->join(nullptr); }, 0x1802, "TW::Thread::join: m_detached == true");
    }).join();
}

TEST(Thread, ForeignThreadHasNoObjectUntilMadeTheMainThread)
{
    const auto check = [] {
        int failures = 0;
        std::thread foreign([&] {
            failures += Thread::self() != nullptr;
            failures += Thread::currentId() != static_cast<std::int64_t>(Platform::currentOsThreadId());
            Thread::makeOSThreadIntoMainThread();
            Thread* self = Thread::self();
            failures += self == nullptr || self != Thread::mainThread();
            failures += self->state() != Thread::Running;
            failures += self->osId() != static_cast<std::int64_t>(Platform::currentOsThreadId());
        });
        foreign.join();
        return failures;
    };
    // _Exit skips static destructors and exit handlers, which would otherwise run after the main
    // thread's object was handed to a thread that has ended.
    EXPECT_EXIT(std::_Exit(check()), ::testing::ExitedWithCode(0), "");
}

TEST(Thread, RuntimeTokenHasOneHolder)
{
    Thread* main = Thread::self();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->takeRuntimeToken());
    // Taking is not recursive: the holder itself is turned away the second time.
    EXPECT_FALSE(main->takeRuntimeToken());

    struct Coupling {
        // Starts as true so that the expected false has to come from the thread.
        bool took = true, tookAfterRelease = true;
        Thread* released = nullptr;
        Thread* self = nullptr;
    } seen;
    Thread::create(
        [](void* argument) -> void* {
            auto* s = static_cast<Coupling*>(argument);
            s->self = Thread::self();
            s->took = s->self->takeRuntimeToken();
            s->released = s->self->releaseRuntimeToken();
            s->tookAfterRelease = s->self->takeRuntimeToken();
            return nullptr;
        },
        &seen)
        ->join(nullptr);
    EXPECT_FALSE(seen.took);
    // A release returns the calling thread's object whether or not it held the token, so this
    // value alone does not tell. The join has destroyed that object, so the pointers are compared
    // and not followed.
    EXPECT_EQ(seen.released, seen.self);
    // Not the holder: the release left the token with the main thread.
    EXPECT_FALSE(seen.tookAfterRelease);

    EXPECT_EQ(main->releaseRuntimeToken(), main);
    seen = Coupling{};
    Thread::create(
        [](void* argument) -> void* {
            auto* s = static_cast<Coupling*>(argument);
            s->took = Thread::self()->takeRuntimeToken();
            // The thread gives the token back before it ends, which lets the main thread take it
            // again below.
            s->released = Thread::self()->releaseRuntimeToken();
            return nullptr;
        },
        &seen)
        ->join(nullptr);
    EXPECT_TRUE(seen.took);
    EXPECT_TRUE(main->takeRuntimeToken());
    EXPECT_EQ(main->releaseRuntimeToken(), main);
}
