#pragma once
// Time-based nodes: the pausable clock they share (MTimebasedNode), the visitor
// that carries a pause or a resume into a subtree, the sequence that holds each
// child for a time in turn, and the pause node that fills a sequence's step.
#include "scenegraph/IVisitor.h"
#include "visuals/ISwitchNode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace TW {

// A clock that can be paused and resumed, the paused time left out. Requests
// take effect at the next advance. The clock is kept in whole milliseconds so
// that hold times compare exactly; 0 as the start means "not started".
class MTimebasedNode {
public:
    enum State : std::int32_t { Running = 0, PauseRequested = 1, Paused = 2, ResumeRequested = 3 };

    virtual ~MTimebasedNode() = default;

    virtual void requestPause();
    virtual void requestResume();
    virtual double getElapsedSeconds() const { return static_cast<double>(elapsedMs()) / 1000.0; }
    virtual void onPaused(double) { }
    virtual void onResumed(double) { }

    // True when this advance started the clock.
    bool advanceClock(std::uint32_t ms);
    // Advances to the scene's clock as it stands after this frame's step.
    bool advanceClock(const UpdateFrame& frame);
    std::int32_t state() const { return m_state; }
    std::uint32_t elapsedMs() const { return m_clock - m_startClock; }
    bool started() const { return m_startClock != 0; }

protected:
    void resetClock()
    {
        m_clock = 0;
        m_startClock = 0;
    }
    void clearClock()
    {
        m_state = Running;
        m_clock = m_startClock = m_pauseClock = 0;
    }

    std::int32_t m_state = Running;
    std::uint32_t m_clock = 0;
    std::uint32_t m_startClock = 0;
    std::uint32_t m_pauseClock = 0;
};

// Carries a pause (true) or a resume into a subtree: time-based nodes, audio
// tracks, and the active children of switches and sequences.
class PauseResumeVisitor : public IVisitor {
public:
    PauseResumeVisitor(bool pause, double seconds) : m_pause(pause), m_seconds(seconds) { }

    void visit(ISceneGNode* node) override;
    void visitAudioTrack2(ISceneGNode* node) override;
    void visitSwitchNode(MGroup* node) override;
    void visitSequence(MGroup* node) override;
    void visitTimeline(MGroup* node) override;
    void visitTimeline2(MGroup* node) override;
    void visitFactoryPath2dNode(ISceneGNode* node) override;
    void visitFactoryNumericNode(ISceneGNode* node) override;

    bool pausing() const { return m_pause; }
    double seconds() const { return m_seconds; }

private:
    void request(MTimebasedNode* node) const;

    bool m_pause;
    double m_seconds;
};

// Sequence flags.
namespace SequenceFlag {
inline constexpr std::uint32_t ExactTiming = 0x1;  // a step starts when the previous hold ended
inline constexpr std::uint32_t DisableInput = 0x2; // the scene's input is off while it runs
inline constexpr std::uint32_t NoEndTime = 0x4;    // end time and duration answer 0
inline constexpr std::uint32_t ScriptOnStop = 0x8; // an unfinished deactivation calls the script handler
} // namespace SequenceFlag

// Hold counts: milliseconds, or one of these.
namespace Hold {
inline constexpr std::int32_t ChildEnd = -1;   // the child's own end time
inline constexpr std::int32_t ChildTasks = -2; // until the child's registered tasks finish
} // namespace Hold

class ISequence : public ISwitchNode, public MTimebasedNode, public ISequenceHoldCounts {
public:
    explicit ISequence(const char* name = nullptr);
    // Everything but the hold list, which Clone copies after the children.
    ISequence(const ISequence& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    // A hold count longer than the bytes left fails before anything is allocated.
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    double GetEndTime() const override;
    double GetDuration() const override;
    void Dump(int indent) override;
    bool HandleMessage(NodeMessage& message) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    // Each child added gets hold 0 at its index; a removed child's hold goes with it.
    bool AddChild(ISceneGNode* node, std::int32_t index = -1) override;
    bool RemoveChildAt(std::int32_t index, bool unregister) override;
    bool SetActiveChildIndex(std::int32_t index, bool force) override;

    void onPaused(double clock) override;
    void onResumed(double pausedSeconds) override;

    bool addChildWithHold(ISceneGNode* node, std::int32_t index, std::int32_t hold);
    // -1, or the number of entries, is the last entry; past the end reads 0.
    std::int32_t getHoldCount(std::int32_t index) override;
    // -1, or the number of entries, is the last entry; past the end is ignored.
    void setHoldCount(std::int32_t index, std::int32_t value) override;
    void setHoldCounts(std::int32_t count, const std::int32_t* holds);
    void setNumberOfLoops(std::int32_t loops);
    void finish();

    const std::vector<std::int32_t>& holdCounts() const { return m_holds; }
    std::int32_t numberOfLoops() const { return m_numberOfLoops; }
    std::int32_t loopsLeft() const { return m_loopsLeft; }
    std::int32_t totalTime() const { return m_totalTime; }
    std::uint32_t sequenceFlags() const { return m_sequenceFlags; }
    void setSequenceFlags(std::uint32_t flags) { m_sequenceFlags = flags; }
    bool isFinished() const { return m_finished; }
    std::int32_t stepStart() const { return m_stepStart; }

    // The "HoldCounts" blob: a compact signed count, then the holds as compact
    // unsigned integers.
    static Blob holdCountsBlob(const std::vector<std::int32_t>& holds);
    // The holds of a blob; false for a blob that ends early. A negative count reads as none.
    static bool parseHoldCountsBlob(const Blob& blob, std::vector<std::int32_t>& holds);

private:
    // The holds added up, a child's own duration (2000 ms when unknown) or end
    // time standing in for a hold that waits for it; none while an end is unknown.
    std::optional<std::int64_t> holdsTotal(bool duration) const;
    void recomputeTotalTime();
    void finishSequence();
    void enableSceneInput(bool on);
    void invokeScriptHandler();
    std::int32_t holdEntryOf(std::int32_t childIndex) const;
    // The hold of an entry as a time: -1 becomes the child's end time.
    std::int64_t holdTimeOf(std::int32_t entry);

    std::uint32_t m_sequenceFlags = 0;
    std::int32_t m_loopsLeft = 1;
    std::int32_t m_numberOfLoops = 1;
    std::int32_t m_totalTime = 0;
    std::vector<std::int32_t> m_holds;
    std::int32_t m_stepStart = -1;
    bool m_finished = false;
    bool m_waitingReleased = false;
};

// A leaf that does nothing: in a sequence it fills a step for its hold time.
class IPause : public ISceneGNode {
public:
    explicit IPause(const char* name = nullptr);
    IPause(const IPause& other) = default;

    ISceneGNode* Clone() const override { return new IPause(*this); }
    void accept(IVisitor& visitor) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
};

ISceneGNode* makeSequence();
ISceneGNode* makePause();

} // namespace TW
