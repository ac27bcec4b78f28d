/*
 * Loads settings from an INI text file into a map of sections and writes that map back as text. A
 * load reads the whole file into one buffer, parses it line by line into a fresh map and swaps
 * that map in at the end, so a failed read leaves the earlier settings in place. Load and save are
 * linked by m_keepAside: a load that could not take the file in cleanly sets it, and the next save
 * that has something to write first renames the old file. An oversized file turns saving off
 * instead. Loads and saves hold m_lock throughout; parsing and formatting touch only their
 * arguments.
 */
#include "foundation/ConfigFile.h"

#include "foundation/AFile.h"
#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "foundation/FileSizeLimit.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace TW {

namespace {

constexpr const char* kCategory = "Utils";
constexpr const char* kClass = "ConfigFile";
constexpr std::size_t kReadChunk = 1 << 16;

// The C runtime's space test, as the parser skips leading white space.
bool isSpace(char c)
{
    // Spelled out instead of calling std::isspace, whose result depends on the locale and which is
    // undefined for a negative char.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Line breaks and NULs would end the line they are written in.
bool neutraliseBreaks(TWString& text)
{
    bool replaced = false;
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
            replaced = true;
        }
    }
    return replaced;
}

// A key the parser would read as a header, a comment, another key or the value.
bool keyReadsBackAsWritten(const TWString& key)
{
    // Works on the trimmed key because the parser trims too: "  #x" would come back as a comment,
    // and a key of blanks would come back empty.
    const TWString trimmed = key.trimmed();
    if (trimmed.empty())
        return false;
    const char first = trimmed.front();
    return first != '[' && first != '#' && first != ';' && key.find('=') == TWString::npos;
}

// A control character (other than tab) or a NUL: the line is not text a person wrote.
bool holdsControlBytes(std::string_view line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        // Plain char may be signed; without the cast each byte from 0x80 up, as in UTF-8 text,
        // would be negative and count as a control byte.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// False when the line did not read cleanly (it is still taken as well as it can be).
bool parseLine(std::string_view line, std::size_t lineNumber, TWString& current, SectionMap& sections,
               const TWString& sourceName)
{
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    line.remove_prefix(i);
    if (line.empty() || line.front() == '#' || line.front() == ';')
        return true;
    bool clean = true;
    // Control bytes only mark the line as not clean; it is still parsed below, so its setting is
    // not lost.
    if (holdsControlBytes(line)) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "parseText",
               "Line " << lineNumber << " of " << sourceName << " holds control bytes: " << escapeRawBytes(line));
        clean = false;
    }
    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "parseText",
                   "Line " << lineNumber << " of " << sourceName
                           << ": section header without ']': " << escapeRawBytes(line));
            clean = false;
        }
        // For "[ General ]" the bracket is at 10, so 9 characters from index 1 give " General ",
        // trimmed to "General". Anything after the bracket is ignored; without a bracket the rest
        // of the line is the name.
        current = TWString(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        current.trim();
        // The section is made at its header, so one without keys still exists after a load. A
        // header that occurs again finds the same dictionary and adds to it.
        CountedPointer<VDictionary>& section = sections[current];
        if (!section)
            section = makeCounted<VDictionary>();
        return clean;
    }
    // Leading equals signs are skipped so that the search below finds the one after the key:
    // "==a=b" gives key "a" and value "b".
    std::size_t keyStart = 0;
    while (keyStart < line.size() && line[keyStart] == '=')
        ++keyStart;
    const std::size_t equals = line.find('=', keyStart);
    TWString key(line.substr(keyStart, equals == std::string_view::npos ? std::string_view::npos : equals - keyStart));
    key.trim();
    TWString value;
    if (equals == std::string_view::npos) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "parseText",
               "Line " << lineNumber << " of " << sourceName << " has no '=': key '" << escapeRawBytes(key.std())
                       << "' with an empty value");
        clean = false;
    } else {
        // A run of equals signs counts as one separator, so "a==b" gives "b". The run ends at a
        // blank, so "a= =b" gives "=b".
        std::size_t valueStart = equals;
        while (valueStart < line.size() && line[valueStart] == '=')
            ++valueStart;
        value = TWString(line.substr(valueStart));
        value.trim();
    }
    // Keys ahead of any header land here with current still "", so the unnamed section comes into
    // being only when such a key exists.
    CountedPointer<VDictionary>& section = sections[current];
    if (!section)
        section = makeCounted<VDictionary>();
    (*section)[key] = IVariant(std::move(value));
    return clean;
}

} // namespace

ConfigFile::ConfigFile() : AConfigFile(true) {}

ConfigFile::ConfigFile(const TWString& path, int writable) : AConfigFile(writable != 0)
{
    setPath(path);
    readConfig_();
}

ConfigFile::ConfigFile(const char* path, int writable) : AConfigFile(writable != 0)
{
    if (!path)
        return;
    setPath(path);
    readConfig_();
}

