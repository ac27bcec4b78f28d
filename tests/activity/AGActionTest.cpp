/*
 * Runs the null, scene, script, tool and event actions and checks what each one does to a
 * recording user supervisor, the scene world and the event log. A test registers the kinds for its
 * own duration, makes an action, executes it for an activity of user 7 and then reads the
 * supervisor's calls, the script journal and the captured log lines. A scene action with autoDone
 * set completes only after its scene has ended, so those tests run frames after Execute and also
 * check whether the action is still listening.
 */
#include "../runtime/SceneWorld.h"
#include "RecordingSupervisor.h"
#include "activity/AGAction.h"
#include "activity/ScriptMethod.h"
#include "activity/IJoinNode.h"
#include "runtime/SceneRequests.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/MGroup.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

namespace ActivityTest {

namespace {

// The activity an action runs for: a node of the user 7.
CountedPointer<AGNode> activityOfUser7()
{
    auto node = makeCounted<IJoinNode>(IJoinNode::Link);
    node->SetName("Lesson");
    node->SetUserOid(7);
    return node;
}

// Sets autoDone explicitly, so the value a kind gets from the registry (true for null and script,
// false for the others) does not decide the outcome of a test.
CountedPointer<AGAction> makeAction(const char* kind, const char* assignment, bool autoDone, const char* data = "")
{
    auto action = AGActionRegistry::create(kind);
    action->setAssignment(assignment);
    action->setAutoDone(autoDone);
    action->setActionData(data);
    return action;
}

// The registry is global, so the kinds are registered for the life of this object and cleared with
// it. It has to stand before the first makeAction of a test, because create throws for a kind that
// is not registered.
struct Registered {
    Registered() { AGActionRegistry::registerAll(); }
    ~Registered() { AGActionRegistry::clear(); }
};

// The flags of the queued requests of the graph, taken off the queue.
std::vector<std::int32_t> requestFlagsOf(ISceneFile* graph)
{
    std::vector<std::int32_t> flags;
    SceneRequest request;
    // The loop empties the whole queue: requests for other graphs are dropped, and a second call
    // reports only what was queued since the first.
    while (popSceneRequest(request))
        if (request.graph == graph)
            flags.push_back(request.flags);
    return flags;
}

} // namespace

TEST(AGActions, RegistryMakesTheFiveKinds)
{
    Registered registered;
    // Each kind is paired with the autoDone that a freshly created action of that kind starts
    // with.
    const std::pair<const char*, bool> table[] = {
        {"null", true}, {"scene", false}, {"script", true}, {"tool", false}, {"event", false}};
    for (const auto& [kind, autoDone] : table) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(AGActionRegistry::isRegistered(kind));
        auto action = AGActionRegistry::create(kind);
        EXPECT_EQ(action->kind().std(), kind);
        EXPECT_EQ(action->autoDone(), autoDone);
    }
    // Kind names are compared with their case: "scene" is registered, "Scene" is not.
    EXPECT_FALSE(AGActionRegistry::isRegistered("Scene"));
    const auto e = TWTest::thrownBy([] { AGActionRegistry::create("movie"); });
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.message().std(), "movie is not a registered factory!");
    // clear runs here and again when registered goes out of scope, so it has to accept an empty
    // registry.
    AGActionRegistry::clear();
    EXPECT_FALSE(AGActionRegistry::isRegistered("null"));
}

