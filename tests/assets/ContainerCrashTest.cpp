// Crashes of a container store: a child process writing files, or compacting, is
// killed with SIGKILL, and the store it leaves must open with every completed file
// intact, byte for byte.
#include "StoreFiles.h"

#include "assets/ASContainer.h"
#include "foundation/IFile.h"
#include "support/Seed.h"
#include "support/TempDir.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

constexpr std::uint32_t Names = 24;
constexpr std::uint32_t Absent = 0xFFFFFFFF;

TWString nameOf(std::uint32_t n)
{
    return "dir" + std::to_string(n % 4) + "\\file" + std::to_string(n) + ".dat";
}

// Revisions from here on are larger files.
constexpr std::uint32_t Large = 1000000;

// Sizes vary from nothing to a few pieces; revision r of every name has size sizeFor(r).
std::uint32_t sizeFor(std::uint32_t revision)
{
    return revision % 10 == 0 ? 0 : (revision * 2654435761u) % (revision >= Large ? 400000 : 40000) + 1;
}

std::string contentFor(std::uint32_t n, std::uint32_t revision)
{
    std::string s(sizeFor(revision), '\0');
    std::uint32_t x = n * 7919 + revision * 104729 + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Operation i of the writing child: remove the name, or write revision i of it.
bool isRemoval(std::uint32_t i)
{
    return i % 13 == 0;
}

void copyPair(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    for (const char* ext : {".twc", ".twi"}) {
        fs::remove(to + ext);
        if (fs::exists(from + ext))
            fs::copy_file(from + ext, to + ext);
    }
}

std::uint32_t numberAfter(const std::string& line, const std::string& prefix)
{
    return static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size())));
}

} // namespace

// ---- The children

TEST(ContainerCrashChild, DISABLED_Writes)
{
    const std::string base = childSetting("TW_CHILD_BASE");
    ASSERT_FALSE(base.empty());
    const auto start = static_cast<std::uint32_t>(std::stoul(childSetting("TW_CHILD_START")));
    const auto store = makeCounted<ASContainer>(base);
    reportToParent("open");
    for (std::uint32_t i = start; i < start + 1000000; ++i) {
        const std::uint32_t n = i % Names;
        if (isRemoval(i)) {
            store->remove(FileRef(nameOf(n), 0));
        } else {
            if (i % 7 == 0)
                store->flushCache(8); // now and then an index that the next change deletes
            const std::string bytes = contentFor(n, i);
            const auto handle = store->create(FileRef(nameOf(n), static_cast<std::int32_t>(i),
                                                      static_cast<std::int32_t>(bytes.size())));
            ASSERT_TRUE(handle);
            ASSERT_TRUE(writePieces(*handle, bytes, 4093));
        }
        reportToParent("done " + std::to_string(i));
    }
}

namespace {

ASContainer::CompactionStep g_stopAt;

void stopHere(ASContainer::CompactionStep step)
{
    if (step == g_stopAt)
        ::raise(SIGKILL);
}

} // namespace

TEST(ContainerCrashChild, DISABLED_Compact)
{
    const std::string base = childSetting("TW_CHILD_BASE");
    ASSERT_FALSE(base.empty());
    const std::string step = childSetting("TW_CHILD_STEP");
    if (!step.empty()) {
        g_stopAt = static_cast<ASContainer::CompactionStep>(std::stoi(step));
        ASContainer::setCompactionHook(&stopHere);
    }
    const auto store = makeCounted<ASContainer>(base);
    reportToParent("compacting");
    store->compact();
    reportToParent("compacted");
}

// ---- The parent side

namespace {

class ContainerCrash : public TempDir {
protected:
    // name -> the complete revision, or Absent
    using Model = std::map<std::uint32_t, std::uint32_t>;

    std::string base(const std::string& name = "store") const { return m_dir + "/" + name; }

