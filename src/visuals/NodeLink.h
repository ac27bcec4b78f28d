#pragma once
// A link from one node to another: the node when it is known, else its path
// relative to the owner, looked up when first needed. Stored as a kind byte:
// 0 no link, 255 a path (a string-table index), any other kind the linked
// node's class id followed by its resid.
#include "foundation/NameAtom.h"

#include <cstdint>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class Storage;

class NodeLink {
public:
    static constexpr std::uint8_t kNone = 0;
    static constexpr std::uint8_t kPath = 255;

    NodeLink() = default;
    // The path only (computed first when needed); the owner is set by the holder.
    NodeLink(const NodeLink& other);
    NodeLink& operator=(const NodeLink&) = delete;

    void setOwner(ISceneGNode* owner) { m_owner = owner; }
    ISceneGNode* owner() const { return m_owner; }
    // The node, looked up by the path from the owner when not yet known.
    ISceneGNode* resolve();
    // The path, computed from the node relative to the owner when missing.
    NameAtom getPath() const;
    // The node's path from the root; null without a node.
    NameAtom getFullPath() const;
    // A non-null node clears the path.
    void setNode(ISceneGNode* node);
    void setPath(const char* text);
    void clear();
    ISceneGNode* node() const { return m_node; }

    void Write(INodeRecordFile& file, Storage& storage);
    // Answers the kind read.
    std::uint8_t Read(INodeRecordFile& file, Storage& storage);
    void registerStrings(INodeRecordFile& file);

private:
    ISceneGNode* m_owner = nullptr;
    ISceneGNode* m_node = nullptr;
    mutable NameAtom m_path;
};

} // namespace TW
