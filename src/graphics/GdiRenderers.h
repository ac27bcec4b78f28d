#pragma once
// The two-dimensional renderers of the GDI+ and plain GDI renderer sets. Both draw
// with Cairo on the surface of the DIB-section canvas's device context (formats 16
// and 17; a canvas without one draws nothing). The GDI+ one is anti-aliased and
// blends; the plain GDI one is aliased, opaque, and treats right and bottom edges
// as exclusive.
#include "graphics/APrimitiveRenderer.h"

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;

namespace TW::Platform {
class GdiDC;
}

namespace Tarnwick {

// A pen as the GDI+ set holds it: the pen codes turned into settings.
struct GdiPlusPen {
    std::uint32_t color = 0xFF000000u; // alpha already multiplied by the opacity
    float width = 1.0f;
    std::int32_t dashStyle = 0; // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
    std::int32_t startCap = 0; // 0 flat, 1 square, 2 round, 3 triangle, 4-7 anchors
    std::int32_t endCap = 0;
    float dashOffset = 0.0f;
    std::int32_t join = 0; // 0 miter, 1 bevel, 2 round
    bool inset = false;
};

class IPrimitiveRenderer2d_GDIPlusPlus : public TW::APrimitiveRenderer2d {
public:
    IPrimitiveRenderer2d_GDIPlusPlus();
    ~IPrimitiveRenderer2d_GDIPlusPlus() override;

    bool attachTarget(TW::ACanvas* canvas) override;
    bool setClipRect(const TW::IRect& rect) override;
    bool supportsPixelFormat(std::int32_t) const override { return true; }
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
    void fillRoundRect(float, float, float, float, std::int32_t, std::int32_t, std::uint32_t,
                       const TW::AffineTransform2D*) override
    {
    }
    void framePolygon(const TW::IPoint* points, std::int32_t count, const TW::IPenAttributes& pen,
                      bool closed) override;
    void fillPolygon(const TW::IPoint* points, std::int32_t count, const TW::IBrushAttributes& brush) override;
    void fillEllipse(float left, float top, float right, float bottom, const TW::IBrushAttributes& brush,
                     const TW::AffineTransform2D* transform) override;
    void frameEllipse(float left, float top, float right, float bottom, const TW::IPenAttributes& pen,
                      const TW::AffineTransform2D* transform) override;
    void drawChord(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) override
    {
    }
    void drawPie(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) override
    {
    }
    void fillTexturedPolygon(const TW::TexturedVertex* vertices, std::int32_t count, TW::IImageBase* image) override;
    // Strokes with the device pen; never fills.
    void drawPath(const TW::GeoPathView& path, bool closed, const TW::AffineTransform2D* transform,
                  const TW::IPenAttributes* pen, const TW::IBrushAttributes* brush) override;
    void setPen(const TW::IPenAttributes& pen) override;
    void setBrush(const TW::IBrushAttributes& brush) override;
    std::uint32_t toDeviceColor(std::uint32_t colour) const override { return colour; }
    void drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;

    static GdiPlusPen devicePenOf(const TW::IPenAttributes& pen, std::int32_t opacity);
    const std::optional<GdiPlusPen>& devicePen() const { return m_devicePen; }
    const std::optional<std::uint32_t>& deviceBrush() const { return m_deviceBrush; }
    bool hasGraphics() const { return m_graphics != nullptr; }
    std::int32_t drawNesting() const { return m_drawNesting; }

    // The inner size and arc size a rounded rectangle gets with a pen of the width;
    // false when it draws nothing.
    struct RoundRectGeometry {
        std::int32_t innerWidth, innerHeight, diameter;
        double arcWidth, arcHeight;
    };
    static bool roundRectGeometry(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                                  std::int32_t cornerHeight, float penWidth, RoundRectGeometry& out);

private:
    void releaseGraphics();
    void applyClip();
    // Strokes the current Cairo path with the device pen; the path is cleared.
    void strokeCurrentPath(bool closedFigure);
    void fillCurrentPath(std::uint32_t argb);

    // Before filling or stroking the current path into the device context's pixels.
    void willDraw(bool stroke);

    std::int32_t m_drawNesting = 0;
    cairo_t* m_graphics = nullptr;
    TW::CountedPointer<TW::ACanvas> m_gdiCanvas; // the canvas whose device context is held
    TW::Platform::GdiDC* m_gdiDC = nullptr;
    std::optional<GdiPlusPen> m_devicePen;
    std::optional<std::uint32_t> m_deviceBrush;
};

// The plain GDI set's device pen: a geometric pen of one colour (alpha dropped).
struct GdiGeometricPen {
    std::uint32_t colorRef = 0; // 0x00BBGGRR
    std::int32_t width = 1;
    std::int32_t dashStyle = 0; // 0 solid .. 4 dash-dot-dot
    std::int32_t endCap = 0; // 0 flat, 1 square, 2 round; both ends
    std::int32_t join = 0; // 0 miter, 1 bevel
};

class IPrimitiveRenderer2d_GDI : public TW::APrimitiveRenderer2d {
public:
    IPrimitiveRenderer2d_GDI();
    ~IPrimitiveRenderer2d_GDI() override;

    bool setClipRect(const TW::IRect& rect) override;
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void beginDraw() override;
    void endDraw() override;

