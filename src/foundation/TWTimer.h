#pragma once
// Timed calls on the one timer thread of the process. A TWTimer is the handle of
// one call: making it schedules the call `delay` seconds from now, once (interval
// 0) or every `interval` seconds after that; destroying it cancels the call. Times
// are whole seconds. Calls run one at a time on the timer thread; one that throws
// is logged and counts as having run.
#include "foundation/CountedBody.h"
#include "foundation/FuncHandle.h"
#include "foundation/Time.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

namespace TW {

class TimerEntry;

// Runs a call with a result and drops the result.
template <class R>
class FuncHandleDiscard : public FuncHandle<void> {
public:
    explicit FuncHandleDiscard(std::unique_ptr<FuncHandle<R>> call) : m_call(std::move(call)) {}
    void invoke() override { m_call->invoke(); }
    FuncHandleDiscard* clone() const override
    {
        return new FuncHandleDiscard(std::unique_ptr<FuncHandle<R>>(m_call->clone()));
    }

private:
    std::unique_ptr<FuncHandle<R>> m_call;
};

class TWTimer {
public:
    // The handle owns the call from here on; a null call throws IException code 3.
    TWTimer(std::unique_ptr<FuncHandle<void>> call, std::uint32_t delay, std::uint32_t interval = 0);
    TWTimer(FuncHandle<void>* call, std::uint32_t delay, std::uint32_t interval = 0);
    template <class R>
        requires(!std::is_void_v<R>)
    TWTimer(std::unique_ptr<FuncHandle<R>> call, std::uint32_t delay, std::uint32_t interval = 0)
        : TWTimer(call ? std::make_unique<FuncHandleDiscard<R>>(std::move(call)) : nullptr, delay, interval)
    {
    }
    // Cancels. Afterwards the call never starts again, and unless this runs on the
    // timer thread no run of it is in progress either: a run that has begun is
    // waited for. So never destroy a handle while holding a lock that its call takes.
    ~TWTimer();
    TWTimer(const TWTimer&) = delete;
    TWTimer& operator=(const TWTimer&) = delete;

    // What the destructor does first; again, or after a one-shot call ran, it only
    // waits for a run in progress.
    void cancel();

    std::uint32_t interval() const { return m_interval; }
    // When the call is next due (or was last due, once it ran or was cancelled).
    ITime due() const;
    // Waiting for its time (not running, not done, not cancelled).
    bool pending() const;
    bool cancelled() const;

    // The time source, whole seconds since 1970; empty restores the system clock.
    // Tests set their own and call wakeWorker after moving it.
    using Clock = std::function<std::int64_t()>;
    // Returns the one installed before (install with ScopedInstall).
    static Clock setClock(Clock clock);
    static void wakeWorker();
    // The time the timers go by (the installed clock, else the system's).
    static std::int64_t now();
    // Diagnostics.
    static std::size_t pendingCount();
    static bool workerRunning();
    static std::uint64_t workersStarted();
    // Threads inside cancel waiting for a run to end.
    static int waitingCancels();
    static bool onTimerThread();

private:
    friend class TimerList;
    // One pass over the due entries; the worker calls it with the list locked.
    static void processList();

    CountedPointer<TimerEntry> m_entry;
    std::uint32_t m_interval;
};

} // namespace TW
