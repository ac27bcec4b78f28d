// twscene text: styled text runs from a markup, laid side by side from (8, 8)
// on white and drawn, measured, hit-tested or written as records.
//
//   twscene text --markup TEXT [--highlight S,E | --select S,E] [--size WxH --png OUT]
//                [--widths] [--caret P] [--hit X,Y] [--record-hex] [--window [--seconds N]]
//                [--wrap W] [--rows]
//                [--aligned [--halign N] [--valign N]] [--body W,H [--anchor ROW] [--edit]]
//
// The markup: {b} {i} {u} {s} toggle bold, italic, underline and strike-through;
// {c=RRGGBB} sets the text colour, {bg=RRGGBB} an opaque background, {pt=N} the
// point size, {face=NAME} the face; {} goes back to the run default; \n ends a
// line (the following runs start the next one). Each change starts a run.
// {g=W,H,RRGGBB} puts a graphic run in the text, bound to a rectangle visual of
// that size filled with that colour, which draws itself where the row places it.
// --highlight recolours the range with an opaque yellow background, --select
// draws it as a selection (filled 0x3060C0, white text). --widths prints each
// run's character widths, --caret the caret rectangle at a text position
// ("left top right bottom line-height"), --hit the text position under a point,
// --record-hex each run's stored record in lower-case hex, a run a line.
// --window shows the same picture in a window titled "twscene" through the
// graphics system's windowed mode until Escape (or N seconds).
// With --wrap W, --rows or a graphic the runs go into one row of the plain
// model, which is reflowed at width W (unbounded without --wrap) and its rows
// placed one under the other from (8, 8); --widths then gives the row's runs
// before wrapping (a graphic's width as one number), --record-hex each row's
// record, and --rows a line per row: its start, length, top, height and display
// text ("X" for a graphic).
// --body W,H lays the runs out as a text body of that size at the margin (its rows
// split at the line ends and wrapped by the body); --edit then lets a click place
// the caret, typing, Return and Backspace edit it in the window, and the text with
// its line ends is printed when the window closes. --aligned makes the runs, rows
// and body those of the aligned model, where {t} is a tab run, --halign N aligns
// every row (0 left, 1 centre, 2 right) and --valign N the block of rows (0 top,
// 1 middle, 2 bottom); it is always a body (of the picture's size less the margins
// when --body is not given), laid out in the body's own area. There --widths gives
// "tab N" for a tab run of N tabs.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/PixelFormat.h"
#include "graphics/RenderWindow.h"
#include "graphics/RendererManagers.h"
#include "platform/DisplayLoss.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol.h"
#include "richtext/TCol2.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow.h"
#include "richtext/TText.h"
#include "richtext/TextMeasure.h"
#include "richtext/TextRenderContext.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/RenderServices.h"
#include "visuals/ISimpleShape2d.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// One run of the markup: styled text, or a graphic of a size and colour.
struct MarkupItem {
    std::string text;
    FontDesc font;
    FontStyle style;
    bool newline = false;
    bool graphic = false;
    bool tab = false;
    float graphicWidth = 0.0f;
    float graphicHeight = 0.0f;
    Colour graphicColour = 0;
};