    // Every name holds what the model says (or, for `alternative`, what it would
    // hold after one more operation), and its bytes are those of that revision; a
    // partial file holds a prefix of its revision's bytes. The model takes what
    // was found.
    using Alternative = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    static void verify(ASContainer& store, Model& model, const Alternative& alternative = std::nullopt)
    {
        for (std::uint32_t n = 0; n < Names; ++n) {
            SCOPED_TRACE(nameOf(n));
            const auto complete = store.open(FileRef(nameOf(n), 0), StoreBackend::CompleteOnly);
            const std::uint32_t found = complete ? complete->revision() : Absent;
            const std::uint32_t expected = model.count(n) ? model[n] : Absent;
            const bool allowed =
                found == expected || (alternative && alternative->first == n && found == alternative->second);
            EXPECT_TRUE(allowed) << "found " << found << ", expected " << expected;
            if (complete) {
                EXPECT_TRUE(bytesOf(*complete) == contentFor(n, found)) << "revision " << found;
            }
            model[n] = found;
            const auto partial = store.open(FileRef(nameOf(n), 0), StoreBackend::IncludePartial);
            if (partial && !partial->complete()) {
                EXPECT_TRUE(bytesOf(*partial) ==
                            contentFor(n, partial->revision()).substr(0, partial->bytesWritten()));
            }
        }
    }

    // A store of every name written three times and a few removed; its model.
    Model buildStore(const std::string& path, bool large)
    {
        Model model;
        const auto store = makeCounted<ASContainer>(path);
        for (std::uint32_t round = 0; round < 3; ++round)
            for (std::uint32_t n = 0; n < Names; ++n) {
                const std::uint32_t revision = round * Names + n + 1 + (large ? Large : 0);
                const std::string bytes = contentFor(n, revision);
                const auto handle = store->create(FileRef(nameOf(n), static_cast<std::int32_t>(revision),
                                                          static_cast<std::int32_t>(bytes.size())));
                EXPECT_TRUE(handle && writePieces(*handle, bytes, 65536));
                model[n] = revision;
            }
        for (std::uint32_t n = 0; n < Names; n += 5) {
            EXPECT_TRUE(store->remove(FileRef(nameOf(n), 0)));
            model[n] = Absent;
        }
        return model;
    }

    // After a crash: the store opens and holds the model; a compaction in this
    // process then works and keeps it.
    void verifyAfterCrash(const std::string& path, Model model)
    {
        {
            const auto store = makeCounted<ASContainer>(path);
            verify(*store, model);
            store->compact();
            EXPECT_EQ(store->unused(), 0u);
            verify(*store, model);
        }
        EXPECT_FALSE(IFile::exists(path + "_#_.twc"));
        EXPECT_FALSE(IFile::exists(path + "_#_.twi"));
        const auto reopened = makeCounted<ASContainer>(path);
        verify(*reopened, model);
    }
};

// How long each round lets the writing child run before it is killed: a few
// rounds kill it almost at once, the others somewhere in its writes.
std::vector<int> writeKillDelays(unsigned seed, int rounds)
{
    std::mt19937 random(seed);
    std::vector<int> delays;
    for (int round = 0; round < rounds; ++round)
        delays.push_back(round % 3 == 0 ? static_cast<int>(random() % 5) : static_cast<int>(random() % 250) + 20);
    return delays;
}

} // namespace

TEST(ContainerCrashSeed, AReplayedSeedGivesTheSameRun)
{
    const char* before = std::getenv("TW_TEST_SEED");
    const std::string saved = before ? before : "";
    ::setenv("TW_TEST_SEED", "4242", 1);
    const unsigned replayed = testSeed();
    if (before)
        ::setenv("TW_TEST_SEED", saved.c_str(), 1);
    else
        ::unsetenv("TW_TEST_SEED");
    EXPECT_EQ(replayed, 4242u);
    EXPECT_EQ(writeKillDelays(replayed, 10), writeKillDelays(4242u, 10));
    EXPECT_NE(writeKillDelays(4242u, 10), writeKillDelays(4243u, 10));
}

