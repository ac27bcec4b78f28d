// twscene text: styled text runs from a markup, laid side by side from (8, 8)
// on white and drawn, measured, hit-tested or written as records.
//
//   twscene text --markup TEXT [--highlight S,E | --select S,E] [--size WxH --png OUT]
//                [--widths] [--caret P] [--hit X,Y] [--record-hex] [--window [--seconds N]]
//
// The markup: {b} {i} {u} {s} toggle bold, italic, underline and strike-through;
// {c=RRGGBB} sets the text colour, {bg=RRGGBB} an opaque background, {pt=N} the
// point size, {face=NAME} the face; {} goes back to the run default; \n ends a
// line (the following runs start the next one). Each change starts a run.
// --highlight recolours the range with an opaque yellow background, --select
// draws it as a selection (filled 0x3060C0, white text). --widths prints each
// run's character widths, --caret the caret rectangle at a text position
// ("left top right bottom line-height"), --hit the text position under a point,
// --record-hex each run's stored record in lower-case hex, a run a line.
// --window shows the same picture in a window titled "twscene" through the
// graphics system's windowed mode until Escape (or N seconds).
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/PixelFormat.h"
#include "graphics/RenderWindow.h"
#include "graphics/RendererManagers.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TText.h"
#include "richtext/TextMeasure.h"
#include "richtext/TextRenderContext.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace TwScene {

namespace {
using namespace TW;

using RunList = std::vector<std::unique_ptr<TText2>>;

constexpr float kTextMargin = 8.0f;

int textFail(const std::string& text)
{
    std::fprintf(stderr, "twscene: %s\n", text.c_str());
    return 2;
}

bool textInts(const std::string& text, char separator, std::size_t count, std::vector<long>& out)
{
    out.clear();
    std::size_t at = 0;
    while (out.size() < count) {
        char* end = nullptr;
        const char* from = text.c_str() + at;
        const long v = std::strtol(from, &end, 10);
        if (end == from)
            return false;
        out.push_back(v);
        at = std::size_t(end - text.c_str());
        if (out.size() < count) {
            if (at >= text.size() || text[at] != separator)
                return false;
            ++at;
        }
    }
    return at == text.size();
}

bool hexColour(const std::string& text, Colour& out)
{
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = 0xFF000000u | Colour(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// The runs of the markup; false with the problem for a command it does not know.
bool parseMarkup(const std::string& markup, RunList& runs, std::string& problem)
{
    const TText2 plain;
    FontDesc font = plain.getFontDescriptor();
    FontStyle style = plain.getTextStyle();
    std::string pending;
    auto flush = [&](bool newline) {
        if (pending.empty() && !newline)
            return;
        TWWString wide;
        UString::WidenString(wide, TWString(pending));
        auto run = std::make_unique<TText2>(wide);
        run->setFontDescriptor(font);
        run->setTextStyle(style);
        run->setNewline(newline);
        runs.push_back(std::move(run));
        pending.clear();
    };
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        if (c == '\\' && i + 1 < markup.size() && markup[i + 1] == 'n') {
            flush(true);
            ++i;
            continue;
        }
        if (c != '{') {
            pending += c;
            continue;
        }
        const std::size_t close = markup.find('}', i);
        if (close == std::string::npos) {
            problem = "an unclosed { in the markup";
            return false;
        }
        const std::string command = markup.substr(i + 1, close - i - 1);
        flush(false);
        i = close;
        const std::size_t eq = command.find('=');
        const std::string name = command.substr(0, eq), value = eq == std::string::npos ? "" : command.substr(eq + 1);
        Colour colour = 0;
        std::vector<long> size;
        if (command.empty()) {
            font = plain.getFontDescriptor();
            style = plain.getTextStyle();
        } else if (command == "b" || command == "i" || command == "u" || command == "s") {
            const std::uint8_t flag = command == "b" ? 1 : command == "i" ? 2 : command == "u" ? 4 : 8;
            font.flags = std::uint8_t(font.flags ^ flag);
        } else if (name == "c" && hexColour(value, colour)) {
            style.textColour = colour;
        } else if (name == "bg" && hexColour(value, colour)) {
            style.backgroundColour = colour;
            style.transparent = false;
        } else if (name == "pt" && textInts(value, ',', 1, size) && size[0] > 0 && size[0] <= 500) {
            font.setPointSize(std::int32_t(size[0]));
        } else if (name == "face" && !value.empty()) {
            font.setFace(TWString(value));
        } else {
            problem = "unknown markup {" + command + "}";
            return false;
        }
        font.cacheKey.clear();
    }
    flush(false);
    return true;
}

struct TextLine {
    std::size_t first = 0;
    std::size_t end = 0;
    float top = 0.0f;
    float bottom = 0.0f;
};

// Lays the runs out side by side from the margin; a run that ends its line
// sends the next ones to the line below.
std::vector<TextLine> layoutRuns(RunList& runs, float width, float height)
{
    TLayoutParams params;
    params.right = width;
    params.bottom = height;
    std::vector<TextLine> lines;
    TextLine line{0, 0, kTextMargin, kTextMargin};
    float x = kTextMargin;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TText2& run = *runs[i];
        run.clearBounds();
        run.measure(params);
        run.setPosition({x, line.top});
        x += run.bounds().right - run.bounds().left;
        line.bottom = std::max(line.bottom, run.bounds().bottom);
        line.end = i + 1;
        if (run.hasNewline()) {
            lines.push_back(line);
            line = TextLine{i + 1, i + 1, line.bottom, line.bottom};
            x = kTextMargin;
        }
    }
    if (line.end > line.first || lines.empty())
        lines.push_back(line);
    return lines;
}

void drawRuns(IArtistCommune& artist, RunList& runs, const std::vector<TextLine>& lines, TTextEffect* effect,
              std::int32_t width, std::int32_t height)
{
    ACanvas* canvas = artist.getCanvas();
    canvas->clear(0xFFFFFFFFu);
    const IRect all{0, 0, width, height};
    artist.setClipRect(all);
    DrawContext draw(&artist);
    draw.setClipRect(all);
    artist.beginDraw();
    TTextRenderContext context(draw, AffineTransform2D(), FRect{0.0f, 0.0f, float(width), float(height)}, nullptr,
                               effect, true);
    std::int32_t offset = 0;
    for (const TextLine& line : lines) {
        context.setRowRect(FRect{0.0f, line.top, float(width), line.bottom});
        for (std::size_t i = line.first; i < line.end; ++i) {
            context.setRunOffset(offset);
            runs[i]->draw(context);
            offset += runs[i]->length();
        }
    }
    artist.endDraw();
}

std::string recordHex(TText2& run, RunRecordFile& file)
{
    MemStorage out;
    run.Write(file, out);
    std::string hex;
    char byte[4];
    for (std::uint8_t b : out.buffer()) {
        std::snprintf(byte, sizeof byte, "%02x", unsigned(b));
        hex += byte;
    }
    return hex;
}

// The run holding the text position and the position within it.
TText2* runAt(RunList& runs, std::int32_t position, std::int32_t& within)
{
    std::int32_t offset = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::int32_t length = runs[i]->length();
        if (position < offset + length || i + 1 == runs.size()) {
            within = std::clamp(position - offset, 0, length);
            return runs[i].get();
        }
        offset += length;
    }
    return nullptr;
}

