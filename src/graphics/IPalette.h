#pragma once
// The colour table of 8-bit images and canvases: up to 256 colour words
// (0xAARRGGBB, blue in the low byte). The built-in "Web" table, palette files
// read through the asset store, the process-wide default palette, the shared
// named palettes and the colour lookup table that maps any colour back to its
// nearest index for 8-bit targets.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace TW {

class Storage;

// 15-bit key of a colour word: the top five bits of bits 0-7, 8-15 and 16-23.
inline std::uint32_t colourKey15(std::uint32_t c)
{
    return ((c >> 3) & 31u) * 1024u + ((c >> 11) & 31u) * 32u + ((c >> 19) & 31u);
}

// The index of the colour nearest to the given one among the first count colours
// (all words compared in bits 0-23): the least sum of squared channel differences,
// the lowest index among equals; 0 when there are none.
std::uint8_t nearestColourIndex(const std::uint32_t* colours, std::int32_t count, std::uint32_t colour);

struct PaletteLookupTable {
    static constexpr std::size_t kInverseSize = 32768;
    // Bytes of "cache/WebColorTab.dat" after its two compact integers.
    static constexpr std::size_t kBodyBytes = 1024 + 512 + kInverseSize;

    std::int32_t count = 0;
    std::array<std::uint32_t, 256> colours{};
    std::array<std::uint16_t, 256> keys{};
    std::array<std::uint8_t, kInverseSize> inverse{};

    std::uint8_t nearestIndex(std::uint32_t colour) const { return inverse[colourKey15(colour)]; }
    // Keys and inverse from the first count colours: the nearest colour by the sum
    // of squared channel differences, the lowest index among equals.
    void compute();
    // The table file's layout; read throws IException when the bytes end early.
    void write(Storage& out) const;
    void read(Storage& in);
};

class IPalette : public CountedBody {
public:
    static constexpr std::int32_t kMaxColours = 256;
    static constexpr std::uint32_t kSignature = 0x0051414C;
    static constexpr std::uint32_t kMaxVersion = 0x00010002;
    static constexpr std::int32_t kSourceBuiltIn = 4;
    static constexpr std::int32_t kSourceFile = 6;
    static constexpr const char* kCacheFile = "cache/WebColorTab.dat";
    // A palette file holds a header and at most 256 colours (about 1 KiB); a
    // larger one is refused unread.
    static constexpr std::uint64_t kMaxFileSize = 64 * 1024;
    // The table file: two compact integers and the body.
    static constexpr std::uint64_t kMaxCacheFileSize = PaletteLookupTable::kBodyBytes + 64;

    // The built-in "Web" palette.
    IPalette();
    // A copy without a lookup table.
    IPalette(const IPalette& other);
    IPalette& operator=(const IPalette&) = delete;
    // The colours given, in order (at most 256 are kept); the rest are 0.
    IPalette(TWString name, std::initializer_list<std::uint32_t> colours);
    ~IPalette() override;

    const TWString& name() const { return m_name; }
    std::int32_t count() const { return m_count; }
    // The colour of an index; an index the palette does not hold gives 0.
    std::uint32_t entry(std::int32_t index) const
    {
        return index >= 0 && index < kMaxColours ? m_colours[static_cast<std::size_t>(index)] : 0u;
    }
    void setEntry(std::int32_t index, std::uint32_t colour);
    const std::uint32_t* colours() const { return m_colours.data(); }
    std::int32_t sourceKind() const { return m_sourceKind; }
    std::uint32_t revision() const { return m_revision; }
    std::int64_t stamp() const { return m_stamp; }
    const PaletteLookupTable* lookupTable() const { return m_lookupTable.get(); }

    // Exchanges bytes 0 and 2 of the colours in use.
    void swapRedBlue();
    // Makes the lookup table when there is none: from the cache file when that
    // holds this palette's table, else computed (and, for the built-in table,
    // written to the cache file). Never throws.
    void buildLookupTable();
    // The revision now held; reads the file unless it was read at that revision.
    std::uint32_t load(const TWString& name, std::uint32_t wantedRevision);
    // Reads the palette file (two attempts); its revision, or 0.
    std::uint32_t readCache(const TWString& name, std::uint32_t wantedRevision);
    // Reads a palette file's bytes and takes them only when all were read;
    // throws IException 4101 on a wrong signature, version or colour count.
    void readFrom(std::string bytes);

    static CountedPointer<IPalette> getDefault();
    // The shared palette of the name; revision comes back as the revision held.
    static CountedPointer<IPalette> getNamed(const TWString& name, std::uint32_t& revision);

private:
    TWString m_name;
    std::int32_t m_count = 0;
    std::array<std::uint32_t, kMaxColours> m_colours{};
    std::unique_ptr<PaletteLookupTable> m_lookupTable;
    std::int32_t m_sourceKind = kSourceBuiltIn;
    std::uint32_t m_revision = 1;
    std::int64_t m_stamp = 0;
    bool m_named = false;
};

} // namespace TW
