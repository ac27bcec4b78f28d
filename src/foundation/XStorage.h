#pragma once
// A stream that passes every byte through a Crypto++ transformation filter (a
// cipher, a compressor, a hash) on its way to or from an inner stream.
//
// Writing puts the caller's bytes into the filter and moves the filter's output to
// the inner stream; reading pulls inner bytes through the filter on demand, at most
// 10240 bytes at a time. Library failures come out as IException 0x1C02 with the
// library's text; asking for more than the transformed data holds is 0x1C00.
#include "foundation/Storage.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace CryptoPP {
class BufferedTransformation;
} // namespace CryptoPP

namespace TW {

class XStorage : public Storage {
public:
    static constexpr std::size_t Chunk = 10240;
    // Read (len) with this length (or more) transforms the whole inner stream.
    static constexpr std::uint64_t ReadAll = 4294967295u;

    // The inner stream is not owned and must outlive this one; the writing flag is
    // taken from it. A null filter passes the bytes unchanged.
    XStorage(Storage* inner, std::unique_ptr<CryptoPP::BufferedTransformation> filter);
    // Closes (errors are logged, not thrown).
    ~XStorage() override;
    XStorage(const XStorage&) = delete;
    XStorage& operator=(const XStorage&) = delete;

    std::size_t write(const void* data, std::size_t n) override;
    // Throws 0x1C00 "XStorage::Read() past eof" when fewer than n bytes remain.
    std::size_t read(void* data, std::size_t n) override;
    std::size_t Read(void* data, std::size_t n) { return read(data, n); }
    // Writing: the inner stream's size. Reading: the size of the whole transformed
    // data, which transforms all the remaining input.
    std::uint64_t size() override;
    // The bytes read or written through this stream so far.
    std::uint64_t position() override { return m_total; }
    // Throws 0x1C01 "XStorage::Seek() not implemented".
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return false; }

    // Acts once. When writing, ends the message and moves the last output (a cipher's
    // last block, the gzip trailer) to the inner stream: a writer closes or destroys
    // this stream before it closes the inner one.
    virtual void Close();
    // Feeds the filter until len bytes are ready or the input is used up; gives the
    // bytes ready.
    virtual std::uint64_t Read(std::uint64_t len);
    // When writing, moves the filter's ready output to the inner stream.
    void flush();

    bool finished() const { return m_finished; }
    Storage* inner() const { return m_inner; }

private:
    std::uint64_t fill(std::uint64_t len);

    Storage* m_inner;
    std::unique_ptr<CryptoPP::BufferedTransformation> m_filter;
    bool m_finished = false;
    std::uint64_t m_total = 0;
};

// The pass-phrase cipher of the stored and transmitted formats (DES-EDE2 with a
// SHA-1 derived key, a salt and a key check; withMac adds an HMAC over the whole
// message). The pass phrase is raw bytes. The decryptor throws on a wrong pass phrase
// or damaged data. Every pass-phrase cipher of the program is made here.
std::unique_ptr<CryptoPP::BufferedTransformation> makePassphraseCipher(std::string_view passphrase, bool encrypt,
                                                                       bool withMac = false);

} // namespace TW
