/*
 * Turns elapsed time into a position on a geometry path and reports it as node properties. The
 * interpolator holds one segment per path operation and steps through them with a cursor; the
 * factory binds it to the path it owns, and the node feeds it scaled frame time. Activation
 * connects listeners, calls startAt and then lets Update drive UpdateTraversal, which places the
 * points and hands over to notifyPoints for properties, command and completion. Rebinding a path
 * clears the segment times and rewinds the walk, so code that changes the path must put times back
 * afterwards.
 */
#include "visuals/PathMotion.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"
#include "visuals/MJoint.h"

#include <algorithm>
#include <cmath>

namespace TW {

// --- Interpolator.

void IGeoPath2dInterpolator::setPath(const GeoPath2d* path)
{
    // The path is kept by pointer, so it must outlive this object and be set again after its
    // operations change. The new segments start with a time of zero; callers follow up with
    // setLinearDuration or setSegmentTimes.
    m_path = path;
    m_cursor = GeoPathCursor(path);
    m_segments.clear();
    m_totalLength = 0.0f;
    FloatPoint at;
    for (; !m_cursor.atEnd(); m_cursor.next()) {
        Segment s;
        s.angle = m_cursor.segmentAngle();
        s.length = m_cursor.advanceMeasured(at);
        m_totalLength += s.length;
        m_segments.push_back(s);
    }
    // The measuring loop has left the cursor at the end, so the rewind is needed before the first
    // advance.
    recomputeTotalTime();
    rewind();
}

void IGeoPath2dInterpolator::rewind()
{
    // Segment times, end mode and the stop flag survive a rewind; just the position of the walk is
    // cleared.
    m_time = m_segmentStartTime = m_lastTime = 0.0f;
    m_segmentIndex = 0;
    m_lastPoint = m_previousSegmentStart = m_segmentStart = FloatPoint();
    m_cursor.rewind();
}

void IGeoPath2dInterpolator::recomputeTotalTime()
{
    // Segment 0 is left out of the sum, in line with setSegmentTime, which refuses to give it a
    // time.
    m_totalTime = 0.0f;
    for (std::size_t i = 1; i < m_segments.size(); ++i)
        m_totalTime += m_segments[i].time;
}

std::vector<float> IGeoPath2dInterpolator::linearTimes(float total) const
{
    // Each segment gets the share of total that its length has in the whole path. With lengths 0,
    // 30 and 10 and a total of 4 seconds, the times are 0, 3 and 1.
    std::vector<float> times(m_segments.size(), 0.0f);
    // A path without length gets no time (not 0 / 0).
    if (!(m_totalLength > 0.0f))
        return times;
    float sum = 0.0f;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        float t = total / m_totalLength * m_segments[i].length;
        // Rounding could push the running sum slightly over the total, so the segment that would
        // cross it gets just what is left, never less than zero.
        if (sum + t > total)
            t = std::max(0.0f, total - sum);
        times[i] = t;
        sum += t;
    }
    return times;
}

void IGeoPath2dInterpolator::setLinearDuration(float seconds)
{
    m_cursor.rewind();
    const std::vector<float> times = linearTimes(seconds);
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        m_segments[i].time = times[i];
    // The total is taken from the stored times rather than from the argument, so a path without
    // length ends up with a total of 0 whatever was asked for.
    recomputeTotalTime();
    rewind();
}

void IGeoPath2dInterpolator::setSegmentTime(int index, float seconds)
{
    if (index <= 0 || index >= segmentCount())
        return;
    // The other segments keep their times, so this lengthens or shortens the whole walk. The walk
    // also goes back to its start.
    m_segments[std::size_t(index)].time = seconds;
    recomputeTotalTime();
    rewind();
}

float IGeoPath2dInterpolator::getSegmentTime(int index) const
{
    return index < 0 || index >= segmentCount() ? 0.0f : m_segments[std::size_t(index)].time;
}

