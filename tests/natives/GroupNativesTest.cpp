// Group, actor, component and asset-bag natives on trees made here: group edits
// inside a managed scene graph are undone and redone through the commands its
// manager ran.
#include "../ui/ComponentPixels.h"
#include "NativeTestSupport.h"
#include "scenegraph/CommandTestDoubles.h"
#include "scenegraph/SceneServices.h"
#include "support/TestRuntime.h"
#include "ovo/JObject.h"
#include "scenegraph/IAssetBag.h"
#include "ui/UIScreenComponent.h"

namespace NativesTest {
namespace {

using SceneTest::ManagedGraph;

// Keeps every command its processor ran: executing a done command again undoes it.
class KeepingMgr : public ISGMgr {
public:
    using ISGMgr::ISGMgr;
    // Destroys the commands while the manager's base part still exists.
    ~KeepingMgr() override { kept.clear(); }
    // Takes ownership whatever the flag says, so that a test can execute the command again after
    // the edit is over.
    void dispose(std::unique_ptr<ACommand> command, bool) override { kept.push_back(std::move(command)); }
    // In the order they were run, so back() is the command of the latest edit.
    std::vector<std::unique_ptr<ACommand>> kept;
};

// Records the group a removal announced and the children it still had then.
class MouseRuntime : public SceneTest::TestRuntime {
public:
    void releaseMouseTarget(ISceneGNode* component) override
    {
        // Each call overwrites the one before, so a test sees just the last announcement. The
        // pointer is kept for comparison only.
        released = component;
        // Counted at the moment of the call, since the removal may empty the group right after; -1
        // stands for null or a node that is no group.
        childrenThen = component && component->asGroup() ? component->asGroup()->childCount() : -1;
    }
    ISceneGNode* released = nullptr;
    std::int32_t childrenThen = -1;
};

// Gives the names in child order, so one string comparison checks both membership and position. An
// empty group gives "".
std::string childNames(const MGroup* g)
{
    std::string out;
    for (ISceneGNode* c : g->children())
        out += (out.empty() ? "" : ",") + std::string(c->name().text());
    return out;
}

// Builds a graph whose contents group holds G with A, B and C, and Spare with D. The children are
// added directly on the groups and leave no command behind; tests count on kept being empty at the
// start. The mouse double is installed last, and the destructor puts the former runtime back
// before the double is destroyed.
struct GroupWorld {
    GroupWorld()
    {
        manager->SetSceneGraph(graph);
        graph->contentsGroup()->AddChild(g);
        for (const char* name : {"A", "B", "C"})
            g->AddChild(new MGroup(name));
        graph->contentsGroup()->AddChild(spare);
        spare->AddChild(new MGroup("D"));
        previousRuntime = setSceneRuntime(&mouse);
    }
    ~GroupWorld() { setSceneRuntime(previousRuntime); }
    static std::int32_t h(ISceneGNode* node) { return NativeInterface::valueOf(node); }
    ISceneGNode* child(MGroup* group, const char* name) { return group->FindChild(1, NameAtomTable::intern(name)); }

