#pragma once
// One dependency of an asset description, or one entry of a download group: a
// description, the keys of it that are wanted (none: the whole asset), and further
// members.
#include "assets/IAssetDesc.h"

namespace TW {

class AssetGroupMember : public CountedBody {
public:
    using KeySet = IAssetDesc::KeySet;

    AssetGroupMember() = default;
    explicit AssetGroupMember(const IAssetDesc::DescPtr& desc) : m_desc(desc) {}
    AssetGroupMember(const IAssetDesc::DescPtr& desc, const IAssetDesc::KeyList& keys)
        : m_desc(desc), m_keys(keys.begin(), keys.end())
    {
    }

    const IAssetDesc::DescPtr& desc() const { return m_desc; }
    const KeySet& keys() const { return m_keys; }
    const IAssetDesc::MemberList& members() const { return m_members; }
    void addMember(const IAssetDesc::MemberPtr& member) { m_members.push_back(member); }

    // The same description (the same object) with the same keys.
    bool sameAs(const AssetGroupMember& o) const { return m_desc == o.m_desc && m_keys == o.m_keys; }

    // Once per walk: the description's published reference, then its files for each
    // wanted key and for the empty key, or all of its files when no key is named;
    // then the further members.
    void collectFiles(FileRefList& out, IAssetDesc::MemberSet& visited);
    // The description accepts the visitor, then the further members do.
    virtual void accept(IAssetDescVisitor& visitor, IAssetDesc::DescSet& visited);

    // The description (IAssetDesc's request form), the keys as a vector of strings,
    // the further members as a vector of members.
    static void writeToRequest(Request& request, const AssetGroupMember& member);
    static IAssetDesc::MemberPtr readFromRequest(Request& request);

private:
    IAssetDesc::DescPtr m_desc;
    KeySet m_keys;
    IAssetDesc::MemberList m_members;
};

} // namespace TW