TEST(AGActions, RequestFormRoundTrips)
{
    Registered registered;
    auto action = makeAction("event", "Unit1.Lesson", true, "Bag");
    Request out("Test", "action");
    action->writeTo(out);
    out.finalize(false);

    // The request is read back in place. Each reading pass needs its own seekToBody, since the one
    // before it has moved the read position past the values.
    out.seekToBody();
    std::string kind, assignment, data;
    unsigned char autoDone = 0;
    // An action travels as four values in this order: kind, assignment, autoDone as one byte,
    // action data. Changing the order or a type breaks the reading side.
    out >> kind >> assignment >> autoDone >> data;
    EXPECT_EQ(kind, "event");
    EXPECT_EQ(assignment, "Unit1.Lesson");
    EXPECT_EQ(autoDone, 1);
    EXPECT_EQ(data, "Bag");

    out.seekToBody();
    CountedPointer<AGAction> made;
    // The holder is empty, so the kind read from the request decides which action the registry
    // makes.
    AGAction::readAction(out, made);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind().std(), "event");
    EXPECT_EQ(made->assignment().std(), "Unit1.Lesson");
    EXPECT_TRUE(made->autoDone());
    EXPECT_EQ(made->actionData().std(), "Bag");

    // A holder that has its action keeps it and reads into it.
    out.seekToBody();
    CountedPointer<AGAction> held = makeAction("null", "", false);
    AGAction::readAction(out, held);
    // The request says event, yet the held action stays a null action; the assignment is taken
    // over from the request all the same.
    EXPECT_EQ(held->kind().std(), "null");
    EXPECT_EQ(held->assignment().std(), "Unit1.Lesson");

    Request unknown("Test", "action");
    // Written value by value in the same layout, because the registry cannot make an action of an
    // unknown kind to write itself. Reading it fails with the registry's code 3.
    unknown << std::string("movie") << std::string("x") << static_cast<unsigned char>(0) << std::string();
    unknown.finalize(false);
    unknown.seekToBody();
    CountedPointer<AGAction> none;
    EXPECT_EQ(TWTest::thrownBy([&] { AGAction::readAction(unknown, none); }).code(), 3);
}

TEST(AGActions, NullActionCompletesWhenAutoDone)
{
    Registered registered;
    RecordingSupervisors supervisors;
    for (bool autoDone : {true, false}) {
        SCOPED_TRACE(autoDone);
        supervisors.user->calls.clear();
        // Execute answers true in both rounds; autoDone decides only whether the supervisor is
        // told to complete.
        EXPECT_TRUE(makeAction("null", "", autoDone)->Execute(activityOfUser7()));
        EXPECT_EQ(supervisors.user->calls.size(), autoDone ? 1u : 0u);
    }
    // Made by the registry it completes its activity.
    supervisors.user->calls.clear();
    EXPECT_TRUE(AGActionRegistry::create("null")->Execute(activityOfUser7()));
    EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"complete next"});
}

TEST(ScriptAction, AssignmentNamesClassAndMethod)
{
    // Class and method part at the last dot before an opening parenthesis. In
    // com.tarnwick.Quiz.start(1, "a.b") the dot inside the argument does not count, so the method
    // is start. Without such a dot the whole text is the class, and "Quiz.(x.y)" has a class but
    // an empty method.
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"com.tarnwick.Quiz.start", "com.tarnwick.Quiz", "start"},
        {"com.tarnwick.Quiz.start(1, \"a.b\")", "com.tarnwick.Quiz", "start"},
        {"Quiz", "Quiz", ""},
        {"Quiz.(x.y)", "Quiz", ""},
        {"", "", ""},
    };
    for (const auto& [text, cls, method] : table) {
        SCOPED_TRACE(text);
        TWString c, m;
        splitScriptPath(text, c, m);
        EXPECT_EQ(c.std(), cls);
        EXPECT_EQ(m.std(), method);
    }
}

TEST(ScriptAction, CallsTheMethodWithoutArgumentsOnANewObject)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    ASSERT_TRUE(world.script);
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        world.journal.clear();
        supervisors.user->calls.clear();
        // The script's answer becomes the result of Execute, but it does not hold back the
        // completion: with autoDone set the supervisor is called for false as well as for true.
        world.script->answer = [answer](NameAtom) { return IVariant(answer); };
        auto action = makeAction("script", "com.tarnwick.Quiz.start(3)", true);
        EXPECT_EQ(action->Execute(activityOfUser7()), answer);
        // The journal is cleared in each round, so a create line in both rounds shows that the
        // object is not reused. The argument 3 appears in the log lines but not in the call.
        EXPECT_EQ(world.only({"script"}),
                  (std::vector<std::string>{"script create com.tarnwick.Quiz", "script start"}));
        EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"complete next"});
    }
    EXPECT_TRUE(log->contains(">>> Invoking: com.tarnwick.Quiz.start(3)"));
    EXPECT_TRUE(log->contains(">>> Completed: com.tarnwick.Quiz.start(3)"));
}

