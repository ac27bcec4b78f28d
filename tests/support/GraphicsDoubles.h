/*
 * Stands in for the real drawing back-end, turning graphics calls into lines of text that a test
 * can compare. A registration built here makes managers over one TestBackEnd, and each manager
 * makes memory canvases and artists whose renderers append to that back-end's journal, so lines
 * from different renderers stand in the order of the calls. The back-end, the journals and the
 * graphics system are held by raw pointer or reference and must outlive what uses them. FrameRun
 * drives one frame: construct it, report damage, then call finish.
 */
#pragma once
// A renderer back-end for tests and the graphics tools: memory canvases, renderers
// that write every call into a shared journal, a manager that can be told to fail,
// and a video card that answers scripted codes.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "graphics/ARendererManager.h"
#include "runtime/GraphicsServices.h"
#include "graphics/GraphicRendererRegistry.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "scenegraph/ISceneGNode.h"
#include "support/JournalLines.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TWTest {
using namespace TW;

using Journal = std::vector<std::string>;

inline std::string rectText(const IRect& r)
{
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
        std::to_string(r.bottom);
}

// Pads to eight lowercase digits, so 0xff00 becomes "0000ff00" and colours in journal lines
// compare as plain text.
inline std::string hexColour(std::uint32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", c);
    return text;
}

// Pixels in memory, 4 bytes each unless the format says otherwise.
class TestCanvas : public ACanvas {
public:
    // Both data getters answer null even after allocate; the pixels are reached through lockPixels
    // and getPixelsEnd.
    const std::uint8_t* getData() const override { return nullptr; }
    const std::uint8_t* getDataEnd() const override { return nullptr; }
    // The arguments are ignored and the start of the whole buffer is returned. A later allocate
    // may move the buffer, so the pointer must not be kept across it.
    std::uint8_t* lockPixels(std::int32_t = 1, std::int32_t = 0) override { return m_pixels.data(); }
    const std::uint8_t* getPixelsEnd() const override { return m_pixels.data() + m_pixels.size(); }
    void unlockPixels() override { }
    bool allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override
    {
        // Refused before anything changes, so the canvas keeps its old pixels and size. Zero
        // passes and leaves an empty buffer.
        if (width < 0 || height < 0)
            return false;
        const std::int32_t bpp = bytesPerPixel(pixelFormat) ? bytesPerPixel(pixelFormat) : 4;
        // Each factor is widened before the multiplication, so on a 64-bit build the product is
        // not formed in 32 bits. Reallocating also zeroes the pixels: 10 by 4 at 4 bytes gives 160
        // zero bytes, in rows of 40 without padding.
        m_pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(bpp), 0);
        setSize(width, height, width * bpp);
        setPixelFormat(pixelFormat);
        return true;
    }
    // Reports success but leaves the buffer as it was.
    bool setPixelData(std::uint8_t*, std::size_t, bool) override { return true; }
    void clear(std::uint32_t colour) override
    {
        // The bound keeps each four-byte copy inside the buffer, and an empty canvas is left
        // alone. The colour's bytes go in as given, without conversion to the pixel format.
        for (std::size_t i = 0; i + 4 <= m_pixels.size(); i += 4)
            std::memcpy(&m_pixels[i], &colour, 4);
    }
    std::uint32_t getPixel(std::int32_t x, std::int32_t y) override
    {
        // Starts at zero so that the result is defined even if getPixelAt writes nothing.
        std::uint32_t c = 0;
        getPixelAt(x, y, &c);
        return c;
    }
    void setPalette(const CountedPointer<IPalette>& palette) override { setPaletteReference(palette); }
    CountedPointer<ACanvas> createCompatible(std::int32_t width, std::int32_t height) override
    {
        auto copy = makeCounted<TestCanvas>();
        // A zero width or height means this canvas's own: a 640x480 canvas asked for 0 by 100
        // gives 640x100. Only size, format and creation words carry over; the new pixels are zero.
        copy->allocate(width ? width : m_width, height ? height : m_height, m_pixelFormat);
        copy->setCreationWords(m_esfc, m_eloc);
        return copy;
    }

private:
    std::vector<std::uint8_t> m_pixels;
};

