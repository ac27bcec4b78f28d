#pragma once
// One party of an e-mail (EmailAddress) and one message (EmailMessage) of the e-mail
// client. The message's body, flags and avatar numbers are written by the e-mail
// worker while scripts read them on the main thread: the message's own lock guards
// every field.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <vector>

namespace TW {

class EmailAddress {
public:
    EmailAddress() = default;
    explicit EmailAddress(std::int32_t id) : m_id(id) {}
    EmailAddress(const TWString& lookupName1, const TWString& lookupName2)
        : m_lookupName1(lookupName1), m_lookupName2(lookupName2)
    {
    }
    EmailAddress(const EmailAddress&) = default;
    EmailAddress& operator=(const EmailAddress&) = default;
    virtual ~EmailAddress() = default;

    // Completes the address through "Email": by id ("queryUserData", only when a
    // lookup name is missing) or by the two lookup names ("queryUserID"). With now
    // false a copy is resolved on the e-mail worker and the result is dropped.
    bool resolve(bool now);

    friend bool operator==(const EmailAddress&, const EmailAddress&) = default;

    std::int32_t m_id = 0;
    TWString m_displayName;
    TWString m_lookupName1;
    TWString m_lookupName2;
    bool m_userFlag = false;
    bool m_extraFlag = false;
};

class EmailMessage : public CountedBody {
public:
    EmailMessage();
    // A copy of every field (with a lock of its own).
    EmailMessage(const EmailMessage& other);
    EmailMessage& operator=(const EmailMessage&) = delete;

    EmailAddress from() const;
    void setFrom(const EmailAddress& from);
    std::vector<EmailAddress> toList() const;
    void setToList(const std::vector<EmailAddress>& list);
    void addTo(const EmailAddress& address);
    TWString subject() const;
    void setSubject(const TWString& subject);
    // The body; when it is not loaded yet, a queued load and the empty text.
    TWString message();
    // The body as held, without loading.
    TWString body() const;
    // Sets the body and marks it loaded.
    void setMessage(const TWString& body);
    bool messageLoaded() const;
    void setMessageLoaded(bool loaded);
    std::uint8_t messageFlag() const;
    void setMessageFlag(std::uint8_t flag);
    ITime sentTime() const;
    void setSentTime(const ITime& time);
    std::int32_t id() const;
    void setId(std::int32_t id);
    bool read() const;
    void setRead(bool read);
    bool deleted() const;
    void setDeleted(bool deleted);
    bool changedOffline() const;
    void setChangedOffline(bool changed);
    std::vector<std::int32_t> avatarInfo() const;
    void setAvatarInfo(const std::vector<std::int32_t>& numbers);

    // Fill this message from another one (true).
    bool makeReplyTo(const EmailMessage& source, bool all);
    bool makeForward(const EmailMessage& source);

    // Queued on the e-mail worker (dropped after the e-mail shutdown).
    void markDeleted(bool value, std::int32_t userOid);
    void markRead(bool value, std::int32_t userOid);
    void load();
    void send();

    // What the queued operations run.
    void runMark(bool deletedFlag, bool value, std::int32_t userOid);
    void runLoad();
    void runSend();

private:
    void takeSourceText(const EmailMessage& source, const char* prefix);

    mutable Mutex m_lock;
    EmailAddress m_from;
    std::vector<EmailAddress> m_toList;
    TWString m_subject;
    std::uint8_t m_messageFlag = 1;
    bool m_messageLoaded = false;
    TWString m_message;
    ITime m_sentTime;
    std::int32_t m_id = 0;
    bool m_read = false;
    bool m_deleted = false;
    bool m_changedOffline = false;
    std::vector<std::int32_t> m_avatarInfo;
};

using EmailMessagePtr = CountedPointer<EmailMessage>;
using EmailBox = std::vector<EmailMessagePtr>;

} // namespace TW
