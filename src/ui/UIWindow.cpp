/*
 * Implements a window that paints its own background, keeps one child as its client area, and
 * moves, resizes, minimizes, maximizes or closes itself on commands. Title bar and frame commands
 * enter through OnCommand; a move or resize then sets the drag state, and HandleEvent turns each
 * later pointer move into a new rectangle until the button goes up. For the runtime it runs layout
 * steps, gathers damaged rectangles until they are fetched, and answers hit tests. The drag state,
 * the window state and the last pointer position are shared by these paths, so the order in which
 * they are set matters. The client area is a cached child pointer that is dropped and looked up
 * again when children change.
 */
#include "ui/UIWindow.h"

#include "foundation/Storage.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/StoredValues.h"

#include <memory>

namespace TW {

namespace {

// File versions of the window's record.
constexpr std::uint32_t kWindowRecord = 0x90015;
// One below kWindowRecord, so "up to this version" and "before kWindowRecord" select the same
// records.
constexpr std::uint32_t kOldWindowRecord = 0x90014;
// Records before this version let a plain button press on the window start a move; from it on,
// only the commands do.
constexpr std::uint32_t kCommandDrag = 0x90024;

// The minimum size is applied in resizeStep only. Rectangles set by other paths may be smaller, as
// minimize does with its height of 20.
constexpr float kMinResizeWidth = 30.0f;
constexpr float kMinResizeHeight = 50.0f;

NameAtom scrollerAtom()
{
    // Interned on the first call and not at program start, so it does not depend on the name table
    // being initialized before this file's statics.
    static const NameAtom a = NameAtomTable::intern("Scroller");
    return a;
}

} // namespace

ISceneGNode* makeWindow()
{
    return new UIWindow();
}

UIWindow::UIWindow(const char* name) : UIScreenComponent(name)
{
    m_baseflags |= ComponentFlag::ClipChildren;
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::None;
}

// The client area pointer is left out because it refers to a child of the original; the copy finds
// its own in getClientArea. The pointer position, the resize edges and the collected damage also
// start at their defaults.
UIWindow::UIWindow(const UIWindow& other)
    : UIScreenComponent(other), IScreenWindow(), IDesktopHitTest(), m_dragState(other.m_dragState),
      m_onClose(other.m_onClose), m_windowState(other.m_windowState), m_legacyDrag(other.m_legacyDrag),
      m_restoreRect(other.m_restoreRect), m_bgFill(other.m_bgFill),
      m_bgFillAuthoringOnly(other.m_bgFillAuthoringOnly), m_stackingFlags(other.m_stackingFlags)
{
}

UIWindow::~UIWindow() = default;

const ISceneGNodeClassDescription* UIWindow::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIWindow);
}

ISceneGNode* UIWindow::Clone() const
{
    // The unique_ptr owns the copy until its children are cloned, so an exception on the way does
    // not leak it. After release the caller holds it.
    auto copy = std::make_unique<UIWindow>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UIWindow::accept(IVisitor& visitor)
{
    visitor.visitWindow(this);
}

bool UIWindow::tracksDirtyArea() const
{
    // A window whose fill is drawn at run time has pixels of its own to repaint, whatever the base
    // class answers.
    return !m_bgFillAuthoringOnly || UIScreenComponent::tracksDirtyArea();
}

// --- File record.

void UIWindow::Write(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Write(file, storage);
    storage.writeCompactInt(m_onClose);
    storage.writeBool(m_bgFillAuthoringOnly);
    storage.writeCompactUInt(m_bgFill);
}

void UIWindow::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    if (version >= kWindowRecord) {
        m_onClose = static_cast<std::uint8_t>(storage.readByte());
        m_bgFillAuthoringOnly = storage.readBool();
        m_bgFill = readColor(storage, version);
    } else {
        // The older layout has six fields, of which only the second is kept. The others must still
        // be read, in this order, to leave the storage at the end of the record. Its geometry is
        // not used either: the window gets a zero pivot and an 800 by 600 rectangle at the origin.
        storage.readCompactUInt();
        m_onClose = static_cast<std::uint8_t>(storage.readByte());
        storage.readByte();
        storage.readCompactUInt();
        storage.readByte();
        storage.readCompactUInt();
        setActorLocationIsCenter(false);
        setPivot(0.0f, 0.0f);
        moveTo(0.0f, 0.0f, true);
        UIScreenComponent::setRect(FRect{0.0f, 0.0f, 800.0f, 600.0f}, true);
    }
    // The cached pointer may predate the record just read, so the next getClientArea searches
    // again.
    m_clientArea = nullptr;
    if (version <= kOldWindowRecord && m_name == sgNames().DefaultView)
        UIScreenComponent::setRect(FRect{0.0f, 0.0f, 800.0f, 600.0f}, true);
    m_legacyDrag = version < kCommandDrag;
}