// Writes "<tag>.<call> <arguments>" for every call.
template <class Base>
class RecordingRenderer : public Base {
public:
    // Arguments after the tag go on to the Base constructor. The journal may be null, in which
    // case the renderer works but records nothing.
    template <class... Args>
    RecordingRenderer(Journal* journal, std::string tag, Args&&... args)
        : Base(std::forward<Args>(args)...), journal(journal), tag(std::move(tag))
    {
    }

    bool attachTarget(ACanvas* canvas) override
    {
        const bool ok = Base::attachTarget(canvas);
        note("attach " + std::string(canvas ? "canvas" : "none"));
        return ok;
    }
    bool setClipRect(const IRect& rect) override
    {
        const bool ok = Base::setClipRect(rect);
        // The rectangle is read back after Base has handled the call, so the line shows the clip
        // in effect, which may differ from the one asked for. The trailing word is Base's answer.
        // The this-> is needed because Base is a template parameter.
        note("clip " + rectText(this->getClipRect()) + (ok ? " true" : " false"));
        return ok;
    }
    bool supportsPixelFormat(std::int32_t format) const override { return format != refusedFormat; }
    void setOpacity(std::int32_t opacity) override
    {
        Base::setOpacity(opacity);
        // Notes the value passed in, not what Base made of it.
        note("opacity " + std::to_string(opacity));
    }
    // These four calls only leave a line; Base's own versions are not run.
    void beginFrame(AUpdateStrategy*) override { note("beginFrame"); }
    void endFrame(AUpdateStrategy*) override { note("endFrame"); }
    void beginDraw() override { note("beginDraw"); }
    void endDraw() override { note("endDraw"); }

    void note(const std::string& text) const
    {
        if (journal)
            journal->push_back(tag + "." + text);
    }

    Journal* journal;
    std::string tag;
    // The one format supportsPixelFormat turns down. A test sets it to make a renderer refuse a
    // canvas format; at -1 every other value is accepted.
    std::int32_t refusedFormat = -1;
};

class RecordingRenderer2d : public RecordingRenderer<APrimitiveRenderer2d> {
public:
    explicit RecordingRenderer2d(Journal* journal) : RecordingRenderer(journal, "2d") { }

    void setPen(const IPenAttributes& pen) override
    {
        m_pen = pen;
        // The pen's colour is kept as the pixel colour too, so both change together.
        m_pixelColor = pen.color;
        note("setPen " + hexColour(pen.color) + " " + std::to_string(pen.width16()) + " " + std::to_string(pen.style));
    }
    void setBrush(const IBrushAttributes& brush) override
    {
        m_brush = brush;
        note("setBrush " + hexColour(brush.color));
    }
    // The coordinates are noted as passed, before any transform, and the line does not tell
    // whether a transform was given. The other shape calls do the same.
    void drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D*) override
    {
        note("drawLine " + numbers({x1, y1, x2, y2}));
    }
    void frameRect(float l, float t, float r, float b, const AffineTransform2D*) override
    {
        note("frameRect " + numbers({l, t, r, b}));
    }
    void fillRect(float l, float t, float r, float b, const AffineTransform2D*) override
    {
        note("fillRect " + numbers({l, t, r, b}));
    }
    void readPixel(std::int32_t, std::int32_t, std::uint32_t& colour) override { colour = 0; }
    std::uint32_t getPixel(std::int32_t, std::int32_t) override { return 0; }
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t) override
    {
        note("setPixel " + std::to_string(x) + " " + std::to_string(y));
    }
    // Only the number of points is noted; their positions and the pen are not, so a test cannot
    // check them from the journal.
    void framePolygon(const IPoint*, std::int32_t count, const IPenAttributes&, bool closed) override
    {
        note("framePolygon " + std::to_string(count) + (closed ? " closed" : ""));
    }
    void fillPolygon(const IPoint*, std::int32_t count, const IBrushAttributes&) override
    {
        note("fillPolygon " + std::to_string(count));
    }
    void fillEllipse(float l, float t, float r, float b, const IBrushAttributes&, const AffineTransform2D*) override
    {
        note("fillEllipse " + numbers({l, t, r, b}));
    }
    void frameEllipse(float l, float t, float r, float b, const IPenAttributes&, const AffineTransform2D*) override
    {
        note("frameEllipse " + numbers({l, t, r, b}));
    }
    std::uint32_t toDeviceColor(std::uint32_t colour) const override { return colour; }

