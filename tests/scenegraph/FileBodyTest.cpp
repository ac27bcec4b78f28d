// Scene, asset-bag and character files written by scene_file.py from byte tables:
// read, dumped and written back; damaged copies fail with their code and leave
// nothing behind; the edge cases of reading and writing a file body.
#include "foundation/ScopedInstall.h"
#include "scenegraph/IVisitor.h"
#include "FileFixtures.h"
#include "assets/AssetError.h"
#include "foundation/ThreadManager.h"
#include "foundation/WaitHelpers.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace TW;
using namespace SceneTest;

namespace {

// What a test needs to read files. Each test that uses it declares it first, so the files made
// later are destroyed before it. Its own members go in reverse order: cleanup, then the factory,
// then refs.
struct Scenes {
    RefNodeClass refs;
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
};

std::unique_ptr<KindFile> readFixture(const std::string& name, ISceneGraphFactory& factory)
{
    return readFixtureWith(name, factory, fixtureFile);
}

// What a failed read must leave: an empty file and no node alive that it made.
void expectNothingLeft(KindFile& file, std::size_t handles)
{
    EXPECT_EQ(file.childCount(), 0);
    EXPECT_TRUE(file.nodes().empty());
    EXPECT_EQ(file.nodeRefs().size(), 0u);
    EXPECT_EQ(file.dependencyCount(), 0u);
    EXPECT_EQ(file.keyAssetFile(), nullptr);
    EXPECT_TRUE(file.fonts().empty());
    // The dependencies a read names are files in a shared registry that outlive it. They are
    // deleted before the count, so that only nodes the failed read left behind can raise it above
    // the number taken before the read.
    FileBase::deleteAllFileBases();
    EXPECT_EQ(NodeHandles::count(), handles);
}

// The server's format version back to this runtime's own.
// The query a test installs lasts while this does.
struct ServerVersion {
    // The member query is set up before this body runs, so a null query is already installed when
    // the version is set. On the way out the body of the destructor puts the version back first,
    // and the query goes after it.
    explicit ServerVersion(std::int32_t v) { (void)setServerRTFormatVersion(v, false); }
    ~ServerVersion() { (void)setServerRTFormatVersion(static_cast<std::int32_t>(getRuntimeFormatVersion()), false); }
    ScopedInstall<std::function<std::int32_t()>> query{&setPubRTFormatVersionQuery, nullptr};
};

} // namespace

TEST(FileBody, FixturesReadAsTheScriptDescribesThemAndWriteBackTheirBytes)
{
    Scenes s;
    for (const char* name : {"scene", "bag", "character", "character-90010", "character-90009", "character-0",
                             "noderefs-90011", "cycle", "orphans", "duplicates"}) {
        SCOPED_TRACE(name);
        const FileFixture& fixture = fileFixture(name);
        auto file = readFixture(name, s.factory);
        EXPECT_EQ(dumpFile(*file), fixture.dump);
        // Fonts and styles live only while a file is read or written.
        EXPECT_TRUE(file->fonts().empty());
        EXPECT_TRUE(file->styles().empty());
        // Reading the body does not finish the file: it stays BeingRead while its nodes are
        // already Read.
        EXPECT_EQ(file->loadState(), LoadState::BeingRead);
        for (const auto& [resid, node] : file->nodes())
            EXPECT_EQ(node->loadState(), LoadState::Read) << resid;
        // A fixture without rewrite bytes is only read and dumped; the write and the second read
        // below are left out.
        if (!fixture.rewrite)
            continue;
        const std::string bytes = written(*file);
        // Compared as hex, so that a difference in binary data can be read in the test's output.
        EXPECT_EQ(TWTest::hexOf(bytes), TWTest::hexOf(*fixture.rewrite));
        // What this runtime writes reads back to the very same bytes.
        auto again = fixtureFile(fixture, s.factory);
        MemStorage in(bytes, false);
        again->readFile(in);
        EXPECT_EQ(written(*again), bytes);
    }
}

