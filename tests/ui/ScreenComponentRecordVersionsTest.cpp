// Component records of several format versions written by component_records.py,
// read field by field; the current one written back byte for byte; a cut record
// fails as a corrupt file.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/PropertyIds.h"
#include "support/KeyedLines.h"
#include "support/PlainRecordFile.h"
#include "support/Python.h"
#include "support/ScriptCache.h"
#include "ui/UIScreenComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TW;

using ComponentRecord = TWTest::KeyedLine;

// The expected values come from the script's output, one record per keyed line, so the loops below
// look fields up by key and a new record needs no new code here.
std::vector<ComponentRecord> componentRecords()
{
    return TWTest::keyedLines(TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/component_records.py"));
}

// Streams print floats in their default form, so whole numbers lose the decimal point: {0, 0, 100,
// 100} becomes "0,0,100,100". The script's text has to use the same form, because the comparison
// is between strings.
std::string joined(std::initializer_list<float> values)
{
    std::string out;
    for (float v : values) {
        std::ostringstream one;
        one << v;
        out += (out.empty() ? "" : ",") + one.str();
    }
    return out;
}

TEST(ScreenComponentRecordVersions, FieldsByVersionAndTheCurrentWrittenBack)
{
    const std::vector<ComponentRecord> records = componentRecords();
    // A fixed count keeps the loop from passing without checking anything if the script yields no
    // records. It has to change together with the script.
    ASSERT_EQ(records.size(), 6u);
    for (const ComponentRecord& r : records) {
        SCOPED_TRACE(r.name);
        // The version is written in hexadecimal, hence base 16. The file object carries it into
        // Read, which gets no other word of the record's format.
        PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16)));
        const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
        MemStorage in(bytes, false);
        UIScreenComponent c;
        c.Read(file, in);
        // Comparing the position with the full length catches a field that was skipped for this
        // version, even if the values checked below happen to agree.
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(bytes.size())) << "the whole record is read";
        const FRect w = c.getRect(0);
        EXPECT_EQ(joined({w.left, w.top, w.right, w.bottom}), r["world"]);
        EXPECT_EQ(c.getFinalRect(), w) << "read: the finalized rectangle is the world rectangle";
        EXPECT_EQ(std::to_string(c.options()), r["options"]);
        EXPECT_EQ(std::to_string(c.flippingFlags()), r["flip"]);
        EXPECT_EQ(std::to_string(c.sizeTo()), r["sizeto"]);
        EXPECT_EQ(std::to_string(c.getLockPosition()) + "," + std::to_string(c.getLockDimensions()), r["locks"]);
        const FRect& i = c.getInsets();
        EXPECT_EQ(joined({i.left, i.top, i.right, i.bottom}), r["insets"]);
        EXPECT_EQ(std::to_string(c.alphaTrans()), r["alpha"]);
        EXPECT_EQ(c.hasComponentFlag(ComponentFlag::ActorLocationIsCenter) ? "1" : "0", r["centred"]);
        EXPECT_EQ(joined({c.getLocation().x, c.getLocation().y}), r["location"]);
        EXPECT_EQ(joined({c.scale().x, c.scale().y}), r["scale"]);
        // A "-" marks a record that is not written back. For the others the resource id is set to
        // 9 before Write, and the first two bytes of the output are left out of the comparison.
        if (r["rewrite"] != "-") {
            PlainRecordFile writing(RecordFormat::Current);
            MemStorage out;
            c.rebindResID(9);
            c.Write(writing, out);
            const std::string written(out.buffer().begin(), out.buffer().end());
            EXPECT_EQ(TWTest::hexOf(written.substr(2)), r["rewrite"]);
        }
    }
}

TEST(ScreenComponentRecordVersions, ACutRecordFailsAsCorrupt)
{
    const std::vector<ComponentRecord> records = componentRecords();
    const std::string bytes = TWTest::bytesFromHex(records.back()["bytes"]);
    // Three cuts: one byte short, half way, and after 12 bytes, so that the end is met at
    // different depths of the record. Each must end in an IException and not in a component that
    // looks read.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t(12)}) {
        SCOPED_TRACE(cut);
        PlainRecordFile file(RecordFormat::Current);
        MemStorage in(bytes.substr(0, cut), false);
        UIScreenComponent c;
        EXPECT_THROW(c.Read(file, in), IException);
    }
}

TEST(ScreenComponentRecordVersions, PropertyRouting)
{
    UIScreenComponent c;
    c.setActorLocationIsCenter(false);
    c.clearSizeMode();
    // Both locks are on before any value is applied, which is what tells the two routes apart: a
    // rectangle is refused by them, while dimensions get past.
    c.setLockPosition(3);
    c.setLockDimensions(3);
    PropertyValueList rect;
    // A property of several values is passed as its own descriptor with the first value, then one
    // continuation descriptor for each further value. Here four entries make up the rectangle 1,
    // 2, 3, 4.
    rect.add(propertyDescriptor(PropId::Rect), IVariant(1.0f));
    rect.add(continuationDescriptor(), IVariant(2.0f));
    rect.add(continuationDescriptor(), IVariant(3.0f));
    rect.add(continuationDescriptor(), IVariant(4.0f));
    c.applyValues(rect);
    EXPECT_EQ(c.getRect(0), (FRect{0, 0, 100, 100})) << "Rect goes through setRect without force: locked";
    PropertyValueList dims;
    dims.add(propertyDescriptor(PropId::Dims), IVariant(40.0f));
    dims.add(continuationDescriptor(), IVariant(30.0f));
    c.applyValues(dims);
    EXPECT_EQ(c.getWidth(), 40.0f) << "Dims goes through setDims with force";
    EXPECT_EQ(c.getHeight(), 30.0f);
    PropertyValueList values;
    // The return value counts the values added to the list: two for Dims, width first.
    EXPECT_EQ(c.GetProperty(propertyDescriptor(PropId::Dims), values), 2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value.toFloat(), 40.0f);
    PropertyValueList none;
    EXPECT_EQ(c.GetProperty(nullptr, none), 0) << "no property: no values";
}

} // namespace
