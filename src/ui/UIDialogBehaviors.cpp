/*
 * Gives a screen component keyboard navigation and keeps a set of toggle buttons mutually
 * exclusive. On the dialog side, key releases enter through HandleEvent: Tab moves the focus by a
 * depth-first search of the component's tree, Enter drives the state machine of a button found by
 * name, and Escape sends a command to the component. The current control is held as a handle and
 * resolved at each use, so deleting it leaves no dangling pointer. On the radio side, the group
 * holds raw pointers to its buttons and each button points back to the group, so joining, leaving
 * and destruction must update both ends. Selections by node or property end in memberPressed,
 * which unchecks the other buttons and announces the change.
 */
#include "ui/UIDialogBehaviors.h"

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
#include "ui/UIWindow.h"
#include "visuals/ISwitchNode.h"

#include <algorithm>

namespace TW {

namespace {

// First record format version that carries the default button's string index; Read compares
// against it.
constexpr std::uint32_t kDialogDefaultIndex = 0x80009;
// The class ids below are compared with GetClassID for an exact match, so a class with an id of
// its own is not treated like its base.
constexpr std::int32_t kDialogSequenceClass = 6;
constexpr std::int32_t kDialogSwitchClass = 7;
constexpr std::int32_t kDialogButtonClass = 19;
constexpr std::int32_t kDialogWindowClass = 21;
constexpr std::int32_t kKeyTab = 9;
constexpr std::int32_t kKeyEnter = 13;
constexpr std::int32_t kKeyEscape = 27;

} // namespace

ISceneGNode* makeDialogBehavior()
{
    return new UIDialogBehavior();
}

ISceneGNode* makeRadioButtonBehavior()
{
    return new UIRadioButtonBehavior();
}

// --- The dialog.

const ISceneGNodeClassDescription* UIDialogBehavior::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIDialogBehavior);
}

void UIDialogBehavior::accept(IVisitor& visitor)
{
    visitor.visitDialogBehavior(this);
}

// Uses the same null-or-empty test as Write, so Write asks for an index only when the name was
// registered here. Change both tests together.
void UIDialogBehavior::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    if (!m_defaultButton.isNull() && !m_defaultButton.empty())
        file.addString(m_defaultButton);
}

void UIDialogBehavior::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    const bool none = m_defaultButton.isNull() || m_defaultButton.empty();
    // Index 0 is the mark for "no default button", which Read turns back into an empty NameAtom.
    storage.writeCompactUInt(none ? 0 : file.indexOfString(m_defaultButton));
}

void UIDialogBehavior::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    // Older records hold no index at this point. Reading one anyway would consume bytes that
    // belong to whatever follows, so the method returns and leaves the name as it was.
    if (file.formatVersion() < kDialogDefaultIndex)
        return;
    const auto index = static_cast<std::uint32_t>(storage.readCompactUInt());
    m_defaultButton = index == 0 ? NameAtom() : file.stringOrFirst(index);
}

int UIDialogBehavior::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (d && d->id() == PropId::DefaultButton)
        return values.addOne(d, IVariant(m_defaultButton.text()));
    return ABehaviorScreenComponent::GetProperty(d, values, flags);
}

// Takes one entry and moves the cursor past it, or hands the untouched cursor to the base class.
// Empty text clears the default button instead of interning an empty name.
int UIDialogBehavior::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor || cursor->descriptor->id() != PropId::DefaultButton)
        return ABehaviorScreenComponent::SetProperty(cursor, end);
    const TWString text = cursor->value.toString();
    m_defaultButton = text.empty() ? NameAtom() : NameAtomTable::intern(text);
    ++cursor;
    return 1;
}

bool UIDialogBehavior::onActiveTraversal(bool active)
{
    const bool result = ABehaviorScreenComponent::onActiveTraversal(active);
    // Activation puts the focus on the first focusable control, so the dialog has a current node
    // before any key arrives. With nothing focusable, m_current stays unchanged.
    if (active)
        focusFirst(false);
    return result;
}

