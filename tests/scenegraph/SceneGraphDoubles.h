#pragma once
// Test doubles of what a scene graph talks to: the Ovo interpreter, a scene
// graph of the scene or asset-bag class with the standard view group lookups,
// the window, scrolling form and view proxy of the default view (each call
// recorded in order), and node references kept as shortcuts.
#include "foundation/ScopedInstall.h"
#include "FileFixtures.h"
#include "SceneTestDoubles.h"
#include "scenegraph/IOvoInterpreter.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/ViewServices.h"
#include "support/TestInterpreter.h"
#include "support/TestSceneGraph.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;


// The view calls, in order: "<node> <call> <arguments>".
inline std::vector<std::string>& viewCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline std::string fmt(float v)
{
    return formatString(32, "%g", static_cast<double>(v));
}

template <class Base>
class ViewPart : public Base, public IScreenComponentView {
public:
    explicit ViewPart(const ISceneGNodeClassDescription* d) : m_description(d) {}
    ViewPart(const ViewPart&) = default;

    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    void setOption(std::uint32_t bit, bool on) override
    {
        record("option " + std::to_string(bit) + (on ? " on" : " off"));
    }
    void setSize(float w, float h) override { record("size " + fmt(w) + " " + fmt(h)); }
    void setJointPivot(float x, float y) override { record("pivot " + fmt(x) + " " + fmt(y)); }
    void setJointPosition(float x, float y) override { record("position " + fmt(x) + " " + fmt(y)); }
    void setRect(const IRect& r) override
    {
        record(formatString(96, "rect %d %d %d %d", r.left, r.top, r.right, r.bottom));
    }

protected:
    void record(const std::string& what) const { viewCalls().push_back(this->name().text() + " " + what); }

private:
    const ISceneGNodeClassDescription* m_description;
};

class TestWindow : public ViewPart<MGroup> {
public:
    TestWindow() : ViewPart(&nodeClassDescription(NodeClass::UIWindow)) {}
    ISceneGNode* Clone() const override { return new TestWindow(*this); }
};

class TestScrollingForm : public ViewPart<MGroup>, public IScrollingFormView {
public:
    TestScrollingForm() : ViewPart(&nodeClassDescription(NodeClass::UIScrollingForm)) {}
    ISceneGNode* Clone() const override { return new TestScrollingForm(*this); }
    void setAutoScrollToContent(bool on) override { record(std::string("autoscroll ") + (on ? "on" : "off")); }
    void setKeepViewerWithinContent(bool on) override { record(std::string("keepviewer ") + (on ? "on" : "off")); }
    void setSizingMode(std::int32_t mode) override { record("sizing " + std::to_string(mode)); }
    void scrollTo(float x, float y) override { record("scroll " + fmt(x) + " " + fmt(y)); }
    // Its contents are laid out in its own frame.
    AffineTransform2D GetLocalTransform() const override { return AffineTransform2D::translation(400, 300); }
};

class TestViewProxy : public ISceneGNode, public IViewProxyTarget {
public:
    TestViewProxy() = default;
    TestViewProxy(const TestViewProxy&) = default;
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IViewNodeProxy);
    }
    ISceneGNode* Clone() const override { return new TestViewProxy(*this); }
    void setTarget(ISceneGNode* target) override
    {
        viewCalls().push_back(name().text() + " target " + (target ? target->name().text() : "-"));
        m_target = target ? target->handle() : 0;
    }
    ISceneGNode* target() const override { return NodeHandles::resolve(m_target); }

private:
    std::uint32_t m_target = 0;
};

// A node reference with its own flag word, as kept in "Shortcuts".
class ShortcutNode : public ISceneGNode, public INodeReferenceFlags {
public:
    ShortcutNode(const char* name, std::uint32_t flags) : ISceneGNode(name), m_flags(flags) {}
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::INodeReference);
    }
    std::uint32_t nodeReferenceFlags() const override { return m_flags; }

private:
    std::uint32_t m_flags;
};

inline ISceneGNode* makeTestWindow()
{
    return new TestWindow();
}
inline ISceneGNode* makeTestScrollingForm()
{
    return new TestScrollingForm();
}
inline ISceneGNode* makeTestViewProxy()
{
    return new TestViewProxy();
}

// The window, form and proxy classes made as the doubles above while the guard
// lives; the recorded view calls start empty.
class ViewClasses {
public:
    ViewClasses() { viewCalls().clear(); }
    ~ViewClasses() { viewCalls().clear(); }
    ViewClasses(const ViewClasses&) = delete;
    ViewClasses& operator=(const ViewClasses&) = delete;

private:
    ScopedInstall<NodeFactory> m_window{nodeFactorySlot(NodeClass::UIWindow), &makeTestWindow};
    ScopedInstall<NodeFactory> m_form{nodeFactorySlot(NodeClass::UIScrollingForm), &makeTestScrollingForm};
    ScopedInstall<NodeFactory> m_proxy{nodeFactorySlot(NodeClass::IViewNodeProxy), &makeTestViewProxy};
};

// A runtime with a factory and an interpreter, installed for the test.
struct GraphWorld {
    GraphWorld()
    {
        runtime.factory = &factory;
        runtime.ovo = &ovo;
    }
    ViewClasses views;
    ISceneGraphFactory factory;
    TestInterpreter ovo;
    TestRuntime runtime;
    RegistryCleanup cleanup;
};

// The dump of a read scene graph: the file's lines, then the global entries
// (with their reference numbers, not resolved) and the stage.
inline std::vector<std::string> dumpGraph(ISceneGraph& graph)
{
    std::vector<std::string> lines = dumpFile(graph);
    if (graph.keyAssetFile() && graph.keyAssetFile()->formatVersion() >= SceneGraphFormat::GlobalNodeTable)
        for (const auto& e : graph.globalNodes().entries()) {
            const NodeRef* ref = e->ref.entry();
            lines.push_back(formatString(256, "global %s flags=%u ref=%s property=%s", e->name.c_str(), e->flags,
                                         ref ? std::to_string(ref->trackerId()).c_str() : "-",
                                         e->property.isNull() ? "-" : e->property.c_str()));
        }
    lines.push_back(formatString(64, "stage %d %d", graph.stageWidth(), graph.stageHeight()));
    return lines;
}

} // namespace SceneTest
