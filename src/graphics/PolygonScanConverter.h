#pragma once
// The software texture mapper behind the 2D renderers' textured polygons: maps a
// source image onto a convex polygon written straight into the target's pixels.
// Edges are walked in 1/16 pixel with integer error terms; texture coordinates
// step in 16.16 fixed point, exactly divided per pixel when the polygon carries
// perspective. A polygon owns its top rows and left columns, not its bottom rows
// or right columns, so polygons that share an edge never draw a pixel twice.
#include "foundation/Geometry.h"
#include "graphics/APrimitiveRenderer.h"

#include <cstdint>

namespace TW {

class IImageBase;

// What a fill reads of the calling renderer.
struct ScanConvertState {
    IRect clip;
    std::int32_t opacity = 255;
    // 2 wraps the texture in that direction; anything else clips it.
    std::int32_t horizontalFillMode = 0;
    std::int32_t verticalFillMode = 0;
    IImageBase* target = nullptr;
    bool texturedFill = false;
    IImageBase* source = nullptr;
};

namespace PolygonScanConverter {

inline constexpr std::int32_t kMaxVertices = 500;
// Vertices further out than this many pixels draw nothing (their 1/16 pixel
// coordinates would not fit in 32 bits).
inline constexpr float kMaxCoordinate = float(1 << 26);

// 32-bit texels blended into an opaque result.
void scanConvert32(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices);
// 32-bit texels blended keeping the destination's alpha; a transparent
// destination pixel takes the texel whole.
void scanConvert32Alpha(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices);
// 8-bit indices written as the default palette's colours.
void scanConvertIndexed32(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices);
// 8-bit indices written as they are.
void scanConvertIndexed8(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices);

} // namespace PolygonScanConverter

} // namespace TW
