#pragma once
// Small records that travel in requests, each field with its own tag (the long
// fields lose theirs inside a vector).
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "wire/Request.h"

#include <cstdint>
#include <set>

namespace TW {

class Storage;

// A file name with two 32-bit words (such as a version and a length).
struct FileVer {
    TWString name;
    std::int32_t first = 0;
    std::int32_t second = 0;

    friend bool operator==(const FileVer&, const FileVer&) = default;
};

// A FileVer with a third word and the file's bytes.
struct FileVerData : FileVer {
    std::int32_t third = 0;
    Blob data;

    friend bool operator==(const FileVerData&, const FileVerData&) = default;
};

// An object id (-1 when empty) and a class name.
struct NumberedName {
    std::int32_t number = -1;
    TWString name;

    friend bool operator==(const NumberedName&, const NumberedName&) = default;
};

// Three 32-bit values, such as an asset project's oid, checksum and version.
struct IntTriple {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;

    friend auto operator<=>(const IntTriple&, const IntTriple&) = default;
};

// One asset project as the Supervisor service and the peers hand it over: its
// (oid, CRC, version), its data bytes (empty: unchanged) and the oids it depends on.
struct AssetProjectData {
    IntTriple key;
    Blob data;
    std::set<std::int32_t> dependencies;

    friend bool operator==(const AssetProjectData&, const AssetProjectData&) = default;
};

// The version record of one cached object: the user number (all bits set before
// first use), the service's version, local writes since the last upload, resets.
struct CachedObjectVersion {
    std::uint32_t who = 0xFFFFFFFF;
    std::uint32_t ccoVersion = 0;
    std::uint32_t changes = 0;
    std::uint32_t generation = 0;

    friend bool operator==(const CachedObjectVersion&, const CachedObjectVersion&) = default;
};

// A name, a 32-bit value and an owner, as the cached-object store keeps them.
struct CachedObjectId {
    TWString type;
    std::uint32_t value = 0;
    NumberedName owner;

    friend bool operator==(const CachedObjectId&, const CachedObjectId&) = default;
};

Request& operator<<(Request& r, const FileVer& v);
Request& operator>>(Request& r, FileVer& v);
Request& operator<<(Request& r, const FileVerData& v);
Request& operator>>(Request& r, FileVerData& v);
Request& operator<<(Request& r, const NumberedName& v);
Request& operator>>(Request& r, NumberedName& v);
// Three longs, untagged inside a vector.
Request& operator<<(Request& r, const IntTriple& v);
Request& operator>>(Request& r, IntTriple& v);
// The key's three longs, the data as a blob, the dependencies as a vector of longs.
Request& operator<<(Request& r, const AssetProjectData& v);
Request& operator>>(Request& r, AssetProjectData& v);
// Four longs.
Request& operator<<(Request& r, const CachedObjectVersion& v);
Request& operator>>(Request& r, CachedObjectVersion& v);

// In a Storage stream: the number as a compact unsigned integer, then the name.
Storage& operator<<(Storage& s, const NumberedName& v);
Storage& operator>>(Storage& s, NumberedName& v);
// Four compact unsigned integers.
Storage& operator<<(Storage& s, const CachedObjectVersion& v);
Storage& operator>>(Storage& s, CachedObjectVersion& v);
// The name, the value as a compact unsigned integer, then the owner.
Storage& operator<<(Storage& s, const CachedObjectId& v);
Storage& operator>>(Storage& s, CachedObjectId& v);
// A compact count, then the strings. Reading adds to the set without emptying it.
Storage& operator<<(Storage& s, const std::set<TWString>& v);
Storage& operator>>(Storage& s, std::set<TWString>& v);

} // namespace TW