// A base constructor runs before the subclass part exists, so the subclass has to start its own
// read once it can decode the content.
ConfigFile::ConfigFile(const TWString& path, int writable, DeferRead) : AConfigFile(writable != 0)
{
    setPath(path);
}

ConfigFile::~ConfigFile()
{
    // Virtual calls no longer reach a subclass here, and the qualified name makes that plain. A
    // subclass with its own format must save in its own destructor, before this one runs.
    if (m_changed && m_writable)
        ConfigFile::save();
}

TWString ConfigFile::path()
{
    MutexLock hold(m_lock);
    return m_path;
}

void ConfigFile::setPath(const TWString& path)
{
    if (path.empty())
        return;
    MutexLock hold(m_lock);
    // A leading slash or backslash, or a colon in second place as in "C:x", keeps the path as
    // given; the size test guards the look at path[1].
    if (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':')) {
        m_path = path;
        return;
    }
    TWString folder;
    if (!IDir::currentDirectory(folder)) {
        m_path = path;
        return;
    }
    if (!IPath::endsWithSeparator(folder))
        folder += '\\';
    // The folder is joined in now, so a later change of the current folder does not move the file.
    m_path = folder + path;
}

void ConfigFile::readConfig_()
{
    MutexLock hold(m_lock);
    m_keepAside = false;
    if (m_path.empty())
        return;
    // A file that does not exist is no error: the settings stay as they are, m_keepAside stays
    // false and a later save creates the file.
    if (!IFile::access(m_path, 4)) {
        // There but not readable: what it holds must not be written over.
        if (IFile::exists(m_path)) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_", "Cannot read " << m_path);
            m_keepAside = true;
        }
        return;
    }
    Win32File file;
    if (!file.openRegular(m_path)) {
        TWString message;
        const int code = file.lastError(message);
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_",
               "Cannot read " << m_path << ": (" << code << " ): " << message);
        m_keepAside = true;
        return;
    }
    // The -1 stands for a failed seek or tell. It must be caught before the cast to unsigned
    // below, which would turn it into a huge size.
    std::int64_t size = -1;
    if (file.seek(0, SeekOrigin::End))
        size = file.tell();
    if (size < 0 || !file.seek(0, SeekOrigin::Begin)) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_", "Cannot find the size of " << m_path);
        m_keepAside = true;
        return;
    }
    try {
        checkFileSize(static_cast<std::uint64_t>(size), MaxFileSize, "configuration file", m_path);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_", "Cannot read " << m_path << ": " << e);
        // Writing the few settings this object holds over it would lose the file.
        m_writable = false;
        return;
    }
    // Read in bounded steps: the content is replaced only once the whole file is in.
    const auto wanted = static_cast<std::size_t>(size);
    TWString text;
    errno = 0;
    while (text.size() < wanted) {
        // With steps of at most 65536 bytes, a file of 150000 bytes is read as 65536, 65536 and
        // 18928.
        const std::size_t step = std::min(kReadChunk, wanted - text.size());
        const std::size_t had = text.size();
        text.resize(had + step);
        const std::size_t got = file.read(text.data() + had, step);
        // Cut back to what really arrived, so text.size() is the count of bytes read and the test
        // after the loop can tell a short file.
        text.resize(had + got);
        if (got < step)
            break;
    }
    if (text.size() < wanted) {
        TWString message;
        const int code = file.lastError(message);
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_",
               "We tried to read " << size << " characters but got " << text.size() << " characters for " << m_path);
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_", "Error state is: (" << code << " ): " << message);
        m_keepAside = true;
        return;
    }
    file.close();
    auto parsed = std::make_unique<SectionMap>();
    // A false result does not discard the parse: the settings that could be read are still taken
    // over below, and only the next save behaves differently.
    if (!parseText(text, *parsed, m_path)) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "readConfig_",
               m_path << " did not read cleanly: it is kept as it is before anything is written over it");
        m_keepAside = true;
    }
    m_sections = std::move(parsed);
    // Memory now matches the file; changes not saved before a reload are gone.
    m_changed = false;
}

bool ConfigFile::keepAside_()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const TWString base = m_path + ".unreadable-" + stamp;
    TWString name = base;
    // Two renames within one second share a stamp, and a POSIX rename replaces an existing target,
    // so "-2", "-3" and so on are tried until a name is free.
    for (int n = 2; IFile::exists(name) && n < 1000; ++n)
        name = base + "-" + TWString(std::to_string(n));
    if (std::rename(Platform::nativePath(m_path.std()).c_str(), Platform::nativePath(name.std()).c_str()) != 0) {
        // The file has vanished since it was read, so there is nothing to preserve and the save
        // may go on.
        if (errno == ENOENT) {
            m_keepAside = false;
            return true;
        }
        TW_LOG(LogLevel::Error, kCategory, kClass, "save",
               "Cannot keep " << m_path << " as " << name << " (" << std::strerror(errno)
                              << "): it is not written over");
        return false;
    }
    TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "The unreadable " << m_path << " is kept as " << name);
    m_keptAsideName = name;
    // Cleared so that the next save does not rename the good file this one is about to write. On
    // the failure path above it stays set, and each later save tries the rename again.
    m_keepAside = false;
    return true;
}

