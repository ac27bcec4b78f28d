#pragma once
// Many readers or one writer. The writer may lock again, for writing or for
// reading (a read by the writer counts as one more write level). Readers do not
// block each other, and a waiting writer does not hold back new readers.
#include "foundation/Condition.h"
#include "foundation/Mutex.h"

#include <thread>

namespace TW {

class ReadWriteLock {
public:
    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();
    // A read hold becomes a write hold. The read hold is let go before the write
    // lock is taken, so another writer may come in between.
    void upgrade();
    // A write hold becomes a read hold.
    void downgrade();

    // > 0 the number of read holds, 0 free, < 0 minus the number of write holds.
    int state() const;

private:
    friend class WriteLockUnlocker;
    void releaseRead();
    void acquireWrite();
    void releaseWrite();
    void acquireRead();
    bool heldForWriting() const { return m_state < 0 && m_writer == std::this_thread::get_id(); }

    mutable Mutex m_mutex;
    Condition m_condition{m_mutex};
    int m_state = 0;
    std::thread::id m_writer;
};

// Lets go of every write level the calling thread holds and takes the same number
// back when it ends. Does nothing for a thread that is not the writer.
class WriteLockUnlocker {
public:
    explicit WriteLockUnlocker(ReadWriteLock& lock);
    ~WriteLockUnlocker();
    int levels() const { return m_levels; }
    WriteLockUnlocker(const WriteLockUnlocker&) = delete;
    WriteLockUnlocker& operator=(const WriteLockUnlocker&) = delete;

private:
    ReadWriteLock* m_lock;
    int m_levels = 0;
};

class ReadLock {
public:
    explicit ReadLock(ReadWriteLock& lock) : m_lock(&lock) { m_lock->lockRead(); }
    ~ReadLock() { m_lock->unlockRead(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    ReadWriteLock* m_lock;
};

class WriteLock {
public:
    explicit WriteLock(ReadWriteLock& lock) : m_lock(&lock) { m_lock->lockWrite(); }
    ~WriteLock() { m_lock->unlockWrite(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    ReadWriteLock* m_lock;
};

} // namespace TW
