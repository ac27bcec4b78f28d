// The aligned body against body_model.py --aligned on seeded edit sequences:
// unwrapped (zero bounds), after every step the text with its line ends, the
// row extents and rowIndexOf of every position agree. The same steps on wrapped
// bodies: the rows of a layout that keeps the unchanged paragraphs equal those of
// a complete re-wrap. The seed is printed; TW_TEST_SEED replays it.
#include "AlignedBodyTools.h"
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "foundation/UString.h"
#include "richtext/TCol2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>

namespace RichTextTest {
namespace {

// An empty text is written "-" in the script, because a blank field would vanish when the words
// are read with >>. Other fields hold the text's bytes in hex, which are widened here.
TWWString alignedWideFromHex(const std::string& hex)
{
    TWWString out;
    if (hex != "-")
        UString::WidenString(out, TWString(bytesOf(hex)));
    return out;
}

// Builds the same line as the script's "expect": the text in hex, "start,length" of each row
// joined by ";", and the row index of each position joined by ",". For "ab\ncd" the rows read
// "0,3;3,2" and the indexes "0,0,0,1,1,1,1".
std::string alignedModelState(const TCol& body)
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
    // Runs one past the length, so the answers at the end and beyond it are compared too; a body
    // without rows is still asked for positions 0 and 1.
    for (std::int32_t p = 0; p <= body.length() + 1; ++p)
        indexes += (p ? "," : "") + std::to_string(body.rowIndexOf(TCursor(p), nullptr));
    const std::string hex = hexOf(narrow.c_str());
    // "-" stands for an empty text or no rows, which keeps the line at three fields as the model
    // writes it.
    return (hex.empty() ? "-" : hex) + " " + (rows.empty() ? "-" : rows) + " " + indexes;
}

// Runs the Python model and collects what it prints. If the pipe does not open, the script is
// empty, and the callers' count of 1000 sequences then fails.
std::string modelScript(unsigned seed)
{
    const std::string command =
        "python3 " TW_TEST_SOURCE_DIR "/body_model.py --aligned --sequences 1000 --seed " + std::to_string(seed);
    std::string script;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Only the n bytes read are appended: the buffer has no terminator and the last block is
        // usually short. A read of 0 ends the loop.
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            script.append(buffer, n);
        ::pclose(pipe);
    }
    return script;
}

// Both tests ask for a seed themselves, so without the variable they replay different scripts. The
// printed line goes before the model runs, so it is there whatever fails later.
unsigned testSeed()
{
    const char* fixed = std::getenv("TW_TEST_SEED");
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (TW_TEST_SEED=%u replays)\n", seed, seed);
    return seed;
}

// Replays the script: `start` at each "seq", `step` for each "op" (its words after
// "op"), `check` with each "expect" line's rest and the op before it.
void replayScript(const std::string& script, const std::function<void()>& start,
                  const std::function<void(std::istringstream&, const std::string&)>& step,
                  const std::function<void(const std::string&, const std::string&)>& check)
{
    std::istringstream lines(script);
    std::string line, lastOp;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "seq") {
            start();
        } else if (kind == "op") {
            // The whole line is kept, so a failure names the operation with its operands.
            lastOp = line;
            std::string op;
            words >> op;
            step(words, op);
        } else {
            ASSERT_EQ(kind, "expect");
            // 7 skips "expect" and the blank after it.
            check(line.substr(7), lastOp);
        }
        // An ASSERT inside a callback returns only from that callback. Without this check the
        // replay would go on with a body that no longer matches the model, and each later step
        // would fail as well.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Reads the operands the step needs from `words`, which already stands after the operation's name,
// and makes the edit. The edits' return values are not looked at; the comparison at the next
// "expect" judges the result.
void applyStep(TCol& body, std::istringstream& words, const std::string& op)
{
    std::int32_t p = 0, e = 0;
    std::string hex;
    if (op == "insert") {
        words >> p >> hex;
        body.insertText(TCursor(p), alignedWideFromHex(hex));
    } else if (op == "break") {
        words >> p;
        body.insertLineBreak(TCursor(p));
    } else if (op == "tab") {
        words >> p;
        body.insertTab(TCursor(p), 0);
    } else if (op == "delete") {
        words >> p;
        body.deleteChar(TCursor(p));
    } else if (op == "replace") {
        words >> p >> e >> hex;
        body.replaceRange(TSelection(p, e), alignedWideFromHex(hex));
    } else if (op == "settext") {
        words >> hex;
        body.setText(alignedWideFromHex(hex));
    } else {
        // FAIL is fatal, so replayScript stops at an operation this function does not know.
        FAIL() << "unknown step " << op;
    }
}

