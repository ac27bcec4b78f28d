// The services the program installs: the Ovo interpreter as the runtime's
// interpreter (started with the runtime, its script errors shown to developer
// users only) and the audio engine made and initialised by start-up on the
// driver the settings name, adopted, paused and resumed by the runtime.
#include "app/AppSequencer.h"
#include "activity/AGGraphCodec.h"
#include "app/ProgramServices.h"
#include "assets/AssetStore.h"
#include "assets/MemoryStore.h"
#include "graphics/IGraphicsSystem.h"
#include "audio/AudioDrivers.h"
#include "audio/TWAudioEngine.h"
#include "foundation/AConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "net/NetApp.h"
#include "ovo/Interpreter.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "support/TestLog.h"
#include "supervisor/SuperCacheSources.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

struct Box {
    std::string caption;
    std::string text;
    int kind;
};

// Every box shown, answered OK.
class Boxes {
public:
    // Holds the boxes in the order they were shown. A test that uses one Boxes for several
    // runtimes sees them all here, so a count covers everything since the object was made.
    std::vector<Box> shown;

private:
    // The lambda keeps this, so a Boxes must stay where it was made. Being declared after shown,
    // the handler is destroyed first and cannot push into a vector that is already gone.
    ScopedInstall<MessageBoxHandler> m_handler{&setMessageBoxHandler,
                                               [this](const TWString& c, const TWString& t, int k) {
                                                   shown.push_back({c, t, k});
                                                   return MessageBoxAnswer::Ok;
                                               }};
};

// Differs from IRuntime in this one answer, which is false in the base, so a different outcome
// between the two runtimes comes from the developer check alone.
class DeveloperRuntime : public IRuntime {
public:
    bool isDeveloperUser() override { return true; }
};

// Runs the sequencer's own engine creation with the given driver name and hands the result to the
// caller. The sequencer is destroyed on return, so the engine has to work without it. The result
// is null when the device cannot be opened.
std::unique_ptr<TWAudio::AAudioEngine> startUpEngine(const char* name)
{
    // A writable array, because argv holds char* and a string literal does not convert to that.
    // The null after it ends argv as in main, and the count passed on is 1.
    char program[] = "tarnwick";
    char* argv[] = {program, nullptr};
    AppSequencer_Win32 sequencer(nullptr, 1, argv);
    return sequencer.createAudioWavePlayer(nullptr, {TWString(name)});
}

} // namespace

TEST(ProgramServices, TheProgramsFactoriesAreInstalledForTheirLifeOnly)
{
    // An assertion, not an expectation: if another test had left a factory installed, the checks
    // after the block would say nothing about ProgramServices.
    ASSERT_FALSE(makeInterpreter());
    ASSERT_FALSE(TWAudio::makeAudioEngine());
    {
        ProgramServices services;
        // The made object lives only until the end of this expression, so its type is tested in
        // place and no pointer to it is kept.
        EXPECT_TRUE(dynamic_cast<Interpreter*>(makeInterpreter().get()));
        EXPECT_TRUE(dynamic_cast<TWAudio::TWAudioEngine*>(TWAudio::makeAudioEngine().get()));
        EXPECT_EQ(graphicsSystem(), &IGraphicsSystem::instance());
    }
    EXPECT_FALSE(makeInterpreter());
    EXPECT_FALSE(TWAudio::makeAudioEngine());
    EXPECT_EQ(graphicsSystem(), nullptr);
}

TEST(ProgramServices, AReaderFetchesAFileAgainThroughTheStoreChain)
{
    auto store = makeCounted<TWTest::MemoryStore>();
    store->put("Main\\again.dat", 1, "DATA-again");
    // The store goes on the path before the services exist and stays there after them. The failed
    // fetch at the end is therefore due to the missing fetcher and not to a missing file.
    AssetStore::addStoreToPath(store, AssetStore::DefaultPath);
    {
        ProgramServices services;
        EXPECT_TRUE(IAssetDesc::fetchFile(FileRef("Main\\again.dat", 1)));
        // Same version but a name never put in the store, which shows that the fetcher really
        // looks the file up instead of agreeing to everything.
        EXPECT_FALSE(IAssetDesc::fetchFile(FileRef("Main\\nowhere.dat", 1)));
    }
    // Without the program's fetcher nothing can be fetched.
    EXPECT_FALSE(IAssetDesc::fetchFile(FileRef("Main\\again.dat", 1)));
    // The path is shared by the whole process, so the store is taken off again before the next
    // test.
    AssetStore::unregisterPath(AssetStore::DefaultPath);
}

