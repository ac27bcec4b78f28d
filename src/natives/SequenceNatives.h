#pragma once
// The natives of com.tarnwick.Sequence (loops, hold counts, abort, pause),
// com.tarnwick.Switch (the active child) and com.tarnwick.Joint (location, scale
// and rotation). Each class belongs to another group, so each has its binder.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindSequenceNatives(NativeBindingTable& table);
void bindSwitchNatives(NativeBindingTable& table);
void bindJointNatives(NativeBindingTable& table);

} // namespace TW
