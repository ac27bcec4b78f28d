/*
 * Fills the inherited settings store from two registry export files, the machine's and then the
 * user's. Both constructors settle the file paths and call load, which hands each root to
 * loadRoot; that parses the file into a hive, walks the listed key paths in order and passes the
 * values it can convert to setValue. The order of the calls decides which value wins. A file that
 * cannot be loaded is logged and adds nothing.
 */
#include "foundation/RegistryConfigFile.h"

#include "foundation/AppLog.h"
#include "platform/FileSystem.h"
#include "platform/RegistryFile.h"

#include <cerrno>
#include <cstdint>

namespace TW {

namespace {

constexpr const char* kCategory = "Utils";
constexpr const char* kClass = "RegistryConfigFile";

// Starts at the last byte, the most significant one, and shifts each lower byte in: 01 02 00 00
// gives 2, then 2 * 256 + 1 = 513. The final cast carries the sign, so four FF bytes read as a
// 32-bit value give -1.
template <class Int>
Int littleEndian(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        v = v << 8 | bytes[i];
    return static_cast<Int>(v);
}

} // namespace

const char* const RegistryConfigFile::kMachineFile = "/etc/tarnwick/registry.reg";
const char* const RegistryConfigFile::kUserFile = ".config/tarnwick/registry.reg";

RegistryConfigFile::RegistryConfigFile() : AConfigFile(false), m_keyPath("SOFTWARE\\Tarnwick\\App")
{
    m_machineFile = kMachineFile;
    const std::string home = Platform::userHomeFolder();
    // Without a home folder m_userFile stays empty, which loadRoot treats as a missing file.
    if (!home.empty())
        m_userFile = TWString(home) + (home.back() == '/' ? "" : "/") + kUserFile;
    // During construction this virtual call reaches this class's own load, not an override in a
    // derived class.
    load();
}

RegistryConfigFile::RegistryConfigFile(const TWString& machineFile, const TWString& userFile)
    : AConfigFile(false), m_keyPath("SOFTWARE\\Tarnwick\\App"), m_machineFile(machineFile), m_userFile(userFile)
{
    load();
}

// Writes nothing, since the layer is read-only; it only clears the changed mark and reports
// success.
bool RegistryConfigFile::save()
{
    MutexLock hold(m_lock);
    m_changed = false;
    return true;
}

void RegistryConfigFile::load()
{
    MutexLock hold(m_lock);
    // The program this layer comes from was 32-bit: its default view of the machine's
    // key was the redirected one, read after the 64-bit view.
    loadRoot("HKEY_LOCAL_MACHINE", m_machineFile, {m_keyPath.c_str(), "SOFTWARE\\WOW6432Node\\Tarnwick\\App"});
    loadRoot("HKEY_CURRENT_USER", m_userFile, {m_keyPath.c_str()});
    m_changed = false;
}

void RegistryConfigFile::loadRoot(const char* rootName, const TWString& file,
                                  std::initializer_list<const char*> keyPaths)
{
    Platform::RegistryHive hive(rootName);
    std::vector<std::string> problems;
    // Set beforehand so that an empty path, for which loadFile is not called, is logged as a
    // missing file at Debug level.
    int code = ENOENT;
    if (file.empty() || !hive.loadFile(file, code, problems)) {
        // A missing file is an empty layer as a matter of course; a refused one is news.
        const int level = code == ENOENT ? LogLevel::Debug : LogLevel::Warning;
        for (const auto& problem : problems)
            TW_LOG(level, kCategory, kClass, "load", file << ", " << problem);
        TW_LOG(level, kCategory, kClass, "load", rootName << " from " << file << ": " << Platform::errorText(code));
        return;
    }
    for (const auto& problem : problems)
        TW_LOG(LogLevel::Warning, kCategory, kClass, "load", file << ", " << problem << "; skipped");

    // Values of the key itself go to the unnamed section, each direct subkey is a
    // section of its own; deeper keys are not read.
    auto loadKey = [&](const Platform::RegistryKey& key, const TWString& section) {
        if (!key.values.empty())
            TW_LOG(LogLevel::Trace, kCategory, kClass, "load", "Number of values: " << key.values.size());
        for (const auto& value : key.values) {
            if (value.name.empty())
                continue;
            if (value.type == Platform::RegistryType::String) {
                // Stored text may end in zero bytes; they are cut so that they do not become part
                // of the setting. Zeros further inside stay.
                std::size_t n = value.data.size();
                while (n > 0 && value.data[n - 1] == 0)
                    --n;
                setValue(section, TWString(value.name),
                         IVariant(TWString(value.data.begin(), value.data.begin() + static_cast<std::ptrdiff_t>(n))));
            } else if (value.type == Platform::RegistryType::Dword && value.data.size() == 4) {
                setValue(section, TWString(value.name), IVariant(littleEndian<std::int32_t>(value.data)));
            } else if (value.type == Platform::RegistryType::Qword && value.data.size() == 8) {
                setValue(section, TWString(value.name), IVariant(littleEndian<long long>(value.data)));
            }
        }
    };
    for (const char* keyPath : keyPaths) {
        const Platform::RegistryKey* key = hive.openKey(keyPath);
        if (!key) {
            TW_LOG(LogLevel::Debug, kCategory, kClass, "load", rootName << "\\" << keyPath << " is not in " << file);
            continue;
        }
        for (const auto& sub : key->subkeys)
            loadKey(*sub, TWString(sub->name));
        loadKey(*key, TWString());
    }
}

} // namespace TW
