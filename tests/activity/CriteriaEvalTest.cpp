/*
 * Evaluates criteria texts against small data sets and compares the described result, type
 * included. Most tests are tables passed to runEvalCases, which builds new data for every row; the
 * later ones build operator nodes or IStringCriteria objects directly to reach errors a plain
 * table cannot show. Log lines are part of what is checked, both their text and their level.
 */
#include "CriteriaTestSupport.h"

#include <string>
#include <vector>

using namespace CriteriaTest;

namespace {

struct EvalCase {
    const char* text;
    const char* expected;
};

// Every row gets data of its own, since evaluating can change it: reading a missing key or running
// #assign may add entries that the next row would see.
void runEvalCases(const std::vector<EvalCase>& cases)
{
    for (const EvalCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto data = makeData();
        data->setTransientData("S", "a", 10);
        data->setTransientData("S", "c", true);
        // A number, a text and a null, so the subscript rows can tell a stored null, s[2], from an
        // index past the end, s[3]; both read as null.
        data->setTransientData("S", "s", TW::VArray{1, "two", TW::IVariant()});
        auto dict = TW::makeCounted<TW::VDictionary>();
        (*dict)["k"] = "v";
        data->setTransientData("S", "d", TW::IVariant(dict));
        EXPECT_EQ(run(c.text, *data), c.expected);
    }
}

} // namespace

// Division and remainder by zero give 0 of the operand type instead of an error. Integers cut
// toward zero (-7 / 2 is -3) and wrap at 32 bits (65536 * 65536 is 0). A text operand counts as an
// integer, so '2.5' + 1 is 2 + 1, and % cuts its operands first, so 7.9 % 2 is 7 % 2.
TEST(CriteriaEval, Arithmetic)
{
    runEvalCases({
        {"10 / 0", "int32 0"},
        {"10.0 / 0", "double 0"},
        {"7 % 0", "int32 0"},
        {"7 / 2", "int32 3"},
        {"7.0 / 2", "double 3.5"},
        {"-7 / 2", "int32 -3"},
        {"-7 % 3", "int32 -1"},
        {"7 % -3", "int32 1"},
        {"7.9 % 2", "int32 1"},
        {"1.5 + 1", "double 2.5"},
        {"2 * 0.5", "double 1"},
        {"'2' + 3", "int32 5"},
        {"'2.5' + 1", "int32 3"},
        {"'ab' & 1", "string ab1"},
        {"1.5 & true", "string 1.5true"},
        {"2147483647 + 1", "int32 -2147483648"},
        {"-2147483648 - 1", "int32 2147483647"},
        {"65536 * 65536", "int32 0"},
        {"-2147483648 / -1", "int32 -2147483648"},
        {"-2147483648 % -1", "int32 0"},
        {"{a} * 2", "int32 20"},
        {"{missing} + 1", "int32 1"},
    });
}

// A text against a number compares by value, so 2 < '10' holds, but two texts compare as text, so
// '2' < '10' does not. Null sorts before numbers and texts. Lists have no usable order: @(1) and 1
// are each less than the other, and two equal lists are not equal.
TEST(CriteriaEval, ComparisonsFollowTheVariantOrder)
{
    runEvalCases({
        {"'10' = 10", "bool true"},
        {"2 < '10'", "bool true"},
        {"'2' < '10'", "bool false"},
        {"'abc' < 'abd'", "bool true"},
        {"1.0 = 1", "bool true"},
        {"true = 1", "bool true"},
        {"{missing} = null", "bool true"},
        {"{missing} < 1", "bool true"},
        {"null < 'a'", "bool true"},
        {"@(1) = @(1)", "bool false"},
        {"@(1) < 1", "bool true"},
        {"1 < @(1)", "bool true"},
        {"$('a', 1) >= 1", "bool false"},
        {"3 != 4", "bool true"},
        {"3 <= 3", "bool true"},
        {"3 > 4", "bool false"},
    });
}

