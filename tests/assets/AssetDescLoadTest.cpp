// Asset descriptions reading their key files through the store chain: the attempts
// and the re-fetch, file lists per key, dependency trees, listing every file.
#include "AssetDescFixture.h"

#include "assets/AssetError.h"
#include "assets/ImageFileCollector.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// Revision 5 differs from the versions tests ask for, so a description whose version turns into 5
// must have taken it from the file.
KeyFileLayout sceneLayout()
{
    KeyFileLayout s;
    s.kind = KeyAssetFile::Scene;
    s.revision = 5;
    s.files = {FileRef("TW\\CACHE\\intro\\a.png.cmp", 2), FileRef("TW\\CACHE\\intro\\b.pcm", 1)};
    return s;
}

// Counts what an observer is told, in order.
class RecordingObserver : public IAssetDescLoadObserver {
public:
    void keyFileOpened(Storage&, IAssetDesc& desc) override { events.push_back("opened " + desc.name()); }
    void aboutToLoad(IAssetDesc& desc) override { events.push_back("loading " + desc.name()); }
    std::vector<std::string> events;
};

// Counts the descriptions a walk visits.
class CountingVisitor : public IAssetDescVisitor {
public:
    bool wantsAssetDescs() override { return wants; }
    bool visitAssetDesc(IAssetDesc& desc) override
    {
        visited.push_back(desc.name());
        return goOn;
    }
    bool wants = true;
    bool goOn = true;
    std::vector<std::string> visited;
};

// Renders the members under one key as name, slash, kind letter and then the wanted keys, as in
// "lib.shared/A k1". A key without members gives an empty list instead of an exception from at().
std::vector<std::string> memberText(const IAssetDesc& desc, const TWString& key)
{
    std::vector<std::string> out;
    const auto it = desc.members().find(key);
    if (it == desc.members().end())
        return out;
    for (const auto& m : it->second) {
        std::string text = m->desc() ? m->desc()->name() + "/" + IAssetDesc::typeToString(m->desc()->kind()) : "null";
        for (const TWString& k : m->keys())
            text += " " + k;
        out.push_back(text);
    }
    return out;
}

} // namespace

TEST(AssetDescNames, LettersByKindAndUnknownKinds)
{
    // The authoring kinds 3 and 4 share their letters with the published kinds 1 and 2, so a
    // letter alone does not identify a kind.
    const std::vector<std::pair<int, std::string>> table = {{0, "F"}, {1, "S"}, {2, "A"}, {3, "S"}, {4, "A"}, {5, "C"}};
    for (const auto& [kind, letter] : table)
        EXPECT_EQ(IAssetDesc::typeToString(kind), letter) << kind;

    LogCapture log;
    // Kinds outside the table give a text and a log line instead of a failure. The log prints
    // hexadecimal: 26 appears as 0x1a and -1 as the unsigned 0xffffffff.
    EXPECT_EQ(IAssetDesc::typeToString(26), "Error");
    EXPECT_EQ(IAssetDesc::typeToString(-1), "Error");
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Unable to map enum for 0x1a"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Unable to map enum for 0xffffffff"), std::string::npos) << lines[1];
    EXPECT_EQ(log->levels(), (std::vector<int>{3, 3}));
}

