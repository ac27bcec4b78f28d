// Tool commands, the Supervisor tool's parser against a recording supervisor,
// the world clock and the extension registry.
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "runtime/Extensions.h"
#include "runtime/SupervisorServices.h"
#include "runtime/Tools.h"
#include "scenegraph/MGroup.h"
#include "support/TestClocks.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

using namespace TW;

namespace {

using Lines = std::vector<std::string>;

// Writes into the supervisor's own list, so calls on the evaluator and on the supervisor stand in
// one sequence. It keeps only a reference, so the list has to outlive it.
class RecordingEvaluator : public IEvaluator {
public:
    explicit RecordingEvaluator(Lines& calls) : m_calls(calls) {}
    void RequestPredictionCheck() override { m_calls.push_back("RequestPredictionCheck"); }
    void CheckPredictionChangeAsync() override { m_calls.push_back("CheckPredictionChangeAsync"); }

private:
    Lines& m_calls;
};

class RecordingSupervisor : public IRunningSupervisor {
public:
    // Declared before m_evaluator, whose initializer binds a reference to this list.
    Lines calls;
    // When false, getEvaluator() answers null, as for a supervisor that has no evaluator.
    bool withEvaluator = true;

    void RunFirstActivity() override { calls.push_back("RunFirstActivity"); }
    void RunDefaultActivity() override { calls.push_back("RunDefaultActivity"); }
    void CompleteCurrentActivity(bool runNext) override
    {
        calls.push_back(std::string("CompleteCurrentActivity ") + (runNext ? "true" : "false"));
    }
    void ExecuteNewActivity(const TWString& path) override { calls.push_back("ExecuteNewActivity " + path.std()); }
    void ExecuteActivityRange(const TWString& start, const TWString& stop, bool flag) override
    {
        // Joins the arguments with | and spells out the flag, so a case can show which value the
        // parser chose when the command text left it out.
        calls.push_back("ExecuteActivityRange " + start.std() + "|" + stop.std() + "|" + (flag ? "true" : "false"));
    }
    std::shared_ptr<IEvaluator> getEvaluator() override { return withEvaluator ? m_evaluator : nullptr; }

private:
    std::shared_ptr<RecordingEvaluator> m_evaluator = std::make_shared<RecordingEvaluator>(calls);
};

// The supervisor every test here drives.
struct Supervised {
    CountedPointer<RecordingSupervisor> supervisor = makeCounted<RecordingSupervisor>();
    // Each request to the source yields the same counted supervisor, so the test can read the
    // calls afterwards. The lambda captures this, so the struct must not move while installed.
    ScopedInstall<SupervisorSource> source{&setSupervisorSource,
                                           SupervisorSource([this] { return CountedPointer<IRunningSupervisor>(supervisor); })};
};

class Listener : public ANotifyMethod {
public:
    explicit Listener(std::function<void(const Notification&)> f) : m_f(std::move(f)) {}
    // Disconnects in this destructor, while m_f still exists, so no notice can reach a function
    // that is already destroyed.
    ~Listener() override { disconnectAll(); }
    void notify(const Notification& n) override { m_f(n); }

private:
    std::function<void(const Notification&)> m_f;
};

} // namespace

// The separators are dot, newline, carriage return and semicolon, and the one that comes first in
// the text decides. "Tool\nrun.now" splits at the newline, so the later dot stays in the command
// "run.now". Without a separator the whole text is the target and the command is empty.
TEST(ToolCommand, SplitsAtTheFirstSeparator)
{
    struct Case {
        const char* text;
        const char* target;
        const char* command;
    };
    for (const Case& c : {Case{"Supervisor.RunFirstActivity()", "Supervisor", "RunFirstActivity()"},
                          Case{"Tool\nrun.now", "Tool", "run.now"}, Case{"Tool\rgo", "Tool", "go"},
                          Case{"Tool;a.b", "Tool", "a.b"}, Case{"TarnwickMain", "TarnwickMain", ""},
                          Case{".Show", "", "Show"}, Case{"", "", ""}}) {
        SCOPED_TRACE(c.text);
        const ToolCommand command(c.text);
        EXPECT_EQ(command.target, c.target);
        EXPECT_EQ(command.command, c.command);
        // A command made from text alone leaves both words at 0.
        EXPECT_EQ(command.word1, 0);
        EXPECT_EQ(command.word2, 0);
    }
}

