// The SQLite store checked against what the sqlite3 tool reads from its database:
// blobs written in place in any order, revisions side by side, removal with the
// blobs, the completion rule, a second process holding the write lock, a damaged
// database file.
#include "MemoryStore.h"

#include "assets/ASSQLite.h"
#include "assets/AssetStore.h"
#include "foundation/SQLiteTestSupport.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random() & 0xFF);
    return out;
}

class SQLiteStore : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<TempFolder>("tw-sqlstore-");
        m_file = *m_dir / "localstore.db";
        m_store = makeStore(m_file);
        ASSERT_TRUE(m_store->isOpen());
    }
    void TearDown() override
    {
        m_store.reset();
        m_dir.reset();
    }

    CountedPointer<ASSQLite> makeStore(const std::string& file)
    {
        return makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("store:" + file, file));
    }

    // What the sqlite3 tool reads from the store's database.
    std::string sql(const std::string& query) const
    {
        return trimmedOutput(runCommand("sqlite3 " + shellQuote(m_file) + " " + shellQuote(query) + " 2>&1"));
    }
    // The bytes of a blob row as the sqlite3 tool writes them out.
    std::string blobOf(const std::string& oid) const
    {
        const std::string out = *m_dir / "blob.out";
        sql("select writefile('" + out + "', data) from as_resource_blob where oid = " + oid + ";");
        return readAll(out);
    }
    std::string oidOf(const std::string& name, int revision) const
    {
        return sql("select oid from as_file where name = '" + name + "' and revision = " + std::to_string(revision) +
                   ";");
    }
    CountedPointer<AssetFileHandle> publish(const TWString& name, int revision, const std::string& data)
    {
        auto handle = m_store->create(FileRef(name, revision, static_cast<std::int32_t>(data.size())));
        EXPECT_TRUE(handle) << name;
        if (handle) {
            EXPECT_EQ(handle->FileSeekWrite(data.data(), static_cast<std::int32_t>(data.size()), 0),
                      static_cast<std::int32_t>(data.size()));
        }
        return handle;
    }
    std::string readBack(const CountedPointer<AssetFileHandle>& handle, std::int32_t piece)
    {
        std::string out(handle->size(), '\0');
        for (std::uint32_t at = 0; at < handle->size(); at += piece)
            EXPECT_EQ(handle->FileSeekRead(out.data() + at, piece, at),
                      static_cast<std::int32_t>(std::min<std::uint32_t>(piece, handle->size() - at)));
        return out;
    }

    std::unique_ptr<TempFolder> m_dir;
    std::string m_file;
    CountedPointer<ASSQLite> m_store;
};

} // namespace

TEST_F(SQLiteStore, MakesItsTablesOnce)
{
    EXPECT_EQ(sql("select name from sqlite_master where type = 'table' and name like 'as_%' order by name;"),
              "as_directory\nas_file\nas_resource_blob");
    EXPECT_EQ(sql("pragma journal_mode;"), "wal");
    // A second store over the same file finds the tables there.
    publish("TW\\a.dat", 1, "SCENE-DATA");
    m_store.reset();
    m_store = makeStore(m_file);
    ASSERT_TRUE(m_store->isOpen());
    EXPECT_TRUE(m_store->isSQLiteStore() && m_store->isLocalStore() && m_store->isWriteable());
    EXPECT_FALSE(m_store->isFileStore() || m_store->isContainerStore());
    FileRef ref("TW\\a.dat", 1);
    EXPECT_TRUE(m_store->stat(ref));
    EXPECT_EQ(ref.size, 10);
}

