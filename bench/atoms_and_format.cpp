// Interning known names (the hot path of property and event lookups) and the
// bounded formatter, beside the standard library doing the same work.
#include "foundation/NameAtom.h"
#include "foundation/StringStream.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

using namespace TW;

namespace {

std::vector<std::string> names(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("property.name." + std::to_string(i));
    return out;
}

void BM_InternExisting(benchmark::State& state)
{
    auto list = names(1000);
    // Interning the whole list before the timed loop leaves only lookups of known names to be
    // measured. With four threads, each one does this on the same static table.
    for (auto& n : list)
        NameAtomTable::intern(n);
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps at the list's size, so after name 999 comes name 0 again; the baseline
        // below pays for the same modulo.
        benchmark::DoNotOptimize(NameAtomTable::intern(std::string_view(list[i++ % list.size()])));
    }
}
BENCHMARK(BM_InternExisting)->Threads(1)->Threads(4);

void BM_UnorderedSetLookupBaseline(benchmark::State& state)
{
    auto list = names(1000);
    // The set is local to the run and filled before timing, and its keys are looked up as
    // ready-made strings, so no conversion is timed.
    std::unordered_set<std::string> set(list.begin(), list.end());
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(set.find(list[i++ % list.size()]));
}
BENCHMARK(BM_UnorderedSetLookupBaseline);

void BM_AtomCompare(benchmark::State& state)
{
    NameAtom a = atom("OnEnter"), b = atom("OnExit");
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_AtomCompare);

void BM_StringStreamNumbers(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // A new stream each pass puts its construction and destruction inside the timing, while
        // the baseline below reuses one stack buffer.
        StringStream s;
        s << "value " << i++ << " of " << 3.25 << ' ' << true;
        benchmark::DoNotOptimize(s.str().data());
    }
}
BENCHMARK(BM_StringStreamNumbers);

void BM_SnprintfBaseline(benchmark::State& state)
{
    int i = 0;
    char buffer[128];
    for (auto _ : state) {
        // The text matches the stream's input: the first pass writes "value 0 of 3.25 true".
        std::snprintf(buffer, sizeof buffer, "value %d of %g %s", i++, 3.25, "true");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfBaseline);

void BM_TWStringSprintf(benchmark::State& state)
{
    TWString s;
    int i = 0;
    for (auto _ : state) {
        // At i = 255 the format gives "file:255:000000ff"; the same string object is reused on
        // every pass.
        s.sprintf(64, "%s:%d:%08x", "file", i, static_cast<unsigned>(i));
        ++i;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_TWStringSprintf);

} // namespace
