// Graphic runs over real nodes: a rectangle visual (size and move, no joint) and
// a screen component (size and move with a joint), in the plain and the aligned
// model, on the renderer whose characters are 10 wide and whose "I" is 20 high.
#include "RichTextDoubles.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TGraphic.h"
#include "richtext/TextRenderContext.h"
#include "scenegraph/NodeOwner.h"
#include "ui/UIScreenComponent.h"
#include "visuals/AVisual.h"
#include "visuals/IJointNode.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// The owner takes the node before setDims runs, so the node is owned from the start. A run gets
// just the raw pointer from get(), so the caller must keep the returned owner alive for as long as
// the run should stay bound.
NodeOwner visualRect(const char* name, float width, float height)
{
    auto* rect = new AVisualRect(name);
    NodeOwner owner(rect);
    rect->setDims(width, height, true);
    return owner;
}

// pivotY is the part that matters to a run: it splits the height between ascent and descent and
// shifts the location that setPosition gives the node. The pivot's x stays 0.
NodeOwner component(const char* name, float width, float height, float pivotY)
{
    auto* ui = new UIScreenComponent(name);
    NodeOwner owner(ui);
    ui->setDims(width, height, true);
    ui->setPivot(0.0f, pivotY);
    return owner;
}

// Both models come back as TText, so one loop over {false, true} can put the same checks to each.
// What the base class does not offer is asked through nodeOf and attached, which find the concrete
// class again.
std::unique_ptr<TText> graphicFor(bool aligned, ISceneGNode* node)
{
    if (aligned)
        return std::make_unique<TGraphic2>(node);
    return std::make_unique<TGraphic>(node);
}

// Null has two meanings here: a graphic run without a node, or a run that is neither of the two
// classes.
ISceneGNode* nodeOf(TRun& run)
{
    if (auto* plain = dynamic_cast<TGraphic*>(&run))
        return plain->node();
    if (auto* aligned = dynamic_cast<TGraphic2*>(&run))
        return aligned->node();
    return nullptr;
}

// Asked apart from the node, because a node alone does not attach a run: one without size and move
// leaves it detached although the run still takes its text from it.
bool attached(TRun& run)
{
    if (auto* plain = dynamic_cast<TGraphic*>(&run))
        return plain->isAttached();
    if (auto* aligned = dynamic_cast<TGraphic2*>(&run))
        return aligned->isAttached();
    return false;
}

const char* modelName(bool aligned)
{
    return aligned ? "TGraphic2" : "TGraphic";
}

// getText gives the bare node name, while getTextString puts a space on either side of it.
TWWString graphicTextOf(const TRun& run)
{
    TWWString out;
    run.getText(out);
    return out;
}

// right and bottom are edges, not a size: area(100, 20, 300, 120) is 200 wide and 100 high, with
// its centre at (200, 70).
TLayoutParams area(float left, float top, float right, float bottom)
{
    TLayoutParams params;
    params.left = left;
    params.top = top;
    params.right = right;
    params.bottom = bottom;
    return params;
}

TEST(GraphicRun, TextsAndLengthComeFromTheNode)
{
    // Declared before the nodes and runs, so it is destroyed after them and the fixed widths hold
    // for their whole life.
    FixedWidthMeasuring measuring;
    NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(modelName(aligned));
        const std::unique_ptr<TText> run = graphicFor(aligned, pic.get());
        EXPECT_EQ(run->getTextString(), TWWString(u" Pic "));
        EXPECT_EQ(graphicTextOf(*run), TWWString(u"Pic"));
        TWWString out;
        run->getDisplayText(out);
        EXPECT_EQ(out, TWWString(u"X"));
        // The range counts characters of the padded text, 0 to 5, although the run is one position
        // long. The "X" left in out from the call before is replaced, not added to.
        run->getRangeText(out, TSelection(0, 5));
        EXPECT_EQ(out, TWWString(u" Pic "));
        EXPECT_EQ(run->length(), 1);
        EXPECT_EQ(run->getKind(), RunKind::Graphic);
        EXPECT_FALSE(run->isMergeable() || run->acceptsTyping() || run->canMergeWith(TText(u"a"), true));
        // A graphic cannot be divided: both splits answer null, even for a rectangle 5 wide that
        // is far too narrow for it.
        EXPECT_EQ(run->splitAt(0), nullptr);
        EXPECT_EQ(run->splitToFit(FRect{0, 0, 5, 5}, nullptr), nullptr);
        // True does not mean that the text was stored; the next check finds the node's name
        // unchanged.
        EXPECT_TRUE(run->setText(u"ignored"));
        EXPECT_EQ(run->getTextString(), TWWString(u" Pic "));
        // Neither start value is an expected answer. The count goes from 3 to 4, so the run adds
        // itself to the caller's total, while the offset is overwritten, 9 becoming 0.
        std::int32_t count = 3, offset = 9;
        EXPECT_TRUE(run->wordAt(TCursor(0), TCursor(1), count, offset, false));
        EXPECT_EQ(count, 4);
        EXPECT_EQ(offset, 0);
        TSelection range;
        EXPECT_TRUE(run->getWord(1, out, range));
        EXPECT_EQ(out, TWWString(u" Pic "));
    }
    // Without a node: a single space, still one position.
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(modelName(aligned));
        const std::unique_ptr<TText> run = graphicFor(aligned, nullptr);
        EXPECT_EQ(graphicTextOf(*run), TWWString(u" "));
        EXPECT_EQ(run->length(), 1);
        EXPECT_FALSE(attached(*run));
    }
}

