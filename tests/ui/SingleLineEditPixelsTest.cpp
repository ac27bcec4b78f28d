// The single-line edit drawn on the "Skia" renderers: the grey italic directions
// of an empty field, and its text's ink against ImageMagick's rendering of the
// same text in the same font file at the same size and baseline; a field turned
// or scaled by its parent only when it allows it, and drawn at its effective opacity.
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "richtext/TText.h"
#include "scenegraph/RenderServices.h"
#include "support/Run.h"
#include "ui/UISingleLineEdit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TW;

constexpr std::int32_t kFieldCanvasW = 260, kFieldCanvasH = 50;
// Leaves at least 10 pixels of white on every side, so ink that strays out of the field still
// lands on the canvas and can be seen.
const FRect kFieldRect{20, 10, 240, 38};

// Rows of 0xRRGGBB pixels.
struct Picture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // Does no checking: the point must lie inside and the pixels must be there. A picture that
    // could not be made has width 0, which tests assert against first.
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels[std::size_t(y * width + x)]; }
};

struct InkBox {
    // Starts inside out, so the first pixel found sets all four edges through min and max. The
    // edges are inclusive: a height is bottom - top + 1.
    std::int32_t left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// Pixels darker than white by more than a quarter in some channel: antialiasing's
// faintest fringe is left out on both sides alike.
InkBox inkOf(const Picture& p)
{
    InkBox box;
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) {
            const std::uint32_t c = p.at(x, y);
            if (((c >> 16) & 0xFF) < 192 || ((c >> 8) & 0xFF) < 192 || (c & 0xFF) < 192) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

// A white "Skia" canvas of its own.
class FieldCanvas {
public:
    FieldCanvas(std::int32_t width, std::int32_t height) : m_width(width), m_height(height)
    {
        // The checks run in order, so no canvas is asked of a missing artist. After a failure
        // m_artist is null and draw returns a picture of width 0, which the tests report as "no
        // Skia canvas".
        if (m_manager->createArtist(PixelFormat::kPix32, RendererKind::All, m_artist) != 0 || !m_artist ||
            !m_artist->createOwnCanvas(width, height, 1, 0)) {
            m_artist.reset();
            return;
        }
        // The canvas starts out white and opaque, because the ink tests count whatever is darker
        // than white.
        m_artist->getCanvas()->clear(0xFFFFFFFFu);
        m_artist->setClipRect({0, 0, width, height});
    }
    IArtistCommune* artist() const { return m_artist.get(); }

    // The edit laid out under the parent's world transform, then drawn.
    Picture draw(UISingleLineEdit& edit, const FRect& rect, const AffineTransform2D& world = {},
                 float parentOpacity = 1.0f)
    {
        Picture out;
        if (!m_artist)
            return out;
        edit.setActorLocationIsCenter(false);
        edit.setRect(rect, true);
        // The edit has no parent here; the frame's transform and the dirty list's opacity stand in
        // for one. Both must reach the edit before Draw, which is given nothing but the artist.
        UpdateFrame frame;
        frame.transform = world;
        // Forces a new layout even if the edit was drawn before, as when the directions test gives
        // the same edit a text and draws it again.
        edit.invalidateLayout();
        edit.updateBounds(frame);
        DirtyList dirty;
        dirty.opacity = parentOpacity;
        edit.invalidate(dirty);
        DrawContext context(m_artist.get());
        EXPECT_TRUE(edit.Draw(context));
        out.width = m_width;
        out.height = m_height;
        // Rows on the outside, the order Picture::at counts on. The mask drops the top byte, so
        // red can be had with a plain shift by 16.
        for (std::int32_t y = 0; y < out.height; ++y)
            for (std::int32_t x = 0; x < out.width; ++x)
                out.pixels.push_back(m_artist->getCanvas()->getPixel(x, y) & 0xFFFFFFu);
        return out;
    }

private:
    std::int32_t m_width, m_height;
    // Declared before the artist it creates, so it is destroyed after it.
    CountedPointer<Tarnwick::SkiaRendererManager> m_manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> m_artist;
};

Picture drawnField(UISingleLineEdit& edit)
{
    FieldCanvas canvas(kFieldCanvasW, kFieldCanvasH);
    return canvas.draw(edit, kFieldRect);
}

// A binary PPM (P6, maxval 255) as ImageMagick writes it.
Picture fromPpm(const std::string& bytes)
{
    Picture p;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one white space character parts the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to have the value of a space or a newline.
    in.get();
    if (magic != "P6" || maxval != 255 || p.width <= 0 || p.height <= 0)
        return Picture{};
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    // Output that was cut short gives an empty picture, so the pixel loop never reads past the
    // end.
    if (bytes.size() < start + std::size_t(p.width * p.height * 3))
        return Picture{};
    for (std::int32_t i = 0; i < p.width * p.height; ++i) {
        // Plain char may be signed; a byte of 0xFF would then spread ones over the higher channels
        // when widened.
        const auto* px = reinterpret_cast<const unsigned char*>(bytes.data() + start + std::size_t(i) * 3);
        p.pixels.push_back(std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2]);
    }
    return p;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

TEST(SingleLineEditPixels, DirectionsInkIsGrey)
{
    UISingleLineEdit edit;
    edit.setEditDirections(u"Your name here");
    const Picture p = drawnField(edit);
    ASSERT_EQ(p.width, kFieldCanvasW) << "no Skia canvas";
    int grey = 0, dark = 0;
    for (std::uint32_t c : p.pixels) {
        const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        // Within 12 of 0xB2 (178) in every channel, that is 166 to 190. The soft edges of the
        // letters are lighter and are not counted.
        grey += std::abs(r - 0xB2) <= 12 && std::abs(g - 0xB2) <= 12 && std::abs(b - 0xB2) <= 12;
        dark += r < 0x90 || g < 0x90 || b < 0x90;
    }
    EXPECT_GT(grey, 40) << "the directions' ink is near 0xB2B2B2";
    EXPECT_EQ(dark, 0) << "nothing darker than the directions' grey";
    const InkBox ink = inkOf(p);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.left, std::int32_t(kFieldRect.left));
    EXPECT_LE(ink.bottom, std::int32_t(kFieldRect.bottom));

    edit.setText(u"Ann");
    const Picture typed = drawnField(edit);
    // Red alone is enough to tell the text from the directions: their grey stands at 178, and what
    // is counted here lies below 96.
    int darkNow = 0;
    for (std::uint32_t c : typed.pixels)
        darkNow += (c >> 16) < 0x60;
    EXPECT_GT(darkNow, 20) << "the text replaces the directions, in its own colour";
}

TEST(SingleLineEditPixels, TextInkMatchesImageMagick)
{
    int status = 0;
    // The match for Arial is passed to convert as a file path, so ImageMagick makes no font choice
    // of its own. The test needs both fc-match and convert to be installed.
    const std::string file = trimmed(TWTest::runCommand("fc-match -f '%{file}' Arial", &status));
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(file.empty());
    struct Case {
        // The same text twice, in UTF-16 for the edit and as plain chars for the shell command;
        // the two must agree.
        const char16_t* wideText;
        const char* text;
        std::int32_t points;
    };
    for (const Case& c : {Case{u"Hg Xylophone 42", "Hg Xylophone 42", 14}, Case{u"Wide Field", "Wide Field", 18}}) {
        SCOPED_TRACE(c.text);
        UISingleLineEdit edit;
        FontDesc font = *edit.getFontDesc();
        font.pointSize = c.points;
        edit.setFontDesc(font);
        edit.setText(c.wideText);
        const Picture drawn = drawnField(edit);
        ASSERT_EQ(drawn.width, kFieldCanvasW) << "no Skia canvas";

        // The same text at the edit's top-left, on its baseline; the em is the
        // point size at 96 pixels per inch, unrounded as the renderers take it.
        TText probe(c.wideText);
        // The probe only supplies the ascent. The annotate offset names the baseline and not the
        // top of the text, so the field's top plus the ascent is where convert has to write.
        probe.setFontDescriptor(font);
        std::int32_t ascent = 0, descent = 0;
        probe.getLineMetrics(ascent, descent);
        ASSERT_GT(ascent, 0);
        // 14 points become 18.67 pixels and 18 points become 24.
        const double pixels = c.points * 96.0 / 72.0;
        std::ostringstream command;
        command.precision(6);
        // At a density of 72 one point is one pixel, so -pointsize takes the size in pixels. The
        // file name and the text are quoted because either may hold spaces.
        command << "convert -size " << kFieldCanvasW << "x" << kFieldCanvasH << " xc:white -font "
                << TWTest::shellQuote(file) << " -pointsize " << pixels << " -density 72 -fill black -annotate +"
                << std::int32_t(kFieldRect.left) << "+" << std::int32_t(kFieldRect.top) + ascent << " "
                << TWTest::shellQuote(c.text) << " -depth 8 ppm:-";
        const Picture reference = fromPpm(TWTest::runCommand(command.str(), &status));
        ASSERT_EQ(status, 0) << command.str();
        ASSERT_EQ(reference.width, kFieldCanvasW) << command.str();

        const InkBox a = inkOf(drawn), b = inkOf(reference);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(a.left, b.left, 2);
        EXPECT_NEAR(a.top, b.top, 2);
        EXPECT_NEAR(a.right, b.right, 2);
        EXPECT_NEAR(a.bottom, b.bottom, 2);
    }
}

// A field on a blue background, centred on the origin; its parent turns or
// scales it about the canvas' middle.
constexpr std::int32_t kTurnCanvasW = 260, kTurnCanvasH = 200;
// 120 by 24, an area of 2880. Scaled by 2 it is 240 by 48 and still fits the canvas, so no blue is
// cut off from the count.
const FRect kTurnRect{-60, -12, 60, 12};

void makeBlue(UISingleLineEdit& edit)
{
    FontStyle style = *edit.getFontStyle();
    style.backgroundColour = makeColour(0, 0, 255);
    style.transparent = false;
    edit.setFontStyle(style);
}

bool isBlue(std::uint32_t c)
{
    // Strict enough to leave out edge pixels mixed with much white, and text pixels as well.
    return (c >> 16) < 40 && ((c >> 8) & 0xFF) < 40 && (c & 0xFF) > 215;
}

int blueCount(const Picture& p)
{
    int n = 0;
    for (std::uint32_t c : p.pixels)
        n += isBlue(c);
    return n;
}

// The text's ink on the blue: dark in every channel.
InkBox darkInk(const Picture& p)
{
    InkBox box;
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) {
            const std::uint32_t c = p.at(x, y);
            // Blue gets a higher limit than red and green, since the soft edges of black letters
            // keep some of the background. The bare background, with blue near 255, and the white
            // canvas both stay out.
            if ((c >> 16) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x80) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

// The edit's origin lands on the canvas' middle, (130, 100), at every angle and scale. As the
// field is centred on its origin, it stays centred there.
AffineTransform2D parentWorld(float degrees, float scale)
{
    AffineTransform2D t = AffineTransform2D::translation(kTurnCanvasW / 2.0f, kTurnCanvasH / 2.0f);
    t.rotate(degrees);
    t.scale(scale, scale);
    return t;
}

TEST(SingleLineEditPixels, TurnedAndScaledOnlyWhenAllowed)
{
    const float area = kTurnRect.width() * kTurnRect.height();
    // The corner of the upright field, 3 px inside: outside the field turned by 30 degrees.
    const std::int32_t cornerX = kTurnCanvasW / 2 + std::int32_t(kTurnRect.left) + 3;
    // The point is (73, 91), or (-57, -9) from the middle. Turned back by 30 degrees it lies more
    // than 20 off the field's long axis, beyond the half height of 12, whichever way the turn
    // goes.
    const std::int32_t cornerY = kTurnCanvasH / 2 + std::int32_t(kTurnRect.top) + 3;
    struct Case {
        const char* name;
        bool allow;
        float degrees, scale;
        // Areas grow with the square of the scale, hence 4 for a scale of 2. A field that may not
        // turn or scale keeps a factor of 1, as if its parent did neither.
        float areaFactor;
        bool cornerBlue;
        // 0 marks the turned case, where the height is not a multiple of the upright one and is
        // only checked to be clearly larger.
        float inkHeightFactor;
    };
    const Case cases[] = {
        {"upright, allowed", true, 0, 1, 1, true, 1},
        {"turned, allowed", true, 30, 1, 1, false, 0},
        {"turned, not allowed", false, 30, 1, 1, true, 1},
        {"scaled, allowed", true, 0, 2, 4, true, 2},
        {"scaled, not allowed", false, 0, 2, 1, true, 1},
    };
    InkBox upright;
    {
        UISingleLineEdit edit;
        makeBlue(edit);
        edit.setText(u"Hg Xy");
        FieldCanvas canvas(kTurnCanvasW, kTurnCanvasH);
        upright = darkInk(canvas.draw(edit, kTurnRect, parentWorld(0, 1)));
        ASSERT_FALSE(upright.empty()) << "no Skia canvas or no ink";
    }
    const int uprightHeight = upright.bottom - upright.top + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The area is measured on a field without text, because letters would take blue pixels
        // away from the count.
        UISingleLineEdit empty;
        makeBlue(empty);
        empty.setAllowScalingAndRotation(c.allow);
        FieldCanvas background(kTurnCanvasW, kTurnCanvasH);
        const Picture fill = background.draw(empty, kTurnRect, parentWorld(c.degrees, c.scale));
        ASSERT_EQ(fill.width, kTurnCanvasW);
        // The tenth of slack is for the edge pixels, which are mixed with white and do not pass as
        // blue.
        EXPECT_NEAR(blueCount(fill), area * c.areaFactor, area * c.areaFactor * 0.1f) << "the background's area";
        EXPECT_EQ(isBlue(fill.at(cornerX, cornerY)), c.cornerBlue) << "the upright corner";

        UISingleLineEdit edit;
        makeBlue(edit);
        edit.setAllowScalingAndRotation(c.allow);
        edit.setText(u"Hg Xy");
        FieldCanvas canvas(kTurnCanvasW, kTurnCanvasH);
        const InkBox ink = darkInk(canvas.draw(edit, kTurnRect, parentWorld(c.degrees, c.scale)));
        ASSERT_FALSE(ink.empty());
        const int height = ink.bottom - ink.top + 1;
        if (c.inkHeightFactor > 0)
            EXPECT_NEAR(height, uprightHeight * c.inkHeightFactor, 2.0f * c.inkHeightFactor) << "the text's height";
        else
            EXPECT_GT(height, uprightHeight * 3 / 2) << "turned text spans more rows";
    }
}

TEST(SingleLineEditPixels, DrawnAtItsEffectiveOpacityAndTheArtistsRestored)
{
    UISingleLineEdit edit;
    makeBlue(edit);
    edit.setAlphaTrans(128);
    FieldCanvas canvas(kTurnCanvasW, kTurnCanvasH);
    ASSERT_NE(canvas.artist(), nullptr);
    canvas.artist()->setOpacity(200);
    // Half shown by its parent, half again by its own AlphaTrans.
    const Picture p = canvas.draw(edit, kTurnRect, parentWorld(0, 1), 0.5f);
    // 128 of 255 is about a half, and half of that again gives 64.
    EXPECT_NEAR(edit.opacity(), 64, 1);
    EXPECT_EQ(canvas.artist()->getOpacity(), 200) << "the artist's opacity comes back";
    // Blue at a quarter over white.
    const std::uint32_t mid = p.at(kTurnCanvasW / 2 + 40, kTurnCanvasH / 2);
    // Red falls from 255 to about 191, while blue is 255 in both colours and stays. Had the
    // artist's 200 been multiplied in, the opacity would be near 50 and red near 205, outside the
    // tolerance; the edit's own opacity replaces it while drawing.
    EXPECT_NEAR(int(mid >> 16), 255 - edit.opacity(), 6);
    EXPECT_NEAR(int(mid & 0xFF), 255, 3);
}

} // namespace
