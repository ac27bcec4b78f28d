// The peer store: its pre-load over a scripted group and a recording inner store (the
// share each candidate is asked with, members gone before their turn, one sync after
// failures, the search released), the newest versions among the members, its answer
// to "peerRequest", and its building from a store section (keys, the refused group
// "default", one group and one download servant for two stores of one key).
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/ASFileSystem.h"
#include "distribution/ASPeer.h"
#include "distribution/Download.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// Members of the test's choosing.
class ScriptedStorePeers : public IStorePeerGroup {
public:
    // Counts the call even when the search is refused, and then leaves out untouched. A leaver
    // stays in the returned list and only drops out of current, so the store still meets it in its
    // loop and has to notice through isMember.
    bool getPeersToSearch(std::vector<LocalPeerGroup::SearchCandidate>& out) override
    {
        ++searches;
        if (!searchGranted)
            return false;
        out = candidates;
        for (const Endpoint& gone : leaveAfterListing)
            current.erase(gone);
        return true;
    }
    void releaseSearch() override { ++releases; }
    // Appends to out without clearing it, and lets the same leavers go once they are listed.
    void members(std::vector<Endpoint>& out) override
    {
        for (const auto& c : candidates)
            out.push_back(c.endpoint);
        for (const Endpoint& gone : leaveAfterListing)
            current.erase(gone);
    }
    bool isMember(const Endpoint& member) override { return current.count(member) != 0; }
    void sync() override
    {
        // Counted before the throw, so a sync that fails still shows in syncs.
        ++syncs;
        if (syncThrows)
            throw IException(3072, "elections failed");
    }
    bool searching() override { return ownSearch; }
    bool waiting() override { return stillWaiting; }
    LocalPeerGroup* localGroup() override { return nullptr; }

    // Fills candidates and current together, since a listed member missing from current counts as
    // gone. A second call adds to the first, and every endpoint gets port 5000.
    void setMembers(const std::vector<std::pair<const char*, bool>>& list)
    {
        for (const auto& [host, searchable] : list) {
            candidates.push_back({Endpoint(host, 5000), searchable});
            current.insert(Endpoint(host, 5000));
        }
    }

    // What a listing returns; it stays the same when members leave.
    std::vector<LocalPeerGroup::SearchCandidate> candidates;
    // Who is a member at this moment; isMember looks only here.
    std::set<Endpoint> current;
    std::vector<Endpoint> leaveAfterListing;
    bool searchGranted = true;
    bool syncThrows = false;
    bool ownSearch = false;
    bool stillWaiting = false;
    int searches = 0;
    int releases = 0;
    int syncs = 0;
};

// Records each transfer; a member named in gives takes that many files off the group.
class RecordingNet : public ASNet {
public:
    RecordingNet() : ASNet(nullptr, TWString()) {}
    // A failing member is noted in asked before the throw, so expected lists include it. A host
    // without an entry in gives gets 0 from operator[] and takes nothing. With 3 files and gives
    // at 1, the first file is removed and 2 remain.
    void preLoad(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share) override
    {
        asked.emplace_back(endpoint.host(), share);
        if (failing.count(endpoint.host()))
            throw IException(0x1402, "runtime version mismatch");
        for (int n = gives[endpoint.host()]; n > 0 && !group.files().empty(); --n)
            group.files().pop_front();
    }
    // Answers by position: version i goes to file i whatever its name, and files past the end of
    // the member's list keep the version they came with. A host without a list changes nothing and
    // still returns true.
    bool statFiles(FileRefList& files, const Endpoint& endpoint) override
    {
        statAsked.push_back(endpoint.host());
        if (failing.count(endpoint.host()))
            throw IException(3079, "no connection");
        const auto& theirs = versions[endpoint.host()];
        for (std::size_t i = 0; i < files.size() && i < theirs.size(); ++i)
            files[i].version = theirs[i];
        return true;
    }

    std::vector<std::pair<std::string, std::uint32_t>> asked;
    std::vector<std::string> statAsked;
    std::map<std::string, int> gives;
    std::map<std::string, std::vector<std::int32_t>> versions;
    std::set<std::string> failing;
};

