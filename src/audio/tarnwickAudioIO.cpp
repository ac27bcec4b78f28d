/*
 * Turns a sound file in one of three codings into a run of 16-bit samples, with the coding hidden
 * from the caller. open checks the header and makes the decoder that the signature asks for; read
 * and seek then both go through readFromFile, which picks the GSM, ADPCM or raw path and moves the
 * position on. Positions and sizes count decoded output bytes, not bytes in the file. Both
 * decoders keep state from call to call, half-delivered samples included, so they run forward
 * only, and going back means starting again at the first coded byte.
 */
#include "audio/tarnwickAudioIO.h"

#include "assets/IAssetDesc.h"
#include "assets/KeyAssetFile.h"
#include "audio/AudioDataSources.h"
#include "audio/AudioFiles.h"
#include "foundation/AppLog.h"

extern "C" {
#include <gsm.h>
}

#include <algorithm>
#include <cstring>

namespace TWAudio {

void throwNotOpened()
{
    throw AudioException("Audio file was not opened successfully", 0);
}

// ---- IMA ADPCM

const std::int16_t AdpcmDecoder::kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Codes of small magnitude (0 to 3) shrink the step by one entry, larger ones grow it by up to 8.
// The second half repeats the first because bit 8 of a code is only the sign.
const std::int8_t AdpcmDecoder::kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Adds the parts of the step that the code's low three bits select to the predictor, or subtracts
// them when bit 8 is set. From a fresh decoder, code 7 has step 7, so diff is 0 + 7 + 3 + 1 = 11;
// the predictor becomes 11 and the index 8, which makes the next step 16.
std::int16_t AdpcmDecoder::decode(std::uint8_t code)
{
    const int step = kStepTable[m_index];
    int diff = step >> 3;
    if (code & 4)
        diff += step;
    if (code & 2)
        diff += step >> 1;
    if (code & 1)
        diff += step >> 2;
    m_predictor = std::clamp(code & 8 ? m_predictor - diff : m_predictor + diff, -32768, 32767);
    // The clamp keeps the index inside the 89 entries of kStepTable for the next call.
    m_index = std::clamp(m_index + kIndexTable[code & 15], 0, 88);
    return static_cast<std::int16_t>(m_predictor);
}

// Works from the state that produce will start with, so it must be called before produce, with the
// same byte count. A fresh decoder asked for 5 bytes needs 3 samples, so 2 coded bytes; that
// leaves a carried byte and a pending nibble, and the next 5 bytes then need only 1 more.
std::uint32_t AdpcmDecoder::bytesNeeded(std::uint32_t bytes) const
{
    const std::uint32_t fromCarry = m_carry && bytes > 0 ? 1 : 0;
    const std::uint32_t samples = (bytes - fromCarry + 1) / 2;
    const std::uint32_t fromPending = m_phase == 1 ? 1 : 0;
    return samples > fromPending ? (samples - fromPending + 1) / 2 : 0;
}

std::uint32_t AdpcmDecoder::produce(const std::uint8_t* coded, std::uint32_t codedBytes, std::uint8_t* out,
                                    std::uint32_t bytes)
{
    std::uint32_t used = 0;
    std::uint32_t o = 0;
    if (m_carry && o < bytes) {
        out[o++] = m_carried;
        m_carry = false;
    }
    while (o < bytes) {
        std::uint8_t code = 0;
        if (m_phase == 1) {
            code = m_pending & 0x0F;
            m_phase = 0;
        } else {
            if (used >= codedBytes)
                break;
            m_pending = coded[used++];
            code = m_pending >> 4;
            m_phase = 1;
        }
        const auto sample = static_cast<std::uint16_t>(decode(code));
        out[o++] = static_cast<std::uint8_t>(sample & 0xFF);
        if (o < bytes) {
            out[o++] = static_cast<std::uint8_t>(sample >> 8);
        } else {
            // An odd byte count ends in the middle of a sample. Its high byte is kept and goes out
            // first on the next call, since the code has already changed the predictor and cannot
            // be decoded twice.
            m_carry = true;
            m_carried = static_cast<std::uint8_t>(sample >> 8);
        }
    }
    return used;
}

// ---- GSM

CGsm::CGsm() : m_gsm(gsm_create())
{
    if (!m_gsm)
        throw AudioException("CGsm: libgsm could not make a decoder", -1);
}

CGsm::~CGsm()
{
    gsm_destroy(m_gsm);
}

// Reads and decodes the frame numbered m_framesRead; with data at 100, frame 2 starts at 100 + 2 *
// 33 = 166. The counter and m_next change only after a successful decode, so after a failure the
// next call tries the same frame again.
bool CGsm::nextFrame(TW::AssetFileHandle& file, std::uint32_t dataOffset, const char* tag)
{
    const std::uint64_t offset =
        static_cast<std::uint64_t>(dataOffset) + static_cast<std::uint64_t>(PcmFile::kGsmFrameBytes) * m_framesRead;
    if (offset > 0xFFFFFFFFu)
        return false;
    const std::int32_t got =
        file.FileSeekRead(m_frame, PcmFile::kGsmFrameBytes, static_cast<std::uint32_t>(offset), tag);
    if (got != PcmFile::kGsmFrameBytes)
        return false;
    // libgsm refuses a frame whose magic nibble is wrong.
    if (gsm_decode(m_gsm, m_frame, m_samples) != 0)
        return false;
    ++m_framesRead;
    m_next = 0;
    return true;
}

bool CGsm::produce(TW::AssetFileHandle& file, std::uint32_t dataOffset, std::uint8_t* out, std::uint32_t bytes)
{
    std::uint32_t o = 0;
    if (m_carry && bytes > 0) {
        out[o++] = m_carried;
        m_carry = false;
    }
    while (bytes - o >= 2) {
        // m_next is -1 before the first frame and 160 once a frame is used up; both call for a new
        // one.
        if (m_next < 0 || m_next >= PcmFile::kGsmFrameSamples) {
            if (!nextFrame(file, dataOffset, "CGsm"))
                return false;
        }
        const auto sample = static_cast<std::uint16_t>(m_samples[m_next++]);
        out[o++] = static_cast<std::uint8_t>(sample & 0xFF);
        out[o++] = static_cast<std::uint8_t>(sample >> 8);
    }
    // One byte is left to write: the sample is split here, and its high byte waits for the next
    // call.
    if (o < bytes) {
        if (m_next < 0 || m_next >= PcmFile::kGsmFrameSamples) {
            if (!nextFrame(file, dataOffset, "CGsm2"))
                return false;
        }
        const auto sample = static_cast<std::uint16_t>(m_samples[m_next++]);
        out[o++] = static_cast<std::uint8_t>(sample & 0xFF);
        m_carried = static_cast<std::uint8_t>(sample >> 8);
        m_carry = true;
    }
    return true;
}

// ---- The ".pcm" reader

tarnwickAudioIO::tarnwickAudioIO() = default;

tarnwickAudioIO::~tarnwickAudioIO()
{
    close();
}

// "door_22k.wav" becomes "door_22k.wav.pcm" with no conversion. The length test comes first
// because size() - 8 would wrap on a shorter name.
TW::TWString tarnwickAudioIO::fileNameFor(const TW::TWString& name)
{
    TW::TWString fileName = name + ".pcm";
    // Resampled names ("..._22k.wav") are current already.
    if (name.size() >= 8 && name.compare(name.size() - 8, 4, "_22k") == 0)
        return fileName;
    TW::convertFileVer(fileName);
    return fileName;
}

void tarnwickAudioIO::openFile(const TW::TWString& fileName)
{
    TW::CountedPointer<TW::AssetFileHandle> file = openAudioFile(fileName);
    HeaderReader header(file, "AudioData_TW::OpenWaveFile - truncated header");
    char signature[4];
    header.bytes(signature, 4);
    const bool raw = std::memcmp(signature, "AUDO", 4) == 0;
    const bool gsm = std::memcmp(signature, "GSMA", 4) == 0;
    const bool adpcm = std::memcmp(signature, "ADPC", 4) == 0;
    if (!raw && !gsm && !adpcm)
        throw TW::IException(AudioFileError::Corrupt, "Invalid Signature.");
    if (header.u32be() > PcmFile::kMaxVersion)
        throw TW::IException(AudioFileError::Corrupt, "AudioData_TW::OpenWaveFile - version mismatch");
    // Values that are not used are still read, because each field is found only by reading past
    // the one before it.
    header.u32be();
    header.compact();
    header.u16(); // format tag
    const std::uint16_t channels = header.u16();
    const std::uint32_t rate = header.u32();
    header.u32(); // bytes per second
    header.u16(); // block align
    const std::uint16_t bits = header.u16();
    header.u16(); // extra size
    const std::uint32_t outputBytes = header.compact();
    const std::uint32_t dataOffset = header.compact();
    const std::uint64_t headerEnd = header.position();

    // A header that does not describe the bytes that follow it is corrupt: a
    // channel count of 0 divides by zero, and a short download plays silence for ever.
    const std::uint64_t fileSize = file->size();
    // An offset past the end counts as no coded bytes, as the subtraction would wrap; the check
    // below refuses such a file.
    const std::uint64_t coded = dataOffset <= fileSize ? fileSize - dataOffset : 0;
    // The file bytes needed to give outputBytes, rounded up to whole coded units. For 1000 output
    // bytes GSM needs 4 frames of 320 output bytes, so 132 file bytes, and ADPCM needs 250, as one
    // coded byte gives two samples. The sums are 64-bit so that a huge count in the header cannot
    // wrap and pass the check.
    std::uint64_t needed = outputBytes;
    if (gsm)
        needed = (static_cast<std::uint64_t>(outputBytes) + 2 * PcmFile::kGsmFrameSamples - 1) /
            (2 * PcmFile::kGsmFrameSamples) * PcmFile::kGsmFrameBytes;
    else if (adpcm)
        needed = (static_cast<std::uint64_t>(outputBytes) + 3) / 4;
    // Only raw data may be stereo: each decoder here yields a single run of samples, with no
    // separate state for a second channel.
    if (bits != 16 || channels < 1 || channels > ((raw) ? 2 : 1) || rate < 1 || rate > 192000 ||
        dataOffset < headerEnd || dataOffset > fileSize || needed > coded)
        throw TW::IException(AudioFileError::Corrupt, "AudioData_TW::OpenWaveFile - inconsistent header");

    if (adpcm)
        m_adpcm = std::make_unique<AdpcmDecoder>();
    if (gsm)
        m_gsm = std::make_unique<CGsm>();
    // Nothing is stored in the members until the header has passed every check above.
    m_format = {rate, static_cast<std::uint32_t>(bits / 8), channels, 0, 0};
    m_outputSize = m_remaining = outputBytes;
    m_dataOffset = dataOffset;
    m_position = 0;
    m_adpcmBytesRead = 0;
    m_file = file;
}

bool tarnwickAudioIO::open(const TW::TWString& name)
{
    m_name = name;
    const TW::TWString fileName = fileNameFor(name);
    // A failed attempt is followed by another only if fetchFile succeeds. The report gets the
    // number of attempts left: 2, 1, then 0, and after the last one no fetch is made.
    for (int attempt = 1; attempt <= PcmFile::kAttempts; ++attempt) {
        try {
            openFile(fileName);
            return true;
        } catch (const TW::IException& e) {
            // Drops whatever an attempt or an earlier open left behind, so that isOpen is false if
            // no attempt succeeds.
            m_adpcm.reset();
            m_gsm.reset();
            m_file.reset();
            reportCorruptFile(fileName, PcmFile::kAttempts - attempt, e);
            if (attempt < PcmFile::kAttempts && TW::IAssetDesc::fetchFile(TW::FileRef(fileName, 0, 0)))
                continue;
            audioTrace("==> %s Exception caught in AudioData_TW::openWaveFile! %d <==", fileName.c_str(), e.code());
            break;
        }
    }
    reportAudioError("Failed to open audio file:", 0);
    return false;
}

// m_outputSize and m_format stay as they were, so length still answers for the last file opened.
void tarnwickAudioIO::close()
{
    m_file.reset();
    m_adpcm.reset();
    m_gsm.reset();
    m_position = 0;
    m_remaining = 0;
}

// A decoder's state depends on all the codes before it, so new decoders must go together with a
// position of 0 and a coded byte count of 0. Resetting one without the others would decode from
// the wrong place.
void tarnwickAudioIO::rewindDecoders()
{
    if (m_adpcm)
        m_adpcm = std::make_unique<AdpcmDecoder>();
    if (m_gsm)
        m_gsm = std::make_unique<CGsm>();
    m_position = 0;
    m_remaining = m_outputSize;
    m_adpcmBytesRead = 0;
}

// On success produces exactly the bytes asked for. A failed GSM or ADPCM read answers 0 and leaves
// the position alone, while a failed raw read throws AudioException.
std::uint32_t tarnwickAudioIO::readFromFile(std::uint8_t* out, std::uint32_t bytes)
{
    if (bytes == 0)
        return 0;
    std::uint32_t produced = 0;
    if (m_gsm) {
        if (!m_gsm->produce(*m_file, m_dataOffset, out, bytes)) {
            TW_LOG(TW::LogLevel::Warning, "Audio", "AudioData_TW", "readFromFile",
                   "CGsm: a frame of " << m_name << " could not be read or decoded");
            return 0;
        }
        produced = bytes;
    } else if (m_adpcm) {
        const std::uint32_t need = m_adpcm->bytesNeeded(bytes);
        if (m_scratch.size() < need)
            m_scratch.resize(need);
        const std::uint64_t offset = static_cast<std::uint64_t>(m_dataOffset) + m_adpcmBytesRead;
        // The carried byte or the pending nibble can be enough for a small request; then nothing
        // is read from the file.
        if (need > 0) {
            if (offset > 0xFFFFFFFFu)
                return 0;
            const std::int32_t got = m_file->FileSeekRead(m_scratch.data(), static_cast<std::int32_t>(need),
                                                          static_cast<std::uint32_t>(offset), "twAudioIO:ADPCM");
            if (got != static_cast<std::int32_t>(need))
                return 0;
        }
        m_adpcmBytesRead += m_adpcm->produce(m_scratch.data(), need, out, bytes);
        produced = bytes;
    } else {
        // Raw data has one file byte per output byte, so the position serves as the file offset
        // too.
        const std::uint64_t offset = static_cast<std::uint64_t>(m_dataOffset) + m_position;
        const std::int32_t got = offset > 0xFFFFFFFFu
            ? 0
            : m_file->FileSeekRead(out, static_cast<std::int32_t>(bytes), static_cast<std::uint32_t>(offset),
                                   "twAudioIO:GSM=ADPCM=false");
        if (got != static_cast<std::int32_t>(bytes))
            throw AudioException("AudioData_TW::readFromFile CGsm::SeekRead() failed  m_bGSM=false", -1);
        produced = bytes;
    }
    m_position += produced;
    m_remaining -= std::min(produced, m_remaining);
    return produced;
}

// The answer is true even at the end of the data, so a caller sees the end by frames coming back
// as 0. With 2-byte frames and 10 bytes remaining, a request for 8 frames gives 5.
bool tarnwickAudioIO::read(std::uint32_t& frames, AudioBlock& block)
{
    if (!m_file)
        throwNotOpened();
    const std::uint32_t frameSize = std::max(m_format.frameSize(), 1u);
    const std::uint64_t wanted = static_cast<std::uint64_t>(frameSize) * frames;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_remaining, wanted));
    const std::uint32_t produced = readFromFile(static_cast<std::uint8_t*>(block.entries[0].data), n);
    frames = produced / frameSize;
    return true;
}

