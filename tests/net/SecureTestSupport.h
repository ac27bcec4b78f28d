#pragma once
// What the secure-request and tunnel tests share: RSA key pairs made by openssl,
// the lines a peer logged, and a file's bytes in hex.
#include "foundation/IException.h"
#include "support/Run.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace TWTest {

// An RSA key pair in a folder of its own: key.pem (private) and key.der (the public
// key as DER SubjectPublicKeyInfo).
class RsaKeyPair {
public:
    explicit RsaKeyPair(int bits) : m_folder("tw-rsa-")
    {
        int status = 0;
        runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
                       shellQuote(pem()) + " 2>/dev/null && openssl pkey -in " + shellQuote(pem()) +
                       " -pubout -outform DER -out " + shellQuote(der()),
                   &status);
        EXPECT_EQ(status, 0);
        m_publicDer = readAll(der());
    }
    std::string pem() const { return m_folder / "key.pem"; }
    std::string der() const { return m_folder / "key.der"; }
    const std::string& publicDer() const { return m_publicDer; }
    // Deciphers RSA-OAEP (SHA-1) cipher text with the private key through openssl.
    std::string opensslDecrypt(const std::string& cipher) const
    {
        writeAll(m_folder / "blob", cipher);
        int status = 0;
        const std::string plain = runCommand("openssl pkeyutl -decrypt -inkey " + shellQuote(pem()) +
                                                 " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -in " +
                                                 shellQuote(m_folder / "blob"),
                                             &status);
        EXPECT_EQ(status, 0);
        return plain;
    }

private:
    TempFolder m_folder;
    std::string m_publicDer;
};

inline std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string fromHexText(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace TWTest
