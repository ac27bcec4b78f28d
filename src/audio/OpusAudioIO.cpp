/*
 * Opens a container of fixed-size Opus packets and hands out its sound as a stream of mono 16-bit
 * bytes. Opening checks the whole header before any member changes, then creates the decoder and
 * the buffers that read() works with. read() serves bytes kept from an earlier packet first,
 * decodes whole packets for the rest and keeps the surplus. seek() moves the same counters to a
 * packet a little before the target and discards output through read(). The frame-based reader on
 * top converts between frames and bytes and has to be opened before it is read.
 */
#include "audio/OpusAudioIO.h"

#include "audio/AudioDataSources.h"
#include "audio/AudioFiles.h"
#include "audio/tarnwickAudioIO.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace TWAudio {

namespace {

// Frame lengths in tenths of a millisecond, and the packet bytes of 16 kbit/s.
struct FrameCode {
    std::int32_t code;
    std::uint32_t tenthsMs;
    std::uint32_t defaultBytes;
};
constexpr FrameCode kFrameCodes[] = {{5001, 25, 5},   {5002, 50, 10},  {5003, 100, 20},
                                     {5004, 200, 40}, {5005, 400, 80}, {5006, 600, 120}};

const FrameCode* frameCode(std::int32_t code)
{
    for (const FrameCode& f : kFrameCodes)
        if (f.code == code)
            return &f;
    return nullptr;
}

} // namespace

// Code 5004 at 48000 Hz gives 48000 x 200 / 10000 = 960 samples. The product is taken in 64 bits
// because a large rate from a damaged header would overflow 32 bits before the division.
std::uint32_t OpusContainerBlockIO::frameSamplesFor(std::int32_t code, std::uint32_t rate)
{
    const FrameCode* f = frameCode(code);
    // The rate times the frame's length: the samples libopus gives for one packet.
    return f ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * f->tenthsMs / 10000) : 0;
}

std::uint32_t OpusContainerBlockIO::defaultPacketBytes(std::int32_t code)
{
    const FrameCode* f = frameCode(code);
    return f ? f->defaultBytes : 0;
}

// Only the first underscore counts: "line_32" gives 32000, while "line_a_32" compares "_a_32" and
// gives 16000.
std::int32_t OpusContainerBlockIO::writingBitrateFor(const TW::TWString& name)
{
    const std::size_t at = name.find('_');
    return at != TW::TWString::npos && name.compare(at, TW::TWString::npos, "_32") == 0 ? 32000 : 16000;
}

OpusContainerBlockIO::OpusContainerBlockIO() = default;

OpusContainerBlockIO::~OpusContainerBlockIO()
{
    close();
}

// Runs from close() and after each failed opening attempt. The pointers are nulled after the
// destroy calls, so a second call finds nothing to free.
void OpusContainerBlockIO::freeCodec()
{
    if (m_decoder)
        opus_decoder_destroy(m_decoder);
    if (m_encoder)
        opus_encoder_destroy(m_encoder);
    m_decoder = nullptr;
    m_encoder = nullptr;
    m_packet.clear();
    m_decoded.clear();
    m_decodedBytes.clear();
    m_leftoverBytes.clear();
    m_leftover = 0;
}