TEST(ScriptAction, WithoutARuntimeAnswersFalse)
{
    Registered registered;
    RecordingSupervisors supervisors;
    // No SceneWorld is alive in this test, so the action finds no runtime to call the script in;
    // it reports that by its result and does not throw.
    EXPECT_FALSE(makeAction("script", "Quiz.start", false)->Execute(activityOfUser7()));
    EXPECT_TRUE(supervisors.user->calls.empty());
}

TEST(ToolAction, SysPausePausesTheRuntime)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    ASSERT_FALSE(world.runtime->isPaused());
    EXPECT_TRUE(makeAction("tool", "Sys.Pause", false)->Execute(activityOfUser7()));
    EXPECT_TRUE(world.runtime->isPaused());
    // The tool has done its work, but with autoDone false the activity stays open.
    EXPECT_TRUE(supervisors.user->calls.empty());
    // The tool name is accepted with a semicolon as well as with the dot used above.
    EXPECT_TRUE(makeAction("tool", "Sys;Resume", true)->Execute(activityOfUser7()));
    EXPECT_FALSE(world.runtime->isPaused());
    EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"complete next"});
}

TEST(SceneAction, SceneThatCannotBePreparedRunsLogoff)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    TWTest::LogCapture log;
    // A scene that does not exist, an empty name and a name made of dots all end the same way:
    // Execute returns false and the supervisor gets logoff in place of the completion, although
    // autoDone is set.
    for (const char* assignment : {"Unit1.Missing", "", "..."}) {
        SCOPED_TRACE(assignment);
        supervisors.user->calls.clear();
        EXPECT_FALSE(makeAction("scene", assignment, true)->Execute(activityOfUser7()));
        EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"logoff"});
        EXPECT_TRUE(log->contains(std::string("Failure running scene named: ") + assignment));
        EXPECT_TRUE(log->contains(std::string("Attempting to recover and run logoff instead of: ") + assignment));
    }
    // A scene that could not be prepared leaves no record in the event log.
    EXPECT_TRUE(events.records.empty());
}

TEST(SceneAction, RunsItsSceneAndCompletesOnceWhenItsScriptEndsIt)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    TWTest::LogCapture log;
    ASSERT_TRUE(world.put("Lesson"));
    auto* scene = dynamic_cast<IScene*>(world.runtime->getSceneGraph(world.unit1(), atom("Lesson")));
    ASSERT_TRUE(scene);
    scene->setClassList({KeyAssetClass{atom("Unit1.Lesson"), 1, true}});
    // Level has an alias to transient data that holds 3, so its field in the script is set before
    // the scene runs. Mode has no alias, so it is not written and the script's own default stands.
    world.script->externs = {"Level", "Mode"};
    TW::AGData& data = *supervisors.user->data;
    data.AddAlias("Level", IDataLocation::parse("Lesson.Level@T"));
    data.setTransientData("Lesson", "Level", IVariant(3));
    // The script ends its scene as soon as it starts.
    world.script->answer = [&](NameAtom method) {
        if (method.text() == "OnStart")
            world.runtime->requestTerminateScene(scene);
        return IVariant();
    };

    auto action = makeAction("scene", "Unit1.Lesson", true);
    EXPECT_TRUE(action->Execute(activityOfUser7()));
    EXPECT_EQ(world.script->fields["Level"].toInt(), 3);
    EXPECT_EQ(world.script->fields.count("Mode"), 0u);
    EXPECT_TRUE(log->contains("Unit1.Lesson is getting value named 'Level' set to : 3"));
    EXPECT_TRUE(log->contains("Unit1.Lesson will use default for 'Mode'"));
    EXPECT_TRUE(log->contains(">>> Running: Unit1.Lesson"));
    // The record with the extern values comes first and the kind 11 record follows it. The value
    // of the first is only searched for the name Level, so its exact layout is left open here.
    ASSERT_EQ(events.records.size(), 2u);
    EXPECT_EQ(events.records[0].kind, 17);
    EXPECT_EQ(events.records[0].name, "Unit1.Lesson");
    EXPECT_NE(events.records[0].value.find("Level"), std::string::npos);
    EXPECT_EQ(events.records[1].kind, 11);
    EXPECT_EQ(events.records[1].name, "Unit1.Lesson");
    // Execute has returned, but the activity is not complete yet: the action waits for the end of
    // its scene, which arrives with a later frame.
    EXPECT_TRUE(action.get() && static_cast<AGSceneActionBase&>(*action).listening());

    // The limit of 10 frames turns a completion that never comes into a failed check below instead
    // of an endless loop.
    for (int frame = 0; frame < 10 && supervisors.user->calls.empty(); ++frame)
        world.runtime->runFrame();
    EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"complete next"});
    EXPECT_FALSE(static_cast<AGSceneActionBase&>(*action).listening());
    // One more frame must not complete the activity a second time, because the action stopped
    // listening at the first completion.
    world.runtime->runFrame();
    EXPECT_EQ(supervisors.user->calls.size(), 1u);
}

