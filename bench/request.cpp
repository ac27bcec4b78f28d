// Encoding and parsing a request of a few hundred typed values, a request of 1,000
// small tagged values, and requests carrying blobs of 16 KB, 256 KB and 4 MB, beside
// a memcpy of the same bytes.
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace TW;

namespace {

// 100 rounds of a long, a string, a double, a short vector of longs and a generic
// value: 500 values.
void writeValues(Request& r)
{
    // Static, so the vector and the variant are made on the first call only; later calls pay for
    // encoding them, not for building them.
    static const std::vector<std::int32_t> numbers{1, 2, 3, 4, 5, 6, 7, 8};
    static const IVariant generic(TWString("a generic text value"));
    for (int i = 0; i < 100; ++i)
        r << std::int32_t(i) << "name of the thing" << i * 0.5 << numbers << generic;
}

// Takes the values back in the order and with the types writeValues puts them in, 100 rounds of
// five. A change to one function needs the same change to the other.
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

// The finished bytes of the writeValues request in the given byte order, returned by value so that
// they outlive the local Request.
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
        // A new Request each time round, so its construction and destruction count in the encoding
        // time.
        Request r("Bench", "values");
        writeValues(r);
        r.finalize(true);
        benchmark::DoNotOptimize(r.data());
    }
    // The size comes from a separate message built after the loop has ended, so building it is not
    // timed.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message(ByteOrder::machine()).size()));
}
BENCHMARK(BM_RequestEncode);

// Arg 0: this machine's byte order; 1: the other one (every number swapped).
void BM_RequestParse(benchmark::State& state)
{
    // The two orders are 0 and 1, so subtracting from 1 gives the other one: 1 becomes 0 and 0
    // becomes 1.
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

// 1,000 small tagged values: longs, shorts, chars, doubles and short strings in turn.
void writeSmallValues(Request& r)
{
    // 200 rounds of five values make the 1,000. From i = 128 on, the int8_t cast wraps to negative
    // numbers: 199 is written as -57.
    for (int i = 0; i < 200; ++i)
        r << std::int32_t(i) << std::int16_t(i) << std::int8_t(i) << i * 0.25 << "tag";
}

void BM_RequestParseSmallValues(benchmark::State& state)
{
    Request written("Bench", "small");
    writeSmallValues(written);
    written.finalize(true);
    const std::vector<std::uint8_t> bytes = written.buffer();
    for (auto _ : state) {
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        std::int32_t l;
        std::int16_t s;
        std::int8_t c;
        double d;
        TWString text;
        // The round count and the order of types must match writeSmallValues.
        for (int i = 0; i < 200; ++i) {
            r >> l >> s >> c >> d >> text;
            benchmark::DoNotOptimize(l);
        }
    }
    // 200 rounds times five values; this number has to follow any change to the loops.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_RequestParseSmallValues);

// Blobs of the argument's size, 4 MB of them in all, each after a long naming it.
std::size_t blobCount(std::size_t size)
{
    // 16 KB gives 256 blobs, 256 KB gives 16 and 4 MB gives 1; a larger size still gives 1. The
    // size must not be zero, as it is the divisor.
    return std::max<std::size_t>(1, (4u << 20) / size);
}

Blob blobOf(std::size_t size)
{
    Blob blob(size);
    // Since 7 is odd, the bytes run through all 256 values before they repeat: i = 37 gives 259,
    // stored as 3.
    for (std::size_t i = 0; i < size; ++i)
        blob[i] = static_cast<std::uint8_t>(i * 7);
    return blob;
}

void writeBlobs(Request& r, const Blob& blob)
{
    const std::size_t count = blobCount(blob.size());
    // The count goes first, so that the reader knows how many pairs of index and blob follow.
    r << static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i)
        r << static_cast<std::int32_t>(i) << blob;
}

void BM_RequestParseBlobs(benchmark::State& state)
{
    Request written("Bench", "blobs");
    writeBlobs(written, blobOf(static_cast<std::size_t>(state.range(0))));
    written.finalize(true);
    const std::vector<std::uint8_t> bytes = written.buffer();
    for (auto _ : state) {
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        std::int32_t count = 0;
        std::int32_t index;
        Blob blob;
        // The loop below runs on the count read from the message, so it fits any blob size without
        // calling blobCount.
        r >> count;
        for (std::int32_t i = 0; i < count; ++i) {
            r >> index >> blob;
            benchmark::DoNotOptimize(blob.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_RequestParseBlobs)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20);

void BM_RequestEncodeBlobs(benchmark::State& state)
{
    const Blob blob = blobOf(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        Request r("Bench", "blobs");
        writeBlobs(r, blob);
        r.finalize(true);
        // Kept on each pass because r ends with it; the rate after the loop needs the size.
        bytes = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RequestEncodeBlobs)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20);

void BM_MemcpyBaseline(benchmark::State& state)
{
    // The same bytes that BM_RequestParse reads with argument 0, so the two rates can be compared
    // directly.
    const std::vector<std::uint8_t> bytes = message(ByteOrder::machine());
    std::vector<std::uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as used, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace
