// The canvas node (offscreen passes, fill, mask, hits, warped and straight
// drawing, extraction, stored form), the palette node and the layout frame.
#include "VisualsDoubles.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/RendererManagers.h"
#include "scenegraph/ISGCommand.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/SceneServices.h"
#include "support/GraphicsDoubles.h"
#include "visuals/ICanvasNode.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/IPaletteNode.h"
#include "visuals/IVisualImage.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {
using namespace VisualsTest;

// The process's graphics system on the Skia-named back-end, once.
void graphicsReady()
{
    // The static makes init run on the first call only, while the assertion runs on each call, so
    // a failed start is reported in every test that asks. ASSERT_TRUE returns from this helper
    // alone; the calling test carries on.
    static const bool ready = IGraphicsSystem::instance().init({"Skia"}, std::make_unique<TWTest::TestVideoCard>(nullptr));
    ASSERT_TRUE(ready);
}

// Fills its rectangle with one colour through the blitter and counts its draws.
class Swatch : public ISceneGNode {
public:
    Swatch(IRect rect, std::uint32_t colour) : ISceneGNode("Swatch"), rect(rect), colour(colour)
    {
        // Set here because the fixture makes only the canvas visible and open to input, never the
        // swatch.
        m_flags |= NodeFlag::Visible | NodeFlag::InputEnabled;
    }
    bool Draw(DrawContext& context) override
    {
        // Counted before the blitter is looked up, so the count tells how often the canvas asked
        // its child to draw, even if no pixels could be filled.
        ++draws;
        if (APrimitiveRendererBlitter* b = artistOf(context)->getBlitter())
            b->fillRect(colour, rect.moved(context.offsetX, context.offsetY));
        return true;
    }
    // A miss leaves the result untouched; only a hit writes itself into it.
    bool HitTest(const HitPoint& p, HitTestResult& result) override
    {
        if (!rect.contains(p.x, p.y))
            return false;
        result.hit = this;
        return true;
    }
    IRect rect;
    std::uint32_t colour;
    int draws = 0;
};

// A real 32-bit drawing target, cleared to opaque black. The tests therefore read 0xFF000000 as
// "nothing was drawn here", and no swatch or fill may use that colour.
struct Screen {
    CountedPointer<Tarnwick::SkiaRendererManager> manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    // The checks are EXPECT because gtest's ASSERT macros return from the function and can't be
    // used in a constructor.
    explicit Screen(std::int32_t w = 64, std::int32_t h = 64)
    {
        EXPECT_EQ(manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist), 0);
        EXPECT_TRUE(artist->createOwnCanvas(w, h, 1, 0));
        artist->getCanvas()->clear(0xFF000000u);
        artist->setClipRect({0, 0, w, h});
    }
    std::uint32_t at(std::int32_t x, std::int32_t y) { return artist->getCanvas()->getPixel(x, y); }
    // Each call makes a new context, so state such as an active mask does not carry over from one
    // draw to the next. A test that wants to look at that state has to make its own context.
    void draw(ISceneGNode& node)
    {
        DrawContext context(artist.get());
        node.Draw(context);
    }
};

// An active canvas of 20 x 20 centred on (10, 10) holding one swatch over its left half.
struct CanvasFixture {
    // The fixture never deletes these nodes: the swatch is handed to the canvas and the canvas to
    // the parent. A test that takes one out with RemoveChild(..., false) must delete it itself.
    ICanvasNode* canvas = new ICanvasNode("Canvas");
    Swatch* swatch = new Swatch({0, 0, 10, 20}, 0xFF00FF00u);
    std::unique_ptr<Announcements> parent;
    CanvasFixture()
    {
        // Must come before setDims, which has the node make its offscreen canvas and so needs the
        // graphics system running.
        graphicsReady();
        canvas->setDims(20, 20);
        // The location is the centre: 20 x 20 around (10, 10) covers 0 to 20 on both axes, the
        // area the pixel and hit checks assume.
        canvas->setLocation(10, 10);
        canvas->AddChild(swatch);
        canvas->SetVisible(true);
        canvas->SetInputEnabled(true);
        parent = std::make_unique<Announcements>(canvas);
    }
    // Tests call this before drawing or hit testing, and again after changing the size. The layout
    // is invalidated first so that updateBounds works out the bounds anew from the given
    // transform, the identity by default.
    void layout(const AffineTransform2D& t = AffineTransform2D())
    {
        UpdateFrame frame;
        frame.transform = t;
        canvas->invalidateLayout();
        canvas->updateBounds(frame);
    }
};

