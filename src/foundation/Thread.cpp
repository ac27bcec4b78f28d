/*
 * Runs functions on POSIX threads, with nice values standing for priorities. start() creates the
 * OS thread behind a closed gate, settles its nice value, records the state and opens the gate;
 * the new thread then runs the body and ends in finish(). A detached object deletes itself there,
 * while a joinable one is deleted by join(). m_mutex guards the state, m_gateMutex the gate and
 * the OS id. The main thread is adopted rather than started, and g_mainThread owns its object.
 */
#include "foundation/Thread.h"

#include "foundation/AppLog.h"
#include "platform/NeverDestroyed.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace TW {

namespace {

// Null in a thread that was neither started nor adopted here. finish() clears it before the object
// can delete itself.
thread_local Thread* t_self = nullptr;
// Set while the thread runs inside threadStart, where exit() can unwind to.
thread_local bool t_inStartRoutine = false;

std::atomic<Thread*> g_runtimeToken{nullptr};

Mutex& globalsMutex()
{
    static NeverDestroyed<Mutex> m;
    return *m;
}
Thread* g_mainThread = nullptr;
int g_initCount = 0;

// The nice value the process was started with; "normal" keeps it, so that a program
// started under nice(1) stays there.
int processNice()
{
    static const int base = [] {
        // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
        return (nice == -1 && errno != 0) ? 0 : nice;
    }();
    return base;
}

// The thread's nice value; an impossible one when it cannot be read.
int threadNice(std::int64_t tid)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // 100 lies outside -20 to 19, so start() never finds it equal to the wanted value and sets the
    // nice value explicitly.
    return (nice == -1 && errno != 0) ? 100 : nice;
}

// 0 or the errno of the refusal.
int setThreadNice(std::int64_t tid, int nice)
{
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
        return 0;
    return errno;
}

// Missing permission is tolerated: the thread keeps the nice value it has and the refusal is
// logged. Other errors make the start or the adoption fail.
bool isRefusal(int error)
{
    return error == EACCES || error == EPERM;
}

TWString errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in the buffer.
    return TWString(::strerror_r(error, buffer, sizeof buffer));
}

void logRefusedPriority(const char* method, int priority, int nice, int error)
{
    TW_LOG(4, "Thread", "TW::Thread", method,
           "Unable to raise thread priority to " << priority << " (nice " << nice << "): " << errorText(error));
}

} // namespace

Thread::Thread(void* argument, int priority) : m_priority(priority), m_argument(argument), m_detached(true) {}

Thread::Thread(Function function, void* argument, int priority)
    : m_priority(priority), m_function(function), m_argument(argument), m_detached(true)
{
}

// Joinable, because the function's result is fetched through join(); the two constructors above
// make detached threads.
Thread::Thread(ResultFunction function, void* argument, int priority)
    : m_priority(priority), m_resultFunction(function), m_argument(argument), m_detached(false)
{
}

Thread::~Thread()
{
    // A failed exchange overwrites its first argument, hence the copy. Without this step a token
    // held by a deleted thread could not be taken again.
    Thread* holder = this;
    g_runtimeToken.compare_exchange_strong(holder, nullptr);
    // A joinable thread that is never joined must not stay a zombie.
    if (m_startedHere && m_hasHandle)
        ::pthread_detach(m_handle);
}

// Does not wait. It also gives false when the caller already holds the token or has no Thread
// object.
bool Thread::takeRuntimeToken()
{
    Thread* me = self();
    if (!me)
        return false;
    Thread* expected = nullptr;
    return g_runtimeToken.compare_exchange_strong(expected, me);
}

Thread* Thread::releaseRuntimeToken()
{
    Thread* me = self();
    if (me) {
        Thread* expected = me;
        g_runtimeToken.compare_exchange_strong(expected, nullptr);
    }
    return me;
}

void Thread::run(void*) {}

void* Thread::run_undetached(void*)
{
    return nullptr;
}

Thread* Thread::create(ResultFunction function, void* argument, int priority)
{
    // If start() throws, the unique_ptr frees the object; after the release it lives until join()
    // deletes it.
    auto thread = std::make_unique<Thread>(function, argument, priority);
    thread->start();
    return thread.release();
}

