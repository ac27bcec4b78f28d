/*
 * Builds store backends by name from the configuration, remembers them in one shared registry and
 * strings them into named search paths through which files are opened, looked up and preloaded.
 * initialize passes lists of store names to registerPath, which has createStore build or reuse
 * each one; a tee or a partition calls createStore again for its inner stores. Lookups then walk a
 * path's stores in the order they were added. The registry is guarded by storeLock(). Its name
 * cache holds bare pointers that keep nothing alive, while the paths and the publishing and
 * sandbox slots hold counted references.
 */
#include "assets/AssetStore.h"

#include "assets/LocalStoreBuilders.h"

#include "assets/ASPartition.h"
#include "assets/ASSQLite.h"
#include "assets/ASTee.h"
#include "assets/AssetGroup.h"
#include "assets/NameHash.h"
#include "assets/RemoteStoreBase.h"
#include "assets/ResStorage.h"
#include "assets/StoreBuilders.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "platform/NeverDestroyed.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace TW::AssetStore {

const TWString DefaultPath("default");

namespace {

struct Registry {
    // Not owning: a pointer found here may belong to a store that is being destroyed, so it has to
    // go through tryShare before use, and forgetStore must remove it before the object is gone.
    std::map<TWString, StoreBackend*> storeCache;
    // The order within a list is the search order. One store may stand in several paths.
    std::map<TWString, std::vector<CountedPointer<StoreBackend>>> paths;
    CountedPointer<StoreBackend> publishingStore;
    CountedPointer<StoreBackend> publishingStoreAdditional;
    CountedPointer<StoreBackend> sandboxStore;
    std::int32_t defaultRuntimeVersion = -1;
};

const char* const kPathSeparators = ",:; \t";

// Atomic because defaultNetType reads it without taking storeLock() itself. Null means that no
// query is set, and the fallback is then "net".
std::atomic<bool (*)()> g_sendProxyQuery{nullptr};

// The names of a list, in order, empty ones skipped.
std::vector<TWString> splitNames(const TWString& text)
{
    std::vector<TWString> out;
    Tokenizer<TWString> tokens(text, kPathSeparators);
    TWString name;
    while (!tokens.done()) {
        tokens.nextToken(name);
        if (!name.empty())
            out.push_back(name);
    }
    return out;
}

// Guarded by storeLock().
Registry& registry()
{
    static NeverDestroyed<Registry> r;
    return *r;
}

} // namespace

ReadWriteLock& storeLock()
{
    // Built on first use, so code that runs during static initialization in another source file
    // can already take the lock.
    static NeverDestroyed<ReadWriteLock> lock;
    return *lock;
}

void cacheStore(const TWString& name, StoreBackend* store)
{
    WriteLock lock(storeLock());
    // No reference is taken here, and an entry already under this name is overwritten.
    registry().storeCache[name] = store;
}

CountedPointer<StoreBackend> cachedStore(const TWString& name)
{
    ReadLock lock(storeLock());
    const auto it = registry().storeCache.find(name);
    // A store whose last reference is going is treated as absent.
    return it == registry().storeCache.end() ? CountedPointer<StoreBackend>()
                                             : CountedPointer<StoreBackend>::tryShare(it->second);
}

// An absent or disabled store gives nullopt, which callers can tell apart from 0, the answer of a
// usable store that has none of the files. Files the store reports with sizes 100 and 50, plus one
// it does not know, give 150.
std::optional<std::uint64_t> storedBytes(const TWString& store, const FileRefList& files)
{
    const CountedPointer<StoreBackend> backend = cachedStore(store);
    if (!backend || !backend->enabled())
        return std::nullopt;
    std::uint64_t bytes = 0;
    // By value, since stat fills in the reference it is given and the caller's list must stay
    // unchanged.
    for (FileRef ref : files)
        if (backend->stat(ref) && ref.size > 0)
            bytes += static_cast<std::uint64_t>(ref.size);
    return bytes;
}

// ---------------------------------------------------------------------------------
// Building stores

