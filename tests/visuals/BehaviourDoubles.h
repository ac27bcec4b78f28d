#pragma once
// What the drag, drop, animator and fixer tests share: an actor (a screen
// component with a joint and a size-and-move rectangle whose origin is its
// top-left corner, handing input to its behaviours first), a runtime whose
// desktop hit test answers from the actors' desktop rectangles, and a script
// that records its calls by method suffix and answers from a table.
#include "../runtime/RuntimeFixture.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ScopedInstall.h"
#include "runtime/IRuntime.h"
#include "runtime/InterpreterServices.h"
#include "runtime/ScreenServices.h"
#include "scenegraph/IScene.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "visuals/MJoint.h"
#include "visuals/MSizeMove.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace BehaviourTest {
using namespace TW;

class Actor : public MGroup, public MJoint, public MSizeMove, public IScreenComponent {
public:
    Actor(const char* name, float x, float y, float width, float height) : MGroup(name), m_w(width), m_h(height)
    {
        m_position = {x, y};
    }
    Actor(const Actor& other) : MGroup(other), MJoint(other), MSizeMove(other), m_w(other.m_w), m_h(other.m_h)
    {
        other.cloneChildrenInto(this);
    }
    ISceneGNode* Clone() const override { return new Actor(*this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::UIScreenComponent);
    }
    void accept(IVisitor& visitor) override { visitor.visitScreenComponent(this); }
    int QueryInterface(std::int32_t kind, void** out) override
    {
        if (kind == QueryKind::Joint) {
            *out = static_cast<IPositioned*>(static_cast<MJoint*>(this));
            return 0;
        }
        if (kind == QueryKind::SizeMove) {
            *out = static_cast<IPositioned*>(static_cast<MSizeMove*>(this));
            return 0;
        }
        if (kind == QueryKind::ScreenComponent) {
            *out = static_cast<ISceneGNode*>(this);
            return 0;
        }
        return MGroup::QueryInterface(kind, out);
    }
    AffineTransform2D GetLocalTransform() const override
    {
        return AffineTransform2D::translation(m_position.x - m_pivot.x, m_position.y - m_pivot.y);
    }
    // Behaviours first, in child order.
    ISceneGNode* HandleEvent(IEvent* event) override
    {
        for (std::size_t i = 0; i < children().size(); ++i) {
            ISceneGNode* child = children()[i];
            const ISceneGNodeClassDescription* d = child->GetClassDescription();
            if (d && d->category() == NodeCategory::Behavior)
                if (ISceneGNode* taken = child->HandleEvent(event))
                    return taken;
        }
        return nullptr;
    }
    IRect desktopRect() const override
    {
        FRect r = worldTransform().mapRectBounds(getRect(0));
        return IRect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                     static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
    }
    bool setFocus(bool) override { return true; }

    // Size and move: the rectangle's top-left corner is the joint position less the pivot.
    FloatPoint getLocation() const override { return m_position; }
    void setLocation(const FloatPoint& p, bool) override { m_position = p; }
    void moveBy(float dx, float dy, bool) override { m_position = {m_position.x + dx, m_position.y + dy}; }
    float getWidth() const override { return m_w; }
    float getHeight() const override { return m_h; }
    void setDims(float w, float h, bool) override
    {
        m_w = w;
        m_h = h;
    }
    FRect getRect(std::int32_t) const override
    {
        const float l = m_position.x - m_pivot.x, t = m_position.y - m_pivot.y;
        return FRect{l, t, l + m_w, t + m_h};
    }
    FRect getBounds() const override { return getRect(0); }
    IRect getScreenRect() const override { return desktopRect(); }
    void setRect(const FRect& r, bool) override
    {
        m_position = {r.left + m_pivot.x, r.top + m_pivot.y};
        m_w = r.width();
        m_h = r.height();
    }
    FRect getFinalRect() const override { return getRect(0); }
    std::int32_t getLockPosition() const override { return 0; }
    void setLockPosition(std::int32_t) override { }
    std::int32_t getLockDimensions() const override { return 0; }
    void setLockDimensions(std::int32_t) override { }
    bool isSizeToEnclosingActor() const override { return false; }
    void setSizeToEnclosingActor(bool, const FRect*) override { }
    const FRect& getInsets() const override { return m_insets; }
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override
    {
        if (const int n = getJointProperty(d, values))
            return n;
        return MGroup::GetProperty(d, values, flags);
    }
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override
    {
        if (const int n = setJointProperty(cursor, end))
            return n;
        return MGroup::SetProperty(cursor, end);
    }

    FloatPoint at() const { return m_position; }

private:
    float m_w;
    float m_h;
    FRect m_insets;
};

// The script of the scene: every call as "<suffix> <args>" (the handler prefix
// of the calling node taken off, nodes by name), answers by suffix, methods it
// has by suffix.
class Script : public IRuntimeInterpreter {
public:
    bool isUsable() const override { return true; }
    std::int32_t createClassRef(NameAtom, std::int32_t, ISceneFile*, const std::vector<KeyAssetClass>&) override
    {
        return 7;
    }
    void broadcastOnSceneLoaded(NameAtom, std::int32_t) override { }
    void releaseClassRef(std::int32_t) override { }
    void setField(std::int32_t, NameAtom, const IVariant&) override { }
    void getExterns(std::int32_t, std::vector<TWString>&, bool) override { }
    void start(ISceneRuntime*) override { m_stopped = false; }
    void stop() override { m_stopped = true; }
    bool stopped() const override { return m_stopped; }
    void invokeMethod(IVariant& result, std::int32_t, NameAtom method, const VArray& args, std::int32_t) override
    {
        const std::string suffix = suffixOf(method.text());
        std::string line = suffix.empty() ? "<own>" : suffix;
        for (const IVariant& a : args) {
            if (ISceneGNode* n = nodeFromValue(a))
                line += " " + n->name().text();
            else if (a.isNull())
                line += " -";
            else if (a.type() == IVariant::TInt && EventHandleScope::resolve(a.toInt()))
                line += " E";
            else
                line += " " + a.toString().std();
        }
        calls.push_back(line);
        if (failing.count(suffix.empty() ? "<own>" : suffix))
            throw IException(1, ("script error in " + suffix).c_str());
        auto it = answers.find(suffix);
        result = it == answers.end() ? IVariant() : it->second;
    }
    bool hasMethod(std::int32_t, NameAtom method) override { return methods.count(suffixOf(method.text())) != 0; }