void IGeoPath2dInterpolator::getSegmentTimes(std::vector<float>& times) const
{
    // Appends to the vector without clearing it; callers pass an empty one.
    for (const Segment& s : m_segments)
        times.push_back(s.time);
}

void IGeoPath2dInterpolator::setSegmentTimes(const std::vector<float>& times)
{
    // Surplus times are ignored and segments beyond the given list keep what they had. Unlike
    // setSegmentTime, this does not rewind the walk.
    for (std::size_t i = 0; i < times.size() && i < m_segments.size(); ++i)
        m_segments[i].time = times[i];
    recomputeTotalTime();
}

bool IGeoPath2dInterpolator::hasNonLinearTimes() const
{
    // Compares the stored times with the proportional split of their own sum, not with a requested
    // duration. Lengths 30 and 10 with times 2 and 2 would be 3 and 1 if linear, so they count as
    // non-linear. The tolerance absorbs float rounding.
    const std::vector<float> linear = linearTimes(m_totalTime);
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        if (std::fabs(m_segments[i].time - linear[i]) > 1e-4f)
            return true;
    return false;
}

bool IGeoPath2dInterpolator::atEnd() const
{
    // With another end mode this stays false even when the index is past the last segment. A path
    // without segments is at its end at once in mode 0.
    return m_endMode == 0 && m_segmentIndex >= segmentCount();
}

float IGeoPath2dInterpolator::currentAngle() const
{
    if (m_segments.empty())
        return 0.0f;
    // A finished walk has an index equal to the segment count; clamping makes it keep the angle of
    // the last segment.
    const int i = std::min(m_segmentIndex, segmentCount() - 1);
    return m_segments[std::size_t(std::max(i, 0))].angle;
}

bool IGeoPath2dInterpolator::advance(float dt, std::vector<FloatPoint>& points, bool& cycled, bool collect)
{
    // Returning here leaves cycled and points as the caller set them.
    if (!m_path)
        return false;
    cycled = false;
    // Time and segment start time both keep growing across loops, so time left over at a wrap
    // carries into the next round. In mode 1 with times 0, 3 and 1, reaching 5 seconds wraps with
    // a start time of 4, passes segment 0 and lands one third into segment 1.
    m_time += dt;
    const FloatPoint before = m_segmentStart;
    const int n = segmentCount();
    bool wrapped = false;
    // The test is >= so that a segment without time is passed even when dt is 0. That is how a
    // zero step from the start gets over a timeless segment 0 to the first path point.
    while (m_segmentIndex < n && m_time >= m_segmentStartTime + m_segments[std::size_t(m_segmentIndex)].time) {
        m_segmentStartTime += m_segments[std::size_t(m_segmentIndex)].time;
        if (!m_cursor.atEnd()) {
            // Adds the finished operation to m_segmentStart, which from here on is the start of
            // the next segment.
            m_cursor.advance(m_segmentStart);
            if (collect)
                points.push_back(m_segmentStart);
        }
        ++m_segmentIndex;
        m_cursor.next();
        if (m_segmentIndex == n) {
            if (m_endMode == 0) {
                // With collect the end point was appended above when the operation was passed;
                // without it, it must be added here or the caller would get no final position.
                if (!collect)
                    points.push_back(m_segmentStart);
                if (!points.empty())
                    m_lastPoint = points.back();
                return false;
            }
            // An end mode other than 0 and 1 leaves the index at the count: cycled is reported,
            // the loop ends and later calls produce no point.
            if (m_endMode == 1) {
                // A loop without time would wrap for ever: once per call.
                if (wrapped && m_totalTime <= 0.0f)
                    break;
                wrapped = true;
                m_segmentIndex = 0;
                m_cursor.rewind();
            }
            cycled = true;
        }
        if (m_stopAtPathPoint) {
            // Drops the time beyond the path point, so the walk rests exactly on it and passes at
            // most one segment per call.
            m_time = m_segmentStartTime;
            break;
        }
        // A zero step passes at most one segment, so a run of segments without time is not skipped
        // in one go.
        if (dt == 0.0f || m_segmentIndex > n - 1)
            break;
    }
    // A Move is a jump, so there is nothing between its ends to interpolate.
    if (!m_cursor.atEnd() && m_cursor.op() != PathOp::Move) {
        const float segmentTime = m_segmentIndex < n ? m_segments[std::size_t(m_segmentIndex)].time : 0.0f;
        // A segment with practically no time would divide by zero; it holds its start point
        // instead.
        const float fraction = segmentTime <= 1e-6f ? 0.0f : (m_time - m_segmentStartTime) / segmentTime;
        // Starts at zero so that it receives just the displacement of the current operation, which
        // is then scaled by the fraction and added to the segment start.
        FloatPoint step;
        m_cursor.advance(step);
        points.push_back({m_segmentStart.x + step.x * fraction, m_segmentStart.y + step.y * fraction});
        m_lastTime = m_time;
    }
    if (!points.empty())
        m_lastPoint = points.back();
    if (!(m_segmentStart == before))
        m_previousSegmentStart = before;
    return true;
}

