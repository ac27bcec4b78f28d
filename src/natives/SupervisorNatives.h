#pragma once
// The Supervisor's natives for scripts: com.tarnwick.Supervisor (the walk,
// transactions, runtime context, start points and look-ahead of a user's
// Supervisor) and com.tarnwick.UserStatus.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindSupervisorNatives(NativeBindingTable& table);
void bindUserStatusNatives(NativeBindingTable& table);

} // namespace TW
