#include "natives/EmailNatives.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/StringStream.h"
#include "natives/DateArrays.h"
#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"
#include "services/EmailClient.h"
#include "services/IAdmin.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

namespace TW {

namespace {

using MailKind = NativeHandleTable::Kind;

constexpr const char* kEmailIdClass = "com.tarnwick.EmailID";

// What a message id names: the message itself, counted, so that its address
// names no other message while the id lives.
struct MailHandle {
    EmailMessagePtr message;
};

// Every native of the client reaches it first: after the e-mail shutdown that
// throws (code 5), which the interpreter reports as the native failure.
EmailClient& mailClient()
{
    EmailClient* client = EmailClient::instance();
    if (!client)
        NativeArgs::fail();
    return *client;
}

// The messages of the four boxes.
std::unordered_set<const EmailMessage*> heldMessages(EmailClient& client)
{
    std::unordered_set<const EmailMessage*> held;
    for (int box = 0; box < 4; ++box)
        for (const EmailMessagePtr& message : client.getBox(box))
            held.insert(message.get());
    return held;
}

bool clientHolds(EmailClient& client, const EmailMessage* message)
{
    return heldMessages(client).count(message) != 0;
}

TWString mailKey(const EmailMessage* message)
{
    return TWString(std::to_string(reinterpret_cast<std::uintptr_t>(message)));
}

// The ids of the messages in the list (the same id for the same message; 0 for
// none). Ids of messages that left every box go first, so that the table does not
// keep them alive.
std::vector<std::int32_t> mailIdsOf(NativeArgs& a, EmailClient& client, const EmailBox& messages)
{
    NativeHandleTable& handles = a.handles();
    const std::unordered_set<const EmailMessage*> held = heldMessages(client);
    handles.releaseIf(MailKind::EmailMessage, [&held](void* owned) {
        return held.count(static_cast<MailHandle*>(owned)->message.get()) == 0;
    });
    std::vector<std::int32_t> ids;
    ids.reserve(messages.size());
    for (const EmailMessagePtr& message : messages) {
        ids.push_back(!message ? 0
                               : handles.keyed(MailKind::EmailMessage, 0, 0, mailKey(message.get()),
                                               [&message]() -> std::shared_ptr<void> {
                                                   return std::make_shared<MailHandle>(MailHandle{message});
                                               }));
    }
    return ids;
}

// The message an id names while the client holds it in a box; the native failure
// for a forged or stale id and for a message that left every box.
EmailMessagePtr heldMessage(NativeArgs& a, std::int32_t id)
{
    auto* handle = static_cast<MailHandle*>(a.handles().owned(id, MailKind::EmailMessage));
    if (!handle)
        NativeArgs::fail();
    EmailClient& client = mailClient();
    if (!clientHolds(client, handle->message.get())) {
        a.handles().release(id, MailKind::EmailMessage);
        NativeArgs::fail();
    }
    return handle->message;
}

// ---- Script values

// Fills an EmailID already kept by the caller (in the result slot or an array).
void fillEmailId(Interpreter& vm, std::int32_t object, const EmailAddress& address)
{
    setObjectField(vm, object, nativeAtom("m_id"), address.m_id);
    setObjectStringField(vm, object, nativeAtom("m_displayName"), address.m_displayName);
}

std::int32_t* retEmailId(NativeArgs& a, const EmailAddress& address)
{
    const std::int32_t object = a.newValueObject(nativeAtom(kEmailIdClass));
    std::int32_t* top = a.ret(object);
    fillEmailId(a.vm(), object, address);
    return top;
}

std::int32_t* retEmailIds(NativeArgs& a, const std::vector<EmailAddress>& addresses)
{
    Interpreter& vm = a.vm();
    const std::int32_t array =
        vm.newObjectArray(static_cast<std::int32_t>(addresses.size()), nativeAtom(kEmailIdClass));
    // The result slot keeps the array, the array each EmailID, while the next are made.
    std::int32_t* top = a.ret(array);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::int32_t object = a.newValueObject(nativeAtom(kEmailIdClass));
        const ObjectEntry* e = vm.entryOf(array);
        if (!e || !e->data || !e->data->isArray())
            NativeArgs::fail();
        std::memcpy(static_cast<JArray*>(e->data)->bytes() + 4 * i, &object, 4);
        fillEmailId(vm, object, addresses[i]);
    }
    return top;
}

// ---- EmailClient

std::int32_t* clientGetId(NativeArgs& a)
{
    return retEmailId(a, mailClient().getId());
}

std::int32_t* clientGetAddrBook(NativeArgs& a)
{
    return retEmailIds(a, mailClient().getAddrBook());
}

std::int32_t* clientGetBox(NativeArgs& a)
{
    EmailClient& client = mailClient();
    return a.retInts(mailIdsOf(a, client, client.getBox(a.i(0))));
}

std::int32_t* clientHasUnreadItems(NativeArgs& a)
{
    return a.ret(mailClient().hasUnreadItems(a.i(0)));
}

std::int32_t* clientNewMessage(NativeArgs& a)
{
    EmailClient& client = mailClient();
    return a.ret(mailIdsOf(a, client, {client.newMessage()}).front());
}

std::int32_t* clientDiscardDraft(NativeArgs& a)
{
    EmailClient& client = mailClient();
    if (a.i(0) != 0)
        client.discardDraft(heldMessage(a, a.i(0)));
    return a.none();
}

std::int32_t* clientQueueForSend(NativeArgs& a)
{
    EmailClient& client = mailClient();
    if (a.i(0) != 0)
        client.queueForSend(heldMessage(a, a.i(0)));
    return a.none();
}

std::int32_t* clientBatchSend(NativeArgs& a)
{
    mailClient().batchSend();
    return a.none();
}

std::int32_t* clientRetrieveNewHeaders(NativeArgs& a)
{
    mailClient().retrieveNewHeaders();
    return a.none();
}

std::int32_t* clientSaveDrafts(NativeArgs& a)
{
    mailClient().saveDrafts();
    return a.none();
}

// ---- EmailMessage: every native takes the message first and answers its own
// value for 0 without doing anything.

using MailMessageNative = std::int32_t* (*)(NativeArgs&, EmailMessage&);

template <MailMessageNative Fn>
std::int32_t* onMailMessage(NativeArgs& a, std::int32_t* (*none)(NativeArgs&))
{
    if (a.i(0) == 0)
        return none(a);
    const EmailMessagePtr message = heldMessage(a, a.i(0));
    return Fn(a, *message);
}

std::int32_t* mailNoResult(NativeArgs& a) { return a.none(); }
std::int32_t* mailFalse(NativeArgs& a) { return a.ret(false); }
std::int32_t* mailTrue(NativeArgs& a) { return a.ret(true); }
std::int32_t* mailNull(NativeArgs& a) { return a.ret(std::int32_t{0}); }
std::int32_t* mailEmptyText(NativeArgs& a) { return a.retString(TWString()); }
std::int32_t* mailNoParties(NativeArgs& a) { return retEmailIds(a, {}); }
std::int32_t* mailNoSentTime(NativeArgs& a) { return retDateArray(a, DateFields{}); }
std::int32_t* mailNoAvatar(NativeArgs& a) { return a.retInts(std::vector<std::int32_t>(8, 0)); }

std::int32_t* messageFrom(NativeArgs& a, EmailMessage& m) { return retEmailId(a, m.from()); }
std::int32_t* messageToList(NativeArgs& a, EmailMessage& m) { return retEmailIds(a, m.toList()); }

std::int32_t* messageAddTo(NativeArgs& a, EmailMessage& m)
{
    EmailAddress to(a.i(1));
    to.m_displayName = a.s(2);
    m.addTo(to);
    return a.none();
}

std::int32_t* messageSubject(NativeArgs& a, EmailMessage& m) { return a.retString(m.subject()); }

std::int32_t* messageSetSubject(NativeArgs& a, EmailMessage& m)
{
    m.setSubject(a.s(1));
    return a.none();
}

// The text when loaded; else one load queued and the empty text.
std::int32_t* messageText(NativeArgs& a, EmailMessage& m) { return a.retString(m.message()); }

std::int32_t* messageSetText(NativeArgs& a, EmailMessage& m)
{
    m.setMessage(a.s(1));
    return a.none();
}

std::int32_t* messageLoaded(NativeArgs& a, EmailMessage& m) { return a.ret(m.messageLoaded()); }
std::int32_t* messageRead(NativeArgs& a, EmailMessage& m) { return a.ret(m.read()); }
std::int32_t* messageDeleted(NativeArgs& a, EmailMessage& m) { return a.ret(m.deleted()); }

// A failure on the way (nobody signed in, say) is logged; the script sees none.
void logMarkFailure(const char* method, const IException& e)
{
    AppLog::countLevel(LogLevel::Error);
    if (!AppLog::levelEnabled(LogLevel::Error))
        return;
    StringStream text;
    text << "Caught " << e;
    AppLog::log("NativeInterface", method, text.str(), "Interp", LogLevel::Error, "NI_MailChat.cpp", "0");
}

// Read (or deleted) for the signed-in user's oid; the message posts it on its work.
template <bool Deleted>
std::int32_t* messageMark(NativeArgs& a, EmailMessage& m)
{
    try {
        const std::int32_t oid = IAdmin::instance().getLoginInfo().number;
        Deleted ? m.markDeleted(a.b(1), oid) : m.markRead(a.b(1), oid);
    } catch (const IException& e) {
        logMarkFailure(Deleted ? "EmailMessage_markDeleted" : "EmailMessage_markRead", e);
    }
    return a.none();
}

std::int32_t* messageMakeReplyTo(NativeArgs& a, EmailMessage& m)
{
    if (a.i(1) != 0)
        m.makeReplyTo(*heldMessage(a, a.i(1)), a.b(2));
    return a.none();
}

std::int32_t* messageMakeForward(NativeArgs& a, EmailMessage& m)
{
    if (a.i(1) != 0)
        m.makeForward(*heldMessage(a, a.i(1)));
    return a.none();
}

std::int32_t* messageSentTime(NativeArgs& a, EmailMessage& m) { return retDateArray(a, m.sentTime()); }
std::int32_t* messageAvatarInfo(NativeArgs& a, EmailMessage& m) { return a.retInts(m.avatarInfo()); }

template <MailMessageNative Fn>
NativeInterface::NativeFunction messageFn(std::int32_t* (*none)(NativeArgs&))
{
    return nativeFn([none](NativeArgs& a) { return onMailMessage<Fn>(a, none); });
}

// ---- Email

// Queued on a background work; nothing reaches the script either way.
std::int32_t* emailSendMessageAsync(NativeArgs& a)
{
    a.natives().sendEmailAsync(a.s(0), a.s(1), a.s(2), a.s(3));
    return a.none();
}

} // namespace

