/*
 * Builds three screen components from smaller nodes: a blinking text cursor, a push button and a
 * window frame. The cursor owns a line shape and changes its alpha on clock notifications, each of
 * which asks for the next. The button is a caption panel plus a UIButtonBehavior_FSM child that
 * does the clicking. The frame holds a background, a title panel and perhaps a close button.
 * Cursor and frame keep their parts by node handle, so a part that was deleted resolves to null
 * and is skipped.
 */
#include "ui/UIComponents.h"

#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "ui/UIBehaviors.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualPanel.h"

#include <algorithm>
#include <memory>

namespace TW {

namespace {

constexpr std::uint32_t kCursorBlack = 0xFF000000u;

NameAtom cursorLineAtom()
{
    static const NameAtom a = NameAtomTable::intern("CursorLine");
    return a;
}

NameAtom buttonBehaviourAtom()
{
    static const NameAtom a = NameAtomTable::intern("Button");
    return a;
}

NameAtom captionAtom()
{
    static const NameAtom a = NameAtomTable::intern("Caption");
    return a;
}

} // namespace

ISceneGNode* makeTextCursor()
{
    return new UITextCursor();
}

ISceneGNode* makeButton()
{
    return new UIButton();
}

// --- The text cursor.

UITextCursor::UITextCursor() : UIScreenComponent(nullptr), m_clock(this, &UITextCursor::onClock)
{
    // The cursor takes no input, is not saved with the tree around it and does not enlarge its
    // parent's bounds.
    m_flags &= ~(NodeFlag::InputEnabled | NodeFlag::Saved | NodeFlag::Persistant);
    m_flags |= NodeFlag::NotBoundsContributor;
    setSizeToChildren(true);
    makeLine();
    moveTo(0.0f, 0.0f, true);
}

// The copy makes a line of its own, since the original's handle would lead to the original's line.
// The clock connection is also new, bound to this object.
UITextCursor::UITextCursor(const UITextCursor& other)
    : UIScreenComponent(other), m_shownMs(other.m_shownMs), m_hiddenMs(other.m_hiddenMs),
      m_clock(this, &UITextCursor::onClock)
{
    makeLine();
}

UITextCursor::~UITextCursor()
{
    // Without this the clock could still call the deleted cursor.
    stopListening();
}

void UITextCursor::makeLine()
{
    auto line = std::make_unique<ISimpleShape2d>("CursorLine");
    line->setPaint(IBrushAttributes(kCursorBlack));
    line->setDims(2.0f, 20.0f, true);
    line->setLocation(FloatPoint{0.0f, 0.0f}, true);
    line->setPersistentTree(false, true);
    line->SetName(cursorLineAtom());
    ISimpleShape2d* raw = line.get();
    // The parent owns the line only once AddChild accepts it. If it refuses, the pointer deletes
    // the line, m_line stays unset and the other methods do without it.
    if (AddChild(raw, -1)) {
        line.release();
        m_line = NodeHandles::handleOf(raw);
    }
}

ISimpleShape2d* UITextCursor::line() const
{
    return dynamic_cast<ISimpleShape2d*>(NodeHandles::resolve(m_line));
}

const ISceneGNodeClassDescription* UITextCursor::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UITextCursor);
}

void UITextCursor::accept(IVisitor& visitor)
{
    visitor.visitTextCursor(this);
}

void UITextCursor::setCursorSize(float width, float height)
{
    if (ISimpleShape2d* l = line()) {
        // The line is one unit wider than asked: a width of 1 gives 2.
        l->setDims(width + 1.0f, height, true);
        l->setLocation(FloatPoint{0.0f, 0.0f}, true);
    }
}

// The tick already asked for keeps its old delay; the new times count from the one after.
void UITextCursor::setBlinkTimes(std::uint32_t shownMs, std::uint32_t hiddenMs)
{
    m_shownMs = shownMs;
    m_hiddenMs = hiddenMs;
}

void UITextCursor::listen(std::uint32_t delayMs)
{
    if (IRuntime* rt = theRuntime())
        rt->worldTime().addListener(IRuntime::clockUpdateAtom(), delayMs, &m_clock);
}

void UITextCursor::stopListening()
{
    if (IRuntime* rt = theRuntime())
        rt->worldTime().removeListener(IRuntime::clockUpdateAtom(), &m_clock);
    m_clock.disconnectAll();
}

bool UITextCursor::onActiveTraversal(bool active)
{
    const bool result = UIScreenComponent::onActiveTraversal(active);
    // The first tick comes after 1 ms, and from then on onClock sets the pace.
    if (active)
        listen(1);
    else
        stopListening();
    return result;
}