void OpusContainerBlockIO::openFile(const TW::TWString& fileName)
{
    TW::CountedPointer<TW::AssetFileHandle> file = openAudioFile(fileName);
    HeaderReader header(file, "OpusContainerBlockIO::OpenForReading - truncated header");
    char signature[4];
    header.bytes(signature, 4);
    if (std::memcmp(signature, "OPUS", 4) != 0)
        throw TW::IException(AudioFileError::Corrupt, "Invalid Opus Signature.");
    const std::uint32_t version = header.u32be();
    if (version > OpsFile::kMaxVersion)
        throw TW::IException(AudioFileError::Corrupt, "OpusContainerBlockIO::OpenForReading - audio version mismatch");
    header.u32be();
    header.compact();
    WaveFormatBlock wave;
    wave.formatTag = header.u16();
    wave.channels = header.u16();
    wave.sampleRate = header.u32();
    wave.avgBytesPerSec = header.u32();
    wave.blockAlign = header.u16();
    wave.bitsPerSample = header.u16();
    wave.extraSize = header.u16();
    OpusEncoderSettings settings;
    for (std::int32_t& s : settings)
        s = header.i32();
    header.compact();
    const std::uint32_t packetBytes = header.u32();
    std::uint32_t packetSize = version >= 65540 ? header.u32() : 0;
    const std::uint32_t dataOffset = header.compact();
    // Taken after the last header field, so that a data offset pointing back into the header can
    // be turned down below.
    const std::uint64_t headerEnd = header.position();

    const std::int32_t code = settings[6];
    // A negative rate becomes 0, which gives 0 samples per frame and so fails the header check
    // below.
    const auto decoderRate = static_cast<std::uint32_t>(std::max(settings[1], 0));
    const std::uint32_t frameSamples = frameSamplesFor(code, decoderRate);
    // Without a stored size the frame length decides. Version 65539 scales it by the bitrate: code
    // 5004 at 32000 gives 40 x 2 = 80 bytes. A later version that stores 0 gets the unscaled
    // default.
    if (packetSize == 0) {
        packetSize = defaultPacketBytes(code);
        if (version == 65539) {
            const std::int32_t bitrate = settings[0];
            packetSize *= bitrate == 32000 ? 2 : bitrate == 48000 ? 3 : bitrate == 64000 ? 4 : 1;
        }
    }
    const std::uint64_t fileSize = file->size();
    // Whole packets only; a shorter tail is not counted. With 4000 packet bytes, 40 per packet and
    // 960 samples each, there are 100 packets and 100 x 960 x 2 = 192000 output bytes.
    const std::uint64_t packets = packetSize ? packetBytes / packetSize : 0;
    const std::uint64_t output = packets * frameSamples * 2;
    // A header that cannot be decoded as it stands is corrupt: packets larger
    // than the packet buffer, past the end of the file, or of no known length.
    if (frameSamples == 0 || wave.bitsPerSample != 16 || packetSize == 0 || packetSize > OpsFile::kPacketLimit ||
        dataOffset < headerEnd || static_cast<std::uint64_t>(dataOffset) + packetBytes > fileSize ||
        output > 0xFFFFFFFFu)
        throw TW::IException(AudioFileError::Corrupt, "OpusContainerBlockIO::OpenForReading - inconsistent header");

    int error = OPUS_OK;
    // libopus takes only 8000, 12000, 16000, 24000 and 48000 Hz, so a header rate such as 44100
    // ends here as a corrupt file.
    OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(decoderRate), 1, &error);
    if (error != OPUS_OK || !decoder) {
        if (decoder)
            opus_decoder_destroy(decoder);
        throw TW::IException(AudioFileError::Corrupt,
                             "OpusContainerBlockIO::OpenForReading - the decoder refuses the rate");
    }
    // Members are set only from here on, once nothing in the header can be refused any more.
    m_decoder = decoder;
    m_wave = wave;
    m_settings = settings;
    m_frameSamples = frameSamples;
    // Room for three frames per decode call; libopus returns an error for a packet that decodes to
    // more than the room it is given.
    m_decodeLimit = 3 * frameSamples;
    m_decoderRate = decoderRate;
    m_decoderChannels = 1;
    m_packetLimit = OpsFile::kPacketLimit;
    m_packetSize = packetSize;
    m_outputSize = m_outputRemaining = static_cast<std::uint32_t>(output);
    m_outputPosition = 0;
    m_packetBytes = packetBytes;
    m_packetRemaining = packetBytes;
    m_consumed = 0;
    m_dataOffset = dataOffset;
    // The output is described as one channel of two-byte samples whatever the wave block says,
    // because the decoder was created for one channel. The block's own channels and sample width
    // go into m_fileFormat.
    m_outputFormat = {wave.sampleRate, 2, 1, 0, 0};
    m_fileFormat = {wave.sampleRate, static_cast<std::uint32_t>(wave.bitsPerSample / 8), wave.channels, 0,
                    static_cast<std::uint8_t>(wave.channels > 1)};
    m_packet.assign(m_packetLimit, 0);
    m_decoded.assign(m_decodeLimit, 0);
    m_decodedBytes.assign(static_cast<std::size_t>(m_decodeLimit) * 2, 0);
    m_leftoverBytes.assign(static_cast<std::size_t>(m_decodeLimit) * 2, 0);
    m_leftover = 0;
    m_samplesDecoded = 0;
    m_packetCount = static_cast<std::uint32_t>(packets);
    m_file = file;
    // Set last: an attempt that throws an IException leaves the mode Closed, and the opening can
    // be tried again.
    m_mode = Reading;
}