// An attached run takes its size from the node, a detached one is measured as text. The joint node
// shows the second way: " J " is 3 characters of 10, so 30 wide, with the ascent and descent of a
// text line.
TEST(GraphicRun, BindsThroughSizeMoveAndAJointOnlyForItsClasses)
{
    FixedWidthMeasuring measuring;
    NodeOwner rect = visualRect("R", 30.0f, 20.0f);
    NodeOwner ui = component("C", 30.0f, 20.0f, 6.0f);
    NodeOwner joint(new IJointNode("J"));
    struct Case {
        const char* name;
        ISceneGNode* node;
        bool attached;
        std::int32_t ascent, descent;
    };
    // The component's pivot 6 below the middle of 20: a descent of 10 - 6.
    const Case cases[] = {{"rectangle visual", rect.get(), true, 20, 0},
                          {"screen component", ui.get(), true, 16, 4},
                          {"joint node without size and move", joint.get(), false, 15, 5}};
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " " + modelName(aligned));
            const std::unique_ptr<TText> run = graphicFor(aligned, c.node);
            EXPECT_EQ(attached(*run), c.attached);
            run->measure(area(0, 0, 200, 100));
            // -1 is not among the expected values, so a metric that was never filled in shows up.
            std::int32_t ascent = -1, descent = -1;
            const std::int32_t h = run->getLineMetrics(ascent, descent);
            EXPECT_EQ(ascent, c.ascent);
            EXPECT_EQ(descent, c.descent);
            EXPECT_EQ(h, 20);
            if (c.attached) {
                // The node's 30 plus 1: an attached run is one unit wider than its node, and the
                // places in the other tests are 31 wide for this reason.
                EXPECT_EQ(run->getWidth(), 31);
                EXPECT_EQ(run->getHeight(), 20);
            } else {
                EXPECT_EQ(run->getWidth(), 30); // the styled run's " J "
            }
        }
}

// The location is relative to the centre of the layout area, not to its corner. The first case
// gives (-44.5, -30), the moved area (-144.5, -50), and the pivot of 6 turns -30 into -24.
TEST(GraphicRun, SetPositionMovesTheNodeToTheCentreOfItsPlace)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        bool withJoint;
        float pivotY;
        TLayoutParams params;
        FloatPoint at;
        FloatPoint location;
    };
    // Place (40, 10) to (71, 30): its middle 55.5, 20 less the area's centre, plus the pivot's y.
    const Case cases[] = {
        {"visual, area at the origin", false, 0.0f, area(0, 0, 200, 100), {40, 10}, {55.5f - 100.0f, 20.0f - 50.0f}},
        {"visual, moved area", false, 0.0f, area(100, 20, 300, 120), {40, 10}, {55.5f - 200.0f, 20.0f - 70.0f}},
        {"component with a pivot", true, 6.0f, area(0, 0, 200, 100), {40, 10}, {55.5f - 100.0f, 20.0f - 50.0f + 6.0f}},
        {"component without a pivot", true, 0.0f, area(0, 0, 200, 100), {40, 10}, {55.5f - 100.0f, 20.0f - 50.0f}},
    };
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " " + modelName(aligned));
            // A new node for each pass, as setPosition changes the node's location and a value
            // left by the pass before could hide a missing move.
            NodeOwner node = c.withJoint ? component("N", 30.0f, 20.0f, c.pivotY) : visualRect("N", 30.0f, 20.0f);
            const std::unique_ptr<TText> run = graphicFor(aligned, node.get());
            // measure has to come before setPosition: it brings the size of the place and the area
            // whose centre is subtracted, and setPosition itself receives nothing but a point.
            run->measure(c.params);
            run->setPosition(c.at);
            EXPECT_EQ(run->bounds(), (FRect{c.at.x, c.at.y, c.at.x + 31.0f, c.at.y + 20.0f}));
            const FloatPoint location = querySizeMove(node.get())->getLocation();
            EXPECT_FLOAT_EQ(location.x, c.location.x);
            EXPECT_FLOAT_EQ(location.y, c.location.y);
        }
}

