/*
 * Runs short criteria texts that call '#' intrinsics and compares the described result, type and
 * value together, with an expected string. Table tests build new data for each row, so rows cannot
 * influence one another, while the assign and erase tests keep one data object across several runs
 * and depend on the order of their steps. Several tests also look past the returned value at
 * stored data, changed sections, leftover aliases or captured log lines. The server-time and
 * platform tests take their expectations from the running machine.
 */
#include "CriteriaTestSupport.h"
#include "activity/CriteriaIntrinsics.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "services/IAdmin.h"
#include "support/Run.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace CriteriaTest;

namespace {

// Owns its strings because the platform tests build texts and expected values by concatenation at
// run time.
struct IntrinsicCase {
    std::string text;
    std::string expected;
};

// Alias s holds a number, a non-numeric string and a null, so rows that use {s} meet the three
// kinds at once; #sum({s}) is expected to give 1 from them.
void runIntrinsicCases(const std::vector<IntrinsicCase>& cases)
{
    for (const IntrinsicCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto data = makeData();
        data->setTransientData("S", "s", TW::VArray{1, "two", TW::IVariant()});
        EXPECT_EQ(run(c.text, *data), c.expected);
    }
}

// Runs the text, then describes the stored value of alias name.
std::string afterRun(TW::AGData& data, const std::string& text, const char* alias)
{
    run(text, data);
    // The alias must already exist in data, since the result of GetAlias is dereferenced directly.
    return describe(data.GetAlias(alias)->GetData(data));
}

int runningFamily()
{
    int family = 0, code = 0;
    TW::getOSVersion(family, code);
    return family;
}

int runningCode()
{
    int family = 0, code = 0;
    TW::getOSVersion(family, code);
    return code;
}

} // namespace

TEST(CriteriaIntrinsics, TheTableHoldsThirtySixNames)
{
    const std::vector<TWString> names = TW::CriteriaIntrinsics::names();
    EXPECT_EQ(names.size(), 36u);
    for (const TWString& name : names)
        EXPECT_TRUE(TW::CriteriaIntrinsics::find(name)) << name;
    // Lookup takes the bare name without '#' and is case-sensitive.
    EXPECT_FALSE(TW::CriteriaIntrinsics::find("Sum"));
    // A name that lookup does not find evaluates to null rather than to an error.
    runIntrinsicCases({{"#nosuchname(1)", "null"}, {"#Sum(1)", "null"}, {"#beforeOS('LNX')", "null"}});
}

TEST(CriteriaIntrinsics, TheTableIsFilledOnceAcrossThreads)
{
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Holds the threads at a gate so that their first lookups of "sum" fall as close
            // together as possible.
            while (!go.load())
                std::this_thread::yield();
            // Operands, node and data are local to the thread, which leaves the intrinsic table as
            // the shared state under test.
            TW::AGOperandList args{TW::IAGOperand::literal(1), TW::IAGOperand::literal(2)};
            TW::IAGIntrinsicCriteria node("sum", args);
            TW::AGData data(3);
            TW::IVariant out;
            // The comparison adds 0 or 1 atomically, so eight correct sums of 1 + 2 bring the
            // counter to 8.
            right += node.Evaluate(out, data).toInt() == 3;
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), 8);
}

