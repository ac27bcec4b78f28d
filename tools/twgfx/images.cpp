// twgfx commands on palettes, cached image files and the software blitters:
//
//   twgfx palette-png [--default] OUT.png
//       the built-in "Web" palette (or the shared default, in its byte order) as a 16x16 PNG, one pixel an index
//   twgfx palette-lut
//       builds the default palette's lookup table, which writes cache/WebColorTab.dat in the working folder
//   twgfx cach-from-png [--argb|--rgba32|--raw8|--rle8|--rle-alpha] IN.png OUT
//       a cached image file from a PNG: uncoded 32-bit (--argb and --rgba32 alike, alpha kept), plain 8-bit, coded 8-bit or coded with alpha; indexed
//       kinds are quantised against the shared default palette (index 0 stands for transparent pixels)
//   twgfx blit --store DIR --image NAME --canvas WxH [--format 16|17|8|1] [--clear 0xAARRGGBB] --png OUT
//              [--dst L,T,R,B] [--src L,T,R,B] [--opacity N] [--mirror] [--flip] [--hfill M] [--vfill M]
//       draws the image of a folder read as a store onto a memory canvas with the blitter of its format
//   twgfx scan --triangle X,Y:X,Y:X,Y[:X,Y...] --texture WxH --coverage
//       fills the polygon with the 32-bit scan converter (texture wrapped) and prints the pixels it covered,
//       row by row: "ROW:FIRST-LAST" (or "ROW:COLUMN"), runs separated by spaces
#include "TwgfxCommands.h"

#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "foundation/MemStorage.h"
#include "graphics/PolygonScanConverter.h"
#include "graphics/SoftwareBlitters.h"
#include "graphics/TWImage.h"
#include "support/GraphicsDoubles.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace TW;

// Straight-alpha 0xAARRGGBB words from a premultiplied Cairo surface.
bool readPng(const std::string& path, std::int32_t& w, std::int32_t& h, std::vector<std::uint32_t>& pixels)
{
    // Cairo hands back a surface object even when the file can't be read, so the status has to be
    // asked for and the failed surface destroyed too. w, h and pixels are left untouched on that
    // path.
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return false;
    }
    w = cairo_image_surface_get_width(png);
    h = cairo_image_surface_get_height(png);
    // The decoded PNG may have another pixel format, so it is painted onto an ARGB32 surface and
    // the loop below needs to know one layout only.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, png, 0, 0);
    // SOURCE copies colour and alpha as they are, where the default operator would blend them over
    // the new surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    pixels.resize(std::size_t(w) * std::size_t(h));
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t p;
            // Rows are found by the stride, which may exceed four bytes a pixel times the width.
            // Each pixel is one 32-bit word in the machine's own byte order, so alpha is the top
            // byte whatever that order is.
            std::memcpy(&p, data + std::size_t(y) * std::size_t(stride) + 4 * std::size_t(x), 4);
            const std::uint32_t a = p >> 24;
            std::uint32_t out = 0;
            // Alpha 0 would divide by zero and has no colour to recover, so such a pixel becomes
            // plain 0. Otherwise each channel is scaled back with rounding: alpha 128 and stored
            // 64 give (64 * 255 + 64) / 128 = 128. The cap at 255 keeps a channel larger than its
            // alpha from spilling into its neighbour.
            if (a) {
                const auto un = [&](int shift) { return std::min<std::uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a); };
                out = (a << 24) | (un(16) << 16) | (un(8) << 8) | un(0);
            }
            pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = out;
        }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(png);
    return true;
}