// Uses the swatch's draw count as the measure. The table alone can't tell an optimized canvas from
// one with optimizing off, since both reach 3 when each frame is updated; the two draws without an
// update, further down, show the saving.
TEST(CanvasNode, RedrawsItsChildrenOnlyWhenItMust)
{
    struct Case {
        const char* name;
        void (*setUp)(ICanvasNode&);
        int drawsAfterThreeFramesWithUpdates;
    } cases[] = {
        {"optimized: once per update", [](ICanvasNode&) {}, 3},
        {"static: once", [](ICanvasNode& c) { c.setContentsStatic(true); }, 1},
        {"optimize off: every frame", [](ICanvasNode& c) { c.setOptimize(false); }, 3},
    };
    for (const Case& c : cases) {
        CanvasFixture f;
        c.setUp(*f.canvas);
        f.layout();
        Screen screen;
        for (int frame = 0; frame < 3; ++frame) {
            screen.draw(*f.canvas);
            // The update follows the draw, so it makes the contents stale for the next frame. A
            // static canvas ignores it and stays at one draw.
            f.canvas->update();
        }
        EXPECT_EQ(f.swatch->draws, c.drawsAfterThreeFramesWithUpdates) << c.name;
    }
    // Without updates an optimized canvas draws its children once; a static one
    // asked to be static again draws them once more.
    CanvasFixture f;
    f.layout();
    Screen screen;
    screen.draw(*f.canvas);
    screen.draw(*f.canvas);
    EXPECT_EQ(f.swatch->draws, 1);
    f.canvas->setContentsStatic(true);
    f.canvas->setContentsStatic(true);
    screen.draw(*f.canvas);
    // The count goes on from the two draws above: 1 from them and 1 for this draw.
    EXPECT_EQ(f.swatch->draws, 2);
}

TEST(CanvasNode, FillColourTurnsTheFillOnAndCopiesUnrotated)
{
    CanvasFixture f;
    PropertyValueList values;
    // The text gives red, green, blue and alpha, so this is opaque red, 0xFFFF0000 when read back
    // as a pixel. Only the colour is set; the enable flag checked below follows from it.
    values.add(prop(PropId::BGFillColor), IVariant(TWString("255,0,0,255")));
    ASSERT_TRUE(f.canvas->applyValues(values));
    EXPECT_TRUE(f.canvas->hasDisplayFlag(CanvasFlag::BGFillEnable));
    f.layout();
    // With the identity transform the canvas can be copied straight, and its screen rectangle is
    // the centre (10, 10) less and plus half the size.
    EXPECT_FALSE(f.canvas->warped());
    EXPECT_EQ(f.canvas->screenRect(), (IRect{0, 0, 20, 20}));
    Screen screen;
    screen.draw(*f.canvas);
    EXPECT_EQ(screen.at(5, 5), 0xFF00FF00u);  // the swatch
    EXPECT_EQ(screen.at(15, 5), 0xFFFF0000u); // the fill
    EXPECT_EQ(screen.at(25, 5), 0xFF000000u); // outside
}

