// Trees of nodes: children under their limits, paths, handler prefixes,
// properties by id and by name, and scene binding.
#include "SceneTestDoubles.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

std::string names(const MGroup& g)
{
    // Joins the children's names with single spaces in child order, so one string comparison
    // checks both membership and order.
    std::string out;
    for (const ISceneGNode* c : g.children())
        out += (out.empty() ? "" : " ") + c->name().text();
    return out;
}

// A group with children c0 .. c(n-1).
std::unique_ptr<MGroup> groupOf(int n, const char* name = "G")
{
    // The group takes over the leaves and disposes of them with itself. Tests therefore delete
    // only nodes they have taken out or that were refused.
    auto g = std::make_unique<MGroup>(name);
    for (int i = 0; i < n; ++i)
        g->AddChild(new LeafNode(("c" + std::to_string(i)).c_str()));
    return g;
}

int propertyCount(ISceneGNode& node, std::uint32_t id, PropertyValueList& values)
{
    // Returns how many values the property produced: 0 when it is not answered, and 2 for a
    // location, whose second value is a continuation entry.
    return node.GetProperty(prop(id), values, 0);
}

int setProperty(ISceneGNode& node, std::uint32_t id, const IVariant& value)
{
    // Sends a list of one entry, so the result is 1 when the node took the value and 0 when it did
    // not. The moved cursor is dropped, and tests that care about it build their own list.
    PropertyValueList list;
    list.addValue(NameAtom(), prop(id), value);
    PropertyValueIter cursor = list.begin();
    return node.SetProperty(cursor, list.end());
}

IVariant property(ISceneGNode& node, std::uint32_t id)
{
    PropertyValueList values;
    // Gives a null value unless exactly one value comes back, so a two-part property such as
    // GroupLocation cannot be read through this helper.
    return node.GetProperty(prop(id), values, 0) == 1 ? values[0].value : IVariant();
}

class Trees : public ::testing::Test {
protected:
    // Each test gets its own factory, which exists before the test body starts and outlives the
    // nodes the body holds in local variables.
    ISceneGraphFactory factory;
};

} // namespace

TEST_F(Trees, AddChildPlacesByIndex)
{
    // Both -1 and an index at or past the end append: with two children, 2 and 5 give the same
    // order. Anything below -1 is refused, as -2 shows.
    struct Case {
        int index;
        bool added;
        const char* order;
    } cases[] = {
        {5, true, "c0 c1 x"}, {-1, true, "c0 c1 x"}, {2, true, "c0 c1 x"},
        {0, true, "x c0 c1"}, {1, true, "c0 x c1"}, {-2, false, "c0 c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto g = groupOf(2);
        auto* x = new LeafNode("x");
        EXPECT_EQ(g->AddChild(x, c.index), c.added);
        EXPECT_EQ(names(*g), c.order);
        EXPECT_EQ(x->parent(), c.added ? g.get() : nullptr);
        // A refused child still belongs to the caller, so it has to be deleted here. An added one
        // goes with the group.
        if (!c.added)
            delete x;
    }
}

TEST_F(Trees, AddChildRefusesWhatWouldBreakTheTree)
{
    auto g = groupOf(2);
    MGroup* inner = new MGroup("inner");
    g->AddChild(inner);
    MGroup other("other");
    LeafNode* held = new LeafNode("held");
    other.AddChild(held);
    EXPECT_FALSE(g->AddChild(g->GetChild(0)));     // already a child
    EXPECT_FALSE(g->AddChild(g.get()));            // the group itself
    EXPECT_FALSE(inner->AddChild(g.get()));        // an ancestor: a loop
    EXPECT_FALSE(g->AddChild(held));               // has another parent
    EXPECT_FALSE(g->AddChild(nullptr));
    // Five refusals in a row leave the order and the foreign child's parent as they were, so a
    // failed add has no partial effect.
    EXPECT_EQ(names(*g), "c0 c1 inner");
    EXPECT_EQ(held->parent(), &other);
}

TEST_F(Trees, FullGroupsDropTheirOldestChildren)
{
    auto g = groupOf(3);
    // The handle is kept instead of the pointer, because the child is about to be destroyed and a
    // handle can still be resolved, to null, afterwards.
    const std::uint32_t first = g->GetChild(0)->handle();
    // A limit equal to the present count drops nothing. The add that follows would make four
    // children, so the oldest, c0, goes and x stays.
    g->SetMaxChildren(3);
    g->AddChild(new LeafNode("x"));
    EXPECT_EQ(names(*g), "c1 c2 x");
    EXPECT_EQ(NodeHandles::resolve(first), nullptr); // disposed of

    auto four = groupOf(4);
    const std::uint32_t kept = four->GetChild(3)->handle();
    // Lowering the limit trims at once, from the front: of four children c0, c1 and c2 go. The
    // handle check shows that c3 is the same node and not a new one of that name.
    EXPECT_EQ(setProperty(*four, PropId::MaxChildren, IVariant(1)), 1);
    EXPECT_EQ(names(*four), "c3");
    EXPECT_EQ(four->GetChild(0)->handle(), kept);
    EXPECT_EQ(property(*four, PropId::MaxChildren).toInt(), 1);
}

TEST_F(Trees, RemoveChildAtTakesTheLastForMinusOneOrBeyond)
{
    // Index 7 of three children means the last one, just like -1, while -2 removes nothing. An
    // empty group refuses both -1 and 0.
    struct Case {
        int children;
        int index;
        bool removed;
        const char* left;
        const char* gone;
    } cases[] = {
        {3, 0, true, "c1 c2", "c0"},  {3, 1, true, "c0 c2", "c1"}, {3, -1, true, "c0 c1", "c2"},
        {3, 7, true, "c0 c1", "c2"},  {3, -2, false, "c0 c1 c2", ""}, {0, -1, false, "", ""},
        {0, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.children) + " " + std::to_string(c.index));
        auto g = groupOf(c.children);
        // A copy of the list taken before the removal, since the removed node can no longer be
        // found through the group but still has to be checked and deleted.
        const std::vector<ISceneGNode*> before = g->children();
        EXPECT_EQ(g->RemoveChildAt(c.index, true), c.removed);
        EXPECT_EQ(names(*g), c.left);
        for (ISceneGNode* n : before) {
            if (n->name().text() == c.gone) {
                EXPECT_EQ(n->parent(), nullptr);
                // Removing a child hands it to the caller instead of disposing of it, unlike the
                // drop of the oldest child in a full group.
                delete n;
            }
        }
    }
    auto g = groupOf(2);
    LeafNode stranger("stranger");
    EXPECT_FALSE(g->RemoveChild(&stranger, true));
}

