// The Supervisor service client carrying real activity graphs through the activity
// graph codec, against a servant of the test's own on 127.0.0.1: "getCurriculum",
// "publishCurriculum" and getSchedule's entry points.
#include "GraphFileSupport.h"
#include "activity/AGGraphCodec.h"
#include "activity/AGGraphDump.h"
#include "foundation/ScopedInstall.h"
#include "net/ConnectionManager.h"
#include "support/LoopbackListener.h"
#include "net/Interface.h"
#include "net/NetApp.h"
#include "services/IResSuper.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace TW;
using namespace GraphFileTest;

namespace {

// Loads the graph from math.ini anew at each call, so the servant and the test compare two
// separately loaded graphs. The caller gives the graph back with releaseAGGraph once it has
// streamed or dumped it.
CountedPointer<AGNode> curriculumGraph()
{
    return AGIniParser::LoadNode(std::string(TW_TEST_DATA_DIR) + "/activity/curriculum/math.ini", "Math");
}

// Answers the three graph commands with graphs it streams itself and keeps the dump
// of the graph published to it.
class GraphServant : public Interface {
public:
    GraphServant() : Interface("Supervisor") {}

    // Works on one Request in both directions: the arguments are read first, resetBuffer then
    // empties it, and the reply is written into the same object. Reading after the reset would
    // find none of the arguments. A command other than the three returns false.
    bool handleRequest(Request* r) override
    {
        const TWString command = r->commandName();
        if (command == "getCurriculum") {
            // The id is taken off the stream but does not choose the graph: an id of 3 gets the
            // same Math graph as an id of 1.
            std::int32_t oid = 0;
            *r >> oid;
            const CountedPointer<AGNode> graph = curriculumGraph();
            r->resetBuffer();
            *r << true;
            IAGStreamRequest::streamIn(*r, graph);
            // The graph may go now, because streamIn has already written it into the reply.
            releaseAGGraph(graph);
            return true;
        }
        if (command == "getStartPoints") {
            std::vector<std::int32_t> oids;
            *r >> oids;
            std::list<AssetProjectData> records;
            std::lock_guard<std::mutex> hold(m_lock);
            // Pairs ids and entries by index and stops at the shorter list: ids {1, 2} with one
            // entry set would give one record, for id 1.
            for (std::size_t i = 0; i < oids.size() && i < m_entryPoints.size(); ++i) {
                AssetProjectData record;
                record.key = {oids[i], 1, 1};
                record.data.assign(m_entryPoints[i].begin(), m_entryPoints[i].end());
                records.push_back(record);
            }
            r->resetBuffer();
            *r << true << records;
            return true;
        }
        if (command == "publishCurriculum") {
            bool flag = false;
            *r >> flag;
            CountedPointer<AGNode> graph;
            IAGStreamRequest::streamOut(*r, graph);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // Keeps the text and not the graph, so the test can compare it after the graph has
                // been released below. A graph that arrives null becomes "(none)", which no dump
                // of the curriculum equals.
                m_published = graph ? dumpAGGraph(graph).std() : std::string("(none)");
            }
            releaseAGGraph(graph);
            // The 17 is an arbitrary answer that the test expects back as the result of
            // publishCurriculum.
            r->resetBuffer();
            *r << 17;
            return true;
        }
        return false;
    }

    void setEntryPoints(std::vector<std::vector<std::uint8_t>> entries)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entryPoints = std::move(entries);
    }
    std::string published()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_published;
    }

private:
    // Guards the two members below, which the test sets and reads while handleRequest uses them to
    // answer.
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_entryPoints;
    std::string m_published;
};

class SupervisorGraphCodec : public GraphFiles {
protected:
    // The servant is registered before the listener starts, so it is in place for the first
    // request that comes in.
    void SetUp() override
    {
        m_servant = makeCounted<GraphServant>();
        ConnectionManager::registerInterface(InterfacePtr(m_servant));
        ASSERT_TRUE(TWTest::startLoopbackListener("GraphCodecTest", m_endpoint));
    }
    // The network is shut down before the interfaces are cleared, so the servant stays registered
    // for as long as requests can arrive.
    void TearDown() override
    {
        NetApp::shutdown();
        ConnectionManager::clearInterfaces();
    }
    std::unique_ptr<ISupervisor> client()
    {
        auto c = std::make_unique<ISupervisor>();
        EXPECT_TRUE(c->setEndpoint(m_endpoint));
        return c;
    }