// A store joined to both doubles, which the test keeps pointers to for scripting them and reading
// their counters. There is no local store. The constructor body runs after peers and net are made,
// so both are ready to hand over.
struct PeerStoreSetup {
    std::shared_ptr<ScriptedStorePeers> peers = std::make_shared<ScriptedStorePeers>();
    CountedPointer<RecordingNet> net = makeCounted<RecordingNet>();
    CountedPointer<ASPeer> store;
    PeerStoreSetup() { store = makeCounted<ASPeer>(nullptr, "school", "", peers, CountedPointer<ASNet>(net)); }
};

// Files are named Main\file0, Main\file1 and so on, each at version 1; groupOf(0) gives a group
// with nothing missing.
CountedPointer<AssetGroup> groupOf(int files)
{
    auto group = makeCounted<AssetGroup>();
    FileRefList refs;
    for (int i = 0; i < files; ++i)
        refs.emplace_back("Main\\file" + std::to_string(i), 1);
    group->addFiles(refs);
    return group;
}

class PeerStore : public testing::Test {
protected:
    // Building a store leaves a servant registered under this name; taking it out keeps the next
    // test from finding it.
    void TearDown() override { ConnectionManager::unregisterInterface("Download"); }
};

} // namespace

// Each case runs one preLoad for three files and compares who was asked and with which share, what
// is left, and how often the group was searched, released and synced.
TEST_F(PeerStore, PreLoad)
{
    using Asked = std::vector<std::pair<std::string, std::uint32_t>>;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> members;
        bool waitOnPeer;
        std::map<std::string, int> gives;
        std::set<std::string> failing;
        std::vector<Endpoint> leaving;
        bool granted;
        // Hosts in the order they are asked, including those that then throw.
        Asked asked;
        std::size_t remaining;
        int syncs;
        const char* logLine;
    };
    const Case cases[] = {
        {"waiting on peers: searchable members 1, the others 0",
         {{"10.0.0.2", true}, {"10.0.0.3", false}}, true, {}, {}, {}, true,
         {{"10.0.0.2", 1}, {"10.0.0.3", 0}}, 3, 0, "Peer search finished with 3 assets remaining."},
        {"not waiting on peers: every member 255",
         {{"10.0.0.2", true}, {"10.0.0.3", false}}, false, {}, {}, {}, true,
         {{"10.0.0.2", 255}, {"10.0.0.3", 255}}, 3, 0, nullptr},
        {"a member gone before its turn is not asked",
         {{"10.0.0.2", true}, {"10.0.0.3", true}}, true, {}, {}, {Endpoint("10.0.0.2", 5000)}, true,
         {{"10.0.0.3", 1}}, 3, 0, nullptr},
        {"the search stops when every file came",
         {{"10.0.0.2", true}, {"10.0.0.3", true}}, true, {{"10.0.0.2", 3}}, {}, {}, true, {{"10.0.0.2", 1}}, 0,
         0, "All assets retrieved."},
        {"failing members: logged, one sync after the round",
         {{"10.0.0.2", true}, {"10.0.0.3", true}, {"10.0.0.4", true}}, true, {{"10.0.0.4", 1}},
         {"10.0.0.2", "10.0.0.3"}, {}, true, {{"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.0.0.4", 1}}, 2, 1,
         "runtime version mismatch"},
        {"no search granted: nobody asked, the search released", {{"10.0.0.2", true}}, true, {}, {}, {}, false, {},
         3, 0, "Could not get peers to search!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New doubles for each case, so the counters start at 0.
        PeerStoreSetup s;
        s.peers->setMembers(c.members);
        s.peers->leaveAfterListing = c.leaving;
        s.peers->searchGranted = c.granted;
        s.net->gives = c.gives;
        s.net->failing = c.failing;
        s.store->setWaitOnPeer(c.waitOnPeer);
        auto group = groupOf(3);
        LogCapture log("Download");
        s.store->preLoad(*group);
        EXPECT_EQ(s.net->asked, c.asked);
        EXPECT_EQ(group->files().size(), c.remaining);
        EXPECT_EQ(s.peers->syncs, c.syncs);
        EXPECT_EQ(s.peers->searches, 1);
        // One release is expected for the one search request, whether it was granted or not.
        EXPECT_EQ(s.peers->releases, 1);
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine));
        }
    }
}

