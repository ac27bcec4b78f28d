/*
 * Provides a tree root that is also its own file, with the bookkeeping a file does for its nodes:
 * handing out ids, keeping a map from id to node and holding nodes given up for deletion until the
 * end. The class it reports is chosen by id at construction. The command object changes the tree
 * within the call itself and notes which command ran; a file uses one only when the test sets its
 * manager field.
 */
#pragma once
// A file node for tests (the group at the top of a tree that is also its file)
// and the scene-graph manager's commands done at once and recorded.
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

#ifndef TW_TEST_CLASS_DESCRIPTION
#define TW_TEST_CLASS_DESCRIPTION
inline const ISceneGNodeClassDescription* classDescription(std::int32_t classId)
{
    // Registers the classes before each lookup, so a test needs no set-up of its own for this.
    NodeClassRegistry::registerAll();
    return NodeClassRegistry::descriptionById(classId);
}
#endif

// The manager's commands, done at once and recorded.
class TestCommands : public ISceneGraphCommands {
public:
    bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) override
    {
        calls.push_back("add");
        // The same index goes to each node; it is not counted up along the list.
        for (ISceneGNode* n : nodes)
            parent->AddChild(n, index);
        return true;
    }
    bool moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index) override
    {
        calls.push_back("move");
        for (ISceneGNode* n : nodes) {
            // A node leaves its old parent before it joins the target; one without a parent is
            // simply added.
            if (n->parent())
                n->parent()->RemoveChild(n, false);
            target->AddChild(n, index);
        }
        return true;
    }
    std::vector<std::string> calls;
};

// A file node: the group at the top of a tree that is also its file.
class TestFile : public MGroup, public ISceneFile {
public:
    explicit TestFile(std::int32_t classId = NodeClassId::FileBase, const char* name = "File")
        : MGroup(name), m_description(classDescription(classId))
    {
    }
    ~TestFile() override
    {
        // Done here and not left to the base classes, because this class's overrides and members
        // are gone once their destructors run. The nodes put aside follow, after the tree.
        DeleteAllChildren();
        for (ISceneGNode* n : deferred)
            delete n;
    }

    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    ISceneFile* GetFileBase() const override { return const_cast<TestFile*>(this); }

    MGroup* fileGroup() override { return this; }
    // Counts up from 1 and does not take back the ids of nodes that were unregistered.
    std::uint32_t takeNextResID() override { return nextResid++; }
    bool registerNode(ISceneGNode* node) override
    {
        // The file does not register itself, and an id in use stays with the node that has it.
        if (node == this || registered.count(node->resid()))
            return false;
        registered[node->resid()] = node;
        return true;
    }
    void unregisterNode(std::uint32_t resid) override
    {
        auto it = registered.find(resid);
        if (it == registered.end())
            return;
        // The pointer is taken out first, as the iterator is invalid after the erase. The entry
        // goes before the node is unbound, so a repeated call for the same id would find nothing
        // and return.
        ISceneGNode* node = it->second;
        registered.erase(it);
        node->bindToScene(0, nullptr);
    }
    MGroup* contentsGroup() override { return contents; }
    ISceneGNode* findGlobalNode(NameAtom name) override
    {
        auto it = globals.find(name);
        return it == globals.end() ? nullptr : it->second;
    }
    ISceneGraphCommands* commands() override { return manager; }
    // The node stays alive until the file is destroyed, so pointers to it hold until then. Handing
    // over the same node twice would delete it twice.
    void DeleteNode(ISceneGNode* node) override { deferred.push_back(node); }
    // Time stands still here: both values are fixed, so results computed from them can be compared
    // exactly.
    double sceneTime() override { return 12.5; }
    double simulationStep() override { return 0.04; }

    std::uint32_t nextResid = 1;
    std::map<std::uint32_t, ISceneGNode*> registered;
    MGroup* contents = nullptr;
    std::map<NameAtom, ISceneGNode*> globals;
    ISceneGraphCommands* manager = nullptr;
    std::vector<ISceneGNode*> deferred;

private:
    const ISceneGNodeClassDescription* m_description;
};

} // namespace SceneTest