TEST(GraphicRun, HitsAndCaretRectanglesAnswerForThePlace)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
    // The answers count from the cursor passed in, 5: the left half gives 6, the right half 7, and
    // with whole set the right half gives 6 as well. The middle is 40 + 16 = 56, which still
    // belongs to the left, so 56.5 is the first x tried that answers 7.
    struct Hit {
        float x;
        bool whole;
        std::int32_t expected;
    };
    // Place 40 to 71: the right half starts beyond 40 + 32 / 2.
    const Hit hits[] = {{41, false, 6}, {56, false, 6}, {56.5f, false, 7}, {70, false, 7}, {70, true, 6}};
    for (bool aligned : {false, true}) {
        const std::unique_ptr<TText> run = graphicFor(aligned, pic.get());
        run->measure(area(0, 0, 200, 100));
        run->setPosition({40, 10});
        for (const Hit& h : hits) {
            SCOPED_TRACE(std::string(modelName(aligned)) + " x " + std::to_string(h.x) + (h.whole ? " whole" : ""));
            TCursor out;
            EXPECT_TRUE(run->hitTest(TCursor(5), {h.x, 15}, out, h.whole));
            EXPECT_EQ(out.x, h.expected);
        }
        // A miss still writes to out: the 9 is replaced by the cursor passed in. A caller must go
        // by the return value and not expect out to be untouched.
        TCursor out(9);
        EXPECT_FALSE(run->hitTest(TCursor(5), {0, 0}, out, false));
        EXPECT_EQ(out.x, 5);
        struct Caret {
            std::int32_t to;
            float x;
        };
        // With the start at 0, target 0 answers the right edge, 40 + 31 = 71, and targets 1 and 2
        // the left edge, 40. The rectangle is a bare point at the top of the place; the height
        // comes back separately in lineHeight.
        for (const Caret& c : {Caret{1, 40}, Caret{0, 71}, Caret{2, 40}}) {
            SCOPED_TRACE(std::string(modelName(aligned)) + " caret " + std::to_string(c.to));
            FRect rect;
            std::int32_t lineHeight = 0;
            run->charRect(TCursor(0), TCursor(c.to), rect, lineHeight);
            EXPECT_EQ(rect, (FRect{c.x, 10, c.x, 10}));
            EXPECT_EQ(lineHeight, 20);
        }
        FRect range;
        run->getRangeRect(TSelection(0, 1), range);
        EXPECT_EQ(range, run->bounds());
    }
}

TEST(GraphicRun, DeletingDetachesAndHidesTheNode)
{
    FixedWidthMeasuring measuring;
    using Delete = std::function<bool(TRun&)>;
    // Three ways to delete that must end alike, since the graphic is a single position and
    // removing any part of it removes the whole.
    const std::pair<const char*, Delete> deletes[] = {
        {"deleteChar", [](TRun& r) { return r.deleteChar(TCursor(0)); }},
        {"deleteRange", [](TRun& r) { return r.deleteRange(TSelection(0, 1)); }},
        {"deleteLastChar", [](TRun& r) { return r.deleteLastChar(); }},
    };
    for (const auto& [name, erase] : deletes)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(name) + " " + modelName(aligned));
            // The deletion hides the node, so each pass needs a fresh one to start out visible.
            NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
            const std::unique_ptr<TText> run = graphicFor(aligned, pic.get());
            run->measure(area(0, 0, 200, 100));
            ASSERT_TRUE(pic->isVisible());
            EXPECT_TRUE(erase(*run));
            // The node is hidden, not destroyed: pic still owns it and can be asked after the run
            // has let go of it.
            EXPECT_FALSE(pic->isVisible());
            EXPECT_FALSE(attached(*run));
            EXPECT_EQ(nodeOf(*run), nullptr);
            EXPECT_TRUE(run->getTextString().empty());
            EXPECT_EQ(run->bounds(), FRect{});
        }
}