namespace {


CountedPointer<StoreBackend> buildSQLite(const TWString& name, AConfigFile& config)
{
    const CountedPointer<VDictionary> section = config.getSection(name);
    // The settings come from the store's own section; without one they start from the defaults of
    // SQLiteDBConfig.
    auto settings = section ? makeCounted<SQLiteDBConfig>(*section) : makeCounted<SQLiteDBConfig>();
    if (settings->m_name.empty())
        settings->m_name = "store";
    // Two sqlite stores that both leave the file name out end up on this same file, so a second
    // one needs a name of its own in the configuration.
    if (settings->m_fileName.empty())
        settings->m_fileName = TWString("cache") + "/localstore.db";
    return makeCounted<ASSQLite>(settings);
}

CountedPointer<StoreBackend> buildTee(const TWString& name, AConfigFile& config)
{
    auto tee = makeCounted<ASTee>();
    // The primary is added before the secondary. A key that is not set adds nothing, so a tee with
    // neither key is still returned, just empty.
    for (const char* key : {"primary", "secondary"}) {
        const TWString inner = config.getValue(name, key, "").toString();
        if (!inner.empty())
            tee->addStore(createStore(inner, &config));
    }
    return tee;
}

// Builds one inner store per partition number. For partition 2 of a store named parts with default
// settings, the inner store is called parts#2, has type container and gets the path
// localStore_P#2.
CountedPointer<StoreBackend> buildPartition(const TWString& name, AConfigFile& config)
{
    // Only hash partitioning exists; the key is read for the configuration's sake.
    const TWString partitionType = config.getValue(name, "partitionType", "hash").toString();
    const TWString innerType = config.getValue(name, "localStoreType", "container").toString();
    const TWString innerPath = config.getValue(name, "localStorePath", "localStore").toString();
    const int count = config.getValue(name, "hashCount", 4).toInt();
    // Each partition is a store of its own: a count out of reason builds nothing.
    constexpr int kMaxPartitions = 1024;
    // Checked before the cast to unsigned below, where a count of -1 would turn into 4294967295
    // partitions.
    if (count < 1 || count > kMaxPartitions) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "initialize",
               "Partition store " << name << " of " << partitionType << " type needs a hashCount from 1 to "
                                  << kMaxPartitions << ", not " << count);
        return nullptr;
    }
    auto hash = makeCounted<MurmurNameHash>(static_cast<std::uint32_t>(count));
    auto partition = makeCounted<ASPartition>(hash);
    std::set<std::int32_t> numbers;
    hash->partitions(numbers);
    const CountedPointer<VDictionary> own = config.getSection(name);
    for (const std::int32_t n : numbers) {
        const TWString number = formatString(16, "%d", n);
        const TWString innerName = name + "#" + number;
        // The inner section starts as a copy of the partition's own, so other settings carry over.
        // The type must be replaced: left at "partition", each inner store would build partitions
        // again without end.
        VDictionary section = own ? VDictionary(*own) : VDictionary();
        section["type"] = innerType;
        // A sqlite store takes its location from "filename", the other kinds are given "path". The
        // number in it keeps the partitions from sharing one location.
        section[innerType == "sqlite" ? "filename" : "path"] = innerPath + "_P#" + number;
        // Holds just the one made-up section, under the name createStore will look up. It lives
        // only for this turn of the loop.
        MemoryConfigFile inner;
        inner.setSection(innerName, section);
        const CountedPointer<StoreBackend> store = createStore(innerName, &inner);
        // Only local stores can be added. If an inner store is missing or not local, its number
        // gets no store and the loop goes on.
        if (store && store->isLocalStore())
            if (auto* local = dynamic_cast<LocalStore*>(store.get()))
                partition->add(n, CountedPointer<LocalStore>::share(local));
    }
    return partition;
}

// A kind of store built by a builder registered for it.
CountedPointer<StoreBackend> buildRegistered(const TWString& name, const TWString& type, AConfigFile& config,
                                             bool later)
{
    // The builder table is asked at the time of the call, so a kind can be registered at any point
    // before its first store is wanted.
    if (const StoreBuilder builder = findStoreBuilder(type))
        return builder(name, config);
    // The flag changes only the level and wording of the log entry; the caller gets null in both
    // cases.
    if (later)
        TW_LOG(LogLevel::Warning, "Download", "AssetStore", "createStore",
               "Store type " << type << " of store " << name << " is not available yet");
    else
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "createStore",
               "Store type " << type << " of store " << name << " is not available");
    return nullptr;
}

