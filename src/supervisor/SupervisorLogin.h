#pragma once
// The Supervisor's part in a login: the current user's CSupervisor is made, loaded
// and logs its "Supervisor Loaded" record; before a logout its supervisor is taken
// apart. The rest (the graph override, the proxy location, the prefetch) keeps the
// least form for now.
#include "services/LoginSupervisor.h"

#include <memory>

namespace TW {

std::shared_ptr<ILoginSupervisor> makeSupervisorLogin();

} // namespace TW
