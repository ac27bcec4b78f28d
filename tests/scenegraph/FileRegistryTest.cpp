// The process-wide registry of files by project and name.
#include "FileFixtures.h"
#include "assets/AssetError.h"
#include "scenegraph/NodeHandles.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TW;
using namespace SceneTest;

// Walks one registry through lookups and registrations to show that project and name together form
// the key.
TEST(FileRegistry, FilesAreSharedByProjectAndName)
{
    ISceneGraphFactory factory;
    // Declared after the factory and so destroyed before it: the files are deleted while the
    // factory that made them still exists.
    RegistryCleanup cleanup;
    // The registry outlives a single test, so counts are compared with the one at the start and
    // not with zero.
    const std::size_t before = FileBase::registeredFileCount();
    FileBase* bag = FileBase::findOrCreateFileBase(atom("Unit1"), atom("Props"), NodeClassId::IAssetBag, &factory);
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(bag->name().text(), "Props");
    EXPECT_EQ(bag->projectName().text(), "Unit1");
    EXPECT_EQ(bag->GetClassID(), NodeClassId::IAssetBag);
    EXPECT_EQ(FileBase::findOrCreateFileBase(atom("Unit1"), atom("Props"), NodeClassId::IAssetBag, &factory), bag);
    // Another project, or none, is another file; the class does not take part.
    FileBase* other = FileBase::findOrCreateFileBase(atom("Unit2"), atom("Props"), NodeClassId::IAssetBag, &factory);
    FileBase* none = FileBase::findOrCreateFileBase(NameAtom(), atom("Props"), NodeClassId::FileBase, &factory);
    EXPECT_NE(other, bag);
    EXPECT_NE(none, bag);
    EXPECT_TRUE(none->projectName().isNull());
    // Asking with a different class still returns the asset bag made first; the class matters just
    // when a file has to be made.
    EXPECT_EQ(FileBase::findOrCreateFileBase(atom("Unit1"), atom("Props"), NodeClassId::FileBase, &factory), bag);
    // Three new entries: bag, other and none. The repeated lookups added nothing.
    EXPECT_EQ(FileBase::registeredFileCount(), before + 3);
    // The match is on the exact class id. bag and other are FileBase objects too, but report
    // IAssetBag and are passed over.
    EXPECT_EQ(FileBase::findFileBaseByClass(NodeClassId::FileBase), none);
    EXPECT_EQ(FileBase::findFileBaseByClass(NodeClassId::IScene), nullptr);
    EXPECT_EQ(FileBase::findFileBase(atom("Unit2"), atom("Props")), other);
    EXPECT_EQ(FileBase::findFileBase(atom("Unit3"), atom("Props")), nullptr);
    // Files made elsewhere join once, and not beside one of the same project and name.
    auto* scene = new FileBase("Intro");
    // Set before registering, because the project is half of the key under which the file is
    // entered.
    scene->setProjectName(atom("Unit1"));
    // From here the registry holds the file and the cleanup deletes it, so the test has no delete
    // of its own.
    EXPECT_TRUE(FileBase::registerFileBase(scene));
    EXPECT_FALSE(FileBase::registerFileBase(scene));
    // Lives on the stack, so the registry must not keep it. The refusal also has to leave the
    // first file in place, which the last check confirms.
    FileBase twin("Intro");
    twin.setProjectName(atom("Unit1"));
    EXPECT_FALSE(FileBase::registerFileBase(&twin));
    EXPECT_EQ(FileBase::findFileBase(atom("Unit1"), atom("Intro")), scene);
}

TEST(FileRegistry, ClassesThatAreNotFilesAreRefused)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    const std::size_t before = FileBase::registeredFileCount();
    // A plain group and class id 0 both end in the same error, since neither gives a file.
    for (std::int32_t classId : {NodeClassId::MGroup, 0}) {
        const IException e = TWTest::thrownBy(
            [&] { FileBase::findOrCreateFileBase(NameAtom(), atom("NotAFile"), classId, &factory); });
        EXPECT_EQ(e.code(), AssetError::CorruptFile);
    }
    EXPECT_EQ(TWTest::thrownBy([&] { FileBase::findOrCreateFileBase(NameAtom(), atom("X"), 200, &factory); }).code(),
              5120);
    // The refused calls must not leave a half-made entry under "NotAFile" or "X".
    EXPECT_EQ(FileBase::registeredFileCount(), before);
}

