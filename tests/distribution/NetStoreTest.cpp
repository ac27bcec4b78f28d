// The network store against the real download servant on loopback, and the writing of
// pages into a local store (a replica over a file-system store in a temporary folder,
// whose outstanding requests show the new revisions the pages announced).
#include "DownloadSupport.h"

#include "assets/AssetGroup.h"
#include "distribution/ASFSReplica.h"
#include "distribution/ASNet.h"
#include "distribution/ASProxyStoreHelper.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "net/NameService.h"
#include "support/TestLog.h"

#include <filesystem>

using namespace TW;
using namespace DownloadTest;

namespace {

namespace fs = std::filesystem;

// A local store of its own: a replica over a file-system store.
struct ClientStore {
    // Each member is built from the ones before it: the file store lies in the folder and the
    // replica stands over that store. Their order of declaration must therefore be kept.
    ClientStore()
        : folder("tw-netstore-"), files(makeCounted<ASFileSystem>(TWString(folder / "fs"), 100)),
          replica(makeCounted<ASFSReplica>(files))
    {
        // Apart from the store's own files, a finished file shows up under www as
        // name/version.ver, which the pull and push test checks.
        replica->setReplicaBase(TWString(folder / "www"));
    }

    void partial(const TWString& name, std::int32_t revision, std::int32_t size, const std::string& bytes)
    {
        writePartial(*replica, name, revision, size, bytes);
    }

    std::string content(const TWString& name) { return storedContent(*replica, name); }

    TWTest::TempFolder folder;
    CountedPointer<ASFileSystem> files;
    CountedPointer<ASFSReplica> replica;
};

CountedPointer<AssetGroup> groupOf(const std::vector<FileRef>& refs)
{
    // The group has its own list: a transfer changes or removes entries there, while the refs
    // passed in stay as they were and can be used again.
    auto group = makeCounted<AssetGroup>();
    group->addFiles(refs);
    return group;
}

std::vector<FileRef> listed(const AssetGroup& group)
{
    return std::vector<FileRef>(group.files().begin(), group.files().end());
}

// Compares name, version and size, in order. With both end iterators given, std::equal also
// returns false for lists of different lengths. In a group's entry the size stands for the bytes
// already present, so this checks the resume point too.
bool sameRefs(const std::vector<FileRef>& a, const std::vector<FileRef>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileRef& x, const FileRef& y) {
        return x.name == y.name && x.version == y.version && x.size == y.size;
    });
}

// The endpoint is set directly, so no name has to be looked up. Pages of 4096 bytes make even
// small files take several: 10000 bytes need three, of 4096, 4096 and 1808.
CountedPointer<ASNet> netStore(const DownloadServer& server, const ClientStore& client, bool push)
{
    auto net = makeCounted<ASNet>(CountedPointer<LocalStore>(client.replica), "Download");
    net->setServerEP(Endpoint("127.0.0.1", server.port()));
    net->setEnablePush(push);
    net->setMaxDataSize(4096);
    return net;
}

// Its 4000 bytes match the file size that most rows of the page table declare.
const std::string kSource = randomBytes(4000, 11);

} // namespace

// ---------------------------------------------------------------------------------
// Pages into the local store

