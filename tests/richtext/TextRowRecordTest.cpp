// Stored rows against the independent writer (text_records.py): text and
// graphic runs, files before run kinds were stored and before the legacy
// upgrade, run kinds a plain row cannot hold, and damaged records.
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/AVisual.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// Fonts: 0 the row's default, 1 the run default, 2 the run default in bold.
void fillRowTables(RunRecordFile& file)
{
    // Default objects made just to read their descriptors, so the tables follow the library's
    // defaults instead of repeating them.
    const TRow row;
    const TText plain;
    FontDesc bold = plain.getFontDescriptor();
    bold.flags = 1;
    // The order of these calls gives the font ids that the commands name with --font-id; adding a
    // font in between would change the expected records.
    file.addFont(row.rowFontDescriptor());
    file.addFont(plain.getFontDescriptor());
    file.addFont(bold);
    file.addStyle(FontStyle());
}

// "text[b][n][t]" per run, a graphic as "X(name)".
std::string storedRow(const TRow& row)
{
    std::string out;
    for (std::int32_t i = 0; i < row.runCount(); ++i) {
        const TRun& run = *row.getRunAt(i);
        TWWString text;
        // For a graphic bound to a node this gives the node's name; without one it is the stored
        // text with its spaces, which is why a test can expect "X( Old )".
        run.getText(text);
        TWString narrow;
        UString::NarrowString(narrow, text);
        std::string shown = narrow.c_str();
        // Tabs are shown as '>' so that they stand out in an expected string; a carriage return is
        // left as it is.
        for (char& c : shown)
            if (c == '\t')
                c = '>';
        out += std::string(out.empty() ? "" : "|") + (run.getKind() == RunKind::Graphic ? "X(" + shown + ")" : shown);
        if (run.getFontDescriptor().flags & 1)
            out += "[b]";
        if (run.hasNewline())
            out += "[n]";
        if (run.hasTabs())
            out += "[t]";
    }
    return out;
}

std::unique_ptr<TText> recordRun(const char16_t* text, bool bold = false, bool newline = false)
{
    // A new run carries the default run font, which is id 1 in the tables, and bold turns it into
    // id 2.
    auto run = std::make_unique<TText>(text);
    run->setBold(bold);
    run->setNewline(newline);
    return run;
}

NodeOwner storedPicture(std::uint32_t resid)
{
    auto* rect = new AVisualRect("Pic");
    NodeOwner owner(rect);
    rect->setDims(30, 20, true);
    // Gives the node the resid that a written graphic stores and that a reader looks up in the
    // file's nodes.
    rect->bindToScene(resid, nullptr);
    return owner;
}

TEST(TextRowRecord, WritesWhatTheIndependentWriterWrites)
{
    // Created before the first run and destroyed after the last row, so measuring inside the row
    // code meets the fixed widths throughout.
    FixedWidthMeasuring measuring;
    NodeOwner pic = storedPicture(7);
    struct Case {
        const char* name;
        std::function<void(TRow&)> build;
        const char* command;
    };
    // Each row is built twice: by the library through build, and by the writer tool through
    // command. A graphic's stored text is its node's name between two spaces, or a single space
    // when it has no node.
    const Case cases[] = {
        {"text runs",
         [](TRow& r) { r.appendRun(recordRun(u"ab", false, true)); r.appendRun(recordRun(u"c", true)); },
         "row 'run --newline --font-id 1 ab' 'run --font-id 2 c'"},
        {"a graphic with a node",
         [&](TRow& r) { r.appendRun(recordRun(u"ab")); r.appendRun(std::make_unique<TGraphic>(pic.get())); },
         "row 'run --font-id 1 ab' 'graphic --font-id 1 --resid 7 \" Pic \"'"},
        {"a graphic without a node", [](TRow& r) { r.appendRun(std::make_unique<TGraphic>(nullptr)); },
         "row 'graphic --font-id 1 \" \"'"},
        {"empty runs that end no line are dropped",
         [](TRow& r) { r.appendRun(recordRun(u"abc", true)); r.appendRun(recordRun(u"def"));
                       // Isolating 1 to 5 of bold "abc" and plain "def" leaves "a", "bcde", an
                       // empty bold run and "f". The command lists three runs, so the empty one
                       // must not reach the record.
                       r.isolateRange(TSelection(1, 5)); },
         "row 'run --font-id 2 a' 'run --font-id 2 bcde' 'run --font-id 1 f'"},
        {"an empty row", [](TRow&) {}, "row"},
    };
    const std::vector<std::string> expected = recordsOfCases(cases);
    // Checked before the loop indexes the list, since a missing record would otherwise be read
    // past the end.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TRow row;
        cases[i].build(row);
        RunRecordFile file;
        fillRowTables(file);
        // Must come before Write, which stores ids from the file's tables. The fonts are already
        // listed there, so they keep the ids the commands use.
        row.registerFontAndStyle(file);
        MemStorage out;
        row.Write(file, out);
        EXPECT_EQ(hexOf(out.buffer()), expected[i]);
    }
}