void IGeoPath2dInterpolator::advanceRelative(float dt, float& dx, float& dy)
{
    // Must be read before advance, which overwrites m_lastPoint. If no point is produced, the
    // movement is zero.
    const FloatPoint from = m_lastPoint;
    std::vector<FloatPoint> points;
    bool cycled = false;
    (void)advance(dt, points, cycled, false);
    const FloatPoint to = points.empty() ? from : points.back();
    dx = to.x - from.x;
    dy = to.y - from.y;
}

void IGeoPath2dInterpolator::Write(Storage& storage) const
{
    storage.writeCompactInt(segmentCount());
    for (const Segment& s : m_segments)
        storage << s.time;
}

void IGeoPath2dInterpolator::Read(Storage& storage)
{
    // The count is checked for sign and against the stored data before it sizes the vector, so a
    // damaged file cannot ask for a huge allocation.
    const std::int32_t count = storage.readCompactInt();
    if (count < 0)
        throw IException(AssetError::CorruptFile, "segtimes: a negative count");
    checkStoredCount(storage, std::uint64_t(count), 4, "segtimes");
    std::vector<float> times(std::size_t(count), 0.0f);
    for (float& t : times)
        storage >> t;
    setSegmentTimes(times);
}

// --- Path factory.

IFactoryPath2d::IFactoryPath2d()
{
    // The interpolator points into this object's own m_path, which is why the copy constructor has
    // to bind it anew.
    m_interpolator.setPath(&m_path);
}

IFactoryPath2d::IFactoryPath2d(const IFactoryPath2d& other) : AFactory(other), m_path(other.m_path)
{
    // Assignment brings over the end mode and stop flag, but also the pointer to the other
    // object's path. setPath then binds it to this copy's path, which clears the times, so they
    // are fetched from the source and restored last. The copy starts rewound.
    m_interpolator = other.m_interpolator;
    std::vector<float> times;
    other.m_interpolator.getSegmentTimes(times);
    m_interpolator.setPath(&m_path);
    m_interpolator.setSegmentTimes(times);
}

void IFactoryPath2d::Write(Storage& storage) const
{
    AFactory::Write(storage);
    m_path.write(storage);
    // Times that follow from the lengths are not stored; Read recreates them from the duration.
    const bool nonLinear = m_interpolator.hasNonLinearTimes();
    storage.writeBool(nonLinear);
    if (nonLinear)
        m_interpolator.Write(storage);
}