CountedPointer<StoreBackend> buildStore(const TWString& name, const TWString& type, AConfigFile& config)
{
    if (type == "autoArchive" || type == "container" || type == "fs" || type == "archive")
        return buildRegistered(name, type, config, false);
    if (type == "replica" || type == "net" || type == "http" || type == "peer")
        return buildRegistered(name, type, config, true);
    if (type == "sqlite")
        return buildSQLite(name, config);
    if (type == "tee")
        return buildTee(name, config);
    if (type == "partition")
        return buildPartition(name, config);
    // An unknown type, or the empty one storeType returns for a name it has no default for, ends
    // here without a log entry. registerPath logs the null it gets back.
    return nullptr;
}

void runHashSelfTestOnce()
{
    // The result is dropped on purpose of control flow: a failed test is logged, and stores are
    // built all the same.
    static std::once_flag once;
    std::call_once(once, [] { hashSelfTest(); });
}

// The local store kinds that live beside the chain (container, archive, file
// system) plug in through the builder table; they build their own dependencies
// back through the chain.
void registerBuiltInBuildersOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Builders get createStore itself as their resolver, so the stores they depend on pass
        // through the same cache and the same lock.
        setStoreResolver(&createStore);
        registerLocalStoreBuilders();
    });
}

} // namespace

// The same path written with backslashes and with slashes must give the same hash. Otherwise a
// file stored under one spelling would be looked for in a different partition under the other.
bool hashSelfTest()
{
    const MurmurNameHash hash(8);
    const std::int32_t first = hash.hash("TW\\classes\\com\\tarnwick\\ControlBar.twcls");
    const std::int32_t second = hash.hash("TW/classes/com/tarnwick/ControlBar.twcls");
    if (first == second) {
        TW_LOG(LogLevel::Debug, "Res", "AssetStore", "initialize", "Hash algorithm test OK. Hashes = " << first);
        return true;
    }
    TW_LOG(LogLevel::Error, "Res", "AssetStore", "initialize",
           "Failed hash algorithm test. Hash 1 = " << first << " and Hash 2 = " << second);
    return false;
}

SendProxyQuery setSendProxyQuery(SendProxyQuery alwaysUsesSendProxy)
{
    // Returns the query that was set before, so a caller can put it back later.
    return g_sendProxyQuery.exchange(alwaysUsesSendProxy);
}

// A configured defaultNetType wins. The query only picks the fallback: "http" if it is set and
// answers true, otherwise "net".
TWString defaultNetType(AConfigFile& config)
{
    const auto query = g_sendProxyQuery.load();
    const char* fallback = query && query() ? "http" : "net";
    return config.getValue("AppConfig", "defaultNetType", fallback, true).toString();
}

// An explicit type in the store's section comes first, and the well-known names serve as defaults
// after it. With no sections at all, localStore becomes "sqlite", updatefs "container", and a name
// such as myStore gets an empty type, for which nothing is built.
TWString storeType(const TWString& name, AConfigFile& config)
{
    const TWString type = config.getValue(name, "type", "").toString();
    if (!type.empty())
        return type;
    if (name == "localStore")
        return "sqlite";
    if (name == "netStore" || name == "updatenet")
        return defaultNetType(config);
    if (name == "peerStore" || name == "updatepeer")
        return "peer";
    if (name == "updatefs")
        return "container";
    return TWString();
}

// Returns the live store cached under the name, or builds one. A cache hit does not look at the
// configuration. Building a tee or partition comes back in here on the same thread with the write
// lock held, so the lock has to allow being taken again by its holder.
CountedPointer<StoreBackend> createStore(const TWString& name, AConfigFile* config)
{
    runHashSelfTestOnce();
    registerBuiltInBuildersOnce();
    // Held across the building of the store and of the stores it builds on.
    WriteLock lock(storeLock());
    Registry& r = registry();
    if (const auto it = r.storeCache.find(name); it != r.storeCache.end()) {
        // A store whose last reference is going is replaced by a new one.
        if (CountedPointer<StoreBackend> live = CountedPointer<StoreBackend>::tryShare(it->second))
            return live;
    }
    // Without a configuration the call is a plain lookup: it can return a live store but not build
    // one.
    if (!config)
        return nullptr;
    const CountedPointer<StoreBackend> store = buildStore(name, storeType(name, *config), *config);
    if (!store)
        return nullptr;
    // Entered only after a successful build, so a name that failed is tried afresh next time. This
    // also overwrites the entry of a store that is just being destroyed.
    r.storeCache[name] = store.get();
    const IVariant increment = config->getValue(name, "publishingIncrement");
    if (!increment.isNull())
        store->publishingIncrement(increment.toInt());
    return store;
}

