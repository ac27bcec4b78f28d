// Who holds a served connection, in every serving mode: a servant whose request is
// answered with an exception, a servant that turns the connection it was called on
// around and asks its caller back (who answers with an exception), each followed by the
// client closing. Every holder takes its own reference, so nothing is released twice
// (the address sanitizer's build sees it), and the connection's place is free again
// once its end is served. A raw pointer never becomes a holder by construction.
#include "LimitedServing.h"
#include "foundation/CountedBody.h"
#include "net/Connection.h"
#include "wire/NetError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <type_traits>

#include <sys/ioctl.h>

using namespace TW;
using namespace TWTest;

namespace {

// A holder is made from a raw pointer only by name: adopt (a reference the caller
// hands over) or share (one of its own).
static_assert(!std::is_constructible_v<ConnectionPtr, Connection*>);
static_assert(!std::is_convertible_v<Connection*, ConnectionPtr>);
static_assert(!std::is_constructible_v<RequestConnectionPtr, IRequestConnection*>);

// One rule per case: the address may hold one connection, so a new one from it is served
// only once the server let go of the one before.
ServingRules oneConnectionPerHost()
{
    ServingRules rules;
    rules.perHost = 1;
    return rules;
}

// "Turn" "around" (one-way): takes the connection it came on, as the client's side of
// it, and asks the caller "Turn" "ping" over it.
class TurningServant : public Interface {
public:
    TurningServant() : Interface("Turn") {}
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "around")
            return false;
        try {
            const ConnectionPtr client = turnedAround(request);
            Request ping("Turn", "ping", RequestConnectionPtr(client));
            ping.setTimeout(30);
            ping.invoke(true, true);
        } catch (const IException& e) {
            answeredCode.store(e.code());
        }
        done.store(true);
        return true;
    }
    std::atomic<int> answeredCode{0};
    std::atomic<bool> done{false};
};

// "Late" "replyThenAsk" (bool ask, bool back): answers with a text too large for the
// system's buffers, then takes the connection as the client's side, tells the caller
// "Late" "asked" (one-way) over it when asked to, and turns it back into a served one
// when asked to. The layer's own reply afterwards finds the served side gone.
class ReplyingTurner : public Interface {
public:
    ReplyingTurner() : Interface("Late") {}
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "replyThenAsk")
            return false;
        bool ask = false;
        bool back = false;
        *request >> ask >> back;
        const ConnectionPtr served = dynamicShare<Connection>(request->connection());
        request->resetBuffer();
        *request << std::string(textNoBufferHolds(), 'r');
        request->send();
        try {
            const ConnectionPtr client = ConnectionManager::instance()->transformToClient(served);
            if (ask) {
                Request asked("Late", "asked", RequestConnectionPtr(client));
                asked << std::string("after the reply");
                asked.sendOneWay();
            }
            if (back)
                ConnectionManager::instance()->transformToServer(client);
        } catch (const IException& e) {
            answeredCode.store(e.code());
        }
        return true;
    }
    std::atomic<int> answeredCode{0};
};

} // namespace

TEST(ConnectionOwnership, AnExceptionAnsweredThenTheClientClosingEndsTheConnectionInEveryServingMode)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        LimitedServer server(mode, oneConnectionPerHost());
        const char* hosts[] = {"127.0.0.7", "127.0.0.8", "127.0.0.9"};
        for (const char* host : hosts) {
            LimitedClient client(server.port(), host);
            Request fail("Echo", "fail");
            fail << std::int32_t(NetError::UnknownInterface) << std::string("Turn::ping not found");
            ASSERT_TRUE(client.sendRequest(fail));
            const auto answer = client.readMessage(60000);
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->isException());
        }
        // Each closed: every address's one place is free again.
        for (const char* host : hosts)
            EXPECT_TRUE(eventually([&] { return LimitedClient(server.port(), host).pings(); }));
    }
}

TEST(ConnectionOwnership, AConnectionTurnedAroundByItsServantIsHeldByEachHolderOnceInEveryServingMode)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        LimitedServer server(mode, oneConnectionPerHost());
        const auto turning = makeCounted<TurningServant>();
        ConnectionManager::registerInterface(InterfacePtr(turning));
        {
            LimitedClient client(server.port(), "127.0.0.10");
            Request around("Turn", "around");
            client.StreamEnd::sendRequest(around, false);
            // The server asks back; the caller has no such servant and says so.
            auto ping = client.readMessage(60000);
            ASSERT_TRUE(ping);
            EXPECT_EQ(ping->commandName(), "ping");
            ping->resetBuffer();
            *ping << IException(NetError::UnknownInterface, "Turn::ping not found");
            ping->finalize(false);
            ASSERT_TRUE(client.trySendBytes(ping->data(), ping->size()));
            ASSERT_TRUE(eventually([&] { return turning->done.load(); }));
        }
        EXPECT_EQ(turning->answeredCode.load(), NetError::UnknownInterface);
        EXPECT_TRUE(eventually([&] { return LimitedClient(server.port(), "127.0.0.10").pings(); }));
    }
}

// A servant that answers with a reply its reader has not taken yet and then turns the
// connection around (and back into a served one): the rest of the reply goes whole
// before anything of the connection turned around, the layer's own reply afterwards
// sends nothing, and a connection turned back is served, in every serving mode.
TEST(ConnectionOwnership, AReplyThatWaitsGoesBeforeTheRequestsOfTheConnectionTurnedAround)
{
    struct Case {
        const char* name;
        bool ask;
        bool back;
    };
    const Case cases[] = {
        {"turned around, a request sent", true, false},
        {"turned around, a request sent, turned back", true, true},
        {"turned around and back at once", false, true},
    };
    for (const LimitedMode& mode : kLimitedModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
            LimitedServer server(mode, ServingRules());
            const auto turner = makeCounted<ReplyingTurner>();
            ConnectionManager::registerInterface(InterfacePtr(turner));
            LimitedClient client(server.port(), "127.0.0.11", kSmallReceiveBuffer);
            Request ask("Late", "replyThenAsk");
            ask << c.ask << c.back;
            ASSERT_TRUE(client.sendRequest(ask));
            // The reply stands still before it is read: the system holds no more of it, the
            // rest waits on this side.
            const auto queued = [&] {
                int bytes = 0;
                ::ioctl(client.fd(), FIONREAD, &bytes);
                return bytes;
            };
            ASSERT_TRUE(eventually([&] {
                const int before = queued();
                return before > 0 && sweptTwice() && queued() == before;
            }));
            EXPECT_GT(drainMessage(client), textNoBufferHolds()) << "the reply did not come whole";
            if (c.ask) {
                auto asked = client.readMessage(60000);
                ASSERT_TRUE(asked) << "nothing came after the reply";
                EXPECT_EQ(asked->commandName(), "asked");
                std::string text;
                *asked >> text;
                EXPECT_EQ(text, "after the reply");
            }
            if (c.back) {
                // Served again, and nothing stray came before the answer.
                EXPECT_TRUE(client.echoes("served again"));
                EXPECT_TRUE(client.echoes("and again"));
            } else {
                // The servant let its side go: nothing but the end follows.
                EXPECT_TRUE(client.closedByServer());
            }
            EXPECT_EQ(turner->answeredCode.load(), 0);
            ConnectionManager::unregisterInterface("Late");
        }
    }
}
