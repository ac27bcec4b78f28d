/*
 * These tests run compiled script methods as decision criteria. GradesVm loads one class into a
 * test machine and installs that machine as the source of script interpreters; criteria built from
 * a path and an optional operand then find it through that hook. Most checks go through
 * scriptValue, which turns the result into text holding type and value. The others cover rule
 * selection, a source that yields no interpreter, and the splitting of a path into class and
 * method.
 */
#include "CriteriaTestSupport.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/ScriptMethod.h"
#include "foundation/ScopedInstall.h"
#include "ovo/OvoFixtures.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace CriteriaTest;

namespace {

// The Ovo corpus machine with lessons.Grades (tests/activity/programs, made by
// tests/ovo/make_classes.sh into tests/data/activity-ovo), installed for script calls.
class GradesVm : public OvoTest::Vm {
public:
    // The source hands out the address of the inherited vm, so the installation must not outlive
    // this object; as a member, it is removed before the base class is destroyed.
    GradesVm() : source(&TW::setScriptInterpreterSource, TW::ScriptInterpreterSource([this] { return &vm; }))
    {
        std::ifstream in(TW_TEST_DATA_DIR "/activity-ovo/lessons.Grades.twcls", std::ios::binary);
        store.putClass("lessons.Grades",
                       std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    TW::ScopedInstall<TW::ScriptInterpreterSource> source;
};

// Builds a new criteria for each call, so nothing carries over between cases except the machine
// and data. The text reads like "int32 1", or "null" when there is no value.
std::string scriptValue(const char* path, const TW::AGOperandPtr& argument, TW::AGData& data)
{
    TW::IAGScriptCriteria criteria(path, argument);
    TW::IVariant out;
    return describe(criteria.Evaluate(out, data));
}

} // namespace

TEST(ScriptCriteria, MethodsOfANewObjectGiveTheValue)
{
    GradesVm v;
    auto data = makeData();
    // Input for the alias case: 60 is above the pass mark, so passed gives 1.
    data->setTransientData("S", "a", 60);
    struct ScriptCase {
        const char* path;
        TW::AGOperandPtr argument;
        const char* expected;
    };
    // The literals 45 and 44 sit on either side of the pass mark. Both totals equal the sum plus
    // 5: 1 + 2 + 5 = 8 and 10 + 20 + 5 = 35. A missing operand and a null literal both reach
    // answer, and an unknown method or class gives null instead of throwing.
    const ScriptCase cases[] = {
        {"lessons.Grades.passed", TW::IAGOperand::literal(45), "int32 1"},
        {"lessons.Grades.passed", TW::IAGOperand::literal(44), "int32 0"},
        {"lessons.Grades.passed", TW::IAGOperand::alias("a"), "int32 1"},
        {"lessons.Grades.total", TW::IAGOperand::literal(TW::VArray{1, 2}), "int32 8"},
        {"lessons.Grades.total", TW::IAGOperand::sub(compile("@(10, 20)")), "int32 35"},
        {"lessons.Grades.answer", TW::AGOperandPtr(), "int32 42"},
        {"lessons.Grades.answer", TW::IAGOperand::literal(TW::IVariant()), "int32 42"},
        {"lessons.Grades.answer(ignored.too)", TW::AGOperandPtr(), "int32 42"},
        {"lessons.Grades.title", TW::AGOperandPtr(), "string Grades"},
        {"lessons.Grades.nosuch", TW::AGOperandPtr(), "null"},
        {"lessons.Nope.answer", TW::AGOperandPtr(), "null"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scriptValue(c.path, c.argument, *data), c.expected);
        // Checked after each case, the unknown method and class included: a call must not leave
        // handles pinned in the machine.
        EXPECT_TRUE(v.vm.pinnedHandles().empty());
    }
}

TEST(ScriptCriteria, AFailingScriptIsReportedAndGivesNull)
{
    GradesVm v;
    auto data = makeData();
    LogCapture log;
    EXPECT_EQ(scriptValue("lessons.Grades.fail", TW::IAGOperand::literal(0), *data), "null");
    EXPECT_GE(log->countOf("CallStack:"), 1u);
    EXPECT_TRUE(v.vm.pinnedHandles().empty());
    // The same method succeeds with another argument, which shows that the machine still runs
    // scripts after a failure.
    EXPECT_EQ(scriptValue("lessons.Grades.fail", TW::IAGOperand::literal(5), *data), "int32 2");
}

TEST(ScriptCriteria, RulesOfScriptCriteria)
{
    GradesVm v;
    auto data = makeData();
    auto algorithm = TW::makeCounted<TW::IAGAdHocAlgorithm>();
    std::vector<TW::CountedPointer<TW::AGDecisionResult>> results;
    // With the pass mark at 45, the rule for 40 fails while those for 50 and 90 both hold. The
    // expected winner is results[1], the rule for 50, so the earlier of two matching rules is
    // taken.
    for (int score : {40, 50, 90}) {
        results.push_back(TW::makeCounted<TW::AGDecisionResult>());
        algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(
            score, TW::makeCounted<TW::IAGScriptCriteria>("lessons.Grades.passed", TW::IAGOperand::literal(score)),
            results.back()));
    }
    TW::CountedPointer<TW::AGDecisionResult> won;
    EXPECT_TRUE(algorithm->Evaluate(*data, won, false));
    EXPECT_EQ(won, results[1]);
}

TEST(ScriptCriteria, CallsWithoutAnInterpreterGiveNull)
{
    TW::ScopedInstall<TW::ScriptInterpreterSource> none(
        &TW::setScriptInterpreterSource, TW::ScriptInterpreterSource([]() -> TW::IRuntimeInterpreter* { return nullptr; }));
    auto data = makeData();
    EXPECT_EQ(scriptValue("lessons.Grades.answer", TW::AGOperandPtr(), *data), "null");
    // Starts as 5 so that the null check proves the call overwrote the result, not merely left it
    // alone.
    TW::IVariant result = 5;
    TW::invokeScriptMethod(result, "lessons.Grades.answer", TW::IVariant());
    EXPECT_TRUE(result.isNull());
}

TEST(ScriptCriteria, PathsSplitAtTheLastDotBeforeAnyParenthesis)
{
    // Each row is path, class, method. In "Grades.passed(x.y)" the dot inside the parentheses is
    // ignored and the argument text dropped, leaving "Grades" and "passed". Without a dot the
    // whole text is the class and the method is empty.
    const std::vector<std::vector<std::string>> cases = {
        {"lessons.Grades.passed", "lessons.Grades", "passed"},
        {"Grades.passed(x.y)", "Grades", "passed"},
        {"Grades", "Grades", ""},
        {"", "", ""},
        {".m", "", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        TWString className, method;
        TW::splitScriptPath(c[0], className, method);
        EXPECT_EQ(std::string(className), c[1]);
        EXPECT_EQ(std::string(method), c[2]);
    }
}