TEST(SceneAction, OnlyItsOwnFullNameCompletes)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    ASSERT_TRUE(world.put("Lesson"));
    // A scene name without a project finds the scene but never matches a full name.
    for (const char* assignment : {"Unit1.Lesson.Extra", "Unit1.Lesson"}) {
        SCOPED_TRACE(assignment);
        // The first round ends the scene, so each round fetches it and sets its class list anew.
        auto* scene = dynamic_cast<IScene*>(world.runtime->getSceneGraph(world.unit1(), atom("Lesson")));
        ASSERT_TRUE(scene);
        scene->setClassList({KeyAssetClass{atom("Unit1.Lesson"), 1, true}});
        supervisors.user->calls.clear();
        auto action = makeAction("scene", assignment, true);
        EXPECT_TRUE(action->Execute(activityOfUser7()));
        world.runtime->runFrame();
        world.runtime->requestTerminateScene(scene);
        for (int frame = 0; frame < 5; ++frame)
            world.runtime->runFrame();
        // Both assignments run the scene Lesson, whose full name is Unit1.Lesson. When it ends,
        // "Unit1.Lesson.Extra" does not equal that name, so the first action keeps listening and
        // completes nothing; the second matches, completes once and stops listening.
        const bool own = std::string(assignment) == "Unit1.Lesson";
        EXPECT_EQ(supervisors.user->calls.size(), own ? 1u : 0u);
        EXPECT_EQ(static_cast<AGSceneActionBase&>(*action).listening(), !own);
    }
}

TEST(SceneAction, SceneRunModeIsUsedOnce)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    ASSERT_TRUE(world.put("Lesson"));
    auto* scene = dynamic_cast<IScene*>(world.runtime->getSceneGraph(world.unit1(), atom("Lesson")));
    ASSERT_TRUE(scene);
    scene->setClassList({KeyAssetClass{atom("Unit1.Lesson"), 1, true}});
    // Drops requests already waiting in the queue, so that the flags read below come from the two
    // Execute calls.
    clearSceneRequests();
    // This context value replaces the default flags for a single run. The first Execute removes it
    // and queues Submit with Preempt; the second finds nothing and queues Submit alone.
    supervisors.user->context["SceneRunMode"] = IVariant(SceneRequest::Submit | SceneRequest::Preempt);
    auto action = makeAction("scene", "Unit1.Lesson", false);
    EXPECT_TRUE(action->Execute(activityOfUser7()));
    EXPECT_FALSE(supervisors.user->context.contains("SceneRunMode"));
    const auto first = requestFlagsOf(scene);
    ASSERT_FALSE(first.empty());
    // The scene may have several requests waiting, so only the one queued last is compared.
    EXPECT_EQ(first.back(), SceneRequest::Submit | SceneRequest::Preempt);
    EXPECT_TRUE(action->Execute(activityOfUser7()));
    const auto second = requestFlagsOf(scene);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), SceneRequest::Submit);
    // With autoDone false the action has no completion to report at the end of the scene, so it is
    // not listening for it.
    EXPECT_FALSE(action.get() && static_cast<AGSceneActionBase&>(*action).listening());
}