TEST(ProxyStoreHelper, PagesIntoTheLocalStore)
{
    struct Chunk {
        const char* name;
        std::int32_t revision;
        std::int32_t size;
        std::int32_t offset;
        std::int32_t length;
    };
    struct Case {
        const char* what;
        std::int32_t presentBytes; // of a partial "a" of revision 2 and presentSize
        std::int32_t presentSize;
        std::vector<FileRef> entries;
        std::vector<Chunk> page;
        // The entries expected to remain. Their third value is the offset to resume from, so {"a",
        // 2, 1000} means that 1000 bytes are in place; a finished file has no entry.
        std::vector<FileRef> listedAfter;
        const char* content; // "whole": kSource
        std::set<TWString> requested;
        std::uint32_t finished;
    };
    // A file is finished when its chunks join up to the declared size: 0 to 2500, then 2500 to
    // 4000. A chunk that reaches the end across a gap has the file deleted, though its entry keeps
    // the 1000 counted before. One that leaves a gap short of the end leaves a partial file at
    // offset 0. A short last chunk gives 1000 + 2900 = 3900. A chunk of 4000 bytes at 50 does not
    // fit a file of 100 and is refused. Revision 3 replaces the 2 asked for and has the name
    // requested.
    const Case cases[] = {
        {"in two chunks", 0, 0, {{"a", 2, 0}}, {{"a", 2, 4000, 0, 2500}, {"a", 2, 4000, 2500, 1500}}, {}, "whole", {}, 1},
        {"a gap at the last chunk", 0, 0, {{"a", 2, 0}}, {{"a", 2, 4000, 0, 1000}, {"a", 2, 4000, 2000, 2000}},
         {{"a", 2, 1000}}, "(absent)", {}, 0},
        {"a gap before the last chunk", 0, 0, {{"a", 2, 0}}, {{"a", 2, 4000, 1000, 1000}}, {{"a", 2, 0}}, "(partial)", {}, 0},
        {"a short last chunk", 0, 0, {{"a", 2, 0}}, {{"a", 2, 4000, 0, 1000}, {"a", 2, 4000, 1000, 2900}},
         {{"a", 2, 3900}}, "(partial)", {}, 0},
        {"an unrequested name", 0, 0, {{"a", 2, 0}}, {{"b", 2, 4000, 0, 4000}, {"a", 2, 4000, 0, 4000}}, {}, "whole", {}, 1},
        {"an unsafe name asked for", 0, 0, {{"..\\evil", 2, 0}}, {{"..\\evil", 2, 4000, 0, 4000}}, {{"..\\evil", 2, 0}},
         "(absent)", {}, 0},
        {"a chunk past the file's end", 0, 0, {{"a", 2, 0}}, {{"a", 2, 100, 50, 4000}}, {{"a", 2, 0}}, "(absent)", {}, 0},
        {"a new revision", 0, 0, {{"a", 2, 0}}, {{"a", 3, 4000, 0, 1000}}, {{"a", 3, 1000}}, "(partial)", {"a"}, 0},
        {"resume at 1000 of 4000", 1000, 4000, {{"a", 2, 1000}}, {{"a", 2, 4000, 1000, 3000}}, {}, "whole", {}, 1},
        {"two versions of one name", 0, 0, {{"a", 1, 0}, {"a", 2, 0}, {"c", 1, 0}}, {{"a", 2, 4000, 0, 4000}},
         {{"c", 1, 0}}, "whole", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row, so that no row finds the bytes of an earlier one.
        ClientStore store;
        if (c.presentBytes != 0)
            store.partial("a", 2, c.presentSize, kSource.substr(0, c.presentBytes));
        const CountedPointer<AssetGroup> group = groupOf(c.entries);
        ASProxyStoreHelper helper(CountedPointer<LocalStore>(store.replica), *group);
        FileDataList page;
        std::uint64_t bytes = 0;
        for (const Chunk& chunk : c.page) {
            FileData d;
            d.name = chunk.name;
            d.revision = chunk.revision;
            d.size = chunk.size;
            d.offset = chunk.offset;
            // substr throws when its start lies beyond the string, so the offset is held to 4000,
            // where it yields an empty string.
            const std::string data = kSource.substr(static_cast<std::size_t>(std::min(chunk.offset, 4000)),
                                                    static_cast<std::size_t>(chunk.length));
            d.data.assign(data.begin(), data.end());
            // substr returns fewer bytes when the source ends first: 4000 from offset 50 gives
            // 3950. The rest is filled with zeros, so that the chunk has the length its row
            // states.
            d.data.resize(static_cast<std::size_t>(chunk.length));
            // Counts the bytes of refused chunks as well, as the log line does: with the
            // unrequested b the sum is 4000 + 4000 = 8000.
            bytes += d.data.size();
            page.push_back(d);
        }
        TWTest::LogCapture log;
        // True is expected even for pages with gaps or refused chunks; those show only in the
        // group's entries and the finished count.
        EXPECT_TRUE(helper.storeData(page));
        EXPECT_TRUE(sameRefs(listed(*group), c.listedAfter));
        const std::string content = store.content("a");
        EXPECT_EQ(content, std::string(c.content) == "whole" ? kSource : c.content);
        EXPECT_EQ(store.replica->requestedNames(), c.requested);
        EXPECT_EQ(helper.filesFinished(), c.finished);
        EXPECT_TRUE(log->contains("Wrote data for " + std::to_string(page.size()) + " assets, finished file count = " +
                                  std::to_string(c.finished) + ", new byte count = " + std::to_string(bytes)));
        // A chunk for a name the group does not hold must leave no file, however complete it is.
        EXPECT_FALSE(fs::exists(store.folder / "fs/b"));
    }
}

TEST(ProxyStoreHelper, RemovalIsLogged)
{
    ClientStore store;
    const CountedPointer<AssetGroup> group = groupOf({{"a", 2, 0}});
    ASProxyStoreHelper helper(CountedPointer<LocalStore>(store.replica), *group);
    FileData d;
    d.name = "a";
    d.revision = 2;
    d.size = 4000;
    // The chunk covers 3000 to 4000 of an empty file: it reaches the declared end with the first
    // 3000 bytes missing, which is the case that gets a file deleted. The number in the message is
    // the declared size, not the bytes received.
    d.offset = 3000;
    d.data.assign(1000, 'x');
    TWTest::LogCapture log;
    helper.storeData({d});
    EXPECT_TRUE(log->contains("Download Error ona(4000).  Deleting from local store"));
}

// ---------------------------------------------------------------------------------
// The store against the servant

TEST(NetStore, PullAndPushBringEveryFile)
{
    DownloadServer server;
    const std::string big = randomBytes(10000, 1);
    server.put("Main\\a.irt", 2, big);
    server.put("Main\\b.txt", 2, "hi\n");
    server.put("Main\\e.txt", 2, "");
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        // Each mode gets an empty store, so that push cannot pass on the files that pull brought.
        ClientStore client;
        const CountedPointer<ASNet> net = netStore(server, client, push);
        EXPECT_TRUE(net->enabled());
        // b.txt is asked for at version 1 while the server holds 2: the newer one is stored and
        // the entry still leaves the group.
        const CountedPointer<AssetGroup> group = groupOf({{"Main\\a.irt", 2, 0}, {"Main\\b.txt", 1, 0}, {"Main\\e.txt", 2, 0}});
        net->preLoad(*group);
        EXPECT_TRUE(group->files().empty());
        EXPECT_EQ(client.content("Main\\a.irt"), big);
        EXPECT_EQ(client.content("Main\\b.txt"), "hi\n");
        // An empty file counts as fetched here and is present with no bytes, where the HTTP store
        // treats an empty answer as a failure.
        EXPECT_EQ(client.content("Main\\e.txt"), "");
        EXPECT_TRUE(fs::exists(client.folder / "www/Main/a.irt/2.ver"));
    }
}

