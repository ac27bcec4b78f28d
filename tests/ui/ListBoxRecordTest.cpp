// List box records of several format versions written by ui_scenes.py (the
// columns' rows by text_records.py), read field by field: the spring column and
// the column layout only from 0x90002 on (the style's alignments reset before),
// opaque colours before 0x9000B; the current one written back byte for byte.
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "support/KeyedLines.h"
#include "support/PlainRecordFile.h"
#include "support/Python.h"
#include "support/ScriptCache.h"
#include "ui/UIListBox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace TW;

// Reads list box records made by a Python script and compares the loaded fields with the values
// the script printed beside them. Each record is a line of named values: its format version, its
// bytes in hex and the expected result for each field. The helpers turn colours and cells into the
// script's notation, so that both sides compare as strings. A record that also has a rewrite value
// is written out again after reading, and the new bytes are compared too.
std::vector<TWTest::KeyedLine> listBoxRecords()
{
    return TWTest::keyedLines(
        TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/ui_scenes.py", "lb-records"));
}

std::string listHex(std::uint32_t value)
{
    // Eight hex digits and the closing zero need 9 characters, so 16 are enough.
    char out[16];
    std::snprintf(out, sizeof out, "%x", value);
    return out;
}

// "COLUMN:ROW:HEX" of every cell, as ui_scenes.py lists them.
std::string listCells(const UIListBox& list)
{
    std::string out;
    // The columns are the outer loop, and the order must match the script's list, as the strings
    // are compared whole.
    for (std::int32_t c = 0; c < list.getNumberOfColumns(); ++c)
        for (std::int32_t r = 0; r < list.getNumberOfRows(); ++r) {
            TWWString text;
            list.getItem(r, c, text);
            const std::string hex = TWTest::hexOf(UString::toUtf8(text).std());
            // An empty cell is written as "-". The text "ab" in column 0, row 1 gives "0:1:6162".
            out += (out.empty() ? "" : ",") + std::to_string(c) + ":" + std::to_string(r) + ":" +
                   (hex.empty() ? "-" : hex);
        }
    return out;
}

TEST(ListBoxRecord, FieldsByVersionAndTheCurrentWrittenBack)
{
    const std::vector<TWTest::KeyedLine> records = listBoxRecords();
    ASSERT_EQ(records.size(), 3u);
    for (const TWTest::KeyedLine& r : records) {
        SCOPED_TRACE(r.name);
        // The version is given in hex, and the file object passes it to Read, which decides by it
        // which fields to expect.
        PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16)));
        const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
        MemStorage in(bytes, false);
        UIListBox list;
        list.Read(file, in);
        // Stopping early or reading too far would mean that a field was taken with the wrong size
        // or for the wrong version.
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(bytes.size())) << "the whole record is read";
        EXPECT_EQ(std::to_string(list.getNumberOfColumns()), r["columns"]);
        EXPECT_EQ(std::to_string(list.getNumberOfRows()), r["rows"]);
        EXPECT_EQ(listCells(list), r["cells"]);
        EXPECT_EQ(listHex(list.hiliteTextColor()) + "," + listHex(list.hiliteBGColor()), r["hl"]);
        EXPECT_EQ(listHex(list.controlBGColor()), r["bg"]);
        EXPECT_EQ(list.showColumnBorders() ? "1" : "0", r["borders"]);
        EXPECT_EQ(list.getMultiSelect() ? "1" : "0", r["multi"]);
        EXPECT_EQ(list.bgTransparent() ? "1" : "0", r["transparent"]);
        std::string face = list.fontDesc().face.c_str();
        // The expected names have underscores for spaces, so "Courier New" is compared as
        // "Courier_New".
        for (char& ch : face)
            if (ch == ' ')
                ch = '_';
        EXPECT_EQ(face, r["face"]);
        EXPECT_EQ(std::to_string(list.fontDesc().pointSize), r["points"]);
        EXPECT_EQ(std::to_string(list.textStyle().horzAlignment), r["halign"]);
        EXPECT_EQ(std::to_string(list.textStyle().vertAlignment), r["valign"]);
        EXPECT_EQ(std::to_string(list.springColumn()), r["spring"]);
        EXPECT_EQ(std::to_string(list.columnLayout()), r["layout"]);
        EXPECT_TRUE(list.layoutDirty()) << "the columns are resized after reading";
        // A "-" marks a record that is only read, not written back.
        if (r["rewrite"] != "-") {
            PlainRecordFile writing(RecordFormat::Current);
            MemStorage out;
            // The ID must be set before Write for the output to match the expected bytes.
            list.rebindResID(9);
            list.Write(writing, out);
            const std::string written(out.buffer().begin(), out.buffer().end());
            // The first two bytes written are left out of the comparison. With fewer than two
            // bytes substr() would throw.
            EXPECT_EQ(TWTest::hexOf(written.substr(2)), r["rewrite"]);
        }
    }
}

} // namespace