    // Node handlers are the node's prefix ("M" and letters from A to P) and a
    // suffix; the suffix is what is recorded ("" for the node's own name).
    // Other methods keep their whole name.
    static std::string suffixOf(const std::string& name)
    {
        if (name.size() < 2 || name[0] != 'M')
            return name;
        std::size_t end = name.find("On", 1);
        if (end == std::string::npos)
            end = name.size();
        if (end == 1)
            return name;
        for (std::size_t i = 1; i < end; ++i)
            if (name[i] < 'A' || name[i] > 'P')
                return name;
        return name.substr(end);
    }

    // The calls whose line starts with the text.
    int callsStartingWith(const std::string& start) const
    {
        int n = 0;
        for (const std::string& call : calls)
            if (call.rfind(start, 0) == 0)
                ++n;
        return n;
    }

    std::vector<std::string> calls;
    std::map<std::string, IVariant> answers;
    std::set<std::string> methods;
    // Methods (by suffix, "<own>" for the node's own) that throw after recording the call.
    std::set<std::string> failing;

private:
    bool m_stopped = true;
};

// The runtime, its hit test over the listed actors (the last one containing
// the point wins, the dragged one left out) or through a window that shows the
// scene, and the scene "Lesson" with a manager, a script and a "Contents" group.
class DragWorld {
public:
    class Runtime : public IRuntime {
    public:
        std::vector<ISceneGNode*> targets;
        IDesktopHitTest* window = nullptr;

    protected:
        void desktopHitTest(std::int32_t x, std::int32_t y, ISceneGNode* dragged, ISceneGNode*& target,
                            ISceneGNode*& sub) override
        {
            target = sub = nullptr;
            if (window) {
                window->hitTest(x, y, 0, dragged, target, sub);
                return;
            }
            for (ISceneGNode* n : targets) {
                auto* c = dynamic_cast<IScreenComponent*>(n);
                if (!c || n == dragged || (dragged && dragged->isAncestorOf(n)))
                    continue;
                const IRect r = c->desktopRect();
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                    target = n;
            }
        }
    };

    DragWorld()
    {
        runtime = std::make_unique<Runtime>();
        DisplaySettings display;
        display.width = 800;
        display.height = 600;
        EXPECT_TRUE(runtime->Init(display, &app));
        // A scene of its own for each world: two may live at once.
        static int worlds = 0;
        const std::string name = "Lesson" + std::to_string(++worlds);
        scene = IScene::findOrCreateScene(NameAtomTable::intern("Unit1"), NameAtomTable::intern(name));
        scene->setClassList({KeyAssetClass{NameAtomTable::intern("Unit1." + name), 1, true}});
        scene->createOvoClassRef();
        contents = new MGroup("Contents");
        scene->AddChild(contents);
    }
    ~DragWorld()
    {
        contents = nullptr;
        delete scene;
        runtime.reset();
        LogChannelTable::reset();
    }
    // Adds the node under the parent with a resid of its own (so that it has a
    // handler prefix).
    template <class T>
    T* add(MGroup* parent, T* node)
    {
        EXPECT_TRUE(parent->AddChild(node, -1));
        node->bindToScene(++m_resid, scene);
        return node;
    }
    void activate() { contents->onActiveTraversal(true); }
    void post(std::unique_ptr<IEvent> e) { runtime->eventQueue().push(std::move(e)); }
    // One frame's worth of input: the queue is delivered, then the hover update runs.
    void frame()
    {
        runtime->processEvents();
        runtime->DetermineBrowsingActor();
    }
    void press(std::int32_t x, std::int32_t y, std::int32_t key = 1)
    {
        post(std::make_unique<IEvent>(EventKind::ButtonDown, key, 0, false, x, y));
        frame();
    }
    void release(std::int32_t x, std::int32_t y, std::int32_t key = 1)
    {
        post(std::make_unique<IEvent>(EventKind::ButtonUp, key, 0, false, x, y));
        frame();
    }
    void moveTo(std::int32_t x, std::int32_t y)
    {
        post(std::make_unique<IEvent>(x, y, 0));
        frame();
    }
    // The scene's animators run to the end.
    void settle()
    {
        for (int i = 0; i < 10 && scene->animatorCount() != 0; ++i)
            scene->animators().updateAll(100.0f + static_cast<float>(i));
    }

    RuntimeTest::TestApp app;
    RuntimeTest::Boxes boxes;
    Script* script = nullptr;
    ScopedInstall<InterpreterFactory> interpreter{&setInterpreterFactory, InterpreterFactory([this] {
                                                      auto made = std::make_unique<Script>();
                                                      script = made.get();
                                                      return made;
                                                  })};
    std::unique_ptr<Runtime> runtime;
    IScene* scene = nullptr;
    MGroup* contents = nullptr;

private:
    std::uint32_t m_resid = 0x100;
};

} // namespace BehaviourTest
