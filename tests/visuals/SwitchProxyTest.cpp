// Switches, audio track groups and proto nodes stand for their active child:
// they answer the proxy protocol (query kind 10) and search only that child
// when asked to.
#include "VisualsDoubles.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/ISwitchNode.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
using namespace VisualsTest;

// QueryInterface answers 0 on success. The cast from void* is right only if the node stored an
// AProxyProtocol pointer there, not a pointer to itself. A node without the protocol gives null.
AProxyProtocol* proxyOf(ISceneGNode& node)
{
    void* out = nullptr;
    return node.QueryInterface(QueryKind::Proxy, &out) == 0 ? static_cast<AProxyProtocol*>(out) : nullptr;
}

// The group is made on the heap and is meant to be put under a parent, as the test does; only the
// top node goes into a NodeOwner.
MGroup* groupNamed(const char* name, ISceneGNode* child = nullptr)
{
    auto* g = new MGroup(name);
    if (child)
        g->AddChild(child);
    return g;
}

// The same tree is built under each of the three kinds, so they must agree on what a search of the
// active child reaches.
TEST(SwitchProxy, TheActiveChildAloneIsSearchedWhenAsked)
{
    struct Kind {
        const char* what;
        std::function<MGroup*()> make;
        std::function<void(MGroup&, std::int32_t)> activate;
    };
    // MGroup has no active child to set, so each kind brings its own call. The casts are
    // unchecked: `activate` must be used on a node from the `make` beside it.
    const Kind kinds[] = {
        {"switch", [] { return new ISwitchNode("Top"); },
         [](MGroup& g, std::int32_t i) { static_cast<ISwitchNode&>(g).SetActiveChildIndex(i, false); }},
        {"audio track group", [] { return new IAudioTrackGroup("Top"); },
         [](MGroup& g, std::int32_t i) { static_cast<ISwitchNode&>(g).SetActiveChildIndex(i, false); }},
        {"proto node", [] { return new IProtoNode("Top"); },
         [](MGroup& g, std::int32_t i) { static_cast<IProtoNode&>(g).SetActiveChildIndex(i, false); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        MGroup* top = k.make();
        NodeOwner owner(top);
        // Top: A (Deep (X)), B (Y); B is active.
        ISceneGNode* x = new MGroup("X");
        MGroup* deep = groupNamed("Deep", x);
        MGroup* a = groupNamed("A", deep);
        ISceneGNode* y = new MGroup("Y");
        MGroup* b = groupNamed("B", y);
        top->AddChild(a);
        top->AddChild(b);
        // Index 1 is B, the second child added. A is left inactive although it comes first, which
        // shows a search that merely takes the first child.
        k.activate(*top, 1);

        AProxyProtocol* proxy = proxyOf(*top);
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->proxiedNode(), b);

        struct Search {
            const char* what;
            ISceneGNode* node;
            std::int32_t depth;
            bool onlyActive;
            bool contained;
        };
        // A depth of -1 has no limit, 0 reaches nothing and 1 reaches the children of Top. Y lies
        // two levels down, so depth 1 misses it even though its parent is active.
        const Search searches[] = {
            {"the active child", b, -1, true, true},
            {"inside the active child", y, -1, true, true},
            {"inside another child", deep, -1, true, false},
            {"another child", a, -1, true, false},
            {"another child, all children", deep, -1, false, true},
            {"one level less inside the active child", y, 1, true, false},
            {"depth 0", b, 0, true, false},
        };
        for (const Search& s : searches) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(top->ContainsNode(s.node, s.depth, s.onlyActive), s.contained);
            // Found by name, not by pointer, so the names in the tree must differ for the answer
            // to be the very node looked for.
            EXPECT_EQ(top->FindChild(s.depth, s.node->name(), nullptr, s.onlyActive), s.contained ? s.node : nullptr);
        }
        // The by-class form matches the class name too.
        const char* groupClass = b->GetClassDescription()->name();
        EXPECT_EQ(top->FindChild(-1, b->name(), groupClass, true), b);
        // The name fits but the class does not: B is a plain group, so nothing is found.
        EXPECT_EQ(top->FindChild(-1, b->name(), "ISwitchNode", true), nullptr);
        EXPECT_EQ(top->FindChild(-1, NameAtom(), nullptr, true), b); // any name: the active child first

        // With -1 no child is active. The proxy pointer asked for earlier stays in use and now
        // answers null, the search of the active child finds nothing, and a search of all children
        // still reaches Y.
        k.activate(*top, -1);
        EXPECT_EQ(proxy->proxiedNode(), nullptr);
        EXPECT_FALSE(top->ContainsNode(b, -1, true));
        EXPECT_EQ(top->FindChild(-1, y->name(), nullptr, true), nullptr);
        EXPECT_TRUE(top->ContainsNode(y, -1, false));
    }

    // A plain group stands for nothing and searches all its children either way.
    MGroup plain("Plain");
    plain.AddChild(groupNamed("Inner", new MGroup("Leaf")));
    EXPECT_EQ(proxyOf(plain), nullptr);
    // Leaf is two levels down and is found although the last argument asks for the active child
    // alone.
    EXPECT_NE(plain.FindChild(-1, NameAtomTable::intern("Leaf"), nullptr, true), nullptr);
}

} // namespace
