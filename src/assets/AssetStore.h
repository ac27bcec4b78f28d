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

namespace TW::AssetStore {

extern const TWString DefaultPath;

ReadWriteLock& storeLock();

// ---- The store cache (entries hold no reference)

// Enters a store under a name (replacing another entry of that name).
void cacheStore(const TWString& name, StoreBackend* store);
// The cached store of that name with one more reference, or null.
CountedPointer<StoreBackend> cachedStore(const TWString& name);
// The name a store is cached under, or "".
TWString cachedName(const StoreBackend* store);
// Drops every entry that names the store (its destructor calls this).
void forgetStore(const StoreBackend* store);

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

// ---- Checks of stored files

// True when at least 5 bytes are present and the first four are one of the known
// signatures ("CMP2", "SCEN", "ASBG", "CACH", "CHAR", "PHOS", "AUDO", "GSMA", "ADPC",
// "TMSS", "DATA", 0xCAFEB0EF).
bool hasKnownSignature(AssetFileHandle& handle);
// A known signature, and for a "CMP2" file a body that unpacks. Failures are
// logged, never thrown.
bool Validate(const CountedPointer<AssetFileHandle>& handle);

} // namespace TW::AssetStore
