// A seeded body of 10,000 words in paragraphs of 40 to 120 words (every 7th word
// bold, every 11th italic, every 13th coloured) laid out at 600 pixels as a text
// body, beside Pango (pangocairo) laying out the same text with the same styles,
// face, size and width with word wrap; both report their line counts. Then one
// character typed into a middle paragraph and the body measured again, and the
// caret rectangle after a one-position move. The same for the aligned body
// (TCol2, its own wrapper), whose re-measure after typing wraps only the
// paragraph that changed. Beside the aligned body's own typing, a character typed
// into a version-2 multi-line edit holding the same body: the event through the
// edit's character handler and its insert command, the layout refresh and the draw
// of the visible rows into a Cairo image ("edit/body", at most 2).
#include "BenchRatios.h"
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "richtext/TCol.h"
#include "richtext/TCol2.h"
#include "richtext/TText.h"
#include "scenegraph/SceneEvents.h"
#include "ui/UIMultiLineEdit.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
using namespace TW;

constexpr float kLayoutWidth = 600.0f;
// The typing edit shows about twenty rows.
constexpr float kEditHeight = 300.0f;

struct Word {
    std::string text;
    bool bold, italic, coloured;
    bool endsParagraph;
};

std::vector<Word> seededWords()
{
    std::mt19937 random(71);
    std::vector<Word> words;
    std::int32_t left = 0;
    for (int i = 1; i <= 10000; ++i) {
        if (left == 0)
            left = 40 + std::int32_t(random() % 81);
        std::string text(1 + random() % 9, 'a');
        for (char& c : text)
            c = char('a' + random() % 26);
        --left;
        words.push_back(Word{text, i % 7 == 0, i % 11 == 0, i % 13 == 0, left == 0 || i == 10000});
    }
    return words;
}

template <class Body, class Run>
std::unique_ptr<Body> bodyOf(const std::vector<Word>& words)
{
    auto body = std::make_unique<Body>();
    for (const Word& w : words) {
        auto run = std::make_unique<Run>(TWWString(std::u16string(w.text.begin(), w.text.end()) +
                                                     (w.endsParagraph ? u"" : u" ")));
        run->setBold(w.bold);
        run->setItalic(w.italic);
        if (w.coloured)
            run->setTextColor(0xFFC02020u);
        run->setNewline(w.endsParagraph);
        body->appendRun(std::move(run));
    }
    body->splitRowsAtBreaks();
    body->setBounds(FRect{0, 0, kLayoutWidth, 100000});
    return body;
}

// The body's own area: the aligned rows align in it.
const TLayoutParams kArea{0, 0, kLayoutWidth, 100000};

template <class Body, class Run>
void layoutBench(benchmark::State& state)
{
    const std::vector<Word> words = seededWords();
    std::int32_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Body> body = bodyOf<Body, Run>(words);
        state.ResumeTiming();
        body->measure(kArea);
        rows = body->rowCount();
    }
    state.counters["lines"] = double(rows);
}

void BodyLayout(benchmark::State& state)
{
    layoutBench<TCol, TText>(state);
}
BENCHMARK(BodyLayout)->Unit(benchmark::kMillisecond);

void AlignedBodyLayout(benchmark::State& state)
{
    layoutBench<TCol2, TText2>(state);
}
BENCHMARK(AlignedBodyLayout)->Unit(benchmark::kMillisecond);

void PangoWrapsTheSameText(benchmark::State& state)
{
    const std::vector<Word> words = seededWords();
    std::string text;
    PangoAttrList* attributes = pango_attr_list_new();
    for (const Word& w : words) {
        const guint start = guint(text.size());
        text += w.text + (w.endsParagraph ? "\n" : " ");
        const guint end = guint(text.size());
        auto add = [&](PangoAttribute* a) {
            a->start_index = start;
            a->end_index = end;
            pango_attr_list_insert(attributes, a);
        };
        if (w.bold)
            add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        if (w.italic)
            add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        if (w.coloured)
            add(pango_attr_foreground_new(0xC0C0, 0x2020, 0x2020));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* face = pango_font_description_from_string("Arial 14");
    std::int32_t lines = 0;
    for (auto _ : state) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, face);
        pango_layout_set_width(layout, int(kLayoutWidth) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_text(layout, text.c_str(), int(text.size()));
        pango_layout_set_attributes(layout, attributes);
        lines = pango_layout_get_line_count(layout);
        g_object_unref(layout);
    }
    state.counters["lines"] = double(lines);
    pango_font_description_free(face);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    pango_attr_list_unref(attributes);
}
BENCHMARK(PangoWrapsTheSameText)->Unit(benchmark::kMillisecond);

