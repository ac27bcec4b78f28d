#pragma once
// Test doubles of the command tests: a command that runs what the test gives
// it and reports its death, a listener that keeps what it was told, a file
// that keeps the nodes a scene would delete later, and a scene graph for
// managers (made on the heap: its manager owns it) that records its load
// stages and its death.
#include "SceneTestDoubles.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGraph.h"
#include "support/TestSceneGraph.h"

#include <functional>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// Runs the body; the body may set the state (Failed) or throw. Counts its
// executions and its death.
class ScriptedCommand : public ISGCommand {
public:
    ScriptedCommand(std::int32_t kind, int* deaths, std::function<void(ScriptedCommand&)> body = {})
        : ISGCommand(kind, nullptr, ISGSelection()), m_deaths(deaths), m_body(std::move(body))
    {
    }
    ~ScriptedCommand() override
    {
        if (m_deaths)
            ++*m_deaths;
    }
    void fail() { setState(CommandState::Failed); }

    int runs = 0;

private:
    void apply() override
    {
        markDone();
        run();
    }
    void undo() override
    {
        setState(CommandState::Undone);
        run();
    }
    const char* labelPrefix(bool) const override { return "Scripted '"; }
    void run()
    {
        ++runs;
        if (m_body)
            m_body(*this);
    }

    int* m_deaths;
    std::function<void(ScriptedCommand&)> m_body;
};

// A plain command, not a scene-graph one.
class PlainCommand : public ACommand {
public:
    PlainCommand(const char* name, int* deaths) : ACommand(TWString(name), 7, 9), m_deaths(deaths) { }
    ~PlainCommand() override
    {
        if (m_deaths)
            ++*m_deaths;
    }
    void Execute() override
    {
        ++runs;
        markDone();
    }
    int runs = 0;

private:
    int* m_deaths;
};

// Keeps every notification: its name, sender and, for a manager's, the
// command with its name and state as they were during delivery, or the
// changed node and property.
class RecordingListener : public ANotifyMethod {
public:
    struct Heard {
        std::string name;
        MNotificationSender* sender;
        ACommand* command;
        std::string commandName;
        std::int32_t commandState;
        ISceneFile* currentScene;
        ISceneGNode* node = nullptr;
        std::uint32_t property = 0;
    };
    ~RecordingListener() override { disconnectAll(); }
    void notify(const Notification& n) override
    {
        Heard h{n.name.text(), n.sender, nullptr, "", -1, nullptr};
        if (n.name == sgChangedName()) {
            const auto& sg = static_cast<const SGCommandNotification&>(n);
            h.command = sg.command;
            h.commandName = sg.command->name();
            h.commandState = sg.command->state();
        } else if (n.name == sgPropertyChangedName()) {
            const auto& changed = static_cast<const SGPropertyNotification&>(n);
            h.node = changed.selection.first();
            h.property = changed.values.empty() ? 0 : changed.values[0].id();
        }
        if (ISceneRuntime* rt = sceneRuntime())
            h.currentScene = rt->currentSceneGraph();
        heard.push_back(h);
        if (onHeard)
            onHeard(n);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Heard& h : heard)
            out.push_back(h.name);
        return out;
    }
    std::vector<std::string> commandNames() const
    {
        std::vector<std::string> out;
        for (const Heard& h : heard)
            out.push_back(h.commandName);
        return out;
    }
    std::vector<Heard> heard;
    std::function<void(const Notification&)> onHeard;
};

// A file of a scene's class: removed nodes wait in `deferred` as a scene keeps
// them until the end of the frame.
class TestScene : public TestFile {
public:
    explicit TestScene(const char* name = "Scene", std::int32_t classId = NodeClassId::IScene) : TestFile(classId, name)
    {
    }
};

// A scene graph with the standard groups, for managers: removed nodes wait in
// `deferred` (freed with the graph), its load stages are recorded, and its
// death is reported.
class ManagedGraph : public TestSceneGraph {
public:
    explicit ManagedGraph(const char* name = "Lesson", std::int32_t classId = NodeClassId::IScene,
                          bool* deleted = nullptr)
        : TestSceneGraph(name, classId, classId == NodeClassId::IScene ? KeyAssetFile::Scene : KeyAssetFile::AssetBag),
          m_deleted(deleted)
    {
        InitNew(true);
    }
    ~ManagedGraph() override
    {
        for (ISceneGNode* node : deferred)
            if (!node->parent())
                freeNode(node);
        if (m_deleted)
            *m_deleted = true;
    }
    void DeleteNode(ISceneGNode* node) override { deferred.push_back(node); }
    bool DataLoaded() override
    {
        ++dataLoaded;
        return true;
    }
    bool runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies) override
    {
        loadStages.push_back({visitor, addToReadyToRun, loadDependencies, loadState()});
        return true;
    }

    struct Stages {
        IVisitor* visitor;
        bool addToReadyToRun;
        bool loadDependencies;
        std::int32_t loadStateThen;
    };
    std::vector<ISceneGNode*> deferred;
    int dataLoaded = 0;
    std::vector<Stages> loadStages;

private:
    bool* m_deleted;
};

// The names of a group's children, in order.
inline std::vector<std::string> childNames(const MGroup& group)
{
    std::vector<std::string> names;
    for (const ISceneGNode* child : group.children())
        names.push_back(child->name().text());
    return names;
}

// A group with leaf children of the given names.
inline MGroup* groupWith(const char* name, const std::vector<const char*>& children)
{
    auto* group = new MGroup(name);
    for (const char* child : children)
        group->AddChild(new MGroup(child));
    return group;
}

// A selection of the nodes, in order.
inline ISGSelection selectionOf(const std::vector<ISceneGNode*>& nodes)
{
    return ISGSelection::ofNodes(nodes);
}

} // namespace SceneTest
