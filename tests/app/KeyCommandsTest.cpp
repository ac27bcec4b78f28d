// The runtime's key commands as the application fills them: time scaling for
// throttling users, the developer commands of shortcuts, the stretch request,
// who is a developer, screen captures and their names, and the launch of the
// program associated with ".aut" files.
#include "app/AppHooks.h"
#include "app/DeveloperTools.h"
#include "app/IAppFramework.h"
#include "app/StandIns.h"
#include "foundation/ScopedInstall.h"
#include "runtime/GraphicsServices.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/SceneEvents.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace TW;

namespace {

// A user who is logged in, with a domain that the test fills in. Nobody being logged in is
// expressed by a null session instead.
class Session : public IUserLoggedIn {
public:
    bool isLoggedIn() const override { return true; }
    TWString userDomain() const override { return domain; }
    TWString domain;
};

class ToolsApp : public IAppFramework {
public:
    explicit ToolsApp(AConfigFile& config) : IAppFramework(config, "/data", nullptr)
    {
        // The commands under test take the app's runtime by reference, so it has to exist as soon
        // as the app does.
        m_runtime = std::make_unique<IRuntime>();
    }
    bool startApplication(bool, std::int32_t) override { return true; }
    // Opens the base class's session member to the tests. A null pointer stands for no session.
    void setSession(std::unique_ptr<IUserLoggedIn> session) { m_userSession = std::move(session); }
};

// Declaration order matters: the app keeps to the settings, the commands refer to the app, and
// both installed hooks refer to members declared before them, which therefore outlive them.
struct Tools {
    MemoryConfigFile config;
    ToolsApp app{config};
    DeveloperKeyCommands commands{app};
    ScopedInstall<IKeyCommands*> installed{&setKeyCommands, &commands};
    std::set<std::string> permissions;
    ScopedInstall<AdminHooks::PermissionQuery> query{
        &AdminHooks::setPermissionQuery,
        AdminHooks::PermissionQuery([this](const TWString& p, bool) { return permissions.count(p.std()) > 0; })};
};

// A graphics system whose canvas writes PNG files beside the asked path.
class CaptureGraphics : public StandInGraphicsSystem {
public:
    // Only the extension changes: "Lesson0.bmp" becomes "Lesson0.png". The search for a free
    // number has to ask for this name, as it is the one that ends up on disk.
    TWString screenCaptureName(const TWString& path) const override
    {
        std::filesystem::path p(path.std());
        return TWString(p.replace_extension(".png").string());
    }
    bool saveScreenCanvas(const TWString& path) override
    {
        // The file is written under the PNG name while the list keeps the path as asked for, so a
        // test can check the two apart. A few bytes are enough, since only the file's existence is
        // looked at.
        std::ofstream(screenCaptureName(path).std()) << "\x89PNG";
        saved.push_back(path.std());
        return true;
    }
    std::vector<std::string> saved;
};

// A strategy that only keeps its update-area flag.
class FlagStrategy : public AUpdateStrategy {
public:
    void beginFrame(DrawContext&, ISceneGNode*, ISceneArtist*) override {}
    void addDirtyRect(const IRect&) override {}
    void endFrame() override {}
    void getDirtyRects(std::vector<IRect>&) const override {}
    bool hasDirtyRects() const override { return false; }
    void clearDirtyRects() override {}
    bool coversWholeFrame() const override { return false; }
    std::int32_t getType() const override { return 3; }
    const TWString& name() const override { return m_name; }
    bool showUpdateAreas() const override { return m_show; }
    // The one call with an effect. The developer command reads the flag and sets its opposite, and
    // the test reads it afterwards.
    void setShowUpdateAreas(bool on) override { m_show = on; }

private:
    TWString m_name = "flags";
    bool m_show = false;
};

// A graphics system that notes what the developer commands ask of it.
class CommandGraphics : public StandInGraphicsSystem {
public:
    AUpdateStrategy* getUpdateStrategy() override { return &strategy; }
    // A null rectangle asks for the whole frame to be drawn again.
    void invalidateRect(const IRect* rect) override { calls.push_back(rect ? "invalidate rect" : "invalidate all"); }
    // Notes the new state and, through the refresh interval of 100 ms, whether a source was passed
    // along. A call with no source, or with another interval, gives a shorter text and fails the
    // comparison.
    void toggleProfilePanel(IProfileSource* source) override
    {
        shown = !shown;
        calls.push_back(std::string("profile ") + (shown ? "shown" : "hidden") +
                        (source && source->refreshIntervalMs() == 100 ? " over the counters" : ""));
    }
    FlagStrategy strategy;
    std::vector<std::string> calls;
    bool shown = false;
};

} // namespace

