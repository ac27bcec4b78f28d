/*
 * Turns events into a button's state changes, its script call and its command. HandleEvent copies
 * m_state into the table instance and dispatches on state and event kind; the cell's function then
 * calls SetState, setChecked or fire on the behaviour. SetState only records the new state, and
 * the next Update shows it on the state switch. So m_state leads, and the instance's own state
 * catches up at the next event or Update. fire runs code that may delete the button, so it comes
 * last in the cells that use it, and HandleEvent checks a node handle afterwards.
 */
#include "ui/UIBehaviors.h"

#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIScreenComponent.h"
#include "visuals/ISwitchNode.h"

namespace TW {

namespace {

// File versions of the button's record.
constexpr std::uint32_t kButtonCommandIndex = 0x80003;
constexpr std::uint32_t kButtonStateNodeIndex = 0x90018;
// Compared with GetClassID: bindStateNode takes only a node of class 7, and showState looks for an
// empty group of class 5.
constexpr std::int32_t kSwitchClassId = 7;
constexpr std::int32_t kGroupClassId = 5;

// A null event counts as key 0 and is refused. Key 1 is the code that upEntered polls as the left
// button.
bool isButtonKey(const IEvent* event)
{
    const std::int32_t key = event ? event->key() : 0;
    return key == 1 || key == 13 || key == 32;
}

UIButtonBehavior_FSM& fsmOf(StateTableContext& c)
{
    return *c.behaviour;
}

// A cell run as the cell of another state (the old system's rows).
bool runAsState(StateTableContext& c, std::int32_t state)
{
    // The cell comes from the other state's row, but the button's own state stays as it is unless
    // that cell changes it. An empty cell answers false, as dispatch does.
    const IStateTableHandler* h = c.instance->table()->handler(state, c.action);
    if (!h)
        return false;
    // The handler gets a copy, so the caller's context keeps the state it was dispatched with.
    StateTableContext other = c;
    other.state = state;
    return h->handle(other);
}

bool fireAnswer(StateTableContext& c)
{
    return fsmOf(c).fire(c.event);
}

// With the left button held, a push button also takes the keyboard focus and is highlighted even
// when isWindows98SE() holds. Otherwise that mode leaves the button in kUp, which is why the kUp
// cells for press and release borrow those of kUpHighlighted.
bool upEntered(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    IRuntime* rt = theRuntime();
    const bool leftHeld = rt && rt->keyState(1);
    if (leftHeld && !b.isToggle()) {
        rt->setKeyboardFocus(b.component(), false);
        b.SetState(UIButtonBehavior_FSM::kUpHighlighted);
    } else {
        b.SetState(isWindows98SE() ? UIButtonBehavior_FSM::kUp : UIButtonBehavior_FSM::kUpHighlighted);
    }
    return true;
}

bool upPressed(StateTableContext& c)
{
    return isWindows98SE() ? runAsState(c, UIButtonBehavior_FSM::kUpHighlighted) : false;
}

// For a toggle this is the second half of switching off when isWindows98SE() holds: downPressed
// has already moved it to kUp, and the release clears the mark and fires. The mark is cleared
// before firing, so a handler that reads checked() sees false.
bool upReleased(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    if (b.isToggle()) {
        if (!isButtonKey(c.event))
            return false;
        b.setChecked(false);
        return b.firesOnPress() ? false : fireAnswer(c);
    }
    return isWindows98SE() ? runAsState(c, UIButtonBehavior_FSM::kUpHighlighted) : false;
}

// A push button goes back to kUp without firing, so dragging off it cancels the press. A toggle
// stays down, loses only its highlight and answers false, which leaves the event untaken.
bool downLeft(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    bool handled = false;
    if (!b.isToggle()) {
        if (b.isInputEnabled())
            b.SetState(UIButtonBehavior_FSM::kUp);
        handled = true;
    } else {
        b.SetState(UIButtonBehavior_FSM::kDownNotHighlighted);
    }
    b.dropTabFocus(true);
    return handled;
}

bool downPressed(StateTableContext& c)
{
    if (!isButtonKey(c.event))
        return false;
    UIButtonBehavior_FSM& b = fsmOf(c);
    if (b.isToggle()) {
        b.SetState(isWindows98SE() ? UIButtonBehavior_FSM::kUp : UIButtonBehavior_FSM::kUpHighlighted);
        // SetState has just cleared the mark because the new state is an up state. It is set again
        // here and stays until the release cell clears it.
        b.setChecked(true);
        if (b.firesOnPress())
            return fireAnswer(c);
    }
    return true;
}

// The state changes before the firing, and the order matters for one-shot buttons: fire disables
// them, and a later SetState to an up state would enable them again.
bool downReleased(StateTableContext& c)
{
    if (!isButtonKey(c.event))
        return false;
    UIButtonBehavior_FSM& b = fsmOf(c);
    if (b.isToggle())
        b.setChecked(true);
    else
        b.SetState(isWindows98SE() ? UIButtonBehavior_FSM::kUp : UIButtonBehavior_FSM::kUpHighlighted);
    return b.firesOnPress() ? false : fireAnswer(c);
}

// Switching a toggle on starts here: state 2 becomes 1 on the press, and downReleased fires on the
// release unless StyleFireOnPress made it fire already.
bool hilitedPressed(StateTableContext& c)
{
    if (!isButtonKey(c.event))
        return false;
    UIButtonBehavior_FSM& b = fsmOf(c);
    b.SetState(UIButtonBehavior_FSM::kDownHighlighted);
    if (b.isToggle()) {
        if (UIRadioButtonBehavior* group = b.radioGroup())
            group->memberPressed(&b);
        // Set after the group has been told, so the pressed member ends up checked whatever the
        // group did to the marks.
        b.setChecked(true);
    }
    return b.firesOnPress() ? fireAnswer(c) : true;
}

bool hilitedLeft(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    b.SetState(UIButtonBehavior_FSM::kUp);
    b.dropTabFocus(true);
    return true;
}

// For a toggle this ends switching off: downPressed brought it from state 1 to 2, and the release
// unchecks it and fires. For a push button the release does nothing but return it to kUp when
// isWindows98SE() holds.
bool hilitedReleased(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    if (isButtonKey(c.event) && b.isToggle()) {
        b.setChecked(false);
        if (!b.firesOnPress())
            return fireAnswer(c);
    }
    if (isWindows98SE())
        b.SetState(UIButtonBehavior_FSM::kUp);
    return false;
}

// The pointer is back over a toggle that downLeft left in state 4. It returns to state 1 and stays
// checked, without firing.
bool notHiEntered(StateTableContext& c)
{
    UIButtonBehavior_FSM& b = fsmOf(c);
    if (!b.isToggle())
        return false;
    b.SetState(UIButtonBehavior_FSM::kDownHighlighted);
    return true;
}

// One table for every button; clones share it.
CountedPointer<IStateTable> buttonTable()
{
    using B = UIButtonBehavior_FSM;
    // The kDisabled row gets no handlers, so an action in that state is answered false. The next
    // state of -1 is not used, since each handler set here has a callback.
    auto table = CountedPointer<IStateTable>::adopt(new IStateTable(B::kStates, B::kActions));
    auto set = [&](std::int32_t state, std::initializer_list<std::int32_t> actions, IStateTableHandler::Callback f) {
        for (std::int32_t a : actions)
            table->SetStateActionHandler(state, a, std::make_unique<IStateTableHandler>(-1, f));
    };
    using K = std::initializer_list<std::int32_t>;
    // A double click counts as another press and its end as another release, so two quick clicks
    // work a toggle twice.
    const K press{EventKind::ButtonDown, EventKind::DoubleClick};
    const K release{EventKind::ButtonUp, EventKind::DoubleClickUp};
    set(B::kUp, {EventKind::BrowseEnter}, &upEntered);
    set(B::kUp, press, &upPressed);
    set(B::kUp, release, &upReleased);
    set(B::kDownHighlighted, {EventKind::BrowseLeave}, &downLeft);
    set(B::kDownHighlighted, press, &downPressed);
    set(B::kDownHighlighted, release, &downReleased);
    set(B::kUpHighlighted, press, &hilitedPressed);
    set(B::kUpHighlighted, {EventKind::BrowseLeave}, &hilitedLeft);
    set(B::kUpHighlighted, release, &hilitedReleased);
    set(B::kDownNotHighlighted, {EventKind::BrowseEnter}, &notHiEntered);
    return table;
}

} // namespace

ISceneGNode* makeBehaviorScreenComponent()
{
    return new ABehaviorScreenComponent();
}

ISceneGNode* makeButtonBehavior()
{
    return new UIButtonBehavior_FSM();
}

// --- The behaviour base.

const ISceneGNodeClassDescription* ABehaviorScreenComponent::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ABehaviorScreenComponent);
}

