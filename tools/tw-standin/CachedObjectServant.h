#pragma once
#include "StandinServant.h"

namespace TW {

// "CachedObjectProxy": the users' cached objects, in memory for the stand-in's life.
InterfacePtr makeStandinCachedObjects(std::shared_ptr<StandinContext> context);

} // namespace TW
