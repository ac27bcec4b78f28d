// Single-line edit records of several format versions written by ui_scenes.py
// (the run by text_records.py), read field by field; the current one written
// back byte for byte; a cut record fails as a corrupt file.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "support/KeyedLines.h"
#include "support/PlainRecordFile.h"
#include "support/Python.h"
#include "support/ScriptCache.h"
#include "ui/UISingleLineEdit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TW;

using EditRecord = TWTest::KeyedLine;

// Both tests take their records from here, out of the same "sle-records" output of the script, so
// a changed record in the script reaches the two of them together.
std::vector<EditRecord> editRecords()
{
    return TWTest::keyedLines(
        TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/ui_scenes.py", "sle-records"));
}

// Empty text becomes "-", the mark that stands for it in the script's lines; "A" gives "41", the
// hex of its UTF-8 bytes.
std::string hexOrDash(const TWWString& text)
{
    return text.empty() ? "-" : TWTest::hexOf(UString::toUtf8(text).std());
}

// No zero padding is used: 0xFFFFFFFF and 0xFF000000 give "ffffffff,ff000000". That is the longest
// possible form, 17 characters and the terminator, so 32 bytes are enough.
std::string colourPair(Colour a, Colour b)
{
    char out[32];
    std::snprintf(out, sizeof out, "%x,%x", a, b);
    return out;
}

TEST(SingleLineEditRecord, FieldsByVersionAndTheCurrentWrittenBack)
{
    const std::vector<EditRecord> records = editRecords();
    // Without the count, a script that yields nothing would let the loop below pass without
    // checking a record.
    ASSERT_EQ(records.size(), 4u);
    for (const EditRecord& r : records) {
        SCOPED_TRACE(r.name);
        PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16)));
        const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
        MemStorage in(bytes, false);
        UISingleLineEdit edit;
        edit.Read(file, in);
        // Matching fields alone would not show bytes left over at the end of an older layout.
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(bytes.size())) << "the whole record is read";
        EXPECT_EQ(colourPair(edit.autoHLTextColor(), edit.autoHLBGColor()), r["hl"]);
        EXPECT_EQ(std::to_string(edit.getFlags()), r["flags"]);
        EXPECT_EQ(std::to_string(edit.getMaxChars()), r["maxchars"]);
        EXPECT_EQ(edit.isReadOnly() ? "1" : "0", r["rdonly"]);
        EXPECT_EQ(edit.asPassword() ? "1" : "0", r["passwd"]);
        EXPECT_EQ(std::to_string(static_cast<int>(edit.passwordChar())), r["passchar"]);
        TWWString content;
        edit.getText(content);
        EXPECT_EQ(hexOrDash(content), r["text"]);
        EXPECT_EQ(edit.getFontStyle()->transparent ? "1" : "0", r["transparent"]);
        EXPECT_EQ(hexOrDash(edit.editDirections()), r["directions"]);
        EXPECT_EQ(edit.allowScalingAndRotation() ? "1" : "0", r["scaling"]);
        if (r["rewrite"] != "-") {
            PlainRecordFile writing(RecordFormat::Current);
            MemStorage out;
            edit.rebindResID(9);
            edit.Write(writing, out);
            const std::string written(out.buffer().begin(), out.buffer().end());
            // Write puts two bytes in front that Read does not take, so they are cut off before
            // the comparison.
            EXPECT_EQ(TWTest::hexOf(written.substr(2)), r["rewrite"]);
        }
    }
}

TEST(SingleLineEditRecord, ACutRecordFailsAsCorrupt)
{
    const std::vector<EditRecord> records = editRecords();
    // The last record has to be one of the current version, since it is read below with
    // RecordFormat::Current.
    const std::string bytes = TWTest::bytesFromHex(records.back()["bytes"]);
    // Cuts inside the directions, the run's text, the edit's own fields and the component.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() - 12, bytes.size() - 24, std::size_t(40)}) {
        SCOPED_TRACE(cut);
        PlainRecordFile file(RecordFormat::Current);
        MemStorage in(bytes.substr(0, cut), false);
        // A new edit for each cut, so nothing half read is carried into the next one.
        UISingleLineEdit edit;
        EXPECT_THROW(edit.Read(file, in), IException);
    }
}

} // namespace
