/*
 * Builds the overlay's switches and default graphics hidden, then fills and flips them as callers
 * ask. Callers' nodes are only copied: the clones go into the switches and the originals stay with
 * their owners. Dialogs, waiting graphics and callers' pause graphics are added through the
 * scene's manager, with a direct add as the fallback; cursors and the default pause graphic go in
 * directly. What changes the showing of a dialog, a pause or a waiting graphic is followed by
 * updateInput, which reads the switches afterwards. A switch whose node class is missing stays
 * null, and the methods then do nothing for it.
 */
#include "app/SystemOverlay.h"

#include "foundation/AppLog.h"
#include "foundation/GraphicAttributes.h"
#include "foundation/IException.h"
#include "foundation/VDictionary.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PropertyRecords.h"
#include "visuals/ICanvasNode.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/IVisualText.h"
#include "visuals/MSizeMove.h"

#include <memory>

namespace TW {

namespace {

const char* kOverlayClass = "SystemOverlayScene";
const char* kHandlerVariable = "__SD_onCommandHandler";
// Text alignment: centred, both ways.
constexpr std::int32_t kCentred = 1;
constexpr const char* kPauseCanvas = "pauseCanvas";
constexpr const char* kPauseRect = "pauseRect";

// The node becomes the shown child of every switch above it.
void showInSwitches(ISceneGNode* node)
{
    // child trails one level behind a, so it is the direct child of the group being looked at. A
    // switch further up thus gets the branch that holds the node, not the node itself.
    ISceneGNode* child = node;
    for (MGroup* a = node->parent(); a; child = a, a = a->parent())
        if (auto* sw = dynamic_cast<ISwitchNode*>(a))
            sw->SetActiveChild(child, true);
}

// A node class not built yet may refuse to copy itself or to take a property.
ISceneGNode* cloneOf(const ISceneGNode* node)
{
    // Null tells the caller that the copy failed, and the exception goes no further. A copy that
    // was made belongs to the caller until a group takes it.
    try {
        return node->Clone();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "RT", kOverlayClass, "clone",
               "Cannot copy '" << node->name().text() << "': " << e.message());
        return nullptr;
    }
}

void setByName(ISceneGNode* node, const char* property, std::int32_t value)
{
    // A refused property costs only itself: the graphic being built is still finished and used.
    try {
        node->SetPropertiesByName(VDictionary{{property, IVariant(value)}});
    } catch (const IException& e) {
        TW_LOG(LogLevel::Debug, "RT", kOverlayClass, "setByName", property << ": " << e.message());
    }
}

FRect centredRect(float width, float height)
{
    // Centred on the origin and one unit larger on each side: 1920 by 1080 gives -961, -541 to
    // 961, 541.
    return {-(width / 2 + 1), -(height / 2 + 1), width / 2 + 1, height / 2 + 1};
}

} // namespace

SystemOverlayScene::SystemOverlayScene(ISceneGraphFactory& factory, const TWString& fontFace, std::int32_t desktopWidth,
                                       std::int32_t desktopHeight)
    : IScene(kName), m_factory(factory), m_fontFace(fontFace)
{
    setFactory(&factory);
    setDesktopSize(desktopWidth, desktopHeight);
    InitNewScene();
    // The manager goes with the scene.
    factory.CreateManagerFor(this).release();
    // A scene without a contents group holds the switches itself.
    MGroup* root = contentsGroup();
    if (!root)
        root = this;
    // This switch gets no "off" node: dialogCount is its child count, so an "off" node would pass
    // for a dialog and keep the overlay's input on.
    m_dialog = makeSwitch(root, "Dialog", false);
    m_waiting = makeSwitch(root, "Waiting", true);
    m_pause = makeSwitch(root, "PauseGraphic", true);
    m_mouse = makeSwitch(root, "Mouse", true);
    // The pointer's graphic must not catch the input meant for what lies under it.
    if (m_mouse)
        m_mouse->SetInputEnabled(false);

    // The graphic was made for this call, so it is handed over without a clone;
    // installWaitingGraphic owns it, or gets null when it could not be made.
    installWaitingGraphic(makeDefaultWaitingGraphic());
    if (m_pause)
        if (ISceneGNode* pause = makeDefaultPauseGraphic(desktopWidth, desktopHeight)) {
            m_pause->AddChild(pause);
            // True only while the graphic is the one built here: onDesktopSize resizes that one
            // and leaves a caller's graphic alone.
            m_defaultPause = true;
        }
    // Everything starts hidden: a shown graphic would draw over the content and take its input.
    for (ISwitchNode* sw : {m_waiting, m_pause, m_mouse})
        showChild(sw, false);
    updateInput();
}