Thread* Thread::create(Function function, void* argument, int priority)
{
    auto thread = std::make_unique<Thread>(function, argument, priority);
    thread->start();
    // From here on the thread owns itself.
    return thread.release();
}

int Thread::niceValue(int priority)
{
    static constexpr int offsets[7] = {19, 10, 5, 0, -5, -10, -15};
    if (priority < 0 || priority > 6)
        throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::nt_priority: Invalid Argument or Call");
    // With a process nice value of 10, priority 4 gives 5, and priority 0 gives 29, which is cut
    // to 19.
    const int nice = processNice() + offsets[priority];
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

void Thread::start()
{
    MutexLock lock(m_mutex);
    if (m_state != Initialized)
        throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::start: state != initialized");
    const int nice = niceValue(m_priority);
    {
        // Reset on each attempt, since a failed start leaves m_state at Initialized and may be
        // tried again. An m_osId of -1 means that the new thread has not reported yet.
        std::lock_guard<std::mutex> gate(m_gateMutex);
        m_gate = GateClosed;
        m_osId = -1;
    }

    // A new thread starts with its creator's nice value. When that is the one asked for,
    // there is nothing to set, and this thread goes on without waiting for the new one to
    // run first: on a busy machine that wait is a turn of the scheduler for every thread
    // made (a listener making a thread per connection accepts a few hundred a second).
    const bool inherited = threadNice(static_cast<std::int64_t>(Platform::currentOsThreadId())) == nice;

    pthread_t handle;
    const int rc = ::pthread_create(&handle, nullptr, &Thread::threadStart, this);
    if (rc != 0)
        throw IException(ErrorCode::ThreadCreate, TWString("Unable to create OS thread: ") + errorText(rc));

    int error = 0;
    if (!inherited) {
        std::int64_t tid;
        {
            // setpriority needs the kernel's thread id, which the new thread reports before it
            // stops at the gate.
            std::unique_lock<std::mutex> gate(m_gateMutex);
            m_gateChanged.wait(gate, [this] { return m_osId != -1; });
            tid = m_osId;
        }
        error = setThreadNice(tid, nice);
    }
    if (error != 0 && !isRefusal(error)) {
        {
            // The body has not run yet. The thread must be joined before the throw, because it
            // still uses this object's gate and the caller may delete the object next.
            std::lock_guard<std::mutex> gate(m_gateMutex);
            m_gate = GateAbort;
            m_gateChanged.notify_all();
        }
        ::pthread_join(handle, nullptr);
        std::lock_guard<std::mutex> gate(m_gateMutex);
        m_osId = -1;
        throw IException(ErrorCode::ThreadPriority, "Unable to set thread priority.");
    }
    if (error != 0)
        logRefusedPriority("start", m_priority, nice, error);

    m_state = Running;
    m_startedHere = true;
    if (m_detached) {
        ::pthread_detach(handle);
    } else {
        m_handle = handle;
        m_hasHandle = true;
    }
    // The thread cannot end (and a detached one cannot delete itself) before this
    // function lets go of m_mutex.
    std::lock_guard<std::mutex> gate(m_gateMutex);
    m_gate = GateOpen;
    m_gateChanged.notify_all();
}

void Thread::start_undetached()
{
    // start() locks m_mutex again while it is held here, so Mutex has to allow relocking by its
    // holder.
    MutexLock lock(m_mutex);
    if (m_function || m_resultFunction)
        throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::start_undetached: Invalid Arguments");
    // Leave a running thread's flag alone; start() reports the second start.
    if (m_state == Initialized)
        m_detached = false;
    start();
}

void* Thread::threadStart(void* object)
{
    Thread* thread = static_cast<Thread*>(object);
    {
        std::unique_lock<std::mutex> gate(thread->m_gateMutex);
        thread->m_osId = static_cast<std::int64_t>(Platform::currentOsThreadId());
        thread->m_gateChanged.notify_all();
        thread->m_gateChanged.wait(gate, [thread] { return thread->m_gate != GateClosed; });
        // The starter still owns the object and waits in pthread_join, so finish() must not run.
        if (thread->m_gate == GateAbort)
            return nullptr;
    }
    t_self = thread;
    t_inStartRoutine = true;
    void* result = nullptr;
    try {
        result = thread->runBody();
    } catch (const ExitUnwind& exit) {
        result = exit.result;
    } catch (const abi::__forced_unwind&) {
        // glibc unwinds this way for pthread_exit and cancellation, and aborts the process if a
        // handler swallows it.
        throw;
    } catch (const IException& e) {
        // A body that ends by an exception finishes with a null result, so join() works as usual.
        TW_LOG(3, "Thread", "TW::Thread", "threadStart", "Caught " << e.toString());
    } catch (const std::exception& e) {
        TW_LOG(3, "Thread", "TW::Thread", "threadStart", "Caught std::exception: " << e.what());
    } catch (...) {
        TW_LOG(3, "Thread", "TW::Thread", "threadStart", "Caught unknown exception");
    }
    // From here on nothing would catch ExitUnwind, so exit() must no longer throw it.
    t_inStartRoutine = false;
    // A detached object is deleted inside finish(), so it must not be touched after this call.
    thread->finish(result);
    return nullptr;
}

void* Thread::runBody()
{
    if (m_function) {
        m_function(m_argument);
        return nullptr;
    }
    if (m_resultFunction)
        return m_resultFunction(m_argument);
    if (m_detached) {
        run(m_argument);
        return nullptr;
    }
    return run_undetached(m_argument);
}

void Thread::finish(void* result)
{
    // Decided under the lock but carried out after it, because the mutex belongs to the object
    // being deleted. An adopted main thread is detached too, but only start() sets m_startedHere,
    // so that object is left to its owner.
    bool removeSelf;
    {
        MutexLock lock(m_mutex);
        m_state = Terminated;
        removeSelf = m_detached && m_startedHere;
        if (!removeSelf)
            m_result = result;
    }
    if (t_self == this)
        t_self = nullptr;
    if (removeSelf)
        delete this;
}

void Thread::exit(void* result)
{
    // Throwing runs the destructors on the way up to threadStart. A catch (...) in the body that
    // does not rethrow stops the exit.
    if (t_inStartRoutine)
        throw ExitUnwind{result};
    // A thread this class did not start (the main thread, a foreign one): glibc's
    // pthread_exit unwinds the stack, running destructors.
    if (Thread* thread = self())
        thread->finish(result);
    ::pthread_exit(nullptr);
}

void Thread::join(void** result)
{
    {
        // The lock covers the checks but not the wait: the ending thread takes m_mutex in
        // finish(), so joining with it held would deadlock.
        MutexLock lock(m_mutex);
        if (m_state == Initialized)
            throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::join: state == initialized");
        if (this == self())
            throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::join: joining self not allowed");
        if (m_detached)
            throw IException(ErrorCode::ThreadInvalidCall, "TW::Thread::join: m_detached == true");
        if (!m_hasHandle)
            throw IException(ErrorCode::ThreadJoin, "Unable to join thread.");
    }
    if (::pthread_join(m_handle, nullptr) != 0)
        throw IException(ErrorCode::ThreadJoin, "Unable to join thread.");
    // Keeps the destructor from detaching a handle that is already joined.
    m_hasHandle = false;
    if (result)
        *result = m_result;
    // A successful join uses up the object, and the caller's pointer is dead afterwards. When
    // join() throws, the object remains.
    delete this;
}

Thread* Thread::self()
{
    return t_self;
}

std::int64_t Thread::currentId()
{
    if (t_self)
        return t_self->osId();
    return static_cast<std::int64_t>(Platform::currentOsThreadId());
}

int Thread::state() const
{
    MutexLock lock(m_mutex);
    return m_state;
}

std::int64_t Thread::osId() const
{
    std::lock_guard<std::mutex> gate(m_gateMutex);
    return m_osId;
}

bool Thread::detached() const
{
    MutexLock lock(m_mutex);
    return m_detached;
}

void Thread::sleep(std::uint64_t seconds, std::uint64_t nanoseconds)
{
    const SleepPlan plan = sleepPlan(seconds, nanoseconds);
    for (std::uint64_t i = 0; i < plan.fullChunks; ++i)
        sleepMilliseconds(SleepPlan::chunkSeconds * 1000);
    sleepMilliseconds(plan.restMilliseconds);
}

void Thread::getTime(std::int64_t& seconds, std::int64_t& nanoseconds, std::int64_t addSeconds,
                     std::int64_t addNanoseconds)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now);
    std::int64_t s = whole.count() + addSeconds;
    std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - whole).count();
    s += addNanoseconds / 1000000000;
    // The remainder keeps the sign of its dividend, so one carry or borrow is enough. From 10 s
    // 200000000 ns, adding -1500000000 ns gives 9 s and -300000000 ns, corrected to 8 s 700000000
    // ns.
    ns += addNanoseconds % 1000000000;
    if (ns >= 1000000000) {
        ns -= 1000000000;
        ++s;
    } else if (ns < 0) {
        ns += 1000000000;
        --s;
    }
    seconds = s;
    nanoseconds = ns;
}

