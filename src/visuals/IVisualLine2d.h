#pragma once
// A straight line between two points of the node's own space, stroked with the
// node's pen and ending in an arrow when a cap asks for one. Its local rectangle
// is always the points' bounding box.
#include "visuals/AShapeNode.h"

#include <array>
#include <cstdint>

namespace TW {

// A pen cap that older content uses for arrows; drawing turns it into PenCap::Arrow.
inline constexpr std::int32_t kLegacyArrowCap = 20;

class IVisualLine2d : public AShapeNode {
public:
    explicit IVisualLine2d(const char* name = nullptr);
    // Points copied, screen points zero.
    IVisualLine2d(const IVisualLine2d& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Input-enabled, inside the screen bounds and within half the pen width plus
    // 3 pixels of the line; the bounds alone with box pick or a bounds-only request.
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool Draw(DrawContext& context) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void Dump(int) override { }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool getShapeClosed() const override { return false; }
    // The line's bounds: the finalized rectangle grown by half the pen width
    // (three times that with an arrow cap), and the screen points.
    void computeWorldRect(const AffineTransform2D& transform) override;

    // Moves both points with the rectangle.
    void setLocation(const FloatPoint& point, bool force) override;
    // Stretches the points from their bounding box onto the rectangle.
    void setRect(const FRect& rect, bool force) override;

    void setLine(const FloatPoint& point1, const FloatPoint& point2);
    void setLine(const float (&xy)[4]) { setLine({xy[0], xy[1]}, {xy[2], xy[3]}); }
    const FloatPoint& point1() const { return m_point1; }
    const FloatPoint& point2() const { return m_point2; }
    const std::array<std::int32_t, 4>& screenPoints() const { return m_screenPoints; }

private:
    // The points' bounding box; point2 alone when point1 has a NaN coordinate.
    FRect pointsBox() const;
    void announcePoints(bool first, bool second);

    FloatPoint m_point1;
    FloatPoint m_point2;
    std::array<std::int32_t, 4> m_screenPoints{};
};

ISceneGNode* makeVisualLine2d();

} // namespace TW
