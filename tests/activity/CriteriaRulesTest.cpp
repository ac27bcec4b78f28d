/*
 * Builds ad hoc algorithms from short criterion texts and checks which rule wins, what is logged
 * on the way and in what order a visitor meets the parts. RuleList turns the texts into rules and
 * keeps each rule's result object, so a winner is known by pointer identity and given back as an
 * index. Rules are tried in the order they were added, and one that is false, throws, does not
 * compile or has no criterion gives way to the next. The data is made afresh for each case, with
 * {a} set to 3 where rules read it.
 */
#include "CriteriaTestSupport.h"
#include "activity/AGDecisionAlgorithm.h"

#include <string>
#include <vector>

using namespace CriteriaTest;

namespace {

struct RuleSpec {
    const char* text; // null: a rule without a criterion
};

// An algorithm of string-criteria rules whose results are told apart by rule index.
struct RuleList {
    TW::CountedPointer<TW::IAGAdHocAlgorithm> algorithm = TW::makeCounted<TW::IAGAdHocAlgorithm>();
    // results[i] belongs to the rule at index i, whose id is i + 1; winner() depends on this
    // order.
    std::vector<TW::CountedPointer<TW::AGDecisionResult>> results;

    explicit RuleList(const std::vector<RuleSpec>& rules)
    {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            results.push_back(TW::makeCounted<TW::AGDecisionResult>());
            TW::AGCriteriaPtr criteria;
            // A null text leaves the pointer empty, so the rule is added without a criterion. An
            // empty text still makes a criterion, which then fails to compile when evaluated.
            if (rules[i].text)
                criteria = TW::makeCounted<TW::IStringCriteria>(rules[i].text);
            algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(static_cast<int>(i + 1), criteria, results[i]));
        }
    }
    // The winning rule's index, -1 when none won.
    int winner(TW::AGData& data, bool log)
    {
        TW::CountedPointer<TW::AGDecisionResult> won;
        // Two further values mark broken outcomes: -2 when Evaluate() returns false but still sets
        // a result, and -3 when it returns true with a result that no rule here owns. No case
        // expects either, so both fail the comparison.
        if (!algorithm->Evaluate(data, won, log))
            return won ? -2 : -1;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (results[i] == won)
                return static_cast<int>(i);
        return -3;
    }
};

} // namespace

TEST(CriteriaRules, FirstTrueRuleWins)
{
    struct WinCase {
        std::vector<RuleSpec> rules;
        int winner;
    };
    // In the second case 3 > 5 is false and 3 > 1 is true, so index 1 wins although DEFAULT would
    // hold too. In the last case the count is 1 and not 2, and 3 * 2 is 6 and not 7, so the second
    // count rule wins at index 3 before {a} = 3 at index 4 is reached.
    const WinCase cases[] = {
        {{}, -1},
        {{{"{a} > 5"}, {"{a} > 1"}, {"DEFAULT"}}, 1},
        {{{"{a} > 5"}, {"{a} = 0"}}, -1},
        {{{"{missing[0]} + (1"}, {"true"}}, 1},
        {{{"#sum('x', $())"}, {"{a} = 3"}}, 1},
        {{{nullptr}, {"1"}}, 1},
        {{{""}, {"0"}, {"default"}}, 2},
        {{{"'yes'"}, {"true"}}, 0},
        {{{"@(1)"}, {"1 = 1"}}, 0},
        // Plain rules run under one hold of the data's lock; one that throws, or one
        // evaluated through its tree, comes between them.
        {{{"{a} > 5"}, {"#max({a}, true) > 1"}, {"({a} < 0) && ({b} = 1)"}, {"{a} = 3"}}, 3},
        {{{"{a} > 5"}, {"#cnt(@(1)) = 2"}, {"{a} * 2 = 7"}, {"#cnt(@(1)) = 1"}, {"{a} = 3"}}, 3},
    };
    for (const WinCase& c : cases) {
        SCOPED_TRACE(c.rules.size() ? (c.rules[0].text ? c.rules[0].text : "(none)") : "(empty)");
        auto data = makeData();
        data->setTransientData("S", "a", 3);
        RuleList list(c.rules);
        EXPECT_EQ(list.winner(*data, false), c.winner);
    }
}

TEST(CriteriaRules, WinnerIsUntouchedWhenNoRuleHolds)
{
    auto data = makeData();
    RuleList list({{"false"}});
    // This result belongs to no rule, so finding it in place afterwards shows that Evaluate()
    // neither cleared nor replaced the caller's pointer.
    auto before = TW::makeCounted<TW::AGDecisionResult>();
    TW::CountedPointer<TW::AGDecisionResult> won = before;
    EXPECT_FALSE(list.algorithm->Evaluate(*data, won, true));
    EXPECT_EQ(won, before);
}

