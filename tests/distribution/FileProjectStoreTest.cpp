// The project cache as files: the folder per name server, the format version and its
// purge, what counts as stored, the version rule of updates, the CRC check in either
// byte order, "Depends", removal, the project list and clear. Files are written and
// checked with the shell and python's zlib.
#include "distribution/FileAssetProjectStore.h"
#include "net/NetApp.h"
#include "support/TempDir.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace TW;
using namespace TWTest;

namespace {

// Runs the file-backed project store on a real temporary directory and checks it from two sides:
// what its methods answer, and what the shell finds in the folder. Most checks sit in one table of
// cases, and the loop at its end gives each case a wiped cache, the same name server and a new
// store. Cases that write projects.dat by hand then read it through a second store, so the answers
// come from disk. The store's folder follows from the name server in NetApp, which outlives a
// test, so the fixture saves and restores it.
Blob fileBytes(const std::string& text)
{
    return Blob(text.begin(), text.end());
}

class FileProjectStore : public TempDir {
public:
    // The cases of a table reach the fixture through lambdas.
    using TempDir::m_dir;
    using TempDir::sh;
    using TempDir::writeFile;

    // The current name server is read into m_savedNameServer before it is replaced; with the two
    // calls swapped, TearDown would put the test's own server back.
    void SetUp() override
    {
        TempDir::SetUp();
        NetApp::getNameServerEndpoint(m_savedNameServer);
        NetApp::setNameServer("ns.example", 12500);
    }
    void TearDown() override
    {
        NetApp::setNameServer(m_savedNameServer.host(), m_savedNameServer.port());
        TempDir::TearDown();
    }

    // The path must match the host and port set in SetUp, joined by an underscore. It is fixed
    // text, so it still names the first server's folder after a case has switched to another one.
    std::string folder() const { return m_dir + "/res/ns.example_12500"; }
    // A folder made as the current format would have it.
    void makeCurrentFolder() { sh("mkdir -p " + folder() + " && printf '\\002' > " + folder() + "/version"); }
    // Each call gives a separate store object over the same directory. Two of them share only the
    // files, which is how the cases test what survives a restart.
    CountedPointer<FileAssetProjectStore> makeStore() { return makeCounted<FileAssetProjectStore>(TWString(m_dir)); }
    // zlib's CRC-32 of a file, unsigned decimal: gzip's trailer holds it.
    std::string zlibCrc(const std::string& file) { return sh("gzip -c " + file + " | tail -c8 | od -An -tu4 -N4 | tr -d ' '"); }
    // A value of the index as an INI reader sees it ("-" when missing).
    std::string index(const std::string& section, const std::string& key)
    {
        // A line is split at its first "=", blanks around key and value are dropped, and the last
        // match in the section wins. The shell output keeps its newline, so expected values end in
        // "\n" and a missing key reads "-\n".
        return sh("awk -v s='" + section + "' -v k='" + key +
                  "' 'BEGIN { f = \"-\" } /^\\[/ { gsub(/^\\[ *| *\\]$/, \"\"); cur = $0; next }"
                  " { i = index($0, \"=\"); if (!i) next; key = substr($0, 1, i - 1); val = substr($0, i + 1);"
                  " gsub(/^[ \\t]+|[ \\t]+$/, \"\", key); gsub(/^[ \\t]+|[ \\t]+$/, \"\", val);"
                  " if (cur == s && key == k) f = val } END { print f }' " + folder() + "/projects.dat");
    }

    Endpoint m_savedNameServer;
};

struct StoredInfo {
    bool stored;
    TWString name;
    std::uint32_t crc;
    std::uint32_t version;
    ProjectOidSet deps;
};

// The struct starts zeroed, so for a project that is not stored the other fields hold only what
// getProjectInfo chose to fill in.
StoredInfo storedInfoOf(FileAssetProjectStore& store, std::int32_t oid)
{
    StoredInfo i{};
    i.stored = store.getProjectInfo(oid, i.name, i.crc, i.version, i.deps, false);
    return i;
}

} // namespace

