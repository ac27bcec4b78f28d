// twgfx: the graphics system offscreen, on a back-end that records what it is asked.
//
//   twgfx rects [--window WxH] [--strategy CODE] [--after-first-frame] [--damage L,T,R,B]... [--drawn]
//
// Builds the screen, optionally runs and clears one frame, then sends each damage
// rectangle through invalidateRect in the next frame and prints the strategy's
// pending rectangles, one "left top right bottom" line each. --drawn then ends the
// frame and prints what the root node was asked to draw ("draw L T R B").
#include "ToolCommandLine.h"
#include "TwgfxCommands.h"
#include "support/GraphicsDoubles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {
using namespace TWTest;

// One usage text serves every command, including those handled in the other sources, so a command
// added to twgfxRun needs its lines here as well. Both usage and twgfxBadArgument report through
// this object.
const ToolCommandLine::Usage kUsage(
    "twgfx",
    "usage: twgfx rects [--window WxH] [--strategy CODE] [--after-first-frame] [--damage L,T,R,B]... [--drawn]\n"
    "           the frame strategy's pending rectangles after each damage (--drawn: what the root was asked to draw)\n"
    "       twgfx draw --engine NAME [--renderer-set NAME] --offscreen WxH [--format CODE] --commands FILE\n"
    "                  --png OUT|--bmp OUT\n"
    "           draws the command file's lines (pen, brush, line, fillrect, path, ...) on an offscreen canvas\n"
    "       twgfx canvas --engine NAME --size WxH --format CODE --bmp OUT [--rect L,T,R,B]\n"
    "       twgfx probe-modes\n"
    "           the display modes SDL offers\n"
    "       twgfx text-metrics --engine NAME [--face NAME] --pt N\n"
    "       twgfx text-measure --engine NAME [--face NAME] --pt N --text TEXT\n"
    "       twgfx fonts [--install FOLDER] [--family NAME]\n"
    "           installs the folder's font files for the run (installed=N), the family a name matches (family=NAME);\n"
    "           one of the two at least\n"
    "       twgfx text-draw --engine NAME [--face NAME] --pt N --text TEXT --size WxH --out FILE\n"
    "       twgfx palette-png [--default] OUT.png\n"
    "       twgfx palette-lut\n"
    "           builds the default palette's lookup table (cache/WebColorTab.dat in the working folder)\n"
    "       twgfx cach-from-png [--argb|--rgba32|--raw8|--rle8|--rle-alpha] IN.png OUT\n"
    "       twgfx blit --store DIR --image NAME --canvas WxH [--format 16|17|8|1] [--clear 0xAARRGGBB] --png OUT\n"
    "                  [--dst L,T,R,B] [--src L,T,R,B] [--opacity N] [--mirror] [--flip] [--hfill M] [--vfill M]\n"
    "       twgfx scan --triangle X,Y:X,Y:X,Y[:X,Y...] --texture WxH --coverage\n"
    "Exit 0; 1 when a command threw; 2 on a bad command line or when the command could not do its work.\n");

// A null problem becomes an empty string. Callers may pass c_str() of a temporary, since it lives
// until this call returns.
int usage(const char* problem)
{
    return kUsage.bad(problem ? problem : "");
}


// Drives the real graphics system with a recording test back-end, so the rectangles can be
// compared as text without a window.
int rects(int argc, char** argv)
{
    std::int32_t width = 640, height = 480, strategy = UpdateStrategyType::DirtyRect;
    bool afterFirstFrame = false, drawn = false;
    std::vector<IRect> damage;
    // A scratch list shared by the options; twgfxParseInts empties it on each call, so values must
    // be copied out before the next option is read.
    std::vector<std::int32_t> v;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails its branch and ends as an unknown
        // argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--window" && hasValue) {
            // The ++i consumes the value inside the condition, and the || order makes sure v[0]
            // and v[1] are read only after exactly two numbers were parsed.
            if (!twgfxParseInts(argv[++i], 'x', 2, v) || v[0] <= 0 || v[1] <= 0 || v[0] > kTwgfxMaxSide ||
                v[1] > kTwgfxMaxSide)
                return usage("--window wants WIDTHxHEIGHT, each from 1 to 16384");
            width = v[0];
            height = v[1];
        } else if (arg == "--strategy" && hasValue) {
            if (!twgfxParseInts(argv[++i], ',', 1, v) ||
                (v[0] != UpdateStrategyType::Fullscreen && v[0] != UpdateStrategyType::Immediate &&
                 v[0] != UpdateStrategyType::DirtyRect && v[0] != UpdateStrategyType::Nop))
                return usage(("--strategy wants one of " + std::to_string(UpdateStrategyType::Fullscreen) + ", " +
                              std::to_string(UpdateStrategyType::Immediate) + ", " +
                              std::to_string(UpdateStrategyType::DirtyRect) + " or " +
                              std::to_string(UpdateStrategyType::Nop))
                                 .c_str());
            strategy = v[0];
        } else if (arg == "--damage" && hasValue) {
            if (!twgfxParseInts(argv[++i], ',', 4, v))
                return usage("--damage wants LEFT,TOP,RIGHT,BOTTOM");
            // Rectangles are kept in the order given, since the order in which damage arrives can
            // affect how a strategy combines it.
            damage.push_back({v[0], v[1], v[2], v[3]});
        } else if (arg == "--after-first-frame") {
            afterFirstFrame = true;
        } else if (arg == "--drawn") {
            drawn = true;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    // The order of these declarations matters. The registration points to backEnd and the registry
    // is given a pointer to the registration, so both must outlive graphics; being declared first,
    // they are destroyed last.
    TestBackEnd backEnd;
    const RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    // Registered before init, which is asked for the renderer by its name.
    graphics.registry().registerRenderer(&registration);
    graphics.init({"Test"}, std::make_unique<TestVideoCard>(nullptr));
    // Zero means success; any other code is printed and ends the command.
    if (const std::int32_t code = graphics.setOffscreenMode(width, height, PixelFormat::kPix32)) {
        std::fprintf(stderr, "twgfx: the offscreen screen could not be made (%d)\n", code);
        return 1;
    }
    // For DirtyRect no strategy is set, and the system goes on with the one it already has.
    if (strategy != UpdateStrategyType::DirtyRect)
        graphics.SetUpdateStrategy(createUpdateStrategy(strategy));
    DrawRecorder root(&backEnd.journal, "root");
    // This FrameRun is a temporary, so it is finished and gone before the frame below begins.
    // Damage then meets a screen that has already been through one frame.
    if (afterFirstFrame)
        FrameRun(graphics, &root).finish();
    FrameRun frame(graphics, &root);
    // All damage is sent before the pending list is read, so the output is the state after the
    // last rectangle, not one list for each.
    for (const IRect& r : damage)
        frame.damage(r);
    for (const IRect& r : frame.pending())
        std::printf("%s\n", rectText(r).c_str());
    if (drawn) {
        // Clearing the journal drops entries from setup, the first frame and the damage calls,
        // which leaves only what finish causes to be drawn.
        backEnd.journal.clear();
        frame.finish();
        // The prefix ends in a space, so only the node named exactly root matches. Its ten
        // characters are skipped, and "draw root 0 0 8 8" is printed as "draw 0 0 8 8".
        for (const std::string& line : linesStartingWith(backEnd.journal, "draw root "))
            std::printf("draw %s\n", line.c_str() + std::strlen("draw root "));
    }
    return 0;
}

} // namespace

