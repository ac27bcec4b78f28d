/*
 * Turns calls to the mail, log and user-status services into requests and their replies back into
 * values. A call creates a request for its command, writes the arguments in a fixed order, invokes
 * it and extracts the results in the order the service sends them; two status updates go one-way
 * and read nothing. The stream operators and the vector and map helpers define the record layouts,
 * so each writer and its reader must change together. Replies are mostly read into locals first,
 * so that a read that throws leaves the caller's data alone.
 */
#include "services/NamedServiceClient.h"

#include "foundation/IException.h"
#include "net/NetApp.h"
#include "services/IAdmin.h"
#include "wire/Request.h"

#include <memory>
#include <set>

namespace TW {

namespace {

// Everything of a message record, read before the message is touched.
struct EmailRecordFields {
    std::int32_t id = 0;
    EmailAddress from;
    std::vector<EmailAddress> toList;
    TWString subject;
    ITime sentTime{0};
    std::uint8_t messageFlag = 0;
    bool messageLoaded = false;
    TWString message;
    bool changedOffline = false;
    bool read = false;
    bool deleted = false;
    std::vector<std::int32_t> avatarInfo;
};

// Takes the request over, waits for its reply and gives the same object back, now ready for the
// reply's values to be extracted.
std::unique_ptr<Request> invokeWaiting(std::unique_ptr<Request> r)
{
    r->invoke(true, true);
    return r;
}

} // namespace

// --- Records ---

Request& operator<<(Request& r, const EmailAddress& a)
{
    return r << a.m_id << a.m_lookupName1 << a.m_lookupName2 << a.m_displayName << a.m_userFlag << a.m_extraFlag;
}

Request& operator>>(Request& r, EmailAddress& a)
{
    // Read into a local and assigned at the end, so an extraction that throws partway leaves the
    // target address unchanged.
    EmailAddress read;
    r >> read.m_id >> read.m_lookupName1 >> read.m_lookupName2 >> read.m_displayName >> read.m_userFlag >>
        read.m_extraFlag;
    a = read;
    return r;
}

Request& operator<<(Request& r, const EmailMessage& m)
{
    // The field order here is the record's layout and must match the extraction below one for one.
    r << m.id() << m.from() << m.toList() << m.subject() << m.sentTime() << m.messageFlag() << m.messageLoaded()
      << m.body() << m.changedOffline() << m.read() << m.deleted() << m.avatarInfo();
    return r;
}

Request& operator>>(Request& r, EmailMessage& m)
{
    EmailRecordFields f;
    r >> f.id >> f.from >> f.toList >> f.subject >> f.sentTime >> f.messageFlag >> f.messageLoaded >> f.message >>
        f.changedOffline >> f.read >> f.deleted >> f.avatarInfo;
    m.setId(f.id);
    m.setFrom(f.from);
    m.setToList(f.toList);
    m.setSubject(f.subject);
    m.setSentTime(f.sentTime);
    m.setMessageFlag(f.messageFlag);
    // The body first: setMessage marks it loaded, the flag as received follows.
    m.setMessage(f.message);
    m.setMessageLoaded(f.messageLoaded);
    m.setChangedOffline(f.changedOffline);
    m.setRead(f.read);
    m.setDeleted(f.deleted);
    m.setAvatarInfo(f.avatarInfo);
    return r;
}

void writeMessages(Request& r, const EmailBox& messages)
{
    r.writeVectorHeader(messages.size());
    // A null slot is sent as a default message rather than left out, since the header has already
    // promised messages.size() elements.
    static const EmailMessage empty;
    for (const EmailMessagePtr& m : messages)
        r << (m ? *m : empty);
    r.endVector();
}

void readMessages(Request& r, EmailBox& messages)
{
    // The count is checked against the bytes left before any slot is made.
    const std::uint32_t count = r.readVectorHeader();
    // Resizing keeps the messages already in the slots, and they are overwritten in place, which
    // everyone sharing those pointers will see. A caller that must not change existing messages
    // passes an empty box.
    messages.resize(count);
    for (EmailMessagePtr& slot : messages) {
        if (!slot)
            slot = makeCounted<EmailMessage>();
        r >> *slot;
    }
    r.endVector();
}

void writeActivityStates(Request& r, const ActivityStates& states)
{
    r.writeMapHeader(states.size());
    for (const auto& [key, value] : states) {
        r << std::string_view(key) << value.first;
        r.writeVectorHeader(value.second.size());
        // Each number goes out as one byte, so only its low eight bits travel: 200 arrives as 200,
        // but 300 arrives as 44.
        for (const std::int32_t byte : value.second)
            r << static_cast<std::uint8_t>(byte);
        r.endVector();
    }
}

void readActivityStates(Request& r, ActivityStates& states)
{
    // Key string (5 bytes at least) and two vector headers (5 each).
    const std::uint32_t count = r.readMapHeader(15);
    auto hint = states.begin();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> value;
        r >> key >> value.first;
        const std::uint32_t bytes = r.readVectorHeader();
        for (std::uint32_t b = 0; b < bytes; ++b) {
            std::uint8_t byte = 0;
            r >> byte;
            value.second.push_back(byte);
        }
        r.endVector();
        // The hint is the place after the entry just handled, which makes insertion cheap when
        // keys arrive in ascending order, as the writer sends them; another order still gives a
        // correct map. For a key already present, insert changes nothing and returns the existing
        // entry, so the value just read is dropped.
        hint = std::next(states.insert(hint, {TWString(key), std::move(value)}));
    }
}

