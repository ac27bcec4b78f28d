/*
 * Serves an asset file directly through its handle or, when it starts with the "CMP2" signature,
 * from a copy unpacked in memory during construction. Both constructors set the writing mode
 * before initialize(), which looks at it: a writing storage skips the header check, keeps its
 * handle and leaves the size at 0. After unpacking, the handle is dropped, which sends read() to
 * its buffer branch and makes write() throw. Reads and writes share one position and advance it by
 * the bytes they moved.
 */
#include "assets/ResStorage.h"

#include "assets/AssetError.h"
#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace TW {

namespace {

constexpr std::uint32_t PackedChunk = 64 * 1024;

// Takes the unpacked bytes as the decompressor produces them (a window at a time)
// and refuses any beyond the declared size, so that a small body that unpacks to
// far more than it declares cannot exhaust memory.
class BoundedSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    BoundedSink(std::string& out, std::uint32_t limit) : m_out(out), m_limit(limit) {}

    std::size_t Put2(const CryptoPP::byte* data, std::size_t length, int, bool) override
    {
        // The subtraction cannot wrap, because the output never grows past the limit. With a limit
        // of 100 and 90 bytes held, 10 more are accepted and 11 throw.
        if (length > m_limit - m_out.size())
            throw IException(AssetError::UnpackFailed,
                             formatString(96, "ResStorage: packed body unpacks beyond its declared %u bytes", m_limit));
        m_out.append(reinterpret_cast<const char*>(data), length);
        // Zero tells the Crypto++ pipeline that the whole block was consumed.
        return 0;
    }

private:
    std::string& m_out;
    std::uint32_t m_limit;
};

std::uint32_t bigEndian32(const unsigned char* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 00 01 00 00 give 65536.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

} // namespace

ResStorage::ResStorage(const CountedPointer<AssetFileHandle>& handle, bool writing) : m_handle(handle)
{
    setWriting(writing);
    setCompact(true);
    try {
        initialize();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "ResStorage", "ResStorage", "Caught " << e);
        throw;
    }
}

ResStorage::ResStorage(const FileRef& ref, bool writing) : m_ref(ref)
{
    setWriting(writing);
    setCompact(true);
    try {
        m_handle = AssetStore::open(m_ref, AssetStore::DefaultPath, true);
        initialize();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "ResStorage", "ResStorage", m_ref.name << ": " << e);
        throw;
    }
}

ResStorage::~ResStorage() = default;

void ResStorage::initialize()
{
    m_size = 0;
    m_position = 0;
    if (isWriting() || !m_handle)
        return;
    unsigned char header[PackedHeaderSize];
    const std::int32_t got = m_handle->FileSeekRead(header, PackedHeaderSize, 0);
    // The length test comes first so that memcmp looks only at bytes that were filled. A file
    // shorter than 16 bytes is therefore served raw, even if it begins with the signature.
    if (got < static_cast<std::int32_t>(PackedHeaderSize) || std::memcmp(header, "CMP2", 4) != 0) {
        m_size = m_handle->size();
        m_buffer.clear();
        return;
    }
    try {
        unpack(bigEndian32(header + 12), header);
    } catch (const CryptoPP::Exception& e) {
        // Crypto++ errors are turned into IException, the type the constructors catch and log
        // before passing it on.
        const IException failure(AssetError::UnpackFailed, e.what());
        TW_LOG(LogLevel::Warning, "Res", "ResStorage", "initialize", "Caught" << failure);
        throw failure;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "ResStorage", "initialize", "Caught" << e);
        throw;
    }
    // Reads are served from the copy from now on.
    m_handle.reset();
    m_unpacked = true;
}

void ResStorage::unpack(std::uint32_t declaredSize, const unsigned char* header)
{
    // The buffer grows as the data unpacks: the declared size only bounds it.
    std::string unpacked;
    // The Gunzip filter owns the sink and deletes it. The sink refers to unpacked, which is
    // declared first and so outlives both.
    CryptoPP::Gunzip gunzip(new BoundedSink(unpacked, declaredSize));
    std::string chunk(PackedChunk, '\0');
    const std::uint32_t end = m_handle->size();
    for (std::uint32_t offset = PackedHeaderSize; offset < end;) {
        // With 70000 bytes left the requests are for 65536 and then 4464 bytes. The offset
        // advances by what was really read, so a short read is continued and not skipped over.
        const auto want = static_cast<std::int32_t>(std::min(PackedChunk, end - offset));
        const std::int32_t got = m_handle->FileSeekRead(chunk.data(), want, offset);
        if (got <= 0)
            break; // the rest of the body is not present: the decompressor finds it short
        gunzip.Put(reinterpret_cast<const CryptoPP::byte*>(chunk.data()), static_cast<std::size_t>(got));
        offset += static_cast<std::uint32_t>(got);
    }
    // Flushes the remaining output and lets the decompressor check the end of the stream, so it
    // has to run before the result is kept.
    gunzip.MessageEnd();

    // The revision word of the packed header stands for the unpacked one.
    if (unpacked.size() > 8)
        std::memcpy(unpacked.data() + 8, header + 8, std::min<std::size_t>(4, unpacked.size() - 8));
    m_buffer = std::move(unpacked);
    m_size = declaredSize;
}

std::size_t ResStorage::read(void* data, std::size_t n)
{
    // Tested before n is looked at, so even a read of zero bytes throws when the size is 0.
    if (m_size == 0)
        throw IException(AssetError::ResStorageFailed, "ResStorage::Read");
    if (m_handle) {
        // The count is passed on as a signed 32-bit number, so a larger request is shortened and
        // the caller must go by the returned count. A negative result counts as 0 and leaves the
        // position alone.
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
        const std::int32_t got = std::max<std::int32_t>(m_handle->FileSeekRead(data, count, m_position), 0);
        m_position += static_cast<std::uint32_t>(got);
        return static_cast<std::size_t>(got);
    }
    // All or nothing: with 100 bytes buffered and the position at 90, a read of 10 succeeds and
    // one of 11 throws without moving the position.
    if (static_cast<std::uint64_t>(m_position) + n > m_buffer.size())
        throw IException(AssetError::ResStorageFailed, "ResStorage::Read");
    if (n != 0)
        std::memcpy(data, m_buffer.data() + m_position, n);
    m_position += static_cast<std::uint32_t>(n);
    return n;
}

std::size_t ResStorage::write(const void* data, std::size_t n)
{
    if (!m_handle)
        throw IException(AssetError::ResStorageFailed, "ResStorage::Write");
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
    // A partial or failed write moves the position only by the bytes done, so the next call
    // continues where this one ended.
    const std::int32_t done = std::max<std::int32_t>(m_handle->FileSeekWrite(data, count, m_position), 0);
    m_position += static_cast<std::uint32_t>(done);
    return static_cast<std::size_t>(done);
}

bool ResStorage::seek(std::int64_t offset, SeekOrigin whence)
{
    // At position 40 of a 100-byte file, Current with 0 and End with -60 both answer true, while
    // Current with 1 answers false.
    std::int64_t base = 0;
    if (whence == SeekOrigin::End)
        base = m_size;
    else if (whence == SeekOrigin::Current)
        base = m_position;
    return base + offset == static_cast<std::int64_t>(m_position);
}

} // namespace TW
