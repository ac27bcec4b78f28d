// twgfx's text commands: a text renderer's metrics and measures, private font
// files, and a line of text drawn into a canvas.
//
//   twgfx text-metrics --engine Skia|NativeOS [--face NAME] --pt N
//   twgfx text-measure --engine Skia|NativeOS [--face NAME] --pt N --text TEXT
//   twgfx fonts --install FOLDER [--family NAME]
//   twgfx text-draw --engine Skia|GDIPlus [--face NAME] --pt N [--flags N] [--render-style N] [--width N]
//                   [--opaque] [--start N] --text TEXT --size WxH --out FILE
#include "foundation/UString.h"
#include "graphics/FontManager.h"
#include "graphics/GraphicRendererRegistry.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "graphics/TextRenderers.h"
#include "platform/Fonts.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {
using namespace TW;

// Messages go to stderr, so stdout carries only the results a script would read.
int fail(const std::string& text)
{
    std::fprintf(stderr, "twgfx: %s\n", text.c_str());
    return 2;
}

// --name value pairs and bare --flags; what is wrong with them, "" when nothing is.
std::string parseOptions(int argc, char** argv, std::map<std::string, std::string>& out)
{
    // A value is taken as it stands, even when it begins with dashes, so "--text --opaque" sets
    // the text to "--opaque" and "--start -1" works. A repeated name keeps its last value. Names
    // are not checked here; each command looks up those it uses.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
            return "unexpected argument " + arg;
        if (arg == "--opaque") {
            out[arg] = "1";
            continue;
        }
        if (i + 1 >= argc)
            return arg + " needs a value";
        out[arg] = argv[++i];
    }
    return {};
}

// The problem of a command's options, or of a required option that is missing.
std::string optionProblem(int argc, char** argv, std::map<std::string, std::string>& out,
                          std::initializer_list<const char*> required)
{
    // The first problem wins: a parse error hides missing options, and of several missing ones the
    // first in the required list is named. With neither --text nor --out given, text-draw reports
    // --text.
    std::string problem = parseOptions(argc, argv, out);
    for (const char* name : required)
        if (problem.empty() && !out.count(name))
            problem = std::string(name) + " is needed";
    return problem;
}

// Returns a copy, never a pointer into the map. Calling c_str() on the result is therefore good
// only within the same full expression, as in the atoi calls below.
std::string option(const std::map<std::string, std::string>& options, const char* name, const char* fallback = "")
{
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

FontDesc fontOf(const std::map<std::string, std::string>& options)
{
    FontDesc font;
    // Without --face the font keeps the face FontDesc starts with.
    if (options.count("--face"))
        font.setFace(option(options, "--face"));
    // atoi gives 0 for text that is no number, and no error is raised. The flags are narrowed to
    // eight bits, so 257 arrives as 1.
    font.setPointSize(std::atoi(option(options, "--pt", "10").c_str()));
    font.flags = static_cast<std::uint8_t>(std::atoi(option(options, "--flags", "0").c_str()));
    return font;
}

// A renderer of the engine; the GDI-style one measures on a small DIB section.
CountedPointer<APrimitiveRendererFont> rendererOf(const std::string& engine, CountedPointer<ACanvas>& canvas)
{
    if (engine == "Skia")
        return makeCounted<Tarnwick::IPrimitiveRendererFont_Skia>();
    if (engine == "NativeOS" || engine == "GDIPlus") {
        const auto dib = makeCounted<Tarnwick::ICanvasDibSection>();
        // The canvas goes to the caller because the renderer is handed a bare pointer to it. The
        // caller must keep canvas for as long as it uses the renderer. For Skia it stays empty.
        canvas = dib;
        // A failed allocation returns the same empty pointer as an unknown engine name, so the
        // callers report both alike.
        if (!dib->allocate(1, 0, 4, 4, PixelFormat::kPix32))
            return {};
        return makeCounted<Tarnwick::IPrimitiveRendererFont_GDI>(dib.get());
    }
    return {};
}

} // namespace

int twgfxTextMetrics(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    if (const std::string problem = optionProblem(argc, argv, options, {}); !problem.empty())
        return twgfxBadArgument("text-metrics: " + problem);
    // Declared before the renderer so that it is destroyed after it, which keeps the DIB section
    // in place for the renderer's whole life.
    CountedPointer<ACanvas> canvas;
    CountedPointer<APrimitiveRendererFont> renderer = rendererOf(option(options, "--engine", "Skia"), canvas);
    if (!renderer)
        return fail("text-metrics: unknown engine");
    // The metrics belong to the font that is set, so setFont comes first. A missing --pt means 10
    // points.
    renderer->setFont(fontOf(options));
    FontMetrics m;
    renderer->getFontMetrics(m);
    std::printf("ascent=%g descent=%g height=%g\n", double(m.ascent), double(m.descent), double(m.height));
    return 0;
}