TEST(AssetDescNames, KeyFileAndPublishedReferences)
{
    // The project folder is global, so it is saved here and put back at the end for the tests that
    // follow.
    const TWString projects = projectFolder();
    setProjectFolder("/projects");
    struct Case {
        int kind;
        const char* file;
        const char* published;
    };
    // The kinds differ in where they are read and what they publish to: 3 and 4 are read from the
    // project folder but publish under the paths of kinds 1 and 2. For the others both references
    // agree.
    const Case cases[] = {
        {0, "TW\\proj\\hero", "TW\\proj\\hero"},
        {1, "TW\\proj\\hero.irt", "TW\\proj\\hero.irt"},
        {2, "TW\\proj\\hero.iab", "TW\\proj\\hero.iab"},
        {3, "/projects\\proj\\hero.aut", "TW\\proj\\hero.irt"},
        {4, "/projects\\proj\\hero.aab", "TW\\proj\\hero.iab"},
        {5, "TW\\classes\\proj\\hero.twcls", "TW\\classes\\proj\\hero.twcls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto desc = makeCounted<IAssetDesc>("proj.hero", 9, c.kind);
        EXPECT_EQ(desc->getFileRef(), FileRef(c.file, 9));
        FileRef published;
        desc->getPublishedFileRef(published);
        EXPECT_EQ(published, FileRef(c.published, 9));
        EXPECT_EQ(desc->project(), "proj");
        // The reference follows the version.
        desc->setVersion(12);
        EXPECT_EQ(desc->getFileRef().version, 12);
    }
    setProjectFolder(projects);
}

TEST_F(AssetDescTest, FirstAttemptFetchesTheKeyFileThenLoads)
{
    // Offered but not yet in the store: the first open fails, the fetch brings the file in and the
    // second open succeeds.
    fetcher->offer("TW\\proj\\intro.irt", 5, makeKeyFile(sceneLayout()));
    auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
    EXPECT_FALSE(scene->isLoaded());

    LogCapture log("Supervisor");
    ASSERT_TRUE(scene->load());
    EXPECT_TRUE(scene->isLoaded());
    EXPECT_TRUE(scene->available());
    EXPECT_EQ(fetcher->calledNames(), std::vector<std::string>{"TW\\proj\\intro.irt"});
    EXPECT_EQ(namesOf(scene->files().at("")),
              (std::vector<std::string>{"TW\\CACHE\\intro\\a.png.cmp;2", "TW\\CACHE\\intro\\b.pcm;1"}));
    // A scene's files are loaded under the empty key, which therefore counts as its one loaded
    // key.
    EXPECT_EQ(scene->loadedKeys(), IAssetDesc::KeySet{""});

    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Detected possible corrupt file: TW\\proj\\intro.irt (0). Caught "), std::string::npos);
    EXPECT_NE(lines[0].find("Could not create storage!"), std::string::npos);
    EXPECT_NE(lines[1].find("Attempting to validate and retrieve good file: TW\\proj\\intro.irt (0)!"), std::string::npos);
    EXPECT_NE(lines[2].find("Got file that is validated: TW\\proj\\intro.irt (0)! Will retry the open."),
              std::string::npos);
    // The failed open is logged at level 3, the fetch and its success at level 5.
    EXPECT_EQ(log->levels(), (std::vector<int>{3, 5, 5}));

    // Read once: the loaded key is not read again even when the file is gone.
    store->remove(FileRef("TW\\proj\\intro.irt", 0));
    EXPECT_TRUE(scene->load());
    EXPECT_TRUE(scene->loadKey(""));
    EXPECT_EQ(fetcher->calls().size(), 1u);
}

TEST_F(AssetDescTest, FailedFetchesLeaveTheDescriptionUnloaded)
{
    // The fetcher still records the calls but answers false, so the store stays empty through
    // every attempt.
    fetcher->setWorking(false);
    auto scene = makeCounted<IAssetDesc>("proj.intro", 3, IAssetDesc::Scene);
    LogCapture log("Supervisor");
    EXPECT_FALSE(scene->load());
    EXPECT_FALSE(scene->isLoaded());
    EXPECT_TRUE(scene->loadedKeys().empty());
    EXPECT_FALSE(scene->available());
    // Two fetches between three attempts.
    EXPECT_EQ(fetcher->calledNames(), (std::vector<std::string>{"TW\\proj\\intro.irt", "TW\\proj\\intro.irt"}));
    int corrupt = 0, cannot = 0;
    for (const std::string& line : log->lines()) {
        // The comparison adds 0 or 1 per line, which counts the matching lines without depending
        // on their order.
        corrupt += line.find("Detected possible corrupt file: TW\\proj\\intro.irt (3)") != std::string::npos;
        cannot += line.find("Cannot validate TW\\proj\\intro.irt (3)") != std::string::npos;
    }
    EXPECT_EQ(corrupt, 3);
    EXPECT_EQ(cannot, 2);

    std::unique_ptr<Storage> storage;
    // For a published kind the failure comes back as false with the storage left empty. Authoring,
    // class and unknown kinds throw instead, as later tests show.
    EXPECT_FALSE(scene->makeKeyAssetFile(storage));
    EXPECT_FALSE(storage);
}

TEST_F(AssetDescTest, WithoutAFetcherNothingIsFetched)
{
    // Replaces the hook that the fixture's SetUp installed; the fixture's fetcher still exists, so
    // its empty call list can be checked at the end.
    IAssetDesc::setFileFetcher(nullptr);
    put("TW\\proj\\intro.irt", sceneLayout());
    auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
    // The file is in the store, yet the load fails: a description not marked available depends on
    // the fetch, and there is nobody to ask.
    EXPECT_FALSE(scene->load());
    // Marked available by the download machinery, the local copy opens at once.
    scene->setAvailable(true);
    EXPECT_TRUE(scene->load());
    EXPECT_TRUE(fetcher->calls().empty());
}

TEST_F(AssetDescTest, CorruptAssetBagIsReplacedByTheFetch)
{
    KeyFileLayout bag;
    bag.revision = 4;
    bag.keyFiles["k1"] = {FileRef("TW\\CACHE\\bag\\one.png.cmp", 1)};
    const std::string good = makeKeyFile(bag);
    // Half the bytes go in together with the full length, so the file is found and opened but
    // cannot be read to its end.
    store->put("TW\\proj\\bag.iab", 4, good.substr(0, good.size() / 2), static_cast<std::uint32_t>(good.size()));
    fetcher->offer("TW\\proj\\bag.iab", 4, good);

    auto desc = makeCounted<IAssetDesc>("proj.bag", 4, IAssetDesc::AssetBag);
    desc->addKey("k1");
    // Makes the first attempt go to the damaged local copy instead of asking for a fetch up front.
    desc->setAvailable(true);
    LogCapture log("Supervisor");
    ASSERT_TRUE(desc->load());
    // One fetch is enough: the offer overwrites the damaged copy under the same name and the retry
    // reads it.
    EXPECT_EQ(fetcher->calls().size(), 1u);
    EXPECT_EQ(namesOf(desc->files().at("k1")), std::vector<std::string>{"TW\\CACHE\\bag\\one.png.cmp;1"});
    EXPECT_TRUE(log->contains("Detected possible corrupt file: TW\\proj\\bag.iab (4). Caught IException"));
}

TEST_F(AssetDescTest, AuthoringAndClassFilesAreNotFetched)
{
    TempFolder folder;
    const TWString projects = projectFolder();
    setProjectFolder(folder.path());
    std::filesystem::create_directories(folder / "proj");
    {
        // A scene file cut short.
        const std::string full = makeKeyFile(sceneLayout());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any description opens the file.
        std::ofstream(folder / "proj/broken.aut", std::ios::binary) << full.substr(0, 20);
    }
    struct Case {
        const char* name;
        int kind;
        std::string file;
    };
    // Three ways to fail: a file cut short, a file that does not exist, and a class file the store
    // does not hold. All three end in the same error.
    const Case cases[] = {
        {"proj.broken", IAssetDesc::AuthoringScene, folder.path() + "\\proj\\broken.aut"},
        {"proj.missing", IAssetDesc::AuthoringAssetBag, folder.path() + "\\proj\\missing.aab"},
        {"com.tw.Ctl", IAssetDesc::ClassFile, "TW\\classes\\com\\tw\\Ctl.twcls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desc = makeCounted<IAssetDesc>(c.name, 3, c.kind);
        LogCapture log("Supervisor");
        std::unique_ptr<Storage> storage;
        // The exception is the outcome for these kinds, and the empty call list below shows that
        // no fetch was tried before it.
        const IException e = thrownBy([&] { desc->makeKeyAssetFile(storage); });
        EXPECT_EQ(e.code(), AssetError::FileNotFound);
        EXPECT_EQ(e.message(), "Could not find file: " + c.file + " (3)");
        EXPECT_TRUE(log->contains("Cannot validate " + c.file + " (3)"));
        EXPECT_TRUE(fetcher->calls().empty());
    }
    // Loading an authoring scene passes the failure on; a class counts as loaded.
    auto aut = makeCounted<IAssetDesc>("proj.broken", 3, IAssetDesc::AuthoringScene);
    EXPECT_EQ(thrownBy([&] { aut->load(); }).code(), AssetError::FileNotFound);
    // No class file exists here, so load() reports success without reading one.
    EXPECT_TRUE(makeCounted<IAssetDesc>("com.tw.Ctl", 1, IAssetDesc::ClassFile)->load());
    setProjectFolder(projects);
}

TEST_F(AssetDescTest, AuthoringSceneReadsItsDependenciesFromTheProjectFolder)
{
    TempFolder folder;
    const TWString projects = projectFolder();
    setProjectFolder(folder.path());
    std::filesystem::create_directories(folder / "proj");
    KeyFileLayout layout = sceneLayout();
    layout.kind = KeyAssetFile::AuthoringScene;
    // The empty subkey ties the dependency to the scene itself, which is why it shows up under the
    // empty key below.
    layout.deps = {{"", "lib", "shared", 2, {}}};
    std::ofstream(folder / "proj/intro.aut", std::ios::binary) << makeKeyFile(layout);
    KeyFileLayout shared;
    shared.revision = 2;
    // The dependency goes into the store, not the project folder: an authoring scene refers to the
    // published bag.
    put("TW\\lib\\shared.iab", shared);

    auto desc = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::AuthoringScene);
    // For an authoring scene a plain load() is enough to create the members; the published scenes
    // in this file get theirs from loadDependencies.
    ASSERT_TRUE(desc->load());
    // Asked for at version 0, the description takes the revision written in the file.
    EXPECT_EQ(desc->version(), 5u);
    EXPECT_EQ(memberText(*desc, ""), std::vector<std::string>{"lib.shared/A"});
    EXPECT_EQ(namesOf(desc->files().at("")).size(), 2u);
    // The authoring file itself is never fetched; its dependency is.
    EXPECT_EQ(fetcher->calledNames(), std::vector<std::string>{"TW\\lib\\shared.iab"});
    setProjectFolder(projects);
}

TEST_F(AssetDescTest, UnknownKindIsLoggedAndNeverLoads)
{
    auto desc = makeCounted<IAssetDesc>("proj.odd", 1, 9);
    EXPECT_FALSE(desc->isLoaded());
    // load() turns the unknown kind into a plain false, whereas makeKeyAssetFile below throws for
    // the same description.
    EXPECT_FALSE(desc->load());
    // Captured from here on, so the line checked below comes from makeKeyAssetFile and not from
    // the two calls above.
    LogCapture log("Supervisor");
    std::unique_ptr<Storage> storage;
    EXPECT_EQ(thrownBy([&] { desc->makeKeyAssetFile(storage); }).code(), AssetError::FileNotFound);
    EXPECT_TRUE(log->contains("Unable to map enum for 0x9"));
    EXPECT_TRUE(fetcher->calls().empty());
}

TEST_F(AssetDescTest, AssetBagKeysAreReadOnceEach)
{
    KeyFileLayout layout;
    layout.revision = 3;
    layout.keyFiles["k1"] = {FileRef("TW\\CACHE\\b\\1.png.cmp", 1)};
    layout.keyFiles["k2"] = {FileRef("TW\\CACHE\\b\\2.pcm", 2), FileRef("TW\\CACHE\\b\\3.pcm", 1)};
    put("TW\\proj\\bag.iab", layout);
    auto bag = makeCounted<IAssetDesc>("proj.bag", 0, IAssetDesc::AssetBag);
    bag->setAvailable(true);

    EXPECT_TRUE(bag->loadKey("k2"));
    EXPECT_TRUE(bag->isKeyLoaded("k2"));
    // Every key of the list has to be loaded; k2 alone does not make the answer true.
    EXPECT_FALSE(bag->areKeysLoaded(IAssetDesc::KeyList{"k1", "k2"}));
    // A key the file does not have is no failure: it counts as loaded afterwards and has an empty
    // file list.
    EXPECT_TRUE(bag->loadKeys({"k1", "k2", "unknown"}));
    EXPECT_TRUE(bag->areKeysLoaded(IAssetDesc::KeyList{"k1", "k2", "unknown"}));
    EXPECT_EQ(namesOf(bag->files().at("k2")), (std::vector<std::string>{"TW\\CACHE\\b\\2.pcm;2", "TW\\CACHE\\b\\3.pcm;1"}));
    EXPECT_TRUE(bag->files().at("unknown").empty());
    // A bag's empty key lists nothing.
    EXPECT_TRUE(bag->loadKey(""));
    EXPECT_TRUE(bag->files().at("").empty());
    // An asset bag with no keys wanted is loaded; an authoring bag is not.
    EXPECT_TRUE(makeCounted<IAssetDesc>("x.y", 0, IAssetDesc::AssetBag)->isLoaded());
    EXPECT_FALSE(makeCounted<IAssetDesc>("x.y", 0, IAssetDesc::AuthoringAssetBag)->isLoaded());

    // With the file gone and no fetch recorded, the second loadKeys can only succeed from what the
    // description remembers.
    store->remove(FileRef("TW\\proj\\bag.iab", 0));
    EXPECT_TRUE(bag->loadKeys({"k1", "k2"}));
    EXPECT_EQ(fetcher->calls().size(), 0u);

    // Forgetting k1 also drops the list of the empty key but leaves k2 alone. Loaded keys are kept
    // apart from the lists, so k1 still counts as loaded without one.
    bag->forgetFiles({"k1"});
    EXPECT_EQ(bag->files().count("k1"), 0u);
    EXPECT_EQ(bag->files().count(""), 0u);
    EXPECT_EQ(bag->files().count("k2"), 1u);
    EXPECT_TRUE(bag->isKeyLoaded("k1"));
}

// A scene without a key map over two bags that share a third; a script class.
class DependencyTree : public AssetDescTest {
protected:
    void SetUp() override
    {
        AssetDescTest::SetUp();
        KeyFileLayout scene = sceneLayout();
        // The two entries differ on purpose: lib.shared is wanted for k1 alone although it also
        // has k2, while lib.extra is wanted whole.
        scene.deps = {{"", "lib", "shared", 2, {"k1"}}, {"", "lib", "extra", 1, {}}};
        scene.classes = {{atom("com.tw.Ctl"), 3, true}};
        put("TW\\proj\\intro.irt", scene);

        KeyFileLayout shared;
        shared.revision = 2;
        shared.keyFiles["k1"] = {FileRef("TW\\CACHE\\s1.png.cmp", 1)};
        shared.keyFiles["k2"] = {FileRef("TW\\CACHE\\s2.png.cmp", 1)};
        shared.deps = {{"k1", "lib", "base", 4, {"b1"}}};
        put("TW\\lib\\shared.iab", shared);

        KeyFileLayout extra;
        extra.revision = 1;
        extra.keyFiles["k"] = {FileRef("TW\\CACHE\\e.pcm", 1)};
        extra.deps = {{"k", "lib", "base", 6, {"b2"}}};
        put("TW\\lib\\extra.iab", extra);

        KeyFileLayout base;
        base.revision = 7;
        base.keyFiles["b1"] = {FileRef("TW\\CACHE\\base1.pcm", 1)};
        base.keyFiles["b2"] = {FileRef("TW\\CACHE\\base2.pcm", 1)};
        put("TW\\lib\\base.iab", base);
    }
};

TEST_F(DependencyTree, DependenciesAreLoadedDepthFirstAndShared)
{
    auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
    RecordingObserver observer;
    ASSERT_TRUE(scene->loadDependencies(&observer, false));
    // lib.base is loaded once, below lib.shared. When lib.extra asks for it, the description comes
    // from the dependency cache, so no second pair of events appears.
    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"loading proj.intro", "opened proj.intro", "loading lib.shared",
                                        "opened lib.shared", "loading lib.base", "opened lib.base", "loading lib.extra",
                                        "opened lib.extra"}));
    EXPECT_EQ(scene->version(), 5u);
    EXPECT_TRUE(scene->keys().empty());
    // The dependencies come in the order of the file and the script class after them, all under
    // the empty key since a scene has no keys of its own.
    EXPECT_EQ(memberText(*scene, ""), (std::vector<std::string>{"lib.shared/A k1", "lib.extra/A", "com.tw.Ctl/C"}));

    // Cached dependencies are looked up by name and kind, 2 for a bag and 5 for a class; the
    // version is not part of the key.
    const auto shared = IAssetDesc::cachedDependency(AssetDescKey("lib.shared", 2));
    const auto extra = IAssetDesc::cachedDependency(AssetDescKey("lib.extra", 2));
    const auto base = IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2));
    const auto ctl = IAssetDesc::cachedDependency(AssetDescKey("com.tw.Ctl", 5));
    ASSERT_TRUE(shared && extra && base && ctl);
    // Both keys of the file are there although the scene wants just k1; the wanted keys are kept
    // in the member, not in the shared description.
    EXPECT_EQ(shared->keys(), (IAssetDesc::KeySet{"k1", "k2"}));
    EXPECT_EQ(memberText(*shared, "k1"), std::vector<std::string>{"lib.base/A b1"});
    EXPECT_EQ(memberText(*extra, "k"), std::vector<std::string>{"lib.base/A b2"});
    // One description for both, at the larger version.
    EXPECT_EQ(shared->members().at("k1")[0]->desc(), extra->members().at("k")[0]->desc());
    // The larger of the requested 4 and 6. The file's own 7 is not taken, since the second
    // argument of loadDependencies was false.
    EXPECT_EQ(base->version(), 6u);
    EXPECT_EQ(ctl->version(), 3u);
    EXPECT_TRUE(base->members().empty());
    // Members once made, the dependencies are not loaded again.
    EXPECT_FALSE(scene->loadDependencies(&observer, false));

    IAssetDesc::releaseDependencyCache();
    EXPECT_FALSE(IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2)));
}