TEST_F(Trees, MoveChildToShiftsTheChildrenBetween)
{
    // The index is the place the child has after the move, counted once it has been taken out.
    // Moving c0 to 2 leaves c1 c2 c3 and puts it third: c1 c2 c0 c3. Both -1 and 9 mean the end,
    // and a move to its own place succeeds without a change.
    struct Case {
        int child;
        int index;
        bool moved;
        const char* order;
    } cases[] = {
        {0, 2, true, "c1 c2 c0 c3"}, {3, 0, true, "c3 c0 c1 c2"}, {1, -1, true, "c0 c2 c3 c1"},
        {1, 9, true, "c0 c2 c3 c1"}, {1, -2, false, "c0 c1 c2 c3"}, {2, 2, true, "c0 c1 c2 c3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.child) + " to " + std::to_string(c.index));
        auto g = groupOf(4);
        EXPECT_EQ(g->MoveChildTo(g->GetChild(c.child), c.index), c.moved);
        EXPECT_EQ(names(*g), c.order);
    }
    auto g = groupOf(2);
    LeafNode stranger("stranger");
    EXPECT_FALSE(g->MoveChildTo(&stranger, 0));
    EXPECT_EQ(names(*g), "c0 c1");
}

TEST_F(Trees, MoveToAnotherGroupWithAndWithoutCommands)
{
    auto a = groupOf(2, "a");
    auto b = groupOf(2, "b");
    ISceneGNode* c0 = a->GetChild(0);
    EXPECT_TRUE(c0->moveTo(b.get(), 1));
    EXPECT_EQ(names(*a), "c1");
    // Names need not be unique: the moved c0 stands second, between the target's own c0 and c1.
    EXPECT_EQ(names(*b), "c0 c0 c1");
    // Unlike AddChild, which appends for an index past the end, a move refuses one: the target has
    // three children and 4 is beyond them.
    EXPECT_FALSE(c0->moveTo(b.get(), 4));       // beyond the target's children
    EXPECT_FALSE(b->moveTo(b.get(), 0));        // below itself
    EXPECT_TRUE(c0->moveTo(b.get(), -1));       // within the same group
    // The moved c0 went from the middle to the end, leaving the target's own c0 and c1 in front of
    // it.
    EXPECT_EQ(names(*b), "c0 c1 c0");

    TestFile file;
    TestCommands commands;
    // With a manager set on the target's file the same call goes through its commands, which the
    // double records as it carries them out.
    file.manager = &commands;
    MGroup* target = new MGroup("target");
    file.AddChild(target);
    EXPECT_TRUE(a->GetChild(0)->moveTo(target, 0));
    EXPECT_EQ(commands.calls, std::vector<std::string>{"move"});
    EXPECT_EQ(names(*target), "c1");
}

TEST_F(Trees, PathsResolve)
{
    TWTest::LogCapture log;
    TestFile file;
    MGroup* contents = new MGroup("Contents");
    file.AddChild(contents);
    // Paths starting with a single slash are resolved from this group, so it has to be set as well
    // as added as a child.
    file.contents = contents;
    MGroup* a = new MGroup("a");
    MGroup* b = new MGroup("b");
    LeafNode* c = new LeafNode("c");
    LeafNode* d = new LeafNode("d");
    contents->AddChild(a);
    a->AddChild(b);
    b->AddChild(c);
    a->AddChild(d);
    MGroup* other = new MGroup("Other");
    LeafNode* x = new LeafNode("x");
    file.AddChild(other);
    other->AddChild(x);
    // Paths of the form "G name" look up these entries. One names a group and one a leaf, because
    // only the group is given back.
    file.globals[atom("g1")] = a;
    file.globals[atom("gleaf")] = d;

    // One "../" climbs one parent, but a bare ".." or "." finds nothing. From c the parents are b,
    // a, Contents and the file, so a fifth step has nowhere to go. Dots and slashes both separate
    // names. "/" starts at the contents group and "//" at the file, wherever the search began, as
    // x shows with "/a".
    struct Case {
        ISceneGNode* from;
        const char* path;
        ISceneGNode* expected;
    } cases[] = {
        {c, "", c},           {b, "./", b},          {b, ".", nullptr},     {b, "..", nullptr},
        {b, ".b", nullptr},   {c, "../", b},         {c, "../../", a},      {c, "../../../../../..", nullptr},
        {c, "../../../../../../", nullptr},          {a, "b.c", c},         {a, "b/c", c},
        {a, "b.", b},         {a, "zz", nullptr},    {a, "d.x", nullptr},   {c, "/a.b.c", c},
        {c, "/", contents},   {x, "/a", a},          {c, "//Other.x", x},   {c, "//", &file},
        {c, "//Contents.a", a}, {c, "G g1", a},      {c, "G gleaf", nullptr}, {c, "G none", nullptr},
        {c, "../d", nullptr}, {c, "../../d", d},     {d, "../b.c", c},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from->name().text()) + " '" + k.path + "'");
        EXPECT_EQ(k.from->GetNodeFromPath(k.path), k.expected);
    }
    // The message quotes the part of the path that was still to be resolved when the search met a
    // leaf where it needed a group.
    EXPECT_TRUE(log->contains("'d.x' is NOT a Group node"));

    MGroup lonely("Lonely");
    EXPECT_EQ(lonely.GetNodeFromPath("/a"), nullptr);
    EXPECT_EQ(lonely.path(), "<no parent>/Lonely");
    // Without a contents group a single-slash path has no start and fails, while a double-slash
    // path still works because it starts at the file.
    file.contents = nullptr;
    EXPECT_EQ(c->GetNodeFromPath("/a"), nullptr);
    EXPECT_EQ(c->GetNodeFromPath("//Contents.a.b.c"), c);
    // Put back because the printed and relative paths below depend on it.
    file.contents = contents;

    // Nodes below the contents group print with one slash, and nodes elsewhere in the file with
    // two. The contents group itself is "/" and the file "//".
    struct Printed {
        ISceneGNode* node;
        const char* path;
    } printed[] = {{c, "/a.b.c"}, {contents, "/"}, {x, "//Other.x"}, {&file, "//"}, {a, "/a"}};
    for (const Printed& p : printed)
        EXPECT_EQ(p.node->path(), p.path);

    // Climbs to the nearest shared parent, then goes down by name: from c two steps reach a, and d
    // lies below it, so the path is "../../d". Where the target lies outside the contents group,
    // as from c to x, the full path is used.
    struct Relative {
        ISceneGNode* from;
        ISceneGNode* to;
        const char* path;
    } relative[] = {{c, d, "../../d"}, {b, a, "../"}, {a, c, "b.c"}, {c, x, "//Other.x"},
                    {c, a, "../../"},  {d, b, "../b"}, {a, a, ""}, {contents, a, "a"}, {a, contents, "../"}};
    for (const Relative& r : relative) {
        TWString out;
        r.from->GetRelativePath(r.to, out);
        EXPECT_EQ(out, r.path) << r.from->name() .text() << " -> " << r.to->name().text();
    }
    // Every relative path leads back to its node.
    std::vector<ISceneGNode*> all = {contents, a, b, c, d, other, x, &file};
    // Eight nodes give 64 pairs, including each node with itself and the file as both start and
    // target.
    for (ISceneGNode* from : all) {
        for (ISceneGNode* to : all) {
            TWString out;
            from->GetRelativePath(to, out);
            EXPECT_EQ(from->GetNodeFromPath(out), to) << from->path() << " -> " << to->path() << " via '" << out << "'";
        }
    }
}

