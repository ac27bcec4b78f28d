#pragma once
// Behaviours: invisible children of a screen component that it hands its
// events, focus changes and cursor questions. ABehaviorScreenComponent is the
// base; UIButtonBehavior_FSM turns any component into a button through a five
// state × 58 action table of handlers, shows the matching child of a state
// switch ("Up", "Down", "Hilited", "Disabled", "DownNotHi"), fires a command
// and a script handler, and supports toggles, one-shot buttons and radio
// groups. Main thread only.
#include "foundation/CountedBody.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MBehavior.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class IEvent;
class ISwitchNode;
class StateTableInstance;
class UIButtonBehavior_FSM;
class UIRadioButtonBehavior;
class UIScreenComponent;

class ABehaviorScreenComponent : public ISceneGNode, public MBehavior, public ICommandTarget {
public:
    explicit ABehaviorScreenComponent(const char* name = nullptr) : ISceneGNode(name) {}
    ABehaviorScreenComponent(const ABehaviorScreenComponent& other) : ISceneGNode(other) {}
    ABehaviorScreenComponent& operator=(const ABehaviorScreenComponent&) = delete;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new ABehaviorScreenComponent(*this); }
    void accept(IVisitor& visitor) override;
    int QueryInterface(std::int32_t kind, void** out) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // MBehavior: no cursor preference, accepts focus.
    std::int32_t cursorQuery() override { return getCursor(); }
    bool focusChangeQuery(bool gaining) override { return setFocused(gaining); }
    virtual std::int32_t getCursor() { return 0; }
    virtual bool setFocused(bool) { return true; }
    // ICommandTarget: behaviours take no commands unless they say so.
    bool takeCommand(ToolCommand&) override { return false; }

    // The component served: the parent when it is a screen component.
    UIScreenComponent* component() const;
};

// What a handler of the table is given.
struct StateTableContext {
    std::int32_t state = 0;
    std::int32_t action = 0;
    StateTableInstance* instance = nullptr;
    UIButtonBehavior_FSM* behaviour = nullptr;
    IEvent* event = nullptr;
};

class IStateTableHandler {
public:
    using Callback = bool (*)(StateTableContext&);
    explicit IStateTableHandler(std::int32_t nextState = -1, Callback callback = nullptr)
        : m_next(nextState), m_callback(callback)
    {
    }
    // The callback's answer; without one the instance moves to the next state.
    bool handle(StateTableContext& context) const;
    std::unique_ptr<IStateTableHandler> clone() const { return std::make_unique<IStateTableHandler>(*this); }
    std::int32_t nextState() const { return m_next; }

private:
    std::int32_t m_next;
    Callback m_callback;
};

// Rows are states, columns actions; every cell starts empty.
class IStateTable : public CountedBody {
public:
    IStateTable(std::int32_t rows, std::int32_t columns);
    // Replaces (and deletes) the cell's handler; out-of-range cells are ignored.
    void SetStateActionHandler(std::int32_t row, std::int32_t column, std::unique_ptr<IStateTableHandler> handler);
    const IStateTableHandler* handler(std::int32_t row, std::int32_t column) const;
    std::int32_t rows() const { return m_rows; }
    std::int32_t columns() const { return m_columns; }

private:
    std::int32_t m_rows;
    std::int32_t m_columns;
    std::vector<std::unique_ptr<IStateTableHandler>> m_cells;
};

// A table and a current state; copies share the table.
class StateTableInstance {
public:
    explicit StateTableInstance(CountedPointer<IStateTable> table = {}) : m_table(std::move(table)) {}
    // Accepted only for 0 <= state < rows.
    bool setState(std::int32_t state);
    std::int32_t state() const { return m_state; }
    // The handler of (state, action); false for an empty cell.
    bool dispatch(StateTableContext& context);
    const CountedPointer<IStateTable>& table() const { return m_table; }

private:
    CountedPointer<IStateTable> m_table;
    std::int32_t m_state = 0;
};

class UIButtonBehavior_FSM : public ABehaviorScreenComponent {
public:
    static constexpr std::int32_t kUp = 0;
    static constexpr std::int32_t kDownHighlighted = 1;
    static constexpr std::int32_t kUpHighlighted = 2;
    static constexpr std::int32_t kDisabled = 3;
    static constexpr std::int32_t kDownNotHighlighted = 4;
    static constexpr std::int32_t kStates = 5;
    static constexpr std::int32_t kActions = 58;
    static constexpr std::int32_t StyleToggle = 0x1;
    static constexpr std::int32_t StyleFireOnPress = 0x2;
    static constexpr std::int32_t StyleOneShot = 0x4;

    explicit UIButtonBehavior_FSM(const char* name = nullptr);
    // Shares the table and copies every value.
    UIButtonBehavior_FSM(const UIButtonBehavior_FSM& other);
    ~UIButtonBehavior_FSM() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new UIButtonBehavior_FSM(*this); }
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void registerStrings(INodeRecordFile& file) override;
    void SetInputEnabled(bool enabled) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    void Dump(int) override {}
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    std::int32_t getCursor() override;
    bool setFocused(bool focused) override;

    virtual void SetState(std::int32_t state);
    // Fires: one-shot disables, the script handler, the Command up the tree, "Trigger".
    bool fire(IEvent* event);

    std::int32_t state() const { return m_state; }
    bool checked() const { return m_checked; }
    void setChecked(bool on) { m_checked = on; }
    std::int32_t styleFlags() const { return m_style; }
    void setStyleFlags(std::int32_t flags) { m_style = flags; }
    bool isToggle() const { return (m_style & StyleToggle) != 0; }
    bool firesOnPress() const { return (m_style & StyleFireOnPress) != 0; }
    std::int32_t groupId() const { return m_groupId; }
    void setGroupId(std::int32_t id) { m_groupId = id; }
    std::int32_t initialChildIndex() const { return m_initialIndex; }
    const TWString& command() const { return m_command; }
    void setCommand(const TWString& text) { m_command = text; }
    const TWString& stateNodePath() const { return m_stateNodePath; }
    void setStateNodePath(const TWString& path);
    ISwitchNode* stateNode() const;
    UIRadioButtonBehavior* radioGroup() const { return m_group; }
    void setRadioGroup(UIRadioButtonBehavior* group) { m_group = group; }
    StateTableInstance& instance() { return m_instance; }
    // Clears the runtime's tab focus (and keyboard focus) when it is the component.
    void dropTabFocus(bool keyboardToo);

    // The names of the state switch's children, by state.
    static const char* stateChildName(std::int32_t state);
    static const char* stateName(std::int32_t state);

private:
    void bindStateNode();
    void showState();

    std::int32_t m_state = kUp;
    std::int32_t m_initialIndex = 0;
    std::int32_t m_style = 0;
    std::int32_t m_groupId = 0;
    bool m_checked = false;
    bool m_stateChanged = false;
    TWString m_command;
    TWString m_stateNodePath;
    std::uint32_t m_stateNode = 0; // by handle
    UIRadioButtonBehavior* m_group = nullptr;
    StateTableInstance m_instance;
};

ISceneGNode* makeBehaviorScreenComponent();
ISceneGNode* makeButtonBehavior();

} // namespace TW
