#pragma once
// A unit of background work, queued on a named ThreadPolicy. Cancellation is
// cooperative: requestCancel only sets a flag that shouldRun and long-running
// work read.
#include "foundation/CountedBody.h"

#include <atomic>

namespace TW {

class ThreadPolicy;

class Work : public CountedBody {
public:
    Work(bool repeat, int priority) : m_repeat(repeat), m_priority(priority) {}

    // Returns the cancel request and clears it.
    virtual bool takeCancelRequest()
    {
        // Read first: mostly there is none, and then nothing is written.
        return m_cancelRequest.load(std::memory_order_acquire) &&
               m_cancelRequest.exchange(false, std::memory_order_acq_rel);
    }
    virtual void run() = 0;
    // Once after the last run of a series, on the thread that ran it.
    virtual void done() {}
    // False after a cancel request (which it takes) or when the work does not repeat.
    virtual bool shouldRun() { return !takeCancelRequest() && repeat(); }
    virtual void requestCancel() { m_cancelRequest.store(true, std::memory_order_release); }

    bool repeat() const { return m_repeat.load(std::memory_order_acquire); }
    // A repeating work ends its series by clearing its own flag.
    void setRepeat(bool repeat) { m_repeat.store(repeat, std::memory_order_release); }
    bool cancelRequested() const { return m_cancelRequest.load(std::memory_order_acquire); }
    // Larger runs first. Changed through ThreadPolicy::setPriority, which keeps the
    // policy's order.
    int priority() const { return m_priority.load(std::memory_order_relaxed); }

private:
    friend class ThreadPolicy;
    std::atomic<bool> m_repeat;
    std::atomic<bool> m_cancelRequest{false};
    std::atomic<int> m_priority;
};

} // namespace TW
