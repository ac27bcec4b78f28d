// The scene graph's view: the default view chain below the view group, the
// desktop and stage sizes, the shortcuts, and the pass that sizes nodes to
// their parents after the frame's update.
#include "foundation/AppLog.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/ViewServices.h"

#include <algorithm>

namespace TW {

namespace {

// The depth at which the parts of the default view are looked for.
constexpr std::int32_t kViewDepth = 3;

IRect viewRect(std::int32_t width, std::int32_t height)
{
    return IRect{0, 0, width, height};
}

// A null start is allowed, so lookups can be chained without a check between them. Null comes back
// both when nothing of that name lies within the depth and when the node found is not a group.
MGroup* findGroup(MGroup* in, NameAtom name)
{
    ISceneGNode* node = in ? in->FindChild(kViewDepth, name) : nullptr;
    return node ? node->asGroup() : nullptr;
}

// A part of the view the factory could not make is left out, and said so.
ISceneGNode* makeViewPart(ISceneGraphFactory* factory, std::int32_t classId, NameAtom name)
{
    ISceneGNode* node = factory ? factory->CreateNode(classId, name.c_str()) : nullptr;
    if (!node)
        TW_LOG(LogLevel::Warning, "SG", "SceneGraph", "CreateDefaultView",
               "Cannot make " << name << " of class " << classId);
    return node;
}

} // namespace

// Works through the interfaces the form offers: a node that is neither a component view nor a
// scrolling form is left as it is. CreateDefaultView passes position true to put the form at the
// origin; setDesktopSize passes false, so a resize keeps the joint position the form has.
void ISceneGraph::applyClientArea(ISceneGNode* form, std::int32_t width, std::int32_t height, bool position)
{
    // Halved below for the scroll position: a size of 801 by 600 scrolls to (-400.5, -300), while
    // the rectangle stays 0, 0, 801, 600.
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    auto* view = dynamic_cast<IScreenComponentView*>(form);
    auto* scrolling = dynamic_cast<IScrollingFormView*>(form);
    if (view)
        view->setOption(IScreenComponentView::kViewOption, false);
    if (scrolling) {
        // The form's own scroll adjustments go off before the explicit scrollTo below, so that the
        // position set there is the one meant to hold.
        scrolling->setAutoScrollToContent(false);
        scrolling->setKeepViewerWithinContent(false);
        scrolling->setSizingMode(IScrollingFormView::kFixedSize);
    }
    if (view) {
        view->setJointPivot(0.0f, 0.0f);
        if (position)
            view->setJointPosition(0.0f, 0.0f);
    }
    // The contents' origin in the middle of the view.
    if (scrolling)
        scrolling->scrollTo(-w / 2.0f, -h / 2.0f);
    if (view)
        view->setRect(viewRect(width, height));
}

// Fills in what is missing from the top down: the window in the view group, the form in the
// window, the proxy in the form. Each part is looked up by name first, so a repeated call makes
// only what is absent. When a part cannot be made, the pass ends there and the parts above it
// stay.
void ISceneGraph::CreateDefaultView()
{
    MGroup* viewGroup = GetViewGroup();
    if (!viewGroup)
        return;
    const SceneGraphNames& names = sgNames();
    ISceneGraphFactory* factory = factoryIfAny();
    const std::int32_t width = m_desktopWidth;
    const std::int32_t height = m_desktopHeight;

    MGroup* window = findGroup(viewGroup, names.DefaultView);
    if (!window) {
        // Without a default window, everything else in the view group is deleted rather than kept
        // beside the new one.
        if (viewGroup->childCount() > 0)
            viewGroup->DeleteAllChildren();
        ISceneGNode* made = makeViewPart(factory, NodeClassId::UIWindow, names.DefaultView);
        if (!made)
            return;
        auto* view = dynamic_cast<IScreenComponentView*>(made);
        if (view) {
            view->setOption(IScreenComponentView::kViewOption, false);
            view->setSize(static_cast<float>(width), static_cast<float>(height));
        }
        viewGroup->AddChild(made, 0);
        made->AttachToScene(this);
        if (view) {
            view->setJointPivot(0.0f, 0.0f);
            view->setJointPosition(0.0f, 0.0f);
            view->setRect(viewRect(width, height));
        }
        // Only a group can take the form as a child, so the chain ends here for any other node.
        window = made->asGroup();
        if (!window)
            return;
    }

    MGroup* form = findGroup(window, names.ClientArea);
    if (!form) {
        ISceneGNode* made = makeViewPart(factory, NodeClassId::UIScrollingForm, names.ClientArea);
        if (!made)
            return;
        window->AddChild(made);
        made->AttachToScene(this);
        form = made->asGroup();
        if (!form)
            return;
    }
    // Runs for a form that was already there as well as for a new one, so either takes the desktop
    // size held now.
    applyClientArea(form, width, height, true);

    // Only the absence of the name leads to a new proxy; one that is found keeps the target it
    // has.
    if (!form->FindChild(kViewDepth, names.Proxy)) {
        ISceneGNode* proxy = makeViewPart(factory, NodeClassId::IViewNodeProxy, names.Proxy);
        if (!proxy)
            return;
        form->AddChild(proxy, -1);
        if (auto* target = dynamic_cast<IViewProxyTarget*>(proxy))
            target->setTarget(contentsGroup());
        proxy->AttachToScene(this);
    }
}

// Resizes the window and form that exist but creates neither; an unchanged size returns before any
// node is touched.
void ISceneGraph::setDesktopSize(std::int32_t width, std::int32_t height)
{
    if (width == m_desktopWidth && height == m_desktopHeight)
        return;
    // Stored before the window is looked for: without one, the size waits here until
    // CreateDefaultView reads it.
    m_desktopWidth = width;
    m_desktopHeight = height;
    const SceneGraphNames& names = sgNames();
    MGroup* window = findGroup(GetViewGroup(), names.DefaultView);
    if (!window)
        return;
    if (auto* view = dynamic_cast<IScreenComponentView*>(window)) {
        view->setJointPivot(0.0f, 0.0f);
        view->setRect(viewRect(width, height));
    }
    if (MGroup* form = findGroup(window, names.ClientArea))
        applyClientArea(form, width, height, false);
}

void ISceneGraph::setStageSize(std::int32_t width, std::int32_t height)
{
    if (width == m_stageWidth && height == m_stageHeight)
        return;
    m_stageWidth = width;
    m_stageHeight = height;
    // Announced after both fields are set, so whoever reads the size on this notice gets the new
    // pair, not one new and one old value.
    propertyChanged(PropId::StageSize);
    ISceneRuntime* rt = runtime();
    // Only the scene that fills the desktop passes its size on to the runtime; for another scene
    // the change ends with the property notice.
    if (rt && rt->desktopScene() == static_cast<ISceneFile*>(this))
        rt->SetDesktopSize(width, height, true);
}

// Null when there is no runtime, no such scene, or the scene is not a graph. Otherwise the graph
// is set up if needed and given the desktop's size.
ISceneGraph* ISceneGraph::getDefaultDesktopScene()
{
    ISceneRuntime* rt = sceneRuntime();
    if (!rt)
        return nullptr;
    ISceneFile* file = rt->getSceneGraph(NameAtomTable::intern("DefaultDesktopScene"));
    auto* graph = dynamic_cast<ISceneGraph*>(file);
    if (!graph)
        return nullptr;
    // A graph that is past the New state keeps its contents.
    if (graph->loadState() <= LoadState::New)
        graph->InitNewScene();
    std::int32_t width = 0;
    std::int32_t height = 0;
    rt->desktopSize(width, height);
    // Done on each call; while the size is unchanged, setStageSize returns at once.
    graph->setStageSize(width, height);
    return graph;
}

// Finds the proxy by class, not by name, and gives the first one met; the window itself is not
// tested.
ISceneGNode* ISceneGraph::GetViewProxy()
{
    ISceneGNode* view = GetDefaultView();
    MGroup* window = view ? view->asGroup() : nullptr;
    if (!window)
        return nullptr;
    // Depth first, in child order, through the whole window.
    std::vector<ISceneGNode*> pending(window->children().rbegin(), window->children().rend());
    // The vector is a stack, so children go on in reverse and the first child comes off first. For
    // children A and B, with C inside A, the order is A, C, B.
    while (!pending.empty()) {
        ISceneGNode* node = pending.back();
        pending.pop_back();
        if (node->GetClassID() == NodeClassId::IViewNodeProxy)
            return node;
        if (MGroup* g = node->asGroup())
            pending.insert(pending.end(), g->children().rbegin(), g->children().rend());
    }
    return nullptr;
}

// Appends to the list without clearing it. Children that are not node references, or whose flags
// lack kReported, are passed over.
void ISceneGraph::collectShortcuts(std::vector<Shortcut>& list)
{
    MGroup* shortcuts = GetShortcutsGroup();
    if (!shortcuts)
        return;
    for (ISceneGNode* child : shortcuts->children()) {
        const auto* ref = dynamic_cast<const INodeReferenceFlags*>(child);
        if (!ref)
            continue;
        const std::uint32_t flags = ref->nodeReferenceFlags();
        if (!(flags & INodeReferenceFlags::kReported))
            continue;
        // The mask keeps just these two bits and drops the rest, kReported included, which is why
        // it is added again below.
        const std::uint32_t kept = INodeReferenceFlags::kNeedsAssetBagName | INodeReferenceFlags::kNeedsKeyName;
        list.push_back({child->name(), (flags & kept) | INodeReferenceFlags::kReported});
    }
}

void ISceneGraph::sizeToParentPass()
{
    MGroup* contents = contentsGroup();
    if (!contents || m_sizedToParent.empty())
        return;
    // A node may take itself or others off the list while it sizes itself.
    const std::vector<ISceneGNode*> nodes = m_sizedToParent;
    // All parents are marked before the single bounds update below, so that one update serves
    // every node on the list.
    for (ISceneGNode* node : nodes)
        if (MGroup* parent = node->parent())
            parent->invalidateLayout();

    // The contents are shown by the proxy inside the default view's window and
    // scrolling form: their bounds are taken in that frame.
    UpdateFrame frame = UpdateFrame::forSceneGraph(this);
    frame.sizeToParentQueue = nullptr;
    const SceneGraphNames& names = sgNames();
    if (MGroup* window = findGroup(GetViewGroup(), names.DefaultView)) {
        // Window first, then form, following the nesting from outside in. If either is missing,
        // its factor is left out.
        frame.transform = frame.transform * window->GetLocalTransform();
        if (MGroup* form = findGroup(window, names.ClientArea))
            frame.transform = frame.transform * form->GetLocalTransform();
    }
    contents->updateBounds(frame);

    // The copied pointer is only compared until it is found in the live list. A node that an
    // earlier sizeToParent took off the list may be gone and must not be called.
    for (ISceneGNode* node : nodes)
        if (std::find(m_sizedToParent.begin(), m_sizedToParent.end(), node) != m_sizedToParent.end())
            node->sizeToParent();
}

} // namespace TW
