#pragma once
// An audio engine on an OpenAL loopback device the test renders, a speech store
// and an active scene whose holder records what its children announce: the world
// of the audio-track tests and of the audio-track natives tests.
#include "SpeechTestSupport.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "support/TestRuntime.h"
#include "visuals/IAudioTrack2.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace SpeechTest {

// The names of the properties the children of the group announce, in order.
class TrackHolder : public MGroup {
public:
    TrackHolder() : MGroup("Holder") { m_flags |= NodeFlag::Active; }
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::PropertyChanged && message.values && !message.values->empty())
            said.push_back((*message.values)[0].descriptor->name().text() + "=" +
                           std::string((*message.values)[0].value.toString()));
        else if (message.code >= NodeMessageCode::kRegisterTaskFinished)
            said.push_back("task " + std::to_string(message.code));
    }
    std::vector<std::string> said;
};

class TrackCount : public ANotifyMethod {
public:
    TrackCount() { AudioNotifier::instance().addListener(AudioFinishedNotification::audioFinishedName(), this); }
    ~TrackCount() override { disconnectAll(); }
    void notify(const Notification& n) override
    {
        if (n.name == AudioFinishedNotification::audioFinishedName())
            tracks.push_back(static_cast<const AudioFinishedNotification&>(n).track);
    }
    std::vector<IAudioTrackBase*> tracks;
};

class TrackWorld : public SpeechStore {
protected:
    void SetUp() override
    {
        SpeechStore::SetUp();
        driver = new TWAudio::AudioDriver_openAL;
        ASSERT_TRUE(engine.Initialize(driver, 20, TWAudio::AudioFormat{}, 1000, 0.005f));
        runtime.player = &engine;
        runtime.factory = &factory;
        scene.AddChild(holder);
        scene.onActiveTraversal(true);
    }
    void TearDown() override
    {
        purgeDynamicAudio(nullptr);
        scene.DeleteAllChildren();
        engine.Shutdown();
        SpeechStore::TearDown();
    }
    // A track of "hello" (a tone of the given length unless the sound is put
    // already, with speech files), made ready by setup, then added below the
    // active holder, which activates it.
    IAudioTrack2* track(std::uint32_t ms, std::uint32_t flags = MediaFlag::Pcm,
                        const std::function<void(IAudioTrack2&)>& setup = nullptr)
    {
        if (!setup)
            put("hello.pcm", tonePcm(ms));
        auto* t = new IAudioTrack2("Track");
        t->setFile(FileRef("hello", 1, 0));
        t->setLength(ms);
        t->setFlags(flags);
        if (setup)
            setup(*t);
        holder->AddChild(t);
        EXPECT_TRUE(t->isActive());
        return t;
    }
    // One frame: 23 ms of output, the dynamic list (the engine first), then the node.
    void frame(ISceneGNode* node = nullptr)
    {
        TWTest::Loopback::render(driver->device(), output, 1024);
        UpdateFrame f;
        updateDynamicAudio(f);
        if (node)
            node->Update(f);
    }
    template <class Pred>
    bool framesUntil(Pred pred, ISceneGNode* node, int max = 400)
    {
        for (int i = 0; i < max && !pred(); ++i)
            frame(node);
        return pred();
    }

    TWTest::Loopback loopback;
    TWAudio::TWAudioEngine engine;
    TWAudio::AudioDriver_openAL* driver = nullptr;
    ISceneGraphFactory factory;
    SceneTest::TestRuntime runtime;
    IScene scene{"Speech"};
    TrackHolder* holder = new TrackHolder;
    std::vector<std::int16_t> output;
    TrackCount finished;
};

} // namespace SpeechTest
