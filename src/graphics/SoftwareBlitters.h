#pragma once
// The three software blitters, one per family of target pixel formats, and the
// factory through which a renderer set makes the one its target needs.
#include "graphics/APrimitiveRenderer.h"

namespace TW {

// Targets of format 16 and 17.
class IPrimitiveRendererBlitter32 : public APrimitiveRendererBlitter {
public:
    explicit IPrimitiveRendererBlitter32(ACanvas* target = nullptr) : APrimitiveRendererBlitter("Blitter_TW", target) { }
    bool supportsPixelFormat(std::int32_t format) const override
    {
        return format == PixelFormat::kPix32 || format == PixelFormat::kPix32Alpha;
    }
    void fillRect(std::uint32_t colour, const IRect& rect) override;
    SpanProc getSpanProc(std::int32_t op, std::int32_t srcFormat, std::int32_t dstFormat) const override;
};

// Targets of format 1: palette indices.
class IPrimitiveRendererBlitter8 : public APrimitiveRendererBlitter {
public:
    explicit IPrimitiveRendererBlitter8(ACanvas* target = nullptr) : APrimitiveRendererBlitter("Blitter_TW", target) { }
    bool supportsPixelFormat(std::int32_t format) const override { return format == PixelFormat::kPixPalette8; }
    // Writes the colour's nearest index in the target's palette (the default
    // palette when the target has none).
    void fillRect(std::uint32_t colour, const IRect& rect) override;
    SpanProc getSpanProc(std::int32_t op, std::int32_t srcFormat, std::int32_t dstFormat) const override;
    std::uint8_t fillIndex() const { return m_fillIndex; }

private:
    std::uint8_t m_fillIndex = 0;
};

// Targets of format 8: three bytes a pixel.
class IPrimitiveRendererBlitter24 : public APrimitiveRendererBlitter {
public:
    explicit IPrimitiveRendererBlitter24(ACanvas* target = nullptr) : APrimitiveRendererBlitter("Blitter_TW", target) { }
    bool supportsPixelFormat(std::int32_t format) const override { return format == PixelFormat::kPix24; }
    void fillRect(std::uint32_t colour, const IRect& rect) override;
    SpanProc getSpanProc(std::int32_t op, std::int32_t srcFormat, std::int32_t dstFormat) const override;
};

// The blitter for targets of the format (1, 8, 16 or 17), without a target;
// null for any other format.
CountedPointer<APrimitiveRendererBlitter> createSoftwareBlitter(std::int32_t pixelFormat);

} // namespace TW