TEST_F(Trees, HandlerPrefixesFromResids)
{
    TestFile file;
    // The prefix is M followed by the resid's hexadecimal digits, lowest first, as letters from A
    // for 0 to P for 15. So 0x2A gives K for 10 and then C for 2, and 16 gives A and then B. Zeros
    // above the highest digit in use are not written, so 1 is just MB.
    struct Case {
        std::uint32_t resid;
        const char* prefix;
    } cases[] = {{1, "MB"}, {16, "MAB"}, {0x2A, "MKC"}, {0xFFFFFFFF, "MPPPPPPPP"}, {0x10, "MAB"}};
    for (const Case& c : cases) {
        LeafNode n("n");
        n.bindToScene(c.resid, &file);
        EXPECT_EQ(n.handlerPrefix().text(), c.prefix);
        n.bindToScene(0, &file); // resid 0 leaves the prefix
        EXPECT_EQ(n.handlerPrefix().text(), c.prefix);
        n.bindToScene(5, nullptr); // no scene clears it
        EXPECT_TRUE(n.handlerPrefix().isNull());
        EXPECT_EQ(n.ownerScene(), nullptr);
    }
}

TEST_F(Trees, AttachToSceneGivesResidsAndRegisters)
{
    TestFile file;
    file.nextResid = 42;
    MGroup* g = new MGroup("g");
    LeafNode* leaf = new LeafNode("leaf");
    LeafNode* authoring = new LeafNode("authoring");
    g->AddChild(leaf);
    g->AddChild(authoring);
    file.AddChild(g); // the subtree takes the file's AuthoringOnlyNode value
    // Set only after the group has joined the file, since joining would overwrite it with the
    // file's value.
    authoring->SetPinValue(atom("AuthoringOnlyNode"), IVariant(true));
    g->AttachToScene(&file);
    EXPECT_EQ(g->resid(), 42u);
    EXPECT_EQ(g->handlerPrefix().text(), "MKC");
    // Resids are handed out parent first: g takes 42 and its leaf 43. The authoring-only leaf is
    // skipped and keeps 0, so only two nodes are registered.
    EXPECT_EQ(leaf->resid(), 43u);
    EXPECT_EQ(authoring->resid(), 0u);
    EXPECT_EQ(file.registered.size(), 2u);
    file.AttachToScene(&file);
    EXPECT_EQ(file.ownerScene(), &file);
    // Attaching the whole file again registers nothing new: nodes already known are not counted
    // twice, and the file itself is not added.
    EXPECT_EQ(file.registered.size(), 2u);

    // Removing with unregistering gives the resid back to the file.
    g->RemoveChildAt(0, true);
    EXPECT_EQ(file.registered.count(43), 0u);
    EXPECT_EQ(leaf->resid(), 0u);
    delete leaf;
    // A group without a file clears the resid and keeps the owner.
    MGroup loose("loose");
    LeafNode* bound = new LeafNode("bound");
    // Bound by hand to a file the group does not belong to, so the removal below has no file to go
    // through.
    bound->bindToScene(7, &file);
    loose.AddChild(bound);
    loose.RemoveChildAt(0, true);
    EXPECT_EQ(bound->resid(), 0u);
    EXPECT_EQ(bound->ownerScene(), &file);
    delete bound;
}

