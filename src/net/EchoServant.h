#pragma once
// The servant "Echo" that the loopback tools and tests serve:
//   echo VALUES...        answers the same values, in the caller's byte order
//   fail LONG STRING      answers the exception of that code and text
//   sleep LONG VALUES...  waits LONG milliseconds (at most a minute), then answers the VALUES
#include "net/Interface.h"

namespace TW {

class EchoServant : public Interface {
public:
    explicit EchoServant(const TWString& name = "Echo") : Interface(name) {}
    bool handleRequest(Request* request) override;
};

} // namespace TW
