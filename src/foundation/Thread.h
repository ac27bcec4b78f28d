#pragma once
// The program's thread object. Every thread the program starts is a TW::Thread:
// either a function (detached without a result, joinable with one) or a subclass
// that overrides run (detached) or run_undetached (joinable, started with
// start_undetached). A detached object deletes itself when its thread ends; a
// joinable one is deleted by join.
#include "foundation/IException.h"
#include "foundation/Mutex.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

namespace TW {

namespace ErrorCode {
constexpr int ThreadInvalidCall = 0x1802;
constexpr int ThreadCreate = 0x1803;
constexpr int ThreadInit = 0x1804;
constexpr int ThreadDestroy = 0x1805;
constexpr int ThreadJoin = 0x1806;
constexpr int ThreadPriority = 0x1807;
} // namespace ErrorCode

class Thread {
public:
    using Function = void (*)(void*);
    using ResultFunction = void* (*)(void*);

    enum State { Initialized = 0, Running = 1, Terminated = 2 };
    // The seven priority codes, lowest to highest.
    enum Priority {
        PriorityIdle = 0,
        PriorityLowest = 1,
        PriorityBelowNormal = 2,
        PriorityNormal = 3,
        PriorityAboveNormal = 4,
        PriorityHighest = 5,
        PriorityTimeCritical = 6
    };

    // For a subclass: run (detached, start) or run_undetached (joinable, start_undetached).
    explicit Thread(void* argument = nullptr, int priority = PriorityNormal);
    // Detached.
    Thread(Function function, void* argument = nullptr, int priority = PriorityNormal);
    // Joinable.
    Thread(ResultFunction function, void* argument = nullptr, int priority = PriorityNormal);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The runtime's thread coupling: one process-wide token. Makes the calling thread's
    // object its holder when nobody holds it (true), else false.
    virtual bool takeRuntimeToken();
    // Clears the token when the calling thread holds it; returns the calling thread's object.
    virtual Thread* releaseRuntimeToken();

    // Construct and start.
    static Thread* create(ResultFunction function, void* argument = nullptr, int priority = PriorityNormal);
    static Thread* create(Function function, void* argument = nullptr, int priority = PriorityNormal);

    void start();
    void start_undetached();
    // Waits for a joinable thread to end, passes back its result (when asked) and
    // deletes this object.
    void join(void** result);
    // Ends the calling thread with a result. On a thread this class started, the
    // stack unwinds to the thread's entry through an internal exception: a
    // catch (...) on the way must rethrow it. Other threads end with pthread_exit.
    [[noreturn]] static void exit(void* result = nullptr);

    // The calling thread's object, or null for a thread the program did not start.
    static Thread* self();
    // The kernel's id of the calling thread (the id the log prints).
    static std::int64_t currentId();
    static void sleep(std::uint64_t seconds, std::uint64_t nanoseconds);
    // Current UTC time since 1970 plus an offset, nanoseconds normalised below 10^9.
    static void getTime(std::int64_t& seconds, std::int64_t& nanoseconds, std::int64_t addSeconds = 0,
                        std::int64_t addNanoseconds = 0);
    // Gives the calling OS thread an object (running, normal priority) and makes it
    // the main thread's, replacing the previous one.
    static void makeOSThreadIntoMainThread();
    static Thread* mainThread();

    // The nice value of a priority code; throws 0x1802 for a code outside 0..6.
    // Normal is the process's own nice value and the others lie around it.
    static int niceValue(int priority);

    int state() const;
    int priority() const { return m_priority; }
    // The kernel's thread id; -1 before the thread runs.
    std::int64_t osId() const;
    bool detached() const;

protected:
    virtual void run(void* argument);
    virtual void* run_undetached(void* argument);

private:
    struct ExitUnwind {
        void* result;
    };
    static void* threadStart(void* object);
    void* runBody();
    void finish(void* result);

    mutable Mutex m_mutex;
    int m_state = Initialized;
    int m_priority;
    Function m_function = nullptr;
    ResultFunction m_resultFunction = nullptr;
    void* m_argument;
    bool m_detached;
    pthread_t m_handle{};
    bool m_hasHandle = false;
    void* m_result = nullptr;
    // The start-up hand-shake: the new thread reports its id, start() sets its
    // priority, then lets it run (or, when that failed, tells it to end).
    enum Gate { GateClosed, GateOpen, GateAbort };
    mutable std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    Gate m_gate = GateClosed;
    std::int64_t m_osId = -1;
    bool m_startedHere = false;
};

// Sleeping. A single sleep lasts at most 4294966 s (the longest whole number of
// seconds whose milliseconds fit 32 bits); longer ones are made of such chunks.
struct SleepPlan {
    static constexpr std::uint64_t chunkSeconds = 4294966;
    std::uint64_t fullChunks = 0;
    std::uint64_t restMilliseconds = 0;
};
SleepPlan sleepPlan(std::uint64_t seconds, std::uint64_t nanoseconds);
// 0 yields the processor.
void sleepMilliseconds(std::uint64_t milliseconds);

namespace IThread {

// Counts the users of the thread layer: one static instance in every file that
// includes this header. The first one gives the OS thread it runs on (the main
// thread) its object; the last one deletes that object.
class init_t {
public:
    init_t();
    ~init_t();
    init_t(const init_t&) = delete;
    init_t& operator=(const init_t&) = delete;
};

} // namespace IThread

} // namespace TW

static TW::IThread::init_t tw_threadInit;
