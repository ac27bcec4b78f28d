#pragma once
// Path motion: a point walked along a geometry path over time. The interpolator
// gives each operation of the path a time (proportional to its length, or set
// one by one); the path factory owns a path and its interpolator; the path
// factory node runs one each frame, publishes the point as "Location" and
// reports every path point it passes.
#include "visuals/AnimationFactory.h"
#include "visuals/GeoPath2d.h"
#include "visuals/RegistrationPtFixer.h"

#include <vector>

namespace TW {

// Files before this version keep the relative-output choice only in "userel".
inline constexpr std::uint32_t kPathConnFlagsVersion = 0x90012;
// Files after this version store the command.
inline constexpr std::uint32_t kPathCommandVersion = 0x80004;
// The connection flag that marks relative values.
inline constexpr std::uint32_t kConnRelativeFlag = 2;

class IGeoPath2dInterpolator {
public:
    struct Segment {
        float time = 0.0f;
        float length = 0.0f;
        float angle = 0.0f;
    };

    // One segment per operation; then the times are summed and the walk rewound.
    void setPath(const GeoPath2d* path);
    void rewind();
    void setLinearDuration(float seconds);
    // Index 0, negative indexes and those past the end change nothing.
    void setSegmentTime(int index, float seconds);
    float getSegmentTime(int index) const;
    void getSegmentTimes(std::vector<float>& times) const;
    void setSegmentTimes(const std::vector<float>& times);
    bool hasNonLinearTimes() const;
    void setEndMode(std::int32_t mode) { m_endMode = mode; }
    std::int32_t endMode() const { return m_endMode; }
    void setStopAtPathPoint(bool on) { m_stopAtPathPoint = on; }
    bool stopAtPathPoint() const { return m_stopAtPathPoint; }
    // End mode 0 and the walk past the last segment.
    bool atEnd() const;
    float currentAngle() const;

    // Walks dt seconds; appends the points produced (with collect, every path
    // point passed as well). False without a path or when a stopping walk ends.
    bool advance(float dt, std::vector<FloatPoint>& points, bool& cycled, bool collect);
    // The movement from the last point produced to the new one.
    void advanceRelative(float dt, float& dx, float& dy);

    // "segtimes": the count, then each time as a float. Reading applies as many
    // stored times as the path has segments; counts beyond the bytes are corrupt.
    void Write(Storage& storage) const;
    void Read(Storage& storage);

    int segmentCount() const { return static_cast<int>(m_segments.size()); }
    int segmentIndex() const { return m_segmentIndex; }
    float totalTime() const { return m_totalTime; }
    float totalLength() const { return m_totalLength; }
    float time() const { return m_time; }
    FloatPoint segmentStart() const { return m_segmentStart; }
    FloatPoint lastPoint() const { return m_lastPoint; }

private:
    void recomputeTotalTime();
    std::vector<float> linearTimes(float total) const;

    const GeoPath2d* m_path = nullptr;
    GeoPathCursor m_cursor;
    FloatPoint m_segmentStart;
    float m_totalLength = 0.0f;
    float m_time = 0.0f;
    float m_segmentStartTime = 0.0f;
    float m_totalTime = 0.0f;
    std::int32_t m_endMode = 0;
    float m_lastTime = 0.0f;
    FloatPoint m_lastPoint;
    FloatPoint m_previousSegmentStart;
    bool m_stopAtPathPoint = false;
    std::vector<Segment> m_segments;
    int m_segmentIndex = 0;
};

class IFactoryPath2d : public AFactory {
public:
    IFactoryPath2d();
    IFactoryPath2d(const IFactoryPath2d& other);
    IFactoryPath2d& operator=(const IFactoryPath2d&) = delete;

    std::unique_ptr<AFactory> clone() const override { return std::make_unique<IFactoryPath2d>(*this); }
    // AFactory's form, the path, "nltimes", and the segment times when they are not linear.
    void Write(Storage& storage) const override;
    void Read(Storage& storage, std::uint32_t version) override;
    void reset() override { m_interpolator.rewind(); }
    void setEndAction(std::int32_t action) override;
    void setDuration(float seconds) override;
    // Walks dt seconds; true once the walk is at its end.
    bool evaluate(float dt, bool& cycled) override;
    // Walks dt seconds; the first point produced goes to point (unchanged when none).
    void evaluatePoint(float dt, FloatPoint& point, bool& cycled);

    void setPath(const GeoPath2d& path);
    bool getPathPoint(int index, FloatPoint& point, float& seconds) const;
    void setPathPoint(int index, FloatPoint point);
    void setPathPointAndTime(int index, FloatPoint point, float seconds);
    void translatePath(float dx, float dy) { m_path.offset(dx, dy); }

    const GeoPath2d& path() const { return m_path; }
    IGeoPath2dInterpolator& interpolator() { return m_interpolator; }
    const IGeoPath2dInterpolator& interpolator() const { return m_interpolator; }

private:
    // The path rebuilt from its absolute points, every segment time kept.
    void rebuildPath(const std::vector<FloatPoint>& points);

    GeoPath2d m_path;
    IGeoPath2dInterpolator m_interpolator;
};

class IFactoryPath2dNode : public ISceneGNode, public MTimebasedNode, public IPathTranslate {
public:
    explicit IFactoryPath2dNode(const char* name = nullptr);
    IFactoryPath2dNode(const IFactoryPath2dNode& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override { return new IFactoryPath2dNode(*this); }
    void registerStrings(INodeRecordFile& file) override;
    double GetEndTime() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    void translatePath(float dx, float dy) override { m_factory.translatePath(dx, dy); }

    // The walk from the start to t seconds.
    void startAt(float seconds);
    // One frame step of the given milliseconds.
    void UpdateTraversal(double ms);
    // n path points passed: their key properties and commands, then the location.
    void notifyPoints(int n);

    IFactoryPath2d& factory() { return m_factory; }
    FloatPoint location() const { return m_location; }
    bool relativeOutput() const { return m_relative; }
    void setRelativeOutput(bool on) { m_relative = on; }
    void setCommand(const TWString& text) { m_command = text.empty() ? NameAtom() : NameAtomTable::intern(text); }
    NameAtom command() const { return m_command; }
    float timeScale() const { return m_timeScale; }
    FactoryConnections& connections() { return m_connections; }

private:
    FloatPoint jointOffset();
    void sendCommand();
    void announce(std::uint32_t id) { propertyChanged(id); }

    IFactoryPath2d m_factory;
    FloatPoint m_location;
    FloatPoint m_relativeOffset;
    FloatPoint m_cycleDisplacement;
    FloatPoint m_jointOffset;
    bool m_walked = false;
    bool m_relative = false;
    FactoryConnections m_connections;
    NameAtom m_command;
    float m_timeScale = 1.0f;
    double m_clockMs = 0.0;
};

ISceneGNode* makeFactoryPath2dNode();

} // namespace TW
