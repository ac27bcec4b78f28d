// twgfx's back-end commands: drawing on a real renderer manager's canvas, saving
// canvases, and the display's modes.
//
//   twgfx draw --engine NAME [--renderer-set NAME] --offscreen WxH [--format CODE] --commands FILE
//              --png OUT|--bmp OUT
//   twgfx canvas --engine NAME --size WxH --format CODE --bmp OUT [--rect L,T,R,B]
//   twgfx probe-modes
//
// The command file holds one drawing a line ('#' starts a comment):
//   pen COLOUR WIDTH [STYLE START_CAP END_CAP JOIN DASH_OFFSET]
//   brush COLOUR
//   line X1 Y1 X2 Y2 | framerect L T R B | fillrect L T R B
//   fillellipse L T R B | frameellipse L T R B
//   fillroundrect L T R B CORNER_W CORNER_H FLAGS | frameroundrect ...
//   fillpolygon X Y X Y ... | framepolygon CLOSED X Y X Y ...
//   path CLOSED FILL STROKE OPS V V ...   (FILL and STROKE 0 or 1: with the brush, the pen)
// Colours are 0xAARRGGBB in hex.
#include "TwgfxCommands.h"
#include "graphics/GraphicRendererRegistry.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IPalette.h"
#include "graphics/RendererManagers.h"
#include "graphics/VideoCard.h"
#include "platform/Desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace TW;

// The size is read as number, separator, number from one stream, and in.eof() rejects anything
// after the height: "640x480" passes, while "640x480a" and "640x480 " stop before the end and
// fail. Both sides must lie between 1 and kTwgfxMaxSide. On failure w and h may already have been
// changed, so callers go by the result.
bool parseSize(const std::string& text, std::int32_t& w, std::int32_t& h)
{
    char x = 0;
    std::istringstream in(text);
    return (in >> w >> x >> h) && x == 'x' && in.eof() && w > 0 && h > 0 && w <= kTwgfxMaxSide &&
        h <= kTwgfxMaxSide;
}

// The registry lives only for this call, while the manager it makes is returned and used
// afterwards. Callers test the result for null to catch a name that gives no manager.
CountedPointer<Tarnwick::ARendererManager> managerNamed(const std::string& name)
{
    GraphicRendererRegistry registry;
    return registry.createManager(name);
}