TEST(KeyCommands, TimeScalingNeedsThePermission)
{
    Tools t;
    // The same event is sent before and after the permission is granted, so the permission alone
    // makes the difference.
    IEvent press(EventKind::ButtonDown, 99, static_cast<std::uint16_t>(EventModifier::Ctrl), false, 0, 0);
    {
        // This capture ends with its block, which keeps the refused attempt apart from the log of
        // the one that is allowed.
        TWTest::LogCapture log;
        t.commands.timeScaling(*t.app.runtime(), press);
        EXPECT_FALSE(log->contains("User changed Time Scaling"));
    }
    t.permissions = {"rtThrottle"};
    TWTest::LogCapture log;
    t.commands.timeScaling(*t.app.runtime(), press);
    EXPECT_TRUE(log->contains("=====> User changed Time Scaling to 3"));
}

TEST(KeyCommands, DeveloperCommandsAndTheStretchRequest)
{
    Tools t;
    IRuntime& rt = *t.app.runtime();
    CommandGraphics graphics;
    ScopedInstall<AGraphicsSystem*> installedGraphics(&setGraphicsSystem, &graphics);
    // The rows build on each other, as the panel and the flag keep their state from one to the
    // next: the second profile row hides what the first one showed, and the flag stays on until
    // the second toggle. Reordering them changes the expected values.
    struct Case {
        const char* command;
        bool taken;
        std::vector<std::string> calls; // what the graphics system was asked
        bool updateAreas;               // the strategy's flag afterwards
    } cases[] = {
        {"DbgToggleProfileWindow", true, {"profile shown over the counters"}, false},
        {"DbgToggleUpdateAreas", true, {}, true},
        {"DbgToggleProfileWindow", true, {"profile hidden over the counters"}, true},
        {"DbgToggleUpdateAreas", true, {"invalidate all"}, false}, // turned off: everything drawn again
        // Without a desktop scene there is nothing to open or copy a scene of.
        {"RunAuthoringTool", true, {}, false},
        {"RoutingPathToClipboard", true, {}, false},
        {"dbgtoggleupdateareas", false, {}, false},
        {"Pause", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Only the calls are cleared between rows. The strategy's flag and the panel's state are
        // carried on.
        graphics.calls.clear();
        // The answer says whether the name is a developer command. It is compared with its case,
        // so the lower-case spelling is not taken and leaves the flag alone.
        EXPECT_EQ(t.commands.developerCommand(rt, c.command), c.taken);
        EXPECT_EQ(graphics.calls, c.calls);
        EXPECT_EQ(graphics.strategy.showUpdateAreas(), c.updateAreas);
    }
    // Taking a request also clears it: one request gives true once and then false. This first call
    // shows that none was pending.
    EXPECT_FALSE(takeStretchToggleRequest());
    t.commands.requestStretchToggle(rt);
    EXPECT_TRUE(takeStretchToggleRequest());
    EXPECT_FALSE(takeStretchToggleRequest());
    const TWString text = DeveloperKeyCommands::routingPathText(rt);
    // The heading has 16 dashes, 14 characters of title with its blanks, 16 dashes and the line
    // end: 48 in all. It is written even when the runtime has no desktop scene.
    EXPECT_EQ(text.view().substr(0, 48), "---------------- Routing Path ----------------\r\n");
}

TEST(RoutingPathText, TheActivityTheSceneAndEachLoadedBag)
{
    const auto atom = [](const char* text) { return NameAtomTable::intern(text); };
    ISceneGraphFactory factory;
    auto* scene = dynamic_cast<IScene*>(
        FileBase::findOrCreateFileBase(atom("Unit1"), atom("RoutingLesson"), NodeClassId::IScene, &factory));
    ASSERT_TRUE(scene);
    scene->InitNewScene();
    // Props and Plain are loaded, Later is not yet.
    IAssetBag* props = IAssetBag::findOrCreateBag(atom("Shared"), atom("RoutingProps"), &factory);
    IAssetBag* plain = IAssetBag::findOrCreateBag(atom("Shared"), atom("RoutingPlain"), &factory);
    IAssetBag* later = IAssetBag::findOrCreateBag(atom("Shared"), atom("RoutingLater"), &factory);
    // Only these two count as loaded. The third bag keeps the state it was created with.
    for (IAssetBag* bag : {props, plain})
        bag->setLoadState(LoadState::Ready);
    // The bag that is not loaded stands between the other two, so the expected text shows that it
    // is skipped and that the rest keep the order of the dependencies.
    for (IAssetBag* bag : {props, later, plain})
        scene->addDependency(bag);

    struct Case {
        const char* what;
        const char* activity;
        ISceneGraph* scene;
        const char* expected;
    };
    // Without a scene both the scene and the bag sections are left out, while the activity line
    // stays with nothing behind its indent.
    const Case cases[] = {
        {"no scene", "", nullptr,
         "---------------- Routing Path ----------------\r\n  \r\n\r\n"
         "----------------------------------------------\r\n"},
        {"a scene and its bags", "Unit1.Reading.Lesson2", scene,
         "---------------- Routing Path ----------------\r\n  Unit1.Reading.Lesson2\r\n\r\n"
         "Scene: \r\n  Unit1.RoutingLesson\r\n\r\n"
         "AssetBags:\r\n"
         "  RoutingProps: \r\n"
         "  RoutingPlain: \r\n"
         "----------------------------------------------\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DeveloperKeyCommands::routingPathText(c.activity, c.scene).std(), c.expected);
    }
}

TEST(KeyCommands, TheDeveloperUserComesFromPermissionsOrTheDomain)
{
    // The states are 1 for a developer, 0 for another user and -1 while there is no session to
    // judge by. A permission decides without a session, as the "dev" row shows. The staff domain
    // matches whatever its case, but an empty setting matches nobody, not even a user with an
    // empty domain.
    struct Case {
        const char* name;
        std::set<std::string> permissions;
        const char* domain;
        const char* staff;
        bool session;
        std::int32_t state;
    } cases[] = {
        {"qa", {"qa"}, "", "", true, 1},
        {"dev", {"dev"}, "", "", false, 1},
        {"authors domain", {}, "AUTHORS", "", true, 1},
        {"staff domain", {}, "Staff", "staff", true, 1},
        {"no staff domain set", {}, "", "", true, 0},
        {"pupil", {"rtThrottle"}, "school", "staff", true, 0},
        {"no session", {}, "", "", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each row, so that an answer found for one user cannot carry over to the
        // next.
        Tools t;
        t.permissions = c.permissions;
        t.config.setValue("AppConfig", "StaffDomain", c.staff);
        if (c.session) {
            auto session = std::make_unique<Session>();
            session->domain = c.domain;
            t.app.setSession(std::move(session));
        } else {
            t.app.setSession(nullptr);
        }
        EXPECT_EQ(t.commands.findDeveloperUser(*t.app.runtime()), c.state);
        // The runtime knows only yes or no, so the undecided -1 reads as no.
        EXPECT_EQ(t.app.runtime()->isDeveloperUser(), c.state == 1);
    }
}

TEST(ScreenCapture, TheNextFreeNumberAfterTheCapturesPresent)
{
    TWTest::TempFolder folder("natives-capture-");
    {
        std::ofstream(folder / "Lesson0.bmp") << "x";
        std::ofstream(folder / "Lesson1.bmp") << "x";
        // Lesson0 and Lesson1 are taken, so the answer is number 2.
        EXPECT_EQ(DeveloperKeyCommands::capturePath(folder.path(), "Lesson"), folder / "Lesson2.bmp");
    }
    // A canvas that writes PNG is looked for under its own names.
    CaptureGraphics graphics;
    ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, &graphics);
    // Now Lesson0.png is looked for and is not there, so the count starts at 0 again in spite of
    // the bitmaps. The path returned still ends in .bmp, because the canvas changes the extension
    // itself when it saves.
    EXPECT_EQ(DeveloperKeyCommands::capturePath(folder.path(), "Lesson"), folder / "Lesson0.bmp");
    // Each save creates the PNG file that moves the next search on by one, giving the numbers 0, 1
    // and 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(graphics.saveScreenCanvas(DeveloperKeyCommands::capturePath(folder.path(), "Lesson")));
    EXPECT_TRUE(std::filesystem::exists(folder / "Lesson2.png"));
    EXPECT_EQ(graphics.saved.back(), folder / "Lesson2.bmp");
}

TEST(ScreenCapture, SceneNamesAreMadeSafeForAFileName)
{
    struct Case {
        const char* scene;
        const char* base;
    } cases[] = {{"Lesson", "Lesson"},
                 {"../../etc/passwd", "______etc_passwd"},
                 {"a/b\\c", "a_b_c"},
                 {"My Scene-2_x", "My Scene-2_x"},
                 {"..", "__"},
                 {"", ""},
                 {"caf\xC3\xA9:*?", "caf_____"}};
    // Letters, digits, blanks, hyphens and underscores stay, and each other byte becomes one
    // underscore. The accented letter is two bytes in UTF-8, so with the three signs after it
    // "caf" gets five underscores. An empty name stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(captureBaseName(c.scene), c.base) << c.scene;
}

namespace {

// A registry file whose class keys send ".aut" to the program.
void writeAssociation(const std::string& file, const std::string& command)
{
    // Quotes and backslashes need a backslash inside a registry file's string. Without it the
    // first quote of a command such as "tool" "%1" would end the value early.
    std::string escaped;
    for (char c : command) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // The association takes two steps: the default value (@) of the extension's key names a class,
    // and the open command under that class holds the command line.
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                        << "[HKEY_CURRENT_USER\\Software\\Classes\\.aut]\n@=\"Tarnwick.Authoring\"\n\n"
                        << "[HKEY_CURRENT_USER\\Software\\Classes\\Tarnwick.Authoring\\shell\\open\\command]\n@=\""
                        << escaped << "\"\n";
}

std::string waitForFile(const std::string& path)
{
    // The launched program runs on its own, so its output is polled for: up to 200 tries of 20 ms,
    // about 4 seconds. A missing file reads as empty text and is tried again. After the last try
    // the answer is an empty string, which fails the caller's comparison.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("END") != std::string::npos)
            return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

} // namespace

TEST(AuthoringTool, TheAssociatedProgramGetsTheDocumentAsOneArgument)
{
    TWTest::TempFolder folder("natives-aut-");
    // The blank in the name is deliberate work for the command line: the program is found only if
    // its quotes are respected.
    const std::string stub = folder / "authoring tool.sh";
    const std::string record = folder / "args.txt";
    // The script prints each argument in brackets on a line of its own, so a document split in two
    // would show as two lines. It writes to a temporary name and renames it at the end, so the
    // record appears complete or not at all.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >'" << record
                        << ".tmp'\necho END >>'" << record << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    const std::string reg = folder / "user.reg";
    writeAssociation(reg, "\"" + stub + "\" \"%1\"");
    // The first path is the machine's file, which does not exist here, and the second is the
    // user's.
    ScopedInstall<AssociationFiles> files(&setAssociationFiles, AssociationFiles{folder / "none.reg", reg});

    TWString program;
    ASSERT_TRUE(findAssociatedExecutable(".aut", program));
    // The program's path comes back without its quotes and without the "%1" part.
    EXPECT_EQ(program, stub);
    struct Case {
        const char* document;
        const char* args;
        // The rows expect quotes around a document not to be doubled, shell characters such as ;
        // and $( ) to arrive as plain text, and an empty document to add no argument at all, so
        // that the logged command ends with the program.
        const char* logged;
    } cases[] = {{"Main.Lesson 1", "[Main.Lesson 1]\nEND\n", "\" \"Main.Lesson 1\""},
                 {"\"Quoted Lesson\"", "[Quoted Lesson]\nEND\n", "\" \"Quoted Lesson\""},
                 {"a;rm -rf x $(id)", "[a;rm -rf x $(id)]\nEND\n", "\" \"a;rm -rf x $(id)\""},
                 {"", "END\n", ".sh\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // A record left from the row before would satisfy the wait at once with the old arguments.
        std::filesystem::remove(record);
        TWTest::LogCapture log;
        EXPECT_EQ(launchAssociatedProgram(c.document, ".aut", 1), 1);
        EXPECT_EQ(waitForFile(record), c.args);
        EXPECT_TRUE(log->contains(c.logged));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(AuthoringTool, NoAssociationAnEmptyCommandOrAMissingProgramAnswersZero)
{
    TWTest::TempFolder folder("natives-aut-");
    const std::string reg = folder / "user.reg";
    ScopedInstall<AssociationFiles> files(&setAssociationFiles, AssociationFiles{folder / "machine.reg", reg});
    TWString program;
    EXPECT_FALSE(findAssociatedExecutable(".aut", program)); // no files at all
    EXPECT_EQ(launchAssociatedProgram("Main.Lesson", ".aut", 1), 0);
    // The association is there now, but its command names no program, which counts as not found.
    writeAssociation(reg, "");
    EXPECT_FALSE(findAssociatedExecutable(".aut", program));
    EXPECT_EQ(launchAssociatedProgram("Main.Lesson", ".aut", 1), 0);
    writeAssociation(reg, folder / "no-such-program");
    // The lookup reads only the registry files and does not check that the program exists, so it
    // succeeds here. The launch is what fails, with 0.
    EXPECT_TRUE(findAssociatedExecutable(".aut", program));
    EXPECT_EQ(launchAssociatedProgram("Main.Lesson", ".aut", 1), 0);
    EXPECT_EQ(runProcess("", "x", "x"), 0);
    // The machine's file answers when the user's has nothing.
    std::filesystem::remove(reg);
    std::ofstream(folder / "machine.reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.aut]\n@=\"Aut\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Aut\\shell\\open\\command]\n@=\"/bin/true %1\"\n";
    EXPECT_TRUE(findAssociatedExecutable(".aut", program));
    // In a command without quotes the program ends at the first blank, so "/bin/true %1" gives
    // "/bin/true".
    EXPECT_EQ(program, "/bin/true");
}
