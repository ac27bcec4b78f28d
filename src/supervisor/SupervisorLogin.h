#pragma once
// The Supervisor's part in a login: the current user's CSupervisor is made, loaded
// and logs its "Supervisor Loaded" record. The rest (the graph override, sharing
// accounts, the proxy location, the prefetch and the clean-up before a logout) keeps
// the least form for now.
#include "services/LoginSupervisor.h"

#include <memory>

namespace TW {

std::shared_ptr<ILoginSupervisor> makeSupervisorLogin();

} // namespace TW
