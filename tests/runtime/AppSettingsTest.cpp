// Application settings: defaults and overrides, the rules between settings,
// the audio engine list, definition files on the command line and the default
// domain's announcement.
#include "assets/KeyAssetFile.h"
#include "foundation/AConfigFile.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "runtime/AppSettings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace TW;

namespace {

// Checks AppSettings over a configuration held in memory: defaults and overrides, settings that
// limit or replace one another, the order of audio engines, definition files named as arguments,
// and the message sent when the default domain changes. The tests write to the configuration after
// building the settings and expect the next getter call to see it. Results of the command line
// test are read from the options object, not from the settings. The message test goes through a
// dispatcher shared by the whole process, so it empties that first. The helper here turns a
// getter's answer into text, which lets one table cover flags, numbers and strings.
std::string show(const AppSettings& s, const std::function<IVariant(const AppSettings&)>& get)
{
    return get(s).toString();
}

} // namespace

TEST(AppSettings, EachSettingHasItsDefaultAndReadsTheConfiguration)
{
    struct Case {
        const char* section;
        const char* key;
        std::function<IVariant(const AppSettings&)> get;
        // Null skips the check of the default in the loop; the project folder uses this and is
        // compared with defaultProjectFolder() at the end.
        const char* byDefault;
        const char* set; // written to the key
        // The setting's text after the write, which can differ from what was written: "no" reads
        // back as "false" and "yes" as "true".
        const char* read;
    };
    // The desktop size row packs two numbers into one, width * 10000 + height. The default 1024 by
    // 768 gives 10240768; writing only the width as 800 gives 8000768, which shows that the height
    // keeps its default.
    const std::vector<Case> cases{
        {"AppConfig", "AllowWindowedSwitching", [](auto& s) { return IVariant(s.allowWindowedSwitching()); }, "true", "0", "false"},
        {"AppConfig", "AllowTaskSwitch", [](auto& s) { return IVariant(s.allowTaskSwitch()); }, "true", "no", "false"},
        {"AppConfig", "AttemptFirewallConfig", [](auto& s) { return IVariant(s.attemptFirewallConfig()); }, "true", "0", "false"},
        {"AppConfig", "AudioEngine", [](auto& s) { return IVariant(s.audioEngine()); }, "Default", "OpenAL", "OpenAL"},
        {"AppConfig", "DefaultShell", [](auto& s) { return IVariant(s.defaultShell()); }, "Main.TarnwickCentral", "P.S", "P.S"},
        {"AppConfig", "LoginScene", [](auto& s) { return IVariant(s.loginScene()); }, "Main.TarnwickLogin", "P.L", "P.L"},
        {"AppConfig", "PauseWhenLoseFocus", [](auto& s) { return IVariant(s.pauseWhenLoseFocus()); }, "true", "0", "false"},
        {"AppConfig", "RunAsService", [](auto& s) { return IVariant(s.runAsService()); }, "false", "1", "true"},
        {"AppConfig", "RunInWindow", [](auto& s) { return IVariant(s.runInWindow()); }, "false", "yes", "true"},
        {"AppConfig", "ProjDir", [](auto& s) { return IVariant(s.projDir()); }, nullptr, "/p", "/p"},
        {"Graphics", "AllowResolutionChanges", [](auto& s) { return IVariant(s.allowResolutionChanges()); }, "true", "0", "false"},
        {"Graphics", "StretchContentToWindow", [](auto& s) { return IVariant(s.stretchContentToWindow()); }, "true", "0", "false"},
        {"Graphics", "HardwareStretchEnabled", [](auto& s) { return IVariant(s.hardwareStretchEnabled()); }, "true", "0", "false"},
        {"Graphics", "MaxFrameRate", [](auto& s) { return IVariant(s.maxFrameRate()); }, "30", "60", "60"},
        {"Graphics", "MaxDesktopWidth", [](auto& s) { std::int32_t w, h; s.maxDesktopSize(w, h); return IVariant(w * 10000 + h); }, "10240768", "800", "8000768"},
        {"Debug", "CopySceneNameToClipboard", [](auto& s) { return IVariant(s.copySceneNameToClipboard()); }, "false", "1", "true"},
        {"UserConfig", "DefaultDomain", [](auto& s) { return IVariant(s.defaultDomain()); }, "", "authors", "authors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new configuration for each row, so that an override from one row cannot hide the
        // default of another.
        MemoryConfigFile config;
        AppSettings settings(config, "/data", nullptr);
        if (c.byDefault) {
            EXPECT_EQ(show(settings, c.get), c.byDefault);
        }
        // Written after the settings were built and already read once, so a value cached at either
        // point would fail the next check.
        config.setValue(c.section, c.key, IVariant(c.set));
        EXPECT_EQ(show(settings, c.get), c.read) << "read at every call";
    }
    MemoryConfigFile config;
    AppSettings settings(config, "/data", nullptr);
    EXPECT_EQ(settings.projDir(), defaultProjectFolder());
    EXPECT_NE(settings.projDir().find("/Projects/TW"), TWString::npos);
}

TEST(AppSettings, SettingsThatDependOnOthers)
{
    MemoryConfigFile config;
    AppSettings settings(config, "/data", nullptr);
    // Playing audio off focus: never while the focus pauses the program.
    config.setValue("AppConfig", "OffFocusPlayAudio", IVariant(true));
    // PauseWhenLoseFocus has not been written and defaults to true, so it overrides the explicit
    // true above.
    EXPECT_FALSE(settings.offFocusPlayAudio());
    config.setValue("AppConfig", "PauseWhenLoseFocus", IVariant(false));
    // With the pause off and the key gone, the next check sees the default of the audio setting
    // itself, which is true.
    config.removeValue("AppConfig", "OffFocusPlayAudio");
    EXPECT_TRUE(settings.offFocusPlayAudio());
    config.setValue("AppConfig", "OffFocusPlayAudio", IVariant(false));
    EXPECT_FALSE(settings.offFocusPlayAudio());

    // The renderer: [Graphics] first, [AppConfig] when that is empty.
    EXPECT_EQ(settings.renderEngine(), "");
    config.setValue("AppConfig", "RenderEngine", IVariant("GDIPlus"));
    EXPECT_EQ(settings.renderEngine(), "GDIPlus");
    config.setValue("Graphics", "RenderEngine", IVariant("Skia"));
    EXPECT_EQ(settings.renderEngine(), "Skia");
    // The setter's value is looked up in [AppConfig] directly, because renderEngine() asks
    // [Graphics] first and that section still had "Skia" before this call.
    settings.setRenderEngine("Default");
    EXPECT_EQ(config.getValue("AppConfig", "RenderEngine").toString(), "Default");

    // The login scene: option -r wins over the setting.
    const char* argv[] = {"tarnwick", "-r", "Proj.Other", nullptr};
    CommandLineOptions options("i:s:u:p:r:d:a:o:l", false);
    // The count of 3 leaves out the closing null of argv.
    ASSERT_TRUE(options.parse(3, argv));
    AppSettings withOption(config, "/data", &options);
    // Now both sources name a scene, so the check below shows which one wins and not merely that
    // the option is read.
    config.setValue("AppConfig", "LoginScene", IVariant("Main.Login"));
    EXPECT_EQ(withOption.loginScene(), "Proj.Other");
}

TEST(AppSettings, TheAudioEnginesInOrderOfPreference)
{
    struct Case {
        const char* requested;
        std::vector<std::string> list;
    };
    // The requested engine moves to the front and the others follow in the order NativeOS, OpenAL,
    // without repeats. "OpenAL" therefore swaps the two, "Null" makes a list of three, and
    // "Default", an empty value or no value leave the usual order.
    for (const Case& c : {Case{nullptr, {"NativeOS", "OpenAL"}}, Case{"Default", {"NativeOS", "OpenAL"}},
                          Case{"", {"NativeOS", "OpenAL"}}, Case{"OpenAL", {"OpenAL", "NativeOS"}},
                          Case{"NativeOS", {"NativeOS", "OpenAL"}}, Case{"Null", {"Null", "NativeOS", "OpenAL"}}}) {
        SCOPED_TRACE(c.requested ? c.requested : "(absent)");
        MemoryConfigFile config;
        // A null request leaves the key absent, a different case from the empty string, which is
        // written.
        if (c.requested)
            config.setValue("AppConfig", "AudioEngine", IVariant(c.requested));
        AppSettings settings(config, "/data", nullptr);
        const auto list = settings.audioAPIs();
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.list);
    }
}

