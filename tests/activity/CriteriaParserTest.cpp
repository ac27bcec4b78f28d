/*
 * Feeds criteria texts to the parser and checks the evaluated value, the tree or the log lines
 * that come out. Syntax errors come back from run() as described text, so good and bad input share
 * one table form. The CriteriaText tests go the other way and print trees back to text, some
 * compiled and some built by hand, and also check size accounting and the class files that script
 * criteria ask for.
 */
#include "CriteriaTestSupport.h"

#include <string>
#include <vector>

using namespace CriteriaTest;

namespace {

struct ParseCase {
    const char* text;
    const char* expected; // the value as describe() gives it, or the error
};

// The fixed values let rows tell operators apart: a is -4 for sign and comparison rows, while b is
// false and c is true for the logical ones.
void runParseCases(const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto data = makeData();
        data->setTransientData("S", "a", -4);
        data->setTransientData("S", "b", false);
        data->setTransientData("S", "c", true);
        EXPECT_EQ(run(c.text, *data), c.expected);
    }
}

} // namespace

TEST(CriteriaParser, ReadsLeftToRightWithoutPrecedence)
{
    // Operators apply in reading order, so 1 + 2 * 3 is (1 + 2) * 3 = 9; parentheses are the way
    // to group differently.
    runParseCases({
        {"1 + 2 * 3", "int32 9"},
        {"2 * 3 + 1", "int32 7"},
        {"(1 + 2) * 3", "int32 9"},
        {"2 * (3 + 1)", "int32 8"},
        {"10 - 2 - 3", "int32 5"},
        {"1 + 2 = 3", "bool true"},
        {"1 = 1 && 0", "bool false"},
    });
}

TEST(CriteriaParser, MinusIsASignUnlessAnOperandWasSeen)
{
    // After a finished operand the minus subtracts, so "5 -3" is 2, while after an operator, a
    // comma or at the start it is a sign. Without a space "5-3" is read as one literal, of which
    // the leading number 5 remains.
    runParseCases({
        {"{a} < -3", "bool true"},
        {"5 -3", "int32 2"},
        {"5 - 3", "int32 2"},
        {"-3", "int32 -3"},
        {"5-3", "int32 5"},
        {"5 * -3", "int32 -15"},
        {"@(-1, -2)", "[int32 -1, int32 -2]"},
        {"-2147483648", "int32 -2147483648"},
    });
}

TEST(CriteriaParser, Literals)
{
    // A leading 0 means octal, so 010 is 8. A bare word takes in the text after it, operators
    // included, so "abc = 1" is one string. A backslash does not escape a quote, and a dictionary
    // key without a value is dropped on evaluation.
    runParseCases({
        {"1.5", "float 1.5"},
        {"1.2.3", "float 1.2"},
        {"15", "int32 15"},
        {"010", "int32 8"},
        {"0x10", "string x10"},
        {"true", "bool true"},
        {"false", "bool false"},
        {"null", "null"},
        {"trueX", "string X"},
        {"abc", "string abc"},
        {"x y", "string x y"},
        {"abc = 1", "string abc = 1"},
        {"1 + abc", "int32 1"},
        {"'single'", "string single"},
        {"\"dou'ble\"", "string dou'ble"},
        {"'a\\'", "string a\\"},
        {"@(1, 2, 3)", "[int32 1, int32 2, int32 3]"},
        {"@()", "[]"},
        {"@ (1)", "[int32 1]"},
        {"$('a', 1, 'b')", "{a: int32 1}"},
        {"$('k', @(1))", "{k: [int32 1]}"},
        {"()", "bool false"},
        {"( )", "bool false"},
    });
}

TEST(CriteriaParser, DefaultIsTheWholeWordInAnyCase)
{
    for (const char* text : {"DEFAULT", "Default", "default"}) {
        SCOPED_TRACE(text);
        AGCriteriaPtr criteria = compile(text);
        ASSERT_TRUE(criteria);
        EXPECT_EQ(std::string(criteria->kind()), "default");
    }
    // With a space on either side the word no longer matches as a whole and becomes an ordinary
    // value.
    for (const char* text : {" DEFAULT", "default "}) {
        SCOPED_TRACE(text);
        AGCriteriaPtr criteria = compile(text);
        ASSERT_TRUE(criteria);
        EXPECT_EQ(std::string(criteria->kind()), "value");
    }
}