// getTarget() prefers the target in the text, then the sender's name, then the fixed "NoCmdName".
// The last line shows that a sender does not override a written target.
TEST(ToolCommand, AnEmptyTargetIsTheSendersNameOrNoCmdName)
{
    MGroup named("Button7");
    EXPECT_EQ(ToolCommand(".Show").getTarget(), "NoCmdName");
    EXPECT_EQ(ToolCommand(".Show", &named).getTarget(), "Button7");
    EXPECT_EQ(ToolCommand("Quiz.Show", &named).getTarget(), "Quiz");
}

TEST(SupervisorTool, CommandsBecomeSupervisorCalls)
{
    struct Case {
        const char* text;
        bool answer;
        Lines calls;
    };
    // The third argument of ExecuteStartTag is true when it is missing or blank; of the written
    // values here, false and 0 give false and Yes gives true. Names are case-sensitive:
    // "runfirstactivity" is treated like an unknown command, which answers true but calls nothing
    // as long as there is an evaluator.
    const std::vector<Case> cases{
        {"Supervisor.RunFirstActivity()", true, {"RunFirstActivity"}},
        {"Supervisor.RunDefaultActivity()", true, {"RunDefaultActivity"}},
        {"Supervisor.CompleteCurrentActivity()", true, {"CompleteCurrentActivity true"}},
        {"Supervisor.ExecuteActivity(\"Math.Unit1.Lesson2\")", true, {"ExecuteNewActivity Math.Unit1.Lesson2"}},
        {"Supervisor.ExecuteStartTag(\"Start.A\",\"Stop.B\",false)", true, {"ExecuteActivityRange Start.A|Stop.B|false"}},
        {"Supervisor.ExecuteStartTag(\"Start.A\",\"Stop.B\",Yes)", true, {"ExecuteActivityRange Start.A|Stop.B|true"}},
        {"Supervisor.ExecuteStartTag(\"Start.A\",\"Stop.B\")", true, {"ExecuteActivityRange Start.A|Stop.B|true"}},
        {"Supervisor.ExecuteStartTag(\"Start.A\",\"Stop.B\",0)", true, {"ExecuteActivityRange Start.A|Stop.B|false"}},
        {"Supervisor.ExecuteStartTag(\"Start.A\",\"Stop.B\" )", true, {"ExecuteActivityRange Start.A|Stop.B|true"}},
        {"Supervisor.StartPredictionChecks()", true, {"RequestPredictionCheck"}},
        {"Supervisor.CheckPredictionChange()", true, {"CheckPredictionChangeAsync"}},
        {"Supervisor.SomethingElse()", true, {}},
        {"Supervisor.runfirstactivity()", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new supervisor for each case, so its list holds only the calls of that command.
        Supervised s;
        SupervisorTool tool(nullptr, &supervisorModule());
        const ToolCommand command(c.text);
        EXPECT_EQ(tool.run(&command), c.answer);
        EXPECT_EQ(s.supervisor->calls, c.calls);
    }
}

TEST(SupervisorTool, NullCommandsUnknownNamesWithoutEvaluatorAndShutdown)
{
    Supervised s;
    SupervisorTool tool(nullptr, &supervisorModule());
    EXPECT_EQ(tool.name(), "Supervisor");
    EXPECT_TRUE(tool.run(nullptr));
    // From here on an unknown name answers false, where the same kind of name answered true in the
    // test above. The only difference is the evaluator.
    s.supervisor->withEvaluator = false;
    const ToolCommand unknown("Supervisor.Nonsense()");
    EXPECT_FALSE(tool.run(&unknown));
    const ToolCommand known("Supervisor.RunDefaultActivity()");
    EXPECT_TRUE(tool.run(&known)) << "known commands need no evaluator";

    // Installed over the source from s, while the tool stays the same. The tool has already run
    // this command with success, so the exception shows that it asks the source anew on each run
    // and keeps no supervisor.
    ScopedInstall<SupervisorSource> gone{&setSupervisorSource, SupervisorSource([]() -> CountedPointer<IRunningSupervisor> {
                                             throw IException(9219, "Cannot start a supervisor after shutdown.");
                                         })};
    try {
        tool.run(&known);
        // Reached only if run() returns, which would mean the exception was swallowed.
        ADD_FAILURE() << "the supervisor's exception passes";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 9219);
    }
}

