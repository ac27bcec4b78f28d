// The e-mail client over tw-standin: its boxes, the queued work on the "Email"
// worker and what it posts, replies and forwards, offline marks, start-up and
// shutdown, and the scripts' "sendMessageAsync".
#include "EmailFixture.h"

#include "foundation/IException.h"
#include "ovo/NativeInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// The flag is set to 4, the same value that ReplyAndForwardRules later expects on the message made
// from this one. The body is given directly through `setMessage`, so nothing has to be fetched for
// it.
EmailMessagePtr emailWith(const TWString& subject, const TWString& body, const EmailAddress& from,
                          const std::vector<EmailAddress>& to)
{
    EmailMessagePtr m = makeCounted<EmailMessage>();
    m->setSubject(subject);
    m->setMessage(body);
    m->setFrom(from);
    m->setToList(to);
    m->setMessageFlag(4);
    return m;
}

} // namespace

// The suite is named as the client; its own namespace keeps the name apart from TW's.
namespace emailclienttests {

// Each TEST_F body belongs to a class derived from this fixture, so a bare `EmailClient` inside a
// test means the fixture. The client under test therefore has to be written `TW::EmailClient`.
class EmailClient : public EmailFixture {};

TEST_F(EmailClient, ReplyAndForwardRules)
{
    const EmailAddress ann(11), ben(12), cy(13);
    struct Case {
        const char* name;
        bool forward;
        bool all;
        TWString sourceSubject;
        std::vector<EmailAddress> sourceTo;
        // `ownTo` is what the new message holds before the call; `to` is the whole list expected
        // after it, in order.
        std::vector<EmailAddress> ownTo;
        TWString subject;
        std::vector<EmailAddress> to;
    };
    // A forward keeps the new message's own recipients: {cy} stays {cy} although the source went
    // to ben. A plain reply appends the sender, so {cy} becomes {cy, ann}. A reply to all replaces
    // the list with the source's, so in the last row cy is dropped, and ann, already listed, is
    // not added twice. "Hi" is shorter than the prefix itself, so the check for an existing prefix
    // must cope with a subject that short.
    const std::vector<Case> cases = {
        {"forward adds the prefix", true, false, "Lunch", {ben}, {cy}, "FWD: Lunch", {cy}},
        {"forward keeps an exact prefix", true, false, "FWD: Lunch", {ben}, {}, "FWD: Lunch", {}},
        {"forward of two characters", true, false, "Hi", {ben}, {}, "FWD: Hi", {}},
        {"forward: another letter case gets the prefix", true, false, "Fwd: x", {}, {}, "FWD: Fwd: x", {}},
        {"reply adds the prefix and the sender", false, false, "Lunch", {ben}, {cy}, "RE: Lunch", {cy, ann}},
        {"reply keeps an exact prefix", false, false, "RE: Lunch", {ben}, {}, "RE: Lunch", {ann}},
        {"reply: another letter case gets the prefix", false, false, "re: x", {ben}, {}, "RE: re: x", {ann}},
        {"reply to all adds the sender", false, true, "Lunch", {ben, cy}, {}, "RE: Lunch", {ben, cy, ann}},
        {"reply to all: the sender is there already", false, true, "Lunch", {ben, ann}, {cy}, "RE: Lunch",
         {ben, ann}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmailMessagePtr source = emailWith(c.sourceSubject, "a", ann, c.sourceTo);
        EmailMessage made;
        made.setToList(c.ownTo);
        EXPECT_TRUE(c.forward ? made.makeForward(*source) : made.makeReplyTo(*source, c.all));
        EXPECT_EQ(made.subject(), c.subject);
        EXPECT_EQ(made.toList(), c.to);
        // Two carriage returns, then the source's body.
        EXPECT_EQ(made.body(), TWString("\r\ra"));
        // Two returns and one letter make 3, so no line feed or terminator is counted in the body.
        EXPECT_EQ(made.body().size(), 3u);
        // The new message must count as loaded, since asking an unloaded message for its text
        // queues a fetch from the service, as NewHeadersLoadAndSaveDrafts shows.
        EXPECT_TRUE(made.messageLoaded());
        EXPECT_EQ(made.messageFlag(), 4);
    }
}

TEST_F(EmailClient, AddressEquality)
{
    EmailAddress a(5);
    EmailAddress b(5);
    EXPECT_EQ(a, b);
    // The id alone does not decide equality: both addresses still have id 5, and this one flag
    // makes them differ.
    b.m_extraFlag = true;
    EXPECT_NE(a, b);
    // An address built from names has id 0 until a lookup supplies the real one.
    EXPECT_EQ(EmailAddress("x", "y").m_id, 0);
}

// Walks through the client's life in order: refused without a login, created after one, refused
// again after `Shutdown`, and available once the mark is cleared.
TEST_F(EmailClient, InstanceNeedsALoginAndEndsAtShutdown)
{
    startEmail(std::string(), false);
    // Ends any session still open, so that the first `instance()` call surely runs without a
    // login.
    IAdmin::instance().endSession();
    try {
        TW::EmailClient::instance();
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), IAdmin::NotLoggedIn);
        EXPECT_EQ(e.message(), "Not logged in");
    }
    ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
    TW::EmailClient* client = TW::EmailClient::instance();
    // Repeated calls give the same object, which is how the tests can fetch the client anew
    // wherever they need it.
    EXPECT_EQ(client, TW::EmailClient::instance());
    EXPECT_EQ(client->getId(), EmailAddress(1001));
    EXPECT_TRUE(client->getAddrBook().empty());