// --- "Email" ---

bool NamedServiceClient::batchSendMail(const EmailBox& messages)
{
    std::unique_ptr<Request> r = createRequest("batchSendMail");
    writeMessages(*r, messages);
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    return ok;
}

// The four mark commands share this layout, user then message out and one bool back, and differ
// only in the command name.
bool NamedServiceClient::markMessage(const char* command, std::int32_t userOid, std::int32_t messageId)
{
    std::unique_ptr<Request> r = createRequest(command);
    *r << userOid << messageId;
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    return ok;
}

bool NamedServiceClient::markMsgDeleted(std::int32_t userOid, std::int32_t messageId)
{
    return markMessage("markMsgDeleted", userOid, messageId);
}

bool NamedServiceClient::markMsgUndeleted(std::int32_t userOid, std::int32_t messageId)
{
    return markMessage("markMsgUndeleted", userOid, messageId);
}

bool NamedServiceClient::markMsgRead(std::int32_t userOid, std::int32_t messageId)
{
    return markMessage("markMsgRead", userOid, messageId);
}

bool NamedServiceClient::markMsgUnread(std::int32_t userOid, std::int32_t messageId)
{
    return markMessage("markMsgUnread", userOid, messageId);
}

bool NamedServiceClient::queryUserData(EmailAddress& address)
{
    std::unique_ptr<Request> r = createRequest("queryUserData");
    *r << address.m_id;
    r = invokeWaiting(std::move(r));
    bool found = false;
    TWString name1, name2, display;
    bool userFlag = false;
    *r >> found >> name1 >> name2 >> display >> userFlag;
    // Assigned only once the whole reply is read, and also when found is false, so the names the
    // caller passed in are replaced either way. The id and the extra flag are not touched.
    address.m_lookupName1 = name1;
    address.m_lookupName2 = name2;
    address.m_displayName = display;
    address.m_userFlag = userFlag;
    return found;
}

bool NamedServiceClient::queryUserID(EmailAddress& address)
{
    std::unique_ptr<Request> r = createRequest("queryUserID");
    *r << address.m_lookupName1 << address.m_lookupName2;
    r = invokeWaiting(std::move(r));
    bool found = false;
    std::int32_t id = 0;
    TWString display;
    bool userFlag = false;
    *r >> found >> id >> display >> userFlag;
    // The id is overwritten even when nothing was found, so callers must go by the returned bool
    // and not by the id.
    address.m_id = id;
    address.m_displayName = display;
    address.m_userFlag = userFlag;
    return found;
}

void NamedServiceClient::retrieveHeaders(std::int32_t ownId, std::int32_t& count, EmailBox& messages)
{
    std::unique_ptr<Request> r = createRequest("retrieveHeaders");
    *r << ownId;
    r = invokeWaiting(std::move(r));
    readHeadersReply(*r, count, messages);
}

void NamedServiceClient::readHeadersReply(Request& reply, std::int32_t& count, EmailBox& messages)
{
    std::int32_t received = 0;
    // A fresh box makes readMessages create new messages, so those the caller already holds are
    // not written over.
    EmailBox headers;
    reply >> received;
    readMessages(reply, headers);
    count = received;
    // The headers are appended while the count is replaced: with 3 messages held and a reply of 2,
    // the box ends with 5 and count is whatever number the reply carried.
    messages.insert(messages.end(), headers.begin(), headers.end());
}

