#include "RecordingSupervisor.h"
#include "activity/IJoinNode.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

namespace ActivityTest {

namespace {

// User 7 is the one the recording supervisors serve; another number, such as 99 below, gives a
// node without a supervisor.
CountedPointer<IJoinNode> joinNode(std::int32_t kind, const char* name = "", std::int32_t user = 7)
{
    auto node = makeCounted<IJoinNode>(kind);
    node->SetName(name);
    node->SetUserOid(user);
    return node;
}

// A graph node of the chain a path resolves to: records its values and beginning.
class ChainNode : public AFlowNode {
public:
    // The graph flag sets what IsGraph answers. The journal is kept as a pointer, so the vector
    // must outlive the node.
    ChainNode(const char* name, bool graph, std::vector<std::string>& journal) : m_graph(graph), m_journal(&journal)
    {
        SetName(name);
    }
    // Notes whether the values were applied for a real walk or a prediction, and leaves the data
    // itself unchanged.
    void ApplyValues(TW::AGData&, bool executing, AGNodeList&) override
    {
        m_journal->push_back("apply " + GetName().std() + (executing ? " executing" : " predicting"));
    }
    void ClearFollowers() override {}
    // Cloning, followers and next nodes give nothing back, so a walk that goes on past a chain
    // node would end there.
    CountedPointer<AGNode> Clone() const override { return {}; }
    void GetFollowers(std::vector<CountedPointer<AGNode>>&) const override {}
    CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>&, bool) override { return {}; }
    CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>&, TW::AGData&, AGNodeList&) override { return {}; }
    void Execute() override { m_journal->push_back("execute " + GetName().std()); }
    bool IsConnector() const override { return false; }
    bool IsGraph() const override { return m_graph; }

private:
    bool m_graph;
    std::vector<std::string>* m_journal;
};

} // namespace

TEST(JoinNode, KindTextsBothWays)
{
    // The numbers are written out rather than taken from the constants, so a renumbered kind fails
    // here.
    const std::pair<const char*, std::int32_t> table[] = {{"undefined", 0}, {"start", 1}, {"stop", 2},
                                                          {"link", 3},      {"soft", 4},  {"trans", 5}};
    // Each text is also passed to the constructor, which must end up with the same type name.
    for (const auto& [text, kind] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IJoinNode::MapStringToType(text), kind);
        EXPECT_EQ(IJoinNode::MapTypeToString(kind).std(), text);
        EXPECT_EQ(makeCounted<IJoinNode>(TWString(text))->GetTypeName().std(), text);
    }
    // Empty text counts as undefined, though 0 maps back to the word "undefined" and not to an
    // empty text.
    EXPECT_EQ(IJoinNode::MapStringToType(""), 0);
    // The match is exact: other letter case, an unknown word and a leading blank are all refused.
    for (const char* bad : {"Start", "SOFT", "jump", " link"}) {
        SCOPED_TRACE(bad);
        const auto e = TWTest::thrownBy([&] { IJoinNode::MapStringToType(bad); });
        EXPECT_EQ(e.code(), 9218);
        EXPECT_EQ(e.message().std(), "Error converting string to type: IJoinNode::MapStringToType");
    }
    // -1 and 6 lie just outside the range 0 to 5. The code is the same as for bad text, and only
    // the message tells the direction.
    for (std::int32_t bad : {-1, 6, 100}) {
        SCOPED_TRACE(bad);
        const auto e = TWTest::thrownBy([&] { IJoinNode::MapTypeToString(bad); });
        EXPECT_EQ(e.code(), 9218);
        EXPECT_EQ(e.message().std(), "Error converting type to string: IJoinNode::MapTypeToString");
    }
}

