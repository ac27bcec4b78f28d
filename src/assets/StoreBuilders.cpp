/*
 * Keeps one process-wide map from store type to builder function, created on first use, and holds
 * its mutex for each lookup and change so that threads can register and search concurrently.
 */
#include "assets/StoreBuilders.h"

#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"

#include <map>

namespace TW {

namespace {

struct BuilderTable {
    Mutex lock;
    std::map<TWString, StoreBuilder> builders;
};

BuilderTable& table()
{
    static NeverDestroyed<BuilderTable> t;
    return *t;
}

} // namespace

StoreBuilder registerStoreBuilder(const TWString& type, StoreBuilder builder)
{
    BuilderTable& t = table();
    MutexLock lock(t.lock);
    StoreBuilder previous = nullptr;
    if (auto it = t.builders.find(type); it != t.builders.end())
        previous = it->second;
    // Passing a null previous result back in undoes a first registration, because null erases the
    // entry.
    if (builder)
        t.builders[type] = builder;
    else
        t.builders.erase(type);
    return previous;
}

StoreBuilder findStoreBuilder(const TWString& type)
{
    BuilderTable& t = table();
    MutexLock lock(t.lock);
    auto it = t.builders.find(type);
    return it == t.builders.end() ? nullptr : it->second;
}

} // namespace TW
