// The runtime's input: the delivery of the queued events, the node under the
// pointer and its hover events, the pointer capture, the keyboard focus, the
// edit control and its text cursor, the clean-up when nodes and scenes go, and
// the mouse cursor.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "runtime/IRuntime.h"
#include "runtime/KeyCommands.h"
#include "runtime/OverlayServices.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/ScreenServices.h"
#include "runtime/WindowServices.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"

#include <atomic>
#include <exception>

namespace TW {

namespace {

const char* kClass = "IRuntime";

// Not owned here and null until setKeyCommands installs a hook, so onKeyDown tests it before each
// use.
IKeyCommands* g_keyCommands = nullptr;
// A one-shot flag: several requests made before the next take collapse into a single toggle.
std::atomic<bool> g_stretchToggle{false};

NameAtom intern(const char* text)
{
    return NameAtomTable::intern(text);
}

// The script input handler of an event kind; empty for kinds without one.
NameAtom inputHandler(std::int32_t kind)
{
    // The position in the table is the event kind, so the order must follow the EventKind values:
    // kind 2 gives OnPointerMoved, and kind 5 has a null atom and counts as having no handler.
    static const NameAtom names[] = {intern("OnButtonPressed"), intern("OnButtonReleased"), intern("OnPointerMoved"),
                                     intern("OnKeyboardChar"),  intern("OnIme"),            NameAtom(),
                                     intern("OnBrowseOver"),    intern("OnBrowseEnter"),    intern("OnBrowseLeave")};
    static const NameAtom none = intern("");
    // The range test comes first so that the table is not read out of bounds; with nine entries,
    // kinds -1 and 9 both end here.
    if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(names)) || names[kind].isNull())
        return none;
    return names[kind];
}

// Null both for a null node and for a node whose scene graph is not an ISceneGraph; callers have
// to test the result.
ISceneGraph* sceneOf(ISceneGNode* node)
{
    return node ? dynamic_cast<ISceneGraph*>(node->GetSceneGraph()) : nullptr;
}

// The node or one of its ancestors is the given one.
bool contains(ISceneGNode* ancestor, ISceneGNode* node)
{
    return ancestor && node && ancestor->isAncestorOf(node);
}

// The left button arrives as key 1 in the same down and up events as the keyboard keys, which is
// why onKeyDown and onKeyUp keep asking this question.
bool isLeftButton(const IEvent& event)
{
    return event.key() == 1;
}

// The cursor shape a cursor component draws (0: none).
void setTypeProperty(ISceneGNode* component, std::int32_t type)
{
    VDictionary values;
    values["Type"] = IVariant(type);
    component->SetPropertiesByName(values);
}

// The point mapped back through the transform; unchanged when it has no inverse.
FloatPoint throughInverse(AffineTransform2D transform, std::int32_t x, std::int32_t y)
{
    // The transform is passed by value, so inverting it leaves the caller's copy alone. With a
    // scale of 2 the point (100, 50) becomes (50, 25); with a scale of 0 there is no inverse and
    // it stays (100, 50).
    const FloatPoint point{static_cast<float>(x), static_cast<float>(y)};
    FloatPoint mapped = point;
    if (transform.invert())
        transform.transformPoint(mapped, point);
    return mapped;
}

// The focus operation; a node that is no screen component accepts.
bool tellFocus(ISceneGNode* node, bool gaining)
{
    auto* component = dynamic_cast<IScreenComponent*>(node);
    return component ? component->setFocus(gaining) : true;
}

} // namespace

IKeyCommands* keyCommands()
{
    return g_keyCommands;
}

void requestStretchToggle()
{
    g_stretchToggle = true;
}

bool takeStretchToggleRequest()
{
    // Reading and clearing are one atomic step, so a request is handed to one caller only, and a
    // request arriving just after is kept for the next take.
    return g_stretchToggle.exchange(false);
}

IKeyCommands* setKeyCommands(IKeyCommands* commands)
{
    IKeyCommands* previous = g_keyCommands;
    g_keyCommands = commands;
    return previous;
}

// --- Handles.

template <class T>
T* IRuntime::nodeAt(std::uint32_t handle)
{
    // The runtime stores handles instead of pointers and resolves them at each use. Handle 0 means
    // no node, and a node of another type than T also gives null.
    return handle ? dynamic_cast<T*>(NodeHandles::resolve(handle)) : nullptr;
}

std::uint32_t IRuntime::handleOfNode(ISceneGNode* node)
{
    return node ? node->handle() : 0;
}

// A node without a scene counts as paused, so it gets no input through activeCapture,
// keyboardToEditControl or keyboardToFocus.
bool IRuntime::scenePaused(ISceneGNode* node)
{
    ISceneGraph* scene = sceneOf(node);
    return !scene || scene->isPaused();
}