// #sum flattens nested arrays, lets nulls add nothing and reads numeric strings as numbers, while
// a bool or a dictionary is an error. A whole sum is int32 until it leaves that range: 2147483647
// + 1 becomes int64. The lower edge is exclusive, so -2147483647 + -1 is already int64.
TEST(CriteriaIntrinsics, NumericCollections)
{
    // A null still counts in the divisor of #avg: (1 + null + 2) / 3 is 1. #median averages the
    // middle pair of an even count, so 1, 2, 3, 4 gives 2.5. #stddev divides by n - 1: the eight
    // values have mean 5 and squared distances adding up to 32, and sqrt(32 / 7) is 2.13809. With
    // fewer than two values it is null.
    runIntrinsicCases({
        {"#sum(1, 2, 3)", "int32 6"},
        {"#sum(1, 2.5)", "double 3.5"},
        {"#sum()", "int32 0"},
        {"#sum('2', '3')", "int32 5"},
        {"#sum('2.5', 1)", "double 3.5"},
        {"#sum(2147483647, 1)", "int64 2147483648"},
        {"#sum(-2147483647, -1)", "int64 -2147483648"},
        {"#sum(-2147483647)", "int32 -2147483647"},
        {"#sum(@(1, @(2, 3)), null)", "int32 6"},
        {"#sum({s})", "int32 1"},
        {"#sum(true)", "error 0x2402: Got unexpected type in numeric calcs."},
        {"#sum($())", "error 0x2402: Got unexpected type in numeric calcs."},
        {"#avg()", "null"},
        {"#avg(1, null, 2)", "double 1"},
        {"#avg(1, 2)", "double 1.5"},
        {"#median()", "null"},
        {"#median(3, 1, 2, 4)", "double 2.5"},
        {"#median(3, 1, 2)", "double 2"},
        {"#median(@(9, '1.5'), 2)", "double 2"},
        {"#stddev(5)", "null"},
        {"#stddev()", "null"},
        {"#stddev(2, 4, 4, 4, 5, 5, 7, 9)", "double 2.13809"},
        {"#max(-3, -1.5)", "double -1.5"},
        {"#max()", "int64 -9223372036854775808"},
        {"#min()", "int64 9223372036854775807"},
        {"#max(1, '7', @(3, 9))", "int32 9"},
        {"#min(4, '1.5', 2)", "double 1.5"},
        {"#min(-5, 3)", "int32 -5"},
        {"#sort(3, 1, 2)", "[int32 1, int32 2, int32 3]"},
        {"#sort('3', 1.5, 2)", "[float 1.5, int32 2, int64 3]"},
        {"#sort()", "[]"},
    });
}

// #interval takes days, hours, minutes and seconds: 86400 + 7200 + 180 + 4 = 93784. It wraps in
// int32: 24856 days are 2147558400 seconds, and less 4294967296 that is -2147408896.
TEST(CriteriaIntrinsics, PlainValues)
{
    // #last gives the last index, not the element, hence -1 for an empty array. #round acts as if
    // held to the unsigned 32-bit range and then shown as int32: -1 gives 0, and '99999999999'
    // stops at 4294967295, which reads as -1. #resize accepts 65536 entries and returns null for
    // 65537, which #cnt then counts as 0.
    runIntrinsicCases({
        {"#interval(1, 2, 3, 4)", "int32 93784"},
        {"#interval()", "int32 0"},
        {"#interval(0, 0, 0, 5, 99)", "int32 5"},
        {"#interval(24856)", "int32 -2147408896"},
        {"#cast('int', '42')", "int32 42"},
        {"#cast('Int', '42')", "string 42"},
        {"#cast('int32', 7.9)", "int32 7"},
        {"#cast('double', 1)", "double 1"},
        {"#cast('float64', 1)", "double 1"},
        {"#cast('float', 2)", "float 2"},
        {"#cast('bool', 1)", "bool true"},
        {"#cast('string', 5)", "string 5"},
        {"#cast('int64', 5)", "int64 5"},
        {"#cast('longlong', 5)", "int64 5"},
        {"#cast('short', 5)", "int16 5"},
        {"#cast('int16', 5)", "int16 5"},
        {"#cast('char', 65)", "char A"},
        {"#cast('int')", "null"},
        {"#cnt(@(1, 2))", "int32 2"},
        {"#cnt($('a', 1))", "int32 1"},
        {"#cnt(5)", "int32 0"},
        {"#cnt({s})", "int32 3"},
        {"#cnt()", "null"},
        {"#last(@(1, 2))", "int32 1"},
        {"#last(@())", "int32 -1"},
        {"#last(3)", "null"},
        {"#last()", "null"},
        {"#round(2.5)", "int32 3"},
        {"#round(2.49)", "int32 2"},
        {"#round(-1)", "int32 0"},
        {"#round(4294967294.6)", "int32 -1"},
        {"#round(1e20)", "int32 1"},
        {"#round('99999999999')", "int32 -1"},
        {"#round()", "null"},
        {"#resize(@(1), 3)", "[int32 1, null, null]"},
        {"#resize(@(1, 2), 1)", "[int32 1]"},
        {"#resize(5, 2)", "null"},
        {"#resize(@(1))", "null"},
        {"#resize(@(1), -1)", "null"},
        {"#cnt(#resize(@(1), 65536))", "int32 65536"},
        {"#cnt(#resize(@(1), 65537))", "int32 0"},
        {"#resize({s}, 1)", "[int32 1]"},
    });
    auto data = makeData();
    data->setTransientData("S", "s", TW::VArray{1, 2});
    // #resize returns a changed copy, so shrinking {s} to nothing must leave the stored array as
    // it was.
    run("#resize({s}, 0)", *data);
    EXPECT_EQ(describe(data->getTransientData("S", "s")), "[int32 1, int32 2]");
}

