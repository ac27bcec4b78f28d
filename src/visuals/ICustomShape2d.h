#pragma once
// A shape whose outline is a geometry path relative to the node's location:
// filled with the paint when closed, stroked with the pen. Its rectangle is the
// location plus the path's bounds; resizing it scales the path.
#include "visuals/AShapeNode.h"
#include "visuals/GeoPath2d.h"

namespace TW {

class ICustomShape2d : public AShapeNode {
public:
    explicit ICustomShape2d(const char* name = nullptr);
    ICustomShape2d(const ICustomShape2d& other) = default;

    // The rectangle visual, pen, paint, path, then the location. A legacy path
    // that ends badly fails the read as a damaged file.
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
    bool getShapeClosed() const override { return closedFlag(); }
    void computeWorldRect(const AffineTransform2D& transform) override;
    void addToParentBounds(UpdateFrame& frame) override;

    FloatPoint getLocation() const override { return m_location; }
    // Moves the rectangle with the location; the path stays.
    void setLocation(const FloatPoint& point, bool force) override;
    // Scales the path into the new rectangle less half the pen.
    void setRect(const FRect& rect, bool force) override;

    void setShapeClosed(bool closed);
    void setPath(const GeoPath2d& path);
    // The rectangle follows the path's bounds; "PathData" is announced.
    void updateFromPath();

    const GeoPath2d& path() const { return m_path; }
    const AffineTransform2D& drawTransform() const { return m_drawTransform; }

private:
    GeoPath2d m_path;
    FloatPoint m_location;
    AffineTransform2D m_drawTransform;
};

ISceneGNode* makeCustomShape2d();

} // namespace TW
