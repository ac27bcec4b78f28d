/*
 * Ties a set of member names to one asset description and hands out the files and the load state
 * of that selection. The description may be there from the start or be found through the key:
 * getFiles, ensureLoaded and collectFiles resolve it through assertAssetDesc and so can throw,
 * while visit looks it up itself and passes over a miss. An empty member set takes the whole-asset
 * calls of the description, a filled one goes name by name. The Request functions carry
 * description, names and key, but neither the load flag nor the file list.
 */
#include "distribution/AssetDescSubset.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/ThreadFixupMap.h"
#include "wire/Request.h"

#include <string>

namespace TW {

namespace {

constexpr const char* kSubsetCategory = "Download";
constexpr const char* kSubsetClass = "IAssetDescSubset";

// Ends the member vector also when an element throws.
class SubsetVectorScope {
public:
    // Create it only after the vector header has been written or read, since the destructor calls
    // endVector in any case.
    explicit SubsetVectorScope(Request& request) : m_request(request) {}
    ~SubsetVectorScope() { m_request.endVector(); }
    SubsetVectorScope(const SubsetVectorScope&) = delete;
    SubsetVectorScope& operator=(const SubsetVectorScope&) = delete;

private:
    Request& m_request;
};

} // namespace

IAssetDescSubset::IAssetDescSubset(const IAssetDesc::DescPtr& desc) : m_desc(desc) {}

IAssetDescSubset::IAssetDescSubset(const IAssetDesc::DescPtr& desc, const std::vector<TWString>& members)
    : m_desc(desc)
{
    for (const TWString& name : members)
        addMember(name);
}

IAssetDescSubset::IAssetDescSubset(const AssetDescKey& key, const TWString& member)
    : m_key(std::make_unique<AssetDescKey>(key.name, key.type))
{
    addMember(member);
}

IAssetDescSubset::~IAssetDescSubset() = default;

void IAssetDescSubset::addMember(const TWString& name)
{
    if (name.empty())
        return;
    m_members.insert(name);
    if (m_desc)
        m_desc->addMember(name, IAssetDesc::MemberPtr());
}

void IAssetDescSubset::assertAssetDesc()
{
    // Names added while only the key was known went into m_members alone, so they are passed on to
    // the description as soon as it is found.
    if (!m_desc && m_key) {
        m_desc = IAssetDesc::Find(*m_key);
        if (m_desc)
            for (const TWString& name : m_members)
                m_desc->addMember(name, IAssetDesc::MemberPtr());
    }
    if (!m_desc)
        throw IException(AssetSubsetError::NoDescription, "assertAssetDesc () thrown!");
}

const IAssetDesc::DescPtr& IAssetDescSubset::getDesc()
{
    assertAssetDesc();
    return m_desc;
}

void IAssetDescSubset::getKey(AssetDescKey& out) const
{
    if (m_key) {
        out.name = m_key->name;
        out.type = m_key->type;
    } else if (m_desc) {
        out.name = m_desc->name();
        out.type = static_cast<std::int16_t>(m_desc->kind());
    }
}

const FileRefList& IAssetDescSubset::getFiles()
{
    // An empty list doubles as the mark for "not collected yet", so an asset that yields no files
    // is walked again on the next call.
    if (m_files.empty()) {
        assertAssetDesc();
        IAssetDesc::MemberSet visited;
        if (m_members.empty()) {
            m_desc->getAllFiles(m_files, visited);
        } else {
            for (const TWString& member : m_members)
                m_desc->collectMemberFiles(m_files, member, visited);
            m_desc->collectMemberFiles(m_files, TWString(), visited);
        }
    }
    return m_files;
}

bool IAssetDescSubset::ensureLoaded()
{
    // A load that fails leaves the flag false, so the next call tries again.
    if (!m_loaded) {
        assertAssetDesc();
        m_loaded = m_members.empty() ? m_desc->load()
                                     : m_desc->loadKeys(IAssetDesc::KeyList(m_members.begin(), m_members.end()));
    }
    return m_loaded;
}

void IAssetDescSubset::collectFiles(FileRefList& list, Visited& visited)
{
    // The subset is marked before it is loaded: one that fails to load is not tried again in the
    // same walk, and a subset met again ends here.
    if (!visited.subsets.insert(this).second)
        return;
    if (!ensureLoaded())
        return;
    FileRef key;
    m_desc->getKeyFileName(key);
    list.push_back(key);
    if (m_members.empty()) {
        m_desc->collectFiles(list, visited.members);
        return;
    }
    for (const TWString& member : m_members)
        m_desc->collectMemberFiles(list, member, visited.members);
    m_desc->collectMemberFiles(list, TWString(), visited.members);
}

void IAssetDescSubset::checkMissingFiles()
{
    if (m_desc && m_loaded)
        m_desc->checkMissingFiles(m_members);
}

bool IAssetDescSubset::equals(const IAssetDescSubset& other) const
{
    if (this == &other)
        return true;
    // The keys are compared as getKey gives them, so a subset made from a key can equal one made
    // from a description. Without either, the key keeps its default value.
    AssetDescKey mine;
    AssetDescKey theirs;
    getKey(mine);
    other.getKey(theirs);
    return mine == theirs && m_members == other.m_members;
}

void IAssetDescSubset::visit(IAssetDescVisitor& visitor, IAssetDesc::DescSet& visited, SubsetSet& subsets)
{
    try {
        // The order of the tests matters: a visitor that does not descend leaves the subset
        // unmarked, and acceptSubset is not asked again for a subset already in the set.
        if (!visitor.descend() || !subsets.insert(this).second || !visitor.acceptSubset(*this))
            return;
        if (!m_desc && m_key)
            m_desc = IAssetDesc::Find(*m_key);
        if (m_desc)
            m_desc->visit(visitor, visited);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kSubsetCategory, kSubsetClass, "visit", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Critical, kSubsetCategory, kSubsetClass, "visit", "Caught unknown exception.");
    }
}