TEST(CriteriaParser, NotNegatesOnlyItsOperand)
{
    // The '!' binds to the next operand, be it an alias, a literal, a group or a complete
    // between() call. Followed by '=' it is part of the operator "!=" instead. An empty group
    // stays false when negated.
    runParseCases({
        {"{c} && !{b}", "bool true"},
        {"!{b} && {c}", "bool true"},
        {"!{c} && {c}", "bool false"},
        {"{c} && !true", "bool false"},
        {"{c} && !false", "bool true"},
        {"{c} && !({b} || {b})", "bool true"},
        {"{c} && !()", "bool false"},
        {"{c} && !between(1, 2, 3)", "bool false"},
        {"{c} != {b}", "bool true"},
        {"!1", "bool false"},
    });
}

TEST(CriteriaParser, TrinaryForms)
{
    // The middle argument of between() is the one tested, so between(1, 5, 3) asks whether 5 lies
    // from 1 to 3. Both forms can stand as operands in a longer expression.
    runParseCases({
        {"between(1, 2, 3)", "bool true"},
        {"between(1, 5, 3)", "bool false"},
        {"ifelse({c}, 'y', 'n')", "string y"},
        {"ifelse({b}, 'y', 'n')", "string n"},
        {"1 + ifelse({c}, 1, 2)", "int32 2"},
        {"between (-1, 0, 1) && {c}", "bool true"},
    });
}

TEST(CriteriaParser, SyntaxErrors)
{
    // Text without content gives "no result" rather than an error. The same holds for {a[]} alone,
    // but as the right side of an operator it leaves that operator without an operand.
    runParseCases({
        {"'abc", "error 0x2402: Could not find end of string."},
        {"(1 + 2", "error 0x2402: Unbalanced parentheses!"},
        {"@(1", "error 0x2402: Unbalanced parentheses!"},
        {"@", "error 0x2402: Unbalanced parentheses!"},
        {"{name[1}", "error 0x2402: Could not find end tag for variable subscript."},
        {"{name]x[1}", "error 0x2402: Could not find end tag for variable subscript."},
        {"between(1, 2)", "error 0x2402: Wrong number of args to trinary operator"},
        {"between(1, 2, 3, 4)", "error 0x2402: Wrong number of args to trinary operator"},
        {"ifelse()", "error 0x2402: Wrong number of args to trinary operator"},
        {"{a} && !null", "error 0x2402: Syntax Error parsing operator '!'."},
        {"{a} && !", "error 0x2402: Syntax Error parsing operator '!'."},
        {"+ 1", "error 0x2402: Missing operand for operator."},
        {"&& {a}", "error 0x2402: Missing operand for operator."},
        {"1 + {a[]}", "error 0x2402: Missing operand for operator."},
        {"#sum", "error 0x2402: "},
        {"", "no result"},
        {"   ", "no result"},
        {"{a[]}", "no result"},
    });
}

TEST(CriteriaParser, ErrorsLogWhatTheyMet)
{
    struct LogCase {
        const char* text;
        const char* line;
        int level;
    };
    const LogCase cases[] = {
        {"(1 + 2", "Error parsing '()'. Unbalanced parens. Need 1 more.", TW::LogLevel::Error},
        {"{{a}", "Error parsing '{}'. Unbalanced parens. Need 1 more.", TW::LogLevel::Error},
        {"between(1, 2)", "Expected to have m_trinaryCount == 3, not == 2", TW::LogLevel::Error},
        {"()", "Error parsing ''", TW::LogLevel::Error},
        {"1 + abc", "", TW::LogLevel::Error},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Created per row, so the counts below start from nothing.
        LogCapture log;
        auto data = makeData();
        run(c.text, *data);
        // An empty line means that nothing may be logged; the level in that row is not used.
        if (*c.line == 0) {
            EXPECT_TRUE(log->lines().empty());
            continue;
        }
        ASSERT_EQ(log->countOf(c.line), 1u);
        EXPECT_EQ(log->levels().front(), c.level);
    }
}