// Results are bool whatever the operands were. The single and double forms of a sign mean the
// same, so true ^^ 1 is false because both sides are true.
TEST(CriteriaEval, Logic)
{
    runEvalCases({
        {"true && 1", "bool true"},
        {"true && 0", "bool false"},
        {"0 || 0", "bool false"},
        {"0 | 1", "bool true"},
        {"true ^ false", "bool true"},
        {"true ^^ 1", "bool false"},
        {"!{c}", "bool false"},
        {"!{missing}", "bool true"},
    });
}

// A bad index, a missing key or a subscript on something that is no container reads as null. An
// index may be a text, so s['1'] is the second element, and a bare word works as a dictionary key.
TEST(CriteriaEval, SubscriptsReadWithoutAdding)
{
    runEvalCases({
        {"{s[0]}", "int32 1"},
        {"{s[1]}", "string two"},
        {"{s[2]}", "null"},
        {"{s[3]}", "null"},
        {"{s[-1]}", "null"},
        {"{s['1']}", "string two"},
        {"{d['k']}", "string v"},
        {"{d[k]}", "string v"},
        {"{d['nope']}", "null"},
        {"{a[0]}", "null"},
        {"{missing[0]}", "null"},
        {"{s[0 + 1]}", "string two"},
    });
    auto data = makeData();
    auto dict = TW::makeCounted<TW::VDictionary>();
    data->setTransientData("S", "d", TW::IVariant(dict));
    // The result is dropped on purpose; what counts is that looking up a missing key leaves the
    // dictionary empty.
    run("{d['nope']}", *data);
    EXPECT_EQ(describe(data->getTransientData("S", "d")), "{}");
}

// $ takes its arguments in pairs. A repeated key keeps the later value, and a last key without a
// partner is left out.
TEST(CriteriaEval, ListsAndDictionaries)
{
    runEvalCases({
        {"@(1, 'a', {a}, 1 + 1)", "[int32 1, string a, int32 10, int32 2]"},
        {"$('a', 1, 'a', 2)", "{a: int32 2}"},
        {"$('a', 1, 'b')", "{a: int32 1}"},
        {"$(1, 2)", "{1: int32 2}"},
        {"$()", "{}"},
    });
}

// ifelse picks a result, not which branch runs. Both #assign calls take effect under either
// condition, so a rule must not use ifelse to hold back a side effect.
TEST(CriteriaEval, IfElseEvaluatesBothBranches)
{
    for (bool condition : {true, false}) {
        SCOPED_TRACE(condition);
        auto data = makeData();
        data->setTransientData("S", "c", condition);
        EXPECT_EQ(run("ifelse({c}, #assign({x}, 'y'), #assign({y}, 'n'))", *data), "null");
        EXPECT_EQ(describe(data->getTransientData("S", "x")), "string y");
        EXPECT_EQ(describe(data->getTransientData("S", "y")), "string n");
        EXPECT_EQ(run("ifelse({c}, 'y', 'n')", *data), condition ? "string y" : "string n");
    }
}

TEST(CriteriaEval, TrinaryLogsOnlyForVerboseData)
{
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        LogCapture log;
        auto data = makeData();
        data->setVerbose(verbose);
        data->setTransientData("S", "c", true);
        EXPECT_EQ(run("between(1, 2, 1)", *data), "bool false");
        EXPECT_EQ(run("ifelse({c}, 'y', 2)", *data), "string y");
        // Counted and not merely searched for, so a line logged twice fails too, and quiet data
        // must give exactly 0.
        EXPECT_EQ(log->countOf("Evaluating  between ( 1, 2, 1) , l = true, r = false"), verbose ? 1u : 0u);
        EXPECT_EQ(log->countOf("Evaluating  ifelse ( {c}, \"y\", 2) , condition = true, vYes = y, vNo = 2"),
                  verbose ? 1u : 0u);
        for (int level : log->levels())
            EXPECT_EQ(level, TW::LogLevel::Debug);
    }
}

