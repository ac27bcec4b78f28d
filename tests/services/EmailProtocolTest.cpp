// The "Email" records as bytes (tags left out inside vectors), read back field by
// field, into the slots a vector already has, and the commands against tw-standin.
#include "EmailFixture.h"

#include "foundation/IException.h"
#include "services/NamedServiceClient.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// Most significant byte first, so the hex tables read like the numbers: id 9 is 00000009.
constexpr int kMailOrder = ByteOrder::MostSignificantFirst;

// Leaves out the header and gives only the body, in lower-case hex without spaces, to be compared
// with a table entry that went through `compact`.
std::string mailHex(const Request& r)
{
    std::string out;
    // Two digits and the terminating null that `snprintf` writes.
    char two[3];
    for (std::size_t i = r.headerLength(); i < r.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", r.data()[i]);
        out += two;
    }
    return out;
}

// The reverse of `mailHex`: turns a table entry into a request that stands ready to be read. The
// hex must have an even number of digits, as a single one left at the end is ignored.
Request mailReader(std::string hex)
{
    std::erase(hex, ' ');
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    Request r("Email", "test", kMailOrder);
    // The bytes go in as they are, with the tags already in the table; writing them as values
    // would add further tags.
    r.appendEncoded(bytes);
    r.finalize(false);
    // Reading has to start behind the header, at the first byte from the table.
    r.seekToBody();
    return r;
}

// One flag is true and the other false, so the bytes "04 01 04 00" would show it if the two were
// swapped.
EmailAddress sampleSender()
{
    EmailAddress a(7);
    a.m_lookupName1 = "a";
    a.m_lookupName2 = "b";
    a.m_userFlag = true;
    return a;
}

// Id 9, sender 7 and recipient 8 all differ, so each can be told apart in the bytes. The time
// 0x01020304 has four different bytes and so shows the byte order too.
EmailMessagePtr sampleMessage()
{
    EmailMessagePtr m = makeCounted<EmailMessage>();
    m->setId(9);
    m->setFrom(sampleSender());
    m->addTo(EmailAddress(8));
    m->setSubject("S");
    m->setSentTime(ITime(0x01020304));
    m->setMessage("x");
    m->setRead(true);
    m->setAvatarInfo({5});
    return m;
}

// The message above, alone (tagged) and inside a vector (longs, chars, bools untagged;
// strings, vectors and the time keep their tags).
const char* const kTaggedMessage = "02 00000009"
                                   " 02 00000007 07 00000001 61 07 00000001 62 07 00000000 04 01 04 00"
                                   " 0a 00000001 00000008 07 00000000 07 00000000 07 00000000 00 00"
                                   " 07 00000001 53 11 01020304 04 01 04 01 07 00000001 78 04 00 04 01 04 00"
                                   " 0a 00000001 00000005";
// The fields run: id, sender, recipients, subject, sent time, message flag, loaded, body, changed
// offline, read, deleted, avatar numbers. So "01 01" behind the time is flag 1 and loaded, and "00
// 01 00" behind the body is not changed offline, read, not deleted. The recipient looks the same
// in both tables, since it sits inside a vector either way.
const char* const kNestedMessage = "00000009"
                                   " 00000007 07 00000001 61 07 00000001 62 07 00000000 01 00"
                                   " 0a 00000001 00000008 07 00000000 07 00000000 07 00000000 00 00"
                                   " 07 00000001 53 11 01020304 01 01 07 00000001 78 00 01 00"
                                   " 0a 00000001 00000005";

// Lets the tables group their digits by field, while `mailHex` writes none of the spaces.
std::string compact(std::string hex)
{
    std::erase(hex, ' ');
    return hex;
}

} // namespace

class EmailProtocol : public EmailFixture {};

