// The ".pcm" and ".ops" readers and their sources, over a folder read as the
// store of the search path "default", with a fetcher that counts its calls.
#include "AudioTestSupport.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "audio/AudioDataSources.h"
#include "audio/AudioFiles.h"
#include "audio/SoundFileHeaders.h"
#include "audio/tarnwickAudioIO.h"
#include "support/TempDir.h"

#include <opus.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace TWTest;

namespace {

// Writes each sample low byte first, whatever the byte order of the machine. The cast to an
// unsigned type comes before the shift, so a negative sample gives its plain bit pattern: -2 is
// 0xFFFE and becomes the bytes FE FF.
std::string le16Samples(const std::vector<std::int16_t>& samples)
{
    std::string out;
    for (std::int16_t s : samples) {
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF));
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

// Starts at phase zero, so the first sample is 0. The peak of 12000 stays well inside the 16-bit
// range, which leaves the lossy codecs room to overshoot without clipping.
std::vector<std::int16_t> sine(std::size_t n, double hz, double rate)
{
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
    return s;
}

// n constant-bitrate packets of a 48 kHz tone, 20 ms each, all of one size.
std::string opusPackets(int n, int bitrate, std::uint32_t& packetSize)
{
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    // The packet size follows from this rate: 16000 bit/s is 2000 bytes a second, and 20 ms of
    // that is 40 bytes. At 48000 bit/s it is 120 bytes. The tests below rely on both numbers.
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    // Without this the packets would differ in length, and one packetSize could not describe them
    // all. The readers find packet k by multiplying, so equal sizes are part of the test data's
    // contract.
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    const std::vector<std::int16_t> pcm = sine(960 * static_cast<std::size_t>(n), 440, 48000);
    std::string out;
    packetSize = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char packet[4000];
        const int len = opus_encode(enc, pcm.data() + 960 * i, 960, packet, sizeof packet);
        // Overwritten on each turn; the last length stands for all of them because the bitrate is
        // constant. With n of 0 it stays 0.
        packetSize = static_cast<std::uint32_t>(len);
        out.append(reinterpret_cast<char*>(packet), static_cast<std::size_t>(len));
    }
    opus_encoder_destroy(enc);
    return out;
}

// Fixture with two folders in the temporary directory: "st" is the store the readers search,
// "good" lies outside it and holds replacements. A reader can reach a file in "good" only after
// the fetcher has copied it over, so a test decides with put() what the first attempt sees and
// what a fetch would bring.
class SoundFiles : public TempDir {
protected:
    void SetUp() override
    {
        // The base class goes first, since the folders made next lie under the directory it sets
        // up.
        TempDir::SetUp();
        sh("mkdir -p " + shellQuote(path("st")) + " " + shellQuote(path("good")));
        // Whatever the search path held before is dropped, so that the names in these tests are
        // looked up in "st" alone.
        TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
        TW::AssetStore::addStoreToPath(TW::makeCounted<TW::ASFileSystem>(path("st"), 1000),
                                       TW::AssetStore::DefaultPath);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the store leaves the search path before the folder under it goes
        // away.
        TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
        TempDir::TearDown();
    }
    // Replaces a file of the same name. Pass "good" as the folder to leave the bytes for the
    // fetcher instead of showing them to the reader.
    void put(const std::string& name, const std::string& bytes, const char* folder = "st")
    {
        writeFile(std::string(folder) + "/" + name, bytes);
    }
    // A fetcher that counts and, with a good copy waiting, puts it into the store.
    TW::ScopedInstall<TW::IAssetDesc::FileFetcher> fetcher{
        &TW::IAssetDesc::setFileFetcher, [this](const TW::FileRef& ref) {
            ++fetches;
            fetched.push_back(ref.name);
            const std::string good = path("good") + "/" + ref.name;
            // Opening the stream serves as the test for existence. Without a waiting copy the
            // store keeps the bytes it had.
            if (std::ifstream(good).good())
                sh("cp " + shellQuote(good) + " " + shellQuote(path("st") + "/" + ref.name));
            // The answer does not depend on whether anything was copied. True with no good copy
            // makes a reader try the same bad bytes again; false tells it that no new file came.
            return fetchAnswers;
        }};
    int fetches = 0;
    bool fetchAnswers = true;
    std::vector<TW::TWString> fetched;
    ErrorReports errors;
};

// Builds a complete uncompressed file. The output size in the header is two bytes a sample, so
// 22050 samples declare 44100 bytes, exactly what follows the header.
std::string rawPcm(const std::vector<std::int16_t>& samples, std::uint32_t rate = 22050)
{
    PcmHeaderFields f;
    f.sampleRate = rate;
    f.outputBytes = static_cast<std::uint32_t>(samples.size() * 2);
    return pcmHeader(f) + le16Samples(samples);
}

} // namespace

