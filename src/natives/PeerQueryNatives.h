#pragma once
// The natives of com.tarnwick.PeerQuery: discovery handlers for scripts (each
// answer of the local network reaches the scripts as ("PeerQuery", "Discover")),
// a discovery broadcast, and the name of the default local peer group.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindPeerQueryNatives(NativeBindingTable& table);

} // namespace TW