void registerPath(const TWString& path, const TWString& names, AConfigFile* config)
{
    // A name that yields no store is logged and the rest of the list continues, but an exception
    // ends the whole list. Stores added before it stay in the path.
    try {
        for (const TWString& name : splitNames(names)) {
            const CountedPointer<StoreBackend> store = createStore(name, config);
            if (store)
                addStoreToPath(store, path);
            else
                TW_LOG(LogLevel::Error, "Download", "AssetStore", "registerPath",
                       "Unable to register " << name << " in path " << path);
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "registerPath", e.message());
    }
}

// ---------------------------------------------------------------------------------
// Start and stop

bool initialize(AConfigFile& config, const TWString& section)
{
    const TWString domain = config.getValue("UserConfig", "DefaultDomain", "").toString();
    const bool development = config.getValue("AppConfig", "DevelopmentMode", false).toBool();
    // Used only when the section has no assetSearchPath. Development mode and the "authors" domain
    // leave out the peer store; everyone else asks it between the local store and the network.
    const char* defaultSearch =
        development || domain == "authors" ? "localStore netStore" : "localStore peerStore netStore";
    registerPath(DefaultPath, config.getValue(section, "assetSearchPath", defaultSearch).toString(), &config);

    // Reports only on the publishing and sandbox stores. Trouble with a search path is logged by
    // registerPath and does not turn this false.
    bool ok = true;
    const auto configured = [&](const char* key) { return config.getValue(section, key, "").toString(); };
    for (const char* key : {"publishingStore", "publishingStoreAdditional"}) {
        const TWString name = configured(key);
        if (name.empty())
            continue;
        CountedPointer<StoreBackend> store = createStore(name, &config);
        if (!store) {
            ok = false;
            continue;
        }
        // Taken just for the assignment, as createStore has already taken and released the lock by
        // itself.
        WriteLock lock(storeLock());
        (std::strcmp(key, "publishingStore") == 0 ? registry().publishingStore
                                                  : registry().publishingStoreAdditional) = store;
    }
    if (const TWString name = configured("sandbox"); !name.empty()) {
        CountedPointer<StoreBackend> store = createStore(name, &config);
        // A sandbox has to be a local store; one of another kind is dropped and counts as a
        // failure.
        if (store && store->isLocalStore()) {
            WriteLock lock(storeLock());
            registry().sandboxStore = store;
        } else {
            ok = false;
        }
    }
    // Each name listed here is also the key of its own store list. With searchPaths set to
    // "update" and update set to "updatefs updatenet", the path update searches a container store
    // first and then the default network kind. A name without a list is skipped.
    for (const TWString& path : splitNames(configured("searchPaths"))) {
        const TWString names = config.getValue(section, path, "").toString();
        if (names.empty())
            continue;
        TW_LOG(LogLevel::Debug, "Download", "AssetStore", "initialize", "Adding search path " << path << " = " << names);
        registerPath(path, names, &config);
    }
    return ok;
}

void deinitialize()
{
    // Released outside the lock: destroying a store takes it again.
    std::map<TWString, std::vector<CountedPointer<StoreBackend>>> paths;
    CountedPointer<StoreBackend> publishing;
    CountedPointer<StoreBackend> sandbox;
    try {
        {
            WriteLock lock(storeLock());
            // Swapping empties the registry's paths before the first store goes, so a lookup made
            // in the meantime finds no path rather than one half torn down.
            paths.swap(registry().paths);
            publishing = std::move(registry().publishingStore);
            sandbox = std::move(registry().sandboxStore);
        }
        paths.clear();
        publishing.reset();
        sandbox.reset();
    } catch (...) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "deinitialize", "Caught unknown exception.");
    }
}

// The counted pointer is copied under the lock, so the caller's store stays alive even if the slot
// is changed afterwards.
CountedPointer<StoreBackend> publishingStore()
{
    ReadLock lock(storeLock());
    return registry().publishingStore;
}

CountedPointer<StoreBackend> publishingStoreAdditional()
{
    ReadLock lock(storeLock());
    return registry().publishingStoreAdditional;
}

CountedPointer<StoreBackend> sandboxStore()
{
    ReadLock lock(storeLock());
    return registry().sandboxStore;
}