    TW::EmailClient::Shutdown();
    try {
        // alice is still logged in here, so the refusal comes from the shutdown mark alone. That
        // is why the code is 5 and not `NotLoggedIn`.
        TW::EmailClient::instance();
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_EQ(e.message(), "Attempting to create an email client after email is shutdown.");
    }
    // Message work is dropped while shut down.
    EXPECT_FALSE(TW::EmailClient::queue([] {}));
    TW::EmailClient::clearShutdown();
    // No new login is made before this call: `Shutdown` ended the client but left the session in
    // place.
    EXPECT_NE(TW::EmailClient::instance(), nullptr);
}

TEST_F(EmailClient, BoxesAndDrafts)
{
    startEmail();
    TW::EmailClient* client = TW::EmailClient::instance();
    EXPECT_FALSE(client->hasUnreadItems(0));
    // A box number with no box behind it gives an empty box instead of an exception.
    EXPECT_TRUE(client->getBox(7).empty());
    // `newMessage` files the draft in box 2 by itself and fills in the sender from the logged-in
    // user.
    const EmailMessagePtr draft = client->newMessage();
    EXPECT_EQ(draft->from(), EmailAddress(1001));
    EXPECT_EQ(draft->avatarInfo(), (std::vector<std::int32_t>{3, 1, 4, 1, 5, 9, 2, 120}));
    EXPECT_EQ(draft->messageFlag(), 1);
    EXPECT_EQ(client->getBox(2), EmailBox{draft});
    // A fresh draft counts as unread, while the empty box 0 above does not.
    EXPECT_TRUE(client->hasUnreadItems(2));

    // A message not in the drafts: appended to the outbox, nothing removed.
    const EmailMessagePtr loose = makeCounted<EmailMessage>();
    EXPECT_TRUE(client->queueForSend(loose));
    EXPECT_EQ(client->getBox(1), EmailBox{loose});
    EXPECT_EQ(client->getBox(2), EmailBox{draft});
    // A null message is refused and leaves no entry behind: the outbox check below finds just
    // `loose` and `draft`, in the order they were queued.
    EXPECT_FALSE(client->queueForSend(EmailMessagePtr()));
    EXPECT_TRUE(client->queueForSend(draft));
    EXPECT_TRUE(client->getBox(2).empty());
    EXPECT_EQ(client->getBox(1), (EmailBox{loose, draft}));

    const EmailMessagePtr other = client->newMessage();
    client->discardDraft(other);
    EXPECT_TRUE(client->getBox(2).empty());
}

