#pragma once
#include "foundation/MemStorage.h"
#include "foundation/XStorage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace CryptoPP {
class CRC32;
} // namespace CryptoPP

namespace TW {

// A writing stream that keeps only the CRC-32 of the bytes written to it.
class CRCStorage : public Storage {
public:
    explicit CRCStorage(bool compact);
    ~CRCStorage() override;

    std::size_t write(const void* data, std::size_t n) override;
    std::size_t read(void* data, std::size_t n) override;
    std::uint64_t size() override;
    std::uint64_t position() override;
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override;

    // The standard CRC-32 of every byte written. Reading it finishes the hash (the
    // next value starts again from nothing): read it once, after the last write.
    std::uint32_t crc();

private:
    NullStorage m_null;
    std::unique_ptr<CryptoPP::CRC32> m_crc;
    std::unique_ptr<XStorage> m_stream;
};

// The standard CRC-32 of a block of bytes.
std::uint32_t crc32Of(const std::vector<std::uint8_t>& bytes);

// Whether `crc` is the block's CRC-32 as either byte order writes it: peers and older
// stores send it in their own order.
bool crc32MatchesEitherOrder(const std::vector<std::uint8_t>& bytes, std::uint32_t crc);

} // namespace TW
