/*
 * Reads registry export text into a tree of keys and answers lookups in it. loadFile gathers a
 * file's bytes and hands them to parse, which turns them into UTF-8 and runs one Parser over the
 * lines. The parser adds keys under the hive's root and stores values in the key opened last, so a
 * value line depends on the key line before it. Lines that do not parse are reported and skipped,
 * while a key nested too deep empties the whole tree. Adding and looking up subkeys share one hash
 * and one name comparison, which must change together.
 */
#include "platform/RegistryFile.h"

#include "platform/FileSystem.h"
#include "platform/HashMix.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace TW::Platform {

namespace {

// The header decides how readHex takes text given as bytes: as UTF-16 after this one, as plain
// bytes after the older one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC takes the third
// branch and gives E2 82 AC. Surrogates are not tested here; utf16ToUtf8 replaces lone ones first.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lone surrogates become U+FFFD; an odd last byte is dropped.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = unitAt(i);
        // A high surrogate and the low one after it make one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step skips the low half. An unpaired one
        // falls through, and the next unit is then read by itself.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const char32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

// The short forms count only on the file's side; the hive's own root must carry the full name for
// them to match.
bool rootMatches(std::string_view given, std::string_view root)
{
    if (namesEqualNoCase(given, root))
        return true;
    if (root == "HKEY_LOCAL_MACHINE")
        return namesEqualNoCase(given, "HKLM");
    if (root == "HKEY_CURRENT_USER")
        return namesEqualNoCase(given, "HKCU");
    return false;
}

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char32_t upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char32_t>(c - 32) : static_cast<char32_t>(c);
}

// FNV-1a over the case-folded code points, its bits then mixed so that names that
// differ in their last letter spread over the table. Names in plain ASCII, nearly all
// of them, fold on the way without a copy; others fold as the file system's names do,
// so that a non-ASCII name that folds to an ASCII one hashes alike.
std::uint32_t foldedHash(std::string_view name)
{
    // Names that namesEqualNoCase holds equal must hash alike, or find would pass over an existing
    // subkey and addSubkey would make a second one.
    std::uint32_t h = 2166136261u;
    if (isAscii(name)) {
        for (char c : name)
            h = (h ^ upperAscii(c)) * 16777619u;
    } else {
        for (char32_t cp : foldName(name))
            h = (h ^ static_cast<std::uint32_t>(cp)) * 16777619u;
    }
    return hashFinalMix32(h);
}

// One pass over the lines of a file; every problem names the line it stands in.
class Parser {
public:
    Parser(RegistryKey& root, std::vector<std::string>& problems) : m_root(root), m_problems(problems) {}

    // False when the text is refused whole.
    bool run(std::string_view text)
    {
        std::size_t pos = 0;
        std::size_t lineNumber = 0;
        bool first = true;
        while (pos < text.size() && !m_refused) {
            std::string line = nextLine(text, pos, lineNumber);
            const std::size_t startLine = lineNumber;
            // Binary data goes on over lines that end in a backslash.
            while (continues(line) && pos < text.size()) {
                line.pop_back();
                line += trimmed(nextLine(text, pos, lineNumber));
            }
            const std::string_view content = trimmed(line);
            if (content.empty())
                continue;
            // Only the first line with content can be a header. Any other first line is handled as
            // usual, so a file without a header is still read, its text bytes taken as UTF-16.
            if (first) {
                first = false;
                if (content == kHeader5 || content == kHeader4) {
                    m_utf16Text = content == kHeader5;
                    continue;
                }
            }
            m_line = startLine;
            handle(content);
        }
        return !m_refused;
    }

private:
    static std::string nextLine(std::string_view text, std::size_t& pos, std::size_t& lineNumber)
    {
        // CR, LF and the pair CR LF each end one line, so line numbers agree with an editor's. A
        // last line without an ending is returned too.
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        std::string line(text.substr(pos, end - pos));
        if (end < text.size() && text[end] == '\r')
            ++end;
        if (end < text.size() && text[end] == '\n')
            ++end;
        pos = end;
        ++lineNumber;
        return line;
    }

    // This also strips the line's trailing blanks, so that run can drop the backslash with one
    // pop_back. Key and comment lines do not continue, whatever they end in.
    static bool continues(std::string& line)
    {
        while (!line.empty() && isBlank(line.back()))
            line.pop_back();
        const std::string_view content = trimmed(line);
        return !content.empty() && content.back() == '\\' && content.front() != '[' && content.front() != ';';
    }

