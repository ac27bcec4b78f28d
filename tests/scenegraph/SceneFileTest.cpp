// Scene files written by scene_file.py: the scene's fields after the scene
// graph's, read, dumped and written back byte for byte, the update strategy
// missing from older files; the scene's properties and copies.
#include "foundation/ScopedInstall.h"
#include "SceneDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// The factory is set before the bytes are read. The scene gets only its address, so callers
// declare the world that holds it first and it outlives the scene.
std::unique_ptr<IScene> readScene(const FileFixture& fixture, ISceneGraphFactory& factory)
{
    auto scene = std::make_unique<IScene>(fixture.name.c_str());
    scene->setFactory(&factory);
    readFixtureInto(*scene, fixture);
    return scene;
}

// Stands in as the graphics system for as long as it lives and notes the calls it gets, so a test
// can tell a switch that happened from one that did not.
class TestGraphics : public ISceneGraphicsSystem {
public:
    bool paletteMode() const override { return palette; }
    void installDefaultPalette() override { calls.push_back("palette"); }
    void setUpdateStrategy(std::int32_t code) override { calls.push_back("strategy " + std::to_string(code)); }
    bool palette = false;
    std::vector<std::string> calls;

private:
    // Declared last on purpose: members are built in order and destroyed in reverse, so calls
    // exists before the system is installed and is still there when the install ends.
    ScopedInstall<ISceneGraphicsSystem*> m_install{&setSceneGraphicsSystem, this};
};

} // namespace

TEST(SceneFile, FixturesReadAsTheScriptDescribesThemAndWriteBackTheirBytes)
{
    GraphWorld w;
    struct Case {
        const char* name;
        std::int32_t inactivity;
        std::int32_t strategy;
    };
    // Before 0x90020 no strategy is stored: it reads as 0 and is written from then on.
    for (const Case c : {Case{"scene-lesson", 10000, 2}, Case{"scene-lesson-90020", 70000, 2},
                         Case{"scene-lesson-9001f", 300, 0}}) {
        SCOPED_TRACE(c.name);
        const FileFixture& fixture = fileFixture(c.name);
        auto scene = readScene(fixture, w.factory);
        // The version comes from bytes 4 to 7 of the fixture, high byte first, because dumpScene
        // adds the global node lines only from the format that has that table.
        EXPECT_EQ(dumpScene(*scene, formatOf(fixture.bytes)), fixture.dump);
        EXPECT_EQ(scene->inactivityTimeout(), c.inactivity);
        EXPECT_EQ(scene->preferredUpdateStrategy(), c.strategy);
        // The envelope is let go after a read and after a write.
        EXPECT_EQ(scene->keyAssetFile(), nullptr);
        // An assertion, not an expectation: the dereference below needs the bytes to be there.
        ASSERT_TRUE(fixture.rewrite);
        const std::string bytes = written(*scene);
        EXPECT_EQ(scene->keyAssetFile(), nullptr);
        // Compared as hex so that a mismatch prints readably.
        EXPECT_EQ(TWTest::hexOf(bytes), TWTest::hexOf(*fixture.rewrite));
    }
}

TEST(SceneFile, ATruncatedSceneFieldFailsTheReadAndLeavesTheSceneEmpty)
{
    GraphWorld w;
    const FileFixture& fixture = fileFixture("scene-lesson");
    // Without the strategy byte, and without the timeout's last bytes.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}}) {
        IScene scene("Lesson");
        scene.setFactory(&w.factory);
        MemStorage in(fixture.bytes.substr(0, fixture.bytes.size() - cut), false);
        EXPECT_THROW(scene.readFile(in), IException) << cut;
        // The scene's own fields follow the graph's, so the read breaks off after nodes have been
        // read. Zero children and an empty node table show that those are dropped again.
        EXPECT_EQ(scene.childCount(), 0);
        EXPECT_TRUE(scene.nodes().empty());
        EXPECT_EQ(scene.keyAssetFile(), nullptr);
    }
}

