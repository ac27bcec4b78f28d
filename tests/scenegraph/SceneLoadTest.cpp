// Scenes found by name and loaded from a real SQLite store through the store
// chain: set up with their standard groups and posted to the runtime; a corrupt
// or missing copy fetched again once, then loaded or failed cleanly; a scene
// loaded again while it fills the desktop restarted; failures that are not
// IExceptions ending the program; reading from an open storage with the
// download of what the scene needs; reading again in place; standard groups
// that never push out what a full scene holds.
#include "foundation/ScopedInstall.h"
#include "scenegraph/IVisitor.h"
#include "SceneDoubles.h"
#include "assets/AssetGroupMember.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "foundation/MemStorage.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

using namespace TW;
using namespace SceneTest;

namespace {

// Throws what it is given when it meets a group.
class ThrowingVisitor : public IVisitor {
public:
    explicit ThrowingVisitor(std::function<void()> thrower) : m_thrower(std::move(thrower)) {}
    void visit(ISceneGNode*) override {}
    // Only groups set off the thrower, since visit() ignores plain nodes. A scene handed to this
    // visitor must therefore hold at least one group, or nothing is thrown and the failure under
    // test does not occur.
    void visitGroup(MGroup*) override { m_thrower(); }

private:
    std::function<void()> m_thrower;
};

// Installs a test download service; notes every group asked for.
class AssetGroups : public IAssetGroupDownloads {
public:
    // Without an argument the service accepts each request. With one, download() throws a copy of
    // that exception every time it is called.
    explicit AssetGroups(std::optional<IException> failure = std::nullopt)
        : m_failure(std::move(failure))
    {
    }
    void download(const IAssetDesc::MemberList& members, const TWString& name, const TWString& policy,
                  std::int32_t priority) override
    {
        // The request is noted before the throw below, so a test of a failing download can still
        // check what was asked for. For the lesson the line reads "group AdHoc Download on
        // AssetGroup: Unit1.Lesson v9 kind 1 keys 0", with name first, then policy, then one
        // member.
        for (const auto& m : members)
            journal.push_back(formatString(256, "group %s on %s: %s v%u kind %d keys %zu", name.c_str(),
                                           policy.c_str(), m->desc()->name().c_str(), m->desc()->version(),
                                           m->desc()->kind(), m->keys().size()));
        journal.push_back("download " + std::to_string(priority));
        if (m_failure)
            throw *m_failure;
    }
    std::vector<std::string> journal;

private:
    std::optional<IException> m_failure;
    // Keep this member last. Members are built in order and destroyed in reverse, so the service
    // is installed once the journal and failure exist, and the installer is destroyed while they
    // are still there.
    ScopedInstall<IAssetGroupDownloads*> m_install{&setAssetGroupDownloads, this};
};

} // namespace

TEST(SceneLoad, ASceneFoundByNameLoadsFromTheStoreAndIsPostedToTheRuntime)
{
    SceneWorld sw;
    SceneStore store;
    store.put(kLessonFile, 9, lessonBytes());
    TWTest::LogCapture log;
    IScene* scene = lessonByName();
    ASSERT_TRUE(scene);
    // The second lookup must give the same object. The other tests also rely on a scene found by
    // name being a single instance whose state can be followed through one pointer.
    EXPECT_EQ(lessonByName(), scene);
    EXPECT_EQ(scene->MakeFileName(0), kLessonFile);
    ASSERT_TRUE(scene->sceneManager());
    EXPECT_FALSE(scene->sceneManager()->isLoadPending());

    EXPECT_TRUE(scene->LoadScene(SceneRequest::Submit));
    // An intact copy in the store is enough, so nothing may be fetched. The revision 9 checked
    // below is then that of the stored copy.
    EXPECT_TRUE(store.fetched.empty());
    EXPECT_EQ(scene->loadState(), LoadState::Ready);
    EXPECT_EQ(scene->revision(), 9);
    EXPECT_TRUE(scene->sceneManager()->isLoadPending());
    EXPECT_EQ(sw.runtime().journal, std::vector<std::string>{"request Lesson 1"});
    EXPECT_EQ(linesWith(*log, "Loading..."), std::vector<std::string>{"Loading...\n"});
    EXPECT_TRUE(linesWith(*log, "Corrupt").empty());

    // Set up: the standard groups in their places, the default view showing the
    // contents, the groups registered as global references.
    EXPECT_EQ(childNames(scene), (std::vector<std::string>{"Shortcuts", "ViewGroup", "Contents"}));
    MGroup* contents = scene->contentsGroup();
    ASSERT_TRUE(contents);
    // The contents group must be node 3 read from the file. If the set-up made a group of its own
    // instead of adopting the one that was read, the names would still match but this pointer
    // would not.
    EXPECT_EQ(contents, scene->findNode(3));
    EXPECT_EQ(childNames(scene->GetViewGroup()), std::vector<std::string>{"DefaultView"});
    auto* proxy = dynamic_cast<IViewProxyTarget*>(scene->FindChild(6, sgNames().Proxy));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->target(), contents);
    EXPECT_EQ(scene->findGlobalNode(sgNames().Contents), contents);
    EXPECT_EQ(scene->findGlobalNode(sgNames().ViewGroup), scene->GetViewGroup());
    EXPECT_EQ(scene->findGlobalNode(sgNames().Shortcuts), scene->GetShortcutsGroup());
    EXPECT_EQ(scene->inactivityTimeout(), 10000);
    EXPECT_TRUE(scene->dataLoadedFlag());
}