TEST(CriteriaIntrinsics, Times)
{
    auto data = makeData();
    TW::IVariant expected(TW::IDate(2024, 2, 29, 13, 5, 7).toTime(true));
    TW::IVariant out;
    EXPECT_EQ(compile("#todate(2024, 2, 29, 13, 5, 7)")->Evaluate(out, *data), expected);
    // Parts left out fall back to day 1 and to midnight.
    EXPECT_EQ(compile("#todate(2024, 2)")->Evaluate(out, *data),
              TW::IVariant(TW::IDate(2024, 2, 1, 0, 0, 0).toTime(true)));
    for (const char* text : {"#localtime()", "#servertime()"}) {
        SCOPED_TRACE(text);
        // Read before the call, so the result cannot be smaller; the five seconds allowed below
        // cover compiling and evaluating.
        const std::int64_t before = TW::ITime::now().seconds() + TW::IAdmin::getServerTimeSkew();
        compile(text)->Evaluate(out, *data);
        EXPECT_EQ(out.type(), TW::IVariant::TTime);
        if (std::string(text) == "#servertime()") {
            EXPECT_GE(out.toTime().seconds(), before);
            EXPECT_LE(out.toTime().seconds(), before + 5);
        }
    }
}

TEST(CriteriaIntrinsics, DatePartsOfTheServerTimeMatchGnuDate)
{
    // A server time far from midnight and this machine's clock: 2031-05-17 14:23:45 UTC.
    const std::int64_t target = 1936794225;
    // The skew is shared by the whole process, so it is saved here and put back before the checks.
    const std::int64_t saved = TW::IAdmin::getServerTimeSkew();
    TW::IAdmin::serverTimeSkew(target - TW::ITime::now().seconds());
    auto data = makeData();
    std::string parts;
    std::int64_t at = 0;
    // The second may tick over while the seven parts are evaluated. Equal readings before and
    // after show that the parts belong to one second; otherwise the loop tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        at = TW::IAdmin::getServerTime().seconds();
        parts = run("@(#year(), #month(), #day(), #hour(), #minute(), #second(), #wday())", *data);
        if (TW::IAdmin::getServerTime().seconds() == at)
            break;
    }
    TW::IAdmin::serverTimeSkew(saved);
    // The format string spells the array the way describe() prints it, and the '-' in %-m and its
    // neighbours drops the zero padding that describe() would not show.
    const std::string date = TWTest::runCommand("TZ=UTC date -d @" + std::to_string(at) +
                                                " '+[int32 %Y, int32 %-m, int32 %-d, int32 %-H, int32 %-M, "
                                                "int32 %-S, int32 %w]'");
    EXPECT_EQ(parts + "\n", date);
    // Ties the result to the skewed clock, which the comparison with date alone would not prove.
    // Minutes and seconds are left out because time moves on during the test.
    EXPECT_NE(parts.find("int32 2031, int32 5, int32 17, int32 14"), std::string::npos) << parts;
}