void IFactoryPath2d::Read(Storage& storage, std::uint32_t version)
{
    AFactory::Read(storage, version);
    if (!m_path.read(storage, version))
        throw IException(AssetError::CorruptFile, "path factory: a damaged point list");
    // The segments must exist before times are applied, because setSegmentTimes ignores entries
    // without a segment.
    m_interpolator.setPath(&m_path);
    if (storage.readByte() == 1)
        m_interpolator.Read(storage);
    else
        m_interpolator.setLinearDuration(m_duration);
    // Passes the end action just loaded on to the interpolator, which keeps its own copy as the
    // end mode.
    setEndAction(m_endAction);
}

void IFactoryPath2d::setEndAction(std::int32_t action)
{
    AFactory::setEndAction(action);
    m_interpolator.setEndMode(action);
}

void IFactoryPath2d::setDuration(float seconds)
{
    AFactory::setDuration(seconds);
    // Replaces times set for single segments with a proportional split, and rewinds the walk.
    m_interpolator.setLinearDuration(seconds);
}

bool IFactoryPath2d::evaluate(float dt, bool& cycled)
{
    // The position is thrown away, but the walk still moves on by dt.
    FloatPoint ignored;
    evaluatePoint(dt, ignored, cycled);
    return m_interpolator.atEnd();
}

void IFactoryPath2d::evaluatePoint(float dt, FloatPoint& point, bool& cycled)
{
    std::vector<FloatPoint> points;
    (void)m_interpolator.advance(dt, points, cycled, false);
    // Without collect, advance appends at most one point: the interpolated one or the end point.
    if (!points.empty())
        point = points.front();
}

void IFactoryPath2d::setPath(const GeoPath2d& path)
{
    m_path = path;
    // Needed although the address of m_path has not changed: the segments still describe the old
    // operations.
    m_interpolator.setPath(&m_path);
    m_interpolator.setLinearDuration(m_duration);
}

bool IFactoryPath2d::getPathPoint(int index, FloatPoint& point, float& seconds) const
{
    std::vector<FloatPoint> points;
    // Point and segment share one index, so the time returned is the one spent on reaching this
    // point.
    m_path.toPoints(points, true);
    if (index < 0 || index >= static_cast<int>(points.size()))
        return false;
    point = points[std::size_t(index)];
    seconds = m_interpolator.getSegmentTime(index);
    return true;
}

void IFactoryPath2d::rebuildPath(const std::vector<FloatPoint>& points)
{
    // Saved first because setPath recreates the segments with zero times. The lengths are measured
    // again, but the times stay, so moving a point changes the speed on the segments next to it
    // rather than the duration.
    std::vector<float> times;
    m_interpolator.getSegmentTimes(times);
    GeoPath2d rebuilt;
    rebuilt.fromPoints(points, true);
    m_path = rebuilt;
    m_interpolator.setPath(&m_path);
    m_interpolator.setSegmentTimes(times);
}

void IFactoryPath2d::setPathPoint(int index, FloatPoint point)
{
    std::vector<FloatPoint> points;
    m_path.toPoints(points, true);
    if (index < 0 || index >= static_cast<int>(points.size()))
        return;
    points[std::size_t(index)] = point;
    rebuildPath(points);
}

void IFactoryPath2d::setPathPointAndTime(int index, FloatPoint point, float seconds)
{
    std::vector<FloatPoint> points;
    m_path.toPoints(points, true);
    if (index < 0 || index >= static_cast<int>(points.size()))
        return;
    // Set before rebuildPath, which saves the times and puts them back, the new one included. For
    // index 0 the time is ignored and just the point moves.
    m_interpolator.setSegmentTime(index, seconds);
    points[std::size_t(index)] = point;
    rebuildPath(points);
}

// --- Path factory node.

IFactoryPath2dNode::IFactoryPath2dNode(const char* name) : ISceneGNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished;
}

IFactoryPath2dNode::IFactoryPath2dNode(const IFactoryPath2dNode& other)
    : ISceneGNode(other), MTimebasedNode(other), m_factory(other.m_factory), m_location(other.m_location),
      m_relativeOffset(other.m_relativeOffset), m_cycleDisplacement(other.m_cycleDisplacement),
      m_jointOffset(other.m_jointOffset), m_relative(other.m_relative), m_connections(other.m_connections),
      m_command(other.m_command), m_timeScale(other.m_timeScale)
{
}

