#pragma once
// The input-method candidate window: the "ImeCandidate" tool takes the focused
// edit's "Show", "Hide" and "CandidateChange" commands and shows a small scene,
// loaded from the content group "Utils" (its look is content), with a list box
// "CandidateLB" of the candidates and a text "Status" with the selected one's
// number and the count. Typing goes on in the edit: the focus is given back to
// it. Main thread only.
#include "foundation/MNotificationSender.h"
#include "foundation/TWString.h"
#include "runtime/Tools.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class ImeCandidateTool;
class ISceneGraph;
class IVisualText;
class UIListBox;

class ImeCandidateScene {
public:
    static constexpr const char* kSceneName = "ImeCandidateScene";
    static constexpr const char* kContentGroup = "Utils";

    explicit ImeCandidateScene(ImeCandidateTool& tool);
    ~ImeCandidateScene();
    ImeCandidateScene(const ImeCandidateScene&) = delete;
    ImeCandidateScene& operator=(const ImeCandidateScene&) = delete;

    // Listens for the load and loads the scene file; false (logged) when there is none.
    bool OnRun();
    // Kept until the list box is bound; then shown, the selection's row
    // selected and the status set to "selection + 1/count".
    void updateCandidates(const std::vector<TWWString>& candidates, std::int32_t selection, std::int32_t pageStart,
                          std::int32_t pageSize);
    void onSceneLoaded(const Notification& notification);
    void onCandidateClicked(const Notification& notification);

    // The loaded scene graph; null before the load or once it is gone.
    ISceneGraph* graph() const;
    UIListBox* candidateList() const;
    IVisualText* statusText() const;
    bool bound() const { return m_bound; }
    std::size_t pendingCount() const { return m_pending.size(); }
    // The candidate last chosen with the pointer, -1 before any.
    std::int32_t chosen() const { return m_chosen; }

private:
    void stopListeningToList();

    ImeCandidateTool& m_tool;
    std::uint32_t m_graph = 0;
    std::uint32_t m_list = 0;
    std::uint32_t m_status = 0;
    bool m_bound = false;
    std::vector<TWWString> m_pending;
    std::int32_t m_pendingSelection = 0, m_pendingPageStart = 0, m_pendingPageSize = 0;
    std::int32_t m_chosen = -1;
    INotifyViaMember<ImeCandidateScene> m_loadedListener{this, &ImeCandidateScene::onSceneLoaded};
    INotifyViaMember<ImeCandidateScene> m_clickListener{this, &ImeCandidateScene::onCandidateClicked};
};

class ImeCandidateTool : public ITool {
public:
    ImeCandidateTool(IRuntime* owner, ApplicationModule* module);
    ~ImeCandidateTool() override;

    // "Show", "Hide" and "CandidateChange"; any other command is taken and ignored.
    bool run(const ToolCommand* command) override;
    void reactivate(std::int32_t) override { }

    void show();
    void hide();
    // "SceneFinished" of the scene that asked for the candidates hides them.
    void onRuntimeNotification(const Notification& notification);

    ImeCandidateScene* scene() const { return m_scene.get(); }
    bool shown() const { return m_shown; }
    ISceneFile* ownerScene() const { return m_ownerScene; }
    // The keyboard focus at "Show", while it still exists.
    MGroup* savedFocus() const;

private:
    std::unique_ptr<ImeCandidateScene> m_scene;
    bool m_shown = false;
    bool m_listening = false;
    // Only compared, never followed: the scene may be gone.
    ISceneFile* m_ownerScene = nullptr;
    std::uint32_t m_savedFocus = 0;
    INotifyViaMember<ImeCandidateTool> m_listener{this, &ImeCandidateTool::onRuntimeNotification};
};

// The "ImeCandidate" descriptor's maker.
std::unique_ptr<ITool> makeImeCandidateTool(IRuntime* owner, ApplicationModule* module);

} // namespace TW
