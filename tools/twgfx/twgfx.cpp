// twgfx: the graphics system offscreen, on a back-end that records what it is asked.
//
//   twgfx rects [--window WxH] [--strategy CODE] [--after-first-frame] [--damage L,T,R,B]... [--drawn]
//
// Builds the screen, optionally runs and clears one frame, then sends each damage
// rectangle through invalidateRect in the next frame and prints the strategy's
// pending rectangles, one "left top right bottom" line each. --drawn then ends the
// frame and prints what the root node was asked to draw ("draw L T R B").
#include "TwgfxCommands.h"
#include "support/GraphicsDoubles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
using namespace TWTest;

int usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "twgfx: %s\n", problem);
    std::fprintf(stderr,
                 "usage: twgfx rects [--window WxH] [--strategy CODE] [--after-first-frame] "
                 "[--damage L,T,R,B]... [--drawn]\n");
    return 2;
}

// Whole decimal integers separated by the separator, exactly count of them.
bool parseInts(const char* text, char separator, std::size_t count, std::vector<std::int32_t>& out)
{
    out.clear();
    const char* p = text;
    while (true) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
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

int rects(int argc, char** argv)
{
    std::int32_t width = 640, height = 480, strategy = UpdateStrategyType::DirtyRect;
    bool afterFirstFrame = false, drawn = false;
    std::vector<IRect> damage;
    std::vector<std::int32_t> v;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--window" && hasValue) {
            if (!parseInts(argv[++i], 'x', 2, v) || v[0] <= 0 || v[1] <= 0)
                return usage("--window wants WIDTHxHEIGHT");
            width = v[0];
            height = v[1];
        } else if (arg == "--strategy" && hasValue) {
            if (!parseInts(argv[++i], ',', 1, v))
                return usage("--strategy wants a number");
            strategy = v[0];
        } else if (arg == "--damage" && hasValue) {
            if (!parseInts(argv[++i], ',', 4, v))
                return usage("--damage wants LEFT,TOP,RIGHT,BOTTOM");
            damage.push_back({v[0], v[1], v[2], v[3]});
        } else if (arg == "--after-first-frame") {
            afterFirstFrame = true;
        } else if (arg == "--drawn") {
            drawn = true;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    TestBackEnd backEnd;
    const RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    graphics.registry().registerRenderer(&registration);
    graphics.init({"Test"}, std::make_unique<TestVideoCard>(nullptr));
    if (const std::int32_t code = graphics.setOffscreenMode(width, height, PixelFormat::kPix32)) {
        std::fprintf(stderr, "twgfx: the offscreen screen could not be made (%d)\n", code);
        return 1;
    }
    if (strategy != UpdateStrategyType::DirtyRect)
        graphics.SetUpdateStrategy(createUpdateStrategy(strategy));
    DrawRecorder root(&backEnd.journal, "root");
    if (afterFirstFrame)
        FrameRun(graphics, &root).finish();
    FrameRun frame(graphics, &root);
    for (const IRect& r : damage)
        frame.damage(r);
    for (const IRect& r : frame.pending())
        std::printf("%s\n", rectText(r).c_str());
    if (drawn) {
        backEnd.journal.clear();
        frame.finish();
        for (const std::string& line : linesStartingWith(backEnd.journal, "draw root "))
            std::printf("draw %s\n", line.c_str() + std::strlen("draw root "));
    }
    return 0;
}

} // namespace

int twgfxDraw(int argc, char** argv);
int twgfxCanvas(int argc, char** argv);
int twgfxProbeModes(int argc, char** argv);

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(nullptr);
    if (std::strcmp(argv[1], "rects") == 0)
        return rects(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "draw") == 0)
        return twgfxDraw(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "canvas") == 0)
        return twgfxCanvas(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "probe-modes") == 0)
        return twgfxProbeModes(argc - 2, argv + 2);
    if (const int code = twgfxImageCommand(argv[1], argc - 2, argv + 2); code >= 0)
        return code;
    return usage("unknown command");
}
