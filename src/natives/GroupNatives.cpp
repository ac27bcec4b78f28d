/*
 * Lets scripts look up, search, insert, move, remove, measure and pause the children of a group.
 * Most natives resolve slot 0 with groupArg, which fails on a node that isn't a group, and then
 * call the group or a shared node helper. Searching walks the tree by interned name, and removal
 * prefers the scene graph manager where the group's file has one. updateNodeLayout is also open to
 * other code; getBoundingRect runs it before reading bounds.
 */
#include "natives/GroupNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/RenderServices.h"
#include "scenegraph/SceneServices.h"
#include "visuals/ISequence.h"
#include "visuals/ISwitchNode.h"

#include <deque>

namespace TW {

namespace {

MGroup& groupArg(NativeArgs& a, int slot = 0)
{
    // Relies on a.node giving a usable node, since asGroup is called on it at once.
    MGroup* group = a.node(slot)->asGroup();
    if (!group)
        NativeArgs::fail();
    return *group;
}

std::int32_t* groupRetNode(NativeArgs& a, ISceneGNode* node)
{
    return a.ret(NativeInterface::valueOf(node));
}

// The children a search walks: a switch on the active path shows only its active child.
std::vector<ISceneGNode*> searchedChildren(MGroup& group, bool activePath)
{
    if (activePath)
        if (auto* sw = dynamic_cast<ISwitchNode*>(&group)) {
            // A switch with no active child yields an empty list, so the search finds nothing
            // below it.
            ISceneGNode* active = sw->activeChild();
            return active ? std::vector<ISceneGNode*>{active} : std::vector<ISceneGNode*>{};
        }
    return group.children();
}

// Mode 0 searches depth first (each child's subtree before its next sibling), any
// other mode breadth first; the group itself is not a candidate.
ISceneGNode* searchDescendant(MGroup& root, std::int32_t mode, NameAtom name, bool activePath)
{
    // The order matters when a name occurs twice. If the root holds A and then X, and A holds
    // another X, mode 0 returns the one inside A and any other mode returns the root's own.
    if (mode == 0) {
        for (ISceneGNode* child : searchedChildren(root, activePath)) {
            if (child->name() == name)
                return child;
            if (MGroup* g = child->asGroup())
                if (ISceneGNode* found = searchDescendant(*g, mode, name, activePath))
                    return found;
        }
        return nullptr;
    }
    // Groups are taken from the front and added at the back, so one level is finished before the
    // next begins.
    std::deque<MGroup*> queue{&root};
    while (!queue.empty()) {
        MGroup* g = queue.front();
        queue.pop_front();
        for (ISceneGNode* child : searchedChildren(*g, activePath)) {
            // The name is compared when a child is first met, before its group is queued.
            if (child->name() == name)
                return child;
            if (MGroup* sub = child->asGroup())
                queue.push_back(sub);
        }
    }
    return nullptr;
}

std::int32_t* groupSearch(NativeArgs& a, bool activePath)
{
    MGroup& group = groupArg(a);
    const TWString name = a.s(2);
    // The name is interned once, so each step of the walk compares atoms instead of text. Slot 1
    // is the mode and slot 2 the name.
    return groupRetNode(a, searchDescendant(group, a.i(1), NameAtomTable::intern(name.view()), activePath));
}

std::int32_t* groupInsert(NativeArgs& a, bool unique)
{
    MGroup& group = groupArg(a);
    insertNode(&group, a.node(1), a.i(2), unique);
    return a.none();
}

std::int32_t* groupMove(NativeArgs& a)
{
    // Unlike the natives using groupArg, a move with an unresolved node or group does nothing
    // instead of failing.
    ISceneGNode* node = NativeInterface::nodeOf(a.i(1));
    MGroup* group = NativeInterface::nodeOf(a.i(0)) ? NativeInterface::nodeOf(a.i(0))->asGroup() : nullptr;
    const std::int32_t index = a.i(2);
    // -1 is let through for moveNode to interpret. In a group of three children 0 to 3 are
    // accepted as well, and 4 or -2 leaves the tree unchanged.
    if (!node || !group || (index != -1 && (index < 0 || index > group->childCount())))
        return a.none();
    moveNode(group, node, index);
    return a.none();
}

std::int32_t* groupRemoveChildren(NativeArgs& a)
{
    MGroup& group = groupArg(a);
    if (group.childCount() == 0)
        return a.none();
    // The mouse target is released while the children still exist, before either way of removing
    // them runs.
    if (ISceneRuntime* runtime = sceneRuntime())
        runtime->releaseMouseTarget(&group);
    // With a manager the removal goes through it as one selection; the loop below serves only
    // groups without one.
    if (ISGMgr* manager = sceneGraphManager(group.GetFileBase())) {
        manager->RemoveNodes(ISGSelection(&group, true));
        return a.none();
    }
    // A copy is walked because each removeAndDelete takes a child out of the group's own list.
    const std::vector<ISceneGNode*> children = group.children();
    for (ISceneGNode* child : children)
        group.removeAndDelete(child);
    return a.none();
}

std::int32_t* groupPause(NativeArgs& a, bool pause)
{
    MGroup& group = groupArg(a);
    ISceneFile* graph = group.GetFileBase();
    // One visitor carries the same scene time to the whole subtree, so its clocks stop or restart
    // at a common moment. A group outside a file uses 0.
    PauseResumeVisitor visitor(pause, graph ? graph->sceneTime() : 0.0);
    group.accept(visitor);
    nativeInfo(pause ? "Group_pause" : "Group_resume");
    return a.none();
}

} // namespace

// Brings the node's bounds up to date. The node must not be null.
void updateNodeLayout(ISceneGNode* node)
{
    ISceneFile* file = node->GetFileBase();
    // Another pass follows as long as updateBounds returns true, up to five, so a layout that
    // never settles can't hang the caller. The frame and world transform are taken anew each time,
    // since a pass may have changed them.
    for (int pass = 0; pass < 5; ++pass) {
        UpdateFrame frame = UpdateFrame::forSceneGraph(file);
        frame.transform = node->worldTransform();
        if (!node->updateBounds(frame))
            break;
    }
    // Runs once after the passes, and only if the file is a scene graph.
    if (auto* graph = dynamic_cast<ISceneGraph*>(file))
        graph->sizeToParentPass();
}

void bindGroupNatives(NativeBindingTable& t)
{
    const char* g = "com.tarnwick.Group";
    t.bind(g, "getNode", nativeFn([](NativeArgs& a) {
               MGroup& group = groupArg(a);
               const TWString path = a.s(1);
               ISceneGNode* node = group.GetNodeFromPath(path.view());
               // A failed lookup records the path as the missing node's name and still returns the
               // value for a null node.
               if (!node)
                   a.natives().missingNodeName() = path;
               return groupRetNode(a, node);
           }));
    t.bind(g, "getNthChild", nativeFn([](NativeArgs& a) { return groupRetNode(a, groupArg(a).GetChild(a.i(1))); }));
    t.bind(g, "getNodeIndex", nativeFn([](NativeArgs& a) {
               MGroup& group = groupArg(a);
               return a.ret(group.IndexOfChild(NativeInterface::nodeOf(a.i(1))));
           }));
    t.bind(g, "getNumChildren", nativeFn([](NativeArgs& a) { return a.ret(groupArg(a).childCount()); }));
    t.bind(g, "searchForDescendant", nativeFn([](NativeArgs& a) { return groupSearch(a, false); }));
    t.bind(g, "_searchForDescendantActivePath", nativeFn([](NativeArgs& a) { return groupSearch(a, true); }));
    t.bind(g, "getX", nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(groupArg(a).locationX())); }));
    t.bind(g, "getY", nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(groupArg(a).locationY())); }));
    t.bind(g, "setGLocation", nativeFn([](NativeArgs& a) {
               groupArg(a).SetGroupLocation(a.f(1), a.f(2));
               return a.none();
           }));
    t.bind(g, "getBoundingRect", nativeFn([](NativeArgs& a) {
               MGroup& group = groupArg(a);
               // Layout comes first; otherwise the rectangle could predate changes the script has
               // just made.
               updateNodeLayout(&group);
               return retRect(a, group.GetWorldBounds());
           }));
    // insertChild fixes the unique flag to true, while insertChildUnique takes it from slot 3.
    t.bind(g, "insertChild", nativeFn([](NativeArgs& a) { return groupInsert(a, true); }));
    t.bind(g, "insertChildUnique", nativeFn([](NativeArgs& a) { return groupInsert(a, a.b(3)); }));
    t.bind(g, "move", nativeFn(groupMove));
    t.bind(g, "removeChild", nativeFn([](NativeArgs& a) {
               removeChildAt(&groupArg(a), a.i(1));
               return a.none();
           }));
    t.bind(g, "removeChildren", nativeFn(groupRemoveChildren));
    t.bind(g, "pause", nativeFn([](NativeArgs& a) { return groupPause(a, true); }));
    t.bind(g, "resume", nativeFn([](NativeArgs& a) { return groupPause(a, false); }));
}

} // namespace TW