TEST(FileBody, TheAssetBagKeepsItsSubkeysAndItsOwnFieldAfterTheBody)
{
    Scenes s;
    auto bag = readFixture("bag", s.factory);
    EXPECT_EQ(bag->subkeys, (std::vector<TWString>{"main", "extra"}));
    EXPECT_EQ(bag->own, -4242);
    EXPECT_EQ(bag->projectName().text(), "Shared");
    EXPECT_EQ(bag->keyAssetFile()->kind(), KeyAssetFile::AssetBag);
    // A scene reader refuses the bag's signature.
    KindFile scene(KeyAssetFile::Scene, "Props");
    scene.setFactory(&s.factory);
    MemStorage in(fileFixture("bag").bytes, false);
    EXPECT_EQ(TWTest::thrownBy([&] { scene.readFile(in); }).code(), AssetError::WrongSignature);
}

TEST(FileBody, ReferencesReadByResidAndByPathResolveLazilyAndCount)
{
    Scenes s;
    auto file = readFixture("scene", s.factory);
    // Four nodes that hold references: 6 was stored with a resid, while 7, 9 and 10 were stored
    // with paths. 7 and 10 name the same target and share one entry.
    auto* right = dynamic_cast<RefNode*>(file->findNode(6));
    auto* label = dynamic_cast<RefNode*>(file->findNode(7));
    auto* marker = dynamic_cast<RefNode*>(file->findNode(9));
    auto* extra = dynamic_cast<RefNode*>(file->findNode(10));
    ASSERT_TRUE(right && label && marker && extra);
    ISceneGNode* left = file->findNode(4);
    ISceneGNode* panel = file->findNode(3);
    // Read with a resid: the placeholder made before its record is the node.
    EXPECT_EQ(right->holder.entry()->target(), left);
    EXPECT_EQ(left->referenceCount(), 1);
    // Read with a path: found on first use, then counted once per holder.
    EXPECT_EQ(label->holder.entry(), extra->holder.entry());
    EXPECT_EQ(panel->referenceCount(), 0);
    EXPECT_EQ(label->holder.get(), panel);
    // The first get(), through label, resolves the shared entry and counts both of its holders, so
    // the count goes from 0 to 2 before extra has asked.
    EXPECT_EQ(panel->referenceCount(), 2);
    EXPECT_EQ(extra->holder.get(), panel);
    // A path that names nothing stays unresolved until a node of its class is there.
    EXPECT_EQ(marker->holder.get(), nullptr);
    EXPECT_EQ(marker->holder.pathText(), "//Gone");
    auto* gone = new MGroup("Gone");
    file->AddChild(gone);
    // Adding the group puts it in the tree; attaching it gives it a resid and registers it with
    // the file. The failed lookup above is not final: the next get() searches again and finds it.
    gone->AttachToScene(file.get());
    EXPECT_EQ(marker->holder.get(), gone);
    EXPECT_EQ(gone->referenceCount(), 1);
    // Written back, resolved references name their targets by resid.
    auto back = fixtureFile(fileFixture("scene"), s.factory);
    MemStorage in(written(*file), false);
    back->readFile(in);
    // All three were path references in the fixture. 9 can be among them only because the get()
    // above found the new group before the file was written.
    for (std::uint32_t resid : {7u, 9u, 10u}) {
        const NodeRef* entry = dynamic_cast<RefNode*>(back->findNode(resid))->holder.entry();
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isResolved()) << resid;
        EXPECT_TRUE(entry->storedPath().empty()) << resid;
    }
    EXPECT_EQ(dynamic_cast<RefNode*>(back->findNode(9))->holder.get(), back->findNode(gone->resid()));
    EXPECT_EQ(back->findNode(3)->referenceCount(), 2);
}

