#pragma once
// What the scene graph needs of the renderer: rectangles, the 2D affine
// transform, the frame record passed down while a frame is updated, the dirty
// list, the draw context over the canvas's artist, and hit-test records. The
// renderer builds on these; the scene graph relies only on the fields named here.
#include "foundation/CountedBody.h"

#include <cstdint>
#include <vector>

namespace TW {

class ISceneGNode;
class ISceneFile;

// A rectangle in floating point: left, top, right, bottom. Empty when it has no area.
struct FRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool isEmpty() const { return !(right > left && bottom > top); }
    FRect moved(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // Left not above right, top not above bottom.
    FRect normalized() const;
    // An empty side adds nothing; an empty union takes the other rectangle.
    FRect united(const FRect& other) const;
    friend bool operator==(const FRect&, const FRect&) = default;
};

// A rectangle in pixels: left, top, right, bottom.
struct IRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool isEmpty() const { return !(right > left && bottom > top); }
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    IRect moved(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool overlaps(const IRect& o) const
    {
        return !isEmpty() && !o.isEmpty() && left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    IRect intersected(const IRect& o) const;
    bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
    // The smallest pixel rectangle around a float one: floor of left and top,
    // ceiling of width and height.
    static IRect roundedOut(const FRect& r);
    friend bool operator==(const IRect&, const IRect&) = default;
};

// x' = m11*x + m21*y + dx, y' = m12*x + m22*y + dy.
class AffineTransform2D {
public:
    enum Kind : std::int32_t { Identity = 0, Translation = 1, General = 2 };

    AffineTransform2D() = default;
    AffineTransform2D(float m11, float m12, float m21, float m22, float dx, float dy);
    static AffineTransform2D translation(float dx, float dy) { return AffineTransform2D(1, 0, 0, 1, dx, dy); }

    // (a * b) maps a point through b first, then a.
    AffineTransform2D operator*(const AffineTransform2D& b) const;
    void apply(float& x, float& y) const;
    bool isInvertible() const;
    // False (out unchanged) when the transform cannot be inverted.
    bool invert(AffineTransform2D& out) const;
    // The bounding box of the mapped corners; only moved when the transform
    // has no scale, rotation or shear.
    FRect mapRect(const FRect& r) const;

    Kind kind() const { return m_kind; }
    float dx() const { return m_dx; }
    float dy() const { return m_dy; }
    float m11() const { return m_m11; }
    float m12() const { return m_m12; }
    float m21() const { return m_m21; }
    float m22() const { return m_m22; }
    std::uint8_t flag() const { return m_flag; }
    void setFlag(std::uint8_t flag) { m_flag = flag; }
    friend bool operator==(const AffineTransform2D&, const AffineTransform2D&) = default;

private:
    void classify();

    float m_m11 = 1.0f;
    float m_m12 = 0.0f;
    float m_m21 = 0.0f;
    float m_m22 = 1.0f;
    float m_dx = 0.0f;
    float m_dy = 0.0f;
    Kind m_kind = Identity;
    std::uint8_t m_flag = 0;
};

// The rectangles to repaint, collected while a frame is invalidated, with the
// drawing flag and opacity of the subtree being walked.
struct DirtyList {
    std::vector<IRect> rects;
    bool drawing = true;
    float opacity = 1.0f; // 0 to 1

    // Empty rectangles carry nothing to repaint and are not kept.
    void add(const IRect& r)
    {
        if (!r.isEmpty())
            rects.push_back(r);
    }
};

// The record passed down by Update, updateBounds and addToParentBounds.
struct UpdateFrame {
    AffineTransform2D transform;
    float originX = 0.0f;
    float originY = 0.0f;
    // The union of the bounds added by the nodes below, in window coordinates.
    FRect bounds;
    bool drawing = false;
    float opacity = 1.0f;
    // The scene's list of nodes to size to their parents after the update; may be null.
    std::vector<ISceneGNode*>* sizeToParentQueue = nullptr;
    // Set for the frame of a scene graph.
    ISceneFile* graph = nullptr;
    double sceneTime = 0.0;
    double simulationStep = 0.0;

    // The frame of one scene graph: its scene time and simulation step.
    static UpdateFrame forSceneGraph(ISceneFile* graph);

    void addBounds(const FRect& r) { bounds = bounds.united(r); }
    void queueSizeToParent(ISceneGNode* node)
    {
        if (sizeToParentQueue)
            sizeToParentQueue->push_back(node);
    }
};

// A saved state of a canvas (clip and whatever else the renderer keeps).
class ICanvasImageState : public CountedBody {};

// The canvas side that drawing talks to.
class IArtistCommune {
public:
    virtual ~IArtistCommune() = default;
    virtual IRect canvasClipRect() const = 0;
    virtual void setClipRect(const IRect& r) = 0;
    virtual CountedPointer<ICanvasImageState> imageState() = 0;
    virtual void setImageState(const CountedPointer<ICanvasImageState>& state) = 0;
};

// The record passed to Draw. A copy made from another context gives the artist
// back the image state it found when the copy ends.
class DrawContext {
public:
    explicit DrawContext(IArtistCommune* artist, std::int32_t x = 0, std::int32_t y = 0)
        : m_artist(artist), m_x(x), m_y(y)
    {
    }
    DrawContext(const DrawContext& other);
    DrawContext& operator=(const DrawContext&) = delete;
    ~DrawContext();

    IArtistCommune* artist() const { return m_artist; }
    std::int32_t x() const { return m_x; }
    std::int32_t y() const { return m_y; }
    void setOffset(std::int32_t x, std::int32_t y) { m_x = x, m_y = y; }

    void setClipRect(const IRect& r);
    // Keeps the artist's current state as the one to give back, then installs the given one.
    void setImageState(const CountedPointer<ICanvasImageState>& state);

private:
    IArtistCommune* m_artist;
    std::int32_t m_x;
    std::int32_t m_y;
    CountedPointer<ICanvasImageState> m_current;
    CountedPointer<ICanvasImageState> m_saved;
};

struct HitPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct HitTestResult {
    // Skipped by the test (the node being dragged, for example).
    ISceneGNode* exclude = nullptr;
    ISceneGNode* hit = nullptr;
};

} // namespace TW
