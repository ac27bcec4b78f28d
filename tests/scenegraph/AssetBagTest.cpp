// Asset bags read by name from a real SQLite store and written back byte for
// byte, keys copied unsaved, sub-key groups kept through the manager's commands,
// key maps, holders and unloading, the bag without contents, damaged bag files
// with and without a fresh download, reading from an open storage, the clock
// with pause and resume, and the standard groups of a new bag and of a bag whose
// root has no room left for them.
#include "foundation/ScopedInstall.h"
#include "scenegraph/IVisitor.h"
#include "AssetBagDoubles.h"

#include "assets/FileReferenceReplacement.h"
#include "foundation/MemStorage.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"
#include "support/TestLog.h"

#include <optional>
#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// Each captured line then opens with its category, class and method, as in "RT: From
// (IAssetBag::Read): ", and the expected texts below are spelled with that prefix.
constexpr int kLogFormat = LogFormat::Category | LogFormat::Class | LogFormat::Method;
// Every level but trace.
constexpr int kLogMask = 0xFF;

// Keeps the order of the nodes, so a comparison with the result checks the child order as well as
// the names.
std::vector<std::string> namesOf(const std::vector<ISceneGNode*>& nodes)
{
    std::vector<std::string> out;
    for (const ISceneGNode* n : nodes)
        out.push_back(n->name().text());
    return out;
}

// A null group, a missing name and a node that is not a group give null. Calls can therefore be
// nested, as in child(child(contents, "Door"), "main"), without a check between them; the last
// result still has to exist before it is dereferenced.
MGroup* child(MGroup* group, const char* name)
{
    ISceneGNode* node = group ? group->FindChild(1, atom(name)) : nullptr;
    return node ? node->asGroup() : nullptr;
}

// The envelope of written bytes.
struct Envelope {
    // The file is built on the address of the storage, so storage has to stay declared before
    // file: members are constructed in the order of their declaration, whatever the order of this
    // list.
    explicit Envelope(const std::string& bytes) : storage(bytes, false), file(&storage, 0, KeyAssetFile::AssetBag) {}
    MemStorage storage;
    KeyAssetFile file;
};

// Gives each reference as "name;version" in the order the envelope lists them, so an expectation
// can cover name, version and position in one comparison.
std::vector<std::string> keyFiles(KeyAssetFile& file, const char* key)
{
    FileRefList refs;
    file.getKeyFiles(refs, key);
    std::vector<std::string> out;
    for (const FileRef& r : refs)
        out.push_back(r.name + ";" + std::to_string(r.version));
    return out;
}

} // namespace

TEST(AssetBag, IsReadByNameFromTheStoreAndWrittenBackByteForByte)
{
    // Each fixture gets a world of its own. The world's destructor deletes the registered files
    // and shuts the store down, so the second bag starts from an empty registry and a fresh
    // request list.
    for (const char* name : {"assetbag", "assetbag-nested"}) {
        BagWorld w;
        TWTest::LogCapture log("", kLogMask, kLogFormat);
        IAssetBag* bag = w.publishedBag(name, "Shared");
        ASSERT_NE(bag, nullptr);
        EXPECT_EQ(bag->GetClassID(), NodeClassId::IAssetBag);
        EXPECT_EQ(bag->GetFileType(), KeyAssetFile::AssetBag);
        ASSERT_NE(bag->manager(), nullptr);
        EXPECT_EQ(bag->sceneManager(), nullptr) << "a bag's manager is a plain one";

        struct Counter : IVisitor {
            void visit(ISceneGNode*) override { ++nodes; }
            std::size_t nodes = 0;
        } visitor;
        // The second argument decides whether the runtime is told: true leads to one Submit
        // request here, while the load with false further down adds no request.
        ASSERT_TRUE(bag->LoadAssetBag(&visitor, true)) << name;
        // The bag's registry of nodes serves as the reference count, so a node that is registered
        // without being shown to the visitor, or the other way round, breaks the equality.
        EXPECT_EQ(visitor.nodes, bag->nodes().size()) << "every node read met the visitor";
        EXPECT_EQ(bag->loadState(), LoadState::Read);
        EXPECT_EQ(bag->keyAssetFile(), nullptr) << "the envelope is let go after reading";
        ASSERT_EQ(w.runtime.requests.size(), 1u);
        EXPECT_EQ(w.runtime.requests[0].graph, bag);
        EXPECT_EQ(w.runtime.requests[0].flags, SceneRequest::Submit);
        EXPECT_TRUE(bag->isInitialized());
        EXPECT_TRUE(bag->updateTraversal());
        EXPECT_EQ(bag->childCount(), 3) << "the file had every standard group";
        EXPECT_EQ(bag->contentsGroup(), bag->FindChild(1, sgNames().Contents));
        const std::string fileName = bag->MakeFileName(ISceneGraph::kRunTimeFile);
        EXPECT_EQ(countLines(*log, "RT: From (IAssetBag::Read): Read AssetBag: version=" +
                                       std::to_string(bag->revision()) + " " + fileName),
                  1u);

        // Loaded once: the next load only announces it.
        EXPECT_TRUE(bag->LoadAssetBag(nullptr, true));
        // The second load still returns true but reads nothing; its request carries AnnounceLoaded
        // where the first carried Submit.
        ASSERT_EQ(w.runtime.requests.size(), 2u);
        EXPECT_EQ(w.runtime.requests[1].flags, SceneRequest::AnnounceLoaded);
        EXPECT_TRUE(bag->LoadAssetBag(nullptr, false));
        EXPECT_EQ(w.runtime.requests.size(), 2u);

        // Emptied so that the counts below cover the writing alone: two remapping lines, one for
        // each key, which are Door and Window in the plain fixture and Walk and Run in the nested
        // one.
        log->clear();
        // The comparison is with the fixture's rewrite, not with the bytes that were published.
        EXPECT_EQ(written(*bag), *fileFixture(name).rewrite) << name;
        EXPECT_EQ(bag->keyAssetFile(), nullptr) << "the envelope is let go after writing";
        // With no replacements, each key reports none.
        EXPECT_EQ(countLines(*log, "AppFramework: From (IAssetBag::RegisterSharedResources): Remapping replaced 0 "
                                   "FileVers with their equivalent versions."),
                  2u);
    }
}

