// The layout managers placing a frame's children (tables worked out by hand from
// the rules of each kind), and their records through the layout frame.
#include "VisualsDoubles.h"
#include "support/Python.h"
#include "visuals/ALayout.h"
#include "visuals/AVisual.h"
#include "visuals/ILayoutFrame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

std::string placedText(const FRect& r)
{
    return std::string(formatString(96, "%g,%g,%g,%g", double(r.left), double(r.top), double(r.right),
                                    double(r.bottom)));
}

// A frame (a plain group) holding visible rectangle visuals of the given sizes,
// named by letter from "A"; a zero size makes a zero rectangle.
struct Frame {
    MGroup group{"frame"};
    std::vector<AVisualRect*> children;

    explicit Frame(const std::vector<std::pair<float, float>>& sizes, std::vector<std::string> names = {})
    {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = i < names.size() ? names[i] : std::string(1, char('A' + i));
            auto* v = new AVisualRect(name.c_str());
            v->SetVisible(true);
            v->setRect({0, 0, sizes[i].first, sizes[i].second}, true);
            group.AddChild(v);
            children.push_back(v);
        }
    }
    std::string placed() const
    {
        std::string out;
        for (const AVisualRect* v : children)
            out += (out.empty() ? "" : " ") + placedText(v->getRect(0));
        return out;
    }
};

std::unique_ptr<ALayout> layoutOf(std::int32_t kind, Frame& frame, const FRect& bounds)
{
    std::unique_ptr<ALayout> layout = createLayout(kind, &frame.group);
    layout->setBounds(bounds);
    return layout;
}

