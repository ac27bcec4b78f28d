#pragma once
// Node handles: the 32-bit integers by which nodes travel inside values
// (property values, script arguments). A handle names one node for that node's
// life; once the node is gone its handle resolves to null, and a handle is not
// given out again until the counter has gone round all 2^32 values. Handles
// start at 0x10000, so small integers (reasons, indices, counts) never name a node.
#include "foundation/Variant.h"

#include <cstdint>

namespace TW {

class ISceneGNode;

class NodeHandles {
public:
    static constexpr std::uint32_t kFirst = 0x10000;

    // The node's handle, made on first use.
    static std::uint32_t handleOf(ISceneGNode* node);
    // The live node of a handle, or null.
    static ISceneGNode* resolve(std::uint32_t handle);
    // Called by the node's destructor.
    static void release(ISceneGNode* node, std::uint32_t handle);
    // The number of live handles.
    static std::size_t count();
};

// The value that carries a node (null for no node).
IVariant nodeValue(ISceneGNode* node);
// The node a value carries: an integer handle of a live node; null otherwise.
ISceneGNode* nodeFromValue(const IVariant& value);

} // namespace TW