TEST_F(DependencyTree, TakingTheFileVersionKeepsTheRevisionsOfTheFiles)
{
    auto scene = makeCounted<IAssetDesc>("proj.intro", 1, IAssetDesc::Scene);
    // With true each dependency takes the revision of its file once it is read, in contrast to the
    // requested versions kept in the test above.
    ASSERT_TRUE(scene->loadDependencies(nullptr, true));
    EXPECT_EQ(scene->version(), 5u);
    // Created at the first entry's version 4, then given the file's revision 7; the
    // second entry's 6 does not count.
    const auto base = IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->version(), 7u);
    const auto extra = IAssetDesc::cachedDependency(AssetDescKey("lib.extra", 2));
    EXPECT_EQ(extra->version(), 1u);
}

TEST_F(DependencyTree, ListsEveryFileOfTheTree)
{
    auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
    ASSERT_TRUE(scene->loadDependencies(nullptr, false));
    FileRefList files;
    IAssetDesc::MemberSet visited;
    scene->getAllFiles(files, visited);
    // The list is built in walk order and keeps duplicates: lib.base's key file comes three times.
    // s2.png.cmp is absent because the scene asks lib.shared for k1 only.
    EXPECT_EQ(namesOf(files),
              (std::vector<std::string>{
                  "TW\\proj\\intro.irt;5", "TW\\CACHE\\intro\\a.png.cmp;2", "TW\\CACHE\\intro\\b.pcm;1",
                  // lib.shared for k1, and lib.base for b1 under it
                  "TW\\lib\\shared.iab;2", "TW\\CACHE\\s1.png.cmp;1", "TW\\lib\\base.iab;6", "TW\\lib\\base.iab;6",
                  "TW\\CACHE\\base1.pcm;1",
                  // lib.extra whole, and lib.base for b2 under it
                  "TW\\lib\\extra.iab;1", "TW\\lib\\extra.iab;1", "TW\\CACHE\\e.pcm;1", "TW\\lib\\base.iab;6",
                  "TW\\CACHE\\base2.pcm;1",
                  // the class
                  "TW\\classes\\com\\tw\\Ctl.twcls;3", "TW\\classes\\com\\tw\\Ctl.twcls;3"}));
    // Members are counted, not descriptions: lib.shared, lib.base for b1, lib.extra, lib.base for
    // b2 and the class. Marking lib.base itself as visited would lose the files of b2.
    EXPECT_EQ(visited.size(), 5u);

    // One key: its files and what is listed under it.
    const auto shared = IAssetDesc::cachedDependency(AssetDescKey("lib.shared", 2));
    FileRefList k2;
    IAssetDesc::MemberSet fresh;
    // Nothing depends on another bag under k2, so the files of lib.base, listed under k1, stay
    // out.
    shared->getFilesForKey(k2, "k2", fresh);
    EXPECT_EQ(namesOf(k2), std::vector<std::string>{"TW\\CACHE\\s2.png.cmp;1"});

    // The walk visits each description once.
    CountingVisitor visitor;
    IAssetDesc::DescSet seen;
    scene->accept(visitor, seen);
    EXPECT_EQ(visitor.visited,
              (std::vector<std::string>{"proj.intro", "lib.shared", "lib.base", "lib.extra", "com.tw.Ctl"}));
    CountingVisitor stop;
    // The visitor is called for the root and its false ends the walk there, before any member is
    // reached.
    stop.goOn = false;
    IAssetDesc::DescSet seen2;
    scene->accept(stop, seen2);
    EXPECT_EQ(stop.visited, std::vector<std::string>{"proj.intro"});
    CountingVisitor none;
    // A visitor that wants no descriptions is not even called for the root.
    none.wants = false;
    IAssetDesc::DescSet seen3;
    scene->accept(none, seen3);
    EXPECT_TRUE(none.visited.empty());
}

