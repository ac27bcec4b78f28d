// The schedule built from entry points in their stored form (gzip-compressed streams,
// as the super cache keeps them), and a local definition file added to it as the
// login options -i and -s ask.
#include "SupervisorTestSupport.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <fstream>

using namespace SupervisorTest;

namespace {

// Builds a start node, with a follower if one is given, and returns the graph in the compressed
// form that the entry points are stored in. A null follower gives a start node that leads nowhere.
std::vector<std::uint8_t> packedJoin(const char* name, const CountedPointer<AGNode>& follower)
{
    auto start = makeCounted<IJoinNode>(IJoinNode::Start);
    start->SetName(name);
    if (follower)
        start->AddFollower(follower);
    return storeAGGraphCompressed(start);
}

// The names come in the order in which the start points are iterated, and the tests compare them
// as an exact list. The schedule must exist, since it is not checked here.
std::vector<std::string> startNames(CSupervisor& sup)
{
    std::vector<std::string> names;
    for (const auto& [name, node] : sup.GetSchedule()->GetGraphDefinition()->GetStartPoints())
        names.push_back(name.std());
    return names;
}

class ScheduleFromStreams : public SupervisorFixture {};
class LocalCurriculum : public SupervisorFixture {};

} // namespace

// Two stored entry points go through Load, which answers 5 when the schedule was built. The start
// points must carry the names from the streams, and the nodes behind them must have survived the
// way there and back.
TEST_F(ScheduleFromStreams, EachEntryPointBecomesAStartPoint)
{
    auto activityNode = makeActivity("Intro");
    activityNode->AddFollower(makeJoin(IJoinNode::Stop));
    entryPoints.entries = {{11, packedJoin("First", activityNode)}, {12, packedJoin("Second", nullptr)}};
    auto sup = supervisor();
    ASSERT_EQ(sup->Load(), 5);
    EXPECT_EQ(startNames(*sup), (std::vector<std::string>{"First", "Second"}));
    const auto first = sup->GetSchedule()->GetGraphDefinition()->GetStartPoints().at("First");
    const auto follower = static_cast<IJoinNode&>(*first).GetFollower();
    // Fatal, because the lines below use the follower without a further check.
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->GetName(), "Intro");
    // The graph's user has to be set on nodes behind the start node as well, not only on the root.
    EXPECT_EQ(follower->GetUserOid(), kGraphUser);
    ASSERT_TRUE(static_cast<IActivity&>(*follower).GetActivityDefinition());
    EXPECT_EQ(static_cast<IActivity&>(*follower).GetActivityDefinition()->GetName(), "Intro");
}

