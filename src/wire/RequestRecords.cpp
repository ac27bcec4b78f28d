/*
 * Writes and reads the small records field by field, to a Request message or to a Storage stream.
 * A reader takes the fields in the order its writer put them, so the two operators of a pair have
 * to change together. Records that contain other records pass those parts to the parts' own
 * operators, so a change to one shows up in the other.
 */
#include "wire/RequestRecords.h"

#include "foundation/Storage.h"

namespace TW {

Request& operator<<(Request& r, const FileVer& v)
{
    return r << v.name << v.first << v.second;
}

Request& operator>>(Request& r, FileVer& v)
{
    return r >> v.name >> v.first >> v.second;
}

Request& operator<<(Request& r, const FileVerData& v)
{
    // The cast picks the FileVer operator for the first three fields; without it this operator
    // would call itself without end.
    return r << static_cast<const FileVer&>(v) << v.third << v.data;
}

Request& operator>>(Request& r, FileVerData& v)
{
    return r >> static_cast<FileVer&>(v) >> v.third >> v.data;
}

Request& operator<<(Request& r, const NumberedName& v)
{
    return r << v.number << v.name;
}

Request& operator>>(Request& r, NumberedName& v)
{
    return r >> v.number >> v.name;
}

Request& operator<<(Request& r, const IntTriple& v)
{
    return r << v.first << v.second << v.third;
}

Request& operator>>(Request& r, IntTriple& v)
{
    return r >> v.first >> v.second >> v.third;
}

Request& operator<<(Request& r, const AssetProjectData& v)
{
    return r << v.key << v.data << v.dependencies;
}

Request& operator>>(Request& r, AssetProjectData& v)
{
    // Ids left in a reused v must not mix with those from the message.
    v.dependencies.clear();
    return r >> v.key >> v.data >> v.dependencies;
}

Request& operator<<(Request& r, const CachedObjectVersion& v)
{
    return r << v.who << v.ccoVersion << v.changes << v.generation;
}

Request& operator>>(Request& r, CachedObjectVersion& v)
{
    return r >> v.who >> v.ccoVersion >> v.changes >> v.generation;
}

Storage& operator<<(Storage& s, const NumberedName& v)
{
    // The empty number -1 goes out as 0xFFFFFFFF, and the cast in the reader turns it back into
    // -1.
    s.writeCompactUInt(static_cast<std::uint32_t>(v.number));
    return s << v.name;
}

Storage& operator>>(Storage& s, NumberedName& v)
{
    v.number = static_cast<std::int32_t>(s.readCompactUInt());
    return s >> v.name;
}

Storage& operator<<(Storage& s, const CachedObjectVersion& v)
{
    s.writeCompactUInt(v.who);
    s.writeCompactUInt(v.ccoVersion);
    s.writeCompactUInt(v.changes);
    s.writeCompactUInt(v.generation);
    return s;
}

Storage& operator>>(Storage& s, CachedObjectVersion& v)
{
    v.who = s.readCompactUInt();
    v.ccoVersion = s.readCompactUInt();
    v.changes = s.readCompactUInt();
    v.generation = s.readCompactUInt();
    return s;
}

Storage& operator<<(Storage& s, const CachedObjectId& v)
{
    s << v.type;
    s.writeCompactUInt(v.value);
    return s << v.owner;
}

Storage& operator>>(Storage& s, CachedObjectId& v)
{
    s >> v.type;
    v.value = s.readCompactUInt();
    return s >> v.owner;
}

Storage& operator<<(Storage& s, const std::set<TWString>& v)
{
    s.writeCompactUInt(static_cast<std::uint32_t>(v.size()));
    for (const TWString& e : v)
        s << e;
    return s;
}

Storage& operator>>(Storage& s, std::set<TWString>& v)
{
    const std::uint32_t count = s.readCompactUInt();
    auto hint = v.end();
    for (std::uint32_t i = 0; i < count; ++i) {
        TWString e;
        s >> e;
        // The writer sends the strings in set order, so the place just behind the last insert is
        // the right hint and spares a search. Unsorted or repeated strings still end up correctly
        // in the set, only more slowly.
        hint = std::next(v.insert(hint, std::move(e)));
    }
    return s;
}

} // namespace TW
