// The e-mail natives against tw-standin's "Email" (tests/data/standin/email.ini),
// alice signed in: boxes and drafts, message ids, one load, marks, replies and
// forwards, the values for no message, the one-call send, and the failures.
#include "NativeTestSupport.h"
#include "services/EmailFixture.h"

#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace emailnativestests {

using namespace TW;
using namespace TWTest;
using NativesTest::Natives;

using MailParty = std::pair<std::int32_t, std::string>;

// Runs the mail natives in an interpreter of its own, on top of the client and service that
// EmailFixture provides. Messages cross as int ids, 0 meaning none, and strings, arrays and
// objects come back as ints that the helpers here turn into C++ values. Client natives go through
// Natives::one and none, message natives through message(), which leaves its answer in n->slots
// until the next call. Requests to the service run on a worker, so a test calls startEmail first
// and drains the worker before it looks at requests, posted events or loaded text.
class EmailNatives : public EmailFixture {
protected:
    void SetUp() override
    {
        // The interpreter is made after the base fixture is up and released before the base is
        // taken down, so it never outlives what the base holds.
        EmailFixture::SetUp();
        n = std::make_unique<Natives>();
    }
    void TearDown() override
    {
        n.reset();
        EmailFixture::TearDown();
    }

    std::vector<std::int32_t> ints(std::int32_t array) const
    {
        const ObjectEntry* e = n->vm->entryOf(array);
        // The expectation records the failure but does not return, and gtest's ASSERT cannot be
        // used in a function that returns a value. The check is therefore repeated to keep a bad
        // id from being dereferenced.
        EXPECT_TRUE(e && e->data && e->data->isArray());
        if (!e || !e->data || !e->data->isArray())
            return {};
        auto* a = static_cast<JArray*>(e->data);
        std::vector<std::int32_t> out(a->length());
        if (!out.empty())
            std::memcpy(out.data(), a->bytes(), out.size() * 4);
        return out;
    }
    // As the tests below use them, box 0 holds received messages, 1 those queued for sending, 2
    // the drafts and 3 those sent.
    std::vector<std::int32_t> box(int which) { return ints(n->one("com.tarnwick.EmailClient", "getBox", {which})); }
    MailParty party(std::int32_t object) const
    {
        // No object becomes -1 and "null", so that a comparison fails with a readable value and no
        // field is read from nothing.
        if (object == 0)
            return {-1, "null"};
        return {getObjectField(*n->vm, object, NameAtomTable::intern("m_id")),
                getObjectStringField(*n->vm, object, NameAtomTable::intern("m_displayName")).std()};
    }
    std::vector<MailParty> parties(std::int32_t array) const
    {
        std::vector<MailParty> out;
        // The array's elements are ints naming objects, so ints() reads them and party() looks up
        // each one.
        for (const std::int32_t object : ints(array))
            out.push_back(party(object));
        return out;
    }
    // Calls a message native directly and returns how many result slots it filled: 0 for none, 1
    // for a value in n->slots[0], -1 if the native was not found. The id goes in slot 0 and the
    // further arguments follow. Their number is not checked against the size of the slots.
    std::int32_t message(const char* method, std::int32_t id, const std::vector<std::int32_t>& more = {})
    {
        std::vector<std::int32_t> args{id};
        args.insert(args.end(), more.begin(), more.end());
        // Clearing the slots keeps an answer left by the previous call from passing for this
        // one's.
        std::fill(std::begin(n->slots), std::end(n->slots), 0);
        std::copy(args.begin(), args.end(), n->slots);
        const NativeInterface::NativeFunction* f = n->vm->natives().find(
            NameAtomTable::intern("com.tarnwick.EmailMessage"), NameAtomTable::intern(method));
        EXPECT_NE(f, nullptr) << method;
        // The native returns a pointer just past its last result, so the distance from the start
        // of the slots is the number of results.
        return f ? static_cast<std::int32_t>((*f)(n->vm->natives(), n->slots, n->vm->objectTable()) - n->slots) : -1;
    }
    std::string subjectOf(std::int32_t id)
    {
        // The slot holds an int naming a string, which has to be turned into text before another
        // call overwrites the slot.
        EXPECT_EQ(message("subject", id), 1);
        return n->vm->stringText(n->slots[0]).std();
    }
    // Fetches the headers and waits until they are in: the native only starts the work, the drain
    // lets the worker finish, and exactly one NewHeaders event must have been posted. Returns the
    // first of the two messages, or 0 if the inbox stayed empty.
    std::int32_t fetchInbox()
    {
        n->none("com.tarnwick.EmailClient", "RetrieveNewHeaders", {});
        EXPECT_TRUE(drainEmailWorker());
        EXPECT_EQ(takePosted("EmailClient", "NewHeaders").size(), 1u);
        const std::vector<std::int32_t> inbox = box(0);
        EXPECT_EQ(inbox.size(), 2u);
        return inbox.empty() ? 0 : inbox[0];
    }

