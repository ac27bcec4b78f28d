// The store chain built from configuration tables: the search paths, the store
// types by name, stores of kinds that are not (yet) available, the configured
// slots, the lookups across the stores of a path, and partition stores over SQLite
// files checked with an independent hash and the sqlite3 tool.
#include "MemoryStore.h"

#include "assets/ASPartition.h"
#include "assets/ASSQLite.h"
#include "assets/ASTee.h"
#include "assets/AssetStore.h"
#include "assets/RemoteStoreBase.h"
#include "assets/LocalStoreBuilders.h"
#include "assets/StoreBuilders.h"
#include "foundation/AConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

using namespace TW;
using namespace TWTest;

namespace {

// A store that fetches from elsewhere: its files are its own, never local.
class TestRemote : public RemoteStoreBase {
public:
    // `local` may be null: PreLoadOverSeveralPathsStopsWhenDone builds one over an empty pointer,
    // and nothing in this class touches it after handing it to the base.
    explicit TestRemote(const CountedPointer<LocalStore>& local) : RemoteStoreBase(local) {}
    void preLoad(AssetGroup& group) override
    {
        // Counted before the files are looked at, so a test sees that the store was asked even
        // when it had nothing to give.
        ++preLoads;
        files->preLoad(group);
    }
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override { return files->open(ref, mode); }
    bool publish(const PublishRecord&) override { return false; }
    std::int32_t runtimeVersion() override { return version; }
    void setRuntimeVersion(std::int32_t v) override { version = v; }
    void setAllowRuntimeVersionChange(bool allow) override { allowChange = allow; }
    bool allowRuntimeVersionChange() override { return allowChange; }

    // Tests put content straight in here, because publish() refuses everything.
    CountedPointer<MemoryStore> files = makeCounted<MemoryStore>();
    std::int32_t version = -1;
    // Cleared by a test to play a store that keeps its own version.
    bool allowChange = true;
    int preLoads = 0;
};

// Name and configuration are ignored, so a store of a type this serves starts as an empty
// MemoryStore without files on disk.
CountedPointer<StoreBackend> memoryBuilder(const TWString&, AConfigFile&)
{
    return makeCounted<MemoryStore>();
}

// Built over the store named by [name] localStore, as the network stores are.
CountedPointer<StoreBackend> remoteBuilder(const TWString& name, AConfigFile& config)
{
    // The key is read from the store's own section; without it the name "localStore" is used,
    // which resolves to the SQLite store in the test folder.
    const TWString localName = config.getValue(name, "localStore", "localStore").toString();
    CountedPointer<StoreBackend> local = AssetStore::createStore(localName, &config);
    // A failed createStore leaves a null pointer here. The cast of null is null, so the test below
    // returns before `local` is dereferenced.
    auto* asLocal = dynamic_cast<LocalStore*>(local.get());
    if (!asLocal || !local->isLocalStore())
        return nullptr;
    return makeCounted<TestRemote>(CountedPointer<LocalStore>::share(asLocal));
}

// Null both when no store of that name is cached and when it is of another class, so callers
// assert the result before using it. The pointer is raw and must not outlive the path, slot or
// counted pointer that holds the store.
template <class T>
T* cachedAs(const TWString& name)
{
    // The path or slot holding the store keeps it alive; the cache holds no reference.
    return dynamic_cast<T*>(AssetStore::cachedStore(name).get());
}

// Raw pointers in path order, so a test can compare identity and order at once. They own nothing
// and are good only while the path still holds its stores.
std::vector<StoreBackend*> pathOf(const TWString& path)
{
    std::vector<StoreBackend*> out;
    for (const auto& store : AssetStore::pathStores(path))
        out.push_back(store.get());
    return out;
}

// Compares whole lines, so `line` needs the category prefix and the closing newline.
int countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Gives each test a folder of its own, a configuration in memory and memory-backed builders for
// four store types. Paths and builders are process-wide, so a test announces its paths with
// usePath() and installs through useBuilder() or useSendProxyQuery(); TearDown undoes both.
class StoreChain : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<TempFolder>("tw-chain-");
        // The first call of a process runs the hash self-test, which logs: before
        // the tests capture anything.
        AssetStore::createStore("no-such-store", nullptr);
        // Stores of these types need no files in most tests. A test that wants the real builders
        // or none installs its own on top.
        for (const char* type : {"container", "fs", "autoArchive", "archive"})
            useBuilder(type, &memoryBuilder);
        // Never the program's own cache folder.
        m_config.setValue("localStore", "filename", TWString(*m_dir / "localstore.db"));
    }
    void TearDown() override
    {
        // The order matters: the stores are let go through deinitialize() and the paths first,
        // then the builders are given back, and the folder goes last because SQLite files of those
        // stores lie in it.
        AssetStore::deinitialize();
        for (const TWString& path : m_paths)
            AssetStore::unregisterPath(path);
        // One type can be installed twice: StoreKindsNotAvailable puts null over memoryBuilder for
        // "container". Popping from the back takes off the null, then memoryBuilder, and ends at
        // the builder that stood before SetUp. The other direction would leave memoryBuilder in
        // place for the next test.
        while (!m_installed.empty())
            m_installed.pop_back();
        m_dir.reset();
    }
    // Records the name for TearDown and creates nothing; the test fills the path itself.
    void usePath(const TWString& path) { m_paths.push_back(path); }
    // Installed for this test; the builders before are given back at its end, latest first.
    void useBuilder(const TWString& type, StoreBuilder builder)
    {
        // `type` is captured by value because the installer runs again when the entry is
        // destroyed, long after this parameter is gone.
        m_installed.push_back(std::make_shared<ScopedInstall<StoreBuilder>>(
            [type](StoreBuilder b) { return registerStoreBuilder(type, b); }, builder));
    }
    void useSendProxyQuery(AssetStore::SendProxyQuery query)
    {
        m_installed.push_back(std::make_shared<ScopedInstall<AssetStore::SendProxyQuery>>(&AssetStore::setSendProxyQuery, query));
    }

    std::unique_ptr<TempFolder> m_dir;
    // Outlives a deinitialize() inside a test, so a second initialize() sees the earlier settings
    // unless the test overwrites them.
    MemoryConfigFile m_config;
    std::vector<TWString> m_paths;
    // shared_ptr<void> lets installs of different types share one list: make_shared remembers the
    // real type, so pop_back still runs the right destructor.
    std::vector<std::shared_ptr<void>> m_installed;
};