    void problem(const std::string& what) { m_problems.push_back("line " + std::to_string(m_line) + ": " + what); }

    void handle(std::string_view content)
    {
        if (content.front() == ';')
            return;
        if (content.front() == '[') {
            openKey(content);
            return;
        }
        // Values under a skipped key are dropped silently, because the key line has been reported
        // already. Only values before the first key line are a problem of their own.
        if (content.front() == '"' || content.front() == '@') {
            if (m_key)
                readValue(content);
            else if (!m_skippingKey)
                problem("value outside any key");
            return;
        }
        problem("not a key, a value or a comment");
    }

    void openKey(std::string_view content)
    {
        // Skipping is set first, so that each early return below leaves the following values with
        // no key to land in. Only a path read to its end sets m_key.
        m_key = nullptr;
        m_skippingKey = true;
        // The last ']' closes the key, so a name may itself hold one, as in [HKLM\a]b].
        const std::size_t close = content.rfind(']');
        if (close == std::string_view::npos || close == 0) {
            problem("key line without ']'");
            return;
        }
        std::string_view path = content.substr(1, close - 1);
        if (!trimmed(content.substr(close + 1)).empty()) {
            problem("text after the key's ']'");
            return;
        }
        if (!path.empty() && path.front() == '-') {
            problem("key deletion ignored");
            return;
        }
        RegistryKey* key = &m_root;
        std::size_t start = 0;
        bool atRoot = true;
        std::size_t depth = 0;
        while (true) {
            // The root counts as a level, hence the + 1: the root and 512 names below it pass, and
            // a 513th name refuses the file. m_refused then stops run, and parse empties the tree.
            if (++depth > kMaxRegistryKeyDepth + 1) {
                problem("key nested deeper than " + std::to_string(kMaxRegistryKeyDepth) +
                        " levels; the file is refused");
                m_refused = true;
                return;
            }
            const std::size_t sep = path.find('\\', start);
            const std::string_view name =
                path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
            // Keys added before a bad name stay in the tree: HKLM\A\\B keeps A and stops at the
            // empty name.
            if (name.empty() || name.size() > kMaxRegistryKeyName) {
                problem("key path with an empty or overlong name");
                return;
            }
            if (atRoot) {
                if (!rootMatches(name, m_root.name)) {
                    problem("key outside " + m_root.name);
                    return;
                }
                atRoot = false;
            } else {
                key = key->addSubkey(name);
            }
            if (sep == std::string_view::npos)
                break;
            start = sep + 1;
        }
        // Each subkey is held by a unique_ptr, so this pointer stays valid while later keys make
        // the vectors grow.
        m_key = key;
        m_skippingKey = false;
    }

    // A quoted text with \\ and \" escapes starting at pos; pos ends after the closing quote.
    static bool quoted(std::string_view s, std::size_t& pos, std::string& out)
    {
        if (pos >= s.size() || s[pos] != '"')
            return false;
        ++pos;
        while (pos < s.size()) {
            const char c = s[pos++];
            if (c == '"')
                return true;
            // A backslash is dropped only before another backslash or a quote. Before any other
            // character it is kept, so \n stays two characters.
            if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"'))
                out += s[pos++];
            else
                out += c;
        }
        return false;
    }

    void readValue(std::string_view content)
    {
        std::size_t pos = 0;
        RegistryValue value;
        if (content.front() == '@') {
            pos = 1;
        } else if (!quoted(content, pos, value.name)) {
            problem("value name without its closing quote");
            return;
        }
        if (value.name.size() > kMaxRegistryValueName) {
            problem("overlong value name");
            return;
        }
        std::string_view rest = trimmed(content.substr(pos));
        if (rest.empty() || rest.front() != '=') {
            problem("value without '='");
            return;
        }
        rest = trimmed(rest.substr(1));
        if (rest == "-")
            return; // a deletion: nothing to delete in a file that is read alone
        if (!readData(rest, value))
            return;
        // Nothing is stored until the data has been read whole, so a bad line leaves an earlier
        // value of that name as it was.
        store(std::move(value));
    }