TEST(AppSettings, ADefinitionFileOnTheCommandLineSelectsItsEntry)
{
    TWTest::TempFolder dir("tw-settings-");
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned.
    auto write = [&](const char* name, const char* text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    const std::string first = write("first.SDF", "[intro]\na=1\n[unit_entry_def]\nb=2\n");
    const std::string second = write("second.sdf", "[x_entry_def]\nc=3\n");
    const std::string none = write("none.sdf", "[plain]\n");
    const std::string other = write("notes.txt", "[y_entry_def]\n");
    // The order matters: first and second both qualify and the later one wins. The file after them
    // has the extension but no section ending in _entry_def, and the text file has such a section
    // but the wrong extension, so neither replaces second.
    const std::vector<std::string> args{"tarnwick", first, second, none, other};
    // These pointers borrow the strings in args, which must stay alive and unchanged while they
    // are used.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    CommandLineOptions options("i:s:u:p:r:d:a:o:l", false);
    options.parse(static_cast<int>(argv.size()), argv.data());
    MemoryConfigFile config;
    AppSettings settings(config, "/data", &options);
    EXPECT_EQ(options.value('i'), second);
    // The section name is stored without its brackets.
    EXPECT_EQ(options.value('s'), "x_entry_def");

    // Neither argument qualifies here, so both options must stay unset rather than be set to
    // something empty.
    CommandLineOptions plain("i:s:u:p:r:d:a:o:l", false);
    const char* plainArgs[] = {"tarnwick", none.c_str(), other.c_str()};
    plain.parse(3, plainArgs);
    AppSettings untouched(config, "/data", &plain);
    EXPECT_FALSE(plain.has('i'));
    EXPECT_FALSE(plain.has('s'));
}

TEST(AppSettings, AChangedDefaultDomainIsSavedAndAnnouncedOnce)
{
    MemoryConfigFile config;
    AppSettings settings(config, "/data", nullptr);
    ThreadMessageList drained;
    // Takes away messages left by earlier code in the same process, which would otherwise be
    // counted below.
    ThreadMessageDispatcher::instance().takeAll(drained);
    drained.clear();
    // The domain is already empty by default, so this is no change and must send nothing.
    settings.setDefaultDomain("");
    ThreadMessageDispatcher::instance().takeAll(drained);
    EXPECT_TRUE(drained.empty());
    settings.setDefaultDomain("authors");
    EXPECT_EQ(settings.defaultDomain(), "authors");
    ThreadMessageDispatcher::instance().takeAll(drained);
    // Stops the test before drained[0] is touched if no message came.
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0]->source(), AppSettings::configDataAtom());
    EXPECT_EQ(drained[0]->name(), AppSettings::defaultDomainChangedAtom());
    const auto change = drained[0]->value().toDictionary();
    ASSERT_TRUE(change);
    EXPECT_EQ((*change)["Old"].toString(), "");
    EXPECT_EQ((*change)["New"].toString(), "authors");
    // Emptied so that the last check sees only what the repeated call sends, which must be nothing
    // as the value is the same.
    drained.clear();
    settings.setDefaultDomain("authors");
    ThreadMessageDispatcher::instance().takeAll(drained);
    EXPECT_TRUE(drained.empty());
}