// One command line on the renderer; false for a line it cannot read.
bool runCommand(APrimitiveRenderer2d& r, const std::string& line)
{
    std::istringstream in(line);
    std::string op;
    // A blank line has no first word, so it counts as handled just like a comment. A '#' is looked
    // for only at the start of the first word.
    if (!(in >> op) || op[0] == '#')
        return true;
    // A token from the stream is never empty, so finding the terminator at end means that the
    // whole token was hex. strtoul in base 16 also takes a leading 0x, so "0xFF000080" and
    // "FF000080" give the same colour, and "FF00zz" fails.
    const auto colour = [&in](std::uint32_t& c) {
        std::string t;
        if (!(in >> t))
            return false;
        char* end = nullptr;
        c = static_cast<std::uint32_t>(std::strtoul(t.c_str(), &end, 16));
        return *end == '\0';
    };
    // The helpers below share this one buffer: floats and rest refill it, and points reads what
    // rest left there. Call points only after rest has succeeded.
    std::vector<float> v;
    const auto floats = [&in, &v](std::size_t n) {
        v.assign(n, 0.0f);
        for (float& f : v)
            if (!(in >> f))
                return false;
        return true;
    };
    // Takes numbers until extraction fails, then uses eof to tell a finished line from a bad
    // token: "1 2 3" ends at eof and succeeds, "1 2 x" stops at the x and fails. An empty
    // remainder succeeds with an empty buffer.
    const auto rest = [&in, &v] {
        v.clear();
        float f;
        while (in >> f)
            v.push_back(f);
        return in.eof();
    };
    // Pairs the numbers up as x and y. The cast drops fractions towards zero, so 3.9 becomes 3 and
    // -1.5 becomes -1, and an odd number left at the end has no partner and is dropped.
    const auto points = [&v] {
        std::vector<IPoint> p;
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
            p.push_back({static_cast<std::int32_t>(v[i]), static_cast<std::int32_t>(v[i + 1])});
        return p;
    };
    if (op == "pen") {
        IPenAttributes pen;
        int width = 1;
        if (!colour(pen.color) || !(in >> width))
            return false;
        // Only the colour and the width are required. When the line ends early, the remaining
        // extractions fail without touching their targets, so those fields keep the defaults of
        // IPenAttributes. The fields are positional: a dash offset can be given only after the
        // four values before it.
        pen.width = width;
        in >> pen.style >> pen.startCap >> pen.endCap >> pen.join >> pen.dashOffset;
        // The pen stays in the renderer between lines, and the brush likewise. Later drawing lines
        // take whatever was set last, so the order of lines in the command file matters.
        r.setPen(pen);
        return true;
    }
    if (op == "brush") {
        IBrushAttributes brush;
        if (!colour(brush.color))
            return false;
        r.setBrush(brush);
        return true;
    }
    if (op == "line" && floats(4)) {
        r.drawLine(v[0], v[1], v[2], v[3], nullptr);
        return true;
    }
    if (op == "framerect" && floats(4)) {
        r.frameRect(v[0], v[1], v[2], v[3], nullptr);
        return true;
    }
    if (op == "fillrect" && floats(4)) {
        r.fillRect(v[0], v[1], v[2], v[3], nullptr);
        return true;
    }
    if (op == "fillellipse" && floats(4)) {
        r.fillEllipse(v[0], v[1], v[2], v[3], r.currentBrush(), nullptr);
        return true;
    }
    if (op == "frameellipse" && floats(4)) {
        r.frameEllipse(v[0], v[1], v[2], v[3], r.currentPen(), nullptr);
        return true;
    }
    if ((op == "fillroundrect" || op == "frameroundrect") && floats(7)) {
        // The corner sizes and flags come in as floats with the other numbers and are cut to
        // integers here. "0 0 40 20 6 6 15" gives the rectangle 0,0,40,20, corners of 6 by 6 and
        // flags 15. A float holds whole numbers exactly up to 16777216, which bounds the flags
        // that arrive unchanged.
        const auto i = [](float f) { return static_cast<std::int32_t>(f); };
        if (op == "fillroundrect")
            r.fillRoundRect(v[0], v[1], v[2], v[3], i(v[4]), i(v[5]), std::uint32_t(i(v[6])), nullptr);
        else
            r.frameRoundRect(v[0], v[1], v[2], v[3], i(v[4]), i(v[5]), std::uint32_t(i(v[6])), nullptr);
        return true;
    }
    if (op == "fillpolygon" && rest()) {
        const std::vector<IPoint> p = points();
        r.fillPolygon(p.data(), static_cast<std::int32_t>(p.size()), r.currentBrush());
        return true;
    }
    // CLOSED has to be taken before rest, or it would become the first x and shift every pair by
    // one.
    if (op == "framepolygon") {
        int closed = 0;
        if (!(in >> closed) || !rest())
            return false;
        const std::vector<IPoint> p = points();
        const IPenAttributes pen = r.currentPen();
        r.framePolygon(p.data(), static_cast<std::int32_t>(p.size()), pen, closed != 0);
        return true;
    }
    if (op == "path") {
        int closed = 0, fill = 0, stroke = 0;
        std::string ops;
        if (!(in >> closed >> fill >> stroke >> ops) || !rest())
            return false;
        // Local copies give drawPath something to point at for the whole call. The path view
        // likewise points into v, so v must not be refilled before drawPath returns.
        const IPenAttributes pen = r.currentPen();
        const IBrushAttributes brush = r.currentBrush();
        // A null pen or brush stands for a part that was not asked for: "path 1 1 0 ..." passes
        // the brush and no pen.
        r.drawPath(GeoPathView{ops, v.data(), v.size()}, closed != 0, nullptr, stroke ? &pen : nullptr,
                   fill ? &brush : nullptr);
        return true;
    }
    return false;
}

} // namespace

