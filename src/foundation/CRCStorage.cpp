/*
 * Hashes a byte stream into a CRC-32 with Crypto++. Storage calls are forwarded to an XStorage
 * built over a null storage with a hash filter bound to m_crc, and crc() takes the digest out of
 * that same m_crc.
 */
#include "foundation/CRCStorage.h"

#include <cryptopp/crc.h>
#include <cryptopp/filters.h>

namespace TW {

CRCStorage::CRCStorage(bool compact) : m_crc(std::make_unique<CryptoPP::CRC32>())
{
    setWriting(true);
    setCompact(compact);
    // The stream points at m_null and *m_crc; it is declared after both, so it is destroyed before
    // them.
    m_stream = std::make_unique<XStorage>(&m_null, std::make_unique<CryptoPP::HashFilter>(*m_crc));
}

CRCStorage::~CRCStorage() = default;

std::size_t CRCStorage::write(const void* data, std::size_t n) { return m_stream->write(data, n); }
std::size_t CRCStorage::read(void* data, std::size_t n) { return m_stream->read(data, n); }
std::uint64_t CRCStorage::size() { return m_stream->size(); }
std::uint64_t CRCStorage::position() { return m_stream->position(); }
bool CRCStorage::seek(std::int64_t offset, SeekOrigin whence) { return m_stream->seek(offset, whence); }
bool CRCStorage::canSeek() const { return m_stream->canSeek(); }

std::uint32_t CRCStorage::crc()
{
    CryptoPP::byte digest[CryptoPP::CRC32::DIGESTSIZE];
    m_crc->Final(digest);
    // The library gives the digest least significant byte first.
    return std::uint32_t(digest[0]) | std::uint32_t(digest[1]) << 8 | std::uint32_t(digest[2]) << 16 |
           std::uint32_t(digest[3]) << 24;
}

std::uint32_t crc32Of(const std::vector<std::uint8_t>& bytes)
{
    CRCStorage crc(false);
    // An empty block gives 0.
    if (!bytes.empty())
        crc.write(bytes.data(), bytes.size());
    return crc.crc();
}

bool crc32MatchesEitherOrder(const std::vector<std::uint8_t>& bytes, std::uint32_t crc)
{
    const std::uint32_t value = crc32Of(bytes);
    // With a value of 0x11223344, a crc of 0x44332211 matches too.
    return crc == value || crc == __builtin_bswap32(value);
}

} // namespace TW