// Installed as the proxy query, it makes the net store names resolve to "http".
bool alwaysProxy()
{
    return true;
}

} // namespace

// With no assetSearchPath configured, initialize() chooses the names itself. Neither "peer" nor
// "net" has a builder here, so the path ends with the SQLite store alone, and the log lines about
// the failed stores show which names were tried.
TEST_F(StoreChain, DefaultSearchPaths)
{
    // Peers are left out in development mode ("true" or "1") or when the domain is "authors". The
    // last row has neither: "no" counts as off, and "Authors" differs in case, so peerStore is
    // tried.
    const struct {
        const char* development;
        const char* domain;
        bool withPeers;
    } cases[] = {
        {nullptr, nullptr, true}, {"false", "schools", true}, {"true", nullptr, false},
        {"1", "authors", false},  {nullptr, "authors", false}, {"no", "Authors", true},
    };
    for (const auto& c : cases) {
        // A fresh configuration for each row, since a value set for one row would otherwise still
        // stand in the next.
        MemoryConfigFile config;
        config.setValue("localStore", "filename", TWString(*m_dir / "localstore.db"));
        if (c.development)
            config.setValue("AppConfig", "DevelopmentMode", c.development);
        if (c.domain)
            config.setValue("UserConfig", "DefaultDomain", c.domain);
        // The mask has one bit per level, as `1 << LogLevel::Note` further down shows; 0x1FF sets
        // bits 0 to 8.
        LogCapture log("", 0x1FF, LogFormat::Category);
        // True although stores of the path could not be built: a gap in the search path is logged
        // and does not fail the initialization.
        EXPECT_TRUE(AssetStore::initialize(config, "Download"));
        const auto lines = log->lines();
        const auto stores = pathOf(AssetStore::DefaultPath);
        // An ASSERT, because the next line indexes the first element.
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_TRUE(stores[0]->isSQLiteStore());
        EXPECT_EQ(countOf(lines, "Download: Store type peer of store peerStore is not available yet\n"),
                  c.withPeers ? 1 : 0);
        EXPECT_EQ(countOf(lines, "Download: Unable to register peerStore in path default\n"), c.withPeers ? 1 : 0);
        EXPECT_EQ(countOf(lines, "Download: Store type net of store netStore is not available yet\n"), 1);
        EXPECT_EQ(countOf(lines, "Download: Unable to register netStore in path default\n"), 1);
        // Empties the cache so that the next row builds localStore again from its own
        // configuration.
        AssetStore::deinitialize();
        EXPECT_FALSE(AssetStore::cachedStore("localStore"));
    }
    // The configured path wins.
    m_config.setValue("Download", "assetSearchPath", "localStore");
    LogCapture log("", 0x1FF, LogFormat::Category);
    EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
    EXPECT_EQ(AssetStore::pathStores(AssetStore::DefaultPath).size(), 1u);
    EXPECT_FALSE(log->contains("Unable to register"));
}

