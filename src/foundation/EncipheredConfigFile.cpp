#include "foundation/EncipheredConfigFile.h"

#include "foundation/AFile.h"
#include "foundation/AppLog.h"
#include "foundation/FileStorage.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/XStorage.h"

#include <cryptopp/misc.h>

#include <exception>
#include <filesystem>
#include <memory>

namespace TW {

namespace {

constexpr const char* kCategory = "Utils";
constexpr const char* kClass = "EncipheredConfigFile";

// The content is secret whatever the cipher: only the owner may read the file.
void restrictToOwner(const TWString& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(IFile::nativePath(path).std(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    if (ec)
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
               "Cannot restrict " << path << " to its owner: " << ec.message());
}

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

bool EncipheredConfigFile::save()
{
    MutexLock hold(m_lock);
    StdioFile file;
    // Written whole even when unchanged.
    if (const std::optional<bool> ended = openForSave_(file, false))
        return *ended;
    restrictToOwner(m_path);
    try {
        FileStorage inner(&file, true);
        XStorage out(&inner, makePassphraseCipher(m_passphrase, true));
        out << *m_sections;
        out.Close();
        if (!file.flush())
            throw IException(ErrorCode::General, "flush failed");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Could not write " << m_path << ": " << e.toString());
        return false;
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Could not write " << m_path << ": " << e.what());
        return false;
    }
    file.close();
    m_loaded = true;
    m_changed = false;
    return true;
}

void EncipheredConfigFile::read()
{
    MutexLock hold(m_lock);
    if (m_path.empty() || !IFile::exists(m_path))
        return;
    Win32File file;
    if (!file.openRegular(m_path)) {
        TWString message;
        const int code = file.lastError(message);
        TW_LOG(LogLevel::Warning, kCategory, kClass, "read",
               "Cannot read " << m_path << ": (" << code << " ): " << message);
        m_keepAside = true;
        return;
    }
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
