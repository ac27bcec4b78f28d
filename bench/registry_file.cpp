// Loading a registry file of many sibling keys: the time per key should not grow
// with their number. "per key/1k": the cost of a key over its cost at 1,000 keys.
#include "platform/RegistryFile.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace TW;

namespace {

std::string wideFile(int keys)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < keys; ++i)
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\App\\Key" + std::to_string(i) +
            "]\n\"Value\"=dword:" + std::to_string(10000000 + i) + "\n\n";
    return text;
}

void BM_LoadSiblingKeys(benchmark::State& state)
{
    const std::string text = wideFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
        std::vector<std::string> problems;
        benchmark::DoNotOptimize(hive.parse(text, problems));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadSiblingKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

TW_BENCH_RATIOS({"per key/1k", "BM_LoadSiblingKeys/10000", "BM_LoadSiblingKeys/1000", TW::BenchRatios::Ratio::Growth},
                {"per key/1k", "BM_LoadSiblingKeys/100000", "BM_LoadSiblingKeys/1000", TW::BenchRatios::Ratio::Growth})
