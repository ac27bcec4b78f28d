/*
 * Exercises the node base class, the node list, the node factory and the walk over reachable
 * nodes, mostly through a minimal flow node that keeps its followers in a plain vector. The
 * factory is one shared instance with an id map per thread, so the numbering tests bound their ids
 * with guards or clear the maps themselves. Nodes hold their followers by counted pointers, so a
 * test that builds a loop or a long chain of these nodes cuts the links before it ends. The last
 * test uses real node types to check how a long chain is destroyed.
 */
#include "activity/AActivityDefinition.h"
#include "activity/AGNode.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "foundation/IException.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using TW::CountedPointer;
using TW::makeCounted;
using TW::TWString;

namespace {

// A flow node with any number of followers, as the tests need.
class TestFlowNode : public TW::AFlowNode {
public:
    explicit TestFlowNode(const TWString& typeName = "soft") { SetTypeName(typeName); }
    bool AddFollower(const CountedPointer<TW::AGNode>& node) override
    {
        followers.push_back(node);
        return true;
    }
    void ClearFollowers() override { followers.clear(); }
    // The followers stay behind: the copy gets what CopyIdentityTo carries over, which includes
    // the name, oid and user oid checked in IdentityAndSlotContract.
    CountedPointer<TW::AGNode> Clone() const override
    {
        auto copy = makeCounted<TestFlowNode>();
        CopyIdentityTo(*copy);
        return copy;
    }
    // Appends to out without clearing it and passes null entries and repeats on as they are, so
    // the walk over the graph has to cope with both.
    void GetFollowers(std::vector<CountedPointer<TW::AGNode>>& out) const override
    {
        out.insert(out.end(), followers.begin(), followers.end());
    }
    // Takes the first follower whatever the previous node was, and gives a null pointer at the end
    // of a chain.
    CountedPointer<TW::AGNode> GetNext(const CountedPointer<TW::AGNode>&, bool) override
    {
        return followers.empty() ? CountedPointer<TW::AGNode>() : followers.front();
    }
    CountedPointer<TW::AGNode> PredictNext(const CountedPointer<TW::AGNode>& previous, TW::AGData&,
                                           TW::AGNodeList&) override
    {
        return GetNext(previous, false);
    }
    void Execute() override {}
    bool IsConnector() const override { return true; }

    std::vector<CountedPointer<TW::AGNode>> followers;
};

class TestFlowCreator : public TW::AGNodeCreator {
public:
    // The first argument is the key the factory looks up, the second the type name of the nodes
    // made. Keeping them apart lets a test tell which creator ran when two are registered under
    // one key.
    explicit TestFlowCreator(const TWString& name, const TWString& madeAs) : m_name(name), m_madeAs(madeAs) {}
    CountedPointer<TW::AGNode> Create() override { return makeCounted<TestFlowNode>(m_madeAs); }
    TWString GetName() const override { return m_name; }

private:
    TWString m_name, m_madeAs;
};

CountedPointer<TestFlowNode> named(const char* name)
{
    auto node = makeCounted<TestFlowNode>();
    node->SetName(name);
    return node;
}

// Each name is followed by a space, the last one included, so a list of a and b gives "a b " and
// an empty list gives an empty string.
std::string namesOf(const TW::AGNodeList& list)
{
    std::string out;
    for (const auto& node : list)
        out += std::string(node->GetName()) + " ";
    return out;
}

// Breaks the followers' loops and chains without deep recursion in the destructors.
void releaseAll(const TW::AGNodeList& list)
{
    // The list still holds a reference to each of its nodes here, so clearing the followers
    // destroys none of them and no destructor runs inside another.
    for (const auto& node : list)
        node->ClearFollowers();
}

class CountingVisitor : public TW::AGNodeVisitor {
public:
    bool VisitAssetAware(TW::MAssetAware&) override
    {
        ++offered;
        return true;
    }
    int offered = 0;
};

} // namespace

TEST(AGNode, IdentityAndSlotContract)
{
    auto node = makeCounted<TestFlowNode>("soft");
    // With no name set, the display name falls back to the type name.
    EXPECT_EQ(std::string(node->GetDisplayName()), "soft");
    EXPECT_EQ(node->GetOid(), 0);
    EXPECT_EQ(node->GetUserOid(), 0);
    node->SetName("Intro");
    node->SetId(17);
    node->SetUserOid(42);
    EXPECT_EQ(std::string(node->GetDisplayName()), "Intro");
    EXPECT_TRUE(node->IsFlowNode());
    EXPECT_FALSE(node->IsDecision());
    EXPECT_FALSE(node->IsActivity());
    EXPECT_FALSE(node->IsGraph());

    const auto copy = node->Clone();
    EXPECT_EQ(std::string(copy->GetTypeName()), "soft");
    EXPECT_EQ(std::string(copy->GetName()), "Intro");
    EXPECT_EQ(copy->GetOid(), 17);
    EXPECT_EQ(copy->GetUserOid(), 42);

    // Without the lock: works while another thread holds it.
    TW::MutexLock held(node->nodeLock());
    // The join returns only if ResetOid can finish while this thread holds the node's lock. A
    // ResetOid that waited for the lock would hang the test here instead of failing an
    // expectation.
    std::thread([&] { node->ResetOid(); }).join();
    EXPECT_EQ(node->GetOid(), 0);
}