void Thread::makeOSThreadIntoMainThread()
{
    // Owns the new object until its nice value is settled, so a failure before that leaves the
    // current main thread in place.
    std::unique_ptr<Thread> thread;
    try {
        thread = std::make_unique<Thread>(static_cast<void*>(nullptr), PriorityNormal);
    } catch (const std::exception&) {
        throw IException(ErrorCode::ThreadInit, "Error in TW::Thread::makeOSThreadIntoMainThread");
    }
    thread->m_state = Running;
    thread->m_osId = static_cast<std::int64_t>(Platform::currentOsThreadId());
    const int nice = niceValue(PriorityNormal);
    const int error = setThreadNice(thread->m_osId, nice);
    if (error != 0 && !isRefusal(error))
        throw IException(ErrorCode::ThreadInit, "Error in TW::Thread::makeOSThreadIntoMainThread");
    if (error != 0)
        logRefusedPriority("makeOSThreadIntoMainThread", PriorityNormal, nice, error);

    Thread* previous;
    {
        MutexLock lock(globalsMutex());
        previous = g_mainThread;
        g_mainThread = thread.release();
        t_self = g_mainThread;
    }
    delete previous;
}

Thread* Thread::mainThread()
{
    MutexLock lock(globalsMutex());
    return g_mainThread;
}

