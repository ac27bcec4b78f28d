// The cached-object store against the service (tw-standin) and its peers (a scripted group).
#include "foundation/MNotificationSender.h"
#include "foundation/TWTimer.h"
#include "services/CachedObjectFixture.h"
#include "support/Python.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace TW;
using namespace TWTest;
namespace fs = std::filesystem;

namespace {

class CachedObjectSync : public CachedObjectFixture {
protected:
    // Sets one value and uploads at once.
    void setAndUpload(const std::string& type, std::uint32_t who, const std::string& name, const std::string& value)
    {
        CachedObjectProxy proxy(owner(who), TWString(type));
        // With false the load may also ask the service, so the change is made on top of the newest
        // copy.
        proxy.getData(who, false);
        proxy.setData(who, TWString(name), IVariant(value));
        proxy.persistAndUpload(true);
    }
    std::size_t logged(const std::string& prefix) const { return m_standin->countOf(prefix); }

    // A store sharing with the scripted group (member 127.0.0.1:7000), holding AGData 7 at 0.0.1.
    void joinScriptedGroup()
    {
        open("file");
        // The group name is set before startSharing, which joins the default group.
        LocalPeerGroup::setDefaultGroupName("test");
        m_peers->memberList = {Endpoint("127.0.0.1", 7000)};
        ACachedObjectProxy::startSharing();
        store("AGData", 7, "Lesson", "local");
    }
    // A peer message as it arrives from host.
    static Request fromPeer(const char* command, const CachedObjectVersion& key, const std::string& host,
                            const VDictionary* data = nullptr, const std::string& type = "AGData")
    {
        Request r("LocalPeer::test", command);
        // The order is fixed: owner, type and version, and for a notification also the data and
        // the changed names. COUpdateRequest carries no data.
        r << owner(7) << type << key;
        if (data)
            r << *data << std::vector<std::string>{"Lesson"};
        Request received = ScriptedObjectPeers::asReceived(r);
        received.setDestination(Endpoint(TWString(host), 7000));
        return received;
    }
    static std::string storedLesson()
    {
        // A new proxy reads what is stored, so a value held only in some other proxy's memory does
        // not count.
        CachedObjectProxy reader(owner(7), "AGData");
        return std::string((*reader.getData(7, true))["Lesson"].toString());
    }
};

TEST_F(CachedObjectSync, CrcMatchesAnIndependentStorageWriter)
{
    // The checksum runs over the entries in key order, each a counted name and a tagged value: 6
    // for text, 12 for a dictionary with its count. The outermost dictionary adds neither tag nor
    // count, so an empty one is the CRC of no bytes at all. Capitals sort first, which gives
    // Lesson, a, b.
    const std::string script =
        "import sys, zlib\n"
        "def cu(n):\n"
        "    assert n < 0xFE\n"
        "    return bytes([n])\n"
        "def text(s):\n"
        "    b = s.encode()\n"
        "    return cu(len(b)) + b\n"
        "def value(v):\n"
        "    if isinstance(v, dict):\n"
        "        return bytes([12]) + cu(len(v)) + b''.join(text(k) + value(v[k]) for k in sorted(v))\n"
        "    return bytes([6]) + text(v)\n"
        "d = {'b': {'z': '1', 'a': 'two'}, 'a': 'x', 'Lesson': 'hello'}\n"
        "print(zlib.crc32(b''.join(text(k) + value(d[k]) for k in sorted(d))))\n"
        "print(zlib.crc32(b''))\n";
    const std::vector<std::string> lines = splitLines(runPython(script));
    ASSERT_EQ(lines.size(), 2u);
    // The entries are given out of order, so equal results also show that the order of insertion
    // does not matter.
    VDictionary inner({{"z", IVariant("1")}, {"a", IVariant("two")}});
    VDictionary data({{"b", IVariant(inner)}, {"a", IVariant("x")}, {"Lesson", IVariant("hello")}});
    EXPECT_EQ(std::to_string(cachedObjectCrc(data)), lines[0]);
    EXPECT_EQ(std::to_string(cachedObjectCrc(VDictionary())), lines[1]);
}

TEST_F(CachedObjectSync, ChangesReachAnotherClientThroughTheService)
{
    startStandin();
    open("file", "first");
    setAndUpload("AGData", 42, "Lesson", "hello");
    // The last number is the version the client held, 0 for an object the service has not seen.
    EXPECT_EQ(logged("CachedObjectProxy::merge2 AGData 42 0"), 1u);
    // Both files must be gone after a successful upload; a file left behind would be merged again.
    EXPECT_FALSE(fs::exists(cco() + "/cop.wrk"));
    EXPECT_FALSE(fs::exists(cco() + "/cop.log"));
    statusEvents();

    // Another folder and back-end act as a second client. It has no local copy, so the value can
    // only come from the service.
    open("sqlite", "second");
    CachedObjectProxy proxy(owner(42), "AGData");
    const CountedPointer<VDictionary> data = proxy.getData(42, false);
    EXPECT_EQ((*data)["Lesson"].toString(), "hello");
    // The second number is the version given by the service, and no local changes are pending.
    EXPECT_EQ(proxy.key(), (CachedObjectVersion{42, 1, 0, 0}));
    EXPECT_EQ(statusEvents(), (std::vector<StatusEvent>{{"AGData", 42, 0}}));

    // Loaded again with the version held: nothing changes.
    EXPECT_TRUE(proxy.loadObject(42, true));
    // The second load sends the held version 1. The dictionary obtained earlier is still the
    // proxy's own and keeps its value.
    EXPECT_EQ(logged("CachedObjectProxy::load2 AGData 42 1"), 1u);
    EXPECT_EQ((*data)["Lesson"].toString(), "hello");
}

TEST_F(CachedObjectSync, NotOnServerWithoutVersionIsInStep)
{
    startStandin();
    open("file");
    store("AGData", 7, "Lesson", "local");
    statusEvents();
    CachedObjectProxy proxy(owner(7), "AGData");
    proxy.getData(7, true);
    // The service has no such object and the copy never got a version from it, so this is no loss:
    // the load succeeds, the local value stays and the status posted is 0.
    EXPECT_TRUE(proxy.loadObject(7, true));
    EXPECT_EQ((*proxy.data())["Lesson"].toString(), "local");
    EXPECT_EQ(statusEvents(), (std::vector<StatusEvent>{{"AGData", 7, 0}}));
}

TEST_F(CachedObjectSync, CrcMismatchRetriesOnceWholeThenMarksCorrupt)
{
    // Each load2 answers with checksum 12345, which appears as 0x3039 in the log messages checked
    // below.
    startStandin("[Fault.CachedObjectProxy.load2]\nResult = 12345\n");
    open("file");
    setAndUpload("AGData", 7, "Lesson", "one");
    statusEvents();
    LogCapture log;
    CachedObjectProxy proxy(owner(7), "AGData");
    proxy.getData(7, true);
    const std::size_t before = logged("CachedObjectProxy::load2");
    EXPECT_FALSE(proxy.loadObject(7, true));
    // One call loads with the held version and one asks for the whole document. A second mismatch
    // ends the attempt, so a lasting fault cannot loop.
    EXPECT_EQ(logged("CachedObjectProxy::load2") - before, 2u);
    EXPECT_EQ(logged("CachedObjectProxy::load2 AGData 7 0"), 2u);
    EXPECT_TRUE(log->contains("Incremental load failed.  Retrying whole document. server crc = 0x3039"));
    EXPECT_TRUE(log->contains("Corrupt AGData data detected for user 7, server crc = 0x3039, local crc = 0x"));
    // The mismatched data is not accepted as current, so the proxy still asks to be loaded.
    EXPECT_TRUE(proxy.needsLoad());
    // Just one event, -1, is posted for both attempts; the first mismatch is not reported by
    // itself.
    EXPECT_EQ(statusEvents(), (std::vector<StatusEvent>{{"AGData", 7, -1}}));
}

TEST_F(CachedObjectSync, MergeFaultsTable)
{
    struct Case {
        const char* name;
        const char* fault;
        bool result;
        std::uint32_t generation;
        int status;
        bool copyKept;
        bool saved;
    };
    // Code 2059 makes the client save the whole object with save2, and it ends at generation 1.
    // Code 2054 counts as handled (true), but the local copy is removed and the status is -1. With
    // another exception or a dropped connection the result is false and the status 1, and the copy
    // stays for a later attempt.
    const std::vector<Case> cases = {
        {"not on the server", "Exception = 2059", true, 1, 0, true, true},
        {"stale", "Exception = 2054", true, 0, -1, false, false},
        {"other failure", "Exception = 1", false, 0, 1, true, false},
        {"dropped", "Drop = 1", false, 0, 1, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startStandin(std::string("[Fault.CachedObjectProxy.merge2]\n") + c.fault + "\n");
        // The folders m0 to m3 keep a copy or journal of one case from reaching the next.
        open("file", "m" + std::to_string(n++));
        store("AGData", 7, "Lesson", "one");
        statusEvents();
        CachedObjectProxy proxy(owner(7), "AGData");
        EXPECT_EQ(proxy.mergeObject(7), c.result);
        EXPECT_EQ(proxy.key().generation, c.generation);
        EXPECT_EQ(logged("CachedObjectProxy::save2") > 0, c.saved);
        EXPECT_EQ(fs::exists(objectFile("AGData", 7)), c.copyKept);
        const auto events = statusEvents();
        ASSERT_FALSE(events.empty());
        // Only the last event is compared, since a merge may post others before its outcome.
        EXPECT_EQ(events.back().status, c.status);
        // After save2 the service has the whole object, so no changed names may remain to be
        // merged.
        if (c.saved) {
            EXPECT_TRUE(proxy.changedKeys().empty());
        }
        m_standin.reset();
    }
}

TEST_F(CachedObjectSync, ServiceThatLostOrRewoundTheObjectResetsIt)
{
    struct Case {
        const char* name;
        bool otherClientWrites;
        std::uint32_t ccoVersion;
        std::size_t entries;
    };
    // In the first case nobody writes the object again, so it ends empty at version 0. In the
    // second another client has made it anew, so the result is version 1 with that client's single
    // entry.
    for (const Case& c : {Case{"lost", false, 0, 0}, Case{"rewound", true, 1, 1}}) {
        SCOPED_TRACE(c.name);
        startStandin();
        open("file", std::string("a-") + c.name);
        setAndUpload("AGData", 7, "Lesson", "one");
        // The second upload brings this client to version 2, above anything the new service will
        // hold.
        setAndUpload("AGData", 7, "Lesson2", "two");
        // The service starts again without the object; another client may make it anew.
        startStandin();
        if (c.otherClientWrites) {
            open("file", std::string("b-") + c.name);
            setAndUpload("AGData", 7, "Other", "b");
        }
        // Reopening the first folder brings back its copy at version 2, now ahead of the service.
        open("file", std::string("a-") + c.name);
        CachedObjectProxy proxy(owner(7), "AGData");
        proxy.getData(7, true);
        ASSERT_EQ(proxy.key(), (CachedObjectVersion{7, 2, 0, 0}));
        statusEvents();
        EXPECT_TRUE(proxy.loadObject(7, true));
        // The second number falls from 2 to the service's 0 or 1, and the fourth rises to 1. As
        // the fourth is compared first, the reset copy counts as newer than the old one despite
        // its lower version, and can replace it.
        EXPECT_EQ(proxy.key(), (CachedObjectVersion{7, c.ccoVersion, 0, 1}));
        EXPECT_EQ(proxy.data()->size(), c.entries);
        EXPECT_EQ(proxy.data()->contains("Other"), c.otherClientWrites);
        EXPECT_EQ(statusEvents(), (std::vector<StatusEvent>{{"AGData", 7, 0}}));
        CachedObjectProxy reader(owner(7), "AGData");
        reader.getData(7, true);
        // The reset has reached the stored copy as well; otherwise the next proxy would start from
        // version 2 again.
        EXPECT_EQ(reader.key(), proxy.key());
    }
}

TEST_F(CachedObjectSync, MergeWithoutChangesSendsNothing)
{
    startStandin();
    open("file");
    CachedObjectProxy proxy(owner(7), "AGData");
    // With no changed names there is nothing to merge: the call returns true, and the prefix below
    // shows that not even a load was sent.
    EXPECT_TRUE(proxy.mergeObject(7));
    EXPECT_EQ(logged("CachedObjectProxy::"), 0u);
}

TEST_F(CachedObjectSync, JournalBatchMergesEachObjectOnce)
{
    startStandin();
    open("file");
    // Offline, so the changes gather in the journal and go out as one batch.
    m_online = false;
    store("AGData", 7, "Lesson", "one");
    store("AGData", 7, "Lesson2", "two");
    store("ConfigData", 7, "k", "v");
    store("AGData", 8, "Lesson", "eight");
    // A flag-1 record drops the earlier records of its object.
    appendRecord(cco() + "/cop.log", 1, "AGData", 8);
    m_online = true;
    // With true the batch is finished on return, so the counts below need no waiting.
    ACachedObjectProxy::startUpload(true);
    // Two records of the same object lead to one merge, which carries both changes.
    EXPECT_EQ(logged("CachedObjectProxy::merge2 AGData 7"), 1u);
    EXPECT_EQ(logged("CachedObjectProxy::merge2 ConfigData 7"), 1u);
    // The flag-1 record comes after the ordinary one for user 8 and cancels it. Its position
    // matters, as it affects earlier records only.
    EXPECT_EQ(logged("CachedObjectProxy::merge2 AGData 8"), 0u);
    EXPECT_FALSE(fs::exists(cco() + "/cop.wrk"));
    EXPECT_FALSE(fs::exists(cco() + "/cop.log"));
    EXPECT_FALSE(ACachedObjectProxy::retryPending());
}

TEST_F(CachedObjectSync, DamagedJournalKeepsTheRecordsReadAndRefusesUnsafeTypes)
{
    startStandin();
    open("file");
    m_online = false;
    store("AGData", 7, "Lesson", "one");
    // The planted type would lead out of the store's folder if it were used as a path.
    appendRecord(cco() + "/cop.log", 0, "../../escape", 7);
    appendRecord(cco() + "/cop.log", 0, "ConfigData", 7);
    m_online = true;
    LogCapture log;
    ACachedObjectProxy::startUpload(true);
    EXPECT_TRUE(log->contains("corrupt CachedObjectProxy Logfile"));
    // The record read before the bad one is still merged, so damage further on does not lose it.
    EXPECT_EQ(logged("CachedObjectProxy::merge2 AGData 7"), 1u);
    // These two paths lie one and two levels above the store's folder, where the planted type
    // could have ended up.
    EXPECT_FALSE(fs::exists(m_base + "/cache/escape"));
    EXPECT_FALSE(fs::exists(m_base + "/escape"));
    // The damaged batch is not kept, so it cannot come up again at each later upload.
    EXPECT_FALSE(fs::exists(cco() + "/cop.wrk"));
}

TEST_F(CachedObjectSync, FailedMergeOfAFreshJournalNotifiesPeers)
{
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh journal" : "left-over work file");
        startStandin("[Fault.CachedObjectProxy.merge2]\nException = 1\n");
        open("file", fresh ? "fresh" : "leftover");
        LocalPeerGroup::setDefaultGroupName("test");
        // A new group for each round, so notified holds this round's messages only. The store is
        // then taken down and sharing started again to fetch this group from the factory.
        m_peers = std::make_shared<ScriptedObjectPeers>();
        ACachedObjectProxy::deinitialize();
        ACachedObjectProxy::startSharing();
        m_online = false;
        store("AGData", 7, "Lesson", "one");
        store("ConfigData", 7, "k", "v");
        // Imitates an upload that was cut short: its journal had already been renamed to the work
        // file.
        if (!fresh)
            fs::rename(cco() + "/cop.log", cco() + "/cop.wrk");
        m_online = true;
        ACachedObjectProxy::startUpload(true);
        // A failed merge does not end the batch; the second object is tried as well.
        EXPECT_EQ(logged("CachedObjectProxy::merge2"), 2u);
        // The work file stays after a failure, so its records are there for the retry.
        EXPECT_TRUE(fs::exists(cco() + "/cop.wrk"));
        std::vector<std::string> types;
        // Copied by value, because extracting moves the read position.
        for (Request r : m_peers->notified) {
            EXPECT_EQ(r.commandName(), "COUpdateNotify2");
            NumberedName who;
            std::string type;
            r >> who >> type;
            types.push_back(type);
        }
        // Peers hear of a change once, when its fresh journal fails. A left-over work file sends
        // nothing.
        EXPECT_EQ(types, fresh ? (std::vector<std::string>{"AGData", "ConfigData"}) : std::vector<std::string>());
        EXPECT_TRUE(ACachedObjectProxy::retryPending());
        // Otherwise the retry timer could fire during the next round and add calls to its count.
        ACachedObjectProxy::cancelRetry();
        m_standin.reset();
    }
}

TEST_F(CachedObjectSync, FailedUploadArmsOneRetryThatASuccessRemoves)
{
    // Declared before the installed clock, which refers to it and is therefore removed first. It
    // is atomic because the timer's worker may read it from another thread.
    std::atomic<std::int64_t> now{1000000};
    const ScopedInstall<TWTimer::Clock> clock(&TWTimer::setClock, TWTimer::Clock([&now] { return now.load(); }));
    startStandin("[Fault.CachedObjectProxy.merge2]\nException = 1\n");
    open("file");
    m_online = false;
    store("AGData", 7, "Lesson", "one");
    m_online = true;
    ACachedObjectProxy::startUpload(true);
    EXPECT_TRUE(ACachedObjectProxy::retryPending());
    EXPECT_EQ(logged("CachedObjectProxy::merge2"), 1u);

    // The service mends; the retry fires 300 s later and the loop succeeds.
    startStandin();
    // 299 s is one short of the delay; the further second reaches 300 and makes the retry due.
    now += 299;
    TWTimer::wakeWorker();
    now += 1;
    TWTimer::wakeWorker();
    EXPECT_TRUE(m_standin->waitFor("CachedObjectProxy::merge2 AGData 7"));
    // Polled, since the retry runs on another thread and clears its state only after the service
    // has answered.
    EXPECT_TRUE(waitUntil([] { return !ACachedObjectProxy::retryPending(); }));
    EXPECT_TRUE(waitUntil([this] { return !fs::exists(cco() + "/cop.wrk"); }));
}

TEST_F(CachedObjectSync, StartingOnlineUploadsTheJournalAndNetworkChangesToo)
{
    startStandin();
    m_online = false;
    open("file");
    store("AGData", 7, "Lesson", "one");
    m_online = true;
    // The same folder is opened again, this time online during initialization, so the journal left
    // above is found and uploaded without a call from the test.
    open("file", "client", true);
    EXPECT_TRUE(m_standin->waitFor("CachedObjectProxy::merge2 AGData 7"));
    // The service sees the merge before the client removes its files, so their removal needs a
    // wait of its own.
    EXPECT_TRUE(waitUntil([this] { return !fs::exists(cco() + "/cop.wrk") && !fs::exists(cco() + "/cop.log"); }));

    // Going offline for the write leaves the record in the journal until the notification prompts
    // an upload.
    m_online = false;
    store("ConfigData", 7, "k", "v");
    m_online = true;
    NetApp::notifier().notify(NameAtomTable::intern("NetworkStatusChange"));
    EXPECT_TRUE(m_standin->waitFor("CachedObjectProxy::merge2 ConfigData 7"));
}

TEST_F(CachedObjectSync, OfflineDoesNothing)
{
    open("file");
    store("AGData", 7, "Lesson", "one");
    CachedObjectProxy proxy(owner(7), "AGData");
    // With false the load may ask the service, but being offline it posts no status and raises no
    // failure.
    proxy.getData(7, false);
    // An upload while offline is skipped, not failed: the journal stays and no retry is armed.
    ACachedObjectProxy::startUpload(true);
    EXPECT_TRUE(fs::exists(cco() + "/cop.log"));
    EXPECT_FALSE(ACachedObjectProxy::retryPending());
    EXPECT_TRUE(statusEvents().empty());
}

// --- Peers ---

TEST_F(CachedObjectSync, PeerUpdateRequestAnswersOnlyANewerCopy)
{
    joinScriptedGroup();
    EXPECT_EQ(m_peers->callbacks, (std::vector<TWString>{"COUpdateRequest", "COUpdateNotify2"}));
    // The stored copy is {7, 0, 1, 0}. Only the asker at 0.0.0 is behind it. An equal version gets
    // no data, and {7, 0, 0, 1} is ahead because its fourth number is higher.
    const std::vector<std::pair<CachedObjectVersion, bool>> cases = {
        {{7, 0, 0, 0}, true}, {{7, 0, 1, 0}, false}, {{7, 0, 2, 0}, false}, {{7, 0, 0, 1}, false}};
    for (const auto& [asked, newer] : cases) {
        SCOPED_TRACE(std::string(versionText(asked)));
        Request r = fromPeer("COUpdateRequest", asked, "127.0.0.1");
        ASSERT_TRUE(ACachedObjectProxy::onPeerDispatchCallback(r));
        // The callback writes its answer into the request it was given, which is then turned round
        // and read as the asker would read it.
        Request reply = ScriptedObjectPeers::asReceived(r);
        bool answer = false;
        // The reply opens with a yes or no. Version, data and changed names follow only after a
        // yes, so reading on after a no would run past the end.
        reply >> answer;
        EXPECT_EQ(answer, newer);
        if (answer) {
            CachedObjectVersion key;
            VDictionary data;
            std::vector<std::string> changed;
            reply >> key >> data >> changed;
            EXPECT_EQ(key, (CachedObjectVersion{7, 0, 1, 0}));
            EXPECT_EQ(data["Lesson"].toString(), "local");
            EXPECT_EQ(changed, std::vector<std::string>{"Lesson"});
        }
    }
}

TEST_F(CachedObjectSync, PeerNonMembersAreRefused)
{
    joinScriptedGroup();
    Request asking = fromPeer("COUpdateRequest", CachedObjectVersion{7, 0, 0, 0}, "127.0.0.9");
    try {
        ACachedObjectProxy::onPeerDispatchCallback(asking);
        ADD_FAILURE() << "answered";
    } catch (const IException& e) {
        // A request from a non-member is refused with an exception, while a notification from one,
        // below, is logged and counts as handled.
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.message(), "ACachedObjectProxy::COUpdateRequest - Not Authorized");
    }
    LogCapture log;
    const VDictionary theirs({{"Lesson", IVariant("intruder")}});
    // This version is newer than the stored one, so membership alone keeps it from replacing the
    // copy.
    Request notify = fromPeer("COUpdateNotify2", CachedObjectVersion{7, 5, 0, 3}, "127.0.0.9", &theirs);
    EXPECT_TRUE(ACachedObjectProxy::onPeerDispatchCallback(notify));
    EXPECT_TRUE(log->contains("Ignored COUpdateNotify2 from 127.0.0.9, not a member"));
    EXPECT_EQ(storedLesson(), "local");
    // A member naming a type that is not a plain name is refused before anything is touched.
    const std::vector<std::string> before = {readAll(objectFile("AGData", 7))};
    for (const char* command : {"COUpdateRequest", "COUpdateNotify2"}) {
        SCOPED_TRACE(command);
        // The sender is a member and the version is newer, so only the type can stop it. As a path
        // it would lead back into the folder of the existing object, whose file is therefore
        // compared before and after.
        Request unsafe = fromPeer(command, CachedObjectVersion{7, 9, 0, 9}, "127.0.0.1", &theirs, "../cco/AGData");
        try {
            ACachedObjectProxy::onPeerDispatchCallback(unsafe);
            ADD_FAILURE() << "accepted";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 3);
        }
    }
    EXPECT_EQ(readAll(objectFile("AGData", 7)), before[0]);
    Request other("LocalPeer::test", "LoginUpdateRequest");
    // A command the store does not handle gives false and no exception.
    EXPECT_FALSE(ACachedObjectProxy::onPeerDispatchCallback(other));
}