// Draws the fixture's canvas in each pixel format onto the 32-bit screen: straight, turned by 30
// degrees for one format, and at half opacity for the same one. The format is checked on the
// canvas itself, so a silent change to another depth fails too.
TEST(Canvas24, EveryCanvasDepthShowsOnAThirtyTwoBitScreen)
{
    struct Case {
        std::int32_t format;
        bool turned;
        std::uint8_t opacity;
    };
    const Case cases[] = {
        {PixelFormat::kPix24, false, 255}, {PixelFormat::kPix24, true, 255}, {PixelFormat::kPix24, false, 128},
        {PixelFormat::kPix32, false, 255}, {PixelFormat::kPix32Alpha, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (c.turned ? " turned" : "") << " opacity "
                                        << int(c.opacity));
        CanvasFixture f;
        f.canvas->setCanvasFormat(20, 20, true, c.format, 0, 0, RendererKind::All);
        f.canvas->setBGFillColor(0xFFFF0000u);
        AffineTransform2D t;
        if (c.turned)
            t.composePlacement(32, 32, 30, 1, 1);
        f.layout(t);
        Screen screen;
        // The opacity belongs to the screen's artist, so it acts when the canvas is copied to the
        // screen and not on what is drawn into the canvas.
        screen.artist->setOpacity(c.opacity);
        screen.draw(*f.canvas);
        ASSERT_TRUE(f.canvas->canvas());
        EXPECT_EQ(f.canvas->canvas()->pixelFormat(), c.format);
        if (c.turned) {
            // The centre lies on the border between the green swatch and the red fill, which meet
            // at x = 10. After turning, either colour or a mix may land there, so the check only
            // asks for something other than black.
            FloatPoint centre{10, 10};
            t.transformInPlace(centre);
            EXPECT_NE(screen.at(std::int32_t(centre.x), std::int32_t(centre.y)), 0xFF000000u);
            continue;
        }
        // Half-way blends over the black screen: 0x80 of each channel.
        const bool half = c.opacity < 255;
        EXPECT_EQ(screen.at(5, 5), half ? 0xFF008000u : 0xFF00FF00u);   // the swatch
        EXPECT_EQ(screen.at(15, 5), half ? 0xFF800000u : 0xFFFF0000u);  // the fill
        EXPECT_EQ(screen.at(25, 5), 0xFF000000u);                        // outside
    }
}

TEST(CanvasNode, TurnedThirtyDegreesDrawsThroughItsEnvelope)
{
    CanvasFixture f;
    f.canvas->setBGFillColor(0xFFFF0000u);
    AffineTransform2D t;
    t.composePlacement(32, 32, 30, 1, 1);
    f.layout(t);
    EXPECT_TRUE(f.canvas->warped());
    Screen screen;
    screen.draw(*f.canvas);
    // The canvas centre (10, 10) lands at (32 + turned (10, 10)); its corners are no longer axis-aligned.
    FloatPoint centre{10, 10};
    t.transformInPlace(centre);
    EXPECT_NE(screen.at(std::int32_t(centre.x), std::int32_t(centre.y)), 0xFF000000u);
    const IRect r = f.canvas->screenRect();
    // A square of side 20 turned by 30 degrees has bounds of 20 * (cos 30 + sin 30), about 27.3.
    // Around the moved centre they end below 60, so the whole shape still fits on the 64-pixel
    // screen.
    EXPECT_GT(r.width(), 20);
    EXPECT_EQ(screen.at(r.left, r.top), 0xFF000000u); // a corner of the bounds lies outside the turned square
}

// Inside the canvas HitTest returns true even where no child is hit, which stops the click from
// reaching nodes behind it, but it names no node as the target.
TEST(CanvasNode, BlocksClicksWithoutBeingATarget)
{
    CanvasFixture f;
    f.layout();
    HitTestResult onSwatch;
    EXPECT_TRUE(f.canvas->HitTest({5, 5}, onSwatch));
    EXPECT_EQ(onSwatch.hit, f.swatch);
    HitTestResult empty;
    // Filled in beforehand, so the null checked below proves that HitTest clears an old target and
    // did not merely leave the field alone.
    empty.hit = f.canvas;
    EXPECT_TRUE(f.canvas->HitTest({15, 5}, empty));
    EXPECT_EQ(empty.hit, nullptr);
    HitTestResult outside;
    EXPECT_FALSE(f.canvas->HitTest({25, 5}, outside));

    // A canvas too large to make leaves the node without one: never hit, nothing drawn.
    f.canvas->setDims(1 << 16, 1 << 16);
    EXPECT_EQ(f.canvas->canvas(), nullptr);
    f.layout();
    HitTestResult none;
    // The huge node is still centred on (10, 10), so (5, 5) would lie well inside it. The miss
    // comes from having no canvas, not from the position.
    EXPECT_FALSE(f.canvas->HitTest({5, 5}, none));
    Screen screen;
    screen.draw(*f.canvas);
    EXPECT_EQ(screen.at(5, 5), 0xFF000000u);
}