TEST(CriteriaRules, LogLinesAsWorded)
{
    struct LogCase {
        std::vector<RuleSpec> rules;
        bool log;
        // Runs side by side with levels: the line at index i must come at the level at index i.
        std::vector<std::string> lines;
        std::vector<int> levels;
    };
    const int E = TW::LogLevel::Error, D = TW::LogLevel::Debug, I = TW::LogLevel::Info;
    // The log flag governs the lines for ordinary outcomes: the same two rules give two Debug
    // lines with it and none without. A criterion that throws or does not compile is reported even
    // when the flag is off, with its Error lines followed by a Debug line that counts it as false.
    const LogCase cases[] = {
        {{{"1 = 2"}, {"{a} = 3"}}, true,
         {"Criteria evaluate to false: 1 = 2'", "Criteria evaluated to true: '{a} = 3'"}, {D, D}},
        {{{"1 = 2"}, {"{a} = 3"}}, false, {}, {}},
        {{{"#sum(@(1, $()))"}, {"true"}}, false,
         {"Caught IException: code(0x2402), message: 'Got unexpected type in numeric calcs.' while trying to "
          "evaluate criteria. Actual string follows.",
          "Criteria evaluate to false: #sum(@(1, $()))'"},
         {E, D}},
        {{{""}}, false,
         {"CriteriaParser could not evaluate: ",
          "Caught IException: code(0x2402), message: 'IStringCriteria parse failed in validate!' while trying to "
          "compile criteria.",
          "Criteria for previous error was: ",
          "Caught IException: code(0x2402), message: 'Criteria did not compile: ' while trying to evaluate "
          "criteria. Actual string follows.",
          "Criteria evaluate to false: '"},
         {E, E, I, E, D}},
        {{{"{a} > 5"}, {"#max({a}, true) > 1"}, {"{a} = 3"}}, false,
         {"Caught IException: code(0x2402), message: 'Got unexpected type in numeric calcs.' while trying to "
          "evaluate criteria. Actual string follows.",
          "Criteria evaluate to false: #max({a}, true) > 1'"},
         {E, D}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.rules[0].text);
        auto data = makeData();
        data->setTransientData("S", "a", 3);
        RuleList list(c.rules);
        // The second time the rules run compiled, the plain ones under one hold of the lock.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // A new capture for each round keeps the lines apart. Both rounds expect the same
            // list, so a text that does not compile must be reported in full again on the second
            // run.
            LogCapture log;
            list.winner(*data, c.log);
            EXPECT_EQ(log.messages(), c.lines);
            EXPECT_EQ(log->levels(), c.levels);
        }
    }
}

TEST(CriteriaRules, VisitorsSeeRuleResultAndCriterion)
{
    struct Recorder : TW::AGNodeVisitor {
        std::vector<std::string> seen;
        // Returned for the algorithm alone; the other visits answer true whatever it holds.
        bool goOn = true;
        bool VisitDecisionAlgorithm(TW::IDecisionAlgorithm&) override { return seen.push_back("algorithm"), goOn; }
        bool VisitDecisionRule(TW::AGDecisionRule& r) override
        {
            return seen.push_back("rule " + std::to_string(r.GetId())), true;
        }
        bool VisitDecisionResult(TW::AGDecisionResult&) override { return seen.push_back("result"), true; }
        bool VisitStringCriteria(TW::IStringCriteria&) override { return seen.push_back("string"), true; }
        bool VisitCriteria(TW::IAGDecisionCriteria&) override { return seen.push_back("criteria"), true; }
        bool VisitAssets() override { return seen.push_back("assets"), true; }
    };
    // The three rules differ in what they hold: rule 1 has a result and a string criterion, rule 2
    // only a result, and rule 7 only a default criterion.
    RuleList list({{"1"}, {nullptr}});
    list.algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(7, TW::makeCounted<TW::IAGDefaultCriteria>(),
                                                                TW::CountedPointer<TW::AGDecisionResult>()));
    Recorder recorder;
    TW::AGVisitedSet visited;
    // Within a rule the result comes before the criterion, and one more "assets" closes the rule.
    // Rule 7 has no result, so it shows that closing entry alone.
    EXPECT_TRUE(list.algorithm->Accept(recorder, visited));
    // A result's asset-aware traversal asks whether assets are to be visited before the result is offered.
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"algorithm", "rule 1", "assets", "result", "string", "assets", "rule 2",
                                        "assets", "result", "assets", "rule 7", "criteria", "assets"}));
    recorder.seen.clear();
    // The visited set still holds what the first pass met, so the algorithm is offered again but
    // nothing below it is.
    list.algorithm->Accept(recorder, visited);
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"algorithm"});
    recorder.goOn = false;
    recorder.seen.clear();
    // A fresh set is needed here: with the used one the walk would stop at the algorithm anyway,
    // and the visitor's false answer would prove nothing.
    TW::AGVisitedSet fresh;
    EXPECT_FALSE(list.algorithm->Accept(recorder, fresh));
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"algorithm"});

    list.algorithm->ClearRuleIds();
    for (const auto& rule : list.algorithm->GetRules())
        EXPECT_EQ(rule->GetId(), 0);
}