std::int32_t hitPosition(RunList& runs, const std::vector<TextLine>& lines, float x, float y)
{
    std::int32_t offset = 0;
    for (const TextLine& line : lines) {
        std::int32_t lineOffset = offset;
        for (std::size_t i = line.first; i < line.end; ++i)
            offset += runs[i]->length();
        if (line.end == line.first || (!(y < line.bottom) && &line != &lines.back()))
            continue;
        for (std::size_t i = line.first; i < line.end; ++i) {
            TText2& run = *runs[i];
            if (x < run.bounds().right || i + 1 == line.end) {
                TCursor cursor;
                run.hitTest(TCursor(0), FloatPoint{x, y}, cursor, false);
                return lineOffset + cursor.x;
            }
            lineOffset += run.length();
        }
    }
    return offset;
}

// Shows the picture until Escape, a close, or the seconds have passed (0: no limit).
int showWindow(RunList& runs, TTextEffect* effect, std::int32_t width, std::int32_t height, long seconds)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return textFail(std::string("no video: ") + SDL_GetError());
    SDL_Window* window = SDL_CreateWindow("twscene", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_SHOWN);
    if (!window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return textFail(std::string("no window: ") + SDL_GetError());
    }
    int result = 0;
    {
        IGraphicsSystem graphics;
        const ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, &graphics);
        SdlRenderWindow target(window);
        graphics.init({"Skia"}, nullptr);
        IArtistCommune* artist = nullptr;
        if (graphics.setWindowedMode(&target, width, height, PixelFormat::kPix32) != 0 ||
            !(artist = graphics.getScreenArtist()) || !graphics.getScreenCanvas()) {
            result = textFail("the window's screen could not be made");
        } else {
            // Measured again on the screen's own renderer.
            const std::vector<TextLine> lines = layoutRuns(runs, float(width), float(height));
            drawRuns(*artist, runs, lines, effect, width, height);
            auto present = [&] {
                graphics.manager()->present(graphics.getScreenCanvas(), {IRect{0, 0, width, height}},
                                            artist->windowToViewport(), artist->getWindowRect(),
                                            artist->getViewportRect(), nullptr, nullptr);
            };
            present();
            const Uint32 start = SDL_GetTicks();
            bool open = true;
            while (open) {
                SDL_Event event;
                const Uint32 now = SDL_GetTicks();
                if (seconds > 0 && now - start >= Uint32(seconds * 1000))
                    break;
                const int wait = seconds > 0 ? int(Uint32(seconds * 1000) - (now - start)) : 1000;
                if (!SDL_WaitEventTimeout(&event, std::min(wait, 250)))
                    continue;
                if (event.type == SDL_QUIT ||
                    (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                    open = false;
                else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                           event.window.event == SDL_WINDOWEVENT_SHOWN))
                    present();
            }
        }
        graphics.shutdown();
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return result;
}

} // namespace