// Each row spoils a valid file in one place, so a refusal can be put down to that one change. A
// refused row must leave exactly two reports: the reason, then the closing line.
TEST_F(SoundFiles, PcmHeaderTable)
{
    const std::vector<std::int16_t> samples = sine(2205, 440, 22050);
    const std::string payload = le16Samples(samples);
    // The size is filled in before the change is applied, so a row may override any field, and the
    // payload stays the same for all of them.
    auto file = [&](auto change) {
        PcmHeaderFields f;
        f.outputBytes = static_cast<std::uint32_t>(payload.size());
        change(f);
        return pcmHeader(f) + payload;
    };
    const std::string good = file([](PcmHeaderFields&) {});
    // The text in caught is looked for inside the first report, not compared with the whole of it.
    // It also decides the expected result, because null means that the file opens.
    const struct {
        const char* name;
        std::string bytes;
        const char* caught; // null: opens
    } rows[] = {
        {"good", good, nullptr},
        {"version 65540", file([](PcmHeaderFields& f) { f.version = 65540; }), nullptr},
        {"stereo raw", file([](PcmHeaderFields& f) { f.channels = 2; }), nullptr},
        {"missing", "", "code(0x1000)"},
        {"empty", "<empty>", "code(0x1000)"},
        {"signature", file([](PcmHeaderFields& f) { f.signature = "WAVE"; }), "'Invalid Signature.'"},
        {"version 65541", file([](PcmHeaderFields& f) { f.version = 65541; }),
         "'AudioData_TW::OpenWaveFile - version mismatch'"},
        {"no channels", file([](PcmHeaderFields& f) { f.channels = 0; }), "inconsistent header"},
        {"three channels", file([](PcmHeaderFields& f) { f.channels = 3; }), "inconsistent header"},
        {"8 bits", file([](PcmHeaderFields& f) { f.bitsPerSample = 8; }), "inconsistent header"},
        {"rate 0", file([](PcmHeaderFields& f) { f.sampleRate = 0; }), "inconsistent header"},
        {"rate 192001", file([](PcmHeaderFields& f) { f.sampleRate = 192001; }), "inconsistent header"},
        {"offset inside the header", file([](PcmHeaderFields& f) { f.dataOffset = 20; }), "inconsistent header"},
        {"offset past the end", file([](PcmHeaderFields& f) { f.dataOffset = 100000; }), "inconsistent header"},
        {"a truncated download", good.substr(0, good.size() - 100), "inconsistent header"},
        {"a header cut short", good.substr(0, 20), "truncated header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index goes into the name, so every row has a file of its own. The "missing"
        // row in particular must not find what an earlier row left behind.
        const std::string name = std::string("h") + std::to_string(&row - rows);
        // An empty string in the table means that no file is written, so a file of zero length
        // needs this marker. Both cases end in the same code, but they get there from different
        // states of the store.
        if (row.bytes == "<empty>")
            put(name + ".pcm", "");
        else if (!row.bytes.empty())
            put(name + ".pcm", row.bytes);
        fetches = 0;
        // With the fetcher answering false the reader gives up after its first attempt. That is
        // why one fetch and one "(2)" report are expected below, rather than the full countdown.
        fetchAnswers = false;
        // The reports pile up over the whole test, so the count before opening marks where this
        // row's own reports begin.
        const std::size_t reportsBefore = errors.texts().size();
        tarnwickAudioIO reader;
        const bool opened = reader.open(name.c_str());
        EXPECT_EQ(opened, row.caught == nullptr);
        const std::vector<std::string> texts = errors.texts();
        const std::vector<std::string> reports(texts.begin() + static_cast<long>(reportsBefore), texts.end());
        if (opened) {
            EXPECT_TRUE(reports.empty());
            // For uncompressed data the output is the payload itself: 2205 samples, 4410 bytes.
            EXPECT_EQ(reader.outputSize(), payload.size());
            continue;
        }
        // An assertion that stops the test, because the lines below index both reports.
        ASSERT_EQ(reports.size(), 2u);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(reports[0].rfind("Corrupt File " + name + ".pcm (2)! Caught IException: ", 0), 0u) << reports[0];
        EXPECT_NE(reports[0].find(row.caught), std::string::npos) << reports[0];
        EXPECT_EQ(reports[1], "Failed to open audio file:");
        EXPECT_EQ(errors.codes().back(), 0);
        EXPECT_EQ(fetches, 1);
    }
}

// The number in a report counts down the attempts left: 2, 1, 0. A fetch comes between two
// attempts and none after the last, hence three attempts but two fetches.
TEST_F(SoundFiles, ACorruptPcmIsFetchedBetweenItsThreeAttempts)
{
    const std::vector<std::int16_t> samples = sine(4410, 440, 22050);
    put("v.pcm", "junk that is no sound file");
    // A fetch that brings nothing better: three attempts, two fetches.
    EXPECT_FALSE(tarnwickAudioIO().open("v"));
    EXPECT_EQ(fetches, 2);
    // Three reports of a corrupt file and the closing line. The first of them, "(2)", is covered
    // by the header table.
    ASSERT_EQ(errors.texts().size(), 4u);
    EXPECT_EQ(errors.texts()[1].rfind("Corrupt File v.pcm (1)! Caught ", 0), 0u);
    EXPECT_EQ(errors.texts()[2].rfind("Corrupt File v.pcm (0)! Caught ", 0), 0u);

    // A fetch that brings a good copy: the second attempt opens it.
    put("v.pcm", rawPcm(samples), "good");
    fetches = 0;
    // The junk is still in the store when this opens. The first attempt fails on it, the single
    // fetch copies the good file over it, and the second attempt reads that.
    Ref<IAudioDataSource> source(new AudioDataSource_tarnwick("v", AudioFormat{}, 0));
    EXPECT_TRUE(source->isOpen());
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(fetched.back(), "v.pcm");
    // 4410 samples of two bytes are 8820 bytes, and 4410 / 22050 is 0.2 seconds.
    EXPECT_EQ(source->getPlayBytes(), 8820u);
    EXPECT_FLOAT_EQ(source->getDuration(), 0.2f);
}

// The conversion is sensitive to case: "_22K" is taken out of the name while "_22k" stays. The
// ".pcm" is appended to the whole name and does not replace an extension, so "x.wav" becomes
// "x.wav.pcm".
TEST_F(SoundFiles, NamesGoThroughTheOldNameConversionUnlessResampled)
{
    const struct {
        const char* name;
        const char* file;
    } rows[] = {{"voice_22k.wav", "voice_22k.wav.pcm"},
                {"voice_22K.wav", "voice.wav.pcm"},
                {"a", "a.pcm"},
                {"x.wav", "x.wav.pcm"}};
    for (const auto& row : rows)
        EXPECT_EQ(tarnwickAudioIO::fileNameFor(row.name), row.file) << row.name;
}

// Shows that the high nibble is decoded first. From step 7, nibble 7 adds 7 + 3 + 1 = 11 and moves
// the index from 0 to 8, where the step is 16. Nibble 0 then adds 16 / 8 = 2, giving 13, and
// lowers the index to 7. With the nibbles swapped the first sample would be 0.
TEST(Adpcm, TheFirstByte0x70GivesElevenAndThirteen)
{
    AdpcmDecoder decoder;
    const std::uint8_t coded[] = {0x70};
    std::uint8_t out[4];
    // The result is the number of coded bytes used, not of output bytes: one byte gives two
    // samples, four bytes of output.
    EXPECT_EQ(decoder.produce(coded, 1, out, 4), 1u);
    EXPECT_EQ(static_cast<std::int16_t>(out[0] | out[1] << 8), 11);
    EXPECT_EQ(static_cast<std::int16_t>(out[2] | out[3] << 8), 13);
    EXPECT_EQ(decoder.index(), 7);
}

// Decodes the same five bytes twice, once in a single call and once in uneven pieces. The pieces
// end at output bytes 3, 4, 9, 16 and 20. The stops at 3 and 9 cut a sample in half, and the one
// at 9 also falls among the four output bytes of the third coded byte, so the decoder has to carry
// what is left over.
TEST(Adpcm, OddByteCountsCarryTheHighByteIntoTheNextCall)
{
    AdpcmDecoder straight;
    AdpcmDecoder pieces;
    const std::uint8_t coded[] = {0x70, 0x3C, 0x99, 0x0F, 0xA5};
    std::uint8_t whole[20];
    straight.produce(coded, 5, whole, 20);
    std::uint8_t parts[20];
    std::uint32_t used = 0;
    std::uint32_t at = 0;
    for (std::uint32_t n : {3u, 1u, 5u, 7u, 4u}) {
        // Asked anew before every call, because the answer depends on what the decoder still
        // holds. The request for one byte after the first three is met from the carried high byte.
        const std::uint32_t need = pieces.bytesNeeded(n);
        used += pieces.produce(coded + used, need, parts + at, n);
        at += n;
    }
    // The total shows that no coded byte was skipped or fed in twice at a cut.
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(0, std::memcmp(whole, parts, 20));
}

// 0.2 seconds at 8000 Hz are 1600 samples, which is ten frames of 160. A frame takes 33 bytes,
// hence 330 bytes coded and 3200 bytes decoded.
TEST_F(SoundFiles, GsmFramesDecodeToOneHundredSixtySamplesAndThreeBytesLeaveAHighByte)
{
    sh("sox -n -r 8000 -c 1 " + shellQuote(path("t.gsm")) + " synth 0.2 sine 440");
    std::ifstream in(path("t.gsm"), std::ios::binary);
    const std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(frames.size(), 330u);
    PcmHeaderFields f;
    f.signature = "GSMA";
    f.sampleRate = 8000;
    f.outputBytes = 3200;
    put("g.pcm", pcmHeader(f) + frames);
    // The expected output comes from sox decoding the same frames. Comparing with the original
    // tone would not work, since the coding loses detail.
    sh("sox -t gsm -r 8000 -c 1 " + shellQuote(path("t.gsm")) + " -t s16 " + shellQuote(path("ref.s16")));
    std::ifstream refIn(path("ref.s16"), std::ios::binary);
    const std::string ref((std::istreambuf_iterator<char>(refIn)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), 3200u);

    TW::CountedPointer<TW::AssetFileHandle> file = openAudioFile("g.pcm");
    // The frames start right after the header. The same offset goes into every call, and the
    // decoder itself counts the frames it has read from there.
    const std::uint32_t offset = static_cast<std::uint32_t>(pcmHeader(f).size());
    CGsm gsm;
    std::string out(3200, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(out.data());
    ASSERT_TRUE(gsm.produce(*file, offset, p, 3));
    EXPECT_EQ(0, std::memcmp(p, ref.data(), 3)); // one sample and the low byte of the next
    // Goes on in the middle of a sample and inside the first frame. The 3 and 3197 bytes together
    // must equal the 3200 of the reference, so the rest of the first frame has to be kept between
    // the calls.
    ASSERT_TRUE(gsm.produce(*file, offset, p + 3, 3197));
    EXPECT_EQ(out, ref);
    EXPECT_EQ(gsm.framesRead(), 10u);
    EXPECT_FALSE(gsm.produce(*file, offset, p, 2)); // no eleventh frame

    // A frame libgsm refuses (a bad magic nibble) gives nothing.
    std::string bad = frames;
    // Byte 33 opens the second frame. The first one is untouched, so the first request for 320
    // bytes succeeds and only the second fails.
    bad[33] = 0x00;
    put("bad.pcm", pcmHeader(f) + bad);
    TW::CountedPointer<TW::AssetFileHandle> badFile = openAudioFile("bad.pcm");
    CGsm refuses;
    EXPECT_TRUE(refuses.produce(*badFile, offset, p, 320));
    EXPECT_FALSE(refuses.produce(*badFile, offset, p, 320));
}

// ADPCM and GSM samples depend on what was decoded before them, so a seek that merely jumped in
// the file would give other values. The uncompressed kind runs through the same checks for
// comparison.
TEST_F(SoundFiles, ASeekGivesTheBytesOfAStraightDecode)
{
    sh("sox -n -r 22050 -c 1 -b 16 " + shellQuote(path("t.wav")) + " synth 1 sine 300 && sox " +
       shellQuote(path("t.wav")) + " -t ima " + shellQuote(path("t.ima")) + " && sox -n -r 8000 -c 1 " +
       shellQuote(path("t.gsm")) + " synth 1 sine 300");
    for (const char* kind : {"ADPC", "GSMA", "AUDO"}) {
        SCOPED_TRACE(kind);
        PcmHeaderFields f;
        f.signature = kind;
        std::string payload;
        if (f.signature == "ADPC") {
            std::ifstream in(path("t.ima"), std::ios::binary);
            payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            f.sampleRate = 22050;
            // One coded byte holds two 4-bit samples and so decodes to four bytes.
            f.outputBytes = static_cast<std::uint32_t>(payload.size() * 4);
        } else if (f.signature == "GSMA") {
            std::ifstream in(path("t.gsm"), std::ios::binary);
            payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            f.sampleRate = 8000;
            // Whole frames only: 33 coded bytes become 160 samples, 320 bytes.
            f.outputBytes = static_cast<std::uint32_t>(payload.size() / 33 * 320);
        } else {
            payload = le16Samples(sine(22050, 300, 22050));
            f.sampleRate = 22050;
            f.outputBytes = static_cast<std::uint32_t>(payload.size());
        }
        const std::string name = std::string("s") + kind;
        put(name + ".pcm", pcmHeader(f) + payload);
        tarnwickAudioIO straight;
        ASSERT_TRUE(straight.open(name.c_str()));
        std::string all(straight.outputSize(), '\0');
        AudioBlock block;
        // The block points at memory owned by the test, and the read fills it. The string must
        // therefore stay alive and keep its size until the read is over.
        block.entries[0].data = all.data();
        // Goes in as the number of frames wanted and comes back as the number delivered, which is
        // why it is checked again after the read.
        std::uint32_t frames = straight.length();
        ASSERT_TRUE(straight.read(frames, block));
        ASSERT_EQ(frames, straight.length());

        tarnwickAudioIO seeking;
        ASSERT_TRUE(seeking.open(name.c_str()));
        // The order matters: into the sound, back, forward and back to the start, each after a
        // read has moved the decoder on. 3001 is odd, so it falls in the middle of an ADPCM byte,
        // and it is no multiple of 160, so it falls inside a GSM frame.
        for (std::uint32_t frame : {3001u, 100u, 5000u, 0u}) {
            ASSERT_TRUE(seeking.seek(frame));
            // The position is counted in bytes while the seek takes frames; with one 16-bit
            // channel that is a factor of two.
            EXPECT_EQ(seeking.position(), frame * 2);
            std::string some(1000, '\0');
            block.entries[0].data = some.data();
            std::uint32_t n = 500;
            ASSERT_TRUE(seeking.read(n, block));
            EXPECT_EQ(n, 500u);
            EXPECT_EQ(some, all.substr(frame * 2, 1000)) << frame;
        }
    }
}

// 44100 samples at 22050 Hz last 2 seconds and take 88200 bytes, which is the limit the ranges are
// cut to.
TEST_F(SoundFiles, PlayRangesOfATwoSecondSound)
{
    put("two.pcm", rawPcm(sine(44100, 440, 22050)));
    Ref<IAudioDataSource> source(new AudioDataSource_tarnwick("two", AudioFormat{}, 0));
    ASSERT_TRUE(source->isOpen());
    EXPECT_FLOAT_EQ(source->getDuration(), 2.0f);
    EXPECT_EQ(source->getPlayBytes(), 88200u);
    // A start after the end is pulled back to the end, leaving nothing to play; an end past the
    // sound and a start before it are cut to its bounds. The last row spans one and a half frames
    // and comes to 4 bytes, two whole frames.
    const struct {
        float start, end, playStart, playEnd;
        std::uint32_t bytes;
    } rows[] = {{1.0f, 0.5f, 0.5f, 0.5f, 0},
                {0.0f, 10.0f, 0.0f, 2.0f, 88200},
                {-1.0f, 1.0f, 0.0f, 1.0f, 44100},
                {0.5f, 1.5f, 0.5f, 1.5f, 44100},
                {0.25f, 0.25f + 1.0f / 22050 * 1.5f, 0.25f, 0.25f + 1.0f / 22050 * 1.5f, 4}};
    // The times are not part of the interface. The cast holds because the source was created above
    // as a kind of AudioDataSource_FileCB.
    auto* fileSource = static_cast<AudioDataSource_FileCB*>(source.get());
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.start << ".." << row.end);
        // Each range replaces the one before and is measured against the whole sound: the second
        // row gets all 88200 bytes although the first left none.
        source->setPlayRange({row.start, row.end});
        EXPECT_FLOAT_EQ(fileSource->startTime(), row.playStart);
        EXPECT_FLOAT_EQ(fileSource->endTime(), row.playEnd);
        EXPECT_EQ(source->getPlayBytes(), row.bytes);
        // Half a sample would shift every following byte and turn the sound into noise.
        EXPECT_EQ(source->getPlayBytes() % 2, 0u);
    }
}