ISceneGNode* UIDialogBehavior::HandleEvent(IEvent* event)
{
    if (!event || event->kind() != EventKind::ButtonUp)
        return nullptr;
    // Taken before the event is handled, because a button press or the cancel command may delete
    // this dialog. Afterwards only the local handle may be consulted, not a member.
    const std::uint32_t self = NodeHandles::handleOf(this);
    switch (event->key()) {
    case kKeyTab: {
        IRuntime* rt = theRuntime();
        MGroup* focus = rt ? rt->getKeyboardFocus() : nullptr;
        UIScreenComponent* c = component();
        // The keyboard focus can move without going through choose, for example to another control
        // under the component. Adopting it here makes Tab continue from where the user is; focus
        // outside the component, or on the component itself, is ignored.
        if (focus && focus != currentNode() && c && c != focus && c->isAncestorOf(focus))
            m_current = NodeHandles::handleOf(focus);
        if ((event->modifiers() & EventModifier::Shift) != 0)
            focusPrevious();
        else
            focusNext();
        break;
    }
    case kKeyEnter:
        pressDefaultButton(event);
        break;
    case kKeyEscape:
        sendCancel();
        break;
    default:
        break;
    }
    // Every release is the dialog's, even one whose handling deleted it.
    return NodeHandles::resolve(self) ? this : nullptr;
}

ISceneGNode* UIDialogBehavior::currentNode() const
{
    return NodeHandles::resolve(m_current);
}

bool UIDialogBehavior::isFocusable(ISceneGNode* node)
{
    if (!node || !node->isInputEnabled())
        return false;
    const ISceneGNodeClassDescription* d = node->GetClassDescription();
    // A node without a class description gets -1, which fails the category test below.
    const std::int32_t category = d ? d->category() : -1;
    if (category != 0 && category != 6 && category != 9)
        return false;
    auto* component = dynamic_cast<UIScreenComponent*>(node);
    return component && component->hasComponentFlag(ComponentFlag::TabStop);
}

// Children are searched before the node itself in both directions; backwards only reverses the
// order among siblings. A focusable group is therefore found only when nothing inside it is. For a
// group with children A and B, forwards gives A and backwards gives B.
ISceneGNode* UIDialogBehavior::walk(ISceneGNode* node, bool backwards)
{
    if (!node)
        return nullptr;
    if (MGroup* group = node->asGroup()) {
        const std::int32_t id = node->GetClassID();
        if (id == kDialogSwitchClass || id == kDialogSequenceClass) {
            auto* sw = dynamic_cast<ISwitchNode*>(node);
            if (ISceneGNode* found = walk(sw ? sw->activeChild() : nullptr, backwards))
                return found;
        } else {
            const std::vector<ISceneGNode*> children = group->children();
            if (backwards) {
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    if (ISceneGNode* found = walk(*it, backwards))
                        return found;
            } else {
                for (ISceneGNode* child : children)
                    if (ISceneGNode* found = walk(child, backwards))
                        return found;
            }
        }
    }
    return isFocusable(node) ? node : nullptr;
}

// For a window the search is confined to its client area, so controls elsewhere in the window are
// not reached by Tab. Null without a component, which walk accepts.
MGroup* UIDialogBehavior::root()
{
    UIScreenComponent* c = component();
    if (c && c->GetClassID() == kDialogWindowClass)
        if (auto* window = dynamic_cast<UIWindow*>(c))
            return window->getClientArea();
    return c;
}

void UIDialogBehavior::choose(ISceneGNode* node)
{
    m_current = NodeHandles::handleOf(node);
    if (IRuntime* rt = theRuntime())
        rt->setKeyboardFocus(node ? node->asGroup() : nullptr, false);
}