TEST(NetStore, AFilePartlyPresentResumesFromTheBytesWritten)
{
    DownloadServer server;
    const std::string big = randomBytes(10000, 2);
    server.put("Main\\a.irt", 2, big);
    ClientStore client;
    // Bytes of our own where the server's would be: kept when the transfer resumes after them.
    const std::string ours(3000, 'x');
    client.partial("Main\\a.irt", 2, 10000, ours);
    const CountedPointer<ASNet> net = netStore(server, client, false);
    // The entry claims 500 bytes but 3000 are present. The expected content keeps all 3000, so the
    // transfer must start from what the store holds and not from the entry.
    const CountedPointer<AssetGroup> group = groupOf({{"Main\\a.irt", 2, 500}});
    net->preLoad(*group);
    EXPECT_TRUE(group->files().empty());
    EXPECT_EQ(client.content("Main\\a.irt"), ours + big.substr(3000));
}

TEST(NetStore, ServerEndpointOverServerName)
{
    DownloadServer server;
    server.put("Main\\b.txt", 2, "hi\n");
    // Nothing listens at this port, so a lookup by name has to fail. A fetch that succeeds has
    // therefore used the endpoint alone.
    NetApp::setNameServer("127.0.0.1", freeLoopbackPort());
    struct Case {
        const char* what;
        bool endpoint;
        bool fetched;
    };
    for (const Case c : {Case{"both set", true, true}, Case{"only the name", false, false}}) {
        SCOPED_TRACE(c.what);
        ClientStore client;
        const CountedPointer<ASNet> net = netStore(server, client, false);
        net->setServerName("nowhere");
        if (!c.endpoint)
            net->setServerEP(Endpoint());
        // With an empty endpoint only the name is left, and the pre-load must log the failed
        // lookup and keep the entry.
        const CountedPointer<AssetGroup> group = groupOf({{"Main\\b.txt", 2, 0}});
        TWTest::LogCapture log;
        net->preLoad(*group);
        EXPECT_EQ(group->files().empty(), c.fetched);
        EXPECT_EQ(log->contains("Unable to locate nowhere"), !c.fetched);
    }
    // The name server is a setting of the whole process, so the default is put back for the tests
    // that follow.
    NetApp::setNameServer("localhost", NameService::DefaultPort);
}