TEST(ProgramServices, TheStoreChainTakesHttpForTheNetStoreWhenRequestsAlwaysGoThroughTheTunnel)
{
    MemoryConfigFile config;
    // The mode is process-wide state. It is kept here and put back on the last line, so that the
    // order of tests does not matter.
    const int before = NetApp::sendProxyMode();
    for (const auto& [mode, type] : {std::pair{NetApp::ProxyAlways, "http"}, std::pair{NetApp::ProxyNever, "net"},
                                     std::pair{NetApp::ProxyAutodetect, "net"}}) {
        SCOPED_TRACE(mode);
        NetApp::UseSendProxy(mode);
        // Made anew in each round and gone at its end, so no query is left installed when the loop
        // is over.
        ProgramServices services;
        EXPECT_EQ(AssetStore::storeType("netStore", config), type);
    }
    // Always is the mode that gave "http" in the loop. Getting "net" with it below can only come
    // from the query being gone.
    NetApp::UseSendProxy(NetApp::ProxyAlways);
    // Without the program's query the network is never asked.
    EXPECT_EQ(AssetStore::storeType("netStore", config), "net");
    NetApp::UseSendProxy(before);
}

TEST(ProgramServices, TheApplicationAsksTheNetworkLayerWhetherItIsOnlineUnlessATestAnswers)
{
    // The layer's answer depends on the machine, so it is taken first and the installed query
    // gives the opposite: if the layer says true, the query must make isOnline false. The test
    // then holds with or without a network.
    const bool layer = NetApp::isOnline();
    {
        ScopedInstall<NetApp::OnlineQuery> online(&NetApp::setOnlineQuery, NetApp::OnlineQuery([&] { return !layer; }));
        EXPECT_EQ(NetApp::isOnline(), !layer);
    }
    EXPECT_EQ(NetApp::isOnline(), layer);
}

TEST(ProgramServices, TheRuntimeRunsTheOvoInterpreterFromItsStartToItsShutdown)
{
    // The services come before the runtime, which takes its interpreter from the factory they
    // install, and they outlive it.
    ProgramServices services;
    Interpreter* ovo = nullptr;
    {
        IRuntime runtime;
        ovo = dynamic_cast<Interpreter*>(runtime.runtimeInterpreter());
        ASSERT_TRUE(ovo);
        // The cast turns the pointer into the base that interpreter() returns. A base can lie at
        // another address within the object, so both sides must be of the same type.
        EXPECT_EQ(runtime.interpreter(), static_cast<IOvoInterpreter*>(ovo));
        EXPECT_TRUE(ovo->stopped()) << "stopped until the runtime's Init starts it";
        // This test does not run Init, so it starts the interpreter by hand.
        ovo->start(&runtime);
        EXPECT_FALSE(ovo->stopped());
        EXPECT_TRUE(ovo->isUsable());
        // A script object the interpreter does not know has no method and gives nothing.
        EXPECT_FALSE(ovo->hasMethod(77, NameAtomTable::intern("onClick")));
    }
}

TEST(ProgramServices, ScriptErrorsReachTheBoxOnlyForDeveloperUsers)
{
    ProgramServices services;
    Boxes boxes;
    TWTest::LogCapture log;
    {
        IRuntime runtime;
        EXPECT_FALSE(runtime.isDeveloperUser());
        auto* ovo = dynamic_cast<Interpreter*>(runtime.runtimeInterpreter());
        ASSERT_TRUE(ovo);
        ovo->start(&runtime);
        ovo->reportScriptError("Array out of bounds");
        // The report is made either way: this user gets no box, yet the log has the text.
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_TRUE(log->contains("Array out of bounds\nCallStack:"));
    }
    {
        DeveloperRuntime runtime;
        auto* ovo = dynamic_cast<Interpreter*>(runtime.runtimeInterpreter());
        ASSERT_TRUE(ovo);
        ovo->start(&runtime);
        ovo->reportScriptError("Array out of bounds");
        // Stops the test if no box came, since the next lines read the first element. One box in
        // all also proves that the plain runtime added none.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "Tarnwick - Error");
        // The whole text is compared. It ends after "CallStack:" because no script is running, and
        // the box puts "Script Error: " in front of the reported message.
        EXPECT_EQ(boxes.shown[0].text, "Script Error: Array out of bounds\nCallStack:");
        EXPECT_EQ(boxes.shown[0].kind, MessageBoxKinds::OkCancel);
    }
}