TEST_F(Trees, BasePropertiesById)
{
    TestRuntime runtime;
    MGroup parent("parent");
    LeafNode* n = new LeafNode("n");
    parent.AddChild(n);
    UpdateFrame frame;
    // Brings the bounds up to date first, so that the stale mark checked below can only come from
    // the change of Visible.
    parent.updateBounds(frame);
    EXPECT_FALSE(parent.boundsStale());

    EXPECT_EQ(property(*n, PropId::Name).toString(), "n");
    EXPECT_EQ(property(*n, PropId::NodeType).toString(), "");
    EXPECT_EQ(nodeFromValue(property(*n, PropId::ThisNode)), n);
    EXPECT_TRUE(property(*n, PropId::Visible).toBool());
    EXPECT_EQ(setProperty(*n, PropId::Visible, IVariant(false)), 1);
    EXPECT_FALSE(n->isVisible());
    EXPECT_TRUE(parent.boundsStale());
    EXPECT_EQ(setProperty(*n, PropId::InputEnabled, IVariant(false)), 1);
    // Changing InputEnabled is reported to the runtime, which must exist before the write for the
    // report to be seen.
    EXPECT_EQ(runtime.inputChanges, std::vector<ISceneGNode*>{n});
    EXPECT_EQ(setProperty(*n, PropId::Persistant, IVariant(true)), 1);
    EXPECT_TRUE(property(*n, PropId::Persistant).toBool());
    EXPECT_EQ(setProperty(*n, PropId::BoundsContributor, IVariant(false)), 1);
    // The flag is stored the other way round from the property: writing false to BoundsContributor
    // sets NotBoundsContributor.
    EXPECT_TRUE(n->hasFlag(NodeFlag::NotBoundsContributor));
    EXPECT_FALSE(property(*n, PropId::BoundsContributor).toBool());
    // Read-only and unknown properties are not taken; no descriptor answers 0.
    EXPECT_EQ(setProperty(*n, PropId::Name, IVariant("other")), 0);
    EXPECT_EQ(setProperty(*n, PropId::Finished, IVariant(true)), 0);
    PropertyValueList none;
    EXPECT_EQ(n->GetProperty(nullptr, none, 0), 0);
    EXPECT_EQ(propertyCount(*n, PropId::Finished, none), 0);
    PropertyValueList unknown;
    unknown.add(NameAtom(), nullptr, IVariant(1));
    PropertyValueIter cursor = unknown.begin();
    EXPECT_EQ(n->SetProperty(cursor, unknown.end()), 0);
    // An entry that is not taken leaves the cursor on it, so a caller can tell where the list
    // stopped.
    EXPECT_EQ(cursor, unknown.begin());
}

