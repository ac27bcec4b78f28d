// The audio track node and the audio track group over a real engine (OpenAL on
// a loopback device the test renders): stored forms, properties and clamps,
// loading with its re-fetch, the lifecycle with the dynamic audio list,
// lip-sync with an actor group, words, and the group's selection and forwarding.
#include "SpeechTestSupport.h"
#include "TrackWorld.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestAudioTrack.h"
#include "support/TestLog.h"
#include "support/TestRuntime.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/ISequence.h"
#include "visuals/ISwitchNode.h"

#include <functional>
#include <gtest/gtest.h>

namespace SpeechTest {
namespace {

TEST(AudioTrackRecord, StoredFormAcrossVersions)
{
    IAudioTrack2 t("Track");
    t.setFile(FileRef("voice\\hello", 3, 0));
    t.setFlags(MediaFlag::Pcm | MediaFlag::HasPhonemes | MediaFlag::FullLipSync);
    t.setActorNode(NameAtomTable::intern("Bob"));
    t.setVolume(80);
    t.setPan(-20);
    t.setFrequency(110);
    t.setStartTime(50);
    t.setEndTime(90);
    // Registering turns the base name into one stored name for each kind of data the flags
    // announce: Pcm gives ".pcm" and HasPhonemes gives ".pho", both with the track's version 3.
    SpeechRecordFile writing;
    t.registerStrings(writing);
    EXPECT_EQ(writing.files, (std::vector<std::pair<TWString, std::int32_t>>{{"voice\\hello.pcm", 3},
                                                                               {"voice\\hello.pho", 3}}));
    MemStorage out;
    t.Write(writing, out);
    // The values 110, 50 and 90 were chosen small enough to take one byte each (0x6E, 0x32, 0x5A).
    // That lets the older forms be put together by cutting single characters off the end.
    const std::string all(reinterpret_cast<const char*>(out.buffer().data()), out.buffer().size());
    // The tail: frequency, start and end as one-byte compacts.
    ASSERT_EQ(all.substr(all.size() - 3), std::string("\x6E\x32\x5A", 3));
    // Files before the dynamic variables have no count of them after the flag words.
    const std::string current = all.substr(0, all.size() - 3);
    // The count is the single byte at index 6, so the older head is the first six bytes joined to
    // everything from index 7 on.
    const auto headFor = [&](std::uint32_t v) {
        return v < RecordFormat::DynamicVariables ? current.substr(0, 6) + current.substr(7) : current;
    };
    const std::string freq = all.substr(all.size() - 3, 1),
                      start = all.substr(all.size() - 2, 1), end = all.substr(all.size() - 1);
    // Each row appends just the tail fields its version stores: none at 0x80003, the start from
    // 0x80004, the end as well from 0x80007, and the frequency in front of both at 0x9000C. A
    // field missing from the bytes must come back as its default, which is 0 for frequency and
    // start and -1 for the end.
    const struct {
        std::uint32_t version;
        std::string bytes;
        std::int32_t frequency, start, end;
    } rows[] = {
        {0x80003, headFor(0x80003), 0, 0, -1},
        {0x80004, headFor(0x80004) + start, 0, 50, -1},
        {0x80006, headFor(0x80006) + start, 0, 50, -1},
        {0x80007, headFor(0x80007) + start + end, 0, 50, 90},
        {0x9000B, headFor(0x9000B) + start + end, 0, 50, 90},
        {0x9000C, headFor(0x9000C) + freq + start + end, 110, 50, 90},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        SpeechRecordFile reading(row.version);
        reading.files = writing.files;
        reading.strings = writing.strings;
        MemStorage in(row.bytes, false);
        // Write puts two numbers in front that Read does not consume, so the caller has to take
        // them off first. Without these two calls every later field would be read from the wrong
        // place.
        in.readCompactUInt();
        in.readCompactUInt();
        IAudioTrack2 back;
        back.Read(reading, in);
        // Reading must stop exactly at the last byte. A version that read one field too many or
        // too few would shift everything stored after the track.
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(back.file().name, "voice\\hello");
        EXPECT_EQ(back.file().version, 3);
        EXPECT_EQ(back.getVolume(), 80);
        EXPECT_EQ(back.getPan(), -20);
        EXPECT_EQ(back.getFrequency(), row.frequency);
        EXPECT_EQ(back.getStartTime(), row.start);
        EXPECT_EQ(back.getEndTime(), row.end);
        EXPECT_EQ(back.getActorNode().text(), "Bob");
        ASSERT_NE(back.lipSync(), nullptr);
        // The test sets the FullLipSync flag but no lip-sync values, so this pitch is a default.
        EXPECT_EQ(back.lipSync()->pitch, 150);
    }
    // A stored name shorter than its extension gives an empty base name; no
    // lip-sync record clears its bit.
    IAudioTrack2 small;
    small.setFile(FileRef("ab", 1, 0));
    small.setFlags(MediaFlag::Opus | MediaFlag::HasLipSync);
    SpeechRecordFile file;
    file.files = {{"ab", 1}};
    MemStorage shortOut;
    small.Write(file, shortOut);
    // The check is on the written object itself: after Write, the HasLipSync bit is gone from the
    // track in memory and not just from the bytes.
    EXPECT_EQ(small.getFlags(), MediaFlag::Opus);
    MemStorage shortIn(shortOut.buffer(), false);
    shortIn.readCompactUInt();
    shortIn.readCompactUInt();
    IAudioTrack2 back;
    back.Read(file, shortIn);
    EXPECT_EQ(back.file().name, "");
}

TEST(AudioTrackProperties, TableClampsAndFlags)
{
    IAudioTrack2 t("Track");
    t.setFile(FileRef("hello", 4, 0));
    t.setLength(1000);
    // A property the track does not supply shows as "-", which keeps it apart from an empty value.
    // Several values are joined by commas, so FileVer, which yields a name and a version, reads
    // "hello,4".
    const auto get = [&](std::uint32_t id) {
        PropertyValueList values;
        std::string out;
        if (t.GetProperty(propertyDescriptor(id), values) == 0)
            return std::string("-");
        for (const PropertyValue& v : values)
            out += (out.empty() ? "" : ",") + std::string(v.value.toString());
        return out;
    };
    const auto set = [&](std::uint32_t id, const IVariant& v) {
        PropertyValueList values;
        values.add(propertyDescriptor(id), v);
        return t.applyValues(values);
    };
    EXPECT_EQ(get(PropId::Filename), "hello");
    EXPECT_EQ(get(PropId::Version), "4");
    EXPECT_EQ(get(PropId::Wave), "99");
    EXPECT_EQ(get(PropId::FileVer), "hello,4");
    EXPECT_EQ(get(PropId::OpusReEncode), "true");
    EXPECT_EQ(get(PropId::Dialogue), "-");
    EXPECT_EQ(get(PropId::MouthPos), "-1");
    EXPECT_EQ(get(PropId::Length), "1000");
    // The rows run one after another on the same track, whose length is 1000. Frequency is held
    // between 100 and 100000, but 0 passes through unchanged. An ending time past the sound
    // becomes 999, one below the length, while a starting time may reach 1000 itself.
    const struct {
        std::uint32_t id;
        int given;
        const char* stored;
    } rows[] = {
        {PropId::Frequency, 50, "100"},      {PropId::Frequency, 0, "0"},        {PropId::Frequency, 200000, "100000"},
        {PropId::Pan, -150, "-100"},         {PropId::Volume, 130, "100"},       {PropId::Volume, -5, "0"},
        {PropId::EndingTime, 5000, "999"},   {PropId::StartingTime, 5000, "1000"}, {PropId::NumberTimes, 3, "3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_TRUE(set(row.id, IVariant(row.given)));
        EXPECT_EQ(get(row.id), row.stored);
    }
    // Writing Flags keeps bits 0 to 11.
    t.setFlags(0x231);
    // The low twelve bits of the written value, 0x0FF, are ignored and the track's own 0x231
    // stays. The bits above them are taken over, which gives 0x0FFFF231.
    EXPECT_TRUE(set(PropId::Flags, IVariant(0x0FFFF0FF)));
    EXPECT_EQ(t.getFlags(), 0x0FFFF000u | 0x231u);
    EXPECT_TRUE(set(PropId::ActorNode, IVariant(NameAtomTable::intern("Bob"))));
    EXPECT_EQ(get(PropId::ActorNode), "Bob");
    EXPECT_DOUBLE_EQ(t.GetEndTime(), 1100.0);
}

TEST_F(TrackWorld, PlaysToItsEndAndReportsItsTask)
{
    IAudioTrack2* t = track(300);
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Waiting);
    ASSERT_NE(t->source(), nullptr);
    frame(t);
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Playing);
    ASSERT_TRUE(t->isPlaying());
    EXPECT_TRUE(t->channel()->isExclusive());
    // The end is found by stepping frames until the state changes, not by counting them, so the
    // test does not depend on how much sound one frame renders.
    ASSERT_TRUE(framesUntil([&] { return t->getPlayState() == IAudioTrack2::Finished; }, t));
    EXPECT_FALSE(t->isPlaying());
    EXPECT_EQ(finished.tracks, std::vector<IAudioTrackBase*>{t});
    const auto& said = holder->said;
    EXPECT_NE(std::find(said.begin(), said.end(), "task 10004"), said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), "Completed=true"), said.end());
    EXPECT_EQ(said.back(), "task 10006");
    // It was heard.
    double sum = 0;
    // This is the root mean square of all rendered samples, scaled so that full level is 1. A
    // steady amplitude of 328 would give 328 / 32768, about 0.01, so silence or stray noise of a
    // few units fails.
    for (std::int16_t s : output)
        sum += double(s) * s;
    EXPECT_GT(std::sqrt(sum / double(output.size())) / 32768.0, 0.01);
}