// Checks the order in which a store's type is decided: the "type" in its own section, then the
// known names. For the net names, a configured defaultNetType comes before the answer of the proxy
// query.
TEST_F(StoreChain, TypeByName)
{
    // These names have a type without any configuration. The match is exact, so "LocalStore" gives
    // the empty type just as the unknown "other" does.
    const struct {
        const char* name;
        const char* type;
    } byName[] = {
        {"localStore", "sqlite"}, {"netStore", "net"},          {"updatenet", "net"}, {"peerStore", "peer"},
        {"updatepeer", "peer"},   {"updatefs", "container"},    {"other", ""},        {"LocalStore", ""},
    };
    for (const auto& c : byName)
        EXPECT_EQ(AssetStore::storeType(c.name, m_config), c.type) << c.name;

    // A type in the store's section beats the one its name implies, here "peer".
    m_config.setValue("peerStore", "type", "tee");
    EXPECT_EQ(AssetStore::storeType("peerStore", m_config), "tee");
    useSendProxyQuery(&alwaysProxy);
    EXPECT_EQ(AssetStore::storeType("netStore", m_config), "http");
    EXPECT_EQ(AssetStore::storeType("updatenet", m_config), "http");
    // Read with inheritance: the unnamed section serves too.
    m_config.setValue("", "defaultNetType", "net");
    EXPECT_EQ(AssetStore::storeType("netStore", m_config), "net");
    // The named section beats the unnamed one, which still says "net"; the proxy query still
    // answers true and is not heeded.
    m_config.setValue("AppConfig", "defaultNetType", "peer");
    EXPECT_EQ(AssetStore::storeType("netStore", m_config), "peer");
}

// A path is a list of names, and a name that gives no store is logged and skipped while the others
// keep their order.
TEST_F(StoreChain, ListsAndUnknownTypes)
{
    usePath("mixed");
    for (const char* name : {"a", "b", "c"})
        m_config.setValue(name, "type", "container");
    m_config.setValue("odd", "type", "bogus");
    LogCapture log("", 0x1FF, LogFormat::Category);
    // Commas, semicolons, blanks and tabs all separate, and empty items vanish: the string yields
    // a, odd, b, c, missing. "odd" has a type nobody knows and "missing" has none, which leaves a,
    // b, c.
    AssetStore::registerPath("mixed", "a,odd;b c,,\tmissing", &m_config);
    EXPECT_EQ(pathOf("mixed"), (std::vector<StoreBackend*>{AssetStore::cachedStore("a").get(),
                                                           AssetStore::cachedStore("b").get(),
                                                           AssetStore::cachedStore("c").get()}));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Download: Unable to register odd in path mixed\n",
                                                      "Download: Unable to register missing in path mixed\n"}));
    EXPECT_EQ(log->levels(), (std::vector<int>{LogLevel::Error, LogLevel::Error}));
    EXPECT_FALSE(AssetStore::cachedStore("odd"));

    // The rest of the path works.
    cachedAs<MemoryStore>("c")->put("TW\\x.dat", 4, "DATA-x");
    // Version 1 is asked for and the store has 4. The open succeeds and writes what was found back
    // into `ref`: version 4 and size 6, the length of "DATA-x".
    FileRef ref("TW\\x.dat", 1);
    // The file is in the last store, so the lookup has to go past a and b. The `true` limits it to
    // local stores, which a MemoryStore counts as.
    auto handle = AssetStore::open(ref, "mixed", true);
    ASSERT_TRUE(handle);
    EXPECT_EQ(ref.version, 4);
    EXPECT_EQ(ref.size, 6);
    // Built once: a second registration appends the cached stores.
    AssetStore::registerPath("mixed", "a", &m_config);
    // The path is now a, b, c, a, with the same object at both ends.
    EXPECT_EQ(pathOf("mixed").back(), pathOf("mixed").front());
    // Without a configuration only the cache answers.
    EXPECT_EQ(AssetStore::createStore("b", nullptr).get(), pathOf("mixed")[1]);
    // "d" was never built, and without a configuration there is nothing to build it from.
    EXPECT_FALSE(AssetStore::createStore("d", nullptr));
}

