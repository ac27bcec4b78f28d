// Stored runs against an independent writer (text_records.py).
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TText.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// A file whose tables hold two fonts and two styles.
void fillTables(RunRecordFile& file)
{
    const TText plain;
    FontDesc bold = plain.getFontDescriptor();
    // The same flag that setBold(true) sets, so a bold run finds this entry when it registers its
    // font.
    bold.flags = 1;
    FontStyle red;
    red.textColour = 0xFFFF0000u;
    // The order gives the ids: the plain font and default style are 0, the bold font and red style
    // 1. The --font-id 1 and --style-id 1 arguments in the cases depend on it.
    file.addFont(plain.getFontDescriptor());
    file.addFont(bold);
    file.addStyle(FontStyle());
    file.addStyle(red);
}

// The flags build the run in C++ and the arguments describe the same run to the script, so a
// change to one side needs the same change on the other.
struct RecordCase {
    const char* name;
    const char16_t* text;
    bool newline, tabs, readOnly, bold, red;
    const char* arguments; // for text_records.py run, without the version
};

// The quotes inside the arguments reach the script intact, because recordsTool escapes them for
// the shell. That is how an empty text or one with a space stays a single argument.
const RecordCase kRecordCases[] = {
    {"plain", u"ab", false, false, false, false, false, "ab"},
    {"a line end", u"ab", true, false, false, false, false, "--newline ab"},
    {"flags and the second font and style", u"x y", false, true, true, true, true,
     "--tabs --readonly --font-id 1 --style-id 1 'x y'"},
    {"outside the BMP", u"a\U0001F600", false, false, false, false, true, "--style-id 1 'a\\U0001F600'"},
    {"empty with a line end", u"", true, false, false, true, false, "--newline --font-id 1 ''"},
};

TEST(StyledRunRecord, WritesWhatTheIndependentWriterWrites)
{
    std::vector<std::string> commands;
    for (const RecordCase& c : kRecordCases)
        commands.push_back("run " + std::string(c.arguments));
    const std::vector<std::string> expected = recordsTool(commands);
    // Without python the list comes back empty; stopping here keeps expected[i] from reading past
    // its end.
    ASSERT_EQ(expected.size(), commands.size());
    // Both text classes are held against the same expected record, so they must store a run in
    // identical bytes.
    for (std::size_t i = 0; i < std::size(kRecordCases); ++i)
        for (bool aligned : {false, true}) {
            const RecordCase& c = kRecordCases[i];
            SCOPED_TRACE(std::string(aligned ? "TText2 " : "TText ") + c.name);
            std::unique_ptr<TText> run =
                aligned ? std::make_unique<TText2>(TWWString(c.text)) : std::make_unique<TText>(c.text);
            run->setNewline(c.newline);
            run->setTabs(c.tabs);
            run->setReadOnly(c.readOnly);
            run->setBold(c.bold);
            if (c.red)
                run->setTextColor(0xFFFF0000u);
            RunRecordFile file;
            fillTables(file);
            run->registerFontAndStyle(file);
            // Registering a font or style that the table already holds adds no second entry, which
            // keeps the ids at 0 and 1.
            EXPECT_EQ(file.fonts().size(), 2u); // already there
            MemStorage out;
            run->Write(file, out);
            EXPECT_EQ(hexOf(out.buffer()), expected[i]);
        }
}

TEST(StyledRunRecord, ReadsTheIndependentWriterAtEitherVersion)
{
    // One version on either side of 0x90014, from which a record carries the read-only byte.
    const std::uint32_t versions[] = {0x90013u, 0x90028u};
    std::vector<std::string> commands;
    for (const RecordCase& c : kRecordCases)
        for (std::uint32_t version : versions)
            commands.push_back("run --version " + std::to_string(version) + " " + std::string(c.arguments));
    const std::vector<std::string> records = recordsTool(commands);
    ASSERT_EQ(records.size(), commands.size());
    // Walks the records in the order the commands were built, version inside case, so the two
    // pairs of loops must keep the same nesting.
    std::size_t next = 0;
    for (const RecordCase& c : kRecordCases)
        for (std::uint32_t version : versions) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(version));
            MemStorage in(bytesOf(records[next++]), false);
            // The file's version must match the one the record was written at, as Read uses it to
            // decide whether the read-only byte is there.
            RunRecordFile file(version);
            fillTables(file);
            TText2 run;
            run.Read(file, in);
            // The record must be used up exactly; a byte too many or too few would shift whatever
            // follows it in a stream.
            EXPECT_EQ(in.position(), in.size());
            TWWString text;
            run.getText(text);
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(run.hasNewline(), c.newline);
            EXPECT_EQ(run.hasTabs(), c.tabs);
            // Older files have no read-only byte: the flag stays false.
            EXPECT_EQ(run.isReadOnly(), c.readOnly && version >= 0x90014u);
            EXPECT_EQ(run.getFontDescriptor().flags, c.bold ? 1 : 0);
            EXPECT_EQ(run.getTextStyle().textColour, c.red ? 0xFFFF0000u : 0xFF000000u);
        }
}

