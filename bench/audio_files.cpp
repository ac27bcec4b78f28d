// Decoding ten seconds of each kind of sound file the program reads, the whole
// file into a memory buffer as a short sound is primed: 'GSMA' (8 kHz GSM
// 06.10), 'ADPC' (22.05 kHz IMA ADPCM) and a 16 kbit/s ".ops". The files lie in
// a folder on /dev/shm read as the store, so the disk plays no part. Each is
// measured against its own length: x_realtime is seconds of sound decoded per
// second of work.
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "audio/AudioDataSources.h"
#include "audio/SoundFileHeaders.h"
#include "audio/tarnwickAudioIO.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <gsm.h>
}
#include <opus.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TWAudio;

namespace {

constexpr double kSeconds = 10.0;

std::vector<std::int16_t> tone(std::size_t n, double rate)
{
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(
            std::lround(9000 * std::sin(2 * M_PI * 440 * i / rate) + 3000 * std::sin(2 * M_PI * 1234 * i / rate)));
    return s;
}

std::string gsmFile()
{
    const std::vector<std::int16_t> pcm = tone(80000, 8000);
    gsm g = gsm_create();
    std::string frames;
    for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        gsm_frame frame;
        gsm_encode(g, const_cast<gsm_signal*>(pcm.data() + i), frame);
        frames.append(reinterpret_cast<char*>(frame), sizeof frame);
    }
    gsm_destroy(g);
    PcmHeaderFields f;
    f.signature = "GSMA";
    f.sampleRate = 8000;
    f.outputBytes = static_cast<std::uint32_t>(frames.size() / 33 * 320);
    return pcmHeader(f) + frames;
}

std::string adpcmFile()
{
    // The decoder's work does not depend on the codes: a steady stream of them.
    std::string codes(110250, '\0');
    std::uint32_t x = 12345;
    for (char& c : codes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    PcmHeaderFields f;
    f.signature = "ADPC";
    f.sampleRate = 22050;
    f.outputBytes = static_cast<std::uint32_t>(codes.size() * 4);
    return pcmHeader(f) + codes;
}

std::string opsFile()
{
    const std::vector<std::int16_t> pcm = tone(480000, 48000);
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    std::string packets;
    for (std::size_t i = 0; i + 960 <= pcm.size(); i += 960) {
        unsigned char packet[400];
        const int n = opus_encode(enc, pcm.data() + i, 960, packet, sizeof packet);
        packets.append(reinterpret_cast<char*>(packet), static_cast<std::size_t>(n));
    }
    opus_encoder_destroy(enc);
    OpsHeaderFields f;
    f.packetBytes = static_cast<std::uint32_t>(packets.size());
    return opsHeader(f) + packets;
}

// The folder and the store, made once for all three.
struct Store {
    std::string dir;
    Store()
    {
        char pattern[] = "/dev/shm/tw-bench-audio-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        write("g.pcm", gsmFile());
        write("a.pcm", adpcmFile());
        write("o.ops", opsFile());
        TW::AssetStore::addStoreToPath(TW::makeCounted<TW::ASFileSystem>(dir.c_str(), 1000),
                                       TW::AssetStore::DefaultPath);
    }
    ~Store()
    {
        TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
        for (const char* f : {"g.pcm", "a.pcm", "o.ops"})
            std::remove((dir + "/" + f).c_str());
        ::rmdir(dir.c_str());
    }
    void write(const char* name, const std::string& bytes)
    {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

Store& store()
{
    static Store s;
    return s;
}

template <class Source>
void decodeWhole(benchmark::State& state, const char* name)
{
    store();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Ref<IAudioDataSource> source(new Source(name, AudioFormat{}, 0));
        Ref<IAudioDataBuffer> memory(
            new AudioDataBuffer_SystemMemory(false, static_cast<std::int32_t>(source->getPlayBytes())));
        if (!source->attachBuffer(memory.get()))
            state.SkipWithError("the sound did not decode whole");
        bytes += static_cast<std::uint64_t>(source->getBytesWritten());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeGsm10s(benchmark::State& state)
{
    decodeWhole<AudioDataSource_tarnwick>(state, "g");
}
void BM_DecodeAdpcm10s(benchmark::State& state)
{
    decodeWhole<AudioDataSource_tarnwick>(state, "a");
}
void BM_DecodeOpus16k10s(benchmark::State& state)
{
    decodeWhole<AudioDataSource_tarnwickOpus>(state, "o");
}
BENCHMARK(BM_DecodeGsm10s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAdpcm10s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOpus16k10s)->Unit(benchmark::kMillisecond);

} // namespace
