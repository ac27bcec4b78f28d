// Multi-line edit records of several format versions written by ui_scenes.py
// (the bodies by text_records.py), read field by field; the current ones
// written back byte for byte; a cut record fails as a corrupt file.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "scenegraph/PropertyIds.h"
#include "support/KeyedLines.h"
#include "support/PlainRecordFile.h"
#include "support/Python.h"
#include "support/ScriptCache.h"
#include "ui/UIMultiLineEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace TW;

using MleRecord = TWTest::KeyedLine;

// The script prints one line per record: a name and values looked up by key, such as "bytes" for
// the record in hex and "text" for the content expected from it. The output goes through a cache
// shared by the tests here.
std::vector<MleRecord> mleRecords()
{
    return TWTest::keyedLines(
        TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/ui_scenes.py", "mle-records"));
}

// The script's lines write "-" for an empty text, so it has to be turned into the same mark before
// comparing; other text is compared as the hex of its UTF-8 bytes.
std::string mleHexOrDash(const TWWString& text)
{
    return text.empty() ? "-" : TWTest::hexOf(UString::toUtf8(text).std());
}

// No prefix and no leading zeros, to match the script's spelling: 0x00000010 gives "10". Eight
// digits and the terminator fit the buffer easily.
std::string hexColour(Colour c)
{
    char out[16];
    std::snprintf(out, sizeof out, "%x", c);
    return out;
}

TEST(MultiLineEditRecord, FieldsByVersionAndTheCurrentWrittenBack)
{
    const std::vector<MleRecord> records = mleRecords();
    // The fixed count keeps the loop from passing over a short or empty list without a check being
    // made.
    ASSERT_EQ(records.size(), 8u);
    for (const MleRecord& r : records) {
        SCOPED_TRACE(r.name);
        // This is the version of the file, written in hex. The edit's own version is a separate
        // value, compared with "mleversion" below.
        const auto version = static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16));
        PlainRecordFile file(version);
        const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
        MemStorage in(bytes, false);
        UIMultiLineEdit edit;
        edit.Read(file, in);
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(bytes.size())) << "the whole record is read";
        EXPECT_EQ(std::to_string(edit.version()), r["mleversion"]);
        EXPECT_EQ(edit.bodyKind(), edit.version());
        const bool plain = edit.version() <= 0;
        // The cast gives null for the plain body, so this holds only if TCol2 is used exactly for
        // versions above 0.
        EXPECT_EQ(dynamic_cast<TCol2*>(&edit.body()) == nullptr, plain) << "the body the version selects";
        EXPECT_EQ(std::to_string(edit.getFlags()), r["flags"]);
        EXPECT_EQ(std::to_string(edit.getMaxChars()), r["maxchars"]);
        EXPECT_FALSE(edit.isReadOnly());
        TWWString content;
        edit.body().getTextWithBreaks(content, true);
        EXPECT_EQ(mleHexOrDash(content), r["text"]);
        EXPECT_TRUE(edit.autoHLScroll());
        EXPECT_TRUE(edit.bgTransparent());
        EXPECT_EQ(hexColour(edit.controlBGColor()), r["control"]);
        EXPECT_EQ(hexColour(edit.autoHLTextColor()) + "," + hexColour(edit.autoHLBGColor()), r["hl"]);
        EXPECT_TRUE(edit.ignoreHLBGColor());
        EXPECT_EQ(edit.ignoreHLTextColor() ? "1" : "0", r["ignorehl"]);
        EXPECT_EQ(edit.trackWordClicks() ? "1" : "0", r["trackwd"]);
        EXPECT_EQ(edit.acceptsCaret() ? "1" : "0", r["accept"]);
        EXPECT_EQ(edit.prefilter() ? "1" : "0", r["prefilter"]);
        EXPECT_EQ(mleHexOrDash(edit.editDirections()), r["directions"]);
        EXPECT_EQ(std::to_string(edit.tabSize()), r["tab"]);
        EXPECT_EQ(edit.allowScalingAndRotation() ? "1" : "0", r["scaling"]);
        EXPECT_EQ(edit.pivotPointAnchored(), 1);
        // A "-" marks a record that isn't compared after writing.
        if (r["rewrite"] != "-") {
            PlainRecordFile writing(RecordFormat::Current);
            MemStorage out;
            edit.rebindResID(9);
            edit.Write(writing, out);
            const std::string written(out.buffer().begin(), out.buffer().end());
            // The first two bytes written are left out of the comparison, so the expected hex
            // starts at the third.
            EXPECT_EQ(TWTest::hexOf(written.substr(2)), r["rewrite"]);
        }
    }
}

TEST(MultiLineEditRecord, VersionZeroRoundsItsRectangle)
{
    const std::vector<MleRecord> records = mleRecords();
    for (const MleRecord& r : records) {
        SCOPED_TRACE(r.name);
        PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16)));
        const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
        MemStorage in(bytes, false);
        UIMultiLineEdit edit;
        edit.Read(file, in);
        // All four edges have fractions, so an edge that was left unrounded shows: 100.5 differs
        // from its ceil, 101, while a whole number equals its own.
        edit.setRect(FRect{0.25f, -0.25f, 100.5f, 40.75f}, true);
        const FRect got = edit.getRect(1);
        if (edit.version() == 0) {
            EXPECT_EQ(got.left, std::ceil(got.left)) << "each edge rounded away from zero";
            EXPECT_EQ(got.top, std::floor(got.top));
            EXPECT_EQ(got.right, std::ceil(got.right));
        } else {
            // The qualified call goes straight to the base class, so this shows that the edit's
            // own getRect leaves the left edge alone in other versions.
            EXPECT_EQ(got.left, edit.UIScreenComponent::getRect(1).left);
        }
    }
}

TEST(MultiLineEditRecord, ACutRecordFailsAsCorrupt)
{
    const std::vector<MleRecord> records = mleRecords();
    // The last record is read as the current format below, so the script has to keep a current one
    // at the end of its list.
    const std::string bytes = TWTest::bytesFromHex(records.back()["bytes"]);
    // The cuts fall one byte, 12 and 24 bytes before the end, and after the first 40 bytes. The
    // record must be longer than 40 bytes for the last of these to shorten it.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() - 12, bytes.size() - 24, std::size_t(40)}) {
        SCOPED_TRACE(cut);
        PlainRecordFile file(RecordFormat::Current);
        MemStorage in(bytes.substr(0, cut), false);
        UIMultiLineEdit edit;
        EXPECT_THROW(edit.Read(file, in), IException);
    }
}

} // namespace