TEST_F(EmailProtocol, RecordsAsBytes)
{
    struct Case {
        const char* name;
        std::function<void(Request&)> write;
        std::string hex;
    };
    // The same message is written in two forms, depending on whether it stands alone or in a
    // vector. An empty vector is just its tag and a count of 0.
    const std::vector<Case> cases = {
        {"address alone", [](Request& r) { r << sampleSender(); },
         "02 00000007 07 00000001 61 07 00000001 62 07 00000000 04 01 04 00"},
        {"message alone (sendMail)", [](Request& r) { r << *sampleMessage(); }, kTaggedMessage},
        {"messages in a vector (batchSendMail)", [](Request& r) { writeMessages(r, {sampleMessage()}); },
         std::string("0a 00000001 ") + kNestedMessage},
        {"an empty vector", [](Request& r) { writeMessages(r, {}); }, "0a 00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r("Email", "test", kMailOrder);
        c.write(r);
        EXPECT_EQ(mailHex(r), compact(c.hex));
    }
}

TEST_F(EmailProtocol, RecordsReadBack)
{
    struct Case {
        const char* name;
        std::string hex;
        std::uint32_t sentTime;
    };
    const std::string tagged = kTaggedMessage;
    // "11 01020304" is 11 characters long: two for the tag, a space and eight digits. The
    // replacement is a long with its own tag, and the next one an 8-byte time, which makes the
    // record longer.
    const std::string asLong = std::string(tagged).replace(tagged.find("11 01020304"), 11, "02 00000099");
    const std::string asTime64 =
        std::string(tagged).replace(tagged.find("11 01020304"), 11, "12 " + std::string("0000000000000123"));
    const std::vector<Case> cases = {
        {"time", tagged, 0x01020304},
        {"sent time from a long", asLong, 0x99},
        {"sent time from an 8-byte time", asTime64, 0x123},
    };
    // Only the sent time differs between the cases. The fields behind it, from the flag to the
    // avatar numbers, come out right only if the reader consumed exactly the bytes of that form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = mailReader(c.hex);
        EmailMessage m;
        r >> m;
        const EmailMessagePtr expected = sampleMessage();
        EXPECT_EQ(m.id(), 9);
        EXPECT_EQ(m.from(), sampleSender());
        ASSERT_EQ(m.toList().size(), 1u);
        EXPECT_EQ(m.toList()[0], EmailAddress(8));
        EXPECT_EQ(m.subject(), "S");
        EXPECT_EQ(m.sentTime().seconds(), c.sentTime);
        EXPECT_EQ(m.messageFlag(), 1);
        EXPECT_TRUE(m.messageLoaded());
        EXPECT_EQ(m.body(), "x");
        EXPECT_FALSE(m.changedOffline());
        EXPECT_TRUE(m.read());
        EXPECT_FALSE(m.deleted());
        EXPECT_EQ(m.avatarInfo(), std::vector<std::int32_t>{5});
    }
}

TEST_F(EmailProtocol, VectorReadIntoItsSlots)
{
    EmailMessagePtr kept = makeCounted<EmailMessage>();
    kept->setSubject("old");
    EmailBox box = {kept};
    // Count 2 against a box of one: the first record goes into the message already there, and the
    // second needs a new one.
    Request r = mailReader(std::string("0a 00000002 ") + kNestedMessage + " " + kNestedMessage);
    readMessages(r, box);
    ASSERT_EQ(box.size(), 2u);
    // Compares the pointers, as whoever else holds this message must see the new values in it.
    EXPECT_EQ(box[0].get(), kept.get());
    EXPECT_EQ(kept->subject(), "S");
    ASSERT_TRUE(box[1]);
    EXPECT_EQ(box[1]->id(), 9);

    // Shorter: the target follows the count.
    Request one = mailReader(std::string("0a 00000001 ") + kNestedMessage);
    readMessages(one, box);
    EXPECT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].get(), kept.get());
}