TEST(CriteriaIntrinsics, AssignStoresIntoContainers)
{
    auto data = makeData();
    data->AddAlias("p", TW::makeCounted<TW::IDataLocation>("Progress", "list", TW::IDataLocation::Persistent));
    // Storing at index 3 of the empty alias creates four entries, with nulls in front; the next
    // step fills index 1 in place.
    EXPECT_EQ(afterRun(*data, "#assign({a[3]}, 7)", "a"), "[null, null, null, int32 7]");
    EXPECT_EQ(afterRun(*data, "#assign({a[1]}, 'x')", "a"), "[null, string x, null, int32 7]");
    EXPECT_EQ(afterRun(*data, "#assign({b}, 5)", "b"), "int32 5");
    EXPECT_EQ(afterRun(*data, "#assign('b', 6)", "b"), "int32 6");
    // A string subscript turns an empty alias into a dictionary. After that the number 2 serves as
    // the key "2", not as a position.
    EXPECT_EQ(afterRun(*data, "#assign({d['k']}, 1)", "d"), "{k: int32 1}");
    EXPECT_EQ(afterRun(*data, "#assign({d[2]}, 2)", "d"), "{2: int32 2, k: int32 1}");
    EXPECT_EQ(afterRun(*data, "#assign({c[0]}, 1 + 1)", "c"), "[int32 2]");
    // An unknown alias, a missing value and a target that is no alias are each ignored without an
    // error.
    EXPECT_EQ(run("#assign({nope[1]}, 1)", *data), "null");
    EXPECT_EQ(run("#assign({c[0]})", *data), "null");
    EXPECT_EQ(afterRun(*data, "#assign(#cnt(1), 9)", "c"), "[int32 2]");

    // Writes to transient data mark no section; the write through the persistent alias p marks its
    // own.
    EXPECT_TRUE(data->changedSections().empty());
    EXPECT_EQ(afterRun(*data, "#assign({p[1]}, 'done')", "p"), "[null, string done]");
    EXPECT_EQ(data->changedSections(), std::set<TWString>{"Progress"});
}

TEST(CriteriaIntrinsics, AssignAndResizeRefuseHugeArrays)
{
    LogCapture log;
    auto data = makeData();
    // The subscript is taken as unsigned: -1 becomes 4294967295, which would need the 4294967296
    // entries named in the first log line.
    EXPECT_EQ(afterRun(*data, "#assign({a[-1]}, 1)", "a"), "null");
    EXPECT_EQ(afterRun(*data, "#assign({a[65536]}, 1)", "a"), "null");
    // Index 65535 needs exactly 65536 entries, the largest size accepted. Checking the length
    // avoids spelling out the text, which has four characters per null plus separators.
    EXPECT_EQ(afterRun(*data, "#assign({a[65535]}, 1)", "a").size() > 65536u * 4, true);
    data->setTransientData("S", "b", TW::VArray{1});
    EXPECT_EQ(afterRun(*data, "#assign({b[100000]}, 1)", "b"), "[int32 1]");
    // Here -1 is the size itself, so the logged number is one lower than for the subscript -1.
    run("#resize(@(1), -1)", *data);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Array size 4294967296 over the limit of 65536; nothing stored.",
                                  "Array size 65537 over the limit of 65536; nothing stored.",
                                  "Array size 100001 over the limit of 65536; nothing stored.",
                                  "Array size 4294967295 over the limit of 65536; nothing stored.",
                              }));
    for (int level : log->levels())
        EXPECT_EQ(level, TW::LogLevel::Warning);
}

