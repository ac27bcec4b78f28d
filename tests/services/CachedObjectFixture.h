/*
 * SetUp swaps the store's process-wide peer-group factory and online query for lambdas that read
 * this fixture's members, and TearDown puts the saved ones back after the store is down. A test
 * calls open, repeatedly if it needs another folder or back-end, and then works through proxies,
 * the raw files or the journal helpers. Because both lambdas capture the fixture, the store must
 * be deinitialized before the fixture goes away. Posted status messages pile up in a shared
 * dispatcher, so tests call statusEvents once to discard old ones and again to read those under
 * test.
 */
#pragma once
// What the cached-object tests share: a store opened in a folder of the test's own on
// either back-end, a scripted peer group, the status events posted, and the store's
// process-wide state taken down after each test.
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/NameAtom.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/CachedObjectProxy.h"
#include "services/IAdmin.h"
#include "support/StandinPeer.h"
#include "support/TempDir.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace TWTest {

// Members of the test's choosing. invokeMember hands the request, as a member would
// receive it, to the script, whose reply the caller then reads.
class ScriptedObjectPeers : public TW::ICachedObjectPeers {
public:
    using Script = std::function<bool(const TW::Endpoint& member, TW::Request& received)>;

    TW::TWString interfaceName() override { return "LocalPeer::test"; }
    void members(std::vector<TW::Endpoint>& out) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        out = memberList;
    }
    bool isMember(const TW::Endpoint& member) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const TW::Endpoint& m : memberList)
            if (m == member)
                return true;
        return false;
    }
    bool invokeMember(const TW::Endpoint& member, TW::Request& request) override
    {
        // Once set, the flag stays set, so a test can check a whole series of calls afterwards.
        lockHeldDuringInvoke = lockHeldDuringInvoke || TW::ACachedObjectProxy::lock().heldByCurrentThread();
        // The script runs outside m_lock, so it may call members or isMember without deadlock.
        // With no script, or when it returns false, the caller's request is left as it was.
        TW::Request received = asReceived(request);
        if (!script || !script(member, received))
            return false;
        request = asReceived(received);
        return true;
    }
    void invokeToMembersAsync(const TW::Request& request) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Nothing is sent. The copy is already positioned for reading, so a test can extract the
        // values directly.
        notified.push_back(asReceived(request));
    }
    void addCallback(const TW::TWString& command, TW::PeerDispatchCallback) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        callbacks.push_back(command);
    }
    void removeCallback(const TW::TWString&) override {}
    void sync() override { ++syncs; }
    void leave() override { left = true; }

    // The message as the other side reads it: finished, positioned at its first value.
    static TW::Request asReceived(const TW::Request& sent)
    {
        TW::Request copy(sent);
        copy.finalize(false);
        copy.seekToBody();
        return copy;
    }

    // Guards the three lists below inside the methods; tests fill and read those lists directly,
    // without it.
    std::mutex m_lock;
    std::vector<TW::Endpoint> memberList;
    std::vector<TW::Request> notified;
    std::vector<TW::TWString> callbacks;
    Script script;
    int syncs = 0;
    bool left = false;
    bool lockHeldDuringInvoke = false;
};

struct StatusEvent {
    std::string type;
    std::uint32_t who = 0;
    int status = 0;
    // Compares type, user and status together, so tests can compare whole event lists with their
    // order.
    friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
};