int twgfxTextMeasure(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    if (const std::string problem = optionProblem(argc, argv, options, {"--text"}); !problem.empty())
        return twgfxBadArgument("text-measure: " + problem);
    CountedPointer<ACanvas> canvas;
    CountedPointer<APrimitiveRendererFont> renderer = rendererOf(option(options, "--engine", "Skia"), canvas);
    if (!renderer)
        return fail("text-measure: unknown engine");
    renderer->setFont(fontOf(options));
    // The converted text is held in a local because measureText is given a pointer into it.
    const TWWString text = UString::toUtf16(option(options, "--text"));
    // All four start at 0 and are filled in by measureText; the last two are passed by address.
    float width = 0, height = 0, leading = 0, trailing = 0;
    renderer->measureText(text.c_str(), width, height, -1, 0, &leading, &trailing);
    std::printf("width=%g\nheight=%g\nleading=%g\ntrailing=%g\n", double(width), double(height), double(leading),
                double(trailing));
    return 0;
}

int twgfxFonts(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    if (const std::string problem = optionProblem(argc, argv, options, {}); !problem.empty())
        return twgfxBadArgument("fonts: " + problem);
    if (!options.count("--install") && !options.count("--family"))
        return twgfxBadArgument("fonts: give --install FOLDER, --family NAME or both");
    // One installer serves the whole command, so the uninstallAll at the end covers what was
    // installed here.
    FontInstaller installer;
    if (options.count("--install")) {
        std::vector<TWString> paths;
        // The folder is searched first, and the paths found are installed in one call whose result
        // is the printed count.
        FontInstaller::findFonts(option(options, "--install"), paths);
        std::printf("installed=%d\n", installer.installFonts(paths));
    }
    // The match runs after the install, so a family from the folder just given can be found in the
    // same run. The typeface reference ends with this block, before the fonts are uninstalled. No
    // match prints an empty name.
    if (options.count("--family")) {
        Platform::TypefaceRef face = Platform::matchTypeface(option(options, "--family"), false, false);
        std::printf("family=%s\n", face ? face->family().c_str() : "");
    }
    installer.uninstallAll();
    return 0;
}

int twgfxTextDraw(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::int32_t width = 0, height = 0;
    char x = 0;
    if (const std::string problem = optionProblem(argc, argv, options, {"--text", "--out"}); !problem.empty())
        return twgfxBadArgument("text-draw: " + problem);
    // The size is optional and falls back to 200 by 40 pixels.
    std::istringstream sizeText(option(options, "--size", "200x40"));
    if (!(sizeText >> width >> x >> height) || x != 'x' || width <= 0 || height <= 0)
        return twgfxBadArgument("text-draw: --size wants WxH");
    const std::string engine = option(options, "--engine", "Skia");
    // Kept for the whole function, so the registry outlives the manager it made.
    GraphicRendererRegistry registry;
    CountedPointer<Tarnwick::ARendererManager> manager = registry.createManager(engine);
    CountedPointer<ACanvas> canvas;
    if (!manager || manager->createCanvas(canvas, 1, 0, width, height, PixelFormat::kPix32, 0) != 0)
        return fail("text-draw: the canvas could not be made");
    canvas->clear(0xFFFFFFFFu);
    // Rows are addressed by rowBytes, which may be more than the four bytes a pixel takes: at
    // width 200 each row gets 800 bytes written and any padding is left alone. Setting every byte
    // to 0xFF gives opaque white whatever the channel order. If no pixels can be locked, the
    // result of clear stands.
    if (auto* pixels = canvas->lockPixels()) {
        // White paper on both back-ends (a DIB section clears to black).
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t i = 0; i < width * 4; ++i)
                pixels[std::size_t(y) * std::size_t(canvas->rowBytes()) + std::size_t(i)] = 0xFF;
        canvas->unlockPixels();
    }
    CountedPointer<APrimitiveRendererFont> renderer;
    // Skia has a text renderer of its own; any other engine that yielded a manager draws through
    // the GDI one.
    if (engine == "Skia")
        renderer =
            CountedPointer<APrimitiveRendererFont>::adopt(new Tarnwick::IPrimitiveRendererFont_Skia(canvas.get()));
    else
        renderer =
            CountedPointer<APrimitiveRendererFont>::adopt(new Tarnwick::IPrimitiveRendererFont_GDI(canvas.get()));
    FontStyle style;
    style.textColour = 0xFF000080u;
    style.backgroundColour = 0xFFFFC040u;
    // The background colour is meant for --opaque; without that option the style is marked
    // transparent.
    style.transparent = !options.count("--opaque");
    style.setRenderStyle(std::atoi(option(options, "--render-style", "0").c_str()));
    // The extension is looked at after setRenderStyle, and the width is set only when there is
    // one. Otherwise --width has no effect.
    if (style.extension)
        style.setWidth(std::atoi(option(options, "--width", "1").c_str()));
    // Font and style are set between beginDraw and endDraw, ahead of the text they apply to. The
    // picture is saved only after endDraw, when the drawing is finished.
    renderer->beginDraw();
    renderer->setFont(fontOf(options));
    renderer->setTextStyle(style);
    const TWWString text = UString::toUtf16(option(options, "--text"));
    renderer->drawText(4.0f, 4.0f, nullptr, text.c_str(), -1, std::atoi(option(options, "--start", "0").c_str()));
    renderer->endDraw();
    if (!canvas->saveToFile(option(options, "--out")))
        return fail("text-draw: cannot write the picture");
    return 0;
}
