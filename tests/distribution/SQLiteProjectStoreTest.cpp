// The SQLite project store over a real database file: the schema, what counts as
// stored, the version rule of updates, dependency rows, NULL data, look-ups by name,
// removal, and a write that fails inside the update's transaction.
#include "distribution/SQLiteAssetProjectStore.h"
#include "support/TempDir.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <string>

using namespace TW;
using namespace TWTest;

namespace {

// Copies the characters without a terminator, so "" gives an empty blob, the input the store keeps
// as NULL.
Blob bytesOf(const std::string& text)
{
    return Blob(text.begin(), text.end());
}

// The store and the sqlite3 tool work on the same database file. The tool is a process of its own,
// so query sees only what the store has committed, and what it writes reaches the store through
// the file. Its SQL is passed inside double quotes, so statements must use single quotes.
class SQLiteProjectStore : public TempDir {
protected:
    // A store over its own database name (names are process-wide) and the file.
    CountedPointer<SQLiteAssetProjectStore> makeStore(const std::string& file = "project.db")
    {
        // Shared by every test of the process, so no two stores get the same database name, even
        // when they use the same file.
        static std::atomic<int> counter{0};
        const TWString name = "projects-test-" + std::to_string(++counter);
        return makeCounted<SQLiteAssetProjectStore>(makeCounted<SQLiteDBConfig>(name, TWString(path(file.c_str()))));
    }
    // The sqlite3 tool's answer on the file.
    std::string query(const std::string& sql) { return sh("sqlite3 " + path("project.db") + " \"" + sql + "\""); }
};

} // namespace

TEST_F(SQLiteProjectStore, SchemaMadeOnceAndKeptAcrossStarts)
{
    {
        // The test does not make the folder "sub" itself before opening.
        auto store = makeStore("sub/project.db");
        ASSERT_TRUE(store->open());
        ASSERT_TRUE(store->updateProj(5, "Main", 11, 2, bytesOf("data"), {6, 7}));
    }
    const std::string file = path("sub/project.db");
    // Sorted by name, the answer is two tables and three indexes, the 5 entries counted again
    // after the second start.
    EXPECT_EQ(sh("sqlite3 " + file + " \"select type, name from sqlite_master order by name\""),
              "table|asset_project_res\nindex|asset_project_res_name_idx\nindex|asset_project_res_oid_idx\n"
              "table|dependency\nindex|dependency_epid_idx\n");
    // A second start: the CREATE statements fail and are ignored, the project stays.
    auto again = makeCounted<SQLiteAssetProjectStore>(makeCounted<SQLiteDBConfig>("projects-again", TWString(file)));
    TWString name;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    ProjectOidSet deps;
    // This store was not opened explicitly; the first read has to do it.
    ASSERT_TRUE(again->readProject(5, name, crc, version, data, deps));
    EXPECT_EQ(name, "Main");
    EXPECT_EQ(crc, 11u);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(data, bytesOf("data"));
    EXPECT_EQ(deps, (ProjectOidSet{6, 7}));
    EXPECT_EQ(sh("sqlite3 " + file + " \"select count(*) from sqlite_master\""), "5\n");
}