SleepPlan sleepPlan(std::uint64_t seconds, std::uint64_t nanoseconds)
{
    SleepPlan plan;
    const std::uint64_t ms = nanoseconds / 1000000;
    if (seconds <= SleepPlan::chunkSeconds) {
        plan.restMilliseconds = seconds * 1000 + ms;
    } else {
        // Multiplying by 1000 only after the split keeps huge second counts from overflowing. Two
        // chunks and 3000000 ns give fullChunks 2 and a rest of 3 ms.
        plan.fullChunks = seconds / SleepPlan::chunkSeconds;
        plan.restMilliseconds = (seconds % SleepPlan::chunkSeconds) * 1000 + ms;
    }
    return plan;
}

void sleepMilliseconds(std::uint64_t milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // Far beyond any real sleep, and safe from overflow in the clock's arithmetic.
    constexpr std::uint64_t longest = 100ULL * 365 * 24 * 3600 * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds < longest ? milliseconds : longest));
}

namespace IThread {

init_t::init_t()
{
    // Held across the adoption, so an init_t made meanwhile in another thread waits for it.
    // makeOSThreadIntoMainThread() locks the same mutex again.
    MutexLock lock(globalsMutex());
    if (g_initCount++ == 0)
        Thread::makeOSThreadIntoMainThread();
}

init_t::~init_t()
{
    // The last init_t takes the pointer out under the lock, so mainThread() already returns null
    // when the object is deleted.
    Thread* main = nullptr;
    {
        MutexLock lock(globalsMutex());
        if (--g_initCount == 0) {
            main = g_mainThread;
            g_mainThread = nullptr;
        }
    }
    if (main) {
        if (t_self == main)
            t_self = nullptr;
        delete main;
    }
}

} // namespace IThread

} // namespace TW