// Pausing the scene only hides the capture from delivery: the handle stays set, so the holder
// receives events again once the scene runs, and CaptureMouse still sees it as taken.
ISceneGNode* IRuntime::activeCapture() const
{
    ISceneGNode* capture = nodeAt(m_mouseCapture);
    return capture && !scenePaused(capture) ? capture : nullptr;
}

// The sub-target wins over the target; the target is used when the sub-target handle is 0 or no
// longer resolves.
ISceneGNode* IRuntime::pointerNode() const
{
    if (ISceneGNode* subTarget = nodeAt(m_mouseSubTarget))
        return subTarget;
    return nodeAt(m_mouseTarget);
}

// A non-null result is what the key methods count as handled; a null node simply means not
// handled.
ISceneGNode* IRuntime::deliver(ISceneGNode* node, IEvent* event)
{
    return node ? node->HandleEvent(event) : nullptr;
}

ISceneGNode* IRuntime::getMouseCapture() const
{
    return nodeAt(m_mouseCapture);
}

ISceneGNode* IRuntime::getDragComponent() const
{
    return nodeAt(m_dragComponent);
}

MGroup* IRuntime::getKeyboardFocus() const
{
    return nodeAt<MGroup>(m_keyboardFocus);
}

MGroup* IRuntime::getKeyReceiver() const
{
    return nodeAt<MGroup>(m_keyReceiver);
}

ISceneGNode* IRuntime::getKeyEditControl() const
{
    return nodeAt(m_keyEditControl);
}

ISceneGNode* IRuntime::getTextCursorOwner() const
{
    return nodeAt(m_textCursorOwner);
}

ISceneGNode* IRuntime::getTextCursor() const
{
    return nodeAt(m_textCursor);
}

void IRuntime::setTextCursor(ISceneGNode* cursor)
{
    m_textCursor = handleOfNode(cursor);
}

ISceneGNode* IRuntime::customCursor() const
{
    return nodeAt(m_customCursor);
}

void IRuntime::getMouseTargets(ISceneGNode*& target, ISceneGNode*& subTarget) const
{
    target = nodeAt(m_mouseTarget);
    subTarget = nodeAt(m_mouseSubTarget);
}

void IRuntime::setLastPointerPosition(std::int32_t x, std::int32_t y)
{
    m_lastX = x;
    m_lastY = y;
}

void IRuntime::getLastPointerPosition(std::int32_t& x, std::int32_t& y) const
{
    x = m_lastX;
    y = m_lastY;
}

bool IRuntime::keyState(std::int32_t key) const
{
    // Codes outside 0 to 255 read as not pressed; onKeyDown and onKeyUp apply the same range
    // before they touch the bits.
    return key >= 0 && key < 256 && m_keyStates.test(static_cast<std::size_t>(key));
}

bool IRuntime::keyboardToEditControl() const
{
    ISceneGNode* control = getKeyEditControl();
    return control && !scenePaused(control);
}

bool IRuntime::keyboardToFocus() const
{
    // The focus is tested first and the receiver stands in when there is none, while the callers
    // deliver to the receiver.
    ISceneGNode* focus = getKeyboardFocus();
    if (!focus)
        focus = getKeyReceiver();
    return focus && !scenePaused(focus);
}

// --- Delivery.

