#pragma once
// The headers of ".pcm" and ".ops" files as bytes. The program reads these
// files only; the sound tool wraps payloads in them and the tests build their
// damaged and edge-case files from them.
#include "audio/OpusAudioIO.h"

#include <string>

namespace TWAudio {

struct PcmHeaderFields {
    std::string signature = "AUDO"; // four letters in file order
    std::uint32_t version = 65540;
    std::uint32_t word = 1; // the word after the version (a store reads it as the revision)
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 22050;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t outputBytes = 0;
    // Data offset; 0 puts the samples right after the header.
    std::uint32_t dataOffset = 0;
};

struct OpsHeaderFields {
    std::string signature = "OPUS";
    std::uint32_t version = 65540;
    std::uint32_t word = 1;
    WaveFormatBlock wave{0, 1, 48000, 2000, 2, 16, 0};
    OpusEncoderSettings settings{16000, 48000, 10, 1105, -1000, 2049, 5004};
    std::uint32_t packetBytes = 0;
    std::uint32_t packetSize = 40; // written from version 65540 on
    std::uint32_t dataOffset = 0; // 0: right after the header
};

// A compact unsigned integer: one byte up to 253, 254 and 16 bits, 255 and 32 bits.
void appendCompact(std::string& out, std::uint32_t value);
std::string pcmHeader(const PcmHeaderFields& fields);
std::string opsHeader(const OpsHeaderFields& fields);

} // namespace TWAudio