void ABehaviorScreenComponent::accept(IVisitor& visitor)
{
    visitor.visitBehaviorScreenComponent(this);
}

// The casts matter because the class has several bases at different addresses. The caller reads
// the void pointer as the interface it asked for, so it must point at exactly that base.
int ABehaviorScreenComponent::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Behavior) {
        *out = static_cast<MBehavior*>(this);
        return 0;
    }
    if (kind == QueryKind::CommandTarget) {
        *out = static_cast<ICommandTarget*>(this);
        return 0;
    }
    return ISceneGNode::QueryInterface(kind, out);
}

bool ABehaviorScreenComponent::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool ABehaviorScreenComponent::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

// Null when there is no parent or it is another kind of node; the methods that use it test for
// that.
UIScreenComponent* ABehaviorScreenComponent::component() const
{
    return dynamic_cast<UIScreenComponent*>(m_parent);
}

// --- The state table.

bool IStateTableHandler::handle(StateTableContext& context) const
{
    if (m_callback)
        return m_callback(context);
    // The move may be refused, for example with the default next state of -1, but the action still
    // counts as handled. A handler with neither callback nor valid state therefore swallows its
    // action.
    if (context.instance)
        context.instance->setState(m_next);
    return true;
}

// Negative sizes count as 0. Such a table has no cells, and handler() finds nothing in it.
IStateTable::IStateTable(std::int32_t rows, std::int32_t columns)
    : m_rows(rows > 0 ? rows : 0), m_columns(columns > 0 ? columns : 0),
      m_cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_columns))
{
}