void SystemOverlayScene::updateInput()
{
    // The overlay's window covers the desktop: it takes the pointer only while
    // it shows a dialog, the pause graphic or the waiting graphic.
    ISceneGNode* view = GetDefaultView();
    if (!view)
        return;
    // The mouse switch is left out, as a custom pointer alone must not take the input from the
    // content. Dialogs count by number because their switch has no hidden state.
    const bool shows = dialogCount() > 0 || getWaitingShown() || (m_pause && m_pause->activeIndex() == 1);
    if (view->isInputEnabled() != shows)
        view->SetInputEnabled(shows);
}

SystemOverlayScene::~SystemOverlayScene() = default;

ISwitchNode* SystemOverlayScene::makeSwitch(MGroup* root, const char* name, bool withOff)
{
    auto* sw = dynamic_cast<ISwitchNode*>(m_factory.CreateNode(NodeClassId::ISwitchNode, name));
    if (!sw) {
        TW_LOG(LogLevel::Error, "RT", kOverlayClass, "makeSwitch", "No switch node class: '" << name << "' is missing");
        return nullptr;
    }
    // The "off" node goes in before any graphic, which makes it child 0 and the graphic child 1,
    // the indexes showChild uses.
    if (withOff)
        if (ISceneGNode* off = m_factory.CreateNode(NodeClassId::IPause, "off"))
            sw->AddChild(off);
    root->AddChild(sw);
    return sw;
}

ISceneGNode* SystemOverlayScene::makeDefaultWaitingGraphic()
{
    ISceneGNode* component = m_factory.CreateNode(kCursorClassId, "defaultWaiting");
    MGroup* group = component ? component->asGroup() : nullptr;
    // Either there is no component, and deleting null does nothing, or it is not a group and
    // cannot hold the texts.
    if (!group) {
        delete component;
        return nullptr;
    }
    group->SetInputEnabled(false);
    auto addText = [&](const char* name, Colour colour, float offset) {
        auto* text = dynamic_cast<IVisualText*>(m_factory.CreateNode(NodeClassId::IVisualText, name));
        if (!text)
            return;
        text->setFontDescriptor(FontDesc(m_fontFace, 50, 0, 0, 0.0f, 0));
        text->setTextStyle(FontStyle(colour, 0, true, kCentred, kCentred, 0));
        text->setText("Waiting...");
        text->setRect(FRect{-300 + offset, -50 + offset, 300 + offset, 50 + offset}, true);
        group->AddChild(text);
    };
    // The shadow is the same text moved by 4 both ways, its box running from -296, -46 to 304, 54.
    // It is added first, as the one to lie beneath.
    addText("waitingShadow", makeColour(0, 0, 0), 4);
    addText("waitingText", 0xFFFF0000u, 0);
    return component;
}

