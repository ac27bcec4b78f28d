// Files written in pieces out of order, in the SQLite and the container store, from
// one table of write orders. After every piece both stores report the prefix written
// without a gap as the bytes present, the pre-load resumes there, and the file is
// complete only once every byte was written. A child process killed between two
// pieces leaves a store that never holds the file as complete while bytes are
// missing, and the download that starts again completes it once every byte is
// there, with the source's bytes. A piece written again after that never takes the
// completeness back.
#include "MemoryStore.h"
#include "StoreFiles.h"

#include "assets/ASContainer.h"
#include "assets/ASSQLite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

struct Piece {
    std::uint32_t offset;
    std::uint32_t length;
};

constexpr std::uint32_t kSize = 10000;
const char* const kName = "lesson\\voice.snd";

struct Order {
    const char* name;
    std::vector<Piece> pieces;
};

const std::vector<Order>& orders()
{
    static const std::vector<Order> all = {
        {"in order", {{0, 2500}, {2500, 2500}, {5000, 2500}, {7500, 2500}}},
        {"reversed", {{7500, 2500}, {5000, 2500}, {2500, 2500}, {0, 2500}}},
        {"last first", {{7500, 2500}, {0, 2500}, {2500, 2500}, {5000, 2500}}},
        {"prefix twice, then the end", {{0, 6000}, {0, 6000}, {8000, 2000}, {6000, 2000}}},
        {"duplicate pieces", {{2500, 2500}, {2500, 2500}, {0, 2500}, {0, 2500}, {7500, 2500}, {5000, 2500}}},
        {"last byte alone", {{kSize - 1, 1}, {1, kSize - 2}, {1, kSize - 2}, {0, 1}}},
        {"middle first", {{4000, 2000}, {6000, 4000}, {0, 4000}}},
        {"overlapping retries", {{6000, 4000}, {1000, 3000}, {3000, 4000}, {0, 2000}, {1000, 3000}, {6000, 4000}}},
    };
    return all;
}

std::string source()
{
    std::string s(kSize, '\0');
    for (std::uint32_t i = 0; i < kSize; ++i)
        s[i] = static_cast<char>(i * 37 + i / 251 + 1); // no zero runs to hide a hole
    return s;
}

CountedPointer<LocalStore> openStore(const std::string& kind, const std::string& path)
{
    if (kind == "sqlite")
        return makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("pieces:" + path, path + ".db"));
    return makeCounted<ASContainer>(path);
}

bool write(AssetFileHandle& handle, const std::string& bytes, const Piece& piece)
{
    return handle.FileSeekWrite(bytes.data() + piece.offset, static_cast<std::int32_t>(piece.length), piece.offset) ==
        static_cast<std::int32_t>(piece.length);
}

// Bytes covered by the pieces, and the prefix they cover without a gap.
struct Coverage {
    std::vector<bool> present = std::vector<bool>(kSize, false);
    void add(const Piece& p) { std::fill(present.begin() + p.offset, present.begin() + p.offset + p.length, true); }
    std::uint32_t prefix() const
    {
        std::uint32_t n = 0;
        while (n < kSize && present[n])
            ++n;
        return n;
    }
    bool whole() const { return prefix() == kSize; }
};

// Where a pre-load leaves the file: off the missing list (-1), or the size word it set.
std::int64_t resumePoint(LocalStore& store)
{
    TestAssetGroup group;
    group.addFile(FileRef(kName, 1, kSize));
    store.preLoad(group);
    return group.files().empty() ? -1 : group.files().front().size;
}

} // namespace

// Writes the first TW_CHILD_PIECES pieces of an order, then dies as in a crash.
TEST(OutOfOrderChild, DISABLED_WritePieces)
{
    const std::string kind = childSetting("TW_CHILD_KIND");
    const Order& order = orders().at(std::stoul(childSetting("TW_CHILD_ORDER")));
    const std::size_t count = std::stoul(childSetting("TW_CHILD_PIECES"));
    const auto store = openStore(kind, childSetting("TW_CHILD_PATH"));
    const std::string bytes = source();
    const auto handle = store->create(FileRef(kName, 1, kSize));
    ASSERT_TRUE(handle);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(write(*handle, bytes, order.pieces[i]));
    reportToParent("written");
    ::raise(SIGKILL);
}

class OutOfOrderPieces : public TempDir { };

