// Encoding and decoding on memory streams (the scene files, caches and messages go
// through these) and gzip streams, each beside a baseline doing the same bytes by
// hand: memcpy into a string, or Crypto++'s Gzip and Gunzip called directly. The
// compact integers are set beside fixed-width copies, which do less: floors, named so.
// "tw/base": speed as a share of the baseline's; "cost/floor": cost over the floor's.
#include "foundation/GzipStorage.h"
#include "foundation/MemStorage.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>

#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

using namespace TW;

namespace {

// The decode loops read exactly this many values without asking where the data ends, so it has to
// equal the number sampleValues makes. The item counts of all four integer rows rest on it too.
constexpr int kValues = 4096;

// Buffers of a few MiB otherwise go to fresh mmap'd pages in some iterations and not
// in others, and the page faults (costly in a VM) swamp what is measured.
const int kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 256 << 20) + mallopt(M_TRIM_THRESHOLD, 512 << 20);

// Mostly small values, as counts, lengths and identifiers are.
std::vector<std::uint32_t> sampleValues()
{
    std::vector<std::uint32_t> values;
    std::uint32_t x = 12345;
    for (int i = 0; i < kValues; ++i) {
        x = x * 1103515245u + 12345u;
        // The top four bits choose the size class, 0 to 15: ten in sixteen give a value below 254,
        // four in sixteen one below 65535, and the last two keep x whole, which is then at least
        // 0xE0000000. The first x is 3554416254, so pick is 13 and the value is 13884438 % 65535 =
        // 56553.
        const std::uint32_t pick = x >> 28;
        values.push_back(pick < 10 ? (x >> 8) % 254 : (pick < 14 ? (x >> 8) % 65535 : x));
    }
    return values;
}

// Text of exactly the size asked for, the same on every call. The product wraps at 32 bits before
// the remainder is taken, so the numbers jump about (0, then 56132) and the lines are alike
// without being equal, which leaves a compressor real work.
std::string sampleText(std::size_t size)
{
    std::string out;
    for (unsigned i = 0; out.size() < size; ++i)
        out += "node " + std::to_string(i * 2654435761u % 100003) + " property value\n";
    // The loop stops at or past the size, so the last line is usually cut: for 16 the one line
    // "node 0 property value" becomes "node 0 property ".
    out.resize(size);
    return out;
}

