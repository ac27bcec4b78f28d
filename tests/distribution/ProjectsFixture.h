/*
 * Runs the real project subsystem on a fresh SQLite file while a scripted service, a switchable
 * online query and a temporary cache folder stand in for the outside world. Tests change one
 * shared script; every service the factory makes answers from it and records its requests there,
 * under the script's mutex. Root lists and asset lists are packed as gzipped requests. The
 * replacements must be in place before the subsystem starts and stay until it has been shut down.
 */
#pragma once
// The scripted "Supervisor" projects service and the fixture over a real SQLite
// project store, shared by the project tests.
#include "assets/IAssetDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "foundation/ConfigFile.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "net/NetApp.h"
#include "support/TempDir.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace TWTest::Projects {
using namespace TW;
using namespace TWTest;


constexpr std::int32_t kRoot = 100;
// Oids are 32-bit numbers that the logs print unsigned.
constexpr std::int32_t kMain = static_cast<std::int32_t>(0xFFFFFFFEu);
constexpr std::int32_t kShared = 102;

inline Blob gzipOf(const std::string& bytes)
{
    MemStorage packed(true);
    {
        GzipStorage gzip(&packed);
        gzip.write(bytes.data(), bytes.size());
        // A gzip stream is complete only with its last block and trailer, so it is closed before
        // the buffer is copied out.
        gzip.Close();
    }
    return Blob(packed.buffer().begin(), packed.buffer().end());
}

inline Blob packRequest(Request& request)
{
    const auto bytes = request.toBlob();
    return gzipOf(std::string(bytes.begin(), bytes.end()));
}

// The root's data is a map from project name to oid, in a request with the same interface and
// command as projectData; only the body differs.
inline Blob rootData(const std::map<TWString, std::int32_t>& list)
{
    Request r("Supervisor", "project");
    r << list;
    return packRequest(r);
}

inline Blob projectData(const std::vector<std::pair<const char*, int>>& assets)
{
    IAssetDesc::DescList descs;
    for (const auto& [name, kind] : assets)
        descs.push_back(makeCounted<IAssetDesc>(name, 1, kind));
    Request r("Supervisor", "project");
    IAssetDesc::writeList(r, descs);
    return packRequest(r);
}

// The crc and version are chosen by hand, not computed from the data. They serve only for
// comparison with the key in a request, so a test that changes the data must change one of them
// too for it to be sent again.
struct ScriptedProject {
    std::uint32_t crc;
    std::uint32_t version;
    Blob data;
    ProjectOidSet dependencies;
};

// What the service answers, and what it was asked.
struct ProjectScript {
    // Guards the answers and the records. onAskProjects is read without it, so set that only while
    // no request runs.
    std::mutex lock;
    // Answers getProjectOid, while getProjectOids looks up "/" in the map below; a test that moves
    // the root sets both.
    std::int32_t rootOid = kRoot;
    std::map<TWString, std::int32_t> oids;
    std::map<std::int32_t, ScriptedProject> projects;
    // Cuts the reply short: with 1, a request for two keys gets one record. Empty means no limit.
    std::optional<std::size_t> answerCount;
    bool oidsThrow = false;
    bool projectsThrow = false;
    int rootAsks = 0;
    std::vector<std::set<TWString>> askedNames;
    std::vector<std::list<IntTriple>> askedKeys;
    // Called before each getAssetProjects is answered, without the script's lock.
    std::function<void()> onAskProjects;
};

class ScriptedProjectService : public IProjectService {
public:
    explicit ScriptedProjectService(ProjectScript& script) : m_script(script) {}
    // Any name but "/" yields 0, and the ask is counted either way.
    std::int32_t getProjectOid(const TWString& name) override
    {
        std::lock_guard<std::mutex> hold(m_script.lock);
        ++m_script.rootAsks;
        return name == "/" ? m_script.rootOid : 0;
    }
    bool getProjectOids(const std::set<TWString>& names, std::map<TWString, std::int32_t>& oids) override
    {
        std::lock_guard<std::mutex> hold(m_script.lock);
        // Recorded before the throw, so failed requests can be counted too.
        m_script.askedNames.push_back(names);
        if (m_script.oidsThrow)
            throw IException(3079, "no server");
        // An unknown name is just left out and the call still returns true; the caller can tell
        // only by its absence from the map.
        for (const TWString& name : names)
            if (m_script.oids.count(name))
                oids[name] = m_script.oids[name];
        return true;
    }
    // Gives one record per key, in key order, unless answerCount cuts it off. Data and
    // dependencies are sent only if crc or version differ: Main asked with (22, 3) comes back as
    // an empty record, with (22, 2) it comes back in full.
    bool getAssetProjects(const std::list<IntTriple>& keys, std::list<AssetProjectData>& records) override
    {
        // Called before the mutex is taken, so the callback may use helpers that lock it; the
        // request is not yet recorded at that point.
        if (m_script.onAskProjects)
            m_script.onAskProjects();
        std::lock_guard<std::mutex> hold(m_script.lock);
        m_script.askedKeys.push_back(keys);
        if (m_script.projectsThrow)
            throw IException(3079, "no server");
        for (const IntTriple& key : keys) {
            if (m_script.answerCount && records.size() == *m_script.answerCount)
                break;
            // Starts as an echo of the key with nothing in it, which is also the answer for an oid
            // the script does not have.
            AssetProjectData record{key, {}, {}};
            const auto found = m_script.projects.find(key.first);
            if (found != m_script.projects.end() &&
                (static_cast<std::uint32_t>(key.second) != found->second.crc ||
                 static_cast<std::uint32_t>(key.third) != found->second.version)) {
                const ScriptedProject& p = found->second;
                record = AssetProjectData{
                    {key.first, static_cast<std::int32_t>(p.crc), static_cast<std::int32_t>(p.version)},
                    p.data,
                    p.dependencies};
            }
            records.push_back(std::move(record));
        }
        return true;
    }

private:
    ProjectScript& m_script;
};