bool NamedServiceClient::retrieveMsg(std::int32_t messageId, std::int32_t fromId, TWString& body,
                                     std::vector<std::int32_t>& avatar)
{
    std::unique_ptr<Request> r = createRequest("retrieveMsg");
    *r << messageId << fromId;
    r = invokeWaiting(std::move(r));
    bool ok = false;
    TWString text;
    std::vector<std::int32_t> numbers;
    *r >> ok >> text >> numbers;
    // The outputs are replaced whatever ok says, so a false answer does not mean that body and
    // avatar kept their old contents.
    body = text;
    avatar = std::move(numbers);
    return ok;
}

bool NamedServiceClient::saveDrafts(std::int32_t ownId, const EmailBox& drafts)
{
    std::unique_ptr<Request> r = createRequest("saveDrafts");
    *r << ownId;
    writeMessages(*r, drafts);
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    return ok;
}

bool NamedServiceClient::sendMail(const EmailMessage& message)
{
    std::unique_ptr<Request> r = createRequest("sendMail");
    *r << message;
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    return ok;
}

// --- "SuperLog" ---

Request& operator<<(Request& r, const ISuperLogRecord& record)
{
    const std::int64_t start = record.m_start.seconds();
    // The start time travels as 32 bits, so any value with higher bits set is refused before
    // anything is written. 4294967295 passes, 4294967296 throws, and a negative time throws too,
    // because its unsigned form has the high bits set.
    if ((static_cast<std::uint64_t>(start) >> 32) != 0)
        throw IException(6, "ISuperLogRecord::operator<<");
    const IActivityInfo& info = record.m_info;
    r << static_cast<std::int32_t>(start) << info.name << info.category
      << static_cast<std::uint32_t>(info.difficulty) << info.score;
    r.writeVectorHeader(record.m_events.size());
    for (const CountedPointer<SuperLogEvent>& e : record.m_events) {
        // A presence flag precedes each event, and a null one sends just that false. The reader
        // needs the flag to know whether four more fields follow.
        r << static_cast<bool>(e);
        if (e)
            r << e->m_name << static_cast<std::uint8_t>(e->m_kind) << static_cast<std::int32_t>(e->m_seconds)
              << e->m_value;
    }
    r.endVector();
    return r << record.m_scoring;
}

bool NamedServiceClient::sendLogEx(const NumberedName& login, const ISuperLogRecord& record,
                                   const TWString& sessionId, std::int64_t& recordOid)
{
    std::unique_ptr<Request> r = createRequest("sendLogEx");
    *r << std::int32_t(3) << login << IAdmin::getServerTime() << NetApp::getHostName() << NetApp::getHostIPAddress()
       << record << sessionId;
    // Must be set before the invoke, which is where the waiting happens.
    r->setTimeout(240);
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    recordOid = 0;
    return ok;
}

// --- "UserStatus" ---

bool NamedServiceClient::getLocations(std::int32_t userOid, const PeerLocation& location, UserLocations& locations)
{
    std::set<std::int32_t> users;
    // Only the map's keys are sent, as the set of users to look up; the locations stored under
    // them play no part in the question.
    for (const auto& entry : locations)
        users.insert(entry.first);
    if (users.empty())
        return false;
    std::unique_ptr<Request> r = createRequest("getLocations");
    *r << userOid << location << users;
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    // A refusal ends here without reading further, and the caller's map stays as it was.
    if (!ok)
        return false;
    // Extracted into a new map, so a failure partway cannot leave the caller with a mix of old and
    // new locations.
    UserLocations received;
    *r >> received;
    locations = std::move(received);
    return true;
}

bool NamedServiceClient::queryActivityState(std::int32_t userOid, const PeerLocation& location,
                                            ActivityStates& states)
{
    std::unique_ptr<Request> r = createRequest("queryActivityState");
    *r << userOid << location;
    writeActivityStates(*r, states);
    r = invokeWaiting(std::move(r));
    bool ok = false;
    *r >> ok;
    // Read whatever ok says, straight into the map that was sent. If it held key A and the reply
    // brings A and B, A keeps its old value and B is added. Entries inserted before a failed read
    // remain.
    readActivityStates(*r, states);
    return ok;
}

void NamedServiceClient::setLocation(std::int32_t userOid, const PeerLocation& location)
{
    std::unique_ptr<Request> r = createRequest("setLocation");
    *r << userOid << location;
    // Nothing is waited for, so the caller gets no answer on whether the service accepted the
    // location.
    r->sendOneWay();
}

void NamedServiceClient::updateStatus(std::int32_t userOid, const PeerLocation& location, const TWString& status,
                                      std::uint8_t flag)
{
    std::unique_ptr<Request> r = createRequest("updateStatus");
    *r << userOid << location << status << flag;
    r->sendOneWay();
}

} // namespace TW