void IStateTable::SetStateActionHandler(std::int32_t row, std::int32_t column,
                                        std::unique_ptr<IStateTableHandler> handler)
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return;
    m_cells[static_cast<std::size_t>(row * m_columns + column)] = std::move(handler);
}

const IStateTableHandler* IStateTable::handler(std::int32_t row, std::int32_t column) const
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return nullptr;
    // Cells lie row by row. In the button's table of 58 columns, state 2 with action 10 is cell 2
    // * 58 + 10 = 126.
    return m_cells[static_cast<std::size_t>(row * m_columns + column)].get();
}

bool StateTableInstance::setState(std::int32_t state)
{
    if (!m_table || state < 0 || state >= m_table->rows())
        return false;
    m_state = state;
    return true;
}

// Nothing of the instance is touched once the handler has run, because the handler may have
// deleted the button that holds it.
bool StateTableInstance::dispatch(StateTableContext& context)
{
    context.state = m_state;
    context.instance = this;
    const IStateTableHandler* h = m_table ? m_table->handler(m_state, context.action) : nullptr;
    return h ? h->handle(context) : false;
}

// --- The button.

const char* UIButtonBehavior_FSM::stateChildName(std::int32_t state)
{
    // The order must follow the state constants, kUp = 0 to kDownNotHighlighted = 4. A state
    // outside that range gives an empty name.
    static constexpr const char* kNames[] = {"Up", "Down", "Hilited", "Disabled", "DownNotHi"};
    return state >= 0 && state < kStates ? kNames[state] : "";
}

const char* UIButtonBehavior_FSM::stateName(std::int32_t state)
{
    static constexpr const char* kNames[] = {"kUp", "kDownHighlighted", "kUpHighlighted", "kDisabled",
                                             "kDownNotHighlighted"};
    return state >= 0 && state < kStates ? kNames[state] : "";
}

UIButtonBehavior_FSM::UIButtonBehavior_FSM(const char* name) : ABehaviorScreenComponent(name)
{
    // Built when the first button is constructed. The static reference keeps the table and its
    // handlers alive even when a button is deleted from inside one of them.
    static const CountedPointer<IStateTable> table = buttonTable();
    m_instance = StateTableInstance(table);
}

