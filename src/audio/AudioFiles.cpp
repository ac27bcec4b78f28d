/*
 * Opens sound files through the asset store and decodes header fields from them, with each field
 * read passing through one length check so that a truncated header ends in an exception.
 */
#include "audio/AudioFiles.h"

#include "assets/AssetStore.h"
#include "audio/AudioTypes.h"

namespace TWAudio {

TW::CountedPointer<TW::AssetFileHandle> openAudioFile(const TW::TWString& fileName)
{
    TW::FileRef ref(fileName, 0, 0);
    TW::CountedPointer<TW::AssetFileHandle> file = TW::AssetStore::open(ref, TW::AssetStore::DefaultPath, true);
    if (!file || file->size() == 0)
        throw TW::IException(AudioFileError::Missing, fileName);
    return file;
}

// Only the pointer to the text is kept, so the text must outlive the reader.
HeaderReader::HeaderReader(const TW::CountedPointer<TW::AssetFileHandle>& file, const char* truncatedText)
    : m_storage(file, false), m_truncated(truncatedText)
{
}

void HeaderReader::bytes(void* out, std::size_t n)
{
    if (m_storage.read(out, n) != n)
        throw TW::IException(AudioFileError::Corrupt, m_truncated);
}

std::uint32_t HeaderReader::u32be()
{
    unsigned char b[4];
    bytes(b, 4);
    // Bytes are widened before the shift, since a promoted signed int could not hold a top byte of
    // 0x80 or more moved up by 24.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint16_t HeaderReader::u16()
{
    unsigned char b[2];
    bytes(b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t HeaderReader::u32()
{
    unsigned char b[4];
    bytes(b, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint32_t HeaderReader::compact()
{
    unsigned char b = 0;
    bytes(&b, 1);
    if (b < 0xFE)
        return b;
    // The bytes FE 2C 01 give 0x012C, which is 300.
    return b == 0xFE ? u16() : u32();
}

void reportCorruptFile(const TW::TWString& fileName, int attemptsLeft, const TW::IException& caught)
{
    const TW::TWString text =
        "Corrupt File " + fileName + " (" + std::to_string(attemptsLeft) + ")! Caught " + caught.toString();
    reportAudioError(text.c_str(), -1);
}

} // namespace TWAudio