TEST(LayoutPlacement, FlowRowsAndAlignments)
{
    struct Case {
        std::uint32_t alignment;
        const char* placed;
    } cases[] = {
        // Rows: A B | C | D (wider than the frame, alone); E (zero-sized) counts for nothing.
        {0x1 | 0x8, "0,0,40,20 50,0,80,10 0,25,50,55 0,60,120,75 0,0,0,0"},
        {0x4 | 0x20, "20,25,60,45 70,25,100,35 50,50,100,80 -20,85,100,100 0,0,0,0"},
        {0x2 | 0x10, "10,12.5,50,32.5 60,12.5,90,22.5 25,37.5,75,67.5 -10,72.5,110,87.5 0,0,0,0"},
        // No horizontal flag: right-aligned rows; no vertical flag: from the top.
        {0, "20,0,60,20 70,0,100,10 50,25,100,55 -20,60,100,75 0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        Frame f({{40, 20}, {30, 10}, {50, 30}, {120, 15}, {0, 0}});
        auto layout = layoutOf(LayoutKind::Flow, f, {0, 0, 100, 100});
        layout->setRowPad(5);
        layout->setColPad(10);
        layout->setAlignment(c.alignment);
        layout->doLayout(0);
        EXPECT_EQ(f.placed(), c.placed);
        EXPECT_EQ(layout->resultRect(), (FRect{0, 0, 100, 100}));
    }
}

TEST(LayoutPlacement, FlowMovesAGroupWithoutTheInterfaceByItsLocation)
{
    Frame f({{40, 20}});
    auto* group = new MGroup("G");
    group->SetVisible(true);
    group->setBounds({0, 0, 20, 10});
    f.group.AddChild(group);
    auto layout = layoutOf(LayoutKind::Flow, f, {0, 0, 100, 100});
    layout->setColPad(10);
    layout->doLayout(0);
    // Its cell is (50, 0, 70, 10): the centre of its bounds goes to (60, 5).
    EXPECT_EQ(group->locationX(), 50.0f);
    EXPECT_EQ(group->locationY(), 0.0f);
}

TEST(LayoutPlacement, GridWithALockedChildAndARemainderRow)
{
    Frame f({{30, 20}, {5, 5}, {5, 5}, {5, 5}, {5, 5}});
    f.children[0]->setLockDimensions(3);
    auto layout = layoutOf(LayoutKind::Grid, f, {0, 0, 100, 91});
    // 2 columns: 3 rows for 5 children. Widths 30 (locked) and 97 - 30; heights 20
    // (locked), then 67 shared as 33 and 33 + 1.
    layout->doLayout(0);
    EXPECT_EQ(f.placed(), "1,1,31,21 32,1,99,21 1,22,31,55 32,22,99,55 1,56,31,90");
    EXPECT_EQ(layout->resultRect(), (FRect{0, 0, 100, 91}));
}

TEST(LayoutPlacement, GridAlignsEachChildInItsCell)
{
    struct Case {
        std::uint32_t alignment;
        const char* placed;
    } cases[] = {
        {0x1 | 0x8, "1,1,11,11"},
        {0x2 | 0x10, "16,16,26,26"},
        {0x4 | 0x20, "31,31,41,41"},
        {0, "0,0,10,10"}, // no alignment: the frame's (0, 0), not the cell's corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        Frame f({{10, 10}});
        f.children[0]->setLockDimensions(3);
        auto layout = layoutOf(LayoutKind::Grid, f, {0, 0, 42, 42});
        layout->setRows(1);
        layout->setColumns(1);
        layout->setAlignment(c.alignment);
        layout->doLayout(0);
        EXPECT_EQ(f.placed(), c.placed);
    }
}

TEST(LayoutPlacement, GridColumnsFromRows)
{
    // No columns: (rows + children - 1) / rows of them; then one row per column's worth.
    Frame f({{5, 5}, {5, 5}, {5, 5}});
    auto layout = layoutOf(LayoutKind::Grid, f, {0, 0, 61, 31});
    layout->setRows(2);
    layout->setColumns(0);
    layout->setRowPad(0);
    layout->setColPad(0);
    layout->doLayout(0);
    // c = (2 + 3 - 1) / 2 = 2, then r = (2 + 3 - 1) / 2 = 2: cells 30 x 15 (61 and 31 share out as 30 + 31, 15 + 16).
    EXPECT_EQ(f.placed(), "0,0,30,15 30,0,60,15 0,15,30,31");
}

TEST(LayoutPlacement, TilerOfSevenWithThreeRowsAtMost)
{
    Frame f({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
    f.children[7]->SetVisible(false); // takes no part
    f.children[7]->SetInputEnabled(false);
    auto layout = layoutOf(LayoutKind::Tiler, f, {0, 0, 100, 100});
    layout->setRows(3);
    layout->doLayout(0);
    // c = (7 - 1) / 3 + 1 = 3, r = 7 / 3 = 2, + 1 = 3; cells (100 - 2 x 2) / 3 = 32.
    EXPECT_EQ(f.placed(), "0,0,32,32 34,0,66,32 68,0,100,32 0,34,32,66 34,34,66,66 68,34,100,66 0,68,32,100 0,0,1,1");

    Frame g({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
    auto twoByTwo = layoutOf(LayoutKind::Tiler, g, {0, 0, 100, 100});
    twoByTwo->setArrangement(false);
    twoByTwo->doLayout(0);
    EXPECT_EQ(g.placed(), "0,0,49,49 51,0,100,49 0,51,49,100 51,51,100,100 0,0,1,1");
}

TEST(LayoutPlacement, BoxPieces)
{
    {
        Frame f({{10, 10}, {5, 8}, {12, 10}, {6, 5}, {1, 1}, {7, 5}, {10, 9}, {5, 5}, {12, 9}},
                {"TL", "T", "TR", "L", "C", "R", "BL", "B", "BR"});
        auto layout = layoutOf(LayoutKind::Box, f, {0, 0, 100, 80});
        layout->doLayout(0);
        EXPECT_EQ(f.placed(), "0,0,10,10 10,0,88,8 88,0,100,10 0,10,6,71 6,8,93,75 93,10,100,71 0,71,10,80 "
                              "10,75,88,80 88,71,100,80");
        EXPECT_EQ(layout->resultRect(), (FRect{0, 0, 100, 80}));
    }
    {
        // Only "C": stretched over the whole inner rectangle.
        Frame f({{1, 1}}, {"C"});
        auto layout = layoutOf(LayoutKind::Box, f, {0, 0, 100, 80});
        layout->setInsets(5, 6, 7, 8);
        layout->doLayout(0);
        EXPECT_EQ(f.placed(), "5,6,93,72");
    }
}

TEST(LayoutPlacement, FixedBorderAndNobody)
{
    Frame f({{10, 10}});
    auto fixed = layoutOf(LayoutKind::Fixed, f, {1, 2, 30, 40});
    fixed->setInsets(1, 1, 1, 1);
    fixed->doLayout(0);
    EXPECT_EQ(fixed->resultRect(), (FRect{1, 2, 30, 40}));
    auto border = layoutOf(LayoutKind::Border, f, {1, 2, 30, 40});
    border->setInsets(1, 1, 1, 100);
    border->doLayout(0);
    EXPECT_EQ(border->resultRect(), (FRect{2, 3, 29, 3})); // the bottom kept at the top
    EXPECT_EQ(f.placed(), "0,0,10,10");

    // No taking-part children: nothing placed by any kind.
    for (std::int32_t kind = LayoutKind::Fixed; kind <= LayoutKind::Box; ++kind) {
        SCOPED_TRACE(kind);
        Frame hidden({{10, 10}}, {"C"});
        hidden.children[0]->SetVisible(false);
        hidden.children[0]->SetInputEnabled(false);
        auto layout = layoutOf(kind, hidden, {0, 0, 50, 50});
        layout->doLayout(0);
        if (kind != LayoutKind::Box) { // the box finds its pieces by name
            EXPECT_EQ(hidden.placed(), "0,0,10,10");
        }
    }
}

TEST(LayoutPlacement, TheLayoutFramePlacesItsChildren)
{
    auto* frame = new ILayoutFrame("frame");
    MGroup root("root");
    root.AddChild(frame);
    frame->setRect({0, 0, 100, 100}, true);
    frame->setLayoutKind(LayoutKind::Tiler);
    for (int i = 0; i < 4; ++i) {
        auto* v = new AVisualRect("v");
        v->SetVisible(true);
        frame->AddChild(v);
    }
    frame->recalculateLayout();
    // One column of four (ten rows at most), the pads the grid had (1): cells 100 x 24.
    const auto* first = dynamic_cast<AVisualRect*>(frame->children().front());
    const auto* last = dynamic_cast<AVisualRect*>(frame->children().back());
    EXPECT_EQ(first->getRect(0), (FRect{0, 0, 100, 24}));
    EXPECT_EQ(last->getRect(0), (FRect{0, 75, 100, 99}));
}

TEST(LayoutRecords, EveryKindThroughTheFrame)
{
    // The bytes of each kind's record, from the record layout (not from the writer).
    const std::string table = TWTest::runPython(R"(
import struct
ins = struct.pack("<4f", 1.5, 2, 3, 4)
print("1", ins.hex())
print("2", (ins + bytes([18]) + struct.pack("<hh", 3, 4)).hex())
print("3", (ins + struct.pack("<hhh", 7, 3, 4)).hex())
print("4", ins.hex())
print("5", (ins + struct.pack("<hhhh", 5, 6, 3, 4) + bytes([18])).hex())
print("6", ins.hex())
)");
    std::istringstream lines(table);
    std::int32_t kind = 0;
    std::string hex;
    int seen = 0;
    while (lines >> kind >> hex) {
        SCOPED_TRACE(kind);
        ++seen;
        ILayoutFrame from;
        from.setLayoutKind(kind);
        ALayout& layout = *from.layout();
        layout.setInsets(1.5f, 2, 3, 4);
        layout.setRowPad(3.7f); // stored as a whole number
        layout.setColPad(4);
        layout.setAlignment(18);
        layout.setRows(kind == LayoutKind::Grid ? 5 : 7);
        layout.setColumns(6);
        MemStorage bytes;
        layout.Write(bytes);
        EXPECT_EQ(TWTest::hexOf(bytes.buffer()), hex);

        ILayoutFrame to;
        copyRecord(from, to);
        ASSERT_NE(to.layout(), nullptr);
        EXPECT_EQ(to.layout()->getType(), kind);
        EXPECT_EQ(to.layout()->insets(), (FRect{1.5f, 2, 3, 4}));
        if (kind == LayoutKind::Flow || kind == LayoutKind::Grid || kind == LayoutKind::Tiler) {
            EXPECT_EQ(to.layout()->rowPad(), 3.0f);
            EXPECT_EQ(to.layout()->colPad(), 4.0f);
        }
        if (kind == LayoutKind::Grid) {
            EXPECT_EQ(to.layout()->rows(), 5);
            EXPECT_EQ(to.layout()->columns(), 6);
        }
        if (kind == LayoutKind::Tiler) {
            EXPECT_EQ(to.layout()->rows(), 7);
        }
        if (kind == LayoutKind::Flow || kind == LayoutKind::Grid) {
            EXPECT_EQ(to.layout()->alignment(), 18u);
        }
    }
    EXPECT_EQ(seen, 6);
}

TEST(LayoutRecords, NoInsetsBefore0x80008)
{
    // A flow's record of 0x80007: alignment, row pad, column pad, without insets.
    std::unique_ptr<ALayout> flow = createLayout(LayoutKind::Flow, nullptr);
    MemStorage in(std::string("\x09\x02\x00\x03\x00", 5), false);
    PlainRecordFile old(0x80007);
    flow->Read(old, in);
    EXPECT_EQ(in.position(), in.size());
    EXPECT_EQ(flow->insets(), FRect());
    EXPECT_EQ(flow->alignment(), 9u);
    EXPECT_EQ(flow->rowPad(), 2.0f);
    EXPECT_EQ(flow->colPad(), 3.0f);
    // Rows and maximum rows below 1 read as 1.
    std::unique_ptr<ALayout> tiler = createLayout(LayoutKind::Tiler, nullptr);
    MemStorage zero(std::string("\xFF\xFF\x01\x00\x01\x00", 6), false);
    tiler->Read(old, zero);
    EXPECT_EQ(tiler->rows(), 1);
}

} // namespace