TEST_F(TrackWorld, DeactivatedNearItsEndItFinishesInTheDynamicList)
{
    // leftMs is how much of the 1000 ms sound is still to come when the track is deactivated. With
    // 150 left, a copy plays the rest from the dynamic list; with 500 left, the sound is simply
    // stopped. Either way the node itself is Finished at once.
    const struct {
        std::uint32_t leftMs;
        bool handedOver;
    } rows[] = {{150, true}, {500, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.leftMs);
        finished.tracks.clear();
        IAudioTrack2* t = track(1000);
            frame(t);
        // The position is in seconds, hence the factor 1000: the wait ends at 850 ms for the first
        // row and 500 ms for the second. The channel is tested first because a track may have
        // none.
        ASSERT_TRUE(framesUntil([&] { return t->channel() && t->channel()->getPosition() * 1000.0f >= 1000 - row.leftMs; }, t));
        t->onActiveTraversal(false);
        EXPECT_EQ(t->getPlayState(), IAudioTrack2::Finished);
        EXPECT_FALSE(t->isPlaying());
        EXPECT_EQ(DynAudioOut::instance().size(), row.handedOver ? 1u : 0u);
        if (row.handedOver) {
            // The pointer is taken while the copy is still listed, and once the list has emptied
            // only its address is compared. The one finish report must come from the copy and not
            // from the node in the tree.
            IAudioTrackBase* copy = DynAudioOut::instance().tracks()[0];
            ASSERT_TRUE(framesUntil([&] { return DynAudioOut::instance().empty(); }, nullptr, 40));
            EXPECT_EQ(finished.tracks, std::vector<IAudioTrackBase*>{copy});
        }
        holder->DeleteAllChildren();
    }
}