TEST_F(FileProjectStore, EdgeCases)
{
    struct Case {
        const char* name;
        // The folder is left as the case makes it, not made in the current format first.
        bool ownFolder;
        // The lambdas capture nothing and get the fixture as an argument. A failed ASSERT inside
        // one returns from that lambda only, so the remaining cases still run.
        std::function<void(FileProjectStore&, FileAssetProjectStore&)> run;
    };
    const Case cases[] = {
        {"version 1: folder emptied once, version 2 written", true,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             // The nested folder makes the purge prove that it works recursively, and the version
             // file holds the single byte 1, not the digit.
             t.sh("mkdir -p " + t.folder() + "/sub/deeper && printf '\\001' > " + t.folder() + "/version && touch " +
                  t.folder() + "/project_5.bin " + t.folder() + "/projects.dat");
             LogCapture log("Res");
             ASSERT_TRUE(store.open());
             EXPECT_EQ(log->countOf("Purging cache version 1.  Creating new version 2"), 1u);
             EXPECT_EQ(t.sh("cd " + t.folder() + " && find . | sort"), ".\n./version\n");
             EXPECT_EQ(t.sh("od -An -tu1 " + t.folder() + "/version | tr -d ' '"), "2\n");
             // Writing through the opened store must not purge again, and neither must a second
             // store that finds version 2 on disk: the count stays at 1 through both.
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 1, fileBytes("x"), {}));
             EXPECT_EQ(log->countOf("Purging cache version"), 1u);
             auto again = t.makeStore();
             ASSERT_TRUE(again->open());
             EXPECT_EQ(log->countOf("Purging cache version"), 1u);
             EXPECT_TRUE(again->hasProjectData(5));
         }},
        {"no version file: purged as version 0", true,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             // With no version file the folder counts as version 0, which differs from 2, so the
             // stray data file has to go.
             t.sh("mkdir -p " + t.folder() + " && touch " + t.folder() + "/project_9.bin");
             LogCapture log("Res");
             ASSERT_TRUE(store.open());
             EXPECT_TRUE(log->contains("Purging cache version 0.  Creating new version 2"));
             EXPECT_EQ(t.sh("ls " + t.folder()), "version\n");
         }},
        {"other name servers use other folders", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             // There is no open() before this update: the store opens its folder on first use.
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 1, fileBytes("a"), {}));
             NetApp::setNameServer("ns.example", 12501);
             auto otherPort = t.makeStore();
             ASSERT_TRUE(otherPort->updateProj(5, "Main", 8, 1, fileBytes("b"), {}));
             NetApp::setNameServer("other.example", 12500);
             auto otherHost = t.makeStore();
             ASSERT_TRUE(otherHost->open());
             EXPECT_EQ(t.sh("cd " + t.m_dir + "/res && ls"), "ns.example_12500\nns.example_12501\nother.example_12500\n");
             // Both earlier stores are asked after the name server has moved on, and still answer
             // from the folder they first used: 8 for port 12501, 7 for port 12500.
             EXPECT_EQ(storedInfoOf(*otherPort, 5).crc, 8u);
             EXPECT_FALSE(storedInfoOf(*otherHost, 5).stored);
             EXPECT_EQ(storedInfoOf(store, 5).crc, 7u);
         }},
        {"the same version changes nothing and answers stored", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 3, fileBytes("first"), {1}));
             // True here means that version 3 is already held, not that something was written:
             // name, CRC, dependencies and data all stay those of the first call. Version 0 is
             // refused even for an oid that is not stored yet.
             EXPECT_TRUE(store.updateProj(5, "Other", 9, 3, fileBytes("second"), {2}));
             EXPECT_FALSE(store.updateProj(6, "Zero", 9, 0, fileBytes("never"), {}));
             const StoredInfo i = storedInfoOf(store, 5);
             EXPECT_EQ(i.name, "Main");
             EXPECT_EQ(i.crc, 7u);
             EXPECT_EQ(i.deps, ProjectOidSet{1});
             EXPECT_EQ(t.sh("cat " + t.folder() + "/project_5.bin"), "first");
         }},
        {"a higher version, same CRC: index rewritten, data and CRC kept", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             // The CRC 7 is made up and does not belong to these bytes; updateProj records it as
             // given, and the comparison with the data happens in readProject.
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 3, fileBytes("first"), {1}));
             // An equal CRC stands for equal content, so "second" is not written although the
             // version rises from 3 to 4. The dependencies are replaced, not merged: {1} becomes
             // 2,3.
             ASSERT_TRUE(store.updateProj(5, "Renamed", 7, 4, fileBytes("second"), {2, 3}));
             EXPECT_EQ(t.sh("cat " + t.folder() + "/project_5.bin"), "first");
             EXPECT_EQ(t.index("CRCs", "5"), "7\n");
             EXPECT_EQ(t.index("Versions", "5"), "4\n");
             EXPECT_EQ(t.index("Depends", "5"), "2,3\n");
             EXPECT_EQ(t.index("Names", "5"), "Renamed\n");
             EXPECT_EQ(t.index("Oids", "Renamed"), "5\n");
         }},
        {"version 0, CRC 0 or no name: not stored", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.open());
             // Each oid lacks one thing: 1 has CRC 0, 2 has version 0, 3 has an empty name and 4
             // has no name line.
             t.writeFile("res/ns.example_12500/projects.dat",
                         "[Names]\n1=A\n2=B\n3=\n[CRCs]\n1=0\n2=5\n3=5\n4=5\n[Versions]\n1=1\n2=0\n3=1\n4=1\n");
             auto fresh = t.makeStore();
             for (const std::int32_t oid : {1, 2, 3, 4}) {
                 SCOPED_TRACE(oid);
                 EXPECT_FALSE(storedInfoOf(*fresh, oid).stored);
             }
             EXPECT_FALSE(storedInfoOf(*fresh, 0).stored);
         }},
        {"a CRC matching with its bytes reversed is accepted, a wrong one removes", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.open());
             t.writeFile("res/ns.example_12500/project_5.bin", "project five");
             t.writeFile("res/ns.example_12500/project_6.bin", "project six");
             const std::uint32_t crc = static_cast<std::uint32_t>(std::stoul(t.zlibCrc(t.folder() + "/project_5.bin")));
             // For example, 0x11223344 becomes 0x44332211.
             const std::uint32_t reversed = __builtin_bswap32(crc);
             // Project 5 gets its own CRC with the bytes reversed. Project 6 gets the CRC of
             // project 5's file, which fits "project six" in neither byte order.
             t.writeFile("res/ns.example_12500/projects.dat",
                         "[Names]\n5=Five\n6=Six\n[Oids]\nFive=5\nSix=6\n[CRCs]\n5=" + std::to_string(reversed) +
                             "\n6=" + std::to_string(crc) + "\n[Versions]\n5=1\n6=1\n");
             auto fresh = t.makeStore();
             StoredInfo i{};
             Blob data;
             EXPECT_TRUE(fresh->readProject(5, i.name, i.crc, i.version, data, i.deps));
             EXPECT_EQ(data, fileBytes("project five"));
             // The failed check does more than refuse the read: the data is gone afterwards, and
             // so is the name's entry in Oids, while project 5 stays.
             EXPECT_FALSE(fresh->readProject(6, i.name, i.crc, i.version, data, i.deps));
             EXPECT_FALSE(fresh->hasProjectData(6));
             std::int32_t oid = 0;
             EXPECT_FALSE(fresh->getProjectOid("Six", oid));
             EXPECT_TRUE(fresh->getProjectOid("Five", oid));
         }},
        {"Depends split at commas and blanks", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.open());
             t.writeFile("res/ns.example_12500/projects.dat",
                         "[Names]\n5=Five\n[CRCs]\n5=1\n[Versions]\n5=1\n[Depends]\n5=12, 15,17\n");
             EXPECT_EQ(storedInfoOf(*t.makeStore(), 5).deps, (ProjectOidSet{12, 15, 17}));
         }},
        {"removing a project without a name still removes its entries and file", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.open());
             t.writeFile("res/ns.example_12500/project_5.bin", "five");
             // Without a Names entry there is no name to lead from oid 5 to a line in Oids, so the
             // removal has to work by oid alone and leave "Keep" untouched.
             t.writeFile("res/ns.example_12500/projects.dat",
                         "[Oids]\nKeep=9\n[CRCs]\n5=1\n[Versions]\n5=1\n[Depends]\n5=3\n");
             auto fresh = t.makeStore();
             EXPECT_TRUE(fresh->removeProject(5));
             EXPECT_FALSE(fresh->removeProject(0));
             // Dropping the only reference destroys this store, so the checks below see the files
             // as it leaves them.
             fresh = nullptr;
             EXPECT_EQ(t.index("CRCs", "5") + t.index("Versions", "5") + t.index("Depends", "5"), "-\n-\n-\n");
             EXPECT_EQ(t.index("Oids", "Keep"), "9\n");
             EXPECT_EQ(t.sh("ls " + t.folder()), "projects.dat\nversion\n");
         }},
        {"an unreadable project file: logged, project removed", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 1, fileBytes("x"), {}));
             // The index still lists the project, so the read gets as far as opening the file and
             // fails there.
             t.sh("rm " + t.folder() + "/project_5.bin");
             LogCapture log("Res");
             StoredInfo i{};
             Blob data;
             EXPECT_FALSE(store.readProject(5, i.name, i.crc, i.version, data, i.deps));
             EXPECT_TRUE(log->contains("Could not open " + t.folder() + "/project_5.bin"));
             EXPECT_FALSE(storedInfoOf(store, 5).stored);
             std::int32_t oid = 0;
             EXPECT_FALSE(store.getProjectOid("Main", oid));
         }},
        {"oids above 2^31 are written unsigned", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             // As a signed number this is -2. File name and index must show 4294967294 instead,
             // and the dependency list puts it after 3, where signed order would put it first.
             const std::int32_t big = static_cast<std::int32_t>(0xFFFFFFFEu);
             ASSERT_TRUE(store.updateProj(big, "Big", 0xFFFFFFF0u, 0x80000000u, fileBytes("big"), {big, 3}));
             EXPECT_EQ(t.sh("ls " + t.folder() + " | grep bin"), "project_4294967294.bin\n");
             EXPECT_EQ(t.index("Depends", "4294967294"), "3,4294967294\n");
             // A new store has to parse the unsigned text back into the same signed oid, and keep
             // a CRC and version with the top bit set.
             const StoredInfo i = storedInfoOf(*t.makeStore(), big);
             EXPECT_TRUE(i.stored);
             EXPECT_EQ(i.crc, 0xFFFFFFF0u);
             EXPECT_EQ(i.version, 0x80000000u);
             EXPECT_EQ(i.deps, (ProjectOidSet{big, 3}));
         }},
        {"updateProjOid rebinds and forgets the project's CRC and version", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 1, fileBytes("x"), {}));
             // False means the name already had this oid and nothing changed.
             EXPECT_FALSE(store.updateProjOid("Main", 5));
             EXPECT_TRUE(store.updateProjOid("Main", 6));
             std::int32_t oid = 0;
             EXPECT_TRUE(store.getProjectOid("Main", oid));
             EXPECT_EQ(oid, 6);
             // Oid 5 now belongs to another name, so the CRC and version saved for "Main" must not
             // make "Other" look stored.
             EXPECT_TRUE(store.updateProjOid("Other", 5));
             EXPECT_FALSE(storedInfoOf(store, 5).stored);
             EXPECT_EQ(t.index("CRCs", "5"), "-\n");
         }},
        {"saveProjectList keeps earlier entries", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             AssetProjectTables first;
             first.namesByOid = {{1, "/"}, {2, "Old"}};
             first.oidsByName = {{"/", 1}, {"Old", 2}};
             store.saveProjectList(first);
             // The second table holds only oid 3; entries 1 and 2 must survive because saving adds
             // to the index and does not replace it.
             AssetProjectTables second;
             second.namesByOid = {{3, "New"}};
             second.oidsByName = {{"New", 3}};
             store.saveProjectList(second);
             EXPECT_EQ(t.index("Oids", "Old") + t.index("Oids", "New") + t.index("Names", "1"), "2\n3\n/\n");
         }},
        {"clear forgets every project and deletes the data files", false,
         [](FileProjectStore& t, FileAssetProjectStore& store) {
             ASSERT_TRUE(store.updateProj(5, "Main", 7, 1, fileBytes("x"), {}));
             ASSERT_TRUE(store.updateProj(6, "Other", 8, 1, fileBytes("y"), {}));
             store.clear();
             EXPECT_FALSE(storedInfoOf(store, 5).stored);
             EXPECT_EQ(t.sh("ls " + t.folder()), "projects.dat\nversion\n");
             // A new store finds nothing either, so the index on disk was cleared too, although
             // projects.dat itself remains.
             EXPECT_FALSE(storedInfoOf(*t.makeStore(), 6).stored);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf " + m_dir + "/res");
        // The case with other name servers leaves a different one set, and the store below must be
        // made for the folder that folder() names.
        NetApp::setNameServer("ns.example", 12500);
        if (!c.ownFolder)
            makeCurrentFolder();
        auto store = makeStore();
        c.run(*this, *store);
    }
}

TEST_F(FileProjectStore, FailedReadDeletesTheFile)
{
    makeCurrentFolder();
    auto store = makeStore();
    ASSERT_TRUE(store->open());
    // Sparse: larger than any project may be, without taking the space.
    sh("truncate -s 3G " + folder() + "/project_7.bin");
    LogCapture log("Res");
    // Filled beforehand, so the empty check below shows that a failed read clears the caller's
    // buffer.
    Blob data = fileBytes("left over");
    EXPECT_FALSE(store->readFromCacheFile(TWString(folder() + "/project_7.bin"), data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log->contains("while loading asset project from " + folder() + "/project_7.bin... deleting file."));
    EXPECT_EQ(sh("ls " + folder()), "version\n");
}
