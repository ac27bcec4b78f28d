#pragma once
// Small records of the project, cache and activity-graph code: a reference to a
// stored object (ResRef) and the object with its bytes and the objects it depends on
// (ResRecord, in ResRecord.h).
#include <cstdint>

namespace TW {

class Request;
class VDictionary;

class ResRef {
public:
    ResRef() = default;
    ResRef(std::int32_t oid, std::int32_t crc, std::int32_t version) : oid(oid), crc(crc), version(version) {}
    ResRef(const ResRef&) = default;
    ResRef& operator=(const ResRef&) = default;
    virtual ~ResRef() = default;

    // Takes "crc" and "version" from a stored dictionary; the oid stays.
    void set(const VDictionary& stored);

    friend bool operator==(const ResRef& a, const ResRef& b)
    {
        return a.oid == b.oid && a.crc == b.crc && a.version == b.version;
    }

    std::int32_t oid = 0;
    std::int32_t crc = 0;
    std::int32_t version = 0;
};

// Three longs: oid, crc, version. The crc is read as sent, without the byte-order
// conversion the other two get.
Request& operator<<(Request& r, const ResRef& ref);
Request& operator>>(Request& r, ResRef& ref);

} // namespace TW
