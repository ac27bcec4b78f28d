// The runtime's frame and the handling of scene requests.
#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "runtime/AppServices.h"
#include "runtime/GraphicsServices.h"
#include "runtime/IRuntime.h"
#include "runtime/KeyCommands.h"
#include "runtime/PerformanceSampler.h"
#include "runtime/SceneRequests.h"
#include "runtime/ScreenServices.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/InactivityTimer.h"
#include "scenegraph/NodeHandles.h"

#include <optional>

namespace TW {

namespace {

// Never null: a null graph and an unset or empty name all read "<noname>", so the result fits a
// %s.
const char* nameText(ISceneGraph* graph)
{
    return graph && !graph->name().isNull() && !graph->name().text().empty() ? graph->name().c_str() : "<noname>";
}

NameAtom superAtom()
{
    static const NameAtom a = NameAtomTable::intern("Super");
    return a;
}

// The frame-timing panel's lines: every registered counter, redrawn at most
// every 100 ms.
class CounterProfileSource : public IProfileSource {
public:
    // Counted by walking the registry on each call, so counters registered later are included
    // without any notice to the panel.
    std::int32_t counterCount() const override
    {
        std::int32_t n = 0;
        PerformanceSamplerRegistry::instance().forEach([&](int, const TWString&, int, void*) { ++n; }, nullptr, 0);
        return n;
    }
    std::int32_t longestNameLength() const override
    {
        return static_cast<std::int32_t>(PerformanceSamplerRegistry::instance().longestName());
    }
    std::int32_t refreshIntervalMs() const override { return 100; }
    void formatLines(std::int32_t nameWidth,
                     const std::function<void(std::int32_t, const TWString&)>& line) const override
    {
        PerformanceSamplerRegistry::instance().forEach(
            [&](int number, const TWString& text, int, void*) { line(number, text); }, nullptr, nameWidth);
    }
};

// One object for the life of the process, so the address toggleProfileWindow hands to the graphics
// system stays valid.
IProfileSource& counterProfileSource()
{
    static CounterProfileSource source;
    return source;
}

// The counters of the frame, by their place in IRuntime's list.
enum Counter { TrueFps, GameLoop, Update, Render, UpdPrimary };

// Stops the frame's phase and the draw context however the frame ends.
struct FrameEnd {
    std::int32_t& phase;
    ~FrameEnd() { phase = RuntimePhase::Idle; }
};

} // namespace

// --- Scene requests.

bool IRuntime::postSceneRequest(const SceneRequest& request)
{
    // The TW:: is needed: without it the name would find the member functions, and this one would
    // call itself.
    TW::postSceneRequest(request);
    return true;
}

void IRuntime::postSceneRequest(ISceneFile* graph, std::int32_t flags)
{
    TW::postSceneRequest(SceneRequest{graph, flags});
}

bool IRuntime::queueReadyScene(ISceneFile* graph)
{
    auto* g = dynamic_cast<ISceneGraph*>(graph);
    // Only an IScene still awaited as the desktop scene is submitted; other graphs, and anything
    // that is not a scene graph, are queued just to be announced as loaded.
    const bool submit = g && g->GetClassID() == NodeClassId::IScene && isPendingDesktopScene(graph);
    return postSceneRequest(SceneRequest{graph, submit ? SceneRequest::Submit : SceneRequest::AnnounceLoaded});
}

bool IRuntime::drainSceneRequests()
{
    // An empty queue returns before the pause, so ordinary frames do not stop and restart the
    // runtime. runFrame uses the answer to decide whether new scenes need their clocks started or
    // paused.
    if (sceneRequestsEmpty())
        return false;
    Pause(false);
    // Resumed however the handling ends.
    struct Resumer {
        IRuntime& rt;
        ~Resumer() { rt.Resume(); }
    } resumer{*this};
    SceneRequest request;
    // Runs until the queue is empty, so requests posted while one is handled are taken in this
    // same pause.
    while (popSceneRequest(request))
        onSceneStateChanged(request);
    return true;
}

bool IRuntime::onSceneStateChanged(const SceneRequest& request)
{
    auto* graph = dynamic_cast<ISceneGraph*>(request.graph);
    if (!graph)
        return false;
    logPrintf(0, "IRuntime::onSceneStateChanged:  scene='%s' type=%d", nameText(graph), graph->GetClassID());
    CurrentSceneScope current(graph);
    // A graph without a content node cannot be shown: it is reported, taken out of the lists that
    // refer to it and then removed.
    if (!contentNode(graph)) {
        logPrintf(0, "IRuntime::onSceneStateChanged:  SCENE not found");
        RecoverableError("Tarnwick was not able to find scene: '%s'", nameText(graph));
        // Its other requests would name a deleted graph.
        removeSceneRequests(graph);
        // Read while the graph is still whole; removeFileBase is given these two names and not the
        // pointer.
        const NameAtom project = graph->projectName();
        const NameAtom name = graph->name();
        removeActive(graph);
        // Its pending deletion is dropped too, so that a graph removed here does not stay listed
        // for deletion.
        std::erase(m_toDelete, handleOf(graph));
        // The order matters: parent() is asked only when removeFileBase removed nothing, so a
        // graph that is gone is not touched. A graph with a parent is left alone.
        if (!FileBase::removeFileBase(project, name) && !graph->parent())
            delete graph;
        return false;
    }
    // Not ready yet: listeners hear of the download, and nothing more is done for this request.
    if (graph->loadState() < LoadState::Ready) {
        notifyScene(sceneDownloadedAtom(), graph);
        return true;
    }
    if (graph->GetClassID() != NodeClassId::IScene)
        return true;
    // DataLoaded runs only for a scene not yet prepared. It can leave the load state below Ready,
    // hence the second check before the scene is announced or submitted.
    if (!graph->hasFlag(NodeFlag::Prepared)) {
        graph->DataLoaded();
        if (graph->loadState() < LoadState::Ready)
            return true;
    }
    if (request.flags & SceneRequest::AnnounceLoaded) {
        notifyScene(sceneLoadedAtom(), graph);
    } else {
        // The pending mark is cleared before the submission, so the scene is no longer counted as
        // loading when SubmitDesktopScene runs.
        if (ISceneSGMgr* manager = graph->sceneManager())
            manager->setLoadPending(false);
        SubmitDesktopScene(request);
    }
    if (m_interpreter && !m_interpreter->stopped()) {
        // The graph may have gone while it was submitted.
        if (NodeHandles::resolve(handleOf(graph)) == graph) {
            // The broadcast hands over the script class, so a graph that has none gets its chance
            // to create one first.
            if (graph->scriptClass() == 0)
                graph->createOvoClassRef();
            m_interpreter->broadcastOnSceneLoaded(graph->name(), graph->scriptClass());
        }
    }
    return true;
}

// --- The frame.

bool IRuntime::runFrame()
{
    PerformanceSamplerRegistry& counters = PerformanceSamplerRegistry::instance();
    auto counter = [this](Counter c) { return m_counters[c]; };
    // Stopped and restarted at the same point of each frame, so it measures from one frame's start
    // to the next, the time between frames included. GameLoop below covers only the work inside
    // runFrame. A negative index means the counter does not exist.
    if (counter(TrueFps) >= 0) {
        counters.stop(counter(TrueFps));
        counters.start(counter(TrueFps));
    }
    counters.start(counter(GameLoop));
    FrameEnd frameEnd{m_phase};

    // The stretch toggle the key asked for since the last frame.
    if (takeStretchToggleRequest() && m_app)
        m_app->SetStretchDesktopToWindow(!m_app->stretchDesktopToWindow());

    // 2. Scene requests.
    m_phase = RuntimePhase::SceneRequests;
    // Kept for the whole frame: it decides below whether a new desktop scene's clock starts and
    // whether scenes submitted during a pause are paused.
    const bool handledRequests = drainSceneRequests();

    // 3. Inactivity.
    ISceneGraph* desktop = desktopSceneGraph();
    if ((desktop && desktop->isInputEnabled()) || isPaused())
        InactivityTimer::instance().checkIdle();

    // 4-6. The draw context over the screen artist, and the strategy's frame.
    AGraphicsSystem* graphics = graphicsSystem();
    ISceneArtist* artist = graphics ? graphics->screenArtist() : nullptr;
    // Optional because a context can only be built over an artist; without graphics or an artist
    // it stays empty and beginFrame is skipped.
    std::optional<DrawContext> context;
    if (artist) {
        context.emplace(artist);
        context->setClipRect(IRect{0, 0, m_desktopWidth, m_desktopHeight});
    }
    AUpdateStrategy* strategy = graphics ? graphics->getUpdateStrategy() : nullptr;
    if (strategy && context)
        strategy->beginFrame(*context, desktopWindow(), artist);

    // 7-8. Input.
    counters.start(counter(Update));
    notify(startOfFrameAtom());
    m_phase = RuntimePhase::InputStart;
    m_phase = RuntimePhase::Input;
    processEvents();

    // 9. A desktop scene submitted by the requests starts its clock.
    desktop = desktopSceneGraph();
    // The desktop scene is fetched again above, since the input just processed may have changed
    // it.
    if (handledRequests && desktop && desktop->isPaused())
        desktop->Resume(false, 0);

    // 10-12. The node under the pointer and its cursor, the world clock.
    DetermineBrowsingActor();
    {
        ISceneGNode* target = nullptr;
        ISceneGNode* subTarget = nullptr;
        getMouseTargets(target, subTarget);
        // With no node under the pointer the cursor goes back to type 0.
        setCursorType(target ? target->GetCursorType() : 0, false);
    }
    m_worldTime.update();

    // 13. Sound.
    if (!isPaused()) {
        UpdateFrame frame;
        updateDynamicAudio(frame);
    }

    // 14. Thread messages; those that start activities run as a lengthy operation.
    m_phase = RuntimePhase::Clocks;
    bool lengthy = false;
    {
        // This only looks at a copy of the queue; dispatchThreadMessages does the delivery. The
        // look ahead is needed because the lengthy operation has to begin before the first message
        // is handled.
        ThreadMessageList queued;
        ThreadMessageDispatcher::instance().copyAll(queued);
        static const NameAtom activityReady = NameAtomTable::intern("ActivityReady");
        static const NameAtom runDefault = NameAtomTable::intern("RunDefault");
        for (const auto& m : queued)
            if (m->source() == superAtom() && (m->name() == activityReady || m->name() == runDefault))
                lengthy = true;
    }
    if (lengthy)
        beginLengthyOp();
    dispatchThreadMessages();
    if (lengthy)
        endLengthyOp();

    // 15. Update traversals.
    m_phase = RuntimePhase::Updates;
    for (ISceneGraph* scene : activeScenes()) {
        // Done before the skip below, so a paused or terminating scene does not keep entries from
        // an earlier frame.
        scene->clearSizedToParent();
        if (scene->isPaused() || isTerminating(scene))
            continue;
        CurrentSceneScope current(scene);
        UpdateFrame frame = UpdateFrame::forSceneGraph(scene);
        // The update gets the scene's own list, emptied above, and sizeToParentPass runs once
        // Update has returned. Swapping the two would leave this frame's entries unhandled.
        frame.sizeToParentQueue = scene->sizedToParentList();
        scene->Update(frame);
        scene->sizeToParentPass();
    }

    // 16. The on-screen keyboard is never shown here: the request only resets.
    m_keyboardRequest = 0;

    // 17. Layout.
    layoutWindows();

    // 18.
    m_currentScene = nullptr;
    counters.stop(counter(Update));

    // 19. The frame-timing panel, when shown, damages its area when it redraws.
    if (graphics && graphics->profilePanelShown())
        graphics->profilePanelBeforePreRender(getAppClockMs());

    // 20-21. Drawing.
    counters.start(counter(Render));
    m_phase = RuntimePhase::BeforeDrawing;
    notify(preRenderAtom());
    m_phase = RuntimePhase::Drawing;
    // Comes after layout and after the pre-render listeners, so the changes they make to the
    // windows are part of the damage drawn in this frame.
    invalidateDesktopDamage();

    // 22-23.
    m_phase = RuntimePhase::FinishDrawing;
    if (strategy)
        strategy->endFrame();
    if (graphics)
        graphics->drawProfilePanel();
    m_phase = RuntimePhase::Presenting;
    notify(endOfFrameAtom());
    counters.stop(counter(Render));
    counters.start(counter(UpdPrimary));
    if (graphics) {
        // The canvas update is sent even without a window; only presenting needs one.
        graphics->sendCanvasUpdate();
        if (m_window)
            graphics->present(m_window, false);
    }
    counters.stop(counter(UpdPrimary));

    // 24.
    if (strategy)
        strategy->clearDirtyRects();

    // 25. Termination.
    m_phase = RuntimePhase::TearingDown;
    // Left until drawing and presenting are over: the update and layout loops skip terminating
    // scenes but still meet them in the active list.
    processTerminatedScenes();

    // 26. Scenes submitted during a pause start paused.
    if (handledRequests && isPaused())
        for (ISceneGraph* scene : activeScenes())
            if (handleOf(scene) != m_overlay && !scene->isPaused())
                scene->Pause(false);

    // 27.
    counters.stop(counter(GameLoop));
    return true;
}

void IRuntime::layoutWindows()
{
    // A null node, or one that is not a screen window, is passed over, so callers need not check.
    auto layout = [](ISceneGNode* node) {
        auto* window = dynamic_cast<IScreenWindow*>(node);
        if (!window)
            return;
        // layoutStep answers true while another step is wanted. Answers of true, true, false make
        // three calls; a window that never settles is cut off after five, so it cannot hold up the
        // frame. finishLayout runs in either case.
        for (int pass = 0; pass < 5 && window->layoutStep(); ++pass) {
        }
        window->finishLayout();
    };
    for (ISceneGraph* scene : activeScenes()) {
        if (isTerminating(scene))
            continue;
        if (ISceneGNode* window = contentNode(scene))
            layout(window);
    }
    // The desktop window is laid out last, after the content of the scenes.
    layout(desktopWindow());
}

void IRuntime::invalidateDesktopDamage()
{
    auto* window = dynamic_cast<IScreenWindow*>(desktopWindow());
    AGraphicsSystem* graphics = graphicsSystem();
    if (!window)
        return;
    // The damage has to be brought up to date before its rectangles are read. Without graphics it
    // is still collected but passed to no one.
    window->updateDamage();
    std::vector<IRect> rects;
    window->damagedRects(rects, 1.0f);
    if (graphics)
        for (const IRect& r : rects)
            if (!r.isEmpty())
                graphics->invalidateRect(&r);
}

void IRuntime::toggleProfileWindow()
{
    if (AGraphicsSystem* graphics = graphicsSystem())
        graphics->toggleProfilePanel(&counterProfileSource());
}

} // namespace TW
