// Numeric animators and the scene's animator list: the delay counted from the
// first update, values written through the node's property, the reference held
// until the finish, the finish notification, kills by id, owner and node, and
// the scene updating its list with its own clock.
#include "BehaviourDoubles.h"
#include "support/TestClocks.h"
#include "visuals/NumericAnimator.h"

#include <gtest/gtest.h>

namespace {

using namespace TW;
using namespace BehaviourTest;

NameAtom locX()
{
    return NameAtomTable::intern("Joint.Location.X");
}

// Keeps what bubbles up to it: "<name> <number> <interrupted> <sender>".
class Owner : public MGroup {
public:
    explicit Owner(const char* name = "Owner") : MGroup(name) { }
    void BubbleNotification(SceneNotification& n) override
    {
        heard.push_back(n.name.text() + " " + std::to_string(n.count) + " " + (n.data.toBool() ? "1" : "0") + " " +
                        (n.sender ? n.sender->name().text() : "-"));
    }
    std::vector<std::string> heard;
};

// An owner holding an actor that is animated.
struct Animated {
    Animated() { owner.AddChild(actor = new Actor("A", 0, 0, 10, 10)); }
    std::unique_ptr<NumericAnimator> make(std::int32_t id, float from, float to, float duration, float delay = 0.0f,
                                          ISceneGNode* by = nullptr)
    {
        return std::make_unique<NumericAnimator>(id, actor, locX(), from, to, duration, delay, by ? by : &owner, 2);
    }
    Owner owner;
    Actor* actor = nullptr;
};

TEST(NumericAnimator, WaitsForItsDelayFromTheFirstUpdateThenWritesTheRamp)
{
    Animated a;
    AnimatorList list;
    list.add(a.make(5, 0.0f, 100.0f, 2.0f, 1.0f));
    const std::pair<float, float> steps[] = {{5.0f, 0.0f}, {5.5f, 0.0f},  {5.999f, 0.0f},
                                             {6.0f, 0.0f}, {6.5f, 25.0f}, {7.0f, 50.0f}};
    a.actor->setPosition(-1.0f, 0.0f);
    for (const auto& [now, x] : steps) {
        list.updateAll(now);
        // Nothing is written before the delay is over.
        EXPECT_FLOAT_EQ(a.actor->at().x, now < 6.0f ? -1.0f : x) << now;
    }
    EXPECT_EQ(a.actor->referenceCount(), 1);
    EXPECT_TRUE(a.owner.heard.empty());
    // The update that completes it writes the end value, finishes it and deletes it.
    list.updateAll(8.5f);
    EXPECT_FLOAT_EQ(a.actor->at().x, 100.0f);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(a.actor->referenceCount(), 0);
    EXPECT_EQ(a.owner.heard, std::vector<std::string>{"_animator_finished 5 0 A"});
}

TEST(NumericAnimator, IdZeroSendsNothingAndTheNodeIsTheOwnerWhenNoneIsGiven)
{
    Animated a;
    AnimatorList list;
    list.add(std::make_unique<NumericAnimator>(0, a.actor, locX(), 0.0f, 4.0f, 0.5f, 0.0f, nullptr, 0));
    auto mine = std::make_unique<NumericAnimator>(3, a.actor, locX(), 0.0f, 4.0f, 0.5f, 0.0f, nullptr, 0);
    EXPECT_EQ(mine->getOwner(), a.actor);
    EXPECT_TRUE(mine->animates(a.actor));
    EXPECT_FALSE(mine->animates(&a.owner));
    list.updateAll(1.0f);
    list.updateAll(2.0f);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(a.owner.heard.empty());
}

TEST(NumericAnimator, MadeOnlyForANodeInsideAScene)
{
    SceneTest::DrivenClocks clocks;
    IScene scene("S");
    auto* inScene = new Actor("In", 0, 0, 5, 5);
    scene.AddChild(inScene);
    MGroup loose("Loose");
    auto* outside = new Actor("Out", 0, 0, 5, 5);
    loose.AddChild(outside);
    EXPECT_EQ(addNumericAnimator(outside, locX(), 0, 1, 1, 2, 1, 0, nullptr), nullptr);
    EXPECT_EQ(outside->referenceCount(), 0);
    EXPECT_EQ(addNumericAnimator(inScene, locX(), 0, 1, 1, 2, 1, 0, nullptr), &scene);
    EXPECT_EQ(scene.animatorCount(), 1u);
    EXPECT_FALSE(killAnimatorsWithId(&loose, 1, false));
    EXPECT_TRUE(killAnimatorsWithId(&scene, 1, false));
    EXPECT_FALSE(killAnimatorsWithOwner(&scene, inScene, false)); // finished already
}

TEST(AnimatorList, KillsByIdAndOwnerWithAndWithoutJump)
{
    struct Case {
        const char* what;
        bool byOwner;
        bool jump;
        float x; // the property after the kill
        const char* heard;
    };
    const Case cases[] = {
        {"id, jump", false, true, 100.0f, "_animator_finished 9 1 A"},
        {"id, no jump", false, false, 25.0f, "_animator_finished 9 1 A"},
        {"owner, jump", true, true, 100.0f, "_animator_finished 9 1 A"},
        {"owner, no jump", true, false, 25.0f, "_animator_finished 9 1 A"},
    };
    for (const Case& c : cases) {
        Animated a;
        Owner other("Other");
        AnimatorList list;
        list.add(a.make(9, 0.0f, 100.0f, 2.0f));
        list.add(std::make_unique<NumericAnimator>(4, a.actor, NameAtomTable::intern("Joint.Location.Y"), 0.0f, 50.0f,
                                                   2.0f, 0.0f, &other, 2));
        list.updateAll(1.0f);
        list.updateAll(1.5f);
        const bool killed = c.byOwner ? list.killWithOwner(&a.owner, c.jump) : list.killWithId(9, c.jump);
        EXPECT_TRUE(killed) << c.what;
        EXPECT_FLOAT_EQ(a.actor->at().x, c.x) << c.what;
        EXPECT_EQ(a.owner.heard, std::vector<std::string>{c.heard}) << c.what;
        // A second kill finds nothing; the entry goes at the next update.
        EXPECT_FALSE(c.byOwner ? list.killWithOwner(&a.owner, c.jump) : list.killWithId(9, c.jump)) << c.what;
        EXPECT_EQ(list.size(), 2u);
        list.updateAll(1.6f);
        EXPECT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(a.actor->referenceCount(), 1) << c.what;
        EXPECT_TRUE(other.heard.empty());
    }
}

TEST(AnimatorKill, AnAnimatorThatCompletedIsNotKilledAgain)
{
    // An animator whose finish notification kills its own id: it is already
    // flagged, so nothing happens twice.
    class Killer : public Owner {
    public:
        void BubbleNotification(SceneNotification& n) override
        {
            Owner::BubbleNotification(n);
            killedAgain = list->killWithId(n.count, true);
        }
        AnimatorList* list = nullptr;
        bool killedAgain = true;
    };
    Killer owner;
    auto* actor = new Actor("A", 0, 0, 4, 4);
    owner.AddChild(actor);
    AnimatorList list;
    owner.list = &list;
    list.add(std::make_unique<NumericAnimator>(6, actor, locX(), 0.0f, 10.0f, 0.5f, 0.0f, &owner, 0));
    list.updateAll(1.0f);
    list.updateAll(2.0f);
    EXPECT_EQ(owner.heard, std::vector<std::string>{"_animator_finished 6 0 A"});
    EXPECT_FALSE(owner.killedAgain);
    EXPECT_EQ(list.size(), 0u);
}

TEST(AnimatorKill, TheSceneRunsItsListOnItsClockAndClearsItWithoutFinishing)
{
    SceneTest::DrivenClocks clocks;
    const std::uint32_t base = clocks.appMs;
    auto* scene = new IScene("S");
    auto* actor = new Actor("A", 0, 0, 4, 4);
    scene->AddChild(actor);
    // Scene time in ms: the scene's clock starts one millisecond before the application clock.
    auto at = [&](std::uint32_t ms) { scene->CheckInactivity(base + ms - 1); };
    actor->setPosition(-1.0f, 0.0f);
    ASSERT_TRUE(addNumericAnimator(actor, locX(), 0.0f, 100.0f, 2.0f, 2, 0, 1.0f, nullptr));
    at(5000);
    EXPECT_FLOAT_EQ(actor->at().x, -1.0f);
    at(6000);
    EXPECT_FLOAT_EQ(actor->at().x, 0.0f);
    at(6500);
    EXPECT_FLOAT_EQ(actor->at().x, 25.0f);
    EXPECT_EQ(actor->referenceCount(), 1);
    // A node that leaves the scene has its animators killed; they go at the next update.
    ASSERT_TRUE(addNumericAnimator(actor, NameAtomTable::intern("Joint.Location.Y"), 0, 9, 1, 2, 0, 0, nullptr));
    scene->forgetNode(actor);
    EXPECT_EQ(actor->referenceCount(), 0);
    EXPECT_EQ(scene->animatorCount(), 2u);
    at(6600);
    EXPECT_EQ(scene->animatorCount(), 0u);
    EXPECT_FLOAT_EQ(actor->at().x, 25.0f);
    // Destruction deletes what is left without finishing: the reference stays.
    ASSERT_TRUE(addNumericAnimator(actor, locX(), 0, 9, 1, 2, 0, 0, nullptr));
    EXPECT_EQ(actor->referenceCount(), 1);
    scene->RemoveChild(actor, false);
    delete scene;
    EXPECT_EQ(actor->referenceCount(), 1);
    delete actor;
}

} // namespace

