// The "ImeCandidate" tool and its scene: a missing scene file is logged and
// later shows submit nothing new; candidates that arrive before the scene binds
// are shown when it does; the status reads "selection + 1/count"; only the
// finish of the scene that asked for the candidates hides them; "Hide" before
// any "Show" only clears; a click picks the candidate and gives the focus back.
#include "foundation/UString.h"
#include "runtime/Extensions.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IScene.h"
#include "ui/ImeCandidateScene.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIListBox.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/IVisualText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Drives the candidate tool with the commands and scene notifications a running program would
// send, and reads the results from the tool, its scene and the list box. The fixture builds the
// tool, a focused edit and a candidate scene in memory. Show creates the tool's scene object, but
// it binds to its controls only when "SceneLoaded" is announced, so candidates sent earlier wait
// as pending. The tests vary that order, leave out the scene or some of its controls, and finish
// different scenes to see which one hides the candidates.
NameAtom atom(const char* text)
{
    return NameAtomTable::intern(text);
}

// A world with an edit, the candidate tool, and the candidate scene made in memory
// (with or without its list box and status).
struct Candidates {
    // The members are initialised in this order, and it matters: the tool is made from the world's
    // runtime and the module, so both must exist first.
    const ScreenComponentFactories components;
    DragWorld world;
    ApplicationModule module{ApplicationDescriptor{"ImeCandidate", "ImeCandidate Tool", "", ApplicationDescriptor::Tool,
                                                   &makeImeCandidateTool, nullptr}};
    std::unique_ptr<ITool> made = makeImeCandidateTool(world.runtime.get(), &module);
    // Refers to the object owned by "made", so it must not be used after the destructor resets
    // that pointer.
    ImeCandidateTool& tool = *static_cast<ImeCandidateTool*>(made.get());
    UISingleLineEdit* edit = nullptr;
    IScene* candidateScene = nullptr;
    UIListBox* list = nullptr;
    IVisualText* status = nullptr;

    explicit Candidates(bool withList = true, bool withStatus = true)
    {
        edit = world.add(world.contents, new UISingleLineEdit("Name"));
        world.activate();
        // The edit has the focus from the start, so later checks can tell whether showing or
        // clicking the list took it away.
        world.runtime->setKeyboardFocus(edit, false);
        // Uses the group and scene names that ImeCandidateScene itself declares. The scene is only
        // created here; nothing binds until loaded() announces it.
        candidateScene = IScene::findOrCreateScene(atom(ImeCandidateScene::kContentGroup),
                                                   atom(ImeCandidateScene::kSceneName));
        auto* contents = new MGroup("Contents");
        candidateScene->AddChild(contents);
        if (withList) {
            list = new UIListBox("CandidateLB");
            contents->AddChild(list, -1);
        }
        if (withStatus) {
            status = new IVisualText("Status");
            contents->AddChild(status, -1);
        }
    }
    // The tool goes first, while the scene it may be bound to still exists. Left to the member
    // destructors, it would go after the scene.
    ~Candidates() { made.reset(); delete candidateScene; }

    void command(const char* text, ISceneGNode* sender)
    {
        // Each command is expected to be taken, even one the tool does not know.
        ToolCommand c(text, sender);
        EXPECT_TRUE(tool.run(&c));
    }
    void candidates(const std::vector<TWWString>& list, std::int32_t selection)
    {
        // The edit must hold the candidates before the command is sent, because the command
        // carries only its sender and no list.
        edit->setCandidates(list, selection, 0, 5);
        command("ImeCandidate.CandidateChange", edit);
    }
    // As the runtime announces a scene.
    void announce(const char* name, ISceneFile* scene)
    {
        world.runtime->notify(IRuntime::SceneNotification(atom(name), world.runtime.get(), scene));
    }
    void loaded() { announce("SceneLoaded", candidateScene); }
    std::vector<std::string> items() const
    {
        std::vector<std::string> out;
        // Without a list box the loop does not run and the result is empty.
        for (std::int32_t i = 0; list && i < list->getNumberOfRows(); ++i) {
            TWWString text;
            list->getItem(i, 0, text);
            out.push_back(UString::toUtf8(text).std());
        }
        return out;
    }
};