TEST(TextRowRecord, ReadsEveryFormat)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = storedPicture(7);
    struct Case {
        const char* name;
        std::uint32_t version;
        const char* command;
        const char* expected;
    };
    // The version picks the path: at 0x30001 line breaks inside the text become line ends and
    // "\r\n" counts once, while from 0x30002 the text stays as stored. In the merging case the
    // last empty run hands its line end to "abcd" before it goes.
    const Case cases[] = {
        {"0x30001: a carriage return ends the line, tabs are marked", 0x30001,
         "row --version 0x30001 'run a\\rb' 'run --font-id 2 \"x\\ty\"' 'run --font-id 1 \"c\\r\\nd\"'",
         "a[n]|b|x>y[b][t]|c[n]|d"},
        {"0x30002: no upgrade", 0x30002, "row --version 0x30002 'run a\\rb'", "a\rb"},
        {"0x80009: no kinds stored", 0x80009, "row --version 0x80009 'run ab' 'run --font-id 2 cd'", "ab|cd[b]"},
        {"kinds: a graphic bound to the file's node", 0x90028,
         "row 'run ab' 'graphic --font-id 1 --resid 7 \" Pic \"' 'run --font-id 2 cd'", "ab|X(Pic)|cd[b]"},
        {"a graphic of a resid the file lacks", 0x90028, "row 'graphic --resid 9 \" Old \"'", "X( Old )"},
        {"neighbours of one format merge; empty runs are dropped", 0x90028,
         "row 'run ab' 'run \"\"' 'run cd' 'run --newline \"\"'", "abcd[n]"},
    };
    const std::vector<std::string> stored = recordsOfCases(cases);
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        RunRecordFile file(cases[i].version);
        fillRowTables(file);
        // Makes resid 7 resolvable. Resid 9 stays unknown, and its graphic is still read, without
        // a node and with its stored text.
        file.addNode(7, pic.get());
        MemStorage in(bytesOf(stored[i]), false);
        TRow row;
        row.Read(file, in);
        EXPECT_EQ(storedRow(row), cases[i].expected);
        // The record must be used up exactly; a field read at the wrong size can leave the text
        // right but the position off.
        EXPECT_EQ(in.position(), in.size());
    }
}

TEST(TextRowRecord, BadRecordsFailAsCorruptFiles)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        const char* command;
    };
    // Both records are complete, so the failure comes from the kind: one that exists but does not
    // belong in a plain row, and one that does not exist.
    const Case cases[] = {{"a tab run in a plain row", "row 'run ab' 'tab \"\"'"},
                          {"an unknown kind", "row --kind-of-run 9 'run ab'"}};
    const std::vector<std::string> stored = recordsOfCases(cases);
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        RunRecordFile file;
        fillRowTables(file);
        MemStorage in(bytesOf(stored[i]), false);
        TRow row;
        // Caught by hand rather than with EXPECT_THROW because the error code is checked as well.
        // ADD_FAILURE does not throw, so a read that succeeds is reported and the loop goes on.
        try {
            row.Read(file, in);
            ADD_FAILURE() << "read without an error";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), AssetError::CorruptFile);
        }
    }
    // A run count the bytes cannot hold fails before anything is made.
    RunRecordFile file;
    // The separate second literal is the one byte left for the runs after the count.
    MemStorage huge(bytesOf("0000fe1027" "00"), false);
    TRow row;
    try {
        row.Read(file, huge);
        ADD_FAILURE() << "a count of 10000 over one byte was read";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), AssetError::CorruptFile);
    }
    // The count is refused before runs are made, so the row is still empty after the error.
    EXPECT_EQ(row.runCount(), 0);
}

TEST(TextRowRecord, EveryTruncationFailsWithAnError)
{
    FixedWidthMeasuring measuring;
    // One record with a line end, a graphic and a bold run, so that the cuts fall inside both
    // kinds of run.
    const std::vector<std::string> stored =
        recordsTool({"row 'run --newline ab' 'graphic --font-id 1 --resid 7 \" Pic \"' 'run --font-id 2 cd'"});
    ASSERT_EQ(stored.size(), 1u);
    const std::string bytes = bytesOf(stored[0]);
    // Stops one byte short of the full record, because the whole of it would read without an
    // error.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        // No node is added for resid 7. That is no error in itself, as an unknown resid is read as
        // a graphic without a node, so what throws here is the missing data.
        RunRecordFile file;
        fillRowTables(file);
        MemStorage in(bytes.substr(0, n), false);
        TRow row;
        EXPECT_THROW(row.Read(file, in), IException);
    }
}

TEST(TextRowRecord, ARowReadsBackAsItWasWritten)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = storedPicture(3);
    TRow row;
    row.appendRun(recordRun(u"one ", false, false));
    // Differs from "one " in bold, which keeps the two runs apart when they are appended and again
    // when they are read back.
    row.appendRun(recordRun(u"two", true, true));
    row.appendRun(std::make_unique<TGraphic>(pic.get()));
    row.appendRun(recordRun(u"three"));
    // The same file object serves writing and reading, so the ids stored by Write refer to the
    // tables that Read uses. They are not filled beforehand; the row registers what it needs.
    RunRecordFile file;
    file.addNode(3, pic.get());
    row.registerFontAndStyle(file);
    MemStorage out;
    row.Write(file, out);
    MemStorage in(out.buffer(), false);
    TRow back;
    back.Read(file, in);
    EXPECT_EQ(storedRow(back), storedRow(row));
    // Pins the text itself, since the comparison above would also pass if both rows were wrong in
    // the same way.
    EXPECT_EQ(storedRow(back), "one |two[b][n]|X(Pic)|three");
}

} // namespace
} // namespace RichTextTest
