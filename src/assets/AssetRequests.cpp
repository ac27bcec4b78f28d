// The request forms of the asset records. This file includes no Storage header: the
// request protocol's byte-order helpers and the storage streams' converter share a
// name.
#include "assets/AssetDescKey.h"
#include "assets/AssetDescSelector.h"
#include "assets/FileRef.h"
#include "assets/ResRecord.h"
#include "assets/ResRef.h"
#include "wire/NetError.h"
#include "wire/Request.h"

namespace TW {

Request& operator<<(Request& r, const FileRef& ref)
{
    return r << ref.name << ref.version << ref.size;
}

Request& operator>>(Request& r, FileRef& ref)
{
    std::string name;
    r >> name >> ref.version >> ref.size;
    ref.name = std::move(name);
    return r;
}

Request& operator<<(Request& r, const ResRef& ref)
{
    return r << ref.oid << ref.crc << ref.version;
}

Request& operator>>(Request& r, ResRef& ref)
{
    r >> ref.oid;
    r.readRawLong(ref.crc);
    return r >> ref.version;
}

Request& operator<<(Request& r, const ResRecord& record)
{
    r << record.ref << std::string_view(record.bytes());
    // The count goes first so the reader knows how many oids follow: a record with two
    // dependencies sends 2, then the two oids.
    r << static_cast<std::int32_t>(record.depends.size());
    for (std::int32_t oid : record.depends)
        r << oid;
    return r;
}

Request& operator>>(Request& r, ResRecord& record)
{
    // Everything is read into locals and handed over by one set() call, so a message that throws
    // part way leaves the caller's record as it was.
    ResRef ref;
    std::string bytes;
    std::int32_t count = 0;
    r >> ref >> bytes >> count;
    if (count < 0)
        throw IException(NetError::MalformedMessage, formatString(64, "ResRecord: negative dependency count %d", count));
    // The set grows as values arrive: a forged count runs into the end of the message.
    ResRecord::DependSet depends;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t oid = 0;
        r >> oid;
        depends.insert(oid);
    }
    record.set(bytes, ref, depends);
    return r;
}

Request& operator<<(Request& r, const AssetDescKey& key)
{
    // Only the low eight bits of the type travel, so a value outside 0 to 255 does not come back
    // as it was.
    return r << key.name << static_cast<char>(key.type);
}

Request& operator>>(Request& r, AssetDescKey& key)
{
    std::string name;
    char type = 0;
    r >> name >> type;
    key.name = std::move(name);
    // Going through unsigned char keeps codes above 127 positive: 200 returns as 200, where a
    // signed char would give -56.
    key.type = static_cast<std::int16_t>(static_cast<unsigned char>(type));
    return r;
}

Request& operator<<(Request& r, const AssetDescKeyEx& key)
{
    return r << static_cast<const AssetDescKey&>(key) << key.secondName;
}

Request& operator>>(Request& r, AssetDescKeyEx& key)
{
    std::string second;
    r >> static_cast<AssetDescKey&>(key) >> second;
    key.secondName = std::move(second);
    return r;
}

Request& operator<<(Request& r, const AssetDescSelector& selector)
{
    // The flag tells the reader which form follows. The name wins when it is set, and the key is
    // then not sent at all.
    const bool byKey = selector.name.empty();
    r << byKey;
    if (byKey)
        return r << selector.key;
    return r << selector.name;
}

Request& operator>>(Request& r, AssetDescSelector& selector)
{
    bool byKey = false;
    r >> byKey;
    if (byKey) {
        r >> selector.key;
        // An empty name is what marks a selector as being by key, so a leftover one would make the
        // next write choose the wrong form.
        selector.name.clear();
    } else {
        std::string name;
        r >> name;
        selector.name = std::move(name);
    }
    return r;
}

} // namespace TW
