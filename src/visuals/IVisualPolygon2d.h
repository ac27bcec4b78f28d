#pragma once
// Polygons through a list of points relative to the node's origin: filled with
// the paint when closed, outlined with the pen. The pen visual is a polygon that
// scripts draw into one position at a time; it merges collinear runs and keeps
// its points only while it is active.
#include "visuals/AShapeNode.h"
#include "visuals/GeoPath2d.h"
#include "visuals/ICustomShape2d.h"
#include "visuals/RegistrationPtFixer.h"

#include <vector>

namespace TW {

// Files after this version store the origin as the centre of the rectangle;
// older ones keep absolute points.
inline constexpr std::uint32_t kPolygonOriginVersion = 0x90018;
// The most points a pen stroke holds.
inline constexpr std::size_t kPenStrokeMaxPoints = 1000;

class IVisualPolygon2d : public AShapeNode, public IPolygonRecentre {
public:
    explicit IVisualPolygon2d(const char* name = nullptr);
    IVisualPolygon2d(const IVisualPolygon2d& other) = default;

    // The rectangle visual with the rectangle collapsed onto the origin, then
    // "geopoly", pen and paint.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool Draw(DrawContext& context) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void Dump(int) override { }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool getShapeClosed() const override;
    void computeWorldRect(const AffineTransform2D& transform) override;
    void addToParentBounds(UpdateFrame& frame) override;

    FloatPoint getLocation() const override { return m_origin; }
    // Moves origin and rectangle; the points (relative) stay.
    void setLocation(const FloatPoint& point, bool force) override;
    // Fits the points into the new rectangle less half the pen.
    void setRect(const FRect& rect, bool force) override;

    void setShapeClosed(bool closed);
    void setPoints(const std::vector<FloatPoint>& points);
    void updateFromPoints();
    // Centres the points' box on (0, 0) and moves the node by the old centre.
    void recenterPoints();
    void recentre() override { recenterPoints(); }

    static FRect pointsBounds(const std::vector<FloatPoint>& points);
    static void fitPointsToRect(std::vector<FloatPoint>& points, const FRect& rect);

    const std::vector<FloatPoint>& points() const { return m_points; }
    const std::vector<IPoint>& screenPoints() const { return m_screenPoints; }
    FloatPoint origin() const { return m_origin; }

protected:
    std::vector<FloatPoint> m_points;
    std::vector<IPoint> m_screenPoints;
    FloatPoint m_origin;
};

class IVisualPen : public IVisualPolygon2d {
public:
    explicit IVisualPen(const char* name = nullptr);
    // The stroke state is copied; a copy never continues a stroke's start.
    IVisualPen(const IVisualPen& other);

    // The visual's record without a rectangle, then the pen; the points are never stored.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Every activation and deactivation starts an empty stroke.
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor&) override { }
    ISceneGNode* Clone() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    void addPoint(FloatPoint point);
    void startStroke(FloatPoint point);
    void clearStroke();

private:
    bool m_strokeStarting = false;
    FloatPoint m_anchor;
    float m_runSlope = 0.0f;
    float m_runDirX = 0.0f;
    float m_runDirY = 0.0f;
};

ISceneGNode* makeVisualPolygon2d();
ISceneGNode* makeVisualPen();

} // namespace TW