    bool readData(std::string_view data, RegistryValue& value)
    {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            std::string text;
            if (!quoted(data, pos, text) || !trimmed(data.substr(pos)).empty()) {
                problem("badly quoted text");
                return false;
            }
            value.type = RegistryType::String;
            value.data.assign(text.begin(), text.end());
            return true;
        }
        if (data.substr(0, 6) == "dword:") {
            const std::string_view digits = trimmed(data.substr(6));
            if (digits.empty() || digits.size() > 8) {
                problem("dword without 1 to 8 hex digits");
                return false;
            }
            std::uint32_t number = 0;
            for (char c : digits) {
                const int d = hexDigit(c);
                if (d < 0) {
                    problem("dword without 1 to 8 hex digits");
                    return false;
                }
                number = number << 4 | static_cast<std::uint32_t>(d);
            }
            value.type = RegistryType::Dword;
            // Lowest byte first, whatever the machine's own order: dword:00003039 is stored as 39
            // 30 00 00.
            for (int i = 0; i < 4; ++i)
                value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
            return true;
        }
        if (data.substr(0, 3) == "hex")
            return readHex(data.substr(3), value);
        problem("unknown value data");
        return false;
    }

    // After "hex": ":" or "(type):", then bytes as two hex digits each, separated by commas.
    bool readHex(std::string_view s, RegistryValue& value)
    {
        // Without a type the data is binary. The type in parentheses is itself hex, so hex(b)
        // gives 11, a Qword.
        std::uint32_t type = RegistryType::Binary;
        if (!s.empty() && s.front() == '(') {
            const std::size_t close = s.find(')');
            // The position of ')' is one more than the number of digits: 1 means an empty type,
            // and above 9 the digits would not fit 32 bits.
            if (close == std::string_view::npos || close == 1 || close > 9) {
                problem("bad hex type");
                return false;
            }
            type = 0;
            for (char c : s.substr(1, close - 1)) {
                const int d = hexDigit(c);
                if (d < 0) {
                    problem("bad hex type");
                    return false;
                }
                type = type << 4 | static_cast<std::uint32_t>(d);
            }
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s.front() != ':') {
            problem("hex data without ':'");
            return false;
        }
        s.remove_prefix(1);
        std::string bytes;
        std::size_t pos = 0;
        while (true) {
            // Empty data and a comma at the end both leave the loop here and are accepted. Two
            // commas in a row fail, as the second is no hex digit.
            while (pos < s.size() && isBlank(s[pos]))
                ++pos;
            if (pos >= s.size())
                break;
            const int hi = hexDigit(s[pos]);
            const int lo = pos + 1 < s.size() ? hexDigit(s[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                problem("bad hex byte");
                return false;
            }
            bytes += static_cast<char>(hi << 4 | lo);
            pos += 2;
            while (pos < s.size() && isBlank(s[pos]))
                ++pos;
            if (pos < s.size() && s[pos] != ',') {
                problem("hex bytes not separated by commas");
                return false;
            }
            ++pos;
        }
        value.type = type;
        // Text kept as bytes is UTF-16 in files of the newer editor.
        if ((type == RegistryType::String || type == RegistryType::ExpandString || type == RegistryType::MultiString) &&
            m_utf16Text)
            bytes = utf16ToUtf8(bytes, false);
        // Under the newer header, hex(1):41,00,42,00 ends up as the two bytes of "AB".
        value.data.assign(bytes.begin(), bytes.end());
        return true;
    }

    // m_key must be set, which handle tests before it calls readValue. A repeated name replaces
    // type and data but keeps the place and spelling of the first.
    void store(RegistryValue&& value)
    {
        for (auto& v : m_key->values) {
            if (namesEqualNoCase(v.name, value.name)) {
                v.type = value.type;
                v.data = std::move(value.data);
                return;
            }
        }
        m_key->values.push_back(std::move(value));
    }

    RegistryKey& m_root;
    std::vector<std::string>& m_problems;
    RegistryKey* m_key = nullptr;
    bool m_skippingKey = false;
    bool m_refused = false;
    bool m_utf16Text = true;
    std::size_t m_line = 0;
};

} // namespace

RegistryKey::~RegistryKey()
{
    std::vector<std::unique_ptr<RegistryKey>> pending = std::move(subkeys);
    while (!pending.empty()) {
        std::unique_ptr<RegistryKey> key = std::move(pending.back());
        pending.pop_back();
        // The children move to the list before key is destroyed at the end of this round, so its
        // own destructor finds nothing below it and the call depth does not grow with the tree.
        for (auto& sub : key->subkeys)
            pending.push_back(std::move(sub));
        key->subkeys.clear();
    }
}

void RegistryKey::clear()
{
    // The name stays, since the hive's root needs it for the next file. The slots must go with the
    // subkeys, whose positions they hold.
    values.clear();
    m_slots.clear();
    std::vector<std::unique_ptr<RegistryKey>> gone = std::move(subkeys);
    subkeys.clear();
    // Each goes down iteratively in its own destructor.
}