TEST_F(SQLiteProjectStore, UpdatesByVersion)
{
    struct Stored {
        std::uint32_t crc;
        std::uint32_t version;
        std::string data;
        ProjectOidSet deps;
    };
    struct Case {
        const char* name;
        // Without a value the update meets no row at all.
        std::optional<Stored> before;
        std::uint32_t crc;
        std::uint32_t version;
        std::string data;
        ProjectOidSet deps;
        bool result;
        // Empty means that no row may exist, which differs from a row whose data column is NULL.
        std::string dataAfter; // "NULL" for a NULL column
        ProjectOidSet depsAfter;
        std::uint32_t versionAfter;
    };
    // The version decides whether anything changes, and the CRC whether the data does. With CRC 9
    // on both sides, version 2 brings its dependencies {5} but "abc" stays and "new" is dropped;
    // with CRC 10 the data is replaced too.
    const Case cases[] = {
        {"new project", std::nullopt, 9, 1, "abc", {2, 3}, true, "abc", {2, 3}, 1},
        {"higher version, other CRC: all replaced", Stored{9, 1, "abc", {2, 3}}, 10, 2, "xyz", {4}, true, "xyz", {4},
         2},
        {"higher version, same CRC: data kept, dependencies replaced", Stored{9, 1, "abc", {2, 3}}, 9, 2, "new", {5},
         true, "abc", {5}, 2},
        {"same version changes nothing and answers stored", Stored{9, 3, "abc", {2}}, 10, 3, "xyz", {7}, true, "abc",
         {2}, 3},
        {"lower version (unsigned) changes nothing", Stored{9, 0x80000000u, "abc", {}}, 10, 5, "xyz", {}, true,
         "abc", {}, 0x80000000u},
        {"empty data is NULL", std::nullopt, 9, 1, "", {}, true, "NULL", {}, 1},
        {"CRC 0, version 0 is never stored", std::nullopt, 0, 0, "abc", {}, false, "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        ASSERT_TRUE(store->open());
        // Each case has a new store over the same file, so the rows of the case before must go.
        // The store is opened first because that makes the tables.
        query("delete from asset_project_res; delete from dependency;");
        if (c.before) {
            ASSERT_TRUE(store->updateProj(40, "P", c.before->crc, c.before->version, bytesOf(c.before->data),
                                          c.before->deps));
        }
        EXPECT_EQ(store->updateProj(40, "P", c.crc, c.version, bytesOf(c.data), c.deps), c.result);
        const std::string rows = query("select ifnull(data,'NULL'), version from asset_project_res where oid=40");
        // With no row there is nothing for the look-ups below to find, so the case ends here.
        if (c.dataAfter.empty()) {
            EXPECT_EQ(rows, "");
            continue;
        }
        // SQLite prints the column as signed, so 0x80000000 appears as -2147483648. The store
        // compares unsigned: 5 is lower than 2147483648, although as signed numbers it would be
        // the higher one.
        EXPECT_EQ(rows, c.dataAfter + "|" + std::to_string(static_cast<std::int32_t>(c.versionAfter)) + "\n");
        TWString name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        // Starts with an oid no case uses, so a look-up that added to the set instead of replacing
        // it would show, even where no dependencies are expected.
        ProjectOidSet deps{99};
        ASSERT_TRUE(store->getProjectInfo(40, name, crc, version, deps, false));
        EXPECT_EQ(deps, c.depsAfter);
        EXPECT_EQ(version, c.versionAfter);
        EXPECT_EQ(store->hasProjectData(40), c.dataAfter != "NULL");
        // A second update of oid 40 must change its row, not add another.
        EXPECT_EQ(query("select count(*) from asset_project_res"), "1\n");
    }
}

TEST_F(SQLiteProjectStore, WhatCountsAsStored)
{
    auto store = makeStore();
    ASSERT_TRUE(store->open());
    // Written by the tool, because updateProj refuses a project whose CRC and version are both 0,
    // as in row 2.
    query("insert into asset_project_res values (1,'A',0,3,x'01'); insert into asset_project_res values "
          "(2,'B',0,0,x'01'); insert into asset_project_res values (3,'C',4,0,NULL);");
    struct Case {
        std::int32_t oid;
        bool stored;
        bool hasData;
    };
    // One of CRC and version being non-zero is enough to count as stored. Having data is a
    // separate question: row 2 has data but is not stored, row 3 is stored with NULL data. Oids 0
    // and 8 have no row.
    for (const Case& c : {Case{1, true, true}, Case{2, false, true}, Case{3, true, false}, Case{0, false, false},
                          Case{8, false, false}}) {
        SCOPED_TRACE(c.oid);
        TWString name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        EXPECT_EQ(store->getProjectInfo(c.oid, name, crc, version), c.stored);
        EXPECT_EQ(store->hasProjectData(c.oid), c.hasData);
    }
    // A row that does not count is updated in place, not doubled.
    EXPECT_TRUE(store->updateProj(2, "B", 5, 1, bytesOf("b"), {}));
    // One row with version 1 shows that the old row with version 0 was reused.
    EXPECT_EQ(query("select count(*), max(version) from asset_project_res where oid=2"), "1|1\n");
}

TEST_F(SQLiteProjectStore, OidsByNameOnlyForOneRow)
{
    auto store = makeStore();
    // No open() comes first here; the write opens the database itself.
    ASSERT_TRUE(store->updateProj(10, "One", 1, 1, bytesOf("x"), {}));
    ASSERT_TRUE(store->updateProj(11, "Twice", 1, 1, bytesOf("x"), {}));
    ASSERT_TRUE(store->updateProj(12, "Twice", 1, 1, bytesOf("x"), {}));
    struct Case {
        const char* name;
        bool found;
        std::int32_t oid;
    };
    // Two rows share "Twice", so it has no single answer and counts as not found. The last name
    // holds a quote and must be compared as plain text; pasted into the statement, it would end
    // the string and change the condition.
    for (const Case& c : {Case{"One", true, 10}, Case{"Twice", false, -1}, Case{"None", false, -1},
                          Case{"O' or 1=1 --", false, -1}}) {
        SCOPED_TRACE(c.name);
        std::int32_t oid = -1;
        EXPECT_EQ(store->getProjectOid(c.name, oid), c.found);
        // A failed look-up leaves the caller's oid alone, here at -1.
        EXPECT_EQ(oid, c.oid);
    }
    // The list is not kept here, and names are not bound to oids.
    store->saveProjectList(AssetProjectTables{{{20, "Listed"}}, {{"Listed", 20}}});
    EXPECT_FALSE(store->updateProjOid("Listed", 20));
    std::int32_t oid = 0;
    EXPECT_FALSE(store->getProjectOid("Listed", oid));
    // Still the three projects written at the start; "Listed" added no row.
    EXPECT_EQ(query("select count(*) from asset_project_res"), "3\n");
}

TEST_F(SQLiteProjectStore, RemoveAndClear)
{
    auto store = makeStore();
    ASSERT_TRUE(store->updateProj(10, "A", 1, 1, bytesOf("x"), {11, 12}));
    ASSERT_TRUE(store->updateProj(20, "B", 1, 1, bytesOf("y"), {21}));
    // Neither oid 0 nor an unknown oid counts as a removal, and neither does removing the same
    // project twice.
    EXPECT_FALSE(store->removeProject(0));
    EXPECT_FALSE(store->removeProject(30));
    EXPECT_TRUE(store->removeProject(10));
    EXPECT_FALSE(store->removeProject(10));
    // The dependency rows 11 and 12 went with project 10, while project 20 keeps its own.
    EXPECT_EQ(query("select oid from asset_project_res; select epid, dependid, type from dependency"), "20\n20|21|R\n");
    store->clear();
    EXPECT_EQ(query("select count(*) from asset_project_res; select count(*) from dependency"), "0\n0\n");
}

TEST_F(SQLiteProjectStore, FailedWriteRollsBackTheTransaction)
{
    auto store = makeStore();
    ASSERT_TRUE(store->open());
    // The dependency rows are written last; this one is refused.
    query("create trigger refuse before insert on dependency when new.dependid = 666 begin select raise(abort, "
          "'refused'); end;");
    // Set up before the failing write so that its message is caught.
    LogCapture log("Supervisor");
    EXPECT_FALSE(store->updateProj(50, "Bad", 3, 1, bytesOf("x"), {665, 666}));
    EXPECT_TRUE(log->contains("While trying to update a definition, caught << "));
    // Nothing of it stays, and this thread's connection has no transaction open.
    EXPECT_EQ(query("select count(*) from asset_project_res; select count(*) from dependency"), "0\n0\n");
    const auto connection = SQLiteDB::getDatabase(store->databaseName())->getConnection(true);
    // sqlite3_get_autocommit gives 0 between BEGIN and its COMMIT or ROLLBACK. Were the
    // transaction left open, the next write on this connection would fall into it.
    EXPECT_NE(sqlite3_get_autocommit(connection->handle()), 0);
    // Later writes on the same thread reach the file.
    EXPECT_TRUE(store->updateProj(51, "Good", 3, 1, bytesOf("y"), {665}));
    // The tool reads from its own process, so seeing these rows proves they were committed.
    // Dependency 665, rolled back with project 50, is now stored for 51.
    EXPECT_EQ(query("select oid, name from asset_project_res; select epid, dependid from dependency"),
              "51|Good\n51|665\n");
}
