#pragma once
// The common base of every renderer an artist holds: a counted object with a
// kind, a name, a target canvas, a clip, an opacity, the drawing source image
// state and flag bits. Renderers of kind 1 are blitters, 2 text renderers and 4
// two-dimensional primitive renderers; the back-ends derive from the three bases
// below.
#include "foundation/AffineTransform2D.h"
#include "foundation/CountedBody.h"
#include "foundation/GraphicAttributes.h"
#include "graphics/ACanvas.h"
#include "scenegraph/PropertyRecords.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace TW {

class AUpdateStrategy;

namespace RendererKind {
inline constexpr std::int32_t Blitter = 1;
inline constexpr std::int32_t Text = 2;
inline constexpr std::int32_t TwoD = 4;
inline constexpr std::int32_t All = 7;
} // namespace RendererKind

class APrimitiveRenderer : public CountedBody {
public:
    // With a target, the clip is the whole target.
    APrimitiveRenderer(std::int32_t kind, TWString name, ACanvas* target = nullptr);
    ~APrimitiveRenderer() override;

    // False, and the target is unchanged, for a canvas whose pixel format the
    // renderer cannot draw. A new target makes the clip the whole canvas.
    virtual bool attachTarget(ACanvas* canvas);
    // Clamped to the target; false, with an empty clip, when nothing is left or
    // there is no target.
    virtual bool setClipRect(const IRect& rect);
    virtual bool supportsPixelFormat(std::int32_t pixelFormat) const = 0;
    virtual void setOpacity(std::int32_t opacity) { m_opacity = opacity; }
    virtual void beginFrame(AUpdateStrategy*) { }
    virtual void endFrame(AUpdateStrategy*) { }
    virtual void beginDraw() { }
    virtual void endDraw() { }
    virtual void setFlags(std::uint32_t bits) { m_flags |= bits; }
    virtual void clearFlags(std::uint32_t bits) { m_flags &= ~bits; }
    virtual std::uint32_t getFlags() const { return m_flags; }

    // What the artist calls with its image state: without an image the state
    // becomes inactive; with one it is taken and covers (x, y, x + width, y + height).
    void applyImageState(const ArtistImageState& state);
    // The renderer's own active flag, left as the artist's state is.
    void setImageStateActive(bool on) { m_imageState.active = on; }

    const TWString& name() const { return m_name; }
    std::int32_t kind() const { return m_kind; }
    const IRect& getClipRect() const { return m_clip; }
    const IRect& imageRect() const { return m_imageRect; }
    const ArtistImageState& imageState() const { return m_imageState; }
    std::int32_t opacity() const { return m_opacity; }
    ACanvas* target() const { return m_target.get(); }

protected:
    TWString m_name;
    std::int32_t m_kind;
    IRect m_clip;
    IRect m_imageRect;
    ArtistImageState m_imageState;
    std::int32_t m_opacity = 255;
    CountedPointer<ACanvas> m_target;
    // One further object that subclasses attach (the 2D renderers' source image).
    CountedPointer<CountedBody> m_sharedObject;
    std::uint32_t m_flags = 0;
};

struct SpanContext;
using SpanProc = void (*)(SpanContext&);

// Kind 1: copies images into the target, one span procedure call per row (the
// software blitters are in SoftwareBlitters.h, the draw paths in Blitter.cpp).
class APrimitiveRendererBlitter : public APrimitiveRenderer {
public:
    explicit APrimitiveRendererBlitter(TWString name, ACanvas* target = nullptr)
        : APrimitiveRenderer(RendererKind::Blitter, std::move(name), target)
    {
    }

    // One colour into every pixel of the rectangle inside the clip, unblended.
    virtual void fillRect(std::uint32_t, const IRect&) { }
    // Coded images (formats 32 and 64); false when nothing was drawn.
    virtual bool drawCompressedImage(const IRect& dst, IImageBase* image, const IRect& src);
    // Uncoded images (formats 1, 8, 16, 17); false when nothing was drawn.
    virtual bool drawImage(const IRect& dst, IImageBase* image, const IRect& src);
    virtual bool blitSpans(const IRect& dst, IImageBase* image, const IRect& src);
    virtual bool clipAndBlit(const IRect& dst, IImageBase* image, const IRect& src);
    virtual bool blitCompressed(const IRect& dst, IImageBase* image);
    virtual bool blitCompressedClipped(const IRect& dst, IImageBase* image, const IRect& src);
    // The procedure of the operation for the formats, or null.
    virtual SpanProc getSpanProc(std::int32_t, std::int32_t, std::int32_t) const { return nullptr; }

    // Per draw, set by the caller and put back after: bit 0 mirrors, bit 1 flips;
    // fill modes 0 once unscaled, 1 stretched, 2 tiled.
    std::int32_t flipFlags = 0;
    std::int32_t horizontalFillMode = 0;
    std::int32_t verticalFillMode = 0;

protected:
    bool drawScaledCompressed(IRect dst, IImageBase* image, IRect src, bool clipped);
    // The colour table and inverse table the procedures read for this image.
    void setColourTables(SpanContext& context, IImageBase* image) const;
};