TEST_F(DependencyTree, EachThreadBuildsItsOwnTree)
{
    constexpr int Threads = 4;
    // Sized before the threads start, so each thread writes its own element and the vectors never
    // reallocate underneath another.
    std::vector<IAssetDesc::DescPtr> scenes(Threads), bases(Threads);
    // A vector of char and not of bool: vector<bool> packs several flags into one word, and
    // threads writing neighbouring flags would race.
    std::vector<char> shared(Threads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
            scene->loadDependencies(nullptr, false);
            const auto base = IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2));
            // The returned pointer is a temporary that ends with this statement. The reference
            // stays valid because the cache, and the scene through its members, still hold the
            // description.
            const auto& sharedMembers = IAssetDesc::cachedDependency(AssetDescKey("lib.shared", 2))->members();
            const auto& extraMembers = IAssetDesc::cachedDependency(AssetDescKey("lib.extra", 2))->members();
            shared[i] = sharedMembers.at("k1")[0]->desc() == base && extraMembers.at("k")[0]->desc() == base;
            FileRefList files;
            IAssetDesc::MemberSet visited;
            scene->getAllFiles(files, visited);
            // The same 15 entries that ListsEveryFileOfTheTree spells out, so no thread sees a
            // tree mixed with another's.
            EXPECT_EQ(files.size(), 15u);
            // Each thread has to release its own cache here, since the fixture's TearDown runs on
            // the main thread and does not reach it.
            IAssetDesc::releaseDependencyCache();
            EXPECT_FALSE(IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2)));
            scenes[i] = scene;
            // Keeping the description alive past the thread also keeps its address from being
            // reused, which the comparison between threads below needs.
            bases[i] = base;
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < Threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(shared[i]);
        ASSERT_TRUE(bases[i]);
        EXPECT_EQ(bases[i]->version(), 6u);
        // Compares each pair once: no two threads may have shared a lib.base.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(bases[i], bases[j]);
    }
}