TEST(SceneFile, PropertiesOfTheScene)
{
    GraphWorld w;
    auto scene = readScene(fileFixture("scene-lesson"), w.factory);
    // Reads one property as a list of texts, one for each value, and checks that the returned
    // count agrees with the list. StageSize gives two entries, width and then height.
    auto get = [&](std::uint32_t id) {
        PropertyValueList values;
        const int n = scene->GetProperty(prop(id), values);
        std::vector<std::string> out;
        for (const PropertyValue& v : values)
            out.push_back(v.value.toString());
        EXPECT_EQ(n, static_cast<int>(out.size()));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(get(PropId::InactivityTimeout), V{"10000"});
    EXPECT_EQ(get(PropId::Version), V{"9"});
    EXPECT_EQ(get(PropId::Extends), V{""});
    EXPECT_EQ(get(PropId::PreferredUpdateStrategy), V{"2"});
    EXPECT_EQ(get(PropId::StageSize), (V{"1280", "720"}));
    EXPECT_EQ(get(PropId::StageWidth), V{"1280"});
    EXPECT_EQ(get(PropId::StageHeight), V{"720"});
    // Everything else is the group's.
    EXPECT_EQ(get(PropId::MaxChildren), V{"1000"});

    // StageSize takes two values; Extends is consumed; then the timeout.
    PropertyValueList list;
    list.add(prop(PropId::StageSize), IVariant(1024));
    list.add(continuationDescriptor(), IVariant(768));
    list.add(prop(PropId::Extends), IVariant(TWString("com.tarnwick.Base")));
    list.add(prop(PropId::InactivityTimeout), IVariant(5000));
    PropertyValueIter cursor = list.begin();
    // SetProperty takes one property from the cursor on and moves the cursor past what it took:
    // the size and its continuation make 2, which leaves the cursor at Extends.
    EXPECT_EQ(scene->SetProperty(cursor, list.end()), 2);
    EXPECT_EQ(cursor - list.begin(), 2);
    // applyValues starts from the front of the list again, so the size is set a second time with
    // the same numbers before the rest is taken.
    EXPECT_TRUE(scene->applyValues(list));
    EXPECT_EQ(scene->stageWidth(), 1024);
    EXPECT_EQ(scene->stageHeight(), 768);
    EXPECT_EQ(scene->inactivityTimeout(), 5000);
    // Extends was accepted above without failing the list, yet it still reads back empty.
    EXPECT_EQ(get(PropId::Extends), V{""});
    // Width and Height change one side; the Version is not settable.
    PropertyValueList sides;
    sides.add(prop(PropId::StageWidth), IVariant(640));
    sides.add(prop(PropId::StageHeight), IVariant(480));
    EXPECT_TRUE(scene->applyValues(sides));
    EXPECT_EQ(scene->stageWidth(), 640);
    EXPECT_EQ(scene->stageHeight(), 480);
    PropertyValueList version;
    version.add(prop(PropId::Version), IVariant(12));
    EXPECT_FALSE(scene->applyValues(version));
    EXPECT_EQ(scene->revision(), 9);
    // A StageSize with one value only takes nothing.
    PropertyValueList half;
    half.add(prop(PropId::StageSize), IVariant(10));
    cursor = half.begin();
    EXPECT_EQ(scene->SetProperty(cursor, half.end()), 0);
    // The width stays 640 and does not become 10: an incomplete pair must not be half applied.
    EXPECT_EQ(scene->stageWidth(), 640);
}

TEST(SceneFile, PropertiesByNameTakeTheScenesTableFirstThenTheGroups)
{
    GraphWorld w;
    auto scene = readScene(fileFixture("scene-lesson"), w.factory);
    // Asked for a name of the scene's table only: the group's are not added.
    VDictionary own{{"InactivityTimeout", IVariant()}, {"MaxChildren", IVariant()}};
    // The keys are the question and the values the answer. One hit in the scene's table is enough
    // to keep the group's table out, so MaxChildren stays null although the group knows it.
    scene->GetPropertiesByName(own, false);
    EXPECT_EQ(own["InactivityTimeout"].toInt(), 10000);
    EXPECT_TRUE(own["MaxChildren"].isNull());
    // Nothing of the scene's table asked for: the group's answers.
    VDictionary group{{"MaxChildren", IVariant()}};
    scene->GetPropertiesByName(group, false);
    EXPECT_EQ(group["MaxChildren"].toInt(), 1000);
    // Everything: both tables.
    VDictionary all;
    // With true the dictionary may start empty; the names are filled in along with the values.
    scene->GetPropertiesByName(all, true);
    EXPECT_EQ(all["StageSize.Width"].toInt(), 1280);
    EXPECT_EQ(all["StageSize.Height"].toInt(), 720);
    EXPECT_EQ(all["PreferredUpdateStrategy"].toInt(), 2);
    EXPECT_EQ(all["MaxChildren"].toInt(), 1000);

    scene->SetPropertiesByName(VDictionary{{"InactivityTimeout", IVariant(2500)}});
    EXPECT_EQ(scene->inactivityTimeout(), 2500);
    // MaxChildren is not in the scene's table, so this shows that a write also reaches the
    // group's.
    scene->SetPropertiesByName(VDictionary{{"MaxChildren", IVariant(50)}});
    EXPECT_EQ(scene->maxChildren(), 50);
}

TEST(SceneFile, TheDesktopSceneSwitchesTheUpdateStrategyItPrefers)
{
    GraphWorld w;
    TestGraphics graphics;
    auto scene = readScene(fileFixture("scene-lesson"), w.factory);
    // The value is stored even though nothing is switched, which is why the same 4 counts as
    // unchanged further down.
    scene->setPreferredUpdateStrategy(4);
    EXPECT_TRUE(graphics.calls.empty()); // not the desktop scene
    w.runtime.desktop = scene.get();
    scene->setPreferredUpdateStrategy(4); // unchanged
    EXPECT_TRUE(graphics.calls.empty());
    PropertyValueList list;
    list.add(prop(PropId::PreferredUpdateStrategy), IVariant(1));
    EXPECT_TRUE(scene->applyValues(list));
    // One call only, with the new code: the two earlier settings of 4 left nothing behind.
    EXPECT_EQ(graphics.calls, std::vector<std::string>{"strategy 1"});
    EXPECT_EQ(scene->preferredUpdateStrategy(), 1);
    // The scene is destroyed before the world, so the runtime must not go on pointing at it.
    w.runtime.desktop = nullptr;
}

TEST(SceneFile, CopiesKeepTheFieldsButNotTheManagerScriptOrMouse)
{
    GraphWorld w;
    auto scene = readScene(fileFixture("scene-lesson"), w.factory);
    // The manager, mode, mouse and script class are all given values other than their defaults
    // first; otherwise the null and zero checks on the copy would prove nothing.
    scene->takeManager(&w.factory);
    scene->SetSceneMode(1);
    scene->installMouse(scene->findNode(6));
    ASSERT_TRUE(scene->createOvoClassRef());
    ASSERT_NE(scene->scriptClass(), 0);
    // Clone hands back a raw pointer that the caller owns. The unique_ptr keeps it, and copy below
    // is only a typed view of the same node.
    std::unique_ptr<ISceneGNode> node(scene->Clone());
    auto* copy = dynamic_cast<IScene*>(node.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetClassID(), NodeClassId::IScene);
    EXPECT_EQ(copy->inactivityTimeout(), 10000);
    EXPECT_EQ(copy->preferredUpdateStrategy(), 2);
    EXPECT_EQ(copy->stageWidth(), 1280);
    EXPECT_EQ(copy->manager(), nullptr);
    EXPECT_EQ(copy->scriptClass(), 0);
    EXPECT_EQ(copy->mouseComponent(), nullptr);
    EXPECT_EQ(copy->sceneMode(), 0);
    EXPECT_EQ(copy->events().capacity(), 20u);
    // The children are cloned with it.
    EXPECT_EQ(copy->childCount(), scene->childCount());
    // A different address at the same place shows that the child was cloned, not shared with the
    // original.
    EXPECT_NE(copy->GetChild(0), scene->GetChild(0));
}

// The queue is bounded: pushes 1 to 20 succeed and the 21st returns false, leaving the 20 queued
// events alone. Events come out oldest first, so the pop gives a Move.
TEST(SceneFile, TheEventQueueHoldsTwentyEvents)
{
    IScene scene;
    EXPECT_EQ(scene.name().text(), "Scene");
    IEventQueue& q = scene.events();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(q.push(std::make_unique<IEvent>(EventKind::Move)));
    EXPECT_FALSE(q.push(std::make_unique<IEvent>(EventKind::ButtonDown)));
    EXPECT_EQ(q.size(), 20u);
    IEventQueue copy(q);
    EXPECT_EQ(copy.size(), 20u);
    EXPECT_EQ(q.pop()->kind(), EventKind::Move);
    EXPECT_EQ(q.size(), 19u);
    // The copy has events of its own: popping from the original brings that to 19 and leaves the
    // copy at 20.
    EXPECT_EQ(copy.size(), 20u);
}
