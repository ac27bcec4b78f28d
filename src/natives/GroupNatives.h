#pragma once
// The natives of groups, actors, components and asset bags:
// com.tarnwick.Group, Actor, Component, AssetBag.
#include "ovo/NativeBindingTable.h"

namespace TW {

class ISceneGNode;

// Group.
void bindGroupNatives(NativeBindingTable& table);

// Brings a node's layout up to date: up to five bounds passes until one reports
// no change, then its graph's pending sizing to parents.
void updateNodeLayout(ISceneGNode* node);

} // namespace TW