int twgfxDraw(int argc, char** argv)
{
    std::string engine = "Skia", set, commands, png, bmp;
    std::int32_t width = 0, height = 0, format = PixelFormat::kPix32;
    // Arguments start after the command's name and are taken in name and value pairs. The loop
    // stops before an unpaired last argument, and the argc % 2 test further down turns that case
    // away. A size that parseSize refuses matches no other branch, so it ends as a bad argument.
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--engine")
            engine = value;
        else if (arg == "--offscreen" && parseSize(value, width, height))
            continue;
        else if (arg == "--commands")
            commands = value;
        else if (arg == "--renderer-set")
            set = value;
        else if (arg == "--format") {
            std::vector<std::int32_t> v;
            if (!twgfxParseInts(value.c_str(), ',', 1, v))
                return twgfxBadArgument("draw: --format wants a number");
            format = v[0];
        }
        else if (arg == "--png")
            png = value;
        else if (arg == "--bmp")
            bmp = value;
        else
            return twgfxBadArgument("draw: bad argument " + arg);
    }
    // The width is still 0 when no --offscreen was given. Comparing the two empty() results is
    // true when both or neither output is named, so exactly one of --png and --bmp gets through.
    if (argc % 2 || width <= 0 || commands.empty() || png.empty() == bmp.empty())
        return twgfxBadArgument("draw needs --engine, --offscreen, --commands and one of --png and --bmp");
    CountedPointer<Tarnwick::ARendererManager> manager = managerNamed(engine);
    if (!manager)
        return twgfxFail("draw: no renderer manager " + engine);
    std::unique_ptr<IArtistCommune> artist;
    CountedPointer<ACanvas> canvas;
    // Both calls return 0 for success. The same format goes to the artist and to the canvas, so
    // the renderers and the pixels agree.
    if (manager->createArtist(format, RendererKind::All, artist) != 0 ||
        manager->createCanvas(canvas, 1, 0, width, height, format, 0) != 0)
        return twgfxFail("draw: the canvas could not be made");
    // A palette canvas gets its colours before any line is drawn on it.
    if (format == PixelFormat::kPixPalette8)
        canvas->setPalette(IPalette::getDefault());
    if (!set.empty()) {
        // Another back-end's renderers on this manager's canvas.
        const RendererRegistration* record = GraphicRendererRegistry().find(set);
        if (!record || !record->createRenderers)
            return twgfxFail("draw: no renderer set " + set);
        std::vector<CountedPointer<APrimitiveRenderer>> renderers;
        record->createRenderers(format, RendererKind::All, renderers);
        // The replacement set goes in before get2dRenderer is called, so the renderer fetched
        // below is asked for after the swap.
        artist->setRenderers(renderers);
    }
    artist->setCanvas(canvas.get());
    APrimitiveRenderer2d* r = artist->get2dRenderer();
    if (!r)
        return twgfxFail("draw: " + engine + " has no 2D renderer yet");
    // The command file is opened before beginDraw, so an unreadable file ends the command before
    // any drawing starts.
    std::ifstream in(commands);
    if (!in)
        return twgfxFail("draw: cannot read " + commands);
    artist->beginDraw();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in the message is the one an
        // editor shows: a bad line after two comments is reported as 3.
        ++number;
        if (!runCommand(*r, line))
            return twgfxFail("draw: " + commands + ":" + std::to_string(number) + ": cannot read \"" + line + "\"");
    }
    artist->endDraw();
    // Only the path is passed to saveToFile, not which of the two options supplied it. The save
    // comes after endDraw so that the drawing is finished before the pixels are read.
    const std::string out = png.empty() ? bmp : png;
    if (!canvas->saveToFile(out))
        return twgfxFail("draw: cannot write " + out);
    return 0;
}

// Saves a canvas as createCanvas leaves it, with nothing drawn, which shows a back-end's storage
// and file writing on their own.
int twgfxCanvas(int argc, char** argv)
{
    std::string engine = "GDIPlus", bmp;
    std::int32_t width = 0, height = 0, format = PixelFormat::kPix32;
    bool hasRect = false;
    IRect rect;
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        // The --size branch below has an empty body because parseSize stores the result while the
        // condition is tested. A refused size runs on to the bad argument branch.
        if (arg == "--engine") {
            engine = value;
        } else if (arg == "--size" && parseSize(value, width, height)) {
        } else if (arg == "--format") {
            std::vector<std::int32_t> v;
            if (!twgfxParseInts(value.c_str(), ',', 1, v))
                return twgfxBadArgument("canvas: --format wants a number");
            format = v[0];
        } else if (arg == "--bmp") {
            bmp = value;
        } else if (arg == "--rect") {
            char c1 = 0, c2 = 0, c3 = 0;
            std::istringstream rin(value);
            // The separators are read as characters between the numbers and checked afterwards, so
            // "0;0;10;10" is refused even though all four numbers parse.
            if (!(rin >> rect.left >> c1 >> rect.top >> c2 >> rect.right >> c3 >> rect.bottom) || c1 != ',' ||
                c2 != ',' || c3 != ',')
                return twgfxBadArgument("canvas: --rect wants L,T,R,B");
            hasRect = true;
        } else {
            return twgfxBadArgument("canvas: bad argument " + arg);
        }
    }
    if (argc % 2 || width <= 0 || bmp.empty())
        return twgfxBadArgument("canvas needs --engine, --size, --format and --bmp");
    CountedPointer<Tarnwick::ARendererManager> manager = managerNamed(engine);
    CountedPointer<ACanvas> canvas;
    // The || keeps createCanvas from being called on a null manager. An unknown engine and a
    // failed canvas therefore share one message.
    if (!manager || manager->createCanvas(canvas, 1, 0, width, height, format, 0) != 0)
        return twgfxFail("canvas: the canvas could not be made");
    if (!canvas->saveToFile(bmp, hasRect ? &rect : nullptr))
        return twgfxFail("canvas: cannot write " + bmp);
    return 0;
}

int twgfxProbeModes(int, char**)
{
    // Video has to be running before the display layer is asked for its modes. The results go out
    // as key=value lines, with the two flags as 0 or 1.
    if (!Platform::startVideo())
        return twgfxFail("probe-modes: no video");
    const DisplayModeProbe p = probeDisplayModes(sdlDisplayLayer());
    std::printf("desktop=%ux%u\nsmallest=%ux%u\nlargest=%ux%u\nhas1024x768=%d\nhas1280x720=%d\n", p.desktopWidth,
                p.desktopHeight, p.smallestWidth, p.smallestHeight, p.largestWidth, p.largestHeight,
                int(p.has1024x768), int(p.has1280x720));
    return 0;
}
