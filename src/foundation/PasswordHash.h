#pragma once
// The salted MD5-based password hash that the login cache stores and checks:
// "$1$" salt "$" and 22 Base64 characters. The password is held for the
// object's life and has no path to any text output.
#include "foundation/TWString.h"

namespace TW {

class PasswordHash {
public:
    // An empty setting makes a fresh random salt; a setting that begins with
    // "$1$" (a previous hash text) lends its salt; any other setting is the salt.
    PasswordHash(const TWString& password, const TWString& setting);
    virtual ~PasswordHash();

    virtual const TWString& password() const { return m_password; }
    // Hashes the new password with a fresh salt.
    virtual void setPassword(const TWString& password);
    virtual const TWString& hash() const { return m_hash; }
    // Hashes the candidate with this hash's salt and compares.
    virtual bool verify(const TWString& candidate) const;

    static TWString hashText(const TWString& password, const TWString& setting);
    // 8 characters of Base64 from the process's pseudo-random generator.
    static TWString newSalt();

private:
    TWString m_password;
    TWString m_hash;
};

} // namespace TW
