/*
 * Turns a password and a setting into a text made of a marker, the salt and an encoded MD5 digest.
 * Construction, password change and verification all go through hashText, which first gets its
 * salt from saltOf. Verification passes the stored hash as the setting, so the candidate is hashed
 * with the same salt and the two texts can be compared whole.
 */
#include "foundation/PasswordHash.h"

// Must come before md5.h: Crypto++ declares the Weak namespace used below when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>

#include <algorithm>

namespace TW {

namespace {

constexpr const char* kMagic = "$1$";
constexpr std::size_t kMagicLength = 3;
constexpr std::size_t kSaltLength = 8;

TWString base64(const CryptoPP::byte* data, std::size_t size)
{
    std::string out;
    // The true flag pumps all input through inside the constructor, so out is complete on the next
    // line. The source owns and deletes the encoder, which owns the sink.
    CryptoPP::StringSource source(data, size, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false /* no line breaks */));
    return out;
}

void feed(CryptoPP::Weak::MD5& md5, const TWString& text)
{
    md5.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
}

TWString saltOf(const TWString& setting)
{
    if (setting.empty())
        return PasswordHash::newSalt();
    if (!setting.startsWith(kMagic))
        return setting;
    // "$1$abc$xyz" has its next '$' at 6, so the salt is the 3 characters "abc". Without a closing
    // '$', up to 8 characters are taken.
    const std::size_t end = setting.find('$', kMagicLength);
    const std::size_t length = end == TWString::npos ? kSaltLength : std::min(end - kMagicLength, kSaltLength);
    return setting.substr(kMagicLength, length);
}

} // namespace

PasswordHash::PasswordHash(const TWString& password, const TWString& setting)
    : m_password(password), m_hash(hashText(password, setting))
{
}

PasswordHash::~PasswordHash() = default;

void PasswordHash::setPassword(const TWString& password)
{
    m_password = password;
    m_hash = hashText(password, TWString());
}

bool PasswordHash::verify(const TWString& candidate) const
{
    return hashText(candidate, m_hash) == m_hash;
}

TWString PasswordHash::newSalt()
{
    // From the system's generator: a salt must not be guessable from the time.
    CryptoPP::byte bytes[6];
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(bytes, sizeof bytes);
    // Six bytes encode to exactly 8 Base64 characters, with no padding.
    return base64(bytes, sizeof bytes).substr(0, kSaltLength);
}

TWString PasswordHash::hashText(const TWString& password, const TWString& setting)
{
    const TWString salt = saltOf(setting);

    CryptoPP::byte b[CryptoPP::Weak::MD5::DIGESTSIZE];
    {
        CryptoPP::Weak::MD5 md5;
        feed(md5, password);
        feed(md5, salt);
        feed(md5, password);
        md5.Final(b);
    }

    CryptoPP::Weak::MD5 a;
    feed(a, password);
    feed(a, salt);
    // Adds as many bytes of the first digest as the password has, repeating it when needed: for 20
    // characters, 16 bytes and then 4.
    for (std::size_t n = password.size(); n > 0; n -= std::min<std::size_t>(n, 16))
        a.Update(b, std::min<std::size_t>(n, 16));
    const CryptoPP::byte zero = 0;
    // Walks the bits of the length from the lowest: a set bit adds a zero byte, a clear one the
    // whole password. Length 5 (binary 101) adds zero, password, zero.
    for (std::size_t i = password.size(); i > 0; i >>= 1) {
        if (i & 1)
            a.Update(&zero, 1);
        else
            feed(a, password);
    }
    CryptoPP::byte f[CryptoPP::Weak::MD5::DIGESTSIZE];
    a.Final(f);

    // The order is part of the stored format: changing it would make existing hashes fail to
    // verify.
    static constexpr int kOrder[16] = {0, 6, 12, 1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 5, 11};
    CryptoPP::byte shuffled[16];
    for (int i = 0; i < 16; ++i)
        shuffled[i] = f[kOrder[i]];
    // Sixteen bytes encode to 24 characters, the last two being '=' padding, which is cut off.
    return TWString(kMagic) + salt + "$" + base64(shuffled, sizeof shuffled).substr(0, 22);
}

} // namespace TW