TEST(FileBody, DependenciesAreSharedRegistryFilesAndWritingRaisesTheirRevision)
{
    Scenes s;
    auto file = readFixture("scene", s.factory);
    const std::vector<FileBase*> deps = file->dependencies();
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(FileBase::findFileBase(NameAtom(), atom("SharedBag")), deps[0]);
    EXPECT_EQ(FileBase::findFileBase(NameAtom(), atom("Common")), deps[1]);
    EXPECT_EQ(deps[0]->GetClassID(), NodeClassId::IAssetBag); // a file class built elsewhere
    EXPECT_EQ(deps[1]->GetClassID(), NodeClassId::FileBase);
    // Taken before writing, because each write adds one to the revision of every dependency.
    const std::int32_t before0 = deps[0]->revision(), before1 = deps[1]->revision();
    written(*file);
    EXPECT_EQ(deps[0]->revision(), before0 + 1);
    EXPECT_EQ(deps[1]->revision(), before1 + 1);

    // The same name twice gives the same registry file twice.
    MemStorage twice(true);
    // A dependency table made by hand: the count 2, then a name and one byte for each entry.
    twice.writeCompactUInt(2);
    twice << TWString("Common");
    twice.writeByte(80);
    twice << TWString("Common");
    twice.writeByte(80);
    FileBase other("Other");
    other.setFactory(&s.factory);
    MemStorage in(twice.buffer(), false);
    other.readDependencies(in);
    EXPECT_EQ(other.dependencies(), (std::vector<FileBase*>{deps[1], deps[1]}));
    // Added one by one, a file is listed once.
    other.addDependency(deps[0]);
    // The list read above keeps both equal entries, while addDependency skips a file already
    // listed: 2 entries and deps[0] once make 3.
    other.addDependency(deps[0]);
    EXPECT_EQ(other.dependencyCount(), 3u);
}

TEST(FileBody, EveryTruncationFailsCleanlyAndTheSameFileLoadsAfterwards)
{
    Scenes s;
    const FileFixture& fixture = fileFixture("scene");
    auto file = fixtureFile(fixture, s.factory);
    // Asking for the file's handle before counting puts it in the number that every later count is
    // compared with.
    file->handle();
    const std::size_t handles = NodeHandles::count();
    // The same file object takes every cut copy, from 0 bytes to one byte short of the whole. Each
    // failed read must therefore also leave the object fit for the next, and at last for the
    // complete bytes.
    for (std::size_t n = 0; n < fixture.bytes.size(); ++n) {
        SCOPED_TRACE(n);
        MemStorage in(fixture.bytes.substr(0, n), false);
        EXPECT_THROW(file->readFile(in), IException);
        expectNothingLeft(*file, handles);
        // One bad length is enough; the lengths after it would mostly repeat the same failure.
        if (HasFailure())
            break;
    }
    MemStorage in(fixture.bytes, false);
    file->readFile(in);
    EXPECT_EQ(dumpFile(*file), fixture.dump);
}

