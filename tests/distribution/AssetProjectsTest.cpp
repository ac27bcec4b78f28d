// Asset projects loaded over a scripted "Supervisor" and a real SQLite project store:
// the root project's list, projects from the service and from the cache, the failure
// table of Load, the root check, and Cleanup.
#include "ProjectsFixture.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

using namespace TW;
using namespace TWTest;
using namespace TWTest::Projects;


// Drives the static IAssetProject interface through whole loads and checks what they leave in the
// loaded set, the name and oid tables, the store's rows, the log and the requests recorded in
// m_script. A load gets the root first, then the named projects, and data from the service is read
// back through the store. Tests of a second run fill the store with one Load, call laterRun, which
// unloads the projects but keeps the store, and load again, often after changing the script, the
// rows or m_isOnline.
TEST_F(AssetProjects, Load)
{
    struct Case {
        const char* name;
        std::function<void(AssetProjects&)> arrange;
        std::set<TWString> names;
        bool requireNetwork;
        bool result;
        // Compared both ways for "/", "Main" and "Shared": a project left out here must not be
        // loaded.
        std::set<TWString> loaded;
        // Null leaves the log unchecked.
        const char* logLine;
        std::size_t serviceCalls; // getAssetProjects
    };
    // Fills the store from the service, then unloads. A failed ASSERT_TRUE leaves only this
    // lambda, so the row would go on without laterRun.
    const auto loadFirst = [](AssetProjects& t) {
        ASSERT_TRUE(IAssetProject::Load({"Main", "Shared"}, true));
        t.laterRun();
    };
    // The log prints oids as unsigned 32-bit numbers: Main's oid is -2, so it shows as 4294967296
    // - 2 = 4294967294. A result of false does not mean that nothing was loaded; the damaged row
    // still expects Shared.
    const Case cases[] = {
        {"an empty set is false", nullptr, {}, false, false, {}, nullptr, 0},
        {"a fresh cache: the root, then the project, from the service", nullptr, {"Main"}, false, true,
         {"/", "Main"}, "Loaded asset project 4294967294 from the cache.", 2},
        {"all loaded: no request, no root check", [](AssetProjects& t) {
             ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
             // The calls of the arranging Load must go, or its two requests would be counted
             // against the expected 0.
             std::lock_guard<std::mutex> hold(t.m_script.lock);
             t.forgetCalls();
         },
         {"Main"}, true, true, {"/", "Main"}, nullptr, 0},
        {"fewer results than requests: the rest neither read nor failed",
         [](AssetProjects& t) { t.m_script.answerCount = 1; }, {"Main", "Shared"}, false, true, {"/", "Main"},
         nullptr, 2},
        {"no oid for the root anywhere", [](AssetProjects& t) {
             // Both sources of the root's oid have to be emptied, the answer by name and the root
             // query.
             t.m_script.oids.erase("/");
             t.m_script.rootOid = 0;
         }, {"/"}, false, false,
         {}, "Unable to get root project from network or cache.", 0},
        {"offline, network not required: every project from the cache", [&](AssetProjects& t) {
             loadFirst(t);
             t.m_isOnline = false;
         },
         {"Main", "Shared"}, false, true, {"/", "Main", "Shared"}, "Attempting to load asset project 102 from the cache.",
         0},
        {"offline, network required: false before reading", [&](AssetProjects& t) {
             loadFirst(t);
             t.m_isOnline = false;
         },
         {"Main"}, true, false, {"/"}, nullptr, 0},
        {"the service fails: the cache", [&](AssetProjects& t) {
             loadFirst(t);
             t.m_script.projectsThrow = true;
         },
         {"Main"}, false, true, {"/", "Main"}, "Caught IException: code(0xc07), message: 'no server'", 2},
        {"the service fails and the network is required", [&](AssetProjects& t) {
             loadFirst(t);
             // Requiring the network binds the named project, not the root: "/" still comes from
             // the store, while Main stays unloaded although its row is there.
             t.m_script.projectsThrow = true;
         },
         {"Main"}, true, false, {"/"}, "Caught IException: code(0xc07), message: 'no server'", 2},
        {"damaged cached data: removed, the others still read", [&](AssetProjects& t) {
             loadFirst(t);
             // Written past the store's own interface; being offline keeps the service from
             // replacing the row before it is read.
             t.query("update asset_project_res set data=x'1f8b0800' where name='Main'");
             t.m_isOnline = false;
         },
         {"Main", "Shared"}, false, false, {"/", "Shared"}, "While reading 4294967294 from cache, Caught ", 0},
        {"oids unknown to the store and the service query fails", [](AssetProjects& t) { t.m_script.oidsThrow = true; },
         {"Main"}, false, false, {}, " caught while trying to get project oids from network.", 0},
        {"data past the message limit is refused unpacked", [](AssetProjects& t) {
             // A run of zeros packs to very little, so the data is one byte too long only once
             // unpacked.
             t.m_script.projects[kShared].data = gzipOf(std::string(Request::MaxMessageSize + 1, '\0'));
         },
         {"Main", "Shared"}, false, false, {"/", "Main"}, "While reading 102 from cache, Caught ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loaded projects are shared by all static calls; without this a row would find those
        // of the row before.
        startOver();
        if (c.arrange)
            c.arrange(*this);
        // Starts after arrange, so a line logged by the preparing Load cannot satisfy logLine.
        LogCapture log("Res");
        const std::set<TWString> names = c.names;
        EXPECT_EQ(IAssetProject::Load(names, c.requireNetwork), c.result);
        EXPECT_EQ(names, c.names);
        for (const char* project : {"/", "Main", "Shared"})
            EXPECT_EQ(IAssetProject::isProjectLoaded(project), c.loaded.count(project) != 0) << project;
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine)) << c.logLine;
        }
        std::size_t calls = 0;
        for (const auto& keys : m_script.askedKeys)
            calls += keys.empty() ? 0 : 1;
        EXPECT_EQ(calls, c.serviceCalls);
        // A loaded project's descriptions are in the name cache, with its dependencies.
        IAssetDesc::DescList found;
        IAssetDesc::findAllByName("Main.Song", found);
        // count on a set is 0 or 1, which is also the number of descriptions expected.
        EXPECT_EQ(found.size(), c.loaded.count("Main"));
        if (c.loaded.count("Main")) {
            ProjectOidSet deps;
            IAssetProject::getProject("Main")->getDependencies(deps);
            EXPECT_EQ(deps, ProjectOidSet{kShared});
        }
    }
}