void bindEmailNatives(NativeBindingTable& table)
{
    const char* const client = "com.tarnwick.EmailClient";
    table.bind(client, "getId", nativeFn(clientGetId));
    table.bind(client, "getAddrBook", nativeFn(clientGetAddrBook));
    table.bind(client, "getBox", nativeFn(clientGetBox));
    table.bind(client, "MailBoxHasUnreadItems", nativeFn(clientHasUnreadItems));
    table.bind(client, "newMessage", nativeFn(clientNewMessage));
    table.bind(client, "discardDraft", nativeFn(clientDiscardDraft));
    table.bind(client, "queueForSend", nativeFn(clientQueueForSend));
    table.bind(client, "BatchSend", nativeFn(clientBatchSend));
    table.bind(client, "RetrieveNewHeaders", nativeFn(clientRetrieveNewHeaders));
    table.bind(client, "SaveDrafts", nativeFn(clientSaveDrafts));

    const char* const message = "com.tarnwick.EmailMessage";
    table.bind(message, "from", messageFn<messageFrom>(mailNull));
    table.bind(message, "toList", messageFn<messageToList>(mailNoParties));
    table.bind(message, "addTo", messageFn<messageAddTo>(mailNoResult));
    table.bind(message, "subject", messageFn<messageSubject>(mailEmptyText));
    table.bind(message, "setSubject", messageFn<messageSetSubject>(mailNoResult));
    table.bind(message, "message", messageFn<messageText>(mailEmptyText));
    table.bind(message, "setMessage", messageFn<messageSetText>(mailNoResult));
    table.bind(message, "messageLoaded", messageFn<messageLoaded>(mailTrue));
    table.bind(message, "read", messageFn<messageRead>(mailFalse));
    table.bind(message, "deleted", messageFn<messageDeleted>(mailTrue));
    table.bind(message, "markRead", messageFn<messageMark<false>>(mailNoResult));
    table.bind(message, "markDeleted", messageFn<messageMark<true>>(mailNoResult));
    table.bind(message, "makeReplyTo", messageFn<messageMakeReplyTo>(mailNoResult));
    table.bind(message, "makeForward", messageFn<messageMakeForward>(mailNoResult));
    table.bind(message, "sentTime", messageFn<messageSentTime>(mailNoSentTime));
    table.bind(message, "avatarInfo", messageFn<messageAvatarInfo>(mailNoAvatar));

    table.bind("com.tarnwick.Email", "sendMessageAsync", nativeFn(emailSendMessageAsync));
}

} // namespace TW
