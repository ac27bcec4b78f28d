// Encoding and parsing a request of a few hundred typed values, beside a memcpy of
// the same bytes.
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace TW;

namespace {

// 100 rounds of a long, a string, a double, a short vector of longs and a generic
// value: 500 values.
void writeValues(Request& r)
{
    static const std::vector<std::int32_t> numbers{1, 2, 3, 4, 5, 6, 7, 8};
    static const IVariant generic(TWString("a generic text value"));
    for (int i = 0; i < 100; ++i)
        r << std::int32_t(i) << "name of the thing" << i * 0.5 << numbers << generic;
}

void readValues(Request& r)
{
    std::int32_t n;
    TWString text;
    double d;
    std::vector<std::int32_t> numbers;
    IVariant generic;
    for (int i = 0; i < 100; ++i) {
        r >> n >> text >> d >> numbers >> generic;
        benchmark::DoNotOptimize(n);
    }
}

std::vector<std::uint8_t> message(int order)
{
    Request r("Bench", "values", order);
    writeValues(r);
    r.finalize(true);
    return r.buffer();
}

void BM_RequestEncode(benchmark::State& state)
{
    for (auto _ : state) {
        Request r("Bench", "values");
        writeValues(r);
        r.finalize(true);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message(ByteOrder::machine()).size()));
}
BENCHMARK(BM_RequestEncode);

// Arg 0: this machine's byte order; 1: the other one (every number swapped).
void BM_RequestParse(benchmark::State& state)
{
    const int order = state.range(0) == 0 ? ByteOrder::machine() : 1 - ByteOrder::machine();
    const std::vector<std::uint8_t> bytes = message(order);
    for (auto _ : state) {
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        readValues(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_RequestParse)->Arg(0)->Arg(1);

void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes = message(ByteOrder::machine());
    std::vector<std::uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace
