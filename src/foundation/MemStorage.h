#pragma once
// Streams over memory: MemStorage over a growable byte buffer, NullStorage that
// discards what is written (the checksum stream writes into one).
#include "foundation/Storage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace TW {

class MemStorage : public Storage {
public:
    explicit MemStorage(bool writing = true);
    // Over a copy of the bytes, at position 0.
    MemStorage(const std::string& bytes, bool writing);
    // Over the bytes themselves, taken over without a copy.
    MemStorage(std::string&& bytes, bool writing);
    MemStorage(const MemStorage& o);
    // Copies the maximum string length, the writing flag, the position and the
    // buffer; the compact flag and the data order stay.
    MemStorage& operator=(const MemStorage& o);

    // Overwrites at the position and extends the buffer as needed. The buffer grows
    // by doubling (from at least 512) below 64 KiB and by 64 KiB from there on.
    std::size_t write(const void* data, std::size_t n) override;
    // Throws code 1 "MemStorage::Read past end" (reading nothing) when fewer than n
    // bytes remain.
    std::size_t read(void* data, std::size_t n) override;
    std::uint64_t size() override { return m_buffer.size(); }
    std::uint64_t position() override { return m_position; }
    // A target beyond the end leaves the position and answers false.
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return true; }

    // Sets the length (new bytes are zero); the position is pulled back inside.
    virtual void truncate(std::uint32_t n);

    // Replaces the buffer; the position goes to 0.
    void setBuffer(const std::string& bytes);
    void setBuffer(const std::string& bytes, bool writing);
    const std::string& buffer() const { return m_buffer; }
    // Hands the buffer over, leaving the stream empty at position 0.
    std::string takeBuffer();
    // The bytes from the position to the end.
    std::string_view remaining() const { return std::string_view(m_buffer).substr(m_position); }

private:
    std::uint32_t m_position = 0;
    std::string m_buffer;
};

// A writing stream that keeps nothing: compact integers off, every read fails and
// seeking is not possible.
class NullStorage : public Storage {
public:
    NullStorage();

    std::size_t write(const void*, std::size_t n) override { return n; }
    // Code 1 "NullStorage::Read past end".
    std::size_t read(void* data, std::size_t n) override;
    std::uint64_t size() override { return 0; }
    std::uint64_t position() override { return 0; }
    // Code 0x1C01.
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return false; }
};

} // namespace TW