ISceneGNode* SystemOverlayScene::makeDefaultPauseGraphic(std::int32_t width, std::int32_t height)
{
    ISceneGNode* component = m_factory.CreateNode(kCursorClassId, "pause");
    MGroup* group = component ? component->asGroup() : nullptr;
    if (!group) {
        delete component;
        return nullptr;
    }
    // Set by name, so that a component without this property still gives a pause graphic.
    setByName(group, "Opacity", 180);
    auto* canvas = dynamic_cast<ICanvasNode*>(m_factory.CreateNode(NodeClassId::ICanvasNode, kPauseCanvas));
    if (canvas) {
        group->AddChild(canvas);
        if (auto* rect = dynamic_cast<ISimpleShape2d*>(m_factory.CreateNode(NodeClassId::ISimpleShape2d, kPauseRect))) {
            rect->setPaint(IBrushAttributes(makeColour(20, 20, 20)));
            canvas->AddChild(rect);
        }
    }
    if (auto* text = dynamic_cast<IVisualText*>(m_factory.CreateNode(NodeClassId::IVisualText, "pause"))) {
        text->setFontDescriptor(FontDesc(m_fontFace, 100, 0, 0, 0.0f, 0));
        text->setTextStyle(FontStyle(0xFF3366FFu, 0, true, kCentred, kCentred, 0));
        text->setText("Paused");
        text->setRect(FRect{-400, -100, 400, 100}, true);
        group->AddChild(text);
    }
    // The canvas and its rectangle have no size until here. Building and a later desktop change
    // share this one path, which finds both by the names they were created with.
    resizeDefaultPause(component, width, height);
    return component;
}

void SystemOverlayScene::resizeDefaultPause(ISceneGNode* graphic, std::int32_t width, std::int32_t height)
{
    MGroup* group = graphic ? graphic->asGroup() : nullptr;
    auto* canvas =
        group ? dynamic_cast<ICanvasNode*>(group->FindChild(1, NameAtomTable::intern(kPauseCanvas))) : nullptr;
    // Without the canvas there is nothing to fit: the text keeps its fixed box at every desktop
    // size.
    if (!canvas)
        return;
    canvas->setDims(width, height);
    if (auto* rect = dynamic_cast<ISimpleShape2d*>(canvas->FindChild(1, NameAtomTable::intern(kPauseRect))))
        rect->setRect(centredRect(static_cast<float>(width), static_cast<float>(height)), true);
}

void SystemOverlayScene::onDesktopSize(std::int32_t width, std::int32_t height)
{
    // Child 0 is the "off" node, so a graphic is there only from two children on.
    if (!m_defaultPause || !m_pause || m_pause->childCount() < 2)
        return;
    resizeDefaultPause(m_pause->GetChild(1), width, height);
}

void SystemOverlayScene::SystemNotification(std::int32_t value, ISceneRuntime* runtime)
{
    IScene::SystemNotification(value, runtime);
    // Other states end here, as does a call without a runtime, which leaves nobody to ask for the
    // new size.
    if (value != IRuntime::DesktopSizeChanged || !runtime)
        return;
    std::int32_t w = 0, h = 0;
    runtime->desktopSize(w, h);
    onDesktopSize(w, h);
}

bool SystemOverlayScene::addThroughManager(ISceneGNode* node, MGroup* parent)
{
    if (ISGMgr* manager = this->manager()) {
        ISGSelection selection(node, false);
        // Success needs both the command's answer and the node sitting under the wanted parent.
        if (manager->Execute(manager->CreateAddNodeCmd(selection, parent, -1, false, true)) && node->parent() == parent)
            return true;
        // Only a node still without a parent may be added directly below; one that landed in
        // another group would otherwise belong to two.
        if (node->parent())
            return false;
    }
    return parent->AddChild(node);
}

void SystemOverlayScene::removeThroughManager(ISceneGNode* node)
{
    // When there is no manager, or its command fails, the parent removes and deletes the node
    // itself.
    if (ISGMgr* manager = this->manager())
        if (manager->Execute(manager->CreateRemoveNodeCmd(ISGSelection(node, false))))
            return;
    if (MGroup* parent = node->parent())
        parent->removeAndDelete(node);
}

void SystemOverlayScene::showChild(ISwitchNode* sw, bool show)
{
    // The index must exist before it is made active. With only the "off" node there is one child,
    // so a request to show is ignored and a request to hide still works.
    if (sw && sw->childCount() > (show ? 1 : 0))
        sw->SetActiveChildIndex(show ? 1 : 0, true);
}

// --- Pause, waiting and dialogs.

void SystemOverlayScene::showPauseGraphic(bool show)
{
    showChild(m_pause, show);
    updateInput();
}