TEST(ImeCandidateScene, CandidatesBeforeTheLoadAreShownWhenItBinds)
{
    Candidates c;
    c.command("ImeCandidate.Show", c.world.contents);
    ASSERT_TRUE(c.tool.scene());
    // Sent after Show but before the scene is loaded, so all five are held as pending. Binding
    // must then move them to the list and leave none pending.
    c.candidates({u"one", u"two", u"three", u"four", u"five"}, 0);
    EXPECT_FALSE(c.tool.scene()->bound());
    EXPECT_EQ(c.tool.scene()->pendingCount(), 5u);
    c.loaded();
    EXPECT_TRUE(c.tool.scene()->bound());
    EXPECT_EQ(c.tool.scene()->pendingCount(), 0u);
    EXPECT_EQ(c.items(), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(c.list->selectedRow(), 0);
    // The selection counts from 0 and the status from 1, so selection 0 of five reads "1/5".
    EXPECT_EQ(c.status->getText().std(), "1/5");
    EXPECT_EQ(c.world.runtime->getKeyboardFocus(), c.edit) << "typing goes on in the edit";

    struct Case {
        std::vector<TWWString> list;
        std::int32_t selection;
        const char* status;
    };
    // Each list replaces the one before. An empty list has selection -1, which gives -1 + 1 = 0
    // and so "0/0", with no row selected.
    const Case cases[] = {{{u"a", u"b", u"c"}, 2, "3/3"}, {{u"x"}, 0, "1/1"}, {{}, -1, "0/0"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        c.candidates(k.list, k.selection);
        EXPECT_EQ(c.items().size(), k.list.size());
        EXPECT_EQ(c.status->getText().std(), k.status);
        EXPECT_EQ(c.list->selectedRow(), k.selection);
    }
}

TEST(ImeCandidateScene, AMissingSceneFileStaysUnloaded)
{
    // Built without the Candidates fixture, because that one would create the scene whose absence
    // is wanted here.
    const ScreenComponentFactories components;
    DragWorld world;
    ApplicationModule module{ApplicationDescriptor{"ImeCandidate", "ImeCandidate Tool", "", ApplicationDescriptor::Tool,
                                                   &makeImeCandidateTool, nullptr}};
    ImeCandidateTool tool(world.runtime.get(), &module);
    ToolCommand show("ImeCandidate.Show", world.contents);
    EXPECT_TRUE(tool.run(&show));
    ASSERT_TRUE(tool.scene());
    // Lets a frame pass, so the scene is checked after the world has run and not only right after
    // the command.
    world.frame();
    EXPECT_FALSE(tool.scene()->bound()) << "no content: nothing binds";
    EXPECT_TRUE(tool.run(&show));
    EXPECT_FALSE(tool.scene()->bound());
    ToolCommand hide("ImeCandidate.Hide", world.contents);
    EXPECT_TRUE(tool.run(&hide));
    EXPECT_FALSE(tool.shown());
}

TEST(ImeCandidateScene, MissingChildrenAreSkipped)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        // The first pass has a status but no list, the second a list but no status. The scene must
        // bind and update whichever is there.
        Candidates c(which == 1, which == 0);
        c.command("ImeCandidate.Show", c.world.contents);
        c.loaded();
        c.candidates({u"a", u"b"}, 1);
        EXPECT_EQ(c.tool.scene()->bound(), true);
        if (c.list) {
            EXPECT_EQ(c.list->selectedRow(), 1);
        }
        if (c.status) {
            EXPECT_EQ(c.status->getText().std(), "2/2");
        }
    }
}

TEST(ImeCandidateScene, OnlyTheOwnersFinishHides)
{
    Candidates c;
    c.command("ImeCandidate.Hide", c.world.contents);
    EXPECT_FALSE(c.tool.shown()) << "hiding before showing only clears";
    EXPECT_EQ(c.tool.scene(), nullptr);

    c.command("ImeCandidate.Show", c.world.contents);
    c.loaded();
    // A second Show from the same scene must keep the candidates shown and their owner unchanged.
    c.command("ImeCandidate.Show", c.world.contents);
    EXPECT_TRUE(c.tool.shown());
    // The owner is the scene of the command's sender, and it is compared with the finishing scene
    // below.
    EXPECT_EQ(c.tool.ownerScene(), c.world.contents->GetFileBase());
    IScene* other = IScene::findOrCreateScene(atom("Unit1"), atom("SomethingElse"));
    c.announce("SceneFinished", other);
    EXPECT_TRUE(c.tool.shown()) << "another scene's finish leaves them";
    // This is the owner's scene, so its finish hides the candidates and clears the owner.
    c.announce("SceneFinished", c.world.scene);
    EXPECT_FALSE(c.tool.shown());
    EXPECT_EQ(c.tool.ownerScene(), nullptr);
    // Created by this test and in no world's care here, so it is deleted by hand.
    delete other;

    c.command("ImeCandidate.Unknown(1)", c.world.contents);
    EXPECT_FALSE(c.tool.shown()) << "other commands are taken and ignored";
}

TEST(ImeCandidateScene, AClickPicksTheCandidate)
{
    Candidates c;
    c.command("ImeCandidate.Show", c.edit);
    c.loaded();
    c.candidates({u"a", u"b", u"c"}, 0);
    // The row is selected first, because the click notification is sent without a row number.
    c.list->selectRow(2);
    c.list->notify(atom("UIListBoxMouseClick"));
    EXPECT_EQ(c.tool.scene()->chosen(), 2);
    EXPECT_EQ(c.world.runtime->getKeyboardFocus(), c.edit);
}

} // namespace
