/*
 * Tests the decision node, which tries its rules in order and leads to the follower of the first
 * result whose criteria holds. Small helpers build targets, results and rule lists, so a test can
 * state its rules as pairs of text and result. The tests cover listing the followers, choosing
 * with GetNext and PredictNext, cloning, the wire form and aborting fetches. Those that evaluate
 * against user data first create a RecordingSupervisors, whose user data holds the aliases and
 * transient values that the rules read and the results write.
 */
#include "RecordingSupervisor.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace ActivityTest {

namespace {

CountedPointer<IJoinNode> target(const char* name)
{
    auto node = makeCounted<IJoinNode>(IJoinNode::Link);
    node->SetName(name);
    return node;
}

// A null follower gives a result that leads nowhere, which is a different case from a rule whose
// result is itself null. The tests below use both.
CountedPointer<AGDecisionResult> resultTo(const CountedPointer<AGNode>& follower)
{
    return makeCounted<AGDecisionResult>(follower);
}

// Rules of (criteria text, result) in order.
CountedPointer<IDecisionNode> decision(std::vector<std::pair<const char*, CountedPointer<AGDecisionResult>>> rules)
{
    auto list = makeCounted<IAGAdHocAlgorithm>();
    // Ids count from 1 in rule order, so the first rule of each list has id 1.
    std::int32_t id = 0;
    for (const auto& [text, result] : rules)
        list->AddRule(makeCounted<AGDecisionRule>(++id, makeCounted<IStringCriteria>(text), result));
    auto node = makeCounted<IDecisionNode>();
    node->SetName("Choice");
    node->SetUserOid(7);
    node->SetRules(list);
    return node;
}

} // namespace

// The followers of a decision come from the results of its rules, so the calls that would change
// them directly throw with code 9217 and a message naming the call.
TEST(DecisionNode, FollowerChangesThrow)
{
    auto node = decision({});
    EXPECT_EQ(node->GetTypeName().std(), "Decision");
    EXPECT_TRUE(node->IsDecision());
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"Cannot call AddFollower on a decision.", [&] { node->AddFollower(target("x")); }},
        {"Cannot call RemoveFollower on a decision.", [&] { node->RemoveFollower(target("x")); }},
    };
    for (const auto& [message, call] : cases) {
        SCOPED_TRACE(message);
        const IException e = TWTest::thrownBy(call);
        EXPECT_EQ(e.code(), 9217);
        EXPECT_EQ(e.message().std(), message);
    }
}

// Five rules yield b, a, b. The result without a follower is skipped silently, the null result is
// skipped with one log line, and b stays in twice because two rules lead to it.
TEST(DecisionNode, FollowersInRuleOrderWithDuplicates)
{
    TWTest::LogCapture log;
    auto a = target("a");
    auto b = target("b");
    auto node = decision({{"1 == 1", resultTo(b)},
                          {"1 == 1", resultTo(nullptr)},
                          {"1 == 1", nullptr},
                          {"1 == 1", resultTo(a)},
                          {"1 == 1", resultTo(b)}});
    std::vector<CountedPointer<AGNode>> followers;
    node->GetFollowers(followers);
    EXPECT_EQ(followers, (std::vector<CountedPointer<AGNode>>{b, a, b}));
    EXPECT_EQ(log->countOf("This result should NOT be NULL!"), 1u);
    node->ClearFollowers();
    // Emptied here so that whatever is listed next can only come from the node.
    followers.clear();
    node->GetFollowers(followers);
    EXPECT_TRUE(followers.empty());
}

