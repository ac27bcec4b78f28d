#pragma once
// The registry of the program's home system, read from files in the export syntax of
// its registry editor. One file holds one root (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER); nothing is ever written back.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\App]
//   "DataDir"="/srv/tarnwick"
//   "ListenPort"=dword:00003039
//   "Quota"=hex(b):00,00,00,40,00,00,00,00
//
// Key and value names are matched without regard to case, as the registry does.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TW::Platform {

namespace RegistryType {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t String = 1;       // REG_SZ
constexpr std::uint32_t ExpandString = 2; // REG_EXPAND_SZ
constexpr std::uint32_t Binary = 3;       // REG_BINARY
constexpr std::uint32_t Dword = 4;        // REG_DWORD, little-endian
constexpr std::uint32_t MultiString = 7;  // REG_MULTI_SZ
constexpr std::uint32_t Qword = 11;       // REG_QWORD, little-endian
} // namespace RegistryType

// The longest names the registry allows.
constexpr std::size_t kMaxRegistryKeyName = 255;
constexpr std::size_t kMaxRegistryValueName = 16383;
// A larger file is refused rather than read into memory.
constexpr std::size_t kMaxRegistryFileSize = 16u << 20;
// A file with a key nested deeper is refused whole (the registry itself stops at 512).
constexpr std::size_t kMaxRegistryKeyDepth = 512;

struct RegistryValue {
    std::string name; // UTF-8; empty for the key's default value
    std::uint32_t type = RegistryType::None;
    // The value's bytes as the registry holds them, except that text (String,
    // ExpandString, MultiString) is UTF-8 here, with whatever NULs the file gave.
    std::vector<std::uint8_t> data;
};

struct RegistryKey {
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // Takes the tree down without recursing, however deep it is.
    ~RegistryKey();

    std::string name;
    std::vector<RegistryValue> values;               // in the order first defined
    std::vector<std::unique_ptr<RegistryKey>> subkeys; // in the order first defined

    const RegistryKey* subkey(std::string_view name) const;
    const RegistryValue* value(std::string_view name) const;
    // The subkey of that name (in any case), added when missing.
    RegistryKey* addSubkey(std::string_view name);
    void clear();

private:
    // The subkeys by name in any case: an open-addressed table (a power of two, at most
    // half full) of hashes of the case-folded names and subkey positions, so that a
    // lookup among many siblings costs one probe or two rather than a walk along a
    // chain of nodes. Eight bytes a slot and no folded copies of the names keep a
    // table of 100,000 siblings small enough that its probes stay cheap.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0; // 1 + the subkey's index; 0: empty
    };
    // The subkey of that name (in any case) and folded hash, or null.
    RegistryKey* find(std::string_view name, std::uint32_t hash) const;
    void place(std::uint32_t hash, std::uint32_t position);
    std::vector<Slot> m_slots;
};

class RegistryHive {
public:
    // rootName: "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"; keys of other roots in a
    // file are skipped as problems.
    explicit RegistryHive(std::string rootName);

    // Replaces the content by the file's. False, with the system's error code, when the
    // file cannot be read or is refused (the hive is then empty): a file that is not a
    // regular file (EINVAL; a FIFO would block), one too large (EFBIG), one with a key
    // nested deeper than kMaxRegistryKeyDepth (ELOOP, described in problems). Lines
    // that do not parse are skipped and described in problems ("line 7: ...").
    bool loadFile(const std::string& path, int& errorCode, std::vector<std::string>& problems);
    // The same for text already in memory (UTF-8, or UTF-16LE behind its byte-order
    // mark); false when the text is refused whole.
    bool parse(std::string_view bytes, std::vector<std::string>& problems);

    // The key under the root ("SOFTWARE\\Tarnwick\\App"), or null.
    const RegistryKey* openKey(std::string_view path) const;

    const std::string& rootName() const { return m_root.name; }

private:
    RegistryKey m_root;
};

// The home folder of the user running the process, from the password database; ""
// when the user has no entry.
std::string userHomeFolder();

} // namespace TW::Platform
