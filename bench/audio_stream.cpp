// One second of 44.1 kHz mono sound through a streaming channel, as the
// background thread and the driver move it: the source decodes a generated
// tone into the ring, the channel fills 32768-byte blocks (the last one faded)
// and consumes them. Beside it the baseline generates the same samples and
// copies them through a plain buffer in the same blocks. The counter
// x_realtime is seconds of sound per second of work.
#include "audio/AudioChannel_driver.h"
#include "audio/AudioDataSource_FileCB.h"
#include "audio/AudioDrivers.h"
#include "audio/ToneAudioIO.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace TWAudio;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBlockBytes = 32768;

void BM_StreamingChannelOneSecond(benchmark::State& state)
{
    Ref<IAudioDriver> driver(new AudioDriver_null);
    // A ring of 64 KiB, so the second wraps it.
    Ref<IAudioDataBuffer> ring(driver->createBuffer(BufferKind::Streaming, 65536));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Ref<IAudioDataSource> source(new AudioDataSource_FileCB(std::make_unique<ToneAudioIO>(440, kRate, kRate),
                                                                "tone", AudioFormat{kRate, 2, 1, 0, 1}, 0));
        // Just short of the whole second: the last block is faded.
        source->setPlayRange({0.0f, 0.999f});
        ring->reset();
        source->attachBuffer(ring.get());
        Ref<IAudioChannel> channel(driver->createChannel(AudioFormat{kRate, 2, 1, 0, 1}, 0, 0, nullptr));
        channel->assign(source.get(), nullptr);
        channel->play();
        while (channel->playState() == Playing) {
            channel->serviceStream();
            AudioBlock block;
            block.entries[0] = {1, kBlockBytes, nullptr};
            std::uint32_t frames = kBlockBytes / 2;
            std::uint32_t flags = 0;
            channel->fillBlock(block, frames, flags);
            benchmark::DoNotOptimize(block.entries[0].data);
            bytes += block.entries[0].bytes;
        }
        driver->destroyChannel(channel.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["x_realtime"] = benchmark::Counter(0.999, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamingChannelOneSecond)->Unit(benchmark::kMicrosecond);

void BM_BaselineGenerateAndCopyOneSecond(benchmark::State& state)
{
    ToneAudioIO tone(440, kRate, kRate);
    std::vector<std::uint8_t> ring(65536);
    std::vector<std::uint8_t> out(kBlockBytes);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        tone.open("tone");
        std::uint32_t left = static_cast<std::uint32_t>(0.999 * kRate) * 2;
        while (left > 0) {
            std::uint32_t frames = std::min<std::uint32_t>(left, kBlockBytes) / 2;
            AudioBlock block;
            block.entries[0] = {1, frames * 2, ring.data()};
            tone.read(frames, block);
            std::memcpy(out.data(), ring.data(), frames * 2);
            benchmark::DoNotOptimize(out.data());
            left -= frames * 2;
            bytes += frames * 2;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["x_realtime"] = benchmark::Counter(0.999, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BaselineGenerateAndCopyOneSecond)->Unit(benchmark::kMicrosecond);

} // namespace
