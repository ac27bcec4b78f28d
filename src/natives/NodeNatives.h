#pragma once
// The natives of com.tarnwick.Node, the base script class of scene nodes
// (properties and pins by name, exposed pins, coordinates, the tree, flags, node
// variables, messages, commands and numeric animators), and NativeResource's.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindNodeNatives(NativeBindingTable& table);

} // namespace TW
