/*
 * Resolves e-mail addresses and takes a single message through composing, loading, marking and
 * sending. The calls meant for scripts queue a job through EmailClient together with a counted
 * pointer to the message; the matching run function then does the network call on the worker and
 * stores the result under the message's lock. Getters hand out copies, so nothing guarded is
 * reachable once the lock is released. Replies and forwards share takeSourceText, which reads the
 * source completely before it locks the message being filled.
 */
#include "services/EmailMessage.h"

#include "foundation/AppLog.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "services/EmailClient.h"
#include "services/NamedServiceClient.h"

#include <algorithm>

namespace TW {

namespace {

// An id takes precedence over the names. Id 7 with both names present is complete and returns true
// without a request; id 7 with a name missing asks by id; id 0 with both names asks by name; id 0
// with a name missing fails without a request.
bool resolveAddress(EmailAddress& a)
{
    NamedServiceClient client("Email");
    if (a.m_id != 0) {
        if (a.m_lookupName1.empty() || a.m_lookupName2.empty())
            return client.queryUserData(a);
        return true;
    }
    if (!a.m_lookupName1.empty() && !a.m_lookupName2.empty())
        return client.queryUserID(a);
    return false;
}

} // namespace

bool EmailAddress::resolve(bool now)
{
    if (now)
        return resolveAddress(*this);
    // The job gets a copy because the address itself may be gone when the worker runs. The false
    // returned here means only that no result is known yet.
    EmailAddress copy = *this;
    EmailClient::queue([copy]() mutable { resolveAddress(copy); });
    return false;
}

EmailMessage::EmailMessage() = default;

// The base is default-constructed instead of copied, so the new message takes over nothing from
// the source's counted part. Only the source is locked, since no other thread can know the new
// object yet.
EmailMessage::EmailMessage(const EmailMessage& other) : CountedBody()
{
    MutexLock hold(other.m_lock);
    m_from = other.m_from;
    m_toList = other.m_toList;
    m_subject = other.m_subject;
    m_messageFlag = other.m_messageFlag;
    m_messageLoaded = other.m_messageLoaded;
    m_message = other.m_message;
    m_sentTime = other.m_sentTime;
    m_id = other.m_id;
    m_read = other.m_read;
    m_deleted = other.m_deleted;
    m_changedOffline = other.m_changedOffline;
    m_avatarInfo = other.m_avatarInfo;
}

// Every field read and written under the message's lock.
#define TW_EMAIL_FIELD(Type, Param, getter, setter, member)                                                           \
    Type EmailMessage::getter() const                                                                                  \
    {                                                                                                                  \
        MutexLock hold(m_lock);                                                                                        \
        return member;                                                                                                 \
    }                                                                                                                  \
    void EmailMessage::setter(Param value)                                                                             \
    {                                                                                                                  \
        MutexLock hold(m_lock);                                                                                        \
        member = value;                                                                                                \
    }

// Each accessor locks for itself, so two calls in a row are not one step: the worker may store a
// loaded body between them. Fields that must change together are written under a single lock, as
// in setMessage and runLoad.
TW_EMAIL_FIELD(EmailAddress, const EmailAddress&, from, setFrom, m_from)
TW_EMAIL_FIELD(std::vector<EmailAddress>, const std::vector<EmailAddress>&, toList, setToList, m_toList)
TW_EMAIL_FIELD(TWString, const TWString&, subject, setSubject, m_subject)
TW_EMAIL_FIELD(bool, bool, messageLoaded, setMessageLoaded, m_messageLoaded)
TW_EMAIL_FIELD(std::uint8_t, std::uint8_t, messageFlag, setMessageFlag, m_messageFlag)
TW_EMAIL_FIELD(ITime, const ITime&, sentTime, setSentTime, m_sentTime)
TW_EMAIL_FIELD(std::int32_t, std::int32_t, id, setId, m_id)
TW_EMAIL_FIELD(bool, bool, read, setRead, m_read)
TW_EMAIL_FIELD(bool, bool, deleted, setDeleted, m_deleted)
TW_EMAIL_FIELD(bool, bool, changedOffline, setChangedOffline, m_changedOffline)
TW_EMAIL_FIELD(std::vector<std::int32_t>, const std::vector<std::int32_t>&, avatarInfo, setAvatarInfo, m_avatarInfo)
#undef TW_EMAIL_FIELD

void EmailMessage::addTo(const EmailAddress& address)
{
    MutexLock hold(m_lock);
    m_toList.push_back(address);
}

// The first call on an unloaded message returns empty text at once. A caller waits for the "Load"
// thread message and asks again, and then gets the body.
TWString EmailMessage::message()
{
    {
        MutexLock hold(m_lock);
        if (m_messageLoaded)
            return m_message;
    }
    load();
    return TWString();
}

TWString EmailMessage::body() const
{
    MutexLock hold(m_lock);
    return m_message;
}

void EmailMessage::setMessage(const TWString& body)
{
    MutexLock hold(m_lock);
    m_message = body;
    m_messageLoaded = true;
}

void EmailMessage::takeSourceText(const EmailMessage& source, const char* prefix)
{
    const TWString sourceSubject = source.subject();
    // Read with body() and not message(), so that quoting a source does not queue a load for it.
    const TWString sourceBody = source.body();
    const std::uint8_t flag = source.messageFlag();
    // With "RE: ", the subject "Hello" becomes "RE: Hello", "RE: Hello" stays as it is, and "Re:
    // Hello" becomes "RE: Re: Hello".
    const std::string_view p(prefix);
    MutexLock hold(m_lock);
    // Compared exactly: another letter case gets the prefix.
    m_subject = sourceSubject.starts_with(p) ? sourceSubject : TWString(std::string(p) + sourceSubject);
    m_message = TWString("\r\r" + sourceBody);
    m_messageFlag = flag;
    // Marked as loaded so that message() returns this text and runLoad does not replace it with a
    // body from the service.
    m_messageLoaded = true;
}

bool EmailMessage::makeForward(const EmailMessage& source)
{
    takeSourceText(source, "FWD: ");
    return true;
}

bool EmailMessage::makeReplyTo(const EmailMessage& source, bool all)
{
    const EmailAddress sender = source.from();
    // For a reply to all, a source from A to B and C gives B, C, A. Otherwise the sender is added
    // to whatever recipients this message already has. Addresses are equal only when every field
    // matches, so the same id with a different display name counts as another party.
    std::vector<EmailAddress> list = all ? source.toList() : toList();
    if (!all || std::find(list.begin(), list.end(), sender) == list.end())
        list.push_back(sender);
    setToList(list);
    takeSourceText(source, "RE: ");
    return true;
}

void EmailMessage::markDeleted(bool value, std::int32_t userOid)
{
    // The closure uses a plain this; the counted pointer passed beside it keeps the message alive
    // until the job has run. The message must therefore be owned by counted pointers. The flag
    // itself changes when the job runs, not when this call returns.
    EmailClient::queue([this, value, userOid] { runMark(true, value, userOid); }, SmartPointer<CountedBody>(this));
}

void EmailMessage::markRead(bool value, std::int32_t userOid)
{
    EmailClient::queue([this, value, userOid] { runMark(false, value, userOid); }, SmartPointer<CountedBody>(this));
}

void EmailMessage::load()
{
    EmailClient::queue([this] { runLoad(); }, SmartPointer<CountedBody>(this));
}

void EmailMessage::send()
{
    EmailClient::queue([this] { runSend(); }, SmartPointer<CountedBody>(this));
}

void EmailMessage::runMark(bool deletedFlag, bool value, std::int32_t userOid)
{
    // Read before the new value is stored at the end, because the offline branch needs to know
    // whether anything changes. Marking an unread message read while offline sets changedOffline;
    // marking it read a second time does not touch that flag.
    const bool current = deletedFlag ? deleted() : read();
    if (NetApp::isOnline()) {
        NamedServiceClient client("Email");
        const std::int32_t messageId = id();
        if (deletedFlag)
            value ? client.markMsgDeleted(userOid, messageId) : client.markMsgUndeleted(userOid, messageId);
        else
            value ? client.markMsgRead(userOid, messageId) : client.markMsgUnread(userOid, messageId);
    } else if (current != value) {
        setChangedOffline(true);
    }
    deletedFlag ? setDeleted(value) : setRead(value);
}

void EmailMessage::runLoad()
{
    // Several calls to message() may queue several loads. The first one fetches the body, and the
    // later ones end here without a request or a "Load" message.
    if (messageLoaded())
        return;
    NamedServiceClient client("Email");
    TWString text;
    std::vector<std::int32_t> numbers;
    client.retrieveMsg(id(), from().m_id, text, numbers);
    {
        // Taken after the request has finished, so readers are not blocked by the network. The
        // three fields change together, so nobody sees the loaded mark with the old text.
        MutexLock hold(m_lock);
        m_message = text;
        m_messageLoaded = true;
        m_avatarInfo = numbers;
    }
    postThreadMessage("EmailMessage", "Load", IVariant(static_cast<void*>(this)));
}

void EmailMessage::runSend()
{
    TW_LOG(LogLevel::Warning, "Email", "EmailMessage", "send", "Using deprecated interface!");
    // Offline, the job ends without a "Send" message; one is posted only after an attempt,
    // carrying its result.
    if (!NetApp::isOnline())
        return;
    NamedServiceClient client("Email");
    const bool ok = client.sendMail(*this);
    postThreadMessage("EmailMessage", "Send", IVariant(ok));
}

} // namespace TW
