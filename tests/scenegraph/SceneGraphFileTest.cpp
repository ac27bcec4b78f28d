// Scene-graph files written by scene_file.py: the global node table and the stage
// size after the body, read, dumped and written back byte for byte; older formats;
// damaged and truncated tails; file names, dependencies and loading from storage.
#include "SceneGraphDoubles.h"
#include "scenegraph/IVisitor.h"
#include "assets/AssetError.h"
#include "scenegraph/NodeHandles.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

std::unique_ptr<TestSceneGraph> graphFor(const FileFixture& fixture, ISceneGraphFactory& factory)
{
    auto graph = std::make_unique<TestSceneGraph>(fixture.name.c_str());
    graph->setFactory(&factory);
    return graph;
}

std::unique_ptr<TestSceneGraph> readGraph(const std::string& name, ISceneGraphFactory& factory)
{
    return readFixtureWith(name, factory, graphFor);
}

void expectEmpty(TestSceneGraph& graph)
{
    EXPECT_EQ(graph.childCount(), 0);
    EXPECT_TRUE(graph.nodes().empty());
    EXPECT_TRUE(graph.globalNodes().empty());
    EXPECT_EQ(graph.nodeRefs().size(), 0u);
    EXPECT_EQ(graph.keyAssetFile(), nullptr);
}

} // namespace