TEST_F(TrackWorld, ADontCutCopyPausesWithItsScene)
{
    // Long enough to stream: a sound held whole by the driver cannot pause.
    IAudioTrack2* t = track(30000, MediaFlag::Pcm | MediaFlag::DontCut);
    // Without streaming, the pause checks below would say nothing about the scene, so the test
    // stops here if the sound is too short.
    ASSERT_TRUE(t->source()->isStreaming());
    frame(t);
    frame(t);
    t->onActiveTraversal(false);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    auto* copy = dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0]);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isPlaying());
    scene.Pause(false);
    // Forty frames pass while the scene is paused. The copy must wait in the list all that time: a
    // paused channel must not be mistaken for one that has ended, or the sound could not go on
    // after Resume.
    for (int i = 0; i < 40; ++i)
        frame();
    EXPECT_TRUE(copy->channel()->isPaused());
    EXPECT_EQ(DynAudioOut::instance().size(), 1u);
    scene.Resume(false, 0);
    frame();
    EXPECT_TRUE(copy->channel()->isPlaying());
    EXPECT_EQ(DynAudioOut::instance().size(), 1u);
    // The node in the tree finished at the hand-over; the copy's end is the list's.
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Finished);
    EXPECT_TRUE(finished.tracks.empty());
}

TEST_F(TrackWorld, ActivatedAndDeactivatedInOneFrameWithDontCutStartsAndHandsOver)
{
    TWTest::LogCapture log;
    IAudioTrack2* t = track(300, MediaFlag::Pcm | MediaFlag::DontCut);
    // No frame runs between activation and deactivation, so the track is still waiting when it is
    // switched off. With DontCut the sound must be started first and then handed over; otherwise
    // it would never be heard.
    t->onActiveTraversal(false);
    EXPECT_TRUE(log->contains("HIT Special CASE of audio activated then quickly de-actived with dontCut flag set."));
    EXPECT_TRUE(log->contains("De-activating Audio with dontcut: Track  Added to dynTrackList dynListSize=1"));
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Finished);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    auto* copy = dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0]);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isPlaying());
    EXPECT_EQ(copy->getPlayState(), IAudioTrack2::Playing);
}

