#pragma once
// The natives of actor-transition nodes: com.tarnwick.ActorTransition.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindActorTransitionNatives(NativeBindingTable& table);

} // namespace TW