TEST_F(Trees, AuthoringOnlyMarksTheSubtreeAndIsNotStored)
{
    MGroup root("root");
    MGroup* sub = new MGroup("sub");
    sub->AddChild(new LeafNode("l1"));
    sub->AddChild(new LeafNode("l2"));
    root.AddChild(sub);
    root.AddChild(new LeafNode("kept"));
    // Only direct children are counted: the group holds four nodes in all, but just sub and kept
    // are its own children.
    EXPECT_EQ(root.savableChildCount(), 2);
    // The write goes down to the children already there, and it takes sub out of the parent's
    // savable count, which falls from 2 to 1.
    setProperty(*sub, PropId::AuthoringOnlyNode, IVariant(true));
    for (ISceneGNode* n : sub->children())
        EXPECT_TRUE(n->isAuthoringOnly());
    EXPECT_EQ(root.savableChildCount(), 1);
    // A node added to an authoring-only group takes its value.
    LeafNode* late = new LeafNode("late");
    sub->AddChild(late);
    EXPECT_TRUE(late->isAuthoringOnly());
}

TEST_F(Trees, GroupPropertiesById)
{
    auto g = groupOf(3);
    PropertyValueList values;
    // A location is two entries in a row: X under its own descriptor and Y under the continuation
    // descriptor. Readers have to step over both.
    ASSERT_EQ(propertyCount(*g, PropId::GroupLocation, values), 2);
    EXPECT_EQ(values[0].descriptor, prop(PropId::GroupLocation));
    EXPECT_EQ(values[1].descriptor, continuationDescriptor());

    PropertyValueList location;
    location.add(prop(PropId::GroupLocation), IVariant(3.0f));
    location.add(continuationDescriptor(), IVariant(-4.5f));
    PropertyValueIter cursor = location.begin();
    // Two entries are taken by one property, so the result counts entries and not properties, and
    // the cursor moves past both.
    EXPECT_EQ(g->SetProperty(cursor, location.end()), 2);
    EXPECT_EQ(cursor, location.end());
    EXPECT_FLOAT_EQ(g->locationX(), 3.0f);
    EXPECT_FLOAT_EQ(g->locationY(), -4.5f);
    EXPECT_EQ(setProperty(*g, PropId::GroupLocationX, IVariant(1.0f)), 1);
    EXPECT_FLOAT_EQ(g->locationY(), -4.5f);
    EXPECT_FLOAT_EQ(property(*g, PropId::GroupLocationX).toFloat(), 1.0f);

    // A list that ends inside the location is not read past its end.
    PropertyValueList half;
    half.add(prop(PropId::GroupLocation), IVariant(9.0f));
    cursor = half.begin();
    // X must not be changed when Y is missing. The call takes nothing, the cursor stays, and X
    // keeps the 1.0 written above instead of becoming 9.0.
    EXPECT_EQ(g->SetProperty(cursor, half.end()), 0);
    EXPECT_EQ(cursor, half.begin());
    EXPECT_FLOAT_EQ(g->locationX(), 1.0f);

    EXPECT_EQ(property(*g, PropId::NumChildren).toInt(), 3);
    EXPECT_TRUE(property(*g, PropId::SendOnFinished).toBool());
    setProperty(*g, PropId::SendOnFinished, IVariant(false));
    EXPECT_FALSE(g->isSendOnFinished());
    setProperty(*g, PropId::GroupActivateTopDown, IVariant(false));
    EXPECT_EQ(g->baseflags() & BaseFlag::GroupActivateTopDown, 0);
    const VArray handles = property(*g, PropId::Children).getVArray();
    ASSERT_EQ(handles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(nodeFromValue(handles[i]), g->GetChild(static_cast<std::int32_t>(i)));
}

TEST_F(Trees, ChildrenWriteReplacesTheChildren)
{
    auto g = groupOf(3);
    ISceneGNode* c0 = g->GetChild(0);
    ISceneGNode* c2 = g->GetChild(2);
    // A handle again, because c1 is missing from the new list and will be disposed of by the
    // write.
    const std::uint32_t dropped = g->GetChild(1)->handle();
    auto other = groupOf(1, "other");
    ISceneGNode* foreign = other->GetChild(0);
    LeafNode* loose = new LeafNode("loose");
    const IVariant list(VArray{nodeValue(c2), nodeValue(foreign), nodeValue(loose), nodeValue(c0), IVariant(7)});
    EXPECT_EQ(setProperty(*g, PropId::Children, list), 1);
    // The list sets the order. The first c0 is the foreign node, taken out of its old group, and
    // the last is the group's own. The number 7 is no node and is skipped without failing the
    // write.
    EXPECT_EQ(names(*g), "c2 c0 loose c0");
    EXPECT_EQ(NodeHandles::resolve(dropped), nullptr);
    EXPECT_EQ(other->childCount(), 0);

    // In a file with a manager the manager does it.
    TestFile file;
    TestCommands commands;
    file.manager = &commands;
    MGroup* inFile = new MGroup("inFile");
    file.AddChild(inFile);
    LeafNode* fresh = new LeafNode("fresh");
    setProperty(*inFile, PropId::Children, IVariant(VArray{nodeValue(fresh)}));
    EXPECT_EQ(commands.calls, std::vector<std::string>{"add"});
    // The node is now c2, which already has a parent, so the manager moves it instead of adding it
    // as it did the fresh one. The fresh node gives way to it.
    setProperty(*inFile, PropId::Children, IVariant(VArray{nodeValue(g->GetChild(0))}));
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"add", "move"}));
    EXPECT_EQ(names(*inFile), "c2");
}

