// Measuring on the screen's renderer: what the model keeps per font (character
// widths, line height, metrics) answers as the renderer itself does, for every
// font and text, and a run's kept line metrics follow its font.
#include "richtext/TText.h"
#include "richtext/TextMeasure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RichTextTest {
namespace {
using namespace TW;

// Gives the reference answer: it sets font and style anew and asks the renderer itself, with
// nothing kept in between. The result has end - start entries, so start must not exceed end.
std::vector<float> askedDirectly(APrimitiveRendererFont& renderer, const FontDesc& font, const FontStyle& style,
                                 const TWWString& text, std::int32_t start, std::int32_t end)
{
    renderer.beginDraw();
    renderer.setFont(font);
    renderer.setTextStyle(style);
    std::vector<float> widths;
    // An empty range skips the request and yields an empty vector.
    if (start < end)
        renderer.getCharWidths(text.c_str(), widths, start, end);
    // Brings the answer to one entry per UTF-16 unit asked for, with 0 for units the renderer gave
    // no width.
    widths.resize(std::size_t(end - start), 0.0f);
    renderer.endDraw();
    return widths;
}

TEST(TextMeasure, KeptWidthsAndMetricsAnswerAsTheRenderer)
{
    APrimitiveRendererFont& renderer = *textMeasuringRenderer();
    // The comparison is meant for the real renderer, so the test stops if another one is in place.
    ASSERT_EQ(renderer.name(), "Skia");
    FontDesc plain, bold, big, serif;
    bold.flags = 1;
    big.setPointSize(27);
    serif.setFace("Times New Roman");
    serif.flags = 2;
    // The texts cover accents, characters beyond Latin, a surrogate pair, an embedded null and no
    // text at all. The one with the null needs its length of 5, since a bare literal would end
    // after "ab".
    const TWWString texts[] = {u"Hello, world", u"caf\u00e9 na\u00efve \u00bfs\u00ed?", u"\u03a9mega \u2014 dash",
                               u"\U0001F600 face", TWWString(u"ab\0cd", 5), u"WWii  ..", u""};
    const FontStyle style;
    // The plain font comes round again after the others, so widths kept for one font but handed
    // out for another would show up.
    for (const FontDesc* font : {&plain, &bold, &big, &serif, &plain})
        for (const TWWString& text : texts) {
            SCOPED_TRACE(std::string(font->face) + " " + std::to_string(font->pointSize) + " flags " +
                         std::to_string(font->flags) + " text of " + std::to_string(text.size()));
            const std::int32_t n = std::int32_t(text.size());
            for (std::int32_t start : {0, 2}) {
                // Keeps the start inside the text: for the empty text a start of 2 becomes 0. In
                // the emoji text, 2 is the first unit after the surrogate pair.
                const std::int32_t s = std::min(start, n);
                // Twice: the second answer comes from what the first kept.
                for (int pass = 0; pass < 2; ++pass) {
                    // A new object on both passes, so what the second one reuses has to outlive a
                    // single TextMeasure.
                    TextMeasure measure(*font, style);
                    EXPECT_EQ(measure.widths(text, s, n), askedDirectly(renderer, *font, style, text, s, n));
                }
            }
            TextMeasure measure(*font, style);
            renderer.beginDraw();
            renderer.setFont(*font);
            FontMetrics direct;
            renderer.getFontMetrics(direct);
            float width = 0.0f, height = 0.0f;
            // The line height is checked against the height the renderer reports for a lone "I".
            renderer.measureText(u"I", width, height, -1, 0, nullptr, nullptr);
            renderer.endDraw();
            const FontMetrics kept = measure.metrics();
            EXPECT_EQ(kept.ascent, direct.ascent);
            EXPECT_EQ(kept.descent, direct.descent);
            EXPECT_EQ(kept.height, direct.height);
            EXPECT_EQ(measure.lineHeight(), height);
        }
}

// Each change is applied to a run that has already answered once, and the new answer must equal
// that of a run given the same font before its first question.
TEST(TextMeasure, ARunsLineMetricsFollowItsFont)
{
    // Joins height, ascent and descent into one string, so a failure prints all three numbers.
    auto metricsOf = [](TText& run) {
        std::int32_t ascent = 0, descent = 0;
        const std::int32_t height = run.getLineMetrics(ascent, descent);
        return std::to_string(height) + " " + std::to_string(ascent) + " " + std::to_string(descent);
    };
    TText run(u"abc");
    const std::string small = metricsOf(run);
    struct Change {
        const char* name;
        void (*apply)(TText&);
    };
    const Change changes[] = {
        {"point size", [](TText& r) { r.setPointSize(31); }},
        {"face", [](TText& r) { r.setFaceName("Times New Roman"); }},
        {"bold", [](TText& r) { r.setBold(true); }},
        {"font", [](TText& r) { FontDesc f; f.setPointSize(44); r.setFontDescriptor(f); }},
        {"assigned", [](TText& r) { TText other(u"x"); other.setPointSize(52); r = other; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        TText changed(u"abc");
        // More than a check: asking before the change makes the run work out its metrics, so a
        // setter that left old ones in place would be caught below.
        EXPECT_EQ(metricsOf(changed), small);
        c.apply(changed);
        TText fresh(u"abc");
        fresh.setFontDescriptor(changed.getFontDescriptor());
        EXPECT_EQ(metricsOf(changed), metricsOf(fresh));
    }
    TText sized(u"abc");
    sized.setPointSize(31);
    // Guards the cases above, which would also pass if the metrics were the same for every font.
    EXPECT_NE(metricsOf(sized), small);
}

} // namespace
} // namespace RichTextTest