namespace {

// Interrupts the group when the first page is written.
class InterruptingStore : public ASFileSystem {
public:
    // Keeps a reference to the group, which must therefore outlive the store.
    InterruptingStore(const TWString& root, AssetGroup& group) : ASFileSystem(root, 100), m_group(group) {}
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override
    {
        // exchange returns the old value, so only the first call interrupts, even if create is
        // called from several threads. The file is created all the same, and the transfer stops at
        // its next look at the group rather than through a failed write.
        if (!m_interrupted.exchange(true))
            m_group.interrupt();
        return ASFileSystem::create(ref);
    }

private:
    AssetGroup& m_group;
    std::atomic<bool> m_interrupted{false};
};

} // namespace

TEST(NetStore, AnInterruptBetweenPagesEndsTheTransfer)
{
    DownloadServer server;
    // At 4096 bytes a page this takes ten pages, nine full ones and 3136 bytes, which leaves
    // plenty to come after the first.
    server.put("Main\\a.irt", 2, randomBytes(40000, 4));
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        TWTest::TempFolder folder("tw-netstore-");
        // Declared before the local store, which refers to it, so that it is destroyed after it.
        const CountedPointer<AssetGroup> group = groupOf({{"Main\\a.irt", 2, 0}});
        const auto local = makeCounted<InterruptingStore>(TWString(folder / "fs"), *group);
        auto net = makeCounted<ASNet>(CountedPointer<LocalStore>(local), "Download");
        net->setServerEP(Endpoint("127.0.0.1", server.port()));
        net->setEnablePush(push);
        net->setMaxDataSize(4096);
        net->preLoad(*group);
        ASSERT_EQ(group->files().size(), 1u);
        // The size of the entry left is the number of bytes written so far; less than 40000 shows
        // that the transfer stopped before its end.
        EXPECT_LT(group->files().front().size, 40000);
        // The pull's token was given back with "cancel".
        EXPECT_EQ(server.servant->entryCount(), 0u);
    }
}