TEST_F(TrackWorld, ADevicePausedDefersTheStart)
{
    IAudioTrack2* t = track(300);
    // While the device is paused the track stays in Waiting, however many frames go by, and the
    // first frame after resumeDevice starts it. The start is put off and not lost.
    engine.pauseDevice();
    frame(t);
    frame(t);
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Waiting);
    engine.resumeDevice();
    frame(t);
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Playing);
    EXPECT_TRUE(t->isPlaying());
}

TEST_F(TrackWorld, LipSyncDrivesTheActorsMouthSwitch)
{
    // The actor must be in the scene before the track is made, since the track already has it when
    // track() returns. The switch's six children are named after their index, so the active index
    // is the mouth shape shown.
    auto* actor = makePlaceholder(&nodeClassDescription(NodeClass::UIScreenComponent));
    actor->SetName(TWString("Bob"));
    auto* mouth = new ISwitchNode("Mouth1");
    for (int i = 0; i < 6; ++i)
        mouth->AddChild(new ISceneGNode(std::to_string(i).c_str()));
    actor->asGroup()->AddChild(mouth);
    scene.AddChild(actor);
    // Four phonemes of 150 ms each end at 600 ms and the sound lasts 700. The last 100 ms have no
    // phoneme, which is where the mouth goes back to its resting shape 2 and the viseme to "x".
    put("hello.pho", phoBytes({{0x68, 0, 150}, {0x6F, 150, 300}, {0x75, 300, 450}, {0x66, 450, 600}}));
    put("hello.pcm", tonePcm(700));
    IAudioTrack2* t = track(700, MediaFlag::Pcm | MediaFlag::HasPhonemes,
                            [](IAudioTrack2& t) { t.setActorNode(NameAtomTable::intern("Bob")); });
    EXPECT_EQ(t->actor(), actor->asGroup());
    EXPECT_EQ(t->getNumberOfPhonemes(), 4);
    // Only changes are recorded, starting from the state before the first frame, so the result
    // does not depend on how many frames fall into one phoneme. The limit of 60 frames keeps a
    // track that never finishes from hanging the test.
    std::vector<int> shapes{mouth->activeIndex()};
    std::vector<std::string> visemes{t->getViseme()};
    for (int i = 0; i < 60 && t->getPlayState() != IAudioTrack2::Finished; ++i) {
        frame(t);
        if (mouth->activeIndex() != shapes.back())
            shapes.push_back(mouth->activeIndex());
        if (std::string(t->getViseme()) != visemes.back())
            visemes.push_back(t->getViseme());
    }
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Finished);
    EXPECT_EQ(shapes, (std::vector<int>{2, 1, 5, 3, 4, 2}));
    EXPECT_EQ(visemes, (std::vector<std::string>{"x", "hh", "ow", "uw", "f", "x"}));
    EXPECT_EQ(mouth->triggerOn(), SwitchTrigger::Deactivation);
    EXPECT_EQ(mouth->triggerResult(), SwitchResult::Initial);
    // Stopped, the track lets go of its actor.
    EXPECT_EQ(t->actor(), nullptr);
}

