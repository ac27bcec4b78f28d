/*
 * Turns a store's configuration section into a store object, one builder function for each kind.
 * registerLocalStoreBuilders enters the builders in the shared table. Three of them open their
 * files through built, which turns an IException into a log line and a null store. The archive
 * builder instead combines two other stores, which it gets through the installed resolver, so
 * setStoreResolver has to be called before an archive can be built.
 */
#include "assets/LocalStoreBuilders.h"

#include "assets/ASArchive.h"
#include "assets/ASContainer.h"
#include "assets/ASFileSystem.h"
#include "assets/ArchivingContainer.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <atomic>

namespace TW {

namespace {

constexpr std::uint32_t FileSystemCacheLimit = 1000;
constexpr std::int64_t SecondsPerDay = 86400;

// Atomic, so it can be exchanged while another thread builds a store.
std::atomic<StoreResolver> g_resolver{nullptr};

TWString text(AConfigFile& config, const TWString& section, const char* key, const char* fallback)
{
    return config.getValue(section, key, IVariant(TWString(fallback))).toString();
}

// A store whose files cannot be opened is logged and left out; the chain goes on.
template <class Make>
CountedPointer<StoreBackend> built(const TWString& name, Make make)
{
    // The store must be constructed inside make, since only what is thrown during that call is
    // caught. The call happens at once, so the lambdas may capture their builder's locals by
    // reference.
    try {
        return make();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "createStore",
               "Unable to build store " << name << ": " << e);
        return nullptr;
    }
}

CountedPointer<StoreBackend> buildAutoArchive(const TWString& name, AConfigFile& config)
{
    const TWString path = text(config, name, "path", "TW");
    const std::int64_t days = config.getValue(name, "rotateDays", IVariant(183)).toInt();
    // The container takes its rotation period in seconds: the default 183 days become 15811200.
    return built(name, [&] { return CountedPointer<StoreBackend>(makeCounted<ArchivingContainer>(path, days * SecondsPerDay)); });
}

CountedPointer<StoreBackend> buildContainer(const TWString& name, AConfigFile& config)
{
    const bool update = name == "updatefs";
    const TWString path = text(config, name, "path", update ? "sharedUpdate" : "TW");
    // A percentage of unused space. The default of 101 asks for more than a whole container, so as
    // long as unused stays within total, only "updatefs" compacts without a configured threshold.
    const double threshold = config.getValue(name, "pruneThreshold", IVariant(update ? 40 : 101), true).toDouble();
    return built(name, [&] {
        const CountedPointer<ASContainer> container = makeCounted<ASContainer>(path);
        const std::uint32_t total = container->total();
        // An empty container (total 0) never compacts.
        if (total != 0 && container->unused() * 100.0 / total >= threshold)
            container->compact();
        return CountedPointer<StoreBackend>(container);
    });
}

CountedPointer<StoreBackend> buildFileSystem(const TWString& name, AConfigFile& config)
{
    // The default folder is the store's own name, so an unconfigured "updatefs" does not meet the
    // reserved name below.
    const TWString path = text(config, name, "path", name.c_str());
    if (name == "updatefs" && path == "update") {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "initialize", "Cannot used reserved directory: \"update\"");
        return nullptr;
    }
    return built(name, [&] { return CountedPointer<StoreBackend>(makeCounted<ASFileSystem>(path, FileSystemCacheLimit)); });
}

CountedPointer<StoreBackend> buildArchive(const TWString& name, AConfigFile& config)
{
    // Loaded once, so both lookups go through the same function even if the resolver is exchanged
    // meanwhile.
    const StoreResolver resolve = g_resolver.load();
    if (!resolve)
        return nullptr;
    const TWString localName = text(config, name, "localStore", "localStore");
    const TWString sourceName = text(config, name, "source", "archive");
    const CountedPointer<StoreBackend> local = resolve(localName, &config);
    const CountedPointer<StoreBackend> source = resolve(sourceName, &config);
    // The raw pointer is valid only while local holds the store. A store of another kind gives
    // null here, and no archive is built.
    auto* localStore = local && local->isLocalStore() ? dynamic_cast<LocalStore*>(local.get()) : nullptr;
    if (!localStore || !source)
        return nullptr;
    return CountedPointer<StoreBackend>(
        makeCounted<ASArchive>(source, CountedPointer<LocalStore>::share(localStore)));
}

} // namespace

StoreResolver setStoreResolver(StoreResolver resolver)
{
    return g_resolver.exchange(resolver);
}

StoreResolver storeResolver()
{
    return g_resolver.load();
}

void registerLocalStoreBuilders()
{
    registerStoreBuilder("autoArchive", &buildAutoArchive);
    registerStoreBuilder("container", &buildContainer);
    registerStoreBuilder("fs", &buildFileSystem);
    registerStoreBuilder("archive", &buildArchive);
}

} // namespace TW