TEST(NetStore, ARuntimeMismatchIsThrownAndReportedOncePerTransfer)
{
    DownloadServer server;
    server.put("Main\\b.txt", 2, "hi\n");
    // Clients made below set 3 for themselves, so the two versions differ in each of the four
    // rounds.
    AssetStore::defaultRuntimeVersion(9);
    for (const bool report : {true, false}) {
        for (const bool push : {false, true}) {
            SCOPED_TRACE(std::string(report ? "reported " : "silent ") + (push ? "push" : "pull"));
            // The call returns the setting it replaces. It is put back right after the pre-load,
            // before any check that could leave the test early.
            const bool before = setReportVersionMismatch(report);
            // Empties the queue, so that the messages counted later were posted in this round.
            ThreadMessageList drop;
            ThreadMessageDispatcher::instance().takeAll(drop);
            ClientStore client;
            const CountedPointer<ASNet> net = netStore(server, client, push);
            net->setRuntimeVersion(3);
            const CountedPointer<AssetGroup> group = groupOf({{"Main\\b.txt", 2, 0}});
            TWTest::LogCapture log;
            // Stays 0 if nothing is thrown, which then fails the comparison of the code.
            int code = 0;
            try {
                net->preLoad(*group);
            } catch (const IException& e) {
                code = e.code();
            }
            setReportVersionMismatch(before);
            EXPECT_EQ(code, 0x1402);
            // The entry has to stay, so that the file can be asked for again once the versions
            // agree.
            EXPECT_EQ(group->files().size(), 1u);
            ThreadMessageList messages;
            ThreadMessageDispatcher::instance().takeAll(messages);
            std::vector<CountedPointer<ThreadMessage>> mismatches;
            for (const auto& m : messages)
                if (m->source() == atom("Runtime") && m->name() == atom("VersionMismatch"))
                    mismatches.push_back(m);
            // An assertion rather than an expectation, because the first message is used right
            // after it. Without reporting the list must be empty, though the exception is thrown
            // in both cases.
            ASSERT_EQ(mismatches.size(), report ? 1u : 0u);
            if (report) {
                VDictionary* value = mismatches.front()->value().dictionary();
                ASSERT_TRUE(value);
                EXPECT_NE((*value)["message"].toString().find("Runtime Version Mismatch"), std::string::npos);
                EXPECT_EQ((*value)["priority"].toInt(), 0);
                EXPECT_TRUE(log->contains(", at priority 0"));
            } else {
                EXPECT_TRUE(log->contains(", and propagating it to the caller!"));
            }
        }
    }
}

TEST(NetStore, OtherFailuresEndThePreLoadQuietly)
{
    ClientStore client;
    auto net = makeCounted<ASNet>(CountedPointer<LocalStore>(client.replica), "Download");
    // No DownloadServer is made in this test, so it starts the network layer itself and shuts it
    // down at the end.
    ASSERT_TRUE(NetApp::realInit());
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push);
        net->setEnablePush(push);
        net->setServerEP(Endpoint("127.0.0.1", freeLoopbackPort()));
        const CountedPointer<AssetGroup> group = groupOf({{"Main\\b.txt", 2, 0}});
        TWTest::LogCapture log;
        // Nothing listens at the port. Unlike a runtime mismatch, which reaches the caller, this
        // failure is only logged, and the caller sees it by the entry that remains.
        EXPECT_NO_THROW(net->preLoad(*group));
        EXPECT_EQ(group->files().size(), 1u);
        EXPECT_TRUE(log->contains("Caught "));
    }
    NetApp::shutdown();
}

TEST(NetStore, DirAndStatThroughTheClient)
{
    DownloadServer server;
    server.put("Main\\b.txt", 2, "hi\n");
    ClientStore client;
    const CountedPointer<ASNet> net = netStore(server, client, false);
    // Version 1 goes in and the server's 2 comes back in the same object, together with the size,
    // 3 bytes for "hi\n".
    FileRef found("Main\\b.txt", 1);
    EXPECT_TRUE(net->stat(found));
    EXPECT_EQ(found.version, 2);
    EXPECT_EQ(found.size, 3);
    FileRef missing("Main\\none.txt", 1);
    EXPECT_FALSE(net->stat(missing));
    // One missing name makes the whole call return false, yet the entry that was found is filled
    // in, so a caller can still use it.
    FileRefList both{{"Main\\b.txt", 1}, {"Main\\none.txt", 1}};
    EXPECT_FALSE(net->statFiles(both));
    EXPECT_EQ(both.front().version, 2);
}