// --- Client area.

MGroup* UIWindow::getClientArea()
{
    // The cache is used only while the node is still a child of this window.
    if (m_clientArea && ContainsChild(m_clientArea))
        return m_clientArea;
    m_clientArea = nullptr;
    const NameAtom clientArea = sgNames().ClientArea;
    ISceneGNode* node = FindChild(1, clientArea);
    // Once renamed, an old "Scroller" is found by the first search and matches the name test in
    // HandleChildMessage.
    if (!node) {
        node = FindChild(1, scrollerAtom());
        if (node)
            node->SetName(clientArea);
    }
    // A node of the right name that is not a group cannot hold the content, so the window itself
    // serves instead.
    MGroup* group = node ? node->asGroup() : nullptr;
    m_clientArea = group ? group : this;
    return m_clientArea;
}

void UIWindow::setClientArea(MGroup* node)
{
    if (!node)
        return;
    const NameAtom clientArea = sgNames().ClientArea;
    if (node->name() != clientArea)
        node->SetName(clientArea);
    MGroup* old = getClientArea();
    if (old && old != node) {
        // A copy of the list, because RemoveChild changes the original while the loop runs.
        const std::vector<ISceneGNode*> moving = old->children();
        // The new area may itself be a child of the old one and must not be moved into itself. A
        // child that could not be removed is not added a second time.
        for (ISceneGNode* child : moving)
            if (child != node && old->RemoveChild(child, false))
                node->AddChild(child, -1);
        // Without a separate area the old one is the window itself, which gives up its children
        // but must not be deleted.
        if (old != this)
            removeAndDelete(old);
    }
    if (!ContainsChild(node))
        AddChild(node, 0);
    else
        MoveChildTo(node, 0);
    // Set last, because a ChildAdded message for a node of this name clears the cache in
    // HandleChildMessage.
    m_clientArea = node;
}

void UIWindow::HandleChildMessage(NodeMessage& message)
{
    // The name is tested as well as the pointer, so a newly added "ClientArea" replaces a cached
    // fallback to the window itself.
    if ((message.code == NodeMessageCode::ChildAdded || message.code == NodeMessageCode::ChildRemoved) &&
        message.origin && (message.origin == m_clientArea || message.origin->name() == sgNames().ClientArea))
        m_clientArea = nullptr;
    UIScreenComponent::HandleChildMessage(message);
}

// --- Drawing.

bool UIWindow::Draw(DrawContext& context)
{
    if (!isVisible() || !context.artist)
        return true;
    // Kept to skip a window wholly outside it, to limit the fill, and to be put back after the
    // children have drawn with clips of their own.
    const IRect outer = context.artist->getClipRect();
    if (!m_clipRect.moved(context.offsetX, context.offsetY).overlaps(outer))
        return true;
    // The top byte is the alpha: 0xFFCCCCCC gives 0xFF and is painted, while 0x00CCCCCC gives 0
    // and is skipped.
    const bool fill = !m_bgFillAuthoringOnly && (m_bgFill >> 24) != 0 && m_opacity > 0;
    // An artist without this interface only loses the background; the children are drawn all the
    // same.
    if (auto* artist = fill ? dynamic_cast<IArtistCommune*>(context.artist) : nullptr) {
        IRect area = m_screenRect.moved(context.offsetX, context.offsetY);
        if (hasComponentFlag(ComponentFlag::ClipChildren))
            area = area.intersected(outer);
        if (APrimitiveRenderer2d* r2d = artist->get2dRenderer(); r2d && !area.isEmpty()) {
            r2d->beginDraw();
            r2d->setBrush(IBrushAttributes(m_bgFill));
            r2d->fillRect(static_cast<float>(area.left), static_cast<float>(area.top),
                          static_cast<float>(area.right), static_cast<float>(area.bottom), nullptr);
            r2d->endDraw();
        }
    }
    UIScreenComponent::Draw(context);
    context.artist->setClipRect(outer);
    return true;
}

void UIWindow::setBGFillColor(std::uint32_t colour)
{
    // An equal colour causes neither a redraw nor a property notification.
    if (colour == m_bgFill)
        return;
    m_bgFill = colour;
    markForRedraw();
    propertyChanged(PropId::BGFillColor);
}