TEST_F(EmailClient, BatchSendMovesOnlyWhenTheServiceAgrees)
{
    struct Case {
        const char* name;
        const char* extra;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"true", "", true},
        {"false", "[Fault.Email.batchSendMail]\nResult = 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEmail(c.extra);
        TW::EmailClient* client = TW::EmailClient::instance();
        const EmailMessagePtr m = client->newMessage();
        // The recipient's id shows up in the logged request, where "1 1002" is one message
        // followed by its recipient.
        m->addTo(EmailAddress(1002));
        client->queueForSend(m);
        client->batchSend();
        // `batchSend` only queues the work, so the boxes and the posted result can be checked only
        // after the worker has run it.
        ASSERT_TRUE(drainEmailWorker());
        const std::vector<IVariant> posted = takePosted("EmailClient", "BatchSend");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].type(), IVariant::TBool);
        EXPECT_EQ(posted[0].toBool(), c.ok);
        // On a false answer the message stays in the outbox, box 1, ready for another attempt. On
        // true it moves to box 3, so it is in one of the two boxes and not in both.
        EXPECT_EQ(client->getBox(1).size(), c.ok ? 0u : 1u);
        EXPECT_EQ(client->getBox(3).size(), c.ok ? 1u : 0u);
        EXPECT_EQ(m_standin->countOf("Email::batchSendMail 1 1002"), 1u);
        // Ends the client so that the next case starts with empty boxes. The first case leaves one
        // message in box 3, and the second expects 0 there.
        TW::EmailClient::Shutdown();
        TW::EmailClient::clearShutdown();
    }
}

TEST_F(EmailClient, NewHeadersLoadAndSaveDrafts)
{
    startEmail();
    TW::EmailClient* client = TW::EmailClient::instance();
    client->retrieveNewHeaders();
    ASSERT_TRUE(drainEmailWorker());
    const std::vector<IVariant> headers = takePosted("EmailClient", "NewHeaders");
    ASSERT_EQ(headers.size(), 1u);
    // The posted value is the number of headers received, and it matches the size of the inbox.
    EXPECT_EQ(headers[0].toInt(), 2);
    const EmailBox inbox = client->getBox(0);
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_TRUE(client->hasUnreadItems(0));

    // Asking for a body not loaded queues its load and answers the empty text.
    const EmailMessagePtr first = inbox[0];
    // The empty answer is not an error. The text arrives later through the worker, and the "Load"
    // message tells listeners when to ask again.
    EXPECT_EQ(first->message(), "");
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_TRUE(first->messageLoaded());
    EXPECT_EQ(first->message(), "Page 12, all of it.");
    // The avatar numbers come with the body, in the same load.
    EXPECT_EQ(first->avatarInfo(), (std::vector<std::int32_t>{2, 7, 1, 8}));
    const std::vector<IVariant> loaded = takePosted("EmailMessage", "Load");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].type(), IVariant::TObject);
    // Loaded once only.
    first->load();
    ASSERT_TRUE(drainEmailWorker());
    // Still one request after `message()` and a further `load()`. `countOf` also matches the
    // beginning of a line, as the logged request goes on with its arguments.
    EXPECT_EQ(m_standin->countOf("Email::retrieveMsg"), 1u);

    client->newMessage();
    client->saveDrafts();
    ASSERT_TRUE(drainEmailWorker());
    // The line holds the user's id and the number of drafts. No recipients follow because this
    // draft has none.
    EXPECT_EQ(m_standin->countOf("Email::saveDrafts 1001 1"), 1u);

    // Offline: nothing asked, nothing posted.
    goOffline();
    client->retrieveNewHeaders();
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_TRUE(takePosted("EmailClient", "NewHeaders").empty());
    // The one request counted here is the online one from the start of the test.
    EXPECT_EQ(m_standin->countOf("Email::retrieveHeaders"), 1u);
}