TEST(CriteriaIntrinsics, EraseRemovesEntries)
{
    auto data = makeData();
    data->AddAlias("p", TW::makeCounted<TW::IDataLocation>("Progress", "list", TW::IDataLocation::Persistent));
    data->setTransientData("S", "s", TW::VArray{1, 2, 3});
    data->setTransientData("S", "a", 5);
    run("#assign({d['k']}, 1)", *data);
    run("#assign({d['j']}, 2)", *data);
    // Later entries move down, so the following steps see 2 at index 0 and 3 at index 1.
    EXPECT_EQ(afterRun(*data, "#erase({s[0]})", "s"), "[int32 2, int32 3]");
    EXPECT_EQ(afterRun(*data, "#erase({s[9]})", "s"), "[int32 2, int32 3]");
    EXPECT_EQ(afterRun(*data, "#erase({d['k']}, {s[1]})", "d"), "{j: int32 2}");
    EXPECT_EQ(describe(data->getTransientData("S", "s")), "[int32 2]");
    EXPECT_EQ(afterRun(*data, "#erase({a})", "a"), "null");
    // Erasing a key through an empty alias leaves an empty dictionary, not null.
    EXPECT_EQ(afterRun(*data, "#erase({c['x']})", "c"), "{}");
    EXPECT_EQ(run("#erase({nope}, 'nope', #sum())", *data), "null");
    EXPECT_TRUE(data->changedSections().empty());
    // Marks the section although this test stored nothing under p.
    run("#erase({p[0]})", *data);
    EXPECT_EQ(data->changedSections(), std::set<TWString>{"Progress"});
}

TEST(CriteriaIntrinsics, IsNullLooksWithoutChanging)
{
    auto data = makeData();
    data->setTransientData("S", "s", TW::VArray{1, TW::IVariant(), 3});
    data->setTransientData("S", "a", 5);
    run("#assign({d['k']}, 1)", *data);
    run("#assign({d['n']}, null)", *data);
    // A string names an alias, so 's' means {s}. An operand that is no alias counts as null
    // whatever its value: #isnull(#cnt(1)) is true although #cnt(1) is 0.
    const std::pair<const char*, const char*> cases[] = {
        {"#isnull({s[10]})", "bool true"},  {"#isnull({s[0]})", "bool false"},  {"#isnull({s[1]})", "bool true"},
        {"#isnull({s[-1]})", "bool true"},  {"#isnull({d['k']})", "bool false"}, {"#isnull({d['z']})", "bool true"},
        {"#isnull({d['n']})", "bool true"}, {"#isnull({b})", "bool true"},       {"#isnull({b[0]})", "bool true"},
        {"#isnull({s})", "bool false"},     {"#isnull('s')", "bool false"},      {"#isnull()", "bool true"},
        {"#isnull({nope})", "bool true"},   {"#isnull(#cnt(1))", "bool true"},   {"#isnull({a[0]})", "bool true"},
        {"#isnull({a})", "bool false"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run(text, *data), expected);
    }
    // The lookups of s[10], d['z'] and b[0] must not have grown the array, added the key or
    // created a container.
    EXPECT_EQ(describe(data->getTransientData("S", "s")), "[int32 1, null, int32 3]");
    EXPECT_EQ(describe(data->getTransientData("S", "a")), "int32 5");
    EXPECT_EQ(describe(data->getTransientData("S", "d")), "{k: int32 1, n: null}");
    EXPECT_TRUE(data->isTransientDataNull("S", "b"));
}

TEST(CriteriaIntrinsics, ForeachLeavesNoAliasBehind)
{
    struct LoopCase {
        const char* text;
        const char* expected;
    };
    const LoopCase cases[] = {
        {"#foreach('i', @(1, 2, 3), {i} * 2)", "[int32 2, int32 4, int32 6]"},
        {"#foreach('i', @(5, 6), {foreach_index})", "[int32 0, int32 1]"},
        {"#foreach('i', @(), 1)", "[]"},
        {"#foreach('i', null, 1)", "[]"},
        {"#foreach('i', @(1, 2), #sum($()))", "error 0x2402: Got unexpected type in numeric calcs."},
        {"#foreach('i', @(1))", "null"},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.text);
        TW::AGData data(3);
        EXPECT_EQ(run(c.text, data), c.expected);
        // Both loop aliases must be gone even when the body raised an error, as in the #sum($())
        // row.
        EXPECT_FALSE(data.hasAlias("i"));
        EXPECT_FALSE(data.hasAlias("foreach_index"));
    }
    // An alias that was there before stays, holding the last element.
    auto data = makeData();
    EXPECT_EQ(run("#foreach('y', @(1, 2), {y} + 1)", *data), "[int32 2, int32 3]");
    EXPECT_TRUE(data->hasAlias("y"));
    // The alias keeps the last element, 2, not the last result, 3.
    EXPECT_EQ(describe(data->getTransientData("S", "y")), "int32 2");

    // Capturing starts here, so the warning from the two-argument row above is not counted.
    LogCapture log;
    run("#foreach('i', @(1))", *data);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Wrong number of arguments for 'foreach'. Expected 3, got 2"});
    EXPECT_EQ(log->levels(), std::vector<int>{TW::LogLevel::Warning});
}

