#pragma once
// The scene the runtime keeps above every content scene: the dialogs scripts
// push, the waiting indicator of lengthy operations, the pause graphic and a
// custom mouse pointer. Its contents hold four switches in this order:
// "Dialog" (the stack of dialogs, the last one on top), "Waiting", "PauseGraphic"
// and "Mouse"; the last three show their graphic as child 1 and hide it by
// making child 0, an "off" node, active. Nodes come from the scene-graph
// factory (so any library's node classes serve). Main thread only.
#include "foundation/TWString.h"
#include "runtime/OverlayServices.h"
#include "scenegraph/IScene.h"

#include <cstdint>

namespace TW {

class ISceneGraphFactory;
class ISwitchNode;
class MGroup;

class SystemOverlayScene : public IScene, public ISystemOverlay {
public:
    // The name the runtime knows the overlay by.
    static constexpr const char* kName = "systemOverlay";
    // The class id of cursor components.
    static constexpr std::int32_t kCursorClassId = 12;

    // Builds the four switches, the default waiting graphic and the default
    // pause graphic (texts in the font face given) for the desktop size.
    SystemOverlayScene(ISceneGraphFactory& factory, const TWString& fontFace, std::int32_t desktopWidth,
                       std::int32_t desktopHeight);
    ~SystemOverlayScene() override;

    // --- ISystemOverlay
    void showPauseGraphic(bool show) override;
    // Every pause graphic goes; a clone of the node takes their place, or the
    // default one when there is no node and reinstall is set.
    bool setPauseGraphic(ISceneGNode* graphic, bool reinstall) override;
    // Only when a waiting graphic is installed.
    void showWaiting(bool show) override;
    bool getWaitingShown() const override;
    // A visible clone replaces every waiting graphic (keeping shown or hidden);
    // whether one was added.
    bool setWaitingGraphic(ISceneGNode* graphic) override;
    ISceneGNode* getWaitingGraphic() const override;
    // A clone on top of "Dialog" that keeps a non-zero handler in its dynamic
    // variable "__SD_onCommandHandler"; null for no node.
    ISceneGNode* pushDialog(ISceneGNode* node, const IVariant& handler) override;
    void popDialog() override;
    bool hasDialog() const override { return dialogCount() > 0; }
    void setMouseType(std::int32_t type) override;
    // A component of another class than cursor components removes the custom cursor.
    void setCustomMouse(ISceneGNode* component, std::int32_t type, std::int32_t x, std::int32_t y) override;
    void moveMouse(std::int32_t x, std::int32_t y) override;
    void showMouse(bool show) override;

    // The custom cursor with a position or none; false when it was removed.
    bool installCustomMouse(ISceneGNode* component, std::int32_t type, const FloatPoint* position);
    std::int32_t dialogCount() const;
    ISceneGNode* customMouse() const { return m_cursor; }
    bool defaultPauseGraphicInstalled() const { return m_defaultPause; }
    ISwitchNode* dialogSwitch() const { return m_dialog; }
    ISwitchNode* waitingSwitch() const { return m_waiting; }
    ISwitchNode* pauseSwitch() const { return m_pause; }
    ISwitchNode* mouseSwitch() const { return m_mouse; }

    // The scene's own handling first; then the top dialog's handler hears the
    // command, and the answer is false whatever it did.
    bool HandleCommand(const ToolCommand& command) override;
    // A desktop size change (state 0) resizes the default pause graphic.
    void SystemNotification(std::int32_t value, ISceneRuntime* runtime) override;
    void onDesktopSize(std::int32_t width, std::int32_t height);

private:
    // The overlay's window takes input only while something of it shows.
    void updateInput();
    // Takes the node (null: none) in place of every waiting graphic.
    bool installWaitingGraphic(ISceneGNode* graphic);
    ISwitchNode* makeSwitch(MGroup* root, const char* name, bool withOff);
    ISceneGNode* makeDefaultWaitingGraphic();
    ISceneGNode* makeDefaultPauseGraphic(std::int32_t width, std::int32_t height);
    void resizeDefaultPause(ISceneGNode* graphic, std::int32_t width, std::int32_t height);
    // Through the manager: added and removed nodes go through its commands.
    bool addThroughManager(ISceneGNode* node, MGroup* parent);
    void removeThroughManager(ISceneGNode* node);
    // Shows child 1 (a graphic) or child 0 ("off").
    static void showChild(ISwitchNode* sw, bool show);

    ISceneGraphFactory& m_factory;
    TWString m_fontFace;
    ISwitchNode* m_dialog = nullptr;
    ISwitchNode* m_waiting = nullptr;
    ISwitchNode* m_pause = nullptr;
    ISwitchNode* m_mouse = nullptr;
    ISceneGNode* m_cursor = nullptr;
    bool m_defaultPause = false;
};

// The factory the runtime makes the overlay with (install with setSystemOverlayFactory).
SystemOverlayFactory systemOverlayFactory();

} // namespace TW
