#pragma once
// A rectangle, ellipse, diagonal line or rounded rectangle that fills the node's
// rectangle: filled with the node's paint, outlined with its pen. Code that makes
// shapes of its own (cursors, overlays) sets pen and paint through setPen and
// setPaint.
#include "visuals/AShapeNode.h"

#include <cstdint>

namespace TW {

namespace GeoType {
inline constexpr std::int32_t Rect = 0;
inline constexpr std::int32_t Ellipse = 1;
inline constexpr std::int32_t Line = 2;
inline constexpr std::int32_t RoundedRect = 3;
} // namespace GeoType

namespace ShapeVisualFlag {
// Only files up to kShapeAlphaFromFlags read these: the pen and the paint are shown.
inline constexpr std::uint16_t Frame = 0x4000;
inline constexpr std::uint16_t Fill = 0x8000;
} // namespace ShapeVisualFlag

// Files up to this version keep the pen's and paint's visibility in the visual flags.
inline constexpr std::uint32_t kShapeAlphaFromFlags = 0x8000E;
// Files from this version on store which corners of a rounded rectangle are round.
inline constexpr std::uint32_t kShapeRoundedCorners = 0x90017;

class ISimpleShape2d : public AShapeNode {
public:
    explicit ISimpleShape2d(const char* name = nullptr);
    ISimpleShape2d(const ISimpleShape2d& other) = default;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Inside the screen bounds: bounds-only requests, box pick and a visible paint
    // hit everywhere; otherwise only the band of a visible pen does.
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool Draw(DrawContext& context) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void Dump(int) override { }
    // The screen bounds grow by 2 pixels, and the transform is kept for drawing.
    void addToParentBounds(UpdateFrame& frame) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    // 3 makes every corner round, any other code none.
    void setGeoType(std::int32_t code);
    void setCornerRadius(float radius);
    void setRoundedCorners(std::uint32_t corners);
    void setPen(const IPenAttributes& pen);
    void setPaint(const IBrushAttributes& paint);

    std::int32_t geoType() const { return m_geoType; }
    float cornerRadius() const { return m_cornerRadius; }
    std::uint32_t roundedCorners() const { return m_roundedCorners; }
    const AffineTransform2D& shapeTransform() const { return m_shapeTransform; }

private:
    std::int32_t m_geoType = GeoType::Rect;
    float m_cornerRadius = 10.0f;
    std::uint32_t m_roundedCorners = 0;
    AffineTransform2D m_shapeTransform;
};

ISceneGNode* makeSimpleShape2d();

} // namespace TW
