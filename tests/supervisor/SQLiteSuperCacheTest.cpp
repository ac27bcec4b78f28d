// The super cache's SQLite store: its tables against the checked-in schema, rows
// written by the sqlite3 tool, the version rule, damaged rows removed, users and
// curricula; then one table of operation sequences run on both forms.
#include "SuperCacheFixture.h"
#include "foundation/ConfigFile.h"
#include "supervisor/SQLiteSuperCache.h"

#include <atomic>
#include <functional>
#include <sstream>

using namespace TW;
using namespace SuperCacheTest;

namespace {

// The macro must be a string literal, since the path is joined to it at compile time.
const std::string kSchemaFile = TW_TEST_SOURCE_DIR "/../data/supervisor/super_schema.sql";

// Nothing is escaped, so the text must hold no single quote; the callers here pass digits and a
// path in the test's own folder.
std::string sqlQuote(const std::string& text)
{
    return "'" + text + "'";
}

} // namespace

// The store and the sqlite3 tool work on the same file, s.db in the fixture's root folder. A test
// can therefore write through one side and check through the other, without trusting the store to
// report on itself.
class SQLiteSuperCache : public SuperCacheFixture {
protected:
    std::string dbPath() const { return m_root.path() + "/s.db"; }
    // A store on the test's database under a name of its own (handles are per name).
    CountedPointer<SQLiteSuperCacheStore> openStore()
    {
        // Static, so the count runs on across all the tests of the process: the first store is
        // sqlsc_test_1, the next sqlsc_test_2, though they may open the same file.
        static std::atomic<int> serial{0};
        auto store = makeCounted<SQLiteSuperCacheStore>(makeCounted<SQLiteDBConfig>(
            TWString("sqlsc_test_" + std::to_string(++serial)), TWString(dbPath())));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
        // compile in a function that returns the store.
        EXPECT_TRUE(store->open());
        return store;
    }
    // Runs one or more statements in a separate sqlite3 process and returns what it printed, final
    // newline included, which is why the expected texts end in a newline. Columns come back joined
    // by a bar.
    std::string sql(const std::string& statement) const
    {
        // Given on standard input: the statements quote as they like.
        const std::string input = m_root.path() + "/statement.sql";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before sqlite3 reads it.
        std::ofstream(input) << statement << "\n";
        // Starts as a failure, so a status that was not filled in cannot pass for success.
        int status = -1;
        const std::string out = TWTest::runCommand("sqlite3 " + dbPath() + " < " + input + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    void writeData(const std::string& name, const Blob& data) const
    {
        // Binary mode keeps the bytes as they are, which matters because a CRC is later checked
        // over them. The unnamed stream closes the file at the end of the statement.
        std::ofstream(m_root.path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
};

// Opens the same file twice: the first store creates the tables and one definition, the second
// must find both and add nothing.
TEST_F(SQLiteSuperCache, NewStoreMatchesTheSchemaFileAndKeepsAnExistingDatabase)
{
    {
        auto store = openStore();
        ASSERT_TRUE(store->updateDef(5, kCheckCrc, 1, bytesOf(kCheckText), {6}));
        store->close();
    }
    std::ifstream in(kSchemaFile);
    // The empty braces become a default-made iterator, which marks the end of the stream, so the
    // whole file is read.
    const std::string schema((std::istreambuf_iterator<char>(in)), {});
    // Without this check a schema file that cannot be opened would show up only as a puzzling
    // difference in the next comparison.
    ASSERT_FALSE(schema.empty());
    // The comparison is exact text, so spacing, line ends and the order of the statements in the
    // schema file count as well as the tables themselves.
    EXPECT_EQ(sql(".schema"), schema);
    // Opened again: the rows are still there.
    auto store = openStore();
    std::uint32_t crc = 0, version = 0;
    IntSet deps;
    Blob data;
    EXPECT_TRUE(store->getDef(5, crc, version, data, deps));
    EXPECT_EQ(data, bytesOf(kCheckText));
    EXPECT_EQ(deps, (IntSet{6}));
    EXPECT_EQ(sql("select count(*) from definition_info"), "1\n");
}

// The tables are made by the sqlite3 tool from the schema file and filled before any store opens
// them. The store thus has to cope with forms of a row that it might not write itself.
TEST_F(SQLiteSuperCache, RowsWrittenBySqlite3)
{
    const Blob check = bytesOf(kCheckText);
    const std::uint32_t zlib = zlibCrc(check);
    // The rows below are built from the computed CRC, and other tests use the constant; they must
    // be the same number.
    ASSERT_EQ(zlib, kCheckCrc);
    writeData("check.bin", check);
    TWTest::runCommand("sqlite3 " + dbPath() + " < " + kSchemaFile);
    struct Case {
        const char* name;
        const char* table;
        std::int32_t oid;
        // Pasted into the insert as an SQL expression, so it can be a plain number, a negative
        // number or a quoted text.
        std::string crc;
        std::string data; // an SQL expression
        bool info;        // getDefInfo / getEpInfo
        bool reads;       // getDef / getEp
    };
    // readfile is a function of the sqlite3 shell that returns a file's content as a blob, so the
    // binary data needs no escaping in the statement.
    const std::string file = "readfile(" + sqlQuote(m_root.path() + "/check.bin") + ")";
    // Five spellings of one CRC must all read. For 3421780262 they are the number itself, its
    // signed 32-bit form -873187034, the number as text, the byte-reversed 641332427, and
    // 33486551334, whose low 32 bits are the CRC. Null data is treated differently by the two
    // tables: a definition has no info then, while an entry point still has, yet neither can be
    // read.
    const Case cases[] = {
        {"definition, CRC unsigned", "definition_info", 9, std::to_string(zlib), file, true, true},
        {"definition, CRC signed", "definition_info", 10, std::to_string(static_cast<std::int32_t>(zlib)), file,
         true, true},
        {"definition, CRC as text", "definition_info", 11, sqlQuote(std::to_string(zlib)), file, true, true},
        {"definition, CRC byte-reversed", "definition_info", 12, std::to_string(__builtin_bswap32(zlib)), file,
         true, true},
        {"definition, CRC of 64 bits", "definition_info", 13, std::to_string((7LL << 32) + zlib), file, true, true},
        {"definition, another CRC", "definition_info", 14, "12345", file, true, false},
        {"definition, null data", "definition_info", 15, std::to_string(zlib), "null", false, false},
        {"entry point, null data", "entrypoint_info", 16, std::to_string(zlib), "null", true, false},
        {"entry point, CRC unsigned", "entrypoint_info", 17, std::to_string(zlib), file, true, true},
    };
    // The values follow the table's column order: oid, CRC, version and data. Every row gets
    // version 2, which the loop below checks.
    for (const Case& c : cases)
        sql(std::string("insert into ") + c.table + " values(" + std::to_string(c.oid) + ", " + c.crc + ", 2, " +
            c.data + ");");
    // Oid 9 gets one dependency of each type: 'A' rows belong to definitions and 'E' rows to entry
    // points, in one shared table.
    sql("insert into dependency values(9, 3, 'A'); insert into dependency values(9, 4, 'E');");
    auto store = openStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool definition = std::string(c.table) == "definition_info";
        std::uint32_t crc = 0, version = 0;
        IntSet deps;
        EXPECT_EQ(definition ? store->getDefInfo(c.oid, crc, version, deps, false)
                             : store->getEpInfo(c.oid, crc, version, deps, false),
                  c.info);
        // Holds for the null definition too: its version is filled in although the info call
        // answers false.
        EXPECT_EQ(version, 2u);
        Blob data;
        EXPECT_EQ(definition ? store->getDef(c.oid, crc, version, data, deps)
                             : store->getEp(c.oid, crc, version, data, deps),
                  c.reads);
        // A failed read has to hand back no bytes, even for the row whose data is intact and only
        // its CRC is wrong.
        EXPECT_EQ(data, c.reads ? check : Blob());
        // Reading is not free of side effects: a row that cannot be read is gone afterwards, so
        // that a later update can store it anew.
        EXPECT_EQ(sql(std::string("select count(*) from ") + c.table + " where id = " + std::to_string(c.oid)),
                  c.reads ? "1\n" : "0\n");
    }
    std::uint32_t crc = 0, version = 0;
    IntSet deps;
    EXPECT_TRUE(store->getDefInfo(9, crc, version, deps, false));
    // Only the 'A' row counts for the definition; the 4 entered with type 'E' must not leak in.
    EXPECT_EQ(deps, (IntSet{3}));
}

// A higher version replaces the row and its dependencies. An equal or lower one is answered with
// true but changes nothing, as long as the stored definition has data.
TEST_F(SQLiteSuperCache, VersionRuleAndRemoval)
{
    const Blob check = bytesOf(kCheckText);
    struct Step {
        const char* name;
        bool entry;
        std::uint32_t version;
        Blob data;
        IntSet deps;
        bool result;
        // In the first step this is one row, version 2, dependency 8. The second turns it into
        // version 3 with 8 and 9, and it stays so through the rest, since the entry point's
        // version 5 and dependency 4 are kept apart from the definition's.
        const char* rows; // "rows|version|deps" of the oid's definition after the step
    };
    const Step steps[] = {
        {"definition v2", false, 2, check, {8}, true, "1|2|8"},
        {"definition v3 replaces", false, 3, check, {8, 9}, true, "1|3|8,9"},
        {"definition v3 again: stored", false, 3, check, {}, true, "1|3|8,9"},
        {"definition v1: stored", false, 1, check, {1}, true, "1|3|8,9"},
        {"entry v5 beside it", true, 5, check, {4}, true, "1|3|8,9"},
    };
    auto store = openStore();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.entry ? store->updateEp(7, kCheckCrc, s.version, s.data, s.deps)
                          : store->updateDef(7, kCheckCrc, s.version, s.data, s.deps),
                  s.result);
        // The dependencies are sorted in an inner select so that group_concat joins them in a
        // fixed order. In SQL a null makes the whole concatenation null, so the query suits only
        // steps that leave the definition at least one dependency, as all of these do.
        EXPECT_EQ(sql("select (select count(*) || '|' || max(version) from definition_info where id = 7) || '|' || "
                      "(select group_concat(dependid) from (select dependid from dependency where epid = 7 and "
                      "type = 'A' order by dependid))"),
                  std::string(s.rows) + "\n");
    }
    // An equal version over a definition without data answers "not stored".
    EXPECT_TRUE(store->updateDef(20, kCheckCrc, 4, Blob(), {}));
    // An empty blob is stored as null, not as a blob of length zero.
    EXPECT_EQ(sql("select count(*) from definition_info where id = 20 and data is null"), "1\n");
    // Version 4 is already there, so the data is not written, and the answer is false because the
    // stored row still has none.
    EXPECT_FALSE(store->updateDef(20, kCheckCrc, 4, check, {}));
    // removeEp keeps the entry point's dependency rows, removeDef drops the definition's.
    EXPECT_TRUE(store->removeEp(7));
    // The one row left is dependency 4 from the step with the entry point. Code that reads the
    // dependency table must therefore not take a row there as proof that the entry point exists.
    EXPECT_EQ(sql("select count(*) from dependency where epid = 7 and type = 'E'"), "1\n");
    EXPECT_TRUE(store->removeDef(7));
    EXPECT_EQ(sql("select count(*) from dependency where epid = 7 and type = 'A'"), "0\n");
    EXPECT_EQ(sql("select count(*) from definition_info where id = 7"), "0\n");
    // The oid -1 does nothing anywhere.
    std::uint32_t crc = 1, version = 1;
    IntSet deps;
    Blob data;
    EXPECT_FALSE(store->updateEp(-1, kCheckCrc, 9, check, {}));
    EXPECT_FALSE(store->getEp(-1, crc, version, data, deps));
    EXPECT_FALSE(store->removeEp(-1));
    EXPECT_FALSE(store->getDefInfo(-1, crc, version, deps, false));
    // The refused update must also leave no row behind, which the answer alone would not show.
    EXPECT_EQ(sql("select count(*) from entrypoint_info where id = -1"), "0\n");
}

// Start points and curricula are stored once and shared by the users, while a user's row holds
// only what is its own, such as the time. The saves and loads below show what one user sees of
// another's data.
TEST_F(SQLiteSuperCache, UsersCurriculaAndAvailableVersions)
{
    auto store = openStore();
    // Filled with recognisable values, to show that asking for an oid that is not stored leaves
    // the triple untouched.
    IntTriple unknown{1, 2, 3};
    store->getAvailEpInfo(99, unknown);
    EXPECT_EQ(unknown, (IntTriple{1, 2, 3}));

    // No start point: no startpoints row, cachedstartpoint 0, nothing to read back.
    store->saveUserEPs(4, ITime(100), {}, {{30, {31, 32}}});
    EXPECT_EQ(sql("select count(*) from startpoints"), "0\n");
    // The user's row is written even without start points, with its time 100. The 0 marks that
    // there is nothing cached, and loadUserEPs then answers false.
    EXPECT_EQ(sql("select cachedstartpoint, timestamp from userinfo where useroid = 4"), "0|100\n");
    ITime time(0);
    IntTripleList list;
    CurriculumMap map;
    EXPECT_FALSE(store->loadUserEPs(4, time, list, map));

    // Two users sharing curriculum 30: the rows are the curriculum's, written once per key.
    store->saveUserEPs(5, ITime(200), {{32, 1, 2}, {31, 3, 4}}, {{30, {31, 32}}, {40, {41}}});
    store->saveUserEPs(6, ITime(300), {{41, 5, 6}}, {{30, {31, 32}}, {40, {41}}});
    // The column useroid holds the curriculum's key here. Both users saved curriculum 30 with
    // members 31 and 32, and two rows, not four, are the result.
    EXPECT_EQ(sql("select count(*) from curriculum where useroid = 30"), "2\n");
    struct Case {
        std::int32_t user;
        std::int64_t time;
        IntTripleList list;
    };
    // User 5 saved 32 and 31, and gets them back first in that order; 41 follows because
    // curriculum 40 names it and user 6 stored it. User 6 saved only 41, and finds 31 and 32
    // behind it in the same way.
    for (const Case& c : {Case{5, 200, {{32, 1, 2}, {31, 3, 4}, {41, 5, 6}}},
                          Case{6, 300, {{41, 5, 6}, {31, 3, 4}, {32, 1, 2}}}}) {
        SCOPED_TRACE(c.user);
        // The list and the map are reused from one round to the next, so the exact comparisons
        // also show that a load replaces their content and does not append to it.
        EXPECT_TRUE(store->loadUserEPs(c.user, time, list, map));
        EXPECT_EQ(time.seconds(), c.time);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(map, (CurriculumMap{{30, {31, 32}}, {40, {41}}}));
    }
    IntSet keys, members;
    store->getAllCurriculum(keys, members);
    EXPECT_EQ(keys, (IntSet{30, 40}));
    EXPECT_EQ(members, (IntSet{31, 32, 41}));
    store->removeCurriculum(40);
    // Emptied so that nothing from the first answer can be taken for part of the second.
    keys.clear();
    members.clear();
    store->getAllCurriculum(keys, members);
    EXPECT_EQ(keys, (IntSet{30}));
    EXPECT_EQ(members, (IntSet{31, 32}));
    store->removeUserInfo(5);
    EXPECT_FALSE(store->loadUserEPs(5, time, list, map));
    // Removing the user also removes its links to the curricula, not just its own row.
    EXPECT_EQ(sql("select count(*) from cachedcurriculum where useroid = 5"), "0\n");
}

// Runs Init on three configurations and finds out which form was chosen, both from the type of the
// store and from what a write leaves on disk.
TEST_F(SQLiteSuperCache, InitChoosesTheDatabase)
{
    struct Case {
        const char* name;
        std::string ini;
        std::string file; // the database made, empty for the file form
    };
    const std::string named = m_root.path() + "/named.db";
    const Case cases[] = {
        {"sql by default", "[SuperCache]\nname =\n", m_root.path() + "/super.db"},
        {"sql named, with a pragma", "[SuperCache]\ntype = sql\nname = other\nfilename = " + named +
                                         "\npragma1 = journal_mode = WAL\n",
         named},
        {"another type", "[SuperCache]\ntype = files\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is static, so the store of the previous round has to go before Init can choose
        // another.
        CSuperCache::reset();
        SectionMap sections;
        ASSERT_TRUE(ConfigFile::parseText(c.ini, sections, "test"));
        MemoryConfigFile parsed(sections);
        CSuperCache::Init(parsed);
        ASSERT_TRUE(CSuperCache::updateDef(3, kCheckCrc, 1, bytesOf(kCheckText), {}));
        // A null result of the cast is the normal answer for the file form.
        const bool database = dynamic_cast<SQLiteSuperCacheStore*>(CSuperCache::store().get()) != nullptr;
        EXPECT_EQ(database, !c.file.empty());
        if (!c.file.empty())
            EXPECT_EQ(TWTest::runCommand("sqlite3 " + c.file + " 'select id, version from definition_info'"),
                      "3|1\n");
        else
            EXPECT_TRUE(exists("ag_3.bin"));
    }
    EXPECT_EQ(TWTest::runCommand("sqlite3 " + named + " 'pragma journal_mode'"), "wal\n");
    // After Cleanup the database store fails like the files.
    CSuperCache::reset();
    CSuperCache::chooseDatabase(makeCounted<SQLiteDBConfig>(TWString("super"), TWString(dbPath())));
    // The database is opened before Cleanup, so its tables exist when the last query counts the
    // rows.
    ASSERT_TRUE(CSuperCache::ensureInit());
    CSuperCache::Cleanup();
    EXPECT_FALSE(CSuperCache::updateDef(4, kCheckCrc, 1, bytesOf(kCheckText), {}));
    EXPECT_EQ(sql("select count(*) from definition_info"), "0\n");
}

// --- Both forms ---

class SuperCacheFormsAgree : public SQLiteSuperCache {
protected:
    // The database keeps a removed entry point's dependency rows: they count only while
    // the item is stored.
    static void listDeps(std::ostream& out, bool stored, IntSet& deps)
    {
        // Writes the count and then the members, for example "deps 2,8,9" for the two dependencies
        // 8 and 9.
        out << " deps " << (stored ? deps.size() : 0);
        for (const std::int32_t d : deps)
            if (stored)
                out << "," << d;
        // The caller passes the same set to the next query, which should start from an empty one.
        deps.clear();
    }
    // What a failed read leaves in the data is no result.
    static std::string readSize(bool read, const Blob& data)
    {
        return read ? "1 " + std::to_string(data.size()) : "0 0";
    }
    // Every readable fact of the store, as text.
    static std::string describe(ASuperCacheStore& store)
    {
        std::ostringstream out;
        // These are the oids that the operation sequences use; a new sequence with another oid has
        // to be added here or its result goes unseen.
        for (const std::int32_t oid : {1, 2, 3, 7, 8, 9}) {
            std::uint32_t crc = 0, version = 0;
            IntSet deps;
            Blob data;
            // Info is asked before the read, because the read removes a damaged item. A bad CRC
            // thus shows as "info 1 12345 2 deps 0 read 0 0"; the other way round, the item would
            // already be gone.
            const bool def = store.getDefInfo(oid, crc, version, deps, false);
            out << "def " << oid << " info " << def << " " << crc << " " << version;
            listDeps(out, def, deps);
            data.clear();
            // The data is passed by reference, so its size is taken inside readSize, after the
            // read, whichever argument is evaluated first.
            out << " read " << readSize(store.getDef(oid, crc, version, data, deps), data) << "\n";
            deps.clear();
            const bool ep = store.getEpInfo(oid, crc, version, deps, false);
            out << "ep " << oid << " info " << ep << " " << crc << " " << version;
            listDeps(out, ep, deps);
            data.clear();
            out << " read " << readSize(store.getEp(oid, crc, version, data, deps), data) << "\n";
            IntTriple avail{oid, 0, 0};
            store.getAvailEpInfo(oid, avail);
            out << "avail " << avail.first << "," << avail.second << "," << avail.third << "\n";
        }
        for (const std::int32_t user : {100, 101}) {
            ITime time(0);
            IntTripleList list;
            CurriculumMap map;
            // The operands of a chain of << are evaluated from left to right since C++17, so the
            // time is taken after loadUserEPs has filled it in.
            out << "user " << user << " " << store.loadUserEPs(user, time, list, map) << " t " << time.seconds();
            for (const IntTriple& t : list)
                out << " " << t.first << "/" << t.second << "/" << t.third;
            for (const auto& [key, set] : map) {
                out << " [" << key << ":";
                for (const std::int32_t m : set)
                    out << " " << m;
                out << "]";
            }
            out << "\n";
        }
        IntSet keys, members;
        store.getAllCurriculum(keys, members);
        out << "curricula " << keys.size() << " members " << members.size() << "\n";
        return out.str();
    }
};

// Each sequence runs on a file store and on a database, and the two must agree in every step's
// answer and in the final description. The expected line then guards against both being wrong in
// the same way.
TEST_F(SuperCacheFormsAgree, OperationSequences)
{
    using Op = std::function<std::string(ASuperCacheStore&)>;
    const Blob check = bytesOf(kCheckText);
    const Blob other = bytesOf("other bytes");
    const CurriculumMap map{{50, {1, 2}}, {60, {3}}};
    struct Case {
        const char* name;
        std::vector<Op> ops;
        const char* expected; // one line the description must hold
    };
    const Case cases[] = {
        {"definitions by version",
         {[&](ASuperCacheStore& s) { return std::to_string(s.updateDef(7, kCheckCrc, 2, check, {8})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.updateDef(7, kCheckCrc, 5, check, {8, 9})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.updateDef(8, kCheckCrc, 1, check, {})); }},
         "def 7 info 1 3421780262 5 deps 2,8,9 read 1 9"},
        {"a damaged definition and entry point are removed",
         {[&](ASuperCacheStore& s) { return std::to_string(s.updateDef(7, 12345, 2, check, {})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.updateEp(7, 12345, 2, check, {1})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.updateEp(9, kCheckCrc, 1, other, {})); }},
         "def 7 info 1 12345 2 deps 0 read 0 0"},
        {"byte-reversed CRCs read",
         {[&](ASuperCacheStore& s) {
             // The CRC is reported as it was stored, 641332427, and not turned round to
             // 3421780262, although the data passes the check.
             return std::to_string(s.updateEp(3, __builtin_bswap32(kCheckCrc), 4, check, {1, 2}));
         }},
         "ep 3 info 1 641332427 4 deps 2,1,2 read 1 9"},
        {"removals",
         {[&](ASuperCacheStore& s) { return std::to_string(s.updateDef(1, kCheckCrc, 1, check, {2})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.updateEp(2, kCheckCrc, 1, check, {})); },
          [&](ASuperCacheStore& s) { return std::to_string(s.removeDef(1)) + std::to_string(s.removeEp(2)); },
          [&](ASuperCacheStore& s) { return std::to_string(s.removeDef(-1)) + std::to_string(s.removeEp(-1)); }},
         "def 1 info 0 0 0 deps 0 read 0 0"},
        {"users saved, merged and removed",
         {[&](ASuperCacheStore& s) {
              s.saveUserEPs(100, ITime(10), {{2, 20, 1}, {1, 10, 1}, {3, 30, 1}}, map);
              return std::string("saved");
          },
          [&](ASuperCacheStore& s) {
              s.mergeUserEPs(100, ITime(20), {{3, 31, 2}, {1, 10, 1}, {2, 20, 3}}, map);
              return std::string("merged");
          },
          [&](ASuperCacheStore& s) {
              s.mergeUserEPs(101, ITime(5), {{1, 11, 1}}, {{50, {1, 2}}});
              // User 101's time is older here, yet start point 1 becomes 1/12/9, and user 100 sees
              // that too because start points are shared. User 100 keeps its own time 20, and
              // curriculum 50 keeps both members although this merge names only 1.
              s.mergeUserEPs(101, ITime(4), {{1, 12, 9}}, {{50, {1}}});
              return std::string("older merge");
          }},
         "user 100 1 t 20 3/31/2 1/12/9 2/20/3 [50: 1 2] [60: 3]"},
        {"a user emptied by a later merge, a curriculum removed",
         {[&](ASuperCacheStore& s) {
              s.saveUserEPs(100, ITime(10), {{1, 10, 1}}, map);
              s.saveUserEPs(101, ITime(10), {{3, 30, 1}}, {{60, {3}}});
              // After this user 100 has no start points, and with curriculum 50 removed only 60
              // with its member 3 is left: one curriculum, one member.
              s.mergeUserEPs(100, ITime(11), {}, {});
              s.removeCurriculum(50);
              return std::string("done");
          }},
         "curricula 1 members 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::reset();
        // Both forms must begin empty, or the versions left by the previous case would decide
        // which updates are taken.
        std::filesystem::remove_all(folder());
        std::filesystem::remove(dbPath());
        auto files = makeCounted<SuperCacheFileStore>(TWString(folder()));
        ASSERT_TRUE(files->open());
        auto database = openStore();
        std::string fileSteps, databaseSteps;
        for (const Op& op : c.ops) {
            fileSteps += op(*files) + ";";
            databaseSteps += op(*database) + ";";
        }
        // The answers are compared apart from the content, since two stores could hold the same
        // and still have answered differently.
        EXPECT_EQ(databaseSteps, fileSteps);
        // Kept in a variable because describing a store changes it: the reads in it remove damaged
        // items, so a second call could give another text.
        const std::string described = describe(*files);
        EXPECT_EQ(describe(*database), described);
        EXPECT_NE(described.find(c.expected), std::string::npos) << described;
        files->close();
        database->close();
    }
}