// A searchable member is present, so searches staying at 0 shows that the empty group is noticed
// before the peer group is asked for a search.
TEST_F(PeerStore, NothingMissingAsksNobody)
{
    PeerStoreSetup s;
    s.peers->setMembers({{"10.0.0.2", true}});
    auto group = groupOf(0);
    LogCapture log("Download");
    s.store->preLoad(*group);
    EXPECT_EQ(s.peers->searches, 0);
    EXPECT_TRUE(log->contains("Not trying peers, since we have all assets."));
}

// The files start at 3, -1 and 5. For a the answers are 4 and 3, giving 4; for b they are -1 and
// 7, giving 7; for c they are 2 and -1, both below 5, so it stays 5. A lower answer must not
// overwrite a higher version.
TEST_F(PeerStore, NewestVersionsAmongMembers)
{
    PeerStoreSetup s;
    s.peers->setMembers({{"10.0.0.2", true}, {"10.0.0.3", true}, {"10.0.0.4", true}, {"10.0.0.5", true}});
    // Its versions of 99 would win all three files if it were still asked after leaving.
    s.peers->leaveAfterListing = {Endpoint("10.0.0.5", 5000)};
    s.net->versions = {{"10.0.0.2", {4, -1, 2}}, {"10.0.0.3", {3, 7, -1}}, {"10.0.0.5", {99, 99, 99}}};
    s.net->failing = {"10.0.0.4"};
    s.peers->syncThrows = true;
    FileRefList files{FileRef("a", 3), FileRef("b", -1), FileRef("c", 5)};
    LogCapture log("Download");
    EXPECT_TRUE(s.store->statFiles(files));
    EXPECT_EQ(files[0].version, 4);
    EXPECT_EQ(files[1].version, 7);
    EXPECT_EQ(files[2].version, 5);
    EXPECT_EQ(s.net->statAsked, (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    // Checked before the stat below, so that only the statFiles call is counted.
    EXPECT_EQ(s.peers->syncs, 1);
    EXPECT_TRUE(log->contains("Sync threw "));
    // Answers go by position, so a single file meets the first version of each list, 4 and 3, and
    // neither is above 5.
    FileRef one("c", 5);
    EXPECT_FALSE(s.store->stat(one));
}

TEST_F(PeerStore, PeerRequestWhileOwnSearchRuns)
{
    struct Case {
        const char* storeName;
        bool ownSearch;
        bool share;
    };
    // Share turns false only when the request names this store's key and the group's own search is
    // running. For another name it stays true even during a search.
    const Case cases[] = {{"school", true, false}, {"school", false, true}, {"other", true, true}};
    PeerStoreSetup s;
    // Holds a reference for the whole test: servant is a raw pointer and is still used after the
    // store has been let go.
    const InterfacePtr found = ConnectionManager::findInterface("Download");
    auto* servant = dynamic_cast<Download_i*>(found.get());
    ASSERT_NE(servant, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.storeName) + (c.ownSearch ? " searching" : ""));
        s.peers->ownSearch = c.ownSearch;
        // A new notification each time, as the answer is written into it and would carry over to
        // the next case.
        PeerRequestNotification asked(servant, c.storeName);
        servant->notify(asked);
        EXPECT_EQ(asked.share, c.share);
    }
    // ownSearch is still true from the last case, so a store that went on listening would answer
    // false here.
    s.store = nullptr;
    PeerRequestNotification after(servant, "school");
    servant->notify(after);
    EXPECT_TRUE(after.share);
}

TEST_F(PeerStore, EnabledOnceTheGroupIsFound)
{
    // Returns the query that was set before, which the last line puts back for the tests that
    // follow.
    const auto online = NetApp::setOnlineQuery([] { return true; });
    TempFolder folder("tw-peerstore-");
    auto local = makeCounted<ASFileSystem>(TWString(folder / "fs"), 1000);
    auto peers = std::make_shared<ScriptedStorePeers>();
    auto store = makeCounted<ASPeer>(CountedPointer<LocalStore>(local), "school", "", peers,
                                     makeCounted<ASNet>(CountedPointer<LocalStore>(local), TWString()));
    EXPECT_TRUE(store->enabled());
    // Changed on the live group, so enabled has to look at it again at each call.
    peers->stillWaiting = true;
    EXPECT_FALSE(store->enabled());
    NetApp::setOnlineQuery(online);
}