    void readPixel(std::int32_t x, std::int32_t y, std::uint32_t& colour) override { colour = getPixel(x, y); }
    // 0x00BBGGRR, as GDI answers; 0xFFFFFFFF outside the bitmap or without a context.
    std::uint32_t getPixel(std::int32_t x, std::int32_t y) override;
    void hLine(std::int32_t y, std::int32_t x1, std::int32_t x2) override { hLineNoClip(y, x1, x2); }
    void vLine(std::int32_t x, std::int32_t y1, std::int32_t y2) override { vLineNoClip(x, y1, y2); }
    void drawLine(float x1, float y1, float x2, float y2, const TW::AffineTransform2D* transform) override;
    void frameRect(float left, float top, float right, float bottom, const TW::AffineTransform2D* transform) override;
    void fillRect(float left, float top, float right, float bottom, const TW::AffineTransform2D* transform) override;
    void frameRoundRect(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                        std::int32_t cornerHeight, std::uint32_t corners,
                        const TW::AffineTransform2D* transform) override;
    void fillRoundRect(float, float, float, float, std::int32_t, std::int32_t, std::uint32_t,
                       const TW::AffineTransform2D*) override
    {
    }
    void framePolygon(const TW::IPoint* points, std::int32_t count, const TW::IPenAttributes& pen,
                      bool closed) override;
    void fillPolygon(const TW::IPoint* points, std::int32_t count, const TW::IBrushAttributes& brush) override;
    void fillEllipse(float left, float top, float right, float bottom, const TW::IBrushAttributes& brush,
                     const TW::AffineTransform2D* transform) override;
    void frameEllipse(float left, float top, float right, float bottom, const TW::IPenAttributes& pen,
                      const TW::AffineTransform2D* transform) override;
    void drawChord(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int32_t x1,
                   std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void drawPie(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int32_t x1,
                 std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void fillTexturedPolygon(const TW::TexturedVertex* vertices, std::int32_t count, TW::IImageBase* image) override;
    void drawPath(const TW::GeoPathView& path, bool closed, const TW::AffineTransform2D* transform,
                  const TW::IPenAttributes* pen, const TW::IBrushAttributes* brush) override;
    void setPen(const TW::IPenAttributes& pen) override;
    void setBrush(const TW::IBrushAttributes& brush) override;
    std::uint32_t toDeviceColor(std::uint32_t colour) const override { return colour; }
    void drawPolyline(const TW::IPoint* points, std::int32_t count, bool closed) override
    {
        drawPolylineI(points, count, closed);
    }
    void drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) override;
    void hLineNoClip(std::int32_t y, std::int32_t x1, std::int32_t x2) override { drawLineI(x1, y, x2, y); }
    void vLineNoClip(std::int32_t x, std::int32_t y1, std::int32_t y2) override { drawLineI(x, y1, x, y2); }
    void moveTo(std::int32_t x, std::int32_t y) override;
    void drawPolylineI(const TW::IPoint* points, std::int32_t count, bool closed) override;
    void lineNoClip(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { }
    void lineTo(std::int32_t x, std::int32_t y) override { lineToI(x, y); }
    void lineToI(std::int32_t x, std::int32_t y) override;
    void frameRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
    void fillRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
    // Ellipse with the device pen and brush; a transparent pen or brush is left out.
    void drawEllipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

    static GdiGeometricPen devicePenOf(const TW::IPenAttributes& pen);
    const GdiGeometricPen& devicePen() const { return m_devicePen; }
    // The device brush's COLORREF; empty for the null brush.
    const std::optional<std::uint32_t>& deviceBrush() const { return m_deviceBrush; }
    bool holdsContext() const { return m_dc != nullptr; }
    std::int32_t drawNesting() const { return m_drawNesting; }

    // What a geometry path gives PolyDraw: rounded points and their types.
    enum PointType : std::uint8_t { MoveTo = 6, LineTo = 2, BezierTo = 4 };
    struct PolyDrawPoint {
        TW::IPoint point;
        PointType type;
        friend bool operator==(const PolyDrawPoint&, const PolyDrawPoint&) = default;
    };
    static std::vector<PolyDrawPoint> polyDrawPoints(const TW::GeoPathView& path,
                                                     const TW::AffineTransform2D* transform);

private:
    void applyClip();
    // The selected pen and brush for one call (null: GDI's null pen or brush).
    void stroke(const std::optional<GdiGeometricPen>& pen, bool closedFigure);
    void fill(const std::optional<std::uint32_t>& brush, bool preserve);
    // Fills with the brush, then outlines with the pen, the current path.
    void shape(const std::optional<GdiGeometricPen>& pen, const std::optional<std::uint32_t>& brush);
    std::optional<GdiGeometricPen> penUnlessClear() const;
    std::optional<std::uint32_t> brushUnlessClear() const;
    void arcShape(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int32_t x1,
                  std::int32_t y1, std::int32_t x2, std::int32_t y2, bool pie);

    // Before drawing into (true) or reading (false) the device context's pixels
    // in the box the function gives.
    template <class BoxOf>
    void willAccess(bool write, BoxOf&& boxOf);

    std::int32_t m_drawNesting = 0;
    TW::Platform::GdiDC* m_dc = nullptr;
    cairo_t* m_cr = nullptr;
    TW::CountedPointer<TW::ACanvas> m_dcCanvas;
    GdiGeometricPen m_devicePen;
    std::optional<std::uint32_t> m_deviceBrush;
    TW::IPoint m_position; // the device context's current position
};

} // namespace Tarnwick
