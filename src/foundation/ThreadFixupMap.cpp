/*
 * Tracks for each thread how deeply its guards are nested, the highest level asked for and the
 * cleaners registered meanwhile. Maps add themselves through registerCleaner as they are used, and
 * the guard whose destructor brings the count to zero calls them. One recursive lock stays held
 * through those calls, so cleanThread can take it again.
 */
#include "foundation/ThreadFixupMap.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Thread.h"
#include "platform/NeverDestroyed.h"

#include <set>

namespace TW {

namespace {

// The level only grows from 0: nested guards with levels 0, 2 and 1 hand 2 to the cleaners.
struct ThreadEntry {
    int count = 0;
    int level = 0;
    std::set<ThreadFixupMapCleaner*> cleaners;
};

struct Registry {
    Mutex lock;
    std::map<std::uint64_t, ThreadEntry> threads;
    std::set<ThreadFixupMapCleaner*> allCleaners;
};

Registry& registry()
{
    static NeverDestroyed<Registry> r;
    return *r;
}

} // namespace

std::uint64_t fixupThreadKey()
{
    return static_cast<std::uint64_t>(TW::Thread::currentId());
}

Mutex& ThreadFixupMapGuard::fixupLock()
{
    return registry().lock;
}

ThreadFixupMapGuard::ThreadFixupMapGuard(int level)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    ThreadEntry& entry = r.threads[fixupThreadKey()];
    ++entry.count;
    if (level > entry.level)
        entry.level = level;
}

ThreadFixupMapGuard::~ThreadFixupMapGuard()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = r.threads.find(fixupThreadKey());
    if (it == r.threads.end())
        return;
    if (--it->second.count > 0)
        return;
    // The entry goes before a cleaner runs, so a registration made by a cleaner lands in a fresh
    // entry and leaves the set being walked unchanged.
    std::set<ThreadFixupMapCleaner*> cleaners = std::move(it->second.cleaners);
    const int level = it->second.level;
    r.threads.erase(it);
    for (ThreadFixupMapCleaner* cleaner : cleaners) {
        // An exception must not leave a destructor, and one failing cleaner must not stop the
        // rest.
        try {
            cleaner->cleanThread(level);
        } catch (const IException& e) {
            AppLog::countLevel(4);
            if (AppLog::levelEnabled(4)) {
                StringStream text;
                text << "Caught " << e << " while calling CleanThreadFixupMap!";
                AppLog::log("ThreadFixupMapGuard", "processRegisteredCleaner", text.str(), "Utils", 4,
                            "ThreadFixupMap.cpp", "48");
            }
        } catch (...) {
            AppLog::countLevel(3);
            if (AppLog::levelEnabled(3))
                AppLog::log("ThreadFixupMapGuard", "processRegisteredCleaner",
                            "Caught unknown exception while calling CleanThreadFixupMap!", "Utils", 3,
                            "ThreadFixupMap.cpp", "52");
        }
    }
}

void ThreadFixupMapGuard::raiseLevel(int level)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = r.threads.find(fixupThreadKey());
    if (it != r.threads.end() && level > it->second.level)
        it->second.level = level;
}

void ThreadFixupMapGuard::cleanAll()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    for (ThreadFixupMapCleaner* cleaner : r.allCleaners)
        cleaner->cleanAll();
    // A guard still open that finds no entry for its thread afterwards ends without cleaning
    // anything.
    r.threads.clear();
    r.allCleaners.clear();
}

void ThreadFixupMapGuard::registerCleaner(ThreadFixupMapCleaner* cleaner)
{
    if (!cleaner)
        return;
    Registry& r = registry();
    MutexLock lock(r.lock);
    // Outside a read this makes an entry with count 0; depth() stays 0 and the thread's next
    // outermost guard cleans it.
    r.threads[fixupThreadKey()].cleaners.insert(cleaner);
    r.allCleaners.insert(cleaner);
}

void ThreadFixupMapGuard::unregisterCleaner(ThreadFixupMapCleaner* cleaner)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    // One map can stand in the entries of several threads that used it.
    for (auto& entry : r.threads)
        entry.second.cleaners.erase(cleaner);
    r.allCleaners.erase(cleaner);
}

ThreadFixupMapCleaner::~ThreadFixupMapCleaner()
{
    ThreadFixupMapGuard::unregisterCleaner(this);
}

int ThreadFixupMapGuard::depth()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = r.threads.find(fixupThreadKey());
    return it == r.threads.end() ? 0 : it->second.count;
}

} // namespace TW
