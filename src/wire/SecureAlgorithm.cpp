/*
 * Enciphers and deciphers whole messages with the pass-phrase cipher, keyed by the bytes held in
 * m_key. The key comes from the constructor, drawn from the system's random source or copied from
 * the caller. Both directions go through run and differ only in the flag given to
 * makePassphraseCipher. A Crypto++ exception leaves as IException 7170 through throwCryptoFailure.
 */
#include "wire/SecureAlgorithm.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/XStorage.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <string_view>

namespace TW {

namespace {

constexpr int kCryptoFailure = 7170;

[[noreturn]] void throwCryptoFailure(const char* method, const std::string& text)
{
    // A peer sends bytes its key does not open at will; deciphering is a kind of its own.
    TW_LOG_LIMITED_AS(std::string_view(method) == "decrypt", LogLevel::Warning, "Net", "DefaultSecureAlgorithm", method,
                      "Caught " << text);
    throw IException(kCryptoFailure, TWString(text));
}

} // namespace

DefaultSecureAlgorithm::DefaultSecureAlgorithm()
{
    try {
        std::uint8_t bytes[KeySize];
        CryptoPP::OS_GenerateRandomBlock(false, bytes, sizeof bytes);
        m_key.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
        std::fill(std::begin(bytes), std::end(bytes), std::uint8_t(0));
    } catch (const CryptoPP::Exception& e) {
        throwCryptoFailure("DefaultSecureAlgorithm", e.what());
    }
}

DefaultSecureAlgorithm::DefaultSecureAlgorithm(const std::string& key) : m_key(key) { }

DefaultSecureAlgorithm::~DefaultSecureAlgorithm()
{
    std::fill(m_key.begin(), m_key.end(), '\0');
}

std::size_t DefaultSecureAlgorithm::encrypt(const std::uint8_t* data, std::size_t length,
                                            std::vector<std::uint8_t>& out)
{
    return run(true, data, length, out);
}

std::size_t DefaultSecureAlgorithm::decrypt(const std::uint8_t* data, std::size_t length,
                                            std::vector<std::uint8_t>& out)
{
    return run(false, data, length, out);
}

std::size_t DefaultSecureAlgorithm::run(bool encrypting, const std::uint8_t* data, std::size_t length,
                                        std::vector<std::uint8_t>& out)
{
    // Output is appended, so the old size marks where this message starts: with 10 bytes in out
    // and 32 produced, the result fills bytes 10 to 41 and 32 is returned.
    const std::size_t before = out.size();
    try {
        std::unique_ptr<CryptoPP::BufferedTransformation> cipher = makePassphraseCipher(m_key, encrypting);
        cipher->Put(data, length);
        // Lets the filter finish what it still buffers; the count taken next is complete only
        // after this call.
        cipher->MessageEnd();
        const auto ready = static_cast<std::size_t>(cipher->MaxRetrievable());
        out.resize(before + ready);
        cipher->Get(out.data() + before, ready);
        return ready;
    } catch (const CryptoPP::Exception& e) {
        // Takes back the growth, so a caller that catches the exception finds out as it was before
        // the call.
        out.resize(before);
        throwCryptoFailure(encrypting ? "encrypt" : "decrypt", e.what());
    }
}

} // namespace TW