// The six metrics of a font, in pixels.
struct FontMetrics {
    float baseline = 0.0f;    // from the top of a line to its baseline
    float height = 0.0f;      // of one line
    float lineSpacing = 0.0f; // height plus the line gap
    float ascent = 0.0f;
    float descent = 0.0f;
    float lineGap = 0.0f;
    friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// Kind 2: draws and measures single-line runs of UTF-16 text in one font and one
// style, positioned at the top-left of the text. Render styles: 0 glyphs in the
// text colour, 1 outlines in the text colour (the extension's width), 2 glyphs in
// the background colour, 3 glyphs in the background colour outlined in the text
// colour.
class APrimitiveRendererFont : public APrimitiveRenderer {
public:
    explicit APrimitiveRendererFont(TWString name, ACanvas* target = nullptr)
        : APrimitiveRenderer(RendererKind::Text, std::move(name), target)
    {
    }

    // Copies the record into the current font.
    virtual bool setFont(const FontDesc& font);
    // The colours and the transparency through their own operations, then the record.
    virtual void setTextStyle(const FontStyle& style);
    virtual void setTextColor(Colour colour) = 0;
    virtual void setBackgroundColor(Colour colour) = 0;
    virtual void setTransparentBackground(bool transparent) { m_textStyle.transparent = transparent; }
    // A count of -1 runs to the end; the start index moves the run and its x.
    virtual void drawText(float x, float y, const AffineTransform2D* transform, const char16_t* text,
                          std::int32_t count, std::int32_t start) = 0;
    virtual bool measureText(const char16_t* text, float& width, float& height, std::int32_t count,
                             std::int32_t start, float* leading, float* trailing) = 0;
    // One width per character from start to end (exclusive; -1 the end).
    virtual bool getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                               std::int32_t end) = 0;
    virtual bool getFontMetrics(FontMetrics& metrics) = 0;

    const FontStyle& textStyle() const { return m_textStyle; }
    const FontDesc& font() const { return m_font; }

protected:
    FontStyle m_textStyle;
    FontDesc m_font;
};

// The length of a NUL-terminated UTF-16 text.
std::size_t utf16Length(const char16_t* text);

// One corner of a textured polygon: the position, a third value the scan
// converter carries along, the texture coordinates and the perspective weight.
struct TexturedVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    float w = 1.0f;
};

// The op string and float data of a geometry path: 'M' move (x, y), 'l' line
// (x, y), 'c' cubic (end, first control, second control), 'q' quadratic (end,
// control), 'e' ellipse (x, y, width, height), 'a' arc (oval x, y, width,
// height, start, sweep in degrees); any other character carries no floats.
struct GeoPathView {
    std::string_view ops;
    const float* values = nullptr;
    std::size_t valueCount = 0;
};

struct IPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const IPoint&, const IPoint&) = default;
};

// Kind 4: lines, rectangles, ellipses, polygons and paths, drawn with the current
// pen and brush. Every back-end carries the name "2d_GDI". The base draws most
// shapes from a few pixel and line primitives, so a back-end overrides what its
// device does better; the pure operations every back-end supplies.
class APrimitiveRenderer2d : public APrimitiveRenderer {
public:
    explicit APrimitiveRenderer2d(ACanvas* target = nullptr);

