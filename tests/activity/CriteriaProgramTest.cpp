// A string criterion runs its flat program; every text must give what its tree gives
// (value, type, error), alias reads must see every change between runs, and only
// programs of plain operations keep the data's lock for a whole run.
#include "CriteriaTestSupport.h"
#include "activity/AGCriteriaProgram.h"

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace CriteriaTest;

namespace {

// a..e and the others over values of every kind the operators meet; "z" reads a
// missing key, "u" is no alias, "p" a path and "g" a config place.
CountedPointer<TW::AGData> programData()
{
    auto data = makeData();
    data->setTransientData("S", "a", 10);
    data->setTransientData("S", "b", -3);
    data->setTransientData("S", "c", true);
    data->setTransientData("S", "s", "12");
    data->setTransientData("S", "d", 2.5);
    data->setTransientData("S", "x", 2147483647);
    data->setTransientData("S", "y", TW::VArray{1, "two"});
    data->AddAlias("z", makeCounted<IDataLocation>("S", "none", IDataLocation::Transient));
    data->AddAlias("q", makeCounted<IDataLocation>("S", "q", IDataLocation::Transient));
    data->AddAlias("p", makeCounted<IDataLocation>("S", "m.k", IDataLocation::Transient));
    data->setTransientDataPath("S", {"m", "k"}, 4);
    data->AddAlias("g", makeCounted<IDataLocation>("G", "k", IDataLocation::Config));
    return data;
}

// What the string criterion's program gives, in run()'s form.
std::string programRun(const std::string& text, TW::AGData& data)
{
    try {
        auto criteria = makeCounted<IStringCriteria>(TWString(text));
        IVariant value;
        return describe(criteria->Evaluate(value, data));
    } catch (const IException& e) {
        return errorText(e);
    }
}

// Texts that compile (a string criterion reports a failed compile in its own words).
void expectSameAsTree(const std::string& text)
{
    SCOPED_TRACE(text);
    ASSERT_NO_THROW(compile(text));
    auto treeData = programData();
    auto programData_ = programData();
    const std::string tree = run(text, *treeData);
    EXPECT_EQ(programRun(text, *programData_), tree);
    // A second run reads through the program's caches.
    EXPECT_EQ(programRun(text, *programData_), run(text, *treeData));
}

} // namespace

TEST(CriteriaProgram, EveryKindGivesWhatTheTreeGives)
{
    for (const char* text :
         {"1 + 2 * 3", "{a} < {a}", "{a} < 10", "{a} <= 10", "{a} <= 9", "{b} > -3", "{b} > -4", "{a} >= {a}",
          "{a} >= 11", "{a} = 10", "{a} = 11", "{a} != 10", "{a} != 9", "{a} - 10", "{a} * {b}", "{a} + {b} * {a}", "{x} + 1", "{x} * {x}", "-2147483648 / -1", "{a} / 0", "{a} % 0",
          "{a} % -1", "{a} / {d}", "{d} * {b}", "{s} + 1", "{s} & {a}", "{a} & {s}", "{s} = 12", "{s} < 2",
          "{c} = 1", "{c} && {a}", "{z} || {c}", "{z} = {u}", "{u} + 1", "!{a}", "!{z}", "!!{s}", "{d} ^^ {c}",
          "{a} >= 10 && {b} <= -3 || {d} != 2.5", "({a} + ({b} - ({d} * 2))) = 5", "{p} + {g}", "{g}", "{p}",
          "{y}", "{y} = {y}", "{y} + 1", "#max({a}, {b}, {d}) > 3", "#cnt({y}) + {a}", "{y[1]} & {a}",
          "between({b}, {a}, 20)", "ifelse({c}, {a}, {b})", "@(1, {a}) ", "{a} + @(1, 2)", "'x' + 1", "true",
          "DEFAULT", "trueX", "010 + 1", "{a} - -1", "1.5 + {a} / 4", "#isnull({z})", "#assign({n}, 4) + {n}",
          "{n}"})
        expectSameAsTree(text);
}

// The transient section S as text: which keys a run created shows in it.
std::string sectionText(TW::AGData& data)
{
    IVariant section;
    section = data.getTransientSection("S");
    return describe(section);
}