TEST_F(OutOfOrderPieces, NeverCompleteWithHolesAcrossAKill)
{
    const std::string bytes = source();
    for (const std::string kind : {"sqlite", "container"}) {
        for (std::size_t o = 0; o < orders().size(); ++o) {
            const Order& order = orders()[o];
            for (std::size_t killedAfter = 0; killedAfter <= order.pieces.size(); ++killedAfter) {
                SCOPED_TRACE(kind + ", " + order.name + ", killed after " + std::to_string(killedAfter));
                const std::string path = m_dir + "/" + kind + std::to_string(o) + "_" + std::to_string(killedAfter);
                {
                    ChildRun child("OutOfOrderChild.DISABLED_WritePieces",
                                   {{"TW_CHILD_KIND", kind},
                                    {"TW_CHILD_PATH", path},
                                    {"TW_CHILD_ORDER", std::to_string(o)},
                                    {"TW_CHILD_PIECES", std::to_string(killedAfter)}});
                    EXPECT_EQ(child.readAll(), "written\n");
                    child.wait();
                    EXPECT_TRUE(child.killed());
                }
                Coverage before;
                for (std::size_t i = 0; i < killedAfter; ++i)
                    before.add(order.pieces[i]);

                const auto store = openStore(kind, path);
                const auto found = store->open(FileRef(kName, 1), StoreBackend::CompleteOnly);
                EXPECT_EQ(static_cast<bool>(found), before.whole());
                if (found) {
                    EXPECT_TRUE(bytesOf(*found) == bytes);
                    continue;
                }
                // What survived is the prefix without a gap; the pieces beyond it are
                // fetched again, in the same order.
                Coverage now;
                now.add({0, before.prefix()});
                const auto handle = store->create(FileRef(kName, 1, kSize));
                ASSERT_TRUE(handle);
                for (const Piece& piece : order.pieces) {
                    ASSERT_TRUE(write(*handle, bytes, piece));
                    now.add(piece);
                    const auto complete = store->open(FileRef(kName, 1), StoreBackend::CompleteOnly);
                    EXPECT_EQ(static_cast<bool>(complete), now.whole()) << piece.offset;
                    if (complete) {
                        EXPECT_TRUE(bytesOf(*complete) == bytes);
                    }
                }
                EXPECT_TRUE(store->open(FileRef(kName, 1), StoreBackend::CompleteOnly));
            }
        }
    }
}

class PartialFile : public TempDir { };

TEST_F(PartialFile, BothStoresReportTheGapFreePrefixForEveryOrder)
{
    const std::string bytes = source();
    for (const std::string kind : {"sqlite", "container"}) {
        for (std::size_t o = 0; o < orders().size(); ++o) {
            const Order& order = orders()[o];
            SCOPED_TRACE(kind + ", " + order.name);
            const std::string path = m_dir + "/" + kind + std::to_string(o);
            {
                const auto store = openStore(kind, path);
                const auto handle = store->create(FileRef(kName, 1, kSize));
                ASSERT_TRUE(handle);
                EXPECT_EQ(resumePoint(*store), 0);
                Coverage now;
                for (std::size_t i = 0; i < order.pieces.size(); ++i) {
                    SCOPED_TRACE("piece " + std::to_string(i));
                    ASSERT_TRUE(write(*handle, bytes, order.pieces[i]));
                    now.add(order.pieces[i]);
                    EXPECT_EQ(handle->bytesWritten(), now.prefix());
                    const auto again = store->open(FileRef(kName, 1), StoreBackend::IncludePartial);
                    ASSERT_TRUE(again);
                    EXPECT_EQ(again->bytesWritten(), now.prefix());
                    EXPECT_TRUE(bytesOf(*again) == bytes.substr(0, now.prefix()));
                    EXPECT_EQ(static_cast<bool>(store->open(FileRef(kName, 1), StoreBackend::CompleteOnly)),
                              now.whole());
                    EXPECT_EQ(resumePoint(*store), now.whole() ? -1 : std::int64_t{now.prefix()});
                }
            }
            const auto reopened = openStore(kind, path);
            const auto complete = reopened->open(FileRef(kName, 1), StoreBackend::CompleteOnly);
            ASSERT_TRUE(complete);
            EXPECT_TRUE(bytesOf(*complete) == bytes);
            EXPECT_EQ(resumePoint(*reopened), -1);
        }
    }
}

TEST_F(PartialFile, ThePrefixIsWhereADownloadResumesAfterARestart)
{
    const std::string bytes = source();
    for (const std::string kind : {"sqlite", "container"}) {
        SCOPED_TRACE(kind);
        const std::string path = m_dir + "/" + kind;
        {
            const auto store = openStore(kind, path);
            const auto handle = store->create(FileRef(kName, 1, kSize));
            ASSERT_TRUE(handle);
            ASSERT_TRUE(write(*handle, bytes, {0, 3000}));
            // Beyond a gap: known in memory only, so fetched again after a restart.
            ASSERT_TRUE(write(*handle, bytes, {6000, 1000}));
        }
        const auto store = openStore(kind, path);
        EXPECT_EQ(resumePoint(*store), 3000);
        const auto resumed = store->create(FileRef(kName, 1, kSize));
        ASSERT_TRUE(resumed);
        EXPECT_EQ(resumed->bytesWritten(), 3000u);
        EXPECT_FALSE(store->open(FileRef(kName, 1), StoreBackend::CompleteOnly));
        ASSERT_TRUE(write(*resumed, bytes, {3000, kSize - 3000}));
        const auto complete = store->open(FileRef(kName, 1), StoreBackend::CompleteOnly);
        ASSERT_TRUE(complete);
        EXPECT_TRUE(bytesOf(*complete) == bytes);
    }
}
