/*
 * Keeps one signed counter, m_state, under m_mutex: above zero it counts read holds, below zero
 * the writer's levels. The public methods take the mutex and call the private helpers, which
 * upgrade and downgrade chain under a single hold. WriteLockUnlocker works on the same counter.
 */
#include "foundation/ReadWriteLock.h"

namespace TW {

// The private helpers run with m_mutex held.

void ReadWriteLock::acquireRead()
{
    // Two writes and a read by the writer give -3; waiting here instead would block the thread on
    // itself.
    if (heldForWriting()) {
        --m_state;
        return;
    }
    while (m_state < 0)
        m_condition.wait();
    ++m_state;
}

void ReadWriteLock::releaseRead()
{
    if (m_state < 0) {
        // The writer's read level: no reader can be let in while it writes. When it
        // is the last level (the write hold went first), the lock is free now.
        if (m_state == -1)
            releaseWrite();
        else
            ++m_state;
        return;
    }
    if (m_state == 0)
        return;
    // Only the last reader out signals: going from 2 to 1 still leaves no room for a writer.
    if (m_state-- == 1)
        m_condition.signal();
}

void ReadWriteLock::acquireWrite()
{
    if (heldForWriting()) {
        --m_state;
        return;
    }
    while (m_state != 0)
        m_condition.wait();
    m_state = -1;
    m_writer = std::this_thread::get_id();
}

void ReadWriteLock::releaseWrite()
{
    if (m_state >= 0)
        return;
    if (m_state++ == -1) {
        m_writer = std::thread::id();
        m_condition.broadcast();
    }
}

void ReadWriteLock::lockRead()
{
    MutexLock lock(m_mutex);
    acquireRead();
}

void ReadWriteLock::unlockRead()
{
    MutexLock lock(m_mutex);
    releaseRead();
}

void ReadWriteLock::lockWrite()
{
    MutexLock lock(m_mutex);
    acquireWrite();
}

void ReadWriteLock::unlockWrite()
{
    MutexLock lock(m_mutex);
    releaseWrite();
}

void ReadWriteLock::upgrade()
{
    MutexLock lock(m_mutex);
    releaseRead();
    acquireWrite();
}

void ReadWriteLock::downgrade()
{
    MutexLock lock(m_mutex);
    releaseWrite();
    acquireRead();
}

int ReadWriteLock::state() const
{
    MutexLock lock(m_mutex);
    return m_state;
}

WriteLockUnlocker::WriteLockUnlocker(ReadWriteLock& lock) : m_lock(&lock)
{
    MutexLock hold(m_lock->m_mutex);
    if (!m_lock->heldForWriting())
        return;
    m_levels = -m_lock->m_state;
    // Collapsing to one level lets a single releaseWrite free the lock: -3 is saved as 3, and the
    // destructor puts -3 back.
    m_lock->m_state = -1;
    m_lock->releaseWrite();
}

WriteLockUnlocker::~WriteLockUnlocker()
{
    if (m_levels == 0)
        return;
    MutexLock hold(m_lock->m_mutex);
    m_lock->acquireWrite();
    m_lock->m_state = -m_levels;
}

} // namespace TW