// One entry point that cannot be streamed fails the whole load with 7, even beside a good one, and
// leaves no partial schedule.
TEST_F(ScheduleFromStreams, EntryPointsThatDoNotStreamGiveSeven)
{
    auto lone = makeActivity("Alone");
    // A stream that is sound in itself and fails only by the type of its root, unlike the others,
    // which end in an exception that is caught and logged.
    const std::vector<std::uint8_t> notJoin = storeAGGraphCompressed(lone);
    const std::vector<std::uint8_t> plain = storeAGGraph(makeJoin(IJoinNode::Start, "Plain"));
    std::vector<std::uint8_t> cut = packedJoin("Cut", nullptr);
    // Half of the compressed bytes are left, so the beginning still looks right and the error
    // comes up only while unpacking.
    cut.resize(cut.size() / 2);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* logged;
    } cases[] = {
        {"a root that is no join node", notJoin,
         "Expected an IJoinNode, did not get it after streaming entry point 31"},
        {"not compressed", plain, "Caught "},
        {"cut short", cut, "Caught "},
        {"no stream at all", {}, "Caught "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entry point 30 is sound and comes first, so the failure of 31 happens when part of the
        // work is already done.
        entryPoints.entries = {{30, packedJoin("Fine", nullptr)}, {31, c.bytes}};
        TWTest::LogCapture log;
        auto sup = supervisor();
        EXPECT_EQ(sup->Load(), 7);
        EXPECT_FALSE(sup->GetSchedule());
        EXPECT_TRUE(log->contains("Error creating schedule from binary versions:\n"));
        EXPECT_TRUE(log->contains(c.logged));
        // The factory is shared by the whole process, so ids left by a stream that broke off could
        // disturb the next one.
        EXPECT_TRUE(AGNodeFactory::instance().GetThreadIdMap().empty());
        // The same user is loaded again in the next round, so the supervisor made for it is taken
        // out of the static map first.
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(LocalCurriculum, AddsTheFileBehindAStartNode)
{
    TWTest::TempFolder folder("tw-local-");
    const std::string path = folder / "local.ini";
    // The section main leads to Def, whose start point Go has the follower A with the definition
    // AD. Broken has a name but no start points, for the case of a definition with problems.
    std::ofstream(path) << "[main]\ntype = AG\nname = Course\ndefinition = Def\n"
                           "[Def]\nname = Course definition\nstartPoints = Go\n"
                           "[Go]\ntype = start\nname = Go\nfollower = A\n"
                           "[A]\ntype = Activity\nname = A\ndefinition = AD\n"
                           "[AD]\nname = A\naction = null\nnull = n\n"
                           "[Broken]\nname = no start points\n";
    // Without a section the node of main is added under its own name, Course. With one, the start
    // point takes the section's name and the new graph behind it has an empty name. The start
    // point "main" belongs to the schedule loaded beforehand and must stay in every case.
    const struct {
        const char* name;
        std::string file;
        const char* section;
        bool added;
        std::vector<std::string> startPoints;
        // Null where nothing is added; it is read only in the branch for added graphs, as a string
        // cannot be compared with a null pointer.
        const char* graphName; // of the node behind the new start node
    } cases[] = {
        {"no section: the node of main", path, "", true, {"Course", "main"}, "Course"},
        {"a section: its definition under a new graph", path, "Def", true, {"Def", "main"}, ""},
        {"a definition with problems still loads", path, "Broken", true, {"Broken", "main"}, ""},
        {"a section that is no definition", path, "Nowhere", false, {"main"}, nullptr},
        {"no such file", folder / "absent.ini", "", false, {"main"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        auto sup = loadedWith(activity("First"));
        EXPECT_EQ(sup->AddLocalCurriculum(c.file, c.section), c.added);
        EXPECT_EQ(startNames(*sup), c.startPoints);
        if (c.added) {
            // Relies on the added name standing first in the expected list, as Course does before
            // main.
            const auto start = sup->GetSchedule()->GetGraphDefinition()->GetStartPoints().at(c.startPoints.front());
            // The type is checked before the static casts below, which would not notice a wrong
            // one.
            ASSERT_EQ(start->GetTypeName(), "start");
            const auto graph = static_cast<IJoinNode&>(*start).GetFollower();
            ASSERT_TRUE(graph && graph->IsGraph());
            EXPECT_EQ(graph->GetName(), c.graphName);
            EXPECT_TRUE(static_cast<IActivityGraph&>(*graph).GetGraphDefinition());
            EXPECT_EQ(graph->GetUserOid(), kGraphUser);
        } else {
            EXPECT_TRUE(log->contains("Nothing loaded from"));
        }
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// Walks through a graph added from a file, to show that the supervisor goes into it and that the
// data set beforehand decides the branch taken.
TEST_F(LocalCurriculum, TheWalkEntersTheAddedGraph)
{
    const std::string file = std::string(TW_TEST_DATA_DIR) + "/activity/curriculum/walk.ini";
    const struct {
        const char* name;
        const char* level;
        const char* second;
    } cases[] = {{"level 3", "3", "Main.Hard"}, {"level 1", "1", "Main.Easy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sup = supervisor();
        ASSERT_EQ(sup->Load(), 5);
        const CountedPointer<AGNode> node = AGIniParser::LoadNode(file, "Main");
        ASSERT_TRUE(node);
        ASSERT_TRUE(sup->AddCurriculumNode(node, node->GetName()));
        // The level is stored as a number and before the walk starts, since the choice after Intro
        // depends on it: 3 leads to Main.Hard and 1 to Main.Easy.
        sup->GetAGData()->setData("Progress", "level", IVariant(std::atoi(c.level)));
        std::vector<std::string> paths;
        const auto record = [&] {
            TWString path;
            sup->GetActivityPath(path);
            paths.push_back(path.std());
        };
        sup->RunDefaultActivity();
        record();
        // One path is recorded at the start and one after each of three completions, four in all;
        // the last is Main.Intro again, so the walk begins anew after Quiz.
        for (int i = 0; i < 3; ++i) {
            sup->CompleteCurrentActivity(true);
            record();
        }
        EXPECT_EQ(paths, (std::vector<std::string>{"Main.Intro", c.second, "Main.Quiz", "Main.Intro"}));
        releaseAGGraph(sup->GetSchedule());
        CSupervisor::removeFromMap(kGraphUser);
    }
}
