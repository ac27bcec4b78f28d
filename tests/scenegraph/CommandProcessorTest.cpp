// Commands and the command processor: toggling between done and undone,
// failures, deletion after running, refusal, and commands run by name.
#include "CommandTestDoubles.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

// Runs commands directly and through a processor, then judges the outcome from local variables
// that outlive the commands. Ownership of a command passes into the processor, so a test cannot
// ask it anything afterwards; instead the destructors of the test doubles add one to a deaths
// counter, and command bodies copy what they see into captured locals. Running, refusing and
// looking up by name are told apart by the returned flag, by whether the body ran, and by how far
// the counter has moved.
TEST(Command, ExecutingTogglesBetweenDoneAndUndone)
{
    int deaths = 0;
    ScriptedCommand command(SGCommandKind::SimpleCommand, &deaths);
    EXPECT_EQ(command.state(), CommandState::New);
    TWString name;
    command.GetName(name);
    EXPECT_EQ(name, "SGSimpleCommand");
    const std::vector<std::int32_t> expected = {CommandState::Done, CommandState::Undone, CommandState::Done,
                                                CommandState::Undone};
    for (std::int32_t state : expected) {
        command.Execute();
        EXPECT_EQ(command.state(), state);
    }
    // Both apply and undo of the double go through run, so two passes each way give four.
    EXPECT_EQ(command.runs, 4);

    PlainCommand plain("Plain", nullptr);
    EXPECT_EQ(plain.name(), "Plain");
    EXPECT_EQ(plain.wordA(), 7);
    EXPECT_EQ(plain.wordB(), 9);
    plain.markDone();
    EXPECT_EQ(plain.state(), CommandState::Done);
}

TEST(CommandProcessor, RunsEachCommandOnceAndDeletesIt)
{
    ICommandProcessor processor;
    int deaths = 0;
    int runsSeen = 0;
    // The body copies the count out because the command is already deleted when Execute returns.
    // The double raises runs before it calls the body, so the copy reads 1 and not 0.
    EXPECT_TRUE(processor.Execute(std::make_unique<ScriptedCommand>(
        SGCommandKind::SimpleCommand, &deaths, [&](ScriptedCommand& c) { runsSeen = c.runs; })));
    EXPECT_EQ(runsSeen, 1);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(processor.hasHistory());

    // The command tells its own listeners while it runs, and says goodbye when deleted.
    RecordingListener listener;
    auto talking = std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths,
                                                     [](ScriptedCommand& c) { c.notify(atom("Progress")); });
    talking->addListener(atom("Progress"), &listener);
    EXPECT_TRUE(processor.Execute(std::move(talking)));
    // Progress comes from the body and Disconnect from the deletion, so this order also shows that
    // the command outlives its own run.
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"Progress", "Disconnect"}));
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(listener.senderLinkCount(), 0u);

    EXPECT_FALSE(processor.Execute(nullptr));
}

TEST(CommandProcessor, AFailedCommandAnswersFalseAndIsDeletedAllTheSame)
{
    ICommandProcessor processor;
    int deaths = 0;
    // The double marks itself done before calling the body, so the Failed state set there is the
    // last one and decides the answer.
    EXPECT_FALSE(processor.Execute(
        std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths, [](ScriptedCommand& c) { c.fail(); })));
    EXPECT_EQ(deaths, 1);
}

TEST(CommandProcessor, AThrowingCommandIsDeletedAndTheExceptionPasses)
{
    ICommandProcessor processor;
    int deaths = 0;
    const IException e = TWTest::thrownBy([&] {
        processor.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths,
                                                            [](ScriptedCommand&) { throw IException(42, "broken"); }));
    });
    EXPECT_EQ(e.code(), 42);
    // The counter is read only after the exception has left Execute, and shows one deletion, not
    // none or two.
    EXPECT_EQ(deaths, 1);
}

namespace {

// Refuses every command named "No".
class PickyProcessor : public ICommandProcessor {
public:
    bool isBlocked(const ACommand& command) const override { return command.name() == "No"; }
};

class CountingMaker : public ICommandMaker {
public:
    explicit CountingMaker(int* deaths) : m_deaths(deaths) {}
    std::unique_ptr<ACommand> makeCommand(const TWString& name) override
    {
        // The name is recorded before the null return, so a request that yields no command still
        // leaves its trace.
        names.push_back(name);
        if (name == "Nothing")
            return nullptr;
        return std::make_unique<PlainCommand>(name.c_str(), m_deaths);
    }
    std::vector<std::string> names;

private:
    int* m_deaths;
};

} // namespace

TEST(CommandProcessor, ABlockedCommandIsDeletedUnrun)
{
    PickyProcessor processor;
    int deaths = 0;
    auto refused = std::make_unique<PlainCommand>("No", &deaths);
    bool ran = false;
    auto watched = std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths,
                                                     [&](ScriptedCommand&) { ran = true; });
    EXPECT_FALSE(processor.Execute(std::move(refused)));
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(processor.Execute(std::move(watched)));
    EXPECT_TRUE(ran);
    EXPECT_EQ(deaths, 2);

    // accept leaves a refused command deleted.
    std::unique_ptr<ACommand> again = std::make_unique<PlainCommand>("No", &deaths);
    EXPECT_FALSE(processor.accept(again));
    // accept works on the caller's pointer itself, so a refusal is visible here as an emptied
    // pointer as well as a false answer.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(deaths, 3);
}

TEST(CommandProcessor, CommandsByName)
{
    ICommandProcessor processor;
    int deaths = 0;
    EXPECT_FALSE(processor.ExecuteByName("Unknown"));

    // A registered command runs on the first call of its name and is gone after it.
    bool ran = false;
    processor.registerCommand(
        "Once", std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths, [&](ScriptedCommand&) { ran = true; }));
    EXPECT_TRUE(processor.ExecuteByName("Once"));
    EXPECT_TRUE(ran);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(processor.ExecuteByName("Once"));

    // A maker makes a new command for every call, from the name.
    auto maker = std::make_unique<CountingMaker>(&deaths);
    // The raw pointer is taken before the move empties maker; it stays usable only while the
    // processor keeps the maker.
    CountingMaker* makerSeen = maker.get();
    processor.registerCommandMaker("Made", std::move(maker));
    processor.registerCommandMaker("Nothing", std::make_unique<CountingMaker>(&deaths));
    EXPECT_TRUE(processor.ExecuteByName("Made"));
    EXPECT_TRUE(processor.ExecuteByName("Made"));
    EXPECT_EQ(makerSeen->names, (std::vector<std::string>{"Made", "Made"}));
    // One death comes from Once and two from the two Made commands, since the whole test shares
    // the counter.
    EXPECT_EQ(deaths, 3);
    EXPECT_FALSE(processor.ExecuteByName("Nothing"));

    // A registered command not run yet goes with the processor.
    {
        ICommandProcessor other;
        other.registerCommand("Later", std::make_unique<PlainCommand>("Later", &deaths));
    }
    EXPECT_EQ(deaths, 4);
}