TEST(SceneLoad, AMissingOrCorruptCopyIsFetchedOnceAndLoadsOrFailsCleanly)
{
    enum Copy { None, Good, Corrupt };
    const std::string missing = "Corrupt Scene: TW\\Unit1\\Lesson.irt (1). Caught IException: code(0x1000), "
                                "message: 'TW\\Unit1\\Lesson.irt'\n";
    // The revision is the one the broken copy's envelope names.
    const std::string corrupt = "Corrupt Scene: TW\\Unit1\\Lesson.irt (9). Caught IException: code(0x1007), ";
    // Each case pairs what the store holds with what a fetch brings, and the log lines follow from
    // the pair. Two broken copies give two "Corrupt Scene" lines, while a missing copy whose fetch
    // fails gives one.
    struct Case {
        const char* what;
        Copy stored;  // in the store
        Copy fetched; // what the fetch brings
        std::vector<std::string> corruptLines; // each a whole line, or the start of one
    };
    const std::vector<Case> cases{
        {"missing, then fetched", None, Good, {missing}},
        {"corrupt, then fetched", Corrupt, Good, {corrupt}},
        {"missing, fetch fails", None, None, {missing}},
        {"corrupt, fetch fails", Corrupt, None, {corrupt}},
        {"corrupt, fetched copy corrupt too", Corrupt, Corrupt, {corrupt, corrupt}},
    };
    // None must not be passed in, because it would come out as the truncated bytes. Both callers
    // below check for None first.
    auto bytesOf = [](Copy copy) { return copy == Good ? lessonBytes() : truncatedLesson(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneWorld sw;
        SceneStore store;
        if (c.stored != None)
            store.put(kLessonFile, 9, bytesOf(c.stored));
        // The fetched copy is offered as 10, yet the line for a corrupt fetched copy still says
        // (9). That number is taken from the bytes, which are the same truncated lesson in both
        // places.
        if (c.fetched != None)
            store.offer(kLessonFile, 10, bytesOf(c.fetched));
        TWTest::LogCapture log;
        IScene* scene = lessonByName();
        ASSERT_TRUE(scene);
        const bool loads = c.fetched == Good;
        EXPECT_EQ(scene->LoadScene(SceneRequest::Submit), loads);
        // One fetch is the limit for a load, even when the fetched copy is corrupt as well. A
        // second try here would mean a broken scene could be fetched over and over.
        ASSERT_EQ(store.fetched.size(), 1u);
        EXPECT_EQ(store.fetched[0].name, kLessonFile);
        const std::vector<std::string> lines = linesWith(*log, "Corrupt Scene: ");
        // The loop below indexes the expected lines by the number of logged ones, so a difference
        // in size has to end the test here.
        ASSERT_EQ(lines.size(), c.corruptLines.size());
        // rfind with position 0 can match only at the start of the string, which makes it a prefix
        // test. It suits both the complete line for a missing copy and the corrupt line, whose
        // message after the code is left open.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.corruptLines[i], 0), 0u) << lines[i];
        // The second read is announced only when the fetch brought something. Its number is the
        // one known before that read: 1 when no copy was stored, 9 when a corrupt one had already
        // named its revision.
        EXPECT_EQ(linesWith(*log, "Attempting to read new scene: "),
                  c.fetched == None ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Attempting to read new scene: TW\\Unit1\\Lesson.irt (" +
                                                               std::string(c.stored == None ? "1" : "9") + ")\n"});
        // Loaded: the fresh copy's content. Failed: nothing of the broken copies stays.
        EXPECT_EQ(scene->loadState(), loads ? LoadState::Ready : LoadState::New);
        EXPECT_EQ(childNames(scene->contentsGroup()), loads ? std::vector<std::string>{"Panel"}
                                                            : std::vector<std::string>{});
        EXPECT_EQ(scene->nodes().empty(), !loads);
        // Posted either way: the runtime reports a scene that did not load.
        EXPECT_EQ(sw.runtime().journal, std::vector<std::string>{"request Lesson 1"});
    }
}

TEST(SceneLoad, LoadingTheDesktopSceneAgainRestartsItWithoutReading)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    // A read now would meet this broken newer copy.
    store.put(kLessonFile, 11, truncatedLesson());
    // Being the runtime's desktop scene is what turns the next LoadScene into a restart. The
    // revision staying at 9 and the lack of "Corrupt" lines show that the broken copy 11 was not
    // touched.
    sw.runtime().desktop = scene;
    TWTest::LogCapture log("", 0x1FF, LogFormat::Class | LogFormat::Method);
    EXPECT_TRUE(scene->LoadScene(SceneRequest::Submit));
    EXPECT_EQ(sw.runtime().journal, std::vector<std::string>{"restart"});
    EXPECT_EQ(sw.runtime().calls.back().flags, 1);
    EXPECT_TRUE(linesWith(*log, "Corrupt").empty());
    EXPECT_EQ(scene->revision(), 9);
    const std::string rule(61, '=');
    const std::string from = "From (IScene::onActiveTraversal): ";
    EXPECT_EQ(log->lines(), (std::vector<std::string>{from + rule + "\n",
                                                      from + "Scene:Lesson calling restart...\n",
                                                      from + rule + "\n"}));
    // The desktop pointer is cleared before the store and the scene world are destroyed at the end
    // of the test, so their teardown does not run with this scene still on the desktop.
    sw.runtime().desktop = nullptr;
}

