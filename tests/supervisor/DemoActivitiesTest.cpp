// The demo's two activities as demo-data writes them, read back from the demo
// folder's store. Activity One: the speaker's sentence is a sound of the store whose
// words are the sentence shown and whose phonemes, played, put the speaker's mouth
// through its shapes; the timeline rolls the ball along the floor and back, turning
// it as it rolls, while its sequence plays the chime and then the speech. Activity
// Two: the question in rich text with its key words bold and red, the answers in the
// list box, the right one among them. (Playing them in the program, the answer's
// score in the event record and the shots of the window: tests/e2e/session.sh and
// by-hand-session.sh.)
#include "DemoFolder.h"

#include "audio/IAudioDataSource.h"
#include "audio/LWVAudio.h"
#include "richtext/TCol.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/RenderServices.h"
#include "ui/UIListBox.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IJointNode.h"
#include "visuals/ISequence.h"
#include "visuals/ISwitchNode.h"
#include "visuals/ITimeline2.h"
#include "visuals/IVisualText.h"

#include <cctype>
#include <cmath>
#include <set>
#include <sstream>

using namespace TW;
using namespace DemoTest;

namespace {

float demoFloat(ISceneGNode* node, std::uint32_t id)
{
    PropertyValueList values;
    node->GetProperty(propertyDescriptor(id), values);
    return values.empty() ? -1.0e9f : values[0].value.toFloat();
}

// The sentence's words without their punctuation.
std::vector<std::string> demoWords(const std::string& sentence)
{
    std::vector<std::string> words;
    std::istringstream in(sentence);
    for (std::string w; in >> w;) {
        while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back())))
            w.pop_back();
        words.push_back(w);
    }
    return words;
}

class DemoActivities : public DemoWorldTest {};

} // namespace

TEST_F(DemoActivities, TheSpeakersMouthFollowsTheWordsOfItsSentence)
{
    const std::unique_ptr<IScene> scene = world().scene("Activity1");
    ASSERT_TRUE(scene);
    auto* speech = demoNode<IAudioTrack2>(*scene, "Speech");
    auto* sentence = demoNode<IVisualText>(*scene, "Sentence");
    auto* speaker = demoNode<MGroup>(*scene, "Speaker");
    ASSERT_TRUE(speech && sentence && speaker);
    const std::uint32_t speechFiles = MediaFlag::Pcm | MediaFlag::HasPhonemes | MediaFlag::HasWords;
    EXPECT_EQ(speech->getFlags() & speechFiles, speechFiles);

    // The sound, its words and phonemes come from the store; it is as long as the track says.
    ASSERT_TRUE(speech->load());
    ASSERT_TRUE(speech->source());
    const auto length = static_cast<std::int32_t>(speech->getLength());
    EXPECT_GT(length, 1000);
    EXPECT_NEAR(speech->source()->getPlayLength() * 1000.0f, static_cast<float>(length), 2.0f);
    std::vector<std::string> words;
    std::int32_t wordEnd = 0;
    for (std::int32_t i = 0; i < speech->getNumberOfWords(); ++i) {
        WordTiming w;
        ASSERT_TRUE(speech->getWordAtIndex(i, w));
        EXPECT_GE(w.start, wordEnd) << w.word.std();
        EXPECT_GT(w.end, w.start) << w.word.std();
        wordEnd = w.end;
        words.push_back(w.word.std());
    }
    EXPECT_EQ(words, demoWords(sentence->getText().std()));
    EXPECT_LE(wordEnd, length);

    // Each phoneme lies in a word, in order; between them they take the mouth through
    // several of its shapes.
    ASSERT_GT(speech->getNumberOfPhonemes(), static_cast<std::int32_t>(words.size()));
    std::set<std::int32_t> shapes;
    std::int32_t phonemeEnd = 0;
    for (std::int32_t i = 0; i < speech->getNumberOfPhonemes(); ++i) {
        PhonemeTiming p;
        ASSERT_TRUE(speech->getPhonemeAtIndex(i, p));
        EXPECT_GE(p.start, phonemeEnd);
        EXPECT_GT(p.end, p.start);
        WordTiming w;
        std::int32_t position = 0;
        EXPECT_TRUE(speech->getWordAtTime(p.start, w, position)) << "phoneme " << i << " at " << p.start;
        phonemeEnd = p.end;
        shapes.insert(phonemeMouthShape(p.phoneme));
    }
    EXPECT_GE(shapes.size(), 4u);

    // Lip-sync: the track finds its speaker, and each phoneme shows its mouth shape there.
    EXPECT_EQ(speech->getActorNode().text().std(), "Speaker");
    EXPECT_EQ(speech->getMouthNode().text().std(), "Mouth1");
    speech->findActor();
    ASSERT_EQ(speech->actor(), speaker);
    auto* mouth = dynamic_cast<ISwitchNode*>(demoNodeNamed(speaker, "Mouth1"));
    ASSERT_TRUE(mouth);
    ASSERT_EQ(mouth->childCount(), 6);
    EXPECT_EQ(mouth->activeIndex(), phonemeMouthShape(kRestPhoneme)) << "the mouth rests closed";
    for (std::int32_t i = 0; i < speech->getNumberOfPhonemes(); ++i) {
        PhonemeTiming p;
        speech->getPhonemeAtIndex(i, p);
        speech->setMouth(p.phoneme);
        EXPECT_EQ(mouth->activeIndex(), phonemeMouthShape(p.phoneme)) << "phoneme " << i;
    }
}

