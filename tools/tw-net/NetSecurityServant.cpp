#include "NetSecurityServant.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/Connection.h"
#include "net/NetSecurity.h"
#include "wire/Request.h"
#include "wire/SecureAlgorithm.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <algorithm>

namespace TW {

namespace {

CryptoPP::RSA::PrivateKey loadPrivateKey(const std::string& der, bool pkcs8)
{
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::StringSource source(der, true);
    if (pkcs8) {
        key.Load(source);
    } else {
        CryptoPP::ByteQueue queue;
        source.TransferTo(queue);
        key.BERDecodePrivateKey(queue, false, queue.MaxRetrievable());
    }
    return key;
}

} // namespace

NetSecurityServant::NetSecurityServant(const std::string& pem) : Interface("NetSecurity")
{
    const std::string pkcs8Begin = "-----BEGIN PRIVATE KEY-----";
    const std::string pkcs1Begin = "-----BEGIN RSA PRIVATE KEY-----";
    std::size_t begin = pem.find(pkcs8Begin);
    std::size_t headerLength = pkcs8Begin.size();
    if (begin == std::string::npos) {
        begin = pem.find(pkcs1Begin);
        headerLength = pkcs1Begin.size();
        m_pkcs8 = false;
    }
    const std::size_t end = begin == std::string::npos ? begin : pem.find("-----END", begin + headerLength);
    if (end == std::string::npos ||
        !NetSecurity::base64Decode(m_privateKeyDer, pem.substr(begin + headerLength, end - begin - headerLength)))
        throw IException(NetSecurity::CryptoFailure, "No RSA private key in the PEM text");
    try {
        CryptoPP::AutoSeededRandomPool random;
        if (!loadPrivateKey(m_privateKeyDer, m_pkcs8).Validate(random, 1))
            throw IException(NetSecurity::CryptoFailure, "The RSA private key does not validate");
    } catch (const CryptoPP::Exception& e) {
        throw IException(NetSecurity::CryptoFailure, TWString(e.what()));
    }
}

NetSecurityServant::~NetSecurityServant()
{
    std::fill(m_privateKeyDer.begin(), m_privateKeyDer.end(), '\0');
}

bool NetSecurityServant::handleRequest(Request* request)
{
    if (request->commandName() != "negotiate")
        return false;
    char version = 0;
    Blob wrapped;
    *request >> version >> wrapped;
    char accepted = 0;
    auto* connection = dynamic_cast<Connection*>(request->connection().get());
    try {
        const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(loadPrivateKey(m_privateKeyDer, m_pkcs8));
        CryptoPP::AutoSeededRandomPool random;
        std::string key(decryptor.MaxPlaintextLength(wrapped.size()), '\0');
        const CryptoPP::DecodingResult result =
            decryptor.Decrypt(random, wrapped.data(), wrapped.size(), reinterpret_cast<CryptoPP::byte*>(key.data()));
        if (result.isValidCoding && result.messageLength == DefaultSecureAlgorithm::KeySize &&
            version == NetSecurity::Version && connection) {
            key.resize(result.messageLength);
            connection->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>(key));
            accepted = 1;
        }
        std::fill(key.begin(), key.end(), '\0');
    } catch (const CryptoPP::Exception& e) {
        TW_LOG(LogLevel::Warning, "Net", "NetSecurityServant", "handleRequest", "Caught " << e.what());
    }
    request->resetBuffer();
    *request << accepted;
    return true;
}

} // namespace TW
