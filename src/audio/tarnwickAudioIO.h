#pragma once
// The reader of the system's own ".pcm" sound files: raw 16-bit samples
// ('AUDO'), GSM 06.10 frames ('GSMA') or headerless IMA ADPCM ('ADPC'), all
// delivered as 16-bit little-endian samples.
//
// The file (signature, version and the word after them most significant byte
// first; everything else least significant first):
//   0  'AUDO' | 'GSMA' | 'ADPC'      4  version, at most 65540     8  not used
//   12 compact, not used; then format tag, channels, rate, bytes per second,
//   block align, bits per sample, extra size (2 4 4 2 2 2 bytes after the
//   tag's 2); then compact output byte count; compact data offset.
// A file is opened up to 3 times; a corrupt one is reported and fetched anew
// between attempts.
#include "assets/AssetFileHandle.h"
#include "audio/IAudioDataSource.h"
#include "foundation/CountedBody.h"

#include <memory>
#include <vector>

struct gsm_state;

namespace TWAudio {

namespace PcmFile {
inline constexpr std::uint32_t kMaxVersion = 65540;
inline constexpr int kAttempts = 3;
inline constexpr int kGsmFrameBytes = 33;
inline constexpr int kGsmFrameSamples = 160;
} // namespace PcmFile

// The IMA ADPCM stream decoder: one continuous run of 4-bit codes, high nibble
// first, predictor and index carried from byte to byte and call to call.
class AdpcmDecoder {
public:
    static const std::int16_t kStepTable[89];
    static const std::int8_t kIndexTable[16];

    // The next sample of a code.
    std::int16_t decode(std::uint8_t code);
    std::int16_t predictor() const { return m_predictor; }
    int index() const { return m_index; }

    // Coded bytes needed to give bytes more output bytes.
    std::uint32_t bytesNeeded(std::uint32_t bytes) const;
    // Decodes the coded bytes into bytes output bytes (the odd-byte carry
    // included); answers the coded bytes used.
    std::uint32_t produce(const std::uint8_t* coded, std::uint32_t codedBytes, std::uint8_t* out, std::uint32_t bytes);

private:
    std::int32_t m_predictor = 0;
    int m_index = 0;
    int m_phase = 0; // 1: the low nibble of m_pending comes next
    std::uint8_t m_pending = 0;
    bool m_carry = false;
    std::uint8_t m_carried = 0;
};

// GSM 06.10 frames of 33 bytes, 160 samples each, through libgsm.
class CGsm {
public:
    CGsm();
    ~CGsm();
    CGsm(const CGsm&) = delete;
    CGsm& operator=(const CGsm&) = delete;

    // Writes bytes output bytes; false when a frame could not be read or decoded.
    [[nodiscard]] bool produce(TW::AssetFileHandle& file, std::uint32_t dataOffset, std::uint8_t* out,
                               std::uint32_t bytes);
    std::uint32_t framesRead() const { return m_framesRead; }

private:
    bool nextFrame(TW::AssetFileHandle& file, std::uint32_t dataOffset, const char* tag);

    gsm_state* m_gsm;
    std::int16_t m_samples[PcmFile::kGsmFrameSamples] = {};
    std::uint8_t m_frame[PcmFile::kGsmFrameBytes] = {};
    int m_next = -1;
    std::uint32_t m_framesRead = 0;
    bool m_carry = false;
    std::uint8_t m_carried = 0;
};

class tarnwickAudioIO : public IAudioDataIO {
public:
    tarnwickAudioIO();
    ~tarnwickAudioIO() override;

    bool open(const TW::TWString& name) override;
    void close() override;
    bool read(std::uint32_t& frames, AudioBlock& block) override;
    bool seek(std::uint32_t frame) override;
    std::uint32_t length() override;
    bool isOpen() const override { return static_cast<bool>(m_file); }
    bool getFormat(AudioFormat& format) override;
    bool setFormat(const AudioFormat&) override { return false; }

    // The file name open looks for: name + ".pcm", old names converted.
    static TW::TWString fileNameFor(const TW::TWString& name);

    std::uint32_t position() const { return m_position; }
    std::uint32_t remaining() const { return m_remaining; }
    std::uint32_t outputSize() const { return m_outputSize; }
    std::uint32_t dataOffset() const { return m_dataOffset; }
    bool isGsm() const { return static_cast<bool>(m_gsm); }
    bool isAdpcm() const { return static_cast<bool>(m_adpcm); }

private:
    void openFile(const TW::TWString& fileName);
    // Decodes bytes output bytes at the position into out; answers the bytes produced.
    std::uint32_t readFromFile(std::uint8_t* out, std::uint32_t bytes);
    void rewindDecoders();

    TW::CountedPointer<TW::AssetFileHandle> m_file;
    std::uint32_t m_position = 0;
    std::uint32_t m_remaining = 0;
    std::uint32_t m_outputSize = 0;
    std::uint32_t m_dataOffset = 0;
    TW::TWString m_name;
    AudioFormat m_format;
    std::unique_ptr<AdpcmDecoder> m_adpcm;
    std::unique_ptr<CGsm> m_gsm;
    std::uint32_t m_adpcmBytesRead = 0;
    std::vector<std::uint8_t> m_scratch;
};

// Throws AudioException("Audio file was not opened successfully", 0).
[[noreturn]] void throwNotOpened();

} // namespace TWAudio