void UIWindow::setBGFillAuthoringOnly(bool on)
{
    if (on == m_bgFillAuthoringOnly)
        return;
    m_bgFillAuthoringOnly = on;
    markForRedraw();
    propertyChanged(PropId::BGFillAuthoringOnly);
}

void UIWindow::setBringToTop(bool on)
{
    if (on == bringToTop())
        return;
    // The bit is stored inverted: with options 0 the window comes to the top, and turning that off
    // sets 0x8.
    m_options = static_cast<std::uint16_t>(on ? (m_options & ~kBringToTopOff) : (m_options | kBringToTopOff));
    propertyChanged(PropId::BringToTop);
}

// --- Activation and the desktop.

bool UIWindow::onActiveTraversal(bool active)
{
    const bool result = UIScreenComponent::onActiveTraversal(active);
    if (active) {
        // Looking the area up afresh on activation also renames an old "Scroller" before anything
        // else asks for it.
        m_clientArea = nullptr;
        getClientArea();
        // A maximized window of a view group fills the screen.
        if (m_windowState == StateMaximized && m_parent && m_parent->name() == sgNames().ViewGroup) {
            // The state is already maximized here, so this leaves the restore rectangle alone and
            // only takes the current desktop size.
            maximize();
            if (IRuntime* rt = theRuntime())
                rt->setFullScreenDialog(this);
        }
    }
    return result;
}

bool UIWindow::layoutStep()
{
    UpdateFrame frame;
    frame.transform = worldTransform();
    // Forces the bounds update. The result tells the caller whether to run another step, as the
    // loop in prepareForSubmit does.
    frame.force = true;
    return updateBounds(frame);
}

void UIWindow::finishLayout()
{
    afterLayout();
}

void UIWindow::updateDamage()
{
    DirtyList dirty;
    invalidate(dirty);
    // Appended, not replaced: damage from several updates adds up until damagedRects hands it
    // over.
    m_damage.insert(m_damage.end(), dirty.rects.begin(), dirty.rects.end());
}

void UIWindow::damagedRects(std::vector<IRect>& out, float scale)
{
    for (const IRect& r : m_damage) {
        if (scale == 1.0f) {
            out.push_back(r);
            continue;
        }
        // Scaled edges can fall between pixels: 1 to 3 at scale 1.5 becomes 1.5 to 4.5, so the
        // rectangle is rounded outwards to cover the partly touched ones.
        out.push_back(IRect::roundedOut(FRect{static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale,
                                              static_cast<float>(r.right) * scale,
                                              static_cast<float>(r.bottom) * scale}));
    }
    // Each rectangle is handed out once; a second call without new damage adds nothing.
    m_damage.clear();
}

void UIWindow::maximizeToDesktop(std::int32_t width, std::int32_t height)
{
    // Must come before the state changes, since saveForRestore keeps the rectangle of a normal
    // window only.
    saveForRestore();
    m_windowState = StateMaximized;
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}, false);
}

bool UIWindow::fillsDesktop(std::int32_t width, std::int32_t height) const
{
    // Goes by the rectangle, not by m_windowState, so a maximized window of another size does not
    // count.
    return m_finalRect == FRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
}

void UIWindow::activateWindow(bool active)
{
    (void)active;
    markForRedraw();
}

void UIWindow::hitTest(std::int32_t x, std::int32_t y, std::int32_t flags, ISceneGNode* dragged,
                       ISceneGNode*& target, ISceneGNode*& subTarget)
{
    target = subTarget = nullptr;
    // HitTest leaves the component it met in a shared record. Clearing it before the test keeps an
    // earlier hit from being reported, and clearing it after leaves nothing for the next one.
    clearLastHitComponent();
    HitPoint point{static_cast<float>(x), static_cast<float>(y), static_cast<std::uint32_t>(flags)};
    HitTestResult result;
    // The dragged node lies under the pointer, so it is excluded to let what is beneath it be
    // found.
    result.exclude = dragged;
    const bool hit = HitTest(point, result);
    UIScreenComponent* component = lastHitComponent();
    clearLastHitComponent();
    if (!hit)
        return;
    // A hit that recorded no component belongs to the window itself. The sub-target is filled only
    // when it differs from the target.
    target = component ? static_cast<ISceneGNode*>(component) : this;
    if (result.hit && result.hit != target)
        subTarget = result.hit;
}

// --- Commands and dragging.

