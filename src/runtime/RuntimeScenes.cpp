// The runtime's scenes: finding and loading them, submission (the desktop
// scene, stacking of scene windows), termination and deletion, the preempted
// stack, the shutdown of every scene, and the desktop size.
#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/GraphicsServices.h"
#include "runtime/IRuntime.h"
#include "runtime/KeyCommands.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/WindowServices.h"
#include "runtime/OverlayServices.h"
#include "runtime/SceneRequests.h"
#include "runtime/ScreenServices.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>

namespace TW {

namespace {

const char* kClass = "IRuntime";

const char* nameOf(ISceneGraph* graph)
{
    return graph && !graph->name().isNull() && !graph->name().text().empty() ? graph->name().c_str() : "<noname>";
}

NameAtom onPreemptedAtom()
{
    static const NameAtom a = NameAtomTable::intern("OnPreempted");
    return a;
}

IScreenWindow* screenWindow(ISceneGNode* node)
{
    return dynamic_cast<IScreenWindow*>(node);
}

// The scene graph a node of a desktop's client area belongs to.
ISceneGraph* owningGraph(ISceneGNode* node)
{
    return node ? dynamic_cast<ISceneGraph*>(node->GetFileBase()) : nullptr;
}

} // namespace

// --- Handles.

std::uint32_t IRuntime::handleOf(ISceneGraph* graph)
{
    // Zero stands for "no scene" throughout the runtime's handle members, and a null graph maps to
    // it.
    return graph ? graph->handle() : 0;
}

ISceneGraph* IRuntime::graphOf(std::uint32_t handle)
{
    // Gives null for handle 0, for a handle that no longer resolves and for a node that is not a
    // scene graph. Comparing the result with a kept pointer is how other methods find out that a
    // scene has gone during a callback.
    return handle ? dynamic_cast<ISceneGraph*>(NodeHandles::resolve(handle)) : nullptr;
}

std::vector<ISceneGraph*> IRuntime::activeScenes() const
{
    // The result is a snapshot, so callers can loop over it while their calls add to or remove
    // from m_active. Handles that no longer resolve are skipped. The order of m_active is kept,
    // which terminateOtherScenes relies on.
    std::vector<ISceneGraph*> out;
    for (std::uint32_t h : m_active)
        if (ISceneGraph* g = graphOf(h))
            out.push_back(g);
    return out;
}

std::vector<ISceneGraph*> IRuntime::preemptedScenes() const
{
    std::vector<ISceneGraph*> out;
    for (std::uint32_t h : m_preempted)
        if (ISceneGraph* g = graphOf(h))
            out.push_back(g);
    return out;
}

std::vector<ISceneGraph*> IRuntime::scenesToDelete() const
{
    std::vector<ISceneGraph*> out;
    for (std::uint32_t h : m_toDelete)
        if (ISceneGraph* g = graphOf(h))
            out.push_back(g);
    return out;
}

std::vector<std::uint32_t>::iterator IRuntime::findActive(ISceneGraph* scene)
{
    return std::find(m_active.begin(), m_active.end(), handleOf(scene));
}

void IRuntime::removeActive(ISceneGraph* scene)
{
    std::erase(m_active, handleOf(scene));
}

bool IRuntime::isActiveScene(ISceneGraph* scene) const
{
    const std::uint32_t h = handleOf(scene);
    // The test for zero keeps a null scene from matching anything in the list.
    return h && std::find(m_active.begin(), m_active.end(), h) != m_active.end();
}

bool IRuntime::isTerminating(ISceneGraph* graph) const
{
    return graph && m_terminating.count(handleOf(graph)) != 0;
}

void IRuntime::addToDelete(ISceneGraph* graph)
{
    const std::uint32_t h = handleOf(graph);
    // A handle is queued at most once, so asking twice for the same graph does not process it
    // twice in one batch.
    if (h && std::find(m_toDelete.begin(), m_toDelete.end(), h) == m_toDelete.end())
        m_toDelete.push_back(h);
}

ISceneGraph* IRuntime::desktopSceneGraph() const
{
    return graphOf(m_desktopScene);
}

ISceneFile* IRuntime::desktopScene()
{
    return desktopSceneGraph();
}

ISceneGNode* IRuntime::desktopWindow() const
{
    return NodeHandles::resolve(m_desktopWindow);
}

void IRuntime::desktopSize(std::int32_t& width, std::int32_t& height)
{
    width = m_desktopWidth;
    height = m_desktopHeight;
}

ISceneGNode* IRuntime::contentNode(ISceneGraph* graph)
{
    if (!graph)
        return nullptr;
    // Scenes show their default view; other graphs hold their content.
    if (graph->GetClassID() == NodeClassId::IScene)
        return graph->GetDefaultView();
    return graph->contentsGroup();
}

// --- Finding and loading.

ISceneGraph* IRuntime::findOrMakeGraph(NameAtom project, NameAtom name, std::int32_t classId)
{
    // The two branches yield different pointer types; the casts give the conditional one common
    // type.
    ISceneGraph* graph = classId == NodeClassId::IScene
                             ? static_cast<ISceneGraph*>(IScene::findOrCreateScene(project, name))
                             : static_cast<ISceneGraph*>(IAssetBag::findOrCreateBag(project, name, m_factory.get()));
    // Asking for a graph takes it back out of the delete queue, which the next
    // processTerminatedScenes would otherwise work through.
    if (graph)
        std::erase(m_toDelete, handleOf(graph));
    return graph;
}

ISceneGraph* IRuntime::getSceneGraph(NameAtom project, NameAtom name)
{
    if (name.isNull())
        return nullptr;
    const TWString text = name.text();
    // Two names are aliases for the shell scene in the settings. If the default shell is "Lobby",
    // a request for "Main" continues with "Lobby" and no project. Without m_app the name is looked
    // up as it stands.
    if ((text == "TarnwickMain" || text == "Main") && m_app) {
        const TWString shell = m_app->settings().defaultShell();
        // A shell that names itself again must not loop.
        if (shell == "TarnwickMain" || shell == "Main")
            return nullptr;
        // The caller's project went with the alias, so it must not be combined with the shell's
        // name.
        project = NameAtom();
        name = NameAtomTable::intern(shell);
    }
    splitDottedName(project, name);
    return findOrMakeGraph(project, name, NodeClassId::IScene);
}

ISceneFile* IRuntime::getSceneGraph(NameAtom dottedName)
{
    return getSceneGraph(NameAtom(), dottedName);
}

ISceneGraph* IRuntime::openAssetBag(NameAtom project, NameAtom name)
{
    if (name.isNull())
        return nullptr;
    splitDottedName(project, name);
    return findOrMakeGraph(project, name, NodeClassId::IAssetBag);
}

ISGMgr* IRuntime::LoadScene(NameAtom project, NameAtom scene, ISceneFile* owner, IVisitor* loadArgument)
{
    logPrintf(0, "v-- IRuntime::LoadScene: proj=%s  scene=%s", project.isNull() ? "<none>" : project.c_str(),
              scene.isNull() ? "<none>" : scene.c_str());
    ISceneGraph* graph = getSceneGraph(project, scene);
    if (!graph)
        return nullptr;
    // A scene that loads itself is not recorded as its own requester. A null owner is passed on
    // and replaces an earlier one.
    if (owner != static_cast<ISceneFile*>(graph))
        if (ISceneSGMgr* manager = graph->sceneManager())
            manager->setRequestingScene(owner);
    CurrentSceneScope current(graph);
    graph->runLoadStages(loadArgument, true, true);
    // A load that stays below LoadState::Read is reported in the log alone. The manager is
    // returned either way, so a non-null result does not prove that the scene was read.
    logPrintf(0, "^-- IRuntime::LoadScene: %s", graph->loadState() >= LoadState::Read ? "Ok" : "ERROR");
    return graph->manager();
}

// --- Submission.

void IRuntime::startScene(ISceneGraph* scene, bool autoStart)
{
    scene->Activate(autoStart);
}

void IRuntime::stopScene(ISceneGraph* scene)
{
    // The deactivating traversal comes before Stop and is skipped for a scene that is not active,
    // while Stop is called in both cases.
    if (scene->isActive())
        scene->onActiveTraversal(false);
    scene->Stop();
}

// Puts a scene in the active list, embeds its window in the desktop and starts it. A scene already
// in the list counts as success. False means a null scene, one without a content node, or one that
// disappeared while starting.
bool IRuntime::SubmitScene(ISceneGraph* scene, bool autoStart)
{
    if (!scene)
        return false;
    logPrintf(0, "v--IRuntime::SubmitScene '%s' autoStart=%d", nameOf(scene), autoStart ? 1 : 0);
    if (isActiveScene(scene)) {
        logPrintf(0, "SubmitScene: Scene '%s' has already been submitted", nameOf(scene));
        return true;
    }
    if (!contentNode(scene)) {
        logPrintf(0, "ERROR: Scene '%s' does NOT have a ContentNode!", nameOf(scene));
        return false;
    }
    m_mouseTarget = m_mouseSubTarget = 0;
    // Submitting withdraws a pending termination; otherwise processTerminatedScenes would find the
    // scene among the active ones and end it.
    m_terminating.erase(handleOf(scene));

    const std::uint32_t h = handleOf(scene);
    // Keeps the desktop scene first and the overlay last. With the list [desktop, overlay], a new
    // scene S gives [desktop, S, overlay], while a new desktop goes to the front. Without an
    // overlay at the end, S is simply appended.
    if (m_active.empty() || h == m_desktopScene)
        m_active.insert(m_desktopScene == h ? m_active.begin() : m_active.end(), h);
    else if (m_active.back() != m_overlay || m_overlay == 0)
        m_active.push_back(h);
    else
        m_active.insert(m_active.end() - 1, h);

    // The desktop scene holds the client area that the others are embedded in, so it is not
    // inserted into itself.
    if (h != m_desktopScene)
        insertSceneWindow(desktopSceneGraph(), scene);

    // Undoes what requestTerminateScene did to the window. The erase returns 0 for scenes that
    // were not hidden that way, and their visibility is left as it is.
    if (m_windowsClosedByTermination.erase(h) != 0)
        if (ISceneGNode* window = contentNode(scene)) {
            window->SetVisible(true);
            window->SetInputEnabled(true);
        }
    {
        CurrentSceneScope current(scene);
        // A scene that is still active, such as a restored preempted one, is not started or
        // announced a second time.
        if (!scene->isActive()) {
            startScene(scene, autoStart);
            notifyScene(sceneNewAtom(), scene);
        } else if (AGraphicsSystem* graphics = graphicsSystem()) {
            graphics->invalidateRect(nullptr);
        }
    }
    // The scene may have gone while its scripts started.
    if (graphOf(h) != scene)
        return false;
    // Lifts the pause that SubmitDesktopScene put on a scene when it was preempted.
    if (scene->isPaused())
        scene->Resume(false, 0);
    logPrintf(0, "^--IRuntime::SubmitScene '%s' autoStart=%d", nameOf(scene), autoStart ? 1 : 0);
    return true;
}

void IRuntime::SubmitDesktopScene(ISceneGraph* graph, bool submit)
{
    // AnnounceLoaded turns autoStart off in the other overload: submit=true gives Submit and
    // autoStart true, submit=false adds AnnounceLoaded and gives autoStart false.
    SubmitDesktopScene(SceneRequest{graph, submit ? SceneRequest::Submit : SceneRequest::Submit | SceneRequest::AnnounceLoaded});
}

// Replaces the desktop scene. The old one is either preempted, which keeps it paused on a stack
// for restorePreemptedScene, or marked for termination. Windows of other scenes move to the new
// desktop before the new scene is submitted. A request without a scene graph brings up
// DefaultDesktopScene.
void IRuntime::SubmitDesktopScene(const SceneRequest& request)
{
    auto* next = dynamic_cast<ISceneGraph*>(request.graph);
    const bool preempt = (request.flags & SceneRequest::Preempt) != 0;
    const bool restored = (request.flags & SceneRequest::Restore) != 0;
    const bool autoStart = (request.flags & SceneRequest::AnnounceLoaded) == 0;
    ISceneGraph* old = desktopSceneGraph();
    logPrintf(0, "v-- SubmitDesktopScene: new='%s'  curr='%s'", next ? nameOf(next) : "", old ? nameOf(old) : "");

    if (!next) {
        next = getSceneGraph(NameAtom(), NameAtomTable::intern("DefaultDesktopScene"));
        if (!next)
            return;
        // A default scene that was just made has no content yet, so it is initialised and given
        // the current desktop size as its stage.
        if (next->loadState() <= LoadState::New) {
            next->InitNewScene();
            next->setStageSize(m_desktopWidth, m_desktopHeight);
        }
        next->setDesktopSize(m_desktopWidth, m_desktopHeight);
    }
    if (next == old)
        return;
    const std::uint32_t nextHandle = handleOf(next);

    // Scenes are not notified here, because the old desktop is still in place; sizeChanged defers
    // that to the end.
    const bool sizeChanged = SetDesktopSize(next->stageWidth(), next->stageHeight(), false);
    // Needed even after SetDesktopSize, which passes the size to the current desktop, still the
    // old scene here, and does nothing when the size is unchanged.
    next->setDesktopSize(m_desktopWidth, m_desktopHeight);

    if (old) {
        // The overlay is created while m_desktopScene still names the old scene. It is therefore
        // inserted there, and moveSceneWindows below carries it over with the other windows.
        if (!m_overlay) {
            AGraphicsSystem* graphics = graphicsSystem();
            if (graphics && graphics->getUpdateStrategy())
                createSystemOverlay();
        }
        if (preempt)
            invokeNodeMethod(onPreemptedAtom(), old, {IVariant(true)}, 1);
        detachInputFromScene(old);
        // Must happen before the old scene is paused or stopped, so the windows stay in use on the
        // new desktop.
        moveSceneWindows(old, next);
        // A preempted scene leaves m_active without being stopped. A replaced one is stopped now
        // but stays in m_active, where processTerminatedScenes later finds its mark and finishes
        // it.
        if (preempt) {
            old->Pause(false);
            m_preempted.push_back(handleOf(old));
            removeActive(old);
        } else {
            m_terminating.insert(handleOf(old));
            if (old->isActive())
                stopScene(old);
        }
    }

    ISceneGNode* window = contentNode(next);
    if (IScreenWindow* w = screenWindow(window))
        if (!w->fillsDesktop(m_desktopWidth, m_desktopHeight))
            w->maximizeToDesktop(m_desktopWidth, m_desktopHeight);
    // Has to be set before setDesktopWindow, which rejects windows of other scenes, and before
    // SubmitScene, which uses it to put the scene first and to skip embedding it.
    m_desktopScene = nextHandle;
    if (window && window->isActive())
        setDesktopWindow(window);

    // A strategy code of 0 means the scene has no preference, and the current strategy stays.
    if (next->GetClassID() == NodeClassId::IScene)
        if (auto* scene = dynamic_cast<IScene*>(next); scene && scene->preferredUpdateStrategy() != 0)
            if (AGraphicsSystem* graphics = graphicsSystem())
                graphics->setUpdateStrategyCode(scene->preferredUpdateStrategy());

    m_events->clear();
    SubmitScene(next, autoStart);
    // Scripts run by SubmitScene may have removed the scene; the pointer must not be used unless
    // its handle still resolves to it.
    if (graphOf(nextHandle) != next)
        return;
    // Started now: its window becomes the desktop window.
    window = contentNode(next);
    if (window && window->isActive())
        setDesktopWindow(window);

    // Moves the form's origin by half the desktop: a size of 800 by 600 gives (-400, -300).
    if (MGroup* view = window ? window->asGroup() : nullptr)
        if (auto* form = dynamic_cast<IScrollingFormOrigin*>(view->FindChild(1, sgNames().ClientArea)))
            form->setOrigin(-static_cast<float>(m_desktopWidth) / 2.0f, -static_cast<float>(m_desktopHeight) / 2.0f);

    // Counterpart of the OnPreempted call with true that the scene got when it was pushed aside.
    if (restored)
        invokeNodeMethod(onPreemptedAtom(), next, {IVariant(false)}, 1);
    // Developers get the routing path of every new scene on the clipboard.
    if (m_app && m_app->settings().copySceneNameToClipboard() && isDeveloperUser())
        if (IKeyCommands* commands = keyCommands())
            commands->developerCommand(*this, "RoutingPathToClipboard");
    if (sizeChanged)
        notifyScenesOfRuntimeState(DesktopSizeChanged);
    logPrintf(0, "^-- SubmitDesktopScene: %s", nameOf(next));
}

// --- Windows on the desktop.

MGroup* IRuntime::desktopClientArea(ISceneGraph* desktop)
{
    // Looks for a child named ClientArea, then for one named Scroller, and falls back to the
    // window itself. Null comes back when the desktop is null or its content is not a group, and
    // callers then skip the embedding.
    ISceneGNode* windowNode = contentNode(desktop);
    MGroup* window = windowNode ? windowNode->asGroup() : nullptr;
    if (!window)
        return nullptr;
    const SceneGraphNames& names = sgNames();
    if (ISceneGNode* area = window->FindChild(1, names.ClientArea))
        if (MGroup* g = area->asGroup())
            return g;
    static const NameAtom scroller = NameAtomTable::intern("Scroller");
    if (ISceneGNode* area = window->FindChild(1, scroller))
        if (MGroup* g = area->asGroup()) {
            // After the renaming the next lookup succeeds at the first step.
            g->SetName(names.ClientArea);
            return g;
        }
    return window;
}

void IRuntime::insertSceneWindow(ISceneGraph* desktop, ISceneGraph* scene)
{
    MGroup* area = desktopClientArea(desktop);
    MGroup* root = scene ? scene->GetViewGroup() : nullptr;
    // A window that is already a child of the area is left where it is, so repeated calls do not
    // restack it.
    if (!area || !root || area->ContainsChild(root))
        return;
    root->setPersistentTree(false, false);
    IScreenWindow* window = screenWindow(contentNode(scene));
    if (window)
        window->markEmbedded();
    const std::uint16_t flags = window ? window->stackingFlags() : 0;
    // A child without a screen window of its own counts as an ordinary one, with no stacking
    // flags.
    auto flagsOf = [this](ISceneGNode* child) -> std::uint16_t {
        ISceneGraph* owner = owningGraph(child);
        IScreenWindow* w = owner ? screenWindow(contentNode(owner)) : nullptr;
        return w ? w->stackingFlags() : 0;
    };
    const std::int32_t count = area->childCount();
    std::int32_t at = 0;
    // A higher child index is nearer the top. StayAtBottom is tested first and so wins if both
    // flags are set.
    if (flags & IScreenWindow::StayAtBottom) {
        at = 0;
    } else if (flags & IScreenWindow::StayOnTop) {
        at = count;
        // Another on-top window goes just under the overlay: with four children and the overlay
        // last, it is inserted at index 3.
        if (count > 0 && m_overlay && handleOf(owningGraph(area->GetChild(count - 1))) == m_overlay)
            at = count - 1;
    } else {
        at = count;
        // Steps down past the on-top windows. For [base, A, top, overlay] the index goes 4, 3, 2,
        // which places the new window above A.
        while (at > 0 && (flagsOf(area->GetChild(at - 1)) & IScreenWindow::StayOnTop))
            --at;
        // Keeps an ordinary window off index 0 when the area has children: if all three children
        // stay on top, the walk ends at 0 and is raised to 1. In an empty area the index stays 0.
        at = std::max(at, std::min<std::int32_t>(1, count));
    }
    area->embedChild(root, at);
}

void IRuntime::removeSceneWindow(ISceneGraph* scene)
{
    MGroup* root = scene ? scene->GetViewGroup() : nullptr;
    MGroup* area = desktopClientArea(desktopSceneGraph());
    if (root && area)
        area->releaseEmbeddedChild(root);
}

void IRuntime::moveSceneWindows(ISceneGraph* oldDesktop, ISceneGraph* newDesktop)
{
    MGroup* area = desktopClientArea(oldDesktop);
    if (!area)
        return;
    // The children are collected first, because releasing one changes the list being walked. The
    // old desktop's own nodes are not taken.
    std::vector<ISceneGNode*> moving;
    for (ISceneGNode* child : area->children())
        if (area->isEmbeddedChild(child) && owningGraph(child) != oldDesktop)
            moving.push_back(child);
    // Going from the bottom up lets ordinary windows keep their order among themselves.
    for (ISceneGNode* child : moving) {
        area->releaseEmbeddedChild(child);
        insertSceneWindow(newDesktop, owningGraph(child));
    }
}

void IRuntime::setDesktopWindow(ISceneGNode* window)
{
    ISceneGraph* desktop = desktopSceneGraph();
    // Accepts just a window of the current desktop scene that is not the desktop window yet, so
    // repeated calls do not activate it again.
    if (!window || !desktop || owningGraph(window) != desktop || window == desktopWindow() ||
        (m_overlay && handleOf(owningGraph(window)) == m_overlay))
        return;
    IScreenWindow* w = screenWindow(window);
    if (w) {
        w->clearPending();
        w->activateWindow(true);
    }
    if (ISceneGNode* previous = desktopWindow()) {
        // The previous window is deactivated in the scope of the scene it came from. That is why
        // m_desktopWindowScene is overwritten after this step.
        CurrentSceneScope current(graphOf(m_desktopWindowScene));
        if (IScreenWindow* p = screenWindow(previous))
            p->activateWindow(false);
    }
    m_desktopWindow = window->handle();
    m_desktopWindowScene = handleOf(desktop);
    if (AGraphicsSystem* graphics = graphicsSystem())
        graphics->invalidateRect(nullptr);
}

// --- Termination.

void IRuntime::requestTerminateScene(ISceneGraph* scene)
{
    if (!scene)
        return;
    // The desktop is not ended directly. A null request brings in the default desktop, and
    // SubmitDesktopScene marks the scene it replaces as terminating.
    if (handleOf(scene) == m_desktopScene) {
        SubmitDesktopScene(nullptr, true);
        return;
    }
    detachInputFromScene(scene);
    m_terminating.insert(handleOf(scene));
    if (ISceneGNode* window = contentNode(scene)) {
        window->SetVisible(false);
        window->SetInputEnabled(false);
        // Remembered so that a later SubmitScene can show the window and accept input again.
        m_windowsClosedByTermination.insert(handleOf(scene));
    }
    // In other phases the scene just stays marked, and the next processTerminatedScenes picks it
    // up.
    if (m_phase == RuntimePhase::Idle)
        processTerminatedScenes();
}

void IRuntime::terminateOtherScenes()
{
    const std::vector<ISceneGraph*> scenes = activeScenes();
    // Starts at 1 because SubmitScene keeps the desktop scene at the front of the active list.
    for (std::size_t i = 1; i < scenes.size(); ++i)
        requestTerminateScene(scenes[i]);
}

// Ends an active scene without deleting it. It is stopped, leaves the active list and loses its
// window and pending requests; then listeners are told. A scene that is not active is ignored,
// which also ends the recursion for embedded scenes.
void IRuntime::TerminateScene(ISceneGraph* scene)
{
    if (!scene || !isActiveScene(scene))
        return;
    const std::uint32_t h = handleOf(scene);
    detachInputFromScene(scene);
    if (scene->isActive())
        stopScene(scene);
    removeActive(scene);
    if (h == m_desktopWindowScene) {
        m_desktopWindow = 0;
        m_desktopWindowScene = 0;
    }
    if (h == m_desktopScene) {
        // Ending the desktop takes the scenes embedded in it along. They are listed first, since
        // releasing a root changes the area's children.
        if (MGroup* area = desktopClientArea(scene)) {
            std::vector<ISceneGraph*> others;
            for (ISceneGNode* child : area->children())
                if (area->isEmbeddedChild(child))
                    if (ISceneGraph* other = owningGraph(child); other && other != scene)
                        others.push_back(other);
            for (ISceneGraph* other : others) {
                if (MGroup* root = other->GetViewGroup())
                    area->releaseEmbeddedChild(root);
                TerminateScene(other);
            }
        }
    } else if (desktopSceneGraph()) {
        removeSceneWindow(scene);
    }
    removeSceneRequests(scene);
    // Any scene that ends lets go of the pointer capture.
    if (m_mouseCapture != 0) {
        m_mouseCapture = 0;
        if (m_window)
            setMouseCaptureWindow(m_window->handle(), false);
    }
    m_terminating.erase(h);
    notifyScene(sceneFinishedAtom(), scene);
    // A listener may have deleted the scene, so its audio is purged only if the handle still leads
    // to it.
    if (graphOf(h) == scene)
        purgeDynamicAudio(scene);
}

// Queues the active scenes marked as terminating, then empties the queue. Scenes in m_deleteMarked
// are deleted, others are only terminated and stay loaded.
void IRuntime::processTerminatedScenes()
{
    for (ISceneGraph* scene : activeScenes())
        if (isTerminating(scene))
            addToDelete(scene);
    while (!m_toDelete.empty()) {
        std::vector<std::uint32_t> taken;
        // The batch is swapped out because ending a scene can queue further ones; those go into
        // the emptied list and are handled by the next pass of the outer loop.
        taken.swap(m_toDelete);
        for (std::uint32_t h : taken) {
            ISceneGraph* graph = graphOf(h);
            if (!graph)
                continue;
            if (h == m_overlay) {
                m_overlay = 0;
            } else if (m_deleteMarked.count(h)) {
                deleteScene(graph);
            } else {
                TerminateScene(graph);
            }
        }
    }
}

void IRuntime::DeleteSceneGraph(ISceneGraph* graph)
{
    if (!graph || isTerminating(graph))
        return;
    if (graph->GetClassID() == NodeClassId::IScene) {
        // The first mark lets processTerminatedScenes find the scene among the active ones, the
        // second makes it delete the scene rather than just terminate it. Nothing is destroyed
        // inside this call.
        m_terminating.insert(handleOf(graph));
        m_deleteMarked.insert(handleOf(graph));
        // A scene that is not running is not found among the active ones.
        if (!isActiveScene(graph))
            addToDelete(graph);
        return;
    }
    addToDelete(graph);
}

// Terminates the scene if it is active, announces the unloading, clears the references to it and
// then lets it go. If no registration could be removed, it is deleted here, provided it has no
// parent.
void IRuntime::deleteScene(ISceneGraph* scene)
{
    if (!scene)
        return;
    const std::uint32_t h = handleOf(scene);
    removeSceneRequests(scene);
    logPrintf(1, "================== Deleting Scene: %s ==================", nameOf(scene));
    if (isActiveScene(scene))
        TerminateScene(scene);
    // Both TerminateScene and the unload notification run listeners that may delete the scene, so
    // the handle is checked after each.
    if (graphOf(h) != scene)
        return;
    notifyScene(sceneUnloadedAtom(), scene);
    if (graphOf(h) != scene)
        return;
    if (h == m_desktopScene) {
        m_desktopScene = 0;
        m_desktopWindow = 0;
        m_desktopWindowScene = 0;
    } else {
        removeSceneWindow(scene);
    }
    if (h == m_overlay)
        m_overlay = 0;
    m_terminating.erase(h);
    m_deleteMarked.erase(h);
    m_windowsClosedByTermination.erase(h);
    std::erase(m_toDelete, h);
    std::erase(m_preempted, h);
    removeActive(scene);
    // This is a raw pointer, unlike the handles above, and would dangle after the deletion.
    if (m_currentScene == static_cast<ISceneFile*>(scene))
        m_currentScene = nullptr;
    // The scene goes with its manager: it owns it.
    if (!FileBase::removeFileBase(scene->projectName(), scene->name()) && !scene->parent())
        delete scene;
}

void IRuntime::deletePreemptedScenes()
{
    logPrintf(0, "Deleting %d preempted scenes...", static_cast<int>(m_preempted.size()));
    while (!m_preempted.empty()) {
        ISceneGraph* scene = graphOf(m_preempted.back());
        // Popped before the scene is touched, so each pass shortens the stack even if the handle
        // is dead.
        m_preempted.pop_back();
        if (!scene)
            continue;
        // Preempted scenes are not in m_active, so deleteScene does not call TerminateScene for
        // them. Stopping and purging the audio has to be done here.
        if (scene->isActive())
            stopScene(scene);
        purgeDynamicAudio(scene);
        deleteScene(scene);
    }
}

bool IRuntime::restorePreemptedScene()
{
    // The scene preempted last comes back first: with [A, B] on the stack B is restored. Dead
    // handles are dropped on the way. True means a request was posted, not that the scene is
    // already on the desktop.
    while (!m_preempted.empty()) {
        ISceneGraph* scene = graphOf(m_preempted.back());
        m_preempted.pop_back();
        if (scene) {
            postSceneRequest(SceneRequest{scene, SceneRequest::Restore});
            return true;
        }
    }
    return false;
}

void IRuntime::shutdownScenes()
{
    const std::int32_t phase = m_phase;
    // Outside the Idle phase requestTerminateScene does not start processTerminatedScenes itself,
    // so the teardown keeps its own order. The former phase is put back at the end.
    m_phase = RuntimePhase::TearingDown;
    m_mouseTarget = m_mouseSubTarget = m_keyboardFocus = m_keyReceiver = m_mouseScene = 0;
    m_keyEditControl = m_textCursorOwner = m_dragComponent = m_customCursor = 0;
    for (ISceneGraph* scene : activeScenes()) {
        detachInputFromScene(scene);
        // The overlay is not marked with the others; if it still exists after the loops below, it
        // is deleted last.
        if (handleOf(scene) != m_overlay)
            m_terminating.insert(handleOf(scene));
    }
    deletePreemptedScenes();
    processTerminatedScenes();
    while (FileBase* file = FileBase::findFileBaseByClass(NodeClassId::IScene)) {
        // Cleared on each pass, so requests posted while the previous scene was being deleted do
        // not survive it.
        clearSceneRequests();
        auto* scene = dynamic_cast<ISceneGraph*>(file);
        // The count measures progress. If deleting the scene did not lower it, the file is
        // unregistered directly, and if that does not help either, the loop stops.
        const std::size_t before = FileBase::registeredFileCount();
        if (scene)
            deleteScene(scene);
        // A file that would not go must not hold the loop.
        if (!scene || FileBase::registeredFileCount() >= before)
            FileBase::removeFileBase(file->projectName(), file->name());
        if (FileBase::registeredFileCount() >= before)
            break;
    }
    FileBase::relinkProtoRefsEverywhere();
    while (FileBase* bag = FileBase::findFileBaseByClass(NodeClassId::IAssetBag)) {
        const std::size_t before = FileBase::registeredFileCount();
        FileBase::removeFileBase(bag->projectName(), bag->name());
        if (FileBase::registeredFileCount() >= before)
            break;
    }
    m_toDelete.clear();
    if (ISceneGraph* overlay = graphOf(m_overlay))
        deleteScene(overlay);
    m_overlay = 0;
    m_phase = phase;
}

bool IRuntime::scenesAcceptShutdown()
{
    // One refusal is enough to stop the shutdown, and later scenes are then not asked. Scenes
    // without ISceneShutdownQuery do not object, and preempted ones are not consulted.
    for (ISceneGraph* graph : activeScenes())
        if (auto* query = dynamic_cast<ISceneShutdownQuery*>(graph); query && !query->acceptsShutdown())
            return false;
    return true;
}

ISceneGraph* IRuntime::systemOverlay() const
{
    return graphOf(m_overlay);
}

IPrintManager& IRuntime::getPrintManager()
{
    if (!m_printManager)
        m_printManager = std::make_unique<IPrintManager>();
    return *m_printManager;
}

ISceneGraph* IRuntime::createSystemOverlay()
{
    if (ISceneGraph* overlay = graphOf(m_overlay))
        return overlay;
    logPrintf(2, "Creating System Overlay.");
    ISceneGraph* overlay = makeSystemOverlay();
    if (!overlay)
        return nullptr;
    const std::uint32_t h = handleOf(overlay);
    // The flag must be set before insertSceneWindow reads it to choose the position.
    if (IScreenWindow* window = screenWindow(contentNode(overlay)))
        window->setStackingFlags(IScreenWindow::StayOnTop);
    // Recorded before the overlay starts, so overlay() already finds it from its scripts. The end
    // of m_active is the place SubmitScene expects it in.
    m_overlay = h;
    m_active.push_back(h);
    insertSceneWindow(desktopSceneGraph(), overlay);
    {
        CurrentSceneScope current(overlay);
        startScene(overlay, true);
    }
    if (graphOf(h) != overlay)
        return nullptr;
    logPrintf(0, "Overlay successfully added.");
    // Made during a pause: it shows what a pause shows.
    if (isPaused())
        if (ISystemOverlay* o = this->overlay())
            o->showPauseGraphic(true);
    return overlay;
}

// --- Assets bags leaving.

void IRuntime::unloadAssetBag(IAssetBag* bag)
{
    if (!bag)
        return;
    // Pending requests and the queue entry go first, so neither refers to the bag once it is
    // released. The release follows the same ownership rule as in deleteScene.
    removeSceneRequests(bag);
    std::erase(m_toDelete, handleOf(bag));
    if (!FileBase::removeFileBase(bag->projectName(), bag->name()) && !bag->parent())
        delete bag;
}

// --- Desktop size and runtime state.

bool IRuntime::SetDesktopSize(std::int32_t width, std::int32_t height, bool notifyScenes)
{
    // True is returned for a real change only; SubmitDesktopScene uses that to decide whether to
    // notify the scenes later.
    if (width == m_desktopWidth && height == m_desktopHeight)
        return false;
    TW_LOG(LogLevel::Info, "RT", kClass, "SetDesktopSize", "Changing desktop size to " << width << "x" << height);
    // Stored before the desktop and the application are told, so code they call reads the new size
    // from desktopSize.
    m_desktopWidth = width;
    m_desktopHeight = height;
    if (ISceneGraph* desktop = desktopSceneGraph())
        desktop->setDesktopSize(width, height);
    if (m_app) {
        m_app->setDesktopSize(width, height);
        if (notifyScenes)
            notifyScenesOfRuntimeState(DesktopSizeChanged);
    }
    return true;
}

void IRuntime::notifyScenesOfRuntimeState(std::int32_t code)
{
    // Goes through the snapshot of active scenes; graphs that are not an IScene are passed over,
    // and preempted scenes are not told.
    for (ISceneGraph* graph : activeScenes())
        if (auto* scene = dynamic_cast<IScene*>(graph))
            scene->SystemNotification(code, this);
}

} // namespace TW
