#include "foundation/EncipheredConfigFile.h"

#include "foundation/AFile.h"
#include "foundation/AppLog.h"
#include "foundation/FileStorage.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/XStorage.h"
#include "platform/FileAccess.h"

#include <cryptopp/misc.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <unistd.h>

namespace TW {

namespace {

constexpr const char* kCategory = "Utils";
constexpr const char* kClass = "EncipheredConfigFile";

} // namespace

EncipheredConfigFile::EncipheredConfigFile(const TWString& path, std::string_view passphrase, bool writable)
    : ConfigFile(path, writable ? 1 : 0, DeferRead{}), m_passphrase(passphrase)
{
    read();
}

EncipheredConfigFile::~EncipheredConfigFile()
{
    {
        MutexLock hold(m_lock);
        if (m_changed && m_writable && !save())
            TW_LOG(LogLevel::Error, kCategory, kClass, "~EncipheredConfigFile",
                   "Changes to " << m_path << " are lost: the file could not be written");
        // The INI base would write what is left unsaved as clear text.
        m_changed = false;
    }
    CryptoPP::SecureWipeArray(m_passphrase.data(), m_passphrase.size());
}

bool EncipheredConfigFile::loaded()
{
    MutexLock hold(m_lock);
    return m_loaded;
}

TWString EncipheredConfigFile::notPrivate()
{
    MutexLock hold(m_lock);
    return m_notPrivate;
}

unsigned EncipheredConfigFile::madePrivateFrom()
{
    MutexLock hold(m_lock);
    return m_madePrivateFrom;
}

bool EncipheredConfigFile::save()
{
    MutexLock hold(m_lock);
    if (!m_sections || !m_writable) {
        m_changed = false;
        return true;
    }
    // A file that is not this user's alone is never written, whoever changed meanwhile.
    if (!m_notPrivate.empty())
        return false;
    if (m_keepAside && !keepAside_())
        return false;
    // Written whole even when unchanged, into a file only its owner may read.
    std::string why;
    const int fd = Platform::openPrivateFile(m_path.std(), true, why);
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    // Each save looks at the file it opened again: one that is not this user's alone is refused.
    if (!stream) {
        if (fd >= 0) {
            why = std::string("cannot be written (") + std::strerror(errno) + ")";
            ::close(fd);
        }
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Cannot write " << m_path << ": it " << why);
        return false;
    }
    bool written = false;
    {
        StdioFile file(stream);
        try {
            FileStorage inner(&file, true);
            XStorage out(&inner, makePassphraseCipher(m_passphrase, true));
            out << *m_sections;
            out.Close();
            if (!file.flush())
                throw IException(ErrorCode::General, "flush failed");
            written = true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Could not write " << m_path << ": " << e.toString());
        } catch (const std::exception& e) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Could not write " << m_path << ": " << e.what());
        }
    }
    if (std::fclose(stream) != 0)
        written = false;
    if (!written)
        return false;
    m_loaded = true;
    m_changed = false;
    return true;
}

void EncipheredConfigFile::read()
{
    MutexLock hold(m_lock);
    m_notPrivate.clear();
    m_madePrivateFrom = 0;
    if (m_path.empty())
        return;
    std::string why;
    unsigned openMode = 0;
    const int fd = Platform::openPrivateFile(m_path.std(), false, why, m_writable ? &openMode : nullptr);
    if (fd < 0 && openMode != 0) {
        // Made private now, but what it holds others may have written: none of it is
        // used, and the next save writes the file anew.
        m_madePrivateFrom = openMode;
        m_sections = std::make_unique<SectionMap>();
        m_loaded = false;
        m_changed = true;
        return;
    }
    if (fd < 0) {
        // Not there: an empty configuration. Not this user's alone: neither read nor,
        // later, written (nor kept aside: it is not this user's to move); the owner of
        // this object tells the user why.
        if (!why.empty())
            TW_LOG(LogLevel::Debug, kCategory, kClass, "read", "Cannot read " << m_path << ": (it " << why << ")");
        m_notPrivate = why;
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Win32File file;
    file.attachHandle(fd);
    auto fresh = std::make_unique<SectionMap>();
    bool deciphered = false;
    try {
        FileStorage inner(&file, false);
        XStorage in(&inner, makePassphraseCipher(m_passphrase, false));
        in >> *fresh;
        // The file holds the sections and nothing else; draining it also checks the
        // cipher's last block.
        if (in.Read(XStorage::ReadAll) != 0)
            throw IException(ErrorCode::ConversionNotSupported, "data follows the sections");
        deciphered = true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "read", "Cannot decipher " << m_path << ": " << e.toString());
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "read", "Cannot decipher " << m_path << ": " << e.what());
    }
    // A stream that failed part way may have delivered garbage: keep none of it.
    // Nor is the file written over: a save first renames it aside.
    if (!deciphered) {
        fresh->clear();
        m_keepAside = true;
    }
    m_sections = std::move(fresh);
    m_loaded = deciphered;
    m_changed = false;
}

} // namespace TW