RegistryKey* RegistryKey::find(std::string_view name, std::uint32_t hash) const
{
    if (m_slots.empty())
        return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    // Stepping on reaches entries that place had to put behind a taken slot. The walk ends only at
    // a match or an empty slot, so it relies on addSubkey keeping the table at most half full.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.position == 0)
            return nullptr;
        const std::size_t index = slot.position - 1;
        // Comparing the stored hash first spares most name comparisons; the name still decides, as
        // different names can share a hash.
        if (slot.hash == hash && index < subkeys.size() && namesEqualNoCase(subkeys[index]->name, name))
            return subkeys[index].get();
    }
}

void RegistryKey::place(std::uint32_t hash, std::uint32_t position)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i].position != 0)
        i = (i + 1) & mask;
    m_slots[i] = {hash, position};
}

RegistryKey* RegistryKey::addSubkey(std::string_view wanted)
{
    const std::uint32_t hash = foldedHash(wanted);
    if (RegistryKey* found = find(wanted, hash))
        return found;
    // Sixteen slots take eight subkeys; the ninth gives 18 > 16 and doubles the table to 32.
    // Entries are placed again from their stored hashes, because their slots depend on the table's
    // size.
    if ((subkeys.size() + 1) * 2 > m_slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.position != 0)
                place(slot.hash, slot.position);
    }
    subkeys.push_back(std::make_unique<RegistryKey>());
    subkeys.back()->name = std::string(wanted);
    // The position is the index plus one, so the subkey must be in the list before the size is
    // taken.
    place(hash, static_cast<std::uint32_t>(subkeys.size()));
    return subkeys.back().get();
}

const RegistryKey* RegistryKey::subkey(std::string_view wanted) const
{
    return find(wanted, foldedHash(wanted));
}

const RegistryValue* RegistryKey::value(std::string_view wanted) const
{
    for (const auto& v : values)
        if (namesEqualNoCase(v.name, wanted))
            return &v;
    return nullptr;
}

RegistryHive::RegistryHive(std::string rootName)
{
    m_root.name = std::move(rootName);
}

bool RegistryHive::loadFile(const std::string& path, int& errorCode, std::vector<std::string>& problems)
{
    // Emptied first, so that no failure below leaves keys of an earlier file behind.
    m_root.clear();
    errorCode = 0;
    std::FILE* stream = openRegularStream(path);
    if (!stream) {
        errorCode = errno;
        return false;
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        // Tested before the bytes are added, so a file of exactly 16777216 bytes still passes and
        // one byte more fails.
        if (bytes.size() + n > kMaxRegistryFileSize) {
            std::fclose(stream);
            errorCode = EFBIG;
            return false;
        }
        bytes.append(buffer, n);
    }
    // fread gives 0 at the end and on an error alike, so the stream is asked before it is closed.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        errorCode = EIO;
        return false;
    }
    if (!parse(bytes, problems)) {
        // Too deep a key is the only ground on which parse returns false, hence the fixed code.
        errorCode = ELOOP;
        return false;
    }
    return true;
}

bool RegistryHive::parse(std::string_view bytes, std::vector<std::string>& problems)
{
    m_root.clear();
    std::string text;
    // The mark picks the encoding and is cut off; left in, it would keep the first line from being
    // known as a header.
    if (bytes.substr(0, 2) == "\xFF\xFE")
        text = utf16ToUtf8(bytes.substr(2), false);
    else if (bytes.substr(0, 2) == "\xFE\xFF")
        text = utf16ToUtf8(bytes.substr(2), true);
    else if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        text = bytes.substr(3);
    else
        text = bytes;
    if (Parser(m_root, problems).run(text))
        return true;
    m_root.clear();
    return false;
}

const RegistryKey* RegistryHive::openKey(std::string_view path) const
{
    // The path starts below the root and does not name it. An empty path, or one with a doubled or
    // trailing backslash, asks for an empty name, which the parser does not store, so the answer
    // is null.
    const RegistryKey* key = &m_root;
    std::size_t start = 0;
    while (key) {
        const std::size_t sep = path.find('\\', start);
        key = key->subkey(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return key;
}

std::string userHomeFolder()
{
    std::string home;
    return userEntry(static_cast<long>(::getuid()), nullptr, &home) ? home : std::string();
}

} // namespace TW::Platform