TEST(FileBody, DamagedFilesFailWithTheirCodeAndLeaveNothingBehind)
{
    Scenes s;
    ServerVersion server(0x00090030); // no question to the server about the newer minor version
    struct Case {
        const char* name;
        // Whether the failure must also log a line about a corrupt resource. Only newer-minor must
        // not.
        bool crashOnRecord;
        // Null where only the code is checked, not the text.
        const char* message;
    };
    for (const Case& c : {Case{"bad-holder", true, "Error reading in NodeRef Table"},
                          Case{"class-87", true, "ISceneGraphFactory::CreateNode() passed invalid node type"},
                          Case{"class-gap", true, nullptr},
                          Case{"class-placeholder", true, "IVisualText is not built yet: its file record cannot be read"},
                          Case{"class-file", true, "FileBase: record 11 of class 22 is a file"},
                          Case{"class-mismatch", true, nullptr},
                          Case{"newer-minor", false, "Runtime is wrong minor version."},
                          Case{"deep-1025", true, "FileBase: nodes nested deeper than 1024 levels"},
                          Case{"deep-reversed", true, "FileBase: nodes nested deeper than 1024 levels"}}) {
        SCOPED_TRACE(c.name);
        const FileFixture& fixture = fileFixture(c.name);
        // The expected code is dereferenced below, so a fixture without one has to stop the test
        // here.
        ASSERT_TRUE(fixture.error.has_value());
        auto file = fixtureFile(fixture, s.factory);
        file->handle();
        const std::size_t handles = NodeHandles::count();
        TWTest::LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
        MemStorage in(fixture.bytes, false);
        const IException e = TWTest::thrownBy([&] { file->readFile(in); });
        EXPECT_EQ(e.code(), *fixture.error) << e.toString();
        if (c.message) {
            EXPECT_EQ(e.message(), c.message);
        }
        // The comparison works both ways: the three texts must all be there for a damaged record,
        // and must not all be there for newer-minor.
        EXPECT_EQ(log->contains("IAssetBag") && log->contains("LoadAssetBag") && log->contains("Corrupt resource: "),
                  c.crashOnRecord);
        expectNothingLeft(*file, handles);
    }
}

TEST(FileBody, TheRecordThatFailsIsNamedByItsPosition)
{
    Scenes s;
    TWTest::LogCapture log("RT", 0x1FF, LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method);
    auto file = fixtureFile(fileFixture("class-mismatch"), s.factory);
    MemStorage in(fileFixture("class-mismatch").bytes, false);
    EXPECT_THROW(file->readFile(in), IException);
    // Exactly one line is required, so the level and the text at index 0 belong to the same
    // report.
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->levels()[0], LogLevel::Error);
    const std::string line = log->lines()[0];
    EXPECT_NE(line.find("IAssetBag"), std::string::npos) << line;
    EXPECT_NE(line.find("LoadAssetBag"), std::string::npos) << line;
    // A damaged record is bad input, not a crash: the line names the exception.
    EXPECT_NE(line.find("Corrupt resource: 4 Caught "), std::string::npos) << line;
    EXPECT_EQ(line.find("unknown exception"), std::string::npos) << line;
}

TEST(FileBody, DeepButAllowedTreesLoadAndGoAway)
{
    Scenes s;
    // The deepest tree that is still accepted; the fixture with 1025 fails in the test of damaged
    // files.
    auto file = readFixture("deep-1024", s.factory);
    const ISceneGNode* deepest = file->findNode(1024);
    ASSERT_NE(deepest, nullptr);
    int depth = 0;
    // Starts at the parent, so the node itself is not counted, only what stands above it up to the
    // root.
    for (const MGroup* p = deepest->parent(); p; p = p->parent())
        ++depth;
    EXPECT_EQ(depth, FileBase::kMaxTreeDepth);
}

TEST(FileBody, ANewerMinorVersionAsksTheServerAgainInTheBackground)
{
    Scenes s;
    ServerVersion server(static_cast<std::int32_t>(getRuntimeFormatVersion()));
    // Atomic because the query runs on a background thread while the test reads the count.
    std::atomic<int> asked{0};
    // Takes the place of the null query that ServerVersion installed. It counts the call and
    // answers with a newer version than the one set above.
    setPubRTFormatVersionQuery([&] {
        ++asked;
        return 0x00090029;
    });
    auto file = fixtureFile(fileFixture("newer-minor"), s.factory);
    MemStorage in(fileFixture("newer-minor").bytes, false);
    const IException e = TWTest::thrownBy([&] { file->readFile(in); });
    // The read fails at once and does not wait for the server; the new version arrives later, so
    // the next line has to wait for it.
    EXPECT_EQ(e.code(), 5122);
    EXPECT_TRUE(TWTest::eventually([&] { return getServerRTFormatVersion() == 0x00090029; }));
    // The threads are shut down before the count is read, so no background query can still change
    // it.
    ThreadManager::Shutdown();
    EXPECT_EQ(asked.load(), 1);
    // Once the server reports a newer version, nobody asks again.
    MemStorage again(fileFixture("newer-minor").bytes, false);
    EXPECT_EQ(TWTest::thrownBy([&] { file->readFile(again); }).code(), 5122);
    // The second read fails with the same code, but the server's version is now 0x00090029, so the
    // count stays at 1.
    EXPECT_EQ(asked.load(), 1);
}