// The runs of the markup; false with the problem for a command it does not know.
bool parseMarkup(const std::string& markup, std::vector<MarkupItem>& items, std::string& problem)
{
    const TText2 plain;
    FontDesc font = plain.getFontDescriptor();
    FontStyle style = plain.getTextStyle();
    std::string pending;
    auto flush = [&](bool newline) {
        if (pending.empty() && !newline)
            return;
        MarkupItem item;
        item.text = pending;
        item.font = font;
        item.style = style;
        item.newline = newline;
        items.push_back(item);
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
        } else if (command == "t") {
            MarkupItem item;
            item.font = font;
            item.style = style;
            item.tab = true;
            items.push_back(item);
        } else if (name == "pt" && textInts(value, ',', 1, size) && size[0] > 0 && size[0] <= 500) {
            font.setPointSize(std::int32_t(size[0]));
        } else if (name == "face" && !value.empty()) {
            font.setFace(TWString(value));
        } else if (name == "g" && value.size() > 7 && hexColour(value.substr(value.size() - 6), colour) &&
                   value[value.size() - 7] == ',' && textInts(value.substr(0, value.size() - 7), ',', 2, size) &&
                   size[0] > 0 && size[1] > 0 && size[0] <= 4096 && size[1] <= 4096) {
            MarkupItem item;
            item.font = font;
            item.style = style;
            item.graphic = true;
            item.graphicWidth = float(size[0]);
            item.graphicHeight = float(size[1]);
            item.graphicColour = colour;
            items.push_back(item);
        } else {
            problem = "unknown markup {" + command + "}";
            return false;
        }
        font.cacheKey.clear();
    }
    flush(false);
    return true;
}

TWWString wideText(const std::string& text)
{
    TWWString wide;
    UString::WidenString(wide, TWString(text));
    return wide;
}

// The styled runs side by side (no graphics there).
bool sideBySideRuns(const std::vector<MarkupItem>& items, RunList& runs, std::string& problem)
{
    for (const MarkupItem& item : items) {
        if (item.graphic) {
            problem = "a graphic needs the rows (--rows or --wrap)";
            return false;
        }
        if (item.tab) {
            problem = "a tab run needs --aligned";
            return false;
        }
        auto run = std::make_unique<TText2>(wideText(item.text));
        run->setFontDescriptor(item.font);
        run->setTextStyle(item.style);
        run->setNewline(item.newline);
        runs.push_back(std::move(run));
    }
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

// Draws the picture on an offscreen canvas and writes it as a PNG; false (said on stderr) when it cannot.
bool savePicture(const std::string& png, std::int32_t width, std::int32_t height,
                 const std::function<void(IArtistCommune&)>& draw)
{
    auto manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    if (manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist) != 0 || !artist ||
        !artist->createOwnCanvas(width, height, 1, 0)) {
        textFail("no canvas of the size");
        return false;
    }
    draw(*artist);
    if (!artist->getCanvas()->saveToFile(TWString(png))) {
        textFail("cannot write " + png);
        return false;
    }
    return true;
}

// Clears the picture to white and lets `body` draw into it through a text context
// over the whole picture.
void drawOnWhite(IArtistCommune& artist, TTextEffect* effect, std::int32_t width, std::int32_t height,
                 const std::function<void(DrawContext&, TTextRenderContext&)>& body)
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
    body(draw, context);
    artist.endDraw();
}

void drawRuns(IArtistCommune& artist, RunList& runs, const std::vector<TextLine>& lines, TTextEffect* effect,
              std::int32_t width, std::int32_t height)
{
    drawOnWhite(artist, effect, width, height, [&](DrawContext&, TTextRenderContext& context) {
        std::int32_t offset = 0;
        for (const TextLine& line : lines) {
            context.setRowRect(FRect{0.0f, line.top, float(width), line.bottom});
            for (std::size_t i = line.first; i < line.end; ++i) {
                context.setRunOffset(offset);
                runs[i]->draw(context);
                offset += runs[i]->length();
            }
        }
    });
}

template <class Stored>
std::string recordHex(Stored& stored, RunRecordFile& file)
{
    MemStorage out;
    stored.Write(file, out);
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
// onEvent, when given, sees every other event and answers whether to draw again.
int showWindow(const std::function<void(IArtistCommune&)>& layoutAndDraw, std::int32_t width, std::int32_t height,
               long seconds, const std::function<bool(const SDL_Event&)>& onEvent = nullptr)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's wake-up of the event loop may reach the window after it is destroyed: Xlib's
    // own error handler would end the tool for it.
    Platform::dropMessagesToGoneWindows();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return textFail(std::string("no video: ") + SDL_GetError());
    // Named "twscene" only once it shows the picture and takes input, so that a
    // test finding the window by name may click and type at once.
    SDL_Window* window = SDL_CreateWindow("twscene (starting)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                          height, SDL_WINDOW_SHOWN);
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
            layoutAndDraw(*artist);
            auto present = [&] {
                graphics.manager()->present(graphics.getScreenCanvas(), {IRect{0, 0, width, height}},
                                            artist->windowToViewport(), artist->getWindowRect(),
                                            artist->getViewportRect(), nullptr, nullptr);
            };
            present();
            if (onEvent)
                SDL_StartTextInput();
            SDL_SetWindowTitle(window, "twscene");
            SDL_PumpEvents();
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
                else if (onEvent && onEvent(event)) {
                    layoutAndDraw(*artist);
                    present();
                }
            }
        }
        graphics.shutdown();
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return result;
}