TEST_F(DemoActivities, TheTimelineRollsTheBallWhileTheChimeAndTheSpeechPlay)
{
    const std::unique_ptr<IScene> scene = world().scene("Activity1");
    ASSERT_TRUE(scene);
    auto* show = demoNode<ITimeline2>(*scene, "Show");
    auto* ball = demoNode<IJointNode>(*scene, "Ball");
    auto* voice = demoNode<ISequence>(*scene, "Voice");
    ASSERT_TRUE(show && ball && voice);

    // The sequence holds the chime, then the speech, each to its end.
    ASSERT_EQ(voice->childCount(), 2);
    EXPECT_EQ(voice->GetChild(0)->name().text().std(), "Chime");
    EXPECT_EQ(voice->GetChild(1)->name().text().std(), "Speech");
    EXPECT_EQ(voice->holdCounts(), (std::vector<std::int32_t>{Hold::ChildEnd, Hold::ChildEnd}));
    auto* chime = dynamic_cast<IAudioTrack2*>(voice->GetChild(0));
    ASSERT_TRUE(chime && chime->load());
    EXPECT_NEAR(chime->source()->getPlayLength() * 1000.0f, static_cast<float>(chime->getLength()), 2.0f);
    EXPECT_EQ(voice->parent(), show);

    // Along the floor and back: the place and the turn go out and come back together.
    const std::int32_t end = show->endTime();
    EXPECT_GE(end, 4000);
    ASSERT_EQ(show->controllers().size(), 2u);
    show->onActiveTraversal(true);
    const float x0 = demoFloat(ball, PropId::LocationX);
    std::vector<float> xs, turns;
    for (std::int32_t at : {1, end / 4, end / 2, 3 * end / 4, end + 100}) {
        UpdateFrame frame;
        frame.sceneTime = static_cast<std::uint32_t>(1000 + at);
        show->Update(frame);
        xs.push_back(demoFloat(ball, PropId::LocationX));
        turns.push_back(demoFloat(ball, PropId::Angle));
    }
    show->onActiveTraversal(false);
    EXPECT_NEAR(xs[0], x0, 2.0f);
    EXPECT_GT(xs[1], xs[0] + 100.0f) << "the ball rolls to the right";
    EXPECT_GT(xs[2], xs[1] + 100.0f);
    EXPECT_LT(xs[3], xs[2] - 100.0f) << "and back";
    EXPECT_NEAR(xs[4], x0, 2.0f);
    // A ball rolling to the right turns clockwise (its angle grows), the turn in step
    // with the way: once round for each circumference it moves.
    EXPECT_GT(turns[2], 360.0f);
    EXPECT_NEAR(turns[1] / turns[2], (xs[1] - xs[0]) / (xs[2] - xs[0]), 0.01f);
    EXPECT_NEAR(turns[4], 0.0f, 1.0f);
}

TEST_F(DemoActivities, TheQuestionIsRichTextAndItsAnswersAreListed)
{
    const std::unique_ptr<IScene> scene = world().scene("Activity2");
    ASSERT_TRUE(scene);
    auto* question = demoNode<UIMultiLineEdit>(*scene, "Question");
    auto* answers = demoNode<UIListBox>(*scene, "Answers");
    ASSERT_TRUE(question && answers);

    // Read only; the key words bold and red, the rest of the line plain.
    EXPECT_TRUE(question->isReadOnly());
    TWWString text;
    question->body().getTextWithBreaks(text, false);
    const std::string plain(text.begin(), text.end());
    const std::size_t at = plain.find("Red Planet");
    ASSERT_NE(at, std::string::npos) << plain;
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "Which planet is known as the Red Planet?");
    const auto from = static_cast<std::int32_t>(at);
    const TSelection keyWords(from, from + 10);
    EXPECT_EQ(question->body().getBoldState(keyWords), 2);
    EXPECT_EQ(question->body().getBoldState(TSelection(0, from)), 0);
    RunPropertyList colours;
    MLERunPairs runs;
    question->collectRunProperties(colours, RunProperty::TextColour, keyWords, runs);
    ASSERT_FALSE(colours.textColours.empty());
    for (Colour c : colours.textColours)
        EXPECT_EQ(c & 0xFFFFFF, makeColour(0xC6, 0x28, 0x28) & 0xFFFFFF);

    // The answers to pick from, the right one among them.
    std::vector<std::string> rows;
    for (std::int32_t row = 0; row < answers->getNumberOfRows(); ++row) {
        TWWString item;
        ASSERT_TRUE(answers->getItem(row, 0, item));
        rows.emplace_back(item.begin(), item.end());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Mercury", "Venus", "Earth", "Mars"}));
    EXPECT_FALSE(answers->getMultiSelect());
    EXPECT_EQ(answers->selectedRow(), -1) << "nothing is picked before the learner picks";
}