// Bytes handed out count as played only when the next read arrives, since until then the listener
// may not have heard them. The sound is 22050 frames, 44100 bytes, and the buffer holds all of it.
TEST_F(SoundFiles, ReadHandsOutPendingBytesAndRestartRewinds)
{
    const std::vector<std::int16_t> samples = sine(22050, 440, 22050);
    put("one.pcm", rawPcm(samples));
    Ref<IAudioDataSource> source(new AudioDataSource_tarnwick("one", AudioFormat{}, 0));
    source->restart(); // nothing read yet: nothing happens
    Ref<IAudioDataBuffer> memory(new AudioDataBuffer_SystemMemory(false, 44100));
    EXPECT_TRUE(source->attachBuffer(memory.get()));
    EXPECT_EQ(source->getBytesWritten(), 44100);
    AudioBlock block;
    std::uint32_t frames = 1000;
    std::uint32_t flags = 0;
    source->read(block, frames, flags, nullptr);
    EXPECT_EQ(frames, 1000u);
    EXPECT_EQ(source->getBytesPlayed(), 0); // pending until the next read
    EXPECT_EQ(std::memcmp(block.entries[0].data, le16Samples(samples).data(), 2000), 0);
    // More than is left. The read gives the remaining 22050 - 1000 = 21050 frames, and it is now
    // that the 2000 bytes of the first read count as played.
    frames = 30000;
    source->read(block, frames, flags, nullptr);
    EXPECT_EQ(source->getBytesPlayed(), 2000);
    EXPECT_EQ(frames, 21050u);
    frames = 10;
    AudioBlock fresh; // the driver hands every read a block without bytes
    source->read(fresh, frames, flags, nullptr);
    block = fresh;
    EXPECT_TRUE(source->isAtEnd());
    EXPECT_EQ(flags & kReadFlagEnd, kReadFlagEnd);
    // Past the end the block still gets a valid pointer, to the shared silence, so whoever plays
    // it needs no special case.
    EXPECT_EQ(block.entries[0].data, silenceBlock());
    source->restart();
    EXPECT_FALSE(source->isAtEnd());
    EXPECT_EQ(source->getBytesPlayed(), 0);
}

