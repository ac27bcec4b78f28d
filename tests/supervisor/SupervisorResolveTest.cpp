#include "SupervisorTestSupport.h"

#include "activity/DeferralWork.h"
#include "services/IAdmin.h"

namespace SupervisorTest {

using ActivityPath = SupervisorFixture;

// Every graph on a resolved path lends its aliases to the data it is given; the
// target does not, and a path that fails lends nothing.
TEST_F(ActivityPath, ResolveWithValuesAppliesTheGraphsOfThePath)
{
    const auto alias = [](const CountedPointer<AGNode>& node, const char* name) {
        dynamic_cast<MAssetAware&>(*node).AddAlias(name, IDataLocation::parse(std::string("Lesson.") + name + "@T"));
    };
    auto innerDef = makeGraphDefinition("InnerDef");
    auto target = activity("A");
    alias(target, "fromA");
    addStart(*innerDef, "s", target);
    auto g2 = makeGraph("G2", innerDef);
    alias(g2, "fromG2");
    auto outerDef = makeGraphDefinition("OuterDef");
    addStart(*outerDef, "s", g2);
    auto g1 = makeGraph("G1", outerDef);
    alias(g1, "fromG1");
    auto later = makeGraph("Later", makeStub("LaterDef", 4712));
    alias(later, "fromLater");
    auto top = activity("Top");
    auto link = makeJoin(IJoinNode::Link, "l");
    top->AddFollower(link);
    link->AddFollower(g1);
    g1->AddFollower(later);
    auto sup = loadedWith(top);

    struct Case {
        const char* path;
        bool resolves;
        const char* node;
        std::vector<std::string> aliased;
    };
    const Case cases[] = {
        {"G1.G2.A", true, "A", {"fromG1", "fromG2"}},
        {"G1.G2", true, "G2", {"fromG1"}},
        {"Top", true, "Top", {}},
        {"G1.X.A", false, nullptr, {}},
        {"Later.A", false, nullptr, {}},
        {"", false, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AGData data(kGraphUser);
        AGNodeList downloads;
        CountedPointer<AGNode> node = top;
        EXPECT_EQ(sup->ResolveWithValues(c.path, data, downloads, node), c.resolves);
        // A path names its node through a start join leading to it.
        const auto* start = dynamic_cast<const IJoinNode*>(node.get());
        EXPECT_EQ(start && start->GetFollower() ? start->GetFollower()->GetName().std() : std::string(),
                  c.node ? c.node : "");
        std::vector<std::string> aliased;
        for (const char* name : {"fromA", "fromG1", "fromG2", "fromLater", "fromTop"})
            if (data.GetAlias(name))
                aliased.push_back(name);
        EXPECT_EQ(aliased, c.aliased);
        EXPECT_TRUE(downloads.empty());
    }
    // The deferred graph was only asked for, not loaded on the caller's thread.
    auto* laterDef = dynamic_cast<IActivityGraphDefinition*>(later->GetDefinition().get());
    ASSERT_NE(laterDef, nullptr);
    EXPECT_TRUE(laterDef->IsDeferred());
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
}

using SupervisorRegistry = SupervisorFixture;

// What nodes reach as the current supervisor: with nobody logged in the login's
// "Not logged in" comes through, also out of an action that completes itself.
TEST_F(SupervisorRegistry, NodesMeetNotLoggedInThroughTheCurrentSupervisor)
{
    IAdmin::instance().reset();
    auto sup = supervisor();
    EXPECT_EQ(agSupervisorOf(kGraphUser).get(), static_cast<IAGSupervisor*>(sup.get()));
    try {
        agCurrentSupervisor();
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), IAdmin::NotLoggedIn);
    }
    const CountedPointer<AGAction> done = AGActionRegistry::create("null");
    EXPECT_THROW(done->Execute(makeActivity("A")), IException);
}

} // namespace SupervisorTest