TEST(AGNode, BodyHoldsNameAndOidOnly)
{
    auto node = makeCounted<TestFlowNode>("link");
    node->SetName("Lesson 1");
    node->SetId(99);
    node->SetUserOid(5);
    TW::Request out("Test", "node");
    node->writeTo(out);
    // The message is completed and its cursor set to the body first, so that readFrom starts at
    // the node's first field.
    out.finalize(false);
    out.seekToBody();
    // Made with another type name and no user oid, so that values read can be told from values
    // kept: "stop" and 0 must survive the read, while the name and the oid 99 come from the body.
    auto back = makeCounted<TestFlowNode>("stop");
    back->readFrom(out);
    EXPECT_EQ(std::string(back->GetName()), "Lesson 1");
    EXPECT_EQ(back->GetOid(), 99);
    EXPECT_EQ(std::string(back->GetTypeName()), "stop");
    EXPECT_EQ(back->GetUserOid(), 0);
}

TEST(AGNode, AcceptOffersEachNodeOncePerTraversal)
{
    auto node = makeCounted<TestFlowNode>();
    CountingVisitor visitor;
    // Both calls share this set, and it is what makes the second Accept return false without
    // reaching the visitor.
    TW::AGVisitedSet visited;
    EXPECT_TRUE(node->Accept(visitor, visited));
    EXPECT_FALSE(node->Accept(visitor, visited));
    EXPECT_EQ(visitor.offered, 1);
}

TEST(AGNodeList, OrderedWithoutDuplicates)
{
    auto a = named("a"), b = named("b"), c = named("c");
    TW::AGNodeList list;
    EXPECT_TRUE(list.AddIfAbsent(a));
    EXPECT_TRUE(list.AddIfAbsent(b));
    EXPECT_FALSE(list.AddIfAbsent(a));
    EXPECT_EQ(namesOf(list), "a b ");

    TW::AGNodeList other;
    other.AddIfAbsent(c);
    other.AddIfAbsent(b);
    TW::AGNodeList diff;
    // Difference keeps the elements of list that other lacks, in list's order: a, b without c, b
    // leaves a.
    list.Difference(other, diff);
    EXPECT_EQ(namesOf(diff), "a ");

    list.Swap(other);
    EXPECT_EQ(namesOf(list), "c b ");
    EXPECT_EQ(namesOf(other), "a b ");
    // Lookups must follow the elements through the swap. A stale index would still find a, or
    // would take c a second time.
    EXPECT_TRUE(list.Contains(c.get()));
    EXPECT_FALSE(list.Contains(a.get()));
    EXPECT_FALSE(list.AddIfAbsent(c));

    const TW::AGNodeList copy = list;
    EXPECT_FALSE(TW::AGNodeList(copy).AddIfAbsent(b));
    list.Clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.AddIfAbsent(c));

    // Comparing addresses shows that both calls give one shared empty list and not a new one each
    // time.
    EXPECT_EQ(&TW::AGNodeList::emptyForExecuting(), &TW::AGNodeList::emptyForExecuting());
    EXPECT_TRUE(TW::AGNodeList::emptyForExecuting().empty());
}

TEST(AGNodeFactory, CreatesByRegisteredName)
{
    auto& factory = TW::AGNodeFactory::instance();
    factory.RegisterCreator(makeCounted<TestFlowCreator>("Topic", "AG"));
    factory.RegisterCreator(makeCounted<TestFlowCreator>("testsoft", "soft"));
    EXPECT_EQ(std::string(factory.CreateNode("Topic")->GetTypeName()), "AG");
    EXPECT_EQ(std::string(factory.CreateNode("Topic")->GetDisplayName()), "AG");
    factory.RegisterCreator(makeCounted<TestFlowCreator>("testsoft", "link")); // replaces
    EXPECT_EQ(std::string(factory.CreateNode("testsoft")->GetTypeName()), "link");
    try {
        // An unregistered name throws, with the name put at the front of the message, instead of
        // giving a null node.
        factory.CreateNode("trans");
        ADD_FAILURE() << "made an unregistered type";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(std::string(e.message()), "trans is not a registered factory!");
    }
}