TEST(SceneAction, SceneServicesTheActionsCall)
{
    RuntimeTest::SceneWorld world;
    ASSERT_TRUE(world.put("Lesson"));
    auto* scene = dynamic_cast<IScene*>(world.runtime->getSceneGraph(world.unit1(), atom("Lesson")));
    ASSERT_TRUE(scene);
    world.script->externs = {"Level"};
    // Without a script object an extern is not written and none are listed.
    scene->setExtern("Level", IVariant(1));
    std::vector<TWString> externs;
    scene->GetExterns(externs);
    EXPECT_TRUE(externs.empty());
    EXPECT_TRUE(world.script->fields.empty());
    // Preparing reads the scene and makes its script object.
    EXPECT_LT(scene->loadState(), LoadState::Read);
    EXPECT_EQ(scene->scriptClass(), 0);
    EXPECT_TRUE(scene->prepareScene());
    EXPECT_GE(scene->loadState(), LoadState::Read);
    EXPECT_NE(scene->scriptClass(), 0);
    scene->GetExterns(externs);
    EXPECT_EQ(externs, std::vector<TWString>{"Level"});
    // The same call had no effect before prepareScene; now a script object exists and the value
    // reaches its field.
    scene->setExtern("Level", IVariant(2));
    EXPECT_EQ(world.script->fields["Level"].toInt(), 2);

    MGroup* shortcuts = scene->GetShortcutsGroup();
    ASSERT_TRUE(shortcuts);
    auto* reported = new INodeReference("Pictures");
    // Pictures has the flags 0xB and is listed with 0x3, so bit 0x8 is masked out. Quiet has 0x6,
    // lacks bit 0x1 and is not listed at all.
    reported->setNflags(0x1 | 0x2 | 0x8);
    auto* quiet = new INodeReference("Quiet");
    quiet->setNflags(0x2 | 0x4);
    shortcuts->AddChild(reported);
    shortcuts->AddChild(quiet);
    std::vector<ISceneGraph::Shortcut> list;
    scene->getParameterShortcuts(list);
    EXPECT_EQ(list, (std::vector<ISceneGraph::Shortcut>{{atom("Pictures"), 0x3}}));
}