// The group and the state node are left out because they belong to the original's place in the
// tree. The copy finds its own in onActiveTraversal.
UIButtonBehavior_FSM::UIButtonBehavior_FSM(const UIButtonBehavior_FSM& other)
    : ABehaviorScreenComponent(other), m_state(other.m_state), m_initialIndex(other.m_initialIndex),
      m_style(other.m_style), m_groupId(other.m_groupId), m_checked(other.m_checked),
      m_stateChanged(other.m_stateChanged), m_command(other.m_command), m_stateNodePath(other.m_stateNodePath),
      m_instance(other.m_instance)
{
}

UIButtonBehavior_FSM::~UIButtonBehavior_FSM()
{
    // The group is told to let go of the button before its memory is gone.
    if (m_group)
        m_group->removeMember(this);
}

const ISceneGNodeClassDescription* UIButtonBehavior_FSM::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIButtonBehavior_FSM);
}

void UIButtonBehavior_FSM::accept(IVisitor& visitor)
{
    visitor.visitButtonBehaviorFSM(this);
}

// Must run before Write, which asks the file for the index of these same strings. Empty strings
// are not registered, as Write stores index 0 for them.
void UIButtonBehavior_FSM::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    if (!m_command.empty())
        file.addString(NameAtomTable::intern(m_command));
    if (!m_stateNodePath.empty())
        file.addString(NameAtomTable::intern(m_stateNodePath));
}

// The current state is not stored, only the initial index. The order of the fields must stay the
// same as in Read.
void UIButtonBehavior_FSM::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_initialIndex));
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_style));
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_groupId));
    storage.writeCompactUInt(m_command.empty() ? 0 : file.indexOfString(NameAtomTable::intern(m_command)));
    if (file.formatVersion() >= kButtonStateNodeIndex)
        storage.writeCompactUInt(
            m_stateNodePath.empty() ? 0 : file.indexOfString(NameAtomTable::intern(m_stateNodePath)));
}

void UIButtonBehavior_FSM::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    m_initialIndex = static_cast<std::int32_t>(storage.readCompactUInt());
    // Any initial index but 0 makes the button start checked.
    m_checked = m_initialIndex != 0;
    m_style = static_cast<std::int32_t>(storage.readCompactUInt());
    m_groupId = static_cast<std::int32_t>(storage.readCompactUInt());
    auto readString = [&]() {
        const std::uint32_t index = static_cast<std::uint32_t>(storage.readCompactUInt());
        return index == 0 ? TWString() : TWString(file.stringOrFirst(index).text());
    };
    // Older files lack these fields, and reading them anyway would shift everything that follows.
    // A file of version 0x80003 has the command but not the state node path, which begins with
    // 0x90018.
    if (version >= kButtonCommandIndex)
        m_command = readString();
    if (version >= kButtonStateNodeIndex)
        m_stateNodePath = readString();
}

// Out-of-range states are ignored. The switch node is not touched here; m_stateChanged leaves that
// to Update, so several changes within one frame show only the last.
void UIButtonBehavior_FSM::SetState(std::int32_t state)
{
    if (state < 0 || state >= kStates)
        return;
    // Leaving kDisabled also enables input again. The base method is called directly, because the
    // override would choose a state of its own and call back into SetState.
    if (m_state == kDisabled && state != kDisabled && !isInputEnabled())
        ISceneGNode::SetInputEnabled(true);
    m_state = state;
    m_stateChanged = true;
    // For a toggle the mark follows the state: states 1 and 4 set it, 0 and 2 clear it, and
    // kDisabled leaves it as it was.
    if (isToggle()) {
        if (state == kDownHighlighted || state == kDownNotHighlighted)
            m_checked = true;
        else if (state != kDisabled)
            m_checked = false;
    }
    propertyChanged(PropId::ButtonState);
}

// Binds at once, while Read only stores the path and leaves the binding to onActiveTraversal.
void UIButtonBehavior_FSM::setStateNodePath(const TWString& path)
{
    m_stateNodePath = path;
    bindStateNode();
    propertyChanged(PropId::StateNode);
}

ISwitchNode* UIButtonBehavior_FSM::stateNode() const
{
    return dynamic_cast<ISwitchNode*>(NodeHandles::resolve(m_stateNode));
}