TEST(CriteriaParser, StringRuleLogsAnOperandThatIsMissing)
{
    LogCapture log;
    auto data = makeData();
    EXPECT_EQ(run("+ abc", *data), "error 0x2402: Missing operand for operator.");
    EXPECT_EQ(log->countOf("checkOps: Caught IException: code(0x2402), message: 'Missing operand for operator.'"), 1u);
    // This shorter text is also part of the checkOps line, so a count of 2 means that line and one
    // more.
    EXPECT_EQ(log->countOf("Caught IException: code(0x2402)"), 2u);
    EXPECT_EQ(log->levels(), (std::vector<int>{TW::LogLevel::Note, TW::LogLevel::Note}));
}

TEST(CriteriaParser, ListModeLeavesOneOperandPerItem)
{
    // With false as the second argument the commas separate items and no overall criteria is
    // built. An item with an operator, such as 2 + 3, becomes a single sub-criteria operand.
    TW::CriteriaParser parser("1, 2 + 3, {a}, -4", false);
    ASSERT_EQ(parser.operands().size(), 4u);
    EXPECT_FALSE(parser.criteria());
    EXPECT_EQ(parser.operands()[0]->type(), TW::IAGOperand::Literal);
    EXPECT_EQ(parser.operands()[1]->type(), TW::IAGOperand::SubCriteria);
    EXPECT_EQ(parser.operands()[2]->type(), TW::IAGOperand::Alias);
    EXPECT_EQ(parser.operands()[3]->value().toInt(), -4);
}

TEST(CriteriaParser, NestingOverTheLimitFails)
{
    const auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < n; ++i)
            text += close;
        return text;
    };
    // Left-to-right reading nests one level per operator. This chain has 1000 operators and adds
    // up to 1001; one more operator goes over the limit.
    std::string shortChain = "1";
    for (int i = 0; i < 1000; ++i)
        shortChain += " + 1";
    const std::string chain = shortChain + " + 1";
    struct DepthCase {
        std::string text;
        const char* expected;
    };
    // Parentheses pass at 999 levels and fail at 1000. The row with 200000 must end in the same
    // error instead of exhausting the stack.
    const DepthCase cases[] = {
        {nested("(", "1", ")", 999), "int32 1"},
        {nested("(", "1", ")", 1000), "error 0x2402: Criteria nested too deeply."},
        {nested("(", "1", ")", 200000), "error 0x2402: Criteria nested too deeply."},
        {nested("@(", "1", ")", 1500), "error 0x2402: Criteria nested too deeply."},
        {nested("{a[", "1", "]}", 1500), "error 0x2402: Criteria nested too deeply."},
        {nested("#cnt(", "1", ")", 1500), "error 0x2402: Criteria nested too deeply."},
        {nested("between(1, ", "1", ", 1)", 1500), "error 0x2402: Criteria nested too deeply."},
        {shortChain, "int32 1001"},
        {chain, "error 0x2402: Criteria nested too deeply."},
    };
    for (const DepthCase& c : cases) {
        // Shortens the trace, as some texts run to hundreds of thousands of characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        auto data = makeData();
        EXPECT_EQ(run(c.text, *data), c.expected);
    }
}

TEST(CriteriaText, PrintsTheTreeItRead)
{
    // Printing normalizes: string quotes become double, == becomes =, and | and ^ are doubled,
    // while & stays single. A null literal prints as nothing, so "null = 1" gives "=1". Unlike
    // evaluation, printing keeps a dictionary key that has no value.
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 2 * 3", "1+2*3"},
        {"(1 + 2) * 3", "(1+2)*3"},
        {"{a} && !{b}", "{a}&&!{b}"},
        {"!{a} && {b}", "!{a}&&{b}"},
        {"{a} && !(1 = 2)", "{a}&&!(1=2)"},
        {"between(1, {x}, 3)", " between ( 1, {x}, 3) "},
        {"ifelse({c}, 'y', \"n\")", " ifelse ( {c}, \"y\", \"n\") "},
        {"@(1, 'a', 1.5)", "@(1, \"a\", 1.5)"},
        {"$('a', 1, 'b', 2)", "$(\"a\",1, \"b\",2)"},
        {"$('a', 1, 'b')", "$(\"a\",1, \"b\")"},
        {"#sum(1, 2)", "#sum(1, 2)"},
        {"# sum ( )", "#sum()"},
        {"{a[1]}", "{a[1]}"},
        {"DEFAULT", "default"},
        {"1 | 0", "1||0"},
        {"1 ^ 0 == 1", "1^^0=1"},
        {"1 <= 2 >= 3 < 4 > 5 != 6 % 7 / 8 - 9 & 10", "1<=2>=3<4>5!=6%7/8-9&10"},
        {"null = 1", "=1"},
        {"true", "true"},
        {"x y", "\"x y\""},
    };
    for (const auto& [text, form] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(printed(text), form);
    }
}

