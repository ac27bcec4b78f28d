// Who frees a stored graph: the nodes, definitions and rule criteria a read makes are
// counted while they live. A graph handed over goes with its last holder (a graph's
// definition lets its loops go); whatever a read made and did not hand over (a stream
// cut short, a root that reaches none of it) goes when the read ends.
#include "GraphFileSupport.h"
#include "activity/AActivityDefinition.h"
#include "activity/IActivityGraphDefinition.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <sstream>

using namespace TW;
using namespace GraphFileTest;

namespace {

// Objects of the class Base (made through the subclass below) alive now.
template <class Base>
std::atomic<int> ownershipLive{0};

template <class Base>
struct LiveCountMark {
    LiveCountMark() { ++ownershipLive<Base>; }
    LiveCountMark(const LiveCountMark&) { ++ownershipLive<Base>; }
    ~LiveCountMark() { --ownershipLive<Base>; }
};

template <class Base>
class LiveCounted : public Base {
public:
    using Base::Base;

private:
    LiveCountMark<Base> m_mark;
};

template <class Node>
class TrackedNodeCreator : public AGNodeCreator {
public:
    explicit TrackedNodeCreator(const char* name) : m_name(name) {}
    CountedPointer<AGNode> Create() override { return makeCounted<LiveCounted<Node>>(); }
    TWString GetName() const override { return m_name; }

private:
    const char* m_name;
};

template <class Definition>
class TrackedDefinitionCreator : public AGDefinitionCreator {
public:
    TrackedDefinitionCreator(const char* name, const char* className) : m_name(name), m_className(className) {}
    CountedPointer<AGDefinition> Create() override
    {
        return makeCounted<LiveCounted<Definition>>(TWString(), TWString(), TWString(m_className), 0);
    }
    TWString GetName() const override { return m_name; }

private:
    const char* m_name;
    const char* m_className;
};

class TrackedCriteriaCreator : public ICriteriaCreator {
public:
    AGCriteriaPtr create() const override { return makeCounted<LiveCounted<IStringCriteria>>(); }
    TWString name() const override { return "string"; }
};

// "Activity 0 ..." for every tracked class.
std::string liveObjects()
{
    std::ostringstream out;
    out << "Activity " << ownershipLive<IActivity> << ", activity definition " << ownershipLive<IActivityDefinition>
        << ", graph " << ownershipLive<IActivityGraph> << ", graph definition "
        << ownershipLive<IActivityGraphDefinition> << ", decision " << ownershipLive<IDecisionNode> << ", criteria "
        << ownershipLive<IStringCriteria>;
    return out.str();
}

const std::string kNoneLive = "Activity 0, activity definition 0, graph 0, graph definition 0, decision 0, criteria 0";

// A stored graph in the two forms it is kept in.
struct StoredForm {
    const char* name;
    std::vector<std::uint8_t> bytes;

    std::size_t headerLength() const
    {
        Request whole;
        whole.setFromBuffer(bytes.data(), bytes.size());
        return whole.headerLength();
    }
    // The values, without the end marker.
    std::size_t valuesLength() const { return bytes.size() - headerLength() - 4; }
    // The values up to the root's id, the last value (an int: a type byte and four bytes).
    std::size_t bodiesLength() const { return valuesLength() - 5; }
    // The stored form with the values cut after `keep` bytes, then what `more` appends.
    std::vector<std::uint8_t> cut(std::size_t keep, const std::function<void(Request&)>& more = {}) const
    {
        Request request{TWString(), TWString()};
        request.appendEncoded(std::span<const std::uint8_t>(bytes.data() + headerLength(), keep));
        if (more)
            more(request);
        request.finalize(false);
        return request.buffer();
    }
};

class StoredGraphOwnership : public GraphFiles {
protected:
    void SetUp() override
    {
        AGNodeFactory& nodes = AGNodeFactory::instance();
        nodes.RegisterCreator(makeCounted<TrackedNodeCreator<IActivity>>("Activity"));
        nodes.RegisterCreator(makeCounted<TrackedNodeCreator<IActivityGraph>>("AG"));
        nodes.RegisterCreator(makeCounted<TrackedNodeCreator<IDecisionNode>>("Decision"));
        AActivityDefinitionFactory& definitions = AActivityDefinitionFactory::instance();
        definitions.RegisterCreator(makeCounted<TrackedDefinitionCreator<IActivityDefinition>>("A", "Activity"));
        definitions.RegisterCreator(makeCounted<TrackedDefinitionCreator<IActivityGraphDefinition>>("G", "AG"));
        CriteriaFactory::instance().registerCreator(makeCounted<TrackedCriteriaCreator>());
        const CountedPointer<AGNode> entryRoot = entry();
        m_forms.push_back({"entry point", storeAGGraph(entryRoot)});
        releaseAGGraph(entryRoot);
        m_forms.push_back({"graph", storeAGGraph(course())});
        ASSERT_EQ(liveObjects(), kNoneLive) << "the graphs written are gone";
    }
    void TearDown() override { registerGraphKinds(); }