// A known type without a builder gives no store and exactly one log line. The level and wording
// depend on the type: a warning with "yet" for the first four, an error for the rest.
TEST_F(StoreChain, StoreKindsNotAvailable)
{
    const struct {
        const char* type;
        int level;
        const char* suffix;
    } cases[] = {
        {"net", LogLevel::Warning, " is not available yet"},     {"http", LogLevel::Warning, " is not available yet"},
        {"peer", LogLevel::Warning, " is not available yet"},    {"replica", LogLevel::Warning, " is not available yet"},
        {"container", LogLevel::Error, " is not available"},     {"fs", LogLevel::Error, " is not available"},
        {"autoArchive", LogLevel::Error, " is not available"},   {"archive", LogLevel::Error, " is not available"},
    };
    // A null builder takes away the memoryBuilder that SetUp installed and makes the type count as
    // having none.
    for (const char* type : {"container", "fs", "autoArchive", "archive"})
        useBuilder(type, nullptr);
    for (const auto& c : cases) {
        const TWString name = TWString("s-") + c.type;
        m_config.setValue(name, "type", c.type);
        LogCapture log("", 0x1FF, LogFormat::Category);
        EXPECT_FALSE(AssetStore::createStore(name, &m_config));
        ASSERT_EQ(log->lines().size(), 1u) << c.type;
        EXPECT_EQ(log->lines()[0], "Download: Store type " + std::string(c.type) + " of store " + name + c.suffix + "\n");
        EXPECT_EQ(log->levels()[0], c.level);
    }
    // The table of builders is where they plug in.
    useBuilder("net", &remoteBuilder);
    auto net = AssetStore::createStore("s-net", &m_config);
    ASSERT_TRUE(net);
    EXPECT_FALSE(net->isLocalStore());
    EXPECT_TRUE(AssetStore::cachedStore("localStore")); // built first, as its local store
    usePath("hold");
    AssetStore::addStoreToPath(net, "hold");
}

// The folder "update" is refused to the "updatefs" store. Neither part decides alone: another
// store may use a folder called update elsewhere, and "updatefs" may use another path.
TEST_F(StoreChain, ReservedUpdateFolder)
{
    usePath("hold");
    // Not installed through useBuilder(), yet undone for "fs": TearDown gives back the builder
    // that stood before memoryBuilder.
    registerLocalStoreBuilders(); // the real file-system store refuses the folder
    // The type has to be set, because the name alone means "container".
    m_config.setValue("updatefs", "type", "fs");
    m_config.setValue("updatefs", "path", "update");
    m_config.setValue("elsewhere", "type", "fs");
    m_config.setValue("elsewhere", "path", TWString(*m_dir / "update"));
    LogCapture log("", 0x1FF, LogFormat::Category);
    EXPECT_FALSE(AssetStore::createStore("updatefs", &m_config));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Download: Cannot used reserved directory: \"update\"\n"}));
    auto other = AssetStore::createStore("elsewhere", &m_config);
    EXPECT_TRUE(other);
    AssetStore::addStoreToPath(other, "hold");
    m_config.setValue("updatefs", "path", TWString(*m_dir / "update2"));
    auto allowed = AssetStore::createStore("updatefs", &m_config);
    EXPECT_TRUE(allowed);
    AssetStore::addStoreToPath(allowed, "hold");
}

