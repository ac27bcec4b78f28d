#pragma once
// What the administration client's tests share: a fresh cache folder, the server key
// of tests/data/standin, a peer group of the test's own, and the client's process-wide
// state ended after each test.
#include "foundation/AppLog.h"
#include "foundation/ScopedInstall.h"
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/IAdmin.h"
#include "support/StandinPeer.h"
#include "support/TempDir.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TWTest {

// Members of the test's choosing; what is sent to them is kept, and with network set
// the requests really go to the members' endpoints.
class RecordingLoginPeers : public TW::ILoginPeers {
public:
    TW::TWString interfaceName() override { return "LocalPeer::test"; }
    void members(std::vector<TW::Endpoint>& out) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        out = memberList;
    }
    void invokeToMembers(const TW::Request& request, const std::function<bool(TW::Request&)>& reply) override
    {
        std::vector<TW::Endpoint> list;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            asked.push_back(request);
            list = memberList;
        }
        // Each member in turn, as the local group does: one that cannot be reached is skipped.
        for (const TW::Endpoint& member : list) {
            try {
                const TW::ConnectionPtr connection = TW::NetApp::connMgr().getConnection(
                    member, true, TW::LocalPeerGroup::getConnectionTimeout());
                if (!connection || !connection->connected())
                    continue;
                TW::Request copy(request);
                copy.setTimeout(5);
                copy.invoke(connection, true, true);
                if (reply && reply(copy))
                    return;
            } catch (const TW::IException&) {
            }
        }
    }
    void invokeToMembersAsync(const TW::Request& request) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        notified.push_back(request);
    }
    void addCallback(const TW::TWString& command, TW::PeerDispatchCallback) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        callbacks.push_back(command);
    }
    void removeCallback(const TW::TWString&) override {}
    void leave() override { left = true; }

    std::size_t notifiedCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return notified.size();
    }

    std::mutex m_lock;
    std::vector<TW::Endpoint> memberList;
    std::vector<TW::Request> asked;
    std::vector<TW::Request> notified;
    std::vector<TW::TWString> callbacks;
    bool left = false;
};

class AdminFixture : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        std::ifstream key(std::string(TW_TEST_DATA_DIR) + "/standin/server-pub.der", std::ios::binary);
        TW::NetSecurity::setPublicKey(
            std::string((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>()));
        m_peers = std::make_shared<RecordingLoginPeers>();
        m_savedFactory = TW::IAdmin::setPeersFactory([this](const TW::TWString&) { return m_peers; });
    }
    // The client's process-wide state as a process starts: no client, cache or peers, and
    // claims allowed (the next test's uploads go through).
    void TearDown() override
    {
        TW::IAdmin::deinitialize();
        TW::IAdmin::resetShutdownForTests();
        TW::IAdmin::setPeersFactory(m_savedFactory);
        TW::IAdmin::setClock({});
        TW::IAdmin::serverTimeSkew(0);
        TW::LocalPeerGroup::setDefaultGroupName("");
        TW::NetApp::shutdown();
        TempDir::TearDown();
    }

    // A stand-in with the standard users and the extra INI lines, and the network
    // layer pointed at it.
    void startStandin(const std::string& extra = std::string())
    {
        m_standin = std::make_unique<StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra);
        TW::NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
        ASSERT_TRUE(TW::NetApp::realInit());
    }
    void openCache() { TW::IAdmin::initialize(TW::TWString(m_dir)); }
    void joinPeers()
    {
        TW::LocalPeerGroup::setDefaultGroupName("test");
        TW::IAdmin::initPeerGroup();
    }
    std::string cacheFile() const { return m_dir + "/cache/login.xcf"; }

    std::unique_ptr<StandinPeer> m_standin;
    std::shared_ptr<RecordingLoginPeers> m_peers;
    TW::IAdmin::PeersFactory m_savedFactory;
};

} // namespace TWTest
