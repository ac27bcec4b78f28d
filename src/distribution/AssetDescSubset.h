#pragma once
// A counted selection of members (keys) of one asset description: the whole asset
// when no member is named. The description is given or found lazily from a key;
// the file list and the load check are cached on first use. Users keep a subset to
// one thread at a time; nothing here locks.
#include "assets/AssetDescKey.h"
#include "assets/IAssetDesc.h"
#include "foundation/CountedBody.h"

#include <memory>
#include <set>
#include <vector>

namespace TW {

class Request;

namespace AssetSubsetError {
// The subset has neither a description nor a key that finds one.
inline constexpr int NoDescription = 0x2402;
} // namespace AssetSubsetError

class IAssetDescSubset : public CountedBody {
public:
    using MemberSet = std::set<TWString>;
    using SubsetSet = std::set<const IAssetDescSubset*>;
    // One walk of collectFiles: the subsets and the dependency members met.
    struct Visited {
        SubsetSet subsets;
        IAssetDesc::MemberSet members;
    };

    IAssetDescSubset() = default;
    explicit IAssetDescSubset(const IAssetDesc::DescPtr& desc);
    IAssetDescSubset(const IAssetDesc::DescPtr& desc, const std::vector<TWString>& members);
    IAssetDescSubset(const AssetDescKey& key, const TWString& member);
    ~IAssetDescSubset() override;

    // "" is ignored; a resolved description learns the member too.
    void addMember(const TWString& name);
    const MemberSet& members() const { return m_members; }

    // Resolves the description from the key when needed; throws IException 0x2402
    // "assertAssetDesc () thrown!" when there is none.
    void assertAssetDesc();
    const IAssetDesc::DescPtr& getDesc();
    // The description as resolved so far (may be null).
    const IAssetDesc::DescPtr& desc() const { return m_desc; }
    bool hasKey() const { return m_key != nullptr; }
    // From the key, else from the description; else out is left as it is.
    void getKey(AssetDescKey& out) const;

    // The members' files in set order, then the default member's; all files of the
    // asset without members. Cached.
    const FileRefList& getFiles();
    // Loads the wanted members' data (from the key file when needed); cached once true.
    bool ensureLoaded();
    bool isLoaded() const { return m_loaded; }
    // The key file, then the files the key file names for the wanted members (all of
    // them without members) and their dependencies; each subset once per walk.
    void collectFiles(FileRefList& list, Visited& visited);
    // After a download that left files out: lets the description drop its cached lists.
    void checkMissingFiles();

    // The same object, or equal keys and equal member sets.
    bool equals(const IAssetDescSubset& other) const;

    // Never throws: a subset whose description cannot be found is skipped.
    virtual void visit(IAssetDescVisitor& visitor, IAssetDesc::DescSet& visited, SubsetSet& subsets);

    // Request form: present flag; the description; the members as a vector of
    // strings; a key flag and the key.
    static void writeToRequest(Request& request, const IAssetDescSubset* subset);
    static void readFromRequest(Request& request, CountedPointer<IAssetDescSubset>& out);

private:
    MemberSet m_members;
    IAssetDesc::DescPtr m_desc;
    std::unique_ptr<AssetDescKey> m_key;
    bool m_loaded = false;
    FileRefList m_files;
};

using AssetDescSubsetPtr = CountedPointer<IAssetDescSubset>;

Request& operator<<(Request& r, const AssetDescSubsetPtr& subset);
Request& operator>>(Request& r, AssetDescSubsetPtr& subset);

} // namespace TW
