#pragma once
// Images read from cached image files ('CACH'): a big-endian header (signature,
// layout version, picture version), compact width, height, offsets, the bits per
// pixel, the coded flag and the data. Coded rows stay coded in memory (formats 32
// and 64); plain 8-bit rows are expanded at load; 32-bit pixels are taken as they
// are. IImageCache keeps one image per file name.
#include "foundation/TWString.h"
#include "graphics/IImageBase.h"

#include <cstdint>
#include <map>
#include <string>

namespace TW {

class TWImage : public MemoryImage {
public:
    static constexpr std::uint32_t kSignature = 0x43414348; // "CACH"
    static constexpr std::uint32_t kModeCodingVersion = 0x10004;
    static constexpr std::int32_t kLoaded = 6;
    static constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 26;
    // The most an image file of kMaxPixels can need: its header and at most four
    // bytes a pixel (32-bit pixels, or coded rows of single pixels with alpha).
    static constexpr std::uint64_t kMaxFileSize = 4 * kMaxPixels + 4096;

    // The file's picture version, or 0; an image is loaded once, after which
    // the version given is returned and nothing is read.
    std::uint32_t load(const TWString& name, std::uint32_t version);
    // Two attempts, the second after the asset distribution fetched the file anew.
    std::uint32_t readCache(const TWString& name, std::uint32_t version);
    // Takes a file's bytes (parsed where they are, without a copy); throws
    // IException 4101 for anything but a sound file (the image is then left without
    // pixels). The picture version, or 0 when the file holds no data.
    std::uint32_t readFrom(std::string bytes);

    std::int32_t loadState() const { return m_loadState; }
    std::int32_t offsetX() const { return m_offsetX; }
    std::int32_t offsetY() const { return m_offsetY; }
    std::uint32_t contentVersion() const { return m_contentVersion; }
    std::uint32_t formatVersion() const { return m_formatVersion; }

private:
    void clearPixels();

    std::int32_t m_loadState = 0;
    std::int32_t m_offsetX = 0;
    std::int32_t m_offsetY = 0;
    std::uint32_t m_contentVersion = 0;
    std::uint32_t m_formatVersion = 0;
};

class IImageCache {
public:
    // The image of the name, read on the first request only. version comes back
    // as the version read for a new entry; for a cached one it is left, or given
    // back as asked when the cached picture is older.
    static CountedPointer<TWImage> Get(const TWString& name, std::uint32_t& version);
    static void remove(const TWString& name);
    static std::size_t size();

private:
    static std::map<TWString, CountedPointer<TWImage>>& entries();
};

} // namespace TW