TEST(FileBody, ResidsAboveTheStoredNextResidMoveItOnAndOrphansGo)
{
    Scenes s;
    auto file = readFixture("orphans", s.factory);
    // The highest record, 9, lies above the stored 5, so the next resid becomes 9 + 1 = 10. The
    // number 9 is not given out again although its node, an orphan, is removed.
    EXPECT_EQ(file->nextResID(), 10u); // records 3, 9 and 4 under a stored 5
    EXPECT_EQ(file->findNode(9), nullptr);
    // A scene named only by a reference stays, without a parent; the file deletes it.
    ISceneGNode* scene = file->findNode(8);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetClassID(), NodeClassId::IScene);
    EXPECT_EQ(scene->parent(), nullptr);
    // "TW\" stands for no project.
    EXPECT_TRUE(file->projectName().isNull());
    // Written, the scene is no record of the file (it could not be read back as
    // one): the file reads again, with the reference, and writes the same bytes.
    const std::string bytes = written(*file);
    auto again = fixtureFile(fileFixture("orphans"), s.factory);
    MemStorage in(bytes, false);
    again->readFile(in);
    EXPECT_EQ(again->findNode(8), nullptr);
    EXPECT_EQ(again->nodeRefs().size(), 1u);
    EXPECT_EQ(written(*again), bytes);
    // Noted while the scene is alive. After the file is reset the pointer may no longer be used,
    // but the handle can still be asked and must give null.
    const std::uint32_t handle = scene->handle();
    file.reset();
    EXPECT_EQ(NodeHandles::resolve(handle), nullptr);
}

TEST(FileBody, AProjectNameIsTakenOnlyByAFileWithoutOne)
{
    Scenes s;
    const FileFixture& fixture = fileFixture("bag");
    auto named = fixtureFile(fixture, s.factory);
    // Set before reading. The bag stores the name "Shared", which a file without a name would
    // take; here "Mine" must stay.
    named->setProjectName(atom("Mine"));
    MemStorage in(fixture.bytes, false);
    named->readFile(in);
    EXPECT_EQ(named->projectName().text(), "Mine");
}

