/*
 * Shows an input method's candidates in a scene of their own, driven by the commands Show, Hide
 * and CandidateChange. The tool's run fetches the list from the sending edit and passes it to the
 * scene object, which loads the content and fills a list box and a status text. Lists that arrive
 * before the content is bound are held back and filled in by onSceneLoaded. Nodes are kept as
 * handles and resolved at each use, so a null result has to be expected everywhere. The keyboard
 * focus saved at Show is given back after loading and after a click, so that typing stays in the
 * edit.
 */
#include "ui/ImeCandidateScene.h"

#include "foundation/AppLog.h"
#include "foundation/UString.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeHandles.h"
#include "ui/IEditControl.h"
#include "ui/UIListBox.h"
#include "ui/UIWindow.h"
#include "visuals/IVisualText.h"

#include <cstdio>

namespace TW {

namespace {

constexpr std::int32_t kImeSearchDepth = 32;

NameAtom imeAtom(const char* text)
{
    return NameAtomTable::intern(text);
}

// The runtime announces scenes with the graph attached; other senders' notices carry none.
const IRuntime::SceneNotification* sceneNotice(const Notification& notification, IRuntime* runtime)
{
    // The cast below is not checked at run time; this comparison of senders is what justifies it.
    // Use the function only for notices that the runtime sends with a scene attached.
    if (!runtime || notification.sender != static_cast<MNotificationSender*>(runtime))
        return nullptr;
    return static_cast<const IRuntime::SceneNotification*>(&notification);
}

} // namespace

std::unique_ptr<ITool> makeImeCandidateTool(IRuntime* owner, ApplicationModule* module)
{
    return std::make_unique<ImeCandidateTool>(owner, module);
}

// --- Scene.

ImeCandidateScene::ImeCandidateScene(ImeCandidateTool& tool) : m_tool(tool) { }

// The runtime and the list box hold pointers to listeners that are members of this object, so both
// must be detached before it goes.
ImeCandidateScene::~ImeCandidateScene()
{
    stopListeningToList();
    if (IRuntime* rt = m_tool.owner())
        rt->removeListener(imeAtom("SceneLoaded"), &m_loadedListener);
}

void ImeCandidateScene::stopListeningToList()
{
    if (UIListBox* list = candidateList())
        list->removeListener(imeAtom("UIListBoxMouseClick"), &m_clickListener);
}

ISceneGraph* ImeCandidateScene::graph() const
{
    return dynamic_cast<ISceneGraph*>(NodeHandles::resolve(m_graph));
}

UIListBox* ImeCandidateScene::candidateList() const
{
    return dynamic_cast<UIListBox*>(NodeHandles::resolve(m_list));
}

IVisualText* ImeCandidateScene::statusText() const
{
    return dynamic_cast<IVisualText*>(NodeHandles::resolve(m_status));
}

bool ImeCandidateScene::OnRun()
{
    IRuntime* rt = m_tool.owner();
    if (!rt)
        return false;
    // Registered before loading starts, so that a notice sent during LoadScene is not missed.
    rt->addListener(imeAtom("SceneLoaded"), &m_loadedListener);
    const NameAtom group = imeAtom(kContentGroup), name = imeAtom(kSceneName);
    if (rt->LoadScene(group, name, nullptr, nullptr)) {
        // Recorded at once, so that show can find the graph before the load notice arrives. The
        // nodes inside it are looked up only in onSceneLoaded.
        m_graph = NodeHandles::handleOf(rt->getSceneGraph(group, name));
        return true;
    }
    TW_LOG(LogLevel::Error, "IME", "ImeCandidateScene", "OnRun",
           "Loading Failed for ImeCandidate scene named: " << kSceneName);
    return false;
}

void ImeCandidateScene::onSceneLoaded(const Notification& notification)
{
    const auto* loaded = sceneNotice(notification, m_tool.owner());
    auto* scene = loaded ? dynamic_cast<ISceneGraph*>(loaded->graph) : nullptr;
    // The notice arrives for other scenes too; those are ignored and the listener stays
    // registered.
    if (!scene || scene->name() != imeAtom(kSceneName))
        return;
    IRuntime* rt = m_tool.owner();
    if (rt)
        rt->removeListener(imeAtom("SceneLoaded"), &m_loadedListener);
    m_graph = NodeHandles::handleOf(scene);
    if (auto* window = dynamic_cast<UIWindow*>(scene->FindChild(kImeSearchDepth, NameAtom(), "UIWindow")))
        window->restore();
    scene->setClipping(false);
    if (rt)
        rt->SubmitScene(scene, false);
    // Must come before m_list is overwritten, since the old list box can be reached only through
    // that handle.
    stopListeningToList();
    // Either may be missing from the content: calls on them are skipped.
    m_list = NodeHandles::handleOf(dynamic_cast<UIListBox*>(scene->FindChild(kImeSearchDepth, imeAtom("CandidateLB"))));
    m_status = NodeHandles::handleOf(dynamic_cast<IVisualText*>(scene->FindChild(kImeSearchDepth, imeAtom("Status"))));
    // Set before the call below; otherwise updateCandidates would put the list straight back into
    // the pending fields.
    m_bound = true;
    const std::vector<TWWString> pending = std::move(m_pending);
    updateCandidates(pending, m_pendingSelection, m_pendingPageStart, m_pendingPageSize);
    m_pending.clear();
    m_pendingSelection = m_pendingPageStart = m_pendingPageSize = 0;
    if (UIListBox* list = candidateList())
        list->addListener(imeAtom("UIListBoxMouseClick"), &m_clickListener);
    // Submitting the candidate scene must not leave the edit without the keyboard. After a Hide
    // there is no saved focus, and nothing is changed.
    if (MGroup* focus = m_tool.savedFocus(); focus && rt)
        rt->setKeyboardFocus(focus, true);
}

void ImeCandidateScene::updateCandidates(const std::vector<TWWString>& candidates, std::int32_t selection,
                                         std::int32_t pageStart, std::int32_t pageSize)
{
    if (!m_bound) {
        // Only the latest list is kept: a second update before binding replaces the first.
        m_pending = candidates;
        m_pendingSelection = selection;
        m_pendingPageStart = pageStart;
        m_pendingPageSize = pageSize;
        return;
    }
    if (UIListBox* list = candidateList()) {
        // Old rows go first, as each update carries the complete list. The selection follows once
        // the new rows exist.
        list->clearContents();
        for (const TWWString& candidate : candidates)
            list->appendItem(UString::toUtf8(candidate), 0);
        list->updateLayout();
        list->updateScrollbar();
        list->selectRow(selection);
    }
    // No handler in this program takes page changes: nothing is told.
    if (IVisualText* status = statusText()) {
        char text[32];
        // The selection counts from 0 and the display from 1: selection 1 of 3 candidates shows
        // "2/3". Two 32-bit numbers, the slash and the terminator need at most 24 characters, so
        // the buffer suffices.
        std::snprintf(text, sizeof text, "%d/%d", selection + 1, static_cast<int>(candidates.size()));
        status->setText(text);
    }
}

void ImeCandidateScene::onCandidateClicked(const Notification&)
{
    // The row is noted before the focus moves back to the edit.
    if (UIListBox* list = candidateList())
        m_chosen = list->selectedRow();
    if (MGroup* focus = m_tool.savedFocus())
        if (IRuntime* rt = m_tool.owner())
            rt->setKeyboardFocus(focus, true);
}

// --- Tool.

ImeCandidateTool::ImeCandidateTool(IRuntime* owner, ApplicationModule* module) : ITool(owner, module) { }

ImeCandidateTool::~ImeCandidateTool()
{
    if (m_listening)
        if (IRuntime* rt = owner()) {
            rt->removeListener(imeAtom("SceneNew"), &m_listener);
            rt->removeListener(imeAtom("SceneFinished"), &m_listener);
        }
    // Destroyed here explicitly, while the tool is still whole, because the scene's destructor
    // calls back into the tool for its owner.
    m_scene.reset();
}

MGroup* ImeCandidateTool::savedFocus() const
{
    return dynamic_cast<MGroup*>(NodeHandles::resolve(m_savedFocus));
}

// Returns true for every command, including null and unknown words. The word must arrive without
// the "ImeCandidate." prefix, or no branch matches.
bool ImeCandidateTool::run(const ToolCommand* command)
{
    if (!command)
        return true;
    TWString word = command->command;
    // Keeps what stands before the first bracket, space, comma, equals sign or quote: "Show()"
    // becomes "Show".
    const std::size_t cut = word.std().find_first_of("() ,=\"");
    if (cut != std::string::npos)
        word = TWString(word.std().substr(0, cut));
    IRuntime* rt = owner();
    if (word == "Show") {
        // Scene and focus are saved before show, because loading can lead to onSceneLoaded, which
        // reads the saved focus.
        m_ownerScene = command->sender ? command->sender->GetFileBase() : nullptr;
        m_savedFocus = rt ? NodeHandles::handleOf(rt->getKeyboardFocus()) : 0;
        show();
    } else if (word == "Hide") {
        m_savedFocus = 0;
        hide();
    } else if (word == "CandidateChange") {
        void* part = nullptr;
        // 0 means the sender has the input-method part. The pointer is then exactly a
        // MImeScreenComponent, which the cast below relies on.
        if (command->sender && command->sender->QueryInterface(MImeScreenComponent::kQueryKind, &part) == 0 && part) {
            std::vector<TWWString> candidates;
            std::int32_t selection = 0, pageStart = 0, pageSize = 0;
            static_cast<MImeScreenComponent*>(part)->getCandidates(candidates, selection, pageStart, pageSize);
            // Created even before any Show, so that the candidates have a place to wait for the
            // content.
            if (!m_scene)
                m_scene = std::make_unique<ImeCandidateScene>(*this);
            m_scene->updateCandidates(candidates, selection, pageStart, pageSize);
        }
    }
    return true;
}

void ImeCandidateTool::show()
{
    IRuntime* rt = owner();
    // A scene that still exists is submitted again instead of being loaded a second time.
    if (m_scene && m_scene->graph()) {
        if (rt)
            rt->SubmitScene(m_scene->graph(), false);
        m_shown = true;
        return;
    }
    if (!m_scene)
        m_scene = std::make_unique<ImeCandidateScene>(*this);
    if (!m_scene->OnRun())
        return;
    // Registered once for the tool's lifetime, however often it is shown; the flag also tells the
    // destructor whether there is anything to remove.
    if (rt && !m_listening) {
        rt->addListener(imeAtom("SceneNew"), &m_listener);
        rt->addListener(imeAtom("SceneFinished"), &m_listener);
        m_listening = true;
    }
}

void ImeCandidateTool::hide()
{
    // Forgotten first, so that a later SceneFinished notice no longer matches and cannot hide a
    // second time.
    m_ownerScene = nullptr;
    // Only the graph is terminated; the ImeCandidateScene object stays for the next Show.
    if (ISceneGraph* scene = m_scene ? m_scene->graph() : nullptr)
        if (IRuntime* rt = owner())
            rt->requestTerminateScene(scene);
    m_shown = false;
}

void ImeCandidateTool::onRuntimeNotification(const Notification& notification)
{
    // The same listener is registered for SceneNew as well, which is ignored here.
    if (notification.name != imeAtom("SceneFinished"))
        return;
    const auto* finished = sceneNotice(notification, owner());
    // When the scene containing the edit ends, its candidates go too. The saved pointer is only
    // compared here, not followed.
    if (finished && m_ownerScene && finished->graph == m_ownerScene)
        hide();
}

} // namespace TW