// Moves forward by decoding and discarding, for raw files as well, so the cost grows with the
// distance. A target behind the position starts over from the beginning of the data.
bool tarnwickAudioIO::seek(std::uint32_t frame)
{
    if (!m_file)
        throwNotOpened();
    const std::uint64_t target64 = static_cast<std::uint64_t>(frame) * std::max(m_format.frameSize(), 1u);
    // A frame past the end lands on the end. Clearing the lowest bit keeps the target on a whole
    // sample, so no half sample is left in a decoder.
    const auto target = static_cast<std::uint32_t>(std::min<std::uint64_t>(target64, m_outputSize)) & ~1u;
    if (target == m_position)
        return true;
    if (target < m_position)
        rewindDecoders();
    if (frame > 0) {
        std::vector<std::uint8_t> drop(65536);
        while (m_position < target) {
            // Steps of at most the buffer size: 150000 bytes go as 65536, 65536 and 18928.
            const std::uint32_t step = std::min<std::uint32_t>(target - m_position, 65536);
            // Without this exit a frame that cannot be decoded would keep the loop running for
            // ever, as the position no longer moves.
            if (readFromFile(drop.data(), step) == 0)
                break;
        }
    }
    return true;
}

std::uint32_t tarnwickAudioIO::length()
{
    // Before the first successful open the size is 0, and the minimum of 1 keeps the division
    // valid.
    return m_outputSize / std::max(m_format.frameSize(), 1u);
}

bool tarnwickAudioIO::getFormat(AudioFormat& format)
{
    if (!m_file)
        throwNotOpened();
    format = m_format;
    return true;
}

// ---- The ".pcm" source

AudioDataSource_tarnwick::AudioDataSource_tarnwick(const TW::TWString& fileName, const AudioFormat& requested,
                                                   std::int32_t loopMode)
    : AudioDataSource_FileCB(std::make_unique<tarnwickAudioIO>(), fileName, requested, loopMode)
{
}

} // namespace TWAudio