TEST(CriteriaText, AggregateLiteralsHaveNoTextForm)
{
    struct LiteralCase {
        TW::IVariant value;
        const char* message;
    };
    const LiteralCase cases[] = {
        {TW::IVariant(TW::VArray{1, 2}), "Don't allow array as value type for print out."},
        {TW::IVariant(TW::makeCounted<TW::VDictionary>()), "Don't allow dict as value type for print out."},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.message);
        TW::IAGValueCriteria node(TW::IAGOperand::literal(c.value));
        try {
            node.text();
            // Reached when text() returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const TW::IException& e) {
            EXPECT_EQ(e.code(), 0x2401);
            EXPECT_EQ(std::string(e.message()), c.message);
        }
    }
}

TEST(CriteriaText, ScriptAndMissingNodes)
{
    LogCapture log;
    TW::IAGScriptCriteria script("lessons.Quiz.passed", TW::IAGOperand::literal(3));
    EXPECT_EQ(std::string(script.text()), "[lessons.Quiz.passed(3)]");
    // A sub-criteria operand may hold a null pointer: printing then logs the problem and leaves
    // the operand out instead of throwing.
    TW::IAGUnaryOp dangling(TW::IAGOperand::sub(TW::AGCriteriaPtr()), 0);
    EXPECT_EQ(std::string(dangling.text()), "!");
    EXPECT_EQ(log->countOf("Criteria is null and should not be."), 1u);
    try {
        TW::IAGBinaryOp(TW::IAGOperand::literal(1), TW::IAGOperand::literal(2), 15).text();
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 0x2402);
        EXPECT_EQ(std::string(e.message()), "m_opType is an unexpected value: IAGBinaryOp::printOp");
    }
}

TEST(CriteriaText, SizesAddUpAndLongTextsCount)
{
    const std::string longText(40, 'q');
    const auto size = [](const std::string& text) { return compile(text)->GetSize(); };
    // The 40 characters of the long string are added to the size in full, while the short one adds
    // nothing beyond its node.
    EXPECT_EQ(size("'" + longText + "'") - size("'short'"), longText.size());
    EXPECT_GT(size("1 + 2"), size("1"));
    // The size follows the shape of the tree, so other numbers and another operator make no
    // difference.
    EXPECT_EQ(size("1 + 2"), size("3 - 4"));
    EXPECT_GT(size("(1 + 2) * 3"), size("1 + 2"));

    TW::IStringCriteria text(TWString("1 + 2 = '" + longText + "'"));
    const std::size_t before = text.GetSize();
    // The text is compiled here, not on construction, so the size grows by exactly that of the
    // compiled tree.
    text.validate();
    EXPECT_GT(text.GetSize(), before);
    EXPECT_EQ(text.GetSize() - before, compile(text.criteriaText())->GetSize());
}

TEST(CriteriaText, ScriptCriteriaNeedTheirClassFile)
{
    auto inner = TW::makeCounted<TW::IAGScriptCriteria>("lessons.Quiz.score", TW::IAGOperand::literal(1));
    TW::IAGScriptCriteria outer("Grades.pass(x)", TW::IAGOperand::sub(inner));
    TW::AGAssetList assets;
    // Returns how many entries were added, those of the nested criteria first. The class is the
    // name up to its last dot, so "lessons.Quiz.score" asks for "lessons.Quiz".
    EXPECT_EQ(outer.CollectAssets(assets), 2);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(std::string(assets[0]->desc()->name()), "lessons.Quiz");
    EXPECT_EQ(std::string(assets[1]->desc()->name()), "Grades");
    for (const auto& member : assets)
        EXPECT_EQ(member->desc()->kind(), 5);

    TW::IAGScriptCriteria unnamed("", TW::AGOperandPtr());
    EXPECT_EQ(unnamed.CollectAssets(assets), 0);
    TW::IStringCriteria plain("1 + {a}");
    EXPECT_EQ(plain.CollectAssets(assets), 0);
    // An unnamed script and a text without script calls add nothing to the list passed in.
    EXPECT_EQ(assets.size(), 2u);
}
