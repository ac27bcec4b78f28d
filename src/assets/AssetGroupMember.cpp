/*
 * Walks a tree of members depth first, gathering file references or passing a visitor along, with
 * a visited set supplied by the caller to limit repeats.
 */
#include "assets/AssetGroupMember.h"

namespace TW {

void AssetGroupMember::collectFiles(FileRefList& out, IAssetDesc::MemberSet& visited)
{
    if (!visited.insert(this).second)
        return;
    if (m_desc) {
        FileRef published;
        m_desc->getPublishedFileRef(published);
        out.push_back(published);
        if (m_keys.empty()) {
            m_desc->getAllFiles(out, visited);
        } else {
            for (const TWString& key : m_keys)
                m_desc->getFilesForKey(out, key, visited);
            m_desc->getFilesForKey(out, TWString(), visited);
        }
    }
    // A copy is walked, so members added to this one during the calls below neither break the loop
    // nor get visited by it.
    const IAssetDesc::MemberList further = m_members;
    for (const IAssetDesc::MemberPtr& member : further)
        member->collectFiles(out, visited);
}

void AssetGroupMember::accept(IAssetDescVisitor& visitor, IAssetDesc::DescSet& visited)
{
    if (m_desc)
        m_desc->accept(visitor, visited);
    const IAssetDesc::MemberList further = m_members;
    for (const IAssetDesc::MemberPtr& member : further)
        member->accept(visitor, visited);
}

} // namespace TW