ISceneGNode* makeFactoryPath2dNode()
{
    return new IFactoryPath2dNode();
}

const ISceneGNodeClassDescription* IFactoryPath2dNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IFactoryPath2dNode);
}

void IFactoryPath2dNode::accept(IVisitor& visitor)
{
    visitor.visitFactoryPath2dNode(this);
}

double IFactoryPath2dNode::GetEndTime() const
{
    // Whole milliseconds, rounded to nearest: 0.0006 seconds gives 0.6 + 0.5 = 1.1, cut to 1. The
    // time scale is not applied.
    return std::trunc(double(m_factory.interpolator().totalTime()) * 1000.0 + 0.5);
}

void IFactoryPath2dNode::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage.writeBool(m_relative);
    m_factory.Write(storage);
    writeConnSpecList(file, storage, m_connections.specs());
    // Index 0 stands for no command, which Read relies on. The text must have been added through
    // registerStrings beforehand. The order of the fields here is the order Read expects.
    storage.writeCompactUInt(m_command.empty() ? 0u : file.indexOfString(m_command));
    storage << m_timeScale;
}

void IFactoryPath2dNode::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    m_relative = storage.readBool();
    m_factory.Read(storage, version);
    m_connections.specs().clear();
    readConnSpecList(file, storage, m_connections.specs());
    m_connections.setDirty();
    // In older files the relative choice exists once for the node, so it is copied to the
    // connections whose source pin is a position or the angle. Other pins keep their stored flags.
    if (version < kPathConnFlagsVersion) {
        for (ConnSpec& spec : m_connections.specs()) {
            const std::string_view pin = spec.fromPin.view();
            if (pin == "Location" || pin == "X" || pin == "Y" || pin == "Angle" || pin == "KeyLocation") {
                if (m_relative)
                    spec.ioflags |= kConnRelativeFlag;
                else
                    spec.ioflags &= ~kConnRelativeFlag;
            }
        }
    }
    // Cleared first so that a node read from a file without a command does not keep an earlier
    // one.
    m_command = NameAtom();
    if (version > kPathCommandVersion) {
        const std::uint32_t index = storage.readCompactUInt();
        if (index != 0)
            m_command = file.stringAt(index);
    }
    m_timeScale = 1.0f;
    if (version >= kFactoryTimeScaleVersion)
        storage >> m_timeScale;
    // The loaded factory is rewound, so the clock has to start from zero as well.
    clearClock();
    m_clockMs = 0.0;
}

void IFactoryPath2dNode::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    registerConnSpecStrings(file, m_connections.specs());
    if (!m_command.empty())
        file.addString(m_command);
}

FloatPoint IFactoryPath2dNode::jointOffset()
{
    // Adds up the positions of the unbroken chain of joints directly above this node and stops at
    // the first parent that is not one. Joints at (10, 5) and (3, 0) give (13, 5).
    FloatPoint sum;
    for (MGroup* p = parent(); p; p = p->parent()) {
        MJoint* joint = queryJoint(p);
        if (!joint)
            break;
        sum = {sum.x + joint->position().x, sum.y + joint->position().y};
    }
    m_jointOffset = sum;
    return sum;
}

void IFactoryPath2dNode::sendCommand()
{
    if (m_command.empty())
        return;
    auto* graph = dynamic_cast<ISceneGraph*>(GetSceneGraph());
    if (!graph)
        return;
    // The node passes itself along with the command text.
    const ToolCommand command(m_command.text(), this);
    graph->HandleCommand(command);
}