TEST(AssetBag, ReloadReadsTheFileAgain)
{
    BagWorld w;
    TWTest::LogCapture log("", kLogMask, kLogFormat);
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));
    // This and the added group are changes held only in memory. Reload has to drop both and return
    // to what the store holds.
    bag->setSubkeyList("other");
    bag->contentsGroup()->AddChild(new MGroup("Added"));
    ASSERT_TRUE(bag->Reload(nullptr, true));
    // One line from the first load and one from the reload, as the log is not cleared in between.
    EXPECT_EQ(countLines(*log, "Read AssetBag: version=5"), 2u);
    EXPECT_EQ(bag->subkeys(), (std::vector<TWString>{"main", "alt"}));
    EXPECT_EQ(namesOf(bag->keyGroups()), (std::vector<std::string>{"Door", "Window"}));
    EXPECT_EQ(namesOf(child(bag->contentsGroup(), "Door")->children()),
              (std::vector<std::string>{"main", "alt", "Knob"}));
    EXPECT_TRUE(bag->contentsGroup()->isVisible());
    // The first load was asked not to tell the runtime, so the only request is the reload's. It is
    // a Submit and not an AnnounceLoaded, because the file was read again.
    ASSERT_EQ(w.runtime.requests.size(), 1u);
    EXPECT_EQ(w.runtime.requests[0].flags, SceneRequest::Submit);
    EXPECT_EQ(written(*bag), *fileFixture("assetbag").rewrite);
}

TEST(AssetBag, KeysAndSubkeysOfBothForms)
{
    BagWorld w;
    IAssetBag* plain = w.publishedBag("assetbag", "Shared");
    IAssetBag* nested = w.publishedBag("assetbag-nested", "Shared");
    ASSERT_TRUE(plain->LoadAssetBag(nullptr, false));
    ASSERT_TRUE(nested->LoadAssetBag(nullptr, false));
    EXPECT_FALSE(plain->isNestedForm());
    EXPECT_TRUE(nested->isNestedForm());

    // The entry put in beforehand shows that getKeys appends to the vector and does not clear it;
    // a caller that wants only the keys has to clear it first, as is done before the next call.
    std::vector<TWString> keys{"before"};
    plain->getKeys(keys);
    EXPECT_EQ(keys, (std::vector<TWString>{"before", "Door", "Window"}));
    keys.clear();
    nested->getKeys(keys);
    EXPECT_EQ(keys, (std::vector<TWString>{"Walk", "Run"}));
    EXPECT_EQ(plain->subkeys(), (std::vector<TWString>{"main", "alt"}));
    EXPECT_EQ(nested->subkeys(), (std::vector<TWString>{"left"}));

    // The nested form keeps its list whatever it is told.
    nested->setSubkeyList("right");
    EXPECT_EQ(nested->subkeys(), (std::vector<TWString>{"left"}));
}

TEST(AssetBag, CopiedKeysLoseTheSavedBitAndLoadTheirDependencies)
{
    BagWorld w;
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));
    // The empty atom and a default NameAtom both mean "no sub-key": the two matching cases below
    // expect the same children, location and load count.
    const NameAtom empty = NameAtomTable::emptyAtom();
    // What one copy should leave in the target: its child names, its location and the number of
    // data nodes loaded. "Door" with "main" adds Frame and Knock, moves the target from 7, 7 to 0,
    // 0 and loads two files. "Window" with "alt" finds an empty group, so nothing is added but the
    // location still changes. An unknown key or sub-key leaves the location at 7, 7.
    struct Case {
        const char* key;
        NameAtom subkey;
        std::vector<std::string> copied;
        float x, y;
        int loads;
    } cases[] = {
        {"Door", atom("main"), {"Own", "Frame", "Knock"}, 0.0f, 0.0f, 2},
        {"Door", empty, {"Own", "main", "alt", "Knob"}, 10.0f, -5.5f, 3},
        {"Door", NameAtom(), {"Own", "main", "alt", "Knob"}, 10.0f, -5.5f, 3},
        {"Window", atom("alt"), {"Own"}, 0.0f, 0.0f, 0},
        {"Door", atom("nothing"), {"Own"}, 7.0f, 7.0f, 0},
        {"Nothing", atom("main"), {"Own"}, 7.0f, 7.0f, 0},
    };
    for (const Case& c : cases) {
        // The counter is one static shared by all data nodes, so without the reset the loads of
        // the previous case would be counted again.
        DataNode::loads() = 0;
        MGroup target("Target");
        // No key in the cases has this location, so 7, 7 afterwards means that the copy did not
        // touch it.
        target.SetGroupLocation(7.0f, 7.0f);
        // Already there before the copy and two levels deep with Inner, so the check below also
        // covers nodes that were not copied.
        auto* own = new MGroup("Own");
        own->AddChild(new MGroup("Inner"));
        target.AddChild(own);
        // Without this precondition the later check that the target keeps its bit would prove
        // nothing.
        ASSERT_TRUE(target.hasFlag(NodeFlag::Saved));

        // The result is true for the unknown key and sub-key as well: finding nothing to copy is
        // not a failure as long as the bag has its contents group.
        EXPECT_TRUE(bag->copyKey(atom(c.key), c.subkey, &target)) << c.key;
        EXPECT_EQ(namesOf(target.children()), c.copied) << c.key << " " << c.subkey.text();
        EXPECT_EQ(target.locationX(), c.x);
        EXPECT_EQ(target.locationY(), c.y);
        EXPECT_EQ(DataNode::loads(), c.loads) << c.key;
        // The target keeps its own bit; everything below it, copied or not, is unsaved.
        EXPECT_TRUE(target.hasFlag(NodeFlag::Saved));
        // The list grows while it is walked, each group adding its children at the end. The loop
        // goes by index because an insertion can move the vector's storage and would invalidate
        // iterators.
        std::vector<ISceneGNode*> below(target.children());
        for (std::size_t i = 0; i < below.size(); ++i) {
            EXPECT_FALSE(below[i]->hasFlag(NodeFlag::Saved)) << below[i]->path();
            if (MGroup* g = below[i]->asGroup())
                below.insert(below.end(), g->children().begin(), g->children().end());
        }
    }
    // The bag's own nodes stay saved; an unsaved target stays unsaved.
    for (const auto& [resid, node] : bag->nodes())
        EXPECT_TRUE(node->hasFlag(NodeFlag::Saved)) << node->path();
    MGroup unsaved("Unsaved");
    // The targets in the loop began with the Saved bit and kept it. This one begins without it,
    // which shows that the copy leaves the bit as it was and does not simply set it at the end.
    unsaved.setPersistentTree(false, false);
    EXPECT_TRUE(bag->copyKey(atom("Window"), atom("main"), &unsaved));
    EXPECT_FALSE(unsaved.hasFlag(NodeFlag::Saved));
    EXPECT_EQ(namesOf(unsaved.children()), (std::vector<std::string>{"Pane"}));

    // A nested bag copies without loading dependencies.
    IAssetBag* nested = w.publishedBag("assetbag-nested", "Shared");
    ASSERT_TRUE(nested->LoadAssetBag(nullptr, false));
    DataNode::loads() = 0;
    MGroup target("Target");
    // "Cast" is not among the keys that getKeys gives for this bag, which are Walk and Run, yet
    // copyKey finds it by name and copies its child.
    EXPECT_TRUE(nested->copyKey(atom("Cast"), empty, &target));
    EXPECT_EQ(namesOf(target.children()), (std::vector<std::string>{"Hero"}));
    EXPECT_EQ(DataNode::loads(), 0);
}

