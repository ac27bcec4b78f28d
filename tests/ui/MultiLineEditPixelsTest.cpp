// The multi-line edit drawn on the "Skia" renderers: a selection across rows
// and a highlighted word fill exactly the rectangles the body gives for them,
// compared with the same renderer filling those rectangles itself; the
// directions are grey until text comes.
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "foundation/UString.h"
#include "runtime/IRuntime.h"
#include "scenegraph/PropertyIds.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// The canvas leaves a margin of 20 pixels left and right and 10 above and below the edit's
// rectangle, so paint that spills out of the edit still lands in the picture and is counted as
// outside.
constexpr std::int32_t kNotesCanvasW = 260, kNotesCanvasH = 120;
const FRect kNotesRect{20, 10, 240, 110};

// A white canvas and its pixels (0xRRGGBB).
class NotesCanvas {
public:
    // If the renderer or its canvas can't be created, artist() stays null. Callers must test it
    // before pixels(), which uses the artist without a check.
    NotesCanvas()
    {
        // The order of the tests matters: createOwnCanvas is called on the artist only once
        // createArtist has returned 0 and filled the pointer.
        if (m_manager->createArtist(PixelFormat::kPix32, RendererKind::All, m_artist) != 0 || !m_artist ||
            !m_artist->createOwnCanvas(kNotesCanvasW, kNotesCanvasH, 1, 0)) {
            m_artist.reset();
            return;
        }
        m_artist->getCanvas()->clear(0xFFFFFFFFu);
        m_artist->setClipRect({0, 0, kNotesCanvasW, kNotesCanvasH});
    }
    IArtistCommune* artist() const { return m_artist.get(); }
    // Row by row, so pixel (x, y) is at index y * 260 + x. Two pictures can therefore be compared
    // index by index. The mask drops the top byte, so alpha takes no part in a comparison.
    std::vector<std::uint32_t> pixels() const
    {
        std::vector<std::uint32_t> out;
        for (std::int32_t y = 0; y < kNotesCanvasH; ++y)
            for (std::int32_t x = 0; x < kNotesCanvasW; ++x)
                out.push_back(m_artist->getCanvas()->getPixel(x, y) & 0xFFFFFFu);
        return out;
    }

private:
    // Declared before the artist it creates, so it is built first and destroyed last.
    CountedPointer<Tarnwick::SkiaRendererManager> m_manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> m_artist;
};

// The factories come before the world, so they exist when the scene and the edit are built and
// outlive both.
struct DrawnNotes {
    const ScreenComponentFactories components;
    DragWorld world;
    UIMultiLineEdit* edit = nullptr;

    // The text is set after activation, and the edit gets the keyboard focus last, so the pictures
    // are those of a focused edit in a live scene.
    explicit DrawnNotes(const char* text)
    {
        edit = world.add(world.contents, new UIMultiLineEdit("Notes"));
        edit->setActorLocationIsCenter(false);
        edit->setRect(kNotesRect, true);
        edit->setAcceptCursor(true);
        world.activate();
        edit->setText(UString::toUtf16(TWString(text)));
        world.runtime->setKeyboardFocus(edit, false);
    }
    // Each call draws on a new canvas, so nothing from an earlier picture remains. An empty result
    // means that no canvas could be made; the tests assert on that before they count pixels.
    std::vector<std::uint32_t> draw()
    {
        NotesCanvas canvas;
        if (!canvas.artist())
            return {};
        UpdateFrame frame;
        // No frame loop runs here, so the steps of a frame are made by hand and in order: the
        // layout is dropped, the bounds are updated, and only then is the edit drawn.
        edit->invalidateLayout();
        edit->updateBounds(frame);
        DirtyList dirty;
        edit->invalidate(dirty);
        DrawContext context(canvas.artist());
        EXPECT_TRUE(edit->Draw(context));
        return canvas.pixels();
    }
    // The rectangles filled by the renderer itself, moved as the edit moves its text.
    std::vector<std::uint32_t> reference(const std::vector<FRect>& rects, Colour colour)
    {
        NotesCanvas canvas;
        if (!canvas.artist())
            return {};
        // The body's rectangles are in the coordinates of the text rectangle. The translation
        // takes that rectangle's corner to the edit's corner on screen: with screen.left 20 and
        // text.left 2, each rectangle would move right by 18.
        const IRect screen = edit->getScreenRect();
        const FRect text = edit->textRect();
        const AffineTransform2D move = AffineTransform2D::translation(static_cast<float>(screen.left) - text.left,
                                                                      static_cast<float>(screen.top) - text.top);
        APrimitiveRenderer2d* r2d = canvas.artist()->get2dRenderer();
        r2d->beginDraw();
        r2d->setBrush(IBrushAttributes(colour));
        for (const FRect& r : rects)
            r2d->fillRect(r.left, r.top, r.right, r.bottom, &move);
        r2d->endDraw();
        return canvas.pixels();
    }
};

// Pixels of exactly the colour in the picture, counted inside and outside the reference's.
struct Coverage {
    // inside plus outside is the number of matching pixels in the drawn picture; reference is the
    // number in the reference picture, so inside can't exceed it.
    int inside = 0, outside = 0, reference = 0;
};