TEST_F(SQLiteStore, PiecesInAnyOrderLandInPlace)
{
    const std::string data = randomBytes(50000, 7);
    std::mt19937 random(11);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces; // offset, length
    for (std::uint32_t at = 0; at < data.size();) {
        const std::uint32_t n = std::min<std::uint32_t>(1 + random() % 3000, data.size() - at);
        pieces.emplace_back(at, n);
        at += n;
    }
    std::shuffle(pieces.begin(), pieces.end(), random);

    auto handle = m_store->create(FileRef("TW/pieces.bin", 3, static_cast<std::int32_t>(data.size())));
    ASSERT_TRUE(handle);
    const std::string oid = oidOf("pieces.bin", 3);
    EXPECT_EQ(blobOf(oid), std::string(data.size(), '\0')); // made at full size, zero-filled
    // bytes_written stays empty until the first piece.
    EXPECT_EQ(sql("select status, bytes_written is null, greatest_pos_written is null from as_file;"), "1|1|1");

    std::int64_t greatest = -1;
    std::uint64_t written = 0;
    for (const auto& [offset, length] : pieces) {
        ASSERT_EQ(handle->FileSeekWrite(data.data() + offset, static_cast<std::int32_t>(length), offset),
                  static_cast<std::int32_t>(length));
        greatest = std::max<std::int64_t>(greatest, offset + length - 1);
        written += length;
        const int status = greatest + 1 >= static_cast<std::int64_t>(data.size()) ? 0 : 1;
        ASSERT_EQ(sql("select status, bytes_written, greatest_pos_written from as_file;"),
                  std::to_string(status) + "|" + std::to_string(written) + "|" + std::to_string(greatest));
    }
    EXPECT_EQ(blobOf(oid), data);
    EXPECT_EQ(handle->bytesWritten(), data.size());

    auto complete = m_store->open(FileRef("TW\\pieces.bin", 3), StoreBackend::CompleteOnly);
    ASSERT_TRUE(complete);
    EXPECT_EQ(readBack(complete, 1000), data);
    EXPECT_EQ(readBack(complete, 9000), data);
    // Complete already: nothing is made again.
    EXPECT_FALSE(m_store->create(FileRef("TW/pieces.bin", 3, 50000)));
}

TEST_F(SQLiteStore, ForwardWritesCompleteWithTheLastPiece)
{
    const std::string data = "0123456789";
    auto handle = m_store->create(FileRef("f.dat", 1, 10));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->FileSeekWrite(data.data(), 4, 0), 4);
    EXPECT_FALSE(m_store->open(FileRef("f.dat", 1), StoreBackend::CompleteOnly));
    // The partial file is found again where it was left.
    auto resumed = m_store->create(FileRef("f.dat", 1, 10));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->bytesWritten(), 4u);
    EXPECT_EQ(resumed->FileSeekWrite(data.data() + 4, 6, 4), 6);
    EXPECT_EQ(sql("select status, bytes_written, greatest_pos_written from as_file;"), "0|10|9");
    EXPECT_TRUE(m_store->open(FileRef("f.dat", 1), StoreBackend::CompleteOnly));
}

