#pragma once
// Store types built by name from the configuration. The store chain builds the
// kinds it knows itself and asks this table for the others, so that store kinds
// living in other files (or libraries) plug in without the chain naming them.
#include "assets/StoreBackend.h"
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

namespace TW {

class AConfigFile;

// Builds the store `name` from its section [name] of the configuration (keys and
// defaults of its type); may build the stores it depends on through the chain.
// Null when nothing can be built.
using StoreBuilder = CountedPointer<StoreBackend> (*)(const TWString& name, AConfigFile& config);

// Later registrations of a type replace earlier ones; null removes the type.
// Returns the builder registered before (install with ScopedInstall).
StoreBuilder registerStoreBuilder(const TWString& type, StoreBuilder builder);
// Null when no builder is registered for the type.
StoreBuilder findStoreBuilder(const TWString& type);

} // namespace TW
