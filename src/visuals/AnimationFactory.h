#pragma once
// Animation factories: values that change over time. A numeric factory runs a
// number from a start to an end value through an easing equation; its node
// publishes the number as "Value" and drives other nodes through the pin
// connections it makes each time it becomes active.
#include "foundation/CountedBody.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/ISceneGNode.h"
#include "visuals/ISequence.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class IPinConnection;
class NumericRamp;
class Storage;

// Files up to this version store easing code 0 meaning linear.
inline constexpr std::uint32_t kFactoryEasingZeroIsLinear = 0x90011;
// Files from this version on store the time scale of factory nodes.
inline constexpr std::uint32_t kFactoryTimeScaleVersion = 0x90024;

class MSerializable {
public:
    virtual ~MSerializable() = default;
    virtual void Write(Storage& storage) const = 0;
    virtual void Read(Storage& storage, std::uint32_t version) = 0;
};

namespace FactoryEnd {
inline constexpr std::int32_t Stop = 0;
inline constexpr std::int32_t Restart = 1;
inline constexpr std::int32_t Reverse = 2;
} // namespace FactoryEnd

class AFactory : public MSerializable {
public:
    virtual std::unique_ptr<AFactory> clone() const = 0;
    // "onend" as a byte, "duration" as a float.
    void Write(Storage& storage) const override;
    void Read(Storage& storage, std::uint32_t version) override;
    virtual void reset() { }
    virtual void setDuration(float seconds) { m_duration = seconds; }
    virtual float getDuration() const { return m_duration; }
    virtual void setEndAction(std::int32_t action) { m_endAction = action; }
    std::int32_t getEndAction() const { return m_endAction; }
    // At elapsed seconds t: true when the run has just finished; cycled tells
    // whether a new run began.
    virtual bool evaluate(float t, bool& cycled) = 0;

protected:
    std::int32_t m_endAction = FactoryEnd::Stop;
    float m_duration = 3.0f;
};

class IFactoryNumeric : public AFactory {
public:
    std::unique_ptr<AFactory> clone() const override { return std::make_unique<IFactoryNumeric>(*this); }
    // AFactory's form, "start", "end", then the easing code "fn" as a byte.
    void Write(Storage& storage) const override;
    void Read(Storage& storage, std::uint32_t version) override;
    void reset() override;
    bool evaluate(float t, bool& cycled) override;

    void setRange(float start, float end);
    void setEasing(std::int32_t code) { m_easing = code; }
    std::int32_t easing() const { return m_easing; }
    float startValue() const { return m_reversed ? m_high : m_low; }
    float endValue() const { return m_reversed ? m_low : m_high; }
    float value() const { return m_value; }
    bool done() const { return m_done; }
    bool descending() const { return m_descending; }
    float cycleStart() const { return m_cycleStart; }

private:
    bool applyEnd(bool& cycled);

    bool m_done = false;
    float m_value = 0.0f;
    float m_low = 0.0f;
    float m_high = 100.0f;
    float m_cycleStart = 0.0f;
    std::int32_t m_easing = 1;
    bool m_reversed = false;
    bool m_descending = false;
};

// The initial connections of a factory node and the live connections made from
// them while it is active.
class FactoryConnections {
public:
    FactoryConnections() { m_specs.reserve(5); }
    FactoryConnections(const FactoryConnections& other) : m_specs(other.m_specs) { }
    FactoryConnections& operator=(const FactoryConnections&) = delete;
    ~FactoryConnections() { disconnect(); }

    // Every record, for every matching pin pair; pairs that do not connect are skipped.
    void connect(ISceneGNode& owner);
    void disconnect();
    // Replaces the list; connects at once when asked and the list is not empty.
    void replace(ISceneGNode& owner, const ConnSpecList& list, bool connectNow);
    // The "InitialConnections" value: the list as a compact blob.
    Blob valueBlob() const;
    // Replaces the list by the one an "InitialConnections" value holds, as
    // replace does; a value that is not a sound blob changes nothing.
    void replaceFromValue(ISceneGNode& owner, const IVariant& value, bool connectNow);

    ConnSpecList& specs() { return m_specs; }
    const ConnSpecList& specs() const { return m_specs; }
    std::size_t liveCount() const { return m_live.size(); }
    bool dirty() const { return m_dirty; }
    void setDirty() { m_dirty = true; }

private:
    // False for a damaged blob (nothing changes).
    [[nodiscard]] static bool listFromBlob(const Blob& blob, ConnSpecList& list);

    ConnSpecList m_specs;
    std::vector<CountedPointer<IPinConnection>> m_live;
    bool m_dirty = true;
};

// Whether anybody listens to the node: a pin package with at least one connection.
bool factoryHasListeners(const ISceneGNode& node, const FactoryConnections& connections);

// Adds a frame step of ms, times the time scale (never negative), to the
// milliseconds the factory node has run and advances its clock to them; true
// when this started the clock.
bool advanceScaledClock(MTimebasedNode& node, double& clockMs, double ms, float timeScale);

// Bit 0x01 of the node's user flags.
inline constexpr std::uint16_t kFinishOnAbortFlag = 0x01;

class AFactoryNode : public ISceneGNode {
public:
    explicit AFactoryNode(const char* name = nullptr);
    AFactoryNode(const AFactoryNode& other);

    // The node part, then the connection list.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool onActiveTraversal(bool active) override;
    void registerStrings(INodeRecordFile& file) override;
    double GetEndTime() const override;
    ISceneGNode* Clone() const override { return new AFactoryNode(*this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Announces "Finished" and "Completed" and signals the task finished.
    virtual void finish();

    AFactory* factory() const { return m_factory.get(); }
    bool finished() const { return m_finished; }
    FactoryConnections& connections() { return m_connections; }

protected:
    bool m_finished = true;
    FactoryConnections m_connections;
    std::unique_ptr<AFactory> m_factory;
};

class IFactoryNumericNode : public AFactoryNode, public MTimebasedNode {
public:
    explicit IFactoryNumericNode(const char* name = nullptr);
    IFactoryNumericNode(const IFactoryNumericNode& other) = default;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override { return new IFactoryNumericNode(*this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    // One frame step of the given milliseconds.
    void step(double ms);

    IFactoryNumeric& numeric() const { return static_cast<IFactoryNumeric&>(*m_factory); }
    float timeScale() const { return m_timeScale; }

private:
    float m_timeScale = 1.0f;
    double m_clockMs = 0.0;
};

ISceneGNode* makeFactoryNode();
ISceneGNode* makeFactoryNumericNode();
// The ramp of the numeric animators, on a numeric factory (end action 0).
std::unique_ptr<NumericRamp> makeFactoryRamp();

} // namespace TW