TEST(StyledRunRecord, UnregisteredAndUnknownIds)
{
    // Written without registering: the lookups answer -1, stored as 0xFFFFFFFF.
    TText run(u"q");
    run.setPointSize(30);
    RunRecordFile empty;
    MemStorage out;
    run.Write(empty, out);
    // at(0) throws when the script gave no output, so the test fails instead of reading a missing
    // element.
    EXPECT_EQ(hexOf(out.buffer()), recordsTool({"run --font-id -1 --style-id -1 q"}).at(0));

    // Read back through a file that lacks the ids: each table's default record.
    MemStorage in(out.buffer(), false);
    RunRecordFile reading;
    fillTables(reading);
    TText2 back;
    // A colour that is not the default, so the comparison below proves that Read replaced the
    // style and did not just leave it alone.
    back.setTextColor(0xFF00FF00u);
    back.Read(reading, in);
    EXPECT_EQ(back.getFontDescriptor(), FontDesc());
    EXPECT_EQ(back.getTextStyle(), FontStyle());
}

TEST(StyledRunRecord, ALineEndReadsBackWithoutItsCharacters)
{
    struct Case {
        const char* arguments;
        const char16_t* text;
    };
    // With a line end, one line feed is taken off the end first and then one carriage return.
    // "ab\r\n" loses both; "ab\n\n" loses one line feed and then has no carriage return to lose;
    // "ab\n\r" loses just the carriage return, as the line feed is not last.
    const Case cases[] = {
        {"--newline ab", u"ab"},                  // one carriage return
        {"--newline --no-cr 'ab\\r\\n'", u"ab"},  // a line feed, then a carriage return
        {"--newline --no-cr 'ab\\n\\n'", u"ab\n"}, // only one of each
        {"--newline --no-cr 'ab\\n\\r'", u"ab\n"},
        {"'ab\\r'", u"ab\r"},                     // no line end: the text as stored
    };
    std::vector<std::string> commands;
    for (const Case& c : cases)
        commands.push_back("run " + std::string(c.arguments));
    const std::vector<std::string> records = recordsTool(commands);
    ASSERT_EQ(records.size(), commands.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.arguments);
        MemStorage in(bytesOf(records[i]), false);
        RunRecordFile file;
        TText2 run;
        run.Read(file, in);
        TWWString text;
        run.getText(text);
        EXPECT_EQ(text, c.text);
    }
    // Round trip.
    TText2 line(u"ab");
    line.setNewline(true);
    RunRecordFile file;
    line.registerFontAndStyle(file);
    MemStorage out;
    line.Write(file, out);
    MemStorage in(out.buffer(), false);
    TText2 back;
    back.Read(file, in);
    EXPECT_EQ(back.getTextString(), u"ab");
    EXPECT_TRUE(back.hasNewline());
    // Two characters plus one position for the line end, which the text itself does not show.
    EXPECT_EQ(back.length(), 3);
}

TEST(StyledRunRecord, ATextLongerThanTheStreamThrows)
{
    // The record claims 5 characters but holds the 2 of "ab".
    MemStorage in(bytesOf(recordsTool({"text-length 5 ab"}).at(0)), false);
    RunRecordFile file;
    TText2 run;
    try {
        run.Read(file, in);
        FAIL() << "no exception";
    } catch (const IException& e) {
        // The message names the claimed length and what the stream still has, 5 > 2, so the length
        // was refused for exceeding the stream.
        EXPECT_NE(std::string(e.toString().c_str()).find("Storage::operator>>(WString&) overflow (5 > 2)"),
                  std::string::npos)
            << e.toString().c_str();
    }
    // The stream's own limit is back.
    EXPECT_EQ(in.maxStringLength(), MemStorage().maxStringLength());
}

} // namespace
} // namespace RichTextTest
