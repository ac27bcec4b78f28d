#pragma once
#include "StandinServant.h"

namespace TW {

// "CachedObjectProxy": the users' cached objects, in memory for the stand-in's life.
InterfacePtr makeStandinCachedObjects(std::shared_ptr<StandinContext> context);
// Forgets every user's cached objects (their activity data among them): each learner
// starts the curriculum over at the next login. The count of objects forgotten.
std::size_t forgetStandinCachedObjects(Interface& servant);

} // namespace TW