TEST_F(EmailProtocol, MalformedRecordsChangeNothing)
{
    struct Case {
        const char* name;
        std::string hex;
        bool vector;
    };
    // The huge counts must be refused against the few bytes that follow. The cut at 40 characters,
    // spaces included, falls after two of the four length bytes of the sender's second name. In
    // the last row the bytes are all there, but the tag is a string's where a time is due.
    const std::vector<Case> cases = {
        {"messages beyond the bytes", "0a 7fffffff 00000009", true},
        {"cut inside a message", std::string("0a 00000001 ") + std::string(kNestedMessage).substr(0, 40), true},
        {"recipients beyond the bytes",
         "02 00000009 02 00000007 07 00000000 07 00000000 07 00000000 04 00 04 00 0a ffffffff 00", false},
        {"a string where the subject's time is", std::string(kTaggedMessage).replace(
                                                     std::string(kTaggedMessage).find("11 01020304"), 11, "07 00000000"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmailMessagePtr kept = makeCounted<EmailMessage>();
        kept->setSubject("kept");
        EmailBox box = {kept};
        Request r = mailReader(c.hex);
        if (c.vector)
            EXPECT_THROW(readMessages(r, box), IException);
        else
            EXPECT_THROW(r >> *kept, IException);
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(box[0].get(), kept.get());
        EXPECT_EQ(kept->subject(), "kept");
        // The recipients case has already read id 9 when it fails, so the 0 here shows that no
        // field is stored before the whole record has been read.
        EXPECT_EQ(kept->id(), 0);
    }
}

TEST_F(EmailProtocol, CommandsAgainstTheService)
{
    // Makes only `queryUserData` answer false; the other commands succeed.
    startEmail("[Fault.Email.queryUserData]\nResult = 0\n");
    NamedServiceClient client("Email");
    EXPECT_EQ(client.serviceName(), "Email");
    EXPECT_EQ(client.interfaceName(), "Email");

    // "retrieveHeaders" with nothing for the user: count 0, nothing added.
    EmailBox box;
    // Starts at -1 so that the 0 below can only have come from the call.
    std::int32_t count = -1;
    client.retrieveHeaders(4242, count, box);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(box.empty());
    client.retrieveHeaders(1001, count, box);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0]->subject(), "Homework");
    // Headers arrive without their bodies; `retrieveMsg` fetches one separately.
    EXPECT_FALSE(box[0]->messageLoaded());

    TWString body;
    std::vector<std::int32_t> avatar;
    EXPECT_TRUE(client.retrieveMsg(501, 1002, body, avatar));
    EXPECT_EQ(body, "Page 12, all of it.");
    EXPECT_EQ(avatar, (std::vector<std::int32_t>{2, 7, 1, 8}));

    EmailAddress bob("bob", "bob-b");
    EXPECT_TRUE(client.queryUserID(bob));
    EXPECT_EQ(bob.m_id, 1002);
    EXPECT_EQ(bob.m_displayName, "Bob B.");
    EXPECT_TRUE(bob.m_userFlag);

    // A false answer is still read whole: the values after it fill the address.
    EmailAddress byId(1002);
    EXPECT_FALSE(client.queryUserData(byId));
    EXPECT_EQ(byId.m_lookupName1, "bob");
    EXPECT_EQ(byId.m_displayName, "Bob B.");

    // The four marks have the same signature, user id first and message id second, so one loop
    // over member pointers covers them.
    for (const auto& mark : {&NamedServiceClient::markMsgDeleted, &NamedServiceClient::markMsgUndeleted,
                             &NamedServiceClient::markMsgRead, &NamedServiceClient::markMsgUnread})
        EXPECT_TRUE((client.*mark)(1001, 501));
    EXPECT_TRUE(client.sendMail(*sampleMessage()));
    EXPECT_TRUE(client.batchSendMail({sampleMessage(), sampleMessage()}));
    EXPECT_TRUE(client.saveDrafts(1001, {sampleMessage()}));
    // The whole log is compared in order, so a missing, repeated or extra request fails as well.
    // In "batchSendMail 2 8 8" the 2 counts the messages and each 8 is a recipient.
    const std::vector<std::string> expected = {
        "Email::retrieveHeaders 4242", "Email::retrieveHeaders 1001", "Email::retrieveMsg 501 1002",
        "Email::queryUserID bob bob-b", "Email::queryUserData 1002", "Email::markMsgDeleted 1001 501",
        "Email::markMsgUndeleted 1001 501", "Email::markMsgRead 1001 501", "Email::markMsgUnread 1001 501",
        "Email::sendMail 7 8", "Email::batchSendMail 2 8 8", "Email::saveDrafts 1001 1 8"};
    EXPECT_EQ(serviceRequests("Email::"), expected);
}

TEST_F(EmailProtocol, MalformedHeadersLeaveTheTargetAlone)
{
    startEmail("[Fault.Email.retrieveHeaders]\nShort = 1\n");
    NamedServiceClient client("Email");
    EmailBox box = {makeCounted<EmailMessage>()};
    std::int32_t count = -1;
    EXPECT_THROW(client.retrieveHeaders(1001, count, box), IException);
    // Neither the count nor the box is touched when the answer is cut short: the -1 and the single
    // message from before the call are both still there.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(box.size(), 1u);
}