TEST_F(TrackWorld, WordsAreAnnouncedOncePerStep)
{
    // Words 3 and 4 are empty: between two frames the position jumps from word 2 to 5.
    put("hello.tms", tmsBytes({{0, 30, "one"}, {30, 80, "two"}, {81, 81, "three"}, {81, 81, "four"},
                              {81, 400, "five"}, {450, 600, "six"}}));
    IAudioTrack2* t = track(700, MediaFlag::Pcm | MediaFlag::HasWords);
    EXPECT_EQ(t->getNumberOfWords(), 6);
    std::vector<std::string> current{""};
    for (int i = 0; i < 60 && t->getPlayState() != IAudioTrack2::Finished; ++i) {
        frame(t);
        if (std::string(t->getCurrentWord()) != current.back())
            current.push_back(t->getCurrentWord());
    }
    // "WordSpoken=" is eleven characters long, so substr(11) leaves the word itself.
    std::vector<std::string> announced;
    for (const std::string& s : holder->said)
        if (s.rfind("WordSpoken=", 0) == 0)
            announced.push_back(s.substr(11));
    // The first frame may fall in word one or two.
    ASSERT_GE(announced.size(), 5u);
    // The jump from word 2 to word 5 counts as three steps, and each one announces the word at the
    // new position, so "five" comes three times and "three" and "four" never do. The current word,
    // in contrast, changes once, and is empty in the gap from 400 to 450 ms and after 600 ms.
    const std::vector<std::string> tail(announced.end() - 4, announced.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"five", "five", "five", "six"}));
    EXPECT_EQ(std::vector<std::string>(current.end() - 4, current.end()),
              (std::vector<std::string>{"five", "", "six", ""}));
}

TEST_F(TrackWorld, AChunkPlaysInACopyOfItsOwn)
{
    IAudioTrack2* t = track(1000);
    t->setStartTime(100);
    // Chunk times count from the track's own start: 100 + 200 = 300 and 100 + 400 = 500, which
    // leaves 0.2 seconds to play. Taking them as positions in the sound would give 200 and 400.
    t->playChunk(200, 400);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    auto* chunk = dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0]);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->getStartTime(), 300);
    EXPECT_EQ(chunk->getEndTime(), 500);
    EXPECT_EQ(chunk->getPlayState(), IAudioTrack2::Playing);
    ASSERT_TRUE(chunk->isPlaying());
    EXPECT_NEAR(chunk->source()->getPlayLength(), 0.2f, 0.01f);
    // The track itself is untouched; the chunk ends by itself.
    EXPECT_EQ(t->getPlayState(), IAudioTrack2::Waiting);
    ASSERT_TRUE(framesUntil([&] { return DynAudioOut::instance().empty(); }, nullptr, 40));
    EXPECT_EQ(finished.tracks, std::vector<IAudioTrackBase*>{chunk});
    // To the end of the sound when the track's own end comes first.
    t->setEndTime(600);
    // An end of -1 asks for everything that is left, and the limit is the track's own end, 600,
    // rather than the sound's length.
    t->playChunk(0, -1);
    ASSERT_EQ(DynAudioOut::instance().size(), 1u);
    EXPECT_EQ(dynamic_cast<IAudioTrack2*>(DynAudioOut::instance().tracks()[0])->getEndTime(), 600);
}