void IRuntime::processEvents()
{
    if (m_events->empty())
        return;
    // The scene and the demo mode are chosen once per batch, from the capture holder or else the
    // node under the pointer. They hold for the whole loop, even if a move in the batch brings the
    // pointer over another scene.
    ISceneGNode* target = activeCapture();
    if (!target)
        target = nodeAt(m_mouseTarget);
    bool demoMode = false;
    // Only a running IScene becomes the current scene; an asset bag contributes just its demo
    // mode. With a paused scene the events are still processed, but without a current scene.
    if (ISceneGraph* graph = sceneOf(target); graph && !graph->isPaused()) {
        if (graph->GetClassID() == NodeClassId::IScene) {
            m_currentScene = graph;
            demoMode = graph->isDemoMode();
        } else if (graph->GetClassID() == NodeClassId::IAssetBag) {
            demoMode = graph->isDemoMode();
        }
    }
    // The current scene is cleared however the delivery ends.
    struct Clear {
        ISceneFile*& scene;
        ~Clear() { scene = nullptr; }
    } clear{m_currentScene};

    // With down, up and character queued, this call handles the down and leaves the other two, in
    // order, for the next call. The flag starts false again there, so the up then goes through. An
    // up that comes before the down is not held back.
    bool downDelivered = false;
    while (IEvent* next = m_events->front()) {
        if (isLeftButton(*next)) {
            const std::int32_t kind = next->kind();
            if (kind == EventKind::ButtonDown || kind == EventKind::DoubleClick)
                downDelivered = true;
            else if (downDelivered && (kind == EventKind::ButtonUp || kind == EventKind::DoubleClickUp)) {
                // The up waits for the next frame, so a click spans two.
                break;
            }
        }
        // The event leaves the queue before it is handled and is freed at the end of the pass,
        // also on a continue; the handlers get a plain pointer that they must not keep.
        std::unique_ptr<IEvent> event = m_events->pop();
        if (demoMode && event->isHardwareEvent())
            continue;
        const std::int32_t kind = event->kind();
        // The visible cursor is updated before the scene is asked about the event, so the cursor
        // keeps following the pointer even when the scene rejects the move.
        if (kind == EventKind::Move) {
            movePointer(event->x(), event->y());
        } else if (kind == EventKind::MouseEnter) {
            ShowCustomMouse(true);
            // Forced, because the type has not changed and setCursorType would otherwise return
            // without applying it again.
            setCursorType(m_cursorType, true);
        } else if (kind == EventKind::MouseLeave) {
            ShowCustomMouse(false);
        }
        // The current scene can swallow an event by returning false; neither the hover update nor
        // the delivery below then takes place.
        if (auto* scene = dynamic_cast<IScene*>(m_currentScene); scene && !scene->onInputEvent(*event))
            continue;
        // Anything but a move refreshes the node under the pointer first, so a click goes to what
        // lies at its own position. A move only records the position and sets m_pointerMoved, so a
        // run of moves ends in one hover event at the next DetermineBrowsingActor.
        if (kind != EventKind::Move) {
            if (kind == EventKind::ButtonDown || kind == EventKind::ButtonUp || kind == EventKind::DoubleClick ||
                kind == EventKind::DoubleClickUp)
                setLastPointerPosition(event->x(), event->y());
            DetermineBrowsingActor();
        }
        switch (kind) {
        case EventKind::ButtonDown:
        case EventKind::DoubleClick:
            onKeyDown(event.get());
            break;
        case EventKind::ButtonUp:
        case EventKind::DoubleClickUp:
            onKeyUp(event.get());
            break;
        case EventKind::Move:
            if (demoMode)
                movePointerOnScreen(event->x(), event->y());
            onMouseMove(event.get());
            break;
        case EventKind::Character:
            onChar(event.get());
            break;
        case EventKind::InputMethod:
            if (keyboardToEditControl())
                deliver(getKeyEditControl(), event.get());
            break;
        case EventKind::Wheel: {
            // The wheel goes to the node under the pointer, and to the key receiver only when
            // there is none. A node named ClientArea does not get it, and there is no second
            // choice in that case.
            ISceneGNode* node = nodeAt(m_mouseTarget);
            if (!node && keyboardToFocus())
                node = getKeyReceiver();
            static const NameAtom clientArea = intern("ClientArea");
            if (node && node->name() != clientArea)
                deliver(node, event.get());
            break;
        }
        default:
            break;
        }
    }
}

void IRuntime::movePointerOnScreen(std::int32_t x, std::int32_t y)
{
    // The event's point is logical; the pointer moves in client pixels.
    const FloatPoint p = throughInverse(m_window ? m_window->clientToLogicalTransform() : AffineTransform2D(), x, y);
    // The casts cut towards zero, so 10.9 becomes 10.
    setCursorPosition(static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y));
}

void IRuntime::desktopHitTest(std::int32_t x, std::int32_t y, ISceneGNode* dragged, ISceneGNode*& target,
                              ISceneGNode*& subTarget)
{
    // When the desktop window offers no hit test, both results stay as the caller set them, hence
    // the null start values in DetermineBrowsingActor.
    if (auto* window = dynamic_cast<IDesktopHitTest*>(desktopWindow()))
        window->hitTest(x, y, 0, dragged, target, subTarget);
}

