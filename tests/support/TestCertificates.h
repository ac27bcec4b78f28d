#pragma once
// Test TLS material made by openssl in a folder of its own.
#include "support/Run.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace TWTest {

// A certificate authority and a server certificate for the names given, by openssl.
class TestCertificates {
public:
    explicit TestCertificates(const std::string& altNames) : m_folder("tw-tls-")
    {
        const std::string d = shellQuote(m_folder.path());
        int status = 0;
        runCommand("cd " + d +
                       " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                       " -subj /CN=Tarnwick-Test-CA 2>/dev/null"
                       " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
                       " -subj /CN=tarnwick-test-server 2>/dev/null"
                       " && printf 'subjectAltName=" +
                       altNames +
                       "\\n' > ext.cnf"
                       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                       " -out server.pem -days 2 -extfile ext.cnf 2>/dev/null"
                       " && cat server.key server.pem > server-both.pem",
                   &status);
        EXPECT_EQ(status, 0);
    }
    std::string ca() const { return m_folder / "ca.pem"; }
    std::string server() const { return m_folder / "server-both.pem"; }

private:
    TempFolder m_folder;
};

} // namespace TWTest
