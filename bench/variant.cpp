// Making, copying and converting variants (the values of every property, setting and
// message) beside plain standard-library values doing the same work.
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <variant>

using namespace TW;

namespace {

// Times the basic operations on variants and dictionaries: construction, copying, conversion to
// and from text, lookup and comparison. Most are followed by a standard-library counterpart given
// equal input, so the two rows can be read as a pair. Inputs are built before the loop wherever
// only the operation matters, and DoNotOptimize keeps each result from being discarded. Objects
// made inside a loop also die there, so their destruction is part of the time.
void BM_VariantFromInt(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        IVariant v(i++);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_VariantFromInt);

void BM_StdVariantFromIntBaseline(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        std::variant<std::monostate, int, double, std::string> v(i++);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StdVariantFromIntBaseline);

void BM_VariantFromString(benchmark::State& state)
{
    const TWString text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        IVariant v(text);
        benchmark::DoNotOptimize(v);
    }
}
// The two lengths are those of the std::string baseline below, so rows compare by argument.
BENCHMARK(BM_VariantFromString)->Arg(8)->Arg(64);

// In the common standard libraries 8 characters fit inside the string object while 64 need a heap
// block, so the two rows show the cost without and with an allocation.
void BM_StdStringCopyBaseline(benchmark::State& state)
{
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StdStringCopyBaseline)->Arg(8)->Arg(64);

void BM_VariantCopyString(benchmark::State& state)
{
    const IVariant source(TWString(64, 'x'));
    for (auto _ : state) {
        IVariant copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_VariantCopyString);

// One iteration builds and destroys a whole array, so the time covers 16 elements and the array's
// own storage. Reserving first keeps regrowth, and the moves it brings, out of the figure.
void BM_VariantMoveIntoArray(benchmark::State& state)
{
    for (auto _ : state) {
        VArray array;
        array.reserve(16);
        for (int i = 0; i < 16; ++i)
            array.emplace_back(TWString("element"));
        benchmark::DoNotOptimize(array);
    }
}
BENCHMARK(BM_VariantMoveIntoArray);

void BM_IntToText(benchmark::State& state)
{
    const IVariant v(123456789);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.toString());
}
BENCHMARK(BM_IntToText);

void BM_StdToStringBaseline(benchmark::State& state)
{
    const int v = 123456789;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::to_string(v));
}
BENCHMARK(BM_StdToStringBaseline);

void BM_TextToInt(benchmark::State& state)
{
    const IVariant v("123456789");
    for (auto _ : state)
        benchmark::DoNotOptimize(v.toInt());
}
BENCHMARK(BM_TextToInt);

// Base 0 makes strtoul look at the prefix before choosing a base; this text starts with 1, so it
// is read as decimal.
void BM_StrtoulBaseline(benchmark::State& state)
{
    const std::string text = "123456789";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strtoul(text.c_str(), nullptr, 0));
}
BENCHMARK(BM_StrtoulBaseline);

void BM_TextToDouble(benchmark::State& state)
{
    const IVariant v("1234.5678");
    for (auto _ : state)
        benchmark::DoNotOptimize(v.toDouble());
}
BENCHMARK(BM_TextToDouble);

void BM_StrtodBaseline(benchmark::State& state)
{
    const std::string text = "1234.5678";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
}
BENCHMARK(BM_StrtodBaseline);

// Even keys hold text and odd keys hold integers: key0 is "value 0" and key1 is 1. Zero entries
// give an empty dictionary.
CountedPointer<VDictionary> sampleDictionary(int entries)
{
    auto d = makeCounted<VDictionary>();
    for (int i = 0; i < entries; ++i)
        (*d)["key" + std::to_string(i)] = i % 2 ? IVariant(i) : IVariant("value " + std::to_string(i));
    return d;
}

// Copies one variant from another, so the time should be read against BM_StdMapCopyBaseline at the
// same size.
void BM_VariantCopyDictionary(benchmark::State& state)
{
    const IVariant source(sampleDictionary(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        IVariant copy(source); // deep
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_VariantCopyDictionary)->Arg(8)->Arg(64);

// Builds the variant from the counted pointer instead of from another variant. Running it with 8
// and 64 entries shows whether the cost follows the size of the dictionary.
void BM_VariantShareDictionary(benchmark::State& state)
{
    const auto dictionary = sampleDictionary(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        IVariant shared(dictionary);
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(BM_VariantShareDictionary)->Arg(8)->Arg(64);

// The map repeats the pattern of sampleDictionary, text under even keys and integers under odd
// ones, so both copies carry the same contents. Filling it is not timed.
void BM_StdMapCopyBaseline(benchmark::State& state)
{
    std::map<std::string, std::variant<int, std::string>> source;
    for (int i = 0; i < state.range(0); ++i) {
        if (i % 2)
            source["key" + std::to_string(i)] = i;
        else
            source["key" + std::to_string(i)] = "value " + std::to_string(i);
    }
    for (auto _ : state) {
        auto copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StdMapCopyBaseline)->Arg(8)->Arg(64);

// With 64 entries the keys run from key0 to key63, so this measures a lookup that succeeds.
void BM_DictionaryLookup(benchmark::State& state)
{
    const auto d = sampleDictionary(64);
    for (auto _ : state)
        benchmark::DoNotOptimize(d->find("key42"));
}
BENCHMARK(BM_DictionaryLookup);

void BM_StdMapLookupBaseline(benchmark::State& state)
{
    // std::less<> allows the search by string_view, so no temporary std::string is made for each
    // lookup. The mapped type differs from the dictionary's, but find compares keys alone.
    std::map<std::string, int, std::less<>> m;
    for (int i = 0; i < 64; ++i)
        m["key" + std::to_string(i)] = i;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.find(std::string_view("key42")));
}
BENCHMARK(BM_StdMapLookupBaseline);

// The order of this pair depends on the kind of comparison: as numbers 2 comes before 10, as text
// "2" comes after "10". The result is timed, not checked.
void BM_CompareIntWithText(benchmark::State& state)
{
    const IVariant a(2), b("10");
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_CompareIntWithText);

} // namespace