private:
    // Joins the values with single spaces; %g drops trailing zeros, so 1.5, 2, 10 and 0.25 give
    // "1.5 2 10 0.25". It keeps six significant digits, so larger numbers are rounded in the
    // journal.
    static std::string numbers(std::initializer_list<float> values)
    {
        std::string out;
        for (float v : values) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%g", out.empty() ? "" : " ", double(v));
            out += text;
        }
        return out;
    }
};

class RecordingBlitter : public RecordingRenderer<APrimitiveRendererBlitter> {
public:
    explicit RecordingBlitter(Journal* journal) : RecordingRenderer(journal, "blit", "Blitter_TW") { }
};

// Measures every character as charWidth pixels wide and the line as lineHeight
// high, with the given overhangs at the ends of a run; notes what it draws.
class RecordingFontRenderer : public RecordingRenderer<APrimitiveRendererFont> {
public:
    explicit RecordingFontRenderer(Journal* journal) : RecordingRenderer(journal, "text", "Skia") { }

    bool setFont(const FontDesc& font) override
    {
        // Base's result is dropped: the caller is told the font was set whatever Base answered.
        APrimitiveRendererFont::setFont(font);
        note("setFont " + std::string(font.face) + " " + std::to_string(font.pointSize));
        return true;
    }
    // Neither colour setter writes a line; the values show up in the next drawText line.
    void setTextColor(Colour colour) override { m_textStyle.textColour = colour; }
    void setBackgroundColor(Colour colour) override { m_textStyle.backgroundColour = colour; }
    void drawText(float x, float y, const AffineTransform2D* transform, const char16_t* text, std::int32_t count,
                  std::int32_t start) override
    {
        std::string run;
        const std::size_t length = utf16Length(text);
        // A start below zero counts as zero and one past the end as the end, so the subtraction
        // below cannot wrap. A negative count means the rest of the text. For "Hello" with start 2
        // and count 10, from is 2 and n is 3, giving "llo".
        const std::size_t from = std::min<std::size_t>(std::size_t(std::max(start, 0)), length);
        const std::size_t n = count < 0 ? length - from : std::min<std::size_t>(std::size_t(count), length - from);
        for (std::size_t i = 0; i < n; ++i)
            run += text[from + i] < 128 ? char(text[from + i]) : '?';
        char at[64];
        std::snprintf(at, sizeof at, " at %g %g", double(x), double(y));
        // A full line reads: text.drawText "Hi" at 10 20 colours ff000000 ffffffff opaque, with
        // "transformed" before "colours" when a transform was passed.
        note("drawText \"" + run + "\"" + at + (transform ? " transformed" : "") + " colours " +
             hexColour(m_textStyle.textColour) + " " + hexColour(m_textStyle.backgroundColour) +
             (m_textStyle.transparent ? " transparent" : " opaque"));
    }
    bool measureText(const char16_t* text, float& width, float& height, std::int32_t count, std::int32_t start,
                     float* leading, float* trailing) override
    {
        // Picks the run by the same rules as drawText, so measured and drawn text agree. Three
        // characters at the default sizes measure 21 by 16.
        const std::size_t length = utf16Length(text);
        const std::size_t from = std::min<std::size_t>(std::size_t(std::max(start, 0)), length);
        const std::size_t n = count < 0 ? length - from : std::min<std::size_t>(std::size_t(count), length - from);
        width = float(n) * charWidth;
        height = lineHeight;
        // Either overhang pointer may be null. An empty run has no overhangs but still has the
        // full line height, and overhangs are not added to the width.
        if (leading)
            *leading = n ? leadingOverhang : 0.0f;
        if (trailing)
            *trailing = n ? trailingOverhang : 0.0f;
        return true;
    }
    bool getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                       std::int32_t end) override
    {
        widths.clear();
        const std::int32_t length = std::int32_t(utf16Length(text));
        // Here end is an exclusive index, not a count; a negative or too large one means the end
        // of the text. Start 2 and end 4 give two widths, and a start at or past end gives an
        // empty list, still with true.
        if (end < 0 || end > length)
            end = length;
        for (std::int32_t i = std::max(start, 0); i < end; ++i)
            widths.push_back(charWidth);
        return true;
    }
    bool getFontMetrics(FontMetrics& metrics) override
    {
        metrics = FontMetrics{};
        metrics.height = metrics.lineSpacing = lineHeight;
        // At the default height of 16 the ascent is 12 and the descent 4, so the two add up to the
        // line height.
        metrics.baseline = metrics.ascent = lineHeight * 0.75f;
        metrics.descent = lineHeight - metrics.ascent;
        return true;
    }

    // Tests may change these four between calls; the next measurement uses the new values.
    float charWidth = 7.0f;
    float lineHeight = 16.0f;
    float leadingOverhang = 0.0f;
    float trailingOverhang = 0.0f;
};