bool OpusContainerBlockIO::OpenForReading(const TW::TWString& name)
{
    if (m_mode != Closed || name.empty())
        return false;
    const TW::TWString fileName = name + ".ops";
    // Each failure drops the decoder, buffers and file before the next attempt and reports how
    // many attempts are left: 2, 1, then 0. Only IException is retried; other exceptions pass to
    // the caller.
    for (int attempt = 1; attempt <= OpsFile::kAttempts; ++attempt) {
        try {
            openFile(fileName);
            return true;
        } catch (const TW::IException& e) {
            freeCodec();
            m_file.reset();
            reportCorruptFile(fileName, OpsFile::kAttempts - attempt, e);
        }
    }
    reportAudioError("Failed to open audio file:", 0);
    return false;
}

bool OpusContainerBlockIO::OpenForWriting(const TW::TWString& name)
{
    if (m_mode != Closed || name.empty())
        return false;
    m_mode = Writing;
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !m_encoder) {
        audioTrace("OpusBlockIO::OpenForWriting: %s", opus_strerror(error));
        if (m_encoder)
            opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
        m_file.reset();
        return false;
    }
    m_writingBitrate = writingBitrateFor(name);
    opus_encoder_ctl(m_encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(m_writingBitrate));
    // With variable bitrate off, packets of equal duration come out in equal sizes, which
    // addressing by packet number depends on.
    opus_encoder_ctl(m_encoder, OPUS_SET_VBR(0));
    m_decoderChannels = 1;
    m_decoderRate = 24000;
    m_frameSamples = 1920;
    m_decodeLimit = 11520;
    m_packetLimit = 7656;
    m_packetSize = 80;
    m_packet.assign(m_packetLimit, 0);
    m_decoded.assign(m_decodeLimit, 0);
    return false;
}

// The destructor calls this as well, so it has to bear being run twice.
void OpusContainerBlockIO::close()
{
    m_file.reset();
    freeCodec();
    m_outputPosition = 0;
    m_outputRemaining = 0;
    m_outputSize = 0;
    m_consumed = 0;
}