// A registration is good for one call: the listener hears the first update at which its delay has
// passed and must then be added again.
TEST(WorldTime, ListenersAreCalledOncePerRegistrationWhenDue)
{
    SceneTest::DrivenClocks clocks;
    IWorldTime clock;
    std::vector<std::string> heard;
    Listener listener([&](const Notification& n) {
        const auto& c = static_cast<const IWorldTime::ClockNotification&>(n);
        // The clock value is kept only as a sign, since the test fixes the milliseconds but not
        // the time that the notice carries.
        heard.push_back(n.name.text().std() + "@" + std::to_string(clocks.appMs) + (c.time > 0 ? "+" : "-"));
    });
    const NameAtom name = NameAtomTable::intern("ClockUpdate");
    clock.update();
    // A delay of 0 makes the listener due at the next update, not during this call.
    clock.addListener(name, 0, &listener);
    clock.addListener(name, 0, &listener); // queued once
    clocks.appMs += 16;
    clock.update();
    EXPECT_EQ(heard, (std::vector<std::string>{"ClockUpdate@100016+"}));
    clock.update();
    EXPECT_EQ(heard.size(), 1u) << "once per registration";

    // Added at 100016 with a delay of 1000, so it is due at 101016. The update at 101015 is one
    // millisecond early and calls nothing; the next one, exactly on time, does.
    clock.addListener(name, 1000, &listener);
    clocks.appMs += 999;
    clock.update();
    EXPECT_EQ(heard.size(), 1u);
    clocks.appMs += 1;
    clock.update();
    EXPECT_EQ(heard.size(), 2u);
    // The clock keeps its last two readings, here those of the early update and of the one on
    // time.
    EXPECT_EQ(clock.previousReading(), 101015u);
    EXPECT_EQ(clock.currentReading(), 101016u);

    clock.addListener(name, 10, &listener);
    // Removal drops the waiting registration: the 100 ms that follow are well past its delay of
    // 10, yet the count stays at 2.
    clock.removeListener(name, &listener);
    clocks.appMs += 100;
    clock.update();
    EXPECT_EQ(heard.size(), 2u);
}

TEST(WorldTime, FormatsLocalTime)
{
    IWorldTime clock;
    TWString text;
    clock.formatLocalTime(text, "%H:%M:%S");
    // Only the shape can be checked, because the time itself differs from run to run: two digits
    // each for hours, minutes and seconds and two colons make 8 characters.
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(text[2], ':');
    // The format has no % fields, so the result would be 200 characters. The text still holds the
    // time from above, so finding it empty shows that it is cleared and not left as it was.
    clock.formatLocalTime(text, std::string(200, 'x').c_str());
    EXPECT_EQ(text, "") << "a result longer than 127 characters gives nothing";
}

TEST(ExtensionRegistry, NamesAreExactAndTheFirstRegistrationStays)
{
    // The modules are declared before the registry, so they outlive it.
    ApplicationModule main(ApplicationDescriptor{"TarnwickMain", "Tarnwick", "", ApplicationDescriptor::MainApplication});
    ApplicationModule ime(ApplicationDescriptor{"ImeCandidate", "ImeCandidate Tool", ""});
    ExtensionRegistry registry(nullptr);
    EXPECT_EQ(registry.addModule(main), 1);
    EXPECT_EQ(registry.addModule(ime), 1);
    EXPECT_EQ(registry.addModule(supervisorModule()), 1);
    // Adding a module again also answers 1, so the return value does not tell a new name from a
    // known one. The list below shows that there is still only one entry.
    EXPECT_EQ(registry.addModule(supervisorModule()), 1);
    // The names come back sorted, not in the order of registration, which was TarnwickMain,
    // ImeCandidate, Supervisor.
    EXPECT_EQ(registry.names(), (std::vector<TWString>{"ImeCandidate", "Supervisor", "TarnwickMain"}));
    EXPECT_TRUE(registry.hasTool("Supervisor"));
    EXPECT_FALSE(registry.hasTool("supervisor"));

    std::unique_ptr<ITool> tool = registry.createTool("Supervisor");
    ASSERT_TRUE(tool);
    EXPECT_NE(dynamic_cast<SupervisorTool*>(tool.get()), nullptr);
    EXPECT_EQ(tool->descriptor()->title, "Supervisor Tool");
    // A registered name is no promise of a tool: this one is in the list above and still gives
    // null, just like the unknown name below. Callers have to check the result.
    EXPECT_EQ(registry.createTool("TarnwickMain"), nullptr) << "no shell tool is built in yet";
    EXPECT_EQ(registry.createTool("Nothing"), nullptr);
}
