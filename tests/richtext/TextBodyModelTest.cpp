// The unwrapped body (zero bounds: rows are paragraphs) against body_model.py on
// seeded edit sequences: after every step the text with its line breaks, the
// row extents and rowIndexOf of every position agree. The seed is printed;
// TW_TEST_SEED replays it.
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "foundation/UString.h"
#include "richtext/TCol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace RichTextTest {
namespace {

// A lone "-" stands for empty text, because an empty field would vanish when the script line is
// read word by word.
TWWString wideFromHex(const std::string& hex)
{
    TWWString out;
    if (hex != "-")
        UString::WidenString(out, TWString(bytesOf(hex)));
    return out;
}

// Renders the body in the layout of an "expect" line: the text in hex, "start,length" for each
// row, then the row index of each position. For rows "ab" and "cd" the indexes read 0,0,0,1,1,1,1.
std::string modelState(const TCol& body)
{
    TWWString text;
    body.getTextWithBreaks(text, false);
    TWString narrow;
    UString::NarrowString(narrow, text);
    std::string rows;
    for (std::int32_t i = 0; i < body.rowCount(); ++i)
        rows += (i ? ";" : "") + std::to_string(body.rowStart(i)) + "," +
                std::to_string(body.rowAtOrNull(i)->length());
    std::string indexes;
    // Runs one position past length(), so that the answer for a cursor beyond the end is compared
    // as well.
    for (std::int32_t p = 0; p <= body.length() + 1; ++p)
        indexes += (p ? "," : "") + std::to_string(body.rowIndexOf(TCursor(p), nullptr));
    const std::string hex = hexOf(narrow.c_str());
    return (hex.empty() ? "-" : hex) + " " + (rows.empty() ? "-" : rows) + " " + indexes;
}

TEST(TextBodyModel, EditSequencesAgreeWithThePythonModel)
{
    FixedWidthMeasuring measuring;
    const char* fixed = std::getenv("TW_TEST_SEED");
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (TW_TEST_SEED=%u replays)\n", seed, seed);
    const std::string command =
        "python3 " TW_TEST_SOURCE_DIR "/body_model.py --sequences 1000 --seed " + std::to_string(seed);
    std::string script;
    // If the pipe cannot be opened the script stays empty, and the sequence count at the end of
    // the test fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            script.append(buffer, n);
        ::pclose(pipe);
    }
    std::istringstream lines(script);
    std::string line, lastOp;
    std::unique_ptr<TCol> body;
    std::int32_t sequences = 0, steps = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "seq") {
            // Edits pile up within one sequence, so each "seq" line needs a fresh body with zero
            // bounds.
            body = std::make_unique<TCol>();
            ++sequences;
            continue;
        }
        // An "op" or "expect" line ahead of the first "seq" would dereference a null body.
        ASSERT_TRUE(body) << line;
        if (kind == "op") {
            lastOp = line;
            std::string op;
            words >> op;
            std::int32_t p = 0, e = 0;
            std::string hex;
            if (op == "insert") {
                words >> p >> hex;
                body->insertText(TCursor(p), wideFromHex(hex));
            } else if (op == "break") {
                words >> p;
                body->insertLineBreak(TCursor(p));
            } else if (op == "tab") {
                words >> p;
                body->insertTab(TCursor(p), 0);
            } else if (op == "delete") {
                words >> p;
                body->deleteChar(TCursor(p));
            } else if (op == "replace") {
                words >> p >> e >> hex;
                body->replaceRange(TSelection(p, e), wideFromHex(hex));
            } else if (op == "settext") {
                words >> hex;
                body->setText(wideFromHex(hex));
            } else {
                // A step name this test does not know has to stop it; skipping the step would let
                // body and model drift apart.
                FAIL() << "unknown step " << line;
            }
            continue;
        }
        ASSERT_EQ(kind, "expect");
        ++steps;
        // Drops "expect" and its space, seven characters, leaving what modelState() produces.
        const std::string expected = line.substr(7);
        ASSERT_EQ(modelState(*body), expected) << "sequence " << sequences << " after " << lastOp;
        // Zero bounds: measuring never wraps.
        body->measure(TLayoutParams{});
        // With zero bounds the layout stays dirty after measuring, and the next step again edits
        // rows that are whole paragraphs.
        ASSERT_TRUE(body->isLayoutDirty());
    }
    // These counts keep a short or empty script from passing without comparisons.
    EXPECT_EQ(sequences, 1000);
    EXPECT_GT(steps, 1000);
}

} // namespace
} // namespace RichTextTest