class AssetProjects : public TempDir {
public:
    // Public: the cases of a table arrange the fixture through lambdas.
    void SetUp() override
    {
        TempDir::SetUp();
        // The factory captures the fixture, so it is taken off in TearDown while the fixture still
        // exists.
        m_service.emplace(&setProjectServiceFactory, ProjectServiceFactory([this] {
                              return std::unique_ptr<IProjectService>(
                                  std::make_unique<ScriptedProjectService>(m_script));
                          }));
        m_online.emplace(&NetApp::setOnlineQuery, NetApp::OnlineQuery([this] { return m_isOnline.load(); }));
        m_cache.emplace(&setLocalCacheFolder, TWString(m_dir));
        startOver();
    }
    void TearDown() override
    {
        // The subsystem goes first, while its service, cache folder and directory are still there;
        // the replacements then go in reverse order of their installation.
        IAssetProject::restart();
        IAssetDesc::ClearNameCache();
        m_cache.reset();
        m_online.reset();
        m_service.reset();
        TempDir::TearDown();
    }

    // A new subsystem over a new database (names are process-wide) and the standard
    // service: root 100 listing Main and Shared.
    void startOver()
    {
        // Shared by all tests of the process, so each start gets its own file and store name, such
        // as projects-1.db with asset-projects-1, then projects-2.db with asset-projects-2.
        static std::atomic<int> counter{0};
        IAssetProject::restart();
        IAssetDesc::ClearNameCache();
        m_file = m_dir + "/projects-" + std::to_string(++counter) + ".db";
        ConfigFile config;
        config.setValue("AssetProject", "type", IVariant("SQL"));
        config.setValue("AssetProject", "name", IVariant("asset-projects-" + std::to_string(counter)));
        config.setValue("AssetProject", "filename", IVariant(m_file));
        ASSERT_TRUE(IAssetProject::initialize(config));
        // Taken only after initialize: a service call made while it is held would block on the
        // same mutex.
        std::lock_guard<std::mutex> hold(m_script.lock);
        m_script.rootOid = kRoot;
        m_script.oids = {{"/", kRoot}, {"Main", kMain}, {"Shared", kShared}};
        m_script.projects = {
            {kRoot, {11, 1, rootData({{"Main", kMain}, {"Shared", kShared}}), {}}},
            {kMain, {22, 3, projectData({{"Main.Intro", 1}, {"Main.Song", 2}}), {kShared}}},
            {kShared, {33, 1, projectData({{"Shared.Button", 1}}), {}}},
        };
        m_script.answerCount.reset();
        m_script.onAskProjects = nullptr;
        m_script.oidsThrow = m_script.projectsThrow = false;
        m_isOnline = true;
        forgetCalls();
    }
    // Clears the records and leaves the answers alone. It takes no lock, since startOver and
    // laterRun call it with the mutex held and a std::mutex cannot be locked twice by one thread.
    void forgetCalls()
    {
        m_script.rootAsks = 0;
        m_script.askedNames.clear();
        m_script.askedKeys.clear();
    }
    // What a later run of the program sees: the store as it is, nothing in memory.
    void laterRun()
    {
        // Unlike startOver, this keeps the database file and the scripted answers.
        IAssetProject::resetProjects();
        IAssetDesc::ClearNameCache();
        std::lock_guard<std::mutex> hold(m_script.lock);
        forgetCalls();
    }
    // The SQL is put between double quotes on the command line, so its string literals need single
    // quotes.
    std::string query(const std::string& sql) { return sh("sqlite3 " + m_file + " \"" + sql + "\""); }

    ProjectScript m_script;
    std::atomic<bool> m_isOnline{true};
    std::string m_file;
    // Optional, so that SetUp and TearDown choose the moment and order of installing and removing.
    // They are declared after the script and so are destroyed before it.
    std::optional<ScopedInstall<ProjectServiceFactory>> m_service;
    std::optional<ScopedInstall<NetApp::OnlineQuery>> m_online;
    std::optional<ScopedInstall<TWString>> m_cache;
};


} // namespace TWTest::Projects
