#pragma once
// The ".ops" container: constant-bitrate Opus packets of one size, so packet k
// lies at data offset + k x packet size, decoded with libopus into 16-bit mono.
//
// The file (signature, version and the word after them most significant byte
// first; everything else least significant first):
//   0 'OPUS'   4 version, at most 65540   8 not used   12 compact, not used
//   wave-format block: tag 2, channels 2, rate 4, bytes per second 4, block
//   align 2, bits per sample 2, extra size 2
//   encoder settings: bitrate, sample rate, complexity, bandwidth, signal,
//   application, frame-size code (5001..5006), 4 bytes each
//   compact, not used; packet bytes (4); packet size (4, from version 65540);
//   compact data offset; then the packets.
#include "assets/AssetFileHandle.h"
#include "audio/IAudioDataSource.h"

#include <array>
#include <memory>
#include <vector>

struct OpusDecoder;
struct OpusEncoder;

namespace TWAudio {

namespace OpsFile {
inline constexpr std::uint32_t kMaxVersion = 65540;
inline constexpr std::uint32_t kPacketLimit = 3828;
inline constexpr int kAttempts = 3;
} // namespace OpsFile

class IBlockIO {
public:
    virtual ~IBlockIO() = default;
    [[nodiscard]] virtual bool OpenForReading(const TW::TWString& name) = 0;
    virtual bool OpenForWriting(const TW::TWString& name) = 0;
    virtual void close() = 0;
    virtual std::uint32_t outputSize() const = 0;
    [[nodiscard]] virtual bool read(std::uint32_t wanted, void* destination, std::uint32_t& given) = 0;
    virtual bool write(const void* data, std::uint32_t bytes) = 0;
    virtual int seek(std::uint32_t sample, bool flag) = 0;
    virtual bool atEnd() const = 0;
};

struct WaveFormatBlock {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

// bitrate, sample rate, complexity, bandwidth, signal, application, frame-size code
using OpusEncoderSettings = std::array<std::int32_t, 7>;

class OpusContainerBlockIO : public IBlockIO {
public:
    enum Mode : std::int32_t { Reading = 0, Writing = 1, Closed = 2 };

    OpusContainerBlockIO();
    ~OpusContainerBlockIO() override;

    bool OpenForReading(const TW::TWString& name) override;
    // Prepares an encoder and answers false: the system writes no ".ops" file.
    bool OpenForWriting(const TW::TWString& name) override;
    void close() override;
    std::uint32_t outputSize() const override { return m_outputSize; }
    bool read(std::uint32_t wanted, void* destination, std::uint32_t& given) override;
    bool write(const void*, std::uint32_t) override { return false; }
    int seek(std::uint32_t sample, bool flag) override;
    bool atEnd() const override { return m_outputRemaining == 0; }

    // The bitrate OpenForWriting asks for: 32000 when the part of the name from
    // its first "_" is exactly "_32", else 16000.
    static std::int32_t writingBitrateFor(const TW::TWString& name);
    // Decoded samples of one packet at a rate, and the default packet bytes of a
    // frame-size code; 0 for a code outside 5001..5006.
    static std::uint32_t frameSamplesFor(std::int32_t code, std::uint32_t rate);
    static std::uint32_t defaultPacketBytes(std::int32_t code);

    const AudioFormat& outputFormat() const { return m_outputFormat; }
    const AudioFormat& fileFormat() const { return m_fileFormat; }
    bool holdsFile() const { return static_cast<bool>(m_file); }
    std::int32_t mode() const { return m_mode; }
    std::uint32_t outputPosition() const { return m_outputPosition; }
    std::uint32_t outputRemaining() const { return m_outputRemaining; }
    std::uint32_t packetSize() const { return m_packetSize; }
    std::uint32_t packetCount() const { return m_packetCount; }
    std::uint32_t frameSamples() const { return m_frameSamples; }
    std::uint32_t samplesDecoded() const { return m_samplesDecoded; }
    std::uint32_t leftover() const { return m_leftover; }
    std::uint32_t packetBytesConsumed() const { return m_consumed; }
    std::int32_t writingBitrate() const { return m_writingBitrate; }

private:
    void openFile(const TW::TWString& fileName);
    void freeCodec();

    std::int32_t m_mode = Closed;
    AudioFormat m_outputFormat;
    AudioFormat m_fileFormat;
    std::uint32_t m_outputPosition = 0;
    std::uint32_t m_outputRemaining = 0;
    std::uint32_t m_outputSize = 0;
    std::uint32_t m_consumed = 0;
    std::uint32_t m_packetRemaining = 0;
    std::uint32_t m_packetBytes = 0;
    std::uint32_t m_dataOffset = 0;
    TW::CountedPointer<TW::AssetFileHandle> m_file;
    OpusEncoder* m_encoder = nullptr;
    OpusDecoder* m_decoder = nullptr;
    WaveFormatBlock m_wave;
    std::uint32_t m_frameSamples = 0;
    std::uint32_t m_decodeLimit = 0;
    std::uint32_t m_decoderRate = 0;
    std::uint32_t m_decoderChannels = 0;
    std::uint32_t m_packetLimit = 0;
    std::uint32_t m_packetSize = 0;
    OpusEncoderSettings m_settings{16000, 48000, 10, 1105, -1000, 2049, 5004};
    std::vector<std::uint8_t> m_packet;
    std::vector<std::int16_t> m_decoded;
    std::vector<std::uint8_t> m_decodedBytes;
    std::vector<std::uint8_t> m_leftoverBytes;
    std::uint32_t m_samplesDecoded = 0;
    std::uint32_t m_leftover = 0;
    std::uint32_t m_packetCount = 0;
    std::int32_t m_writingBitrate = 0;
};

class OpusAudioIO : public IAudioDataIO {
public:
    OpusAudioIO();
    ~OpusAudioIO() override;

    bool open(const TW::TWString& name) override;
    void close() override;
    bool read(std::uint32_t& frames, AudioBlock& block) override;
    bool seek(std::uint32_t frame) override;
    std::uint32_t length() override;
    bool getFormat(AudioFormat& format) override
    {
        format = m_format;
        return true;
    }
    bool setFormat(const AudioFormat& format) override
    {
        m_format = format;
        return true;
    }
    bool openForWriting(const TW::TWString& name) { return m_block->OpenForWriting(name); }
    bool write(const void* data, std::uint32_t bytes) { return m_block->write(data, bytes); }

    OpusContainerBlockIO& block() { return *m_block; }

protected:
    std::unique_ptr<OpusContainerBlockIO> m_block;
    AudioFormat m_format;
};

// The reader the system makes: open while it holds a file.
class tarnwickOpusAudioIO : public OpusAudioIO {
public:
    bool isOpen() const override { return m_block->holdsFile(); }
};

} // namespace TWAudio
