// Reading settings through the layered configuration: a plain lookup, one that
// climbs a section path, and a whole section handed out as a copy.
#include "foundation/LayeredConfigFile.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

using namespace TW;

namespace {

// Four layers of 20 sections with 20 keys each, as the application stacks them.
std::unique_ptr<LayeredConfigFile> makeSettings()
{
    auto config = std::make_unique<LayeredConfigFile>();
    for (int priority : {5, 4, 3, 1}) {
        auto layer = std::make_unique<MemoryConfigFile>();
        for (int s = 0; s < 20; ++s)
            for (int k = 0; k < 20; ++k)
                layer->setValue("Section" + std::to_string(s), "key" + std::to_string(k), priority * 1000 + k);
        config->addLayer(std::move(layer), priority);
    }
    return config;
}

void BM_LayeredGetValue(benchmark::State& state)
{
    auto config = makeSettings();
    const TWString section("Section7");
    for (auto _ : state)
        benchmark::DoNotOptimize(config->getValue(section, "key13", 0).toInt());
}
BENCHMARK(BM_LayeredGetValue);

void BM_LayeredGetValueInherited(benchmark::State& state)
{
    auto config = makeSettings();
    const TWString section("Section7/a/b/c");
    for (auto _ : state)
        benchmark::DoNotOptimize(config->getValue(section, "key13", 0, true).toInt());
}
BENCHMARK(BM_LayeredGetValueInherited);

void BM_LayeredGetSectionCopy(benchmark::State& state)
{
    auto config = makeSettings();
    const TWString section("Section7");
    for (auto _ : state)
        benchmark::DoNotOptimize(config->getSection(section));
}
BENCHMARK(BM_LayeredGetSectionCopy);

void BM_LayeredRebuild(benchmark::State& state)
{
    auto config = makeSettings();
    for (auto _ : state)
        config->rebuild();
}
BENCHMARK(BM_LayeredRebuild);

} // namespace