// Looks for the next control by trying siblings, then climbing to the parent, and wraps round at
// the root. Take a root with A, a non-focusable panel holding B and C, and then D: forwards from C
// there is no sibling, so the search climbs to the panel and finds D; from D the parent is the
// root, so focusFirst returns to A.
bool UIDialogBehavior::focusStep(bool backwards)
{
    MGroup* top = root();
    ISceneGNode* node = currentNode();
    // A current node that is gone, is the root itself or lies outside the root gives no starting
    // point, so the search begins afresh in focusFirst.
    if (top && node && node != top && top->isAncestorOf(node)) {
        while (node && node != top) {
            // Inside a switch or sequence only the active child counts: its siblings are skipped.
            const MGroup* holder = node->parent();
            const std::int32_t holderClass = holder ? holder->GetClassID() : 0;
            const bool alone = holderClass == kDialogSwitchClass || holderClass == kDialogSequenceClass;
            ISceneGNode* sibling = alone ? nullptr : backwards ? node->GetPrevSibling() : node->GetNextSibling();
            if (sibling) {
                if (ISceneGNode* found = walk(sibling, backwards)) {
                    choose(found);
                    return true;
                }
                // The sibling's whole subtree has just been searched without success, so the loop
                // steps past it rather than into it.
                node = sibling;
                continue;
            }
            MGroup* parent = node->parent();
            if (!parent || parent == top)
                break;
            // The parent's children are used up by now, and walk places a group after its
            // children, so the parent itself is next in turn.
            if (isFocusable(parent)) {
                choose(parent);
                return true;
            }
            node = parent;
        }
    }
    return focusFirst(backwards);
}

bool UIDialogBehavior::focusFirst(bool backwards)
{
    ISceneGNode* found = walk(root(), backwards);
    if (!found)
        return false;
    choose(found);
    return true;
}

// Does nothing unless some node other than a button of class 19 is current. The default button is
// looked up by name on each press, so it may be added, replaced or missing; one whose behaviour is
// inactive is not pressed.
void UIDialogBehavior::pressDefaultButton(IEvent* event)
{
    ISceneGNode* current = currentNode();
    if (!current || current->GetClassID() == kDialogButtonClass || m_defaultButton.isNull() ||
        m_defaultButton.empty())
        return;
    UIScreenComponent* c = component();
    ISceneGNode* button = c ? c->FindChild(-1, m_defaultButton) : nullptr;
    MGroup* group = button ? button->asGroup() : nullptr;
    auto* fsm = group ? dynamic_cast<UIButtonBehavior_FSM*>(group->FindChild(1, NameAtom(), "UIButtonBehavior_FSM"))
                      : nullptr;
    if (!fsm || !fsm->isActive())
        return;
    fsm->SetState(UIButtonBehavior_FSM::kDownHighlighted);
    fsm->fire(event);
}

// The command names this behaviour as its sender. Its handling may destroy the dialog, so nothing
// here touches a member after OnCommand.
void UIDialogBehavior::sendCancel()
{
    static const TWString cancel("DlgCancel");
    if (UIScreenComponent* c = component()) {
        ToolCommand command(cancel, this);
        c->OnCommand(command);
    }
}

// --- The radio group.

UIRadioButtonBehavior::~UIRadioButtonBehavior()
{
    // The buttons are not owned and may outlive the group, so their back pointers are cleared.
    for (UIButtonBehavior_FSM* member : m_members)
        member->setRadioGroup(nullptr);
}

const ISceneGNodeClassDescription* UIRadioButtonBehavior::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIRadioButtonBehavior);
}

ISceneGNode* UIRadioButtonBehavior::Clone() const
{
    // The unique_ptr frees the half-built copy if cloning a child throws; ownership passes to the
    // caller only at release.
    auto copy = std::make_unique<UIRadioButtonBehavior>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UIRadioButtonBehavior::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    // The signed id is stored as its unsigned equivalent and cast back in Read, so -1 goes out as
    // 4294967295.
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_groupId));
}

void UIRadioButtonBehavior::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    m_groupId = static_cast<std::int32_t>(storage.readCompactUInt());
}

void UIRadioButtonBehavior::SetInputEnabled(bool enabled)
{
    // Gives up the tab focus before input is disabled, but only if this group's parent holds it;
    // another component's focus is left alone.
    if (!enabled)
        if (IRuntime* rt = theRuntime(); rt && m_parent && rt->getTabFocusComponent() == m_parent)
            rt->setTabFocusComponent(nullptr);
    MGroup::SetInputEnabled(enabled);
}

// MBehavior is the second base, so its address differs from that of the MGroup part. The cast must
// come before the conversion to void*, or the caller would read the wrong subobject.
int UIRadioButtonBehavior::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Behavior) {
        *out = static_cast<MBehavior*>(this);
        return 0;
    }
    return MGroup::QueryInterface(kind, out);
}