TEST_F(DependencyTree, TheOutermostGuardEndsTheDependencyCache)
{
    {
        // Guards nest: the end of the inner one leaves the cache filled and the end of this one
        // empties it. Code running inside an outer guard can therefore still find the dependencies
        // loaded within an inner one.
        const ThreadFixupMapGuard outer;
        {
            const ThreadFixupMapGuard inner;
            auto scene = makeCounted<IAssetDesc>("proj.intro", 0, IAssetDesc::Scene);
            ASSERT_TRUE(scene->loadDependencies(nullptr, false));
        }
        EXPECT_TRUE(IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2)));
    }
    EXPECT_FALSE(IAssetDesc::cachedDependency(AssetDescKey("lib.base", 2)));
}

TEST_F(AssetDescTest, KeyedDependenciesGoUnderTheirKeys)
{
    KeyFileLayout layout;
    layout.revision = 2;
    layout.keyFiles["a"] = {FileRef("TW\\CACHE\\a.pcm", 1)};
    // Listed without files, b is still a key of the file and gets dependencies, in contrast to c,
    // which appears only as a subkey below.
    layout.keyFiles["b"] = {};
    layout.deps = {{"a", "lib", "x", 1, {}}, {"b", "lib", "y", 1, {"q"}}, {"c", "lib", "z", 1, {}}};
    // The last field tells script classes from others. A script class becomes a class file
    // description, any other a bag, as the letters C and A below show.
    layout.classes = {{atom("com.tw.Script"), 1, true}, {atom("lib.Plain"), 2, false}};
    put("TW\\proj\\bag.iab", layout);
    auto bag = makeCounted<IAssetDesc>("proj.bag", 0, IAssetDesc::AssetBag);
    ASSERT_TRUE(bag->loadDependencies(nullptr, false));
    EXPECT_EQ(bag->keys(), (IAssetDesc::KeySet{"a", "b"}));
    // Each key gets its own dependencies and the non-script classes; the script class
    // goes under the empty key. Subkey "c" is no key of the file.
    EXPECT_EQ(memberText(*bag, "a"), (std::vector<std::string>{"lib.x/A", "lib.Plain/A"}));
    EXPECT_EQ(memberText(*bag, "b"), (std::vector<std::string>{"lib.y/A q", "lib.Plain/A"}));
    EXPECT_EQ(memberText(*bag, ""), std::vector<std::string>{"com.tw.Script/C"});
    EXPECT_EQ(bag->members().count("c"), 0u);
}

