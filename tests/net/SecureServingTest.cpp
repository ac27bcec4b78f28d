// Secure requests on a served connection, in both serving modes: the tool's servant
// "NetSecurity" takes the negotiated key, 'X' messages are read through it and
// answered enciphered, and a message under another key drops the connection.
#include "NetSecurityServant.h"
#include "SecureTestSupport.h"
#include "ServingSupport.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

// A manager serving "Echo" and "NetSecurity" (with the key pair's private half) on one
// end of a socket pair, and a client connection on the other end.
class SecureServing {
public:
    SecureServing(int maxThreads, const RsaKeyPair& pair)
    {
        NetApp::setMaxThreads(maxThreads);
        NetSecurity::setPublicKey(pair.publicDer());
        m_manager = std::make_unique<ConnectionManager>();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<NetSecurityServant>(readAll(pair.pem()))));
        m_manager->addConnection(m_peer.connection, true);
        client = makeCounted<Connection>(ISocket(::dup(m_peer.fd())), false, Endpoint("127.0.0.1", 4000),
                                         Endpoint("127.0.0.1", 5000));
        client->setMayConnect(false);
        client->setTimeout(10);
    }
    SecureServing(const SecureServing&) = delete;
    SecureServing& operator=(const SecureServing&) = delete;
    ~SecureServing()
    {
        client->disconnect();
        m_peer.closePeer();
        m_manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setMaxThreads(-1);
        NetSecurity::setPublicKey(std::string());
    }

    // A secure echo; secureReply tells whether the answer came enciphered.
    std::string echo(const std::string& text, bool* secureReply = nullptr)
    {
        std::unique_ptr<Request> r(client->createRequest("Echo", "echo"));
        r->setSecure(true);
        *r << text;
        r->invoke(true, true);
        if (secureReply)
            *secureReply = r->isSecure();
        std::string back;
        *r >> back;
        return back;
    }
    std::string key() { return dynamic_cast<DefaultSecureAlgorithm&>(client->secureAlgorithm()).key(); }
    bool serverClosed() { return m_peer.connection && !m_peer.connection->socketValid(); }

    ConnectionPtr client;

private:
    SocketPairPeer m_peer;
    std::unique_ptr<ConnectionManager> m_manager;
};

std::string secureServingMode(int maxThreads)
{
    return maxThreads < 1 ? "a thread per connection" : "pooled";
}

} // namespace

TEST(SecureRequest, ServedConnectionsAnswerEnciphered)
{
    for (const int bits : {512, 2048}) {
        RsaKeyPair pair(bits);
        for (const int mode : {-1, 4}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + secureServingMode(mode));
            SecureServing serving(mode, pair);
            bool secureReply = false;
            EXPECT_EQ(serving.echo("first", &secureReply), "first");
            EXPECT_TRUE(secureReply);
            const std::string key = serving.key();
            EXPECT_EQ(serving.echo("second", &secureReply), "second");
            EXPECT_TRUE(secureReply);
            // The same key: the second request did not negotiate.
            EXPECT_EQ(serving.key(), key);
        }
    }
}

TEST(SecureRequest, ServedConnectionRefusesOtherKeys)
{
    RsaKeyPair pair(1024);
    RsaKeyPair other(1024);
    struct Case {
        const char* name;
        bool negotiate; // first a proper negotiation, then the client's key is swapped
        const RsaKeyPair& clientKey;
        int code;
    };
    const Case cases[] = {
        // The server cannot open the key: it answers 0.
        {"the session key under another server key", false, other, NetError::KeyNegotiation},
        // The server has no key for the connection: it cannot read the message and drops the connection.
        {"a secure message without a negotiation", false, pair, NetError::NoResponse},
        // The server's key does not open the message: the same.
        {"a secure message under another session key", true, pair, NetError::NoResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecureServing serving(4, pair);
        NetSecurity::setPublicKey(c.clientKey.publicDer());
        if (c.negotiate) {
            EXPECT_EQ(serving.echo("first"), "first");
        }
        if (c.code != NetError::KeyNegotiation)
            serving.client->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>());
        EXPECT_EQ(thrownBy([&] { serving.echo("second"); }).code(), c.code);
        EXPECT_EQ(serving.serverClosed(), c.code == NetError::NoResponse);
    }
}