TEST(SceneAction, ParameterShortcutsByTheirFlags)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    TWTest::LogCapture log;
    IScene* scene = world.load("Lesson", true);
    ASSERT_TRUE(scene);
    MGroup* shortcuts = scene->GetShortcutsGroup();
    ASSERT_TRUE(shortcuts);
    // Bit 0x1 makes a shortcut a parameter, 0x2 lets its bag be set and 0x4 its asset name.
    // Pictures has all three and becomes Unit1.Pics(cat); BagOnly loses the name and becomes
    // Shared(). NameOnly is turned down for want of the bag bit, and Missing has its flags but no
    // parameter in the data.
    const std::pair<const char*, std::uint32_t> flagged[] = {
        {"Pictures", 0x1 | 0x2 | 0x4}, {"BagOnly", 0x1 | 0x2}, {"NameOnly", 0x1 | 0x4}, {"NoFlags", 0x1},
        {"Missing", 0x1 | 0x2}};
    for (const auto& [name, flags] : flagged) {
        auto* ref = new INodeReference(name);
        ref->setNflags(flags);
        shortcuts->AddChild(ref);
    }
    supervisors.user->data->AddActivityParameters({{"Pictures", AGActivityParameter::asset("Unit1.Pics", "cat")},
                                                   {"BagOnly", AGActivityParameter::asset("Shared", "dog")},
                                                   {"NameOnly", AGActivityParameter::asset("Unit1.X", "y")},
                                                   {"NoFlags", AGActivityParameter::asset("A.B", "c")}});

    EXPECT_TRUE(makeAction("scene", "Unit1.Lesson", false)->Execute(activityOfUser7()));
    for (const char* line : {">>> Unit1.Lesson has shortcut named Pictures, being set to: Unit1.Pics(cat)",
                             ">>> Unit1.Lesson has had shortcut named Pictures set.",
                             ">>> Unit1.Lesson has shortcut named BagOnly, being set to: Shared()",
                             "Unit1.Lesson No asset bag flag set for parameter named NameOnly",
                             "Unit1.Lesson No flags set for parameter named NoFlags",
                             "Unit1.Lesson Could not find parameter named Missing"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(log->contains(line));
    }
    ASSERT_EQ(events.records.size(), 2u);
    EXPECT_EQ(events.records[0].kind, 18);
    EXPECT_EQ(events.records[0].name, "Unit1.Lesson");
    // Only the two shortcuts that were set appear. BagOnly stands first although Pictures was
    // added first, so the text does not follow the order of the children.
    EXPECT_EQ(events.records[0].value, "BagOnly:Shared()\nPictures:Unit1.Pics(cat)\n");
    EXPECT_EQ(events.records[1].kind, 11);
}

TEST(SceneAction, EventActionTellsTheSceneOfTheParameter)
{
    Registered registered;
    RuntimeTest::SceneWorld world;
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    TWTest::LogCapture log;
    IScene* scene = world.load("Lesson", true);
    ASSERT_TRUE(scene && scene->createOvoClassRef());
    TW::AGData& data = *supervisors.user->data;
    data.AddActivityParameters({{"Bag", AGActivityParameter::asset("Unit1.Pictures", "cat")}});
    // Drops what loading the scene and making its script object wrote to the journal.
    world.journal.clear();

    EXPECT_TRUE(makeAction("event", "Unit1.Lesson", false, "Bag")->Execute(activityOfUser7()));
    // The script is told the scene and the name of the parameter, not its value; the asset it
    // stands for goes to the log and to the event record.
    EXPECT_EQ(world.only({"script OnParamChange"}), std::vector<std::string>{"script OnParamChange Lesson Bag"});
    EXPECT_TRUE(log->contains("Unit1.Lesson is setting Bag, which is satisfied by: Unit1.Pictures(cat)"));
    ASSERT_EQ(events.records.size(), 2u);
    EXPECT_EQ(events.records[0].kind, 18);
    EXPECT_EQ(events.records[0].name, "Bag");
    EXPECT_NE(events.records[0].value.find("Unit1.Pictures(cat)"), std::string::npos);
    EXPECT_EQ(events.records[1].kind, 11);
    EXPECT_EQ(events.records[1].value, "Bag");

    // A parameter the data lacks keeps the scene's default; a scene not found completes.
    events.records.clear();
    EXPECT_TRUE(makeAction("event", "Unit1.Lesson", false, "Other")->Execute(activityOfUser7()));
    EXPECT_TRUE(log->contains("Unit1.Lesson: Not able to get parameter Other, using default."));
    // Nothing was resolved, so the kind 18 record is absent and only kind 11 is written.
    ASSERT_EQ(events.records.size(), 1u);
    EXPECT_EQ(events.records[0].kind, 11);
    supervisors.user->calls.clear();
    // Without a scene the event action returns false but still completes the activity, even with
    // autoDone false. A scene action in the same position runs logoff instead.
    EXPECT_FALSE(makeAction("event", "", false, "Bag")->Execute(activityOfUser7()));
    EXPECT_EQ(supervisors.user->calls, std::vector<std::string>{"complete next"});
}

} // namespace ActivityTest