TEST(FileBody, RecordsAreWrittenInResidOrderLeavingOutWhatIsNotSaved)
{
    Scenes s;
    KindFile file(KeyAssetFile::Scene, "Order");
    file.setFactory(&s.factory);
    auto* a = new MGroup("A");
    auto* b = new MGroup("B");
    auto* c = new MGroup("C");
    auto* hidden = new MGroup("Hidden");
    file.AddChild(a);
    a->AddChild(b);
    a->AddChild(c);
    file.AddChild(hidden);
    // The resids are given by hand against the order of the tree: A, B, C and Hidden get 7, 3, 12
    // and 5. Records written in tree order would then come out differently from records written in
    // resid order.
    a->bindToScene(7, &file);
    b->bindToScene(3, &file);
    c->bindToScene(12, &file);
    hidden->bindToScene(5, &file);
    for (ISceneGNode* n : {static_cast<ISceneGNode*>(a), static_cast<ISceneGNode*>(b),
                           static_cast<ISceneGNode*>(c), static_cast<ISceneGNode*>(hidden)})
        EXPECT_TRUE(file.registerNode(n));
    // Three nodes are refused: the file itself, one whose resid 3 already belongs to B, and one
    // that was never given a resid.
    EXPECT_FALSE(file.registerNode(&file));
    MGroup taken("Taken"), unnumbered("Unnumbered");
    taken.bindToScene(3, &file);
    EXPECT_FALSE(file.registerNode(&taken));
    EXPECT_FALSE(file.registerNode(&unnumbered));
    // An authoring-only node stays registered but is not written, which is why 5 is missing from
    // the resids read back.
    PropertyValueList authoring;
    authoring.add(prop(PropId::AuthoringOnlyNode), IVariant(true));
    EXPECT_TRUE(hidden->applyValues(authoring));
    ASSERT_TRUE(hidden->isAuthoringOnly());
    // One above the highest resid in use, 12. The same 13 is the first value found behind the
    // envelope at the end of the test.
    file.setNextResID(13);
    const std::string bytes = written(file);

    KindFile back(KeyAssetFile::Scene, "Order");
    back.setFactory(&s.factory);
    MemStorage in(bytes, false);
    back.readFile(in);
    std::vector<std::uint32_t> resids;
    for (const auto& [resid, node] : back.nodes())
        resids.push_back(resid);
    EXPECT_EQ(resids, (std::vector<std::uint32_t>{3, 7, 12}));
    // Only A hangs directly under the file. B's record (3) comes before that of its parent A (7),
    // so reading must link children to a parent whose record has not been reached yet.
    EXPECT_EQ(joined(childResids(back)), "7");
    EXPECT_EQ(back.findNode(7)->path(), "//A");
    EXPECT_EQ(back.findNode(12)->path(), "//A.C");
    // The file node's own resid and the object dictionary are stored as 0.
    MemStorage body(bytes, false);
    // The envelope is built only for its effect: its constructor reads the header from body, so
    // the next read starts at the stored next resid.
    KeyAssetFile envelope(&body, 0, KeyAssetFile::Scene);
    EXPECT_EQ(body.readCompactUInt(), 13u);
    EXPECT_EQ(bytes.back(), '\0');
}

TEST(FileBody, ClearingNodesUnbindsThemAndStartsTheResidsAgain)
{
    Scenes s;
    auto file = readFixture("bag", s.factory);
    ISceneGNode* door = file->findNode(2);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->ownerScene(), static_cast<ISceneFile*>(file.get()));
    EXPECT_EQ(door->handlerPrefix().text(), "MC");
    // Empties the registry and unbinds each node, so its resid becomes 0 and its owner null, but
    // does not take the tree apart or delete a node: door can still be used below.
    file->clearNodes();
    EXPECT_TRUE(file->nodes().empty());
    EXPECT_EQ(file->nextResID(), 1u);
    EXPECT_EQ(door->resid(), 0u);
    EXPECT_EQ(door->ownerScene(), nullptr);
    EXPECT_EQ(door->parent()->name().text(), "Contents"); // the nodes stay where they are
    // Gives the current number and then moves on, so the first call after clearing returns 1, not
    // 2.
    EXPECT_EQ(file->takeNextResID(), 1u);
    EXPECT_EQ(file->takeNextResID(), 2u);
}

