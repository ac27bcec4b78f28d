#pragma once
// The process-wide registry through which asset files are found: stores cached by
// name, and named search paths (ordered lists of stores asked in turn). The path
// "default" is the one ordinary readers use.
//
// One reader/writer lock guards it all: lookups read, changes write. The writer may
// lock again, so a store destroyed while the lock is held for writing can still
// drop itself from the cache; the last reference to a store must not go while the
// same thread holds the lock for reading.
#include "assets/AssetFileHandle.h"
#include "assets/FileRef.h"
#include "assets/StoreBackend.h"
#include "foundation/ReadWriteLock.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <optional>

namespace TW {
class AConfigFile;
class AssetGroup;
} // namespace TW

namespace TW::AssetStore {

extern const TWString DefaultPath;

ReadWriteLock& storeLock();

// ---- Start and stop

// Builds the path "default" from [section] assetSearchPath (by default "localStore
// peerStore netStore", or "localStore netStore" in development mode or for the
// domain "authors"), the publishing stores, the sandbox and the further search
// paths of [section] searchPaths. False when a configured publishing or sandbox
// store could not be had; stores of a path that cannot be built are only logged.
bool initialize(AConfigFile& config, const TWString& section);
// Releases every path, the publishing store and the sandbox store. Never throws.
void deinitialize();

// ---- Building stores

// The cached store of that name (one more reference), or the store built from its
// section [name] of the configuration and cached under the name. With no
// configuration only the cache is asked. Null for a name of no known type.
CountedPointer<StoreBackend> createStore(const TWString& name, AConfigFile* config);
// The type of store a name stands for: [name] type, or by the name itself
// ("localStore" sqlite, "netStore" and "updatenet" the default net type, "peerStore"
// and "updatepeer" peer, "updatefs" container); "" for any other name.
TWString storeType(const TWString& name, AConfigFile& config);
// [AppConfig] defaultNetType (inherited), by default "http" when the network always
// sends through its proxy, else "net".
TWString defaultNetType(AConfigFile& config);
// The network layer says whether it always sends through its proxy (null: never).
using SendProxyQuery = bool (*)();
// Returns the one installed before (install with ScopedInstall).
SendProxyQuery setSendProxyQuery(SendProxyQuery alwaysUsesSendProxy);
// Appends the stores named in the list (separated by ',', ':', ';', blanks) to the
// path, building them as needed; a name that builds nothing is logged and skipped.
void registerPath(const TWString& path, const TWString& names, AConfigFile* config);

// ---- The configured slots

CountedPointer<StoreBackend> publishingStore();
CountedPointer<StoreBackend> publishingStoreAdditional();
CountedPointer<StoreBackend> sandboxStore();

// ---- Runtime version given to remote stores

// Stores the version (-1: none) and hands it to every cached remote store that lets
// its runtime version change.
void defaultRuntimeVersion(std::int32_t version);
std::int32_t defaultRuntimeVersion();

// Hashes one class path in both separator forms and logs whether the hashes agree.
// createStore runs it once per process.
bool hashSelfTest();

// ---- The store cache (entries hold no reference)

// Enters a store under a name (replacing another entry of that name).
void cacheStore(const TWString& name, StoreBackend* store);
// The cached store of that name with one more reference, or null.
CountedPointer<StoreBackend> cachedStore(const TWString& name);
// The name a store is cached under, or "".
TWString cachedName(const StoreBackend* store);
// Drops every entry that names the store (its destructor calls this).
void forgetStore(const StoreBackend* store);
// The bytes the files take in the cached store of that name, as it reports them (the
// complete file it holds under each name; a file it lacks counts nothing). Nothing
// when no such store is cached or it is not enabled.
std::optional<std::uint64_t> storedBytes(const TWString& store, const FileRefList& files);

// ---- Search paths

// Appends a store to a path, making the path when it is new.
void addStoreToPath(const CountedPointer<StoreBackend>& store, const TWString& path);
// Removes a path and releases its stores.
void unregisterPath(const TWString& path);
// A copy of a path's stores (empty for an unknown path).
std::vector<CountedPointer<StoreBackend>> pathStores(const TWString& path);

// Asks the enabled stores of the path in turn (only the local ones with localOnly)
// for the complete file; the first handle with a valid revision is the answer, and
// ref takes its revision and size. Null when no store has it.
CountedPointer<AssetFileHandle> open(FileRef& ref, const TWString& path, bool localOnly);
// The highest revision any enabled store of the path holds (compared unsigned;
// earlier stores win ties): ref takes its name, version and size. Version and size
// are 0 when no store has the file (false).
bool findLatestVersion(FileRef& ref, const TWString& path);
// Asks the stores of the paths (a list as for registerPath; "" is "default") in turn
// to account for the files the work still lacks, while it lacks any and runs. The
// lock is not held while the stores work.
void preLoad(AssetGroup& work, const TWString& paths, bool localOnly);
// Every store of every path flushes with the flags; with bit 1 (value 2) the
// manifest's version in "default" becomes the default runtime version.
void flushCaches(int flags);

// ---- Checks of stored files

// True when at least 5 bytes are present and the first four are one of the known
// signatures ("CMP2", "SCEN", "ASBG", "CACH", "CHAR", "PHOS", "AUDO", "GSMA", "ADPC",
// "TMSS", "DATA", 0xCAFEB0EF).
bool hasKnownSignature(AssetFileHandle& handle);
// A known signature, and for a "CMP2" file a body that unpacks. Failures are
// logged, never thrown.
bool Validate(const CountedPointer<AssetFileHandle>& handle);

} // namespace TW::AssetStore