// Builds the nodes by hand to give them operator codes outside the accepted range, on both sides
// of it for the binary operator.
TEST(CriteriaEval, WrongCodesThrow)
{
    auto data = makeData();
    const auto one = TW::IAGOperand::literal(1);
    struct CodeCase {
        TW::AGCriteriaPtr node;
        const char* message;
    };
    const CodeCase cases[] = {
        {TW::makeCounted<TW::IAGUnaryOp>(one, 1), "m_opType is an unexpected value: IAGUnaryOp::Evaluate"},
        {TW::makeCounted<TW::IAGBinaryOp>(one, one, 15), "m_opType is an unexpected value: IAGBinaryOp::Evaluate"},
        {TW::makeCounted<TW::IAGBinaryOp>(one, one, -1), "m_opType is an unexpected value: IAGBinaryOp::Evaluate"},
        {TW::makeCounted<TW::IAGTrinaryOp>(one, one, one, 2), "m_opType is an unexpected value: IAGTrinaryOp::Evaluate"},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Caught by hand instead of with EXPECT_THROW, because code and message are compared too;
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            TW::IVariant out;
            c.node->Evaluate(out, *data);
            ADD_FAILURE() << "no exception";
        } catch (const TW::IException& e) {
            EXPECT_EQ(e.code(), 0x2402);
            EXPECT_EQ(std::string(e.message()), c.message);
        }
    }
    // Turning the same kind of node into text does not throw but prints *ERROR* in place of the
    // operator name, so a broken rule can still be logged.
    EXPECT_EQ(std::string(TW::makeCounted<TW::IAGTrinaryOp>(one, one, one, 2)->text()), " *ERROR* ( 1, 1, 1) ");
}

// A sub-operand without a criterion counts as null and evaluation goes on: code 0 over two nulls
// gives true, with a single Error line as the only trace.
TEST(CriteriaEval, MissingNodeIsNullAndLogged)
{
    LogCapture log;
    auto data = makeData();
    TW::IAGBinaryOp node(TW::IAGOperand::sub(TW::AGCriteriaPtr()), TW::IAGOperand::literal(IVariant()), 0);
    TW::IVariant out;
    EXPECT_EQ(describe(node.Evaluate(out, *data)), "bool true");
    EXPECT_EQ(log->countOf("Criteria is null and should not be."), 1u);
    EXPECT_EQ(log->levels(), std::vector<int>{TW::LogLevel::Error});
}

TEST(CriteriaEval, StringCriteriaCompileOnceAndFailQuietly)
{
    auto data = makeData();
    {
        TW::IStringCriteria criteria("{a} + 1");
        data->setTransientData("S", "a", 4);
        TW::IVariant out;
        EXPECT_EQ(describe(criteria.Evaluate(out, *data)), "int32 5");
        // Holding the pointer keeps the first tree alive, so a second compilation could not end up
        // at the same address and pass the comparison by chance.
        const TW::AGCriteriaPtr tree = criteria.compiled();
        criteria.validate();
        EXPECT_EQ(criteria.compiled().get(), tree.get());
    }
    struct FailCase {
        const char* text;
        std::vector<std::string> lines;
    };
    const FailCase cases[] = {
        {"", {"CriteriaParser could not evaluate: ",
              "Caught IException: code(0x2402), message: 'IStringCriteria parse failed in validate!' while trying to "
              "compile criteria.",
              "Criteria for previous error was: "}},
        {"(1", {"Error parsing '()'. Unbalanced parens. Need 1 more.",
                "Caught IException: code(0x2402), message: 'Unbalanced parentheses!' while trying to compile criteria.",
                "Criteria for previous error was: (1"}},
    };
    // A text that fails to compile is reported at two moments: validate() logs the reason and
    // returns normally, and the exception comes only when the criterion is used.
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        TW::IStringCriteria criteria(c.text);
        EXPECT_NO_THROW(criteria.validate());
        EXPECT_FALSE(criteria.compiled());
        // The whole list is compared, so order matters and an extra line fails as well.
        EXPECT_EQ(log.messages(), c.lines);
        try {
            TW::IVariant out;
            criteria.Evaluate(out, *data);
            ADD_FAILURE() << "no exception";
        } catch (const TW::IException& e) {
            EXPECT_EQ(e.code(), 0x2402);
            EXPECT_EQ(std::string(e.message()), std::string("Criteria did not compile: ") + c.text);
        }
        TW::AGAssetList assets;
        // Collecting assets needs the compiled tree just as evaluating does, so it must throw and
        // not return an empty list.
        EXPECT_THROW(criteria.CollectAssets(assets), TW::IException);
    }
}