TEST(AGNodeFactory, IdsPerThreadFromOneAfterTheOutermostGuard)
{
    auto& factory = TW::AGNodeFactory::instance();
    auto a = named("a"), b = named("b");
    // The second round expects the same ids as the first, which holds only if the end of the outer
    // guard emptied the maps.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TW::ThreadFixupMapGuard outer;
        {
            TW::ThreadFixupMapGuard inner;
            // b is registered first and takes 1, so a gets 2 below. A null node uses up no number
            // and gives 0.
            EXPECT_EQ(factory.RegisterNode(b), 1);
            EXPECT_EQ(factory.RegisterNode(CountedPointer<TW::AGNode>()), 0);
        }
        // The inner guard kept the maps.
        EXPECT_EQ(factory.RegisterNode(a), 2);
        EXPECT_EQ(factory.RegisterNode(b), 1);
        EXPECT_EQ(factory.PutNode(a.get()), 2);
        EXPECT_EQ(factory.PutNode(nullptr), 0);
        EXPECT_EQ(factory.GetThreadIdMap().size(), 2u);
        CountedPointer<TW::AGNode> holder = a;
        // The holder is overwritten in all three cases: id 1 replaces a with b, while the unbound
        // id 7 and the id 0 leave it null.
        factory.ResolveNode(1, holder);
        EXPECT_EQ(holder.get(), b.get());
        factory.ResolveNode(7, holder); // never bound
        EXPECT_FALSE(holder);
        factory.ResolveNode(0, holder);
        EXPECT_FALSE(holder);
    }
    // Outside any guard the maps stay until cleaned.
    EXPECT_EQ(factory.GetStreamId(b.get()), 1);
    factory.CleanThreadFixupMap();
    // a gets 1 because the clean dropped b's binding and restarted the count. With the map kept, a
    // would be the second node and get 2.
    EXPECT_EQ(factory.GetStreamId(a.get()), 1);
    factory.ClearFixupMaps();
    EXPECT_TRUE(factory.GetThreadIdMap().empty());
}

TEST(AGNodeFactory, PutNodeOfAnUnboundNodeIsCorruption)
{
    const auto logger = makeCounted<TWTest::CapturingLogger>(0x1FF, 0);
    TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(logger), "");
    auto& factory = TW::AGNodeFactory::instance();
    auto stray = named("stray");
    stray->SetId(12);
    {
        TW::ThreadFixupMapGuard guard;
        factory.RegisterNode(named("listed"));
        try {
            // Another node is registered but stray is not, so PutNode meets a real node without an
            // id and throws. A null pointer would have given 0.
            factory.PutNode(stray.get());
            ADD_FAILURE() << "no exception";
        } catch (const TW::IException& e) {
            EXPECT_EQ(e.code(), 9218);
            EXPECT_EQ(std::string(e.message()), "AGNodeFactory::PutNode failed! Possible DB corruption.");
        }
    }
    // The log entry names the oid and the node, which the exception's message leaves out.
    EXPECT_EQ(logger->countOf("IMMEDIATE ACTION REQUIRED. AGNode with oid = 12 and name = 'stray' not put in list of "
                              "child nodes, but found in followers some how!\nPOSSIBLE DATABASE CORRUPTION."),
              1u);
    EXPECT_EQ(logger->levels().back(), TW::LogLevel::Emergency);
    // The log is shared by the process, so the capturing logger is taken off again before the next
    // test.
    TW::AppLog::clearLoggers(2, "");
}

TEST(AGNodeFactory, TwoThreadsNumberTheSameNodesEachFromOne)
{
    std::vector<CountedPointer<TW::AGNode>> nodes;
    for (int i = 0; i < 50; ++i)
        nodes.push_back(named(("n" + std::to_string(i)).c_str()));
    // Sized before the threads start, so each thread writes its own element and the vector itself
    // does not change under them.
    std::vector<std::vector<std::int32_t>> seen(2);
    auto write = [&](int which) {
        auto& factory = TW::AGNodeFactory::instance();
        for (int round = 0; round < 20; ++round) {
            TW::ThreadFixupMapGuard guard;
            // One thread walks forwards, the other backwards: each numbers in its own order.
            for (std::size_t i = 0; i < nodes.size(); ++i)
                factory.RegisterNode(nodes[which == 0 ? i : nodes.size() - 1 - i]);
            // The ids are read back in the order of nodes, whichever way the thread walked, so
            // both results can be compared by index.
            std::vector<std::int32_t> ids;
            for (const auto& node : nodes)
                ids.push_back(factory.PutNode(node.get()));
            seen[which] = ids;
        }
    };
    std::thread first(write, 0), second(write, 1);
    first.join();
    second.join();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // With 50 nodes, the forward thread gives node 0 the id 1 and node 49 the id 50, and the
        // backward thread the reverse. A map shared by both threads could not satisfy both
        // sequences.
        EXPECT_EQ(seen[0][i], static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(seen[1][i], static_cast<std::int32_t>(nodes.size() - i));
    }
}