// Hit-tests the last pointer position and compares the result with the stored targets. The same
// pair gets at most a BrowseOver; a changed pair gets a leave, the new handles, an enter and,
// after a move, a BrowseOver. A position outside the desktop finds nothing, so the old node only
// gets its leave.
void IRuntime::DetermineBrowsingActor()
{
    try {
        ISceneGNode* target = nullptr;
        ISceneGNode* subTarget = nullptr;
        if (m_lastX >= 0 && m_lastX <= m_desktopWidth && m_lastY >= 0 && m_lastY <= m_desktopHeight)
            desktopHitTest(m_lastX, m_lastY, getDragComponent(), target, subTarget);
        // The text cursor does not count as a hover target: the stored targets stay, and
        // m_pointerMoved stays set, so the BrowseOver is sent by a later call.
        if (target && target == getTextCursor())
            return;
        IEvent event(m_lastX, m_lastY, 0);
        ISceneGNode* oldTarget = nodeAt(m_mouseTarget);
        ISceneGNode* oldSub = nodeAt(m_mouseSubTarget);
        if (target == oldTarget && subTarget == oldSub) {
            if (m_pointerMoved) {
                event.setKind(EventKind::BrowseOver);
                deliver(subTarget ? subTarget : target, &event);
            }
        } else {
            // Each side gets one event, sent to its sub-target if it has one. From target A with
            // sub s1 to A with s2, s1 gets SubLeave and s2 SubEnter; from A with s1 to a plain B,
            // s1 gets BrowseLeave and B BrowseEnter.
            const bool targetChanged = target != oldTarget;
            event.setKind(targetChanged ? EventKind::BrowseLeave : EventKind::SubLeave);
            ISceneGNode* oldNode = oldSub ? oldSub : oldTarget;
            ISceneGNode* newNode = subTarget ? subTarget : target;
            deliver(oldNode, &event);
            ISceneGraph* oldScene = sceneOf(oldNode);
            ISceneGraph* newScene = sceneOf(newNode);
            // The scene's cursor is switched only between IScene graphs or to and from no scene;
            // crossing into another kind of graph, such as an asset bag, keeps the current cursor.
            auto sceneOrNone = [](ISceneGraph* g) { return !g || g->GetClassID() == NodeClassId::IScene; };
            if (oldScene != newScene && sceneOrNone(oldScene) && sceneOrNone(newScene))
                onPointerSceneChanged(oldScene, newScene);
            // Stored only after the leave has been delivered: a leave handler still sees the old
            // targets through getMouseTargets, an enter handler the new ones.
            m_mouseTarget = handleOfNode(target);
            m_mouseSubTarget = handleOfNode(subTarget);
            // The leave may have deleted the new nodes: they are looked up again.
            newNode = pointerNode();
            event.setKind(targetChanged ? EventKind::BrowseEnter : EventKind::SubEnter);
            deliver(newNode, &event);
            if (m_pointerMoved) {
                event.setKind(EventKind::BrowseOver);
                deliver(newNode, &event);
            }
        }
        m_pointerMoved = false;
    } catch (...) {
        TW_LOG(LogLevel::Warning, "Runtime", kClass, "DetermineBrowsingActor", "Error - crash in detbractr");
        // Both targets are forgotten without a leave, so the next call starts from nothing and
        // sends a fresh enter to whatever is under the pointer.
        m_mouseTarget = m_mouseSubTarget = 0;
    }
}

bool IRuntime::onMouseMove(IEvent* event)
{
    const std::int32_t x = event->x(), y = event->y();
    // Both edges count as inside: on a desktop 1920 wide, x = 1920 is accepted and 1921 is not.
    // Outside, the position is parked at a point the next hit test skips, which makes the hovered
    // node get its leave, and the capture holder is not told of the move.
    if (x < 0 || x > m_desktopWidth || y < 0 || y > m_desktopHeight) {
        setLastPointerPosition(-10000, -10000);
        return false;
    }
    setLastPointerPosition(x, y);
    // The capture holder gets its BrowseOver at once, wherever the pointer is on the desktop; the
    // ordinary hover node waits for DetermineBrowsingActor.
    if (ISceneGNode* capture = activeCapture()) {
        event->setKind(EventKind::BrowseOver);
        deliver(capture, event);
    }
    m_pointerMoved = true;
    static const NameAtom moved = intern("OnPointerMoved");
    if (m_currentScene)
        if (MGroup* scene = m_currentScene->fileGroup(); scene && scriptHasMethod(moved, scene))
            dispatchScriptInput(scene, event);
    return false;
}