TWString ConfigFile::keptAsideName()
{
    MutexLock hold(m_lock);
    return m_keptAsideName;
}

bool ConfigFile::parseText(std::string_view text, SectionMap& sections, const TWString& sourceName)
{
    bool clean = true;
    TWString current;
    std::size_t pos = 0;
    std::size_t lineNumber = 1;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // A NUL ends the line as the C runtime's reader would; the file is not clean.
        if (line.find('\0') != std::string_view::npos) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "parseText",
                   "Line " << lineNumber << " of " << sourceName << " holds a NUL: " << escapeRawBytes(line));
            clean = false;
            line = line.substr(0, line.find('\0'));
        }
        // parseLine must stay the left operand: with clean first, the short circuit would skip
        // every line after the first bad one.
        clean = parseLine(line, lineNumber, current, sections, sourceName) && clean;
        // Count lines as an editor shows them: CR LF is one break.
        pos = end;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
        ++lineNumber;
    }
    return clean;
}

TWString ConfigFile::formatText(const SectionMap& sections, const TWString& sourceName)
{
    TWString out;
    for (const auto& [sectionName, section] : sections) {
        TWString name = sectionName;
        if (neutraliseBreaks(name))
            TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
                   "Line break or NUL in the name of section '" << name << "' of " << sourceName
                                                               << " written as a blank");
        // The parser ends a name at the first bracket, so "a]b" would come back as "a" and its
        // keys would mix with that section's. The section is left out with all its keys.
        if (name.find(']') != TWString::npos) {
            TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
                   "Section '" << name << "' left out of " << sourceName << ": its name holds ']'");
            continue;
        }
        out += "[ ";
        out += name;
        out += " ]\n";
        if (section) {
            for (const auto& [entryKey, value] : *section) {
                TWString key = entryKey;
                if (neutraliseBreaks(key))
                    TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
                           "Line break or NUL in key '" << key << "' of section '" << name << "' of " << sourceName
                                                        << " written as a blank");
                // Tested after the breaks were replaced: a key that was only a line break is now a
                // blank, which trims to nothing and is refused.
                if (!keyReadsBackAsWritten(key)) {
                    TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
                           "Key '" << key << "' of section '" << name << "' left out of " << sourceName
                                   << ": it would not read back as written");
                    continue;
                }
                // Only the text form is stored, and the parser makes every value from a string, so
                // the value's original type does not survive a save and load.
                TWString text = value.toString();
                if (neutraliseBreaks(text))
                    TW_LOG(LogLevel::Warning, kCategory, kClass, "save",
                           "Line break or NUL in the value of key '" << key << "' of section '" << name << "' of "
                                                                     << sourceName << " written as a blank");
                out += '\t';
                out += key;
                // The blank after the equals sign protects a value that starts with one: "=x" is
                // written as "= =x" and reads back as "=x".
                out += "\t= ";
                out += text;
                out += '\n';
            }
        }
        out += '\n';
    }
    return out;
}

std::optional<bool> ConfigFile::openForSave_(StdioFile& file, bool onlyWhenChanged)
{
    if (!m_sections || (onlyWhenChanged && !m_changed) || !m_writable) {
        // A read-only object drops its changed mark here too, so the save reports success although
        // nothing was written.
        m_changed = false;
        return true;
    }
    // This must come before the open, because CreateAlways empties an existing file and its old
    // bytes would be lost.
    if (m_keepAside && !keepAside_())
        return false;
    if (!file.open(m_path, FileAccess::Write, OpenMode::CreateAlways, SeekOrigin::Begin)) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Cannot open " << m_path << " for writing");
        return false;
    }
    return std::nullopt;
}

bool ConfigFile::save()
{
    MutexLock hold(m_lock);
    StdioFile file;
    if (const std::optional<bool> ended = openForSave_(file, true))
        return *ended;
    const TWString text = formatText(*m_sections, m_path);
    // Buffered output can be accepted in full and fail only when it is flushed, for instance on a
    // full disk, so both results count.
    const bool written = file.write(text.data(), text.size()) == text.size() && file.flush();
    file.close();
    if (!written) {
        TW_LOG(LogLevel::Warning, kCategory, kClass, "save", "Could not write all of " << m_path);
        return false;
    }
    // Reached only after a full write; after a failure the mark stays set, and the next save or
    // the destructor tries again.
    m_changed = false;
    return true;
}

} // namespace TW
