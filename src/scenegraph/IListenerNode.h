#pragma once
// IListenerNode (class 82): a behaviour placed under a screen component that
// hands what happens to the component to the scene script, in methods named
// after the listener: "OnButton" for presses, releases, characters and double
// clicks over the component, "OnBrowseOver", "OnBrowseEnter" and
// "OnBrowseLeave" for the pointer, "OnMessage" for notifications (which stop
// here), "OnSetCursor" and "OnFocusChange" for the component's questions and
// "OnCommand" for commands. It decides nothing itself and stores nothing of its
// own. Node arguments travel as node handles, the event as an event handle.
//
// Which of the optional methods the script has is asked on each activation and
// kept as bits; before the first activation the node answers nothing.
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MBehavior.h"

#include <cstdint>

namespace TW {

class IListenerNode : public ISceneGNode, public MBehavior, public ICommandTarget {
public:
    static constexpr std::uint32_t BrowseOverBit = 0x04;
    static constexpr std::uint32_t SetCursorBit = 0x10;
    static constexpr std::uint32_t FocusChangeBit = 0x20;
    static constexpr std::uint32_t CommandBit = 0x40;
    static constexpr std::uint32_t MessageBit = 0x80;

    explicit IListenerNode(const char* name = nullptr) : ISceneGNode(name) {}
    IListenerNode(const IListenerNode& other) : ISceneGNode(other), m_handlers(other.m_handlers) {}
    IListenerNode& operator=(const IListenerNode&) = delete;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new IListenerNode(*this); }
    // On activation every bit but FocusChangeBit, then the probed ones follow
    // the script (CommandBit is never probed).
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    void Dump(int indent) override;
    int QueryInterface(std::int32_t kind, void** out) override;
    void BubbleNotification(SceneNotification& notification) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // MBehavior.
    std::int32_t cursorQuery() override;
    bool focusChangeQuery(bool gaining) override;
    // ICommandTarget: taken when "OnCommand" answers a true value.
    bool takeCommand(ToolCommand& command) override;

    std::uint32_t handlerWord() const { return m_handlers; }

private:
    // Calls name + suffix with this node, the event and the runtime's mouse target and sub-target.
    IVariant callWithEvent(NameAtom suffix, IEvent* event);

    std::uint32_t m_handlers = 0;
};

ISceneGNode* makeListenerNode();

} // namespace TW
