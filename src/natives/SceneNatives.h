#pragma once
// The natives of loaded scene graphs, running scenes, proto references and
// node-reference holders: com.tarnwick.SceneGraph, Scene, ProtoRef, NodeReference.
#include "ovo/NativeBindingTable.h"

namespace TW {

// SceneGraph, Scene and NodeReference.
void bindSceneGraphNatives(NativeBindingTable& table);
// ProtoRef.
void bindReferenceNatives(NativeBindingTable& table);

} // namespace TW