    // An entry point as the service keeps one: start -> "Try" (an activity with a
    // definition) -> "Check", whose rules lead on to a stop or back to "Try".
    static CountedPointer<AGNode> entry()
    {
        auto tryIt = makeCounted<LiveCounted<IActivity>>();
        tryIt->SetName("Try");
        tryIt->SetDefinition(makeCounted<LiveCounted<IActivityDefinition>>(TWString("Try"), TWString("Sums")));
        auto check = makeCounted<LiveCounted<IDecisionNode>>();
        check->SetName("Check");
        tryIt->AddFollower(check);
        auto rules = makeCounted<IAGAdHocAlgorithm>();
        const auto rule = [](std::int32_t id, const char* text, const CountedPointer<AGNode>& follower) {
            return makeCounted<AGDecisionRule>(id, makeCounted<LiveCounted<IStringCriteria>>(TWString(text)),
                                               makeCounted<AGDecisionResult>(follower));
        };
        rules->AddRule(rule(1, "{score} > 5", makeCounted<IJoinNode>(IJoinNode::Stop)));
        rules->AddRule(rule(2, "true", tryIt));
        check->SetRules(rules);
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName("Begin");
        start->AddFollower(tryIt);
        return start;
    }
    // A graph "Course" whose definition has that entry point as its start point.
    static CountedPointer<AGNode> course()
    {
        auto definition = makeCounted<LiveCounted<IActivityGraphDefinition>>(TWString("Course"));
        definition->AddStartPoint(entry());
        auto graph = makeCounted<LiveCounted<IActivityGraph>>();
        graph->SetName("Course");
        graph->TakeDefinition(definition);
        return graph;
    }

    std::vector<StoredForm> m_forms;
};

} // namespace

TEST_F(StoredGraphOwnership, AGraphReadGoesWithItsOwner)
{
    for (const StoredForm& form : m_forms) {
        SCOPED_TRACE(form.name);
        const bool graph = form.name == std::string("graph");
        {
            const CountedPointer<AGNode> root = readStoredAGGraph(form.bytes, false);
            ASSERT_TRUE(root);
            EXPECT_EQ(liveObjects(), graph ? "Activity 1, activity definition 1, graph 1, graph definition 1, "
                                             "decision 1, criteria 2"
                                           : "Activity 1, activity definition 1, graph 0, graph definition 0, "
                                             "decision 1, criteria 2");
            // The loop is whole: the second rule leads back to the activity.
            const CountedPointer<AGNode> start =
                graph ? graphDefinitionOf(root)->FindStartPoint("Begin", true) : root;
            ASSERT_TRUE(start);
            const CountedPointer<AGNode> tryIt = static_cast<IJoinNode&>(*start).GetFollower();
            ASSERT_TRUE(tryIt && tryIt->IsActivity());
            const CountedPointer<AGNode> check = static_cast<IActivity&>(*tryIt).GetFollower();
            ASSERT_TRUE(check && check->IsDecision());
            std::vector<CountedPointer<AGNode>> followers;
            check->GetFollowers(followers);
            ASSERT_EQ(followers.size(), 2u);
            EXPECT_EQ(followers[1].get(), tryIt.get());
            // A graph's definition lets its loops go with it; an entry point's holder does.
            if (!graph)
                releaseAGGraph(root);
        }
        EXPECT_EQ(liveObjects(), kNoneLive);
    }
}

TEST_F(StoredGraphOwnership, WhatAReadMadeAndDidNotHandOverIsFreed)
{
    for (const StoredForm& form : m_forms) {
        SCOPED_TRACE(form.name);
        const std::size_t bodies = form.bodiesLength();
        const struct {
            const char* name;
            std::vector<std::uint8_t> bytes;
            bool throws;
        } cases[] = {
            // Every body read and every rule's follower bound, then the stream ends.
            {"cut before the root id", form.cut(bodies), true},
            {"cut inside the bodies", form.cut(bodies * 2 / 3), true},
            {"no root", form.cut(bodies, [](Request& r) { r << std::int32_t(0); }), false},
            {"a root nobody made", form.cut(bodies, [](Request& r) { r << std::int32_t(99); }), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.throws) {
                EXPECT_THROW(readStoredAGGraph(c.bytes, false), IException);
            } else {
                EXPECT_FALSE(readStoredAGGraph(c.bytes, false));
            }
            EXPECT_EQ(liveObjects(), kNoneLive);
        }
        // Every cut, in steps: none leaves anything alive.
        for (std::size_t keep = 0; keep < form.valuesLength(); keep += 7) {
            try {
                readStoredAGGraph(form.cut(keep), false);
            } catch (const IException&) {
            }
            ASSERT_EQ(liveObjects(), kNoneLive) << "cut after " << keep;
        }
    }
}

TEST_F(StoredGraphOwnership, ARootThatReachesNothingElseLeavesTheRestFreed)
{
    // The root is the stop node the first rule leads to: it has no followers, so the
    // activity, the decision and its rules (and the graph) are nobody's once the read ends.
    for (const StoredForm& form : m_forms) {
        SCOPED_TRACE(form.name);
        std::int32_t stopId = 0;
        {
            ThreadFixupMapGuard guard;
            Request request{TWString(), TWString()};
            IAGStreamRequest::streamIn(request, form.name == std::string("graph") ? course() : entry());
            // The stop's id in the stream; the graph written is let go by its writer here.
            for (const auto& [id, node] : AGNodeFactory::instance().GetThreadIdMap()) {
                if (node && node->GetTypeName() == "stop")
                    stopId = id;
                if (node)
                    node->ClearFollowers();
            }
        }
        ASSERT_NE(stopId, 0);
        const CountedPointer<AGNode> root =
            readStoredAGGraph(form.cut(form.bodiesLength(), [&](Request& r) { r << stopId; }), false);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetTypeName(), "stop");
        EXPECT_EQ(liveObjects(), kNoneLive);
    }
}