TEST(SceneLoad, AReadySceneIsPostedAsTheManagerAsks)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    // Ready: nothing is read again; submitted while the manager has a load pending.
    EXPECT_FALSE(scene->runLoadStages(nullptr, true, true));
    // From here on the manager has no load pending, which changes how the runtime is asked: the
    // request before this line is noted with 1, the later ones with 16.
    scene->sceneManager()->setLoadPending(false);
    EXPECT_FALSE(scene->runLoadStages(nullptr, true, true));
    // With the second argument false nothing is posted, which is why four calls leave three
    // requests. The false answers are no sign of failure, as the other three calls return false
    // and still post.
    EXPECT_FALSE(scene->runLoadStages(nullptr, false, true));
    // Read but not ready: the dependencies load, then the same.
    scene->setLoadState(LoadState::Read);
    EXPECT_FALSE(scene->runLoadStages(nullptr, true, true));
    EXPECT_EQ(scene->loadState(), LoadState::Ready);
    EXPECT_EQ(sw.runtime().journal,
              (std::vector<std::string>{"request Lesson 1", "request Lesson 16", "request Lesson 16"}));
}

TEST(SceneLoad, AnIExceptionOutsideTheReadAttemptsGoesToTheCaller)
{
    SceneWorld sw;
    IScene* scene = lessonByName();
    // InitNewScene makes the scene ready without reading, so no store is needed and the visitor's
    // exception is raised outside the read attempts, where a corrupt copy would have been caught
    // and logged.
    ASSERT_TRUE(scene && scene->InitNewScene());
    EXPECT_EQ(scene->loadState(), LoadState::Ready);
    ThrowingVisitor visitor([] { throw IException(0x4242, "visitor refused"); });
    EXPECT_EQ(TWTest::thrownBy([&] { scene->runLoadStages(&visitor, false, false); }).code(), 0x4242);
}