    std::unique_ptr<Natives> n;
};

TEST_F(EmailNatives, BoxesDraftsAndTheSameIdForTheSameMessage)
{
    startEmail();
    EXPECT_EQ(party(n->one("com.tarnwick.EmailClient", "getId", {})), MailParty(1001, ""));
    EXPECT_TRUE(parties(n->one("com.tarnwick.EmailClient", "getAddrBook", {})).empty());
    // Box numbers outside the known ones, such as -1 and 7, answer like an empty box and do not
    // fail.
    for (const int which : {-1, 0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(which);
        EXPECT_TRUE(box(which).empty());
        EXPECT_EQ(n->one("com.tarnwick.EmailClient", "MailBoxHasUnreadItems", {which}), 0);
    }

    const std::int32_t draft = n->one("com.tarnwick.EmailClient", "newMessage", {});
    ASSERT_NE(draft, 0);
    // Asked twice on purpose: listing a box again must hand out the id the message already has.
    EXPECT_EQ(box(2), std::vector<std::int32_t>{draft});
    EXPECT_EQ(box(2), std::vector<std::int32_t>{draft});
    // A new draft counts as unread.
    EXPECT_EQ(n->one("com.tarnwick.EmailClient", "MailBoxHasUnreadItems", {2}), 1);
    EXPECT_EQ(message("from", draft), 1);
    EXPECT_EQ(party(n->slots[0]), MailParty(1001, ""));
    EXPECT_EQ(message("avatarInfo", draft), 1);
    EXPECT_EQ(ints(n->slots[0]), (std::vector<std::int32_t>{3, 1, 4, 1, 5, 9, 2, 120}));

    // Queued from the drafts; 0 queues nothing.
    n->none("com.tarnwick.EmailClient", "queueForSend", {0});
    EXPECT_TRUE(box(1).empty());
    // Queueing moves the draft: it leaves box 2 and appears in box 1 under the same id.
    n->none("com.tarnwick.EmailClient", "queueForSend", {draft});
    EXPECT_TRUE(box(2).empty());
    EXPECT_EQ(box(1), std::vector<std::int32_t>{draft});

    // A received message (not a draft) queued: appended, the drafts as they were.
    const std::int32_t received = fetchInbox();
    // This second draft shows that queueing a message which is not a draft takes nothing out of
    // the drafts.
    const std::int32_t other = n->one("com.tarnwick.EmailClient", "newMessage", {});
    n->none("com.tarnwick.EmailClient", "queueForSend", {received});
    EXPECT_EQ(box(1), (std::vector<std::int32_t>{draft, received}));
    EXPECT_EQ(box(2), std::vector<std::int32_t>{other});
    EXPECT_EQ(n->one("com.tarnwick.EmailClient", "MailBoxHasUnreadItems", {0}), 1);

    // A discarded draft is in no box: its id fails from then on, 0 does nothing.
    n->none("com.tarnwick.EmailClient", "discardDraft", {0});
    n->none("com.tarnwick.EmailClient", "discardDraft", {other});
    EXPECT_TRUE(box(2).empty());
    // Its id went when the ids were handed out again: the two received ones and the draft stay.
    EXPECT_EQ(n->vm->natives().handles().liveCount(), 3u);
    // An id whose message is gone fails like 4711, an id that was not handed out here. That
    // differs from 0, which is accepted as no message.
    EXPECT_TRUE(n->fails("com.tarnwick.EmailMessage", "subject", {other}));
    EXPECT_TRUE(n->fails("com.tarnwick.EmailClient", "queueForSend", {other}));
    EXPECT_TRUE(n->fails("com.tarnwick.EmailMessage", "read", {4711}));
    // The queued draft's id still works after the other draft was discarded.
    EXPECT_EQ(subjectOf(draft), "");
}

TEST_F(EmailNatives, NoMessageAnswersItsOwnValues)
{
    startEmail();
    // Here slots is the number of results, value the int expected in the first one, and array the
    // expected contents where the result is an array. Without a message the answers are loaded and
    // deleted but not read, empty texts, an empty recipient list, six zeros for the time and eight
    // for the avatar.
    struct Case {
        const char* method;
        std::vector<std::int32_t> more;
        std::int32_t slots;
        std::optional<std::int32_t> value;
        std::vector<std::int32_t> array;
    };
    const std::vector<Case> cases = {
        {"from", {}, 1, 0, {}},
        {"toList", {}, 1, std::nullopt, {}},
        {"addTo", {1002, 0}, 0, std::nullopt, {}},
        {"subject", {}, 1, std::nullopt, {}},
        {"setSubject", {0}, 0, std::nullopt, {}},
        {"message", {}, 1, std::nullopt, {}},
        {"setMessage", {0}, 0, std::nullopt, {}},
        {"messageLoaded", {}, 1, 1, {}},
        {"read", {}, 1, 0, {}},
        {"deleted", {}, 1, 1, {}},
        {"markRead", {1}, 0, std::nullopt, {}},
        {"markDeleted", {1}, 0, std::nullopt, {}},
        {"makeReplyTo", {0, 1}, 0, std::nullopt, {}},
        {"makeForward", {0}, 0, std::nullopt, {}},
        {"sentTime", {}, 1, std::nullopt, std::vector<std::int32_t>(6, 0)},
        {"avatarInfo", {}, 1, std::nullopt, std::vector<std::int32_t>(8, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_EQ(message(c.method, 0, c.more), c.slots);
        // Cases with an int are compared directly, and the two text natives are picked out by name
        // because they share an empty value with the array cases. A native without results is
        // checked by its slot count alone.
        if (c.value) {
            EXPECT_EQ(n->slots[0], *c.value);
        } else if (std::string(c.method) == "subject" || std::string(c.method) == "message") {
            EXPECT_EQ(n->vm->stringText(n->slots[0]), "");
        } else if (c.slots == 1) {
            EXPECT_EQ(ints(n->slots[0]), c.array);
        }
    }
    // Draining first gives a request that was queued by mistake the time to arrive, so that the
    // empty list below means something.
    ASSERT_TRUE(drainEmailWorker());
    // Nothing asked of the service.
    EXPECT_TRUE(serviceRequests("Email::").empty());
}

TEST_F(EmailNatives, OneLoadSentTimeAndMarks)
{
    startEmail();
    const std::int32_t homework = fetchInbox();
    EXPECT_EQ(subjectOf(homework), "Homework");
    // After the header fetch the subject is known but the text is not, so messageLoaded answers 0
    // at this point.
    EXPECT_EQ(message("messageLoaded", homework), 1);
    EXPECT_EQ(n->slots[0], 0);
    // Not loaded: the empty text and one load, however often it is asked. The worker
    // is held meanwhile, so that the load cannot end between the asks (a promise that
    // goes unkept on the way out lets it go too).
    std::promise<void> asked;
    // The job blocks the worker until the promise is kept. The future is shared because a plain
    // one can only be moved, which would make the lambda impossible to copy.
    ASSERT_TRUE(EmailClient::queue([done = asked.get_future().share()] { done.wait(); }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(message("message", homework), 1);
        EXPECT_EQ(n->vm->stringText(n->slots[0]), "");
    }
    // The promise must be kept before the drain, which would otherwise wait for a job that is
    // itself waiting for the promise.
    asked.set_value();
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(message("message", homework), 1);
    EXPECT_EQ(n->vm->stringText(n->slots[0]), "Page 12, all of it.");
    // Three asks while the worker was held and one after the load still add up to a single
    // request.
    EXPECT_EQ(m_standin->countOf("Email::retrieveMsg"), 1u);
    EXPECT_EQ(message("avatarInfo", homework), 1);
    EXPECT_EQ(ints(n->slots[0]), (std::vector<std::int32_t>{2, 7, 1, 8}));
    // Sent 1765000000, the tests' time zone UTC: 2025-12-06 05:46:40.
    EXPECT_EQ(message("sentTime", homework), 1);
    // Years count from 1900 and months from 0, so 125, 11, 6 is 6 December 2025.
    EXPECT_EQ(ints(n->slots[0]), (std::vector<std::int32_t>{125, 11, 6, 5, 46, 40}));
    EXPECT_EQ(message("from", homework), 1);
    EXPECT_EQ(party(n->slots[0]).first, 1002);
    EXPECT_EQ(message("toList", homework), 1);
    EXPECT_EQ(parties(n->slots[0]), std::vector<MailParty>{MailParty(1001, "")});

    // A mark is set through method and read back through flag, and request is the line the service
    // must have received last. Setting comes before clearing for both flags, so each step changes
    // something and the message ends up neither read nor deleted.
    struct Mark {
        const char* method;
        bool value;
        const char* flag;
        const char* request;
    };
    const std::vector<Mark> marks = {
        {"markRead", true, "read", "Email::markMsgRead 1001 501"},
        {"markRead", false, "read", "Email::markMsgUnread 1001 501"},
        {"markDeleted", true, "deleted", "Email::markMsgDeleted 1001 501"},
        {"markDeleted", false, "deleted", "Email::markMsgUndeleted 1001 501"},
    };
    for (const Mark& m : marks) {
        SCOPED_TRACE(m.request);
        EXPECT_EQ(message(m.method, homework, {m.value ? 1 : 0}), 0);
        // The request is sent by the worker, so without the drain the last entry could still be
        // the previous mark's.
        ASSERT_TRUE(drainEmailWorker());
        EXPECT_EQ(serviceRequests("Email::").back(), m.request);
        EXPECT_EQ(message(m.flag, homework), 1);
        EXPECT_EQ(n->slots[0], m.value ? 1 : 0);
    }

    // Nobody signed in: the mark is logged, the script sees nothing.
    LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    IAdmin::instance().endSession();
    // Counted after the session has ended, so that a larger number later could come only from the
    // two marks.
    const std::size_t before = serviceRequests("Email::").size();
    for (const char* method : {"markRead", "markDeleted"}) {
        SCOPED_TRACE(method);
        // No results and no exception here: the error is caught inside the native call and goes to
        // the log.
        EXPECT_EQ(message(method, homework, {1}), 0);
    }
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(serviceRequests("Email::").size(), before);
    std::size_t caught = 0;
    const std::vector<std::string> lines = log->lines();
    const std::vector<int> levels = log->levels();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Caught ") == std::string::npos)
            continue;
        // Counting before the checks makes the first caught line number 1, which has to name
        // markRead, since the marks were made in that order.
        ++caught;
        EXPECT_EQ(levels[i], LogLevel::Error);
        EXPECT_NE(lines[i].find("Interp"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("NativeInterface"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(caught == 1 ? "EmailMessage_markRead" : "EmailMessage_markDeleted"), std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find("Not logged in"), std::string::npos) << lines[i];
    }
    // Without this count the loop would also pass on a log that holds no caught error.
    EXPECT_EQ(caught, 2u);
}

TEST_F(EmailNatives, ReplyForwardAndBatchSendMovesTheSameIds)
{
    startEmail();
    const std::int32_t homework = fetchInbox();
    const std::int32_t reply = n->one("com.tarnwick.EmailClient", "newMessage", {});
    const std::int32_t forward = n->one("com.tarnwick.EmailClient", "newMessage", {});
    const std::int32_t ignored = n->one("com.tarnwick.EmailClient", "newMessage", {});

    // A reply takes the earlier message's sender, 1002, as its recipient and puts "RE: " before
    // the subject. A forward puts "FWD: " there and starts without recipients.
    EXPECT_EQ(message("makeReplyTo", reply, {homework, 0}), 0);
    EXPECT_EQ(subjectOf(reply), "RE: Homework");
    EXPECT_EQ(message("toList", reply), 1);
    EXPECT_EQ(parties(n->slots[0]).size(), 1u);
    EXPECT_EQ(parties(n->slots[0]).at(0).first, 1002);
    EXPECT_EQ(message("makeForward", forward, {homework}), 0);
    EXPECT_EQ(subjectOf(forward), "FWD: Homework");
    EXPECT_EQ(message("toList", forward), 1);
    EXPECT_TRUE(parties(n->slots[0]).empty());
    // 0 as the earlier message changes nothing.
    EXPECT_EQ(message("makeReplyTo", ignored, {0, 1}), 0);
    EXPECT_EQ(message("makeForward", ignored, {0}), 0);
    EXPECT_EQ(subjectOf(ignored), "");

    // The display name passed to addTo is kept and comes back in the recipient list.
    EXPECT_EQ(message("addTo", forward, {1002, n->str("Bob B.")}), 0);
    EXPECT_EQ(message("setMessage", forward, {n->str("Look at this")}), 0);
    EXPECT_EQ(message("toList", forward), 1);
    EXPECT_EQ(parties(n->slots[0]), std::vector<MailParty>{MailParty(1002, "Bob B.")});
    n->none("com.tarnwick.EmailClient", "queueForSend", {reply});
    // The reply is queued before the forward, and the sent box is expected to keep that order and
    // the same two ids.
    n->none("com.tarnwick.EmailClient", "queueForSend", {forward});
    n->none("com.tarnwick.EmailClient", "BatchSend", {});
    ASSERT_TRUE(drainEmailWorker());
    const std::vector<IVariant> sent = takePosted("EmailClient", "BatchSend");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].toBool());
    EXPECT_TRUE(box(1).empty());
    EXPECT_EQ(box(3), (std::vector<std::int32_t>{reply, forward}));
    // Both messages travel in one request, which carries their number, 2.
    EXPECT_EQ(m_standin->countOf("Email::batchSendMail 2"), 1u);

    // One draft is left to save, the one called ignored, because queueing took the other two out
    // of the drafts.
    n->none("com.tarnwick.EmailClient", "SaveDrafts", {});
    ASSERT_TRUE(drainEmailWorker());
    EXPECT_EQ(m_standin->countOf("Email::saveDrafts 1001 1"), 1u);
}

TEST_F(EmailNatives, SendMessageAsyncAndAnUnknownLoginSendsNothing)
{
    startEmail();
    // The program's sender, noting each answer.
    std::mutex lock;
    // The condition variable, the mutex above and the answers are declared before the sender that
    // refers to them, so they are destroyed after it has been taken out again.
    std::condition_variable done;
    std::vector<bool> answers;
    ScopedInstall<NativeInterface::EmailSender> sender(
        &NativeInterface::setEmailSender,
        NativeInterface::EmailSender([&](const TWString& a, const TWString& b, const TWString& s, const TWString& t) {
            // The sending is done before the lock is taken, so the test is not kept waiting on the
            // mutex while the service is being asked.
            const bool sentOk = sendMessageAsync(a, b, s, t);
            std::lock_guard<std::mutex> hold(lock);
            answers.push_back(sentOk);
            done.notify_all();
            return sentOk;
        }));
    struct Case {
        const char* login;
        const char* domain;
        bool sent;
    };
    // An unknown login answers false and a known one true. The failing case comes first, so the
    // sendMail count must still be 0 after it and 1 after the second.
    const std::vector<Case> cases = {{"nobody", "school", false}, {"bob", "bob-b", true}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.login);
        n->none("com.tarnwick.Email", "sendMessageAsync",
                {n->str(c.login), n->str(c.domain), n->str("Hi"), n->str("See you")});
        {
            std::unique_lock<std::mutex> hold(lock);
            // The condition looks at the number of answers, so an answer that arrives before the
            // wait begins is not missed: the first round waits for one, the second for two.
            done.wait(hold, [&] { return answers.size() == i + 1; });
            EXPECT_EQ(answers.back(), c.sent);
        }
        ASSERT_TRUE(drainEmailWorker());
        EXPECT_EQ(m_standin->countOf("Email::sendMail"), c.sent ? 1u : 0u);
    }
    EXPECT_EQ(m_standin->countOf("Email::queryUserID nobody school"), 1u);
    // The request carries ids and not the login: from 1001, the signed-in user, to 1002, which was
    // looked up for bob.
    EXPECT_EQ(m_standin->countOf("Email::sendMail 1001 1002"), 1u);
    // The message went from no box.
    EXPECT_TRUE(box(1).empty());
    EXPECT_TRUE(box(3).empty());
}

TEST_F(EmailNatives, AfterTheEmailShutdownEveryClientNativeFails)
{
    startEmail();
    // Made before the shutdown, so that the test holds an id which was valid and can watch it stop
    // working.
    const std::int32_t draft = n->one("com.tarnwick.EmailClient", "newMessage", {});
    TW::EmailClient::Shutdown();
    for (const char* method : {"getId", "getAddrBook", "getBox", "MailBoxHasUnreadItems", "newMessage", "discardDraft",
                               "queueForSend", "BatchSend", "RetrieveNewHeaders", "SaveDrafts"}) {
        SCOPED_TRACE(method);
        try {
            // The draft's id is passed to all ten methods, whether they take an argument or not,
            // because the failure must come before arguments matter. The call is caught by hand,
            // and not checked with fails(), to compare the code and the message as well.
            n->call("com.tarnwick.EmailClient", method, {draft});
            ADD_FAILURE() << "no failure";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 5);
            EXPECT_EQ(e.message(), "Attempting to create an email client after email is shutdown.");
        }
    }
    EXPECT_TRUE(n->fails("com.tarnwick.EmailMessage", "subject", {draft}));
    // A client made again holds none of the old messages.
    TW::EmailClient::clearShutdown();
    // Ending the shutdown state lets a client exist again, but it starts with empty drafts, and
    // the old id must not lead to a message of the new client.
    EXPECT_TRUE(box(2).empty());
    EXPECT_TRUE(n->fails("com.tarnwick.EmailMessage", "subject", {draft}));
}

} // namespace emailnativestests