// Handles keyboard keys and mouse buttons alike. The key state is recorded first, then come the
// hooks and shortcuts, then the runtime's own keys, and last the delivery to the capture holder,
// the edit control, the focus or the node under the pointer.
bool IRuntime::onKeyDown(IEvent* event)
{
    const std::int32_t key = event->key();
    const std::uint32_t modifiers = event->modifiers();
    if (key >= 0 && key < 256)
        m_keyStates.set(static_cast<std::size_t>(key));
    IKeyCommands* commands = keyCommands();

    // Time scaling (the hook checks the user's permission).
    if (commands && (modifiers & EventModifier::Ctrl) && key >= 97 && key <= 105)
        commands->timeScaling(*this, *event);

    // Key shortcuts: a tool's command ends the handling.
    if (const IKeyShortcut* shortcut = m_keyShortcuts->find(static_cast<std::uint16_t>(modifiers), key)) {
        // The tool is asked first. If it declines, the developer hook gets the same command and
        // the key still runs through the ordinary handling below.
        ToolCommand command(shortcut->command());
        if (routeToTool(command))
            return true;
        if (commands)
            commands->developerCommand(*this, shortcut->command());
    }

    // The runtime's own keys; handling goes on after them.
    std::int32_t commandKey = key;
    // The modifiers must be exactly Alt, so Alt with Shift does not match, whereas the mask tests
    // below accept extra modifiers. Only the local copy becomes 19; the delivered event still
    // carries 80.
    if (key == 80 && modifiers == EventModifier::Alt)
        commandKey = 19;
    if (commandKey == 19)
        onKeyPress();
    else if (key == 121 && (modifiers & EventModifier::Shift) && (modifiers & EventModifier::Ctrl)) {
        if (commands)
            commands->requestStretchToggle(*this);
    } else if (key == 122 && (modifiers & EventModifier::Shift)) {
        if (commands)
            commands->saveScreenCapture(*this);
    }

    bool handled = false;
    bool showKeyboard = false;
    if (isLeftButton(*event)) {
        // A capture holder that handles the press ends it here, so the keyboard focus does not
        // move.
        ISceneGNode* capture = activeCapture();
        if (capture && deliver(capture, event))
            return true;
        // A click moves the focus to the group under the pointer; a click on nothing clears it.
        // When the group already has the focus, setKeyboardFocus is not called, so a click on the
        // owner of the text cursor asks for the keyboard separately.
        auto* target = nodeAt<MGroup>(m_mouseTarget);
        if (target != getKeyboardFocus())
            setKeyboardFocus(target, false);
        else if (target && target == getTextCursorOwner())
            showKeyboard = true;
        // With a key receiver the press counts as handled, which keeps the no-focus branch below
        // from sending it to the pointer node too. If the click's target was refused and no
        // receiver is left, it stays unhandled and does go to the pointer node.
        handled = getKeyReceiver() != nullptr;
    }

    // Keys go to the edit control before the focus; the left button skips the edit control. With a
    // focus in a running scene, a left press reaches the receiver only if the receiver is itself
    // the target under the pointer.
    if (!isLeftButton(*event) && keyboardToEditControl()) {
        handled = deliver(getKeyEditControl(), event) != nullptr;
    } else if (!keyboardToFocus()) {
        if (!handled) {
            handled = deliver(pointerNode(), event) != nullptr;
            if (!handled && m_currentScene)
                if (MGroup* scene = m_currentScene->fileGroup())
                    dispatchScriptInput(scene, event);
        }
    } else if (!isLeftButton(*event) || m_keyReceiver == m_mouseTarget) {
        handled = deliver(getKeyReceiver(), event) != nullptr;
    }

    // Written after the delivery, so it overrides a request left by a handler that released the
    // text cursor meanwhile.
    if (showKeyboard)
        m_keyboardRequest = 2;
    return handled;
}

bool IRuntime::onKeyUp(IEvent* event)
{
    const std::int32_t key = event->key();
    if (key >= 0 && key < 256)
        m_keyStates.reset(static_cast<std::size_t>(key));
    if (isLeftButton(*event))
        if (ISceneGNode* capture = activeCapture(); capture && deliver(capture, event))
            return true;
    MGroup* scene = m_currentScene ? m_currentScene->fileGroup() : nullptr;
    bool handled = false;
    if (!isLeftButton(*event) && keyboardToEditControl()) {
        handled = deliver(getKeyEditControl(), event) != nullptr;
    } else {
        // Unlike a press, a left release goes to the key receiver wherever the pointer is, so the
        // node that took the press also sees the end of the click.
        ISceneGNode* node = keyboardToFocus() ? getKeyReceiver() : pointerNode();
        handled = deliver(node, event) != nullptr;
    }
    // An unhandled release reaches the scene's script even when there is a focus; an unhandled
    // press does so only without one. The script's answer does not change the returned value.
    if (!handled && scene)
        dispatchScriptInput(scene, event);
    return handled;
}

bool IRuntime::onChar(IEvent* event)
{
    if (keyboardToEditControl())
        return deliver(getKeyEditControl(), event) != nullptr;
    if (keyboardToFocus())
        return deliver(getKeyReceiver(), event) != nullptr;
    return false;
}

bool IRuntime::scriptHasMethod(NameAtom method, ISceneGNode* node)
{
    return node && hasNodeMethod(method, node->GetSceneGraph());
}

bool IRuntime::dispatchScriptInput(ISceneGNode* component, IEvent* event)
{
    ISceneGraph* scene = sceneOf(component);
    if (!scene || !event || scene->GetClassID() != NodeClassId::IScene || !scene->isInputEnabled())
        return false;
    const NameAtom method = inputHandler(event->kind());
    if (method.isNull() || method.text().empty())
        return false;
    // A named local, so the event's handle lasts until the script call has returned.
    const EventHandleScope handle(event);
    const TWString name = scene->name().isNull() ? TWString() : TWString(scene->name().text());
    const IVariant result = InvokeMethodWithValue(method, scene, &name, handle.handle(), 1);
    // A script counts as having handled the event when it returns any non-null value.
    return !result.isNull();
}

// --- Capture, drag, focus and the edit control.