TEST(SceneLoad, AFailureThatIsNoIExceptionIsAFatalErrorAndTheStageEndsThere)
{
    struct Case {
        const char* message;
        bool stored;         // the scene is read from the store, else made ready empty
        bool failRequests;   // the runtime cannot take the scene
        bool addToReadyToRun;
        std::int32_t loadState; // where the scene stays
    };
    // The three cases break at different stages. The first fails in a scene made ready empty, the
    // second when the scene is handed to the runtime, and the third during the read, which leaves
    // the state at BeingRead instead of going back to New.
    for (const Case c : {Case{"IScene::LoadScene DataLoaded fatal Lesson", false, false, false, LoadState::Ready},
                         Case{"IScene::AddSceneToReadyToRunList fatal Lesson", false, true, true, LoadState::Ready},
                         Case{"Scene crashed on load: Lesson", true, false, false, LoadState::BeingRead}}) {
        SCOPED_TRACE(c.message);
        SceneWorld sw;
        SceneStore store;
        if (c.stored)
            store.put(kLessonFile, 9, lessonBytes());
        IScene* scene = lessonByName();
        if (!c.stored)
            scene->InitNewScene();
        // Setting up the data beforehand, and passing no visitor below, leaves the request to the
        // runtime as the one step that can fail in this case.
        if (c.failRequests)
            scene->DataLoaded();
        sw.runtime().failRequests = c.failRequests;
        // Breaks while the scene's data is set up.
        ThrowingVisitor visitor([] { throw std::logic_error("bad visitor"); });
        EXPECT_FALSE(scene->runLoadStages(c.failRequests ? nullptr : &visitor, c.addToReadyToRun, c.stored));
        // The test runtime notes the fatal error and returns, so the code after it can be
        // observed: the answer is false, nothing is posted and the load state stays where the
        // failure met it.
        EXPECT_EQ(sw.runtime().fatalErrors, std::vector<std::string>{c.message});
        EXPECT_TRUE(sw.runtime().requests.empty());
        EXPECT_EQ(scene->loadState(), c.loadState);
    }
}

TEST(SceneLoad, FromAnOpenStorageTheSceneDownloadsWhatItNeedsAndIsMadeReady)
{
    struct Case {
        const char* what;
        bool maker;
        std::optional<IException> failure;
        std::vector<std::string> groups;
        std::vector<std::string> errors;
    };
    const std::string notFound = "IScene::LoadSceneFromStorage() - A bag of this scene was not found.\n\n";
    const std::string group = "group AdHoc Download on AssetGroup: Unit1.Lesson v9 kind 1 keys 0";
    // A failed download is reported as a recoverable error made of the fixed text and the
    // exception's message. The scene still answers true and becomes Ready in all three cases.
    for (const Case& c :
         {Case{"downloaded", true, std::nullopt, {group, "download 1"}, {}},
          Case{"dependency fails", true, IException(0x1006, "SharedBag failed"), {group, "download 1"},
               {notFound + "SharedBag failed"}},
          Case{"no asset groups", false, std::nullopt, {}, {notFound + "No asset group can be downloaded: the distribution is not running"}}}) {
        SCOPED_TRACE(c.what);
        SceneWorld sw;
        // The optional lets a case run with no download service at all. emplace builds the object
        // in its final place, which matters because its address is handed over for installation in
        // the constructor.
        std::optional<AssetGroups> groups;
        if (c.maker)
            groups.emplace(c.failure);
        IScene* scene = lessonByName();
        MemStorage in(lessonBytes(), false);
        EXPECT_TRUE(scene->LoadSceneFromStorage(in, nullptr));
        EXPECT_EQ(groups ? groups->journal : std::vector<std::string>{}, c.groups);
        EXPECT_EQ(sw.runtime().recoverableErrors, c.errors);
        EXPECT_EQ(scene->loadState(), LoadState::Ready);
        EXPECT_EQ(childNames(scene), (std::vector<std::string>{"Shortcuts", "ViewGroup", "Contents"}));
        EXPECT_FALSE(scene->updateTraversal());
    }
}