TEST_F(SQLiteStore, CompletionRule)
{
    // A one-byte file completes with its only byte.
    auto one = m_store->create(FileRef("TW\\one.dat", 2, 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->FileSeekWrite("X", 1, 0), 1);
    EXPECT_EQ(sql("select status, bytes_written, greatest_pos_written from as_file where name = 'one.dat';"),
              "0|1|0");
    auto found = m_store->open(FileRef("TW\\one.dat", 2), StoreBackend::CompleteOnly);
    ASSERT_TRUE(found);
    char c = 0;
    EXPECT_EQ(found->FileSeekRead(&c, 1, 0), 1);
    EXPECT_EQ(c, 'X');

    // A retried earlier piece after completion leaves the file complete.
    const std::string data = "abcdefghij";
    auto handle = m_store->create(FileRef("TW\\retry.dat", 1, 10));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->FileSeekWrite(data.data(), 5, 0), 5);
    EXPECT_EQ(handle->FileSeekWrite(data.data() + 5, 5, 5), 5);
    EXPECT_EQ(handle->FileSeekWrite("ABCDE", 5, 0), 5);
    EXPECT_EQ(sql("select status, bytes_written, greatest_pos_written from as_file where name = 'retry.dat';"),
              "0|15|9");
    // Bytes counted twice are never more than the file holds.
    EXPECT_EQ(handle->bytesWritten(), 10u);
    auto again = m_store->open(FileRef("TW\\retry.dat", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytesWritten(), 10u);
    EXPECT_EQ(readBack(again, 3), "ABCDEfghij");
    EXPECT_EQ(blobOf(oidOf("retry.dat", 1)), "ABCDEfghij");
}

TEST_F(SQLiteStore, RevisionsStandSideBySide)
{
    publish("TW\\rev.dat", 1, "first-revision");
    publish("TW\\rev.dat", 2, "second");
    auto partial = m_store->create(FileRef("TW\\rev.dat", 3, 100));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->FileSeekWrite("third", 5, 0), 5);
    EXPECT_EQ(sql("select revision, size, status from as_file order by revision;"), "1|14|0\n2|6|0\n3|100|1");
    EXPECT_EQ(blobOf(oidOf("rev.dat", 1)), "first-revision");
    EXPECT_EQ(blobOf(oidOf("rev.dat", 2)), "second");

    const struct {
        std::int32_t version;
        int mode;
        std::int64_t revision; // -1: none
    } cases[] = {
        {0, 0, 2}, {1, 0, 2}, {2, 0, 2}, {3, 0, -1}, {3, 1, 3}, {0, 1, 2}, {4, 1, -1}, {-1, 1, -1},
    };
    for (const auto& c : cases) {
        auto handle = m_store->open(FileRef("TW/rev.dat", c.version), c.mode);
        EXPECT_EQ(handle ? static_cast<std::int64_t>(handle->revision()) : -1, c.revision)
            << "version " << c.version << " mode " << c.mode;
    }
    // Nothing older than a complete revision is made.
    EXPECT_FALSE(m_store->create(FileRef("TW\\rev.dat", 1, 4)));
    // A revision between the complete one and a newer partial one gets its own row;
    // the partial one is left alone.
    publish("TW\\rev.dat", 7, "seventh"); // complete, then
    auto between = m_store->create(FileRef("TW\\rev.dat", 9, 100));
    ASSERT_TRUE(between);
    EXPECT_EQ(between->FileSeekWrite("nine", 4, 0), 4);
    auto eighth = m_store->create(FileRef("TW\\rev.dat", 8, 5));
    ASSERT_TRUE(eighth);
    EXPECT_EQ(eighth->revision(), 8u);
    EXPECT_EQ(eighth->FileSeekWrite("eight", 5, 0), 5);
    EXPECT_EQ(sql("select revision, size, status, bytes_written from as_file order by revision;"),
              "1|14|0|14\n2|6|0|6\n3|100|1|5\n7|7|0|7\n8|5|0|5\n9|100|1|4");
}