void IAssetDescSubset::writeToRequest(Request& request, const IAssetDescSubset* subset)
{
    request << (subset != nullptr);
    if (!subset)
        return;
    IAssetDesc::writeToRequest(request, subset->m_desc.get());
    request.writeVectorHeader(subset->m_members.size());
    {
        SubsetVectorScope scope(request);
        for (const TWString& member : subset->m_members)
            request << std::string_view(member);
    }
    request << (subset->m_key != nullptr);
    if (subset->m_key)
        request << *subset->m_key;
}

void IAssetDescSubset::readFromRequest(Request& request, CountedPointer<IAssetDescSubset>& out)
{
    bool present = false;
    request >> present;
    if (!present) {
        out = nullptr;
        return;
    }
    // Filled apart from the caller's pointer and handed over at the end, so an exception halfway
    // leaves out as it was.
    auto subset = makeCounted<IAssetDescSubset>();
    IAssetDesc::readFromRequest(request, subset->m_desc);
    if (request.peekType() != Request::TagVector)
        TW_LOG(LogLevel::Error, kSubsetCategory, "Request", "operator>>(IAssetDescSubset)",
               "Expecting vector. Not what I got.");
    const std::uint32_t count = request.readVectorHeader();
    {
        SubsetVectorScope scope(request);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string member;
            request >> member;
            // Repeated names fall together in the set, which may thus end up smaller than count.
            subset->m_members.insert(TWString(std::move(member)));
        }
    }
    bool hasKey = false;
    request >> hasKey;
    if (hasKey) {
        auto key = std::make_unique<AssetDescKey>();
        request >> *key;
        subset->m_key = std::move(key);
    }
    out = subset;
}

Request& operator<<(Request& r, const AssetDescSubsetPtr& subset)
{
    IAssetDescSubset::writeToRequest(r, subset.get());
    return r;
}

Request& operator>>(Request& r, AssetDescSubsetPtr& subset)
{
    IAssetDescSubset::readFromRequest(r, subset);
    return r;
}

} // namespace TW
