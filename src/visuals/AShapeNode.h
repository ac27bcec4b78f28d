#pragma once
// The base of the two-dimensional shapes: a rectangle visual with one pen and one
// paint, the "Pen" and "Paint" properties with their colour components, and the
// stored forms of pen ("frameattr") and paint ("fillattr") that the shapes write.
// A pen or paint colour whose alpha is 0 is not drawn.
#include "foundation/GraphicAttributes.h"
#include "visuals/AVisual.h"

#include <array>
#include <cstdint>

namespace TW {

// The visual flag that says the outline of a polygon or custom shape is closed.
inline constexpr std::uint16_t kShapeClosedFlag = 0x8000;

class AShapeNode : public AVisualRect {
public:
    explicit AShapeNode(const char* name = nullptr);
    AShapeNode(const AShapeNode& other) = default;

    ISceneGNode* Clone() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // The pen, then the paint, then the rectangle visual. A change of pen or
    // paint marks a visible node for redraw and announces "Pen" or "Paint".
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    // The base draws nothing.
    bool Draw(DrawContext&) override { return true; }
    // Lines answer false, polygons and custom shapes their closed flag.
    virtual bool getShapeClosed() const { return true; }

    const IPenAttributes& pen() const { return m_pen; }
    const IBrushAttributes& paint() const { return m_paint; }
    IPenAttributes& pen() { return m_pen; }
    IBrushAttributes& paint() { return m_paint; }

protected:
    // Shapes whose closed state is kShapeClosedFlag: a change marks the node for
    // redraw and announces "ShapeClosed".
    bool closedFlag() const { return hasVisualFlag(kShapeClosedFlag); }
    void setClosedFlag(bool closed);

    IPenAttributes m_pen{0xFF000000u, 1, PenStyle::Solid};
    IBrushAttributes m_paint{0xFFFFFFFFu};
};

ISceneGNode* makeShapeNode();

// Files from this version on store a pen's extended settings.
inline constexpr std::uint32_t kPenExtendedSettings = 0x90017;

// "frameattr": a byte (0 no pen, 1 plain, 2 with extended settings: any of
// alignment, caps, join and dash offset off their defaults, or a custom dash
// list), the colour as an
// unsigned compact integer, the width in 16 bits, the style in a byte; with 2,
// the five settings in a byte each and the dash offset as a float, then for
// style 5 a compact count and that many floats.
void writePen(Storage& storage, const IPenAttributes* pen);
// Fills the pen with the fields the stream holds (the extended ones only from
// 0x90017 on; the dash list only for style 5) and answers the leading byte. A
// byte above 2, or a dash count longer than the bytes left, fails as a corrupt file.
std::uint8_t readPen(Storage& storage, std::uint32_t version, IPenAttributes& pen);
// "fillattr": a byte (0 no paint, 1 a paint), then the colour.
void writePaint(Storage& storage, const IBrushAttributes* paint);
// Replaces only the paint's colour; answers the leading byte.
std::uint8_t readPaint(Storage& storage, std::uint32_t version, IBrushAttributes& paint);

// The frame record of the panel visual: eleven words, the first the frame kind
// (1 to 5). Every new panel starts as a copy of the process-wide default.
struct PanelFrameStyle {
    std::array<std::uint32_t, 11> words{};
    static const PanelFrameStyle& defaultStyle();
    friend bool operator==(const PanelFrameStyle&, const PanelFrameStyle&) = default;
};

} // namespace TW