TEST(CriteriaProgram, FastPathsGiveWhatTheTreeGivesAndLeaveTheSameData)
{
    // Booleans with integers, "#max"/"#min" steps and skipped right operands of
    // "&&"/"||"; "q" names a missing key that a read creates. Every text runs three
    // times on each side, the keys "b" and "q" erased after the first run, so the
    // second run meets stale caches and the third current ones.
    const char* const texts[] = {
        "{c} + 1", "{c} - {a}", "{c} * {b}", "{a} / {c}", "{c} / {c}", "{c} % {a}", "{a} % {c}", "{c} < {a}",
        "{c} = 10", "{c} = 0", "{c} > {b}", "0 >= {c}", "true != 5", "false <= -1", "({a} > 1) - 3",
        "({a} > 1) = ({b} < 0)", "({a} = 1) / 0", "-2147483648 % -1", "{x} / -1", "({a} > 1) ^^ 0",
        "#max({a}, {b})", "#min({a}, {b}, 7)", "#max({x}, 1)", "#min(-2147483647, {b})",
        "#max(-2147483647, -2147483647)", "#max()", "#min()", "#max({z})", "#max({q}, {a})", "#max({c}, {q})",
        "#max({a}, {c}, {q})",
        "#min({d}, {a})", "#max({s}, 1)", "#max('1.5', 2)", "#min({y}, 5)", "#max({u}, 1)", "#max({g}, {p})",
        "#max({a}, 1) + #min({b}, 2)", "#max({a}, {b}) > 100000",
        "({a} < 0) && ({b} + {q} > 1)", "({a} > 0) || ({q} = 1)", "({a} > 0) && ({q} = 1)", "({c}) || ({q})",
        "({z}) && ({q})", "('x') || ({q})", "('tx') || ({q} + {b})", "({d}) || ({q})", "({a} < 0) && ({g} = 1)",
        "({a} < 0) && ({p} = 1)", "({a} < 0) && (#max({q}, 1) = 1)", "({a} < 0) && ({y[0]} = 1)",
        "(({a} < 0) && ({b} > 0)) || ({q} = 1)", "({a} < 0) && (({b} > 0) || ({q} = 1))",
        "({a} > 0) || (!{q} && ({b} & 'x'))", "({a} < 0) && ({q}) && ({b})", "{a} < 0 && ({q})",
        "({a} * {b} < -1) && ({b} + {q} > {a} - 3) || (#max({a}, {q}, {b}) > 100000)"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto treeData = programData();
        auto data = programData();
        const AGCriteriaPtr tree = compile(text);
        ASSERT_TRUE(tree);
        auto criteria = makeCounted<IStringCriteria>(TWString(text));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const std::string expected = run(text, *treeData);
            EXPECT_EQ(programRun(text, *data), expected);
            // The same criterion again, so later rounds run through its caches.
            std::string truth, expectedTruth;
            try {
                IVariant value;
                expectedTruth = tree->Evaluate(value, *treeData).toBool() ? "true" : "false";
            } catch (const IException& e) {
                expectedTruth = errorText(e);
            }
            try {
                truth = criteria->EvaluateTruth(*data) ? "true" : "false";
            } catch (const IException& e) {
                truth = errorText(e);
            }
            EXPECT_EQ(truth, expectedTruth);
            EXPECT_EQ(sectionText(*data), sectionText(*treeData));
            if (round == 0)
                for (TW::AGData* d : {treeData.get(), data.get()}) {
                    d->getTransientSection("S")->erase("b");
                    d->getTransientSection("S")->erase("q");
                }
        }
    }
}

