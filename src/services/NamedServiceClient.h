#pragma once
// The client of a service whose interface has the service's own name: "Email",
// "SuperLog" and "UserStatus". One is made on the stack for each call; every
// command waits for its reply (one-way ones excepted), not secure, and reads the
// whole reply before anything the caller holds changes.
#include "net/IClient.h"
#include "services/EmailMessage.h"
#include "services/SuperLogRecord.h"
#include "wire/Endpoint.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace TW {

// Per key: a vector of longs and a vector of one-byte values.
using ActivityStates = std::map<TWString, std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>>>;
using UserLocations = std::map<std::int32_t, PeerLocation>;

class NamedServiceClient : public IClient {
public:
    explicit NamedServiceClient(const TWString& name) : IClient(name, name) {}

    // --- "Email" ---
    bool batchSendMail(const EmailBox& messages);
    bool markMsgDeleted(std::int32_t userOid, std::int32_t messageId);
    bool markMsgUndeleted(std::int32_t userOid, std::int32_t messageId);
    bool markMsgRead(std::int32_t userOid, std::int32_t messageId);
    bool markMsgUnread(std::int32_t userOid, std::int32_t messageId);
    // Fill the lookup names, display name and user flag (whatever the bool says).
    bool queryUserData(EmailAddress& address);
    // Fills the id, display name and user flag.
    bool queryUserID(EmailAddress& address);
    // The count and the headers (appended to messages only after the whole reply).
    void retrieveHeaders(std::int32_t ownId, std::int32_t& count, EmailBox& messages);
    // Reads a "retrieveHeaders" reply so: a malformed one throws and changes nothing.
    static void readHeadersReply(Request& reply, std::int32_t& count, EmailBox& messages);
    bool retrieveMsg(std::int32_t messageId, std::int32_t fromId, TWString& body, std::vector<std::int32_t>& avatar);
    bool saveDrafts(std::int32_t ownId, const EmailBox& drafts);
    bool sendMail(const EmailMessage& message);

    // --- "SuperLog" ---
    // 240 s; recordOid is set to 0 whatever the reply.
    bool sendLogEx(const NumberedName& login, const ISuperLogRecord& record, const TWString& sessionId,
                   std::int64_t& recordOid);

    // --- "UserStatus" ---
    // Asks for the locations of the map's users: an empty map is false and nothing is
    // sent; a true reply replaces the map, a false one leaves it.
    bool getLocations(std::int32_t userOid, const PeerLocation& location, UserLocations& locations);
    // Sends the map and reads the reply into it (a present key keeps its value).
    bool queryActivityState(std::int32_t userOid, const PeerLocation& location, ActivityStates& states);
    // One-way.
    void setLocation(std::int32_t userOid, const PeerLocation& location);
    void updateStatus(std::int32_t userOid, const PeerLocation& location, const TWString& status,
                      std::uint8_t flag);

private:
    bool markMessage(const char* command, std::int32_t userOid, std::int32_t messageId);
};

// The address and message records. A message is read field by field into the
// message itself.
Request& operator<<(Request& r, const EmailAddress& a);
Request& operator>>(Request& r, EmailAddress& a);
Request& operator<<(Request& r, const EmailMessage& m);
Request& operator>>(Request& r, EmailMessage& m);
// A vector of messages (a null slot as an empty message). Reading sizes the target to
// the count (after checking it against the bytes left; new slots get new messages)
// and reads each element into its slot.
void writeMessages(Request& r, const EmailBox& messages);
void readMessages(Request& r, EmailBox& messages);
// The activity-state map; reading inserts without replacing present keys.
void writeActivityStates(Request& r, const ActivityStates& states);
void readActivityStates(Request& r, ActivityStates& states);

} // namespace TW