TEST(GraphicRun, ANodeDeletedElsewhereLeavesTheRunDetached)
{
    FixedWidthMeasuring measuring;
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(modelName(aligned));
        NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
        const std::unique_ptr<TText> run = graphicFor(aligned, pic.get());
        run->measure(area(0, 0, 200, 100));
        // The node dies while the run is still bound to it. The run must notice this by itself, or
        // the calls below would reach through a dangling pointer.
        pic.reset();
        EXPECT_FALSE(attached(*run));
        EXPECT_EQ(nodeOf(*run), nullptr);
        // It answers as the styled run " Pic ", and stores no node.
        run->clearBounds();
        // The width changes from the node's 30 + 1 to five characters of 10, so the name outlives
        // the node as plain text.
        run->measure(area(0, 0, 200, 100));
        EXPECT_EQ(run->getWidth(), 50);
        run->setPosition({1, 2});
        RunRecordFile file;
        run->registerFontAndStyle(file);
        MemStorage out;
        run->Write(file, out);
        ASSERT_FALSE(out.buffer().empty());
        // The record ends with the node's resid, and a run without a node leaves a zero byte
        // there; the bound run further down ends in 7.
        EXPECT_EQ(out.buffer().back(), '\0');
        EXPECT_TRUE(run->deleteChar(TCursor(0)));
    }
}

// A clone starts without a node and keeps the original's node as a pending source.
// resolveResources then looks that source up in the map. A map with entries settles the matter,
// found or not, while an empty map leaves the source pending.
TEST(GraphicRun, ACopyIsBoundToTheCloneOfItsNode)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        bool mapHasSource;
        bool emptyMap;
        bool boundToClone;
        bool stillPending;
    };
    const Case cases[] = {{"map with the source", true, false, true, false},
                          {"map without the source", false, false, false, false},
                          {"empty map", false, true, false, true}};
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " " + modelName(aligned));
            NodeOwner source(new IJointNode("Source")), target(new IJointNode("Target"));
            MGroup* from = source->asGroup();
            MGroup* into = target->asGroup();
            ASSERT_TRUE(from && into);
            NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
            // AddChild comes before release, so that a failed assertion returns while pic still
            // owns the node. Once the group has it, pic must let go or the node would have two
            // owners.
            ASSERT_TRUE(from->AddChild(pic.get(), -1));
            ISceneGNode* original = pic.release();
            from->cloneChildrenInto(into);
            ASSERT_EQ(into->childCount(), 1);
            ISceneGNode* clone = into->GetChild(0);

            const std::unique_ptr<TText> run = graphicFor(aligned, original);
            run->measure(area(0, 0, 200, 100));
            const std::unique_ptr<TRun> copy = run->clone();
            EXPECT_EQ(nodeOf(*copy), nullptr);
            EXPECT_EQ(copy->bounds(), run->bounds());
            NodeCloneMap map;
            // The second case needs a map that has an entry but not the right one, so an unrelated
            // pair goes in; with no entry at all it would be the empty-map case.
            if (c.mapHasSource)
                map[original] = clone;
            else if (!c.emptyMap)
                map[target.get()] = source.get();
            copy->resolveResources(map);
            EXPECT_EQ(nodeOf(*copy), c.boundToClone ? clone : nullptr);
            EXPECT_EQ(attached(*copy), c.boundToClone);
            // The bounds copied from the original are dropped once the map has entries, whether or
            // not the clone was found, so such a copy must be measured again before its bounds are
            // used.
            if (!c.emptyMap) {
                EXPECT_EQ(copy->bounds(), FRect{});
            }
            // The static casts rely on clone returning the same class as the run it was made from.
            const bool pending = aligned ? static_cast<TGraphic2&>(*copy).hasPendingSource()
                                         : static_cast<TGraphic&>(*copy).hasPendingSource();
            EXPECT_EQ(pending, c.stillPending);
        }
}

