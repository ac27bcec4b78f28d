// The search for the ways a reply reads (tw-req without --reply) over 5 MB replies: a
// million vectors of one nested in each other (in both byte orders), and beside the
// tagged reading of a million empty vectors. The baseline reads that flat reply by its
// tags, value by value, as tw-req does before it prints; "cost/flat" is each search's
// time over the baseline's.
#include "BenchRatios.h"
#include "wire/ReplyReadings.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace TW;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kValues = 1000000;
constexpr std::size_t kFirst = 18;

// A message on names "I" and "c" holding the part kValues times over.
Bytes message(const std::uint8_t (&part)[5], int order)
{
    Bytes bytes = {'T', 'W', static_cast<std::uint8_t>(order), 1};
    const auto put32 = [&](std::uint32_t v) {
        const std::uint32_t wire = ByteOrder::convert(v, order);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&wire);
        bytes.insert(bytes.end(), p, p + 4);
    };
    put32(static_cast<std::uint32_t>(kFirst + sizeof part * kValues + 4));
    put32(1);
    put32(1);
    bytes.push_back('I');
    bytes.push_back('c');
    for (std::size_t i = 0; i < kValues; ++i)
        bytes.insert(bytes.end(), part, part + sizeof part);
    bytes.insert(bytes.end(), {Request::TagEnd, 'E', 'N', 'D'});
    return bytes;
}

constexpr std::uint8_t kEmpty[5] = {Request::TagVector, 0, 0, 0, 0};

// Baseline: the flat reply read by its tags, where each value starts kept.
void BM_TaggedReadingFlat(benchmark::State& state)
{
    const Bytes bytes = message(kEmpty, 1);
    Request request;
    request.setFromBuffer(bytes.data(), bytes.size());
    std::vector<std::size_t> starts;
    starts.reserve(kValues);
    for (auto _ : state) {
        request.seek(kFirst);
        starts.clear();
        while (request.position() + 4 < bytes.size()) {
            starts.push_back(request.position());
            benchmark::DoNotOptimize(briefValue(request));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_TaggedReadingFlat)->Unit(benchmark::kMillisecond);

// Arg 1: least significant byte first (a reading exists); 0: most significant first (none).
void BM_ReplyReadingsNested(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const std::uint8_t one[5] = {Request::TagVector, std::uint8_t(order == 1), 0, 0, std::uint8_t(order == 0)};
    const Bytes bytes = message(one, order);
    std::uint64_t steps = 0;
    for (auto _ : state) {
        ReplyReadings readings(bytes, kFirst, order);
        benchmark::DoNotOptimize(readings.anyReading());
        steps = readings.stepsSpent();
    }
    state.counters["steps/byte"] = static_cast<double>(steps) / static_cast<double>(bytes.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReplyReadingsNested)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

std::vector<std::size_t> startsOf(const Bytes& bytes)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = kFirst; at + 4 < bytes.size(); at += sizeof kEmpty)
        starts.push_back(at);
    return starts;
}

void BM_ReplyReadingsBesideFlat(benchmark::State& state)
{
    const Bytes bytes = message(kEmpty, 1);
    const std::vector<std::size_t> starts = startsOf(bytes);
    for (auto _ : state) {
        ReplyReadings readings(bytes, kFirst, 1);
        benchmark::DoNotOptimize(readings.besidesTagged(starts));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReplyReadingsBesideFlat)->Unit(benchmark::kMillisecond);


} // namespace

TW_BENCH_RATIOS({"cost/flat", "BM_ReplyReadingsNested/1", "BM_TaggedReadingFlat", TW::BenchRatios::Ratio::Growth},
                {"cost/flat", "BM_ReplyReadingsNested/0", "BM_TaggedReadingFlat", TW::BenchRatios::Ratio::Growth},
                {"cost/flat", "BM_ReplyReadingsBesideFlat", "BM_TaggedReadingFlat", TW::BenchRatios::Ratio::Growth})