bool SystemOverlayScene::setPauseGraphic(ISceneGNode* graphic, bool reinstall)
{
    if (!m_pause)
        return false;
    // Read before the graphics go, so that a replacement made during a pause is shown at once.
    const bool shown = m_pause->activeIndex() == 1;
    // Removal runs from the last child down to index 1, which keeps the "off" node as child 0.
    while (m_pause->childCount() > 1)
        m_pause->removeAndDelete(m_pause->GetChild(m_pause->childCount() - 1));
    // Cleared before anything can fail: on each early return below the old graphic is gone and no
    // default stands in its place.
    m_defaultPause = false;
    ISceneGNode* added = nullptr;
    if (graphic) {
        added = cloneOf(graphic);
        if (!added)
            return false;
        // The node may have been hidden or without input where it was copied from.
        added->SetVisible(true);
        added->SetInputEnabled(true);
        if (!addThroughManager(added, m_pause)) {
            delete added;
            return false;
        }
    } else {
        // False says that no graphic is installed now, not that nothing was changed.
        if (!reinstall)
            return false;
        std::int32_t w = desktopWidth(), h = desktopHeight();
        added = makeDefaultPauseGraphic(w, h);
        if (!added)
            return false;
        added->SetVisible(true);
        added->SetInputEnabled(true);
        m_pause->AddChild(added);
        m_defaultPause = true;
    }
    if (shown)
        showChild(m_pause, true);
    updateInput();
    return true;
}

void SystemOverlayScene::showWaiting(bool show)
{
    if (m_waiting && m_waiting->childCount() > 1)
        showChild(m_waiting, show);
    updateInput();
}

bool SystemOverlayScene::getWaitingShown() const
{
    return m_waiting && m_waiting->childCount() > 1 && m_waiting->activeIndex() == 1;
}

ISceneGNode* SystemOverlayScene::getWaitingGraphic() const
{
    return m_waiting && m_waiting->childCount() > 1 ? m_waiting->GetChild(1) : nullptr;
}

bool SystemOverlayScene::setWaitingGraphic(ISceneGNode* graphic)
{
    // The install runs first in any case: with no node, or one that cannot be copied, the waiting
    // graphics are still removed and the answer is false.
    return installWaitingGraphic(graphic ? cloneOf(graphic) : nullptr) && graphic;
}

bool SystemOverlayScene::installWaitingGraphic(ISceneGNode* graphic)
{
    // Holds the node for the early returns, which would leak it; release gives it up once the
    // switch has taken it.
    std::unique_ptr<ISceneGNode> owned(graphic);
    if (!m_waiting)
        return false;
    // Must be read before the removal, after which getWaitingShown finds no graphic and answers
    // false.
    const bool shown = getWaitingShown();
    while (m_waiting->childCount() > 1)
        removeThroughManager(m_waiting->GetChild(m_waiting->childCount() - 1));
    if (!owned)
        return false;
    owned->SetVisible(true);
    if (!addThroughManager(owned.get(), m_waiting))
        return false;
    owned.release();
    showChild(m_waiting, shown);
    updateInput();
    return true;
}

std::int32_t SystemOverlayScene::dialogCount() const
{
    return m_dialog ? m_dialog->childCount() : 0;
}

ISceneGNode* SystemOverlayScene::pushDialog(ISceneGNode* node, const IVariant& handler)
{
    if (!node || !m_dialog)
        return nullptr;
    ISceneGNode* clone = cloneOf(node);
    if (!clone)
        return nullptr;
    // Null and 0 both mean no handler. Nothing is stored then, and HandleCommand stops when it
    // finds no variable.
    if (!handler.isNull() && !(handler == IVariant(0)))
        clone->setDynamicVariable(kHandlerVariable, handler);
    if (!addThroughManager(clone, m_dialog)) {
        delete clone;
        return nullptr;
    }
    // Adding a child does not by itself choose it, so the new dialog is made the active one here.
    showInSwitches(clone);
    updateInput();
    return clone;
}

void SystemOverlayScene::popDialog()
{
    if (dialogCount() > 0)
        removeThroughManager(m_dialog->GetChild(dialogCount() - 1));
    // With the last dialog gone the content gets its input back, unless the pause or waiting
    // graphic still shows.
    updateInput();
}

// --- The custom mouse.

void SystemOverlayScene::setMouseType(std::int32_t type)
{
    if (!m_cursor)
        return;
    setByName(m_cursor, "Type", type);
}