bool UIWindow::OnCommand(ToolCommand& command)
{
    const TWString target = command.getTarget();
    // Edge codes for beginResize: 1 is the left or top edge, 2 the right or bottom, 0 an axis that
    // stays. "DlgResizeTR" is 2, 1: the right and the top edge move.
    static constexpr struct {
        const char* text;
        std::int32_t h;
        std::int32_t v;
    } kResize[] = {{"DlgResizeTL", 1, 1}, {"DlgResizeT", 0, 1},  {"DlgResizeTR", 2, 1}, {"DlgResizeL", 1, 0},
                   {"DlgResizeR", 2, 0},  {"DlgResizeBL", 1, 2}, {"DlgResizeBR", 2, 2}, {"DlgResizeB", 0, 2}};
    // The command counts as handled even when canClose refuses and the window stays open.
    if (target == "DlgClose" || target == "DlgCancel") {
        close();
        return true;
    }
    if (target == "DlgMove") {
        beginMove();
        return true;
    }
    for (const auto& r : kResize)
        if (target == r.text) {
            beginResize(r.h, r.v);
            return true;
        }
    if (target == "DlgMinimize") {
        minimize();
        return true;
    }
    if (target == "DlgMaximize") {
        maximize();
        return true;
    }
    if (target == "DlgRestore") {
        restore();
        return true;
    }
    return UIScreenComponent::OnCommand(command);
}

bool UIWindow::close()
{
    // Closing twice succeeds without asking canClose or hiding again.
    if (m_dragState == DragClosed)
        return true;
    if (!canClose())
        return false;
    m_dragState = DragClosed;
    // Other actions mark the window closed but leave its visibility alone.
    if (m_onClose == 0 || m_onClose == 1)
        show(false);
    return true;
}

bool UIWindow::setClientSize(float width, float height)
{
    setDims(width, height, false);
    // A size of 300 by 200 puts the location at 150, 100. The qualified call goes straight to
    // MJoint's version, past any override.
    MJoint::setPosition(width / 2.0f, height / 2.0f);
    return true;
}

void UIWindow::setSize(float width, float height)
{
    setClientSize(width, height);
}

void UIWindow::bringWindowToTop()
{
    if (bringToTop() && m_parent)
        m_parent->MoveChildTo(this, -1);
}

void UIWindow::beginMove()
{
    // A repeated command during a move must not reset the pointer position the next step is
    // measured from.
    if (m_dragState == DragMoving)
        return;
    bringWindowToTop();
    // Capture keeps pointer events coming to this window when the pointer leaves it; endDrag
    // releases it.
    if (ISceneRuntime* rt = sceneRuntime())
        rt->CaptureMouse(true, this);
    startFromLastPointer();
    m_dragState = DragMoving;
}

void UIWindow::beginResize(std::int32_t horizontalEdge, std::int32_t verticalEdge)
{
    if (m_dragState == DragResizing)
        return;
    // Stored after the guard, so a second command cannot switch edges in the middle of a resize.
    m_resizeH = horizontalEdge;
    m_resizeV = verticalEdge;
    bringWindowToTop();
    if (ISceneRuntime* rt = sceneRuntime())
        rt->CaptureMouse(true, this);
    startFromLastPointer();
    m_dragState = DragResizing;
}

void UIWindow::startFromLastPointer()
{
    // The drag starts where the pointer is, so the window follows it from the first move.
    m_hasLastPointer = false;
    if (IRuntime* rt = theRuntime()) {
        rt->getLastPointerPosition(m_lastX, m_lastY);
        // An x of -10000 counts as no known position. The flag then stays false and the first move
        // in HandleEvent only sets the starting point.
        m_hasLastPointer = m_lastX != -10000;
    }
}

void UIWindow::endDrag()
{
    if (ISceneRuntime* rt = sceneRuntime())
        rt->CaptureMouse(false, this);
    m_dragState = DragIdle;
}

void UIWindow::resizeStep(std::int32_t x, std::int32_t y)
{
    FRect r = getBounds();
    const auto dx = static_cast<float>(x - m_lastX);
    const auto dy = static_cast<float>(y - m_lastY);
    if (m_resizeH == 1) {
        r.left += dx;
        // The left edge stops and the right one stays put: with edges at 100 and 150, a step of 40
        // gives a width of 10, so left goes back to 120. Left to the general check below, the
        // right edge would be pushed out instead.
        if (r.right - r.left < kMinResizeWidth)
            r.left = r.right - kMinResizeWidth;
    } else if (m_resizeH == 2) {
        r.right += dx;
    }
    if (m_resizeV == 1)
        r.top += dy;
    else if (m_resizeV == 2)
        r.bottom += dy;
    if (r.right - r.left < kMinResizeWidth)
        r.right = r.left + kMinResizeWidth;
    if (r.bottom - r.top < kMinResizeHeight)
        r.bottom = r.top + kMinResizeHeight;
    UIScreenComponent::setRect(r, false);
}