void IFactoryPath2dNode::notifyPoints(int n)
{
    // The walk has already moved when this runs, so GetProperty answers with the key reached last.
    // The command is sent once per point passed, after that point's key properties.
    for (int i = 0; i < n; ++i) {
        announce(PropId::KeyIndex);
        announce(PropId::KeyLocation);
        sendCommand();
    }
    announce(PropId::PathLocation);
    announce(PropId::PathAngle);
    // Completion comes after the final location, so listeners have the end position before they
    // hear that the walk is finished. Update stops calling once the end is reached, which keeps
    // this from repeating each frame.
    if (m_factory.interpolator().atEnd()) {
        announce(PropId::Completed);
        announce(PropId::Finished);
        SignalTaskFinished(1);
    }
}

void IFactoryPath2dNode::startAt(float seconds)
{
    // Factory, clock and walked flag are reset together; UpdateTraversal works from clock
    // differences and would jump if one of them kept old progress.
    m_factory.reset();
    m_walked = false;
    resetClock();
    m_clockMs = 0.0;
    m_location = {};
    bool cycled = false;
    m_factory.evaluatePoint(seconds, m_location, cycled);
    // Relative output is measured from the point reached here. A start at (100, 50) gives an
    // offset of (-100, -50) and a location of (0, 0); a later path point (120, 50) is then
    // reported as (20, 0). Absolute output adds the joint chain instead.
    if (m_relative) {
        m_relativeOffset = {-m_location.x, -m_location.y};
        m_location = {};
    } else {
        const FloatPoint j = jointOffset();
        m_location = {m_location.x + j.x, m_location.y + j.y};
    }
    notifyPoints(1);
}

void IFactoryPath2dNode::UpdateTraversal(double ms)
{
    // Taken before the clock moves, because the walk advances by the difference. The lower bound
    // keeps a negative reading from stretching the first step.
    const double previous = std::max(0.0, getElapsedSeconds());
    const bool justStarted = advanceScaledClock(*this, m_clockMs, ms, m_timeScale);
    const double elapsed = getElapsedSeconds();
    // Once walked, a frame in which the clock stood still has nothing to report. The first call
    // gets past this test, but below it still needs either elapsed time or a clock that has just
    // started.
    if (m_walked && elapsed == previous)
        return;
    m_walked = true;
    IGeoPath2dInterpolator& walk = m_factory.interpolator();
    const int rememberedIndex = walk.segmentIndex();
    if (elapsed - previous == 0.0 && !justStarted)
        return;
    std::vector<FloatPoint> points;
    bool cycled = false;
    (void)walk.advance(static_cast<float>(elapsed - previous), points, cycled, true);
    // Shifts the offset by one whole path per reported cycle, so relative output goes on from
    // where the last round ended instead of jumping back.
    if (cycled && m_relative)
        m_relativeOffset = {m_relativeOffset.x + m_cycleDisplacement.x, m_relativeOffset.y + m_cycleDisplacement.y};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const FloatPoint p = points[i];
        if (m_relative) {
            m_location = {p.x + m_relativeOffset.x, p.y + m_relativeOffset.y};
        } else {
            // Looked up for each point, so a joint that listeners move in between is taken into
            // account.
            const FloatPoint j = jointOffset();
            m_location = {p.x + j.x, p.y + j.y};
        }
        // Points before the last are announced here; the last one is left to notifyPoints, so it
        // is not announced twice.
        if (i + 1 < points.size()) {
            announce(PropId::PathLocation);
            announce(PropId::PathAngle);
        }
    }
    // A relative location still at the origin means no movement to report, so neither properties
    // nor completion are sent.
    if (!(m_relative && m_location == FloatPoint())) {
        const int index = walk.segmentIndex();
        int passed = index - rememberedIndex;
        // A smaller index means the walk wrapped. The extra 1 is taken off because operation 0
        // leads back to the start and is not counted as a further point. With 4 operations, going
        // from index 3 to 1 gives 1 + 4 - 3 - 1 = 1.
        if (index < rememberedIndex)
            passed = index + static_cast<int>(m_factory.path().ops().size()) - rememberedIndex - 1;
        notifyPoints(std::max(passed, 0));
    }
}