TEST(CollectReachable, BranchingGraphInDepthFirstOrder)
{
    // start -> a -> c -> start (loop)
    //       -> b -> c, d
    //       -> a (again)
    auto start = named("start"), a = named("a"), b = named("b"), c = named("c"), d = named("d");
    start->followers = {a, b, a};
    a->followers = {c};
    c->followers = {start};
    // The null entry at the end must be skipped by the walk and not end up in the list.
    b->followers = {c, d, CountedPointer<TW::AGNode>()};
    TW::AGNodeList list;
    TW::AGNode::CollectReachable(list, b, false);
    // From b the walk runs through c, start and a before it comes back for d, b's second follower.
    // A breadth-first walk would have put d right after c.
    EXPECT_EQ(namesOf(list), "b c start a d ");
    TW::AGNodeList again;
    // A node already in the list is not entered again. Walking through a from start would have
    // listed c before b, but c turns up only after b.
    again.AddIfAbsent(a);
    TW::AGNode::CollectReachable(again, start, false);
    EXPECT_EQ(namesOf(again), "a start b c d ");
    // start, a and c hold each other in a circle of counted pointers and would stay alive without
    // this.
    releaseAll(list);
}

TEST(CollectReachable, LongChainDoesNotExhaustTheStack)
{
    constexpr int kChainLength = 200000;
    auto first = named("first");
    CountedPointer<TestFlowNode> last = first;
    for (int i = 1; i < kChainLength; ++i) {
        auto next = makeCounted<TestFlowNode>();
        last->followers.push_back(next);
        last = next;
    }
    last->SetName("last");
    TW::AGNodeList list;
    TW::AGNode::CollectReachable(list, first, false);
    // A fatal check, since the index of the last element below would run past a shorter list.
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kChainLength));
    EXPECT_EQ(list[0].get(), first.get());
    EXPECT_EQ(std::string(list[kChainLength - 1]->GetName()), "last");
    releaseAll(list);
}

namespace {

// A link that counts the ones alive.
class CountedLink : public TW::IJoinNode {
public:
    // The counter is held by reference and has to outlive the links made with it, because their
    // destructors still write to it.
    explicit CountedLink(int& live) : IJoinNode(IJoinNode::Link), m_live(live) { ++m_live; }
    ~CountedLink() override { --m_live; }

private:
    int& m_live;
};

} // namespace

TEST(ReleaseFollower, LongChainGoesWithAFlatStack)
{
    // Links, activities and decisions (through their rules' results) in turn, long
    // enough that dropping each follower inside its holder's destructor would overflow a
    // small thread stack.
    constexpr int kChainLength = 150000;
    int live = 0;
    CountedPointer<TW::AGNode> first = makeCounted<CountedLink>(live);
    CountedPointer<TW::AGNode> last = first;
    for (int i = 1; i < kChainLength; ++i) {
        CountedPointer<TW::AGNode> next;
        if (i % 3 == 1)
            next = makeCounted<TW::IActivity>();
        else if (i % 3 == 2)
            next = makeCounted<TW::IDecisionNode>();
        else
            next = makeCounted<CountedLink>(live);
        // A decision gets its next node as the result of its one rule, which has no criteria. The
        // chain therefore also runs through the rules, the rule and the result, and these must be
        // released without nesting too.
        if (auto* decision = dynamic_cast<TW::IDecisionNode*>(last.get())) {
            auto rules = makeCounted<TW::IAGAdHocAlgorithm>();
            rules->AddRule(makeCounted<TW::AGDecisionRule>(1, TW::AGCriteriaPtr(),
                                                           makeCounted<TW::AGDecisionResult>(next)));
            decision->SetRules(rules);
        } else {
            ASSERT_TRUE(last->AddFollower(next));
        }
        last = next;
    }
    // Leaves first as the only outside reference, so that dropping it frees the chain to its end.
    last = nullptr;
    // Links stand at the indices 0, 3, 6 and so on up to 149997, which makes 50000 of the 150000
    // nodes.
    ASSERT_EQ(live, kChainLength / 3);
    // The sole reference moves into this struct, so the release of the chain runs on the thread
    // with the small stack and not on the test's own.
    struct Drop {
        CountedPointer<TW::AGNode> node;
        static void* run(void* self)
        {
            static_cast<Drop*>(self)->node = nullptr;
            return nullptr;
        }
    } drop{std::move(first)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB for 150000 nodes is less than two bytes of stack a node, so a release that nests
    // once per node cannot fit.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &Drop::run, &drop), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The thread ending without a crash is not enough: the count also shows that the links were
    // destroyed and not left behind.
    EXPECT_EQ(live, 0);
}
