/*
 * Keeps a link as a node, a path or both, and fills in the missing one on demand: resolve looks
 * the node up from the owner, getPath computes the path from the node. Both need an owner and
 * cache what they find. Before a file is written, registerStrings enters the path that Write may
 * later refer to by index.
 */
#include "visuals/NodeLink.h"

#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeRecordFile.h"

namespace TW {

NodeLink::NodeLink(const NodeLink& other) : m_path(other.getPath()) { }

ISceneGNode* NodeLink::resolve()
{
    // A failed lookup leaves m_node null, so the next call tries again. The path is kept after a
    // successful one.
    if (!m_node && !m_path.isNull() && m_owner)
        m_node = m_owner->GetNodeFromPath(m_path.c_str());
    return m_node;
}

NameAtom NodeLink::getPath() const
{
    if (m_path.isNull() && m_node && m_owner) {
        TWString path;
        m_owner->GetRelativePath(m_node, path);
        m_path = NameAtomTable::intern(path.c_str());
    }
    return m_path;
}

NameAtom NodeLink::getFullPath() const
{
    return m_node ? NameAtomTable::intern(m_node->path().c_str()) : NameAtom();
}

void NodeLink::setNode(ISceneGNode* node)
{
    if (node == m_node)
        return;
    m_node = node;
    // The old path would name another node; getPath computes a new one when asked. A null node
    // leaves the path, so resolve may find a node again.
    if (node)
        m_path = NameAtom();
}

void NodeLink::setPath(const char* text)
{
    const std::string_view current = m_path.isNull() ? std::string_view() : std::string_view(m_path.c_str());
    // The same path again keeps the node already found; a different one drops it below so that
    // resolve looks anew.
    if (text && current == text)
        return;
    m_path = text ? NameAtomTable::intern(text) : NameAtom();
    m_node = nullptr;
}

void NodeLink::clear()
{
    m_node = nullptr;
    m_path = NameAtom();
}

void NodeLink::Write(INodeRecordFile& file, Storage& storage)
{
    if (ISceneGNode* node = resolve()) {
        storage.writeByte(static_cast<char>(node->GetClassID()));
        storage.writeCompactUInt(node->GetResID());
    } else if (!m_path.isNull()) {
        storage.writeByte(static_cast<char>(kPath));
        storage.writeCompactUInt(file.indexOfString(m_path));
    } else {
        storage.writeByte(static_cast<char>(kNone));
    }
}

std::uint8_t NodeLink::Read(INodeRecordFile& file, Storage& storage)
{
    // The cast to unsigned matters where char is signed: the byte 255 would otherwise read as -1
    // and not equal kPath.
    const auto kind = static_cast<std::uint8_t>(storage.readByte());
    m_node = nullptr;
    m_path = NameAtom();
    if (kind == kPath) {
        const NameAtom path = file.stringOrFirst(storage.readCompactUInt());
        m_path = path.empty() ? NameAtom() : path;
    } else if (kind != kNone) {
        m_node = file.lookupOrCreate(kind, storage.readCompactUInt());
    }
    return kind;
}

void NodeLink::registerStrings(INodeRecordFile& file)
{
    // A known node is written by class id and resid and needs no string.
    if (!m_node && !m_path.isNull())
        file.addString(m_path);
}

} // namespace TW