// What the test manager does and fails at; shared by every manager it makes.
struct TestBackEnd {
    Journal journal;
    // The fail flags are read on each call, so a test can switch them midway. A failed request is
    // still journaled.
    bool failArtist = false;
    bool failCanvas = false;
    // Counted by the factory in testRegistration, so a manager constructed directly does not show
    // here.
    std::int32_t managersMade = 0;
    // One entry for each present call, including calls with an empty list.
    std::vector<std::vector<IRect>> presented;
};

class TestRendererManager : public Tarnwick::ARendererManager {
public:
    explicit TestRendererManager(TestBackEnd* backEnd) : m_backEnd(backEnd) { }

    TWString getName() const override { return "Test"; }
    std::int32_t queryFeature(std::int32_t feature) const override { return feature == 1 ? 0 : -1; }
    std::int32_t createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                              std::unique_ptr<IArtistCommune>& out) override
    {
        // Noted before the failure check, so the attempt is visible either way. On failure out is
        // left untouched, unlike in createCanvas.
        m_backEnd->journal.push_back("manager.createArtist " + std::to_string(pixelFormat));
        if (m_backEnd->failArtist)
            return -1;
        out = std::make_unique<IArtistCommune>(pixelFormat, CountedPointer<ARendererManager>::share(this));
        std::vector<CountedPointer<APrimitiveRenderer>> renderers;
        // Renderers are added in the order 2D, text, blitter, whatever the request. A mask with
        // none of these bits still succeeds, with an empty list.
        if (kindMask & RendererKind::TwoD)
            renderers.push_back(makeCounted<RecordingRenderer2d>(&m_backEnd->journal));
        if (kindMask & RendererKind::Text)
            renderers.push_back(makeCounted<RecordingFontRenderer>(&m_backEnd->journal));
        if (kindMask & RendererKind::Blitter)
            renderers.push_back(makeCounted<RecordingBlitter>(&m_backEnd->journal));
        out->setRenderers(renderers);
        return 0;
    }
    std::int32_t createCanvas(CountedPointer<ACanvas>& out, std::int32_t esfc, std::int32_t eloc, std::int32_t width,
                              std::int32_t height, std::int32_t pixelFormat, std::int32_t) override
    {
        m_backEnd->journal.push_back("manager.createCanvas " + std::to_string(width) + "x" + std::to_string(height) +
                                     " " + std::to_string(pixelFormat));
        // Cleared first, so that every failing path leaves the caller with no canvas rather than
        // an earlier one.
        out.reset();
        if (m_backEnd->failCanvas)
            return -1;
        auto canvas = makeCounted<TestCanvas>();
        if (!canvas->allocate(width, height, pixelFormat))
            return -1;
        canvas->setCreationWords(esfc, eloc);
        out = canvas;
        return 0;
    }
    std::int32_t createScreenCanvas(CountedPointer<ACanvas>& out, IRenderWindow*, std::int32_t width,
                                    std::int32_t height, std::int32_t pixelFormat) override
    {
        m_backEnd->journal.push_back("manager.createScreenCanvas");
        // Going through createCanvas means a screen canvas leaves two journal lines and obeys
        // failCanvas as well.
        return createCanvas(out, 1, 2, width, height, pixelFormat, 0);
    }
    bool present(ACanvas*, const std::vector<IRect>& rects, const AffineTransform2D&, const IRect&, const IRect&, void*,
                 void*) override
    {
        // Nothing is copied to a window; the rectangles are kept so a test can check what would
        // have been shown.
        m_backEnd->presented.push_back(rects);
        return true;
    }

private:
    TestBackEnd* m_backEnd;
};

// A registry record "Test" whose managers share the back-end.
inline RendererRegistration testRegistration(TestBackEnd* backEnd, const char* name = "Test")
{
    RendererRegistration r;
    r.name = name;
    r.kinds = RendererKind::All;
    // The lambda holds only the pointer, so the back-end must live as long as the registration can
    // be called. Each call makes a new manager, but journal, flags and counts are common to all of
    // them.
    r.createManager = [backEnd] {
        ++backEnd->managersMade;
        return CountedPointer<Tarnwick::ARendererManager>::adopt(new TestRendererManager(backEnd));
    };
    return r;
}

