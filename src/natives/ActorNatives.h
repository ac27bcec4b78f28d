#pragma once
// The natives of actors (screen components), components and asset bags:
// com.tarnwick.Actor, Component, AssetBag.
#include "ovo/NativeBindingTable.h"

namespace TW {

class ISceneGNode;

void bindActorNatives(NativeBindingTable& table);

// The content node of a component or scene (null when it has none); Scene's
// getContentNode answers through it as well.
ISceneGNode* contentNodeOf(ISceneGNode* node);

} // namespace TW