// The publishing, additional publishing and sandbox slots are filled by initialize() from store
// names in the "Download" section. A search path with gaps is tolerated, but a slot that cannot be
// filled makes initialize() return false.
TEST_F(StoreChain, PublishingStoresAndSandbox)
{
    useBuilder("net", &remoteBuilder);
    m_config.setValue("Download", "assetSearchPath", "localStore");
    m_config.setValue("Download", "publishingStore", "localStore");
    m_config.setValue("Download", "publishingStoreAdditional", "pub2");
    m_config.setValue("Download", "sandbox", "sand");
    m_config.setValue("pub2", "type", "container");
    m_config.setValue("sand", "type", "container");
    m_config.setValue("sand", "publishingIncrement", "7");
    EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
    // The slot and the path name the same store and share one object.
    EXPECT_EQ(AssetStore::publishingStore().get(), pathOf(AssetStore::DefaultPath)[0]);
    EXPECT_TRUE(AssetStore::publishingStore()->isSQLiteStore());
    ASSERT_TRUE(AssetStore::sandboxStore());
    // The increment comes from the section of the store itself, "sand", not from "Download".
    EXPECT_EQ(AssetStore::sandboxStore()->publishingIncrement(), 7);
    EXPECT_EQ(AssetStore::publishingStoreAdditional().get(), AssetStore::cachedStore("pub2").get());
    AssetStore::deinitialize();
    EXPECT_FALSE(AssetStore::publishingStore());
    EXPECT_FALSE(AssetStore::sandboxStore());
    EXPECT_FALSE(AssetStore::cachedStore("sand"));
    // The additional publishing store stays until the program ends.
    EXPECT_TRUE(AssetStore::cachedStore("pub2"));

    // A sandbox that is not local, or a publishing store that cannot be built.
    m_config.setValue("Download", "sandbox", "remote");
    m_config.setValue("remote", "type", "net");
    // The store itself can be built, by remoteBuilder, but it reports that it is not local, so the
    // sandbox slot stays empty.
    EXPECT_FALSE(AssetStore::initialize(m_config, "Download"));
    EXPECT_FALSE(AssetStore::sandboxStore());
    AssetStore::deinitialize();
    // Cleared so that the next failure can come from the publishing store alone; "nothing" has no
    // type.
    m_config.setValue("Download", "sandbox", "");
    m_config.setValue("Download", "publishingStore", "nothing");
    EXPECT_FALSE(AssetStore::initialize(m_config, "Download"));
    EXPECT_FALSE(AssetStore::publishingStore());
}

// Each name in "searchPaths" is also a key in the same section, whose value lists the stores of
// that path.
TEST_F(StoreChain, FurtherSearchPaths)
{
    usePath("extra");
    usePath("more");
    // Set but empty differs from not set: the default path gets no stores at all, instead of the
    // built-in list.
    m_config.setValue("Download", "assetSearchPath", "");
    // "empty" has no key of its own, so it gets neither a path nor a log line; hence two lines for
    // three names.
    m_config.setValue("Download", "searchPaths", "extra, more;empty");
    m_config.setValue("Download", "extra", "m1 m2");
    m_config.setValue("Download", "more", "m3");
    for (const char* name : {"m1", "m2", "m3"})
        m_config.setValue(name, "type", "container");
    LogCapture log("", 0x1FF, LogFormat::Category);
    EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Download: Adding search path extra = m1 m2\n",
                                                      "Download: Adding search path more = m3\n"}));
    EXPECT_EQ(log->levels(), (std::vector<int>{LogLevel::Debug, LogLevel::Debug}));
    EXPECT_EQ(pathOf("extra"),
              (std::vector<StoreBackend*>{AssetStore::cachedStore("m1").get(), AssetStore::cachedStore("m2").get()}));
    EXPECT_EQ(pathOf("more"), (std::vector<StoreBackend*>{AssetStore::cachedStore("m3").get()}));
    EXPECT_TRUE(AssetStore::pathStores("empty").empty());
    EXPECT_TRUE(AssetStore::pathStores(AssetStore::DefaultPath).empty());
}

// The highest revision among the enabled stores wins, and the first store wins a tie.
TEST_F(StoreChain, LatestVersionAcrossStores)
{
    usePath("versions");
    // Revision 9 is in a disabled store, and 0xFFFFFFFF is -1 as a signed 32-bit number, so
    // neither counts. Of the two stores with 5 the earlier one answers, which the size shows: 20,
    // not 30.
    const struct {
        std::uint32_t revision;
        std::size_t size;
        bool enabled;
    } stores[] = {{3, 10, true}, {5, 20, true}, {5, 30, true}, {9, 40, false}, {0xFFFFFFFF, 50, true}};
    for (const auto& s : stores) {
        auto store = makeCounted<MemoryStore>();
        store->put("TW\\v.dat", s.revision, std::string(s.size, 'v'));
        store->setEnabled(s.enabled);
        AssetStore::addStoreToPath(store, "versions");
    }
    // The 77s are no lower bound, since 5 is found all the same. They show that both fields are
    // overwritten.
    FileRef ref("TW\\v.dat", 77, 77);
    EXPECT_TRUE(AssetStore::findLatestVersion(ref, "versions"));
    EXPECT_EQ(ref.version, 5);
    EXPECT_EQ(ref.size, 20);
    // A miss must clear the fields, so they start at 3 to make that visible.
    FileRef missing("TW\\none.dat", 3, 3);
    EXPECT_FALSE(AssetStore::findLatestVersion(missing, "versions"));
    EXPECT_EQ(missing.version, 0);
    EXPECT_EQ(missing.size, 0);
    EXPECT_FALSE(AssetStore::findLatestVersion(ref, "no-such-path"));
}