TEST(AlignedBodyModel, EditSequencesAgreeWithThePythonModel)
{
    FixedWidthMeasuring measuring;
    const std::string script = modelScript(testSeed());
    std::unique_ptr<TCol2> body;
    std::int32_t sequences = 0, steps = 0;
    replayScript(
        script,
        [&] {
            body = std::make_unique<TCol2>();
            ++sequences;
        },
        [&](std::istringstream& words, const std::string& op) { applyStep(*body, words, op); },
        [&](const std::string& expected, const std::string& op) {
            ++steps;
            ASSERT_EQ(alignedModelState(*body), expected) << "sequence " << sequences << " after " << op;
            // Zero bounds: measuring never wraps.
            body->measure(TLayoutParams{});
            // A layout still dirty after measuring shows that no wrapping took place. As this runs
            // after the comparison, a measure that changed the rows would show at the next one.
            ASSERT_TRUE(body->isLayoutDirty());
        });
    EXPECT_EQ(sequences, 1000);
    EXPECT_GT(steps, 1000);
}

// Only the model's operations are used here; its expected states are for unwrapped bodies and are
// ignored. One body is measured as the edits left it, the other after its wrap is thrown away, and
// both must agree in rows, heights and run boxes.
TEST(AlignedBodyWrap, KeptParagraphsGiveTheRowsOfACompleteRewrap)
{
    FixedWidthMeasuring measuring;
    const std::string script = modelScript(testSeed());
    // Narrow enough that the model's words wrap; every paragraph of the second body
    // is wrapped again at every step.
    std::unique_ptr<TCol2> kept, complete;
    std::int32_t sequences = 0, steps = 0, rows = 0;
    const TLayoutParams params{0, 0, 45, 1000};
    replayScript(
        script,
        [&] {
            kept = std::make_unique<TCol2>();
            complete = std::make_unique<TCol2>();
            for (TCol2* body : {kept.get(), complete.get()}) {
                body->setBounds(FRect{0, 0, 45, 1000});
                // Counted before the increment, so the sequences take the vertical alignments 0,
                // 1, 2 in turn, the same for both bodies.
                body->setVAlign(sequences % 3);
            }
            ++sequences;
        },
        [&](std::istringstream& words, const std::string& op) {
            const std::streampos at = words.tellg();
            applyStep(*kept, words, op);
            // The first applyStep has used up the operands. The stream's state and position are
            // put back so that the second body gets the same edit.
            words.clear();
            words.seekg(at);
            applyStep(*complete, words, op);
        },
        [&](const std::string&, const std::string& op) {
            ++steps;
            kept->measure(params);
            complete->invalidateWrap();
            complete->measure(params);
            // A body without rows may stay dirty; any other must be laid out by the measure.
            ASSERT_TRUE(kept->rowCount() == 0 || !kept->isLayoutDirty());
            // Comes first, as equal lists mean equal row counts, so the index i below is valid in
            // both bodies.
            ASSERT_EQ(alignedRowsOf(*kept), alignedRowsOf(*complete)) << "sequence " << sequences << " after " << op;
            for (std::int32_t i = 0; i < kept->rowCount(); ++i) {
                const TRow& mine = *kept->rowAtOrNull(i);
                const TRow& theirs = *complete->rowAtOrNull(i);
                ASSERT_EQ(mine.getPosition().y, theirs.getPosition().y);
                // The runs stand where a complete layout puts them, kept rows' too.
                ASSERT_EQ(mine.runCount(), theirs.runCount());
                for (std::int32_t r = 0; r < mine.runCount(); ++r)
                    ASSERT_EQ(mine.getRunAt(r)->bounds(), theirs.getRunAt(r)->bounds()) << "row " << i << " run " << r;
            }
            rows += kept->rowCount();
        });
    EXPECT_EQ(sequences, 1000);
    // More rows than steps means more than one row per step on average; with bodies of single rows
    // the comparison would prove little.
    EXPECT_GT(rows, steps) << "the bodies wrap";
}

} // namespace
} // namespace RichTextTest