TEST(FileBody, UnregisteringAGroupTakesItsSubtreeButNotBelowProxiesAndProtoRefs)
{
    Scenes s;
    KindFile file(KeyAssetFile::Scene, "Tree");
    file.setFactory(&s.factory);
    MGroup* top = s.factory.CreateMGroup("Top");
    ISceneGNode* ref = s.factory.CreateNode(NodeClassId::IProtoRef, "Ref");
    MGroup* inRef = s.factory.CreateMGroup("InRef");
    MGroup* leaf = s.factory.CreateMGroup("Leaf");
    file.AddChild(top);
    top->AddChild(ref);
    top->AddChild(leaf);
    ref->asGroup()->AddChild(inRef);
    top->AttachToScene(&file);
    // A reference attaches only itself: what it links belongs to its bag.
    ASSERT_EQ(file.nodes().size(), 3u);
    // Attached by itself, since attaching top stopped at the reference. It makes the fourth node
    // next to top, ref and leaf.
    inRef->AttachToScene(&file);
    ASSERT_EQ(file.nodes().size(), 4u);
    // Noted now because unregistering sets the resids of the nodes it removes to 0.
    const std::uint32_t refResid = ref->resid(), inRefResid = inRef->resid();
    file.unregisterNode(top->resid());
    // Top, ref and leaf are gone, 4 - 3 = 1. The walk takes the reference itself but does not go
    // below it, so inRef keeps its entry.
    EXPECT_EQ(file.nodes().size(), 1u);
    EXPECT_EQ(file.findNode(inRefResid), inRef);
    EXPECT_EQ(file.findNode(refResid), nullptr);
    EXPECT_EQ(top->resid(), 0u);
    EXPECT_EQ(leaf->ownerScene(), nullptr);
    // 0 and 999 name no registered node; both calls must do nothing.
    file.unregisterNode(0);
    file.unregisterNode(999);
    EXPECT_EQ(file.nodes().size(), 1u);
}

TEST(FileBody, DependenciesOfTheNodesAndTheScriptClassesAreCollected)
{
    Scenes s;
    FileBase file("Deps");
    // Each entry has a name, a version and a flag. The dots of a name become backslashes in the
    // file's path, and media.Clip, the one entry with false, gives no file.
    file.setClassList({{atom("com.tarnwick.Intro"), 4, true},
                       {atom("media.Clip"), 2, false},
                       {atom("Other"), 1, true}});
    FileRefList all;
    file.collectDependencies(all, nullptr);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "TW\\classes\\com\\tarnwick\\Intro.twcls");
    EXPECT_EQ(all[0].version, 4);
    EXPECT_EQ(all[1].name, "TW\\classes\\Other.twcls");
    FileRefList some;
    // With the null filter above both files are collected; a filter keeps only the classes it
    // names.
    const std::vector<NameAtom> filter{atom("Other")};
    file.collectDependencies(some, &filter);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].name, "TW\\classes\\Other.twcls");
}

namespace {

// A node whose dependency step is a function given by the test. LoadDependency answers true if the
// function returns; if it throws, the exception passes through to the caller.
class DependentNode : public ISceneGNode {
public:
    explicit DependentNode(std::function<void()> load) : ISceneGNode("Dependent"), m_load(std::move(load)) {}
    bool LoadDependency() override
    {
        m_load();
        return true;
    }

private:
    std::function<void()> m_load;
};

} // namespace

TEST(FileBody, LoadingDependenciesMakesTheFileReadyAndPassesIExceptionsOn)
{
    FileBase file("Ready");
    int loads = 0;
    auto* node = new DependentNode([&] { ++loads; });
    file.AddChild(node);
    node->AttachToScene(&file);
    // No file is read here, so the state that reading would leave is set by hand. Loading the
    // dependencies must move it on to Ready.
    file.setLoadState(LoadState::Read);
    EXPECT_TRUE(file.LoadChildDependencies());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(file.loadState(), LoadState::Ready);

    auto* failing = new DependentNode([] { throw IException(4096, "no such file"); });
    file.AddChild(failing);
    failing->AttachToScene(&file);
    // The exception leaves LoadChildDependencies with the code the node threw, 4096, neither
    // swallowed nor replaced.
    EXPECT_EQ(TWTest::thrownBy([&] { file.LoadChildDependencies(); }).code(), 4096);
}

TEST(FileBodyDeathTest, AnyOtherFailureWhileDependenciesLoadEndsTheProgram)
{
    // The block runs in a child process, so its end does not take the other tests with it. It
    // differs from the test above in the exception's type: a std::runtime_error is not passed on.
    EXPECT_DEATH(
        {
            FileBase file("Doomed");
            auto* node = new DependentNode([] { throw std::runtime_error("broken"); });
            file.AddChild(node);
            node->AttachToScene(&file);
            file.LoadChildDependencies();
        },
        "");
}

