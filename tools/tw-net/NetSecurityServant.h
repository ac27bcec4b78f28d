#pragma once
// The test servant "NetSecurity" of tw-net serve: answers "negotiate" by opening the
// session key with the server's RSA private key and giving it to the connection the
// request came on, whose secure requests are then read and answered enciphered.
#include "net/Interface.h"

#include <string>

namespace TW {

class NetSecurityServant : public Interface {
public:
    // The private key as PEM (PKCS #8 "PRIVATE KEY" or PKCS #1 "RSA PRIVATE KEY");
    // one that does not read is 7170.
    explicit NetSecurityServant(const std::string& pem);
    ~NetSecurityServant() override;

    bool handleRequest(Request* request) override;

private:
    std::string m_privateKeyDer;
    bool m_pkcs8 = true;
};

} // namespace TW