TEST_F(SoundFiles, ALoopingStreamNeverReportsItsEnd)
{
    put("loop.pcm", rawPcm(sine(22050, 440, 22050)));
    Ref<IAudioDataSource> source(new AudioDataSource_tarnwick("loop", AudioFormat{}, 1));
    // The ring of 65536 bytes is larger than the 44100 bytes of the sound, so filling it already
    // wraps round from the end to the start.
    Ref<IAudioDataBuffer> ring(new AudioDataBuffer_SystemMemory(true, 65536));
    EXPECT_FALSE(source->attachBuffer(ring.get()));
    std::uint64_t delivered = 0;
    for (int i = 0; i < 40; ++i) {
        AudioBlock block;
        // Set anew on each turn because the read overwrites it with the frames delivered. 16384
        // frames are 32768 bytes, half the ring.
        std::uint32_t frames = 16384;
        std::uint32_t flags = 0;
        source->read(block, frames, flags, nullptr);
        EXPECT_EQ(flags, 0u);
        delivered += frames * 2;
        // Refills what the read has used up. False means that the stream is not finished, which
        // must hold on every turn for a looping sound.
        EXPECT_FALSE(source->FillStreamingBuffer());
    }
    EXPECT_GT(delivered, 4 * 44100u); // four times round the sound
}

