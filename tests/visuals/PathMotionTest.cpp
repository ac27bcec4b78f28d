// Path motion: segment times, the walk (stops, loops, zero lengths), the path
// factory's stored form and the path factory node's key points and records.
#include "VisualsDoubles.h"
#include "foundation/MemStorage.h"
#include "visuals/PathMotion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using namespace VisualsTest;

// 'M' (0, 0), 'l' (3, 0), 'l' (0, 1): lengths 3 and 1.
GeoPath2d ell()
{
    GeoPath2d p;
    p.fromPoints({{0, 0}, {3, 0}, {3, 1}}, true);
    return p;
}

// Gives one time per path element, the opening move included, so ell() yields three entries and
// the first is 0.
std::vector<float> timesOf(const IGeoPath2dInterpolator& walk)
{
    std::vector<float> times;
    walk.getSegmentTimes(times);
    return times;
}

TEST(PathInterpolator, LinearAndSetTimes)
{
    IFactoryPath2d f;
    f.setPath(ell());
    // The path is 4 long, so a duration of 4 gives each unit one second: 3 s for the first line, 1
    // s for the second.
    f.setDuration(4);
    IGeoPath2dInterpolator& walk = f.interpolator();
    EXPECT_EQ(timesOf(walk), (std::vector<float>{0, 3, 1}));
    EXPECT_EQ(walk.totalTime(), 4.0f);
    EXPECT_FALSE(walk.hasNonLinearTimes());
    MemStorage linear;
    f.Write(linear);
    EXPECT_EQ(linear.buffer().back(), '\0'); // "nltimes" 0, no times

    // Index 0 is the move, which takes no time, and -1 and 3 lie outside the three elements.
    // Setting any of them must change nothing, and reading an index outside gives 0.
    for (int index : {0, -1, 3})
        walk.setSegmentTime(index, 9);
    EXPECT_EQ(timesOf(walk), (std::vector<float>{0, 3, 1}));
    EXPECT_EQ(walk.getSegmentTime(-1), 0.0f);
    // The second line now takes 2 s instead of 1, so the total becomes 3 + 2 = 5 and no longer
    // equals the duration set above. From here the times must be stored one by one, as they can't
    // be worked out from the lengths.
    walk.setSegmentTime(2, 2.0f);
    EXPECT_TRUE(walk.hasNonLinearTimes());
    EXPECT_EQ(walk.totalTime(), 5.0f);
    MemStorage out;
    f.Write(out);
    IFactoryPath2d back;
    MemStorage in(out.buffer(), false);
    back.Read(in, RecordFormat::Current);
    EXPECT_EQ(timesOf(back.interpolator()), (std::vector<float>{0, 3, 2}));
    // The reader must take exactly the bytes the writer produced, or whatever follows in a larger
    // record would be misread.
    EXPECT_EQ(in.position(), in.size());

    // A path without length gets times of 0, not NaN.
    IFactoryPath2d still;
    GeoPath2d dot;
    dot.fromPoints({{5, 5}, {5, 5}}, true);
    still.setPath(dot);
    still.setDuration(2);
    EXPECT_EQ(timesOf(still.interpolator()), (std::vector<float>{0, 0}));
}

TEST(PathInterpolator, StoredTimesOfAnotherCountReadWhatIsStored)
{
    IFactoryPath2d f;
    f.setPath(ell());
    MemStorage out;
    // Two times are stored for a path of three elements. The third keeps its computed value: a
    // quarter of the length in the default 3 s, which is 0.75.
    out.writeCompactInt(2);
    out << 0.0f << 7.0f;
    out << 99.0f; // what follows
    MemStorage in(out.buffer(), false);
    f.interpolator().Read(in);
    EXPECT_EQ(timesOf(f.interpolator()), (std::vector<float>{0, 7, 0.75f})); // 3 s by default
    float next = 0;
    in >> next;
    // Reading the marker intact shows that only the two stored times were taken, not three to
    // match the path.
    EXPECT_EQ(next, 99.0f);

    // The count promises a million times but no data follows, so the read has to end in an
    // exception.
    MemStorage huge;
    huge.writeCompactInt(1000000);
    MemStorage hugeIn(huge.buffer(), false);
    EXPECT_THROW(f.interpolator().Read(hugeIn), IException);
}