std::unique_ptr<TRun> markupRun(const MarkupItem& item, std::vector<NodeOwner>& nodes, bool aligned = false)
{
    std::unique_ptr<TRun> run;
    if (item.tab) {
        run = std::make_unique<TTab>(item.font, item.style);
    } else if (item.graphic) {
        const std::string name = "g" + std::to_string(nodes.size() + 1);
        NodeOwner node(new ISimpleShape2d(name.c_str()));
        auto* shape = static_cast<ISimpleShape2d*>(node.get());
        shape->setDims(item.graphicWidth, item.graphicHeight, true);
        shape->setPaint(IBrushAttributes(item.graphicColour));
        shape->setPen(IPenAttributes(item.graphicColour, 0, 0));
        if (aligned)
            run = std::make_unique<TGraphic2>(shape);
        else
            run = std::make_unique<TGraphic>(shape);
        nodes.push_back(std::move(node));
    } else {
        if (aligned)
            run = std::make_unique<TText2>(wideText(item.text));
        else
            run = std::make_unique<TText>(wideText(item.text));
        run->setNewline(item.newline);
    }
    run->setFontDescriptor(item.font);
    run->setTextStyle(item.style);
    return run;
}

// The markup's runs in rows of the plain model, and the visuals its graphics show.
struct TextRows {
    std::vector<NodeOwner> nodes;
    std::vector<std::unique_ptr<TRow>> rows;
};

// Everything in one row, reflowed at the width and placed one row under the
// other from the margin; measured against the whole picture.
std::unique_ptr<TextRows> makeTextRows(const std::vector<MarkupItem>& items, float wrapWidth, std::int32_t width,
                                       std::int32_t height, const std::function<void(TRow&)>& beforeWrap)
{
    auto out = std::make_unique<TextRows>();
    auto row = std::make_unique<TRow>();
    for (const MarkupItem& item : items)
        row->appendRun(markupRun(item, out->nodes));
    TLayoutParams params;
    params.right = float(width);
    params.bottom = float(height);
    row->measure(params);
    if (beforeWrap)
        beforeWrap(*row);
    TRowReflow reflow;
    reflow.rows.push_back(row.get());
    TRow::reflowRows(params, FRect{0.0f, 0.0f, wrapWidth, float(height)}, reflow);
    out->rows.push_back(std::move(row));
    for (auto& made : reflow.created)
        out->rows.push_back(std::move(made));
    float top = kTextMargin;
    for (auto& placed : out->rows) {
        placed->measure(params);
        placed->layoutRuns(FloatPoint{kTextMargin, top});
        top += float(placed->getRowHeight());
    }
    return out;
}

void drawTextRows(IArtistCommune& artist, TextRows& rows, TTextEffect* effect, std::int32_t width,
                  std::int32_t height)
{
    drawOnWhite(artist, effect, width, height, [&](DrawContext& draw, TTextRenderContext& context) {
        for (auto& row : rows.rows)
            row->draw(context);
        // The graphics draw themselves, placed around the picture's middle as a scene's origin.
        UpdateFrame frame;
        frame.transform = AffineTransform2D::translation(float(width) / 2.0f, float(height) / 2.0f);
        for (auto& node : rows.nodes) {
            node->updateBounds(frame);
            if (node->isVisible())
                node->Draw(draw);
        }
    });
}