// 50 packets of 960 samples make one second: 48000 samples, 96000 bytes, out of 2000 coded bytes.
// The reader decodes whole packets and keeps what was not asked for.
TEST_F(SoundFiles, OpusPacketsReadWithLeftoversAndSeekWithPreRoll)
{
    std::uint32_t size = 0;
    const std::string packets = opusPackets(50, 16000, size);
    ASSERT_EQ(size, 40u);
    ASSERT_EQ(packets.size(), 2000u);
    OpsHeaderFields f;
    f.packetBytes = 2000;
    put("o.ops", opsHeader(f) + packets);

    OpusContainerBlockIO block;
    ASSERT_TRUE(block.OpenForReading("o"));
    EXPECT_EQ(block.outputSize(), 96000u);
    EXPECT_EQ(block.packetCount(), 50u);
    std::vector<std::uint8_t> first(1000);
    std::uint32_t given = 0;
    ASSERT_TRUE(block.read(1000, first.data(), given));
    EXPECT_EQ(given, 1000u);
    // One packet decodes to 1920 bytes, and 1000 of them were handed out.
    EXPECT_EQ(block.leftover(), 920u);
    EXPECT_EQ(block.packetBytesConsumed(), 40u);
    std::vector<std::uint8_t> second(920);
    ASSERT_TRUE(block.read(920, second.data(), given));
    EXPECT_EQ(given, 920u);
    EXPECT_EQ(block.leftover(), 0u);
    // Still one packet: the second read was met wholly from the leftover.
    EXPECT_EQ(block.packetBytesConsumed(), 40u);

    // The whole second, straight.
    OpusContainerBlockIO straight;
    ASSERT_TRUE(straight.OpenForReading("o"));
    std::vector<std::int16_t> all(48000);
    ASSERT_TRUE(straight.read(96000, all.data(), given));
    EXPECT_EQ(given, 96000u);
    EXPECT_TRUE(straight.atEnd());
    EXPECT_FALSE(straight.read(10, all.data(), given));

    // To 10000: back to packet 6 (5760), 4240 samples decoded and dropped.
    EXPECT_EQ(block.seek(10000, false) & 1, 1);
    // Dropping 4240 samples takes five packets, as 4240 / 960 is 4 and a part. Counted from 5760
    // the decoder then stands at 10560 samples, byte 21120. The 560 samples beyond 10000 are
    // already decoded, so this position runs ahead of what the next read returns.
    EXPECT_EQ(block.outputPosition(), 2u * 5760 + 2u * (4240 / 960 + 1) * 960);
    std::vector<std::int16_t> after(2000);
    ASSERT_TRUE(block.read(4000, after.data(), given));
    double signal = 0, noise = 0;
    for (int i = 0; i < 2000; ++i) {
        signal += double(all[10000 + i]) * all[10000 + i];
        noise += double(after[i] - all[10000 + i]) * (after[i] - all[10000 + i]);
    }
    // Lossy and decoded from another state: the same tone, not the same bytes.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 12.0);
    // To 2000: from the start, 2000 dropped; to where it is: nothing.
    block.seek(2000, false);
    // Reaching sample 2000 from the start takes three packets of 40 bytes, since two give only
    // 1920 samples.
    EXPECT_EQ(block.packetBytesConsumed(), 120u);
    const std::uint32_t decoded = block.samplesDecoded();
    EXPECT_EQ(block.seek(decoded, false), 3841);
    EXPECT_EQ(block.seek(5, true), 3841);
}

