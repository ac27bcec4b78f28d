#pragma once
// Timed named states of a character's switch: each transition holds for a time
// and names a node below the switch; when the node's clock reaches a
// transition that node becomes the active child of its switches, and after the
// last hold the node reports Finished. A leading transition with an empty name
// is a dead time that keeps the actor's window hidden until the first pose.
//
// The switch is linked directly (switch mode) or found through a pin of another
// node (pin mode), so that scripts can re-target the transitions by connecting
// pins. Main thread only.
#include "scenegraph/ISceneGNode.h"
#include "visuals/ISequence.h"
#include "visuals/NodeLink.h"

#include <cstdint>
#include <vector>

namespace TW {

class IActorTransitions : public ISceneGNode, public MTimebasedNode {
public:
    // Mode flags, kept in the low four bits of the stored flags word.
    static constexpr std::uint16_t kPinMode = 0x1;
    static constexpr std::uint16_t kSwitchMode = 0x2;
    static constexpr std::uint16_t kGlobalPin = 0x4;
    static constexpr std::uint16_t kFanOutPin = 0x8;
    // Files of this version and below may carry a global pin node without its flag.
    static constexpr std::uint32_t kGlobalFlagFixedVersion = 0x90018;
    // Files below this version set the switch from the link directly.
    static constexpr std::uint32_t kDirectSwitchVersion = 0x8000d;

    explicit IActorTransitions(const char* name = nullptr);
    // Both lists, the link by path, the pin target and the flags; not the
    // switch and not the step start.
    IActorTransitions(const IActorTransitions& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    // Hold and name counts longer than the bytes left throw IException.
    void Read(INodeRecordFile& file, Storage& storage) override;

protected:
    std::uint16_t flagWordToWrite(std::uint16_t packed) const override;
    void flagWordRead(std::uint16_t word) override;

public:
    bool LoadDependency() override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    double GetEndTime() const override { return m_totalTime; }
    void Dump(int indent) override;
    bool Validate() override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Takes part in the task-finished protocol: SendOnFinished and a name.
    bool isTraced() const;

    std::int32_t addTransition(std::uint32_t hold, NameAtom name);
    std::int32_t insertTransition(std::int32_t index, std::uint32_t hold, NameAtom name);
    // The index removed; 0 when no transition has the name.
    std::int32_t removeTransition(NameAtom name);
    // The name removed; null past the end.
    NameAtom removeTransitionAt(std::int32_t index);
    void setHold(std::int32_t index, std::uint32_t ms);
    // Refused (false) unless the list is as long as the holds.
    bool setHolds(const std::vector<std::uint32_t>& holds);
    bool setTransitions(const std::vector<std::uint32_t>& holds, const std::vector<NameAtom>& names);
    bool setNames(std::size_t n, const std::vector<NameAtom>& names);
    std::uint32_t getDeadTime() const;
    void setDeadTime(std::uint32_t ms);

    ISceneGNode* getSwitch();
    ISceneGNode* getTransitionNode(std::int32_t index);
    TWString getTransitionPath(std::int32_t index);
    void setSwitchTarget(ISceneGNode* sw, bool clear);
    void setPinTarget(ISceneGNode* node, NameAtom pinName, bool clear);
    void setGlobalPinTarget(const TWString& text, NameAtom pinName, bool clear);
    void reset(bool clear);
    bool moveTo(std::int32_t index);
    void finishTransitions();
    ISceneGNode* getActorWindow();

    const std::vector<std::uint32_t>& holds() const { return m_holds; }
    const std::vector<NameAtom>& names() const { return m_names; }
    std::uint16_t modeFlags() const { return m_modeFlags; }
    NameAtom pinNode() const { return m_pinNode; }
    NameAtom pinName() const { return m_pinName; }
    std::int32_t currentIndex() const { return m_current; }
    bool isFinished() const { return m_finished; }
    std::int32_t totalTime() const { return m_totalTime; }
    bool reResolves() const { return m_reResolve != 0; }

private:
    void resolveSwitch();
    void recomputeTotal();
    ISceneGNode* pinTargetNode();

    std::vector<std::uint32_t> m_holds;
    std::vector<NameAtom> m_names;
    std::int32_t m_activeWord = 0;
    NodeLink m_link;
    ISceneGNode* m_switch = nullptr;
    std::int32_t m_totalTime = 0;
    std::uint32_t m_stepStart = 0;
    // Kept apart from the step start: a run whose first frame comes at elapsed
    // 0 has a step start of 0 and has started all the same.
    bool m_started = false;
    std::int32_t m_current = -1;
    bool m_finished = false;
    bool m_second = true;
    NameAtom m_pinNode;
    NameAtom m_pinName;
    std::uint16_t m_modeFlags = 0;
    std::int32_t m_reResolve = 0;
};

ISceneGNode* makeActorTransitions();

} // namespace TW
