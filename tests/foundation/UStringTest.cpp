/*
 * Checks conversion between UTF-8 and UTF-16 text, into code pages, and into hex dumps. Widened
 * text is compared with what the iconv tool makes of the same bytes and is then narrowed back to
 * the original. The remaining tests pin edge rules that differ by direction: WidenString appends
 * to its output and leaves it alone on failure, while NarrowString replaces what was there.
 */
#include "foundation/UString.h"
#include "support/Run.h"
#include "support/TestLog.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace TW;

namespace {

// UTF-16 code units as the iconv tool produces them.
std::u16string iconvToUtf16(const std::string& utf8)
{
    // mkstemp writes the final name over the six X characters, so the array must be writable.
    char path[] = "/tmp/tw-ustring-XXXXXX";
    int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, utf8.data(), utf8.size()), static_cast<ssize_t>(utf8.size()));
    ::close(fd);
    std::string bytes = TWTest::runCommand(std::string("iconv -f UTF-8 -t UTF-16LE ") + path);
    ::unlink(path);
    std::u16string out;
    // UTF-16LE puts the low byte first: 0xE9 0x00 gives 0x00E9. The casts to unsigned char keep a
    // byte such as 0xE9 from being sign-extended into the upper half.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

} // namespace

TEST(UString, RoundTripsAgainstIconv)
{
    // The explicit length 10 counts three letters, the NUL and six more letters; without it the
    // string would end at the NUL.
    const std::string samples[] = {"plain ASCII", "caf\xC3\xA9 na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                   "emoji \xF0\x9F\x98\x80 outside the BMP", std::string("nul\0inside", 10)};
    for (const auto& utf8 : samples) {
        TWWString wide;
        ASSERT_EQ(UString::WidenString(wide, utf8), 0);
        EXPECT_EQ(std::u16string(wide), iconvToUtf16(utf8)) << utf8;
        TWString back = "stale";
        ASSERT_EQ(UString::NarrowString(back, wide), 0);
        EXPECT_EQ(back, utf8);
    }
}

TEST(UString, InvalidUtf8FailsWithDebugLineAndUntouchedOutput)
{
    TWTest::LogCapture log;
    TWWString out = u"keep";
    // 0xC3 opens a two-byte sequence, but '(' (0x28) is no continuation byte. The valid "ok"
    // before it must not reach the output either.
    EXPECT_EQ(UString::WidenString(out, TWString("ok\xC3(")), -1);
    EXPECT_EQ(out, u"keep");
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->levels()[0], 7);
    EXPECT_EQ(log->lines()[0], "WidenString: ERROR_NO_UNICODE_TRANSLATION converting '0x6f 0x6b 0xc3 0x28 '\n");

    // A sequence cut short at the end is invalid too.
    EXPECT_EQ(UString::WidenString(out, TWString("\xE6\x97")), -1);
    EXPECT_EQ(out, u"keep");
}

TEST(UString, EmptyInputs)
{
    TWString narrow = "not empty";
    EXPECT_EQ(UString::NarrowString(narrow, TWWString()), 0);
    EXPECT_EQ(narrow, "");
    TWWString wide = u"unchanged";
    EXPECT_EQ(UString::WidenString(wide, TWString()), 0);
    EXPECT_EQ(wide, u"unchanged");
}

TEST(UString, WidenAppends)
{
    TWWString wide = u"a";
    EXPECT_EQ(UString::WidenString(wide, "bc"), 0);
    EXPECT_EQ(wide, u"abc");
}

TEST(UString, LoneSurrogateBecomesReplacementCharacter)
{
    TWWString wide;
    wide.push_back(u'x');
    // A high surrogate needs a low one after it; here 'y' follows, and it must survive the
    // replacement.
    wide.push_back(static_cast<char16_t>(0xD800));
    wide.push_back(u'y');
    TWString out;
    EXPECT_EQ(UString::NarrowString(out, wide), 0);
    EXPECT_EQ(out, "x\xEF\xBF\xBDy");
}

TEST(UString, NarrowToCodePages)
{
    TWString out = "stale";
    UString::narrowTo(out, u"caf\u00e9", CodePage::UTF8);
    EXPECT_EQ(out, "caf\xC3\xA9");
    UString::narrowTo(out, u"caf\u00e9", 1252);
    EXPECT_EQ(out, "caf\xE9");
    UString::narrowTo(out, u"\u65e5", 1252); // not representable: empty
    EXPECT_EQ(out, "");
}

TEST(UString, HexDumps)
{
    TWString out;
    UString::hexDump(out, TWString("A\x0f\xff"));
    EXPECT_EQ(out, "0x41 0xf 0xff ");
    TWString wide;
    UString::hexDumpWide(wide, u"\u00e9\u65e5");
    EXPECT_EQ(wide, "0xe9 0x65e5 ");
}
