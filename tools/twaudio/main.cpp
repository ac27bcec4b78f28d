// twaudio: plays sounds through the audio engine from the command line.
//
//   twaudio tone [--hz N] [--ms N] [--pan P] [--volume V] [--stream] [--stereo] [--engine NAME] [--verbose]
//       plays a generated sine tone and waits for its end
//   twaudio fill-buses [--count N] [--engine NAME]
//       plays N sounds at once without starting them; each refusal is reported
#include "audio/AudioDataSource_FileCB.h"
#include "audio/AudioDrivers.h"
#include "audio/ToneAudioIO.h"
#include "audio/TWAudioEngine.h"
#include "foundation/LogChannelTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace TWAudio;

namespace {

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;

    bool has(const char* name) const { return values.count(name) != 0; }
    std::string get(const char* name, const char* fallback) const
    {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    double number(const char* name, double fallback) const
    {
        const auto it = values.find(name);
        return it == values.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
    }
};

// Flags that take no value.
bool isSwitch(const std::string& name)
{
    return name == "stream" || name == "stereo" || name == "verbose" || name == "opus";
}

Options parse(int argc, char** argv, int from)
{
    Options o;
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            const std::string name = a.substr(2);
            if (isSwitch(name) || i + 1 >= argc)
                o.values[name] = "1";
            else
                o.values[name] = argv[++i];
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

int usage()
{
    std::fprintf(stderr, "usage: twaudio tone [--hz N] [--ms N] [--pan P] [--volume V] [--stream] [--stereo] "
                         "[--engine NAME] [--verbose]\n"
                         "       twaudio fill-buses [--count N] [--engine NAME]\n");
    return 2;
}

// The engine as the program makes it: the driver named like [AppConfig] AudioEngine.
bool startEngine(TWAudioEngine& engine, const std::string& driverName)
{
    AudioDriverRegistry registry;
    try {
        engine.Initialize(registry.create(driverName.c_str()), 20, AudioFormat{22050, 2, 1, 0, 1}, 1000, 0.005f);
        engine.startDriver();
        return true;
    } catch (const AudioException& e) {
        std::fprintf(stderr, "twaudio: Audio Engine initialization failed! %s (%d)\n", e.message(), e.code());
        return false;
    }
}

void installReports(bool verbose)
{
    setAudioErrorCallback([](int, const char* text, int code) { std::printf("%s (%d)\n", text, code); });
    if (verbose) {
        TW::LogChannelTable::registerChannel(kAudioLogChannel, "Release", "Rel: ", TW::ChannelMode::DebugOutput,
                                             nullptr);
        TW::LogChannelTable::setLevel(kAudioLogChannel, 5);
    }
}

int tone(const Options& o)
{
    installReports(o.has("verbose"));
    const double hz = o.number("hz", 440);
    const double ms = o.number("ms", 1000);
    const std::uint32_t rate = static_cast<std::uint32_t>(o.number("rate", 44100));
    if (!(ms >= 0 && ms <= 600000) || rate == 0 || rate > 192000) {
        std::fprintf(stderr, "twaudio: --ms must be 0..600000 and --rate 1..192000\n");
        return 2;
    }
    TWAudioEngine engine;
    if (!startEngine(engine, o.get("engine", "Default")))
        return 1;
    const auto frames = static_cast<std::uint32_t>(ms * rate / 1000.0);
    Ref<IAudioDataSource> source(new AudioDataSource_FileCB(
        std::make_unique<ToneAudioIO>(hz, rate, frames, o.has("stereo") ? 2 : 1, o.number("amplitude", 0.5)), "tone",
        AudioFormat{rate, 2, 1, 0, 1}, 0));
    AudioPlaySettings settings;
    settings.pan = static_cast<float>(o.number("pan", 0));
    settings.volume = static_cast<float>(o.number("volume", 1));
    const std::int32_t kind = o.has("stream") ? BufferKind::Streaming : BufferKind::Choose;
    Ref<IAudioChannel> channel = engine.playAutoStart(source.get(), kind, -1, settings);
    if (!channel)
        return 1;
    // One frame at a time, as the program's main loop does, until the sound ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(ms) + 5000);
    while (!channel->isFinished() && !channel->isAvailable()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "twaudio: the sound did not end in time\n");
            channel->Stop();
            engine.Shutdown();
            return 1;
        }
        engine.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    engine.update();
    channel = nullptr;
    engine.Shutdown();
    return 0;
}

int fillBuses(const Options& o)
{
    installReports(o.has("verbose"));
    const long count = static_cast<long>(o.number("count", 21));
    TWAudioEngine engine;
    if (!startEngine(engine, o.get("engine", "Default")))
        return 1;
    std::vector<Ref<IAudioDataSource>> sources;
    std::vector<Ref<IAudioChannel>> channels;
    int played = 0;
    for (long i = 0; i < count; ++i) {
        sources.emplace_back(new AudioDataSource_FileCB(std::make_unique<ToneAudioIO>(440, 44100, 4410), "tone",
                                                        AudioFormat{44100, 2, 1, 0, 1}, 0));
        Ref<IAudioChannel> channel = engine.Play(sources.back().get(), BufferKind::Choose, -1, AudioPlaySettings{});
        if (channel) {
            ++played;
            channels.push_back(channel);
        }
    }
    std::printf("played %d of %ld\n", played, count);
    for (const Ref<IAudioChannel>& c : channels)
        c->Stop();
    channels.clear();
    engine.Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    const Options options = parse(argc, argv, 2);
    if (command == "tone")
        return tone(options);
    if (command == "fill-buses")
        return fillBuses(options);
    return usage();
}
