// Canvas.extractImage: the pixels of the new canvas against the source turned
// upside down, the part outside the source surface left clear, added at the end
// of the given parent by one undoable command.
#include "NativeTestSupport.h"
#include "graphics/IGraphicsSystem.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/CommandTestDoubles.h"
#include "scenegraph/ISGMgr.h"
#include "support/GraphicsDoubles.h"
#include "ui/UIScreenComponent.h"
#include "visuals/ICanvasNode.h"

#include <cstring>

namespace {
using namespace NativesTest;

// Keeps the commands it ran, so a test can undo them.
class ExtractKeepingMgr : public ISGMgr {
public:
    using ISGMgr::ISGMgr;
    // Clearing here destroys the kept commands while the manager is still whole, before its
    // members and base class are torn down.
    ~ExtractKeepingMgr() override { kept.clear(); }
    // Takes ownership of each command and ignores the flag. Commands stay in the order they
    // arrived, so the back of the list is the latest one.
    void dispose(std::unique_ptr<ACommand> command, bool) override { kept.push_back(std::move(command)); }
    std::vector<std::unique_ptr<ACommand>> kept;
};

// Reads one 32-bit pixel under its own lock. Rows are stepped by rowBytes, which may be more than
// width * 4. Nothing checks x and y here, so the caller must keep them inside the canvas.
std::uint32_t pixelAt(ACanvas& canvas, std::int32_t x, std::int32_t y)
{
    std::uint32_t value = 0;
    const std::uint8_t* p = canvas.lockPixels();
    std::memcpy(&value, p + std::size_t(y) * std::size_t(canvas.rowBytes()) + std::size_t(x) * 4, 4);
    canvas.unlockPixels();
    return value;
}

struct ExtractWorld {
    static constexpr std::int32_t kWidth = 8, kHeight = 6;
    ExtractWorld()
    {
        // A function-local static, so the process-wide graphics system is initialised once,
        // however many worlds are built.
        static const bool ready =
            IGraphicsSystem::instance().init({"Skia"}, std::make_unique<TWTest::TestVideoCard>(nullptr));
        EXPECT_TRUE(ready);
        manager->SetSceneGraph(graph);
        graph->contentsGroup()->AddChild(canvas);
        graph->contentsGroup()->AddChild(holder);
        canvas->setCanvasFormat(kWidth, kHeight, true, 17, 0, 0, 0);
        ACanvas* surface = canvas->canvas();
        // The fill below writes 4 bytes per pixel, so a row needs at least 8 * 4 = 32 bytes.
        // EXPECT does not stop the constructor, hence the separate return on null.
        EXPECT_TRUE(surface && surface->rowBytes() >= kWidth * 4);
        if (!surface)
            return;
        std::uint8_t* p = surface->lockPixels();
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = 0; x < kWidth; ++x) {
                // Each pixel encodes its own position, so a misplaced copy shows up: x = 3, y = 2
                // gives 0x203, shifted to 0x2030, and in the end 0xFF002031. No value is 0, which
                // keeps source pixels distinct from clear ones.
                const std::uint32_t value = 0xFF000000u | std::uint32_t(y << 8 | x) << 4 | 1u;
                std::memcpy(p + std::size_t(y) * std::size_t(surface->rowBytes()) + std::size_t(x) * 4, &value, 4);
            }
        surface->unlockPixels();
    }
    // A com.tarnwick.Rect with the four edges.
    std::int32_t rect(float l, float t, float r, float b)
    {
        // The actor's native supplies the Rect object, and its four edges are then overwritten
        // with the float bits.
        const std::int32_t made = n.one("com.tarnwick.Actor", "getRect", {NativeInterface::valueOf(&actor)});
        for (auto [name, value] : {std::pair{"left", l}, {"top", t}, {"right", r}, {"bottom", b}})
            setObjectField(*n.vm, made, NameAtomTable::intern(name), Natives::bits(value));
        return made;
    }

    Natives n;
    UIScreenComponent actor{"Actor"};
    ISceneGraphFactory factory;
    SceneTest::ManagedGraph* graph = new SceneTest::ManagedGraph("Lesson");
    // Declared after the factory it points to, so it is destroyed first.
    std::unique_ptr<ExtractKeepingMgr> manager = std::make_unique<ExtractKeepingMgr>(&factory);
    ICanvasNode* canvas = new ICanvasNode("Canvas");
    MGroup* holder = new MGroup("Holder");
};