void UITextCursor::onClock(const Notification&)
{
    m_shown = !m_shown;
    if (ISimpleShape2d* l = line()) {
        IBrushAttributes paint = l->paint();
        // Only the alpha byte changes, so the colour survives the blinking: 0xFF336699 becomes
        // 0x00336699 when hidden and comes back unchanged.
        paint.color = (paint.color & 0x00FFFFFFu) | (m_shown ? 0xFF000000u : 0u);
        l->setPaint(paint);
    }
    // The delay is that of the phase just begun: the shown time after the line appears, the hidden
    // time after it disappears.
    listen(m_shown ? m_shownMs : m_hiddenMs);
}

void UITextCursor::onRemove()
{
    IRuntime* rt = theRuntime();
    // Only the runtime's own text cursor, removed while it has no parent, counts as an error. Any
    // other cursor goes quietly.
    if (!rt || rt->getTextCursor() != this || m_parent)
        return;
    rt->setTabFocusComponent(nullptr);
    rt->FatalError("%s", "Text cursor is being deleted when it shouldn't be. Must be a bug in a control not "
                         "returning it when it should have.");
}

// --- The push button.

UIButton::UIButton(const char* name) : UIScreenComponent(name)
{
    m_lockDimensions = 3;
    m_lockPosition = 0;
}

const ISceneGNodeClassDescription* UIButton::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIButton);
}

// The copy constructor brings no children, so caption and behaviour are cloned separately. The
// copy is released only when complete.
ISceneGNode* UIButton::Clone() const
{
    auto copy = std::make_unique<UIButton>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UIButton::accept(IVisitor& visitor)
{
    visitor.visitButton(this);
}

// Can be called repeatedly: a behaviour already present is kept, so a click is not handled twice.
// The constructor does not call it, so a new button reacts only after Reset or setCaption.
void UIButton::ensureBehaviour()
{
    if (FindChild(1, NameAtom(), "UIButtonBehavior_FSM"))
        return;
    auto behaviour = std::make_unique<UIButtonBehavior_FSM>("Button");
    behaviour->SetName(buttonBehaviourAtom());
    behaviour->SetState(UIButtonBehavior_FSM::kUp);
    if (AddChild(behaviour.get(), -1))
        behaviour.release();
}

void UIButton::Reset()
{
    UIScreenComponent::Reset();
    m_lockDimensions = 3;
    m_lockPosition = 0;
    ensureBehaviour();
}

bool UIButton::setCaption(const TWString& text, const PanelFrameStyle& style)
{
    // The old caption goes first, so the search by name finds a single panel next time.
    if (ISceneGNode* old = FindChild(1, captionAtom(), "IVisualPanel"))
        removeAndDelete(old);
    auto panel = std::make_unique<IVisualPanel>("Caption");
    panel->SetName(captionAtom());
    panel->applyFrameStyle(text, style);
    panel->setFillsComponent(true);
    // The size must be read before AddChild: after release the pointer is null, and after a
    // refusal the panel is deleted at the end. setDims then makes the button as large as its
    // caption.
    const float width = panel->getWidth();
    const float height = panel->getHeight();
    if (AddChild(panel.get(), -1))
        panel.release();
    setDims(width, height, true);
    ensureBehaviour();
    return true;
}

int UIButton::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // Goes straight to MGroup, passing over UIScreenComponent, and SetProperty does the same.
    return MGroup::GetProperty(d, values, flags);
}

int UIButton::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    return MGroup::SetProperty(cursor, end);
}

bool UIButton::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool UIButton::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

// --- The drawn frame.

ISceneGNode* makeFrameDrawn()
{
    return new UIFrameDrawn();
}

UIFrameDrawn::UIFrameDrawn(const char* name) : UIScreenComponent(name), m_title(name ? name : "")
{
}

// The handles of the parts are not copied, as they lead to the original's children; Clone looks up
// the copy's own.
UIFrameDrawn::UIFrameDrawn(const UIFrameDrawn& other)
    : UIScreenComponent(other), m_margins(other.m_margins), m_title(other.m_title), m_style(other.m_style)
{
}

const ISceneGNodeClassDescription* UIFrameDrawn::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIFrameDrawn);
}

ISceneGNode* UIFrameDrawn::Clone() const
{
    auto copy = std::make_unique<UIFrameDrawn>(*this);
    cloneChildrenInto(copy.get());
    // The copy finds its parts among its own children.
    for (ISceneGNode* child : copy->children()) {
        // The first panel is taken as the background and a later one as the title. This relies on
        // create, which puts the background at index 0 and appends the title. Another panel added
        // after them would be mistaken for the title.
        if (dynamic_cast<UIButton*>(child))
            copy->m_closeButton = NodeHandles::handleOf(child);
        else if (dynamic_cast<IVisualPanel*>(child))
            (copy->m_background ? copy->m_titlePanel : copy->m_background) = NodeHandles::handleOf(child);
    }
    return copy.release();
}

void UIFrameDrawn::accept(IVisitor& visitor)
{
    visitor.visitFrameDrawn(this);
}