// Both packet sets hold ten packets, so every accepted row gives 10 * 1920 bytes, whatever its
// packet size. The point of the good rows is where that size comes from in each version.
TEST_F(SoundFiles, OpusHeaderTable)
{
    std::uint32_t size = 0;
    const std::string p40 = opusPackets(10, 16000, size);
    const std::string p120 = opusPackets(10, 48000, size);
    ASSERT_EQ(size, 120u);
    auto file = [&](const std::string& packets, auto change) {
        OpsHeaderFields f;
        f.packetBytes = static_cast<std::uint32_t>(packets.size());
        change(f);
        return opsHeader(f) + packets;
    };
    // Version 65538 stays at 40 bytes even with a bit rate of 48000 in its settings, while 65539
    // works the size out: 48000 / 8 * 0.02 = 120. Version 65540 uses the stored size, with 40 in
    // place of a stored 0.
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t packetSize; // 0: refused
        const char* caught;
    } rows[] = {
        {"65540 stored", file(p40, [](OpsHeaderFields&) {}), 40, nullptr},
        {"65540 stored 0 takes the default", file(p40, [](OpsHeaderFields& f) { f.packetSize = 0; }), 40, nullptr},
        {"65538 at 48000 bit/s",
         file(p40,
              [](OpsHeaderFields& f) {
                  f.version = 65538;
                  f.settings[0] = 48000;
              }),
         40, nullptr},
        {"65539 at 48000 bit/s",
         file(p120,
              [](OpsHeaderFields& f) {
                  f.version = 65539;
                  f.settings[0] = 48000;
              }),
         120, nullptr},
        {"signature", file(p40, [](OpsHeaderFields& f) { f.signature = "OGGS"; }), 0, "'Invalid Opus Signature.'"},
        {"65541", file(p40, [](OpsHeaderFields& f) { f.version = 65541; }), 0,
         "'OpusContainerBlockIO::OpenForReading - audio version mismatch'"},
        {"frame code 5007", file(p40, [](OpsHeaderFields& f) { f.settings[6] = 5007; }), 0, "inconsistent header"},
        {"packets larger than the buffer", file(p40, [](OpsHeaderFields& f) { f.packetSize = 3829; }), 0,
         "inconsistent header"},
        {"packets past the end", file(p40, [](OpsHeaderFields& f) { f.packetBytes = 4000; }), 0, "inconsistent header"},
        {"8 bits", file(p40, [](OpsHeaderFields& f) { f.wave.bitsPerSample = 8; }), 0, "inconsistent header"},
        {"a rate libopus refuses", file(p40, [](OpsHeaderFields& f) { f.settings[1] = 44100; }), 0,
         "the decoder refuses the rate"},
        {"missing", "", 0, "code(0x1000)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "p" + std::to_string(&row - rows);
        if (!row.bytes.empty())
            put(name + ".ops", row.bytes);
        fetches = 0;
        const std::size_t before = errors.texts().size();
        OpusContainerBlockIO block;
        const bool opened = block.OpenForReading(name.c_str());
        EXPECT_EQ(opened, row.packetSize != 0);
        // The fetcher would answer true here, so the zero comes from the reader and not from a
        // refusal.
        EXPECT_EQ(fetches, 0); // ".ops" rereads, never fetches
        if (opened) {
            EXPECT_EQ(block.packetSize(), row.packetSize);
            EXPECT_EQ(block.outputSize(), 10u * 1920);
            continue;
        }
        const std::vector<std::string> texts = errors.texts();
        const std::vector<std::string> reports(texts.begin() + static_cast<long>(before), texts.end());
        // Three attempts on the same file and the closing line. A ".pcm" file whose fetch is
        // refused stops after one attempt and leaves two.
        ASSERT_EQ(reports.size(), 4u);
        EXPECT_EQ(reports[0].rfind("Corrupt File " + name + ".ops (2)! Caught ", 0), 0u);
        EXPECT_NE(reports[0].find(row.caught), std::string::npos) << reports[0];
        EXPECT_EQ(reports[2].rfind("Corrupt File " + name + ".ops (0)! Caught ", 0), 0u);
        EXPECT_EQ(reports[3], "Failed to open audio file:");
    }
}