void UIButtonBehavior_FSM::bindStateNode()
{
    // Cleared first, so a failed search leaves no node bound. The button then still works but
    // shows no state.
    m_stateNode = 0;
    UIScreenComponent* c = component();
    if (!c)
        return;
    ISceneGNode* node = nullptr;
    // The path starts at the component, not at this behaviour. Without a path, the component's
    // child named "States" is used.
    if (!m_stateNodePath.empty()) {
        node = c->GetNodeFromPath(m_stateNodePath.view());
    } else {
        static const NameAtom states = NameAtomTable::intern("States");
        node = c->FindChild(1, states);
    }
    if (node && node->GetClassID() == kSwitchClassId && dynamic_cast<ISwitchNode*>(node))
        m_stateNode = NodeHandles::handleOf(node);
}

void UIButtonBehavior_FSM::showState()
{
    m_stateChanged = false;
    m_instance.setState(m_state);
    ISwitchNode* node = stateNode();
    if (!node)
        return;
    ISceneGNode* child = node->FindChild(1, NameAtomTable::intern(stateChildName(m_state)));
    // In this mode a missing "Down" child, or one that is an empty group, is replaced by
    // "Hilited", so the button does not vanish while it is pressed.
    if (isWindows98SE() && m_state == kDownHighlighted) {
        const MGroup* group = child ? child->asGroup() : nullptr;
        if (!child || (child->GetClassID() == kGroupClassId && group && group->childCount() == 0))
            child = node->FindChild(1, NameAtomTable::intern(stateChildName(kUpHighlighted)));
    }
    // When no child was found for the state, the switch keeps showing what it had.
    if (child && node->ContainsChild(child))
        node->SetActiveChild(child, false);
}

void UIButtonBehavior_FSM::Update(UpdateFrame& frame)
{
    if (m_stateChanged)
        showState();
    ABehaviorScreenComponent::Update(frame);
}

void UIButtonBehavior_FSM::dropTabFocus(bool keyboardToo)
{
    IRuntime* rt = theRuntime();
    UIScreenComponent* c = component();
    // Focus held by another component is left alone, and so is the keyboard focus in that case.
    if (!rt || !c || rt->getTabFocusComponent() != c)
        return;
    rt->setTabFocusComponent(nullptr);
    if (keyboardToo)
        rt->setKeyboardFocus(nullptr, false);
}

bool UIButtonBehavior_FSM::onActiveTraversal(bool active)
{
    const bool result = ABehaviorScreenComponent::onActiveTraversal(active);
    // A button leaving the active tree gives up its group and tab focus. The keyboard focus stays
    // where it is.
    if (!active) {
        if (m_group)
            m_group->removeMember(this);
        dropTabFocus(false);
        return result;
    }
    bindStateNode();
    // A push button starts again from kUp, so a highlight or press left from before is forgotten.
    // An enabled toggle keeps its state.
    if (!isInputEnabled())
        SetState(kDisabled);
    else if (!isToggle() && m_state != kDisabled)
        SetState(kUp);
    // Only a toggle with a group id other than 0 joins a group, and only when a radio behaviour
    // stands above the component.
    if (isToggle() && m_groupId != 0 && !m_group)
        if (UIScreenComponent* c = component())
            if (MGroup* found = c->FindAncestor(NameAtom(), "UIRadioButtonBehavior"))
                if (auto* group = dynamic_cast<UIRadioButtonBehavior*>(found))
                    group->addMember(this);
    return result;
}