// Only exact matches count, so pixels where an edge or a glyph is blended with another colour are
// left out. An empty picture gives zero in all three counters.
Coverage coverage(const std::vector<std::uint32_t>& drawn, const std::vector<std::uint32_t>& ref, std::uint32_t rgb)
{
    Coverage c;
    for (std::size_t i = 0; i < drawn.size() && i < ref.size(); ++i) {
        const bool filled = ref[i] == rgb;
        c.reference += filled;
        if (drawn[i] == rgb)
            (filled ? c.inside : c.outside) += 1;
    }
    return c;
}

TEST(MultiLineEditPixels, SelectionAndHighlightFillTheBodysRectangles)
{
    // With word set, the range in the table is a placeholder that getWord overwrites; otherwise it
    // is the selection itself.
    struct Case {
        const char* what;
        bool word;
        TSelection range;
        Colour colour;
    };
    // A line break takes one position in the body, so "gamma" starts at 11 and the range 3 to 16
    // runs from the "h" of "alpha" to the end of "gamma". The colours have alpha in the top byte
    // and must agree with the "r,g,b,a" strings written below.
    const Case cases[] = {
        {"a selection across rows", false, TSelection(3, 16), 0xFFFF0000u},
        {"the second word highlighted", true, TSelection(0, 0), 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawnNotes notes("alpha beta\r\ngamma delta\r\nepsilon");
        UIMultiLineEdit& edit = *notes.edit;
        TSelection range = c.range;
        if (c.word) {
            PropertyValueList values;
            values.add(propertyDescriptor(PropId::AutoHLBGColor), IVariant("0,0,255,255"));
            values.add(propertyDescriptor(PropId::HiLiteWord), IVariant(2));
            PropertyValueIter it = values.begin();
            // SetProperty takes the iterator by reference and moves it past what it has used. The
            // loop ends at the end of the list or when a call takes nothing, so a refused property
            // can't make it spin.
            while (it != values.end() && edit.SetProperty(it, values.end()) > 0) {
            }
            TWWString word;
            // Word numbers start at 1, so 2 is "beta". The call also fills range, which the
            // rectangles below are asked for.
            ASSERT_TRUE(edit.body().getWord(2, word, range));
        } else {
            PropertyValueList values;
            values.add(propertyDescriptor(PropId::SelectionBGColor), IVariant("255,0,0,255"));
            PropertyValueIter it = values.begin();
            edit.SetProperty(it, values.end());
            edit.setSelection(range);
        }
        const std::vector<std::uint32_t> drawn = notes.draw();
        ASSERT_FALSE(drawn.empty()) << "no Skia canvas";
        TCursor origin;
        // Asked after drawing, so the rectangles are worked out for the layout and scroll position
        // that were drawn.
        edit.getScrollOrigin(origin);
        std::vector<FRect> rects;
        edit.body().selectionRects(origin, range, rects);
        ASSERT_FALSE(rects.empty());
        if (!c.word) {
            EXPECT_GE(rects.size(), 2u) << "the selection spans rows";
        }
        const std::vector<std::uint32_t> ref = notes.reference(rects, c.colour);
        const Coverage cov = coverage(drawn, ref, c.colour & 0xFFFFFFu);
        // A floor for the comparison: with a reference of almost no pixels, finding nothing
        // outside it would prove little.
        ASSERT_GT(cov.reference, 50);
        EXPECT_EQ(cov.outside, 0) << "nothing filled beyond the rectangles";
        // At least six tenths must match, in whole numbers: of 1000 reference pixels, 601 pass and
        // 600 fail. The rest is room for glyph ink.
        EXPECT_GT(cov.inside * 10, cov.reference * 6) << "the rectangles filled but for the glyphs over them";
    }
}

TEST(MultiLineEditPixels, DirectionsAreGreyUntilTextComes)
{
    DrawnNotes notes("");
    UIMultiLineEdit& edit = *notes.edit;
    edit.setEditDirections(u"Write here");
    std::vector<std::uint32_t> p = notes.draw();
    ASSERT_FALSE(p.empty()) << "no Skia canvas";
    int grey = 0, dark = 0;
    for (std::uint32_t c : p) {
        const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        // Each channel may differ by 12, so 0xA6 to 0xBE counts as grey. The paler pixels at the
        // edges of glyphs fall outside that range and aren't counted.
        grey += std::abs(r - 0xB2) <= 12 && std::abs(g - 0xB2) <= 12 && std::abs(b - 0xB2) <= 12;
        // Dark means all three channels below 0x90, well under the grey range, so no pixel is
        // counted in both sums.
        dark += r < 0x90 && g < 0x90 && b < 0x90;
    }
    EXPECT_GT(grey, 20) << "the directions' ink is near 0xB2B2B2";
    EXPECT_EQ(dark, 0);
    // The second picture is drawn by the same edit, with its directions still set, so the dark ink
    // has to come from the new text.
    edit.setText(u"Ann");
    p = notes.draw();
    int darkNow = 0;
    for (std::uint32_t c : p)
        darkNow += (c >> 16) < 0x60 && ((c >> 8) & 0xFF) < 0x60;
    EXPECT_GT(darkNow, 10) << "the text replaces the directions";
}

} // namespace