// Straight-alpha words written opaque-aware as a PNG.
bool writePng(const std::string& path, std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& pixels)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            const std::uint32_t a = p >> 24;
            // Adding 127 rounds the division by 255: channel 128 at alpha 128 gives (16384 + 127)
            // / 255 = 64. At alpha 255 a channel comes out unchanged.
            const auto pre = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255; };
            const std::uint32_t out = (a << 24) | (pre(16) << 16) | (pre(8) << 8) | pre(0);
            std::memcpy(data + std::size_t(y) * std::size_t(stride) + 4 * std::size_t(x), &out, 4);
        }
    // The pixels were written behind Cairo's back, so it must be told before it reads them for the
    // PNG.
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// Nearest index 1-255 of the default palette by squared channel distance.
class Quantiser {
public:
    Quantiser() : m_palette(IPalette::getDefault()) { }
    std::uint8_t index(std::uint32_t colour)
    {
        // Alpha plays no part in the match, so pixels that differ only in alpha share one cache
        // entry.
        const std::uint32_t rgb = colour & 0xFFFFFFu;
        const auto it = m_cache.find(rgb);
        if (it != m_cache.end())
            return it->second;
        int best = 1;
        // A negative value means that no entry has been measured yet, so entry 1 is taken first
        // whatever its distance.
        long bestDistance = -1;
        for (int i = 1; i < 256; ++i) {
            const std::uint32_t c = m_palette->entry(i);
            long d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const long diff = long((c >> shift) & 0xFF) - long((rgb >> shift) & 0xFF);
                d += diff * diff;
            }
            // The strict comparison keeps the lowest index when two entries are equally near.
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return m_cache[rgb] = std::uint8_t(best);
    }

private:
    CountedPointer<IPalette> m_palette;
    std::map<std::uint32_t, std::uint8_t> m_cache;
};

// A storage is made for each number, so the buffer appended to out holds that number and nothing
// from an earlier call.
void putCompactU(std::string& out, std::uint32_t v)
{
    MemStorage s(true);
    s.writeCompactUInt(v);
    out += s.buffer();
}