TEST_F(Trees, PropertiesByName)
{
    auto g = groupOf(2);
    g->SetGroupLocation(2.0f, 3.0f);
    VDictionary all;
    g->GetPropertiesByName(all, true);
    EXPECT_EQ(all.find("NumChildren")->toInt(), 2);
    EXPECT_FLOAT_EQ(all.find("GroupLocation.X")->toFloat(), 2.0f);
    EXPECT_FLOAT_EQ(all.find("GroupLocation.Y")->toFloat(), 3.0f);
    EXPECT_EQ(all.find("Name")->toString(), "G");
    EXPECT_FALSE(all.contains("~"));

    VDictionary some{{"MaxChildren", IVariant(0)}, {"GroupLocation.X", IVariant(0)}};
    g->GetPropertiesByName(some, false);
    // Two names were asked for but three come back: asking for one half of a location fills in
    // both. The zeros passed in are only placeholders and are overwritten.
    EXPECT_EQ(some.size(), 3u);
    EXPECT_EQ(some.find("MaxChildren")->toInt(), 1000);
    EXPECT_FLOAT_EQ(some.find("GroupLocation.Y")->toFloat(), 3.0f);

    const VDictionary set{{"MaxChildren", IVariant("1")},
                          {"Visible", IVariant("false")},
                          {"GroupLocation", IVariant(VArray{IVariant(7), IVariant(8)})},
                          {"NotAProperty", IVariant(1)}};
    // The result is false because one name is unknown, yet the other entries are applied, with the
    // strings \"1\" and \"false\" converted. The new limit of 1 also trims the two children to
    // one.
    EXPECT_FALSE(g->SetPropertiesByName(set));
    EXPECT_EQ(g->maxChildren(), 1);
    EXPECT_EQ(g->childCount(), 1);
    EXPECT_FALSE(g->isVisible());
    EXPECT_FLOAT_EQ(g->locationX(), 7.0f);
    EXPECT_FLOAT_EQ(g->locationY(), 8.0f);

    // Values by pin or property name.
    IVariant out;
    // A property with two values comes back through a name as one array, the same shape in which
    // it was written above.
    EXPECT_TRUE(g->GetPinValue(atom("GroupLocation"), out));
    ASSERT_EQ(out.type(), IVariant::TArray);
    EXPECT_EQ(out.toVArray().size(), 2u);
    EXPECT_TRUE(g->SetPinValue(atom("MaxChildren"), IVariant(5)));
    EXPECT_EQ(g->maxChildren(), 5);
    TWTest::LogCapture log;
    EXPECT_FALSE(g->SetPinValue(atom("NoSuchThing"), IVariant(5)));
    EXPECT_TRUE(log->contains("SetPinValue failed on pin=NoSuchThing"));
}