    // Marks the pen and brush stale, so the next setPen and setBrush rebuild them.
    void setOpacity(std::int32_t opacity) override;
    // setPixel inside the clip.
    virtual void plot(std::int32_t x, std::int32_t y, std::uint32_t colour);
    virtual void readPixel(std::int32_t x, std::int32_t y, std::uint32_t& colour) = 0;
    virtual std::uint32_t getPixel(std::int32_t x, std::int32_t y) = 0;
    virtual void hLine(std::int32_t y, std::int32_t x1, std::int32_t x2);
    virtual void vLine(std::int32_t x, std::int32_t y1, std::int32_t y2);
    // Coordinates as floats; a null transform means device coordinates. The base
    // truncates and ignores the transform.
    virtual void drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D* transform);
    virtual void frameRect(float left, float top, float right, float bottom, const AffineTransform2D* transform);
    virtual void fillRect(float left, float top, float right, float bottom, const AffineTransform2D* transform);
    // Corner flags: bit 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
    virtual void frameRoundRect(float, float, float, float, std::int32_t, std::int32_t, std::uint32_t,
                                const AffineTransform2D*)
    {
    }
    virtual void fillRoundRect(float, float, float, float, std::int32_t, std::int32_t, std::uint32_t,
                               const AffineTransform2D*)
    {
    }
    virtual void framePolygon(const IPoint* points, std::int32_t count, const IPenAttributes& pen, bool closed) = 0;
    virtual void fillPolygon(const IPoint* points, std::int32_t count, const IBrushAttributes& brush) = 0;
    virtual void fillEllipse(float left, float top, float right, float bottom, const IBrushAttributes& brush,
                             const AffineTransform2D* transform) = 0;
    virtual void frameEllipse(float left, float top, float right, float bottom, const IPenAttributes& pen,
                              const AffineTransform2D* transform) = 0;
    virtual void drawChord(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t)
    {
    }
    virtual void drawPie(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t)
    {
    }
    virtual void fillTexturedPolygon(const TexturedVertex*, std::int32_t, IImageBase*) { }
    // Without perspective every w becomes 1; with it u and v are multiplied by w.
    virtual void drawTexturedQuad(const TexturedVertex* quad, IImageBase* image, bool perspective);
    virtual void drawPath(const GeoPathView&, bool, const AffineTransform2D*, const IPenAttributes*,
                          const IBrushAttributes*)
    {
    }
    // A changed pen or brush rebuilds the back-end's device pen or brush.
    virtual void setPen(const IPenAttributes& pen) = 0;
    virtual void setBrush(const IBrushAttributes& brush) = 0;
    // Replaces the source image and hands back the previous one.
    virtual CountedPointer<CountedBody> swapSharedObject(CountedPointer<CountedBody> object);
    virtual std::uint32_t toDeviceColor(std::uint32_t colour) const = 0;
    virtual void drawPolyline(const IPoint* points, std::int32_t count, bool closed);
    // Arrow caps (8) at the ends that have them, else a plain integer line.
    virtual void drawCappedLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    // A line with an arrow head at (x2, y2). Equal end points draw nothing.
    virtual void drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    // Only a line wholly inside the clip is drawn; the current point moves anyway.
    virtual void drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual void setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) = 0;
    virtual void hLineNoClip(std::int32_t y, std::int32_t x1, std::int32_t x2);
    virtual void vLineNoClip(std::int32_t x, std::int32_t y1, std::int32_t y2);
    virtual void moveTo(std::int32_t x, std::int32_t y);
    virtual void drawPolylineI(const IPoint* points, std::int32_t count, bool closed);
    // A stepped pixel line without its end point.
    virtual void lineNoClip(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual void lineTo(std::int32_t x, std::int32_t y);
    virtual void lineToI(std::int32_t x, std::int32_t y);
    virtual void frameRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    virtual void fillRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

    // The textured-fill state the back-ends set around a textured polygon, and
    // the texture's fill modes (2 wraps, anything else clips), set by the caller.
    bool texturedFill = false;
    std::int32_t horizontalFillMode = 0;
    std::int32_t verticalFillMode = 0;

    // Scans a textured polygon into a 32-bit or palette target with the image as the
    // shared object and the textured-fill state set around it. A 32-bit target takes
    // the image's colours when it has them (blended into a 32-bit-alpha target when
    // blendIntoAlpha), else its indices.
    void scanTexturedPolygon(ACanvas& target, const TexturedVertex* vertices, std::int32_t count, IImageBase* image,
                             bool blendIntoAlpha);

    const IPenAttributes& currentPen() const { return m_pen; }
    const IBrushAttributes& currentBrush() const { return m_brush; }
    std::uint32_t pixelColor() const { return m_pixelColor; }
    std::uint32_t deviceBrushColor() const { return m_deviceBrushColor; }
    IPoint currentPoint() const { return {m_currentX, m_currentY}; }
    CountedBody* sourceImage() const { return m_sharedObject.get(); }

    // The arrow head of a line ending at (x2, y2): its size across the line is
    // twice the pen width above 3, else 8; the sides make 30 degrees with the line.
    struct ArrowHead {
        float baseX, baseY;
        float corner1X, corner1Y;
        float corner2X, corner2Y;
    };
    static std::int32_t arrowHeadSize(std::int32_t penWidth) { return penWidth > 3 ? penWidth * 2 : 8; }
    // False for equal end points (no direction).
    static bool arrowHead(float x1, float y1, float x2, float y2, std::int32_t penWidth, ArrowHead& head);

protected:
    IPenAttributes m_pen{0xFF000000u, 1, PenStyle::Solid};
    IBrushAttributes m_brush{0xFFFFFFFFu};
    // What the pixel primitives write: the pen colour.
    std::uint32_t m_pixelColor = 0xFF000000u;
    // The brush colour as 0x00BBGGRR.
    std::uint32_t m_deviceBrushColor = 0x00FFFFFFu;
    std::int32_t m_currentX = 0;
    std::int32_t m_currentY = 0;

private:
    bool m_inZeroLine = false;
};

// The brush colour as 0x00BBGGRR.
inline std::uint32_t deviceColorOf(std::uint32_t argb)
{
    return ((argb & 0xFFu) << 16) | (argb & 0xFF00u) | ((argb >> 16) & 0xFFu);
}

} // namespace TW