TEST(JoinNode, FollowerRules)
{
    auto target = joinNode(IJoinNode::Link, "target");
    auto other = joinNode(IJoinNode::Link, "other");
    // With preset the node already holds target, so the case shows what a full node does with
    // another follower.
    struct Case {
        const char* name;
        std::int32_t kind;
        bool preset;
        CountedPointer<AGNode> added;
        bool accepted;
    };
    const Case cases[] = {
        {"none", IJoinNode::Link, false, nullptr, false},
        {"a first follower", IJoinNode::Link, false, target, true},
        {"a second follower", IJoinNode::Link, true, other, false},
        {"on a stop node", IJoinNode::Stop, false, target, false},
        {"on a soft node", IJoinNode::Soft, false, target, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = joinNode(c.kind);
        if (c.preset) {
            ASSERT_TRUE(node->AddFollower(target));
        }
        EXPECT_EQ(node->AddFollower(c.added), c.accepted);
        std::vector<CountedPointer<AGNode>> followers;
        node->GetFollowers(followers);
        // A refused second follower must leave the first in place, so the count is 1 for a preset
        // node even when the add fails.
        EXPECT_EQ(followers.size(), (c.accepted || c.preset) ? 1u : 0u);
    }

    auto node = joinNode(IJoinNode::Link);
    node->AddFollower(target);
    // Removing a node that is not the follower reports false and keeps the one that is set.
    EXPECT_FALSE(node->RemoveFollower(other));
    EXPECT_TRUE(node->RemoveFollower(target));
    EXPECT_FALSE(node->GetFollower());
    // Set again so that the change to a stop node has a follower to drop.
    node->AddFollower(target);
    node->SetKind(IJoinNode::Stop);
    EXPECT_FALSE(node->GetFollower());
    EXPECT_EQ(node->GetTypeName().std(), "stop");
    node->SetKind(IJoinNode::Link);
    // Going back to a link does not bring the old follower back. The add succeeds because the
    // place is empty, as a second follower would be refused.
    EXPECT_TRUE(node->AddFollower(target));
    auto copy = node->Clone();
    std::vector<CountedPointer<AGNode>> followers;
    copy->GetFollowers(followers);
    // The comparison is by pointer: the clone leads to the same follower, not to a copy of it.
    EXPECT_EQ(followers, std::vector<CountedPointer<AGNode>>{CountedPointer<AGNode>(target)});
    EXPECT_EQ(copy->GetTypeName().std(), "link");
    EXPECT_EQ(copy->GetUserOid(), 7);
}

TEST(JoinNode, NextByKind)
{
    RecordingSupervisors supervisors;
    auto follower = joinNode(IJoinNode::Link, "next");
    // An undefined node has a follower here and still leads nowhere. Stop is checked apart, since
    // it takes no follower at all.
    const std::pair<std::int32_t, bool> table[] = {{IJoinNode::Undefined, false}, {IJoinNode::Start, true},
                                                   {IJoinNode::Link, true},       {IJoinNode::Soft, true},
                                                   {IJoinNode::Trans, true}};
    for (const auto& [kind, leads] : table) {
        SCOPED_TRACE(kind);
        auto node = joinNode(kind);
        node->AddFollower(follower);
        const CountedPointer<AGNode> expected = leads ? CountedPointer<AGNode>(follower) : CountedPointer<AGNode>();
        EXPECT_EQ(node->GetNext({}, false), expected);
        EXPECT_EQ(node->GetNext({}, true), expected);
        // Predictions get a clone, so whatever they write cannot reach the supervisor's own data.
        auto copy = supervisors.user->data->Clone();
        AGNodeList downloads;
        EXPECT_EQ(node->PredictNext({}, *copy, downloads), expected);
    }
    EXPECT_FALSE(joinNode(IJoinNode::Stop)->GetNext({}, true));
}

TEST(JoinNode, ApplyingTheWalkPutsTheNodeValuesIntoTheOwnersData)
{
    RecordingSupervisors supervisors;
    auto node = joinNode(IJoinNode::Link);
    // The alias sends the value named Seen to the transient entry Lesson.Seen, which is where the
    // checks below look for it.
    node->AddAlias("Seen", IDataLocation::parse("Lesson.Seen@T"));
    node->AddActivityValue("Seen", "yes");
    // Without the apply flag the step only asks for the next node, so the entry stays null.
    node->GetNext({}, false);
    EXPECT_TRUE(supervisors.user->data->isTransientDataNull("Lesson", "Seen"));
    node->GetNext({}, true);
    EXPECT_EQ(supervisors.user->data->getTransientData("Lesson", "Seen").toString().std(), "yes");
    // A node of a user without a supervisor applies nothing and walks on.
    auto stranger = joinNode(IJoinNode::Link, "", 99);
    stranger->AddFollower(node);
    EXPECT_EQ(stranger->GetNext({}, true), CountedPointer<AGNode>(node));
}

TEST(JoinNode, SoftNodeFollowsGotoOnceThenItsName)
{
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    std::vector<std::string> journal;
    auto graph = makeCounted<ChainNode>("Topic", true, journal);
    auto lesson = makeCounted<ChainNode>("Lesson", false, journal);
    auto other = makeCounted<ChainNode>("Other", false, journal);
    // The last node of a resolved chain is where the walk goes on; nodes before it are graphs to
    // enter on the way.
    supervisors.user->paths["Topic.Lesson"] = {graph, lesson};
    supervisors.user->paths["Topic.Other"] = {other};
    auto follower = joinNode(IJoinNode::Link, "fallback");
    auto soft = joinNode(IJoinNode::Soft, "Topic.Lesson");
    soft->AddFollower(follower);
    TW::AGData& data = *supervisors.user->data;

    // The goto wins over the node's own name, but only once: the first step uses it and nulls it,
    // and the second step goes to Topic.Lesson.
    data.setTransientData("Supervisor", "goto", IVariant("Topic.Other"));
    EXPECT_EQ(soft->GetNext({}, true), CountedPointer<AGNode>(other));
    EXPECT_TRUE(data.isTransientDataNull("Supervisor", "goto"));
    EXPECT_EQ(soft->GetNext({}, true), CountedPointer<AGNode>(lesson));
    // Only the second chain passes through a graph, so there is one begin. Lesson is the target,
    // and the walk only returns it.
    EXPECT_EQ(supervisors.user->calls,
              (std::vector<std::string>{"resolve Topic.Other now", "resolve Topic.Lesson now", "begin Topic"}));
    // Topic is applied on the way, while Lesson is left for whoever executes it.
    EXPECT_EQ(journal, (std::vector<std::string>{"apply Topic executing"}));
    EXPECT_TRUE(log->contains("Traversing soft node to path Topic.Other"));
    EXPECT_TRUE(log->contains("Traversing soft node to path Topic.Lesson"));

    // Without the apply flag a soft node passes to its follower.
    EXPECT_EQ(soft->GetNext({}, false), CountedPointer<AGNode>(follower));
}

TEST(JoinNode, SoftNodeFallsBackToItsFollower)
{
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    auto follower = joinNode(IJoinNode::Link, "fallback");
    // The two ways to fail are a soft node without a path and a path that resolves to no chain;
    // both continue with the follower.
    const std::pair<const char*, const char*> cases[] = {{"", "Executing soft node but no path set!"},
                                                         {"No.Such.Path", "Traversing soft node to path No.Such.Path"}};
    for (const auto& [name, logged] : cases) {
        SCOPED_TRACE(name);
        auto soft = joinNode(IJoinNode::Soft, name);
        soft->AddFollower(follower);
        EXPECT_EQ(soft->GetNext({}, true), CountedPointer<AGNode>(follower));
        EXPECT_TRUE(log->contains(logged));
        auto copy = supervisors.user->data->Clone();
        AGNodeList downloads;
        EXPECT_EQ(soft->PredictNext({}, *copy, downloads), CountedPointer<AGNode>(follower));
    }
    // The empty name went through both GetNext and PredictNext, so a count of one shows that the
    // prediction does not log this line.
    EXPECT_EQ(log->countOf("Executing soft node but no path set!"), 1u);
}

TEST(JoinNode, PredictedSoftNodeNullsGotoOnlyInTheCopy)
{
    RecordingSupervisors supervisors;
    std::vector<std::string> journal;
    auto graph = makeCounted<ChainNode>("Topic", true, journal);
    auto lesson = makeCounted<ChainNode>("Lesson", false, journal);
    supervisors.user->paths["Topic.Lesson"] = {graph, lesson};
    // "Elsewhere" is not in the path table, so arriving at Lesson proves that the goto was used.
    auto soft = joinNode(IJoinNode::Soft, "Elsewhere");
    TW::AGData& data = *supervisors.user->data;
    data.setTransientData("Supervisor", "goto", IVariant("Topic.Lesson"));
    // Cloned only after the goto is set, so that the copy holds it as well.
    auto copy = data.Clone();
    AGNodeList downloads;
    EXPECT_EQ(soft->PredictNext({}, *copy, downloads), CountedPointer<AGNode>(lesson));
    EXPECT_TRUE(copy->isTransientDataNull("Supervisor", "goto"));
    // The prediction uses up the goto in its copy; the real walk still has to find it here.
    EXPECT_EQ(data.getTransientData("Supervisor", "goto").toString().std(), "Topic.Lesson");
    // A prediction resolves in the background instead of "now", and no graph is begun.
    EXPECT_EQ(supervisors.user->calls, (std::vector<std::string>{"resolve Topic.Lesson background"}));
    // Unlike the real walk, which applies only Topic, a prediction applies the target Lesson too.
    EXPECT_EQ(journal, (std::vector<std::string>{"apply Topic predicting", "apply Lesson predicting"}));
}

TEST(JoinNode, ExecuteRunsTheNextNode)
{
    RecordingSupervisors supervisors;
    std::vector<std::string> journal;
    auto lesson = makeCounted<ChainNode>("Lesson", false, journal);
    auto start = joinNode(IJoinNode::Start);
    start->AddFollower(lesson);
    start->Execute();
    // A stop node has no next node, so executing it must add nothing to the journal.
    joinNode(IJoinNode::Stop)->Execute();
    EXPECT_EQ(journal, (std::vector<std::string>{"execute Lesson"}));
}

TEST(JoinNode, BodyIsKindByteAndFollowerId)
{
    auto follower = joinNode(IJoinNode::Link, "next");
    auto node = joinNode(IJoinNode::Soft, "Topic.Lesson");
    node->AddFollower(follower);
    Request out("Test", "graph");
    {
        // Ids follow the order of registration within the guard: node gets 1 and follower 2, which
        // is the follower id expected in the body.
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(node);
        AGNodeFactory::instance().RegisterNode(follower);
        node->writeTo(out);
    }
    out.finalize(false);
    out.seekToBody();
    std::string name;
    std::int32_t oid = 0;
    // The body is read by hand in the order it was written: name and oid, the parts common to
    // nodes, then the join node's own fields.
    out >> name >> oid;
    // The empty asset-aware part: aliases, values, assets, parameters.
    std::vector<AssetDescKeyEx> assets;
    EXPECT_EQ(out.readMapHeader(), 0u);
    EXPECT_EQ(out.readMapHeader(), 0u);
    out >> assets;
    EXPECT_TRUE(assets.empty());
    EXPECT_EQ(out.readMapHeader(), 0u);
    // The kind takes a single byte, so reading it into a wider type would shift the follower id
    // behind it.
    unsigned char kind = 0;
    std::int32_t followerId = 0;
    out >> kind >> followerId;
    EXPECT_EQ(kind, IJoinNode::Soft);
    EXPECT_EQ(followerId, 2);

    // Back to the start of the body, so that readFrom sees the same bytes that were just checked
    // by hand.
    out.seekToBody();
    // Made as a link on purpose, so that the soft kind found afterwards must come from the body.
    auto back = makeCounted<IJoinNode>(IJoinNode::Link);
    auto boundFollower = joinNode(IJoinNode::Link, "bound");
    {
        // A fresh map with the same order: back takes id 1 and boundFollower id 2, so the stored 2
        // now leads to boundFollower.
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(back);
        AGNodeFactory::instance().RegisterNode(boundFollower);
        back->readFrom(out);
    }
    EXPECT_EQ(back->GetKind(), IJoinNode::Soft);
    // Reading replaces the kind but not the type text set at construction, so the two differ here.
    EXPECT_EQ(back->GetTypeName().std(), "link");
    EXPECT_EQ(back->GetName().std(), "Topic.Lesson");
    EXPECT_EQ(back->GetFollower(), CountedPointer<AGNode>(boundFollower));
}

} // namespace ActivityTest
