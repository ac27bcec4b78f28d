#pragma once
// The session cipher of secure requests: one key per connection, made by the client,
// handed to the server during negotiation, then used to encipher every message of the
// connection whole. The cipher is the program's pass-phrase cipher with the key bytes
// as the pass phrase.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TW {

class SecureAlgorithm {
public:
    virtual ~SecureAlgorithm() = default;
    // Append to out and return the number of bytes appended. Failures of the crypto
    // library are IException 7170 with the library's text.
    virtual std::size_t encrypt(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) = 0;
    virtual std::size_t decrypt(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) = 0;
};

class DefaultSecureAlgorithm : public SecureAlgorithm {
public:
    static constexpr std::size_t KeySize = 16;

    // A fresh key from the system's secure random source.
    DefaultSecureAlgorithm();
    // A known key (the server side, which receives it; tests).
    explicit DefaultSecureAlgorithm(const std::string& key);
    ~DefaultSecureAlgorithm() override;
    DefaultSecureAlgorithm(const DefaultSecureAlgorithm&) = delete;
    DefaultSecureAlgorithm& operator=(const DefaultSecureAlgorithm&) = delete;

    std::size_t encrypt(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) override;
    std::size_t decrypt(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) override;

    // The key travels only RSA-enciphered; never log it.
    const std::string& key() const { return m_key; }

private:
    std::size_t run(bool encrypting, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out);

    std::string m_key;
};

} // namespace TW