// Appends four bytes, highest first, whatever the machine's byte order: 0x10003 becomes 00 01 00
// 03.
void putU32BE(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

// One quantised pixel. cachFromPng gives transparent pixels index 0 and alpha 255, so they compare
// equal and form runs. Equality includes alpha, so a run ends where the alpha changes even if the
// index does not.
struct Px {
    std::uint8_t index;
    std::uint8_t alpha; // 255: no alpha byte
    bool operator==(const Px& o) const { return index == o.index && alpha == o.alpha; }
};

// One row in segments; modeCoded adds alpha bytes in mode 255 (the mode byte
// goes before the image's first segment when withAlpha).
void encodeRow(std::string& out, const std::vector<Px>& row, bool modeCoded, bool withAlpha, bool& modeWritten)
{
    const std::size_t w = row.size();
    // In mode coding a count above 250 where a run starts would read as a mode.
    const std::size_t maxRun = modeCoded ? 250 : 255;
    std::size_t x = 0;
    while (x < w) {
        std::size_t run = 1;
        while (x + run < w && run < maxRun && row[x + run] == row[x])
            ++run;
        // One or two equal opaque pixels are cheaper as literals, so the run is dropped and they
        // are picked up below. Transparent pixels stay a run at any length.
        if (run < 3 && row[x].index != 0)
            run = 0;
        std::size_t lit = 0;
        const std::size_t start = x + run;
        // Literals are gathered up to 255, the most a count byte can hold.
        while (start + lit < w && lit < 255) {
            const std::size_t at = start + lit;
            // Three equal pixels are worth a run, so the literals stop in front of them and the
            // next segment starts there.
            if (at + 2 < w && row[at] == row[at + 1] && row[at] == row[at + 2])
                break;
            // A transparent pixel ends the literals so that it can open a run of its own. Directly
            // after a run, with no literal gathered yet, it is still taken as a literal.
            if (row[at].index == 0 && lit > 0)
                break;
            if (row[at].index == 0 && lit == 0 && run == 0)
                break;
            ++lit;
        }
        if (run == 0 && lit == 0) {
            run = 1; // a lone transparent pixel
            while (x + run < w && run < maxRun && row[x + run] == row[x])
                ++run;
        }
        // The mode byte is written once for the whole image, so the caller must pass the same
        // modeWritten for every row.
        if (modeCoded && withAlpha && !modeWritten) {
            out += char(255);
            modeWritten = true;
        }
        out += char(run);
        if (run > 0 || !modeCoded) {
            out += char(run > 0 ? row[x].index : 0);
            // A transparent run carries no alpha byte. With alpha on, four pixels of index 7 and
            // alpha 128 at the image's start are written 255 4 7 128 0.
            if (modeCoded && withAlpha && run > 0 && row[x].index != 0)
                out += char(row[x].alpha);
        }
        const std::size_t litStart = x + run;
        out += char(lit);
        for (std::size_t i = 0; i < lit; ++i) {
            out += char(row[litStart + i].index);
            // Unlike a run, a literal has its alpha byte even when its index is 0, so literals
            // keep a fixed size of two bytes here.
            if (modeCoded && withAlpha)
                out += char(row[litStart + i].alpha);
        }
        x = litStart + lit;
    }
}

// When several kinds are given the last one counts. An unknown option is taken for a path, so it
// normally ends in the error about the number of paths.
int cachFromPng(int argc, char** argv)
{
    std::string kind = "--rle-alpha";
    std::vector<std::string> paths;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rgba32")
            kind = "--argb";
        else if (a == "--argb" || a == "--raw8" || a == "--rle8" || a == "--rle-alpha")
            kind = a;
        else
            paths.push_back(a);
    }
    if (paths.size() != 2)
        return twgfxBadArgument("cach-from-png needs IN.png and OUT");
    std::int32_t w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    if (!readPng(paths[0], w, h, pixels))
        return twgfxFail("cannot read " + paths[0]);

    std::string data;
    std::uint32_t formatVersion = 0x10003;
    std::int8_t bpp = 8;
    bool rle = true;
    if (kind == "--argb") {
        bpp = 32;
        rle = false;
        // Lowest byte first, so 0x80112233 is stored as 33 22 11 80. The alpha is straight, as
        // readPng returns it.
        for (std::uint32_t p : pixels)
            for (int shift = 0; shift < 32; shift += 8)
                data += char((p >> shift) & 0xFF);
    } else {
        Quantiser q;
        const bool modeCoded = kind == "--rle-alpha";
        if (modeCoded)
            formatVersion = 0x10004;
        rle = kind != "--raw8";
        bool withAlpha = false;
        // All rows are quantised before one is encoded, because withAlpha must be known for the
        // whole image when the first segment is written.
        std::vector<std::vector<Px>> rows(static_cast<std::size_t>(h), std::vector<Px>(static_cast<std::size_t>(w)));
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint32_t p = pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                const std::uint32_t a = p >> 24;
                Px px{0, 255};
                // With --rle-alpha a pixel of alpha 100 keeps its colour and its alpha. The other
                // indexed kinds have no partial alpha, so they cut at 128 and the same pixel
                // becomes transparent.
                if (modeCoded ? a != 0 : a >= 128)
                    px = {q.index(p), std::uint8_t(modeCoded ? a : 255)};
                // Alpha bytes are spent only if some visible pixel is partly transparent; an image
                // of fully opaque and fully clear pixels does without them.
                withAlpha = withAlpha || (px.index != 0 && px.alpha != 255);
                rows[std::size_t(y)][std::size_t(x)] = px;
            }
        bool modeWritten = false;
        for (const auto& row : rows)
            encodeRow(data, row, modeCoded, withAlpha, modeWritten);
    }
    std::string file;
    // The field order and widths are the file's layout: three big-endian words, compact width and
    // height, four single bytes, then the compact data length and the data. The length needs the
    // data finished, which is why the header is put together last.
    putU32BE(file, TWImage::kSignature);
    putU32BE(file, formatVersion);
    putU32BE(file, 1);
    putCompactU(file, std::uint32_t(w));
    putCompactU(file, std::uint32_t(h));
    file += char(0); // offsets 0, 0
    file += char(0);
    file += char(bpp);
    file += char(rle ? 1 : 0);
    putCompactU(file, std::uint32_t(data.size()));
    file += data;
    // The output is opened only now, so an unreadable PNG or a bad command line leaves an existing
    // file as it was.
    std::ofstream out(paths[1], std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
    return out ? 0 : twgfxFail("cannot write " + paths[1]);
}

