#pragma once
// The datagram form of a request: header, names, values and end marker whole in one
// UDP datagram of at most 512 bytes, on a DataGram connection.
#include "net/DataGram.h"
#include "wire/Request.h"

namespace TW {

class Message : public Request {
public:
    // Receives one datagram at once; a refused one throws 3072 with the reason.
    explicit Message(const DataGramPtr& connection);
    // An outgoing message.
    Message(const TWString& interfaceName, const TWString& commandName, const DataGramPtr& connection);

    // Sends to every listener of the remote endpoint's port.
    void broadcast();

    bool getMessageHeader() override;
    bool getNextMessage() override;

private:
    DataGramPtr m_datagram;
    IException m_refusal{NetError::MalformedMessage, "Message is not a valid message!!!"};
};

} // namespace TW
