#pragma once
// The four warp corners of an image with their texture coordinates, depth and
// perspective factors, and the bounds of the corners; and the bounding
// rectangle, edge lengths and mapped corners of a rectangle under a transform.
// Corner 0 is the top-left, 1 the top-right, 2 the bottom-right, 3 the
// bottom-left of the unwarped image.
#include "foundation/AffineTransform2D.h"

#include <array>
#include <cstdint>

namespace TW {

class Storage;

class ImageEnvelope {
public:
    struct Corner {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float u = 0.0f;
        float v = 0.0f;
        float q = 0.0f;
        friend bool operator==(const Corner&, const Corner&) = default;
    };

    ImageEnvelope() { reset(); }

    // Every value 0 but the texture coordinates (0, 0), (1, 0), (1, 1), (0, 1).
    void reset();
    void setCorner(int i, float x, float y, float z);
    void setCorner(int i, float x, float y, float z, float u, float v);
    void setFromRect(const FRect& rect);
    void setFromRect(const IRect& rect);
    // x and y of corners 0 to 3.
    void setCorners(const float xy[8]);
    // u and v of corners 0 to 3; the bounds stay valid.
    void setTexCoords(const float uv[8]);
    // The corners of another envelope, not its bounds.
    void copyCorners(const ImageEnvelope& other);
    void scaleAndOffset(float sx, float sy, float dx, float dy);
    void offset(float dx, float dy);
    void transform(const AffineTransform2D& t);
    // Bit 0 negates every x, bit 1 every y.
    void mirror(std::uint32_t flags);
    // Bit 0 swaps u between corners 0 and 1 and between 2 and 3; bit 1 swaps v
    // between 0 and 3 and between 1 and 2.
    void mirrorTexture(std::uint32_t flags);
    void updateBounds();
    // Scales and moves the corners so that their bounds become the rectangle; an
    // empty extent of the bounds scales that axis by 0.
    void fitToRect(const FRect& rect);
    // The perspective factors from where the diagonals cross; 1 when they do
    // not cross inside both or a corner lies on the crossing.
    void computeQFactors();
    bool testParallelogram() const;
    bool testAxisAligned() const;
    // From corner 0 to corner 1 and from corner 0 to corner 3, in three dimensions.
    FloatPoint edgeLengths() const;
    // Sixteen floats: x, y, u, v of each corner.
    void write(Storage& storage) const;
    // Resets first.
    void read(Storage& storage);

    const Corner& corner(int i) const { return m_corners[static_cast<std::size_t>(i & 3)]; }
    // The bounds of the corners (updateBounds first when they moved).
    const FRect& bounds() const { return m_bounds; }
    bool boundsDirty() const { return m_boundsDirty; }

private:
    Corner& at(int i) { return m_corners[static_cast<std::size_t>(i & 3)]; }

    std::array<Corner, 4> m_corners;
    FRect m_bounds;
    bool m_boundsDirty = true;
};

// The bounding rectangle of rect under the transform; rect itself, bit for bit,
// under the identity.
void transformRectBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform);
// The rectangle's width and height after rotation and scaling.
void transformedEdgeLengths(FloatPoint& out, const FRect& rect, const AffineTransform2D& transform);
// An axis-aligned transform maps only the top-left and bottom-right corners
// (true; the corners are not written); any other maps all four in the order
// top-left, top-right, bottom-right, bottom-left, writes them when asked and
// gives their bounds (false).
bool transformRectCorners(const FRect& rect, const AffineTransform2D& transform, FRect& bounds, FloatPoint* corners);

} // namespace TW
