#pragma once
// Per-thread maps from identifiers to objects already built during one read
// (a project, a graph), emptied when the outermost read of the thread ends.
#include "foundation/Mutex.h"

#include <cstdint>
#include <map>

namespace TW {

class ThreadFixupMapCleaner {
public:
    ThreadFixupMapCleaner() = default;
    ThreadFixupMapCleaner(const ThreadFixupMapCleaner&) = delete;
    ThreadFixupMapCleaner& operator=(const ThreadFixupMapCleaner&) = delete;
    // A cleaner that goes away leaves the registry, so no guard calls it later.
    virtual ~ThreadFixupMapCleaner();
    // Empties the calling thread's maps.
    virtual void cleanThread(int level) = 0;
    // Empties the maps of every thread.
    virtual void cleanAll() = 0;
};

// Marks the extent of a read on the calling thread; reads nest.
class ThreadFixupMapGuard {
public:
    explicit ThreadFixupMapGuard(int level = 0);
    virtual ~ThreadFixupMapGuard();
    ThreadFixupMapGuard(const ThreadFixupMapGuard&) = delete;
    ThreadFixupMapGuard& operator=(const ThreadFixupMapGuard&) = delete;

    virtual void raiseLevel(int level);
    // Empties every map of every thread and forgets all registrations.
    static void cleanAll();
    static void registerCleaner(ThreadFixupMapCleaner* cleaner);
    static void unregisterCleaner(ThreadFixupMapCleaner* cleaner);
    // The one lock of the registry and of the maps' contents (recursive).
    static Mutex& fixupLock();
    // Nesting count of the calling thread (0 outside any read).
    static int depth();
};

// A fixup map: one map per thread, keyed by the reader's identifiers.
template <class Key, class Value>
class ThreadFixupMap : public ThreadFixupMapCleaner {
public:
    using Map = std::map<Key, Value>;

    // Registers this map as a cleaner of the calling thread and returns that
    // thread's map. Use it under fixupLock() while the map is touched.
    Map& mapForCurrentThread()
    {
        MutexLock lock(ThreadFixupMapGuard::fixupLock());
        ThreadFixupMapGuard::registerCleaner(this);
        return m_maps[currentThreadKey()];
    }

    void cleanThread(int) override
    {
        MutexLock lock(ThreadFixupMapGuard::fixupLock());
        m_maps.erase(currentThreadKey());
    }

    void cleanAll() override
    {
        MutexLock lock(ThreadFixupMapGuard::fixupLock());
        m_maps.clear();
    }

    std::size_t threadCount() const
    {
        MutexLock lock(ThreadFixupMapGuard::fixupLock());
        return m_maps.size();
    }

private:
    static std::uint64_t currentThreadKey();
    std::map<std::uint64_t, Map> m_maps;
};

std::uint64_t fixupThreadKey();

template <class Key, class Value>
std::uint64_t ThreadFixupMap<Key, Value>::currentThreadKey()
{
    return fixupThreadKey();
}

} // namespace TW