// The local-only flag keeps open() and preLoad() away from the remote stores, even when one of
// them has the file.
TEST_F(StoreChain, LocalOnlyConsultsTheLocalStores)
{
    useBuilder("net", &remoteBuilder);
    useBuilder("peer", &remoteBuilder);
    usePath("chain");
    // localStore comes first and is cached when the remotes are built, so both are built over that
    // same object.
    AssetStore::registerPath("chain", "localStore peerStore netStore", &m_config);
    ASSERT_EQ(AssetStore::pathStores("chain").size(), 3u);
    auto* peer = cachedAs<TestRemote>("peerStore");
    auto* net = cachedAs<TestRemote>("netStore");
    ASSERT_TRUE(peer && net);
    // One file per remote store and in no other, so that finding it tells which store answered.
    peer->files->put("TW\\remote.irt", 2, "SCEN-remote");
    net->files->put("TW\\far.irt", 2, "SCEN-far");
    auto* local = cachedAs<ASSQLite>("localStore");
    ASSERT_TRUE(local);
    const std::string localBytes = "SCEN-local";
    EXPECT_TRUE(local->publish(PublishRecord{FileRef("TW\\local.irt", 1, 10), 0, 0, localBytes.data(), 10}));

    FileRef remote("TW\\remote.irt", 1);
    // The same reference fails and then succeeds on the next line; the flag is the sole
    // difference.
    EXPECT_FALSE(AssetStore::open(remote, "chain", true));
    EXPECT_TRUE(AssetStore::open(remote, "chain", false));
    FileRef here("TW\\local.irt", 1);
    EXPECT_TRUE(AssetStore::open(here, "chain", true));

    TestAssetGroup group;
    group.addFiles({FileRef("TW\\local.irt", 1), FileRef("TW\\remote.irt", 1), FileRef("TW\\far.irt", 1)});
    AssetStore::preLoad(group, "chain", true);
    // The SQLite store serves local.irt, and the two remote files stay in the group.
    EXPECT_EQ(group.files().size(), 2u);
    EXPECT_EQ(peer->preLoads + net->preLoads, 0);
    // The peer store takes remote.irt, but far.irt is still open, so the net store is asked as
    // well: one call each.
    AssetStore::preLoad(group, "chain", false);
    EXPECT_TRUE(group.files().empty());
    EXPECT_EQ(peer->preLoads, 1);
    EXPECT_EQ(net->preLoads, 1);
}

TEST_F(StoreChain, PreLoadOverSeveralPathsStopsWhenDone)
{
    usePath(AssetStore::DefaultPath);
    usePath("second");
    auto first = makeCounted<MemoryStore>();
    auto second = makeCounted<MemoryStore>();
    // No local store is needed, as the test looks only at its preLoad counter.
    auto third = makeCounted<TestRemote>(CountedPointer<LocalStore>());
    first->put("a.dat", 1, "a");
    second->put("b.dat", 1, "b");
    AssetStore::addStoreToPath(first, AssetStore::DefaultPath);
    AssetStore::addStoreToPath(second, "second");
    AssetStore::addStoreToPath(third, "second");
    TestAssetGroup group;
    group.addFiles({FileRef("a.dat", 1), FileRef("b.dat", 1)});
    AssetStore::preLoad(group, "", false); // "default" only
    // a.dat is served by the default path; b.dat waits, since "second" was not named.
    EXPECT_EQ(group.files().size(), 1u);
    AssetStore::preLoad(group, "default;second", false);
    EXPECT_TRUE(group.files().empty());
    EXPECT_EQ(third->preLoads, 0); // nothing left to ask it for

    // No store has c.dat, so without the cancel the lookup would reach `third` and raise its
    // counter to 1.
    group.addFile(FileRef("c.dat", 1));
    group.requestCancel();
    AssetStore::preLoad(group, "second", false);
    EXPECT_EQ(third->preLoads, 0);
}