TEST_F(ContainerCrash, KilledWhileWritingLosesNoCompletedFile)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(seedTrace(seed));
    const std::vector<int> delays = writeKillDelays(seed, 10);
    Model model;
    std::uint32_t next = 1;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::optional<std::uint32_t> last;
        {
            ChildRun child("ContainerCrashChild.DISABLED_Writes",
                           {{"TW_CHILD_BASE", base()}, {"TW_CHILD_START", std::to_string(next)}});
            std::string line;
            ASSERT_TRUE(child.readLine(line));
            ASSERT_EQ(line, "open");
            std::this_thread::sleep_for(std::chrono::milliseconds(delays[static_cast<std::size_t>(round)]));
            child.kill();
            while (child.readLine(line))
                if (line.starts_with("done "))
                    last = numberAfter(line, "done ");
            child.wait();
            EXPECT_TRUE(child.killed());
        }
        // Every reported operation took effect; the one under way may have or not.
        for (std::uint32_t i = next; last && i <= *last; ++i)
            model[i % Names] = isRemoval(i) ? Absent : i;
        const std::uint32_t inFlight = last ? *last + 1 : next;
        const std::uint32_t ifDone = isRemoval(inFlight) ? Absent : inFlight;
        {
            const auto store = makeCounted<ASContainer>(base());
            verify(*store, model, std::make_pair(inFlight % Names, ifDone));
        }
        next = inFlight + 1;
    }
    EXPECT_GT(next, 20u); // the children got to write
}

TEST_F(ContainerCrash, KilledAtEachStepOfACompactionKeepsEveryFile)
{
    const Model model = buildStore(base("original"), false);
    const std::vector<std::pair<const char*, int>> steps = {
        {"copied", static_cast<int>(ASContainer::CompactionStep::Copied)},
        {"old index deleted", static_cast<int>(ASContainer::CompactionStep::OldIndexDeleted)},
        {"data replaced", static_cast<int>(ASContainer::CompactionStep::DataReplaced)},
        {"index replaced", static_cast<int>(ASContainer::CompactionStep::IndexReplaced)},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        const std::string path = base(std::string("step") + std::to_string(step));
        copyPair(base("original"), path);
        ChildRun child("ContainerCrashChild.DISABLED_Compact",
                       {{"TW_CHILD_BASE", path}, {"TW_CHILD_STEP", std::to_string(step)}});
        const std::string said = child.readAll();
        child.wait();
        EXPECT_TRUE(child.killed());
        EXPECT_EQ(said, "compacting\n");
        verifyAfterCrash(path, model);
    }
    // Unhindered, the child finishes.
    copyPair(base("original"), base("whole"));
    ChildRun child("ContainerCrashChild.DISABLED_Compact", {{"TW_CHILD_BASE", base("whole")}});
    EXPECT_EQ(child.readAll(), "compacting\ncompacted\n");
    child.wait();
    EXPECT_TRUE(child.exitedWith(0));
    EXPECT_LT(std::filesystem::file_size(base("whole") + ".twc"), std::filesystem::file_size(base("original") + ".twc"));
    verifyAfterCrash(base("whole"), model);
}

TEST_F(ContainerCrash, KilledAtRandomDuringACompactionKeepsEveryFile)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(seedTrace(seed));
    std::mt19937 random(seed);
    // Larger files, so that the copy takes a while.
    const Model model = buildStore(base("original"), true);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = base("round" + std::to_string(round));
        copyPair(base("original"), path);
        ChildRun child("ContainerCrashChild.DISABLED_Compact", {{"TW_CHILD_BASE", path}});
        std::string line;
        ASSERT_TRUE(child.readLine(line));
        ASSERT_EQ(line, "compacting");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        child.kill();
        child.wait();
        verifyAfterCrash(path, model);
    }
}