TEST(SceneGraphFile, FixturesReadAsTheScriptDescribesThemAndWriteBackTheirBytes)
{
    GraphWorld w;
    struct Case {
        const char* name;
        std::size_t globals;
        std::int32_t width, height;
    };
    // Stored stages win whatever the project; older files take 1024 x 768 for
    // "Math..." projects; files before 0x90013 have no global table.
    for (const Case c : {Case{"graph", 4, 1280, 720}, Case{"graph-transient", 4, 1280, 720},
                         Case{"graph-90024", 4, 1280, 720}, Case{"graph-90023-math", 4, 1024, 768},
                         Case{"graph-90023", 4, 800, 600}, Case{"graph-90013", 4, 800, 600},
                         Case{"graph-90012", 0, 1024, 768}}) {
        SCOPED_TRACE(c.name);
        const FileFixture& fixture = fileFixture(c.name);
        auto graph = readGraph(c.name, w.factory);
        EXPECT_EQ(dumpGraph(*graph), fixture.dump);
        EXPECT_EQ(graph->globalNodes().size(), c.globals);
        EXPECT_EQ(graph->stageWidth(), c.width);
        EXPECT_EQ(graph->stageHeight(), c.height);
        ASSERT_TRUE(fixture.rewrite);
        const std::string bytes = written(*graph);
        EXPECT_EQ(TWTest::hexOf(bytes), TWTest::hexOf(*fixture.rewrite));
        // What this runtime writes reads back to the very same bytes.
        auto again = graphFor(fixture, w.factory);
        MemStorage in(bytes, false);
        again->readFile(in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(written(*again), bytes);
    }
}

TEST(SceneGraphFile, GlobalReferencesFindTheirNodesByResidByPathAndThroughPaths)
{
    GraphWorld w;
    auto graph = readGraph("graph", w.factory);
    ISceneGNode* contents = graph->findNode(3);
    ISceneGNode* panel = graph->findNode(4);
    ISceneGNode* left = graph->findNode(5);
    ASSERT_TRUE(contents && panel && left);
    // Read by resid: resolved at once and counted.
    EXPECT_EQ(graph->findGlobalNode(atom("Panel")), panel);
    EXPECT_EQ(graph->findGlobalNode(atom("Main")), contents);
    EXPECT_EQ(panel->referenceCount(), 1);
    // Read by path: resolved on first use. Its property cannot be read from a
    // plain group, so the entry names the node itself.
    EXPECT_EQ(left->referenceCount(), 0);
    EXPECT_EQ(graph->findGlobalNode(atom("Left")), left);
    EXPECT_EQ(left->referenceCount(), 1);
    EXPECT_EQ(graph->globalNodes().entry(atom("Left"))->property, atom("ActiveNode"));
    EXPECT_EQ(graph->findGlobalNode(atom("Nothing")), nullptr);
    EXPECT_EQ(graph->findGlobalNode(atom("Elsewhere")), nullptr);
    // "G" and a blank name a global reference from anywhere in the graph.
    EXPECT_EQ(graph->findNode(6)->GetNodeFromPath("G Panel"), panel);
}

TEST(SceneGraphFile, AStoredEntryThatIsNotPersistentIsFoundButNotWrittenBack)
{
    GraphWorld w;
    auto graph = readGraph("graph-transient", w.factory);
    EXPECT_EQ(graph->findGlobalNode(atom("Temp")), graph->findNode(3));
    EXPECT_EQ(graph->globalNodes().entry(atom("Temp"))->flags, 0x4u);
    const std::string bytes = written(*graph);
    auto again = graphFor(fileFixture("graph-transient"), w.factory);
    MemStorage in(bytes, false);
    again->readFile(in);
    EXPECT_EQ(again->globalNodes().entry(atom("Temp")), nullptr);
    EXPECT_EQ(again->findGlobalNode(atom("Main")), again->findNode(3));
}

TEST(SceneGraphFile, DamagedOrTruncatedTailsFailTheReadAndLeaveTheGraphEmpty)
{
    GraphWorld w;
    const std::size_t handles = NodeHandles::count();
    {
        const FileFixture& fixture = fileFixture("graph-bad-holder");
        auto graph = graphFor(fixture, w.factory);
        MemStorage in(fixture.bytes, false);
        const IException e = TWTest::thrownBy([&] { graph->readFile(in); });
        ASSERT_TRUE(fixture.error);
        EXPECT_EQ(e.code(), *fixture.error) << e.toString();
        expectEmpty(*graph);
    }
    {
        // A name index beyond the string table reads as its first entry, the empty name.
        auto graph = readGraph("graph-bad-name", w.factory);
        ASSERT_EQ(graph->globalNodes().size(), 2u);
        EXPECT_EQ(graph->globalNodes().entries()[0]->name.text(), "Panel");
        EXPECT_EQ(graph->globalNodes().entries()[1]->name, NameAtomTable::emptyAtom());
    }
    // Every cut inside the global table and the stage size.
    const std::string& bytes = fileFixture("graph").bytes;
    auto whole = readGraph("graph", w.factory);
    MemStorage tail(true);
    whole->globalNodes().Write(*whole, tail);
    tail.writeCompactInt(whole->stageWidth());
    tail.writeCompactInt(whole->stageHeight());
    const std::size_t appended = tail.buffer().size();
    ASSERT_EQ(bytes.substr(bytes.size() - appended), tail.buffer());
    ASSERT_GT(bytes.size(), appended);
    auto graph = graphFor(fileFixture("graph"), w.factory);
    for (std::size_t cut = bytes.size() - appended; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        MemStorage in(bytes.substr(0, cut), false);
        EXPECT_THROW(graph->readFile(in), IException);
        expectEmpty(*graph);
    }
    // The same graph reads the whole file afterwards.
    MemStorage in(bytes, false);
    graph->readFile(in);
    EXPECT_EQ(dumpGraph(*graph), fileFixture("graph").dump);
    graph.reset();
    whole.reset();
    FileBase::deleteAllFileBases();
    EXPECT_EQ(NodeHandles::count(), handles);
}

TEST(SceneGraphFile, FileNamesByClassKindAndProject)
{
    struct Case {
        std::int32_t classId;
        const char* project;
        int kind;
        const char* expected;
    };
    for (const Case c : {Case{NodeClassId::IScene, "Unit1", 0, "TW\\Unit1\\Intro.irt"},
                         Case{NodeClassId::IScene, "Unit1", 1, "TW\\Unit1\\Intro.aut"},
                         Case{NodeClassId::IScene, "Unit1", 5, "TW\\Unit1\\Intro.irt"},
                         Case{NodeClassId::IScene, "Unit1\\", 0, "TW\\Unit1\\Intro.irt"},
                         Case{NodeClassId::IScene, nullptr, 0, "TW\\<no project>\\Intro.irt"},
                         Case{NodeClassId::IAssetBag, "Shared", 0, "TW\\Shared\\Intro.iab"},
                         Case{NodeClassId::IAssetBag, "Shared", 1, "TW\\Shared\\Intro.aab"},
                         Case{NodeClassId::IAssetBag, nullptr, 1, "TW\\<no project>\\Intro.aab"}}) {
        TestSceneGraph graph("Intro", c.classId);
        if (c.project)
            graph.setProjectName(atom(c.project));
        EXPECT_EQ(graph.MakeFileName(c.kind), c.expected) << c.expected;
    }
    TestSceneGraph graph("Intro");
    graph.setProjectName(atom("Unit1"));
    EXPECT_EQ(graph.GetFullName(), "Unit1.Intro");
    EXPECT_EQ(graph.GetFileSignature(), 0x5343454Eu);
}

TEST(SceneGraphFile, DependenciesStartWithTheGraphsOwnFile)
{
    GraphWorld w;
    auto graph = readGraph("graph", w.factory);
    FileRefList list;
    graph->collectDependencies(list, nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "TW\\Mathematics\\Lesson.irt");
    EXPECT_EQ(list[0].version, 9);
    EXPECT_EQ(list[0].size, 0);
    // Then the file's own: its script class file.
    EXPECT_EQ(list[1].name, "TW\\classes\\Lesson.twcls");
}

TEST(SceneGraphFile, LoadingFromStorageReadsTakesAManagerAndLoadsDependencies)
{
    GraphWorld w;
    const FileFixture& fixture = fileFixture("graph");
    auto graph = graphFor(fixture, w.factory);
    graph->setUpdateTraversal(true);
    struct Counting : IVisitor {
        void visit(ISceneGNode*) override { ++visits; }
        int visits = 0;
    } visitor;
    MemStorage in(fixture.bytes, false);
    ASSERT_TRUE(graph->LoadSceneFromStorage(in, &visitor));
    EXPECT_EQ(graph->loadVisitor(), &visitor);
    EXPECT_EQ(visitor.visits, 6);
    EXPECT_EQ(graph->loadState(), LoadState::Ready);
    EXPECT_TRUE(graph->isReady());
    EXPECT_FALSE(graph->updateTraversal());
    EXPECT_EQ(graph->runtime(), &w.runtime);
    EXPECT_EQ(graph->childCount(), 3);
    // A scene's manager, from the factory, taken before the read.
    ASSERT_NE(graph->sceneManager(), nullptr);
    EXPECT_EQ(graph->sceneManager()->scene(), static_cast<ISceneFile*>(graph.get()));
    EXPECT_EQ(graph->commands(), graph->manager());

    // A file of another kind fails: false, the load state as it was, nothing read.
    auto other = graphFor(fixture, w.factory);
    other->setLoadState(1);
    MemStorage bag(fileFixture("bag").bytes, false);
    EXPECT_FALSE(other->LoadSceneFromStorage(bag, nullptr));
    EXPECT_EQ(other->loadState(), 1);
    EXPECT_FALSE(other->isReady());
    expectEmpty(*other);
}