TEST(ProgramServices, StartUpInitialisesTheEngineOnTheDriverTheSettingsName)
{
    ProgramServices services;
    struct Case {
        const char* name;
        // What getName must return. It differs from the name asked for in the last two cases:
        // "Default" and "none" both end on "OpenAL", while "None" is matched exactly.
        const char* driver;
    };
    // An unknown name (other letter case too) gives the first driver.
    for (const Case& c : {Case{"None", "None"}, Case{"OpenAL", "OpenAL"}, Case{"Default", "OpenAL"},
                          Case{"none", "OpenAL"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TWAudio::AAudioEngine> engine = startUpEngine(c.name);
        auto* real = dynamic_cast<TWAudio::TWAudioEngine*>(engine.get());
        ASSERT_TRUE(real);
        ASSERT_TRUE(real->driver());
        EXPECT_EQ(real->driver()->getName(), c.driver);
        // Start-up goes no further than initialised. The engine counts as running only later, once
        // a runtime has adopted and resumed it.
        EXPECT_EQ(real->state(), TWAudio::TWAudioEngine::EngineInitialized);
        EXPECT_EQ(real->format().sampleRate, 44100u) << "the rate is raised from 22050";
        EXPECT_EQ(real->getChannelCount(), 20);
    }
}

TEST(ProgramServices, ADeviceThatCannotOpenGivesNoEngine)
{
    ProgramServices services;
    TWTest::LogCapture log;
    // Makes the opener return an empty device, which counts as a failed opening whatever hardware
    // the machine has.
    ScopedInstall<TWAudio::AudioDriver_openAL::DeviceOpener> none(&TWAudio::AudioDriver_openAL::setDeviceOpener,
                                                                   [] { return TWAudio::OpenALDevice{}; });
    // The result is null and not an engine on another driver: a failed device does not lead to
    // "None" being tried.
    EXPECT_FALSE(startUpEngine("OpenAL"));
    EXPECT_TRUE(log->contains("Audio Engine initialization failed!"));
    EXPECT_TRUE(log->contains("Caught Error initializing device"));
    EXPECT_EQ(TWAudio::audioLastError(), "Audio Engine initialization failed!");
}

TEST(ProgramServices, TheRuntimePausesAndResumesTheAdoptedEngine)
{
    ProgramServices services;
    std::unique_ptr<TWAudio::AAudioEngine> engine = startUpEngine("None");
    ASSERT_TRUE(engine);
    // Taken before the move, which leaves engine null. From then on the runtime owns the object,
    // so this pointer is good only while the runtime lives.
    auto* real = dynamic_cast<TWAudio::TWAudioEngine*>(engine.get());
    IRuntime runtime;
    runtime.AdoptAudioWavePlayer(std::move(engine));
    EXPECT_EQ(runtime.audioPlayer(), static_cast<IAudioMultitrackPlayer*>(real));
    EXPECT_FALSE(real->isPaused());
    runtime.Pause(false);
    EXPECT_TRUE(real->isPaused());
    runtime.Resume();
    EXPECT_FALSE(real->isPaused());
    EXPECT_EQ(real->state(), TWAudio::TWAudioEngine::EngineRunning);
}

TEST(ProgramServices, TheSuperCacheGivesEntryPointsAndDeferredDefinitionsForItsLife)
{
    // The setter returns what was installed before, so the current value is read by swapping in
    // null and putting the old one straight back. Nothing is installed between the two calls.
    const auto entryPoints = [] {
        ISupervisorEntryPoints* now = setSupervisorEntryPoints(nullptr);
        setSupervisorEntryPoints(now);
        return now;
    };
    const auto deferred = [] {
        IAGDeferredLoader* now = setAGDeferredLoader(nullptr);
        setAGDeferredLoader(now);
        return now;
    };
    // Whatever is installed beforehand is noted and expected back, so the test does not need an
    // empty start.
    ISupervisorEntryPoints* const entryPointsBefore = entryPoints();
    IAGDeferredLoader* const deferredBefore = deferred();
    {
        ProgramServices services;
        EXPECT_TRUE(dynamic_cast<SuperCacheSources*>(entryPoints()));
        EXPECT_TRUE(dynamic_cast<SuperCacheSources*>(deferred()));
    }
    EXPECT_EQ(entryPoints(), entryPointsBefore);
    EXPECT_EQ(deferred(), deferredBefore);
}

TEST(ProgramServices, TheSupervisorClientCarriesActivityGraphsWhileTheyLive)
{
    const auto installed = [] {
        IActivityGraphCodec* codec = setActivityGraphCodec(nullptr);
        setActivityGraphCodec(codec);
        return codec;
    };
    // Unlike the super cache test, this one needs an empty start, because it expects null again at
    // the end.
    ASSERT_EQ(installed(), nullptr);
    {
        ProgramServices services;
        // Compared by address: the services install the one shared codec and do not make their
        // own.
        EXPECT_EQ(installed(), &AGGraphCodec::instance());
    }
    EXPECT_EQ(installed(), nullptr);
}