// Answers the codes it is given and writes each call into the journal.
class TestVideoCard : public AVideoCard {
public:
    explicit TestVideoCard(Journal* journal, std::int32_t width = 1280, std::int32_t height = 720) : m_journal(journal)
    {
        // The starting mode. The mode calls below only note and answer, so these values stay the
        // same even after a successful SetFullScreenMode.
        m_width = width;
        m_height = height;
        m_pixelFormat = PixelFormat::kPix24;
    }
    std::int32_t testMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override
    {
        note("card.testMode " + std::to_string(width) + "x" + std::to_string(height) + " " +
             std::to_string(pixelFormat));
        return testCode;
    }
    std::int32_t SetFullScreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                   std::int32_t) override
    {
        note("card.SetFullScreenMode " + std::to_string(width) + "x" + std::to_string(height) + " " +
             std::to_string(pixelFormat));
        return setCode;
    }
    std::int32_t restoreDisplayMode() override
    {
        note("card.restoreDisplayMode");
        return restoreCode;
    }
    bool updateVideoData() override { return true; }

    // Each is returned unchanged by its call, and the journal line is written whatever the code.
    std::int32_t testCode = 0;
    std::int32_t setCode = 0;
    std::int32_t restoreCode = 0;

private:
    void note(const std::string& text)
    {
        if (m_journal)
            m_journal->push_back(text);
    }
    Journal* m_journal;
};

// A node that writes each Draw, with the artist's clip, into the journal.
class DrawRecorder : public ISceneGNode {
public:
    // The journal must not be null: unlike the other recorders here, Draw writes to it without a
    // check.
    DrawRecorder(Journal* journal, const char* name) : ISceneGNode(name), m_journal(journal) { }
    bool Draw(DrawContext& context) override
    {
        // For a node named "root" under a 640x480 clip the line is "draw root 0 0 640 480", so a
        // test sees which damaged area caused each draw.
        m_journal->push_back(std::string("draw ") + name().c_str() + " " + rectText(context.artist->getClipRect()));
        return true;
    }

private:
    Journal* m_journal;
};

// One frame of the runtime, as far as the graphics system takes part: a root
// context over the screen artist clipped to the render size, the strategy's
// beginFrame, damage through invalidateRect, then finish: endFrame (drawing),
// "CanvasUpdate", present and clearDirtyRects.
class FrameRun {
public:
    FrameRun(IGraphicsSystem& graphics, ISceneGNode* root) : m_graphics(graphics), m_context(graphics.getScreenArtist())
    {
        // The clip has to be in place before beginFrame, which is handed this context. The frame
        // runs without a strategy too, and then simply skips these steps.
        m_context.setClipRect({0, 0, graphics.renderWidth(), graphics.renderHeight()});
        if (AUpdateStrategy* strategy = graphics.getUpdateStrategy())
            strategy->beginFrame(m_context, root, graphics.getScreenArtist());
    }
    void damage(const IRect& rect) { m_graphics.invalidateRect(rect); }
    // Damage gathered so far, empty when there is no strategy. Ask before finish, which clears it.
    std::vector<IRect> pending() const
    {
        std::vector<IRect> out;
        if (AUpdateStrategy* strategy = m_graphics.getUpdateStrategy())
            strategy->getDirtyRects(out);
        return out;
    }
    // Ends the frame that the constructor began; a further frame needs a new FrameRun.
    void finish()
    {
        AUpdateStrategy* strategy = m_graphics.getUpdateStrategy();
        // Drawing comes first, so that the canvas notification and present below see the finished
        // picture.
        if (strategy)
            strategy->endFrame();
        if (ACanvas* canvas = m_graphics.getScreenCanvas())
            canvas->notifyUpdate();
        m_graphics.present(nullptr, nullptr);
        // Cleared last because endFrame and present come before it and may still need the damage;
        // without it, this frame's rectangles would carry over into the next.
        if (strategy)
            strategy->clearDirtyRects();
    }

private:
    IGraphicsSystem& m_graphics;
    DrawContext m_context;
};

} // namespace TWTest
