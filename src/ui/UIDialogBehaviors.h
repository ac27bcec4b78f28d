#pragma once
// The dialog behaviour (keyboard navigation with Tab and Shift+Tab over the
// focusable controls, a default button pressed by Enter, cancel by Escape) and
// the radio group (the toggle buttons that joined it stay mutually exclusive).
// Main thread only.
#include "scenegraph/MGroup.h"
#include "ui/UIBehaviors.h"

#include <vector>

namespace TW {

class UIDialogBehavior : public ABehaviorScreenComponent {
public:
    explicit UIDialogBehavior(const char* name = "DlgBehavior") : ABehaviorScreenComponent(name) {}
    UIDialogBehavior(const UIDialogBehavior& other)
        : ABehaviorScreenComponent(other), m_defaultButton(other.m_defaultButton)
    {
    }

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new UIDialogBehavior(*this); }
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void registerStrings(INodeRecordFile& file) override;
    bool onActiveTraversal(bool active) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    void Dump(int) override {}
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    bool focusNext() { return focusStep(false); }
    bool focusPrevious() { return focusStep(true); }
    // From the root (the component, or a window's client area); false when nothing is focusable.
    bool focusFirst(bool backwards);
    void pressDefaultButton(IEvent* event);
    void sendCancel();

    NameAtom defaultButton() const { return m_defaultButton; }
    void setDefaultButton(NameAtom name) { m_defaultButton = name; }
    ISceneGNode* currentNode() const;

    // InputEnabled, of category 0, 6 or 9, with TabStop.
    static bool isFocusable(ISceneGNode* node);
    // The first focusable control at or under the node (switches and sequences
    // through their active child only); null when none.
    static ISceneGNode* walk(ISceneGNode* node, bool backwards);

private:
    bool focusStep(bool backwards);
    void choose(ISceneGNode* node);
    MGroup* root();

    NameAtom m_defaultButton;
    std::uint32_t m_current = 0; // by handle
};

class UIRadioButtonBehavior : public MGroup, public MBehavior {
public:
    explicit UIRadioButtonBehavior(const char* name = nullptr) : MGroup(name) {}
    // A copy has no members: its buttons join it when they activate.
    UIRadioButtonBehavior(const UIRadioButtonBehavior& other) : MGroup(other), MBehavior(), m_groupId(other.m_groupId)
    {
    }
    ~UIRadioButtonBehavior() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void SetInputEnabled(bool enabled) override;
    void Dump(int) override {}
    int QueryInterface(std::int32_t kind, void** out) override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    std::int32_t cursorQuery() override { return 0; }
    bool focusChangeQuery(bool) override { return true; }
    // When focused the parent becomes the runtime's tab-focus component.
    virtual bool focusParent(bool focused);

    void addMember(UIButtonBehavior_FSM* button);
    void removeMember(UIButtonBehavior_FSM* button);
    // Every other member unchecked (state 0); "ActiveButton" announced.
    void memberPressed(UIButtonBehavior_FSM* button);
    // The node's button checked, the others unchecked (all when it has none).
    void select(ISceneGNode* node);
    // The component of the first checked member; null when none.
    ISceneGNode* activeButton() const;
    const std::vector<UIButtonBehavior_FSM*>& members() const { return m_members; }
    std::int32_t groupId() const { return m_groupId; }
    void setGroupId(std::int32_t id) { m_groupId = id; }

private:
    void selectByValue(const IVariant& value);

    std::int32_t m_groupId = 0;
    std::vector<UIButtonBehavior_FSM*> m_members; // not owned
};

ISceneGNode* makeDialogBehavior();
ISceneGNode* makeRadioButtonBehavior();

} // namespace TW