TEST(CanvasNode, AMaskDrawsNothingAndMasksWhatFollows)
{
    CanvasFixture f;
    f.canvas->setIsMask(true);
    f.layout();
    Screen screen;
    // The context is made here and not through Screen::draw, because the mask is left in the
    // context's image state and has to be read after the draw.
    DrawContext context(screen.artist.get());
    f.canvas->Draw(context);
    EXPECT_EQ(screen.at(5, 5), 0xFF000000u);
    EXPECT_TRUE(context.currentImageState().active);
    // The mask is the canvas's own offscreen image, compared by address, not a copy of it.
    EXPECT_EQ(context.currentImageState().image.get(), f.canvas->canvas());
}

TEST(CanvasNode, RectSetsSizeAndCentre)
{
    graphicsReady();
    auto* canvas = new ICanvasNode();
    Announcements parent(canvas);
    // A group location other than zero shows that the Rect property is given in outer coordinates
    // and stored relative to the group.
    canvas->SetGroupLocation(1, 1);
    PropertyValueList values;
    // A rectangle takes four entries, the first under its own descriptor and three continuations:
    // left 0, top 0, right 201, bottom 101.
    values.add(prop(PropId::Rect), IVariant(0));
    values.add(continuationDescriptor(), IVariant(0));
    values.add(continuationDescriptor(), IVariant(201));
    values.add(continuationDescriptor(), IVariant(101));
    ASSERT_TRUE(canvas->applyValues(values));
    EXPECT_EQ(canvas->getWidth(), 201);
    EXPECT_EQ(canvas->getHeight(), 101);
    ASSERT_NE(canvas->canvas(), nullptr);
    EXPECT_EQ(canvas->canvas()->width(), 201);
    // Odd sizes round the centre up: 201 / 2 = 100.5 becomes 101 and 101 / 2 = 50.5 becomes 51.
    EXPECT_EQ(canvas->location(), (FloatPoint{100, 50})); // (101, 51) less the group location
}

// Draws one small image straight to a screen and again through a canvas, then compares the pixels,
// so any shift, scaling or colour change in the offscreen pass shows up.
TEST(CanvasNode, OffscreenMatchesADirectRender)
{
    graphicsReady();
    auto image = makeCounted<TWImage>();
    ASSERT_TRUE(image->allocate(4, 4, PixelFormat::kPix32));
    image->setSize(4, 4, 16);
    image->setPixelFormat(PixelFormat::kPix32);
    for (int i = 0; i < 16; ++i) {
        // Each pixel gets its own colour, with no carry between channels: the largest, 15 *
        // 0x0F0A05, is 0xE1964B. A shifted or flipped copy therefore can't match by chance.
        const std::uint32_t c = 0xFF000000u | std::uint32_t(i * 0x0F0A05);
        std::memcpy(image->lockPixels() + 4 * i, &c, 4);
    }
    // Makes a new node on each call, owned by the caller, while both nodes share the one image.
    // The rectangle is 4 x 4 like the image, so image pixel (x, y) lands unscaled on (3 + x, 2 +
    // y).
    const auto makeImage = [&] {
        auto* node = new IVisualImage();
        node->setImage(image);
        node->setRect({3, 2, 7, 6}, true);
        node->SetVisible(true);
        return node;
    };
    Screen direct, offscreen;
    {
        std::unique_ptr<IVisualImage> node(makeImage());
        UpdateFrame frame;
        node->updateBounds(frame);
        direct.draw(*node);
    }
    {
        CanvasFixture f;
        // The swatch would paint over the area being compared, so it is taken out and, no longer
        // owned by the canvas, deleted by hand.
        f.canvas->RemoveChild(f.swatch, false);
        delete f.swatch;
        f.canvas->AddChild(makeImage());
        // Turned off and on again after the image was added, so that the new child goes through
        // activation together with the canvas.
        f.canvas->onActiveTraversal(false);
        f.canvas->onActiveTraversal(true);
        f.layout();
        offscreen.draw(*f.canvas);
    }
    // Guards the comparison below, which two blank screens would also pass. Image pixel (3, 3)
    // lands on (6, 5).
    EXPECT_EQ(direct.at(6, 5), 0xFF000000u | std::uint32_t(15 * 0x0F0A05)); // the image's last pixel
    // Covers the whole canvas and not just the image, so the canvas must also leave the screen
    // black where its child drew nothing.
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(offscreen.at(x, y), direct.at(x, y)) << x << "," << y;
}

