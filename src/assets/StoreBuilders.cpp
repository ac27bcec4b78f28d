#include "assets/StoreBuilders.h"

#include "foundation/Mutex.h"

#include <map>

namespace TW {

namespace {

struct BuilderTable {
    Mutex lock;
    std::map<TWString, StoreBuilder> builders;
};

BuilderTable& table()
{
    static BuilderTable* t = new BuilderTable;
    return *t;
}

} // namespace

void registerStoreBuilder(const TWString& type, StoreBuilder builder)
{
    BuilderTable& t = table();
    MutexLock lock(t.lock);
    if (builder)
        t.builders[type] = builder;
    else
        t.builders.erase(type);
}

StoreBuilder findStoreBuilder(const TWString& type)
{
    BuilderTable& t = table();
    MutexLock lock(t.lock);
    auto it = t.builders.find(type);
    return it == t.builders.end() ? nullptr : it->second;
}

} // namespace TW