void IFactoryPath2dNode::Update(UpdateFrame& frame)
{
    // Without a command or a listener nobody would receive the result, so the clock is not
    // advanced either.
    if ((m_command.empty() && !factoryHasListeners(*this, m_connections)) || m_state == Paused ||
        m_factory.interpolator().atEnd())
        return;
    UpdateTraversal(frame.simulationStep);
}

bool IFactoryPath2dNode::onActiveTraversal(bool active)
{
    if (active) {
        const bool result = ISceneGNode::onActiveTraversal(true);
        // Registered before startAt, since a path that ends at once signals its completion from
        // there. The connections are also made first, so that they get the starting location.
        if (isSendOnFinished())
            sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        m_connections.connect(*this);
        resetClock();
        m_clockMs = 0.0;
        startAt(0.0f);
        // A repeating relative walk needs to know how far one round leads. A copy set to stop at
        // its end is run through the full duration, which leaves the real walk untouched. With a
        // start of (100, 50) and an end of (160, 50) the displacement is (60, 0). It needs the
        // offset that startAt has just set.
        if (m_relative && m_factory.getEndAction() != FactoryEnd::Stop) {
            IFactoryPath2d once(m_factory);
            once.setEndAction(FactoryEnd::Stop);
            once.reset();
            FloatPoint end;
            bool cycled = false;
            once.evaluatePoint(once.getDuration(), end, cycled);
            m_cycleDisplacement = {end.x + m_relativeOffset.x, end.y + m_relativeOffset.y};
        }
        // A path without time is stepped once here rather than waiting for the first frame.
        if (m_factory.interpolator().totalTime() == 0.0f)
            UpdateTraversal(0.0);
        return result;
    }
    const bool ended = m_factory.interpolator().atEnd();
    if (isSendOnFinished() && !ended)
        sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
    // Hands over the remaining time plus one millisecond of margin for rounding: 4 seconds in
    // total with 1.5 elapsed gives 2501 ms. This must happen before the disconnect below, or
    // listeners would miss the location.
    if (!ended && (m_baseflags & kFinishOnAbortFlag) && m_factory.getEndAction() == FactoryEnd::Stop)
        UpdateTraversal((double(m_factory.interpolator().totalTime()) - getElapsedSeconds() + 0.001) * 1000.0);
    m_connections.disconnect();
    return ISceneGNode::onActiveTraversal(false);
}