TEST_F(TrackWorld, ABadSoundIsRemovedFetchedAgainOrLeftSilent)
{
    TWTest::LogCapture log;
    auto store = makeCounted<ASFileSystem>(path("st"), 1000);
    AssetStore::cacheStore("localStore", store.get());
    // Damaged here, good from the distribution; the reader's own fetch is refused,
    // the track's brings the good copy.
    refusals = 1;
    // The file is bad in the store and good in the distribution, and exactly one fetch is refused.
    // That uses up the first attempt, so the name must appear twice in fetched before a source
    // exists.
    put("hello.pcm", "AUDO broken");
    put("hello.pcm", tonePcm(300), "good");
    IAudioTrack2* t = track(300, MediaFlag::Pcm, [](IAudioTrack2&) {});
    EXPECT_NE(t->source(), nullptr);
    EXPECT_EQ(fetched, (std::vector<TWString>{"hello.pcm", "hello.pcm"}));
    EXPECT_TRUE(log->contains(" while trying to play hello(1)"));
    EXPECT_TRUE(log->contains("Trying to remove hello.pcm so we can redownload it!"));
    EXPECT_TRUE(log->contains("Attempting to read new audio file: hello (1)"));
    holder->DeleteAllChildren();

    // Missing everywhere: silent, and it still runs through its states.
    fetched.clear();
    IAudioTrack2* silent =
        track(300, MediaFlag::Pcm, [](IAudioTrack2& t) { t.setFile(FileRef("nothing", 1, 0)); });
    EXPECT_EQ(silent->source(), nullptr);
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), TWString("nothing.pcm")), fetched.end());
    frame(silent);
    EXPECT_EQ(silent->getPlayState(), IAudioTrack2::Playing);
    EXPECT_FALSE(silent->isPlaying());
    silent->onActiveTraversal(false);
    EXPECT_EQ(silent->getPlayState(), IAudioTrack2::Finished);

    // A name that leaves the store is not removed by it.
    put("outside.pcm", "AUDO broken", ".");
    // The file is as damaged as the first one, so the same removal would be tried. Its name
    // resolves to a place above the store's folder, and there the file must survive.
    IAudioTrack2* escaping =
        track(300, MediaFlag::Pcm, [](IAudioTrack2& t) { t.setFile(FileRef("../outside", 1, 0)); });
    EXPECT_EQ(escaping->source(), nullptr);
    EXPECT_TRUE(std::ifstream(path("outside.pcm")).good());
    // The store was registered under a shared name, so it is taken out again before the local
    // pointer lets go of it; later tests must not find it.
    AssetStore::forgetStore(store.get());
}