TEST_F(Trees, PinsTakeValuesByName)
{
    LeafNode n("n");
    IPinPackage* package = n.GetPinPackage();
    ASSERT_NE(package, nullptr);
    // Asking for the package gives an empty one, and that alone does not set the HasPins flag.
    // Adding the first pin does.
    EXPECT_EQ(package->pinCount(), 0u) << "the base class has no pins";
    EXPECT_FALSE(n.hasFlag(NodeFlag::HasPins));
    package->addPin(IPin(atom("Speed"), prop(PropId::Visible), PinFlag::In | PinFlag::Out));
    EXPECT_TRUE(n.hasFlag(NodeFlag::HasPins));
    // The pin is tied to the Visible descriptor, so a write under the pin's own name changes that
    // property of the node.
    EXPECT_TRUE(n.SetPinValue(atom("Speed"), IVariant(false)));
    EXPECT_FALSE(n.isVisible());

    // An entry may name its target by pin, without a descriptor, or by descriptor, without a pin
    // name. One list can mix the two.
    PropertyValueList list;
    list.add(atom("Speed"), nullptr, IVariant(true));
    list.add(NameAtom(), prop(PropId::InputEnabled), IVariant(false));
    EXPECT_TRUE(n.applyValues(list));
    EXPECT_TRUE(n.isVisible());
    EXPECT_FALSE(n.isInputEnabled());
    IVariant out;
    EXPECT_TRUE(n.GetPinValue(atom("Speed"), out));
    EXPECT_TRUE(out.toBool());
}

TEST_F(Trees, ApplyValuesStopsAtTheFirstEntryNothingTakes)
{
    MGroup g("g");
    PropertyValueList list;
    list.add(prop(PropId::MaxChildren), IVariant(9));
    list.add(prop(PropId::GroupLocation), IVariant(1.0f));
    list.add(continuationDescriptor(), IVariant(2.0f));
    EXPECT_TRUE(g.applyValues(list));
    EXPECT_EQ(g.maxChildren(), 9);
    EXPECT_FLOAT_EQ(g.locationY(), 2.0f);
    list.add(prop(PropId::Pen), IVariant(1));
    list.add(prop(PropId::Visible), IVariant(false));
    // A group does not take Pen, so the call stops there and fails. Visible comes after it and is
    // never reached, while the entries before it have been applied.
    EXPECT_FALSE(g.applyValues(list));
    EXPECT_TRUE(g.isVisible());
}