TEST(GraphicRun, TheHighlightFillsTheBoundsOrTheRowColumn)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
    struct Case {
        const char* name;
        bool aligned;
        bool effect;
        TSelection range;
        std::int32_t offset;
        const char* expected;
    };
    // The place is 40 to 71 by 10 to 30. The plain run fills just that, while the aligned run
    // keeps the left and right edges but takes 4 and 44 from the row rectangle given to the
    // context.
    const Case cases[] = {
        {"plain, covered", false, true, {3, 4}, 3, "fillRect 40 10 71 30"},
        {"aligned, covered: the row's column", true, true, {3, 4}, 3, "fillRect 40 4 71 44"},
        {"range after the run", false, true, {4, 6}, 3, ""},
        {"empty range", true, true, {3, 3}, 3, ""},
        {"no effect", false, false, {0, 9}, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArtist recording;
        DrawContext draw(&recording.artist);
        THiLiteWordEffect effect(c.range, 0xFF000000u, 0xFFFFFF00u, false, true);
        // The context is given the effect's address, so the effect is declared first and lives
        // longer.
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 4, 200, 44}, nullptr,
                                   c.effect ? &effect : nullptr, true);
        // Places the run at position 3 of the text, so it covers 3 to 4. A range of 4 to 6 starts
        // where the run ends and paints nothing.
        context.setRunOffset(c.offset);
        const std::unique_ptr<TText> run = graphicFor(c.aligned, pic.get());
        run->measure(area(0, 0, 200, 100));
        run->setPosition({40, 10});
        // Drops whatever was noted before, so that the journal holds the notes of draw alone.
        recording.journal.clear();
        run->draw(context);
        std::string fills;
        // Cuts away what stands before "fillRect" in a note and joins the rest without a
        // separator, so a second fill would also break the comparison.
        for (const std::string& line : recording.journal)
            if (line.find("fillRect") != std::string::npos)
                fills += line.substr(line.find("fillRect"));
        EXPECT_EQ(fills, c.expected);
    }
}

TEST(GraphicRun, ARecordAddsTheResidAndAReadBindsToTheFilesNode)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
    // Gives the node the resid 7, the same number under which the file lists it below. Write and
    // Read meet through that number.
    pic->bindToScene(7, nullptr);
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(modelName(aligned));
        const std::unique_ptr<TText> run = graphicFor(aligned, pic.get());
        RunRecordFile file;
        file.addNode(7, pic.get());
        run->registerFontAndStyle(file);
        MemStorage out;
        run->Write(file, out);
        ASSERT_FALSE(out.buffer().empty());
        EXPECT_EQ(out.buffer().back(), '\7');

        // Starts without a node, so the node and the name found afterwards can only have come from
        // the record and the file's table.
        const std::unique_ptr<TText> back = graphicFor(aligned, nullptr);
        MemStorage in(out.buffer(), false);
        back->Read(file, in);
        EXPECT_EQ(nodeOf(*back), pic.get());
        EXPECT_TRUE(attached(*back));
        EXPECT_EQ(back->getTextString(), TWWString(u" Pic "));

        // A resid the file does not know leaves the run without a node.
        RunRecordFile other;
        // The font and style are known to this file, which leaves the node as the one thing it
        // cannot find.
        other.addFont(run->getFontDescriptor());
        other.addStyle(run->getTextStyle());
        const std::unique_ptr<TText> unbound = graphicFor(aligned, nullptr);
        // A second stream over the same bytes, because the first read has moved the other one's
        // position.
        MemStorage again(out.buffer(), false);
        unbound->Read(other, again);
        EXPECT_EQ(nodeOf(*unbound), nullptr);
    }
}

TEST(GraphicRun, OnlyTheAlignedRunCountsItselfAsFittingWhole)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = visualRect("Pic", 30.0f, 20.0f);
    TGraphic2 aligned(pic.get());
    aligned.measure(area(0, 0, 200, 100));
    // The whole place of 31 must fit, so 30 is too narrow although the node itself is 30 wide. The
    // height of 10 is less than the run's 20 and does not count against it.
    EXPECT_EQ(aligned.countFittingChars(FRect{0, 0, 31, 10}), 1);
    EXPECT_EQ(aligned.countFittingChars(FRect{0, 0, 30, 10}), 0);
    // The aligned run does not open its name to searches: 'P' is not found, and position 0 counts
    // as something other than a space although the padded text begins with one.
    EXPECT_EQ(aligned.findChar(u'P', 0), -1);
    EXPECT_EQ(aligned.findFirstNotChar(u' ', 0), 0);
    TGraphic plain(pic.get());
    plain.measure(area(0, 0, 200, 100));
    // The styled run's count over " Pic ", 10 each.
    EXPECT_EQ(plain.countFittingChars(FRect{0, 0, 31, 10}), 3);
    // The plain run searches the padded text, where the space is at 0 and 'P' at 1.
    EXPECT_EQ(plain.findChar(u'P', 0), 1);
}

} // namespace
} // namespace RichTextTest