TEST_F(AssetDescTest, MembersAreAddedOnce)
{
    auto desc = makeCounted<IAssetDesc>("p.a", 1, IAssetDesc::AssetBag);
    auto dep = makeCounted<IAssetDesc>("p.b", 1, IAssetDesc::AssetBag);
    // A null member registers the key and nothing else; no empty member list is created for it.
    desc->addMember("k", nullptr);
    EXPECT_EQ(desc->keys(), IAssetDesc::KeySet{"k"});
    EXPECT_TRUE(desc->members().empty());
    desc->addMember("k", makeCounted<AssetGroupMember>(dep, IAssetDesc::KeyList{"x"}));
    // A different object with the same description and keys counts as the same member and is
    // dropped. The one without keys on the next line differs and stays.
    desc->addMember("k", makeCounted<AssetGroupMember>(dep, IAssetDesc::KeyList{"x"}));
    desc->addMember("k", makeCounted<AssetGroupMember>(dep));
    // The empty key takes members but does not become one of the description's keys.
    desc->addMember("", makeCounted<AssetGroupMember>(dep));
    EXPECT_EQ(desc->keys(), IAssetDesc::KeySet{"k"});
    EXPECT_EQ(memberText(*desc, "k"), (std::vector<std::string>{"p.b/A x", "p.b/A"}));
    EXPECT_EQ(desc->membersOf("new").size(), 0u);
    IAssetDesc::MemberList all;
    desc->allMembers(all);
    // Two members under k and one under the empty key; the same description appears in all three.
    EXPECT_EQ(all.size(), 3u);
}