bool IRuntime::CaptureMouse(bool capture, ISceneGNode* component)
{
    // No component means the node under the pointer, for taking and for releasing alike.
    if (!component)
        component = nodeAt(m_mouseTarget);
    ISceneGNode* holder = nodeAt(m_mouseCapture);
    if (capture) {
        // The capture is not handed over: a second request fails, even from the holder itself,
        // until the holder has released it.
        if (holder)
            return false;
        m_mouseCapture = handleOfNode(component);
    } else {
        if (!holder || holder != component)
            return false;
        m_mouseCapture = 0;
    }
    if (m_window)
        setMouseCaptureWindow(m_window->handle(), capture);
    return true;
}

void IRuntime::setDragComponent(ISceneGNode* component)
{
    m_dragComponent = handleOfNode(component);
    // The dragged node becomes the target at once, without leave or enter events. Ending the drag
    // with null clears the targets, so the next hit test sends an enter to the node it finds.
    m_mouseTarget = m_dragComponent;
    m_mouseSubTarget = 0;
}

// Returns the focus that holds afterwards, which need not be the requested group: a group with
// disabled input leaves the focus as it was, and a group that refuses may lead back to the old
// focus or to none.
MGroup* IRuntime::setKeyboardFocus(MGroup* group, bool keepInScene)
{
    MGroup* old = getKeyboardFocus();
    if (group && group == old)
        return group;
    if (!group) {
        if (old) {
            tellFocus(old, false);
            if (old == getTextCursorOwner()) {
                releaseTextCursor(old);
                m_keyboardRequest = 1;
            }
        }
        m_keyboardFocus = m_keyReceiver = 0;
        return nullptr;
    }
    if (!group->isInputEnabledChain())
        return getKeyboardFocus();
    // Kept as handles because the setFocus calls may delete nodes; the old focus is resolved again
    // before it is used for the fallback.
    const std::uint32_t oldFocus = m_keyboardFocus;
    const std::uint32_t oldReceiver = m_keyReceiver;
    if (old)
        tellFocus(old, false);
    // Set before the group is told, so that it already sees itself as the focus while it decides
    // whether to accept.
    m_keyboardFocus = m_keyReceiver = handleOfNode(group);
    bool refused = false;
    if (!tellFocus(group, true)) {
        refused = true;
        // The focus calls may have deleted the old focus.
        old = nodeAt<MGroup>(oldFocus);
        // If A has the focus and B refuses it, A gets it back only with keepInScene and when both
        // are in the same scene, and A has to accept again. Otherwise nobody has the focus.
        if (keepInScene && old && sceneOf(old) == sceneOf(group)) {
            m_keyboardFocus = old->handle();
            m_keyReceiver = oldReceiver;
            if (!tellFocus(old, true))
                m_keyboardFocus = m_keyReceiver = 0;
        } else {
            m_keyboardFocus = m_keyReceiver = 0;
        }
    }
    // Read again, because the setFocus calls may have moved or cleared the focus.
    MGroup* focus = getKeyboardFocus();
    if (!refused && focus && focus == getTextCursorOwner())
        m_keyboardRequest = 2;
    return focus;
}

ISceneGNode* IRuntime::setKeyEditControl(ISceneGNode* component)
{
    if (component == getKeyEditControl())
        return nullptr;
    ISceneGNode* released = nullptr;
    // The release must come before the new handle is stored, since releaseTextCursor clears
    // m_keyEditControl. The result is the released text cursor, or null when there was no owner or
    // nothing changed.
    if (ISceneGNode* owner = getTextCursorOwner())
        released = releaseTextCursor(owner);
    m_keyEditControl = handleOfNode(component);
    return released;
}

ISceneGNode* IRuntime::GrabTextCursor(ISceneGNode* editControl)
{
    ISceneGNode* cursor = getTextCursor();
    if (editControl && editControl == getTextCursorOwner())
        return cursor;
    if (ISceneGNode* owner = getTextCursorOwner())
        releaseTextCursor(owner);
    // Assigned after the release above, which would otherwise wipe both handles. A control that is
    // not a group still becomes the owner, but the cursor node is not moved under it.
    m_keyEditControl = m_textCursorOwner = handleOfNode(editControl);
    if (cursor && editControl)
        if (MGroup* group = editControl->asGroup())
            (void)group->AddChild(cursor, -1);
    return cursor;
}

ISceneGNode* IRuntime::releaseTextCursor(ISceneGNode* editControl)
{
    ISceneGNode* cursor = getTextCursor();
    if (cursor && editControl && cursor->parent() == editControl->asGroup())
        (void)editControl->asGroup()->RemoveChild(cursor, false);
    // The ownership ends even if the cursor was not a child of the control. m_textCursor stays
    // set, so a later GrabTextCursor can use the same cursor node again.
    m_keyEditControl = m_textCursorOwner = 0;
    m_keyboardRequest = 1;
    return cursor;
}

