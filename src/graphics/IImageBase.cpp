/*
 * Answers pixel queries on images, and expands run-coded images into planes of palette indexes or
 * colours. The builders decode each row once and attach the result as a property. getPixelAt then
 * reads such a plane in preference to running the codec, and reads uncoded images straight from
 * their locked pixels. The MemoryImage functions at the end supply the buffer behind those reads;
 * they leave width, height and row size alone, so readers compare offsets with the real end of the
 * buffer.
 */
#include "graphics/IImageBase.h"

#include "foundation/AppLog.h"
#include "graphics/RleRowCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TW {

namespace {

// Rows of a decoded plane are padded to a multiple of 4 pixels.
bool readPlane(const IImageProp& plane, std::size_t offset, std::size_t bytes, std::uint8_t* out)
{
    // The offset is tested first so that the unsigned subtraction cannot wrap. With 10 bytes
    // stored, offset 8 and 4 bytes wanted, 10 - 8 = 2 is too few and the read is refused.
    if (offset > plane.buffer.size() || plane.buffer.size() - offset < bytes)
        return false;
    std::memcpy(out, plane.buffer.data() + offset, bytes);
    return true;
}

} // namespace

// The caller has already checked x and y against the image, so the casts never see a negative. The
// result tells whether the plane holds the pixel. An index plane wins over a colour plane and goes
// through the palette at each query, so it follows a palette change.
bool IImageBase::planePixelAt(std::int32_t x, std::int32_t y, std::uint32_t& colour) const
{
    const auto row = static_cast<std::size_t>(y);
    const auto column = static_cast<std::size_t>(x);
    if (auto* indexes = static_cast<const IImageProp*>(findProperty(ImagePropKind::IndexPlane))) {
        std::uint8_t index = 0;
        if (indexes->stride < 0 || !readPlane(*indexes, row * std::size_t(indexes->stride) + column, 1, &index))
            return false;
        colour = m_palette ? m_palette->entry(index) : 0u;
        return true;
    }
    if (auto* colours = static_cast<const IImageProp*>(findProperty(ImagePropKind::ColorPlane))) {
        std::uint32_t word = 0;
        std::uint8_t bytes[4];
        // The stride counts bytes and the column counts pixels, hence the factor 4. In a plane 5
        // pixels wide the stride is 32, so pixel (2, 1) starts at 32 + 8 = 40.
        if (colours->stride < 0 || !readPlane(*colours, row * std::size_t(colours->stride) + column * 4, 4, bytes))
            return false;
        std::memcpy(&word, bytes, 4);
        colour = word;
        return true;
    }
    return false;
}

namespace {

// Rows padded to a multiple of 4 pixels; empty when the size is unusable.
std::vector<std::uint8_t> planeBuffer(std::int32_t width, std::int32_t height, std::int32_t bytes,
                                      std::int32_t& stride)
{
    stride = 0;
    // The product is taken in 64 bits, where two 32-bit sizes cannot overflow. The cap of 2^26
    // pixels (8192 x 8192 just passes) also keeps the stride below within 32 bits.
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > (std::uint64_t(1) << 26))
        return {};
    // A width of 5 rounds up to 8, giving a stride of 8 for one byte per pixel and 32 for four.
    stride = ((width + 3) & ~3) * bytes;
    try {
        return std::vector<std::uint8_t>(std::size_t(stride) * std::size_t(height), 0);
    } catch (const std::bad_alloc&) {
        stride = 0;
        return {};
    }
}

} // namespace

bool IImageBase::buildIndexPlane()
{
    if (findProperty(ImagePropKind::IndexPlane))
        return true;
    if (!m_rleCoded || !isCodedFormat(m_pixelFormat))
        return false;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> buffer = planeBuffer(m_width, m_height, 1, stride);
    if (buffer.empty())
        return false;
    RleRowCodec codec(getData(), getDataEnd(), m_width, m_height, m_pixelFormat == PixelFormat::kPixRLEAlpha8);
    // The codec is given no row number, so rows must be requested from the top down without
    // skipping any.
    for (std::int32_t y = 0; y < m_height; ++y)
        codec.decodeRowToIndices(buffer.data() + std::size_t(y) * std::size_t(stride), true);
    return addProperty(std::make_unique<IImageProp>(ImagePropKind::IndexPlane, std::move(buffer), stride));
}

