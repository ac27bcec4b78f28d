// The SQLite store checked against what the sqlite3 tool reads from its database:
// blobs written in place in any order, revisions side by side, removal with the
// blobs, the completion rule, a second process holding the write lock, a damaged
// database file; and reading: one blob open for a whole file, changes seen, no
// hold on other writers or the checkpoint.
#include "MemoryStore.h"

#include "assets/ASSQLite.h"
#include "assets/AssetStore.h"
#include "foundation/SQLiteTestSupport.h"
#include "support/CurrentFolder.h"
#include "support/Seed.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using namespace TW;
using namespace TWTest;
using std::chrono::milliseconds;
using std::chrono::minutes;

namespace {

// Longer than any test: counts of blob opens then do not depend on the machine's speed.
constexpr minutes kForever{10};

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
    std::string readBack(const CountedPointer<AssetFileHandle>& handle, std::int32_t piece, std::uint32_t from = 0,
                         std::uint32_t to = 0xFFFFFFFF)
    {
        to = std::min(to, handle->size());
        std::string out(to - std::min(from, to), '\0');
        for (std::uint32_t at = from; at < to; at += piece) {
            const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(piece, to - at));
            EXPECT_EQ(handle->FileSeekRead(out.data() + (at - from), n, at), n);
        }
        return out;
    }
    CountedPointer<AssetFileHandle> openComplete(const TWString& name)
    {
        auto handle = m_store->open(FileRef(name, 1), StoreBackend::CompleteOnly);
        EXPECT_TRUE(handle) << name;
        return handle;
    }
    static ASSQLiteFile& sqliteFile(const CountedPointer<AssetFileHandle>& handle)
    {
        return dynamic_cast<ASSQLiteFile&>(*handle);
    }
    // True once no handle keeps a blob open, within a generous time.
    bool readersLetGo(ASSQLite& store)
    {
        for (int i = 0; i < 3000 && store.heldReaders() > 0; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        return store.heldReaders() == 0;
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

// The store's handles map its database (up to SQLite's own limit), unless its
// configured PRAGMAs say otherwise; either way the files read back.
TEST_F(SQLiteStore, HandlesMapTheDatabase)
{
    const std::string other = *m_dir / "unmapped.db";
    auto unmapped = makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>(
        "store:" + other, other, std::vector<TWString>{"journal_mode = WAL;", "mmap_size = 0;"}));
    ASSERT_TRUE(unmapped->isOpen());
    const std::string data = randomBytes(100000, 7);
    for (ASSQLite* store : {m_store.get(), unmapped.get()}) {
        SCOPED_TRACE(store->fileName());
        auto made = store->create(FileRef("TW\\m.bin", 1, static_cast<std::int32_t>(data.size())));
        ASSERT_TRUE(made);
        ASSERT_EQ(made->FileSeekWrite(data.data(), static_cast<std::int32_t>(data.size()), 0),
                  static_cast<std::int32_t>(data.size()));
        auto handle = store->open(FileRef("TW\\m.bin", 1), StoreBackend::CompleteOnly);
        ASSERT_TRUE(handle);
        EXPECT_EQ(readBack(handle, 4096), data);
        auto conn = SQLiteDB::getDatabase(store->databaseName())->getConnection(true);
        auto st = conn->prepare("PRAGMA mmap_size;");
        ASSERT_EQ(st->step(), SQLITE_ROW);
        IVariant map;
        st->getColumn(0, map);
        st->reset();
        if (store == unmapped.get()) {
            EXPECT_EQ(map.toLongLong(), 0);
        } else {
            EXPECT_GT(map.toLongLong(), 100000);
            EXPECT_LE(map.toLongLong(), ASSQLite::MemoryMap);
        }
    }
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

    // The stored position is the last byte of the prefix written without a gap; the
    // file completes only when that prefix is the whole file.
    std::vector<bool> present(data.size(), false);
    std::size_t prefix = 0;
    std::uint64_t written = 0;
    for (const auto& [offset, length] : pieces) {
        ASSERT_EQ(handle->FileSeekWrite(data.data() + offset, static_cast<std::int32_t>(length), offset),
                  static_cast<std::int32_t>(length));
        std::fill(present.begin() + offset, present.begin() + offset + length, true);
        while (prefix < present.size() && present[prefix])
            ++prefix;
        written += length;
        const int status = prefix == data.size() ? 0 : 1;
        ASSERT_EQ(sql("select status, bytes_written, ifnull(greatest_pos_written, 'empty') from as_file;"),
                  std::to_string(status) + "|" + std::to_string(written) + "|" +
                      (prefix == 0 ? std::string("empty") : std::to_string(prefix - 1)));
        if (status == 1) {
            ASSERT_FALSE(m_store->open(FileRef("TW\\pieces.bin", 3), StoreBackend::CompleteOnly));
        }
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

TEST_F(SQLiteStore, StoredCountersGiveTheGapFreePrefix)
{
    // Rows as earlier versions left them: bytes_written counts every write, and
    // greatest_pos_written is either the end of the gap-free prefix or (counted the
    // old way) the last byte of the highest write.
    struct Case {
        const char* what;
        int status;
        const char* bytesWritten;
        const char* greatest;
        std::uint32_t present;
    };
    const Case cases[] = {
        {"nothing written", 1, "null", "null", 0},
        {"a prefix written once", 1, "6000", "5999", 6000},
        {"a prefix written twice", 1, "12000", "5999", 6000},
        {"highest write's end beyond a gap", 1, "5000", "9999", 0},
        {"whole span rewritten after completion", 1, "14000", "9999", 9999},
        {"complete", 0, "5000", "9999", 10000},
    };
    const std::string data = randomBytes(10000, 5);
    int revision = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = publish("TW/old.dat", revision, data);
        const std::string oid = oidOf("old.dat", revision);
        sql("update as_file set status = " + std::to_string(c.status) + ", bytes_written = " + c.bytesWritten +
            ", greatest_pos_written = " + c.greatest + " where oid = " + oid + ";");
        auto handle = m_store->open(FileRef("TW/old.dat", revision), StoreBackend::IncludePartial);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->bytesWritten(), c.present);
        TestAssetGroup group;
        group.addFile(FileRef("TW/old.dat", revision, 10000));
        m_store->preLoad(group);
        EXPECT_EQ(group.files().empty() ? 10000u : static_cast<std::uint32_t>(group.files().front().size), c.present);
        // Writing on from there completes the file.
        if (c.present < data.size()) {
            EXPECT_FALSE(m_store->open(FileRef("TW/old.dat", revision), StoreBackend::CompleteOnly));
            const auto rest = static_cast<std::int32_t>(data.size() - c.present);
            ASSERT_EQ(handle->FileSeekWrite(data.data() + c.present, rest, c.present), rest);
        }
        EXPECT_EQ(handle->bytesWritten(), data.size());
        auto complete = openComplete("TW/old.dat");
        ASSERT_TRUE(complete);
        EXPECT_EQ(complete->revision(), static_cast<std::uint32_t>(revision));
        EXPECT_EQ(readBack(complete, 4096), data);
        ++revision;
    }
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
        auto handle = m_store->open(FileRef("TW/rev.dat", c.version), static_cast<StoreBackend::OpenMode>(c.mode));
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
    m_store->setReadHold(kForever, kForever);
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
    // Under the data folder (the current folder): elsewhere only an existing folder
    // takes a new database.
    const InCurrentFolder inData(m_dir->path());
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

TEST_F(SQLiteStore, SequentialReadOpensTheBlobOnce)
{
    m_store->setReadHold(kForever, kForever);
    const std::string data = randomBytes(4 * 1024 * 1024 + 123, 21);
    publish("TW\\big.bin", 1, data);
    const auto chunks = [&](std::uint32_t from, std::uint32_t to) {
        return static_cast<int>((to - from + ASSQLiteFile::Chunk - 1) / ASSQLiteFile::Chunk);
    };
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t bigPieces = size / 65536;
    const struct {
        std::int32_t piece;
        int reads; // of the blob
    } cases[] = {
        {4096, chunks(0, size)},
        {1000, chunks(0, size)},
        // Straight from the blob, but for the short last piece.
        {65536, static_cast<int>(bigPieces) + chunks(bigPieces * 65536, size)},
    };
    for (const auto& c : cases) {
        auto handle = openComplete("TW\\big.bin");
        ASSERT_TRUE(handle);
        EXPECT_EQ(readBack(handle, c.piece), data) << c.piece;
        EXPECT_EQ(sqliteFile(handle).blobOpens(), 1) << c.piece;
        EXPECT_EQ(sqliteFile(handle).blobReads(), c.reads) << c.piece;
        EXPECT_EQ(m_store->heldReaders(), 1u);
    }
    // A handle that goes lets its blob go.
    EXPECT_EQ(m_store->heldReaders(), 0u);
    EXPECT_EQ(sql("pragma wal_checkpoint(truncate);"), "0|0|0");
}

TEST_F(SQLiteStore, ChangedFileGivesNewBytesOrNothing)
{
    m_store->setReadHold(kForever, kForever);
    const std::string before = randomBytes(100000, 31);
    const std::string after = randomBytes(100000, 32);
    const auto size = static_cast<std::int32_t>(before.size());
    const std::uint32_t half = 50000;

    // Written over in place through another handle of the file.
    publish("TW\\inplace.bin", 1, before);
    auto reader = openComplete("TW\\inplace.bin");
    ASSERT_TRUE(reader);
    EXPECT_EQ(readBack(reader, 4096, 0, half), before.substr(0, half));
    auto writer = openComplete("TW\\inplace.bin");
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->FileSeekWrite(after.data(), size, 0), size);
    // From the start again, the cached chunk included.
    EXPECT_EQ(readBack(reader, 4096), after);
    EXPECT_EQ(readBack(reader, 5000), after);

    // Removed and made again with other bytes.
    publish("TW\\again.bin", 1, before);
    auto old = openComplete("TW\\again.bin");
    ASSERT_TRUE(old);
    EXPECT_EQ(readBack(old, 4096, 0, half), before.substr(0, half));
    EXPECT_TRUE(m_store->remove(FileRef("TW\\again.bin", 1)));
    publish("TW\\again.bin", 1, after);
    for (const std::uint32_t at : {0u, 100u, half - 100, half, 90000u}) {
        for (const std::int32_t count : {100, 4096, 5000}) {
            std::string piece(count, '\0');
            const std::int32_t n = old->FileSeekRead(piece.data(), count, at);
            EXPECT_TRUE(n == 0 || piece.substr(0, n) == after.substr(at, n)) << at << " " << count;
        }
    }
    auto fresh = openComplete("TW\\again.bin");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(readBack(fresh, 4096), after);
}

TEST_F(SQLiteStore, ChangesOfAnotherProcessComeThroughWhenTheSnapshotEnds)
{
    m_store->setReadHold(kForever, kForever);
    const std::string before = randomBytes(100000, 41);
    const std::string after = randomBytes(100000, 42);
    const std::uint32_t half = 50000;
    publish("TW\\shared.bin", 1, before);
    const std::string oid = oidOf("shared.bin", 1);
    auto reader = openComplete("TW\\shared.bin");
    ASSERT_TRUE(reader);
    EXPECT_EQ(readBack(reader, 4096, 0, half), before.substr(0, half));

    const std::string afterFile = *m_dir / "after.bin";
    writeAll(afterFile, after);
    EXPECT_EQ(sql("update as_resource_blob set data = readfile('" + afterFile + "') where oid = " + oid +
                  "; select changes();"),
              "1");
    // The handle reads on in the snapshot it began with: the file as it was, whole.
    EXPECT_EQ(readBack(reader, 4096, half), before.substr(half));
    // A flush ends the snapshot, and the cache filled from it.
    m_store->flushCache(1);
    EXPECT_EQ(m_store->heldReaders(), 0u);
    EXPECT_EQ(readBack(reader, 4096), after);

    // So does a handle left idle.
    EXPECT_EQ(sql("update as_resource_blob set data = zeroblob(100000) where oid = " + oid + "; select changes();"),
              "1");
    EXPECT_EQ(readBack(reader, 4096, 0, 4096), after.substr(0, 4096));
    m_store->setReadHold(milliseconds(10), kForever);
    ASSERT_TRUE(readersLetGo(*m_store));
    EXPECT_EQ(readBack(reader, 4096), std::string(100000, '\0'));

    // Removed by the other process: a clean failure.
    m_store->setReadHold(kForever, kForever);
    EXPECT_EQ(readBack(reader, 4096, 0, 4096), std::string(4096, '\0'));
    sql("delete from as_resource_blob where oid = " + oid + "; delete from as_file where oid = " + oid + ";");
    m_store->flushCache(1);
    std::string piece(4096, 'x');
    EXPECT_EQ(reader->FileSeekRead(piece.data(), 4096, 0), 0);
    EXPECT_EQ(reader->FileSeekRead(piece.data(), 4096, half), 0);
    EXPECT_EQ(reader->FileSeekRead(piece.data(), 5000, half), 0);
}

TEST_F(SQLiteStore, HandleReadFromTwoThreadsInTurn)
{
    m_store->setReadHold(kForever, kForever);
    const std::string data = randomBytes(1024 * 1024, 51);
    publish("TW\\turns.bin", 1, data);
    auto handle = openComplete("TW\\turns.bin");
    ASSERT_TRUE(handle);

    constexpr int kParts = 8;
    const std::uint32_t part = static_cast<std::uint32_t>(data.size()) / kParts;
    std::string out(data.size(), '\0');
    std::mutex lock;
    std::condition_variable turned;
    int next = 0;
    const auto reader = [&](int parity) {
        for (int p = parity; p < kParts; p += 2) {
            std::unique_lock<std::mutex> hold(lock);
            turned.wait(hold, [&] { return next == p; });
            const std::string bytes = readBack(handle, 4096, p * part, (p + 1) * part);
            std::copy(bytes.begin(), bytes.end(), out.begin() + p * part);
            ++next;
            turned.notify_all();
        }
    };
    std::thread even(reader, 0);
    std::thread odd(reader, 1);
    even.join();
    odd.join();
    EXPECT_EQ(out, data);
    // Both threads read on the blob the first one opened.
    EXPECT_EQ(sqliteFile(handle).blobOpens(), 1);

    // And both at once.
    std::string first;
    std::string second;
    std::thread a([&] { first = readBack(handle, 4096); });
    std::thread b([&] { second = readBack(handle, 3000); });
    a.join();
    b.join();
    EXPECT_EQ(first, data);
    EXPECT_EQ(second, data);
}

TEST_F(SQLiteStore, IdleHandleLetsTheCheckpointThrough)
{
    m_store->setReadHold(kForever, kForever);
    const std::string data = randomBytes(300000, 61);
    publish("TW\\idle.bin", 1, data);
    auto handle = openComplete("TW\\idle.bin");
    ASSERT_TRUE(handle);
    EXPECT_EQ(readBack(handle, 4096, 0, 4096), data.substr(0, 4096));
    EXPECT_EQ(m_store->heldReaders(), 1u);
    // Written after the handle's snapshot began: the checkpoint cannot take it all.
    publish("TW\\later.bin", 1, randomBytes(200000, 62));
    EXPECT_EQ(sql("pragma wal_checkpoint(truncate);").substr(0, 2), "1|");

    m_store->setReadHold(milliseconds(10), kForever);
    ASSERT_TRUE(readersLetGo(*m_store));
    EXPECT_EQ(sql("pragma wal_checkpoint(truncate);"), "0|0|0");
    // The handle reads on where it was.
    EXPECT_EQ(readBack(handle, 4096, 4096), data.substr(4096));
}

TEST_F(SQLiteStore, SecondProcessWritesWhileAHandleIsRead)
{
    const std::string data = randomBytes(2 * 1024 * 1024, 71);
    publish("TW\\read.bin", 1, data);
    constexpr int kFiles = 150;
    // Other files of the same database, each in a transaction of its own, as the
    // store writes them; the child gives up after a minute rather than hang.
    static const char* const script =
        "import signal, sqlite3, sys\n"
        "signal.alarm(60)\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=20)\n"
        "c.execute(\"insert or ignore into as_directory(path) values('TW/other/')\")\n"
        "d = c.execute(\"select oid from as_directory where path = 'TW/other/'\").fetchone()[0]\n"
        "for i in range(int(sys.argv[2])):\n"
        "    c.execute('begin immediate')\n"
        "    f = c.execute('insert into as_file(dir_oid, name, revision, size, status, bytes_written, "
        "greatest_pos_written) values(?, ?, 1, 65536, 0, 65536, 65535)', (d, 'o%d.bin' % i)).lastrowid\n"
        "    c.execute('insert into as_resource_blob(oid, data) values(?, randomblob(65536))', (f,))\n"
        "    c.execute('commit')\n"
        "print('done', flush=True)\n";
    std::atomic<bool> done{false};
    std::string childOutput;
    int childStatus = -1;
    std::thread child([&] {
        childOutput = runCommand("python3 -c " + shellQuote(script) + " " + shellQuote(m_file) + " " +
                                     std::to_string(kFiles) + " 2>&1",
                                 &childStatus);
        done = true;
    });
    int passes = 0;
    int wrong = 0;
    while (!done || passes == 0) {
        auto handle = openComplete("TW\\read.bin");
        if (!handle || readBack(handle, 4096) != data)
            ++wrong;
        ++passes;
    }
    child.join();
    EXPECT_EQ(childStatus, 0) << childOutput;
    EXPECT_EQ(trimmedOutput(childOutput), "done");
    EXPECT_EQ(wrong, 0) << passes;
    EXPECT_EQ(sql("select count(*) from as_file f, as_directory d where f.dir_oid = d.oid and d.path = 'TW/other/';"),
              std::to_string(kFiles));
    EXPECT_EQ(m_store->heldReaders(), 0u);
    EXPECT_EQ(sql("pragma wal_checkpoint(truncate);"), "0|0|0");
}

// Every open runs the same prepared lookup on the thread's handle, however many
// connections the calls made; and a statement kept that way still sees what another
// process wrote since.
TEST_F(SQLiteStore, OpensReuseOnePreparedLookup)
{
    publish("TW\\lesson\\a.bin", 1, "first");
    // The opens' lookups run on the store's read connections, not on the thread's
    // (where the store's writes run theirs).
    auto lookupsOnTheThread = [&] {
        auto conn = SQLiteDB::getDatabase(m_store->databaseName())->getConnection(true);
        int statements = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(conn->handle(), nullptr); s;
             s = sqlite3_next_stmt(conn->handle(), s)) {
            const std::string text = sqlite3_sql(s);
            if (text.find("FROM as_directory AS d, as_file AS f") != std::string::npos &&
                text.find("f.status = ? ORDER BY") != std::string::npos)
                statements += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
        }
        return statements;
    };
    const int prepared = m_store->lookupsPrepared();
    const int onTheThread = lookupsOnTheThread();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(readBack(openComplete("TW\\lesson\\a.bin"), 4096), "first");
    EXPECT_EQ(m_store->lookupsPrepared(), prepared + 1);
    EXPECT_EQ(lookupsOnTheThread(), onTheThread);

    // The thread keeps a handle of its own while the other process writes a new
    // revision: the next open finds it, with the statement prepared before.
    auto held = SQLiteDB::getDatabase(m_store->databaseName())->getConnection(true);
    const std::string second = *m_dir / "second.bin";
    writeAll(second, "second revision");
    EXPECT_EQ(sql("begin immediate; insert into as_file(dir_oid, name, revision, size, status, bytes_written, "
                  "greatest_pos_written) select dir_oid, name, 2, 15, 0, 15, 14 from as_file where name = 'a.bin'; "
                  "insert into as_resource_blob(oid, data) values(last_insert_rowid(), readfile('" +
                  second + "')); commit; select count(*) from as_file;"),
              "2");
    EXPECT_EQ(readBack(openComplete("TW\\lesson\\a.bin"), 4096), "second revision");
    EXPECT_EQ(m_store->lookupsPrepared(), prepared + 1);
}