std::string narrowText(const TWWString& text)
{
    TWString narrow;
    UString::NarrowString(narrow, text);
    return narrow.c_str();
}

void printRunWidths(TRow& row)
{
    for (std::int32_t i = 0; i < row.runCount(); ++i) {
        TRun& run = *row.getRunAt(i);
        std::string line;
        if (run.getKind() == RunKind::Graphic) {
            line = std::to_string(run.getWidth());
        } else if (const auto* tab = dynamic_cast<const TTab*>(&run)) {
            line = "tab " + std::to_string(tab->tabCount());
        } else {
            TWWString text;
            run.getText(text);
            TextMeasure measure(run.getFontDescriptor(), run.getTextStyle());
            for (float w : measure.widths(text, 0, std::int32_t(text.size())))
                line += (line.empty() ? "" : " ") + std::string(formatString(32, "%g", double(w)));
        }
        std::printf("%s\n", line.c_str());
    }
}

// The row holding a text position (the first whose extent holds it, else the last) and its start.
TRow* rowAt(TextRows& rows, std::int32_t position, std::int32_t& start)
{
    start = 0;
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const std::int32_t length = rows.rows[i]->length();
        if (position <= start + length || i + 1 == rows.rows.size())
            return rows.rows[i].get();
        start += length;
    }
    return nullptr;
}

std::int32_t rowsHit(TextRows& rows, const FloatPoint& point)
{
    std::int32_t start = 0;
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        TRow& row = *rows.rows[i];
        const float top = row.getPosition().y;
        if ((point.y >= top && point.y < top + float(row.getRowHeight())) || i + 1 == rows.rows.size()) {
            TCursor out;
            row.hitTest(TCursor(0), point, out, false);
            return start + out.x;
        }
        start += row.length();
    }
    return 0;
}

int rowsCommand(const std::vector<MarkupItem>& items, float wrapWidth, bool widths, bool rowsOut,
                const std::vector<long>& carets, const std::vector<FloatPoint>& hits, bool recordHexOut,
                const std::string& png, bool window, TTextEffect* effect, std::int32_t width, std::int32_t height,
                long seconds)
{
    std::unique_ptr<TextRows> rows =
        makeTextRows(items, wrapWidth, width, height, widths ? std::function<void(TRow&)>(printRunWidths) : nullptr);
    if (rowsOut) {
        std::int32_t start = 0;
        for (auto& row : rows->rows) {
            TWWString display;
            row->getDisplayText(display);
            std::printf("%d %d %g %u %s\n", int(start), int(row->length()), double(row->getPosition().y),
                        unsigned(row->getRowHeight()), narrowText(display).c_str());
            start += row->length();
        }
    }
    for (long p : carets) {
        FRect rect;
        std::int32_t lineHeight = 0, start = 0;
        if (TRow* row = rowAt(*rows, std::int32_t(p), start))
            row->charRect(TCursor(0), TCursor(std::int32_t(p) - start), rect, lineHeight);
        std::printf("%g %g %g %g %d\n", double(rect.left), double(rect.top), double(rect.right), double(rect.bottom),
                    int(lineHeight));
    }
    for (const FloatPoint& p : hits)
        std::printf("%d\n", int(rowsHit(*rows, p)));
    if (recordHexOut) {
        RunRecordFile file;
        for (auto& row : rows->rows)
            row->registerFontAndStyle(file);
        for (auto& row : rows->rows)
            std::printf("%s\n", recordHex(*row, file).c_str());
    }
    if (!png.empty() && !savePicture(png, width, height, [&](IArtistCommune& artist) {
            drawTextRows(artist, *rows, effect, width, height);
        }))
        return 2;
    std::fflush(stdout);
    if (!window)
        return 0;
    return showWindow(
        [&](IArtistCommune& artist) {
            rows = makeTextRows(items, wrapWidth, width, height, nullptr);
            drawTextRows(artist, *rows, effect, width, height);
        },
        width, height, seconds);
}

