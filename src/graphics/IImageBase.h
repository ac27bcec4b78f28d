#pragma once
// Every bitmap of the system: a counted block of pixels of one pixel format, with
// an optional palette and optional decoded planes. MemoryImage keeps its pixels in
// a buffer of its own; canvases (ACanvas.h) are images that renderers draw into.
#include "foundation/Assert.h"
#include "foundation/CountedBody.h"
#include "graphics/IPalette.h"
#include "graphics/PixelFormat.h"
#include "scenegraph/RenderServices.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

// A property attached to an image, by kind.
class ISimpleProp {
public:
    explicit ISimpleProp(std::int32_t kind) : kind(kind) { }
    virtual ~ISimpleProp() = default;
    std::int32_t kind;
};

namespace ImagePropKind {
// The palette indexes of a coded image, one byte per pixel.
inline constexpr std::int32_t IndexPlane = 0;
// The colours of a coded image, one 0xAARRGGBB word per pixel.
inline constexpr std::int32_t ColorPlane = 1;
} // namespace ImagePropKind

// A decoded plane: rows of stride bytes, each padded to a multiple of 4 pixels.
class IImageProp : public ISimpleProp {
public:
    IImageProp(std::int32_t kind, std::vector<std::uint8_t> buffer, std::int32_t stride)
        : ISimpleProp(kind), buffer(std::move(buffer)), stride(stride)
    {
    }
    std::vector<std::uint8_t> buffer;
    std::int32_t stride;
};

class IImageBase : public ISceneImage {
public:
    IImageBase() = default;
    IImageBase(const IImageBase&) = delete;
    IImageBase& operator=(const IImageBase&) = delete;

    // Start and end of the stored data, coded or not.
    virtual const std::uint8_t* getData() const = 0;
    virtual const std::uint8_t* getDataEnd() const = 0;
    // The first pixel row; the two arguments are ignored (callers pass 1 and 0).
    virtual std::uint8_t* lockPixels(std::int32_t = 1, std::int32_t = 0) = 0;
    virtual const std::uint8_t* getPixelsEnd() const = 0;
    virtual void unlockPixels() = 0;
    // Reports (in the log) pixel memory that rowBytes and height say is there
    // but the buffer does not hold. Always true.
    virtual bool checkPixels();
    virtual bool allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) = 0;
    // Without copy the image adopts the buffer, which must come from new[].
    virtual bool setPixelData(std::uint8_t* buffer, std::size_t size, bool copy) = 0;

    // True when the pixel at (x, y) is opaque; the colour (0xAARRGGBB) is written
    // when an out location is given. A point off the image gives false and leaves
    // the colour untouched.
    bool getPixelAt(std::int32_t x, std::int32_t y, std::uint32_t* colour);
    // Bytes of stored data.
    std::size_t dataSize();
    // A new reference to the palette, or null.
    CountedPointer<IPalette> getPalette() const { return m_palette; }
    void setPaletteReference(CountedPointer<IPalette> palette) { m_palette = std::move(palette); }
    // The first property of the kind, or null.
    ISimpleProp* findProperty(std::int32_t kind) const;
    // Keeps at most one property of each kind: false (and the property is
    // dropped) when the image holds one of that kind already.
    bool addProperty(std::unique_ptr<ISimpleProp> property);

    // The decoded planes of a coded image: the palette indexes (kind 0) or the
    // colours (kind 1), made once. False when the image is not coded or the plane
    // cannot be made.
    bool buildIndexPlane();
    bool buildColorPlane();

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::int32_t rowBytes() const { return m_rowBytes; }
    std::int32_t pixelFormat() const { return m_pixelFormat; }
    bool hasAlpha() const { return m_hasAlpha; }
    bool rleCoded() const { return m_rleCoded; }
    std::int32_t esfc() const { return m_esfc; }
    std::int32_t eloc() const { return m_eloc; }
    void setSize(std::int32_t width, std::int32_t height, std::int32_t rowBytes)
    {
        m_width = width;
        m_height = height;
        m_rowBytes = rowBytes;
    }
    void setPixelFormat(std::int32_t format) { m_pixelFormat = format; }
    void setHasAlpha(bool on) { m_hasAlpha = on; }
    void setRleCoded(bool on) { m_rleCoded = on; }
    void setCreationWords(std::int32_t esfc, std::int32_t eloc)
    {
        m_esfc = esfc;
        m_eloc = eloc;
    }

protected:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_rowBytes = 0;
    std::int32_t m_pixelFormat = PixelFormat::kPixPalette8;
    bool m_hasAlpha = false;
    std::vector<std::unique_ptr<ISimpleProp>> m_properties;
    // The two creation words of a canvas, kept and passed on.
    std::int32_t m_eloc = 0;
    std::int32_t m_esfc = 1;
    CountedPointer<IPalette> m_palette;
    bool m_rleCoded = false;

private:
    bool planePixelAt(std::int32_t x, std::int32_t y, std::uint32_t& colour) const;
};

// The image behind the drawing state's image, or null.
inline IImageBase* imageOf(const ArtistImageState& state)
{
    // Every drawing-source image of the program is an IImageBase.
    TW_ASSERT(!state.image || dynamic_cast<IImageBase*>(state.image.get()));
    return static_cast<IImageBase*>(state.image.get());
}

// An image whose pixels (or coded rows) live in a buffer of its own.
class MemoryImage : public IImageBase {
public:
    // No image of the program comes near this; a size read from a file that does
    // is refused rather than asked of the allocator.
    static constexpr std::size_t kMaxImageBytes = std::size_t(1) << 32;

    const std::uint8_t* getData() const override { return m_pixels.get(); }
    const std::uint8_t* getDataEnd() const override { return m_pixels.get() + m_size; }
    std::uint8_t* lockPixels(std::int32_t = 1, std::int32_t = 0) override { return m_pixels.get(); }
    const std::uint8_t* getPixelsEnd() const override { return m_pixels.get() + m_size; }
    void unlockPixels() override { }
    // Frees the old buffer and makes a zeroed one of width × height pixels of the
    // format; the size fields stay the caller's to set. False for a negative size,
    // one above kMaxImageBytes or one that cannot be allocated.
    bool allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override;
    bool setPixelData(std::uint8_t* buffer, std::size_t size, bool copy) override;

    std::size_t bufferSize() const { return m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_pixels;
    std::size_t m_size = 0;
};

} // namespace TW