TEST(AssetBag, ABagWithoutContentsIsARecoverableError)
{
    BagWorld w;
    // Made in the registry only: nothing is published under its name and nothing is loaded, so it
    // has no contents group to search for the key.
    IAssetBag* bag = w.bag("Shared", "Missing");
    MGroup target("Target");
    for (bool answer : {false, true}) {
        w.runtime.recoverableAnswer = answer;
        // copyKey hands back the runtime's answer to the recoverable error, so the same call gives
        // false and then true.
        EXPECT_EQ(bag->copyKey(atom("Door"), NameAtom(), &target), answer);
    }
    // One message for each of the two calls, so the error is reported again and not just the first
    // time. The bag appears as project, dot, name.
    EXPECT_EQ(w.runtime.recoverableErrors,
              (std::vector<std::string>{"Asset Bag 'Shared.Missing' not found", "Asset Bag 'Shared.Missing' not found"}));
    EXPECT_EQ(target.childCount(), 0);
    EXPECT_TRUE(target.hasFlag(NodeFlag::Saved));
}

TEST(AssetBag, SubkeyListChangesGoThroughTheManagersCommandsAndUndo)
{
    BagWorld w;
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));
    // Has to be in place before the first change of the list, since only commands that pass
    // through this manager can be undone below.
    HistoryMgr& manager = HistoryMgr::install(*bag, w.factory);
    MGroup* contents = bag->contentsGroup();
    auto childNames = [&](const char* key) { return namesOf(child(contents, key)->children()); };
    // The tree below the contents in child order, each node registered with the bag.
    auto tree = [&] {
        std::vector<std::string> lines;
        // Depth first by means of a stack. The children are pushed last first so that the first
        // one is popped next: for a group holding main, alt and Knob, main and all below it are
        // listed before alt.
        std::vector<ISceneGNode*> todo{contents};
        while (!todo.empty()) {
            ISceneGNode* node = todo.back();
            todo.pop_back();
            // Path, class, flags and registration all go into the line, so comparing two of these
            // lists also notices a node that came back with other flags or is no longer found by
            // its resid.
            lines.push_back(node->path() + " " + std::to_string(node->GetClassID()) + " " +
                            std::to_string(node->flags()) + (bag->findNode(node->resid()) == node ? "" : " lost"));
            if (MGroup* g = node->asGroup())
                todo.insert(todo.end(), g->children().rbegin(), g->children().rend());
        }
        return lines;
    };
    // Taken before any change; the tree after undoing has to equal it line for line.
    const std::vector<std::string> asRead = tree();
    // The pointer is kept so that undoing can be shown to bring back this very group and not a
    // copy of it.
    ISceneGNode* doorMain = child(child(contents, "Door"), "main");

    // "ALT" is the list's "alt" (case does not count); "extra" is new; blanks and empty fields go.
    PropertyValueList set;
    set.add(propertyDescriptor(PropId::SubkeyList), IVariant(TWString("main , ALT,,extra")));
    PropertyValueIter cursor = set.begin();
    // SetProperty takes the cursor by reference and moves it past the property it has handled, so
    // with one property in the list it ends at set.end().
    EXPECT_EQ(bag->SetProperty(cursor, set.end()), 1);
    EXPECT_EQ(cursor, set.end());
    // The list takes the new spelling "ALT", but the groups already there are matched without
    // regard to case and keep the name "alt". Only "extra" leads to new groups.
    EXPECT_EQ(bag->subkeys(), (std::vector<TWString>{"main", "ALT", "extra"}));
    EXPECT_EQ(childNames("Door"), (std::vector<std::string>{"main", "alt", "Knob", "extra"}));
    EXPECT_EQ(childNames("Window"), (std::vector<std::string>{"main", "alt", "extra"}));
    // Two commands for one new sub-key: one for the group under Door and one for the group under
    // Window.
    EXPECT_EQ(manager.kinds(), (std::vector<std::int32_t>{SGCommandKind::Add, SGCommandKind::Add}));
    // The new groups are the bag's: registered, with resids of their own.
    ISceneGNode* extra = child(contents, "Door")->FindChild(1, atom("extra"));
    ASSERT_NE(extra, nullptr);
    // Kept as a number because undoing takes the group away again; after that it is looked up by
    // resid and the pointer is not used.
    const std::uint32_t extraResid = extra->resid();
    EXPECT_EQ(bag->findNode(extraResid), extra);

    // "main" goes from every key; "Knob" is no sub-key and stays.
    bag->setSubkeyList("extra,Alt");
    EXPECT_EQ(bag->subkeys(), (std::vector<TWString>{"extra", "Alt"}));
    // The list now says extra before Alt, but the groups stay in the order they had: changing the
    // list adds and removes groups and does not sort them.
    EXPECT_EQ(childNames("Door"), (std::vector<std::string>{"alt", "Knob", "extra"}));
    EXPECT_EQ(childNames("Window"), (std::vector<std::string>{"alt", "extra"}));
    // A single Remove covers both groups named "main", the one under Door and the one under
    // Window, whereas adding took one command for each key.
    EXPECT_EQ(manager.kinds(),
              (std::vector<std::int32_t>{SGCommandKind::Add, SGCommandKind::Add, SGCommandKind::Remove}));
    // The group is out of the bag but still alive, because the command in the history has to be
    // able to put it back. That is why reading its resid and parent is valid here.
    EXPECT_EQ(bag->findNode(doorMain->resid()), nullptr);
    EXPECT_EQ(doorMain->parent(), nullptr);
    PropertyValueList got;
    EXPECT_EQ(bag->GetProperty(propertyDescriptor(PropId::SubkeyList), got), 1);
    EXPECT_EQ(got[0].value.toString(), "extra,Alt");

    // The list and the groups are written with the bag and read back.
    const std::string bytes = written(*bag);
    // Reads the written bytes without a bag, so the sub-key list is checked in the file itself and
    // not only after a bag has interpreted it.
    Envelope envelope(bytes);
    EXPECT_EQ(envelope.file.subkeys(), (std::vector<TWString>{"extra", "Alt"}));
    // Another project gives a second bag next to the first, which has to stay as it is for the
    // undoing below.
    IAssetBag* again = w.bag("Other", "Props");
    MemStorage in(bytes, false);
    again->readFile(in);
    EXPECT_EQ(again->subkeys(), (std::vector<TWString>{"extra", "Alt"}));
    EXPECT_EQ(namesOf(child(child(again, "Contents"), "Door")->children()),
              (std::vector<std::string>{"alt", "Knob", "extra"}));

    // Undone, the removed groups come back in their places with their content,
    // registered again, and the added ones go; the list itself is no command
    // and is set back by hand, which then finds nothing to change.
    manager.undoAll();
    // undoAll goes from the last command to the first, so the Remove is undone before the two Adds
    // and each command finds the tree as it had left it.
    EXPECT_EQ(child(child(contents, "Door"), "main"), doorMain);
    EXPECT_EQ(bag->findNode(extraResid), nullptr);
    EXPECT_EQ(bag->subkeys(), (std::vector<TWString>{"extra", "Alt"}));
    bag->setSubkeyList("main,alt");
    // undoAll moved the old commands out, so an empty history here means that setting the list
    // back issued no new ones: the groups main and alt were already in place.
    EXPECT_TRUE(manager.history.empty());
    EXPECT_EQ(tree(), asRead);
    EXPECT_EQ(Envelope(written(*bag)).file.subkeys(), (std::vector<TWString>{"main", "alt"}));
}