// flushCaches() with bit 1 set takes the default runtime version from the revision of the manifest
// and passes it to the stores that allow a change.
TEST_F(StoreChain, FlushCachesReadsTheManifestVersion)
{
    useBuilder("net", &remoteBuilder);
    m_config.setValue("Download", "assetSearchPath", "localStore, netStore");
    EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
    auto* net = cachedAs<TestRemote>("netStore");
    ASSERT_TRUE(net);
    EXPECT_EQ(AssetStore::defaultRuntimeVersion(), -1);

    // Captures the Note level alone, so the exact comparison of lines below is not upset by
    // messages of other levels.
    LogCapture log("", 1 << LogLevel::Note, LogFormat::Category);
    // The flags are 2, bit 1 alone. No store has the manifest yet, so the version goes from -1 to
    // 0.
    AssetStore::flushCaches(2);
    EXPECT_EQ(AssetStore::defaultRuntimeVersion(), 0);
    EXPECT_EQ(net->version, 0);
    // localStore is in the path too, but no line is logged for it.
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Download: Setting Default Runtime Version to 0\n",
                                                      "Download: Setting Runtime Version to 0 for asset store "
                                                      "netStore\n"}));
    // The number comes from the stored revision, 42, and not from the text of the file.
    net->files->put("tarnwick.man", 42, "[Header]");
    AssetStore::flushCaches(3);
    EXPECT_EQ(AssetStore::defaultRuntimeVersion(), 42);
    EXPECT_EQ(net->version, 42);
    // A store that keeps its version is left alone; flags without bit 1 leave the version.
    net->allowChange = false;
    // Setting the version directly also respects allowChange: the default becomes 50 and the store
    // stays at 42.
    AssetStore::defaultRuntimeVersion(50);
    EXPECT_EQ(net->version, 42);
    // Bit 1 is clear in 1. Had the manifest been read again, the default would be back at 42.
    AssetStore::flushCaches(1);
    EXPECT_EQ(AssetStore::defaultRuntimeVersion(), 50);
    // The default version is process-wide and TearDown does not touch it. Left at 50, it would
    // break the -1 expected at the start when the test is repeated in one process.
    AssetStore::defaultRuntimeVersion(-1);
}

// A tee takes its stores by name from "primary" and "secondary", and a name that gives no store is
// left out without failing the tee.
TEST_F(StoreChain, TeeFromConfiguration)
{
    usePath("hold");
    m_config.setValue("t", "type", "tee");
    m_config.setValue("t", "primary", "p1");
    m_config.setValue("t", "secondary", "missing");
    m_config.setValue("p1", "type", "container");
    auto store = AssetStore::createStore("t", &m_config);
    auto* tee = dynamic_cast<ASTee*>(store.get());
    ASSERT_TRUE(tee);
    EXPECT_EQ(tee->stores().size(), 1u);
    m_config.setValue("t2", "type", "tee");
    m_config.setValue("t2", "primary", "p1");
    m_config.setValue("t2", "secondary", "localStore");
    auto second = AssetStore::createStore("t2", &m_config);
    auto* tee2 = dynamic_cast<ASTee*>(second.get());
    ASSERT_TRUE(tee2);
    ASSERT_EQ(tee2->stores().size(), 2u);
    // `store` still holds the first tee and with it "p1", so the second tee gets the cached object
    // instead of a new one.
    EXPECT_EQ(tee2->stores()[0].get(), tee->stores()[0].get());
    EXPECT_TRUE(tee2->stores()[1]->isSQLiteStore());
    AssetStore::addStoreToPath(store, "hold");
    AssetStore::addStoreToPath(second, "hold");
}

