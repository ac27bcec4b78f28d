#pragma once
// The e-mail client: one per process, made on first use for the logged-in user,
// with four boxes (0 received headers, 1 queued for sending, 2 drafts, 3 sent).
// Every conversation with "Email" runs queued, one after another, on the single
// worker of the "Email" thread policy; results reach the scripts as thread messages
// ("EmailClient", "BatchSend" / "NewHeaders"; "EmailMessage", "Load" / "Send").
#include "foundation/Mutex.h"
#include "services/EmailMessage.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace TW {

class EmailClient {
public:
    static constexpr const char* PolicyName = "Email";
    static constexpr const char* WorkName = "EmailClient::posts";

    // Made under the lock on first use. After Shutdown: IException 5; nobody logged
    // in: IException 3072 "Not logged in" and no instance.
    static EmailClient* instance();
    // Network shutdown: sets the shut-down mark and deletes the instance.
    static void Shutdown();
    // Network start-up: allows an instance again.
    static void clearShutdown();
    // Queues a call on the e-mail worker, holding what it names until it has run;
    // false (dropped) after the shut-down mark is set.
    static bool queue(std::function<void()> call, const SmartPointer<CountedBody>& hold = {});

    EmailClient(const EmailClient&) = delete;
    EmailClient& operator=(const EmailClient&) = delete;
    // Stops queueing, finishes or drops the queued work, then empties the boxes.
    ~EmailClient();

    // A draft from this user with the user's avatar numbers.
    EmailMessagePtr newMessage();
    // A copy of box 0..3 (any other number: empty).
    EmailBox getBox(int box);
    std::vector<EmailAddress> getAddrBook();
    EmailAddress getId();
    bool hasUnreadItems(int box);
    void discardDraft(const EmailMessagePtr& message);
    // Moves the message from the drafts (when there) to the outbox; false for null.
    bool queueForSend(const EmailMessagePtr& message);
    // Queued: the outbox to "batchSendMail" (sent ones move to box 3), new headers into
    // the inbox, the drafts to "saveDrafts".
    void batchSend();
    void retrieveNewHeaders();
    void saveDrafts();

    void runBatchSend();
    void runRetrieveNewHeaders();
    void runSaveDrafts();

private:
    explicit EmailClient(const EmailAddress& self);
    EmailBox* boxAt(int box);
    bool queueOwn(void (EmailClient::*run)());

    Mutex m_lock;
    EmailAddress m_self;
    EmailBox m_inbox;
    EmailBox m_outbox;
    EmailBox m_drafts;
    EmailBox m_sent;
    std::vector<EmailAddress> m_addressBook;
    bool m_shuttingDown = false;
};

// The script call "sendMessageAsync": a message from the logged-in user to the user
// the two names find (resolved at once; nothing is sent when that fails), sent with
// "sendMail". False when nothing was queued.
bool sendMessageAsync(const TWString& name1, const TWString& name2, const TWString& subject, const TWString& body);

} // namespace TW