TEST(AssetBag, KeyMapsKeepTheLargerVersionOfEachFileAndTakeReplacements)
{
    BagWorld w;
    TWTest::LogCapture log("", kLogMask, kLogFormat);
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));
    // Door lists door.dat under main (2) and again under alt, raised here to 7.
    MGroup* door = child(bag->contentsGroup(), "Door");
    auto* altFrame = dynamic_cast<DataNode*>(child(door, "alt")->GetChild(0));
    ASSERT_NE(altFrame, nullptr);
    // Door now refers to door.dat twice with different versions, 2 under main and 7 under alt, and
    // its key map can list the file only once.
    altFrame->ref.version = 7;
    // One instance is shared by the whole process. It is cleared right after the bag is written so
    // that the replacement does not reach other tests.
    FileReferenceReplacement& replacements = FileReferenceReplacement::instance();
    replacements.setReplacement(FileRef("TW\\CACHE\\pane.dat", 1), FileRef("TW\\CACHE\\glass.dat", 9));
    log->clear();
    const std::string bytes = written(*bag);
    replacements.clear();

    Envelope envelope(bytes);
    // The earlier, smaller door.dat gives way to the later one, in its place.
    EXPECT_EQ(keyFiles(envelope.file, "Door"),
              (std::vector<std::string>{"TW\\CACHE\\knock.dat;4", "TW\\CACHE\\door.dat;7"}));
    // The file is listed under the replacement's name but with version 1, the one pane.dat had,
    // and not with the 9 given to setReplacement.
    EXPECT_EQ(keyFiles(envelope.file, "Window"), (std::vector<std::string>{"TW\\CACHE\\glass.dat;1"}));
    // The four are knock.dat, door.dat, pane.dat and glass.dat. The replaced file keeps its place
    // in the table, since the node that refers to it still registers its own reference.
    EXPECT_EQ(envelope.file.files().size(), 4u) << "the replacement joins the file table";
    EXPECT_EQ(envelope.file.keyMap().size(), 2u);
    // Comparing the whole log fixes the order too: Door is handled first and replaces nothing,
    // then Window replaces one.
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "AppFramework: From (IAssetBag::RegisterSharedResources): Remapping replaced 0 FileVers with their "
                  "equivalent versions.\n",
                  "AppFramework: From (IAssetBag::RegisterSharedResources): Remapping replaced 1 FileVers with their "
                  "equivalent versions.\n"}));
}

