#pragma once
// The common base of every renderer an artist holds: a counted object with a
// kind, a name, a target canvas, a clip, an opacity, the drawing source image
// state and flag bits. Renderers of kind 1 are blitters, 2 text renderers and 4
// two-dimensional primitive renderers; the back-ends derive from the three bases
// below.
#include "foundation/CountedBody.h"
#include "foundation/GraphicAttributes.h"
#include "graphics/ACanvas.h"

#include <cstdint>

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

// Kind 2: draws text.
class APrimitiveRendererFont : public APrimitiveRenderer {
public:
    explicit APrimitiveRendererFont(TWString name, ACanvas* target = nullptr)
        : APrimitiveRenderer(RendererKind::Text, std::move(name), target)
    {
    }
};

// Kind 4: lines, rectangles, ellipses, polygons and paths, drawn with the current
// pen and brush. Every back-end carries the name "2d_GDI".
class APrimitiveRenderer2d : public APrimitiveRenderer {
public:
    explicit APrimitiveRenderer2d(ACanvas* target = nullptr);

    // A changed pen or brush rebuilds the back-end's device pen or brush.
    virtual void setPen(const IPenAttributes& pen) = 0;
    virtual void setBrush(const IBrushAttributes& brush) = 0;
    // Coordinates as floats; a null transform means device coordinates.
    virtual void drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D* transform) = 0;
    virtual void frameRect(float left, float top, float right, float bottom, const AffineTransform2D* transform) = 0;
    virtual void fillRect(float left, float top, float right, float bottom, const AffineTransform2D* transform) = 0;

    const IPenAttributes& currentPen() const { return m_pen; }
    const IBrushAttributes& currentBrush() const { return m_brush; }

protected:
    IPenAttributes m_pen{0xFF000000u, 1, PenStyle::Solid};
    IBrushAttributes m_brush{0xFFFFFFFFu};
    // What the pixel primitives write: the pen colour.
    std::uint32_t m_pixelColor = 0xFF000000u;
    // The brush colour as 0x00BBGGRR.
    std::uint32_t m_deviceBrushColor = 0x00FFFFFFu;
    std::int32_t m_currentX = 0;
    std::int32_t m_currentY = 0;
};

} // namespace TW
