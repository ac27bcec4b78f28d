// Scene and event actions over the real runtime and the Ovo machine with the
// program's natives: the scene's script is Unit1.Lesson (tests/activity/scenes, made
// with javac and ovoconv by tests/activity/make_scene_classes.sh into
// tests/data/activity-scenes), which ends its own scene.
#include "../runtime/SceneWorld.h"
#include "RecordingSupervisor.h"
#include "activity/AGAction.h"
#include "activity/IJoinNode.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClassLoader.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ActivityTest {

namespace {

// The runtime with the program's natives and a real interpreter, the scene "Lesson"
// of Unit1 in its store with the committed script classes beside it.
class ScriptedLesson {
public:
    ScriptedLesson()
    {
        AGActionRegistry::registerAll();
        auto* local = dynamic_cast<LocalStore*>(AssetStore::cachedStore("localStore").get());
        EXPECT_TRUE(local);
        for (const auto& entry : std::filesystem::directory_iterator(TW_TEST_DATA_DIR "/activity-scenes")) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const TWString name = JClassLoader::fileNameOf(NameAtomTable::intern(entry.path().stem().string()));
            auto handle = local ? local->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size()))) : nullptr;
            EXPECT_TRUE(handle) << name;
            if (handle)
                handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
        }
        EXPECT_TRUE(world.put("Lesson"));
        scene = dynamic_cast<IScene*>(world.runtime->getSceneGraph(world.unit1(), atom("Lesson")));
        EXPECT_TRUE(scene);
        if (scene)
            scene->setClassList({KeyAssetClass{atom("Unit1.Lesson"), 1, true}});
    }
    ~ScriptedLesson() { AGActionRegistry::clear(); }

    static CountedPointer<AGNode> activity()
    {
        auto node = makeCounted<IJoinNode>(IJoinNode::Link);
        node->SetName("Lesson");
        node->SetUserOid(7);
        return node;
    }
    static CountedPointer<AGAction> action(const char* kind, const char* data = "")
    {
        auto made = AGActionRegistry::create(kind);
        made->setAssignment("Unit1.Lesson");
        made->setAutoDone(true);
        made->setActionData(data);
        return made;
    }
    // Frames until the supervisor was asked for something, at most the count.
    void runFrames(int count)
    {
        for (int frame = 0; frame < count && supervisors.user->calls.empty(); ++frame)
            world.runtime->runFrame();
    }

    std::unique_ptr<NativeBuilders> natives = installNativeBuilders();
    RuntimeTest::SceneWorld world{InterpreterFactory([] { return std::make_unique<Interpreter>(); })};
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    IScene* scene = nullptr;
};

} // namespace

// The script ends its scene when its extern Level arrives as 3; its other extern keeps
// the script's own value. The activity completes once, on its own scene's end.
TEST(SceneAction, AScriptThatEndsItsSceneCompletesTheActivityOnce)
{
    struct Case {
        int level;
        bool ends;
    };
    for (const Case& c : {Case{3, true}, Case{2, false}}) {
        SCOPED_TRACE(c.level);
        ScriptedLesson lesson;
        ASSERT_TRUE(lesson.scene);
        TWTest::LogCapture log;
        TW::AGData& data = *lesson.supervisors.user->data;
        data.AddAlias("Level", IDataLocation::parse("Lesson.Level@T"));
        data.setTransientData("Lesson", "Level", IVariant(c.level));

        auto action = ScriptedLesson::action("scene");
        EXPECT_TRUE(action->Execute(ScriptedLesson::activity()));
        EXPECT_TRUE(log->contains("Unit1.Lesson is getting value named 'Level' set to : " + std::to_string(c.level)));
        EXPECT_TRUE(log->contains("Unit1.Lesson will use default for 'Mode'"));
        ASSERT_EQ(lesson.events.records.size(), 2u);
        EXPECT_EQ(lesson.events.records[0].kind, 17);
        EXPECT_NE(lesson.events.records[0].value.find("Level"), std::string::npos);
        EXPECT_EQ(lesson.events.records[1].kind, 11);

        lesson.runFrames(30);
        EXPECT_TRUE(log->contains("Scene:Lesson calling OnStart"));
        EXPECT_EQ(lesson.supervisors.user->calls,
                  c.ends ? std::vector<std::string>{"complete next"} : std::vector<std::string>{});
        EXPECT_EQ(static_cast<AGSceneActionBase&>(*action).listening(), !c.ends);
        lesson.world.runtime->runFrame();
        EXPECT_EQ(lesson.supervisors.user->calls.size(), c.ends ? 1u : 0u);
        EXPECT_EQ(log->countOf("CallStack:"), 0u);
    }
}

// The event action hands the running scene's script the parameter through
// "OnParamChange"; the script ends its scene and the activity completes once, through
// the event action only.
TEST(SceneAction, OnParamChangeOfARunningScriptEndsItsScene)
{
    ScriptedLesson lesson;
    ASSERT_TRUE(lesson.scene);
    TWTest::LogCapture log;
    // A scene action that leaves the completion to the scene runs it.
    auto run = ScriptedLesson::action("scene");
    run->setAutoDone(false);
    ASSERT_TRUE(run->Execute(ScriptedLesson::activity()));
    lesson.events.records.clear();
    for (int frame = 0; frame < 30 && !log->contains("Scene:Lesson OnStart Completed"); ++frame)
        lesson.world.runtime->runFrame();
    ASSERT_TRUE(log->contains("Scene:Lesson OnStart Completed"));
    ASSERT_NE(lesson.scene->scriptClass(), 0);
    lesson.supervisors.user->data->AddActivityParameters({{"Bag", AGActivityParameter::asset("Unit1.Pictures", "cat")}});

    auto action = ScriptedLesson::action("event", "Bag");
    EXPECT_TRUE(action->Execute(ScriptedLesson::activity()));
    ASSERT_EQ(lesson.events.records.size(), 2u);
    EXPECT_EQ(lesson.events.records[0].kind, 18);
    EXPECT_EQ(lesson.events.records[0].name, "Bag");
    EXPECT_EQ(lesson.events.records[1].kind, 11);
    EXPECT_EQ(lesson.events.records[1].value, "Bag");

    lesson.runFrames(30);
    EXPECT_EQ(lesson.supervisors.user->calls, std::vector<std::string>{"complete next"});
    EXPECT_FALSE(static_cast<AGSceneActionBase&>(*action).listening());
    lesson.world.runtime->runFrame();
    EXPECT_EQ(lesson.supervisors.user->calls.size(), 1u);
    EXPECT_EQ(log->countOf("CallStack:"), 0u);
}

} // namespace ActivityTest