void IRuntime::setTabFocusComponent(ISceneGNode* component)
{
    m_tabFocus = handleOfNode(component);
}

ISceneGNode* IRuntime::getTabFocusComponent() const
{
    return nodeAt(m_tabFocus);
}

void IRuntime::setFullScreenDialog(ISceneGNode* window)
{
    ISceneGNode* previous = getFullScreenDialog();
    // Showing the same window again must not hide it first; passing null only hides the previous
    // one.
    if (previous && previous != window)
        previous->SetVisible(false);
    m_fullScreenDialog = handleOfNode(window);
    if (window)
        window->SetVisible(true);
}

ISceneGNode* IRuntime::getFullScreenDialog() const
{
    return nodeAt(m_fullScreenDialog);
}

namespace {
bool g_windows98SE = false;
std::int32_t g_runMode = 0;
} // namespace

std::int32_t runMode()
{
    return g_runMode;
}

std::int32_t setRunMode(std::int32_t mode)
{
    const std::int32_t previous = g_runMode;
    g_runMode = mode;
    return previous;
}

bool isWindows98SE()
{
    return g_windows98SE;
}

bool setWindows98SE(bool on)
{
    const bool previous = g_windows98SE;
    g_windows98SE = on;
    return previous;
}

// --- Clean-up.

void IRuntime::leaveTargets()
{
    // The node is taken before the handles are cleared, and they are cleared before the leave is
    // sent. A handler that gets back here finds no target, so the leave is not sent twice.
    ISceneGNode* node = pointerNode();
    m_mouseTarget = m_mouseSubTarget = 0;
    if (node) {
        IEvent leave(EventKind::BrowseLeave, 0, 0, false, m_lastX, m_lastY);
        deliver(node, &leave);
    }
}

void IRuntime::detachInputFromScene(ISceneGraph* scene)
{
    if (!scene)
        return;
    ISceneGNode* target = nodeAt(m_mouseTarget);
    if (target && sceneOf(target) == scene)
        leaveTargets();
    MGroup* focus = getKeyboardFocus();
    if (focus && sceneOf(focus) == scene) {
        m_keyboardFocus = 0;
        m_keyEditControl = 0;
    }
}

void IRuntime::releaseMouseTarget(ISceneGNode* component)
{
    ISceneGNode* target = nodeAt(m_mouseTarget);
    // Also covers a target deeper down: releasing a panel sends the leave to the hovered button
    // inside it.
    if (component && target && contains(component, target))
        leaveTargets();
}

void IRuntime::onNodeDisabled(ISceneGNode* node)
{
    if (!node)
        return;
    // Worked out before anything is released, because releaseTextCursor clears the edit control
    // handle this test depends on.
    const bool editControl = contains(node, getKeyEditControl());
    if (contains(node, getKeyReceiver()) || contains(node, getKeyboardFocus()) || editControl) {
        if (editControl)
            if (ISceneGNode* owner = getTextCursorOwner())
                releaseTextCursor(owner);
        setKeyboardFocus(nullptr, false);
    }
}

// Must run while the component's handle still resolves, since the leave and the capture release
// look the node up by it. Only the component itself is compared; a focused child needs its own
// call.
void IRuntime::onComponentRemoved(ISceneGNode* component)
{
    if (!component)
        return;
    const std::uint32_t h = component->handle();
    if (h == m_mouseTarget)
        releaseMouseTarget(component);
    if (h == m_keyEditControl)
        setKeyEditControl(nullptr);
    if (h == m_keyboardFocus)
        setKeyboardFocus(nullptr, false);
    // Still needed after the focus test, because the receiver can be a different node from the
    // focus.
    if (h == m_keyReceiver)
        m_keyReceiver = 0;
    if (h == m_dragComponent)
        setDragComponent(nullptr);
    if (h == m_mouseCapture)
        (void)CaptureMouse(false, component);
    if (h == m_customCursor)
        setCustomCursor(nullptr);
    if (h == m_tabFocus)
        m_tabFocus = 0;
}

// --- The cursor.

void IRuntime::placeAt(ISceneGNode* node, std::int32_t x, std::int32_t y)
{
    auto* group = node ? node->asGroup() : nullptr;
    if (!group)
        return;
    // Desktop coordinates into the parent's.
    const FloatPoint p = throughInverse(node->parent() ? node->parent()->worldTransform() : AffineTransform2D(), x, y);
    // The group's location is relative to its parent: under a parent shifted by (100, 50), the
    // desktop point (130, 70) is stored as (30, 20).
    group->SetGroupLocation(p.x, p.y);
}