TEST(PathInterpolator, WalksStopsAndLoops)
{
    // The steps run one after another on the same walk, and the expected values describe the state
    // after the last one. Index 3 is one past the last element, which is where a walk that has
    // finished stands.
    struct Case {
        const char* what;
        std::int32_t endMode;
        bool stop;
        std::vector<float> steps;
        FloatPoint last;
        int index;
        bool cycled;
        bool atEnd;
    } cases[] = {
        {"half way along the first line", 0, false, {0, 1.5f}, {1.5f, 0}, 1, false, false},
        {"past the corner", 0, false, {0, 3.5f}, {3, 0.5f}, 2, false, false},
        {"to the end", 0, false, {0, 10}, {3, 1}, 3, false, true},
        {"a large step stops at the next point", 0, true, {0, 3.9f}, {3, 0}, 2, false, false},
        {"looping starts over", 1, false, {0, 4.5f}, {0.5f, 0}, 1, true, false},
        {"end mode 2 reports a cycle and stays", 2, false, {0, 4.5f}, {3, 1}, 3, true, false},
    };
    // With the 4 s duration, 3.5 s uses up the 3 s line and half of the 1 s line, giving (3, 0.5).
    // When looping, 4.5 s leaves 0.5 s for the next round, giving (0.5, 0).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IFactoryPath2d f;
        f.setPath(ell());
        f.setDuration(4);
        f.setEndAction(c.endMode);
        IGeoPath2dInterpolator& walk = f.interpolator();
        walk.setStopAtPathPoint(c.stop);
        bool cycled = false;
        std::vector<FloatPoint> points;
        for (float dt : c.steps) {
            // Emptied before each step so that the check below sees only what the last step
            // produced.
            points.clear();
            (void)walk.advance(dt, points, cycled, false);
        }
        // Staying at the end produces no further point.
        const FloatPoint last = points.empty() ? walk.segmentStart() : points.back();
        EXPECT_NEAR(last.x, c.last.x, 1e-5);
        EXPECT_NEAR(last.y, c.last.y, 1e-5);
        EXPECT_EQ(walk.segmentIndex(), c.index);
        EXPECT_EQ(cycled, c.cycled);
        EXPECT_EQ(walk.atEnd(), c.atEnd);
    }

    // A loop without time wraps once per step instead of for ever.
    IFactoryPath2d zero;
    zero.setPath(ell());
    // With no duration no segment uses up any of the step, so a loop that waits for the time to
    // run out would not end. The walk must report the cycle and return with few points.
    zero.setDuration(0);
    zero.setEndAction(1);
    std::vector<FloatPoint> points;
    bool cycled = false;
    EXPECT_TRUE(zero.interpolator().advance(1, points, cycled, true));
    EXPECT_TRUE(cycled);
    EXPECT_LT(points.size(), 10u);
}

TEST(PathInterpolator, CollectingAStepPastTwoPointsGivesBoth)
{
    IFactoryPath2d f;
    f.setPath(ell());
    f.setDuration(4);
    std::vector<FloatPoint> points;
    bool cycled = false;
    (void)f.interpolator().advance(0, points, cycled, true);
    // Drops what the step of 0 gave at the start, so that the comparison holds only the points
    // passed by the 4 s step.
    points.clear();
    (void)f.interpolator().advance(4, points, cycled, true);
    EXPECT_EQ(points, (std::vector<FloatPoint>{{3, 0}, {3, 1}}));
}

// --- The node.

IFactoryPath2dNode* mover()
{
    // The node is allocated here and not released by this function; the tests hand it to an
    // Announcements right away.
    auto* node = new IFactoryPath2dNode("Mover");
    node->factory().setPath(ell());
    node->factory().setDuration(4);
    return node;
}

int count(const std::vector<std::string>& names, const char* name)
{
    return static_cast<int>(std::count(names.begin(), names.end(), std::string(name)));
}

TEST(PathFactoryNode, PassingTwoPointsAnnouncesBothAndNothingMovesWithoutListeners)
{
    auto* node = mover();
    node->setCommand(TWString("ding"));
    Announcements parent(node);
    EXPECT_EQ(node->location(), (FloatPoint{0, 0}));
    node->UpdateTraversal(0);
    // Forgets the announcements of the starting step, so that the counts below belong to the one
    // long step.
    parent.names.clear();
    // 5000 ms is longer than the 4 s path, so a single step passes both (3, 0) and (3, 1). Each
    // point is announced separately, but the end only once, and KeyIndex is left at 2, the last
    // point.
    node->UpdateTraversal(5000);
    EXPECT_EQ(count(parent.names, "KeyIndex"), 2);
    EXPECT_EQ(count(parent.names, "KeyLocation"), 2);
    EXPECT_EQ(count(parent.names, "Finished"), 1);
    EXPECT_EQ(node->location(), (FloatPoint{3, 1}));
    PropertyValueList key;
    node->GetProperty(prop(PropId::KeyIndex), key);
    EXPECT_EQ(key[0].value.toInt(), 2);

    auto* quiet = mover();
    Announcements other(quiet);
    UpdateFrame frame;
    frame.simulationStep = 1000;
    // This node has neither a command nor connections, so Update leaves it at the start even over
    // two frames.
    quiet->Update(frame);
    quiet->Update(frame);
    EXPECT_EQ(quiet->location(), (FloatPoint{0, 0}));
}

TEST(PathFactoryNode, RelativeOutputStartsAtZero)
{
    auto* node = mover();
    node->setRelativeOutput(true);
    node->factory().path();
    GeoPath2d shifted = ell();
    // The path now starts at (10, 20). Relative output subtracts that start, so 1.5 s along the
    // first line gives (1.5, 0) and not (11.5, 20).
    shifted.offset(10, 20);
    node->factory().setPath(shifted);
    node->factory().setDuration(4);
    Announcements parent(node);
    EXPECT_EQ(node->location(), (FloatPoint{0, 0}));
    node->UpdateTraversal(0);
    node->UpdateTraversal(1500);
    EXPECT_EQ(node->location(), (FloatPoint{1.5f, 0}));
}

