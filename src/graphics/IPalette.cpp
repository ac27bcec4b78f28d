/*
 * Colour tables are built in, given as a list or read from palette files, and each can get a
 * precomputed map from colour to nearest index. A load runs from load() through readCache() to
 * readFrom(), which replaces the table only after the bytes have parsed and then drops the lookup
 * table made from the old colours. buildLookupTable() therefore has to run again after a load.
 * Named palettes are shared through a process-wide map of plain pointers, which the destructor
 * keeps free of dead entries.
 */
#include "graphics/IPalette.h"

#include "assets/IAssetDesc.h"
#include "foundation/AppLog.h"
#include "foundation/FileSizeLimit.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "graphics/AssetBytes.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace TW {

namespace {

constexpr int kCorrupt = 4101;

// The built-in table with red in bits 0-7 and blue in bits 16-23.
std::array<std::uint32_t, 256> makeWebTable()
{
    std::array<std::uint32_t, 256> t{};
    const auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255u) {
        return (a << 24) | (b << 16) | (g << 8) | r;
    };
    // Index 0 is the only entry with alpha 0.
    t[0] = rgb(0, 0, 0, 0);
    const std::uint32_t low[9][3] = {{128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},    {128, 0, 128},
                                     {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    for (int i = 0; i < 9; ++i)
        t[std::size_t(i + 1)] = rgb(low[i][0], low[i][1], low[i][2]);
    // A 6 x 6 x 6 colour cube in steps of 51, without its last member, black. n = 0 puts white at
    // index 10; n = 214 puts (0, 0, 51) at index 224.
    for (std::uint32_t n = 0; n < 215; ++n)
        t[n + 10] = rgb(255 - 51 * (n / 36), 255 - 51 * ((n / 6) % 6), 255 - 51 * (n % 6));
    // Fills the gap between the cube and the ten fixed colours at 246 to 255.
    for (std::size_t i = 225; i <= 245; ++i)
        t[i] = rgb(1, 0, 0);
    const std::uint32_t high[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                       {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 10; ++i)
        t[std::size_t(i + 246)] = rgb(high[i][0], high[i][1], high[i][2]);
    return t;
}

std::uint32_t swapBytes02(std::uint32_t c)
{
    // Alpha and green stay in place: 0xFF112233 becomes 0xFF332211.
    return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

// Holds no references: a palette takes its own entry out when it goes.
std::map<TWString, IPalette*>& namedPalettes()
{
    static std::map<TWString, IPalette*> palettes;
    return palettes;
}

std::string decimal(std::uint32_t v)
{
    return std::to_string(v);
}

} // namespace

std::uint8_t nearestColourIndex(const std::uint32_t* colours, std::int32_t count, std::uint32_t colour)
{
    const int c0 = int(colour & 0xFF), c1 = int((colour >> 8) & 0xFF), c2 = int((colour >> 16) & 0xFF);
    int best = 0;
    // -1 means no candidate yet, so the first colour is taken whatever its distance. The strict
    // comparison below then keeps the lowest index among equals.
    long bestDistance = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t c = colours[i];
        const int d0 = int(c & 0xFF) - c0;
        const int d1 = int((c >> 8) & 0xFF) - c1;
        const int d2 = int((c >> 16) & 0xFF) - c2;
        const long d = long(d0) * d0 + long(d1) * d1 + long(d2) * d2;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

void PaletteLookupTable::compute()
{
    // count is a public field that read() can set to any value, so it is bounded before it indexes
    // the arrays.
    const std::int32_t n = std::clamp(count, 0, 256);
    for (std::int32_t i = 0; i < n; ++i)
        keys[std::size_t(i)] = static_cast<std::uint16_t>(colourKey15(colours[std::size_t(i)]));
    // Each of the 32768 keys is compared with up to 256 colours, about 8.4 million distances,
    // which is the work a usable cache file saves.
    for (std::uint32_t k = 0; k < kInverseSize; ++k) {
        // The key's colour: each five-bit channel at the bottom of its range.
        const std::uint32_t c0 = ((k >> 10) & 31u) * 8, c1 = ((k >> 5) & 31u) * 8, c2 = (k & 31u) * 8;
        inverse[k] = nearestColourIndex(colours.data(), n, c0 | c1 << 8 | c2 << 16);
    }
}

void PaletteLookupTable::write(Storage& out) const
{
    // read() steps over this number; buildLookupTable() judges a cached table by its count and
    // colours instead.
    out.writeCompactInt(0x574542);
    out.writeCompactInt(count);
    // All 256 entries are written whatever count says, lowest byte first, so the layout has a
    // fixed size after the two compact integers and does not depend on the machine's byte order.
    for (std::uint32_t c : colours) {
        const unsigned char b[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                    static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
        out.write(b, 4);
    }
    for (std::uint16_t k : keys) {
        const unsigned char b[2] = {static_cast<unsigned char>(k), static_cast<unsigned char>(k >> 8)};
        out.write(b, 2);
    }
    out.write(inverse.data(), inverse.size());
}

void PaletteLookupTable::read(Storage& in)
{
    (void)in.readCompactInt();
    // The fields are filled as the bytes arrive, so a table whose read throws is left half changed
    // and must be discarded.
    count = in.readCompactInt();
    unsigned char b[1024];
    in.read(b, 1024);
    for (std::size_t i = 0; i < 256; ++i)
        colours[i] = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 | std::uint32_t(b[4 * i + 2]) << 16 |
            std::uint32_t(b[4 * i + 3]) << 24;
    // The first 512 bytes of the buffer are used again, now for 256 two-byte keys.
    in.read(b, 512);
    for (std::size_t i = 0; i < 256; ++i)
        keys[i] = static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
    in.read(inverse.data(), inverse.size());
}

IPalette::IPalette() : m_name("Web"), m_count(kMaxColours), m_colours(makeWebTable())
{
    // makeWebTable() puts red in the low byte; this brings the table to 0xAARRGGBB. m_count is
    // already 256 here, so every entry is swapped.
    swapRedBlue();
}

// m_named stays false as well, because the map of named palettes points at the original and not at
// the copy.
IPalette::IPalette(const IPalette& other)
    : CountedBody(other), m_name(other.m_name), m_count(other.m_count), m_colours(other.m_colours),
      m_sourceKind(other.m_sourceKind), m_revision(other.m_revision), m_stamp(other.m_stamp)
{
}

IPalette::IPalette(TWString name, std::initializer_list<std::uint32_t> colours) : m_name(std::move(name))
{
    // m_count starts at 0 and doubles as the write position.
    for (std::uint32_t c : colours) {
        if (m_count == kMaxColours)
            break;
        m_colours[static_cast<std::size_t>(m_count++)] = c;
    }
}

IPalette::~IPalette()
{
    if (m_named) {
        auto& palettes = namedPalettes();
        // The search goes by pointer and not by name, since load() can change m_name after the
        // palette was entered under another key.
        for (auto it = palettes.begin(); it != palettes.end(); ++it)
            if (it->second == this) {
                palettes.erase(it);
                break;
            }
    }
}

void IPalette::setEntry(std::int32_t index, std::uint32_t colour)
{
    if (index < 0 || index >= kMaxColours)
        return;
    m_colours[static_cast<std::size_t>(index)] = colour;
    // Writing past the end extends the palette: with 10 colours, setting index 20 makes the count
    // 21, and entries 10 to 19 keep what they held.
    if (index >= m_count)
        m_count = index + 1;
}

void IPalette::swapRedBlue()
{
    // Two calls in a row restore the table, which getDefault() relies on.
    for (std::int32_t i = 0; i < m_count; ++i)
        m_colours[std::size_t(i)] = swapBytes02(m_colours[std::size_t(i)]);
}

void IPalette::buildLookupTable()
{
    if (m_lookupTable)
        return;
    auto table = std::make_unique<PaletteLookupTable>();
    table->count = m_count;
    table->colours = m_colours;
    bool fromFile = false;
    try {
        std::error_code sizeError;
        // The error_code overload reports a missing file through sizeError instead of throwing.
        const std::uintmax_t size = std::filesystem::file_size(kCacheFile, sizeError);
        // A file larger than a table is not read: the table is made anew.
        std::ifstream in;
        if (!sizeError && size <= kMaxCacheFileSize)
            in.open(kCacheFile, std::ios::binary);
        // A stream that was never opened also tests true here. It yields no bytes, so
        // cached.read() throws IException and the table is computed below.
        if (in) {
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            MemStorage storage(bytes, false);
            // Read into a separate object, so a file that ends early cannot leave parts of itself
            // in table.
            PaletteLookupTable cached;
            cached.read(storage);
            // Only a table made from exactly these colours stands for this palette.
            fromFile = cached.count == m_count && cached.colours == m_colours;
            if (fromFile)
                *table = cached;
        }
    } catch (const IException&) {
        fromFile = false;
    }
    if (!fromFile) {
        table->compute();
        // Palettes made from a colour list carry kSourceBuiltIn too, so the name is checked as
        // well before the shared cache file is overwritten.
        if (m_sourceKind == kSourceBuiltIn && m_name == "Web") {
            std::error_code ec;
            // A failure is ignored on purpose of ec: if the directory is absent the open below
            // fails, and the computed table is used without being stored.
            std::filesystem::create_directories(std::filesystem::path(kCacheFile).parent_path(), ec);
            MemStorage out(true);
            table->write(out);
            std::ofstream file(kCacheFile, std::ios::binary | std::ios::trunc);
            if (file)
                file.write(out.buffer().data(), std::streamsize(out.buffer().size()));
        }
    }
    m_lookupTable = std::move(table);
}

std::uint32_t IPalette::load(const TWString& name, std::uint32_t wantedRevision)
{
    // A fresh palette already has revision 1, so the source kind is tested too; otherwise a first
    // load of revision 1 would return without reading.
    if (m_sourceKind == kSourceFile && m_revision >= wantedRevision)
        return m_revision;
    m_sourceKind = kSourceFile;
    if (name.empty())
        return 0;
    m_name = name;
    return readCache(name, wantedRevision);
}

void IPalette::readFrom(std::string bytes)
{
    MemStorage in(std::move(bytes), false);
    if (in.readUInt32BE() != kSignature)
        throw IException(kCorrupt, "IPalette::readCache: filesig is wrong.");
    const std::uint32_t version = in.readUInt32BE();
    if (version > kMaxVersion)
        throw IException(kCorrupt, "IPalette::readCache: version is wrong.");
    const std::uint32_t revision = in.readUInt32BE();
    // Versions other than the two tested below carry no stamp field, and the present stamp is
    // kept.
    std::int64_t stamp = m_stamp;
    // This version stores the stamp as eight bytes, lowest first; the next one stores it as a
    // compact integer.
    if (version == 0x00010001) {
        unsigned char b[8];
        in.read(b, 8);
        stamp = 0;
        for (int i = 0; i < 8; ++i)
            stamp |= std::int64_t(b[i]) << (8 * i);
    } else if (version == 0x00010002) {
        stamp = in.readCompactInt64();
    }
    const std::int32_t count = in.readCompactInt();
    // This check also bounds the read below: 256 colours need exactly the 1024 bytes of the
    // buffer.
    if (count < 0 || count > kMaxColours)
        throw IException(kCorrupt, "IPalette::readCache: colour count is wrong.");
    // Starts from the present table, so entries past the new count keep their old colours.
    std::array<std::uint32_t, kMaxColours> colours = m_colours;
    unsigned char b[4 * kMaxColours];
    in.read(b, 4 * std::size_t(count));
    for (std::size_t i = 0; i < std::size_t(count); ++i)
        colours[i] = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 | std::uint32_t(b[4 * i + 2]) << 16 |
            std::uint32_t(b[4 * i + 3]) << 24;
    // Nothing below can fail halfway through parsing: all reads are done, and an exception earlier
    // leaves the palette as it was.
    m_revision = revision;
    m_stamp = stamp;
    m_count = count;
    m_colours = colours;
    // The table belonged to the old colours. Pointers obtained from lookupTable() end here.
    m_lookupTable.reset();
}

std::uint32_t IPalette::readCache(const TWString& name, std::uint32_t wantedRevision)
{
    // The second attempt happens only when the first one threw IException and fetchFile() then
    // reported success. Absent bytes and other exceptions give 0 at once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            std::optional<std::string> bytes =
                readAssetBytes(FileRef(name, std::int32_t(wantedRevision)), kMaxFileSize, "palette");
            if (!bytes)
                return 0;
            readFrom(std::move(*bytes));
            return m_revision;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "RT", "IPalette", "readCache",
                   "Corrupt Palette: " << name << " (" << decimal(wantedRevision) << "). Caught " << e);
            // A file too large to be a palette would come again as large.
            if (attempt == 1 && e.code() != ErrorCode::FileTooLarge &&
                IAssetDesc::fetchFile(FileRef(name, std::int32_t(wantedRevision)))) {
                TW_LOG(LogLevel::Note, "RT", "IPalette", "readCache",
                       "Attempting to read new Palette: " << name << " (" << decimal(wantedRevision) << ")");
                continue;
            }
            return 0;
        } catch (...) {
            TW_LOG(LogLevel::Critical, "RT", "IPalette", "readCache",
                   "Caught unknown exception: " << name << " (" << decimal(wantedRevision) << ").");
            return 0;
        }
    }
    return 0;
}

CountedPointer<IPalette> IPalette::getDefault()
{
    // Built once, on the first call, and held by this static pointer, so the colours stay valid
    // for callers that keep only their address.
    static const CountedPointer<IPalette> palette = [] {
        auto p = CountedPointer<IPalette>::adopt(new IPalette());
        // The shared default keeps the built-in table's byte order.
        p->swapRedBlue();
        return p;
    }();
    return palette;
}

CountedPointer<IPalette> IPalette::getNamed(const TWString& name, std::uint32_t& revision)
{
    auto& palettes = namedPalettes();
    const auto it = palettes.find(name);
    if (it == palettes.end()) {
        auto palette = CountedPointer<IPalette>::adopt(new IPalette());
        // A failed load is recorded as revision 0, while the palette keeps the built-in colours.
        palette->m_revision = palette->load(name, revision);
        revision = palette->m_revision;
        palette->m_named = true;
        // The map does not keep the palette alive; m_named makes the destructor remove this entry.
        palettes[name] = palette.get();
        return palette;
    }
    CountedPointer<IPalette> palette = CountedPointer<IPalette>::share(it->second);
    // Holding revision 3, a request for 2 is answered with 3, while a request for 5 goes to
    // load(). Revision 0 marks an earlier failure and is also passed on to load().
    if (palette->m_revision != 0 && palette->m_revision >= revision)
        revision = palette->m_revision;
    else
        revision = palette->load(name, revision);
    return palette;
}

} // namespace TW