// A lookup binds the name's parts where they lie, without copies: once it returns, its
// statement (cached for the next) names nothing of the caller's memory.
TEST_F(SQLiteStore, ALookupLeavesNothingBoundBehindIt)
{
    publish("TW\\lesson\\a.bin", 1, "first");
    auto conn = SQLiteDB::getDatabase(m_store->databaseName())->getConnection(true);
    for (const bool withStatus : {false, true}) {
        SCOPED_TRACE(withStatus);
        auto lookup = conn->prepare(ASFileTable::lookupText(withStatus, false));
        ASSERT_TRUE(lookup);
        for (const char* name : {"TW\\lesson\\a.bin", "TW\\lesson\\none.bin"}) {
            auto ref = std::make_unique<FileRef>(TWString(name), 1);
            const bool found = ASFileTable::findRowWith(*lookup, *ref, withStatus ? 0 : -1, 4096).has_value();
            EXPECT_EQ(found, std::string(name).find("a.bin") != std::string::npos);
            ref.reset();
            char* expanded = sqlite3_expanded_sql(lookup->statement());
            ASSERT_NE(expanded, nullptr);
            const std::string text = expanded;
            sqlite3_free(expanded);
            EXPECT_NE(text.find("d.path = NULL AND f.dir_oid = d.oid AND f.name = NULL"), std::string::npos) << text;
        }
    }
}

