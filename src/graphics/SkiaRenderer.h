#pragma once
// The Skia back-end's canvas and two-dimensional renderer. Skia is not packaged
// here: the bitmap is a Cairo ARGB32 image surface (premultiplied, BGRA bytes in
// memory) and the "Skia canvas" of the renderer is a Cairo context over it. The
// paints keep Skia's model: a fill paint for brushes and a stroke paint for pens,
// each with a style (fill, stroke, stroke and fill), colour, width, caps, join and
// dash intervals, rebuilt from the pen and brush and applied when a shape is drawn.
#include "graphics/ACanvas.h"
#include "graphics/APrimitiveRenderer.h"

#include <cstdint>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace Tarnwick {

class twSkiaCanvas : public TW::ACanvas {
public:
    twSkiaCanvas();
    ~twSkiaCanvas() override;

    const std::uint8_t* getData() const override { return nullptr; }
    const std::uint8_t* getDataEnd() const override { return nullptr; }
    std::uint8_t* lockPixels(std::int32_t = 1, std::int32_t = 0) override;
    const std::uint8_t* getPixelsEnd() const override;
    void unlockPixels() override;
    bool allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override
    {
        return allocate(m_esfc, m_eloc, width, height, pixelFormat);
    }
    // False, and the canvas has no pixels, when the bitmap cannot be made.
    bool allocate(std::int32_t esfc, std::int32_t eloc, std::int32_t width, std::int32_t height,
                  std::int32_t pixelFormat);
    bool setPixelData(std::uint8_t*, std::size_t, bool) override { return true; }
    // Format 17 clears to transparent whatever the colour.
    void clear(std::uint32_t colour) override;
    // 0xAARRGGBB, not premultiplied; 0 off the canvas.
    std::uint32_t getPixel(std::int32_t x, std::int32_t y) override;
    void setPalette(const TW::CountedPointer<TW::IPalette>&) override { }
    // A PNG beside the path (pngPathOf). False when the file could not be written.
    bool saveToFile(const TW::TWString& path, const TW::IRect* = nullptr) override;
    // Where saveToFile writes for a path: its folder, its base name and ".png".
    static TW::TWString pngPathOf(const TW::TWString& path);
    TW::CountedPointer<TW::ACanvas> createCompatible(std::int32_t width, std::int32_t height) override;

    cairo_surface_t* surface() const { return m_surface; }
    bool formatHasAlpha() const { return m_alphaFormat; }

private:
    void release();

    cairo_surface_t* m_surface = nullptr;
    bool m_alphaFormat = false;
};

// The paint of one kind of drawing, as Skia holds it.
struct SkiaPaint {
    enum Style { Fill = 0, Stroke = 1, StrokeAndFill = 2 };
    Style style = Fill;
    std::uint32_t color = 0xFF000000u; // alpha already multiplied by the opacity
    float strokeWidth = 0.0f;          // 0 is a one-pixel hairline
    int cap = 0;                       // 0 butt, 1 round, 2 square
    int join = 0;                      // 0 miter, 1 round, 2 bevel
    std::vector<double> intervals;     // empty: solid
    double phase = 0.0;
    bool antiAlias = true;
};

class IPrimitiveRenderer2d_Skia : public TW::APrimitiveRenderer2d {
public:
    IPrimitiveRenderer2d_Skia();
    ~IPrimitiveRenderer2d_Skia() override;

    bool attachTarget(TW::ACanvas* canvas) override;
    bool setClipRect(const TW::IRect& rect) override;
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void setOpacity(std::int32_t opacity) override;
    void beginDraw() override;
    void endDraw() override;

    void readPixel(std::int32_t, std::int32_t, std::uint32_t&) override { }
    std::uint32_t getPixel(std::int32_t, std::int32_t) override { return 0; }
    void setPixel(std::int32_t, std::int32_t, std::uint32_t) override { }
    void drawLine(float x1, float y1, float x2, float y2, const TW::AffineTransform2D* transform) override;
    void frameRect(float left, float top, float right, float bottom, const TW::AffineTransform2D* transform) override;
    void fillRect(float left, float top, float right, float bottom, const TW::AffineTransform2D* transform) override;
    void frameRoundRect(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                        std::int32_t cornerHeight, std::uint32_t corners,
                        const TW::AffineTransform2D* transform) override;
    void fillRoundRect(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                       std::int32_t cornerHeight, std::uint32_t corners, const TW::AffineTransform2D* transform) override;
    void framePolygon(const TW::IPoint* points, std::int32_t count, const TW::IPenAttributes& pen,
                      bool closed) override;
    void fillPolygon(const TW::IPoint* points, std::int32_t count, const TW::IBrushAttributes& brush) override;
    void fillEllipse(float left, float top, float right, float bottom, const TW::IBrushAttributes& brush,
                     const TW::AffineTransform2D* transform) override;
    void frameEllipse(float left, float top, float right, float bottom, const TW::IPenAttributes& pen,
                      const TW::AffineTransform2D* transform) override;
    // Through the polygon scan converter: target format 1 takes indices, 16 and 17
    // colours (indices through the default palette when the image has no colours).
    void fillTexturedPolygon(const TW::TexturedVertex* vertices, std::int32_t count, TW::IImageBase* image) override;
    void drawPath(const TW::GeoPathView& path, bool closed, const TW::AffineTransform2D* transform,
                  const TW::IPenAttributes* pen, const TW::IBrushAttributes* brush) override;
    void setPen(const TW::IPenAttributes& pen) override;
    void setBrush(const TW::IBrushAttributes& brush) override;
    std::uint32_t toDeviceColor(std::uint32_t colour) const override { return colour; }
    void drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;

    const SkiaPaint& strokePaint() const { return m_strokePaint; }
    const SkiaPaint& fillPaint() const { return m_fillPaint; }
    std::int32_t drawNesting() const { return m_drawNesting; }

    // The stroke paint a pen makes at an opacity.
    static SkiaPaint strokePaintOf(const TW::IPenAttributes& pen, std::int32_t opacity);
    static SkiaPaint fillPaintOf(const TW::IBrushAttributes& brush, std::int32_t opacity);

private:
    struct FloatPoint {
        float x, y;
    };
    // Mode 0 fill, 1 stroke, 2 fill and stroke; the fill paint keeps the style.
    void polygon(const FloatPoint* points, std::int32_t count, int mode);
    void rebuildStrokePaint();
    void rebuildFillPaint();
    void applyClip();
    // Strokes or fills the context's current path with the paint, then clears it.
    void drawCurrentPath(const SkiaPaint& paint);
    void roundRect(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                   std::int32_t cornerHeight, std::uint32_t corners, const TW::AffineTransform2D* transform,
                   bool fill);

    cairo_t* m_canvas = nullptr;
    SkiaPaint m_fillPaint;
    SkiaPaint m_strokePaint;
    std::uint8_t m_antiAlias = 1;
    std::int32_t m_drawNesting = 0;
};

} // namespace Tarnwick