bool SystemOverlayScene::installCustomMouse(ISceneGNode* component, std::int32_t type, const FloatPoint* position)
{
    const bool isCursor = component && component->GetClassID() == kCursorClassId;
    // No component, or one of another class, means going back to no custom cursor.
    if (!isCursor || !m_mouse) {
        if (m_cursor && m_mouse) {
            m_mouse->removeAndDelete(m_cursor);
            m_cursor = nullptr;
        }
        return false;
    }
    // Copied before the old cursor goes, so a failed copy leaves that one in place.
    ISceneGNode* clone = cloneOf(component);
    if (!clone)
        return false;
    clone->SetName("SysCustomMouse");
    clone->SetInputEnabled(false);
    if (m_cursor)
        m_mouse->removeAndDelete(m_cursor);
    while (m_mouse->childCount() > 1)
        m_mouse->removeAndDelete(m_mouse->GetChild(m_mouse->childCount() - 1));
    m_mouse->AddChild(clone);
    // Set before the calls below, since setMouseType and moveMouse act on m_cursor. The new cursor
    // is also shown at once, without a call of showMouse.
    m_cursor = clone;
    showInSwitches(clone);
    setMouseType(type);
    // The casts cut towards zero: 10.7 becomes 10.
    if (position)
        moveMouse(static_cast<std::int32_t>(position->x), static_cast<std::int32_t>(position->y));
    return true;
}

void SystemOverlayScene::setCustomMouse(ISceneGNode* component, std::int32_t type, std::int32_t x, std::int32_t y)
{
    const FloatPoint at{static_cast<float>(x), static_cast<float>(y)};
    installCustomMouse(component, type, &at);
}

void SystemOverlayScene::moveMouse(std::int32_t x, std::int32_t y)
{
    // The cast gives null both for no cursor and for one that cannot be moved, and the call then
    // does nothing.
    if (auto* movable = dynamic_cast<MSizeMove*>(m_cursor))
        movable->setLocation(FloatPoint{static_cast<float>(x), static_cast<float>(y)}, true);
}

void SystemOverlayScene::showMouse(bool show)
{
    if (!m_mouse)
        return;
    m_mouse->SetVisible(show);
    showChild(m_mouse, show);
}

// --- Commands.

bool SystemOverlayScene::HandleCommand(const ToolCommand& command)
{
    if (IScene::HandleCommand(command))
        return true;
    if (dialogCount() == 0)
        return false;
    ISceneGNode* top = m_dialog->GetChild(dialogCount() - 1);
    IVariant handler;
    if (!top || !top->getDynamicVariable(kHandlerVariable, handler))
        return false;
    // The dialog keeps its handler as a number, not a pointer, and it is looked up anew for each
    // command.
    ISceneGNode* target = NodeHandles::resolve(static_cast<std::uint32_t>(handler.toInt()));
    if (!target)
        return false;
    const ISceneGNodeClassDescription* d = target->GetClassDescription();
    if (d && d->category() == NodeCategory::File) {
        if (auto* file = dynamic_cast<ISceneGraph*>(target))
            file->HandleCommand(command);
    } else if (auto* component = dynamic_cast<ICommandTarget*>(target)) {
        // takeCommand gets a copy of its own, so nothing it changes reaches the caller's command.
        ToolCommand copy = command;
        component->takeCommand(copy);
    }
    return false;
}

SystemOverlayFactory systemOverlayFactory()
{
    // The runtime, its font setting and the desktop size are read when the overlay is made, not
    // when this factory is handed out. Without a runtime or a node factory the result is null.
    return []() -> ISceneGraph* {
        IRuntime* runtime = IRuntime::instance();
        if (!runtime)
            return nullptr;
        TWString font = "Liberation Sans";
        if (runtime->app())
            font = runtime->app()->settings().overlayFont();
        ISceneGraphFactory* factory = runtime->nodeFactory();
        if (!factory)
            return nullptr;
        return new SystemOverlayScene(*factory, font, runtime->desktopWidth(), runtime->desktopHeight());
    };
}

} // namespace TW
