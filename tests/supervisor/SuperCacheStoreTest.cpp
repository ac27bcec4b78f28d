// The super cache's file form: its folder, the written forms of numbers, the CRC check
// either way round, damaged items removed, the version rule of updates, the users'
// entry points and curricula, and the start, choice of store and end.
#include "SuperCacheFixture.h"
#include "foundation/ConfigFile.h"
#include "support/TestLog.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
using namespace SuperCacheTest;

// The three empty classes share one fixture and exist to give the tests separate suite names, so
// that files, store rules and user data can be filtered and reported apart.
class SuperCacheFiles : public SuperCacheFixture {};
class SuperCacheStore : public SuperCacheFixture {};
class SuperCacheUsers : public SuperCacheFixture {};

TEST_F(SuperCacheFiles, HandWrittenIndexReadBackInEveryForm)
{
    // The check value is 0xcbf43926, so the reversed form is 0x2639f4cb. An index may hold either
    // byte order, and both must match the same data.
    const std::uint32_t reversed = __builtin_bswap32(kCheckCrc);
    struct Case {
        const char* name;
        std::string crcText;
        // The written key and the oid are kept apart because one oid has two spellings: 4294967291
        // is 2^32 - 5, the same 32 bits as -5.
        std::string oidText; // the key as written
        std::int32_t oid;
        bool reads;
    };
    // The signed form of the check CRC is 3421780262 - 2^32 = -873187034. The last two rows are
    // real mismatches; a CRC of 0 in the index counts as one too and does not mean that the check
    // is skipped.
    const Case cases[] = {
        {"unsigned CRC", std::to_string(kCheckCrc), "7", 7, true},
        {"signed CRC", std::to_string(static_cast<std::int32_t>(kCheckCrc)), "7", 7, true},
        {"byte-reversed CRC", std::to_string(reversed), "7", 7, true},
        {"byte-reversed signed CRC", std::to_string(static_cast<std::int32_t>(reversed)), "7", 7, true},
        {"oid above 2^31 written signed", std::to_string(kCheckCrc), "-5", -5, true},
        {"oid above 2^31 written unsigned", std::to_string(kCheckCrc), "4294967291", -5, true},
        {"another CRC", "12345", "7", 7, false},
        {"CRC 0", "0", "7", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the folder is emptied and refilled, so that the next lookup
        // starts from the new index and not from what the last row loaded.
        CSuperCache::reset();
        std::filesystem::remove_all(folder());
        // Without a version file that says 23 the start would purge the folder, and the
        // hand-written index with it.
        writeVersion();
        // File names use the unsigned oid, so -5 is looked for in ag_4294967291.bin whichever way
        // the index spells it.
        const std::string file = "ag_" + std::to_string(static_cast<std::uint32_t>(c.oid)) + ".bin";
        // The dependency list mixes separators with and without a space and has -1 in its unsigned
        // form; it must read back as 9, -1 and 12.
        write(file, kCheckText);
        write("defs.dat", "[CRCs]\n" + c.oidText + " = " + c.crcText + "\n[Versions]\n" + c.oidText +
                              " = 3\n[Depends]\n" + c.oidText + " = 9, 4294967295,12\n");
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob data;
        IntSet deps;
        EXPECT_EQ(CSuperCache::getDef(c.oid, crc, version, data, deps), c.reads);
        // A failed CRC check does more than return false: the lookup deletes the data file and
        // also drops the oid from the index, as the else branch checks.
        EXPECT_EQ(exists(file), c.reads);
        if (c.reads) {
            EXPECT_EQ(data, bytesOf(kCheckText));
            EXPECT_EQ(version, 3u);
            EXPECT_EQ(deps, (IntSet{9, -1, 12}));
        } else {
            // The search uses the form the cache itself writes, with a tab between the key and the
            // equals sign.
            EXPECT_EQ(read("defs.dat").find(c.oidText + "\t="), std::string::npos);
        }
    }
}

TEST_F(SuperCacheFiles, WrittenFormsAndTheCrcScript)
{
    const Blob data = bytesOf("a definition of some length");
    const std::uint32_t crc = zlibCrc(data);
    // The version has its top bit set to show the signed form in the index: 0x80000001 is written
    // as -2147483647.
    ASSERT_TRUE(CSuperCache::updateDef(-5, crc, 0x80000001u, data, {-1, 3}));
    // The CRC is handed over byte-reversed and accepted. The script below must also report this
    // file as ok, so both readers have to allow either order.
    ASSERT_TRUE(CSuperCache::updateEp(12, __builtin_bswap32(crc), 2, data, {}));
    EXPECT_TRUE(exists("ag_4294967291.bin"));
    const std::string defs = read("defs.dat");
    // Keys and single values signed; list elements unsigned.
    EXPECT_NE(defs.find("\t-5\t= " + std::to_string(static_cast<std::int32_t>(crc))), std::string::npos) << defs;
    EXPECT_NE(defs.find("\t-5\t= -2147483647"), std::string::npos) << defs;
    EXPECT_NE(defs.find("\t-5\t= 4294967295,3"), std::string::npos) << defs;
    // The version file holds one raw byte, 0x17 = 23, and not the digits of the number.
    EXPECT_EQ(read("version"), std::string(1, '\x17'));
    int status = 0;
    // Error output is merged in, so a failing script explains itself in the test's message.
    const std::string out =
        TWTest::runCommand("python3 " TW_TEST_SOURCE_DIR "/check_crc.py " + folder() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ep_12.bin: ok"), std::string::npos) << out;
    // Only the data changes while the index keeps the old CRC, so the script has to find the
    // difference and exit with a status other than 0.
    write("ag_4294967291.bin", "changed");
    TWTest::runCommand("python3 " TW_TEST_SOURCE_DIR "/check_crc.py " + folder(), &status);
    EXPECT_NE(status, 0);
}

TEST_F(SuperCacheFiles, PurgeUnlessVersion23)
{
    // Lies outside the cache folder and is reached from it only through links; it shows whether
    // the purge follows them.
    TWTest::TempFolder outside("outside-");
    std::ofstream(outside.path() + "/keep") << "keep";
    struct Case {
        const char* name;
        std::string version; // "" : no file
        bool purged;
    };
    // Two rows have the same empty version string. One has no file at all and the other a file of
    // no bytes, and both must count as version 0.
    const Case cases[] = {
        {"no version file", "", true},
        {"version 22", std::string(1, '\x16'), true},
        {"version 23", std::string(1, '\x17'), false},
        {"empty version file", std::string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::reset();
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder() + "/deep/deeper");
        write("deep/deeper/old.bin", "x");
        write("schedule.dat", "[CRCs]\n1 = 2\n");
        std::filesystem::create_symlink(outside.path(), folder() + "/linked");
        // A second link, to a file and inside a subfolder, tests the recursive part of the removal
        // as well as the top level.
        std::filesystem::create_symlink(outside.path() + "/keep", folder() + "/deep/keep-link");
        // The row's name decides, because the version string is empty both for the missing file
        // and for the empty one.
        if (std::string(c.name) != "no version file")
            write("version", c.version);
        TWTest::LogCapture log;
        ASSERT_TRUE(CSuperCache::ensureInit());
        EXPECT_EQ(exists("deep/deeper/old.bin"), !c.purged);
        EXPECT_EQ(exists("schedule.dat"), !c.purged);
        // is_symlink looks at the link itself. An exists check would follow it to the outside
        // folder, which must still be there in either case.
        EXPECT_EQ(std::filesystem::is_symlink(folder() + "/linked"), !c.purged);
        // The byte is promoted to int before it becomes text, so '\x16' gives "22"; an empty
        // string gives 0. For version 23 the message must be absent.
        EXPECT_EQ(log->contains("Purging cache version " + std::to_string(c.version.empty() ? 0 : c.version[0]) +
                                ".  Creating new version 23"),
                  c.purged);
        EXPECT_EQ(read("version"), std::string(1, '\x17'));
        // Nothing behind a link goes.
        EXPECT_TRUE(std::filesystem::exists(outside.path() + "/keep"));
    }
}

TEST_F(SuperCacheFiles, DamagedDataFilesAreRemoved)
{
    writeVersion();
    struct Case {
        const char* name;
        // Stored as a function because the damage has to happen inside the loop, after a good
        // entry has been written and before it is read.
        std::function<void()> damage;
        const char* logLine;
    };
    // Only the file or the index is damaged in each row, never the call. The oversized file is one
    // byte past the limit. In the last row the CRC 3421780262 is the right one for the data, so
    // the entry is refused for its lacking version alone; no log line is checked there.
    const Case cases[] = {
        {"missing data file", [this] { std::filesystem::remove(path("ep_5.bin")); },
         "Could not open "},
        {"unreadable data file", [this] { ::chmod(path("ep_5.bin").c_str(), 0); },
         "Could not open "},
        {"larger than the request limit",
         [this] { std::filesystem::resize_file(path("ep_5.bin"), SuperCacheFileStore::kMaxDataFile + 1); },
         "... deleting file."},
        {"emptied", [this] { write("ep_5.bin", ""); }, "reports size=0 - possible error!"},
        {"index without a version", [this] { write("schedule.dat", "[CRCs]\n5 = 3421780262\n"); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root can open a file whatever its permission bits are, so this damage would have no
        // effect.
        if (::geteuid() == 0 && std::string(c.name) == "unreadable data file")
            continue;
        CSuperCache::reset();
        ASSERT_TRUE(CSuperCache::updateEp(5, kCheckCrc, 1, bytesOf(kCheckText), {}));
        // Another reset between writing and damaging, so that the read below has to go back to the
        // folder instead of relying on state from the update.
        CSuperCache::reset();
        c.damage();
        TWTest::LogCapture log;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob data;
        IntSet deps;
        EXPECT_FALSE(CSuperCache::getEp(5, crc, version, data, deps));
        // The data file goes even when it can't be opened, since deleting needs rights on the
        // folder and not on the file. The index entry has to go with it, as the getEpInfo check
        // shows.
        EXPECT_FALSE(exists("ep_5.bin"));
        EXPECT_FALSE(CSuperCache::getEpInfo(5, crc, version, deps));
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine));
        }
    }
}

TEST_F(SuperCacheStore, VersionRuleOfUpdates)
{
    const Blob first = bytesOf(kCheckText);
    const Blob other = bytesOf("other bytes");
    const std::uint32_t otherCrc = zlibCrc(other);
    struct Case {
        const char* name;
        std::uint32_t crc;
        std::uint32_t version;
        const Blob* data;
        bool stored;
        const Blob* dataAfter;
        std::uint32_t crcAfter;
    };
    // Every row starts from version 7 with the check CRC. An equal or lower version changes
    // nothing, even with other data. A higher one with the same CRC moves the version and
    // dependencies on but ignores the bytes passed, so the file keeps its first contents. As
    // versions compare unsigned, 0x80000000 beats 7; read as signed it would be negative and lose.
    const Case cases[] = {
        {"same version, another CRC", otherCrc, 7, &other, false, &first, kCheckCrc},
        {"lower version", otherCrc, 6, &other, false, &first, kCheckCrc},
        {"higher version, same CRC: data kept", kCheckCrc, 8, &other, true, &first, kCheckCrc},
        {"higher version, another CRC", otherCrc, 8, &other, true, &other, otherCrc},
        {"version above 2^31 is higher", otherCrc, 0x80000000u, &other, true, &other, otherCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the entry left by a row that reached version 8 would refuse the version 7
        // that the next row begins with.
        CSuperCache::removeDef(3);
        ASSERT_TRUE(CSuperCache::updateDef(3, kCheckCrc, 7, first, {1}));
        EXPECT_EQ(CSuperCache::updateDef(3, c.crc, c.version, *c.data, {2}), c.stored);
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        IntSet deps;
        ASSERT_TRUE(CSuperCache::getDefInfo(3, crc, version, deps));
        EXPECT_EQ(crc, c.crcAfter);
        EXPECT_EQ(version, c.stored ? c.version : 7u);
        // The dependencies follow the version and not the data: in the row with the same CRC they
        // become {2} although the file is unchanged.
        EXPECT_EQ(deps, c.stored ? IntSet{2} : IntSet{1});
        EXPECT_EQ(read("ag_3.bin"), std::string(c.dataAfter->begin(), c.dataAfter->end()));
    }
}

TEST_F(SuperCacheStore, EntryPointWithAnotherCrcIsStoredWithAWarning)
{
    TWTest::LogCapture log;
    // The CRC matches the data in neither byte order. The update still returns true and only
    // warns; the mismatch takes effect on reading, where getEp fails.
    ASSERT_TRUE(CSuperCache::updateEp(4, 0x1234abcdu, 1, bytesOf(kCheckText), {}));
    EXPECT_TRUE(log->contains("CRC being written to disk doesn't match calculated CRC!"));
    // The text is 9 bytes long and its own CRC is 0xcbf43926. The old CRC is 0 because oid 4 had
    // no entry before.
    EXPECT_TRUE(log->contains("Oid = 4, size = 9, version = 1, crc = 0x1234abcd, data CRC = 0xcbf43926, oldCRC = 0x0"));
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    IntSet deps;
    // Stored, but it does not read back.
    EXPECT_FALSE(CSuperCache::getEp(4, crc, version, data, deps));
}

TEST_F(SuperCacheStore, NoneOidAndAfterCleanupEverythingFails)
{
    ASSERT_TRUE(CSuperCache::updateDef(1, kCheckCrc, 1, bytesOf(kCheckText), {}));
    const std::string before = read("defs.dat");
    // The order matters: Cleanup is not undone inside the loop, so the pass with oid -1 has to run
    // while the cache still works.
    for (const bool afterCleanup : {false, true}) {
        SCOPED_TRACE(afterCleanup ? "after Cleanup" : "oid -1");
        if (afterCleanup)
            CSuperCache::Cleanup();
        // After Cleanup the updates use the new oid 2, so that a refusal can't come from the
        // version rule for oid 1. The lookups and the removal use 1, which does exist on disk and
        // would succeed in a working cache.
        const std::int32_t oid = afterCleanup ? 2 : -1;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob data;
        IntSet deps;
        EXPECT_FALSE(CSuperCache::updateDef(oid, kCheckCrc, 1, bytesOf(kCheckText), {}));
        EXPECT_FALSE(CSuperCache::updateEp(oid, kCheckCrc, 1, bytesOf(kCheckText), {}));
        EXPECT_FALSE(CSuperCache::getDefInfo(afterCleanup ? 1 : -1, crc, version, deps));
        EXPECT_FALSE(CSuperCache::getDef(afterCleanup ? 1 : -1, crc, version, data, deps));
        EXPECT_FALSE(CSuperCache::removeDef(afterCleanup ? 1 : -1));
        // No result is checked at this call; that nothing was saved shows in the failing
        // loadUserEPs and in the schedule file at the end.
        CSuperCache::saveUserEPs(oid, ITime(5), {{1, 2, 3}}, {{10, {1}}});
        ITime time(0);
        IntTripleList list;
        CurriculumMap map;
        EXPECT_FALSE(CSuperCache::loadUserEPs(oid, time, list, map));
        // Called in both passes, but its result counts only after Cleanup, when the cache must not
        // start again by itself.
        EXPECT_FALSE(CSuperCache::ensureInit() && afterCleanup);
        EntryPointList entries;
        // The first pass skips the call, since an oid of -1 has no bearing on loading the entry
        // points.
        EXPECT_EQ(afterCleanup ? CSuperCache::LoadEntryPoints(7, entries) : 0, 0);
        CountedPointer<IActivityGraphDefinition> definition;
        EXPECT_FALSE(CSuperCache::LoadDeferred(0, afterCleanup ? 1 : -1, definition, deps, false));
        // An unchanged index and a data file still in place prove that the refused updates and
        // removals left no trace on disk.
        EXPECT_EQ(read("defs.dat"), before);
        EXPECT_TRUE(exists("ag_1.bin"));
        EXPECT_FALSE(exists("ag_2.bin"));
        EXPECT_EQ(read("schedule.dat").find("[ CachedCurriculum ]"), std::string::npos);
    }
}

TEST_F(SuperCacheStore, CachedEntryAgainstTheWantedTriple)
{
    struct Case {
        const char* name;
        // Oid, CRC and version in that order, where 0 as CRC or version accepts whatever is
        // stored.
        IntTriple wanted;
        bool accepted;
    };
    // The triple holds signed numbers, so the CRC is compared in its signed form, here and in the
    // key returned.
    const auto crc = static_cast<std::int32_t>(kCheckCrc);
    const Case cases[] = {
        {"any CRC, any version", {6, 0, 0}, true},
        {"same CRC and version", {6, crc, 4}, true},
        {"same CRC, any version", {6, crc, 0}, true},
        {"another version", {6, crc, 5}, false},
        {"another CRC", {6, 17, 4}, false},
        {"not cached", {8, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::removeEp(6);
        // Stored afresh for each row, because a row that asks for another version or CRC removes
        // the entry as a side effect of asking.
        ASSERT_TRUE(CSuperCache::updateEp(6, kCheckCrc, 4, bytesOf(kCheckText), {2, 3}));
        EntryPointData out;
        EXPECT_EQ(CSuperCache::getCachedEP(c.wanted, out), c.accepted);
        std::uint32_t storedCrc = 0;
        std::uint32_t version = 0;
        IntSet deps;
        // A copy that does not match is removed.
        EXPECT_EQ(CSuperCache::getEpInfo(6, storedCrc, version, deps), c.accepted || c.wanted.first != 6);
        if (c.accepted) {
            // The key that comes back has the stored CRC and version, even where the request left
            // them open with 0.
            EXPECT_EQ(out.key, (IntTriple{6, crc, 4}));
            EXPECT_EQ(out.data, bytesOf(kCheckText));
            EXPECT_EQ(out.dependencies, (IntSet{2, 3}));
        }
    }
}

TEST_F(SuperCacheStore, ChoiceOfStoreAndPeerLimits)
{
    struct Case {
        const char* name;
        const char* ini;
        bool warned;
    };
    // A [SuperCache] section without a type is treated like type = sql. Both warn that this store
    // is not available, and the file store in the same folder is used nonetheless, as the checks
    // after Init show.
    const Case cases[] = {
        {"no section", "[Other]\na = 1\n", false},
        {"sql by default", "[SuperCache]\nname = super\n", true},
        {"sql named", "[SuperCache]\ntype = sql\n", true},
        {"another type", "[SuperCache]\ntype = files\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::reset();
        SectionMap sections;
        ASSERT_TRUE(ConfigFile::parseText(c.ini, sections, "test"));
        MemoryConfigFile parsed(sections);
        TWTest::LogCapture log;
        CSuperCache::Init(parsed);
        EXPECT_EQ(log->contains("The SQLite super cache is not available"), c.warned);
        ASSERT_TRUE(CSuperCache::ensureInit());
        EXPECT_EQ(CSuperCache::cacheFolder(), TWString(folder()));
    }
    struct Limit {
        int seconds;
        int threshold;
        int timeout;
    };
    // Clears any peer limit set before, so that the two checks below see the defaults: threshold
    // 20 and timeout -1.
    CSuperCache::reset();
    EXPECT_EQ(CSuperCache::peerThreshold(), 20);
    EXPECT_EQ(CSuperCache::peerTimeout(), -1);
    // Zero and negative seconds give the defaults. A positive number becomes the timeout, with
    // twice that as the threshold: 7 seconds give 14.
    for (const Limit& l : {Limit{0, 20, -1}, Limit{-3, 20, -1}, Limit{7, 14, 7}}) {
        SCOPED_TRACE(l.seconds);
        CSuperCache::setPeerConnectionTimeout(l.seconds);
        EXPECT_EQ(CSuperCache::peerThreshold(), l.threshold);
        EXPECT_EQ(CSuperCache::peerTimeout(), l.timeout);
    }
}

TEST_F(SuperCacheUsers, CurriculumWrittenAndReadBack)
{
    const CurriculumMap map = {{500, {8, 7, 30}}, {600, {40}}};
    // The first triple is the default start point, here 30. The rest is in the order in which
    // loading rebuilds the list, curriculum by curriculum, which is why it can be compared
    // unchanged below.
    const IntTripleList list = {{30, 11, 3}, {7, 12, 1}, {8, 13, 2}, {40, 14, 5}};
    CSuperCache::saveUserEPs(4242, ITime(1700000000), list, map);
    const std::string schedule = read("schedule.dat");
    // Curriculum 500 is written with the start point first and the others ascending: 30, 7, 8.
    // User 4242 has two lines, one for the curricula and one for the time stamp, each under its
    // own section.
    for (const char* line : {"\t500\t= 30, 7, 8", "\t600\t= 40", "\t4242\t= 500, 600", "\t4242\t= 1700000000"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(schedule.find(line), std::string::npos) << schedule;
    }
    ITime time(0);
    IntTripleList back;
    CurriculumMap mapBack;
    // The list is put together again from several sections: the curricula give the oids and their
    // order, and the CRC and version of each come back with them.
    ASSERT_TRUE(CSuperCache::loadUserEPs(4242, time, back, mapBack));
    EXPECT_EQ(time, ITime(1700000000));
    EXPECT_EQ(back, (IntTripleList{{30, 11, 3}, {7, 12, 1}, {8, 13, 2}, {40, 14, 5}}));
    EXPECT_EQ(mapBack, map);
    IntSet keys;
    IntSet members;
    CSuperCache::getAllCurriculum(keys, members);
    EXPECT_EQ(keys, (IntSet{500, 600}));
    EXPECT_EQ(members, (IntSet{7, 8, 30, 40}));
    CSuperCache::removeCurriculum(600);
    // Both sets are emptied so that 600 can't remain from the first call and hide or fake the
    // result of the removal.
    keys.clear();
    members.clear();
    CSuperCache::getAllCurriculum(keys, members);
    EXPECT_EQ(keys, IntSet{500});
}

TEST_F(SuperCacheUsers, IncompleteOrEmptyUsers)
{
    struct Case {
        const char* name;
        std::string schedule;
        bool loads;
        IntTripleList list;
    };
    // A user needs a start-point curriculum to load; curricula alone are not enough. In the last
    // row 4294967295 and -1 name the same curriculum in different sections. Start point 3 comes
    // first with its CRC of -1, then member 4, which has no CRC listed and gets 0; neither has a
    // version, so both show 0.
    const Case cases[] = {
        {"curricula without a start-point curriculum", "[CachedCurriculum]\n9 = 500\n[Curriculum]\n500 = 1\n", false,
         {}},
        {"nothing cached", "", false, {}},
        {"start point 0 and no members", "[CachedCurriculum]\n9 = \n[CachedStartPoint]\n9 = 0\n", true, {{0, 0, 0}}},
        {"unsigned start-point key", "[CachedCurriculum]\n9 = 4294967295\n[CachedStartPoint]\n9 = 4294967295\n"
                                     "[StartingPoints]\n4294967295 = 3\n[Curriculum]\n-1 = 3, 4\n"
                                     "[Available_CRCs]\n3 = -1\n",
         true, {{3, -1, 0}, {4, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::reset();
        std::filesystem::remove_all(folder());
        // Needed again after the folder is emptied, or the start would purge the schedule written
        // next.
        writeVersion();
        write("schedule.dat", c.schedule);
        ITime time(0);
        IntTripleList list;
        CurriculumMap map;
        EXPECT_EQ(CSuperCache::loadUserEPs(9, time, list, map), c.loads);
        if (c.loads) {
            EXPECT_EQ(list, c.list);
        }
    }
    // An empty list is stored with the start point 0.
    CSuperCache::saveUserEPs(10, ITime(3), {}, {});
    ITime time(0);
    IntTripleList list;
    CurriculumMap map;
    ASSERT_TRUE(CSuperCache::loadUserEPs(10, time, list, map));
    // An empty list does not come back empty: the user is there, with one triple of zeros. Code
    // that counts entries has to allow for it.
    EXPECT_EQ(list, (IntTripleList{{0, 0, 0}}));
}

TEST_F(SuperCacheUsers, MergeByTimeStamp)
{
    const CurriculumMap oldMap = {{500, {7, 8}}};
    // The state the rows start from: time 100, with 7 and 8 both at version 1.
    CSuperCache::saveUserEPs(1, ITime(100), {{7, 1, 1}, {8, 2, 1}}, oldMap);
    struct Case {
        const char* name;
        std::int64_t time;
        IntTripleList list;
        CurriculumMap map;
        bool userKept;
        IntTripleList after;
    };
    // The rows build on each other, with nothing reset between them. Time 50 is older than 100, so
    // only the version of 7 moves from 1 to 2, and the new member 9 in the map is ignored. Time
    // 200 replaces the whole list: 8 disappears and 9 leads as the new start point. Time 300 with
    // no entries removes the user.
    const Case cases[] = {
        {"older: only the announced versions change", 50, {{7, 1, 2}, {8, 2, 1}}, {{500, {7, 8, 9}}}, true,
         {{7, 1, 2}, {8, 2, 1}}},
        {"newer: the curriculum is replaced", 200, {{9, 5, 1}, {7, 1, 3}}, {{501, {7, 9}}}, true,
         {{9, 5, 1}, {7, 1, 3}}},
        {"newer and empty: the user is removed", 300, {}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSuperCache::mergeUserEPs(1, ITime(c.time), c.list, c.map);
        ITime time(0);
        IntTripleList list;
        CurriculumMap map;
        EXPECT_EQ(CSuperCache::loadUserEPs(1, time, list, map), c.userKept);
        if (c.userKept) {
            EXPECT_EQ(list, c.after);
        }
    }
}

TEST_F(SuperCacheUsers, DiffOfEntryPointLists)
{
    struct Case {
        const char* name;
        IntTripleList oldList;
        IntTripleList newList;
        // The expected outputs: changed gathers what is new or has a higher version, while the
        // other three split the difference by kind.
        IntTripleList changed, removed, updated, added;
    };
    // Only a higher version counts as an update, so going from 3 to 2 reports nothing. Added oids
    // come out ascending: 4, 3 becomes 3, 4. A new first entry is the default start point; it
    // leads the changed list and is left out of the added one. From an empty list, 3 is therefore
    // only changed, while 1 is both changed and added.
    const Case cases[] = {
        {"same lists", {{1, 5, 1}, {2, 5, 1}}, {{1, 5, 1}, {2, 5, 1}}, {}, {}, {}, {}},
        {"higher version", {{1, 5, 1}, {2, 5, 1}}, {{1, 5, 1}, {2, 6, 2}}, {{2, 6, 2}}, {}, {{2, 6, 2}}, {}},
        {"lower version is no change", {{1, 5, 3}}, {{1, 5, 2}}, {}, {}, {}, {}},
        {"removed and added", {{1, 5, 1}, {2, 5, 1}}, {{1, 5, 1}, {4, 5, 1}, {3, 5, 1}},
         {{3, 5, 1}, {4, 5, 1}}, {{2, 5, 1}}, {}, {{3, 5, 1}, {4, 5, 1}}},
        {"new default start point first", {{1, 5, 1}, {2, 5, 1}}, {{3, 5, 1}, {1, 5, 1}, {2, 5, 1}},
         {{3, 5, 1}}, {}, {}, {}},
        {"from empty", {}, {{3, 5, 1}, {1, 5, 1}}, {{3, 5, 1}, {1, 5, 1}}, {}, {}, {{1, 5, 1}}},
        {"to empty", {{1, 5, 1}}, {}, {}, {{1, 5, 1}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntTripleList changed, removed, updated, added;
        // The result says whether anything changed or was added. Removals alone don't count: going
        // from one entry to none fills the removed list and still returns false.
        EXPECT_EQ(CSuperCache::diffEPLists(c.oldList, c.newList, changed, removed, updated, added),
                  !c.changed.empty());
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(added, c.added);
    }
}