// Node records with a string table.
class TableFile : public PlainRecordFile {
public:
    // The order of the names is the index used in the records, so writer and reader must be given
    // the same list.
    TableFile(std::uint32_t version, std::vector<const char*> names) : PlainRecordFile(version)
    {
        for (const char* n : names)
            m_table.push_back(NameAtomTable::intern(n));
    }
    // A name that is not in the table gets index 0, the same as the first entry. The test below
    // therefore keeps the empty name there.
    std::uint32_t indexOfString(NameAtom name) const override
    {
        const auto at = std::find(m_table.begin(), m_table.end(), name);
        return at == m_table.end() ? 0 : static_cast<std::uint32_t>(at - m_table.begin());
    }
    // An index past the end falls back to entry 0, so the table must hold at least one name.
    NameAtom stringAt(std::uint32_t index) const override { return m_table[index < m_table.size() ? index : 0]; }

private:
    std::vector<NameAtom> m_table;
};

TEST(PathFactoryNode, StoredFormsByVersion)
{
    const std::vector<const char*> names{"", "Location", "/a", "/b", "ding"};
    IFactoryPath2dNode a("a");
    a.factory().setPath(ell());
    a.factory().setDuration(4);
    a.setRelativeOutput(true);
    a.setCommand(TWString("ding"));
    a.connections().specs().push_back(
        ConnSpec(TWString("/a"), TWString("Location"), TWString("/b"), TWString("Location")));
    const auto write = [&](IFactoryPath2dNode& node) {
        TableFile writing(RecordFormat::Current, names);
        MemStorage out;
        node.Write(writing, out);
        return out.buffer();
    };
    // Two numbers at the head of the record are taken before the node reads the rest. The position
    // check then shows whether the bytes fit the version: a field too many or too few leaves the
    // reader off the end.
    const auto read = [&](const std::string& bytes, std::uint32_t version) {
        auto node = std::make_unique<IFactoryPath2dNode>("b");
        MemStorage in(bytes, false);
        in.readCompactUInt();
        in.readCompactUInt();
        TableFile reading(version, names);
        node->Read(reading, in);
        EXPECT_EQ(in.position(), in.size()) << std::hex << version;
        return node;
    };
    auto current = read(write(a), RecordFormat::Current);
    EXPECT_TRUE(current->relativeOutput());
    // In the current form the relative setting stays with the node, and the connection comes back
    // without the flag.
    EXPECT_EQ(current->connections().specs().at(0).ioflags & kConnRelativeFlag, 0u);
    EXPECT_EQ(current->command().text(), TWString("ding"));
    EXPECT_EQ(timesOf(current->factory().interpolator()), (std::vector<float>{0, 3, 1}));
    EXPECT_EQ(current->GetEndTime(), 4000.0);

    // Older files: an empty path reads alike in both path forms (two zero counts,
    // then the bounds); the record ends with "nltimes", the connections, the
    // command index and the time scale.
    IFactoryPath2dNode plain("p");
    plain.setRelativeOutput(true);
    const std::string base = write(plain);
    // The cuts below count bytes from the end, so this makes sure of the layout first: three
    // one-byte zeros, then four bytes of time scale.
    ASSERT_EQ(base.substr(base.size() - 7, 3), std::string(3, '\0'));
    auto noScale = read(base.substr(0, base.size() - 4), 0x90023);
    EXPECT_EQ(noScale->timeScale(), 1.0f);

    MemStorage conn; // one record in the older form: four names and a flag byte
    conn.writeCompactInt(1);
    for (std::uint32_t i : {2u, 1u, 3u, 1u})
        conn.writeCompactUInt(i);
    conn.writeByte(0);
    std::string older = base.substr(0, base.size() - 4);
    // With the time scale gone, the connection count is the last byte but one. It is replaced by
    // the whole older list, and the command index stays behind it.
    older.replace(older.size() - 2, 1, conn.buffer());
    older.erase(6, 1); // no dynamic variable count before 0x90015
    auto flagged = read(older, 0x90011);
    ASSERT_EQ(flagged->connections().specs().size(), 1u);
    // The flag byte written above was 0, so the relative flag was added while reading and not
    // copied from that byte.
    EXPECT_EQ(flagged->connections().specs()[0].ioflags & kConnRelativeFlag, kConnRelativeFlag);

    std::string oldest = base.substr(0, base.size() - 5); // no command index, no time scale
    MemStorage intBounds;
    for (int i = 0; i < 4; ++i)
        intBounds.writeCompactInt(0);
    // The record now ends with "nltimes" and the connection count, one byte each. The 16 bytes
    // before them are the bounds as four floats, which this oldest form holds as four compact
    // integers instead.
    oldest.replace(oldest.size() - 2 - 16, 16, intBounds.buffer());
    oldest.erase(6, 1);
    auto noCommand = read(oldest, 0x80004);
    EXPECT_TRUE(noCommand->command().empty());
}

} // namespace
