/*
 * Runs bytes through a Crypto++ filter between a caller and an inner stream. A write goes into the
 * filter and flush drains the output to the inner stream; a read goes through Read(len) to fill,
 * which feeds inner bytes to the filter until enough output waits there. Both directions share
 * m_finished, which marks the end of the message, and m_total, which counts the caller's bytes
 * rather than the inner stream's. Operations that touch the filter run inside guarded, so a
 * failure in a nested call is logged at each level on its way out.
 */
#include "foundation/XStorage.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/StorageLog.h"

#include <cryptopp/default.h>
#include <cryptopp/queue.h>

#include <algorithm>

namespace TW {

namespace {

// How one operation names itself when it reports a failure, and its log lines for a
// library exception, an IException and anything else.
struct Site {
    const char* name;
    const char* method;
    int libraryLine;
    int exceptionLine;
    int otherLine;
};

constexpr Site kClose{"Close", "Close", 263, 267, 272};
constexpr Site kReadLength{"Read(len)", "Read", 145, 150, 161};
constexpr Site kReadBuffer{"Read(buffer,len)", "Read", 188, 193, 204};
constexpr Site kSize{"Size", "Size", 302, 307, 319};
constexpr Site kWrite{"Write(buffer,len)", "Write", 223, 228, 239};
constexpr Site kFlush{"flush", "flush", 340, 345, 357};

void logAt(int level, const Site& site, int line, const char* prefix, const char* text)
{
    logStreamSite(level, "Util", "XStorage", site.method, "XStorage", line,
                  [&](StringStream& s) { s << prefix << text; });
}

// Runs body; whatever it throws leaves as an IException.
template <class Body>
auto guarded(const Site& site, Body&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const CryptoPP::Exception& e) {
        logAt(LogLevel::Info, site, site.libraryLine, "Caught CryptoPP exception: ", e.what());
        throw IException(ErrorCode::LibraryFailure, e.what());
    } catch (const IException& e) {
        logAt(LogLevel::Info, site, site.exceptionLine, "Caught ", e.toString().c_str());
        throw;
    } catch (...) {
        const IException e(ErrorCode::LibraryFailure, TWString("Unknown exception from XStorage::") + site.name);
        logAt(LogLevel::Warning, site, site.otherLine, "Caught ", e.toString().c_str());
        throw e;
    }
}

} // namespace

XStorage::XStorage(Storage* inner, std::unique_ptr<CryptoPP::BufferedTransformation> filter)
    : m_inner(inner), m_filter(std::move(filter))
{
    TW_CHECK(inner != nullptr);
    setWriting(inner->isWriting());
    if (!m_filter)
        m_filter = std::make_unique<CryptoPP::ByteQueue>();
    // With no input there is no message to end: fill then never calls MessageEnd, which a
    // decryptor could reject for lack of a header.
    if (!isWriting() && inner->size() == 0)
        m_finished = true;
}

XStorage::~XStorage()
{
    try {
        Close();
    } catch (...) {
        // Already logged; a destructor must not throw.
    }
}

std::size_t XStorage::write(const void* data, std::size_t n)
{
    return guarded(kWrite, [&] {
        m_filter->Put(static_cast<const CryptoPP::byte*>(data), n);
        flush();
        // Counted only after flush succeeds, so a failed write leaves position() unchanged.
        m_total += n;
        return n;
    });
}

void XStorage::flush()
{
    guarded(kFlush, [&] {
        if (!isWriting())
            return;
        CryptoPP::byte buffer[Chunk];
        while (m_filter->MaxRetrievable() > 0) {
            const std::size_t n = m_filter->Get(buffer, sizeof buffer);
            m_inner->write(buffer, n);
        }
    });
}

std::uint64_t XStorage::fill(std::uint64_t len)
{
    const bool all = len >= ReadAll;
    CryptoPP::byte buffer[Chunk];
    while (!m_finished && (all || m_filter->MaxRetrievable() < len)) {
        const std::uint64_t size = m_inner->size();
        const std::uint64_t at = m_inner->position();
        // Unsigned subtraction would wrap if the position were past the size, so that case counts
        // as the end.
        const std::uint64_t remaining = size > at ? size - at : 0;
        if (remaining == 0) {
            // Set first: a filter that fails at the end is not asked again.
            m_finished = true;
            m_filter->MessageEnd();
        } else {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, Chunk));
            m_inner->read(buffer, n);
            m_filter->Put(buffer, n);
        }
    }
    return m_filter->MaxRetrievable();
}

std::uint64_t XStorage::Read(std::uint64_t len)
{
    return guarded(kReadLength, [&] { return fill(len); });
}

std::size_t XStorage::read(void* data, std::size_t n)
{
    return guarded(kReadBuffer, [&] {
        // Checked before Get, so a short read takes nothing: the bytes ready stay in the filter
        // and m_total is unchanged.
        if (Read(n) < n)
            throw IException(ErrorCode::ConversionNotSupported, "XStorage::Read() past eof");
        m_filter->Get(static_cast<CryptoPP::byte*>(data), n);
        m_total += n;
        return n;
    });
}

std::uint64_t XStorage::size()
{
    return guarded(kSize, [&] {
        if (isWriting())
            return m_inner->size();
        Read(ReadAll);
        // After 300 bytes read with 700 still waiting in the filter, the size is 1000.
        return m_total + m_filter->MaxRetrievable();
    });
}

bool XStorage::seek(std::int64_t, SeekOrigin)
{
    throw IException(ErrorCode::NotImplemented, "XStorage::Seek() not implemented");
}

void XStorage::Close()
{
    guarded(kClose, [&] {
        if (m_finished)
            return;
        // Set before MessageEnd, so a close that fails here is not tried again by the destructor.
        // When reading, this stops further input, though output already in the filter can still be
        // read.
        m_finished = true;
        if (isWriting()) {
            m_filter->MessageEnd();
            flush();
        }
    });
}

std::unique_ptr<CryptoPP::BufferedTransformation> makePassphraseCipher(std::string_view passphrase, bool encrypt,
                                                                       bool withMac)
{
    const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(passphrase.data());
    const std::size_t length = passphrase.size();
    if (encrypt) {
        if (withMac)
            return std::make_unique<CryptoPP::LegacyEncryptorWithMAC>(bytes, length);
        return std::make_unique<CryptoPP::LegacyEncryptor>(bytes, length);
    }
    // The null attachment leaves decrypted output waiting in the filter, where XStorage fetches
    // it, and true makes a failed check throw.
    if (withMac)
        return std::make_unique<CryptoPP::LegacyDecryptorWithMAC>(bytes, length, nullptr, true);
    return std::make_unique<CryptoPP::LegacyDecryptor>(bytes, length, nullptr, true);
}

} // namespace TW
