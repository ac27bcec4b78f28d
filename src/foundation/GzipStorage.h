#pragma once
#include "foundation/XStorage.h"

namespace TW {

// One gzip member (RFC 1952): compressed when the inner stream is for writing
// (deflate level, 2^15 window), decompressed when it is for reading.
class GzipStorage : public XStorage {
public:
    static constexpr int DefaultLevel = 6;

    // A level the library refuses throws 0x1C02 with its text.
    explicit GzipStorage(Storage* inner, int level = DefaultLevel);
    ~GzipStorage() override;
};

} // namespace TW
