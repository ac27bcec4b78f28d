#pragma once
// What scene tests share: a real SQLite store in a temporary folder as the
// store chain's only store, with a single-file fetcher that brings offered
// files into it; a runtime with driven application and wall clocks; a node that
// notes its activation; an animator; and the dump of a read scene.
#include "SceneGraphDoubles.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppClock.h"
#include "scenegraph/IScene.h"
#include "scenegraph/InactivityTimer.h"
#include "support/TempFolder.h"
#include "support/TestClocks.h"
#include "support/TestLog.h"
#include "support/TestSceneStore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace SceneTest {

// The key asset file's format version of fixture bytes.
inline std::uint32_t formatOf(const std::string& bytes)
{
    std::uint32_t v = 0;
    for (std::size_t i = 4; i < 8 && i < bytes.size(); ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// The lines scene_file.py prints for a scene it wrote.
inline std::vector<std::string> dumpScene(IScene& scene, std::uint32_t version)
{
    std::vector<std::string> lines = dumpFile(scene);
    if (version >= SceneGraphFormat::GlobalNodeTable)
        for (const auto& e : scene.globalNodes().entries()) {
            const NodeRef* ref = e->ref.entry();
            lines.push_back(formatString(256, "global %s flags=%u ref=%s property=%s", e->name.c_str(), e->flags,
                                         ref ? std::to_string(ref->trackerId()).c_str() : "-",
                                         e->property.isNull() ? "-" : e->property.c_str()));
        }
    lines.push_back(formatString(64, "stage %d %d", scene.stageWidth(), scene.stageHeight()));
    lines.push_back(formatString(64, "scene inactivity=%d strategy=%d", scene.inactivityTimeout(),
                                 scene.preferredUpdateStrategy()));
    return lines;
}


// A runtime with a factory, an interpreter, the view classes and driven clocks.
struct SceneWorld {
    SceneWorld() { world.runtime.journal.clear(); }
    DrivenClocks clocks;
    GraphWorld world;
    TestRuntime& runtime() { return world.runtime; }
};

// Notes its activation and deactivation, and the scene time of every update,
// in a journal.
class ActivationRecorder : public ISceneGNode {
public:
    ActivationRecorder(const char* name, std::vector<std::string>& journal) : ISceneGNode(name), m_journal(&journal)
    {
    }
    bool onActiveTraversal(bool active) override
    {
        if (isActive() != active)
            m_journal->push_back(std::string(active ? "activate " : "deactivate ") + name().text());
        return ISceneGNode::onActiveTraversal(active);
    }
    void Update(UpdateFrame& frame) override
    {
        m_journal->push_back(formatString(64, "update %s at %g", name().c_str(), frame.sceneTime));
    }

private:
    std::vector<std::string>* m_journal;
};

// Completes at a given scene time; notes what happens to it.
class TestAnimator : public Animator {
public:
    TestAnimator(ISceneGNode* node, float completeAt, std::vector<std::string>& journal, const char* name)
        : m_node(node), m_completeAt(completeAt), m_journal(&journal), m_name(name)
    {
    }
    ~TestAnimator() override { m_journal->push_back(m_name + " deleted"); }
    bool update(float seconds) override
    {
        m_journal->push_back(m_name + " " + formatString(32, "%g", static_cast<double>(seconds)));
        m_done = seconds >= m_completeAt;
        return m_done;
    }
    bool isDone() const override { return m_done; }
    void finish(bool interrupted, bool) override
    {
        m_journal->push_back(m_name + (interrupted ? " interrupted" : " finished"));
    }
    bool animates(const ISceneGNode* node) const override { return node == m_node; }
    std::int32_t getId() const override { return 0; }
    ISceneGNode* getOwner() const override { return m_node; }

private:
    ISceneGNode* m_node;
    float m_completeAt;
    std::vector<std::string>* m_journal;
    std::string m_name;
    bool m_done = false;
};

// The fixture's scene found by name in the project Unit1.
inline IScene* lessonByName()
{
    return IScene::findOrCreateScene(NameAtomTable::intern("Unit1"), NameAtomTable::intern("Lesson"));
}

inline const TWString kLessonFile("TW\\Unit1\\Lesson.irt");

// The scene file scene_file.py writes for the lesson.
inline std::string lessonBytes()
{
    return fileFixture("scene-lesson").bytes;
}

// The first half of it: the envelope opens, the body breaks off.
inline std::string truncatedLesson()
{
    const std::string bytes = lessonBytes();
    return bytes.substr(0, bytes.size() / 2);
}

// The lesson put in the store at revision 9, found by name and loaded (posted
// to the runtime for submission); the runtime's journal and calls start empty
// after it.
inline IScene* loadedLesson(SceneWorld& sw, SceneStore& store)
{
    store.put(kLessonFile, 9, lessonBytes());
    IScene* scene = lessonByName();
    EXPECT_TRUE(scene && scene->LoadScene(SceneRequest::Submit));
    sw.runtime().journal.clear();
    sw.runtime().calls.clear();
    return scene;
}

inline std::vector<std::string> childNames(const MGroup* group)
{
    std::vector<std::string> names;
    if (group)
        for (const ISceneGNode* child : group->children())
            names.push_back(child->name().text());
    return names;
}

} // namespace SceneTest
