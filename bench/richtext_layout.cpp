// A seeded body of 10,000 words in paragraphs of 40 to 120 words (every 7th word
// bold, every 11th italic, every 13th coloured) laid out at 600 pixels as a text
// body, beside Pango (pangocairo) laying out the same text with the same styles,
// face, size and width with word wrap; both report their line counts. Then one
// character typed into a middle paragraph and the body measured again, and the
// caret rectangle after a one-position move. The same for the aligned body
// (TCol2, its own wrapper), whose re-measure after typing wraps only the
// paragraph that changed.
#include "richtext/TCol.h"
#include "richtext/TCol2.h"
#include "richtext/TText.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
using namespace TW;

constexpr float kLayoutWidth = 600.0f;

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