// The names are spread over two SQLite files, and their places are checked from outside the
// program: a script computes the partition, and the sqlite3 tool reads what each file holds.
TEST_F(StoreChain, PartitionsOverSQLiteFiles)
{
    usePath("hold");
    const std::string base = *m_dir / "localStore";
    m_config.setValue("p", "type", "partition");
    // Two partitions: the children are cached as "p#0" and "p#1", and their files end in "_P#0"
    // and "_P#1".
    m_config.setValue("p", "hashCount", "2");
    m_config.setValue("p", "localStoreType", "sqlite");
    m_config.setValue("p", "localStorePath", TWString(base));
    auto store = AssetStore::createStore("p", &m_config);
    auto* partition = dynamic_cast<ASPartition*>(store.get());
    ASSERT_TRUE(partition);
    AssetStore::addStoreToPath(store, "hold");
    EXPECT_EQ(partition->partitionCount(), 2u);
    auto* p0 = cachedAs<ASSQLite>("p#0");
    auto* p1 = cachedAs<ASSQLite>("p#1");
    ASSERT_TRUE(p0 && p1);
    EXPECT_EQ(p0->fileName(), base + "_P#0");
    EXPECT_EQ(p1->fileName(), base + "_P#1");
    // Two files, two databases: never one name for both.
    EXPECT_NE(p0->databaseName(), p1->databaseName());

    // Fixed names give fixed hashes, so the check that both partitions are used cannot pass on one
    // run and fail on the next.
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("TW\\part\\file" + std::to_string(i) + ".dat");
    for (const std::string& name : names)
        EXPECT_TRUE(store->publish(PublishRecord{FileRef(name, 1, 4), 0, 0, "DATA", 4}));

    // Where an independent MurmurHash3 puts each name.
    static const char* const script = R"(
import sys
def murmur3(data, seed=0):
    c1, c2 = 0xcc9e2d51, 0x1b873593
    h = seed
    n = len(data) // 4
    for i in range(n):
        k = int.from_bytes(data[4*i:4*i+4], 'little')
        k = (k * c1) & 0xffffffff; k = ((k << 15) | (k >> 17)) & 0xffffffff; k = (k * c2) & 0xffffffff
        h ^= k; h = ((h << 13) | (h >> 19)) & 0xffffffff; h = (h * 5 + 0xe6546b64) & 0xffffffff
    tail = data[4*n:]
    k = 0
    for i in reversed(range(len(tail))):
        k = (k << 8) | tail[i]
    if tail:
        k = (k * c1) & 0xffffffff; k = ((k << 15) | (k >> 17)) & 0xffffffff; k = (k * c2) & 0xffffffff
        h ^= k
    h ^= len(data)
    h ^= h >> 16; h = (h * 0x85ebca6b) & 0xffffffff; h ^= h >> 13; h = (h * 0xc2b2ae35) & 0xffffffff; h ^= h >> 16
    return h
for name in sys.argv[2:]:
    print(murmur3(name.replace('/', '\\').encode()) % int(sys.argv[1]))
)";
    // The script takes the hash modulo its first argument, so this has to equal the hashCount
    // above.
    std::vector<std::string> args{"2"};
    args.insert(args.end(), names.begin(), names.end());
    const std::vector<std::string> expected = splitLines(runPython(script, args));
    // One output line per name, in the same order; the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(expected.size(), names.size());

    // Partition number as text to the full names in that file, keyed as the script prints it.
    std::map<std::string, std::set<std::string>> held;
    for (const char* n : {"0", "1"})
        for (const std::string& line : splitLines(runCommand(
                 "sqlite3 " + shellQuote(base + "_P#" + n) +
                 " \"select d.path || f.name from as_file f, as_directory d where f.dir_oid = d.oid;\"")))
            held[n].insert(line);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string stored = names[i];
        // Published with backslashes, kept in the database with slashes. The hash is taken over
        // the backslash form, which is why the script turns the separators the other way.
        std::replace(stored.begin(), stored.end(), '\\', '/');
        EXPECT_TRUE(held[expected[i]].count(stored)) << names[i] << " in partition " << expected[i];
        seen.insert(expected[i]);
        // Found again through the partition, by either separator.
        std::string slashed = names[i];
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // The slashed name has to lead to the same partition as the one published with
        // backslashes, or the file would not be found.
        EXPECT_TRUE(store->open(FileRef(slashed, 1), StoreBackend::CompleteOnly)) << slashed;
    }
    EXPECT_EQ(seen.size(), 2u); // both partitions are used
    // Each name was found in its expected file, so a total of 12 also means that none is held
    // twice and nothing else is stored.
    EXPECT_EQ(held["0"].size() + held["1"].size(), names.size());
}

// A name's partition is its hash modulo the count, so zero has no answer. A negative and a huge
// count are turned down as well, with one log line per attempt and no store.
TEST_F(StoreChain, PartitionCountOutOfReason)
{
    m_config.setValue("p", "type", "partition");
    LogCapture log("", 0x1FF, LogFormat::Category);
    for (const char* count : {"0", "-3", "100000"}) {
        m_config.setValue("p", "hashCount", count);
        EXPECT_FALSE(AssetStore::createStore("p", &m_config)) << count;
    }
    EXPECT_EQ(log->lines().size(), 3u);
}

TEST_F(StoreChain, HashSelfTest)
{
    LogCapture log("", 0x1FF, LogFormat::Category);
    // SetUp has already run the self-test through createStore(); calling it directly runs it
    // again, this time with the log captured.
    EXPECT_TRUE(AssetStore::hashSelfTest());
    ASSERT_EQ(log->lines().size(), 1u);
    // Compares the beginning only, leaving open what follows "Hashes = ".
    EXPECT_TRUE(log->lines()[0].starts_with("Res: Hash algorithm test OK. Hashes = ")) << log->lines()[0];
    EXPECT_EQ(log->levels()[0], LogLevel::Debug);
}
