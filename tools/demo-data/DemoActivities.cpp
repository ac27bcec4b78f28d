/*
 * Builds two activities inside the group they are given: a speaking figure with a rolling ball,
 * and a question with answers to pick. Stage pixels are turned into positions from a centre, by
 * subtracting 512 and 384 on the stage or by within for a component's children. The speech track
 * finds the figure and its mouth by the names "Speaker" and "Mouth1", so these texts must stay
 * equal in both places. The ball is built before the show, because the timeline's controllers take
 * it as their target.
 */
#include "DemoActivities.h"

#include "DemoButtons.h"
#include "DemoSounds.h"

#include "richtext/TCol.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "ui/UIListBox.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UIScreenComponent.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IJointNode.h"
#include "visuals/ISequence.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/ITimeline2.h"
#include "visuals/IVisualLine2d.h"
#include "visuals/IVisualPolygon2d.h"
#include "visuals/IVisualText.h"
#include "visuals/TimelineEvents.h"

#include <memory>

using namespace TW;

namespace DemoData {

namespace {

constexpr unsigned kInk = 0x20232E;

// A rectangle of stage pixels in the coordinates of a component over another stage rectangle
// (a component's children are placed from its centre).
FRect within(const DemoRect& r, const DemoRect& component)
{
    // The division by 2.0f keeps half pixels. In kSpeaker, whose centre is (250, 400), the body
    // {170, 430, 330, 570} becomes {-80, 30, 80, 170}.
    const float cx = (component.left + component.right) / 2.0f, cy = (component.top + component.bottom) / 2.0f;
    return {r.left - cx, r.top - cy, r.right - cx, r.bottom - cy};
}

// --- Activity One.

constexpr DemoRect kSpeaker{130, 230, 370, 570};
constexpr DemoRect kBubble{392, 236, 932, 332};

// The mouth shapes by their index (the track's mouth position): 0 half open, 1 wide
// open, 2 closed (the rest), 3 small and round, 4 teeth showing, 5 round "o".
struct MouthShape {
    std::int32_t geo;
    int halfWidth, halfHeight;
    unsigned fill;
};
constexpr MouthShape kMouths[6] = {
    {GeoType::Ellipse, 22, 7, 0x7A1E24},     {GeoType::Ellipse, 26, 16, 0x7A1E24},
    {GeoType::RoundedRect, 23, 3, 0x9A3A3A}, {GeoType::Ellipse, 12, 12, 0x7A1E24},
    {GeoType::RoundedRect, 25, 9, 0xFFFFFF}, {GeoType::Ellipse, 18, 19, 0x7A1E24},
};
constexpr int kRestMouth = 2;

void addSpeaker(MGroup& contents)
{
    auto* speaker = adoptChild(contents, new UIScreenComponent("Speaker"));
    if (!speaker)
        return;
    speaker->clearSizeMode();
    speaker->setBoxPick(false);
    speaker->setRect(onStage(kSpeaker), true);
    // Takes stage pixels, so the numbers below can be read off the stage directly. The parts are
    // added from back to front, a later one lying over an earlier one.
    auto part = [&](const char* name, std::int32_t geo, const DemoRect& r, unsigned fill, unsigned pen = kInk,
                    int width = 2) {
        return addDemoShape(*speaker, name, geo, within(r, kSpeaker), fill, kOpaque | pen, width);
    };
    if (auto* body = part("Body", GeoType::RoundedRect, {170, 430, 330, 570}, 0x3C6FD8))
        body->setCornerRadius(40.0f);
    // The hair behind the head shows around its top.
    part("Hair", GeoType::Ellipse, {144, 222, 356, 372}, 0x5A3A22, 0x3E2816);
    // Smaller than the hair by 12 pixels at each side and 22 at the top, which is the rim of hair
    // left in view.
    part("Head", GeoType::Ellipse, {156, 244, 344, 436}, 0xF2C9A0);
    part("Fringe", GeoType::Ellipse, {186, 238, 320, 286}, 0x5A3A22, 0x5A3A22);
    part("LeftEye", GeoType::Ellipse, {204, 316, 226, 338}, 0xFFFFFF);
    part("RightEye", GeoType::Ellipse, {274, 316, 296, 338}, 0xFFFFFF);
    part("LeftPupil", GeoType::Ellipse, {210, 322, 220, 332}, kInk, kInk, 1);
    part("RightPupil", GeoType::Ellipse, {280, 322, 290, 332}, kInk, kInk, 1);
    // The mouth the speech moves; it rests closed.
    if (auto* mouth = adoptChild(*speaker, new ISwitchNode("Mouth1"))) {
        constexpr int cx = 250, cy = 392;
        // The children are added in the order of kMouths, because a mouth position is the index of
        // a child here. Shape 1 spans {224, 376, 276, 408} on the stage, {-26, -24, 26, 8} in the
        // figure.
        for (int i = 0; i < 6; ++i) {
            const MouthShape& m = kMouths[i];
            const std::string name = "MouthShape" + std::to_string(i);
            if (auto* s = addDemoShape(
                    *mouth, name.c_str(), m.geo,
                    within({cx - m.halfWidth, cy - m.halfHeight, cx + m.halfWidth, cy + m.halfHeight}, kSpeaker),
                    m.fill, kOpaque | 0x5A1418, 2))
                s->setCornerRadius(4.0f);
        }
        // Sets both the index the node starts from and the one active now, so the mouth is closed
        // before any speech.
        mouth->setInitialActiveIndex(kRestMouth);
        mouth->SetActiveChildIndex(kRestMouth, false);
    }
}

IAudioTrack2* soundTrack(const char* name, const char* sound, std::uint32_t ms, std::uint32_t flags)
{
    auto* track = new IAudioTrack2(name);
    track->setFile(FileRef(sound, 1));
    track->setFlags(MediaFlag::Pcm | flags);
    track->setLength(ms);
    return track;
}

// The value of a joint property interpolated linearly over the time from the event's time.
timelineEvent* movement(std::uint32_t property, std::int32_t at, float from, float to, std::int32_t ms)
{
    auto* e = new TLEvent_PropInterp();
    e->setTime(at);
    // The start value is given twice, in the event's value list and in its first segment; both
    // have to be the same.
    PropertyValueList start;
    start.add(propertyDescriptor(property), IVariant(from));
    e->addValues(start.begin(), start.end());
    // Uses the segment a new event already has, so the list must not be empty here.
    BezCurveInfo& s = e->segments().front();
    s.startValue = IVariant(from);
    s.endValue = IVariant(to);
    s.duration = ms;
    return e;
}

void addShow(MGroup& contents, ISceneGNode* ball, const DemoSounds& sounds)
{
    auto* show = adoptChild(contents, new ITimeline2("Show"));
    if (!show)
        return;
    show->setEndTime(kShowMs);
    // The chime, then the sentence.
    if (auto* voice = adoptChild(*show, new ISequence("Voice"))) {
        voice->addChildWithHold(soundTrack("Chime", kChimeSound, sounds.chimeMs, 0), -1, Hold::ChildEnd);
        IAudioTrack2* speech =
            soundTrack("Speech", kSpeechSound, sounds.speechMs, MediaFlag::HasPhonemes | MediaFlag::HasWords);
        speech->setActorNode(NameAtomTable::intern("Speaker"));
        speech->setMouthNode(NameAtomTable::intern("Mouth1"));
        voice->addChildWithHold(speech, -1, Hold::ChildEnd);
    }
    // Without a ball the show keeps its sound and its length, just no movement.
    if (!ball)
        return;
    // Along the floor and back, turning as a rolling ball turns.
    const float from = kBallFrom - 512.0f, to = kBallTo - 512.0f;
    // Distance over circumference gives the turns, times 360 the degrees: with a radius of 10, a
    // path of 314 pixels is about five turns, 1800 degrees.
    const float turn = (to - from) / (2.0f * 3.14159265f * kBallRadius) * 360.0f;
    // Whole milliseconds: for an odd length such as 9001 the halves are 4500 each and the last
    // millisecond has no movement.
    const std::int32_t half = kShowMs / 2;
    // Place and angle share the same two time spans, which keeps the turning in step with the
    // rolling on the way out and back.
    for (const auto& [property, a, b] :
         {std::tuple{PropId::LocationX, from, to}, std::tuple{PropId::Angle, 0.0f, turn}}) {
        auto controller = std::make_unique<TLEventController>();
        controller->setTarget(ball);
        controller->setProperty(propertyDescriptor(property));
        controller->addEvent(movement(property, 0, a, b, half));
        controller->addEvent(movement(property, half, b, a, half));
        // The move leaves controller empty, so its events are added before.
        show->addController(std::move(controller));
    }
}

// --- Activity Two.

constexpr DemoRect kQuestionCard{162, 214, 862, 292};
constexpr DemoRect kQuestionText{178, 222, 846, 288};
const wchar_t* const kQuestionLines[] = {L"Which planet is known as the Red Planet?",
                                         L"Pick an answer below, then press Check."};
const wchar_t* const kKeyWords = L"Red Planet";

TWWString wide(const wchar_t* text)
{
    TWWString out;
    // Copies unit by unit, since wchar_t and the string's own character type need not be the same;
    // the texts here are plain ASCII, for which that is enough.
    for (const wchar_t* c = text; *c; ++c)
        out.push_back(static_cast<TWWString::value_type>(*c));
    return out;
}

} // namespace

void addWatchActivity(MGroup& contents, const DemoSounds& sounds)
{
    addSpeaker(contents);
    // The speech bubble, its tail pointing at the speaker's mouth under the bubble's edge.
    if (auto* tail = adoptChild(contents, new IVisualPolygon2d("BubbleTail"))) {
        // The tail's base lies at x 400, eight pixels inside the bubble's left edge at 392. The
        // bubble is added afterwards and covers the join.
        tail->setPoints({{400 - 512.0f, 292 - 384.0f}, {400 - 512.0f, 318 - 384.0f}, {352 - 512.0f, 352 - 384.0f}});
        tail->setShapeClosed(true);
        tail->paint() = IBrushAttributes(kOpaque | 0xFFFFFF);
        tail->pen() = IPenAttributes(kOpaque | kInk, 2, PenStyle::Solid);
    }
    if (auto* bubble =
            addDemoShape(contents, "Bubble", GeoType::RoundedRect, onStage(kBubble), 0xFFFFFF, kOpaque | kInk, 2))
        bubble->setCornerRadius(22.0f);
    addDemoText(contents, "Sentence", sounds.sentence.c_str(), 18, kInk,
                onStage({kBubble.left + 10, kBubble.top + 20, kBubble.right - 10, kBubble.bottom - 20}));
    // The floor the ball rolls along.
    if (auto* floor = adoptChild(contents, new IVisualLine2d("Floor"))) {
        // The line runs two pixels below the ball's lowest point, and as the pen is 6 wide its
        // upper edge reaches the ball.
        floor->setLine({430 - 512.0f, kBallY + kBallRadius + 2 - 384.0f},
                       {910 - 512.0f, kBallY + kBallRadius + 2 - 384.0f});
        floor->pen() = IPenAttributes(kOpaque | 0x0E4E30, 6, PenStyle::Solid);
    }
    auto* ball = adoptChild(contents, new IJointNode("Ball"));
    if (ball) {
        ball->setPosition(kBallFrom - 512.0f, kBallY - 384.0f);
        // The shapes are placed round the joint's own origin, so turning the joint turns them
        // about the ball's centre. Band and spot make that turning visible.
        const float r = kBallRadius;
        addDemoShape(*ball, "BallFace", GeoType::Ellipse, {-r, -r, r, r}, 0xE53935, kOpaque | 0x7A1010, 2);
        addDemoShape(*ball, "BallBand", GeoType::Rect, {-r + 2, -6, r - 2, 6}, 0xFFFFFF, 0, 0);
        addDemoShape(*ball, "BallSpot", GeoType::Ellipse, {r - 18, -5, r - 8, 5}, 0x1E40A0, 0, 0);
    }
    addShow(contents, ball, sounds);
}

void addQuestionActivity(MGroup& contents)
{
    if (auto* card = addDemoShape(contents, "QuestionCard", GeoType::RoundedRect, onStage(kQuestionCard), 0xFFFFFF,
                                  kOpaque | kInk, 2))
        card->setCornerRadius(14.0f);
    if (auto* question = adoptChild(contents, new UIMultiLineEdit("Question"))) {
        question->setRect(onStage(kQuestionText), true);
        question->setFontDesc(FontDesc("DejaVu Sans", 22, 0, 0, 0.0f, 0));
        question->setFontStyle(FontStyle(makeColour(0x20, 0x23, 0x2E), makeColour(255, 255, 255), false, 0, 0, 0));
        const TWWString first = wide(kQuestionLines[0]), second = wide(kQuestionLines[1]);
        // The text is set before any styling, because the selections below are positions in it.
        question->setText(first + TWWString(1, '\n') + second);
        // The key words bold and red; the hint smaller, in grey italics.
        TCol& body = question->body();
        const auto at = static_cast<std::int32_t>(first.find(wide(kKeyWords)));
        // The words begin at 29 and are 10 long, so the selection is 29 to 39, its end being the
        // position behind the last character.
        const TSelection keyWords(at, at + static_cast<std::int32_t>(wide(kKeyWords).size()));
        body.setBold(keyWords, true);
        body.setTextColor(keyWords, makeColour(0xC6, 0x28, 0x28));
        // One more than the first line's 40 characters steps over the line break: the hint is 41
        // to 80.
        const auto hintStart = static_cast<std::int32_t>(first.size() + 1);
        const TSelection hint(hintStart, hintStart + static_cast<std::int32_t>(second.size()));
        body.setItalic(hint, true);
        body.setPointSize(hint, 15);
        body.setTextColor(hint, makeColour(0x5A, 0x60, 0x70));
        // From here on the field is a label: no editing, no cursor, no input.
        question->setReadOnly(true);
        question->setAcceptCursor(false);
        question->SetInputEnabled(false);
    }
    // The answers on a white card with a rim.
    addDemoShape(
        contents, "AnswersRim", GeoType::Rect,
        onStage({kAnswersRect.left - 3, kAnswersRect.top - 3, kAnswersRect.right + 3, kAnswersRect.bottom + 3}),
        0xFFFFFF, kOpaque | kInk, 2);
    if (auto* list = adoptChild(contents, new UIListBox("Answers"))) {
        list->setRect(onStage(kAnswersRect), true);
        list->setFontDesc(FontDesc("DejaVu Sans", 22, 0, 0, 0.0f, 0));
        // Each answer in the middle of its row.
        list->setTextStyle(FontStyle(makeColour(0x20, 0x23, 0x2E), makeColour(255, 255, 255), true, 1, 0, 0));
        list->setHiliteColors(makeColour(0x20, 0x23, 0x2E), makeColour(0xFF, 0xC8, 0x3D));
        for (const char* answer : kAnswers)
            list->appendItem(answer, 0);
    }
    addDemoButton(contents, "Check", "Check", onStage(kCheckButton), 0xB45309);
    // Starts with no text; its place, size and colour are already set.
    addDemoText(contents, "Feedback", "", 20, 0xFFFFFF, onStage(kFeedbackRect));
}

} // namespace DemoData