// The markup's runs as a text body at the margin, and the visuals its graphics show.
struct TextBody {
    std::vector<NodeOwner> nodes;
    std::unique_ptr<TCol> body;
    // The aligned body is laid out in its own area, the plain one in the picture.
    bool aligned = false;
};

struct BodyOptions {
    float width = 0.0f;
    float height = 0.0f;
    std::int32_t anchorRow = 0;
    bool edit = false;
    bool aligned = false;
    std::int32_t hAlign = 0;
    std::int32_t vAlign = 0;
    std::vector<TSelection> selections;
};

TLayoutParams pictureParams(std::int32_t width, std::int32_t height)
{
    TLayoutParams params;
    params.right = float(width);
    params.bottom = float(height);
    return params;
}

std::unique_ptr<TextBody> makeTextBody(const std::vector<MarkupItem>& items, const BodyOptions& options)
{
    auto out = std::make_unique<TextBody>();
    out->aligned = options.aligned;
    if (options.aligned)
        out->body = std::make_unique<TCol2>();
    else
        out->body = std::make_unique<TCol>();
    TCol& body = *out->body;
    for (const MarkupItem& item : items)
        body.appendRun(markupRun(item, out->nodes, options.aligned));
    body.splitRowsAtBreaks();
    if (options.aligned) {
        for (std::int32_t i = 0; i < body.rowCount(); ++i)
            body.rowAtOrNull(i)->setHorizontalAlignment(options.hAlign);
        body.setVAlign(options.vAlign);
    }
    body.invalidateFrom(0);
    body.setBounds(FRect{kTextMargin, kTextMargin, kTextMargin + options.width, kTextMargin + options.height});
    return out;
}

// Measures the body (a layout when it is dirty) and places it from the anchor row.
void layoutTextBody(TextBody& text, const TCursor& anchor, std::int32_t width, std::int32_t height)
{
    TLayoutParams params = pictureParams(width, height);
    if (text.aligned) {
        const FRect& area = text.body->bounds();
        params.left = area.left;
        params.top = area.top;
        params.right = area.right;
        params.bottom = area.bottom;
    }
    text.body->measure(params);
    text.body->placeRows(&anchor);
}

void drawTextBody(IArtistCommune& artist, TextBody& text, const TCursor& anchor, TTextEffect* effect,
                  std::int32_t width, std::int32_t height)
{
    drawOnWhite(artist, effect, width, height, [&](DrawContext& draw, TTextRenderContext& unanchored) {
        // The anchor row reaches the body through the context's first-visible cursor.
        TTextRenderContext context(draw, AffineTransform2D(), unanchored.rowRect(), &anchor, effect, true);
        text.body->draw(context);
        UpdateFrame frame;
        frame.transform = AffineTransform2D::translation(float(width) / 2.0f, float(height) / 2.0f);
        for (auto& node : text.nodes) {
            node->updateBounds(frame);
            if (node->isVisible())
                node->Draw(draw);
        }
    });
}