TEST(CriteriaIntrinsics, TheRunningSystemAsThePlatformCodesReportIt)
{
    TWString platform, arch;
    TW::platformName(runningFamily(), platform);
    TW::architectureName(TW::getArchitectureCode(), arch);
    const std::string system = TW::CriteriaIntrinsics::systemName(runningFamily(), runningCode());
    // A test without arguments is true, a list needs one matching entry, and #isOurOS skips the
    // parts given as null. Names match in either case, hence the toUpper() rows. #atLeastOS gives
    // null, not false, for a system of another family.
    runIntrinsicCases({
        {"#platform()", "string " + std::string(platform)},
        {"#arch()", "string " + std::string(arch)},
        {"#system()", "string " + system},
        {"#isplatform()", "bool true"},
        {"#isplatform(#platform())", "bool true"},
        {"#isplatform('" + TWString(platform).toUpper() + "')", "bool true"},
        {"#isplatform(@('Unity3d', #platform()))", "bool true"},
        {"#isplatform('Unity3d')", "bool false"},
        {"#isarch()", "bool true"},
        {"#isarch(#arch())", "bool true"},
        {"#isarch('" + TWString(arch).toUpper() + "')", "bool true"},
        {"#isarch('mips')", "bool false"},
        {"#issystem()", "bool true"},
        {"#issystem(#system())", "bool true"},
        {"#issystem(@('XP', #system()))", "bool true"},
        {"#issystem('XP')", "bool false"},
        {"#atLeastOS()", "bool true"},
        {"#atLeastOS(#system())", "bool true"},
        {"#atLeastOS(@('Win10', #system()))", "bool true"},
        {"#atLeastOS('Win10')", runningFamily() == TW::OSFamily::Windows ? "bool true" : "null"},
        {"#isOurOS()", "bool true"},
        {"#isOurOS(#platform(), #system(), #arch())", "bool true"},
        {"#isOurOS(null, null, #arch())", "bool true"},
        {"#isOurOS('Unity3d')", "bool false"},
        {"#isOurOS(null, 'NaCl')", "bool false"},
        {"#isOurOS(#platform(), null, 'mips')", "bool false"},
    });
}

TEST(CriteriaIntrinsics, GenericOSNamesOfCodeZeroMatchOnlyTheirFamily)
{
    for (const char* name : {"WIN", "MAC?", "LNX", "UNK?"}) {
        SCOPED_TRACE(name);
        int family = -1, code = -1;
        TW::parseOSName(name, family, code);
        // The checks below rest on code 0, so the test stops here if the name parses to something
        // else.
        ASSERT_EQ(code, 0);
        const bool ours = family == runningFamily() && code == runningCode();
        const std::string quoted = std::string("'") + name + "'";
        auto data = makeData();
        EXPECT_EQ(run("#issystem(" + quoted + ")", *data), ours ? "bool true" : "bool false");
        EXPECT_EQ(run("#isOurOS(null, " + quoted + ")", *data), ours ? "bool true" : "bool false");
        // When family or code differs there is no order to compare, so the answer is null where
        // the two tests above say false.
        EXPECT_EQ(run("#atLeastOS(" + quoted + ")", *data), ours ? "bool true" : "null");
        EXPECT_EQ(TW::CriteriaIntrinsics::systemName(family, 0), name);
        EXPECT_EQ(run("#system() = " + quoted, *data), ours ? "bool true" : "bool false");
    }
}
