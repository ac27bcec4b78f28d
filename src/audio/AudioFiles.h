#pragma once
// What the readers of ".pcm" and ".ops" files share: opening through the store
// chain, reading a header with exact sizes, and the corrupt-file report.
#include "assets/AssetFileHandle.h"
#include "assets/ResStorage.h"
#include "foundation/IException.h"

namespace TWAudio {

namespace AudioFileError {
inline constexpr int Missing = 0x1000; // no such file, or an empty one
inline constexpr int Corrupt = 0x1005; // a wrong signature, version or header
} // namespace AudioFileError

// The file through the local stores of the search path "default"; a missing or
// empty file throws IException 0x1000 with the file name.
TW::CountedPointer<TW::AssetFileHandle> openAudioFile(const TW::TWString& fileName);

// Reads a header through a resource storage; a read that comes up short throws
// 0x1005 with the text given at construction.
class HeaderReader {
public:
    HeaderReader(const TW::CountedPointer<TW::AssetFileHandle>& file, const char* truncatedText);
    void bytes(void* out, std::size_t n);
    std::uint32_t u32be();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // 0-253 in one byte; 254 and 16 bits; 255 and 32 bits.
    std::uint32_t compact();
    std::uint64_t position() { return m_storage.position(); }

private:
    TW::ResStorage m_storage;
    const char* m_truncated;
};

// "Corrupt File <name> (<attempts left>)! Caught " and the exception, through
// the error callback.
void reportCorruptFile(const TW::TWString& fileName, int attemptsLeft, const TW::IException& caught);

} // namespace TWAudio