// The codes are those of libopus for frame lengths: 5004 is 20 ms, 5001 is 2.5 ms and 5006 is 60
// ms. The length times the rate gives the samples, as in 0.06 * 16000 = 960. Code 5000 names no
// length and gives 0.
TEST_F(SoundFiles, OpusFramesFollowTheDecoderRate)
{
    // 16 kHz: 20 ms is 320 samples, what libopus gives, so the sound ends where its packets do.
    EXPECT_EQ(OpusContainerBlockIO::frameSamplesFor(5004, 48000), 960u);
    EXPECT_EQ(OpusContainerBlockIO::frameSamplesFor(5004, 24000), 480u);
    EXPECT_EQ(OpusContainerBlockIO::frameSamplesFor(5001, 48000), 120u);
    EXPECT_EQ(OpusContainerBlockIO::frameSamplesFor(5006, 16000), 960u);
    EXPECT_EQ(OpusContainerBlockIO::frameSamplesFor(5000, 48000), 0u);
    std::uint32_t size = 0;
    const std::string packets = opusPackets(25, 16000, size);
    OpsHeaderFields f;
    f.settings[1] = 16000;
    // Kept equal to the decoder's rate in the settings, so that times and byte counts are worked
    // out from the same number.
    f.wave.sampleRate = 16000;
    f.packetBytes = static_cast<std::uint32_t>(packets.size());
    put("sixteen.ops", opsHeader(f) + packets);
    Ref<IAudioDataSource> source(new AudioDataSource_tarnwickOpus("sixteen", AudioFormat{}, 0));
    ASSERT_TRUE(source->isOpen());
    EXPECT_FLOAT_EQ(source->getDuration(), 0.5f);
    Ref<IAudioDataBuffer> memory(
        new AudioDataBuffer_SystemMemory(false, static_cast<std::int32_t>(source->getPlayBytes())));
    EXPECT_TRUE(source->attachBuffer(memory.get()));
    // 25 packets of 320 samples are 8000 samples, 16000 bytes. The packets were encoded from 48
    // kHz input, but Opus can decode them at 16 kHz.
    EXPECT_EQ(source->getBytesWritten(), 16000);
}