bool UIRadioButtonBehavior::focusParent(bool focused)
{
    if (focused)
        if (IRuntime* rt = theRuntime())
            rt->setTabFocusComponent(m_parent);
    return true;
}

// Null and repeated buttons are ignored, so a button is listed at most once and one removeMember
// is enough to take it out.
void UIRadioButtonBehavior::addMember(UIButtonBehavior_FSM* button)
{
    if (!button || std::find(m_members.begin(), m_members.end(), button) != m_members.end())
        return;
    m_members.push_back(button);
    button->setRadioGroup(this);
}

void UIRadioButtonBehavior::removeMember(UIButtonBehavior_FSM* button)
{
    auto it = std::find(m_members.begin(), m_members.end(), button);
    if (it == m_members.end())
        return;
    m_members.erase(it);
    button->setRadioGroup(nullptr);
}

// The given button is left untouched, so its caller must have checked it already. With null no
// member is skipped and the whole group ends up unchecked.
void UIRadioButtonBehavior::memberPressed(UIButtonBehavior_FSM* button)
{
    for (UIButtonBehavior_FSM* member : m_members) {
        if (member == button)
            continue;
        member->setChecked(false);
        member->SetState(UIButtonBehavior_FSM::kUp);
    }
    propertyChanged(PropId::ActiveButton);
}

void UIRadioButtonBehavior::select(ISceneGNode* node)
{
    MGroup* group = node ? node->asGroup() : nullptr;
    auto* fsm =
        group ? dynamic_cast<UIButtonBehavior_FSM*>(group->FindChild(1, NameAtom(), "UIButtonBehavior_FSM")) : nullptr;
    if (fsm) {
        fsm->SetState(UIButtonBehavior_FSM::kDownHighlighted);
        fsm->setChecked(true);
    }
    // Runs after the chosen button is checked, so that activeButton already finds it when
    // ActiveButton is announced. A node without a button behaviour passes null here and clears the
    // selection.
    memberPressed(fsm);
}

ISceneGNode* UIRadioButtonBehavior::activeButton() const
{
    for (UIButtonBehavior_FSM* member : m_members)
        if (member->checked())
            return member->component();
    return nullptr;
}

int UIRadioButtonBehavior::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (d && d->id() == PropId::ActiveButton) {
        ISceneGNode* active = activeButton();
        if (!(flags & PropertyRead::AsText))
            return values.addOne(d, nodeValue(active));
        // As text: the path from the group, which setting the property takes back.
        TWString path;
        if (active)
            GetRelativePath(active, path);
        return values.addOne(d, IVariant(path));
    }
    return MGroup::GetProperty(d, values, flags);
}

int UIRadioButtonBehavior::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor || cursor->descriptor->id() != PropId::ActiveButton)
        return MGroup::SetProperty(cursor, end);
    const IVariant& value = cursor->value;
    selectByValue(value);
    ++cursor;
    return 1;
}

void UIRadioButtonBehavior::selectByValue(const IVariant& value)
{
    // A path from the group, or a node reference; what is no component selects nothing.
    ISceneGNode* node = value.type() == IVariant::TString ? GetNodeFromPath(value.toString().view())
                                                          : nodeFromValue(value);
    // A path or reference that leads to no component keeps the present selection, unlike select
    // with a null node, which would clear it.
    if (auto* c = dynamic_cast<UIScreenComponent*>(node))
        select(c);
}

bool UIRadioButtonBehavior::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool UIRadioButtonBehavior::SetPropertiesByName(const VDictionary& values)
{
    // A path stays text (the table would make it a number).
    if (const IVariant* given = values.find("ActiveButton"); given && given->type() == IVariant::TString) {
        // Works on a copy because the caller's dictionary is const. The path is applied first and
        // removed, so the table handles only the remaining entries.
        VDictionary rest(values);
        rest.erase("ActiveButton");
        selectByValue(*given);
        setPropertiesByName(GetClassDescription()->properties(), rest);
        return true;
    }
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

} // namespace TW
