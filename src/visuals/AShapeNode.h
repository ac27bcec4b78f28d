#pragma once
// The base of the two-dimensional shapes: a rectangle visual with one pen and one
// paint, the "Pen" and "Paint" properties with their colour components, and the
// stored forms of pen ("frameattr") and paint ("fillattr") that the shapes write.
// A pen or paint colour whose alpha is 0 is not drawn.
#include "foundation/GraphicAttributes.h"
#include "visuals/AVisual.h"

#include <array>
#include <cstdint>
#include <memory>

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

// The pen every written pen is compared with: colour 0xFF000000, width 1, style 0
// and the constructor's settings (made on first use).
const IPenAttributes& defaultPen();

// "frameattr": a byte (0 no pen, 1 plain, 2 with extended settings: any of
// alignment, caps, join and dash offset off the default pen's, or style 5 with
// dashes), the colour as an unsigned compact integer, the width in 16 bits, the
// style in a byte; with 2 (and a runtime that writes 0x90017 or later), the
// alignment, start cap, end cap, dash cap and join in a byte each and the dash
// offset as a float, then for style 5 the dashes as a float array.
void writePen(Storage& storage, const IPenAttributes* pen);
// Fills the pen with the fields the stream holds (the extended ones only from
// 0x90017 on; the dash list only for style 5) and answers the leading byte. A
// byte above 2, or a dash count longer than the bytes left, fails as a corrupt file.
std::uint8_t readPen(Storage& storage, std::uint32_t version, IPenAttributes& pen);
// "fillattr": a byte (0 no paint, 1 a paint), then the colour.
void writePaint(Storage& storage, const IBrushAttributes* paint);
// Replaces only the paint's colour; answers the leading byte (above 1: corrupt).
std::uint8_t readPaint(Storage& storage, std::uint32_t version, IBrushAttributes& paint);

// The same records for owners that may hold no pen or paint. Writing null
// writes presence 0. Reading presence 0 answers null and leaves the object given
// alone; otherwise the record is read into that object, or into a new one (fill
// 0xFFFFFFFF; pen 0xFF000000, width 1, style 0) when none was given, and that is
// answered.
void writeFillAttributes(const IBrushAttributes* fill, Storage& storage);
std::shared_ptr<IBrushAttributes> readFillAttributes(const std::shared_ptr<IBrushAttributes>& fill, Storage& storage,
                                                     std::uint32_t version);
void writePenAttributes(const IPenAttributes* pen, Storage& storage);
std::shared_ptr<IPenAttributes> readPenAttributes(const std::shared_ptr<IPenAttributes>& pen, Storage& storage,
                                                  std::uint32_t version);

// The frame record of the panel visual: eleven words, the first the frame kind
// (1 to 5). Every new panel starts as a copy of the process-wide default.
struct PanelFrameStyle {
    std::array<std::uint32_t, 11> words{};
    static const PanelFrameStyle& defaultStyle();
    friend bool operator==(const PanelFrameStyle&, const PanelFrameStyle&) = default;
};

} // namespace TW