TEST(DecisionNode, FollowersFollowEveryChangeToTheRules)
{
    // The followers listed once are kept until a rule list, a rule or a result changes.
    auto a = target("a");
    auto b = target("b");
    auto c = target("c");
    struct Case {
        const char* change;
        std::function<void(IDecisionNode&)> apply;
        std::vector<CountedPointer<AGNode>> after;
    };
    // Each change is applied to a fresh node that leads to a and b, so the expected lists do not
    // build on one another. Replacing the second rule's result, for example, turns {a, b} into {a,
    // c}.
    const Case cases[] = {
        {"nothing", [](IDecisionNode&) {}, {a, b}},
        {"a result's follower", [&](IDecisionNode& n) { n.GetRules()->GetRules()[0]->GetResult()->SetFollower(c); },
         {c, b}},
        {"a result's follower gone",
         [&](IDecisionNode& n) { n.GetRules()->GetRules()[0]->GetResult()->SetFollower(nullptr); }, {b}},
        {"a rule's result", [&](IDecisionNode& n) { n.GetRules()->GetRules()[1]->SetResult(resultTo(c)); }, {a, c}},
        {"a rule added",
         [&](IDecisionNode& n) {
             n.GetRules()->AddRule(makeCounted<AGDecisionRule>(9, makeCounted<IStringCriteria>("1 == 1"), resultTo(c)));
         },
         {a, b, c}},
        {"the rules cleared", [](IDecisionNode& n) { n.GetRules()->ClearRules(); }, {}},
        {"the followers cleared", [](IDecisionNode& n) { n.ClearFollowers(); }, {}},
        {"other rules", [&](IDecisionNode& n) { n.SetRules(decision({{"1 == 1", resultTo(c)}})->GetRules()); }, {c}},
        {"no rules", [](IDecisionNode& n) { n.SetRules(nullptr); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        auto node = decision({{"1 == 1", resultTo(a)}, {"1 == 1", resultTo(b)}});
        std::vector<CountedPointer<AGNode>> followers;
        // This first listing gives the node something to keep. Without it, a list left stale by
        // the change could not show up.
        node->GetFollowers(followers);
        ASSERT_EQ(followers, (std::vector<CountedPointer<AGNode>>{a, b}));
        test.apply(*node);
        // The first pass has to notice the change, and the second has to repeat the same answer
        // from whatever the first one kept.
        for (int pass = 0; pass < 2; ++pass) {
            followers.clear();
            node->GetFollowers(followers);
            EXPECT_EQ(followers, test.after) << "pass " << pass;
        }
    }
}

// Keeping the followers must not swallow the report of a missing result. The count equals the pass
// number: 1 after the first listing, 3 after the third.
TEST(DecisionNode, AMissingResultIsReportedOnEveryListing)
{
    TWTest::LogCapture log;
    auto a = target("a");
    auto node = decision({{"1 == 1", resultTo(a)}, {"1 == 1", nullptr}});
    for (std::size_t pass = 1; pass <= 3; ++pass) {
        std::vector<CountedPointer<AGNode>> followers;
        node->GetFollowers(followers);
        EXPECT_EQ(followers, (std::vector<CountedPointer<AGNode>>{a}));
        EXPECT_EQ(log->countOf("This result should NOT be NULL!"), pass);
    }
}

// GetNext records the winning result whether or not it applies values, while PredictNext works on
// the data it is handed and leaves the node's winner as it was.
TEST(DecisionNode, WinnerReplacedByGetNextAndLeftAloneByPredictNext)
{
    RecordingSupervisors supervisors;
    TW::AGData& data = *supervisors.user->data;
    data.AddAlias("level", IDataLocation::parse("Lesson.Level@T"));
    data.AddAlias("seen", IDataLocation::parse("Lesson.Seen@T"));
    auto first = target("first");
    auto last = target("last");
    auto winning = resultTo(first);
    winning->AddActivityValue("seen", "'first'");
    auto fallback = resultTo(last);
    // At level 1 the first rule wins although the last one holds too. At level 2 the first is
    // false, the second does not compile and is passed over, and the last one wins.
    auto node = decision({{"{level} == 1", winning}, {"(1 +", resultTo(target("broken"))}, {"1 == 1", fallback}});
    // The node's own value assigns level from itself, so applying it keeps the level that the case
    // has set.
    node->AddActivityValue("level", "{level}");

    struct Case {
        int level;
        bool apply;
        CountedPointer<AGNode> next;
        const char* seen; // nullptr: not set
    };
    // The second and third rows differ only in apply: both lead to first, but Seen is written only
    // when apply is true. In the last row Seen stays unset although values are applied, because
    // fallback carries none.
    const Case cases[] = {
        {2, false, last, nullptr},
        {1, false, first, nullptr},
        {1, true, first, "first"},
        {2, true, last, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + (c.apply ? " applied" : ""));
        data.setTransientData("Lesson", "Level", IVariant(c.level));
        // Removes what an earlier row wrote, so that a leftover "first" cannot satisfy or spoil
        // the next check.
        data.eraseTransientData("Lesson", "Seen");
        EXPECT_EQ(node->GetNext({}, c.apply), c.next);
        EXPECT_EQ(node->GetWinningResult(), c.next.get() == first.get() ? winning : fallback);
        if (c.seen) {
            EXPECT_EQ(data.getTransientData("Lesson", "Seen").toString().std(), c.seen);
        } else {
            EXPECT_TRUE(data.isTransientDataNull("Lesson", "Seen"));
        }
    }

    // Predicting on a copy takes its own winner and leaves the node's.
    auto copy = data.Clone();
    // The node's data is still at level 2 from the last row. Only a choice that reads the copy can
    // lead to first.
    copy->setTransientData("Lesson", "Level", IVariant(1));
    AGNodeList downloads;
    EXPECT_EQ(node->PredictNext({}, *copy, downloads), CountedPointer<AGNode>(first));
    EXPECT_EQ(copy->getTransientData("Lesson", "Seen").toString().std(), "first");
    // Still the winner of the table's last row, although the prediction chose the other result.
    EXPECT_EQ(node->GetWinningResult(), fallback);
    EXPECT_TRUE(data.isTransientDataNull("Lesson", "Seen"));
}

// A choice without a match returns null and also drops the winner of the choice before it.
TEST(DecisionNode, NoRuleHoldsLeadsNowhere)
{
    RecordingSupervisors supervisors;
    auto node = decision({{"1 == 1", resultTo(target("once"))}});
    // Gives the node a winner first, so that the empty winner checked in the loop shows that it
    // was cleared.
    EXPECT_TRUE(node->GetNext({}, false));
    ASSERT_TRUE(node->GetWinningResult());
    // A criteria that is false and one that does not compile end the same way: no follower and no
    // winner.
    for (const char* text : {"1 == 2", "(1 +"}) {
        SCOPED_TRACE(text);
        node->SetRules(decision({{text, resultTo(target("never"))}})->GetRules());
        EXPECT_FALSE(node->GetNext({}, true));
        EXPECT_FALSE(node->GetWinningResult());
    }
    // A node without a rule list is accepted by both calls, and each returns null.
    node->SetRules(nullptr);
    EXPECT_FALSE(node->GetNext({}, true));
    auto copy = supervisors.user->data->Clone();
    AGNodeList downloads;
    EXPECT_FALSE(node->PredictNext({}, *copy, downloads));
}

// Evaluating a result's value can run arbitrary criteria, so it must not happen while the node's
// lock is held. The value here reports whether the lock was free, and that answer lands in
// Lesson.Free.
TEST(DecisionNode, ResultValuesGoInWithTheNodeLockReleased)
{
    RecordingSupervisors supervisors;
    TW::AGData& data = *supervisors.user->data;
    data.AddAlias("free", IDataLocation::parse("Lesson.Free@T"));
    // Declared before the parser because the lambda captures it by reference. It is filled in
    // further down, before Execute runs the evaluation.
    CountedPointer<IDecisionNode> node;
    // The value's evaluation asks, from another thread, whether the node's lock is free.
    ScopedInstall<AGValueParser> parser(&setAGValueParser, AGValueParser([&](const TWString&) {
        return std::function<IVariant(TW::AGData&)>([&](TW::AGData&) {
            bool free = false;
            // Another thread has to ask, since a lock that admits its holder again would look free
            // to the evaluating thread. The join makes the answer ready before it is returned.
            std::thread([&] {
                free = node->nodeLock().tryLock();
                if (free)
                    node->nodeLock().unlock();
            }).join();
            return IVariant(free);
        });
    }));
    auto result = resultTo(target("next"));
    // The text "asked" has no effect, because the installed parser ignores its argument and
    // returns the probing function for any text.
    result->AddActivityValue("free", "asked");
    node = decision({{"1 == 1", result}});
    node->Execute();
    EXPECT_TRUE(data.getTransientData("Lesson", "Free").toBool());
}

// A clone points to the same rule list as its original, but starts without a winner and has its
// own copy of the name and oid.
TEST(DecisionNode, CloneSharesTheRules)
{
    RecordingSupervisors supervisors;
    auto node = decision({{"1 == 1", resultTo(target("a"))}});
    node->SetId(12);
    // Makes the original hold a winner, so that the clone's empty one shows that it is not carried
    // over.
    node->GetNext({}, false);
    auto copy = node->Clone();
    auto* decisionCopy = dynamic_cast<IDecisionNode*>(copy.get());
    ASSERT_TRUE(decisionCopy);
    EXPECT_EQ(decisionCopy->GetRules(), node->GetRules());
    EXPECT_FALSE(decisionCopy->GetWinningResult());
    EXPECT_EQ(copy->GetName().std(), "Choice");
    EXPECT_EQ(copy->GetOid(), 12);
    // ResetOid on the clone also resets the ids of its rules. As the list is shared, the original
    // sees its first rule go from 4 to 0.
    node->GetRules()->GetRules().front()->SetId(4);
    copy->ResetOid();
    EXPECT_EQ(copy->GetOid(), 0);
    EXPECT_EQ(node->GetRules()->GetRules().front()->GetId(), 0);
}

// After the part common to nodes, a decision writes one byte that tells whether rules follow, and
// then the rules if it has them.
TEST(DecisionNode, BodyIsPresenceByteAndRules)
{
    auto bare = decision({});
    // Replaces the empty list with none at all, which is the case that writes a presence byte of
    // 0.
    bare->SetRules(nullptr);
    Request empty("Test", "node");
    {
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(bare);
        bare->writeTo(empty);
    }
    empty.finalize(false);
    empty.seekToBody();
    std::string name;
    std::int32_t oid = 0;
    std::vector<AssetDescKeyEx> assets;
    // Starts at 9, so a 0 found later must have been read from the request.
    unsigned char present = 9;
    // The reads up to the presence byte step over the common part in the order it was written:
    // name, oid, two maps, assets and a third map, with the maps empty here.
    empty >> name >> oid;
    empty.readMapHeader();
    empty.readMapHeader();
    empty >> assets;
    empty.readMapHeader();
    empty >> present;
    EXPECT_EQ(present, 0);
    EXPECT_EQ(empty.peekType(), Request::TagEnd);

    auto a = target("a");
    auto result = resultTo(a);
    result->AddAsset(AssetDescKeyEx("Main.quiz", 1));
    result->AddActivityValue("seen", "yes");
    auto node = decision({{"{level} == 1", result}, {"1 == 1", resultTo(nullptr)}});
    Request out("Test", "node");
    {
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(node);
        AGNodeFactory::instance().RegisterNode(a);
        node->writeTo(out);
    }
    out.finalize(false);
    out.seekToBody();
    auto back = makeCounted<IDecisionNode>();
    auto boundA = target("bound a");
    {
        ThreadFixupMapGuard guard;
        // The nodes are registered in the same order as for writing, the decision first and its
        // target second, so the reference written for a comes back as boundA.
        AGNodeFactory::instance().RegisterNode(back);
        AGNodeFactory::instance().RegisterNode(boundA);
        back->readFrom(out);
        // Reading alone does not finish the followers. They are resolved in this separate step,
        // while the guard under which boundA was registered still lives.
        back->GetRules()->ResolveFollowers();
    }
    ASSERT_TRUE(back->GetRules());
    ASSERT_EQ(back->GetRules()->GetRules().size(), 2u);
    const auto& readResult = back->GetRules()->GetRules()[0]->GetResult();
    ASSERT_TRUE(readResult);
    EXPECT_EQ(readResult->GetFollower(), CountedPointer<AGNode>(boundA));
    EXPECT_EQ(readResult->GetAssets(), (MAssetAware::Assets{AssetDescKeyEx("Main.quiz", 1)}));
    MAssetAware::Values values;
    readResult->GetActivityValues(values);
    EXPECT_EQ(values.at("seen")->text().std(), "yes");
    // The result without a follower comes back as a result without a follower, not as a missing
    // result.
    EXPECT_FALSE(back->GetRules()->GetRules()[1]->GetResult()->GetFollower());
    EXPECT_EQ(readResult->GetDisplayName().std(), "Decision Result");
}

// Aborting the node alone must also abort the fetches of the results in its rules.
TEST(DecisionNode, AbortReachesTheResults)
{
    CountingGroups groups;
    groups.fail = true;
    TW::AGData data(7);
    auto result = resultTo(target("a"));
    result->AddAsset(AssetDescKeyEx("Main.quiz", 1));
    auto node = decision({{"1 == 1", result}});
    node->AddAsset(AssetDescKeyEx("Main.menu", 1));
    node->FetchData(data, 1);
    // The node and the result are fetched separately and make one group each, the node's first.
    // Each group must then see exactly one abort.
    result->FetchData(data, 1);
    node->AbortFetch();
    ASSERT_EQ(groups.made.size(), 2u);
    EXPECT_EQ(groups.made[0]->aborts, std::vector<bool>{false});
    EXPECT_EQ(groups.made[1]->aborts, std::vector<bool>{false});
}

} // namespace ActivityTest