TEST_F(TrackWorld, GroupSelectsForwardsAndPassesLipSyncOn)
{
    auto* group = new IAudioTrackGroup("Clips");
    EXPECT_EQ(group->triggerOn(), SwitchTrigger::Deactivation);
    EXPECT_EQ(group->triggerResult(), SwitchResult::Initial);
    // The silent clip comes first, which makes it index 0, followed by "Hi" at 1 and "Bye" at 2.
    // While it is selected there is no playing track, and properties that come from one, such as
    // MouthPos, show as "-".
    group->AddChild(new IPause("<Silence>"));
    put("hello.pcm", tonePcm(2000));
    for (const char* name : {"Hi", "Bye"}) {
        auto* t = new IAudioTrack2(name);
        t->setFile(FileRef("hello", 1, 0));
        t->setFlags(MediaFlag::Pcm);
        group->AddChild(t);
    }
    holder->AddChild(group);
    const auto get = [&](std::uint32_t id, std::int32_t flags = 0) {
        PropertyValueList values;
        return group->GetProperty(propertyDescriptor(id), values, flags) ? std::string(values[0].value.toString())
                                                                         : std::string("-");
    };
    const auto set = [&](std::uint32_t id, const IVariant& v) {
        PropertyValueList values;
        values.add(propertyDescriptor(id), v);
        group->applyValues(values);
    };
    EXPECT_EQ(group->playingTrack(), nullptr);
    EXPECT_EQ(get(PropId::MouthPos), "-");
    set(PropId::Audio, IVariant(TWString("Nope")));
    // A name that matches no child leaves the selection where it was.
    EXPECT_EQ(get(PropId::Audio), "0");
    set(PropId::Audio, IVariant(TWString("Bye")));
    EXPECT_EQ(get(PropId::Audio), "2");
    // The flag argument 1 asks for the selected clip's name in place of its index.
    EXPECT_EQ(get(PropId::Audio, 1), "Bye");
    IAudioTrack2* bye = group->playingTrack();
    ASSERT_NE(bye, nullptr);
    frame(group);
    ASSERT_TRUE(bye->isPlaying());
    EXPECT_EQ(get(PropId::MouthPos), "2");
    EXPECT_EQ(get(PropId::Viseme), "x");

    set(PropId::Volume, IVariant(50));
    EXPECT_EQ(bye->getVolume(), 50);
    EXPECT_FLOAT_EQ(bye->channel()->getVolume(), 0.5f);
    // The clip is changed behind the group's back, to 70, while the group still remembers 50.
    // Setting 50 again is compared with the group's own value, so nothing is passed on and the
    // clip keeps 70.
    bye->setVolume(70);
    set(PropId::Volume, IVariant(50)); // unchanged: not forwarded
    EXPECT_EQ(bye->getVolume(), 70);
    set(PropId::Pan, IVariant(30));
    EXPECT_EQ(bye->getPan(), 30);
    set(PropId::Frequency, IVariant(50));
    // The group keeps the value as given, while the clip applies its own lower limit, so the same
    // setting reads 50 on one and 100 on the other.
    EXPECT_EQ(get(PropId::Frequency), "50");
    EXPECT_EQ(bye->getFrequency(), 100);
    EXPECT_DOUBLE_EQ(group->GetEndTime(), 4000.0);

    // Selecting by index stops the clip that played.
    set(PropId::Audio, IVariant(1));
    EXPECT_EQ(bye->getPlayState(), IAudioTrack2::Finished);
    EXPECT_FALSE(bye->isPlaying());
    // Deactivated, the group goes back to its silent clip.
    group->onActiveTraversal(false);
    EXPECT_EQ(group->activeIndex(), 0);
}

TEST(AudioTrackGroupAlone, PauseReachesEveryChildAndStoredForm)
{
    std::vector<std::string> journal;
    IAudioTrackGroup group("Clips");
    group.AddChild(new SceneTest::TestAudioTrack("a", &journal));
    group.AddChild(new SceneTest::TestAudioTrack("b", &journal));
    // The visitor is handed to the group alone. Both children must be reached, once each and in
    // child order, whether or not they are the selected one.
    PauseResumeVisitor pause(true, 0.0);
    group.accept(pause);
    EXPECT_EQ(journal, (std::vector<std::string>{"a pause", "b pause"}));

    IAudioTrackGroup stored;
    PropertyValueList values;
    // 300 is above the limit of 100 that a single track enforces; the group stores it unclamped.
    values.add(propertyDescriptor(PropId::Volume), IVariant(300));
    values.add(propertyDescriptor(PropId::Pan), IVariant(-7));
    values.add(propertyDescriptor(PropId::Frequency), IVariant(22050));
    EXPECT_TRUE(stored.applyValues(values));
    SpeechRecordFile file;
    MemStorage out;
    stored.Write(file, out);
    const std::string bytes(reinterpret_cast<const char*>(out.buffer().data()), out.buffer().size());
    // A value too large for one byte is written as 0x7E and two bytes, low byte first: 2C 01 is
    // 0x012C = 300 and 22 56 is 0x5622 = 22050. The pan of -7 fits in the single byte F9, so the
    // tail is 3 + 1 + 3 = 7 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x7E\x2C\x01\xF9\x7E\x22\x56", 7));
    MemStorage in(out.buffer(), false);
    in.readCompactUInt();
    in.readCompactUInt();
    IAudioTrackGroup back;
    back.Read(file, in);
    EXPECT_EQ(back.groupVolume(), 300);
    EXPECT_EQ(back.groupPan(), -7);
    EXPECT_EQ(back.groupFrequency(), 22050);
}

} // namespace
} // namespace SpeechTest
