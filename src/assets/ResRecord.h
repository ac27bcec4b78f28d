#pragma once
// A stored object: its reference, its bytes (a memory storage) and the ids of the
// objects it depends on.
//
// The storage is held through a pointer so that this header stays free of the
// Storage declarations, which request streams cannot include beside their own.
#include "assets/ResRef.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace TW {

class MemStorage;

class ResRecord {
public:
    using DependSet = std::set<std::int32_t>;

    // Empty, writable data.
    ResRecord();
    explicit ResRecord(const ResRef& ref);
    ResRecord(const ResRecord& o);
    ResRecord& operator=(const ResRecord& o);
    virtual ~ResRecord();

    // Replaces the bytes, which are then read from the start, the reference and the
    // dependencies.
    void set(const std::string& bytes, const ResRef& ref, const DependSet& depends);

    MemStorage& data() { return *m_data; }
    const MemStorage& data() const { return *m_data; }
    const std::string& bytes() const;

    ResRef ref;
    DependSet depends;

private:
    std::unique_ptr<MemStorage> m_data;
};

// The reference, the bytes as one string, then the count of dependencies and each
// as a long.
Request& operator<<(Request& r, const ResRecord& record);
Request& operator>>(Request& r, ResRecord& record);

} // namespace TW
