/*
 * Loads cached images from asset bytes and keeps them in a table by name. A lookup that misses
 * creates an image and loads it, which reads the file, parses its big-endian header and stores the
 * pixels as coded rows, palette indices or 32-bit values. Parsing reports bad data by throwing;
 * the reading step catches that, clears the pixels and may fetch the file once more. Failure
 * reaches the caller as version 0, not as an exception.
 */
#include "graphics/TWImage.h"

#include "assets/IAssetDesc.h"
#include "foundation/AppLog.h"
#include "foundation/FileSizeLimit.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "graphics/AssetBytes.h"
#include "graphics/RleRowCodec.h"

#include <cstring>
#include <new>

namespace TW {

namespace {

constexpr int kCorrupt = 4101;

[[noreturn]] void corrupt(const char* what)
{
    throw IException(kCorrupt, TWString("Image::readCache: ") + what);
}

// The caller owns the array. A failed allocation becomes an IException, so readCache handles it as
// it does bad data.
std::uint8_t* newBytes(std::size_t n)
{
    auto* p = new (std::nothrow) std::uint8_t[n ? n : 1];
    if (!p)
        corrupt("no memory for the pixels.");
    return p;
}

} // namespace

// Runs before new pixels are stored and again after a failed read, so a half-read image keeps no
// old buffer or coded flag.
void TWImage::clearPixels()
{
    setPixelData(nullptr, 0, false);
    setRleCoded(false);
}

std::uint32_t TWImage::load(const TWString& name, std::uint32_t version)
{
    if (m_loadState == kLoaded)
        return version;
    // Set before the read, so a failed load is not tried again: later calls just return the
    // version they were passed.
    m_loadState = kLoaded;
    if (name.empty())
        return 0;
    return readCache(name, version);
}

std::uint32_t TWImage::readFrom(std::string bytes)
{
    MemStorage in(std::move(bytes), false);
    if (in.readUInt32BE() != kSignature)
        throw IException(kCorrupt, "Image::readCache: filesig is wrong.");
    m_formatVersion = in.readUInt32BE();
    m_contentVersion = in.readUInt32BE();
    const std::uint32_t width = in.readCompactUInt();
    const std::uint32_t height = in.readCompactUInt();
    m_offsetX = in.readCompactInt();
    m_offsetY = in.readCompactInt();
    const auto bpp = static_cast<std::int8_t>(in.readByte());
    const bool rle = in.readByte() != 0;
    const std::uint32_t dataSize = in.readCompactUInt();
    // Header fields are already stored here, so an image without data keeps its offsets and
    // versions but has no pixels.
    clearPixels();
    if (dataSize == 0)
        return 0;

    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit below.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (bpp != 8 && bpp != 32)
        corrupt("bits per pixel are wrong.");
    if (width < 1 || height < 1 || pixels > kMaxPixels)
        corrupt("size is wrong.");
    if (dataSize > in.remaining().size())
        corrupt("data is truncated.");
    const auto* data = reinterpret_cast<const std::uint8_t*>(in.remaining().data());
    const auto w = std::int32_t(width), h = std::int32_t(height);
    const std::int32_t rowBytes = bpp / 8 * w;

    std::int32_t format = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    bool alpha = false;
    if (rle) {
        // The format version decides whether coded rows carry modes; those count as having alpha
        // without a look at the pixels.
        const bool modeCoded = m_formatVersion >= kModeCodingVersion;
        if (!RleRowCodec::validate(data, data + dataSize, w, h, modeCoded))
            corrupt("coded rows are wrong.");
        format = modeCoded ? PixelFormat::kPixRLEAlpha8 : PixelFormat::kPixRLE8;
        size = dataSize;
        buffer = newBytes(size);
        std::memcpy(buffer, data, size);
        alpha = modeCoded;
    } else if (bpp == 32) {
        size = std::size_t(pixels) * 4;
        if (dataSize < size)
            corrupt("pixels are truncated.");
        buffer = newBytes(size);
        std::memcpy(buffer, data, size);
        // Looks at each pixel's fourth byte and stops at the first that isn't 255.
        for (std::size_t i = 3; i < size && !alpha; i += 4)
            alpha = buffer[i] != 255;
        format = PixelFormat::kPix32;
    } else {
        // Plain coded rows, expanded once.
        RleRowCodec codec(data, data + dataSize, w, h, false);
        size = std::size_t(pixels);
        // Held by a unique_ptr until release(), so the throw below frees the rows. Zeroing gives
        // index 0 to pixels the decoder leaves unwritten.
        std::unique_ptr<std::uint8_t[]> rows(newBytes(size));
        std::memset(rows.get(), 0, size);
        for (std::int32_t y = 0; y < h && !codec.bad(); ++y)
            codec.decodeRowToIndices(rows.get() + std::size_t(y) * std::size_t(w), true);
        // Checked again after the loop, since the last row may be the one that fails.
        if (codec.bad())
            corrupt("coded rows are wrong.");
        buffer = rows.release();
        format = PixelFormat::kPixPalette8;
    }
    setPixelData(buffer, size, false);
    setSize(w, h, rowBytes);
    setPixelFormat(format);
    setRleCoded(rle);
    setHasAlpha(alpha);
    if (format != PixelFormat::kPix32)
        setPaletteReference(IPalette::getDefault());
    // The version written in the file, which may differ from the one asked for.
    return m_contentVersion;
}

std::uint32_t TWImage::readCache(const TWString& name, std::uint32_t version)
{
    const std::string v = std::to_string(version);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            std::optional<std::string> bytes =
                readAssetBytes(FileRef(name, std::int32_t(version)), kMaxFileSize, "cached image");
            // A missing file ends the read without a fetch; only a file that fails to parse or
            // read gets one.
            if (!bytes)
                return 0;
            return readFrom(std::move(*bytes));
        } catch (const IException& e) {
            clearPixels();
            TW_LOG(LogLevel::Warning, "RT", "Image", "readCache",
                   "Corrupt Image: " << name << " (" << v << "). Caught " << e);
            // A file too large to be an image would come again as large.
            if (attempt == 1 && e.code() != ErrorCode::FileTooLarge &&
                IAssetDesc::fetchFile(FileRef(name, std::int32_t(version)))) {
                TW_LOG(LogLevel::Note, "RT", "Image", "readCache",
                       "Attempting to read new image: " << name << " (" << v << ")");
                continue;
            }
            // Reached on the second failure, for an oversized file, or when the fetch fails.
            return 0;
        } catch (...) {
            clearPixels();
            TW_LOG(LogLevel::Critical, "RT", "Image", "readCache",
                   "Caught unknown exception: " << name << " (" << v << ").");
            return 0;
        }
    }
    return 0;
}

std::map<TWString, CountedPointer<TWImage>>& IImageCache::entries()
{
    static std::map<TWString, CountedPointer<TWImage>> images;
    return images;
}

// The name alone is the key. On a hit, version is left as passed; on a miss it becomes what load
// returned.
CountedPointer<TWImage> IImageCache::Get(const TWString& name, std::uint32_t& version)
{
    auto& images = entries();
    const auto it = images.find(name);
    if (it != images.end()) {
        if (it->second->contentVersion() < version)
            return it->second; // version stays as asked
        return it->second;
    }
    auto image = CountedPointer<TWImage>::adopt(new TWImage());
    version = image->load(name, version);
    // Stored even when loading failed, so the name keeps giving the empty image until remove() is
    // called.
    images.emplace(name, image);
    return image;
}

void IImageCache::remove(const TWString& name)
{
    // Drops only the table's own pointer; the next Get for this name loads afresh. An unknown name
    // does nothing.
    entries().erase(name);
}

std::size_t IImageCache::size()
{
    return entries().size();
}

} // namespace TW