// These must keep the same parameters as their definitions. A change on one side alone shows up as
// a link error, not a compile error.
int twgfxDraw(int argc, char** argv);
int twgfxCanvas(int argc, char** argv);
int twgfxProbeModes(int argc, char** argv);
int twgfxTextMetrics(int argc, char** argv);
int twgfxTextMeasure(int argc, char** argv);
int twgfxFonts(int argc, char** argv);
int twgfxTextDraw(int argc, char** argv);

int twgfxRun(int argc, char** argv);

int main(int argc, char** argv)
{
    // Help is answered before any command is looked up, so it works without one.
    if (kUsage.answerHelp(argc, argv))
        return 0;
    // Nothing a command meets (memory it cannot have, a file it cannot write) aborts the tool.
    try {
        return twgfxRun(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "twgfx: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "twgfx: the command failed\n");
    }
    // Reached only from the two handlers; a command that returns normally has already passed on
    // its own code.
    return 1;
}

int twgfxRun(int argc, char** argv)
{
    // Must come before the first use of argv[1]. Each command then gets the arguments after its
    // name: for "twgfx draw --png a.png" argc is 4, and twgfxDraw sees 2 arguments starting at
    // "--png".
    if (argc < 2)
        return usage("give a command");
    if (std::strcmp(argv[1], "rects") == 0)
        return rects(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "draw") == 0)
        return twgfxDraw(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "canvas") == 0)
        return twgfxCanvas(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "probe-modes") == 0)
        return twgfxProbeModes(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "text-metrics") == 0)
        return twgfxTextMetrics(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "text-measure") == 0)
        return twgfxTextMeasure(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "fonts") == 0)
        return twgfxFonts(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "text-draw") == 0)
        return twgfxTextDraw(argc - 2, argv + 2);
    // The image commands share one entry point, which answers with a negative code for a name it
    // does not handle. The test is >= 0 because 0 is a successful run.
    if (const int code = twgfxImageCommand(argv[1], argc - 2, argv + 2); code >= 0)
        return code;
    return usage(("unknown command " + std::string(argv[1])).c_str());
}

// For mistakes in the command line, reported through the usage object. twgfxFail is for work that
// could not be done and prints only its message.
int twgfxBadArgument(const std::string& text)
{
    return kUsage.bad(text);
}

int twgfxFail(const std::string& text)
{
    std::fprintf(stderr, "twgfx: %s\n", text.c_str());
    return 2;
}

// Succeeds only when the text holds exactly count numbers with single separators between them:
// "0,0,10,20" fits a count of 4, "0,0,10" does not. On failure out may hold the numbers read so
// far. With the separator 'x' the base must not be 0 or 16, since strtol would then take "0x10" as
// one number.
bool twgfxParseInts(const char* text, char separator, std::size_t count, std::vector<std::int32_t>& out, int base)
{
    out.clear();
    const char* p = text;
    while (true) {
        char* end = nullptr;
        // strtol sets errno on overflow but never resets it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        const long v = std::strtol(p, &end, base);
        // end == p catches an empty field, as in "1,,2" or after the last comma of "1,2,". The
        // 32-bit range is tested separately because long is wider on some platforms and would not
        // overflow there.
        if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX)
            return false;
        out.push_back(static_cast<std::int32_t>(v));
        if (*end == '\0')
            break;
        if (*end != separator)
            return false;
        p = end + 1;
    }
    return out.size() == count;
}