void defaultRuntimeVersion(std::int32_t version)
{
    WriteLock lock(storeLock());
    registry().defaultRuntimeVersion = version;
    TW_LOG(LogLevel::Note, "Download", "AssetStore", "defaultRuntimeVersion",
           "Setting Default Runtime Version to " << version);
    // Stores that already exist are told about the new version here. Local stores are passed over,
    // as are remote ones that do not allow the change.
    for (const auto& [name, cached] : registry().storeCache) {
        // Only stores that are alive: one being destroyed waits for this lock.
        const CountedPointer<StoreBackend> store = CountedPointer<StoreBackend>::tryShare(cached);
        if (!store || store->isLocalStore())
            continue;
        auto* remote = dynamic_cast<RemoteStoreBase*>(store.get());
        if (!remote || !remote->allowRuntimeVersionChange())
            continue;
        TW_LOG(LogLevel::Note, "Download", "AssetStore", "defaultRuntimeVersion",
               "Setting Runtime Version to " << version << " for asset store " << name);
        remote->setRuntimeVersion(version);
    }
}

std::int32_t defaultRuntimeVersion()
{
    ReadLock lock(storeLock());
    return registry().defaultRuntimeVersion;
}

// Compares addresses and never touches the store itself, so it can also be asked about one in the
// middle of destruction. A store cached under several names gives the first in map order, an
// uncached one the empty string.
TWString cachedName(const StoreBackend* store)
{
    ReadLock lock(storeLock());
    for (const auto& [name, cached] : registry().storeCache)
        if (cached == store)
            return name;
    return TWString();
}

void forgetStore(const StoreBackend* store)
{
    WriteLock lock(storeLock());
    auto& cache = registry().storeCache;
    // Matched by address rather than by name: when createStore has already put a successor under
    // the same name, the old store's farewell must leave that entry alone. Every name the store
    // was cached under goes.
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second == store ? cache.erase(it) : std::next(it);
}

void addStoreToPath(const CountedPointer<StoreBackend>& store, const TWString& path)
{
    if (!store)
        return;
    WriteLock lock(storeLock());
    // Appends, so the store is searched after those already there. The path is created if it is
    // new, and a store added twice is asked twice.
    registry().paths[path].push_back(store);
}

void unregisterPath(const TWString& path)
{
    // Declared outside the inner block so that it outlives the lock. Erasing the entry with its
    // list still inside would release the stores while the lock is held.
    std::vector<CountedPointer<StoreBackend>> released;
    {
        WriteLock lock(storeLock());
        const auto it = registry().paths.find(path);
        if (it == registry().paths.end())
            return;
        released.swap(it->second);
        registry().paths.erase(it);
    }
    // Released here, outside the lock: a store's destructor takes it again.
}

// Hands out a copy, whose references keep the stores alive while the caller walks it without the
// lock. An unknown path gives an empty list.
std::vector<CountedPointer<StoreBackend>> pathStores(const TWString& path)
{
    ReadLock lock(storeLock());
    const auto it = registry().paths.find(path);
    return it == registry().paths.end() ? std::vector<CountedPointer<StoreBackend>>() : it->second;
}

// The first enabled store with a valid handle wins, even if a later one holds a newer version;
// findLatestVersion is the call that compares them all. The version and size in ref are filled in
// from the handle on success.
CountedPointer<AssetFileHandle> open(FileRef& ref, const TWString& path, bool localOnly)
{
    ReadLock lock(storeLock());
    const auto it = registry().paths.find(path);
    if (it == registry().paths.end())
        return nullptr;
    for (const CountedPointer<StoreBackend>& store : it->second) {
        if (!store->enabled() || (localOnly && !store->isLocalStore()))
            continue;
        CountedPointer<AssetFileHandle> handle = store->open(ref, StoreBackend::CompleteOnly);
        if (handle && handle->revision() != AssetFileHandle::InvalidRevision) {
            ref.version = static_cast<std::int32_t>(handle->revision());
            ref.size = static_cast<std::int32_t>(handle->size());
            return handle;
        }
    }
    return nullptr;
}