TEST(SceneLoad, TheStandardGroupsDropNothingOfASceneWithoutRoomForThem)
{
    SceneWorld sw;
    IScene* scene = lessonByName();
    auto* contents = new MGroup("Contents");
    contents->AddChild(new MGroup("Panel"));
    scene->AddChild(contents);
    // The limit is set after Contents is added, so the scene is exactly full with one child.
    // InitNewScene then brings it to three while the limit stays at 1, and neither Contents nor
    // its Panel is pushed out.
    scene->SetMaxChildren(1);
    ASSERT_TRUE(scene->InitNewScene());
    EXPECT_EQ(childNames(scene), (std::vector<std::string>{"Shortcuts", "ViewGroup", "Contents"}));
    ASSERT_EQ(scene->contentsGroup(), contents);
    EXPECT_EQ(childNames(contents), std::vector<std::string>{"Panel"});
    EXPECT_EQ(scene->maxChildren(), 1);
}

TEST(SceneLoad, FromStorageAnActiveSceneIsDeactivatedAndEmptiedFirst)
{
    SceneWorld sw;
    AssetGroups groups;
    IScene* scene = lessonByName();
    MemStorage first(lessonBytes(), false);
    ASSERT_TRUE(scene->LoadSceneFromStorage(first, nullptr));
    std::vector<std::string> journal;
    scene->contentsGroup()->AddChild(new ActivationRecorder("Probe", journal));
    ASSERT_TRUE(scene->Activate(false));
    // A handle is kept instead of the pointer because the node is about to be deleted. Resolving
    // the handle then gives null, where using the old pointer would be undefined behaviour.
    const std::uint32_t oldPanel = scene->findNode(4)->handle();
    TWTest::LogCapture log;
    // A broken copy: the old content is gone, the answer is false.
    MemStorage broken(truncatedLesson(), false);
    EXPECT_FALSE(scene->LoadSceneFromStorage(broken, nullptr));
    EXPECT_EQ(journal, (std::vector<std::string>{"activate Probe", "deactivate Probe"}));
    EXPECT_FALSE(scene->isActive());
    EXPECT_EQ(NodeHandles::resolve(oldPanel), nullptr);
    // After a failed read not even the standard groups remain, and the class list is empty too.
    // Leftovers here would mix with the next read, which must end with one class and one Panel.
    EXPECT_EQ(scene->childCount(), 0);
    EXPECT_EQ(scene->classList().size(), 0u);
    const std::vector<std::string> errors = linesWith(*log, "Error reading in Scene Graph: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error reading in Scene Graph: IException: ", 0), 0u);
    // A good copy reads into the emptied scene.
    MemStorage again(lessonBytes(), false);
    EXPECT_TRUE(scene->LoadSceneFromStorage(again, nullptr));
    EXPECT_EQ(scene->classList().size(), 1u);
    EXPECT_EQ(childNames(scene->contentsGroup()), std::vector<std::string>{"Panel"});
}

TEST(SceneLoad, ReloadingReadsTheNodesAgainInPlace)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    ISceneGNode* panel = scene->findNode(4);
    MGroup* contents = scene->contentsGroup();
    ASSERT_TRUE(panel && contents);
    // Changes made since the read: a node of no file, a moved group, a timeout.
    auto* extra = new MGroup("Extra");
    // The handle has to be taken now, since Reload deletes this node and the pointer dangles
    // afterwards.
    const std::uint32_t extraHandle = extra->handle();
    panel->asGroup()->AddChild(extra);
    // Node 5 is the group "Left", taken out of Panel here. Reload must put it back under Panel and
    // leave Contents with Panel alone.
    scene->findNode(5)->moveTo(contents, -1);
    scene->setInactivityTimeout(1);

    EXPECT_TRUE(scene->Reload(nullptr, false));
    // Comparing pointers shows that the existing nodes were filled again and not replaced, so
    // pointers held elsewhere to nodes of the file stay valid across a reload.
    EXPECT_EQ(scene->findNode(4), panel);
    EXPECT_EQ(scene->contentsGroup(), contents);
    EXPECT_EQ(childNames(contents), std::vector<std::string>{"Panel"});
    EXPECT_EQ(childNames(panel->asGroup()), std::vector<std::string>{"Left"});
    EXPECT_EQ(NodeHandles::resolve(extraHandle), nullptr);
    EXPECT_EQ(scene->inactivityTimeout(), 10000);
    EXPECT_TRUE(contents->isVisible());
    EXPECT_EQ(childNames(scene), (std::vector<std::string>{"Shortcuts", "ViewGroup", "Contents"}));
    EXPECT_EQ(childNames(scene->GetViewGroup()), std::vector<std::string>{"DefaultView"});
    EXPECT_EQ(scene->loadState(), LoadState::Ready);
}