TEST_F(SQLiteStore, WithoutWalEachReadLetsGo)
{
    const std::string file = *m_dir / "rollback.db";
    auto store = makeCounted<ASSQLite>(
        makeCounted<SQLiteDBConfig>("store:" + file, file, std::vector<TWString>{"journal_mode = DELETE;"}));
    ASSERT_TRUE(store->isOpen());
    store->setReadHold(kForever, kForever);
    const std::string data = randomBytes(20000, 81);
    auto made = store->create(FileRef("TW\\r.bin", 1, static_cast<std::int32_t>(data.size())));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->FileSeekWrite(data.data(), static_cast<std::int32_t>(data.size()), 0),
              static_cast<std::int32_t>(data.size()));
    auto handle = store->open(FileRef("TW\\r.bin", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    std::string piece(100, '\0');
    EXPECT_EQ(handle->FileSeekRead(piece.data(), 100, 0), 100);
    EXPECT_EQ(store->heldReaders(), 0u);
    // A held read would keep this writer out.
    EXPECT_EQ(trimmedOutput(runCommand("sqlite3 " + shellQuote(file) +
                                       " 'pragma journal_mode; create table other (v); insert into other values (1);"
                                       " select count(*) from other;' 2>&1")),
              "delete\n1");
    EXPECT_EQ(readBack(handle, 4096), data);
    EXPECT_EQ(sqliteFile(handle).blobOpens(), sqliteFile(handle).blobReads());
}

// A small file comes whole with its lookup: its reads, of any size, open no blob and
// hold no read of the database; a larger file, or a row whose blob is not of its
// size, is read from the blob as before.
TEST_F(SQLiteStore, SmallFileComesWithItsLookup)
{
    m_store->setReadHold(kForever, kForever);
    const std::uint32_t chunk = ASSQLiteFile::Chunk;
    const std::uint32_t whole = ASSQLiteFile::WholeWithLookup;
    const struct {
        std::uint32_t size;
        int opens; // of the blob, after reading the file twice through
    } cases[] = {{1, 0}, {2048, 0}, {chunk, 0}, {chunk + 1, 0}, {whole - 1, 0}, {whole, 0}, {whole + 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const TWString name = "TW\\small\\s" + std::to_string(c.size) + ".bin";
        const std::string data = randomBytes(c.size, c.size);
        publish(name, 1, data);
        auto handle = openComplete(name);
        ASSERT_TRUE(handle);
        EXPECT_EQ(readBack(handle, 1000), data);
        EXPECT_EQ(readBack(handle, 5000), data);
        // Whole in one read, and from the middle to past the end.
        EXPECT_EQ(readBack(handle, static_cast<std::int32_t>(c.size)), data);
        std::string tail(c.size, '\0');
        EXPECT_EQ(handle->FileSeekRead(tail.data(), static_cast<std::int32_t>(c.size), c.size / 2),
                  static_cast<std::int32_t>(c.size - c.size / 2));
        EXPECT_EQ(tail.substr(0, c.size - c.size / 2), data.substr(c.size / 2));
        EXPECT_EQ(sqliteFile(handle).blobOpens(), c.opens);
        EXPECT_EQ(sqliteFile(handle).blobReads() == 1, c.opens == 0);
        EXPECT_EQ(m_store->heldReaders(), static_cast<std::size_t>(c.opens));
        // Reads past the end give nothing, as ever.
        std::string piece(10, '\0');
        EXPECT_EQ(handle->FileSeekRead(piece.data(), 10, c.size), 0);
    }
    // The other process can write while a small file's handle is read.
    auto handle = openComplete("TW\\small\\s2048.bin");
    ASSERT_TRUE(handle);
    EXPECT_EQ(readBack(handle, 100).size(), 2048u);
    EXPECT_EQ(sql("begin immediate; create table other (v); commit; pragma wal_checkpoint(truncate);"), "0|0|0");

    // A damaged row: the blob shorter than the row says, missing, or not a blob. The
    // reads fail as reads of the blob do, and are logged.
    for (const std::uint32_t size : {3000u, whole}) {
        const std::string tag = std::to_string(size);
        publish("TW\\small\\short" + tag + ".bin", 1, randomBytes(size, 5));
        publish("TW\\small\\gone" + tag + ".bin", 1, randomBytes(size, 6));
        publish("TW\\small\\null" + tag + ".bin", 1, randomBytes(size, 7));
        EXPECT_EQ(
            sql("update as_resource_blob set data = zeroblob(10) where oid = " + oidOf("short" + tag + ".bin", 1) +
                "; update as_resource_blob set data = null where oid = " + oidOf("null" + tag + ".bin", 1) +
                "; delete from as_resource_blob where oid = " + oidOf("gone" + tag + ".bin", 1) +
                "; select changes();"),
            "1");
        for (const char* damaged : {"short", "gone", "null"}) {
            SCOPED_TRACE(damaged + tag);
            LogCapture log("", 0x1FF, LogFormat::Category);
            auto bad = openComplete("TW\\small\\" + (damaged + tag) + ".bin");
            ASSERT_TRUE(bad);
            for (const std::int32_t count : {100, static_cast<std::int32_t>(size)}) {
                std::string piece(static_cast<std::size_t>(count), 'x');
                EXPECT_EQ(bad->FileSeekRead(piece.data(), count, 0), 0);
                EXPECT_EQ(piece, std::string(static_cast<std::size_t>(count), 'x'));
            }
            EXPECT_TRUE(log->contains("Res: unexpected status = "));
        }
    }
}

// A handle that goes leaves the memory of its small file's bytes to the next open: each
// handle reads its own file whatever the sizes opened and closed before it, and a
// handle kept open keeps its bytes while others come and go.
TEST_F(SQLiteStore, HandlesThatGoLeaveTheirBytesToLaterOpens)
{
    const std::uint32_t whole = ASSQLiteFile::WholeWithLookup;
    const std::uint32_t sizes[] = {whole, 3000, 1, whole - 1, ASSQLiteFile::Chunk, 9000, whole + 1};
    std::map<TWString, std::string> files;
    for (const std::uint32_t size : sizes) {
        const TWString name = "TW\\lend\\f" + std::to_string(size) + ".bin";
        files[name] = randomBytes(size, size + 17);
        publish(name, 1, files[name]);
    }
    const TWString kept = "TW\\lend\\f" + std::to_string(whole) + ".bin";
    auto keptHandle = openComplete(kept);
    ASSERT_TRUE(keptHandle);
    // Every order of two sizes, the first handle gone before the second opens, twice
    // over; a flush of the store's cache halfway.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [first, firstData] : files)
            for (const auto& [second, secondData] : files) {
                SCOPED_TRACE(first + " then " + second);
                {
                    auto handle = openComplete(first);
                    ASSERT_TRUE(handle);
                    EXPECT_EQ(readBack(handle, static_cast<std::int32_t>(firstData.size())), firstData);
                }
                auto handle = openComplete(second);
                ASSERT_TRUE(handle);
                // One read asking for more than the file holds gives exactly its bytes.
                std::string out(whole + 10, 'x');
                EXPECT_EQ(handle->FileSeekRead(out.data(), static_cast<std::int32_t>(out.size()), 0),
                          static_cast<std::int32_t>(secondData.size()));
                EXPECT_EQ(out.substr(0, secondData.size()), secondData);
                EXPECT_EQ(out.substr(secondData.size()), std::string(out.size() - secondData.size(), 'x'));
                EXPECT_EQ(readBack(handle, 1000), secondData);
                // A small file's bytes still come whole with its lookup.
                EXPECT_EQ(sqliteFile(handle).blobOpens(), secondData.size() > whole ? 1 : 0);
            }
        EXPECT_EQ(readBack(keptHandle, 4096), files[kept]);
        m_store->flushCache(1);
    }
    EXPECT_EQ(readBack(keptHandle, static_cast<std::int32_t>(whole)), files[kept]);
}

// The bytes that came with the lookup are of that read's snapshot: a change made in
// this process shows at the next read, another process's change once the bytes are
// given up (a flush, the idle or the held span), as for a blob kept open.
TEST_F(SQLiteStore, SmallFileBytesFollowChanges)
{
    for (const std::uint32_t size : {3000u, ASSQLiteFile::WholeWithLookup}) {
        SCOPED_TRACE(size);
        const std::string tag = std::to_string(size);
        const TWString name = "TW\\tiny" + tag + ".bin";
        const auto n = static_cast<std::int32_t>(size);
        m_store->setReadHold(kForever, kForever);
        const std::string first = randomBytes(size, 91);
        const std::string second = randomBytes(size, 92);
        const std::string third = randomBytes(size, 93);
        publish(name, 1, first);
        auto reader = openComplete(name);
        ASSERT_TRUE(reader);
        EXPECT_EQ(readBack(reader, 4096), first);

        // Through another handle of this store.
        auto writer = openComplete(name);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->FileSeekWrite(second.data(), n, 0), n);
        EXPECT_EQ(readBack(reader, 4096), second);
        EXPECT_EQ(readBack(reader, n), second);

        // By another process: the handle reads on in its snapshot until a flush.
        reader = openComplete(name);
        ASSERT_TRUE(reader);
        EXPECT_EQ(readBack(reader, 100, 0, 200), second.substr(0, 200));
        const std::string oid = oidOf("tiny" + tag + ".bin", 1);
        const auto setBytes = [&](const std::string& bytes) {
            const std::string file = *m_dir / "bytes.bin";
            writeAll(file, bytes);
            return sql("update as_resource_blob set data = readfile('" + file + "') where oid = " + oid +
                       "; select changes();");
        };
        ASSERT_EQ(setBytes(third), "1");
        EXPECT_EQ(readBack(reader, 4096), second);
        m_store->flushCache(1);
        EXPECT_EQ(readBack(reader, 4096), third);

        // After the held span, however often the handle is read.
        reader = openComplete(name);
        ASSERT_TRUE(reader);
        EXPECT_EQ(readBack(reader, 4096), third);
        ASSERT_EQ(setBytes(first), "1");
        EXPECT_EQ(readBack(reader, 4096), third);
        m_store->setReadHold(kForever, milliseconds(20));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool changed = false;
        while (!changed && std::chrono::steady_clock::now() < giveUp)
            changed = readBack(reader, 4096) == first;
        EXPECT_TRUE(changed);

        // After the idle span.
        m_store->setReadHold(kForever, kForever);
        reader = openComplete(name);
        ASSERT_TRUE(reader);
        EXPECT_EQ(readBack(reader, 4096), first);
        ASSERT_EQ(setBytes(second), "1");
        EXPECT_EQ(readBack(reader, 4096), first);
        m_store->setReadHold(milliseconds(10), kForever);
        changed = false;
        for (int i = 0; i < 1500 && !changed; ++i) {
            std::this_thread::sleep_for(milliseconds(20));
            changed = readBack(reader, 4096) == second;
        }
        EXPECT_TRUE(changed);

        // Removed and made again: the new bytes or nothing.
        m_store->setReadHold(kForever, kForever);
        reader = openComplete(name);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(m_store->remove(FileRef(name, 1)));
        publish(name, 1, third);
        std::string piece(size, '\0');
        const std::int32_t got = reader->FileSeekRead(piece.data(), n, 0);
        EXPECT_TRUE(got == 0 || piece.substr(0, got) == third.substr(0, got)) << got;
    }
}