bool findLatestVersion(FileRef& ref, const TWString& path)
{
    // The caller's version and size are discarded up front, even if the path turns out not to
    // exist.
    ref.version = 0;
    ref.size = 0;
    bool found = false;
    ReadLock lock(storeLock());
    const auto it = registry().paths.find(path);
    if (it == registry().paths.end())
        return false;
    for (const CountedPointer<StoreBackend>& store : it->second) {
        if (!store->enabled())
            continue;
        // The store answers into a copy, so an older version cannot overwrite the best one so far.
        // Answers of 5, 7 and 6 leave ref at 7.
        FileRef copy(ref);
        if (!store->stat(copy))
            continue;
        found = true;
        // Compared as unsigned, so a negative value counts as a very large version, and
        // InvalidRevision has to be ruled out by name.
        const auto version = static_cast<std::uint32_t>(copy.version);
        if (version > static_cast<std::uint32_t>(ref.version) && version != AssetFileHandle::InvalidRevision) {
            ref.name = copy.name;
            ref.version = copy.version;
            ref.size = copy.size;
        }
    }
    // True once some store knew the file, even if its version was 0 or invalid and ref therefore
    // still says 0.
    return found;
}

void preLoad(AssetGroup& work, const TWString& paths, bool localOnly)
{
    std::vector<TWString> names = splitNames(paths);
    if (names.empty())
        names.push_back(DefaultPath);
    // Counted references keep these stores alive after the lock is released, even if their path is
    // unregistered during the loading.
    std::vector<CountedPointer<StoreBackend>> stores;
    {
        ReadLock lock(storeLock());
        for (const TWString& name : names)
            if (const auto it = registry().paths.find(name); it != registry().paths.end())
                stores.insert(stores.end(), it->second.begin(), it->second.end());
    }
    // Slow stores (the network) must not hold the lock.
    for (const CountedPointer<StoreBackend>& store : stores) {
        // Checked before each store: once no files are left, or the work has been stopped, the
        // remaining stores are not asked.
        if (work.files().empty() || !work.isRunning())
            break;
        if (store->enabled() && (!localOnly || store->isLocalStore()))
            store->preLoad(work);
    }
}

void flushCaches(int flags)
{
    {
        ReadLock lock(storeLock());
        for (const auto& [name, stores] : registry().paths)
            for (const CountedPointer<StoreBackend>& store : stores)
                store->flushCache(flags);
    }
    // Runs after the block above has let go of its read lock, because defaultRuntimeVersion needs
    // the write lock. The manifest's latest version on the default path becomes the new runtime
    // version.
    if (flags & 2) {
        FileRef manifest("tarnwick.man", 0);
        findLatestVersion(manifest, DefaultPath);
        defaultRuntimeVersion(manifest.version);
    }
}

bool hasKnownSignature(AssetFileHandle& handle)
{
    static const std::array<std::array<unsigned char, 4>, 12> known = {{
        {'C', 'M', 'P', '2'}, {'S', 'C', 'E', 'N'}, {'A', 'S', 'B', 'G'}, {'C', 'A', 'C', 'H'},
        {'C', 'H', 'A', 'R'}, {'P', 'H', 'O', 'S'}, {'A', 'U', 'D', 'O'}, {'G', 'S', 'M', 'A'},
        {'A', 'D', 'P', 'C'}, {'T', 'M', 'S', 'S'}, {'D', 'A', 'T', 'A'}, {0xCA, 0xFE, 0xB0, 0xEF},
    }};
    // Four bytes of signature with nothing behind them do not count: a file of just "DATA" fails,
    // one byte more passes.
    if (handle.bytesWritten() < 5)
        return false;
    std::array<unsigned char, 4> head{};
    if (handle.FileSeekRead(head.data(), 4, 0) != 4)
        return false;
    for (const auto& signature : known)
        if (signature == head)
            return true;
    return false;
}

// For most signatures the four leading bytes decide. A "CMP2" file must also open as a ResStorage.
// Any exception on the way is logged and gives false, so callers need no handler of their own.
bool Validate(const CountedPointer<AssetFileHandle>& handle)
{
    try {
        if (!handle || !hasKnownSignature(*handle))
            return false;
        unsigned char head[4];
        // Only the constructor matters here: if it throws, the handlers below turn that into
        // false, and the object itself is thrown away.
        if (handle->FileSeekRead(head, 4, 0) == 4 && std::memcmp(head, "CMP2", 4) == 0)
            ResStorage unpacked(handle, false);
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "AssetStore", "Validate", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Note, "Download", "AssetStore", "Validate", "Caught unknown exception");
    }
    return false;
}

} // namespace TW::AssetStore