bool IImageBase::buildColorPlane()
{
    if (findProperty(ImagePropKind::ColorPlane))
        return true;
    if (!m_rleCoded || !isCodedFormat(m_pixelFormat))
        return false;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> buffer = planeBuffer(m_width, m_height, 4, stride);
    if (buffer.empty())
        return false;
    // Colours are fixed into the plane here. A palette set later does not alter them, because the
    // builder returns early once the plane exists.
    const CountedPointer<IPalette> palette = m_palette ? m_palette : IPalette::getDefault();
    RleRowCodec codec(getData(), getDataEnd(), m_width, m_height, m_pixelFormat == PixelFormat::kPixRLEAlpha8);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(m_width));
    for (std::int32_t y = 0; y < m_height; ++y) {
        // The row buffer is reused; clearing it keeps the previous row's colours out of pixels
        // that the codec leaves unwritten.
        std::fill(row.begin(), row.end(), 0u);
        codec.decodeRowToColors(palette->colours(), row.data(), true);
        std::memcpy(buffer.data() + std::size_t(y) * std::size_t(stride), row.data(), row.size() * 4);
    }
    return addProperty(std::make_unique<IImageProp>(ImagePropKind::ColorPlane, std::move(buffer), stride));
}

bool IImageBase::getPixelAt(std::int32_t x, std::int32_t y, std::uint32_t* colour)
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        return false;
    std::uint32_t found = 0;
    if (m_rleCoded) {
        if (findProperty(ImagePropKind::IndexPlane) || findProperty(ImagePropKind::ColorPlane)) {
            // A plane too small for the image counts as transparent there.
            if (!planePixelAt(x, y, found))
                return false;
            if (colour)
                *colour = found;
            return true;
        }
        if (isCodedFormat(m_pixelFormat)) {
            RleRowCodec codec(getData(), getDataEnd(), m_width, m_height,
                              m_pixelFormat == PixelFormat::kPixRLEAlpha8);
            std::uint8_t index = 0;
            // -1 marks a pixel for which the codec supplied no alpha; 0 is a real alpha value.
            std::int32_t alpha = -1;
            if (!codec.indexAt(x, y, index, &alpha))
                return false;
            const std::uint32_t c = (m_palette ? m_palette : IPalette::getDefault())->entry(index);
            // A supplied alpha replaces the top byte of the palette colour: alpha 0x80 with entry
            // 0xFF102030 gives 0x80102030.
            found = alpha >= 0 ? (std::uint32_t(alpha) << 24) | (c & 0x00FFFFFFu) : c;
            if (colour)
                *colour = found;
            // Index 0 is the transparent one; the alpha does not affect the result.
            return index != 0;
        }
        if (colour)
            *colour = 0;
        return true;
    }
    const std::int32_t bpp = bytesPerPixel(m_pixelFormat);
    // Other formats answer colour 0 and true without their pixel memory being locked.
    if (m_pixelFormat != PixelFormat::kPixPalette8 && m_pixelFormat != PixelFormat::kPix32 &&
        m_pixelFormat != PixelFormat::kPix32Alpha) {
        if (colour)
            *colour = 0;
        return true;
    }
    const std::uint8_t* start = lockPixels(1, 0);
    const std::uint8_t* end = getPixelsEnd();
    // The pixel must lie inside the buffer, whatever rowBytes claims.
    const std::size_t offset =
        std::size_t(m_rowBytes < 0 ? 0 : m_rowBytes) * std::size_t(y) + std::size_t(bpp) * std::size_t(x);
    bool opaque = false;
    // The order matters: the end must not precede the start before their difference is cast to
    // unsigned. For 32-bit pixels with 16-byte rows, pixel (3, 1) has offset 16 + 12 = 28 and
    // needs 32 bytes. A pixel beyond the buffer leaves the colour unwritten and the result false.
    if (start && m_rowBytes >= 0 && end >= start && std::size_t(end - start) >= offset + std::size_t(bpp)) {
        const std::uint8_t* p = start + offset;
        if (m_pixelFormat == PixelFormat::kPixPalette8) {
            found = m_palette ? m_palette->entry(*p) : 0u;
            opaque = *p != 0;
        } else {
            std::memcpy(&found, p, 4);
            // Both 32-bit formats are judged by their top byte, so any non-zero alpha counts as
            // opaque.
            opaque = (found >> 24) != 0;
        }
        if (colour)
            *colour = found;
    }
    // Every path after lockPixels comes through here; an early return above would leave the pixels
    // locked.
    unlockPixels();
    return opaque;
}

