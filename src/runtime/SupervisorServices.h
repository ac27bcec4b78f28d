#pragma once
// What the runtime asks of the Supervisor at start: whether self-healing has
// repair work, done when it has. The Supervisor installs its check; without
// one there is no work.
#include <functional>

namespace TW {

// True when it did repair work; false without a check installed.
bool selfHealingCheckForWork();
// Returns the one installed before (install with ScopedInstall).
std::function<bool()> setSelfHealingCheck(std::function<bool()> check);

} // namespace TW