int IFactoryPath2dNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    const IGeoPath2dInterpolator& walk = m_factory.interpolator();
    FloatPoint key = walk.segmentStart();
    if (m_relative)
        key = {key.x + m_relativeOffset.x, key.y + m_relativeOffset.y};
    // A null descriptor is treated as id 0 and falls through to the base class.
    switch (d ? d->id() : 0) {
    case PropId::Finished:
    case PropId::Completed:
        return values.addOne(d, IVariant(walk.atEnd()));
    case PropId::Command:
        return values.addOne(d, IVariant(m_command.text()));
    case PropId::PathLocation:
        values.add(d, IVariant(m_location.x));
        // A point takes two entries: x under the requested descriptor and y under the continuation
        // descriptor, hence the return value of 2.
        values.add(continuationDescriptor(), IVariant(m_location.y));
        return 2;
    case PropId::PathX:
        return values.addOne(d, IVariant(m_location.x));
    case PropId::PathY:
        return values.addOne(d, IVariant(m_location.y));
    case PropId::PathAngle:
        return values.addOne(d, IVariant(walk.currentAngle()));
    case PropId::DurationSecs:
        // The sum of the segment times, so it reflects times set one by one.
        return values.addOne(d, IVariant(walk.totalTime()));
    case PropId::EndAction:
        return values.addOne(d, IVariant(m_factory.getEndAction()));
    case PropId::KeyIndex:
        // The walk's index names the segment under way, so the last point reached is one lower;
        // before the first step it is held at 0.
        return values.addOne(d, IVariant(std::max(walk.segmentIndex() - 1, 0)));
    case PropId::KeyLocation:
        values.add(d, IVariant(key.x));
        values.add(continuationDescriptor(), IVariant(key.y));
        return 2;
    case PropId::KeyLocationX:
        return values.addOne(d, IVariant(key.x));
    case PropId::KeyLocationY:
        return values.addOne(d, IVariant(key.y));
    case PropId::OutputRelativeValues:
        return values.addOne(d, IVariant(m_relative));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::TimeScale:
        return values.addOne(d, IVariant(m_timeScale));
    case PropId::FinishOnAbort:
        return values.addOne(d, IVariant((m_baseflags & kFinishOnAbortFlag) != 0));
    case PropId::InitialConnections:
        return values.addOne(d, IVariant(m_connections.valueBlob()));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

int IFactoryPath2dNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    // The base class goes first. The return value is the number of entries consumed; on 0 this
    // method leaves the cursor where it was, so the caller can tell that nothing was taken.
    if (const int n = ISceneGNode::SetProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Bound before the cases move the cursor, which they do before using the value.
    const IVariant& value = cursor->value;
    const auto flag = [&](std::uint16_t bit) {
        if (value.toBool())
            m_baseflags |= bit;
        else
            m_baseflags &= static_cast<std::uint16_t>(~bit);
    };
    switch (cursor->descriptor->id()) {
    case PropId::Command:
        ++cursor;
        setCommand(value.toString());
        return 1;
    case PropId::DurationSecs:
        ++cursor;
        // setDuration rewinds the walk, so the clock must go back to zero with it.
        resetClock();
        m_clockMs = 0.0;
        m_factory.setDuration(value.toFloat());
        return 1;
    case PropId::InitialConnections:
        ++cursor;
        m_connections.replaceFromValue(*this, value, true);
        return 1;
    case PropId::EndAction:
        ++cursor;
        m_factory.setEndAction(value.toInt());
        return 1;
    case PropId::PathPoint: {
        // Takes three entries, index, x and y, or four if the next one is a segment time. Entries
        // 2, 30, 40 and a segment time of 1.5 move point 2 to (30, 40) and give its segment 1.5
        // seconds. With fewer than three nothing is consumed.
        const auto available = std::distance(cursor, end);
        if (available < 3)
            return 0;
        const int index = value.toInt();
        const FloatPoint p{(cursor + 1)->value.toFloat(), (cursor + 2)->value.toFloat()};
        if (available >= 4 && (cursor + 3)->descriptor && (cursor + 3)->descriptor->id() == PropId::SegmentTime) {
            m_factory.setPathPointAndTime(index, p, (cursor + 3)->value.toFloat());
            cursor += 4;
            return 4;
        }
        m_factory.setPathPoint(index, p);
        cursor += 3;
        return 3;
    }
    case PropId::OutputRelativeValues:
        ++cursor;
        m_relative = value.toBool();
        return 1;
    case PropId::SendOnFinished:
        ++cursor;
        flag(BaseFlag::SendOnFinished);
        return 1;
    case PropId::TimeScale: {
        ++cursor;
        const float scale = value.toFloat();
        // Announced just on a real change, so a connection that feeds the same scale back does not
        // cause endless notifications.
        if (scale != m_timeScale) {
            m_timeScale = scale;
            announce(PropId::TimeScale);
        }
        return 1;
    }
    case PropId::FinishOnAbort:
        ++cursor;
        flag(kFinishOnAbortFlag);
        return 1;
    default:
        return 0;
    }
}

bool IFactoryPath2dNode::GetPropertiesByName(VDictionary& values, bool all)
{
    // This class's own properties are handled first, then the base class adds its part and
    // supplies the result.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IFactoryPath2dNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