    // A second reference to the registered servant, through which the tests set entry points and
    // read back the published dump.
    CountedPointer<GraphServant> m_servant;
    Endpoint m_endpoint;
    ScopedInstall<IActivityGraphCodec*> m_codec{&setActivityGraphCodec,
                                                static_cast<IActivityGraphCodec*>(&AGGraphCodec::instance())};
};

// Builds a graph of one named node and returns its compressed bytes, the form in which a schedule
// record carries an entry point. With join false the node is a plain activity, which getSchedule
// must refuse.
std::vector<std::uint8_t> entryPoint(const char* name, bool join)
{
    CountedPointer<AGNode> node;
    if (join) {
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName(name);
        node = start;
    } else {
        node = makeCounted<IActivity>();
        node->SetName(name);
    }
    return storeAGGraphCompressed(node);
}

} // namespace

// Checks both directions with one dump as the measure: the fetched graph is a different object, so
// equality is that of the text. The same expected graph is then published, and the servant's dump
// of what it read must match too.
TEST_F(SupervisorGraphCodec, CurriculaTravelAsRealGraphs)
{
    const CountedPointer<AGNode> expected = curriculumGraph();
    ASSERT_TRUE(expected);
    const std::string expectedDump = dumpAGGraph(expected);

    ActivityGraphPtr fetched;
    ASSERT_TRUE(client()->getCurriculum(3, fetched));
    const CountedPointer<AGNode> node = agNodeOf(fetched);
    ASSERT_TRUE(node);
    EXPECT_EQ(dumpAGGraph(node), expectedDump);

    EXPECT_EQ(client()->publishCurriculum(wrapAGNode(expected), true), 17);
    EXPECT_EQ(m_servant->published(), expectedDump);
    releaseAGGraph(node);
    releaseAGGraph(expected);
}

TEST_F(SupervisorGraphCodec, ScheduleEntryPointsAreJoinNodesByName)
{
    const struct {
        const char* name;
        std::vector<std::vector<std::uint8_t>> entries;
        std::vector<std::string> joins;
        std::int32_t code; // 0: no exception
    } cases[] = {
        {"two start nodes", {entryPoint("Math", true), entryPoint("Reading", true)}, {"Math", "Reading"}, 0},
        {"an activity among them", {entryPoint("Math", true), entryPoint("Loose", false)}, {}, 9218},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_servant->setEntryPoints(c.entries);
        std::map<TWString, ActivityGraphPtr> joins;
        std::list<AssetProjectData> records;
        // Both outcomes are checked against code: a call that returns although 9218 was expected
        // fails at the comparison with 0, and an exception in the first case fails in the handler.
        // After an exception the joins are not looked at.
        try {
            EXPECT_TRUE(client()->getSchedule(std::vector<std::int32_t>{1, 2}, joins, records));
            EXPECT_EQ(c.code, 0);
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), c.code) << e.toString();
            continue;
        }
        // Collected in the map's key order, so the expected names have to be listed in that order,
        // "Math" before "Reading".
        std::vector<std::string> names;
        for (const auto& [name, object] : joins) {
            names.push_back(name.std());
            const CountedPointer<AGNode> node = agNodeOf(object);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->GetTypeName(), "start");
            EXPECT_EQ(node->GetName(), name);
        }
        EXPECT_EQ(names, c.joins);
    }
}

TEST_F(SupervisorGraphCodec, ObjectsThatAreNoGraphs)
{
    // A graph object that wraps no AGNode. Asking for its name or kind gives a plain empty answer,
    // writing it throws, and agNodeOf returns null. In the other direction, wrapping a null node
    // gives a null object.
    struct Foreign : ActivityGraphObject {};
    const Foreign foreign;
    AGGraphCodec& codec = AGGraphCodec::instance();
    EXPECT_EQ(codec.name(foreign), "");
    EXPECT_FALSE(codec.isJoin(foreign));
    Request request{TWString("x"), TWString("y")};
    EXPECT_THROW(codec.write(request, foreign), IException);
    EXPECT_FALSE(agNodeOf(ActivityGraphPtr(makeCounted<Foreign>())));
    EXPECT_FALSE(wrapAGNode(CountedPointer<AGNode>()));
}