    Natives n;
    MouseRuntime mouse;
    ISceneRuntime* previousRuntime = nullptr;
    ISceneGraphFactory factory;
    ManagedGraph* graph = new ManagedGraph("Lesson");
    // Declared after factory, whose address it takes, and therefore destroyed before it.
    std::unique_ptr<KeepingMgr> manager = std::make_unique<KeepingMgr>(&factory);
    MGroup* g = new MGroup("G");
    MGroup* spare = new MGroup("Spare");
};

TEST(GroupNatives, EachEditIsUndoneAndRedoneThroughTheManager)
{
    GroupWorld w;
    const char* G = "com.tarnwick.Group";
    MGroup* loose = new MGroup("Loose");
    MGroup* loose2 = new MGroup("Loose2");
    // The edits are stored as functions, so nodes such as A and D are looked up when the row runs,
    // not when the table is built.
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::string after;
    };
    // Each row starts from the order the one before left. Position -1 means the end, so A goes
    // from index 1 to last. When removeChild takes index 2 of D,Loose2,Loose,B,C,A, it is Loose
    // that goes.
    const std::vector<Case> cases = {
        {"insertChild", [&] { w.n.none(G, "insertChild", {w.h(w.g), w.h(loose), 1}); }, "A,Loose,B,C"},
        {"insertChildUnique", [&] { w.n.none(G, "insertChildUnique", {w.h(w.g), w.h(loose2), 0, 1}); },
         "Loose2,A,Loose,B,C"},
        {"move to the end", [&] { w.n.none(G, "move", {w.h(w.g), w.h(w.child(w.g, "A")), -1}); }, "Loose2,Loose,B,C,A"},
        {"move from another group", [&] { w.n.none(G, "move", {w.h(w.g), w.h(w.child(w.spare, "D")), 0}); },
         "D,Loose2,Loose,B,C,A"},
        {"removeChild", [&] { w.n.none(G, "removeChild", {w.h(w.g), 2}); }, "D,Loose2,B,C,A"},
        {"removeChildren", [&] { w.n.none(G, "removeChildren", {w.h(w.g)}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = childNames(w.g);
        const std::size_t ran = w.manager->kept.size();
        c.edit();
        EXPECT_EQ(childNames(w.g), c.after);
        // One command for the edit, removeChildren's too.
        ASSERT_EQ(w.manager->kept.size(), ran + 1);
        // The command has run once already, so executing it undoes the edit and executing it again
        // redoes it. The second run is also needed to leave the tree as the next row expects it.
        ACommand& command = *w.manager->kept.back();
        command.Execute();
        EXPECT_EQ(command.state(), CommandState::Undone);
        EXPECT_EQ(childNames(w.g), before);
        command.Execute();
        EXPECT_EQ(childNames(w.g), c.after);
    }
    // Every removal announced the group while its children were still there.
    EXPECT_EQ(w.mouse.released, w.g);
    // The last removal was removeChildren on D,Loose2,B,C,A, so five children must still have been
    // there when it was announced.
    EXPECT_EQ(w.mouse.childrenThen, 5);
}

TEST(GroupNatives, RefusedEditsLeaveBothTreesAlone)
{
    GroupWorld w;
    const char* G = "com.tarnwick.Group";
    ISceneGNode* d = w.child(w.spare, "D");
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    // These calls are refused quietly: they return normally and change nothing. G has three
    // children, so removal index 3 is just past the last one, and D is passed as the group in the
    // last row because it has no children.
    const std::vector<Case> cases = {
        {"insert a child of another group", [&] { w.n.none(G, "insertChild", {w.h(w.g), w.h(d), 0}); }},
        {"move node 0", [&] { w.n.none(G, "move", {w.h(w.g), 0, 0}); }},
        {"move into group 0", [&] { w.n.none(G, "move", {0, w.h(d), 0}); }},
        {"move past the end", [&] { w.n.none(G, "move", {w.h(w.g), w.h(d), 4}); }},
        {"removeChild past the end", [&] { w.n.none(G, "removeChild", {w.h(w.g), 3}); }},
        {"removeChildren of an empty group", [&] { w.n.none(G, "removeChildren", {w.h(d)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        EXPECT_EQ(childNames(w.g), "A,B,C");
        EXPECT_EQ(childNames(w.spare), "D");
        // Checks the parent link as well, since a half-done move could leave the child lists right
        // and this pointer wrong.
        EXPECT_EQ(d->parent(), w.spare);
    }
    // A refused edit must leave nothing to undo, and the mouse must not be released for a removal
    // that never happens.
    EXPECT_TRUE(w.manager->kept.empty());
    EXPECT_EQ(w.mouse.released, nullptr);
    // A node argument of 0 or of another kind is the failure (move aside).
    EXPECT_TRUE(w.n.fails(G, "insertChild", {0, w.h(d), 0}));
    EXPECT_TRUE(w.n.fails(G, "getNumChildren", {0}));
}

TEST(GroupNatives, LookupsIndexesAndLocation)
{
    GroupWorld w;
    const char* G = "com.tarnwick.Group";
    const std::int32_t g = w.h(w.g);
    // -1 asks for the last child. An index equal to the count gives 0, and so does -1 on a group
    // without children.
    EXPECT_EQ(w.n.one(G, "getNthChild", {g, -1}), w.h(w.child(w.g, "C")));
    EXPECT_EQ(w.n.one(G, "getNthChild", {g, 3}), 0);
    EXPECT_EQ(w.n.one(G, "getNthChild", {w.h(w.child(w.spare, "D")), -1}), 0);
    EXPECT_EQ(w.n.one(G, "getNumChildren", {g}), 3);
    EXPECT_EQ(w.n.one(G, "getNodeIndex", {g, w.h(w.child(w.g, "B"))}), 1);
    // Spare is a node of the same graph but no child of G, and only direct children have an index.
    EXPECT_EQ(w.n.one(G, "getNodeIndex", {g, w.h(w.spare)}), -1);
    // The path is resolved from the given group, one name for each level, parted by dots.
    EXPECT_EQ(w.n.one(G, "getNode", {w.h(w.graph->contentsGroup()), w.n.str("Spare.D")}),
              w.h(w.child(w.spare, "D")));
    EXPECT_EQ(w.n.one(G, "getNode", {g, w.n.str("Nowhere")}), 0);
    // A failed lookup also leaves the name it missed with the natives.
    EXPECT_EQ(std::string(w.n.vm->natives().missingNodeName().view()), "Nowhere");
    // Descendant searches: depth first (0) and breadth first find the same single D.
    for (std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(w.n.one(G, "searchForDescendant", {w.h(w.graph->contentsGroup()), mode, w.n.str("D")}),
                  w.h(w.child(w.spare, "D")));
        EXPECT_EQ(w.n.one(G, "_searchForDescendantActivePath", {w.h(w.graph->contentsGroup()), mode, w.n.str("E")}), 0);
    }
    // Locations are set as floats and read as ints truncated toward zero: -2.7 gives -2, and
    // 100.99 gives 100.
    struct Loc {
        float x, y;
        std::int32_t gx, gy;
    };
    for (const Loc& l : {Loc{-2.7f, 2.7f, -2, 2}, Loc{0.5f, -0.5f, 0, 0}, Loc{100.99f, -100.99f, 100, -100}}) {
        SCOPED_TRACE(l.x);
        // Native arguments are 32-bit ints, so a float is passed as its bit pattern and not as a
        // converted number.
        w.n.none(G, "setGLocation", {g, Natives::bits(l.x), Natives::bits(l.y)});
        EXPECT_EQ(w.n.one(G, "getX", {g}), l.gx);
        EXPECT_EQ(w.n.one(G, "getY", {g}), l.gy);
    }
}

TEST(ActorNatives, FlipSealAndRectangles)
{
    Natives n;
    auto actor = std::make_unique<UIScreenComponent>("Actor");
    const std::int32_t a = NativeInterface::valueOf(actor.get());
    const char* A = "com.tarnwick.Actor";
    actor->setScale(2.0f, -3.0f);
    // Bit 1 mirrors x and bit 2 mirrors y. The sign is set from the flag and not toggled: with
    // flags 3 the y scale, already -3, stays -3, and with 0 both become positive. The returned
    // value is the previous flags, 0 at first even though y began negative, so it is not worked
    // out from the scale.
    struct Flip {
        std::int32_t flags, before;
        float sx, sy;
    };
    for (const Flip& f : {Flip{3, 0, -2.0f, -3.0f}, Flip{0, 3, 2.0f, 3.0f}, Flip{1, 0, -2.0f, 3.0f},
                          Flip{2, 1, 2.0f, -3.0f}}) {
        SCOPED_TRACE(f.flags);
        EXPECT_EQ(n.one(A, "setFlip", {a, f.flags}), f.before);
        EXPECT_EQ(actor->scale().x, f.sx);
        EXPECT_EQ(actor->scale().y, f.sy);
    }
    // True comes twice, because sealing a sealed actor must leave it sealed and not flip it.
    for (bool sealed : {true, true, false}) {
        n.none(A, "_setSealed", {a, sealed});
        EXPECT_EQ(n.one(A, "_isSealed", {a}), sealed ? 1 : 0);
    }
    // A Rect made by getRect goes back in through setRect.
    n.none(A, "setSize", {a, 40, 30});
    const std::int32_t rect = n.one(A, "getRect", {a});
    const float width = getObjectFloatField(*n.vm, rect, NameAtomTable::intern("right")) -
        getObjectFloatField(*n.vm, rect, NameAtomTable::intern("left"));
    EXPECT_EQ(width, 40.0f);
    // Moves only the right edge of the script's object to left + 60. The actor was 40 wide, so a
    // width of 60 afterwards can come only from the fields read by setRect.
    setObjectField(*n.vm, rect, NameAtomTable::intern("right"),
                   Natives::bits(getObjectFloatField(*n.vm, rect, NameAtomTable::intern("left")) + 60.0f));
    n.none(A, "setRect", {a, rect});
    EXPECT_EQ(actor->getRect(0).width(), 60.0f);
    EXPECT_TRUE(n.fails(A, "setRect", {a, 0}));
    // Freeze is asked for once; thaw drops it.
    n.none(A, "freeze", {a});
    // 2 is the state after the call with nothing drawn yet; the next test shows what freezing does
    // to the picture.
    EXPECT_EQ(actor->freezeState(), 2);
    n.none(A, "thaw", {a});
    EXPECT_EQ(actor->freezeState(), 0);
    // A plain group is no actor.
    MGroup group("Plain");
    EXPECT_TRUE(n.fails(A, "setFlip", {NativeInterface::valueOf(&group), 1}));
}

// Drawn on a Cairo screen: the frozen picture stays while its child changes, until thawed.
TEST(ActorNatives, AFrozenActorKeepsItsPictureUntilThawed)
{
    Natives n;
    const char* A = "com.tarnwick.Actor";
    // The plain pointer is kept beside the actor, so the test can recolour the child without going
    // through a native.
    auto* fill = new ComponentPixels::FillNode({0, 0, 40, 30}, ComponentPixels::kRed);
    auto actor = ComponentPixels::componentOver({0, 0, 40, 30}, {fill});
    ComponentPixels::layout(*actor);
    const std::int32_t a = NativeInterface::valueOf(actor.get());
    struct Step {
        const char* what;
        const char* call;
        std::uint32_t colour;
        std::uint32_t seen;
    };
    using ComponentPixels::kBlue;
    using ComponentPixels::kGreen;
    using ComponentPixels::kRed;
    // Steps run in order on one actor. The child turns green before the second freeze, yet red is
    // still seen: freezing a frozen actor does not take a new picture. Only thaw lets the green
    // through, and after it changes show at once again.
    for (const Step& s : {Step{"live", nullptr, kRed, kRed}, Step{"frozen", "freeze", kRed, kRed},
                          Step{"frozen, child blue", nullptr, kBlue, kRed},
                          Step{"frozen again, child green", "freeze", kGreen, kRed},
                          Step{"thawed", "thaw", kGreen, kGreen}, Step{"live, child blue", nullptr, kBlue, kBlue}}) {
        SCOPED_TRACE(s.what);
        fill->colour = s.colour;
        if (s.call)
            n.none(A, s.call, {a});
        // A new screen for each step, so a red pixel must come from the actor's kept picture and
        // not from an earlier drawing.
        ComponentPixels::Screen screen;
        EXPECT_TRUE(screen.draw(*actor));
        EXPECT_EQ(screen.at(20, 15), s.seen);
        // The actor covers 40 by 30, so this point lies outside it and must keep the background
        // colour.
        EXPECT_EQ(screen.at(60, 60), ComponentPixels::kWhite);
    }
}

TEST(ComponentNatives, ContentNodeOfAGraphAndNoneOfAPlainGroup)
{
    GroupWorld w;
    EXPECT_EQ(w.n.one("com.tarnwick.Component", "getContentNode", {GroupWorld::h(w.graph)}),
              GroupWorld::h(w.graph->contentsGroup()));
    EXPECT_EQ(w.n.one("com.tarnwick.Component", "getContentNode", {GroupWorld::h(w.g)}), 0);
    // A plain group has no content node and answers 0 above, but for the asset-bag native it is
    // the wrong kind of node and fails.
    EXPECT_TRUE(w.n.fails("com.tarnwick.AssetBag", "getKeys", {GroupWorld::h(w.g)}));
}

// The texts of a String[] result.
std::string keysOf(Natives& n, std::int32_t array)
{
    const auto* a = static_cast<const JArray*>(n.vm->entryOf(array)->data);
    std::string out;
    // The array holds 4-byte string handles, so element i starts at byte 4 * i. Array order is
    // kept, as the tests check the order of the keys.
    for (std::uint32_t i = 0; i < a->length(); ++i) {
        std::int32_t h;
        std::memcpy(&h, a->bytes() + 4 * i, 4);
        out += (i ? "," : "") + std::string(n.vm->stringText(h).view());
    }
    return out;
}

TEST(ComponentNatives, AssetBagKeysOfBothForms)
{
    Natives n;
    auto bag = std::make_unique<IAssetBag>("Shared");
    auto* contents = new MGroup("Contents");
    bag->AddChild(contents);
    bag->setContentsGroup(contents);
    for (const char* key : {"Hat", "Coat"})
        contents->AddChild(new MGroup(key));
    const std::int32_t h = NativeInterface::valueOf(bag.get());
    EXPECT_EQ(keysOf(n, n.one("com.tarnwick.AssetBag", "getKeys", {h})), "Hat,Coat");
    // The nested form: three first children down; a level missing gives no keys.
    bag->setBaseflag(IAssetBag::kNestedForm, true);
    // Hat and Coat have no children yet, so the walk stops early. The result is an empty array and
    // not null, which is why keysOf can read it.
    EXPECT_EQ(keysOf(n, n.one("com.tarnwick.AssetBag", "getKeys", {h})), "");
    auto* level2 = new MGroup("Level2");
    // Child 0 is Hat, made above as an MGroup, so the cast holds. The walk follows first children
    // only, from Hat to Level2 to Level3, whose children are the keys; Coat plays no part.
    static_cast<MGroup*>(contents->GetChild(0))->AddChild(level2);
    auto* level3 = new MGroup("Level3");
    level2->AddChild(level3);
    for (const char* key : {"Red", "Blue", "Green"})
        level3->AddChild(new MGroup(key));
    EXPECT_EQ(keysOf(n, n.one("com.tarnwick.AssetBag", "getKeys", {h})), "Red,Blue,Green");
}

} // namespace
} // namespace NativesTest