TEST(AssetBag, TheLastHolderToLetGoHasTheRuntimeUnloadIt)
{
    BagWorld w;
    IAssetBag* bag = w.bag("Shared", "Props");
    EXPECT_EQ(w.bag("Shared", "Props"), bag);
    // Finding or making a bag does not hold it, even though it has been asked for twice by now;
    // the count is changed by acquire and release.
    EXPECT_EQ(bag->useCount(), 0);
    EXPECT_TRUE(bag->isDisposable());
    IAssetBag::acquire(bag);
    IAssetBag::acquire(bag);
    // Null is accepted here and in release and changes no count.
    IAssetBag::acquire(nullptr);
    EXPECT_EQ(bag->useCount(), 2);
    EXPECT_FALSE(bag->isDisposable());
    IAssetBag::release(bag);
    IAssetBag::release(nullptr);
    EXPECT_EQ(bag->useCount(), 1);
    EXPECT_TRUE(w.runtime.unloaded.empty());
    IAssetBag::release(bag);
    // The world's unload hook has removed the bag from the registry by now, so the pointer may
    // only be compared, not followed.
    EXPECT_EQ(w.runtime.unloaded, (std::vector<IAssetBag*>{bag}));
    EXPECT_EQ(FileBase::findFileBase(atom("Shared"), atom("Props")), nullptr) << "unloaded and deleted";

    // Letting go of a bag nobody holds unloads nothing.
    IAssetBag* other = w.bag("Shared", "Other");
    IAssetBag::release(other);
    EXPECT_EQ(w.runtime.unloaded.size(), 1u);
    // The count stops at zero and does not go negative, so a release too many does not swallow a
    // later acquire.
    EXPECT_EQ(other->useCount(), 0);
    EXPECT_EQ(FileBase::findFileBase(atom("Shared"), atom("Other")), other);

    // A file of that name that is not a bag is not handed out as one.
    FileBase::findOrCreateFileBase(atom("Shared"), atom("Plain"), NodeClassId::FileBase, &w.factory);
    EXPECT_EQ(w.bag("Shared", "Plain"), nullptr);
}

TEST(AssetBag, DamagedBagsFailCleanlyOrAreReadAfterOneFreshDownload)
{
    // Each damaged fixture with the text its log line has after the revision. The foreign record
    // makes ForeignNode throw a std::runtime_error, which is no IException and is reported as
    // unknown, without a message of its own.
    struct Case {
        const char* fixture;
        const char* caught;
    } cases[] = {
        {"assetbag-truncated", "). Caught "},
        {"assetbag-newer-minor", "). Caught "},
        {"assetbag-foreign-record", "). Caught unknown exception."},
    };
    // What the download hook does: None installs no hook, Fails returns false, Repairs publishes
    // an intact bag as revision 5 and returns true, and Useless returns true but leaves the
    // damaged file in the store.
    enum class Fetch { None, Fails, Repairs, Useless };
    for (const Case& c : cases) {
        for (Fetch fetch : {Fetch::None, Fetch::Fails, Fetch::Repairs, Fetch::Useless}) {
            BagWorld w;
            TWTest::LogCapture log("", kLogMask, kLogFormat);
            // The given revision replaces the one in the envelope, so the log lines show "(1)" for
            // each of the fixtures.
            IAssetBag* bag = w.publishedBag(c.fixture, "Shared", 1);
            // Counted after the bag itself is registered, so a difference at the end can only come
            // from files that the failed read added.
            const std::size_t files = FileBase::registeredFileCount();
            const TWString fileName = bag->MakeFileName(ISceneGraph::kRunTimeFile);
            std::vector<FileRef> fetched;
            // Optional because one case runs without a hook. Being declared after the world and
            // the list it writes to, it is destroyed before them, and the hook is gone while what
            // it captures still exists.
            std::optional<ScopedInstall<IAssetDesc::FileFetcher>> fetcher;
            if (fetch != Fetch::None)
                fetcher.emplace(&IAssetDesc::setFileFetcher, [&](const FileRef& ref) {
                    fetched.push_back(ref);
                    if (fetch == Fetch::Repairs)
                        w.publish(ref.name, 5, fileFixture("assetbag").bytes);
                    return fetch != Fetch::Fails;
                });

            const bool loaded = bag->LoadAssetBag(nullptr, true);
            // A foreign exception is logged with "Really corrupt", an IException with "Corrupt".
            // The choice is made from the expected text of the case.
            const std::string corrupt = std::string(c.caught).find("unknown") != std::string::npos
                                            ? "RT: From (IAssetBag::LoadAssetBag): Really corrupt AssetBag: "
                                            : "RT: From (IAssetBag::LoadAssetBag): Corrupt AssetBag: ";
            // Two lines only for Useless, where the second reading meets the same damaged file.
            // With Repairs the first reading fails once and the second succeeds.
            EXPECT_EQ(countLines(*log, corrupt + fileName + " (1" + c.caught),
                      fetch == Fetch::Useless ? 2u : 1u)
                << c.fixture;
            // At most one download for each load: with Useless the second failure does not ask for
            // the file again, so the attempts come to an end.
            EXPECT_EQ(fetched.size(), fetch == Fetch::None ? 0u : 1u);
            // The second reading is announced only when the hook reports success; a failed
            // download ends the load with the first error.
            EXPECT_EQ(countLines(*log, "RT: From (IAssetBag::LoadAssetBag): Attempting to read new assetbag: " +
                                           fileName + " (1)"),
                      fetch == Fetch::Repairs || fetch == Fetch::Useless ? 1u : 0u);
            if (fetch == Fetch::Repairs) {
                EXPECT_TRUE(loaded) << c.fixture;
                EXPECT_EQ(fetched[0].name, fileName);
                EXPECT_EQ(bag->revision(), 5);
                EXPECT_EQ(namesOf(bag->keyGroups()), (std::vector<std::string>{"Door", "Window"}));
                ASSERT_EQ(w.runtime.requests.size(), 1u);
                continue;
            }
            // Nothing half-read stays: no node, no reference, no envelope, no new file.
            EXPECT_FALSE(loaded) << c.fixture;
            EXPECT_EQ(bag->childCount(), 0);
            EXPECT_TRUE(bag->nodes().empty());
            EXPECT_TRUE(bag->nodeRefs().entries().empty());
            EXPECT_EQ(bag->keyAssetFile(), nullptr);
            EXPECT_EQ(bag->contentsGroup(), nullptr);
            EXPECT_EQ(bag->loadState(), LoadState::New);
            EXPECT_EQ(bag->revision(), 1);
            EXPECT_FALSE(bag->isInitialized());
            EXPECT_EQ(FileBase::registeredFileCount(), files);
            EXPECT_TRUE(w.runtime.requests.empty());
        }
    }
}