TEST(NetStore, BuiltFromItsSection)
{
    const RemoteStoreBuilders builders;
    TWTest::TempFolder folder("tw-netstore-");
    struct Case {
        std::string section;
        std::int32_t pageSize;
        bool push;
        std::int32_t pushTimeout;
        const char* serverName;
        Endpoint server;
        const char* service;
    };
    // The first row gives the defaults and the second sets each key to something else. An endpoint
    // that cannot be parsed counts as none and does not keep the store from being built.
    const Case cases[] = {
        {"", 64000, false, 15, "", Endpoint(), "Download"},
        {"maxDataSize=8192\nenablePush=true\npushTimeout=4\nserverName=far\nserverEP=127.0.0.1:4000\nserviceName=D2\n",
         8192, true, 4, "far", Endpoint("127.0.0.1", 4000), "D2"},
        {"serverEP=not an endpoint\n", 64000, false, 15, "", Endpoint(), "Download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        TWTest::writeAll(folder / "c.ini", "[netStore]\ntype=net\n" + c.section + "[localStore]\ntype=fs\npath=" +
                                               folder / "fs" + "\n");
        ConfigFile config{TWString(folder / "c.ini"), 0};
        const CountedPointer<StoreBackend> store = AssetStore::createStore("netStore", &config);
        auto* net = dynamic_cast<ASNet*>(store.get());
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->maxDataSize(), c.pageSize);
        EXPECT_EQ(net->enablePush(), c.push);
        EXPECT_EQ(net->pushTimeout(), c.pushTimeout);
        EXPECT_EQ(net->serverName(), c.serverName);
        EXPECT_EQ(net->serverEP(), c.server);
        EXPECT_EQ(net->serviceName(), c.service);
        EXPECT_TRUE(net->allowRuntimeVersionChange());
        // Without this the next row could be given stores made from the configuration of this one.
        AssetStore::deinitialize();
    }
    // The self-update's store: its own local store, and no runtime keys.
    TWTest::writeAll(folder / "c.ini", "[updatenet]\ntype=net\nruntimeVersion=7\nallowRuntimeVersionChange=true\n"
                                       "[updatefs]\ntype=fs\npath=" + folder / "update-fs" + "\n");
    {
        ConfigFile config{TWString(folder / "c.ini"), 0};
        const CountedPointer<StoreBackend> store = AssetStore::createStore("updatenet", &config);
        auto* net = dynamic_cast<ASNet*>(store.get());
        ASSERT_NE(net, nullptr);
        // The section says 7 and true, but neither key is taken over for updatenet: the version
        // stays at -1 and changes stay forbidden.
        EXPECT_EQ(net->runtimeVersion(), -1);
        EXPECT_FALSE(net->allowRuntimeVersionChange());
        // Compares pointers: the store must use the very object cached as updatefs, not a second
        // one over the same path.
        EXPECT_EQ(net->localStore().get(), AssetStore::cachedStore("updatefs").get());
        AssetStore::deinitialize();
    }
    // Without a local store there is no network store.
    TWTest::writeAll(folder / "c.ini", "[netStore]\ntype=net\nlocalStore=none\n");
    ConfigFile config{TWString(folder / "c.ini"), 0};
    // localStore=none leaves nowhere to write pages, so an empty pointer is expected in place of a
    // store.
    EXPECT_FALSE(AssetStore::createStore("netStore", &config));
    AssetStore::deinitialize();
}

// A group of more names than a request may carry is asked for in parts: each round of
// the group's fetch takes the next part, and statFiles asks part after part.
TEST(DownloadRequestLimits, AClientAsksInRequestsOfTheNamesOneMayCarry)
{
    DownloadServer server;
    std::vector<FileRef> refs;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "Main\\part" + std::to_string(i) + ".txt";
        server.put(name, 2, "part " + std::to_string(i));
        refs.emplace_back(name, 2, 0);
    }
    // The limit is static and outlasts this test, so the default is set again at the end.
    Download_i::setMaxNames(2);
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        ClientStore client;
        const CountedPointer<ASNet> net = netStore(server, client, push);
        const CountedPointer<AssetGroup> group = groupOf(refs);
        // One pre-load asks for one part of at most two names, so five entries shrink to 3, 1 and
        // 0. A caller has to repeat the call until the group is empty.
        for (const std::size_t left : {3u, 1u, 0u}) {
            net->preLoad(*group);
            EXPECT_EQ(group->files().size(), left);
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(client.content("Main\\part" + std::to_string(i) + ".txt"), "part " + std::to_string(i));
        // statFiles works through all the parts in a single call: six names go out as 2 + 2 + 2.
        // The missing name is in the last part, and its version drops from 1 to 0 while the five
        // others get 2.
        FileRefList all = refs;
        all.emplace_back("Main\\none.txt", 1);
        EXPECT_FALSE(net->statFiles(all));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(all[static_cast<std::size_t>(i)].version, 2);
        EXPECT_EQ(all.back().version, 0);
    }
    Download_i::setMaxNames(Download_i::DefaultMaxNames);
}