// The higher rate needs exactly "32" after the first underscore. "voice_320" and "voice_32_b" have
// more text there, and in "a_b_32" that part is "b_32", so all of these get 16000.
TEST(OpusWriting, PreparesAnEncoderAndWritesNothing)
{
    const struct {
        const char* name;
        std::int32_t bitrate;
    } rows[] = {{"voice_32", 32000}, {"voice_320", 16000}, {"voice_32_b", 16000}, {"voice", 16000}, {"a_b_32", 16000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OpusContainerBlockIO::writingBitrateFor(row.name), row.bitrate);
        OpusContainerBlockIO block;
        // Returns false although the mode changes to Writing, so the result alone does not tell
        // whether the block was touched. An empty name differs: it leaves the block closed.
        EXPECT_FALSE(block.OpenForWriting(row.name));
        EXPECT_EQ(block.mode(), OpusContainerBlockIO::Writing);
        EXPECT_EQ(block.writingBitrate(), row.bitrate);
        EXPECT_FALSE(block.write("x", 1));
        EXPECT_FALSE(block.OpenForReading(row.name)); // a block reader opens once
    }
    OpusContainerBlockIO unnamed;
    EXPECT_FALSE(unnamed.OpenForWriting(""));
    EXPECT_EQ(unnamed.mode(), OpusContainerBlockIO::Closed);
}

TEST_F(SoundFiles, AnUnopenedSourceIsRefusedByPlay)
{
    // Each missing ".pcm" is then given up after one attempt.
    fetchAnswers = false;
    TWAudioEngine engine;
    engine.Initialize(new AudioDriver_null, 20, AudioFormat{}, 1000, 0.005f);
    Ref<IAudioDataSource> missing(new AudioDataSource_tarnwick("nothing", AudioFormat{}, 0));
    Ref<IAudioDataSource> missingOpus(new AudioDataSource_tarnwickOpus("nothing", AudioFormat{}, 0));
    EXPECT_FALSE(missing->isOpen());
    EXPECT_FALSE(missingOpus->isOpen());
    EXPECT_FALSE(engine.Play(missing.get(), 0, -1, {}));
    EXPECT_FALSE(engine.Play(missingOpus.get(), 0, -1, {}));
    // Counted by its text, because the failed opens have put reports of their own into the same
    // list.
    EXPECT_EQ(errors.count("TWAudioEngine:: Invalid audioSource passed to Submit"), 2u);
}