int bodyCommand(const std::vector<MarkupItem>& items, const BodyOptions& options, bool widths, bool rowsOut,
                const std::vector<long>& carets, const std::vector<FloatPoint>& hits, bool recordHexOut,
                const std::string& png, bool window, TTextEffect* effect, std::int32_t width, std::int32_t height,
                long seconds)
{
    std::unique_ptr<TextBody> text = makeTextBody(items, options);
    const TCursor anchor(0, options.anchorRow);
    if (widths)
        for (std::int32_t i = 0; i < text->body->rowCount(); ++i)
            printRunWidths(*text->body->rowAtOrNull(i));
    layoutTextBody(*text, anchor, width, height);
    TCol& body = *text->body;
    if (rowsOut)
        for (std::int32_t i = 0; i < body.rowCount(); ++i) {
            TRow& row = *body.rowAtOrNull(i);
            TWWString display;
            row.getDisplayText(display);
            std::printf("%d %d %g %u %s\n", int(body.rowStart(i)), int(row.length()), double(row.getPosition().y),
                        unsigned(row.getRowHeight()), narrowText(display).c_str());
        }
    for (long p : carets) {
        FRect rect;
        std::int32_t lineHeight = 0;
        body.charRect(anchor, TCursor(std::int32_t(p)), rect, lineHeight);
        std::printf("%g %g %g %g %d\n", double(rect.left), double(rect.top), double(rect.right), double(rect.bottom),
                    int(lineHeight));
    }
    for (const FloatPoint& p : hits) {
        TCursor out;
        body.hitTest(anchor, p, out, false);
        std::printf("%d\n", int(out.x));
    }
    for (const TSelection& range : options.selections) {
        std::vector<FRect> rects;
        body.selectionRects(anchor, range, rects);
        for (const FRect& r : rects)
            std::printf("%g %g %g %g\n", double(r.left), double(r.top), double(r.right), double(r.bottom));
    }
    if (recordHexOut) {
        RunRecordFile file;
        body.registerFontAndStyle(file);
        std::printf("%s\n", recordHex(body, file).c_str());
    }
    if (!png.empty() && !savePicture(png, width, height, [&](IArtistCommune& artist) {
            drawTextBody(artist, *text, anchor, effect, width, height);
        }))
        return 2;
    std::fflush(stdout);
    if (!window)
        return 0;
    // Made again in the window, measured on the screen's own renderer.
    bool made = false;
    std::int32_t caret = 0;
    const int result = showWindow(
        [&](IArtistCommune& artist) {
            if (!made) {
                text = makeTextBody(items, options);
                made = true;
            }
            layoutTextBody(*text, anchor, width, height);
            drawTextBody(artist, *text, anchor, effect, width, height);
        },
        width, height, seconds,
        options.edit ? std::function<bool(const SDL_Event&)>([&](const SDL_Event& event) {
            TCol& edited = *text->body;
            if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
                TCursor out;
                edited.hitTest(anchor, FloatPoint{float(event.button.x), float(event.button.y)}, out, false);
                caret = std::clamp(out.x, 0, edited.length());
                return false;
            }
            if (event.type == SDL_TEXTINPUT) {
                const TWWString typed = wideText(event.text.text);
                if (!typed.empty() && edited.insertText(TCursor(caret), typed))
                    caret += std::int32_t(typed.size());
                return true;
            }
            if (event.type == SDL_KEYDOWN) {
                const SDL_Keycode key = event.key.keysym.sym;
                if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && edited.insertLineBreak(TCursor(caret))) {
                    ++caret;
                    return true;
                }
                if (key == SDLK_BACKSPACE && caret > 0 && edited.deleteChar(TCursor(caret - 1))) {
                    --caret;
                    return true;
                }
            }
            return false;
        })
                     : nullptr);
    if (options.edit) {
        TWWString all;
        text->body->getTextWithBreaks(all, false);
        std::printf("%s\n", narrowText(all).c_str());
        std::fflush(stdout);
    }
    return result;
}

} // namespace

