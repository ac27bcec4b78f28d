#pragma once
// A recursive lock that knows its depth, so that waits can release it fully and
// take it back to the same depth.
#include <atomic>
#include <mutex>
#include <thread>

namespace TW {

class Condition;

// A pause in a busy wait: lets the other hardware thread of the core run.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock()
    {
        const auto self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        if (!m_mutex.try_lock())
            lockContended();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    bool tryLock()
    {
        const auto self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (!m_mutex.try_lock())
            return false;
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    void unlock()
    {
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
            m_mutex.unlock();
        }
    }

    // Lock depth of the holding thread (0 when free); meaningful to the holder only.
    int depth() const { return m_depth; }
    bool heldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // std::lock_guard compatibility.
    bool try_lock() { return tryLock(); }

private:
    friend class Condition;

    // Holders keep the lock for a short while: a waiter that watches it for a moment
    // mostly takes it without sleeping in the kernel (and without its holder having
    // to wake it).
    void lockContended()
    {
        for (int i = 0; i < 100; ++i) {
            cpuRelax();
            if (m_owner.load(std::memory_order_relaxed) == std::thread::id() && m_mutex.try_lock())
                return;
        }
        m_mutex.lock();
    }

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;
};

class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_mutex(&m) { m_mutex->lock(); }
    explicit MutexLock(Mutex* m) : m_mutex(m) { m_mutex->lock(); }
    ~MutexLock() { m_mutex->unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_mutex;
};

// Releases every level the calling thread holds, and takes them back on relock()
// or at the end of the scope.
class MutexUnlocker {
public:
    explicit MutexUnlocker(Mutex& m) : m_mutex(&m), m_depth(m.depth())
    {
        for (int i = 0; i < m_depth; ++i)
            m_mutex->unlock();
    }
    ~MutexUnlocker()
    {
        if (!m_relocked)
            relock();
    }
    void relock()
    {
        for (int i = 0; i < m_depth; ++i)
            m_mutex->lock();
        m_relocked = true;
    }
    int depth() const { return m_depth; }
    MutexUnlocker(const MutexUnlocker&) = delete;
    MutexUnlocker& operator=(const MutexUnlocker&) = delete;

private:
    Mutex* m_mutex;
    int m_depth;
    bool m_relocked = false;
};

} // namespace TW