// The manager's add command, executed at once and kept for undoing.
class UndoableCommands : public ISceneGraphCommands {
public:
    // Runs the command at once, as the extraction expects its node to be in place, and keeps it so
    // that the test can undo it. A second call would replace the first command.
    bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) override
    {
        add = std::make_unique<ISGAddNodeCmd>(ISGSelection::ofNodes(nodes), nullptr, parent, index, false, false);
        add->Execute();
        return true;
    }
    bool moveNodes(const std::vector<ISceneGNode*>&, MGroup*, std::int32_t) override { return false; }
    // Stays null until addNodes is called, which is how the last check of the extraction test sees
    // that no node was offered.
    std::unique_ptr<ISGAddNodeCmd> add;
};

TEST(CanvasNode, ExtractsAtTheEdgeUndoably)
{
    CanvasFixture f;
    f.canvas->setBGFillColor(0xFFFF0000u);
    f.layout();
    Screen screen;
    // Drawing first puts the swatch and the fill into the offscreen canvas, from which the pixels
    // checked below are cut.
    screen.draw(*f.canvas);
    UndoableCommands commands;
    // Half the rectangle lies outside: only the canvas's part is cut.
    ASSERT_TRUE(f.canvas->extractImage({5, 15, 15, 25}, 0, 0, commands, false));
    ASSERT_EQ(f.parent->childCount(), 2);
    auto* cut = dynamic_cast<ICanvasNode*>(f.parent->children()[1]);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->name().text(), TWString("ExtractImg"));
    // The canvas spans 0 to 20, so of {5, 15, 15, 25} only x 5 to 15 and y 15 to 20 remain: 10
    // wide and 5 high.
    EXPECT_EQ(cut->getWidth(), 10);
    EXPECT_EQ(cut->getHeight(), 5);
    EXPECT_TRUE(cut->contentsDrawn());
    EXPECT_EQ(cut->canvas()->getPixel(0, 0), 0xFF00FF00u); // the swatch's column 5
    // Pixel (9, 4) of the cut is (14, 19) of the canvas, to the right of the swatch's edge at 10.
    EXPECT_EQ(cut->canvas()->getPixel(9, 4), 0xFFFF0000u); // the fill
    // Executing the same command a second time undoes it, so the parent is back to the canvas
    // alone.
    commands.add->Execute();
    EXPECT_EQ(f.parent->childCount(), 1);
    // Nothing of the canvas in the rectangle: no node.
    UndoableCommands none;
    EXPECT_FALSE(f.canvas->extractImage({30, 30, 40, 40}, 0, 0, none, false));
    EXPECT_EQ(none.add, nullptr);
}