TEST(AssetBag, ABagThatNoStoreHasIsNotReadAndNotFetched)
{
    BagWorld w;
    TWTest::LogCapture log("", kLogMask, kLogFormat);
    int fetches = 0;
    // Returns true from its first call on, so an unwanted fetch would both be counted and pass for
    // a successful one.
    ScopedInstall<IAssetDesc::FileFetcher> fetcher(&IAssetDesc::setFileFetcher,
                                                   [&](const FileRef&) { return ++fetches > 0; });
    IAssetBag* bag = w.bag("Shared", "Nowhere");
    EXPECT_FALSE(bag->LoadAssetBag(nullptr, true));
    EXPECT_EQ(fetches, 0);
    // A file that is missing is not logged as corrupt, unlike one that is there but cannot be
    // read.
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(bag->loadState(), LoadState::New);
}

TEST(AssetBag, LoadingFromAStorageDownloadsTheBagsAssets)
{
    const FileFixture& fixture = fileFixture("assetbag");
    // Zero stands for no failure. With DependencyFailed the user gets a message box and the load
    // still succeeds; the third code is passed on to the caller as an exception.
    for (int failure : {0, AssetGroupError::DependencyFailed, 0x3005}) {
        BagWorld w;
        TestDownloads downloads;
        if (failure)
            downloads.failure = IException(failure, "lost on the way");
        IAssetBag* bag = w.bag("Shared", "Props");
        // Whatever the bag held goes.
        bag->AddChild(new MGroup("Stale"));
        MemStorage in(fixture.bytes, false);
        if (failure == 0x3005) {
            EXPECT_THROW(bag->LoadSceneFromStorage(in, nullptr), IException);
            continue;
        }
        EXPECT_TRUE(bag->LoadSceneFromStorage(in, nullptr));
        ASSERT_EQ(downloads.calls.size(), 1u);
        const TestDownloads::Call& call = downloads.calls[0];
        EXPECT_EQ(call.desc, "Shared.Props");
        // The version comes from the envelope in the storage, as nothing has been published in
        // this world's store.
        EXPECT_EQ(call.version, 5u);
        EXPECT_EQ(call.kind, IAssetDesc::AssetBag);
        EXPECT_EQ(call.members, 1u);
        EXPECT_EQ(call.group, "AdHoc Download");
        EXPECT_EQ(call.policy, "AssetGroup");
        EXPECT_EQ(call.priority, 1);
        EXPECT_EQ(w.runtime.messageBoxes,
                  failure ? std::vector<std::string>{"Error downloading a dependency|lost on the way|1"}
                          : std::vector<std::string>{});
        EXPECT_EQ(bag->FindChild(1, atom("Stale")), nullptr);
        EXPECT_EQ(bag->loadState(), LoadState::Ready);
        // The world's constructor sets the counter to zero, so each pass counts only its own
        // loads. Three of the four data nodes are below Door, as copying that whole key shows. The
        // count is the same when a dependency failed.
        EXPECT_EQ(DataNode::loads(), 4) << "every data node loaded its dependency";
        EXPECT_EQ(namesOf(bag->keyGroups()), (std::vector<std::string>{"Door", "Window"}));
        EXPECT_EQ(written(*bag), *fixture.rewrite);
    }
    // Without the distribution nothing can be downloaded: that is an error, not a success.
    BagWorld w;
    MemStorage in(fixture.bytes, false);
    // The download doubles of the loop have been destroyed by now, so the load runs without any.
    // The exception is caught by hand because its code is checked as well as its type.
    try {
        w.bag("Shared", "Props")->LoadSceneFromStorage(in, nullptr);
        ADD_FAILURE() << "no error without a distribution";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), AssetGroupError::NoService);
    }
    // A damaged storage leaves an empty bag.
    TestDownloads downloads;
    IAssetBag* bag = w.bag("Shared", "Damaged");
    MemStorage damaged(fileFixture("assetbag-truncated").bytes, false);
    // Damage found while reading gives false and not an exception, and it ends the load before any
    // download is asked for.
    EXPECT_FALSE(bag->LoadSceneFromStorage(damaged, nullptr));
    EXPECT_EQ(bag->childCount(), 0);
    EXPECT_TRUE(bag->nodes().empty());
    EXPECT_TRUE(downloads.calls.empty());
}

