// The supervisor's thread messages, the posters, and the runtime's Supervisor tool
// driving a real supervisor.
#include "SupervisorEventSupport.h"

#include "runtime/Tools.h"
#include "scenegraph/SceneServices.h"

namespace SupervisorTest {

namespace {

// Builds a message value in place from key and value pairs. A key given twice keeps its last
// value, since each entry is assigned in turn.
IVariant dictionary(std::initializer_list<std::pair<const char*, IVariant>> entries)
{
    VDictionary d;
    for (const auto& [key, value] : entries)
        d[std::string_view(key)] = value;
    return IVariant(d);
}

} // namespace

using SupervisorEvents = EventFixture;

// Source and name are matched as a pair: VersionMismatch is taken from Runtime but not from Super,
// and RunDefault from Super but not from Runtime or Net. The values matter little here, as the
// test asks only whether the event was taken.
TEST_F(SupervisorEvents, EveryNameOfTheTableIsTakenAndNoOther)
{
    struct Case {
        const char* source;
        const char* name;
        IVariant value;
        bool taken;
    };
    const Case cases[] = {
        {"Super", "CompleteCurrent", IVariant(), true},
        {"Super", "RunDefault", IVariant(), true},
        {"Super", "RunLogoff", IVariant(), true},
        {"Super", "DownloadBegin", IVariant(true), true},
        {"Super", "ActivityReady", IVariant(), true},
        {"Super", "DownloadAborted", IVariant(), true},
        {"Super", "DownloadProgress", dictionary({{"Total", IVariant(9)}, {"Current", IVariant(3)}}), true},
        {"Super", "DownloadRangeComplete", dictionary({{"Start", IVariant(0)}}), true},
        {"Super", "ExecuteError", IVariant("Fractions"), true},
        {"Super", "LoadDef", dictionary({{"oid", IVariant(5)}, {"status", IVariant(false)}}), true},
        {"Super", "RunStartEndTag", dictionary({{"startTag", IVariant("x")}}), true},
        {"Super", "ccoStatus", dictionary({{"iuserOid", IVariant(99)}}), true},
        {"Super", "RunDefaultOverridden", IVariant(8), true},
        {"Super", "RunStartEndFinished", IVariant("G.A"), true},
        {"Super", "ResumeCurrentActivity", dictionary({{"Behavior", IVariant(4)}}), true},
        {"Runtime", "VersionMismatch", IVariant(), true},
        {"Super", "VersionMismatch", IVariant(), false},
        {"Super", "SomethingElse", IVariant(), false},
        {"Runtime", "RunDefault", IVariant(), false},
        {"Net", "RunDefault", IVariant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "." + c.name);
        auto sup = supervisor();
        EXPECT_EQ(sup->onSuperEvent(atom(c.source), atom(c.name), c.value), c.taken);
        // Of all the cases only Runtime.VersionMismatch sets the logoff flag. RunLogoff is taken
        // too, yet leaves the flag alone.
        EXPECT_EQ(sup->logoffRequested(), std::string(c.source) == "Runtime" && c.taken);
        // Takes the supervisor out of the registry so that the next case gets a new one; otherwise
        // a logoff flag or a stack would carry over.
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// A null value counts as true: A is completed and B begins. With false, A leaves the stack and
// nothing follows it, so the stack ends empty and B never runs.
TEST_F(SupervisorEvents, CompleteCurrentWalksOnUnlessFalse)
{
    struct Case {
        IVariant value;
        std::vector<std::string> stack;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {IVariant(), {"B"}, {"run A", "run B"}},
        {IVariant(true), {"B"}, {"run A", "run B"}},
        {IVariant(false), {}, {"run A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().std());
        // Cleared before the walk and not after it, so the "run A" of the default activity is part
        // of each expected journal.
        journal.clear();
        auto sup = walkingAB();
        EXPECT_TRUE(sup->onSuperEvent(superEventSuper(), superEventCompleteCurrent(), c.value));
        EXPECT_EQ(stackNames(*sup), c.stack);
        EXPECT_EQ(journal, c.runs);
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// ActivityReady moves from A to B only while a wait is on. DownloadAborted and RunDefault both end
// the wait, so an ActivityReady that comes after them changes nothing and the stack keeps A.
TEST_F(SupervisorEvents, WaitingForDownloadEndsWithReadyOrAbort)
{
    SupervisorParts parts;
    struct Case {
        const char* name;
        bool wait;
        std::vector<const char*> messages;
        std::vector<std::string> stack;
    };
    const Case cases[] = {
        {"ready after the wait", true, {"ActivityReady"}, {"B"}},
        {"ready without a wait", false, {"ActivityReady"}, {"A"}},
        {"aborted, then ready", true, {"DownloadAborted", "ActivityReady"}, {"A"}},
        {"run default clears the wait", true, {"RunDefault", "ActivityReady"}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sup = walkingAB();
        // Starting the walk has already posted messages or asked the evaluator for something; both
        // journals are emptied so that the checks below see the wait alone.
        takePostedLines();
        parts.evaluatorCalls.clear();
        if (c.wait) {
            // With true the call posts DownloadBegin and starts the wait; it does not post
            // CompleteCurrent, as the call with false does in PostersLogAndPost.
            sup->NI_CompleteCurrentActivity(true);
            EXPECT_TRUE(sup->waitingForDownload());
            EXPECT_EQ(takePostedLines(), (std::vector<std::string>{"DownloadBegin true"}));
            // The begin of A asked for a check; the wait asks for the prefetch at once.
            EXPECT_EQ(parts.evaluatorCalls, (std::vector<std::string>{"prefetch now"}));
        }
        // Sent straight to the handler, not through the message queue, so each message has taken
        // full effect before the next one.
        for (const char* name : c.messages)
            sup->onSuperEvent(superEventSuper(), atom(name), IVariant());
        EXPECT_FALSE(sup->waitingForDownload());
        // The default activity of the third case begins A again.
        EXPECT_EQ(stackNames(*sup), c.stack);
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// The posters run nothing themselves: each writes a debug line and queues one message. A null
// value dumps as empty text, which is why "RunDefault " and "RunLogoff " end in a space.
TEST_F(SupervisorEvents, PostersLogAndPost)
{
    struct Case {
        const char* name;
        std::function<void(CSupervisor&)> call;
        const char* posted;
        const char* logged;
    };
    const Case cases[] = {
        {"complete", [](CSupervisor& s) { s.NI_CompleteCurrentActivity(false); }, "CompleteCurrent false",
         "Calling NI_CompleteCurrentActivity (false)"},
        {"default", [](CSupervisor& s) { s.NI_RunDefaultActivity(); }, "RunDefault ",
         "Calling NI_RunDefaultActivity ()"},
        {"logoff", [](CSupervisor& s) { s.NI_RunLogoff(); }, "RunLogoff ", "Calling NI_RunLogoff ()"},
        {"first", [](CSupervisor& s) { s.RunFirstActivity(); }, "RunDefault ", "Calling NI_RunDefaultActivity ()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        auto sup = supervisor();
        c.call(*sup);
        EXPECT_EQ(takePostedLines(), (std::vector<std::string>{c.posted}));
        EXPECT_EQ(levelOf(*log, c.logged), LogLevel::Debug);
        // RunFirstActivity posts the same message as NI_RunDefaultActivity; the pending flag is
        // what tells them apart.
        EXPECT_EQ(sup->firstActivityPending(), std::string(c.name) == "first");
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// The pending flag is used up by the first activity that begins, not by the first node. G is a
// graph and leaves it set, A uses it and gets "check", and B, with the flag gone, gets the
// ordinary "request".
TEST_F(SupervisorEvents, TheFirstActivityAsksForAnImmediateCheckOnce)
{
    SupervisorParts parts;
    auto sup = supervisor();
    sup->RunFirstActivity();
    sup->BeginNewActivity(makeGraph("G", makeGraphDefinition("G")));
    sup->BeginNewActivity(activity("A"));
    sup->BeginNewActivity(activity("B"));
    EXPECT_FALSE(sup->firstActivityPending());
    // A graph asks for nothing.
    EXPECT_EQ(parts.evaluatorCalls, (std::vector<std::string>{"check", "request"}));
}

// The end tag B can be kept in two ways. As stopActivity, the choice when stopBefore is true or
// left out, or as rangeEnd when stopBefore is false; the other one stays null.
TEST_F(SupervisorEvents, RunStartEndTagStopsBeforeUnlessTold)
{
    struct Case {
        IVariant value;
        const char* stop;
        const char* rangeEnd;
    };
    const Case cases[] = {
        {dictionary({{"startTag", IVariant("A")}, {"endTag", IVariant("B")}}), "B", ""},
        {dictionary({{"startTag", IVariant("A")}, {"endTag", IVariant("B")}, {"stopBefore", IVariant(true)}}), "B", ""},
        {dictionary({{"startTag", IVariant("A")}, {"endTag", IVariant("B")}, {"stopBefore", IVariant(false)}}), "",
         "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stop) + "/" + c.rangeEnd);
        journal.clear();
        auto sup = walkingAB();
        sup->onSuperEvent(superEventSuper(), superEventRunStartEndTag(), c.value);
        // The first "run A" is the default activity of walkingAB, the second comes from the start
        // tag.
        EXPECT_EQ(journal, (std::vector<std::string>{"run A", "run A"}));
        const auto& state = sup->GetSuperState();
        // A null pointer is turned into an empty name, so one comparison covers both a set and an
        // unset end.
        EXPECT_EQ(state.stopActivity ? state.stopActivity->GetName().std() : "", c.stop);
        EXPECT_EQ(state.rangeEnd ? state.rangeEnd->GetName().std() : "", c.rangeEnd);
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// The status is stored as transient data under CCOStatus, with the numeric type 3 turned into the
// key "3". For user 8 the event concerns someone else, and reading the datum gives empty text.
TEST_F(SupervisorEvents, CcoStatusOnlyForTheOwnUser)
{
    for (std::int32_t oid : {kGraphUser, 8}) {
        SCOPED_TRACE(oid);
        auto sup = supervisor();
        sup->onSuperEvent(superEventSuper(), superEventCcoStatus(),
                          dictionary({{"iuserOid", IVariant(oid)}, {"type", IVariant(3)}, {"status", IVariant("ok")}}));
        const IVariant stored = sup->GetAGData()->getTransientData("CCOStatus", "3");
        EXPECT_EQ(stored.toString(), oid == kGraphUser ? "ok" : "");
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// The message must not create an evaluator just to ask it for a check. The parts are installed in
// both rounds, so an evaluator made by mistake would show up in the journal.
TEST_F(SupervisorEvents, LoadDefAsksAnExistingEvaluatorOnly)
{
    SupervisorParts parts;
    for (bool made : {false, true}) {
        SCOPED_TRACE(made);
        parts.evaluatorCalls.clear();
        // The begin of A makes the evaluator; a supervisor that began nothing has none.
        auto sup = made ? walkingAB() : supervisor();
        // Beginning A has already left a request in the journal; without this clear it would stand
        // before the "check" expected here.
        parts.evaluatorCalls.clear();
        sup->onSuperEvent(superEventSuper(), superEventLoadDef(),
                          dictionary({{"oid", IVariant(5)}, {"status", IVariant(true)}}));
        EXPECT_EQ(parts.evaluatorCalls, made ? std::vector<std::string>{"check"} : std::vector<std::string>{});
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// Goes the whole way through the queue, unlike the tests that call onSuperEvent. Posting alone
// runs nothing; the supervisor acts when the messages are dispatched.
TEST_F(SupervisorEvents, DispatchedMessagesReachTheSupervisor)
{
    auto sup = walkingAB();
    journal.clear();
    postThreadMessage("Super", "CompleteCurrent", IVariant());
    dispatchThreadMessages();
    EXPECT_EQ(journal, (std::vector<std::string>{"run B"}));
    postThreadMessage("Runtime", "VersionMismatch", IVariant());
    dispatchThreadMessages();
    EXPECT_TRUE(sup->logoffRequested());
}

using SupervisorToolCommands = EventFixture;

// Each command runs against a walk standing on A. Commands that run an activity show in the
// journal at once, while RunFirstActivity only posts. A third argument of ExecuteStartTag may be a
// boolean or the text "true".
TEST_F(SupervisorToolCommands, EachCommandOfTheTable)
{
    struct Case {
        const char* command;
        bool withEvaluator;
        bool answer;
        std::vector<std::string> runs;
        std::vector<std::string> posted;
        std::vector<std::string> evaluator;
        const char* stop;
        const char* rangeEnd;
    };
    const Case cases[] = {
        {"CompleteCurrentActivity()", false, true, {"run B"}, {}, {}, "", ""},
        {"RunDefaultActivity()", false, true, {"run A"}, {}, {}, "", ""},
        {"ExecuteActivity(\"B\")", false, true, {"run B"}, {}, {}, "", ""},
        {"ExecuteStartTag(\"A\",\"B\")", false, true, {"run A"}, {}, {}, "B", ""},
        {"ExecuteStartTag(\"A\",\"B\",false)", false, true, {"run A"}, {}, {}, "", "B"},
        {"ExecuteStartTag(\"A\",\"B\",\"true\")", false, true, {"run A"}, {}, {}, "B", ""},
        {"RunFirstActivity()", false, true, {}, {"RunDefault "}, {}, "", ""},
        {"StartPredictionChecks()", true, true, {}, {}, {"request"}, "", ""},
        {"CheckPredictionChange()", true, true, {}, {}, {"check"}, "", ""},
        {"StartPredictionChecks()", false, false, {}, {}, {}, "", ""},
        {"NoSuchCommand()", true, true, {}, {}, {}, "", ""},
        {"NoSuchCommand()", false, false, {}, {}, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.withEvaluator ? " with evaluator" : ""));
        std::unique_ptr<SupervisorParts> parts;
        // The factories must be in place before walkingAB, because the evaluator is made when A
        // begins; installed later they would not serve this supervisor.
        if (c.withEvaluator)
            parts = std::make_unique<SupervisorParts>();
        auto sup = walkingAB();
        // Drops the "run A" of the walk, so runs holds only what the command itself started.
        journal.clear();
        takePostedLines();
        if (parts)
            parts->evaluatorCalls.clear();
        // The tool finds its supervisor through this source, which looks it up by user at each
        // call instead of holding on to one.
        ScopedInstall<SupervisorSource> source(&setSupervisorSource, SupervisorSource([] {
            return CSupervisor::runningOf(CSupervisor::GetSupervisor(kGraphUser));
        }));
        SupervisorTool tool(nullptr, nullptr);
        ToolCommand command;
        command.command = c.command;
        // An unknown command answers true with an evaluator and false without one, just as
        // StartPredictionChecks does, but it leaves the evaluator's journal empty.
        EXPECT_EQ(tool.run(&command), c.answer);
        EXPECT_EQ(journal, c.runs);
        EXPECT_EQ(takePostedLines(), c.posted);
        if (parts) {
            EXPECT_EQ(parts->evaluatorCalls, c.evaluator);
        }
        const auto& state = sup->GetSuperState();
        EXPECT_EQ(state.stopActivity ? state.stopActivity->GetName().std() : "", c.stop);
        EXPECT_EQ(state.rangeEnd ? state.rangeEnd->GetName().std() : "", c.rangeEnd);
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// After Cleanup the lookup inside the source throws, and the tool must let that exception out to
// its caller instead of answering false.
TEST_F(SupervisorToolCommands, AfterCleanupTheSourceRefuses)
{
    ScopedInstall<SupervisorSource> source(&setSupervisorSource, SupervisorSource([] {
        return CSupervisor::runningOf(CSupervisor::GetSupervisor(kGraphUser));
    }));
    CSupervisor::Cleanup();
    SupervisorTool tool(nullptr, nullptr);
    ToolCommand command;
    command.command = "RunDefaultActivity()";
    try {
        tool.run(&command);
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), CSupervisor::kShutdownCode);
    }
}

} // namespace SupervisorTest
