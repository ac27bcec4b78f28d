// Garbage collection over javac-made programs: what is freed, what survives,
// finalizers, requests during a script, a list of a million nodes; and classes
// that leave the loader with their last object and load again from the store.
#include "OvoFixtures.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace OvoTest;

namespace {

// The corpus machine with "track" recording the handles scripts hand it.
class CollectVm : public Vm {
public:
    CollectVm()
    {
        vm.natives().bind(atomOf("Garbage"), atomOf("track"),
                          [this](NativeInterface&, std::int32_t* args, ObjectEntry**) {
                              tracked.push_back(args[0]);
                              return args;
                          });
    }
    bool alive(std::int32_t handle) const { return vm.entryOf(handle) != nullptr; }
    int statics(const std::string& method) { return call("Garbage", method).toInt(); }

    std::vector<std::int32_t> tracked;
};

std::size_t linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : log.lines())
        n += line.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST(Collection, WhatNoRootReachesIsFreedAndWhatAStaticHoldsSurvives)
{
    CollectVm v;
    v.call("Garbage", "local");
    v.call("Garbage", "keep");
    ASSERT_EQ(v.tracked.size(), 2u);
    const std::int32_t local = v.tracked[0], kept = v.tracked[1];
    EXPECT_TRUE(v.alive(local));
    EXPECT_TRUE(v.vm.allocationFlag());
    v.vm.collectGarbage();
    EXPECT_FALSE(v.alive(local));
    EXPECT_TRUE(v.alive(kept));
    EXPECT_FALSE(v.vm.allocationFlag());
    EXPECT_EQ(v.statics("finalizedSoFar"), 1);

    // Nothing allocated since: nothing is collected, even what became unreachable.
    v.call("Garbage", "release");
    const std::uint32_t live = v.vm.liveObjects();
    EXPECT_FALSE(v.vm.allocationFlag());
    v.vm.collectGarbage();
    EXPECT_EQ(v.vm.liveObjects(), live);
    EXPECT_TRUE(v.alive(kept));
    v.vm.newArray(1, JType::Int);
    v.vm.collectGarbage();
    EXPECT_FALSE(v.alive(kept));
}

TEST(Collection, MarkingFollowsSuperClassFieldsAndReferenceArrays)
{
    CollectVm v;
    v.call("Garbage", "structure");
    ASSERT_EQ(v.tracked.size(), 4u);
    v.vm.collectGarbage();
    for (std::int32_t h : v.tracked)
        EXPECT_TRUE(v.alive(h)) << h;
    v.call("Garbage", "release");
    v.vm.newArray(1, JType::Int);
    v.vm.collectGarbage();
    for (std::int32_t h : v.tracked)
        EXPECT_FALSE(v.alive(h)) << h;
}

TEST(Collection, ACycleIsFreedAfterBothFinalizersRanSeeingEachOther)
{
    CollectVm v;
    v.call("Garbage", "cycle");
    ASSERT_EQ(v.tracked.size(), 2u);
    v.vm.collectGarbage();
    EXPECT_FALSE(v.alive(v.tracked[0]));
    EXPECT_FALSE(v.alive(v.tracked[1]));
    EXPECT_EQ(v.statics("finalizedSoFar"), 2);
    // Each finalizer read its partner's id: neither was freed before both ran.
    EXPECT_EQ(v.statics("partnersSoFar"), 30);
}

TEST(Collection, ARequestWhileAScriptRunsDoesNothing)
{
    CollectVm v;
    bool aliveInside = false;
    std::uint32_t depthInside = 0;
    v.vm.natives().bind(atomOf("Garbage"), atomOf("collect"),
                        [&](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
                            ni.interpreter().collectGarbage();
                            aliveInside = v.alive(v.tracked.at(0));
                            depthInside = ni.interpreter().frameDepth();
                            return args;
                        });
    v.call("Garbage", "duringScript");
    EXPECT_GT(depthInside, 0u);
    EXPECT_TRUE(aliveInside);
    EXPECT_TRUE(v.vm.allocationFlag());
    v.vm.collectGarbage();
    EXPECT_FALSE(v.alive(v.tracked[0]));
}

TEST(Collection, AFinalizerThatFailsIsAScriptErrorAndItsObjectIsFreed)
{
    CollectVm v;
    const std::uint32_t before = v.vm.liveObjects();
    v.call("Garbage", "faulty");
    TWTest::LogCapture log;
    const std::uint64_t errors = Interpreter::errorCount();
    v.vm.collectGarbage();
    EXPECT_EQ(Interpreter::errorCount(), errors + 1);
    EXPECT_EQ(linesWith(*log, "Array out of bounds\nCallStack:\n Faulty.finalize"), 1u);
    // The Faulty object went; the array its finalizer made is not swept with it.
    EXPECT_EQ(v.vm.liveObjects(), before + 1);
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}