TEST(AssetBag, StandardGroupsAddedOnLoadingDropNothingAFullRootHolds)
{
    // The root takes one child and holds only Contents: the groups the load adds
    // must not push the stored keys out, and what is written must read and write alike.
    const FileFixture& fixture = fileFixture("assetbag-full-root");
    BagWorld w;
    TestDownloads downloads;
    // Declared outside the block so that the bytes outlive the use of the first bag, which is
    // deleted before they are read again.
    std::string once;
    {
        IAssetBag* bag = w.bag("Shared", "Props");
        MemStorage in(fixture.bytes, false);
        ASSERT_TRUE(bag->LoadSceneFromStorage(in, nullptr));
        // Three children in a root whose limit is one: the load adds the two missing groups behind
        // the stored one and goes past the limit to keep all of them.
        EXPECT_EQ(namesOf(bag->children()), (std::vector<std::string>{"Contents", "Shortcuts", "ViewGroup"}));
        EXPECT_EQ(bag->maxChildren(), 1) << "the stored limit stays";
        EXPECT_EQ(bag->contentsGroup(), bag->FindChild(1, sgNames().Contents));
        EXPECT_EQ(namesOf(bag->keyGroups()), (std::vector<std::string>{"Door", "Window"}));
        once = written(*bag);
        EXPECT_EQ(once, *fixture.rewrite);
    }
    // Emptying the registry makes the next request for the same project and name create a new bag
    // instead of returning the one already filled.
    FileBase::deleteAllFileBases();
    IAssetBag* again = w.bag("Shared", "Props");
    MemStorage in(once, false);
    ASSERT_TRUE(again->LoadSceneFromStorage(in, nullptr));
    EXPECT_EQ(namesOf(again->children()), (std::vector<std::string>{"Contents", "Shortcuts", "ViewGroup"}));
    EXPECT_EQ(written(*again), once);
}

TEST(AssetBag, ClockPauseResumeAndTheAudioBelowTheContents)
{
    BagWorld w;
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));
    auto* track = new TestAudioTrack("Sound");
    auto* recorder = new FrameNode("Recorder");
    // The track sits inside a key and the recorder directly below the contents, so pausing the
    // audio has to reach deeper than the first level.
    child(bag->contentsGroup(), "Window")->AddChild(track);
    bag->contentsGroup()->AddChild(recorder);
    ASSERT_TRUE(bag->Activate(false));
    EXPECT_TRUE(bag->isActive());
    EXPECT_TRUE(bag->isRunning());
    TWTest::LogCapture log("", kLogMask, kLogFormat);

    w.clock += 1000;
    UpdateFrame frame;
    bag->Update(frame);
    std::int32_t now = 0;
    bag->GetSceneTime(now);
    // The clock moved on by 1000 and the scene time reads 1001, one more than what has passed.
    EXPECT_EQ(now, 1001);
    ASSERT_EQ(recorder->frames.size(), 1u);
    EXPECT_EQ(recorder->frames[0].graph, bag);
    EXPECT_EQ(recorder->frames[0].sceneTime, 1001.0);
    // On the first update the step equals the whole scene time, as there is no earlier update to
    // measure from.
    EXPECT_EQ(recorder->frames[0].simulationStep, 1001.0);
    EXPECT_EQ(frame.graph, nullptr) << "the caller's record is not changed";

    // Pauses are counted. After Pause(true) and Pause(false) the first Resume only takes the count
    // from two to one, and time and sound start again with the second. The true stops the audio;
    // the false of the second pause leaves it as it is.
    EXPECT_TRUE(bag->Pause(true));
    EXPECT_TRUE(bag->isPaused());
    EXPECT_FALSE(track->playing);
    w.clock += 500;
    bag->Update(frame);
    bag->GetSceneTime(now);
    EXPECT_EQ(now, 1001) << "paused time does not count";
    EXPECT_TRUE(bag->Pause(false));
    EXPECT_TRUE(bag->Resume(true, 0));
    EXPECT_FALSE(track->playing) << "still paused once";
    EXPECT_TRUE(bag->Resume(true, 0));
    EXPECT_TRUE(track->playing);
    EXPECT_TRUE(bag->isRunning());
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "RT: From (IAssetBag::Pause): Scene:Props  simTimePausedAlready=false bPauseAudio=true\n",
                  "RT: From (IAssetBag::Pause): Scene:Props  simTimePausedAlready=true bPauseAudio=false\n",
                  "RT: From (IAssetBag::Resume): Scene:Props  simTimePausedAfter=true bResumeAudio=true\n",
                  "RT: From (IAssetBag::Resume): Scene:Props  simTimePausedAfter=false bResumeAudio=true\n"}));

    // Stop leaves the bag paused, and a single resumeAt is enough to run it again.
    EXPECT_TRUE(bag->Stop());
    EXPECT_TRUE(bag->isPaused());
    EXPECT_TRUE(bag->resumeAt(0));
    EXPECT_TRUE(bag->isRunning());
    // Lets time go by and be taken in by an update first, so that the zero after Restart is a real
    // change.
    w.clock += 250;
    bag->Update(frame);
    EXPECT_TRUE(bag->Restart());
    bag->GetSceneTime(now);
    EXPECT_EQ(now, 0) << "restarted";
    EXPECT_TRUE(bag->isActive());
    EXPECT_EQ(bag->GetSimulationTime(), &bag->clock());
}

