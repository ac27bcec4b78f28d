#pragma once
// A scene graph for tests, of the given class and envelope kind, whose view
// group is its direct child "ViewGroup" as scenes and bags have it.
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
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/SceneGraphNames.h"
#include "support/TestSceneFile.h"

namespace SceneTest {
using namespace TW;

// A scene graph of the given class and envelope kind whose view group is its
// direct child "ViewGroup", as scenes and bags have it.
class TestSceneGraph : public ISceneGraph {
public:
    explicit TestSceneGraph(const char* name = "Lesson", std::int32_t classId = NodeClassId::IScene,
                            int kind = KeyAssetFile::Scene)
        : ISceneGraph(name), m_description(classDescription(classId)), m_kind(kind)
    {
    }

    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    int GetFileType() const override { return m_kind; }
    MGroup* GetViewGroup() override { return viewGroupChild(); }
    ISceneGNode* GetDefaultView() override { return firstViewChild(); }
    bool onActiveTraversal(bool active) override
    {
        activations.push_back(active);
        return ISceneGraph::onActiveTraversal(active);
    }
    // Standard groups as a scene makes them, without commands.
    void InitNew(bool) override
    {
        for (NameAtom name : {sgNames().Shortcuts, sgNames().ViewGroup, sgNames().Contents})
            if (!FindChild(1, name))
                AddChild(new MGroup(name.c_str()));
        setContentsGroup(contentsChild());
        ++initNews;
    }

    std::vector<bool> activations;
    int initNews = 0;

private:
    const ISceneGNodeClassDescription* m_description;
    int m_kind;
};

} // namespace SceneTest