// Two bags that depend on each other; the description made first is not in the
// dependency cache, so the cycle closes one level down.
class DependencyCycle : public AssetDescTest {
protected:
    void SetUp() override
    {
        AssetDescTest::SetUp();
        for (const char* name : {"a", "b"}) {
            KeyFileLayout layout;
            layout.keyFiles["k"] = {FileRef(std::string("TW\\CACHE\\") + name + ".pcm", 1)};
            // The file of "a" depends on "b" and the other way round. No keys are named, so each
            // wants the other whole.
            layout.deps = {{"k", "cyc", name[0] == 'a' ? "b" : "a", 1, {}}};
            put(std::string("TW\\cyc\\") + name + ".iab", layout);
        }
        // The shortest cycle: a bag whose single dependency is itself.
        KeyFileLayout self;
        self.keyFiles["k"] = {FileRef("TW\\CACHE\\self.pcm", 1)};
        self.deps = {{"k", "cyc", "self", 1, {}}};
        put("TW\\cyc\\self.iab", self);
    }
};

TEST_F(DependencyCycle, CyclesEndAndEveryWalkEnds)
{
    auto a = makeCounted<IAssetDesc>("cyc.a", 0, IAssetDesc::AssetBag);
    ASSERT_TRUE(a->loadDependencies(nullptr, false));
    const auto b = IAssetDesc::cachedDependency(AssetDescKey("cyc.b", 2));
    const auto a2 = IAssetDesc::cachedDependency(AssetDescKey("cyc.a", 2));
    ASSERT_TRUE(b && a2);
    // The root was made by the test, so when cyc.b asks for cyc.a a second description is created
    // and cached. The cycle then runs between b and a2, with a leading into it.
    EXPECT_NE(a2, a);
    EXPECT_EQ(b->members().at("k")[0]->desc(), a2);
    EXPECT_EQ(a2->members().at("k")[0]->desc(), b);

    FileRefList files;
    IAssetDesc::MemberSet visited;
    a->getAllFiles(files, visited);
    // The walk follows three members: a to b, b to a2 and a2 to b. The next step would be b to a2
    // again, which is already visited, so it ends with cyc.b listed for a second time.
    EXPECT_EQ(namesOf(files),
              (std::vector<std::string>{"TW\\cyc\\a.iab;1", "TW\\CACHE\\a.pcm;1", "TW\\cyc\\b.iab;1", "TW\\cyc\\b.iab;1",
                                        "TW\\CACHE\\b.pcm;1", "TW\\cyc\\a.iab;1", "TW\\cyc\\a.iab;1", "TW\\CACHE\\a.pcm;1",
                                        "TW\\cyc\\b.iab;1", "TW\\cyc\\b.iab;1", "TW\\CACHE\\b.pcm;1"}));
    CountingVisitor visitor;
    IAssetDesc::DescSet seen;
    a->accept(visitor, seen);
    // Descriptions are told apart by object, not by name, so cyc.a appears twice: first the root,
    // then a2.
    EXPECT_EQ(visitor.visited, (std::vector<std::string>{"cyc.a", "cyc.b", "cyc.a"}));

    auto self = makeCounted<IAssetDesc>("cyc.self", 0, IAssetDesc::AssetBag);
    ASSERT_TRUE(self->loadDependencies(nullptr, false));
    FileRefList selfFiles;
    IAssetDesc::MemberSet selfVisited;
    self->getAllFiles(selfFiles, selfVisited);
    EXPECT_FALSE(selfFiles.empty());

    // The cache lets go first, then breakCycles clears the members. Counted references that point
    // at each other never drop to zero by themselves, so without this the descriptions would
    // outlive the test.
    IAssetDesc::releaseDependencyCache();
    breakCycles(a);
    breakCycles(self);
}

