/*
 * Builds the bytes of ".pcm" and ".ops" headers in memory, field by field in file order. Small
 * helpers append integers in either byte order, or in the compact form, to one growing string. The
 * length of that string settles the data offset, so the offset has to be the last field appended.
 */
#include "audio/SoundFileHeaders.h"

namespace TWAudio {

namespace {

void be32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xFF));
}

void le16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void le32(std::string& out, std::uint32_t v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Has to agree with appendCompact(): 253 takes one byte, 254 three and 65536 five.
std::size_t compactSize(std::uint32_t v)
{
    return v < 0xFE ? 1 : v <= 0xFFFF ? 3 : 5;
}

// The data offset, right after a header of size bytes when asked for 0.
void appendOffset(std::string& out, std::uint32_t asked)
{
    std::uint32_t offset = asked;
    if (offset == 0) {
        // The offset counts its own bytes, whose number depends on its value, so the loop runs
        // until both agree. After 253 header bytes the first guess, 254, needs three bytes; 253 +
        // 3 = 256 also needs three, so 256 stands.
        offset = static_cast<std::uint32_t>(out.size() + 1);
        while (out.size() + compactSize(offset) != offset)
            offset = static_cast<std::uint32_t>(out.size() + compactSize(offset));
    }
    appendCompact(out, offset);
}

void signature(std::string& out, const std::string& letters)
{
    // Padded with spaces or cut to four bytes, so the fields behind it keep their places.
    std::string four = letters;
    four.resize(4, ' ');
    out += four;
}

} // namespace

void appendCompact(std::string& out, std::uint32_t value)
{
    if (value < 0xFE) {
        out.push_back(static_cast<char>(value));
    } else if (value <= 0xFFFF) {
        out.push_back(static_cast<char>(0xFE));
        le16(out, value);
    } else {
        out.push_back(static_cast<char>(0xFF));
        le32(out, value);
    }
}

std::string pcmHeader(const PcmHeaderFields& f)
{
    std::string out;
    signature(out, f.signature);
    be32(out, f.version);
    be32(out, f.word);
    appendCompact(out, 0);
    le16(out, f.formatTag);
    le16(out, f.channels);
    le32(out, f.sampleRate);
    le32(out, f.sampleRate * f.channels * 2);
    le16(out, f.channels * 2u);
    le16(out, f.bitsPerSample);
    le16(out, 0);
    appendCompact(out, f.outputBytes);
    appendOffset(out, f.dataOffset);
    return out;
}

std::string opsHeader(const OpsHeaderFields& f)
{
    std::string out;
    signature(out, f.signature);
    be32(out, f.version);
    be32(out, f.word);
    appendCompact(out, 0);
    le16(out, f.wave.formatTag);
    le16(out, f.wave.channels);
    le32(out, f.wave.sampleRate);
    le32(out, f.wave.avgBytesPerSec);
    le16(out, f.wave.blockAlign);
    le16(out, f.wave.bitsPerSample);
    le16(out, f.wave.extraSize);
    for (std::int32_t s : f.settings)
        le32(out, static_cast<std::uint32_t>(s));
    appendCompact(out, 0);
    le32(out, f.packetBytes);
    // openFile() reads this field under the same version test; the two have to change together.
    if (f.version >= 65540)
        le32(out, f.packetSize);
    appendOffset(out, f.dataOffset);
    return out;
}

} // namespace TWAudio
