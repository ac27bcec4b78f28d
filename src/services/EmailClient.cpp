/*
 * Keeps one client per process and moves messages among its four boxes as they are drafted, queued
 * and sent. Calls that need the network put a job on the worker and return; the job copies what it
 * needs under the client's lock, talks to the service without that lock, and takes it again where
 * there is an outcome to store. Two locks share the work: the process-wide one guards the instance
 * and the shut-down mark, the client's own one guards the boxes and its closing flag. After
 * Shutdown, clearShutdown must run before an instance can be made again.
 */
#include "services/EmailClient.h"

#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "services/IAdmin.h"
#include "services/NamedServiceClient.h"

#include <algorithm>
#include <memory>

namespace TW {

namespace {

// The mark is kept apart from the instance because it has to outlast it: with the instance gone, a
// late caller would otherwise simply create a new client.
struct EmailClientState {
    Mutex lock;
    std::unique_ptr<EmailClient> instance;
    bool shutDown = false;
};

EmailClientState& emailClientState()
{
    static EmailClientState state;
    return state;
}

void postEmailClient(const char* name, const IVariant& value)
{
    postThreadMessage("EmailClient", name, value);
}

} // namespace

EmailClient* EmailClient::instance()
{
    EmailClientState& state = emailClientState();
    MutexLock hold(state.lock);
    if (state.shutDown)
        throw IException(5, "Attempting to create an email client after email is shutdown.");
    if (!state.instance) {
        // Throws 3072 "Not logged in" when nobody is: no instance then.
        const NumberedName user = IAdmin::instance().getLoginInfo();
        // Built with the lock held, so two first callers cannot both create a client.
        state.instance.reset(new EmailClient(EmailAddress(user.number)));
    }
    return state.instance.get();
}

void EmailClient::Shutdown()
{
    std::unique_ptr<EmailClient> ending;
    {
        EmailClientState& state = emailClientState();
        MutexLock hold(state.lock);
        // Mark and instance change in one locked step, so no caller can slip in between and make a
        // new client.
        state.shutDown = true;
        ending = std::move(state.instance);
    }
    // Deleted without the lock: the destructor waits for the queued work.
    ending.reset();
}

void EmailClient::clearShutdown()
{
    EmailClientState& state = emailClientState();
    MutexLock hold(state.lock);
    state.shutDown = false;
}

bool EmailClient::queue(std::function<void()> call, const SmartPointer<CountedBody>& hold)
{
    {
        EmailClientState& state = emailClientState();
        MutexLock guard(state.lock);
        if (state.shutDown)
            return false;
    }
    ThreadManager::getPolicy(PolicyName)->queueWork(makeBackgroundWork(WorkName, std::move(call), hold));
    return true;
}

EmailClient::EmailClient(const EmailAddress& self) : m_self(self) {}

EmailClient::~EmailClient()
{
    {
        // The lock is let go again before the policy is cleared: a job still running takes it in
        // getBox, and waiting for that job with the lock held would never end.
        MutexLock hold(m_lock);
        m_shuttingDown = true;
    }
    ThreadManager::ClearPolicy(PolicyName);
    MutexLock hold(m_lock);
    m_inbox.clear();
    m_outbox.clear();
    m_drafts.clear();
    m_sent.clear();
    m_addressBook.clear();
}

// The pointer leads into this client's own box, so the caller holds m_lock for as long as it uses
// it, as getBox does.
EmailBox* EmailClient::boxAt(int box)
{
    switch (box) {
    case 0:
        return &m_inbox;
    case 1:
        return &m_outbox;
    case 2:
        return &m_drafts;
    case 3:
        return &m_sent;
    default:
        return nullptr;
    }
}

EmailMessagePtr EmailClient::newMessage()
{
    EmailMessagePtr message = makeCounted<EmailMessage>();
    // Read before m_lock is taken, so the lock inside IAdmin is not waited for while the boxes are
    // blocked.
    message->setAvatarInfo(IAdmin::instance().avatar());
    MutexLock hold(m_lock);
    message->setFrom(m_self);
    m_drafts.push_back(message);
    return message;
}

EmailBox EmailClient::getBox(int box)
{
    // The copy is a list of counted pointers: the caller may walk it without the lock, but its
    // messages are the same objects the box holds.
    MutexLock hold(m_lock);
    const EmailBox* b = boxAt(box);
    return b ? *b : EmailBox();
}

std::vector<EmailAddress> EmailClient::getAddrBook()
{
    MutexLock hold(m_lock);
    return m_addressBook;
}

EmailAddress EmailClient::getId()
{
    MutexLock hold(m_lock);
    return m_self;
}

bool EmailClient::hasUnreadItems(int box)
{
    // Working on a copy keeps m_lock free while each message takes its own lock in read(). The
    // search starts at the end, where new entries are appended, and an unknown box number gives
    // false.
    const EmailBox copy = getBox(box);
    return std::any_of(copy.rbegin(), copy.rend(), [](const EmailMessagePtr& m) { return m && !m->read(); });
}

void EmailClient::discardDraft(const EmailMessagePtr& message)
{
    MutexLock hold(m_lock);
    const auto at = std::find(m_drafts.begin(), m_drafts.end(), message);
    if (at != m_drafts.end())
        m_drafts.erase(at);
}

// A message that is not among the drafts is accepted too. It only waits in the outbox here;
// batchSend is what starts the sending.
bool EmailClient::queueForSend(const EmailMessagePtr& message)
{
    if (!message)
        return false;
    MutexLock hold(m_lock);
    const auto at = std::find(m_drafts.begin(), m_drafts.end(), message);
    if (at != m_drafts.end())
        m_drafts.erase(at);
    m_outbox.push_back(message);
    return true;
}

bool EmailClient::queueOwn(void (EmailClient::*run)())
{
    {
        MutexLock hold(m_lock);
        // Covers a client whose destructor has begun; the process-wide mark is tested separately
        // in queue, and either one makes the result false.
        if (m_shuttingDown)
            return false;
    }
    // The destructor clears the policy before the client goes, so this outlives the run.
    return queue([this, run] { (this->*run)(); });
}

void EmailClient::batchSend()
{
    queueOwn(&EmailClient::runBatchSend);
}

void EmailClient::retrieveNewHeaders()
{
    queueOwn(&EmailClient::runRetrieveNewHeaders);
}

void EmailClient::saveDrafts()
{
    queueOwn(&EmailClient::runSaveDrafts);
}

void EmailClient::runBatchSend()
{
    const EmailBox copy = getBox(1);
    NamedServiceClient client("Email");
    const bool ok = client.batchSendMail(copy);
    if (ok) {
        MutexLock hold(m_lock);
        // Goes by the copy, not by the present outbox. If A and B were sent while C was being
        // queued, A and B move to the sent box and C waits for the next batch. After a failure
        // nothing moves, so the whole outbox is tried again next time.
        for (const EmailMessagePtr& m : copy) {
            const auto at = std::find(m_outbox.begin(), m_outbox.end(), m);
            if (at != m_outbox.end())
                m_outbox.erase(at);
            m_sent.push_back(m);
        }
    }
    postEmailClient("BatchSend", IVariant(ok));
}

void EmailClient::runRetrieveNewHeaders()
{
    // Offline, no "NewHeaders" message is posted either, so a script cannot count on an answer to
    // every call.
    if (!NetApp::isOnline())
        return;
    NamedServiceClient client("Email");
    std::int32_t count = 0;
    EmailBox headers;
    client.retrieveHeaders(getId().m_id, count, headers);
    {
        MutexLock hold(m_lock);
        m_inbox.insert(m_inbox.end(), headers.begin(), headers.end());
    }
    postEmailClient("NewHeaders", IVariant(static_cast<int>(count)));
}

void EmailClient::runSaveDrafts()
{
    const EmailBox copy = getBox(2);
    NamedServiceClient client("Email");
    client.saveDrafts(getId().m_id, copy);
}

// The address lookup runs on the calling thread and blocks it; only the sending is queued. With
// nobody logged in, getLoginInfo throws before anything is built. The message is not entered in
// any of the client's boxes.
bool sendMessageAsync(const TWString& name1, const TWString& name2, const TWString& subject, const TWString& body)
{
    IAdmin& admin = IAdmin::instance();
    const EmailAddress from(admin.getLoginInfo().number);
    EmailAddress to(name1, name2);
    if (!to.resolve(true)) {
        TW_LOG(LogLevel::Warning, "Email", "EmailClient", "sendMessageAsync",
               "No user " << name1 << " " << name2 << ": the message is not sent");
        return false;
    }
    EmailMessagePtr message = makeCounted<EmailMessage>();
    message->setFrom(from);
    message->setAvatarInfo(admin.avatar());
    message->addTo(to);
    message->setSubject(subject);
    message->setMessage(body);
    // The queued job holds its own counted pointer, so the message outlives this function's local
    // one.
    message->send();
    return true;
}

} // namespace TW