TEST(Collection, AListOfAMillionNodesIsMarkedWithoutRecursionAndFreed)
{
    constexpr int n = 1000000;
    CollectVm v;
    EXPECT_EQ(v.call("Garbage", "longList", {n}), IVariant(n));
    const std::uint32_t live = v.vm.liveObjects();
    EXPECT_GE(live, static_cast<std::uint32_t>(n));
    // Held by a static: the whole chain is marked.
    v.vm.collectGarbage();
    EXPECT_EQ(v.vm.liveObjects(), live);
    v.call("Garbage", "dropList");
    v.vm.newArray(1, JType::Int);
    v.vm.collectGarbage();
    EXPECT_LE(v.vm.liveObjects(), live - n + 1);
}

TEST(Collection, EntryPointsCollectWhenTheirWorkIsDone)
{
    CollectVm v;
    const std::int32_t script = v.vm.createClassRef(atomOf("SceneScript"), true, 1, {});
    ASSERT_GT(script, 0);
    v.call("Garbage", "local");
    v.vm.registerSceneGraphObject(script, atomOf("Lesson"));
    v.vm.broadcastOnSceneLoaded(atomOf("Lesson"), 1);
    // The broadcast ends with a collection; the pin keeps the script object.
    EXPECT_FALSE(v.alive(v.tracked[0]));
    EXPECT_TRUE(v.alive(script));
    EXPECT_EQ(v.field(script, "loads"), 1);
}

// A scene script class, the helper only it uses, and their objects: gone with
// the last object's pin; asked for again, they load from the store as it is now.
TEST(Collection, ClassesLeaveWithTheirLastObjectAndLoadAgainFromTheStore)
{
    Vm v;
    const std::int32_t first = v.vm.createClassRef(atomOf("Dropper"), true, 9, {});
    ASSERT_GT(first, 0);
    EXPECT_EQ(v.field(first, "value"), 7);
    EXPECT_TRUE(v.vm.loader().find(atomOf("DropHelper")));
    v.call("Dropper", "setMarker", {55});
    EXPECT_EQ(v.call("Dropper", "getMarker"), IVariant(55));
    // Another scene's script object keeps its class; garbage keeps nothing.
    const std::int32_t other = v.vm.createClassRef(atomOf("SceneScript"), true, 0, {});
    ASSERT_GT(other, 0);
    v.cls("Counter");
    const std::int32_t garbage = v.vm.newObject(atomOf("Counter"), false, 0);
    ASSERT_GT(garbage, 0);

    v.vm.releaseClassRef(first);
    EXPECT_FALSE(v.vm.entryOf(first));
    EXPECT_FALSE(v.vm.loader().find(atomOf("Dropper")));
    EXPECT_FALSE(v.vm.loader().find(atomOf("DropHelper")));
    EXPECT_TRUE(v.vm.loader().find(atomOf("ovo.lang.String")));
    EXPECT_TRUE(v.vm.loader().find(atomOf("ovo.lang.Object")));
    EXPECT_EQ(v.vm.loader().stringClass(), v.vm.loader().find(atomOf("ovo.lang.String")));
    EXPECT_TRUE(v.vm.entryOf(other));
    EXPECT_TRUE(v.vm.loader().find(atomOf("SceneScript")));
    EXPECT_FALSE(v.vm.entryOf(garbage));
    EXPECT_FALSE(v.vm.loader().find(atomOf("Counter")));

    // Loaded again: its static initialiser runs again.
    const std::int32_t second = v.vm.createClassRef(atomOf("Dropper"), true, 9, {});
    ASSERT_GT(second, 0);
    EXPECT_EQ(v.field(second, "value"), 7);
    EXPECT_EQ(v.call("Dropper", "getMarker"), IVariant(1));
    v.vm.releaseClassRef(second);

    // A newer copy in the store is what the next load reads.
    ClassFileWriter w;
    w.named("Dropper");
    const std::uint32_t value = w.fieldRef("value", 0, "I");
    w.fieldAt(0, value, JType::Int);
    w.method(0x1, "<init>", "(I)V", 2, 2, bytesOf({0x2A, 0x10, 42, 0xB5, 0, static_cast<int>(value), 0xB1}));
    v.store.putClass("Dropper", w.bytes(), 2);
    const std::int32_t third = v.vm.createClassRef(atomOf("Dropper"), true, 9, {});
    ASSERT_GT(third, 0);
    EXPECT_EQ(v.field(third, "value"), 42);
}