// An observer that empties the dependency cache each time, as a fetch that ends
// the thread's outermost fixup-map guard would.
class ForgetfulObserver : public IAssetDescLoadObserver {
public:
    void keyFileOpened(Storage&, IAssetDesc&) override {}
    void aboutToLoad(IAssetDesc& desc) override
    {
        ++loads;
        // With the cache emptied before each load, a dependency is never found there and gets a
        // new description, so the chain of cyc.a and cyc.b does not close by itself.
        IAssetDesc::releaseDependencyCache();
        // Turns the plain reference into a counted one, so every description made on the way down
        // stays reachable for the cleanup at the end of the test.
        descs.push_back(IAssetDesc::DescPtr::share(&desc));
    }
    int loads = 0;
    std::vector<IAssetDesc::DescPtr> descs;
};

TEST_F(DependencyCycle, AnEmptiedCacheCannotMakeACycleEndless)
{
    auto a = makeCounted<IAssetDesc>("cyc.a", 0, IAssetDesc::AssetBag);
    ForgetfulObserver observer;
    LogCapture log("Supervisor");
    a->loadDependencies(&observer, false);
    // The depth limit is what ends the chain: one load per level up to MaxDependencyDepth, then
    // the log line instead of another level. The result of loadDependencies is left unchecked.
    EXPECT_EQ(observer.loads, IAssetDesc::MaxDependencyDepth);
    // The name is cut after "cyc." because the chain alternates between the two bags; the test
    // does not fix which of them meets the limit.
    EXPECT_TRUE(log->contains("Dependencies nested more than 64 levels deep at cyc."));
    // Clears each recorded description directly; the observer already holds them all, so there is
    // no need to search for them with breakCycles.
    for (const auto& d : observer.descs)
        d->clearMembers();
}