IVisualPanel* UIFrameDrawn::titlePanel() const
{
    return dynamic_cast<IVisualPanel*>(NodeHandles::resolve(m_titlePanel));
}

IVisualPanel* UIFrameDrawn::backgroundPanel() const
{
    return dynamic_cast<IVisualPanel*>(NodeHandles::resolve(m_background));
}

UIButton* UIFrameDrawn::closeButton() const
{
    return dynamic_cast<UIButton*>(NodeHandles::resolve(m_closeButton));
}

// Meant to be called once per frame object, since parts from an earlier call are not removed.
void UIFrameDrawn::create(float left, float top, float right, float bottom, std::uint32_t style)
{
    m_style = style;
    const PanelFrameStyle& frameStyle = PanelFrameStyle::defaultStyle();
    auto title = std::make_unique<IVisualPanel>("Title");
    title->applyFrameStyle(TWString(), frameStyle);
    title->setStyleKind(1);
    title->setFillColor(0xCCFFCC);
    title->setFrameColor(0xFF66);
    title->setTextColor(0);
    title->setFrameWidth(1);
    title->setText(TWString(m_name.text()));
    if (AddChild(title.get(), -1))
        m_titlePanel = NodeHandles::handleOf(title.release());
    if (style & StyleCloseButton) {
        auto button = std::make_unique<UIButton>("UIButon");
        button->setCaption("x", frameStyle);
        // Must follow setCaption, which sizes the button to its caption.
        button->setDims(14.0f, 14.0f, true);
        if (AddChild(button.get(), -1))
            m_closeButton = NodeHandles::handleOf(button.release());
    }
    auto background = std::make_unique<IVisualPanel>("Background");
    background->setTextAndStyleKind(TWString(), 2);
    background->setFillsComponent(true);
    background->setFilled(false);
    background->setFillColor(0xFF66);
    background->setFrameColor(0xCCFFCC);
    if (AddChild(background.get(), 0))
        m_background = NodeHandles::handleOf(background.release());
    // Set last, when the parts exist, because onSizeChanged places only parts whose handles
    // resolve.
    setRect(FRect{left, top, right, bottom}, false);
}

// The text is kept in m_title too, so Write has a title even without a panel.
void UIFrameDrawn::setTitle(const TWString& text)
{
    m_title = text;
    if (IVisualPanel* title = titlePanel())
        title->setText(text);
}

void UIFrameDrawn::onSizeChanged(float width, float height)
{
    UIScreenComponent::onSizeChanged(width, height);
    const FRect f = m_finalRect;
    // In a frame 200 wide and 100 high, the title's centre is at 1 - 80 * 0.5 = -39, which is 11
    // below the top edge. At 196 by 18 it spans 2 to 20 from the top, with 2 free on each side.
    if (IVisualPanel* title = titlePanel()) {
        // Children are placed relative to the frame's centre.
        title->setLocation(FloatPoint{0.0f, 1.0f - (f.height() - 20.0f) * 0.5f}, true);
        title->setPanelSize(f.width() - 4.0f, 18.0f);
    }
    if (UIButton* button = closeButton())
        button->setRect(FRect{f.right - 18.0f, f.top + 4.0f, f.right - 4.0f, f.top + 18.0f}, true);
}

bool UIFrameDrawn::HitTest(const HitPoint& point, HitTestResult& result)
{
    const IRect& r = m_screenRect;
    const float left = static_cast<float>(r.left) + m_margins.left;
    const float top = static_cast<float>(r.top) + m_margins.top;
    // Margins wider than the frame leave an empty interior instead of a reversed one, and every
    // point then goes to the base test.
    const float right = std::max(left, static_cast<float>(r.right) - m_margins.right);
    const float bottom = std::max(top, static_cast<float>(r.bottom) - m_margins.bottom);
    // Points inside the margins are not hits, so only the border answers. With margins of 4 in a
    // frame from 0 to 100, the point (50, 50) misses, while (50, 2) goes to the base test.
    if (point.x >= left && point.x < right && point.y >= top && point.y < bottom)
        return false;
    return UIScreenComponent::HitTest(point, result);
}

void UIFrameDrawn::Write(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Write(file, storage);
    storage.writeByte(0);
    storage.writeCompactUInt(m_style);
    const IVisualPanel* title = titlePanel();
    // The panel's text comes first, as it may have been changed there without setTitle.
    storage << (title ? title->text() : m_title);
    storage << m_margins.left << m_margins.top << m_margins.right << m_margins.bottom;
}

void UIFrameDrawn::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    // The byte carries no value here, but it must be read to stay in step with Write.
    storage.readByte();
    m_style = storage.readCompactUInt();
    TWString title;
    storage >> title;
    setTitle(title);
    storage >> m_margins.left >> m_margins.top >> m_margins.right >> m_margins.bottom;
}

} // namespace TW
