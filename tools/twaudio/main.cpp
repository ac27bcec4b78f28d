// twaudio: plays sounds through the audio engine from the command line (kUsage below says how).
#include "ToolCommandLine.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "audio/AudioDataSources.h"
#include "audio/AudioDrivers.h"
#include "audio/LWVAudio.h"
#include "audio/SoundFileHeaders.h"
#include "audio/TWAudioEngine.h"
#include "audio/ToneAudioIO.h"
#include "audio/tarnwickAudioIO.h"
#include "foundation/Escape.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ScopedInstall.h"

#include <opus.h>

#include <fstream>
#include <iterator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace TWAudio;

namespace {

// A bad argument: its message goes to standard error with the usage, and the tool ends with 2.
struct BadArgument {
    std::string text;
};

// The parsed command line. Names are kept without their dashes, a switch is stored as "1", and an
// option given twice keeps its last value.
struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;

    bool has(const char* name) const { return values.count(name) != 0; }
    // The fallback must not be null, because a std::string is built from it.
    std::string get(const char* name, const char* fallback) const
    {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // The whole value must be a finite number.
    double number(const char* name, double fallback) const
    {
        const auto it = values.find(name);
        if (it == values.end())
            return fallback;
        char* end = nullptr;
        // strtod reports a range error only through errno and never clears it, so an older error
        // would otherwise be taken for this one.
        errno = 0;
        const double value = std::strtod(it->second.c_str(), &end);
        // Parsing must reach the end of the text, so "12ms" is refused at the "m". The empty text
        // needs its own test, since it is at its end at once and would pass as 0. strtod also
        // accepts "inf" and "nan", which isfinite turns away.
        if (it->second.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
            throw BadArgument{"--" + it->first + " takes a number, not '" + it->second + "'"};
        return value;
    }
    // A whole number within the bounds.
    long whole(const char* name, long fallback, long low, long high) const
    {
        // Going through number() means "1e3" is taken as 1000, while "2.5" fails the floor test.
        // The fallback passes the same checks, so it must lie within the bounds too.
        const double value = number(name, static_cast<double>(fallback));
        if (value != std::floor(value) || value < static_cast<double>(low) || value > static_cast<double>(high))
            throw BadArgument{"--" + std::string(name) + " must be a whole number from " + std::to_string(low) +
                              " to " + std::to_string(high)};
        return static_cast<long>(value);
    }
};

// Flags that take no value.
bool isSwitch(const std::string& name)
{
    // parse() relies on this list: a flag missing here would swallow the next word as its value.
    // The names hold for all commands; whether a command accepts one is decided by its own option
    // list.
    return name == "stream" || name == "stereo" || name == "verbose" || name == "opus";
}

// Sorts the words from index from onward into options and operands. Only names in known are
// accepted, so an option of another command is an error rather than silently ignored.
Options parse(int argc, char** argv, int from, const std::vector<std::string>& known)
{
    Options o;
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        // Only a double dash marks an option; a word such as "-x" is an operand.
        if (a.rfind("--", 0) == 0) {
            const std::string name = a.substr(2);
            if (std::find(known.begin(), known.end(), name) == known.end())
                throw BadArgument{"unknown option '" + TW::escapeRawBytes(a).std() + "'"};
            // The word after a valued option is taken as it stands, even with leading dashes, so
            // "--pan -1" works. Only the end of the line counts as a missing value.
            if (isSwitch(name))
                o.values[name] = "1";
            else if (i + 1 >= argc)
                throw BadArgument{a + " needs a value"};
            else
                o.values[name] = argv[++i];
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

const ToolCommandLine::Usage kUsage(
    "twaudio",
    "usage: twaudio tone [--hz N] [--ms N] [--pan P] [--volume V] [--stream] [--stereo] [--engine NAME] [--verbose]\n"
    "           plays a generated sine tone and waits for its end\n"
    "       twaudio fill-buses [--count N] [--engine NAME]\n"
    "           plays N sounds at once without starting them; each refusal is reported\n"
    "       twaudio wrap --sig AUDO|GSMA|ADPC --rate N [--channels N] [--version N] IN OUT\n"
    "           wraps coded samples (raw 16-bit, 33-byte GSM frames, 4-bit IMA ADPCM) as a \".pcm\" file\n"
    "       twaudio opus2ops IN.opus OUT.ops\n"
    "           repacks the audio packets of a mono Ogg Opus file as an \".ops\" container\n"
    "       twaudio decode --store DIR [--opus] NAME\n"
    "           decodes NAME.pcm (or NAME.ops) of a folder read as a store to 16-bit samples on standard output\n"
    "       twaudio play --store DIR [--opus] NAME [--engine NAME]\n"
    "           plays NAME.pcm (or NAME.ops) through the engine and waits for its end\n"
    "       twaudio speech --store DIR [--refetch-from DIR2] NAME\n"
    "           prints the words of NAME.tms and the phonemes of NAME.pho as the readers read them\n"
    "           (\"word START END TEXT\", \"phoneme START END CODE NAME SHAPE\"); a damaged file is fetched\n"
    "           again from DIR2; what the readers report goes to the standard error\n"
    "Exit 0; 1 when the work failed; 2 on a bad command line.\n");

int usage(const std::string& problem = "")
{
    return kUsage.bad(problem);
}

// Returns the usage status, so a command can hand it straight back when its operand count is
// wrong.
int operandsWanted(const Options& o, std::size_t count)
{
    return usage("the command takes " + std::to_string(count) + (count == 1 ? " operand" : " operands") + ", not " +
                 std::to_string(o.positional.size()));
}

// False means the file could not be opened; an empty file is a success with no bytes.
bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Replaces an existing file. If opening fails the stream is already in its failed state, the write
// does nothing, and the result is false.
bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The engine as the program makes it: the driver named like [AppConfig] AudioEngine.
bool startEngine(TWAudioEngine& engine, const std::string& driverName)
{
    AudioDriverRegistry registry;
    try {
        // Creating the driver, initializing and starting share one try block, so a failure in any
        // of them is reported once and callers only have to test a bool.
        engine.Initialize(registry.create(driverName.c_str()), 20, AudioFormat{22050, 2, 1, 0, 1}, 1000, 0.005f);
        engine.startDriver();
        return true;
    } catch (const AudioException& e) {
        std::fprintf(stderr, "twaudio: Audio Engine initialization failed! %s (%d)\n", e.message(), e.code());
        return false;
    }
}

// Reports go to standard output, one a line (standard error for decode, whose
// output is the sound).
AudioErrorCallback printReports(std::FILE* to)
{
    // The stream pointer is copied into the callback, and the stream must stay open while the
    // callback is installed. The first argument is not printed.
    return [to](int, const char* text, int code) { std::fprintf(to, "%s (%d)\n", text, code); };
}

// Without the switch the channel is left as it is, neither registered nor given a level.
void showEngineLog(bool verbose)
{
    if (verbose) {
        TW::LogChannelTable::registerChannel(kAudioLogChannel, "Release", "Rel: ", TW::ChannelMode::DebugOutput,
                                             nullptr);
        TW::LogChannelTable::setLevel(kAudioLogChannel, 5);
    }
}

// Generates the sound in memory, hands it to the engine and then drives the engine itself, as no
// other loop calls update() here.
int tone(const Options& o)
{
    // Declared before the engine, so startup messages are already printed and the callback is
    // still there when the engine is destroyed, locals being destroyed in reverse order.
    const TW::ScopedInstall<AudioErrorCallback> reports(&setAudioErrorCallback, printReports(stdout));
    showEngineLog(o.has("verbose"));
    const double hz = o.number("hz", 440);
    const double ms = o.number("ms", 1000);
    const auto rate = static_cast<std::uint32_t>(o.whole("rate", 44100, 1, 192000));
    // The upper limit also keeps the frame count small enough for 32 bits: 600000 ms at the top
    // rate of 192000 makes 115200000 frames.
    if (!(ms >= 0 && ms <= 600000)) {
        std::fprintf(stderr, "twaudio: --ms must be 0..600000\n");
        return 2;
    }
    TWAudioEngine engine;
    if (!startEngine(engine, o.get("engine", "Default")))
        return 1;
    // The length in frames, rounded down: 1000 ms at 44100 gives 44100, and 15 ms gives 661 from
    // 661.5.
    const auto frames = static_cast<std::uint32_t>(ms * rate / 1000.0);
    Ref<IAudioDataSource> source(new AudioDataSource_FileCB(
        std::make_unique<ToneAudioIO>(hz, rate, frames, o.has("stereo") ? 2 : 1, o.number("amplitude", 0.5)), "tone",
        AudioFormat{rate, 2, 1, 0, 1}, 0));
    AudioPlaySettings settings;
    settings.pan = static_cast<float>(o.number("pan", 0));
    settings.volume = static_cast<float>(o.number("volume", 1));
    // Without --stream the choice of buffer kind is left to the engine.
    const std::int32_t kind = o.has("stream") ? BufferKind::Streaming : BufferKind::Choose;
    Ref<IAudioChannel> channel = engine.playAutoStart(source.get(), kind, -1, settings);
    if (!channel)
        return 1;
    // One frame at a time, as the program's main loop does, until the sound ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(ms) + 5000);
    // Either state counts as the end of the sound. The deadline is the sound's length plus five
    // seconds, so a 1000 ms tone may take 6 seconds before the tool gives up; it keeps a driver
    // that never finishes from hanging the tool.
    while (!channel->isFinished() && !channel->isAvailable()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "twaudio: the sound did not end in time\n");
            channel->Stop();
            engine.Shutdown();
            return 1;
        }
        // The pause below sets the pace at roughly 50 updates a second.
        engine.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    engine.update();
    // The channel reference is given up before the engine that handed it out is shut down.
    channel = nullptr;
    engine.Shutdown();
    return 0;
}

// Holds every channel it is given, so that later requests meet an engine whose earlier channels
// are still in use.
int fillBuses(const Options& o)
{
    const TW::ScopedInstall<AudioErrorCallback> reports(&setAudioErrorCallback, printReports(stdout));
    showEngineLog(o.has("verbose"));
    // The default is one more than the 20 that startEngine passes to Initialize.
    const long count = o.whole("count", 21, 0, 1000);
    TWAudioEngine engine;
    if (!startEngine(engine, o.get("engine", "Default")))
        return 1;
    std::vector<Ref<IAudioDataSource>> sources;
    std::vector<Ref<IAudioChannel>> channels;
    int played = 0;
    for (long i = 0; i < count; ++i) {
        // The vector keeps a reference to each source until the function returns, past the
        // stopping of the channels.
        sources.emplace_back(new AudioDataSource_FileCB(std::make_unique<ToneAudioIO>(440, 44100, 4410), "tone",
                                                        AudioFormat{44100, 2, 1, 0, 1}, 0));
        // Play is used here instead of playAutoStart, so the sounds take their channels without
        // being started.
        Ref<IAudioChannel> channel = engine.Play(sources.back().get(), BufferKind::Choose, -1, AudioPlaySettings{});
        // A null channel is a refusal. It is not counted, but the loop goes on, so each further
        // request gets its own answer.
        if (channel) {
            ++played;
            channels.push_back(channel);
        }
    }
    std::printf("played %d of %ld\n", played, count);
    // Channels are stopped first, then released, and only then is the engine shut down. Refusals
    // do not change the exit status; the printed count tells them.
    for (const Ref<IAudioChannel>& c : channels)
        c->Stop();
    channels.clear();
    engine.Shutdown();
    return 0;
}

// Puts a header in front of the payload without converting or checking the samples; the caller
// must name the right coding, rate and channel count.
int wrap(const Options& o)
{
    if (o.positional.size() != 2)
        return operandsWanted(o, 2);
    std::string payload;
    if (!readFile(o.positional[0], payload)) {
        std::fprintf(stderr, "twaudio: cannot read %s\n", o.positional[0].c_str());
        return 1;
    }
    PcmHeaderFields f;
    f.signature = o.get("sig", "AUDO");
    // What the program's reader takes: a file it would refuse is not written.
    f.sampleRate = static_cast<std::uint32_t>(o.whole("rate", 22050, 1, 192000));
    // Two channels are allowed for raw samples only. The signature itself is checked further down,
    // so an unknown one is held to one channel here.
    f.channels = static_cast<std::uint16_t>(o.whole("channels", 1, 1, f.signature == "AUDO" ? 2 : 1));
    f.version = static_cast<std::uint32_t>(o.whole("version", 65540, 0, PcmFile::kMaxVersion));
    const std::uint64_t size = payload.size();
    // The size of the sound once decoded. For raw samples it equals the payload; the coded forms
    // below work it out in 64 bits, so that the limit check sees the true value.
    std::uint64_t output = size;
    if (f.signature == "GSMA") {
        f.formatTag = 0x31;
        // Dividing first counts whole frames only: 70 bytes hold two 33-byte frames, and the 4
        // bytes left over add nothing. The final 2 is the bytes of a 16-bit sample.
        output = size / PcmFile::kGsmFrameBytes * PcmFile::kGsmFrameSamples * 2;
    } else if (f.signature == "ADPC") {
        f.formatTag = 0x11;
        // Each byte holds two 4-bit samples, and each becomes two bytes, so 100 bytes decode to
        // 400.
        output = size * 4;
    } else if (f.signature != "AUDO") {
        std::fprintf(stderr, "twaudio: --sig must be AUDO, GSMA or ADPC\n");
        return 2;
    }
    // An explicit size replaces the computed one, whatever the payload holds.
    if (o.has("output-bytes"))
        output = static_cast<std::uint64_t>(o.whole("output-bytes", 0, 0, 0xFFFFFFFFL));
    // The header field has 32 bits. With the factor of 4, an ADPC payload of 1073741824 bytes is
    // the first to be refused.
    if (output > 0xFFFFFFFFu) {
        std::fprintf(stderr, "twaudio: the payload is too large\n");
        return 1;
    }
    f.outputBytes = static_cast<std::uint32_t>(output);
    return writeFile(o.positional[1], pcmHeader(f) + payload) ? 0 : 1;
}

// The packets of an Ogg stream, in order.
bool oggPackets(const std::string& bytes, std::vector<std::string>& packets)
{
    // Walks the file page by page: a 27-byte header, a table of segment lengths, then the
    // segments. The unfinished packet lives outside the loop, because a packet may continue on the
    // next page.
    std::size_t at = 0;
    std::string current;
    while (at + 27 <= bytes.size()) {
        if (bytes.compare(at, 4, "OggS") != 0)
            return false;
        // The last byte of the fixed header gives the number of table entries, 0 to 255. The cast
        // avoids a negative count from a signed char.
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        if (at + 27 + segments > bytes.size())
            return false;
        std::size_t body = at + 27 + segments;
        for (unsigned i = 0; i < segments; ++i) {
            const auto lace = static_cast<unsigned char>(bytes[at + 27 + i]);
            // Checked before the append, which would otherwise quietly copy fewer bytes from a
            // file that is cut short.
            if (body + lace > bytes.size())
                return false;
            current.append(bytes, body, lace);
            body += lace;
            // A length below 255 ends the packet. One of 600 bytes is stored as 255, 255, 90, and
            // one of 510 as 255, 255, 0, where the zero is what closes it.
            if (lace < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        at = body;
    }
    // Fewer than 27 bytes after the last page stop the loop with at short of the end, which makes
    // the stream invalid.
    return at == bytes.size();
}

// Every packet in the output has the same size, so the work is to find the largest packet, pad the
// others up to it, and describe that size in the header.
int opus2ops(const Options& o)
{
    if (o.positional.size() != 2)
        return operandsWanted(o, 2);
    std::string ogg;
    std::vector<std::string> packets;
    // Three packets are the least: two header packets and one of audio. The 19-byte test also
    // makes the read of byte 9 below valid.
    if (!readFile(o.positional[0], ogg) || !oggPackets(ogg, packets) || packets.size() < 3 ||
        packets[0].compare(0, 8, "OpusHead") != 0 || packets[0].size() < 19) {
        std::fprintf(stderr, "twaudio: %s is not an Ogg Opus file\n", o.positional[0].c_str());
        return 1;
    }
    // Byte 9 of the identification packet is the channel count.
    if (packets[0][9] != 1) {
        std::fprintf(stderr, "twaudio: only mono Opus goes into an .ops file\n");
        return 1;
    }
    // Drops the two header packets, so packets[0] is the first audio packet from here on.
    packets.erase(packets.begin(), packets.begin() + 2);
    std::size_t size = 0;
    for (const std::string& p : packets)
        size = std::max(size, p.size());
    // Counted at 48000 samples a second whatever the source rate was, so 120 samples are 2.5 ms
    // and 960 are 20 ms.
    const int perFrame =
        opus_packet_get_samples_per_frame(reinterpret_cast<const unsigned char*>(packets[0].data()), 48000);
    const int frames = opus_packet_get_nb_frames(reinterpret_cast<const unsigned char*>(packets[0].data()),
                                                 static_cast<opus_int32>(packets[0].size()));
    // Maps the frame length to the code stored in the header: 960 samples give 5004. A packet with
    // several frames, or an error value from libopus, matches nothing and gives 0, which is
    // refused below.
    const int code = frames == 1 ? (perFrame == 120        ? 5001
                                        : perFrame == 240  ? 5002
                                        : perFrame == 480  ? 5003
                                        : perFrame == 960  ? 5004
                                        : perFrame == 1920 ? 5005
                                        : perFrame == 2880 ? 5006
                                                           : 0)
                                 : 0;
    if (code == 0 || size == 0 || size > OpsFile::kPacketLimit) {
        std::fprintf(stderr,
                     "twaudio: the packets do not fit an .ops file (one frame of 2.5 to 60 ms, at most %u bytes)\n",
                     OpsFile::kPacketLimit);
        return 1;
    }
    std::string body;
    for (std::string p : packets) {
        // Every packet gets the one size; libopus pads a shorter one losslessly.
        const auto length = static_cast<opus_int32>(p.size());
        // The true length is noted before the buffer grows, because opus_packet_pad needs both
        // lengths and writes into the enlarged buffer. The loop works on a copy, so the list keeps
        // the original packets.
        p.resize(size);
        if (length < static_cast<opus_int32>(size) &&
            opus_packet_pad(reinterpret_cast<unsigned char*>(p.data()), length, static_cast<opus_int32>(size)) !=
                OPUS_OK) {
            std::fprintf(stderr, "twaudio: a packet could not be padded\n");
            return 1;
        }
        body += p;
    }
    OpsHeaderFields f;
    f.packetSize = static_cast<std::uint32_t>(size);
    f.packetBytes = static_cast<std::uint32_t>(body.size());
    // Bits per packet times packets per second: 120 bytes of 960 samples give 120 * 8 * 48000 /
    // 960 = 48000. Multiplying before dividing avoids losing a fraction of the packet rate.
    const std::int32_t bitrate = static_cast<std::int32_t>(size * 8 * 48000 / static_cast<std::size_t>(perFrame));
    f.settings = {bitrate, 48000, 10, 1105, -1000, 2049, code};
    // The fourth value is the same rate in bytes, 6000 for a bitrate of 48000.
    f.wave = {0, 1, 48000, static_cast<std::uint32_t>(bitrate / 8), 2, 16, 0};
    return writeFile(o.positional[1], opsHeader(f) + body) ? 0 : 1;
}

// A folder read as the one local store of the search path "default".
bool useStore(const Options& o)
{
    // Callers treat false as a bad command line and return 2, unlike a missing sound file, which
    // gives 1.
    if (!o.has("store")) {
        std::fprintf(stderr, "twaudio: --store DIR is needed\n");
        return false;
    }
    // The registration is global, so the commands unregister the path when their work is done.
    TW::AssetStore::addStoreToPath(TW::makeCounted<TW::ASFileSystem>(o.get("store", "."), 1000),
                                   TW::AssetStore::DefaultPath);
    return true;
}

// The sound file must be there: a missing one is no corrupt one.
bool soundFileExists(const Options& o)
{
    // Reads the first operand, so the operand count must have been checked before. The suffix
    // follows the same switch that fileSource uses to pick the reader.
    const std::string path = o.get("store", ".") + "/" + o.positional[0] + (o.has("opus") ? ".ops" : ".pcm");
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        return true;
    std::fprintf(stderr, "twaudio: there is no %s\n", path.c_str());
    return false;
}

// The name is passed without a suffix. The result may be a source that failed to open, which
// decode tests for itself.
Ref<IAudioDataSource> fileSource(const Options& o)
{
    const TW::TWString name = o.positional[0].c_str();
    if (o.has("opus"))
        return Ref<IAudioDataSource>(new AudioDataSource_tarnwickOpus(name, AudioFormat{}, 0));
    return Ref<IAudioDataSource>(new AudioDataSource_tarnwick(name, AudioFormat{}, 0));
}

// Needs no engine: the source fills a memory buffer as large as the whole sound, and that buffer
// is written out in one piece.
int decode(const Options& o)
{
    if (o.positional.size() != 1)
        return operandsWanted(o, 1);
    const TW::ScopedInstall<AudioErrorCallback> reports(&setAudioErrorCallback, printReports(stderr));
    if (!useStore(o))
        return 2;
    if (!soundFileExists(o))
        return 1;
    Ref<IAudioDataSource> source = fileSource(o);
    if (!source->isOpen())
        return 1;
    Ref<IAudioDataBuffer> buffer(
        new AudioDataBuffer_SystemMemory(false, static_cast<std::int32_t>(source->getPlayBytes())));
    source->attachBuffer(buffer.get());
    AudioRegion region;
    // Reads from the start of the buffer; the region tells how many bytes can be read there in one
    // run.
    source->getConsumer()->getReadRegionAt(region, 0);
    std::fwrite(region.data, 1, static_cast<std::size_t>(region.bytes), stdout);
    TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
    // A region shorter than the announced size means an incomplete decode. The bytes obtained have
    // been written all the same, and only the status shows it.
    return region.bytes == static_cast<std::int32_t>(source->getPlayBytes()) ? 0 : 1;
}

int play(const Options& o)
{
    if (o.positional.size() != 1)
        return operandsWanted(o, 1);
    const TW::ScopedInstall<AudioErrorCallback> reports(&setAudioErrorCallback, printReports(stdout));
    showEngineLog(o.has("verbose"));
    if (!useStore(o))
        return 2;
    if (!soundFileExists(o))
        return 1;
    // Stays 1 if the engine refuses the sound, as nothing below then changes it.
    int result = 1;
    {
        // The inner block ends the engine, the source and the channel before the store they read
        // from is unregistered.
        TWAudioEngine engine;
        if (!startEngine(engine, o.get("engine", "Default")))
            return 1;
        Ref<IAudioDataSource> source = fileSource(o);
        Ref<IAudioChannel> channel = engine.playAutoStart(source.get(), BufferKind::Choose, -1, AudioPlaySettings{});
        if (channel) {
            const auto deadline = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(static_cast<long>(source->getDuration() * 1000) + 5000);
            // The limit is the sound's own length plus five seconds: 2.5 seconds of sound may take
            // 7500 ms.
            while (!channel->isFinished() && !channel->isAvailable() && std::chrono::steady_clock::now() < deadline) {
                engine.update();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The loop also ends at the deadline, so the state is asked again to tell a finished
            // sound from one that ran out of time.
            result = channel->isFinished() || channel->isAvailable() ? 0 : 1;
            channel = nullptr;
        }
        engine.Shutdown();
    }
    TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
    return result;
}

int speech(const Options& o)
{
    if (o.positional.size() != 1)
        return operandsWanted(o, 1);
    const TW::ScopedInstall<AudioErrorCallback> reports(&setAudioErrorCallback, printReports(stderr));
    if (!useStore(o))
        return 2;
    // Declared before the fetcher, whose callback holds both by reference and so must not outlive
    // them.
    const std::string store = o.get("store", "."), from = o.get("refetch-from", "");
    // The fetcher copies the file from the other folder; names that leave it are refused.
    const TW::ScopedInstall<TW::IAssetDesc::FileFetcher> fetcher(
        &TW::IAssetDesc::setFileFetcher, [&](const TW::FileRef& ref) {
            const std::string name = ref.name.c_str();
            // False means nothing was fetched. Without --refetch-from that is the answer to each
            // request. The test for ".." matches anywhere in the name, so even "a..b" is refused.
            if (from.empty() || name.empty() || name.find("..") != std::string::npos || name[0] == '/')
                return false;
            std::string bytes;
            // The copy overwrites the file in the store folder itself, so a repaired file stays
            // there after the run.
            return readFile(from + "/" + name, bytes) && writeFile(store + "/" + name, bytes);
        });
    const TW::TWString name = o.positional[0].c_str();
    TW::WordTimingList words;
    TW::LWVAudio::GetWords(name, words);
    TW::PhonemeTimingList phonemes;
    // Only the phonemes decide the exit status; words that cannot be read just print no lines.
    const bool read = TW::LWVAudio::GetPhonemes(name, phonemes);
    // Printing starts after both files have been read, with all words before the phonemes.
    for (const TW::WordTiming& w : words)
        std::printf("word %d %d %s\n", w.start, w.end, w.word.c_str());
    for (const TW::PhonemeTiming& p : phonemes)
        std::printf("phoneme %d %d 0x%x %s %d\n", p.start, p.end, static_cast<unsigned>(p.phoneme),
                    TW::phonemeName(p.phoneme).c_str(), TW::phonemeMouthShape(p.phoneme));
    TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
    return read ? 0 : 1;
}

// Each command, with the options it reads.
struct Command {
    // The names parse() will accept for this command, without dashes. An option that the function
    // reads but that is missing here can never be given.
    std::vector<std::string> options;
    int (*run)(const Options&);
};
// The key is the word typed as the command. An empty option list, as for opus2ops, makes every
// option an error.
const std::map<std::string, Command> kCommands = {
    {"tone", {{"hz", "ms", "pan", "volume", "stream", "stereo", "engine", "verbose", "rate", "amplitude"}, &tone}},
    {"fill-buses", {{"count", "engine", "verbose"}, &fillBuses}},
    {"wrap", {{"sig", "rate", "channels", "version", "output-bytes"}, &wrap}},
    {"opus2ops", {{}, &opus2ops}},
    {"decode", {{"store", "opus"}, &decode}},
    {"play", {{"store", "opus", "engine", "verbose"}, &play}},
    {"speech", {{"store", "refetch-from"}, &speech}},
};

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    if (argc < 2)
        return usage("give a command");
    const auto command = kCommands.find(argv[1]);
    if (command == kCommands.end())
        return usage("unknown command '" + TW::escapeRawBytes(argv[1]).std() + "'");
    // The try covers the command as well as parse(), since number() and whole() check their values
    // only when the command asks for them.
    try {
        return command->second.run(parse(argc, argv, 2, command->second.options));
    } catch (const BadArgument& bad) {
        return usage(bad.text);
    }
}