void UIButtonBehavior_FSM::SetInputEnabled(bool enabled)
{
    if (enabled == isInputEnabled())
        return;
    // The flag changes before SetState, which would otherwise see input still off when leaving
    // kDisabled and enable it a second time.
    ISceneGNode::SetInputEnabled(enabled);
    if (!enabled) {
        if (m_state != kDisabled)
            SetState(kDisabled);
        dropTabFocus(false);
        return;
    }
    if (isWindows98SE()) {
        SetState(kUp);
        return;
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    IRuntime* rt = theRuntime();
    if (rt)
        rt->getLastPointerPosition(x, y);
    UIScreenComponent* c = component();
    // The pointer may already rest on the button when it is enabled, and no enter event would then
    // come. Its last position decides the highlight instead.
    SetState(rt && c && c->getScreenRect().contains(x, y) ? kUpHighlighted : kUp);
}

ISceneGNode* UIButtonBehavior_FSM::HandleEvent(IEvent* event)
{
    // The last test reads the instance's state, so a button whose disabled state was already shown
    // takes events again only after the next Update.
    if (!event || !isActive() || !isInputEnabled() || m_instance.state() == kDisabled)
        return nullptr;
    m_instance.setState(m_state);
    StateTableContext context;
    context.action = event->kind();
    context.behaviour = this;
    context.event = event;
    const std::uint32_t self = NodeHandles::handleOf(this);
    const bool handled = m_instance.dispatch(context);
    // Firing may have deleted the behaviour.
    return handled && NodeHandles::resolve(self) ? this : nullptr;
}

bool UIButtonBehavior_FSM::fire(IEvent* event)
{
    const std::uint32_t self = NodeHandles::handleOf(this);
    // Only the one-shot bit without the toggle bit counts: styles 4 and 6 disable the button, 5
    // does not. It is disabled before the handlers run, so it cannot fire again from inside them,
    // and a handler may enable it again.
    if ((m_style & (StyleToggle | StyleOneShot)) == StyleOneShot)
        SetInputEnabled(false);
    {
        // The inner block ends the event's handle as soon as the script call returns.
        const EventHandleScope eventHandle(event);
        CallMethod(NameAtom(), {nodeValue(this), IVariant(eventHandle.handle())});
    }
    // The script may have deleted the button, so even m_command must not be read before this test.
    // The command can do the same, hence the second test below.
    if (!NodeHandles::resolve(self))
        return true;
    if (!m_command.empty())
        if (UIScreenComponent* c = component()) {
            ToolCommand command(m_command, this);
            c->OnCommand(command);
        }
    if (NodeHandles::resolve(self))
        propertyChanged(PropId::FsmTrigger);
    return true;
}

std::int32_t UIButtonBehavior_FSM::getCursor()
{
    return m_instance.state() != kDisabled ? 3 : 0;
}

// Outside the isWindows98SE() mode, focus is accepted only when it is gained by a component with
// the TabStop flag. A disabled button changes nothing.
bool UIButtonBehavior_FSM::setFocused(bool focused)
{
    const bool se = isWindows98SE();
    bool answer = se;
    if (m_state == kDisabled)
        return answer;
    UIScreenComponent* c = component();
    if (focused && c && c->hasComponentFlag(ComponentFlag::TabStop)) {
        if (IRuntime* rt = theRuntime())
            rt->setTabFocusComponent(c);
        answer = true;
    }
    // A checked toggle that loses focus goes to state 4, or stays in state 1 in the
    // isWindows98SE() mode. Other buttons are highlighted only on gaining focus outside that mode.
    if (isToggle() && m_checked)
        SetState(focused || se ? kDownHighlighted : kDownNotHighlighted);
    else
        SetState(!focused || se ? kUp : kUpHighlighted);
    return answer;
}

int UIButtonBehavior_FSM::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::StateNode:
        return values.addOne(d, IVariant(m_stateNodePath));
    case PropId::InitialChildIndex:
        return values.addOne(d, IVariant(m_initialIndex));
    case PropId::StyleFlags:
        return values.addOne(d, IVariant(m_style));
    case PropId::GroupID:
        return values.addOne(d, IVariant(m_groupId));
    case PropId::FsmTrigger:
        // The trigger has no value to read; fire only announces it as changed.
        return values.addOne(d, IVariant());
    case PropId::Command:
        return values.addOne(d, IVariant(m_command));
    case PropId::ButtonState:
        return values.addOne(d, IVariant(m_state));
    default:
        return ABehaviorScreenComponent::GetProperty(d, values, flags);
    }
}

// Takes one value, moves the cursor past it and returns 1. An unknown property goes to the base
// with the cursor unmoved, so the base does the counting.
int UIButtonBehavior_FSM::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::StateNode:
        setStateNodePath(value.toString());
        break;
    case PropId::InitialChildIndex:
        m_initialIndex = value.toInt();
        break;
    case PropId::StyleFlags:
        m_style = value.toInt();
        break;
    case PropId::GroupID:
        m_groupId = value.toInt();
        break;
    case PropId::Command:
        m_command = value.toString();
        break;
    case PropId::ButtonState:
        SetState(value.toInt());
        break;
    default:
        return ABehaviorScreenComponent::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

} // namespace TW