TEST(CriteriaProgram, DrawnExpressionsGiveWhatTheTreeGives)
{
    std::mt19937 draw(95);
    const std::vector<std::string> operands = {"{a}", "{b}", "{c}", "{s}", "{d}", "{x}", "{z}", "{u}", "{g}",
                                               "{p}", "0",   "-1",  "7",   "10",  "-3",  "2.5", "'3'", "true", "#max({a}, 2)"};
    const std::vector<std::string> ops = {" = ", " < ", " <= ", " > ", " >= ", " != ", " && ", " || ",
                                          " ^^ ", " + ", " - ", " * ", " / ", " % ", " & "};
    std::function<std::string(int)> expression = [&](int depth) {
        std::string out;
        const int terms = 1 + static_cast<int>(draw() % 4);
        for (int i = 0; i < terms; ++i) {
            if (i > 0)
                out += ops[draw() % ops.size()];
            // '!' goes before an alias or a bracket only.
            const bool negated = draw() % 5 == 0;
            if (depth < 3 && draw() % 4 == 0)
                out += (negated ? "!(" : "(") + expression(depth + 1) + ")";
            else if (const std::string& operand = operands[draw() % operands.size()]; negated && operand[0] == '{')
                out += "!" + operand;
            else
                out += operand;
        }
        return out;
    };
    for (int i = 0; i < 2000; ++i)
        expectSameAsTree(expression(0));
}

TEST(CriteriaProgram, EntriesTakenOutBetweenRunsAreReadAnew)
{
    struct Case {
        const char* name;
        std::function<void(TW::AGData&)> change;
        std::string second;
    };
    const Case cases[] = {
        {"erased through the data", [](TW::AGData& d) { d.eraseTransientData("S", "a"); }, "int32 1"},
        {"erased from the section", [](TW::AGData& d) { d.getTransientSection("S")->erase("a"); }, "int32 1"},
        {"erased from the section's map",
         [](TW::AGData& d) { d.getTransientSection("S")->map().erase(TWString("a")); }, "int32 1"},
        {"section cleared", [](TW::AGData& d) { d.getTransientSection("S")->clear(); }, "int32 1"},
        {"section assigned",
         [](TW::AGData& d) { *d.getTransientSection("S") = TW::VDictionary{{"a", 40}}; }, "int32 41"},
        {"erased and written again",
         [](TW::AGData& d) {
             d.eraseTransientData("S", "a");
             d.setTransientData("S", "a", 30);
         },
         "int32 31"},
        {"many keys added around it",
         [](TW::AGData& d) {
             for (int i = 0; i < 200; ++i)
                 d.setTransientData("S", "k" + std::to_string(i), i);
             d.setTransientData("S", "a", 20);
         },
         "int32 21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = programData();
        auto criteria = makeCounted<IStringCriteria>(TWString("{a} + 1"));
        IVariant value;
        EXPECT_EQ(describe(criteria->Evaluate(value, *data)), "int32 11");
        c.change(*data);
        EXPECT_EQ(describe(criteria->Evaluate(value, *data)), c.second);
        EXPECT_EQ(describe(criteria->Evaluate(value, *data)), c.second);
    }
}

TEST(CriteriaProgram, OnlyPlainOperationsHoldTheLockForAWholeRun)
{
    struct Case {
        const char* text;
        bool plain;
    } cases[] = {
        {"({a} + 1 > 2) && !{b} || {s} & 'x'", true},
        {"{a}", true},
        {"#max({a}, 1)", true},
        {"#max({a}, {y[0]})", false},
        {"#cnt({y})", false},
        {"{y[0]} = 1", false},
        {"between(1, {a}, 2)", false},
        {"@(1, 2)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CriteriaProgram program(*compile(c.text));
        EXPECT_EQ(program.holdsLockOnce(), c.plain);
    }
    // One cache per alias name, however often it is read.
    CriteriaProgram program(*compile("{a} * {b} < {a} + {b} - {a}"));
    EXPECT_EQ(program.aliasCount(), 2u);
    EXPECT_EQ(program.stepCount(), 5u); // each right-hand alias read within its operator
}

TEST(CriteriaProgram, ThreadsSharingOneCriterionEachReadTheirOwnData)
{
    // The caches belong to the first thread that runs the program; the others read
    // without them, so no thread sees another's data.
    auto criteria = makeCounted<IStringCriteria>(TWString("{a} * 2 + {b}"));
    constexpr int kThreads = 4;
    std::vector<CountedPointer<TW::AGData>> data;
    for (int t = 0; t < kThreads; ++t) {
        data.push_back(programData());
        data.back()->setTransientData("S", "a", t * 100);
        data.back()->setTransientData("S", "b", t);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Every thread also changes its own values between runs.
                data[t]->setTransientData("S", "b", t + i);
                IVariant value;
                if (criteria->Evaluate(value, *data[t]).toInt() != t * 200 + t + i)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