int textCommand(int argc, char** argv)
{
    std::string markup, png;
    bool haveMarkup = false, widths = false, recordHexOut = false, window = false, rowsOut = false;
    float wrapWidth = -1.0f;
    BodyOptions bodyOptions;
    bool bodyMode = false;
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
                return badCommandLine("one of --highlight and --select");
            if (!textInts(value, ',', 2, v))
                return badCommandLine(arg + " wants START,END");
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
                return badCommandLine("--size wants WIDTHxHEIGHT");
            width = std::int32_t(v[0]);
            height = std::int32_t(v[1]);
        } else if (arg == "--png" && hasValue) {
            png = value;
        } else if (arg == "--caret" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0)
                return badCommandLine("--caret wants a text position");
            carets.push_back(v[0]);
        } else if (arg == "--hit" && hasValue) {
            if (!textInts(value, ',', 2, v))
                return badCommandLine("--hit wants X,Y");
            hits.push_back(FloatPoint{float(v[0]), float(v[1])});
        } else if (arg == "--seconds" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0 || v[0] > 86400)
                return badCommandLine("--seconds wants a number of seconds");
            seconds = v[0];
        } else if (arg == "--body" && hasValue) {
            if (!textInts(value, ',', 2, v) || v[0] < 0 || v[1] < 0 || v[0] > 100000 || v[1] > 100000)
                return badCommandLine("--body wants WIDTH,HEIGHT");
            bodyOptions.width = float(v[0]);
            bodyOptions.height = float(v[1]);
            bodyMode = true;
        } else if (arg == "--anchor" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0)
                return badCommandLine("--anchor wants a row");
            bodyOptions.anchorRow = std::int32_t(v[0]);
        } else if (arg == "--edit" || arg == "--aligned") {
            (arg == "--edit" ? bodyOptions.edit : bodyOptions.aligned) = true;
            continue;
        } else if ((arg == "--halign" || arg == "--valign") && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0 || v[0] > 255)
                return badCommandLine(arg + " wants a number from 0 to 255");
            (arg == "--halign" ? bodyOptions.hAlign : bodyOptions.vAlign) = std::int32_t(v[0]);
        } else if (arg == "--wrap" && hasValue) {
            if (!textInts(value, ',', 1, v) || v[0] < 0 || v[0] > 100000)
                return badCommandLine("--wrap wants a width");
            wrapWidth = float(v[0]);
        } else if (arg == "--widths" || arg == "--record-hex" || arg == "--window" || arg == "--rows") {
            (arg == "--widths" ? widths : arg == "--window" ? window : arg == "--rows" ? rowsOut : recordHexOut) = true;
            continue;
        } else {
            return badCommandLine("unknown or incomplete argument " + arg);
        }
        ++i;
    }
    if (!haveMarkup)
        return badCommandLine("text wants --markup TEXT");
    std::vector<MarkupItem> items;
    std::string problem;
    if (!parseMarkup(markup, items, problem))
        return badCommandLine(problem);
    if (bodyOptions.aligned && !bodyMode) {
        // Without --body: the picture less its margins (the wrap width when given).
        bodyOptions.width = wrapWidth >= 0.0f ? wrapWidth : std::max(float(width) - 2.0f * kTextMargin, 0.0f);
        bodyOptions.height = std::max(float(height) - 2.0f * kTextMargin, 0.0f);
        bodyMode = true;
    }
    if (bodyMode) {
        if (effect)
            bodyOptions.selections.push_back(effect->range());
        return bodyCommand(items, bodyOptions, widths, rowsOut, carets, hits, recordHexOut, png, window,
                           effect.get(), width, height, seconds);
    }
    if (bodyOptions.edit)
        return badCommandLine("--edit wants --body");
    if (std::any_of(items.begin(), items.end(), [](const MarkupItem& item) { return item.tab; }))
        return badCommandLine("a tab run needs --aligned");
    const bool graphics = std::any_of(items.begin(), items.end(), [](const MarkupItem& item) { return item.graphic; });
    if (wrapWidth >= 0.0f || rowsOut || graphics)
        return rowsCommand(items, wrapWidth >= 0.0f ? wrapWidth : 1.0e6f, widths, rowsOut, carets, hits, recordHexOut,
                           png, window, effect.get(), width, height, seconds);
    RunList runs;
    if (!sideBySideRuns(items, runs, problem))
        return badCommandLine(problem);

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
    if (!png.empty() && !savePicture(png, width, height, [&](IArtistCommune& artist) {
            drawRuns(artist, runs, lines, effect.get(), width, height);
        }))
        return 2;
    std::fflush(stdout);
    if (window)
        return showWindow(
            [&](IArtistCommune& artist) {
                const std::vector<TextLine> shown = layoutRuns(runs, float(width), float(height));
                drawRuns(artist, runs, shown, effect.get(), width, height);
            },
            width, height, seconds);
    return 0;
}

} // namespace TwScene