TEST(FileBody, EqualFontsAndStylesShareOneIdAndUnknownIdsGiveTheDefaults)
{
    FileBase file("Fonts");
    FontDesc arial;
    FontDesc bold = arial;
    bold.flags = 1;
    // An equal font gives back the id it already has, and a new one gets the next: arial is 0,
    // bold is 1, and arial again is 0.
    EXPECT_EQ(file.addFont(arial), 0);
    EXPECT_EQ(file.addFont(bold), 1);
    EXPECT_EQ(file.addFont(arial), 0);
    EXPECT_EQ(file.findFont(bold), 1);
    EXPECT_EQ(file.fontAt(1).flags, 1);
    FontStyle red;
    red.textColour = makeColour(255, 0, 0);
    // Looking up a style does not add it: red is still unknown here, and the first style added
    // below gets id 0.
    EXPECT_EQ(file.findStyle(red), -1);
    EXPECT_EQ(file.addStyle(FontStyle()), 0);
    EXPECT_EQ(file.addStyle(red), 1);
    EXPECT_EQ(file.addStyle(red), 1);
    // Two fonts and two styles are held, with ids 0 and 1, so these are one below the range, one
    // just past it and one far beyond.
    for (std::int32_t id : {-1, 2, 99}) {
        EXPECT_TRUE(file.fontAt(id) == FontDesc()) << id;
        EXPECT_TRUE(file.styleAt(id) == FontStyle()) << id;
    }
    EXPECT_EQ(file.defaultFont().face, "Arial");
    // Old colours: red and blue exchanged before 0x90010, the alpha byte a flag before 0x9000A.
    EXPECT_EQ(storedColour(0x00112233u, 0x90010), 0x00112233u);
    // Before 0x90010 the outer colour bytes change places, 11 22 33 to 33 22 11, while the alpha
    // byte 80 stays as it is.
    EXPECT_EQ(storedColour(0x80112233u, 0x9000F), 0x80332211u);
    // Before 0x9000A the alpha byte is a flag as well: 00 becomes FF here, and 01 becomes 00 in
    // the next check. Version 0 counts as older than both limits and gives the same result as
    // 0x90009.
    EXPECT_EQ(storedColour(0x00112233u, 0x90009), 0xFF332211u);
    EXPECT_EQ(storedColour(0x01112233u, 0x90009), 0x00332211u);
    EXPECT_EQ(storedColour(0x00112233u, 0), 0xFF332211u);
}

namespace {

// Notes which of the two methods was called and the node's resid at that moment, as text, so that
// the list needs no node to stay alive.
class RecordingVisitor : public IVisitor {
public:
    void visit(ISceneGNode* node) override { seen.push_back("node " + std::to_string(node->resid())); }
    void visitGroup(MGroup* group) override { seen.push_back("group " + std::to_string(group->resid())); }
    std::vector<std::string> seen;
};

} // namespace

TEST(FileBody, TheLoadVisitorMeetsEveryRegisteredNodeInResidOrder)
{
    Scenes s;
    RecordingVisitor visitor;
    const FileFixture& fixture = fileFixture("scene");
    auto file = fixtureFile(fixture, s.factory);
    // Must be set before readFile, because the visits happen while the file is read.
    file->setLoadVisitor(&visitor);
    MemStorage in(fixture.bytes, false);
    file->readFile(in);
    // The reference nodes 6, 7, 9 and 10 arrive through visit, the five groups through visitGroup.
    // The gap at 8 shows that the visitor follows the registered nodes and not a plain count of
    // resids.
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{"group 1", "group 2", "group 3", "group 4", "group 5", "node 6",
                                                      "node 7", "node 9", "node 10"}));
}
