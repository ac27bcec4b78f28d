// The request forms of asset descriptions and their members. Like AssetRequests.cpp
// this file includes no Storage header.
#include "assets/AssetDescMaps.h"
#include "assets/AssetGroupMember.h"
#include "assets/IAssetDesc.h"
#include "foundation/ThreadFixupMap.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <string>

namespace TW {

namespace {

// Ends a vector's elements also when one of them throws.
class VectorScope {
public:
    // Construct it after the header call, so that a header that throws is not followed by
    // endVector.
    explicit VectorScope(Request& request) : m_request(request) {}
    ~VectorScope() { m_request.endVector(); }
    VectorScope(const VectorScope&) = delete;
    VectorScope& operator=(const VectorScope&) = delete;

private:
    Request& m_request;
};

// Descriptions that first appear inside each other, and members inside members,
// nest the reader's calls; a forged request could nest them until the stack runs out.
class ReadNesting {
public:
    ReadNesting()
    {
        if (++depth() > IAssetDesc::MaxRequestNesting) {
            // Undone here because the destructor does not run when the constructor throws;
            // otherwise this thread's count would stay one too high.
            --depth();
            throw IException(NetError::MalformedMessage,
                             formatString(128, "Asset descriptions and members nested more than %d levels deep in a request.",
                                          IAssetDesc::MaxRequestNesting));
        }
    }
    ~ReadNesting() { --depth(); }
    ReadNesting(const ReadNesting&) = delete;
    ReadNesting& operator=(const ReadNesting&) = delete;

private:
    static int& depth()
    {
        // One counter per thread, shared by descriptions and members, so a chain that alternates
        // between them is counted in full.
        thread_local int n = 0;
        return n;
    }
};

void writeKeys(Request& r, const IAssetDesc::KeySet& keys)
{
    r.writeVectorHeader(keys.size());
    VectorScope scope(r);
    for (const TWString& key : keys)
        r << std::string_view(key);
}

// Grows as keys arrive; the count was checked against the bytes left.
void readKeys(Request& r, IAssetDesc::KeySet& keys)
{
    const std::uint32_t count = r.readVectorHeader();
    VectorScope scope(r);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        r >> key;
        keys.insert(TWString(std::move(key)));
    }
}

void writeMembers(Request& r, const IAssetDesc::MemberList& members)
{
    r.writeVectorHeader(members.size());
    VectorScope scope(r);
    for (const IAssetDesc::MemberPtr& member : members) {
        // The header has already promised an entry for each member, so a null one goes out as a
        // default member. It comes back as an object, not as null.
        if (member)
            AssetGroupMember::writeToRequest(r, *member);
        else
            AssetGroupMember::writeToRequest(r, AssetGroupMember());
    }
}

void readMembers(Request& r, IAssetDesc::MemberList& members)
{
    const std::uint32_t count = r.readVectorHeader();
    VectorScope scope(r);
    for (std::uint32_t i = 0; i < count; ++i)
        members.push_back(AssetGroupMember::readFromRequest(r));
}

} // namespace

// The order of the fields must match readBody, which reads them back without any tags.
void IAssetDesc::writeBody(Request& r) const
{
    r << std::string_view(m_name);
    r << version();
    r << static_cast<char>(m_kind);
    writeKeys(r, m_keys);
    r.writeMapHeader(m_members.size());
    for (const auto& [key, list] : m_members) {
        r << std::string_view(key);
        writeMembers(r, list);
    }
}

void IAssetDesc::readBody(Request& r)
{
    // Everything is read into locals first, so a request that breaks off leaves this description's
    // own fields as they were.
    std::string name;
    std::uint32_t version = 0;
    unsigned char kind = 0;
    r >> name >> version >> kind;
    KeySet keys;
    readKeys(r, keys);
    MemberMap members;
    const std::uint32_t count = r.readMapHeader();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        r >> key;
        // A key sent twice finds the same list again, and its members are added at the end.
        MemberList& list = members[TWString(std::move(key))];
        readMembers(r, list);
    }

    m_name = TWString(std::move(name));
    m_kind = kind;
    {
        // The version and the cached file reference change under one lock, so a thread holding it
        // does not see the new version with the old reference.
        std::lock_guard<std::mutex> lock(m_refLock);
        m_version = version;
        m_fileRefMade = false;
        m_fileRef = FileRef();
    }
    m_keys.swap(keys);
    m_members.swap(members);
}

void IAssetDesc::readFromRequest(Request& request, DescPtr& desc)
{
    // A nested guard does not empty the map, so ids read earlier in the same list or body still
    // resolve here.
    const ThreadFixupMapGuard guard;
    const ReadNesting nesting;
    std::int32_t id = 0;
    request >> id;
    if (id == 0) {
        desc = nullptr;
        return;
    }
    // With the ids 1, 2, 1, a body follows the first two; the third makes desc point at the object
    // already read for 1, replacing what it held.
    if (DescPtr known = AssetDescMaps::readId(id)) {
        desc = known;
        return;
    }
    if (!desc)
        desc = makeCounted<IAssetDesc>();
    // Entered before the body, so that the body can refer to it.
    AssetDescMaps::enterReadId(id, desc);
    desc->readBody(request);
}

void IAssetDesc::writeToRequest(Request& request, const IAssetDesc* desc)
{
    const ThreadFixupMapGuard guard;
    if (!desc) {
        request << std::int32_t(0);
        return;
    }
    // The writer keeps its own record of what it wrote: ids read on this thread
    // belong to another message and must not suppress a body.
    bool isNew = false;
    // Ids start at 1, which leaves 0 for null. Writing one description, a second, then the first
    // again sends 1 and a body, 2 and a body, then 1 alone. The id is handed out before the body
    // is written, so a description that contains itself ends in a bare id.
    const std::int32_t id = AssetDescMaps::writeId(desc, isNew);
    request << id;
    if (isNew)
        desc->writeBody(request);
}

void IAssetDesc::readList(Request& request, DescList& out)
{
    const ThreadFixupMapGuard guard;
    out.clear();
    const std::uint32_t count = request.readVectorHeader();
    VectorScope scope(request);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Declared inside the loop: a pointer kept from the previous round would make
        // readFromRequest fill that same object again.
        DescPtr desc;
        readFromRequest(request, desc);
        // Null entries are dropped, so out can end up shorter than the count sent.
        if (desc)
            out.push_back(desc);
    }
}

void IAssetDesc::writeList(Request& request, const DescList& list)
{
    const ThreadFixupMapGuard guard;
    request.writeVectorHeader(list.size());
    VectorScope scope(request);
    for (const DescPtr& desc : list)
        writeToRequest(request, desc.get());
}

void AssetGroupMember::writeToRequest(Request& request, const AssetGroupMember& member)
{
    IAssetDesc::writeToRequest(request, member.m_desc.get());
    writeKeys(request, member.m_keys);
    writeMembers(request, member.m_members);
}

IAssetDesc::MemberPtr AssetGroupMember::readFromRequest(Request& request)
{
    // A member takes a level of its own: a description holding a member that holds a description
    // is three levels deep while the innermost is read.
    const ReadNesting nesting;
    // Members carry no id, so one that was written in two places comes back as two objects.
    auto member = makeCounted<AssetGroupMember>();
    IAssetDesc::readFromRequest(request, member->m_desc);
    readKeys(request, member->m_keys);
    readMembers(request, member->m_members);
    return member;
}

} // namespace TW