int textCommand(int argc, char** argv)
{
    std::string markup, png;
    bool haveMarkup = false, widths = false, recordHexOut = false, window = false;
    std::int32_t width = 320, height = 48;
    long seconds = 0;
    std::vector<long> v;
    std::vector<long> carets;
    std::vector<FloatPoint> hits;
    std::unique_ptr<TTextEffect> effect;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        if (arg == "--markup" && hasValue) {
            markup = value;
            haveMarkup = true;
        } else if ((arg == "--highlight" || arg == "--select") && hasValue) {
            if (effect)
                return textFail("one of --highlight and --select");
            if (!textInts(value, ',', 2, v))
                return textFail(arg + " wants START,END");
            const TSelection range{std::int32_t(v[0]), std::int32_t(v[1])};
            if (arg == "--highlight") {
                effect = std::make_unique<THiLiteWordEffect>(range, 0xFF000000u, 0xFFFFFF00u, false, true);
            } else {
                FontStyle selection;
                selection.textColour = 0xFF3060C0u;
                selection.backgroundColour = 0xFFFFFFFFu;
                effect = std::make_unique<TSelectionEffect>(range, selection);
            }
        } else if (arg == "--size" && hasValue) {
            if (!textInts(value, 'x', 2, v) || v[0] <= 0 || v[1] <= 0 || v[0] > 8192 || v[1] > 8192)
                return textFail("--size wants WIDTHxHEIGHT");
            width = std::int32_t(v[0]);
            height = std::int32_t(v[1]);
        } else if (arg == "--png" && hasValue) {
            png = value;
        } else if (arg == "--caret" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0)
                return textFail("--caret wants a text position");
            carets.push_back(v[0]);
        } else if (arg == "--hit" && hasValue) {
            if (!textInts(value, ',', 2, v))
                return textFail("--hit wants X,Y");
            hits.push_back(FloatPoint{float(v[0]), float(v[1])});
        } else if (arg == "--seconds" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0 || v[0] > 86400)
                return textFail("--seconds wants a number of seconds");
            seconds = v[0];
        } else if (arg == "--widths" || arg == "--record-hex" || arg == "--window") {
            (arg == "--widths" ? widths : arg == "--window" ? window : recordHexOut) = true;
            continue;
        } else {
            return textFail("unknown or incomplete argument " + arg);
        }
        ++i;
    }
    if (!haveMarkup)
        return textFail("text wants --markup TEXT");
    RunList runs;
    std::string problem;
    if (!parseMarkup(markup, runs, problem))
        return textFail(problem);

    std::vector<TextLine> lines = layoutRuns(runs, float(width), float(height));
    if (widths)
        for (const auto& run : runs) {
            TWWString text;
            run->getText(text);
            TextMeasure measure(run->getFontDescriptor(), run->getTextStyle());
            std::string line;
            for (float w : measure.widths(text, 0, std::int32_t(text.size())))
                line += (line.empty() ? "" : " ") + std::string(formatString(32, "%g", double(w)));
            std::printf("%s\n", line.c_str());
        }
    for (long p : carets) {
        std::int32_t within = 0;
        FRect rect;
        std::int32_t lineHeight = 0;
        if (TText2* run = runAt(runs, std::int32_t(p), within))
            run->charRect(TCursor(0), TCursor(within), rect, lineHeight);
        std::printf("%g %g %g %g %d\n", double(rect.left), double(rect.top), double(rect.right), double(rect.bottom),
                    int(lineHeight));
    }
    for (const FloatPoint& p : hits)
        std::printf("%d\n", int(hitPosition(runs, lines, p.x, p.y)));
    if (recordHexOut) {
        RunRecordFile file;
        for (const auto& run : runs)
            run->registerFontAndStyle(file);
        for (const auto& run : runs)
            std::printf("%s\n", recordHex(*run, file).c_str());
    }
    if (!png.empty()) {
        auto manager = makeCounted<Tarnwick::SkiaRendererManager>();
        std::unique_ptr<IArtistCommune> artist;
        if (manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist) != 0 || !artist ||
            !artist->createOwnCanvas(width, height, 1, 0))
            return textFail("no canvas of the size");
        drawRuns(*artist, runs, lines, effect.get(), width, height);
        if (!artist->getCanvas()->saveToFile(TWString(png)))
            return textFail("cannot write " + png);
    }
    std::fflush(stdout);
    if (window)
        return showWindow(runs, effect.get(), width, height, seconds);
    return 0;
}

} // namespace TwScene