TEST_F(AssetProjects, DamagedProjectLeavesTheStore)
{
    ASSERT_TRUE(IAssetProject::Load({"Main", "Shared"}, false));
    query("update asset_project_res set data=x'00' where oid=102");
    // Without this Shared would still be loaded and its damaged row never read.
    laterRun();
    m_isOnline = false;
    EXPECT_FALSE(IAssetProject::Load({"Shared"}, false));
    EXPECT_EQ(query("select name from asset_project_res order by name"), "/\nMain\n");
    EXPECT_EQ(query("select count(*) from dependency where epid=102"), "0\n");
}

TEST_F(AssetProjects, RequestsCarryTheStoredVersions)
{
    ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
    // Also drops the recorded calls, so the two requests below belong to the second Load alone.
    laterRun();
    ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
    // The store knew both oids: nothing asked by name, each asked with its CRC and version.
    EXPECT_TRUE(m_script.askedNames.empty());
    ASSERT_EQ(m_script.askedKeys.size(), 2u);
    EXPECT_EQ(m_script.askedKeys[0], (std::list<IntTriple>{{kRoot, 11, 1}}));
    EXPECT_EQ(m_script.askedKeys[1], (std::list<IntTriple>{{kMain, 22, 3}}));
}

TEST_F(AssetProjects, NewRootOidClearsTheStore)
{
    // No root stored: nothing is cleared.
    ASSERT_TRUE(
        IAssetProject::store()->updateProj(kShared, "Shared", 33, 1, m_script.projects[kShared].data, {}));
    ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
    // Shared, written by hand, plus the root and Main from Load. Had the first root cleared the
    // store, Shared would be missing and the count 2.
    EXPECT_EQ(query("select count(*) from asset_project_res"), "3\n");
    // A new list: root 200 names only Other.
    laterRun();
    m_script.rootOid = 200;
    m_script.oids = {{"/", 200}, {"Other", 300}};
    m_script.projects[200] = {44, 1, rootData({{"Other", 300}}), {}};
    m_script.projects[300] = {55, 1, projectData({{"Other.Thing", 0}}), {}};
    // The result is false even though the new root is taken over, as the rows and tables below
    // show.
    EXPECT_FALSE(IAssetProject::checkForNewProjectLists());
    // Other is named in the new list but not loaded, so it has no row yet, only its entries in the
    // tables.
    EXPECT_EQ(query("select oid, name from asset_project_res"), "200|/\n");
    const AssetProjectTables tables = IAssetProject::tables();
    EXPECT_EQ(tables.oidsByName, (std::map<TWString, std::int32_t>{{"Other", 300}}));
    EXPECT_EQ(tables.namesByOid, (std::map<std::int32_t, TWString>{{300, "Other"}}));
    TWString name;
    EXPECT_FALSE(IAssetProject::getProjectName(kMain, name));
    EXPECT_TRUE(IAssetProject::getProjectName(300, name));
    EXPECT_EQ(name, "Other");
    // Checked once per reset.
    EXPECT_FALSE(IAssetProject::checkForNewProjectLists());
    EXPECT_EQ(m_script.rootAsks, 1);
}

