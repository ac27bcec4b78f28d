// The read-along sound of a multi-line edit: the segment of the n-th marked
// word found in the speech timings and placed in the sequence's children (the
// 30 ms rule), and that segment played by the child's audio track (or the first
// child of a component reference) through OpenAL on a loopback device the test
// renders, its length measured.
#include "audio/SpeechTestSupport.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "support/TestRuntime.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/ISequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace TW;

MLESpeechTimings readAlongTimings(const std::vector<std::string>& names, const std::vector<std::int32_t>& durations)
{
    MLESpeechTimings t;
    for (const std::string& n : names)
        t.names.emplace_back(n.c_str());
    t.durations = durations;
    return t;
}

class ReadAlongSound : public SpeechTest::SpeechStore {
protected:
    void SetUp() override
    {
        SpeechStore::SetUp();
        driver = new TWAudio::AudioDriver_openAL;
        ASSERT_TRUE(engine.Initialize(driver, 20, TWAudio::AudioFormat{}, 1000, 0.005f));
        runtime.player = &engine;
        runtime.factory = &factory;
    }
    void TearDown() override
    {
        purgeDynamicAudio(nullptr);
        scene.DeleteAllChildren();
        engine.Shutdown();
        SpeechStore::TearDown();
    }
    // A track of a tone of the given length.
    IAudioTrack2* track(const char* name, std::uint32_t ms)
    {
        put(std::string(name) + ".pcm", SpeechTest::tonePcm(ms));
        auto* t = new IAudioTrack2(name);
        t->setFile(FileRef(name, 1, 0));
        t->setLength(ms);
        t->setFlags(MediaFlag::Pcm);
        return t;
    }
    // Renders until the dynamic list is empty; the span of sound heard, in ms.
    double playedMs()
    {
        output.clear();
        for (int i = 0; i < 200 && !DynAudioOut::instance().empty(); ++i) {
            TWTest::Loopback::render(driver->device(), output, 1024);
            UpdateFrame f;
            updateDynamicAudio(f);
        }
        TWTest::Loopback::render(driver->device(), output, 4096);
        std::size_t first = output.size(), last = 0;
        for (std::size_t i = 0; i < output.size(); ++i)
            if (std::abs(output[i]) > 200) {
                first = std::min(first, i);
                last = i;
            }
        return first > last ? 0.0 : double(last - first) / 2.0 / 44.1;
    }

    TWTest::Loopback loopback;
    TWAudio::TWAudioEngine engine;
    TWAudio::AudioDriver_openAL* driver = nullptr;
    ISceneGraphFactory factory;
    SceneTest::TestRuntime runtime;
    // Dynamic sound plays for the scene of the track that started it.
    IScene scene{"Speech"};
    std::vector<std::int16_t> output;
};

// A component reference (class 77) whose content, the given track, comes in when it is loaded.
class ReadAlongReference : public MGroup {
public:
    ReadAlongReference(IAudioTrack2* track) : MGroup("Reference"), m_track(track) { }
    ~ReadAlongReference() override { delete m_track; }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IProtoRef);
    }
    bool LoadDependency() override
    {
        ++loads;
        if (m_track) {
            AddChild(m_track);
            m_track = nullptr;
        }
        return true;
    }
    int loads = 0;

private:
    IAudioTrack2* m_track;
};

TEST_F(ReadAlongSound, TheMarkedWordsSegmentInTheSequencesChildren)
{
    const std::string m = "highlightNextWord";
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::int32_t> durations;
        std::vector<std::int32_t> holds;
        std::int32_t n;
        bool plays;
        MLEReadAlongSegment segment;
    };
    const Case cases[] = {
        {"the first marker", {"a", m, "b", m, "c"}, {100, 200, 50, 300, 80}, {1000}, 1, true, {0, 100, 300}},
        {"the second marker", {"a", m, "b", m, "c"}, {100, 200, 50, 300, 80}, {1000}, 2, true, {0, 350, 650}},
        {"n beyond the markers: the last word", {"a", m, "b", m, "c"}, {100, 200, 50, 300, 80}, {1000}, 3, true,
         {0, 650, 730}},
        {"a segment in the second child", {"a", m}, {500, 200}, {400, 600}, 1, true, {1, 100, 300}},
        {"cut at the end of its child", {"a", m}, {300, 200}, {400, 600}, 1, true, {0, 300, 400}},
        {"30 ms before a child's end: from the next child, the end moved on", {"a", m}, {370, 100}, {400, 600}, 1,
         true, {1, 0, 100}},
        {"31 ms before it stays", {"a", m}, {369, 100}, {400, 600}, 1, true, {0, 369, 400}},
        {"lists of different lengths walk the shorter", {"a", m, m}, {100, 200}, {1000}, 2, true, {0, 100, 300}},
        {"no timings: nothing", {}, {}, {1000}, 1, false, {}},
        {"no children: nothing", {"a", m}, {100, 200}, {}, 1, false, {}},
        {"past the children: nothing", {"a", m}, {900, 200}, {400, 400}, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MLEReadAlongSegment got;
        EXPECT_EQ(findReadAlongSegment(readAlongTimings(c.names, c.durations), c.holds, c.n, got), c.plays);
        if (c.plays) {
            EXPECT_EQ(got.child, c.segment.child);
            EXPECT_EQ(got.from, c.segment.from);
            EXPECT_EQ(got.to, c.segment.to);
        }
    }
}

TEST_F(ReadAlongSound, ThePlayedLengthIsTheChosenSegment)
{
    UIMultiLineEdit edit("Reading");
    auto* sequence = new ISequence("Voice");
    sequence->addChildWithHold(track("first", 400), -1, 400);
    sequence->addChildWithHold(track("second", 900), -1, 900);
    scene.AddChild(sequence);
    // The second marker: [650, 1050) of the whole, [250, 650) of the second child.
    const MLESpeechTimings timings = readAlongTimings({"a", "highlightNextWord", "b", "highlightNextWord", "c"},
                                                      {300, 100, 250, 400, 100});
    edit.playWordSound(sequence, timings, 2);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    auto* chunk = dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0]);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->name().text(), "second");
    EXPECT_EQ(chunk->getStartTime(), 250);
    EXPECT_EQ(chunk->getEndTime(), 650);
    EXPECT_NEAR(playedMs(), 400.0, 30.0);
    EXPECT_TRUE(DynAudioOut::instance().empty()) << "the chunk ends by itself";

    // A reference child is loaded and its first child plays.
    auto* reference = new ReadAlongReference(track("third", 500));
    auto* voices = new ISequence("Voices");
    voices->addChildWithHold(reference, -1, 500);
    scene.AddChild(voices);
    edit.playWordSound(voices, readAlongTimings({"a", "highlightNextWord"}, {100, 200}), 1);
    EXPECT_EQ(reference->loads, 1);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    auto* referenced = dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0]);
    ASSERT_NE(referenced, nullptr);
    EXPECT_EQ(referenced->name().text(), "third");
    EXPECT_NEAR(playedMs(), 200.0, 30.0);
    EXPECT_TRUE(DynAudioOut::instance().empty());

    // Nothing for a sequence without children or timings without words.
    ISequence empty("Empty");
    edit.playWordSound(&empty, timings, 1);
    edit.playWordSound(sequence, MLESpeechTimings{}, 1);
    edit.playWordSound(nullptr, timings, 1);
    EXPECT_TRUE(DynAudioOut::instance().empty());
}

} // namespace
