#pragma once
// The Supervisor's part in a login: the current user's CSupervisor is made, loaded
// and logs its "Supervisor Loaded" record; before a logout, and after a login whose
// post-login step failed, its supervisor is taken apart. The first activity's prefetch
// is the Supervisor's look-ahead; without one the login fails.
#include "services/LoginSupervisor.h"

#include <memory>

namespace TW {

std::shared_ptr<ILoginSupervisor> makeSupervisorLogin();

} // namespace TW