TEST(AssetBag, ANewBagMakesItsStandardGroupsThroughOneCommand)
{
    BagWorld w;
    IAssetBag* bag = w.bag("Shared", "Fresh");
    bag->AddChild(new MGroup("First"));
    // In place before InitNew so that the command which makes the standard groups lands in this
    // history.
    HistoryMgr& manager = HistoryMgr::install(*bag, w.factory);
    bag->InitNew(true);
    // The child that was there already keeps its place, and the standard groups are appended
    // behind it.
    EXPECT_EQ(namesOf(bag->children()), (std::vector<std::string>{"First", "Shortcuts", "ViewGroup", "Contents"}));
    // All three groups come in with one Add, so undoing a single command would take them out
    // together.
    EXPECT_EQ(manager.kinds(), (std::vector<std::int32_t>{SGCommandKind::Add}));
    ASSERT_NE(bag->contentsGroup(), nullptr);
    EXPECT_EQ(bag->contentsGroup()->GetClassID(), NodeClassId::IProtoNode);
    EXPECT_EQ(bag->GetViewGroup(), bag->FindChild(1, sgNames().ViewGroup));
    EXPECT_EQ(bag->GetViewGroup()->childCount(), 0) << "no default view";
    EXPECT_EQ(bag->GetDefaultView(), nullptr);
    EXPECT_TRUE(bag->globalNodes().entries().empty());
    EXPECT_TRUE(bag->nodes().empty()) << "a first InitNew forgets the registered nodes";
    // Once only.
    bag->InitNew(false);
    EXPECT_EQ(bag->childCount(), 4);
    // The second call adds neither a group nor a command.
    EXPECT_EQ(manager.history.size(), 1u);

    // A bag with no file reloads into the standard groups, still visible.
    ASSERT_TRUE(bag->Reload(nullptr, false));
    // "First" is gone, because a reload drops what the bag held. Having no file is no failure
    // here, whereas LoadAssetBag returns false for a bag that no store has.
    EXPECT_EQ(namesOf(bag->children()), (std::vector<std::string>{"Shortcuts", "ViewGroup", "Contents"}));
    EXPECT_TRUE(bag->contentsGroup()->isVisible());
}

TEST(AssetBag, PropertiesCommandsAndVisitors)
{
    BagWorld w;
    IAssetBag* bag = w.publishedBag("assetbag", "Shared");
    ASSERT_TRUE(bag->LoadAssetBag(nullptr, false));

    // The names already in the dictionary are the question: with false only these are filled in,
    // and nothing is added to them.
    VDictionary own;
    own["Subkey List"] = IVariant();
    own["Version"] = IVariant();
    own["Extends"] = IVariant();
    bag->GetPropertiesByName(own, false);
    EXPECT_EQ(own.size(), 3u) << "the group's properties are not asked for";
    EXPECT_EQ(own["Subkey List"].toString(), "main,alt");
    EXPECT_EQ(own["Version"].toInt(), 5);
    EXPECT_EQ(own["Extends"].toString(), "");
    VDictionary all;
    // With true an empty dictionary receives the properties, those of the bag as well as those of
    // the group beneath it, such as "Visible".
    bag->GetPropertiesByName(all, true);
    EXPECT_EQ(all["Subkey List"].toString(), "main,alt");
    EXPECT_TRUE(all.contains("Visible"));
    VDictionary group;
    group["Visible"] = IVariant();
    bag->GetPropertiesByName(group, false);
    EXPECT_TRUE(group["Visible"].toBool());

    // Extends is taken and ignored; Version cannot be set.
    PropertyValueList set;
    set.add(propertyDescriptor(PropId::Extends), IVariant(TWString("Base")));
    set.add(propertyDescriptor(PropId::Version), IVariant(9));
    // The cursor is not set back between the two calls. The first handles Extends, returns 1 and
    // leaves it at Version; the second returns 0 there.
    PropertyValueIter cursor = set.begin();
    EXPECT_EQ(bag->SetProperty(cursor, set.end()), 1);
    EXPECT_EQ(bag->SetProperty(cursor, set.end()), 0);
    EXPECT_EQ(bag->revision(), 5);
    VDictionary change;
    change["Subkey List"] = IVariant(TWString("main"));
    bag->SetPropertiesByName(change);
    EXPECT_EQ(bag->subkeys(), (std::vector<TWString>{"main"}));

    // Commands go to the script's "OnCommand" only when the bag has script classes.
    ToolCommand command("Player.play");
    // Arrives as the second argument of the script's handler, after the command's text.
    command.word1 = 4;
    w.runtime.routeCommands = true;
    EXPECT_TRUE(bag->HandleCommand(command));
    ASSERT_EQ(w.runtime.sentCommands.size(), 1u);
    EXPECT_EQ(w.runtime.sentCommands[0].text, "Player.play");
    EXPECT_TRUE(w.runtime.calls.empty());
    // From here on the bag counts as scripted, and the same command takes the other way.
    bag->setClassList({KeyAssetClass{atom("Props"), 1, true}});
    // Gives true only for exactly the text and the number of the command, so the result of
    // HandleCommand also proves that the arguments arrived.
    w.runtime.handlers["OnCommand"] = [](const std::vector<IVariant>& args) {
        return IVariant(args.size() == 2 && args[0].toString() == "Player.play" && args[1].toInt() == 4);
    };
    EXPECT_TRUE(bag->HandleCommand(command));
    // Still the one from before: a command the script has handled is not sent on to the runtime as
    // well.
    EXPECT_EQ(w.runtime.sentCommands.size(), 1u);
    ASSERT_EQ(w.runtime.calls.size(), 1u);
    EXPECT_EQ(w.runtime.calls[0].flags, 1);

    // A visitor meets the bag through its operation for bags, or the generic visit.
    struct Visitor : IVisitor {
        void visit(ISceneGNode* n) override { seen.push_back(n); }
        std::vector<ISceneGNode*> seen;
    } visitor;
    // This visitor has no operation of its own for bags, so the bag reaches it through the generic
    // visit.
    bag->accept(visitor);
    EXPECT_EQ(visitor.seen, (std::vector<ISceneGNode*>{bag}));
    struct BagVisitor : IVisitor {
        void visit(ISceneGNode*) override {}
        void visitAssetBag(IAssetBag* b) override { seen.push_back(b); }
        std::vector<IAssetBag*> seen;
    } bagVisitor;
    bag->accept(bagVisitor);
    EXPECT_EQ(bagVisitor.seen, (std::vector<IAssetBag*>{bag}));
}