TEST_F(SQLiteStore, RemoveTakesEveryRevisionAndTheBlobs)
{
    publish("TW\\gone.dat", 1, "one");
    publish("TW\\gone.dat", 2, "two");
    publish("TW\\kept.dat", 1, "kept");
    EXPECT_EQ(sql("select count(*) from as_resource_blob;"), "3");
    auto stale = m_store->open(FileRef("TW\\gone.dat", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(stale);

    EXPECT_TRUE(m_store->remove(FileRef("TW/gone.dat", 2)));
    EXPECT_EQ(sql("select name from as_file;"), "kept.dat");
    EXPECT_EQ(sql("select count(*) from as_resource_blob;"), "1");
    EXPECT_EQ(blobOf(oidOf("kept.dat", 1)), "kept");
    EXPECT_FALSE(m_store->open(FileRef("TW\\gone.dat", 0), StoreBackend::IncludePartial));
    // A handle of the removed file reads and writes nothing.
    char buffer[3];
    EXPECT_EQ(stale->FileSeekRead(buffer, 3, 0), 0);
    EXPECT_EQ(stale->FileSeekWrite("xyz", 3, 0), 0);
    EXPECT_FALSE(m_store->remove(FileRef("nowhere\\x.dat", 1)));
}

TEST_F(SQLiteStore, NamesAndFolders)
{
    const struct {
        const char* name;
        const char* folder;
        const char* component;
    } cases[] = {
        {"TW\\classes\\x.twcls", "TW/classes/", "x.twcls"},
        {"TW/classes/x.twcls", "TW/classes/", "x.twcls"},
        {"plain.dat", "plain.dat", ""},
        {"\\top.dat", "/", "\\top.dat"},
        {"TW\\", "TW/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ASSQLite::folderOf(c.name), c.folder) << c.name;
        EXPECT_EQ(ASSQLite::componentOf(c.name), c.component) << c.name;
    }
    publish("TW\\classes\\a.twcls", 1, "CAFE");
    publish("TW/classes/b.twcls", 4, "CAFE");
    publish("TW\\other\\c.dat", 1, "C");
    publish("plain.dat", 1, "P");
    EXPECT_EQ(sql("select d.path, f.name from as_file f, as_directory d where f.dir_oid = d.oid order by f.oid;"),
              "TW/classes/|a.twcls\nTW/classes/|b.twcls\nTW/other/|c.dat\nplain.dat|");
    for (const char* folder : {"TW\\classes", "TW/classes/", "TW\\classes\\"}) {
        std::vector<TWString> names;
        EXPECT_TRUE(m_store->files(folder, names)) << folder;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<TWString>{"a.twcls", "b.twcls"})) << folder;
    }
    std::vector<TWString> none;
    EXPECT_FALSE(m_store->files("TW\\missing", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(SQLiteStore, ZeroSizedFileMakesNoRow)
{
    LogCapture log("", 0x1FF, LogFormat::Category);
    EXPECT_FALSE(m_store->create(FileRef("TW\\empty.dat", 1, 0)));
    EXPECT_EQ(sql("select count(*) from as_file;"), "0");
    EXPECT_TRUE(log->contains("Download: Did not try to create 0 byte file TW\\empty.dat"));
    EXPECT_TRUE(log->contains("Download: Failed to create TW\\empty.dat (1) size = 0"));
}

TEST_F(SQLiteStore, ReadsGoThroughAChunkCache)
{
    const std::string data = randomBytes(20000, 3);
    publish("TW\\cached.bin", 1, data);
    auto handle = m_store->open(FileRef("TW\\cached.bin", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    auto* file = dynamic_cast<ASSQLiteFile*>(handle.get());
    ASSERT_NE(file, nullptr);
    std::string piece(100, '\0');
    EXPECT_EQ(handle->FileSeekRead(piece.data(), 100, 0), 100);
    EXPECT_EQ(handle->FileSeekRead(piece.data(), 100, 100), 100);
    EXPECT_EQ(piece, data.substr(100, 100));
    EXPECT_EQ(file->blobReads(), 1);
    // A read running past the cached chunk refills it where the copy stopped.
    EXPECT_EQ(handle->FileSeekRead(piece.data(), 100, 4050), 100);
    EXPECT_EQ(piece, data.substr(4050, 100));
    EXPECT_EQ(file->blobReads(), 2);
    // A large read goes straight to the blob.
    std::string large(5000, '\0');
    EXPECT_EQ(handle->FileSeekRead(large.data(), 5000, 10000), 5000);
    EXPECT_EQ(large, data.substr(10000, 5000));
    EXPECT_EQ(file->blobReads(), 3);
    // The end of the file: the last chunk is short.
    EXPECT_EQ(handle->FileSeekRead(piece.data(), 100, 19950), 50);
    EXPECT_EQ(piece.substr(0, 50), data.substr(19950));
}

TEST_F(SQLiteStore, ShortFileIsNeverValid)
{
    publish("TW\\four.irt", 1, "SCEN");
    publish("TW\\five.irt", 1, "SCEN0");
    EXPECT_FALSE(AssetStore::Validate(m_store->open(FileRef("TW\\four.irt", 1), StoreBackend::CompleteOnly)));
    EXPECT_TRUE(AssetStore::Validate(m_store->open(FileRef("TW\\five.irt", 1), StoreBackend::CompleteOnly)));
}

TEST_F(SQLiteStore, BusyDatabaseIsRetriedThenReported)
{
    auto handle = m_store->create(FileRef("TW\\busy.dat", 1, 8));
    ASSERT_TRUE(handle);
    sql("create table held (v text);");
    LogCapture log("", 0x1FF, LogFormat::Category);
    {
        LockHolder holder(m_file);
        EXPECT_EQ(handle->FileSeekWrite("12345678", 8, 0), 0);
        const auto lines = log->lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Download: DB busy on blob open, will retry.\n"), 2);
        EXPECT_TRUE(log->contains("Res: unexpected status = 5 while opening blob"));
    }
    EXPECT_EQ(handle->FileSeekWrite("12345678", 8, 0), 8);
    EXPECT_EQ(sql("select status, bytes_written from as_file;"), "0|8");
    EXPECT_EQ(sql("select v from held;"), "child");
}

TEST_F(SQLiteStore, BusyCreationIsTriedAgain)
{
    sql("create table held (v text);");
    LogCapture log("", 0x1FF, LogFormat::Category);
    LockHolder holder(m_file);
    // The other process lets go once the first attempt has failed.
    std::thread releaser([&] {
        for (int i = 0; i < 3000 && !log->contains("Download: Unable to create TW\\late.dat"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        holder.release();
    });
    auto handle = m_store->create(FileRef("TW\\late.dat", 1, 4));
    releaser.join();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(log->contains("Download: Success trying to recreate TW\\late.dat"));
    EXPECT_EQ(handle->FileSeekWrite("late", 4, 0), 4);
    EXPECT_EQ(blobOf(oidOf("late.dat", 1)), "late");
}

TEST_F(SQLiteStore, DamagedDatabaseAnswersAsEmpty)
{
    const std::string damaged = *m_dir / "damaged.db";
    writeAll(damaged, std::string(4096, 'Z'));
    LogCapture log("", 0x1FF, LogFormat::Category);
    auto store = makeStore(damaged);
    EXPECT_FALSE(store->isOpen());
    EXPECT_TRUE(log->contains("Download: Unable to open " + damaged));
    EXPECT_FALSE(store->open(FileRef("a.dat", 1), StoreBackend::IncludePartial));
    EXPECT_FALSE(store->create(FileRef("a.dat", 1, 10)));
    EXPECT_FALSE(store->remove(FileRef("a.dat", 1)));
    std::vector<TWString> names;
    EXPECT_FALSE(store->files("TW", names));
    EXPECT_EQ(readAll(damaged), std::string(4096, 'Z'));
}

TEST_F(SQLiteStore, MissingFolderOfTheDatabaseIsMade)
{
    const std::string nested = *m_dir / "cache/deeper/localstore.db";
    auto store = makeStore(nested);
    ASSERT_TRUE(store->isOpen());
    EXPECT_TRUE(store->publish(PublishRecord{FileRef("x.dat", 1, 3), 0, 0, "xyz", 3}));
    store.reset();
    EXPECT_EQ(trimmedOutput(runCommand("sqlite3 " + shellQuote(nested) + " 'select size from as_file;'")), "3");
}

TEST_F(SQLiteStore, ThreadsShareTheStore)
{
    constexpr int kThreads = 4;
    constexpr int kFiles = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFiles; ++f) {
                const std::string data = randomBytes(6000, t * 100 + f);
                const TWString name = formatString(64, "TW\\t%d\\f%d.bin", t, f);
                PublishRecord first{FileRef(name, 1, 6000), 0, 0, data.data(), 3000};
                PublishRecord second{FileRef(name, 1, 6000), 3000, 0, data.data() + 3000, 3000};
                if (!m_store->publish(first) || !m_store->publish(second))
                    ++failures;
                auto handle = m_store->open(FileRef(name, 1), StoreBackend::CompleteOnly);
                if (!handle || readBack(handle, 700) != data)
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sql("select count(*), sum(status) from as_file;"), std::to_string(kThreads * kFiles) + "|0");
}