class CachedObjectFixture : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        std::ifstream key(std::string(TW_TEST_DATA_DIR) + "/standin/server-pub.der", std::ios::binary);
        TW::NetSecurity::setPublicKey(
            std::string((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>()));
        m_peers = std::make_shared<ScriptedObjectPeers>();
        // The group name is ignored and m_peers is read at each call, so a test may put in a new
        // group and start sharing again.
        m_savedFactory = TW::ACachedObjectProxy::setPeersFactory([this](const TW::TWString&) { return m_peers; });
        m_savedOnline = TW::NetApp::setOnlineQuery([this] { return m_online.load(); });
        // Discards whatever earlier tests left in the process-wide dispatcher.
        statusEvents();
    }
    void TearDown() override
    {
        // Comes first, while the factory and the online query the store may still call are in
        // place.
        TW::ACachedObjectProxy::deinitialize();
        TW::ThreadManager::ClearPolicy("singleton");
        TW::ACachedObjectProxy::setPeersFactory(m_savedFactory);
        TW::NetApp::setOnlineQuery(m_savedOnline);
        TW::LocalPeerGroup::setDefaultGroupName("");
        TW::IAdmin::deinitialize();
        TW::IAdmin::resetShutdownForTests();
        m_standin.reset();
        TW::NetApp::shutdown();
        TempDir::TearDown();
    }

    // Opens the store in a new folder below the test's with the back-end named; offline
    // meanwhile unless asked, so that no upload starts behind the test's back.
    void open(const std::string& backend, const std::string& folder = "client", bool uploadAtStart = false)
    {
        const bool online = m_online;
        // With m_online true and uploadAtStart false the store starts offline and m_online is true
        // again afterwards. With m_online false, uploadAtStart has no effect.
        m_online = online && uploadAtStart;
        // Lets a test open repeatedly; naming a folder used before reopens the files left there.
        TW::ACachedObjectProxy::deinitialize();
        m_base = m_dir + "/" + folder;
        TW::IAdmin::initialize(TW::TWString(m_base));
        TW::ConfigFile config;
        config.setValue("CachedObject", "type", TW::IVariant(backend));
        TW::ACachedObjectProxy::initialize(&config);
        m_online = online;
    }
    std::string cco() const { return m_base + "/cache/cco"; }
    std::string objectFile(const std::string& type, std::uint32_t who) const
    {
        // The path comes from the store itself; a file is there only with the file back-end.
        return std::string(TW::ACachedObjectProxy::objectFile(TW::TWString(type), who));
    }

    void startStandin(const std::string& extra = std::string())
    {
        m_standin = std::make_unique<StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra);
        TW::NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
        // A failed assertion returns from this helper only, and leaves m_online as it was.
        ASSERT_TRUE(TW::NetApp::realInit());
        m_online = true;
    }

    static TW::NumberedName owner(std::uint32_t who) { return TW::NumberedName{static_cast<std::int32_t>(who), "IUser"}; }

    // Writes one value through a proxy and persists it (offline: no upload).
    static void store(const std::string& type, std::uint32_t who, const std::string& name, const std::string& value)
    {
        TW::CachedObjectProxy proxy(owner(who), TW::TWString(type));
        // The stored copy is loaded before the change, since persisting from a version behind the
        // stored one discards the changes.
        proxy.getData(who, true);
        proxy.setData(who, TW::TWString(name), TW::IVariant(value));
        proxy.persist();
    }

    static std::string readAll(const std::string& file)
    {
        // A file that cannot be opened reads as an empty string, for which journal returns no
        // records.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The journal's records.
    static std::vector<TW::CachedObjectJournalRecord> journal(const std::string& file)
    {
        TW::MemStorage in(readAll(file), false);
        // Must match the setting in appendRecord, or the numbers would be read in another form
        // than they were written.
        in.setCompact(true);
        std::vector<TW::CachedObjectJournalRecord> records;
        // The journal carries no record count; records follow one another to the end of the file.
        while (in.position() < in.size()) {
            TW::CachedObjectJournalRecord r;
            in >> r;
            records.push_back(r);
        }
        return records;
    }
    // Bypasses the store, so tests can plant flags and types that a proxy would not write.
    static void appendRecord(const std::string& file, std::uint8_t flag, const std::string& type, std::uint32_t who)
    {
        TW::MemStorage out(true);
        out.setCompact(true);
        TW::CachedObjectJournalRecord r;
        r.flag = flag;
        r.type = type;
        r.who = who;
        r.owner = owner(who);
        out << r;
        // The temporary stream is closed at the end of this statement, so the record is in the
        // file when the helper returns.
        std::ofstream(file, std::ios::binary | std::ios::app) << out.buffer();
    }

    // The status events posted since the last call.
    static std::vector<StatusEvent> statusEvents()
    {
        TW::ThreadMessageList messages;
        // Takes every waiting message, so those skipped below are gone too.
        TW::ThreadMessageDispatcher::instance().takeAll(messages);
        std::vector<StatusEvent> events;
        for (const auto& m : messages) {
            if (m->source() != TW::NameAtomTable::intern("Super") || m->name() != TW::NameAtomTable::intern("ccoStatus"))
                continue;
            const auto event = m->value().toDictionary();
            events.push_back({std::string(event->find("type")->toString()),
                              static_cast<std::uint32_t>(event->find("iuserOid")->toInt()),
                              event->find("status")->toInt()});
        }
        return events;
    }

    std::unique_ptr<StandinPeer> m_standin;
    std::shared_ptr<ScriptedObjectPeers> m_peers;
    TW::ACachedObjectProxy::PeersFactory m_savedFactory;
    TW::NetApp::OnlineQuery m_savedOnline;
    // Read by the proxy's pool threads through the online query.
    std::atomic<bool> m_online = false;
    // Follows the latest open, and cco with it.
    std::string m_base;
};

} // namespace TWTest