TEST_F(Trees, HoldCountsAndActiveGoToTheSequencesAndSwitches)
{
    TestSequence sequence("seq");
    LeafNode* first = new LeafNode("first");
    LeafNode* second = new LeafNode("second");
    sequence.AddChild(first);
    sequence.AddChild(second);
    EXPECT_EQ(setProperty(*second, PropId::HoldCount, IVariant(25)), 1);
    // The hold count is kept by the parent sequence and not by the child, so the same write is
    // refused below where the parent is a plain group.
    EXPECT_EQ(sequence.holdOf(second), 25);
    EXPECT_EQ(property(*second, PropId::HoldCount).toInt(), 25);
    MGroup plain("plain");
    LeafNode* outside = new LeafNode("outside");
    plain.AddChild(outside);
    EXPECT_EQ(setProperty(*outside, PropId::HoldCount, IVariant(3)), 0);

    // Active walks up to the switches; it stops after one that was already active.
    TestSwitch top("top");
    TestSwitch* middle = new TestSwitch("middle");
    MGroup* holder = new MGroup("holder");
    LeafNode* leaf = new LeafNode("leaf");
    top.AddChild(middle);
    middle->AddChild(holder);
    holder->AddChild(leaf);
    // Each switch on the way up is told to show its own child on that path: middle shows holder,
    // not the leaf, and top shows middle. Writing false starts the same walk.
    EXPECT_EQ(setProperty(*leaf, PropId::Active, IVariant(false)), 1);
    EXPECT_EQ(middle->shown, std::vector<ISceneGNode*>{holder});
    EXPECT_EQ(top.shown, std::vector<ISceneGNode*>{middle});
    middle->onActiveTraversal(true);
    setProperty(*leaf, PropId::Active, IVariant(true));
    // Middle is told a second time, but it was already active, so the walk ends there and top
    // keeps its single entry.
    EXPECT_EQ(middle->shown.size(), 2u);
    EXPECT_EQ(top.shown.size(), 1u);

    // A switch whose class is not built yet says so.
    std::unique_ptr<ISceneGNode> placeholder(factory.CreateNode(NodeClassId::ISwitchNode));
    LeafNode* inPlaceholder = new LeafNode("inPlaceholder");
    placeholder->asGroup()->AddChild(inPlaceholder);
    TWTest::LogCapture log;
    EXPECT_THROW(setProperty(*inPlaceholder, PropId::Active, IVariant(true)), IException);
    EXPECT_TRUE(log->contains("ISwitchNode is not built yet"));
}

TEST_F(Trees, DynamicVariables)
{
    LeafNode n("n");
    IVariant out;
    // With no variable set yet, a lookup fails and creates nothing that the string lookup could
    // find.
    EXPECT_FALSE(n.getDynamicVariable("x", out));
    EXPECT_EQ(n.getDynamicVariableString("x"), nullptr);
    n.setDynamicVariable("x", TWString("one"));
    // Once the node has a dictionary, looking up an unknown name succeeds with a null value and
    // leaves an entry behind, so a read can change the dictionary.
    EXPECT_TRUE(n.getDynamicVariable("absent", out));
    EXPECT_TRUE(out.isNull());
    EXPECT_TRUE(n.dynamicVariables()->contains("absent"));
    n.mergeDynamicVariables(VDictionary{{"x", IVariant("two")}, {"y", IVariant(2)}});
    // Merging fills in missing names only: x keeps one instead of becoming two, and y is new. Its
    // number 2 reads back as a string.
    EXPECT_EQ(*n.getDynamicVariableString("x"), "one");
    EXPECT_EQ(*n.getDynamicVariableString("y"), "2");
    std::unique_ptr<ISceneGNode> copy(n.Clone());
    // The clone has a dictionary of its own, so writing to it must not reach the original.
    copy->setDynamicVariable("x", TWString("changed"));
    EXPECT_EQ(*n.getDynamicVariableString("x"), "one");
}

TEST_F(Trees, ClonesAndAssignment)
{
    TestFile file;
    MGroup* g = new MGroup("g");
    file.AddChild(g);
    g->setClipping(false);
    g->SetGroupLocation(1.0f, 2.0f);
    g->AddChild(new LeafNode("a"));
    g->AddChild(new MGroup("b"));
    // Attached and made active before the copy, so that the clone's resid of 0 and its inactive
    // state show what a clone does not take over.
    g->AttachToScene(&file);
    g->onActiveTraversal(true);
    std::unique_ptr<ISceneGNode> copy(g->Clone());
    MGroup* c = copy->asGroup();
    EXPECT_EQ(names(*c), "a b");
    EXPECT_EQ(c->resid(), 0u);
    EXPECT_EQ(c->parent(), nullptr);
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(c->clipsChildren()); // every clone clips
    EXPECT_FLOAT_EQ(c->locationY(), 2.0f);
    // The handler prefix is copied although the resid is not, so a clone carries a prefix until it
    // is bound again.
    EXPECT_EQ(c->handlerPrefix(), g->handlerPrefix());
    EXPECT_NE(c->handle(), g->handle());

    MGroup assigned("assigned");
    assigned.AddChild(new LeafNode("own"));
    assigned = *g;
    EXPECT_FALSE(assigned.clipsChildren()); // assignment copies clipping
    // Assignment leaves the children alone: the target keeps its own and receives neither a nor b,
    // whereas a clone gets copies of both.
    EXPECT_EQ(names(assigned), "own");
    EXPECT_EQ(assigned.name().text(), "g");
    EXPECT_EQ(assigned.resid(), 0u);
    const MGroup& same = assigned;
    // Assigning a group to itself has to leave it as it was.
    assigned = same;
    EXPECT_EQ(assigned.name().text(), "g");
}
