#pragma once
// The builders of the local store kinds kept in files on this machine: "container",
// "autoArchive", "fs" and "archive". Each reads its keys from the store's own
// section with their defaults.
#include "assets/StoreBuilders.h"

namespace TW {

// Builds (or finds) a store by name through the store chain; the archive needs its
// local and source stores built that way.
using StoreResolver = CountedPointer<StoreBackend> (*)(const TWString& name, AConfigFile* config);

// The chain sets its own lookup here before it builds stores.
// Returns the one installed before (install with ScopedInstall).
StoreResolver setStoreResolver(StoreResolver resolver);
StoreResolver storeResolver();

// Registers the four builders with the table of store builders.
void registerLocalStoreBuilders();

} // namespace TW