int palettePng(int argc, char** argv)
{
    bool useDefault = false;
    std::string path;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--default") == 0)
            useDefault = true;
        else
            path = argv[i];
    }
    if (path.empty())
        return twgfxBadArgument("palette-png needs OUT.png");
    const CountedPointer<IPalette> palette = useDefault ? IPalette::getDefault() : makeCounted<IPalette>();
    std::vector<std::uint32_t> pixels(256);
    // Indices fill the picture row by row: index 17 is column 1 of row 1.
    for (int i = 0; i < 256; ++i)
        pixels[std::size_t(i)] = palette->entry(i);
    return writePng(path, 16, 16, pixels) ? 0 : twgfxFail("cannot write " + path);
}

int paletteLut()
{
    // This is the same shared palette that Quantiser and blit take their entries from.
    const CountedPointer<IPalette> palette = IPalette::getDefault();
    palette->buildLookupTable();
    std::printf("%s\n", IPalette::kCacheFile);
    return 0;
}

int blit(int argc, char** argv)
{
    std::string store, name, png;
    std::int32_t cw = 0, ch = 0, format = PixelFormat::kPix32, opacity = 255, hfill = 0, vfill = 0, flip = 0;
    std::uint32_t clear = 0xFF000000u;
    bool haveDst = false, haveSrc = false;
    IRect dst, src;
    std::vector<std::int32_t> v;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--store" && more) {
            store = argv[++i];
        } else if (a == "--image" && more) {
            name = argv[++i];
        } else if (a == "--png" && more) {
            png = argv[++i];
        } else if (a == "--canvas" && more && twgfxParseInts(argv[++i], 'x', 2, v, 0) && v[0] > 0 && v[1] > 0 &&
                   std::int64_t(v[0]) * v[1] <= (1 << 26)) {
            cw = v[0];
            ch = v[1];
        } else if (a == "--format" && more && twgfxParseInts(argv[++i], ',', 1, v, 0)) {
            format = v[0];
        } else if (a == "--clear" && more) {
            // A colour such as 0xFF000000 is above the largest signed 32-bit integer, so it is
            // read as unsigned here and not through twgfxParseInts.
            clear = std::uint32_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--opacity" && more && twgfxParseInts(argv[++i], ',', 1, v, 0)) {
            opacity = v[0];
        } else if (a == "--hfill" && more && twgfxParseInts(argv[++i], ',', 1, v, 0)) {
            hfill = v[0];
        } else if (a == "--vfill" && more && twgfxParseInts(argv[++i], ',', 1, v, 0)) {
            vfill = v[0];
        } else if (a == "--mirror") {
            // Mirror is bit 1 and flip is bit 2, so both together give 3.
            flip |= 1;
        } else if (a == "--flip") {
            flip |= 2;
        } else if (a == "--dst" && more && twgfxParseInts(argv[++i], ',', 4, v, 0)) {
            dst = {v[0], v[1], v[2], v[3]};
            haveDst = true;
        } else if (a == "--src" && more && twgfxParseInts(argv[++i], ',', 4, v, 0)) {
            src = {v[0], v[1], v[2], v[3]};
            haveSrc = true;
        } else {
            return twgfxBadArgument("blit: bad argument " + a);
        }
    }
    // An accepted canvas has positive sides, so a width of 0 means that --canvas was not given.
    if (store.empty() || name.empty() || png.empty() || cw == 0)
        return twgfxBadArgument("blit needs --store, --image, --canvas and --png");
    // The folder has to be on the store path before the image is asked for by name.
    AssetStore::addStoreToPath(makeCounted<ASFileSystem>(store.c_str(), 1000), AssetStore::DefaultPath);
    std::uint32_t version = 0;
    const CountedPointer<TWImage> image = IImageCache::Get(name.c_str(), version);
    if (image->width() == 0)
        return twgfxFail("no image read from " + name);
    CountedPointer<APrimitiveRendererBlitter> blitter = createSoftwareBlitter(format);
    if (!blitter)
        return twgfxFail("no blitter for format " + std::to_string(format));
    auto canvas = makeCounted<TWTest::TestCanvas>();
    // The canvas must have the same format the blitter was created for; it is also what decides
    // how the pixels are read back below.
    canvas->allocate(cw, ch, format);
    if (format == PixelFormat::kPixPalette8)
        canvas->setPalette(IPalette::getDefault());
    if (!blitter->attachTarget(canvas.get()))
        return twgfxFail("the blitter refuses the canvas");
    // The whole canvas is cleared before this command sets opacity, flips and fill modes, so those
    // settings belong to the image's drawing only.
    blitter->fillRect(clear, {0, 0, cw, ch});
    if (!haveSrc)
        src = {0, 0, image->width(), image->height()};
    // The source must be settled first, since the default destination is its size placed at the
    // origin: a source of 10,20,40,60 is drawn to 0,0,30,40.
    if (!haveDst)
        dst = {0, 0, src.right - src.left, src.bottom - src.top};
    blitter->setOpacity(opacity);
    blitter->flipFlags = flip;
    blitter->horizontalFillMode = hfill;
    blitter->verticalFillMode = vfill;
    // Coded and uncoded pixels need different entry points, so the image's own flag picks the
    // call.
    const bool drawn = image->rleCoded() ? blitter->drawCompressedImage(dst, image.get(), src)
                                         : blitter->drawImage(dst, image.get(), src);
    // This is a notice and not an error: the canvas is still written and the exit code does not
    // change.
    if (!drawn)
        std::fprintf(stderr, "twgfx: nothing drawn\n");

    std::vector<std::uint32_t> out(std::size_t(cw) * std::size_t(ch));
    // Pixel i is read at i, 3 * i or 4 * i bytes, so the canvas rows must follow each other
    // without padding. A format other than 8-bit and 24-bit is read as four bytes a pixel.
    const std::uint8_t* p = canvas->lockPixels();
    const CountedPointer<IPalette> palette = IPalette::getDefault();
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t c = 0;
        // The canvas was given the default palette above, so the same palette turns its indices
        // back into colours.
        if (format == PixelFormat::kPixPalette8)
            c = palette->entry(p[i]);
        else if (format == PixelFormat::kPix24)
            c = std::uint32_t(p[3 * i]) | std::uint32_t(p[3 * i + 1]) << 8 | std::uint32_t(p[3 * i + 2]) << 16;
        else
            std::memcpy(&c, p + 4 * i, 4);
        // Full alpha also makes writePng's premultiplication leave the colours alone. A clear
        // colour of 0x00112233 therefore shows as opaque 0x112233.
        out[i] = c | 0xFF000000u; // an opaque render
    }
    return writePng(png, cw, ch, out) ? 0 : twgfxFail("cannot write " + png);
}