// The servant is registered before the store is built. Finding the same pointer afterwards shows
// it was not replaced, and the listener count going to 1 and back to 0 shows that the store signs
// on when built and off when released.
TEST_F(PeerStore, UsesTheDownloadServantThatIsThere)
{
    auto servant = makeCounted<Download_i>("Download", TWString(), TWString());
    ConnectionManager::registerInterface(InterfacePtr(servant));
    PeerStoreSetup s;
    EXPECT_EQ(ConnectionManager::findInterface("Download").get(), servant.get());
    EXPECT_EQ(servant->listenerCount(), 1u);
    s.store = nullptr;
    EXPECT_EQ(servant->listenerCount(), 0u);
}

TEST_F(PeerStore, BuiltFromItsSection)
{
    const RemoteStoreBuilders builders;
    TempFolder folder("tw-peerstore-");
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // ConfigFile reads it. Each call overwrites the previous text.
    const auto write = [&](const std::string& text) { std::ofstream(folder / "c.ini") << text; };
    const std::string local = "[localStore]\ntype=fs\npath=" + (folder / "fs") + "\n";
    {
        // The refusal comes back as a null store with a log line, not as an exception.
        write("[peerStore]\ntype=peer\ngroupKey=default\n" + local);
        ConfigFile config{TWString(folder / "c.ini"), 0};
        LogCapture log("Download");
        EXPECT_FALSE(AssetStore::createStore("peerStore", &config));
        EXPECT_TRUE(log->contains("default is not a legal group name"));
        AssetStore::deinitialize();
    }
    {
        // peerStore relies on the defaults, while peerStore2 sets enablePush, waitOnPeer and
        // peerKey itself.
        write("[peerStore]\ntype=peer\ngroupKey=school\n[peerStore2]\ntype=peer\ngroupKey=school\nenablePush=true\n"
              "waitOnPeer=false\npeerKey=shared\n" + local);
        ConfigFile config{TWString(folder / "c.ini"), 0};
        CountedPointer<StoreBackend> first = AssetStore::createStore("peerStore", &config);
        CountedPointer<StoreBackend> second = AssetStore::createStore("peerStore2", &config);
        auto* a = dynamic_cast<ASPeer*>(first.get());
        auto* b = dynamic_cast<ASPeer*>(second.get());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Without a peerKey entry the group key is used.
        EXPECT_EQ(a->peerKey(), "school");
        EXPECT_EQ(a->net().storeName(), "school");
        EXPECT_EQ(a->net().maxDataSize(), 64000);
        EXPECT_FALSE(a->net().enablePush());
        EXPECT_TRUE(a->waitOnPeer());
        EXPECT_EQ(b->peerKey(), "shared");
        // 16384 goes with the section that has enablePush=true; the one without it got 64000.
        EXPECT_EQ(b->net().maxDataSize(), 16384);
        EXPECT_TRUE(b->net().enablePush());
        EXPECT_FALSE(b->waitOnPeer());
        // One group and one servant for both.
        ASSERT_NE(a->peerGroup()->localGroup(), nullptr);
        EXPECT_EQ(a->peerGroup()->localGroup(), b->peerGroup()->localGroup());
        const InterfacePtr found = ConnectionManager::findInterface("Download");
        auto* servant = dynamic_cast<Download_i*>(found.get());
        ASSERT_NE(servant, nullptr);
        EXPECT_EQ(servant->listenerCount(), 2u);
        // Members asking for the peer key are served from the local store.
        EXPECT_EQ(AssetStore::pathStores("school").size(), 1u);
        EXPECT_EQ(AssetStore::pathStores("shared").size(), 1u);
        // a and b point into these stores and are not to be used from here on. servant stays valid
        // because found still holds it, so the listener count can be read after the shutdown.
        first = second = nullptr;
        AssetStore::deinitialize();
        EXPECT_EQ(servant->listenerCount(), 0u);
        EXPECT_TRUE(AssetStore::pathStores("shared").empty());
    }
}