TEST_F(EmailClient, MarksOnlineAndOffline)
{
    startEmail();
    // `before` is the message's state ahead of the mark and `value` the state asked for. A null
    // `command` means that no request may be sent.
    struct Case {
        const char* name;
        bool online;
        bool deleted;
        bool before;
        bool value;
        bool changedOffline;
        const char* command;
    };
    // Online, each mark sends its own request and `changedOffline` stays false. Offline, the flag
    // is set only if the mark changes something: unread to read sets it, read to read does not.
    const std::vector<Case> cases = {
        {"read online", true, false, false, true, false, "Email::markMsgRead 1001 501"},
        {"unread online", true, false, true, false, false, "Email::markMsgUnread 1001 501"},
        {"deleted online", true, true, false, true, false, "Email::markMsgDeleted 1001 501"},
        {"undeleted online", true, true, true, false, false, "Email::markMsgUndeleted 1001 501"},
        {"read offline, was unread", false, false, false, true, true, nullptr},
        {"read offline, was read", false, false, true, true, false, nullptr},
        {"deleted offline, was not", false, true, false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is copied into the lambda because the query stays installed after the loop,
        // until TearDown resets it, and by then `cases` no longer exists.
        NetApp::setOnlineQuery([online = c.online] { return online; });
        const std::size_t before = serviceRequests("Email::").size();
        const EmailMessagePtr m = makeCounted<EmailMessage>();
        m->setId(501);
        c.deleted ? m->setDeleted(c.before) : m->setRead(c.before);
        c.deleted ? m->markDeleted(c.value, 1001) : m->markRead(c.value, 1001);
        ASSERT_TRUE(drainEmailWorker());
        // The mark takes effect on the message itself whether or not the service could be told.
        EXPECT_EQ(c.deleted ? m->deleted() : m->read(), c.value);
        EXPECT_EQ(m->changedOffline(), c.changedOffline);
        const std::vector<std::string> lines = serviceRequests("Email::");
        if (c.command) {
            // ASSERT stops the test here if nothing was logged, since `back()` on an empty vector
            // is undefined.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.command);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
}

TEST_F(EmailClient, ResolveByIdOrByNames)
{
    startEmail();
    struct Case {
        const char* name;
        EmailAddress address;
        bool ok;
        std::int32_t id;
        TWString display;
        const char* request;
    };
    // Has the id and both names but no display name. The display name stays empty after `resolve`,
    // which shows that nothing was fetched.
    EmailAddress complete(1002);
    complete.m_lookupName1 = "bob";
    complete.m_lookupName2 = "bob-b";
    // The id is tried when it is there, otherwise the two names, and both names are needed. A
    // failed lookup leaves the address as it was: id 99 stays 99.
    const std::vector<Case> cases = {
        {"by id", EmailAddress(1002), true, 1002, "Bob B.", "Email::queryUserData 1002"},
        {"unknown id", EmailAddress(99), false, 99, "", "Email::queryUserData 99"},
        {"by names", EmailAddress("bob", "bob-b"), true, 1002, "Bob B.", "Email::queryUserID bob bob-b"},
        {"unknown names", EmailAddress("no", "one"), false, 0, "", "Email::queryUserID no one"},
        {"id and both names: nothing asked", complete, true, 1002, "", nullptr},
        {"one name only: nothing asked", EmailAddress("bob", ""), false, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = serviceRequests("Email::").size();
        EmailAddress a = c.address;
        // No drain follows: with this argument the lookup is finished, and the address filled, by
        // the time `resolve` returns.
        EXPECT_EQ(a.resolve(true), c.ok);
        EXPECT_EQ(a.m_id, c.id);
        EXPECT_EQ(a.m_displayName, c.display);
        const std::vector<std::string> lines = serviceRequests("Email::");
        if (c.request) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.request);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
}

TEST_F(EmailClient, SendAndTheScriptsSendMessageAsync)
{
    startEmail();
    LogCapture log;
    // Through the scripts' sender, as the program installs it.
    ScopedInstall<NativeInterface::EmailSender> sender(&NativeInterface::setEmailSender,
                                                       NativeInterface::EmailSender(&sendMessageAsync));
    // The names are looked up before the call returns, so unknown ones give false at once and no
    // send is queued.
    EXPECT_FALSE(sendMessageAsync("no", "one", "Hi", "x"));
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(m_standin->countOf("Email::sendMail"), 0u);
    EXPECT_TRUE(takePosted("EmailMessage", "Send").empty());

    EXPECT_TRUE(sendMessageAsync("bob", "bob-b", "Hi", "See you"));
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(m_standin->countOf("Email::sendMail 1001 1002"), 1u);
    std::vector<IVariant> sent = takePosted("EmailMessage", "Send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].toBool());
    // The message was in no box.
    EXPECT_TRUE(TW::EmailClient::instance()->getBox(1).empty());
    EXPECT_TRUE(TW::EmailClient::instance()->getBox(2).empty());

    const EmailMessagePtr m = makeCounted<EmailMessage>();
    // This message has no recipients, yet the online send still posts a result. The offline one
    // posts nothing, which leaves the single "Send" counted below.
    m->send();
    ASSERT_TRUE(drainEmailWorker());
    goOffline();
    m->send();
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(takePosted("EmailMessage", "Send").size(), 1u);
    // Three for the three messages that got as far as sending: bob's, then `m` online and `m`
    // offline. The call with unknown names adds none.
    EXPECT_EQ(log->countOf("Using deprecated interface!"), 3u);
}

TEST_F(EmailClient, UnreachableServiceLogsAndPostsNothing)
{
    startEmail("[Fault.Email.batchSendMail]\nDrop = 1\n");
    LogCapture log;
    TW::EmailClient* client = TW::EmailClient::instance();
    client->queueForSend(client->newMessage());
    client->batchSend();
    // The drain succeeds after the failed request, so the exception ended that piece of work and
    // not the worker.
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_TRUE(takePosted("EmailClient", "BatchSend").empty());
    // Without an answer the message stays in the outbox, just as with a false one.
    EXPECT_EQ(client->getBox(1).size(), 1u);
    EXPECT_TRUE(log->contains("IException"));
}

TEST_F(EmailClient, BodyReadWhileTheWorkerLoadsIt)
{
    startEmail();
    TW::EmailClient* client = TW::EmailClient::instance();
    client->retrieveNewHeaders();
    ASSERT_TRUE(drainEmailWorker());
    const EmailBox inbox = client->getBox(0);
    ASSERT_FALSE(inbox.empty());
    const EmailMessagePtr m = inbox[0];
    m->load();
    std::atomic<bool> ran{false};
    // Queued behind the load, so once `ran` is true the load has finished. The lambda holds a
    // reference to a local, so the test must not return before it has run; the loop below waits
    // for that.
    ASSERT_TRUE(TW::EmailClient::queue([&ran] { ran = true; }));
    // The main thread reads while the worker writes body, flag and numbers.
    do {
        const TWString body = m->body();
        // A reader sees either no body or the whole of it, never a part.
        EXPECT_TRUE(body.empty() || body == "Page 12, all of it.");
        // The results are ignored on purpose: these calls only have to touch the same fields while
        // the worker is writing them.
        m->avatarInfo();
        m->messageLoaded();
    } while (!ran);
    EXPECT_TRUE(m->messageLoaded());
    EXPECT_EQ(m->body(), "Page 12, all of it.");
}

} // namespace emailclienttests