TEST_F(AssetProjects, RootListPackedByPython)
{
    // Packed outside the C++ code, so the reader is not merely tested against rootData. The list
    // covers a negative oid and a name with a space.
    const std::string blob = sh("python3 " TW_TEST_SOURCE_DIR "/make_root_project.py be Main=-2 Shared=102 'Mit Leer=7'");
    m_script.projects[kRoot].data = Blob(blob.begin(), blob.end());
    ASSERT_TRUE(IAssetProject::Load({"/"}, false));
    const AssetProjectTables tables = IAssetProject::tables();
    EXPECT_EQ(tables.oidsByName,
              (std::map<TWString, std::int32_t>{{"Main", kMain}, {"Mit Leer", 7}, {"Shared", kShared}}));
    EXPECT_EQ(tables.namesByOid.size(), 3u);
    EXPECT_TRUE(IAssetProject::isProjectLoaded(kMain) == false);
    EXPECT_TRUE(IAssetProject::isProjectLoaded("/"));
    // The store keeps the blob as it came.
    std::string hex;
    // Must be unsigned: where char is signed, a byte such as 0xFE would shift to a negative index.
    // The digits are upper case because SQLite's hex() writes them so.
    for (const unsigned char byte : blob)
        hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 15];
    EXPECT_EQ(query("select hex(data) from asset_project_res where oid=100"), hex + "\n");
}

TEST_F(AssetProjects, CleanupTurnsTheSubsystemOff)
{
    ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
    // Taken before Cleanup, since getProject throws afterwards; the counted pointer keeps the
    // object alive.
    const CountedPointer<IAssetProject> held = IAssetProject::getProject("Main");
    IAssetProject::Cleanup();
    EXPECT_FALSE(IAssetProject::isInitialized());
    EXPECT_FALSE(IAssetProject::store());
    try {
        IAssetProject::getProject("Main");
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 0x1005);
        EXPECT_EQ(e.message(), "Unable to initialize IAssetProject.");
    }
    // Unlike getProject, these two report false after Cleanup instead of throwing.
    EXPECT_FALSE(IAssetProject::Load({"Main"}, false));
    EXPECT_FALSE(IAssetProject::isProjectLoaded("Main"));
    // Held objects live on.
    EXPECT_TRUE(held->isLoaded());
    ConfigFile config;
    EXPECT_FALSE(IAssetProject::initialize(config));
}