TEST_F(CachedObjectSync, PeerNotifyReplacesAnOlderOrEqualCopyOnly)
{
    joinScriptedGroup();
    // The cases build on one another, starting from 0.0.1. Version 0.0.0 is ignored, an equal
    // 0.0.1 replaces the copy, and 0.2.0 replaces it again. Accepting an equal version differs
    // from COUpdateRequest, which sends nothing for one.
    const std::vector<std::tuple<CachedObjectVersion, std::string, std::string>> cases = {
        {{7, 0, 0, 0}, "older", "local"}, {{7, 0, 1, 0}, "equal", "equal"}, {{7, 2, 0, 0}, "newer", "newer"}};
    for (const auto& [key, value, expected] : cases) {
        SCOPED_TRACE(value);
        const VDictionary theirs({{"Lesson", IVariant(value)}});
        Request r = fromPeer("COUpdateNotify2", key, "127.0.0.1", &theirs);
        // True means the command was handled; it does not tell whether the copy was taken.
        EXPECT_TRUE(ACachedObjectProxy::onPeerDispatchCallback(r));
        EXPECT_EQ(storedLesson(), expected);
    }
}

TEST_F(CachedObjectSync, PeerGroupSyncTakesANewerCopyAndReSyncsAfterFailures)
{
    joinScriptedGroup();
    // The first member answers, the second fails by returning false and the third by throwing, so
    // both kinds of failure come after a good answer.
    m_peers->memberList = {Endpoint("127.0.0.1", 7000), Endpoint("127.0.0.2", 7001), Endpoint("127.0.0.3", 7002)};
    std::vector<std::uint16_t> asked;
    m_peers->script = [&asked](const Endpoint& member, Request& r) {
        asked.push_back(member.port());
        if (member.port() == 7001)
            return false;
        if (member.port() == 7002)
            throw IException(3079, "unreachable");
        NumberedName who;
        std::string type;
        CachedObjectVersion key;
        // The question is read in the order it was written: owner, type, version.
        r >> who >> type >> key;
        // Clears the question, so the reply starts with its yes or no instead of following the old
        // values.
        r.resetBuffer();
        r << true << CachedObjectVersion{7, 4, 0, 0} << VDictionary({{"Lesson", IVariant("peer")}})
          << std::vector<std::string>{};
        return true;
    };
    CachedObjectProxy proxy(owner(7), "AGData");
    proxy.getData(7, true);
    proxy.syncCacheFromGroup();
    // Every member is asked in list order; neither a good answer nor a failure ends the round.
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{7000, 7001, 7002}));
    // A call to a member may take long, and holding the store's lock meanwhile would block other
    // threads that need it.
    EXPECT_FALSE(m_peers->lockHeldDuringInvoke);
    EXPECT_EQ(proxy.key(), (CachedObjectVersion{7, 4, 0, 0}));
    // Two members failed, but the group is synchronised once for the whole round.
    EXPECT_EQ(m_peers->syncs, 1);
    // The peer's newer copy is written to the store as well as taken into the proxy.
    EXPECT_EQ(storedLesson(), "peer");
}

TEST_F(CachedObjectSync, PeerStatusOneForAnEmptyNeverLoadedObjectIsMinusOne)
{
    joinScriptedGroup();
    CachedObjectProxy empty(owner(9), "AGData");
    empty.getData(9, true);
    statusEvents();
    // User 9 has no data and no version, so the 1 passed in is posted as -1.
    empty.postStatus(9, 1);
    CachedObjectProxy loaded(owner(7), "AGData");
    loaded.getData(7, true);
    // The copy of user 7 holds a value, although the service has never given it a version, and
    // that is enough for the 1 to be posted unchanged.
    loaded.postStatus(7, 1);
    EXPECT_EQ(statusEvents(), (std::vector<StatusEvent>{{"AGData", 9, -1}, {"AGData", 7, 1}}));
}

} // namespace