// Writes a node in the current format, patches the bytes into the form an older version would have
// stored, and reads that back. The patch relies on the record ending with the fill colour and then
// one format byte; a new field at the end of Write would break it.
TEST(CanvasNode, StoredFormByVersion)
{
    struct Case {
        std::uint32_t version;
        std::uint32_t storedFill;
        bool fillEnabled;
        std::uint32_t fill;
        std::int32_t format;
    } cases[] = {
        {0x90028, 0x00010203u, false, 0xFF000203u, 16}, // red 1: red 0, opaque
        {0x90028, 0x00050203u, true, 0xFF050203u, 16},  // a fill turned on is opaque
        {0x90018, 0x40050203u, false, 0x40050203u, 17}, // format 17 up to 0x90018, no format byte
        {0x90019, 0x40050203u, false, 0x40050203u, 1},  // the stored "epix" from there, still no byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        ICanvasNode from;
        // The row expecting format 17 is written with 16, so the 17 can come only from the version
        // rule in Read.
        from.setCanvasFormat(30, 40, false, c.format == 17 ? 16 : c.format, 1, 2, 7);
        if (c.fillEnabled)
            from.setBGFillEnable(true);
        PlainRecordFile writing(RecordFormat::Current);
        MemStorage out;
        from.Write(writing, out);
        std::string bytes = out.buffer();
        // Patch the stored fill and drop the format byte where the version has none.
        MemStorage tail;
        // The length of a compact number depends on its value, so the colour just written is
        // encoded again to learn how many bytes to step back from the format byte.
        tail.writeCompactUInt(from.fillColour());
        const std::size_t at = bytes.size() - 1 - tail.buffer().size();
        MemStorage fill;
        fill.writeCompactUInt(c.storedFill);
        // Only the two 0x90028 rows keep the final format byte; 0x90018 and 0x90019 lie below
        // 0x90020 and lose it.
        bytes = bytes.substr(0, at) + fill.buffer() + (c.version >= 0x90020 ? bytes.substr(bytes.size() - 1) : "");
        MemStorage in(bytes, false);
        // Steps over the resid and the name, which Write stores in front but Read does not take.
        in.readCompactUInt();
        in.readCompactUInt();
        ICanvasNode to;
        PlainRecordFile reading(c.version);
        to.Read(reading, in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(to.fillColour(), c.fill);
        EXPECT_EQ(to.pixelFormat(), c.format);
        EXPECT_EQ(to.getWidth(), 30);
        // Reading restores the size and format only; it does not make the offscreen canvas.
        EXPECT_EQ(to.canvas(), nullptr);
    }
}

TEST(PaletteNode, StoresNoPaletteAndClonesACopy)
{
    IPaletteNode node;
    EXPECT_EQ(node.name().text(), TWString("Palette"));
    node.setPalette(makeCounted<IPalette>(TWString("Mine"), std::initializer_list<std::uint32_t>{0xFF010203u}));
    std::unique_ptr<ISceneGNode> clone(node.Clone());
    auto* copy = dynamic_cast<IPaletteNode*>(clone.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->palette(), nullptr);
    // The clone has a palette object of its own with equal entries, so changing one node's palette
    // can't alter the other's.
    EXPECT_NE(copy->palette(), node.palette());
    EXPECT_EQ(copy->palette()->entry(0), 0xFF010203u);
    IPaletteNode read;
    copyRecord(node, read, RecordFormat::Current);
    EXPECT_EQ(read.palette(), nullptr);
    // Only the class's own table answers by name.
    VDictionary values;
    EXPECT_TRUE(node.GetPropertiesByName(values, true));
    EXPECT_TRUE(values.contains("Name"));
    EXPECT_FALSE(values.contains("Rect"));
}

TEST(LayoutFrame, StoredFormByVersion)
{
    ILayoutFrame from;
    from.setRect({1, 2, 30, 40}, true);
    PropertyValueList values;
    // The column count is set as a float and read back below as the whole number 4.
    values.add(prop(PropId::NumColumns), IVariant(4.0f));
    ASSERT_TRUE(from.applyValues(values));
    EXPECT_TRUE(from.layoutDirty());
    for (std::uint32_t version : {0x90028u, 0x90026u}) {
        ILayoutFrame to;
        copyRecord(from, to, version);
        EXPECT_EQ(to.worldRect(), (FRect{1, 2, 30, 40}));
        ASSERT_NE(to.layout(), nullptr);
        EXPECT_EQ(to.layout()->getType(), LayoutKind::Grid);
        EXPECT_EQ(to.layout()->columns(), 4);
    }
    // A frame without a layout stores kind 0 and reads back none until it is activated.
    ILayoutFrame none;
    none.setLayoutKind(9);
    ASSERT_NE(none.layout(), nullptr); // kind 9 makes none, so the grid stays
    // An unknown kind leaves the current layout in place, so passing null to setLayout is how the
    // test gets a frame with none.
    std::unique_ptr<ILayoutFrame> noLayout(new ILayoutFrame());
    noLayout->setLayout(nullptr);
    ILayoutFrame read;
    copyRecord(*noLayout, read, RecordFormat::Current);
    EXPECT_EQ(read.layout(), nullptr);
    // Activation fills the gap with a grid, so a frame read without a layout has one once it is in
    // use.
    read.onActiveTraversal(true);
    ASSERT_NE(read.layout(), nullptr);
    EXPECT_EQ(read.layout()->getType(), LayoutKind::Grid);
}

TEST(LayoutFrame, PropertyRules)
{
    auto* frame = new ILayoutFrame();
    Announcements parent(frame);
    PropertyValueList rows;
    rows.add(prop(PropId::NumRows), IVariant(3.0f));
    // Clears the dirty state first, so the check after applyValues shows what setting the rows did
    // and not what was left over from construction.
    frame->recalculateLayout();
    ASSERT_TRUE(frame->applyValues(rows));
    EXPECT_FALSE(frame->layoutDirty()); // rows of a grid do not dirty it
    EXPECT_EQ(frame->layout()->rows(), 3);

    frame->setLayoutKind(LayoutKind::Flow);
    EXPECT_EQ(frame->layout()->getType(), LayoutKind::Flow);
    PropertyValueList get;
    EXPECT_EQ(frame->GetProperty(prop(PropId::NumRows), get), 0); // a flow has no rows

    // Drops the earlier announcements, so that the text compared below holds only what setRect
    // sends.
    parent.names.clear();
    frame->setRect({10, 0, 5, 5}, false); // right < left: only announced
    EXPECT_EQ(frame->worldRect(), (FRect{0, 0, 100, 100}));
    EXPECT_EQ(parent.joined(), "Rect");

    PropertyValueList sizeTo;
    sizeTo.add(prop(PropId::SizeTo), IVariant(TWString("actor")));
    ASSERT_TRUE(frame->applyValues(sizeTo));
    EXPECT_TRUE(frame->isSizeToEnclosingActor());
    // Without a layout result the effective rectangle is the world rectangle.
    frame->recalculateLayout();
    EXPECT_EQ(frame->effectiveRect(), frame->worldRect());
}

// Codes 0 and 1 give the same type and 2 to 6 each their own, while 7 and 9 make no layout, shown
// as -1. Every layout that is made must also keep its type and insets when cloned.
TEST(LayoutFrame, LayoutKindsByCode)
{
    struct Case {
        std::int32_t code;
        std::int32_t type;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, -1}, {9, -1}};
    for (const Case& c : cases) {
        std::unique_ptr<ALayout> layout = createLayout(c.code, nullptr);
        EXPECT_EQ(layout ? layout->getType() : -1, c.type) << c.code;
        if (!layout)
            continue;
        layout->setInsets(1, 2, 3, 4);
        layout->setRowPad(5);
        std::unique_ptr<ALayout> copy = layout->clone();
        EXPECT_EQ(copy->getType(), c.type);
        EXPECT_EQ(copy->insets(), (FRect{1, 2, 3, 4}));
    }
}

TEST(VisualFactories, MakeTheNewClasses)
{
    const VisualNodeFactories factories;
    for (NodeClass c : {NodeClass::ICanvasNode, NodeClass::IPaletteNode, NodeClass::ILayoutFrame, NodeClass::IVisualImage}) {
        std::unique_ptr<ISceneGNode> node(nodeClassDescription(c).createInstance());
        ASSERT_NE(node, nullptr);
        // Compared by address: a node must return the very description object that created it, not
        // an equal one.
        EXPECT_EQ(node->GetClassDescription(), &nodeClassDescription(c));
    }
}

} // namespace