ISceneGNode* UIWindow::HandleEvent(IEvent* event)
{
    if (!event)
        return UIScreenComponent::HandleEvent(event);
    const std::int32_t kind = event->kind();
    const bool dragging = m_dragState == DragMoving || m_dragState == DragResizing;
    // Releasing the button ends the drag and is consumed here, so the base class does not see it.
    if (kind == EventKind::ButtonUp && dragging) {
        endDrag();
        return this;
    }
    if (kind == EventKind::BrowseOver && dragging) {
        // The first move after the drag began only sets the starting point.
        if (m_hasLastPointer) {
            if (m_dragState == DragMoving)
                moveBy(static_cast<float>(event->x() - m_lastX), static_cast<float>(event->y() - m_lastY), false);
            else
                resizeStep(event->x(), event->y());
        }
        // Updated on each move, so every step uses the distance since the last one: a pointer
        // going 100, 110, 115 moves the window by 10, then 5.
        m_lastX = event->x();
        m_lastY = event->y();
        m_hasLastPointer = true;
    } else if (kind == EventKind::ButtonDown && event->key() == 1 && m_legacyDrag) {
        beginMove();
        // The event's own position replaces the one beginMove took from the runtime.
        m_lastX = event->x();
        m_lastY = event->y();
        m_hasLastPointer = true;
        if (m_dragState == DragMoving)
            return this;
    }
    UIScreenComponent::HandleEvent(event);
    return nullptr;
}

// --- Window states.

void UIWindow::saveForRestore()
{
    // Only a normal window's rectangle is kept. Going from normal to minimized to maximized
    // therefore still restores the normal one, not the 100 by 20.
    if (m_windowState == StateNormal)
        m_restoreRect = m_finalRect;
}

void UIWindow::minimize()
{
    saveForRestore();
    m_windowState = StateMinimized;
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, 100.0f, 20.0f}, false);
}

void UIWindow::maximize()
{
    saveForRestore();
    m_windowState = StateMaximized;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (ISceneRuntime* rt = sceneRuntime())
        rt->desktopSize(width, height);
    // Without a runtime or a desktop size the window counts as maximized but keeps its rectangle.
    if (width <= 0 || height <= 0)
        return;
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}, false);
}

void UIWindow::restore()
{
    m_windowState = StateNormal;
    UIScreenComponent::setRect(m_restoreRect, false);
}

void UIWindow::prepareForSubmit()
{
    // Runs before the rectangle is finalized and before the state changes below, while a normal
    // window can still be recognized.
    saveForRestore();
    finalizeRect();
    onSizeChanged(m_finalRect.width(), m_finalRect.height());
    invalidateLayout();
    // Repeats while a step asks for another, but five times at most, so a layout that never
    // settles cannot hang the submit.
    for (int pass = 0; pass < 5 && layoutStep(); ++pass) { }
    finishLayout();
    // The states exclude each other here: the bit makes the window maximized.
    m_windowState = StateMaximized;
}

// --- Properties.

int UIWindow::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor is looked up as id 0.
    switch (d ? d->id() : 0) {
    case PropId::BGFillColor:
        // Written as text, the form SetProperty parses back with stringToColor.
        return values.addOne(d, IVariant(colorToString(m_bgFill)));
    case PropId::BGFillAuthoringOnly:
        return values.addOne(d, IVariant(m_bgFillAuthoringOnly));
    case PropId::BringToTop:
        return values.addOne(d, IVariant(bringToTop()));
    default:
        return UIScreenComponent::GetProperty(d, values, flags);
    }
}

int UIWindow::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::BGFillColor:
        setBGFillColor(stringToColor(value.toString().view()));
        break;
    case PropId::BGFillAuthoringOnly:
        setBGFillAuthoringOnly(value.toBool());
        break;
    case PropId::BringToTop:
        setBringToTop(value.toBool());
        break;
    default:
        return UIScreenComponent::SetProperty(cursor, end);
    }
    // Reached only for the properties set here: one value is used up and counted. The default case
    // returns earlier and leaves the cursor and the count to the base class.
    ++cursor;
    return 1;
}

} // namespace TW
