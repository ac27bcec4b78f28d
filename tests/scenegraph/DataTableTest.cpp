// The data-table node (Length, the Table blob, the stored cells) and the
// property-setter node (ProperyList, its list copied by Clone, nothing stored).
#include "SceneTestDoubles.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IDataTable.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// Writes the stored form of a table: a signed compact count, then the cells as unsigned compact
// integers. The count is given apart from the cells so that a case can make the two disagree, as
// blobOf(4, {5, 6}) does, or make it negative.
Blob blobOf(std::int32_t count, const std::vector<std::uint32_t>& cells)
{
    MemStorage out;
    out.writeCompactInt(count);
    for (std::uint32_t c : cells)
        out.writeCompactUInt(c);
    return Blob(out.buffer().begin(), out.buffer().end());
}

// Records the properties its child announces.
struct Announcements : MGroup {
    Announcements() : MGroup("Parent") {}
    void HandleChildMessage(NodeMessage& message) override
    {
        // The empty test must come before the index, and of a message with several values only the
        // first id is noted, so ids holds one entry for each such message.
        if (message.code == NodeMessageCode::PropertyChanged && message.values && !message.values->empty())
            ids.push_back((*message.values)[0].id());
    }
    std::vector<std::uint32_t> ids;
};

} // namespace

TEST(DataTable, LengthCutsAndGrowsTheTableAndAnnouncesBothProperties)
{
    Announcements parent;
    auto* table = new IDataTable("Scores");
    parent.AddChild(table);
    parent.onActiveTraversal(true);
    EXPECT_EQ(table->dims(), 1u);
    EXPECT_EQ(getOne(*table, PropId::Length).toInt(), 0);
    EXPECT_EQ(getOne(*table, PropId::Table).toBlob(), blobOf(0, {})) << "a single compact zero";

    // The rows run in order on one table, each starting from the length the row before it left: 0
    // grows to 3, 3 stays, -2 is ignored and 3 is cut to 1. Another order would announce other
    // properties.
    struct Case {
        IVariant length;
        std::vector<std::uint32_t> cells;
        std::vector<std::uint32_t> announced;
    } cases[] = {
        {IVariant(3), {0, 0, 0}, {PropId::Length, PropId::Table}},
        {IVariant(3), {0, 0, 0}, {}},  // the same length: nothing
        {IVariant(-2), {0, 0, 0}, {}}, // a negative length: nothing
        {IVariant(1), {0}, {PropId::Length, PropId::Table}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.toInt());
        // The parent lives through the whole loop, so without this the ids of earlier rows would
        // pile up.
        parent.ids.clear();
        // The answer is 1 even for the rows that change nothing, so only the cells and the
        // announced ids show whether the length was taken.
        EXPECT_EQ(setOne(*table, PropId::Length, c.length), 1);
        EXPECT_EQ(table->cells(), c.cells);
        EXPECT_EQ(parent.ids, c.announced);
    }
}

TEST(DataTable, TheTableBlobReplacesTheCells)
{
    IDataTable table;
    struct Case {
        Blob blob;
        std::vector<std::uint32_t> cells;
        bool throws;
    } cases[] = {
        {blobOf(3, {7, 70000, 0xFFFFFFFF}), {7, 70000, 0xFFFFFFFF}, false},
        {blobOf(0, {}), {}, false},
        {blobOf(-4, {1, 2}), {}, false}, // a negative count empties the table
        {blobOf(4, {5, 6}), {5, 6}, true}, // short: the cells read stay
        {Blob{}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells.size());
        // Five nines go in before each case to make leftovers visible: the blob with count 0 must
        // remove them all, and the short blob must leave {5, 6} with no nine behind.
        table.setCells({9, 9, 9, 9, 9});
        if (c.throws) {
            try {
                setOne(table, PropId::Table, IVariant(c.blob));
                // This fails the test without leaving the loop body, so the cells are still
                // compared below.
                ADD_FAILURE() << "no exception";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), 1);
                EXPECT_EQ(e.message(), "MemStorage::Read past end");
            }
        } else {
            EXPECT_EQ(setOne(table, PropId::Table, IVariant(c.blob)), 1);
        }
        EXPECT_EQ(table.cells(), c.cells);
    }
    table.setCells({1, 300, 70000});
    EXPECT_EQ(getOne(table, PropId::Table).toBlob(), blobOf(3, {1, 300, 70000}));
    EXPECT_EQ(getOne(table, PropId::Length).toInt(), 3);
}

TEST(DataTable, StoredFormAndClone)
{
    ISceneGraphFactory factory;
    RecordFile file(factory, RecordFormat::Current);
    IDataTable table("Scores");
    table.setDims(2);
    table.setCells({4, 500, 0});
    MemStorage out;
    table.Write(file, out);
    IDataTable back;
    MemStorage in = recordBody(out.buffer());
    back.Read(file, in);
    // Read must use up exactly what Write made; a field missed at the end would show here even if
    // the cells agree.
    EXPECT_EQ(in.position(), in.size());
    EXPECT_EQ(back.dims(), 2u);
    EXPECT_EQ(back.cells(), table.cells());

    std::unique_ptr<ISceneGNode> copy(table.Clone());
    auto* cloned = dynamic_cast<IDataTable*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->dims(), 2u);
    EXPECT_EQ(cloned->cells(), table.cells());

    // A stored count beyond the bytes left is refused before anything is made for it.
    MemStorage huge;
    // The qualified call writes only the base class's part. The table's own part is then made by
    // hand: a 1 and a count of 0xFFFFFFF0, with no cell behind it.
    table.ISceneGNode::Write(file, huge);
    huge.writeCompactUInt(1);
    huge.writeCompactUInt(0xFFFFFFF0u);
    MemStorage hugeIn = recordBody(huge.buffer());
    IDataTable refused;
    EXPECT_THROW(refused.Read(file, hugeIn), IException);
}

TEST(PropSetter, ReadsOneTakesAnyValueAndClonesItsList)
{
    IPropSetterNode node("Setter");
    EXPECT_EQ(getOne(node, PropId::ProperyList).toInt(), 1);
    // The blob is accepted but put nowhere: the property still reads 1, and the clone below has
    // one list entry, the one added directly.
    EXPECT_EQ(setOne(node, PropId::ProperyList, IVariant(Blob{1, 2, 3})), 1);
    EXPECT_EQ(getOne(node, PropId::ProperyList).toInt(), 1);

    node.propertyList().add(prop(PropId::Visible), IVariant(false));
    std::unique_ptr<ISceneGNode> copy(node.Clone());
    auto* cloned = dynamic_cast<IPropSetterNode*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    ASSERT_EQ(cloned->propertyList().size(), 1u);
    EXPECT_EQ(cloned->propertyList()[0].id(), PropId::Visible);

    // Nothing of the list is stored.
    ISceneGraphFactory factory;
    RecordFile file(factory, RecordFormat::Current);
    MemStorage plain;
    node.ISceneGNode::Write(file, plain);
    MemStorage out;
    node.Write(file, out);
    // The list holds an entry at this point, so equal buffers show that Write adds nothing to the
    // base class's bytes.
    EXPECT_EQ(out.buffer(), plain.buffer());
    IPropSetterNode back;
    MemStorage in = recordBody(out.buffer());
    back.Read(file, in);
    EXPECT_TRUE(back.propertyList().empty());
}