void BM_CompactUIntEncode(benchmark::State& state)
{
    const auto values = sampleValues();
    for (auto _ : state) {
        // A new stream for each iteration, so the growth of its buffer is part of the cost, as it
        // is for the string in the floor.
        MemStorage s(true);
        for (std::uint32_t v : values)
            s.writeCompactUInt(v);
        benchmark::DoNotOptimize(s.buffer().data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_FixedUIntMemcpyLessWorkFloor(benchmark::State& state)
{
    const auto values = sampleValues();
    for (auto _ : state) {
        std::string out;
        for (std::uint32_t v : values) {
            const std::size_t at = out.size();
            // Grows the string one value at a time, as a stream would, rather than reserving the
            // 16384 bytes up front.
            out.resize(at + sizeof v);
            std::memcpy(out.data() + at, &v, sizeof v);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_CompactUIntDecode(benchmark::State& state)
{
    // Encoded once, before the timed loop, so that only reading is measured.
    MemStorage out(true);
    for (std::uint32_t v : sampleValues())
        out.writeCompactUInt(v);
    for (auto _ : state) {
        MemStorage in(out.buffer(), false);
        // The sum makes every decoded value count, so the compiler cannot drop the reads; it may
        // wrap, which is harmless for unsigned numbers.
        std::uint32_t sum = 0;
        for (int i = 0; i < kValues; ++i)
            sum += in.readCompactUInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_FixedUIntMemcpyDecodeLessWorkFloor(benchmark::State& state)
{
    const auto values = sampleValues();
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    for (auto _ : state) {
        // The copy is made inside the timing, to stand beside the stream that the measured row
        // sets up in each iteration.
        const std::string copy(bytes);
        std::uint32_t sum = 0;
        for (int i = 0; i < kValues; ++i) {
            std::uint32_t v;
            std::memcpy(&v, copy.data() + 4 * i, 4);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_StringEncodeDecode(benchmark::State& state)
{
    const TWString text = sampleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        MemStorage out(true);
        for (int i = 0; i < 16; ++i)
            out << text;
        MemStorage in(out.buffer(), false);
        TWString back;
        for (int i = 0; i < 16; ++i)
            in >> back;
        benchmark::DoNotOptimize(back.data());
    }
    // Each text is counted once although it is both written and read back. The baseline counts the
    // same way, so the ratio of the two speeds holds.
    state.SetBytesProcessed(state.iterations() * 16 * state.range(0));
}

// The same round trip by hand: each record is a four-byte length in the machine's own byte order,
// then the text. With 16-byte texts a record takes 20 bytes, so the reads start at 0, 20, 40 and
// so on up to 300.
void BM_StringMemcpyBaseline(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out;
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(text.size());
            out.append(reinterpret_cast<const char*>(&n), 4);
            out.append(text);
        }
        std::string back;
        std::size_t at = 0;
        for (int i = 0; i < 16; ++i) {
            std::uint32_t n;
            std::memcpy(&n, out.data() + at, 4);
            back.assign(out.data() + at + 4, n);
            at += 4 + n;
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * 16 * state.range(0));
}

// 4 MiB, made at the first call and kept. The compressing rows call this before their timed loops,
// so making the text is never timed.
const std::string& gzipInput()
{
    static const std::string text = sampleText(4 << 20);
    return text;
}

void BM_GzipStorageCompress(benchmark::State& state)
{
    const std::string& text = gzipInput();
    for (auto _ : state) {
        MemStorage out(true);
        {
            // The inner scope ends the gzip stream before the buffer is looked at, and keeps the
            // work of its destructor inside the timing. The memory stream is declared outside it
            // because gz is given its address and must not outlive it.
            GzipStorage gz(&out);
            // In the blocks a writer of stored values hands over.
            for (std::size_t at = 0; at < text.size(); at += 4096)
                gz.write(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
        }
        benchmark::DoNotOptimize(out.buffer().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_CryptoppGzipBaseline(benchmark::State& state)
{
    const std::string& text = gzipInput();
    for (auto _ : state) {
        std::string out;
        // With true the source pumps all its input through the chain and signals the end before
        // its constructor returns, so out is complete at the semicolon. Each filter owns the one
        // attached to it, so nothing made with new is left to delete; 6 is the deflate level.
        CryptoPP::StringSource(text, true, new CryptoPP::Gzip(new CryptoPP::StringSink(out), 6));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Compressed by Crypto++ directly, so all the decompressing rows read the same bytes, whatever
// GzipStorage itself would write.
const std::string& gzipped()
{
    static const std::string bytes = [] {
        std::string out;
        CryptoPP::StringSource(gzipInput(), true, new CryptoPP::Gzip(new CryptoPP::StringSink(out), 6));
        return out;
    }();
    return bytes;
}

void BM_GzipStorageDecompress(benchmark::State& state)
{
    const std::string& bytes = gzipped();
    std::string block(4096, '\0');
    for (auto _ : state) {
        MemStorage in(bytes, false);
        GzipStorage gz(&in);
        // The size is asked for inside the timing, as its cost is what sets this row apart from
        // the streaming one.
        const std::uint64_t size = gz.size();
        for (std::uint64_t at = 0; at < size; at += block.size())
            gz.read(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at)));
        benchmark::DoNotOptimize(block.data());
    }
    // The rate counts the bytes that come out, not the compressed ones, in all three decompressing
    // rows.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gzipInput().size()));
}

void BM_GzipStorageDecompressStreaming(benchmark::State& state)
{
    // Without asking for the size first: the filter is fed a chunk at a time.
    const std::string& bytes = gzipped();
    // The end of the loop comes from the known input, since asking the stream would defeat the
    // purpose of this row.
    const std::size_t size = gzipInput().size();
    std::string block(4096, '\0');
    for (auto _ : state) {
        MemStorage in(bytes, false);
        GzipStorage gz(&in);
        for (std::size_t at = 0; at < size; at += block.size())
            gz.read(block.data(), std::min(block.size(), size - at));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_CryptoppGunzipBaseline(benchmark::State& state)
{
    const std::string& bytes = gzipped();
    for (auto _ : state) {
        std::string out;
        CryptoPP::StringSource(bytes, true, new CryptoPP::Gunzip(new CryptoPP::StringSink(out)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gzipInput().size()));
}

// Each floor or baseline before what is measured against it.
BENCHMARK(BM_FixedUIntMemcpyLessWorkFloor);
BENCHMARK(BM_CompactUIntEncode);
BENCHMARK(BM_FixedUIntMemcpyDecodeLessWorkFloor);
BENCHMARK(BM_CompactUIntDecode);
// The argument becomes part of the row's name, 256 * 1024 as "/262144", and the ratios at the end
// of the file look rows up by these names. A size changed here has to be changed there too.
BENCHMARK(BM_StringMemcpyBaseline)->Arg(16)->Arg(1024)->Arg(256 * 1024);
BENCHMARK(BM_StringEncodeDecode)->Arg(16)->Arg(1024)->Arg(256 * 1024);
BENCHMARK(BM_CryptoppGzipBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipStorageCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoppGunzipBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipStorageDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipStorageDecompressStreaming)->Unit(benchmark::kMillisecond);

} // namespace

// Each entry gives the column's label, the measured row and the row it is set against, in that
// order. Only the two integer entries are marked Growth, being costs over a floor, where a lower
// figure is better.
TW_BENCH_RATIOS({"cost/floor", "BM_CompactUIntEncode", "BM_FixedUIntMemcpyLessWorkFloor", TW::BenchRatios::Ratio::Growth},
                {"cost/floor", "BM_CompactUIntDecode", "BM_FixedUIntMemcpyDecodeLessWorkFloor", TW::BenchRatios::Ratio::Growth},
                {"tw/base", "BM_StringEncodeDecode/16", "BM_StringMemcpyBaseline/16"},
                {"tw/base", "BM_StringEncodeDecode/1024", "BM_StringMemcpyBaseline/1024"},
                {"tw/base", "BM_StringEncodeDecode/262144", "BM_StringMemcpyBaseline/262144"},
                {"tw/base", "BM_GzipStorageCompress", "BM_CryptoppGzipBaseline"},
                {"tw/base", "BM_GzipStorageDecompress", "BM_CryptoppGunzipBaseline"},
                {"tw/base", "BM_GzipStorageDecompressStreaming", "BM_CryptoppGunzipBaseline"})