std::size_t IImageBase::dataSize()
{
    // Coded images are measured by their stored data and need no lock. For the others the two
    // pointers are only subtracted after unlocking, never read through.
    if (isCodedFormat(m_pixelFormat)) {
        const std::uint8_t* start = getData();
        const std::uint8_t* end = getDataEnd();
        return start && end > start ? std::size_t(end - start) : 0;
    }
    const std::uint8_t* start = lockPixels(1, 0);
    const std::uint8_t* end = getPixelsEnd();
    unlockPixels();
    return start && end > start ? std::size_t(end - start) : 0;
}

bool IImageBase::checkPixels()
{
    const std::int32_t bpp = bytesPerPixel(m_pixelFormat);
    const std::uint8_t* start = lockPixels(1, 0);
    const std::uint8_t* end = getPixelsEnd();
    if (m_width > 0 && m_height > 0 && bpp > 0) {
        const std::size_t rowBytes = m_rowBytes < 0 ? 0 : std::size_t(m_rowBytes);
        // The last row needs its pixels but not its padding. For 5 x 3 one-byte pixels with 8-byte
        // rows, 2 * 8 + 5 = 21 bytes are enough, not 24.
        const std::size_t last = rowBytes * std::size_t(m_height - 1) + std::size_t(bpp) * std::size_t(m_width);
        const bool covered = start && end >= start && rowBytes >= std::size_t(bpp) * std::size_t(m_width) &&
            std::size_t(end - start) >= last;
        if (!covered)
            TW_LOG(LogLevel::Error, "Graphics", "IImageBase", "checkPixels", "Invalid read pointer");
    }
    unlockPixels();
    return true;
}

ISimpleProp* IImageBase::findProperty(std::int32_t kind) const
{
    // The returned pointer is borrowed; the image keeps ownership of the property.
    for (const auto& p : m_properties)
        if (p->kind == kind)
            return p.get();
    return nullptr;
}

bool IImageBase::addProperty(std::unique_ptr<ISimpleProp> property)
{
    if (!property || findProperty(property->kind))
        return false;
    m_properties.push_back(std::move(property));
    return true;
}

bool MemoryImage::allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat)
{
    // The old buffer goes before any check, so a refused call leaves the image without pixels.
    m_pixels.reset();
    m_size = 0;
    if (width < 0 || height < 0)
        return false;
    std::size_t bytes = 0;
    // Each multiplication is checked by itself, since a wrapped product could slip under the size
    // limit. A zero width or height passes and gives an empty buffer.
    if (__builtin_mul_overflow(std::size_t(width), std::size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, std::size_t(bytesPerPixel(pixelFormat)), &bytes) || bytes > kMaxImageBytes)
        return false;
    // A size read from a file can be anything: one that cannot be had is refused.
    m_pixels.reset(new (std::nothrow) std::uint8_t[bytes]());
    if (!m_pixels)
        return false;
    m_size = bytes;
    return true;
}

bool MemoryImage::setPixelData(std::uint8_t* buffer, std::size_t size, bool copy)
{
    if (copy) {
        // The copy is finished before the old buffer is released, so the source may lie inside the
        // image's current pixels. A null source gives size zeroed bytes.
        std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]());
        if (size && buffer)
            std::memcpy(pixels.get(), buffer, size);
        m_pixels = std::move(pixels);
    } else {
        m_pixels.reset(buffer);
    }
    // Adopting a null buffer records size 0, which keeps the end pointer equal to the start.
    m_size = buffer || copy ? size : 0;
    return true;
}

} // namespace TW
