// A scene of 10,000 groups (100 under the file, 99 below each), loaded from its
// bytes (nodes per second), torn down, and written back, beside reading the same
// bytes from a file into memory with one fread.
#include "foundation/MemStorage.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/ISceneGraphFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using namespace TW;

namespace {

constexpr int kTop = 100;
constexpr int kBelow = 99;
// 100 + 100 * 99 = 10,000: the top groups and those below them, without the file object. The item
// rates below are computed from this, so it must match what generated() builds.
constexpr int kNodes = kTop + kTop * kBelow;
using Clock = std::chrono::steady_clock;

class SceneFile : public FileBase {
public:
    using FileBase::FileBase;
    int GetFileType() const override { return KeyAssetFile::Scene; }
};

// One factory serves every file here. It is made on the first call and lives until exit, so it
// outlasts the benchmarks' own files, which are given its bare address.
ISceneGraphFactory& factory()
{
    static ISceneGraphFactory f;
    return f;
}

std::unique_ptr<SceneFile> generated()
{
    auto file = std::make_unique<SceneFile>("Generated");
    file->setFactory(&factory());
    file->setProjectName(atom("Bench"));
    for (int i = 0; i < kTop; ++i) {
        MGroup* top = factory().CreateMGroup(("Group" + std::to_string(i)).c_str());
        top->SetGroupLocation(static_cast<float>(i), 2.5f);
        // Each top group gets its 99 children before it goes under the file, and the file is
        // attached as its own scene only once the whole tree stands.
        for (int j = 0; j < kBelow; ++j)
            top->AddChild(factory().CreateMGroup(("Item" + std::to_string(j)).c_str()));
        file->AddChild(top);
    }
    file->AttachToScene(file.get());
    return file;
}

const std::string& sceneBytes()
{
    // Built on the first call and kept, so later calls only return the same string. The benchmarks
    // call this ahead of their loops, which keeps generating the scene out of the measured time.
    static const std::string bytes = [] {
        MemStorage out(true);
        generated()->writeFile(out);
        return out.buffer();
    }();
    return bytes;
}

// The bytes in a file of their own, removed at exit.
const std::string& scenePath()
{
    static const std::string path = [] {
        // mkstemp writes the name it chose over the X's, so this must be a writable array, and the
        // path is copied from it afterwards.
        char name[] = "/tmp/tw-bench-scene-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            const std::string& bytes = sceneBytes();
            const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            ::close(fd);
            // After a short write the file is removed but its name is still returned; the fopen in
            // BM_ReadSceneBytes then fails and that row reports an error.
            if (!written)
                std::remove(name);
        }
        // Keeps its own copy of the name: the outer static is completed after this one and so
        // destroyed before it, and could not be read from this destructor.
        static struct Remove {
            std::string path;
            ~Remove() { std::remove(path.c_str()); }
        } remove{name};
        return std::string(name);
    }();
    return path;
}

// Loading alone: the teardown of what was loaded is timed on its own below.
void BM_LoadScene(benchmark::State& state)
{
    const std::string& bytes = sceneBytes();
    for (auto _ : state) {
        auto file = std::make_unique<SceneFile>("Generated");
        file->setFactory(&factory());
        MemStorage in(bytes, false);
        const auto start = Clock::now();
        file->readFile(in);
        // Only readFile lies between the clock readings. The file is destroyed at the end of the
        // loop body, after the time has been taken.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(file->nodes().size());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadScene)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TearDownScene(benchmark::State& state)
{
    const std::string& bytes = sceneBytes();
    for (auto _ : state) {
        auto file = std::make_unique<SceneFile>("Generated");
        file->setFactory(&factory());
        MemStorage in(bytes, false);
        file->readFile(in);
        const auto start = Clock::now();
        // Reset explicitly so that the destruction falls between the clock readings; left to the
        // end of the scope it would go unmeasured.
        file.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TearDownScene)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteScene(benchmark::State& state)
{
    // Loaded once and written again in each iteration; the output storage is new each time, so
    // making and destroying it counts in the time.
    SceneFile file("Generated");
    file.setFactory(&factory());
    MemStorage in(sceneBytes(), false);
    file.readFile(in);
    for (auto _ : state) {
        MemStorage out(true);
        file.writeFile(out);
        benchmark::DoNotOptimize(out.buffer().data());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sceneBytes().size()));
}
BENCHMARK(BM_WriteScene)->Unit(benchmark::kMillisecond);

// The floor: the same bytes read from a file into memory with one fread, nothing
// made of them.
void BM_ReadSceneBytes(benchmark::State& state)
{
    const std::string& path = scenePath();
    // Sized before the loop, so the measured time has no allocation of this buffer, but does
    // include opening and closing the file.
    std::string bytes(sceneBytes().size(), '\0');
    for (auto _ : state) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
            state.SkipWithError("cannot read the scene file");
            if (in)
                std::fclose(in);
            break;
        }
        std::fclose(in);
        benchmark::DoNotOptimize(bytes.data());
    }
    // No nodes are made here; the same count is reported so that the items per second compare
    // directly with the loading row.
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadSceneBytes)->Unit(benchmark::kMillisecond);

} // namespace