TEST(FileRegistry, RemovedAndDeletedFilesLeaveNoEntryBehind)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    FileBase* file = FileBase::findOrCreateFileBase(atom("P"), atom("Gone"), NodeClassId::FileBase, &factory);
    MGroup* child = factory.CreateMGroup("Child");
    file->AddChild(child);
    child->AttachToScene(file);
    // Handles are taken while the nodes exist. After the removal the pointers dangle, and
    // resolving a handle is the way left to ask whether a node is gone.
    const std::uint32_t childHandle = child->handle(), fileHandle = file->handle();
    // Removing deletes the file along with its child, so both handles resolve to null below. The
    // second call finds no entry and returns false.
    EXPECT_TRUE(FileBase::removeFileBase(atom("P"), atom("Gone")));
    EXPECT_FALSE(FileBase::removeFileBase(atom("P"), atom("Gone")));
    EXPECT_EQ(NodeHandles::resolve(childHandle), nullptr);
    EXPECT_EQ(NodeHandles::resolve(fileHandle), nullptr);
    EXPECT_EQ(FileBase::findFileBase(atom("P"), atom("Gone")), nullptr);

    // A registered file deleted by its owner leaves the registry.
    FileBase* owned = FileBase::findOrCreateFileBase(atom("P"), atom("Owned"), NodeClassId::FileBase, &factory);
    const std::size_t count = FileBase::registeredFileCount();
    // No call to the registry is made here; the deletion itself has to take the entry out, or the
    // lookup below would return a dangling pointer.
    delete owned;
    EXPECT_EQ(FileBase::registeredFileCount(), count - 1);
    EXPECT_EQ(FileBase::findFileBase(atom("P"), atom("Owned")), nullptr);

    // A registered file below another one is deleted once, with its holder.
    FileBase* outer = FileBase::findOrCreateFileBase(atom("P"), atom("Outer"), NodeClassId::FileBase, &factory);
    FileBase* inner = FileBase::findOrCreateFileBase(atom("P"), atom("Inner"), NodeClassId::FileBase, &factory);
    // Now inner is reachable in two ways, as a registry entry and as a child of outer, and
    // deleting outer takes inner with it.
    outer->AddChild(inner);
    // Made after the nested pair, so the registry still has a file to delete besides those two.
    FileBase* last = FileBase::findOrCreateFileBase(atom("P"), atom("Last"), NodeClassId::FileBase, &factory);
    last->AddChild(factory.CreateMGroup("Kept"));
    FileBase::deleteAllFileBases();
    // Zero and not a difference, because the call empties the whole registry. The cleanup then
    // runs on an empty one.
    EXPECT_EQ(FileBase::registeredFileCount(), 0u);
}

// Eight threads ask for five names in 50 rounds, 2000 calls in all, racing to make each file
// first.
TEST(FileRegistry, ThreadsFindingTheSameNamesGetTheSameFiles)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    constexpr int kThreads = 8;
    constexpr int kNames = 5;
    // Sized before the threads start: each thread appends to its own inner vector and the outer
    // one never changes, so no lock is needed.
    std::vector<std::vector<FileBase*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (int n = 0; n < kNames; ++n) {
                    const NameAtom name = atom("Shared" + std::to_string(n));
                    FileBase* f = FileBase::findOrCreateFileBase(atom("Threads"), name, NodeClassId::FileBase, &factory);
                    // The first round records five pointers. A later mismatch appends a null,
                    // which leaves indices 0 to 4 intact but makes the vector longer than five.
                    if (round == 0)
                        seen[t].push_back(f);
                    else if (seen[t][static_cast<std::size_t>(n)] != f)
                        seen[t].push_back(nullptr);
                }
        });
    // The results may be read only after the joins, and the threads use locals of this test by
    // reference.
    for (std::thread& th : threads)
        th.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    // Catches the nulls: the vectors were just compared with the first one, so its length of five
    // speaks for them all.
    EXPECT_EQ(seen[0].size(), static_cast<std::size_t>(kNames));
}

namespace {

// Shared by all instances, so one number covers references spread over several files; the test
// sets it to zero before the walk.
int g_relinked = 0;

// A proto reference that counts its relinks.
class CountingProtoRef : public MGroup, public IProtoRefLink {
public:
    CountingProtoRef() : MGroup("Ref") {}
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        // Reports the class id of a proto reference, while IProtoRefLink supplies the relink call
        // that is counted.
        return &nodeClassDescription(NodeClass::IProtoRef);
    }
    void relink() override { ++g_relinked; }
};

// A view proxy that holds nodes, which the walk does not enter.
class ProxyGroup : public MGroup {
public:
    // Differs from a plain group just in its name and reported class, so its children are skipped
    // for being below a view proxy.
    ProxyGroup() : MGroup("Proxy") {}
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IViewNodeProxy);
    }
};

} // namespace

TEST(FileRegistry, ProtoReferencesOfEveryFileAreRelinkedButNotThroughViewProxies)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    // Two files, so that the count shows the walk going through the registry and not just one
    // tree.
    FileBase* a = FileBase::findOrCreateFileBase(atom("R"), atom("A"), NodeClassId::FileBase, &factory);
    FileBase* b = FileBase::findOrCreateFileBase(atom("R"), atom("B"), NodeClassId::FileBase, &factory);
    MGroup* group = factory.CreateMGroup("G");
    a->AddChild(group);
    auto* outer = new CountingProtoRef;
    group->AddChild(outer);
    outer->AddChild(new CountingProtoRef); // references inside references are relinked too
    b->AddChild(new CountingProtoRef);
    auto* proxy = new ProxyGroup;
    b->AddChild(proxy);
    proxy->AddChild(new CountingProtoRef);
    g_relinked = 0;
    FileBase::relinkProtoRefsEverywhere();
    // Counted are outer, the reference inside it and the one directly below b. A count of 4 would
    // mean that the walk had entered the proxy.
    EXPECT_EQ(g_relinked, 3);
    // The factory's own proto reference is relinked as well.
    b->AddChild(factory.CreateNode(NodeClassId::IProtoRef));
    // The factory's node does not add to g_relinked, so this checks just that relinking a newly
    // made reference does not throw.
    EXPECT_NO_THROW(FileBase::relinkProtoRefsEverywhere());
}