void IRuntime::setCursorType(std::int32_t type, bool force)
{
    if (type == m_cursorType && !force)
        return;
    // Type 0 draws nothing, so a request for it becomes type 1; hiding is left to showSystemCursor
    // and ShowCustomMouse.
    if (type == 0)
        type = 1;
    m_cursorType = type;
    // Just one cursor is updated: the custom node first, then the installed one in the overlay,
    // then the window's own while it is shown. The type is remembered in any case, so a cursor
    // shown later starts with it.
    if (ISceneGNode* custom = customCursor()) {
        setTypeProperty(custom, type);
    } else if (m_installedCursor && overlay()) {
        overlay()->setMouseType(type);
    } else if (m_window && m_systemCursorShown) {
        m_window->setCursor(type);
    }
}

void IRuntime::showSystemCursor(bool show)
{
    if (m_window)
        m_window->setCursor(show ? m_cursorType : -1);
    m_systemCursorShown = show;
}

bool IRuntime::InstallSystemMouseCursor(ISceneGNode* component)
{
    // The runtime owns a clone, so the caller's component stays with the caller; null gives an
    // empty pointer.
    auto cloneOf = [](ISceneGNode* c) { return std::unique_ptr<ISceneGNode>(c ? c->Clone() : nullptr); };
    // While a custom cursor is active the clone is only stored; setCustomCursor(nullptr) puts it
    // to use later.
    if (customCursor()) {
        m_installedCursor = cloneOf(component);
        return true;
    }
    if (component) {
        if (component->GetClassID() != NodeClassId::UIScreenComponent)
            return false;
        // setCustomCursor passes the installed cursor itself. Cloning it again would destroy the
        // component that the next lines still use.
        if (component != m_installedCursor.get())
            m_installedCursor = cloneOf(component);
        setTypeProperty(component, 0);
        showSystemCursor(false);
        if (ISystemOverlay* o = overlay())
            o->setCustomMouse(m_installedCursor.get(), m_cursorType, m_lastX, m_lastY);
        return true;
    }
    // The overlay is told to drop the cursor before the clone it was given is destroyed.
    if (ISystemOverlay* o = overlay())
        o->setCustomMouse(nullptr, m_cursorType, m_lastX, m_lastY);
    // The order matters for the forced setCursorType: it reaches the window only when the system
    // cursor is marked as shown and no installed cursor is left.
    showSystemCursor(true);
    m_installedCursor.reset();
    setCursorType(m_cursorType, true);
    return true;
}

bool IRuntime::setCustomCursor(ISceneGNode* component)
{
    if (!component) {
        if (ISceneGNode* old = customCursor())
            setTypeProperty(old, 0);
        // Cleared before the install call, which would merely store a clone while a custom cursor
        // is still set.
        m_customCursor = 0;
        if (m_installedCursor) {
            InstallSystemMouseCursor(m_installedCursor.get());
        } else {
            showSystemCursor(true);
        }
        setCursorType(m_cursorType, true);
        return true;
    }
    if (component->GetClassID() != NodeClassId::UIScreenComponent)
        return false;
    m_customCursor = component->handle();
    showSystemCursor(false);
    setTypeProperty(component, m_cursorType);
    // The node sits right under the pointer, so its input is switched off to leave the events to
    // what lies beneath.
    component->SetInputEnabled(false);
    component->SetVisible(true);
    placeAt(component, m_lastX, m_lastY);
    // Takes the installed cursor out of the overlay so that two are not drawn; the clone is kept
    // for when the custom cursor goes.
    if (ISystemOverlay* o = overlay())
        o->setCustomMouse(nullptr, m_cursorType, m_lastX, m_lastY);
    return true;
}

void IRuntime::ShowCustomMouse(bool show)
{
    if (ISceneGNode* custom = customCursor())
        custom->SetVisible(show);
    if (ISystemOverlay* o = overlay())
        o->showMouse(show);
}

void IRuntime::onPointerSceneChanged(ISceneGraph*, ISceneGraph* newScene)
{
    // Stored first, because applySceneCursor ignores any scene that is not the one under the
    // pointer. With no new scene the cursor found is null, and the custom cursor is removed.
    m_mouseScene = handleOf(newScene);
    applySceneCursor(newScene);
}

void IRuntime::applySceneCursor(ISceneFile* scene)
{
    auto* graph = dynamic_cast<ISceneGraph*>(scene);
    if (handleOf(graph) != m_mouseScene)
        return;
    auto* asScene = dynamic_cast<IScene*>(graph);
    ISceneGNode* cursor = asScene ? asScene->mouseComponent() : nullptr;
    // Compared first, so a scene with the same cursor, or none on both sides, does not set
    // everything up again.
    if (cursor != customCursor())
        setCustomCursor(cursor);
}

void IRuntime::movePointer(std::int32_t x, std::int32_t y)
{
    setLastPointerPosition(x, y);
    if (ISceneGNode* custom = customCursor())
        placeAt(custom, x, y);
    else if (ISystemOverlay* o = overlay())
        o->moveMouse(x, y);
}

} // namespace TW