template <class Body, class Run>
void typeBench(benchmark::State& state)
{
    std::unique_ptr<Body> body = bodyOf<Body, Run>(seededWords());
    body->measure(kArea);
    const std::int32_t middle = body->length() / 2;
    for (auto _ : state) {
        body->insertText(TCursor(middle), u"x");
        body->measure(kArea);
        // Each keystroke meets the same body: typing on at one place would grow one
        // word without end, and the time with it.
        state.PauseTiming();
        body->deleteChar(TCursor(middle));
        body->measure(kArea);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(body->rowCount());
}

void TypeAndMeasureAgain(benchmark::State& state)
{
    typeBench<TCol, TText>(state);
}
BENCHMARK(TypeAndMeasureAgain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void AlignedTypeAndMeasureAgain(benchmark::State& state)
{
    typeBench<TCol2, TText2>(state);
}
BENCHMARK(AlignedTypeAndMeasureAgain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The edit of the aligned body's typing: 600 by 300 pixels, scrolled to the
// middle paragraph, drawn on a canvas of its size after each character.
void EditTypesACharacter(benchmark::State& state)
{
    UIMultiLineEdit edit("Notes");
    edit.setRect(FRect{0, 0, kLayoutWidth, kEditHeight}, true);
    UpdateFrame frame;
    edit.updateBounds(frame);
    edit.setReadOnly(false);
    edit.setAcceptCursor(true);
    edit.setMaxChars(1 << 30);
    std::unique_ptr<TCol2> seeded = bodyOf<TCol2, TText2>(seededWords());
    TCol& body = edit.body();
    while (seeded->rowCount() > 0) {
        std::unique_ptr<TRow> row = seeded->removeRowAt(0);
        while (row->runCount() > 0)
            body.appendRun(row->removeRunAt(0));
    }
    body.splitRowsAtBreaks();
    edit.markChanged();
    const std::int32_t middle = edit.getLength() / 2;
    edit.setScrollOrigin(TCursor(0, edit.body().rowIndexOf(TCursor(middle), nullptr)), false);
    auto manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    if (manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist) != 0 || !artist ||
        !artist->createOwnCanvas(std::int32_t(kLayoutWidth), std::int32_t(kEditHeight), 1, 0)) {
        state.SkipWithError("no canvas");
        return;
    }
    artist->setClipRect({0, 0, std::int32_t(kLayoutWidth), std::int32_t(kEditHeight)});
    const IEvent typed(EventKind::Character, 'x', 0, false, 0, 0);
    const std::int32_t length = edit.getLength();
    for (auto _ : state) {
        edit.setCaret(TCursor(middle, 0));
        IEvent event(typed);
        edit.onChar(&event);
        edit.refreshLayout();
        DrawContext context(artist.get());
        edit.Draw(context);
        // Each keystroke meets the same body, as for the body's own typing.
        state.PauseTiming();
        if (edit.getLength() != length + 1) {
            state.SkipWithError("the character did not go in");
            break;
        }
        edit.body().deleteChar(TCursor(middle));
        edit.markChanged();
        edit.refreshLayout();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(edit.rowCount());
}
BENCHMARK(EditTypesACharacter)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

template <class Body, class Run>
void caretBench(benchmark::State& state)
{
    std::unique_ptr<Body> body = bodyOf<Body, Run>(seededWords());
    body->measure(kArea);
    std::int32_t position = body->length() / 2;
    for (auto _ : state) {
        FRect rect;
        std::int32_t lineHeight = 0;
        body->charRect(TCursor(0), TCursor(++position), rect, lineHeight);
        benchmark::DoNotOptimize(rect);
    }
}

void CaretAfterAMove(benchmark::State& state)
{
    caretBench<TCol, TText>(state);
}
BENCHMARK(CaretAfterAMove)->Unit(benchmark::kMicrosecond);

void AlignedCaretAfterAMove(benchmark::State& state)
{
    caretBench<TCol2, TText2>(state);
}
BENCHMARK(AlignedCaretAfterAMove)->Unit(benchmark::kMicrosecond);

} // namespace

TW_BENCH_RATIOS({"edit/body", "EditTypesACharacter", "AlignedTypeAndMeasureAgain", TW::BenchRatios::Ratio::Growth})