// Answers false with given at 0 at the end of the sound, or when a packet cannot be read or
// decoded. A request for 0 bytes before the end answers true with given 0.
bool OpusContainerBlockIO::read(std::uint32_t wanted, void* destination, std::uint32_t& given)
{
    given = 0;
    if (m_mode != Reading || !m_file || !m_decoder)
        return false;
    if (m_outputPosition >= m_outputSize && m_leftover == 0)
        return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    // m_outputRemaining falls when a packet is decoded, not when its bytes are delivered, so the
    // kept bytes have to be added back to find what the caller can still get.
    const std::uint32_t total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(m_outputRemaining) + m_leftover, wanted));
    std::uint32_t copied = 0;
    if (m_leftover > 0) {
        const std::uint32_t n = std::min(m_leftover, total);
        std::memcpy(out, m_leftoverBytes.data(), n);
        copied = n;
        m_leftover -= n;
        if (m_leftover > 0) {
            // The rest moves to the front because the next read copies from the start of the
            // buffer; the two ranges can overlap, hence memmove.
            std::memmove(m_leftoverBytes.data(), m_leftoverBytes.data() + n, m_leftover);
            given = copied;
            return true;
        }
    }
    if (copied == total) {
        given = copied;
        return true;
    }
    const std::uint32_t frameBytes = m_frameSamples * 2;
    // Rounded up to whole packets, with one extra when the request divides evenly. For 4000 bytes
    // and 1920 per frame it is 2 + 1 = 3 packets: 5760 bytes are decoded and 1760 wait in
    // m_leftoverBytes.
    std::uint32_t packets = (total - copied) / frameBytes + 1;
    packets = std::min(packets, m_packetSize ? m_packetRemaining / m_packetSize : 0);
    for (std::uint32_t p = 0; p < packets; ++p) {
        const std::uint64_t offset = static_cast<std::uint64_t>(m_dataOffset) + m_consumed;
        // The file call takes a 32-bit offset; one beyond that counts as a failed read instead of
        // wrapping to an earlier place in the file.
        const std::int32_t length = offset > 0xFFFFFFFFu
            ? 0
            : m_file->FileSeekRead(m_packet.data(), static_cast<std::int32_t>(m_packetSize),
                                   static_cast<std::uint32_t>(offset));
        if (length <= 0)
            return false;
        const int samples =
            opus_decode(m_decoder, m_packet.data(), length, m_decoded.data(), static_cast<int>(m_decodeLimit), 0);
        if (samples < 0)
            return false;
        const auto decodedBytes = static_cast<std::uint32_t>(samples) * 2;
        m_samplesDecoded += static_cast<std::uint32_t>(samples);
        m_consumed += static_cast<std::uint32_t>(length);
        // Clamped, as is the output count below, so that the unsigned counters cannot wrap past
        // zero.
        m_packetRemaining -= std::min(static_cast<std::uint32_t>(length), m_packetRemaining);
        m_outputPosition += decodedBytes;
        m_outputRemaining -= std::min(decodedBytes, m_outputRemaining);
        // Little-endian 16-bit samples; what does not fit waits for the next read.
        std::uint8_t* le = m_decodedBytes.data();
        for (int i = 0; i < samples; ++i) {
            // The unsigned copy keeps the bit pattern of negative samples: -2 becomes 0xFFFE and
            // is stored as FE FF.
            const auto s = static_cast<std::uint16_t>(m_decoded[static_cast<std::size_t>(i)]);
            le[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
            le[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
        }
        const std::uint32_t take = std::min(decodedBytes, total - copied);
        std::memcpy(out + copied, le, take);
        copied += take;
        const std::uint32_t rest = decodedBytes - take;
        if (rest > 0) {
            if (m_leftoverBytes.size() < m_leftover + rest)
                m_leftoverBytes.resize(m_leftover + rest);
            std::memcpy(m_leftoverBytes.data() + m_leftover, le + take, rest);
            m_leftover += rest;
        }
    }
    given = copied;
    return true;
}

// Restarts at a packet boundary ahead of the target and throws away the decoded bytes up to it.
// Needs an open file.
int OpusContainerBlockIO::seek(std::uint32_t sample, bool flag)
{
    if (m_mode != Reading || !m_decoder || flag || sample == m_samplesDecoded)
        return 3841;
    // 3840 samples are 80 ms at 48000 Hz. Opus predicts from earlier packets, so the decoder needs
    // some of them to settle before its output is used.
    const std::uint32_t preRoll = m_decoderRate == 48000 ? 3840 : 1920;
    const std::uint32_t totalSamples = m_outputSize / 2;
    sample = std::min(sample, totalSamples);
    std::uint32_t start = 0;
    if (sample > preRoll && m_frameSamples > 0) {
        // With 960-sample frames at 48000 Hz, a target of 10000 gives (10000 - 3840) / 960 = 6, so
        // decoding starts at packet 6, sample 5760. With 40-byte packets that is 240 bytes into
        // the data. A target within the pre-roll starts at packet 0.
        start = m_frameSamples * ((sample - preRoll) / m_frameSamples);
        const std::uint64_t consumed = static_cast<std::uint64_t>(start / m_frameSamples) * m_packetSize;
        m_consumed = static_cast<std::uint32_t>(std::min<std::uint64_t>(consumed, m_packetBytes));
    } else {
        m_consumed = 0;
    }
    // The decoder is not reset: it runs over the pre-roll before the target.
    m_samplesDecoded = start;
    // The output counters are in bytes, two for each mono sample.
    m_outputPosition = 2 * start;
    m_outputRemaining = m_outputSize - std::min(m_outputSize, 2 * start);
    m_packetRemaining = m_packetBytes - m_consumed;
    // Bytes kept from the old position have to go before the loop below, since read() would
    // deliver them first.
    m_leftover = 0;
    // Continuing the example, 2 x (10000 - 5760) = 8480 bytes are dropped. read() decodes five
    // packets, 9600 bytes, for them and keeps the last 1120, so the next read begins exactly at
    // the target.
    std::uint32_t drop = 2 * (sample - start);
    std::vector<std::uint8_t> scratch(std::min<std::uint32_t>(drop, 65536));
    bool result = true;
    while (drop > 0) {
        std::uint32_t given = 0;
        result = read(std::min<std::uint32_t>(drop, static_cast<std::uint32_t>(scratch.size())), scratch.data(), given);
        // read() can answer true and give nothing once the packets run out; without the second
        // test the loop would not end.
        if (!result || given == 0)
            break;
        drop -= given;
    }
    return static_cast<int>(result) | 1;
}

// ---- OpusAudioIO

OpusAudioIO::OpusAudioIO() : m_block(std::make_unique<OpusContainerBlockIO>()) { }

OpusAudioIO::~OpusAudioIO()
{
    if (m_block)
        m_block->close();
}

bool OpusAudioIO::open(const TW::TWString& name)
{
    if (!m_block->OpenForReading(name)) {
        audioTrace("OpusAudioIO::OpenForReading -- Failed to open [%s]", name.c_str());
        return false;
    }
    m_format = m_block->outputFormat();
    return true;
}

void OpusAudioIO::close()
{
    m_block->close();
}

// frames holds the request on entry and the delivered count on return. The block's own result is
// not looked at: given stays 0 when it fails, and that alone makes the answer false.
bool OpusAudioIO::read(std::uint32_t& frames, AudioBlock& block)
{
    if (!m_block->holdsFile())
        throwNotOpened();
    // At least 1, because the format can be replaced through setFormat() and this value divides
    // below.
    const std::uint32_t frameSize = std::max(m_format.frameSize(), 1u);
    std::uint32_t given = 0;
    m_block->read(frames * frameSize, block.entries[0].data, given);
    frames = given / frameSize;
    return given > 0;
}

bool OpusAudioIO::seek(std::uint32_t frame)
{
    return m_block->seek(frame, false) != 0;
}

std::uint32_t OpusAudioIO::length()
{
    return m_block->outputSize() / std::max(m_format.frameSize(), 1u);
}

// ---- The ".ops" source

AudioDataSource_tarnwickOpus::AudioDataSource_tarnwickOpus(const TW::TWString& fileName, const AudioFormat& requested,
                                                           std::int32_t loopMode)
    : AudioDataSource_FileCB(std::make_unique<tarnwickOpusAudioIO>(), fileName, requested, loopMode)
{
}

} // namespace TWAudio