int scan(int argc, char** argv)
{
    std::vector<TexturedVertex> vertices;
    std::int32_t tw = 0, th = 0;
    bool coverage = false;
    std::vector<std::int32_t> v;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--triangle" && more) {
            std::string points = argv[++i];
            std::size_t start = 0;
            // Each pass reads one X,Y pair up to the next colon. A trailing colon leaves an empty
            // pair, which fails at the missing comma. Points of a repeated --triangle are added to
            // the same polygon.
            while (true) {
                const std::size_t colon = points.find(':', start);
                const std::string one = points.substr(start, colon == std::string::npos ? colon : colon - start);
                char* end = nullptr;
                TexturedVertex p;
                p.x = std::strtof(one.c_str(), &end);
                if (!end || *end != ',')
                    return twgfxBadArgument("--triangle wants X,Y:X,Y:X,Y");
                const char* second = end + 1;
                p.y = std::strtof(second, &end);
                // Both a missing second number and text after it are refused.
                if (end == second || *end != '\0')
                    return twgfxBadArgument("--triangle wants X,Y:X,Y:X,Y");
                vertices.push_back(p);
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
        } else if (a == "--texture" && more && twgfxParseInts(argv[++i], 'x', 2, v, 0) && v[0] > 0 && v[1] > 0 &&
                   std::int64_t(v[0]) * v[1] <= (1 << 24)) {
            tw = v[0];
            th = v[1];
        } else if (a == "--coverage") {
            coverage = true;
        } else {
            return twgfxBadArgument("scan: bad argument " + a);
        }
    }
    if (vertices.empty() || tw == 0 || !coverage)
        return twgfxBadArgument("scan needs --triangle, --texture and --coverage");
    float right = 1.0f, bottom = 1.0f;
    for (TexturedVertex& p : vertices) {
        // Written as a negated range so that NaN, which strtof accepts and which fails every
        // comparison, is refused along with infinities and values outside.
        if (!(p.x >= 0 && p.y >= 0 && p.x < 4096 && p.y < 4096))
            return twgfxBadArgument("scan: vertices lie in 0 to 4096");
        // The canvas reaches one past the largest coordinate: 10.5 gives 11.5, cut to 11 columns,
        // 0 to 10. The start value of 1 and the limit above keep its sides within 1 to 4096.
        right = std::max(right, p.x + 1);
        bottom = std::max(bottom, p.y + 1);
        // Dividing by the texture's size maps one texel to one pixel. At x 96 a 64 wide texture
        // gets u 1.5, which is where wrapping comes in.
        p.u = p.x / float(tw);
        p.v = p.y / float(th);
    }
    auto texture = makeCounted<TWTest::TestCanvas>();
    texture->allocate(tw, th, PixelFormat::kPix32);
    // The texture is white and opaque throughout, so no texel is 0 and a pixel copied from it can
    // be told from an untouched zero one.
    texture->clear(0xFFFFFFFFu);
    auto canvas = makeCounted<TWTest::TestCanvas>();
    const auto cw = std::int32_t(right), ch = std::int32_t(bottom);
    canvas->allocate(cw, ch, PixelFormat::kPix32);
    // The state is given plain pointers, so canvas and texture must stay alive until the scan
    // conversion has returned.
    ScanConvertState state;
    state.clip = {0, 0, cw, ch};
    state.target = canvas.get();
    state.texturedFill = true;
    state.source = texture.get();
    state.horizontalFillMode = state.verticalFillMode = 2;
    PolygonScanConverter::scanConvert32(state, std::int32_t(vertices.size()), vertices.data());
    std::string out;
    for (std::int32_t y = 0; y < ch; ++y) {
        // The body moves x itself, by one over an empty pixel or past the end of a run.
        for (std::int32_t x = 0; x < cw;) {
            if (canvas->getPixel(x, y) == 0) {
                ++x;
                continue;
            }
            std::int32_t last = x;
            while (last + 1 < cw && canvas->getPixel(last + 1, y) != 0)
                ++last;
            // The row number is repeated for each run: columns 3 to 5 and 9 of row 5 print as
            // "5:3-5 5:9". If nothing was covered, the output is an empty line.
            out += (out.empty() ? "" : " ") + std::to_string(y) + ":" + std::to_string(x);
            if (last > x)
                out += "-" + std::to_string(last);
            x = last + 1;
        }
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

} // namespace

// argv must start after the command's name, because the handlers read their options from index 0.
// They return 0 or the code of twgfxFail or twgfxBadArgument, so -1 stays free to tell the caller
// to look elsewhere. A new command needs its branch before the final return.
int twgfxImageCommand(const char* command, int argc, char** argv)
{
    if (std::strcmp(command, "palette-png") == 0)
        return palettePng(argc, argv);
    if (std::strcmp(command, "palette-lut") == 0)
        return paletteLut();
    if (std::strcmp(command, "cach-from-png") == 0)
        return cachFromPng(argc, argv);
    if (std::strcmp(command, "blit") == 0)
        return blit(argc, argv);
    if (std::strcmp(command, "scan") == 0)
        return scan(argc, argv);
    return -1;
}