namespace {

TEST(AnimatorList, ClearedFromAFinishNotificationItDeletesNothingUnderTheRunningAnimator)
{
    class Clearing : public Owner {
    public:
        void BubbleNotification(SceneNotification& n) override
        {
            Owner::BubbleNotification(n);
            list->clear(false);
        }
        AnimatorList* list = nullptr;
    };
    Clearing owner;
    auto* actor = new Actor("A", 0, 0, 4, 4);
    owner.AddChild(actor);
    AnimatorList list;
    owner.list = &list;
    list.add(std::make_unique<NumericAnimator>(1, actor, locX(), 0.0f, 10.0f, 0.5f, 0.0f, &owner, 0));
    list.add(std::make_unique<NumericAnimator>(2, actor, locX(), 0.0f, 10.0f, 9.0f, 0.0f, &owner, 0));
    list.updateAll(1.0f);
    list.updateAll(2.0f); // the first completes; its notification empties the list
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(owner.heard, std::vector<std::string>{"_animator_finished 1 0 A"});
    // The one dropped unfinished keeps its reference, as on a scene's deactivation.
    EXPECT_EQ(actor->referenceCount(), 1);
    list.add(std::make_unique<NumericAnimator>(3, actor, locX(), 0.0f, 10.0f, 9.0f, 0.0f, &owner, 0));
    EXPECT_TRUE(list.killWithId(3, true)); // a kill's notification clears it as well
    EXPECT_EQ(owner.heard.back(), "_animator_finished 3 1 A");
    list.updateAll(3.0f);
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