TEST(CanvasNatives, ExtractImageCopiesTheSourceUpsideDownIntoTheParent)
{
    // A w and h of 0 take the size from the rectangle; wantW and wantH are the size expected of
    // the new canvas.
    struct Case {
        const char* name;
        float l, t, r, b;
        std::int32_t w, h;
        std::int32_t wantW, wantH;
    } cases[] = {
        {"inside, sizes 0: the rectangle", 2, 1, 6, 4, 0, 0, 4, 3},
        {"fractions truncated", 1.7f, 0.2f, 4.9f, 2.5f, 0, 0, 3, 2},
        {"half outside right and bottom", 5, 3, 11, 9, 0, 0, 6, 6},
        {"half outside left and top", -2, -2, 2, 2, 0, 0, 4, 4},
        {"size given: from the corner", 1, 1, 3, 3, 5, 2, 5, 2},
    };
    ExtractWorld w;
    const std::int32_t c = NativeInterface::valueOf(w.canvas);
    const std::int32_t parent = NativeInterface::valueOf(w.holder);
    ACanvas& source = *w.canvas->canvas();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t ran = w.manager->kept.size();
        w.n.none("com.tarnwick.Canvas", "extractImage", {c, w.rect(k.l, k.t, k.r, k.b), k.w, k.h, parent});
        ASSERT_EQ(w.holder->childCount(), 1);
        auto* cut = dynamic_cast<ICanvasNode*>(w.holder->children().back());
        ASSERT_TRUE(cut && cut->canvas());
        EXPECT_EQ(cut->name().text(), TWString("ExtractImg"));
        EXPECT_TRUE(cut->contentsDrawn());
        EXPECT_TRUE(cut->hasDisplayFlag(CanvasFlag::ContentsStatic));
        EXPECT_FALSE(cut->hasDisplayFlag(CanvasFlag::UpdateContentsOnly));
        ASSERT_EQ(cut->canvas()->width(), k.wantW);
        ASSERT_EQ(cut->canvas()->height(), k.wantH);
        const auto left = static_cast<std::int32_t>(k.l), top = static_cast<std::int32_t>(k.t);
        for (std::int32_t y = 0; y < k.wantH; ++y)
            for (std::int32_t x = 0; x < k.wantW; ++x) {
                // Row 0 of the copy comes from the lowest source row. In the first case (top 1,
                // height 3), y = 0 reads source row 3 and y = 2 reads row 1.
                const std::int32_t sx = left + x, sy = top + (k.wantH - 1 - y);
                // With the corner at 5,3 and a size of 6 by 6, y = 0 maps to source row 8, which
                // is outside and must be 0; only y from 3 and x up to 2 hit the 8 by 6 source.
                const bool inside = sx >= 0 && sy >= 0 && sx < ExtractWorld::kWidth && sy < ExtractWorld::kHeight;
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                EXPECT_EQ(pixelAt(*cut->canvas(), x, y), inside ? pixelAt(source, sx, sy) : 0u);
            }
        // One command, and undoing it takes the copy out again.
        ASSERT_EQ(w.manager->kept.size(), ran + 1);
        // The command has already run once, so executing it again reverses it. This also empties
        // the holder, which the next case relies on when it expects exactly one child.
        w.manager->kept.back()->Execute();
        EXPECT_EQ(w.holder->childCount(), 0);
    }
    // Nothing of the canvas in the rectangle, or a height that comes to 0: no node.
    for (auto [l, t, r, b] : {std::array{20.0f, 20.0f, 30.0f, 30.0f}, std::array{1.0f, 1.0f, 3.0f, 1.5f}}) {
        // The first rectangle starts beyond the 8 by 6 surface; the second is 2 wide, but its
        // height of 0.5 truncates to 0.
        w.n.none("com.tarnwick.Canvas", "extractImage", {c, w.rect(l, t, r, b), 0, 0, parent});
        EXPECT_EQ(w.holder->childCount(), 0);
    }
    // The rectangle itself is valid here, so the missing parent is what makes the call fail.
    EXPECT_TRUE(w.n.fails("com.tarnwick.Canvas", "extractImage", {c, w.rect(0, 0, 2, 2), 0, 0, 0}));
}

} // namespace
