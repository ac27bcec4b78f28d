/*
 * Converts text between UTF-16 and UTF-8 or another code page through iconv, and writes hex dumps
 * of strings. Each conversion opens its own descriptor and collects bytes in a local string, which
 * reaches the caller's string only on success, so no partial result gets out. Bad input is treated
 * differently by direction: NarrowString replaces lone surrogates and goes on, while WidenString
 * stops, logs a dump and returns -1. The toUtf8 and toUtf16 wrappers drop that code, so a failure
 * there shows up as an empty string.
 */
#include "foundation/UString.h"

#include "foundation/AppLog.h"
#include "foundation/StringStream.h"

#include <bit>
#include <cerrno>
#include <iconv.h>
#include <vector>

namespace TW::UString {

namespace {

// The plain name UTF-16 would bring a byte order mark into play; naming the host's order lets
// char16_t units be passed as they lie in memory.
const char* utf16Name()
{
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

TWString codePageName(unsigned codePage)
{
    switch (codePage) {
    case CodePage::ACP:
    case CodePage::UTF8:
        return "UTF-8";
    case 1200:
        return utf16Name();
    case 20127:
        return "ASCII";
    case 28591:
        return "ISO-8859-1";
    default:
        // Gives names such as CP1252. A name iconv does not know makes iconv_open fail, and
        // narrowTo then returns an empty string.
        return formatString(32, "CP%u", codePage);
    }
}

// An iconv descriptor that closes itself.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; on an invalid sequence calls onInvalid, which may
    // skip input (returning true) or give up (false). Returns the errno of the
    // failure, or 0.
    template <class OnInvalid>
    int run(const char* in, std::size_t inBytes, std::string& out, OnInvalid onInvalid)
    {
        char* src = const_cast<char*>(in);
        std::size_t left = inBytes;
        char buffer[4096];
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            std::size_t r = iconv(m_cd, &src, &left, &dst, &room);
            // Appended before the error check, because iconv may have written output before it
            // stopped; a replacement added by onInvalid then lands in the right place.
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r == static_cast<std::size_t>(-1)) {
                // The buffer was full and has just been emptied into out, so the loop carries on
                // with the remaining input.
                if (errno == E2BIG)
                    continue;
                // Saved before the callback runs, since that may change errno.
                int err = errno;
                if (!onInvalid(src, left, out))
                    return err;
            }
        }
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        // A call without input writes the closing shift sequence that a stateful encoding may
        // need.
        iconv(m_cd, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return 0;
    }

private:
    iconv_t m_cd;
};

// The failure is counted even when the level is off; the message is built only when it is on.
void logFailure(const char* method, int line, const TWString& error, const TWString& dump)
{
    AppLog::countLevel(7);
    if (AppLog::levelEnabled(7)) {
        StringStream s;
        s << error << " converting '" << dump << "'";
        AppLog::log("UString", method, s.str(), "", 7, "UString", formatString(16, "%d", line).c_str());
    }
}

} // namespace

int NarrowString(TWString& out, const TWWString& in)
{
    if (in.empty()) {
        out.clear();
        return 0;
    }
    Converter cv("UTF-8", utf16Name());
    std::string result;
    int err = cv.valid() ? 0 : EINVAL;
    if (cv.valid()) {
        // A lone surrogate becomes U+FFFD and conversion goes on, as the narrow
        // conversion without strict flags does.
        err = cv.run(reinterpret_cast<const char*>(in.data()), in.size() * sizeof(char16_t), result,
                     [](char*& src, std::size_t& left, std::string& o) {
                         if (left < sizeof(char16_t))
                             return false;
                         o.append("\xEF\xBF\xBD");
                         // Skips a single unit, so the next one is tried afresh: D800 0041 becomes
                         // U+FFFD and then A. A high surrogate at the very end, which iconv
                         // reports as incomplete, is replaced in the same way.
                         src += sizeof(char16_t);
                         left -= sizeof(char16_t);
                         return true;
                     });
    }
    if (err != 0) {
        TWString dump;
        hexDumpWide(dump, in);
        logFailure("NarrowString", 619,
                   err == EINVAL && !cv.valid() ? "NarrowString: ERROR_INVALID_PARAMETER"
                                                : "NarrowString: Unknown Error (Unexpected default case)",
                   dump);
        return -1;
    }
    out.assign(result);
    return 0;
}

// Appends to out, where NarrowString replaces it. Empty input and failure both leave out as it
// was.
int WidenString(TWWString& out, const TWString& in)
{
    if (in.empty())
        return 0;
    Converter cv(utf16Name(), "UTF-8");
    std::string result;
    int err = cv.valid() ? cv.run(in.data(), in.size(), result, [](char*&, std::size_t&, std::string&) { return false; })
                         : EINVAL;
    if (err != 0) {
        TWString dump;
        hexDump(dump, in);
        // A missing converter is also reported as EINVAL, the code iconv uses for a sequence cut
        // off at the end of the input, so valid() has to be tested first.
        TWString text;
        if (!cv.valid())
            text = "WidenString: ERROR_INVALID_PARAMETER";
        else if (err == EILSEQ || err == EINVAL)
            text = "WidenString: ERROR_NO_UNICODE_TRANSLATION";
        else
            text = "WidenString: Unknown Error (Unexpected default case)";
        logFailure("WidenString", 439, text, dump);
        return -1;
    }
    // result holds raw bytes, two for each UTF-16 unit.
    out.append(reinterpret_cast<const char16_t*>(result.data()), result.size() / sizeof(char16_t));
    return 0;
}

// Strict, unlike NarrowString: any sequence iconv rejects empties the whole result, and nothing is
// logged.
TWString& narrowTo(TWString& out, const TWWString& in, unsigned codePage)
{
    out.clear();
    if (in.empty())
        return out;
    TWString to = codePageName(codePage);
    Converter cv(to.c_str(), utf16Name());
    if (!cv.valid())
        return out;
    std::string result;
    if (cv.run(reinterpret_cast<const char*>(in.data()), in.size() * sizeof(char16_t), result,
               [](char*&, std::size_t&, std::string&) { return false; }) == 0)
        out.assign(result);
    return out;
}

// Adds to what out already holds and leaves a space after the last byte. The unsigned loop
// variable keeps bytes from 0x80 up from turning negative.
TWString& hexDump(TWString& out, const TWString& in)
{
    for (unsigned char c : in) {
        out.append(hexText(c, 1));
        out.push_back(' ');
    }
    return out;
}

// Passes whole 16-bit units to hexText, not their separate bytes.
TWString& hexDumpWide(TWString& out, const TWWString& in)
{
    for (char16_t c : in) {
        out.append(hexText(c, 1));
        out.push_back(' ');
    }
    return out;
}

TWString toUtf8(const TWWString& in)
{
    TWString out;
    NarrowString(out, in);
    return out;
}

TWWString toUtf16(const TWString& in)
{
    TWWString out;
    WidenString(out, in);
    return out;
}

} // namespace TW::UString
