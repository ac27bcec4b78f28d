// Names of asset files by kind, old audio names, the authoring folder, and the
// runtime format version the server publishes.
#include "foundation/ScopedInstall.h"
#include "MemoryStore.h"

#include "assets/KeyAssetFile.h"
#include "foundation/AConfigFile.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/WaitHelpers.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace TW;
using namespace TWTest;

namespace {

// Empties the message queue and counts the version messages in it. Each call therefore covers only
// what was posted since the last one, and any other queued message is dropped too.
std::size_t versionMismatchesPosted()
{
    ThreadMessageList list;
    ThreadMessageDispatcher::instance().takeAll(list);
    std::size_t n = 0;
    for (const auto& m : list)
        n += m->source().text() == "Runtime" && m->name().text() == "VersionMismatch";
    return n;
}

// Puts the process-wide version state back as a fresh process has it.
// The query the test installs lasts while this does.
struct ServerVersionReset {
    ServerVersionReset() { reset(); }
    ~ServerVersionReset() { reset(); }
    // Stores the program's own format version with notification off, then drains the queue so that
    // messages from an earlier test are not counted in this one.
    static void reset()
    {
        (void)setServerRTFormatVersion(static_cast<std::int32_t>(getRuntimeFormatVersion()), false);
        versionMismatchesPosted();
    }
    // As a member it is set up before the constructor's reset runs and undone after the
    // destructor's, so both resets happen inside its lifetime. It starts with no query installed.
    ScopedInstall<std::function<std::int32_t()>> query{&setPubRTFormatVersionQuery, nullptr};
};

} // namespace

TEST(AssetFileNames, ByKind)
{
    // The authoring names begin with this process-wide folder, so it is fixed here and put back at
    // the end for the other tests.
    setProjectFolder("/home/ann/Projects/TW");
    // Dots in the name become backslashes and the kind picks the prefix and extension. A character
    // gets no extension, class files go under "classes", and the unknown kind 9 leaves the name
    // alone.
    const struct {
        const char* name;
        int kind;
        const char* expected;
    } cases[] = {
        {"lesson.Intro", KeyAssetFile::Scene, "TW\\lesson\\Intro.irt"},
        {"lesson.Props", KeyAssetFile::AssetBag, "TW\\lesson\\Props.iab"},
        {"cast.Owl", KeyAssetFile::Character, "TW\\cast\\Owl"},
        {"com.tarnwick.ControlBar", KeyAssetFile::ClassFile, "TW\\classes\\com\\tarnwick\\ControlBar.twcls"},
        {"lesson.Intro", KeyAssetFile::AuthoringScene, "/home/ann/Projects/TW\\lesson\\Intro.aut"},
        {"lesson.Props", KeyAssetFile::AuthoringAssetBag, "/home/ann/Projects/TW\\lesson\\Props.aab"},
        {"lesson.Intro", 9, "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Old values that show what is overwritten: the version becomes 42 for every kind, even
        // the unknown one, while the size 77 must survive.
        FileRef out("unchanged", 1, 77);
        makeFileName(c.name, 42, c.kind, out);
        EXPECT_EQ(out.name, c.expected);
        EXPECT_EQ(out.version, 42);
        EXPECT_EQ(out.size, 77);
    }
    setProjectFolder(defaultProjectFolder());
}

TEST(AssetFileNames, ProjectFolderComesFromTheConfiguration)
{
    EXPECT_EQ(projectFolder(), defaultProjectFolder());
    EXPECT_TRUE(defaultProjectFolder().endsWith("Projects/TW"));
    MemoryConfigFile config;
    readProjectFolder(config);
    // A configuration without the entry leaves the default folder in force rather than an empty
    // one.
    EXPECT_EQ(projectFolder(), defaultProjectFolder());
    config.setValue("AppConfig", "ProjDir", IVariant("C:\\Projects\\TW"));
    readProjectFolder(config);
    EXPECT_EQ(projectFolder(), "C:\\Projects\\TW");
    setProjectFolder(defaultProjectFolder());
}

TEST(AssetFileNames, OldResampledAudioNames)
{
    // The match ignores case, and the ending is rewritten in lower case while the rest keeps its
    // own: "HELLO_22K.WAV.PCM" gives "HELLO.wav.pcm". Both the "_22k" and the full ".wav.pcm"
    // ending are needed, and a name that is nothing but the suffix is left alone.
    const struct {
        const char* name;
        bool converted;
        const char* after;
    } cases[] = {
        {"voice\\hello_22k.wav.pcm", true, "voice\\hello.wav.pcm"},
        {"voice\\HELLO_22K.WAV.PCM", true, "voice\\HELLO.wav.pcm"},
        {"x_22k.wav.pcm", true, "x.wav.pcm"},
        {"_22k.wav.pcm", false, "_22k.wav.pcm"},
        {"voice\\hello_22k.wav", false, "voice\\hello_22k.wav"},
        {"voice\\hello.wav.pcm", false, "voice\\hello.wav.pcm"},
    };
    for (const auto& c : cases) {
        TWString name(c.name);
        EXPECT_EQ(convertFileVer(name), c.converted) << c.name;
        EXPECT_EQ(name, c.after);
    }

    // Capturing starts after the table, so the one line expected can only come from the empty
    // name.
    LogCapture log;
    TWString empty;
    EXPECT_FALSE(convertFileVer(empty));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "There is an empty audio filename here.\n");
    EXPECT_EQ(log->levels()[0], LogLevel::Warning);
}

TEST(ServerFormatVersion, NewerVersionPostsOnlyWithNotifyAndOnlyOnChange)
{
    ServerVersionReset reset;
    EXPECT_EQ(getServerRTFormatVersion(), 0x00090028);
    // A newer version is stored even without notification; the return value is false in every case
    // here, so the tests look at the stored version and the queue instead.
    EXPECT_FALSE(setServerRTFormatVersion(0x000A0000, false));
    EXPECT_EQ(getServerRTFormatVersion(), 0x000A0000);
    EXPECT_EQ(versionMismatchesPosted(), 0u);
    EXPECT_FALSE(setServerRTFormatVersion(0x000A0000, true)); // the stored value: nothing happens
    EXPECT_EQ(versionMismatchesPosted(), 0u);
    // Newer than the stored 0x000A0000 by one, which is enough to post. The count that follows
    // also empties the queue, so the last check sees only what the older version caused.
    EXPECT_FALSE(setServerRTFormatVersion(0x000A0001, true));
    EXPECT_EQ(versionMismatchesPosted(), 1u);
    EXPECT_FALSE(setServerRTFormatVersion(0x00090001, true)); // older: stored, nothing posted
    EXPECT_EQ(getServerRTFormatVersion(), 0x00090001);
    EXPECT_EQ(versionMismatchesPosted(), 0u);
}

TEST(ServerFormatVersion, CheckAsksTheServiceAndLogsItsFailure)
{
    ServerVersionReset reset;
    LogCapture log("", 0x1FF, LogFormat::Category);
    // No query is installed yet, so the check has nobody to ask; the failure is caught and logged,
    // not thrown at the caller.
    EXPECT_FALSE(checkServerRTFormatVersion(false, true));
    EXPECT_TRUE(log->contains("Res") && log->contains("Caught IException"));

    setPubRTFormatVersionQuery([] { return 0x000B0000; });
    checkServerRTFormatVersion(false, true);
    EXPECT_EQ(getServerRTFormatVersion(), 0x000B0000);
    EXPECT_EQ(versionMismatchesPosted(), 1u);

    // Drops the lines of the first failure so that the count of one below belongs to the throwing
    // query alone.
    log->clear();
    // The code 3078 appears in the log in hexadecimal, as 0xc06. The version stored by the
    // successful query before it stays in place.
    setPubRTFormatVersionQuery([]() -> std::int32_t { throw IException(3078, "no response"); });
    EXPECT_FALSE(checkServerRTFormatVersion(false, true));
    EXPECT_EQ(getServerRTFormatVersion(), 0x000B0000);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].find("Caught IException: code(0xc06), message: 'no response'"), std::string::npos);
    EXPECT_EQ(log->levels()[0], LogLevel::Warning);
}

TEST(ServerFormatVersion, AsyncCheckRunsOnThePoolPolicy)
{
    ServerVersionReset reset;
    // Atomic because the query sets it on another thread while the test goes on.
    std::atomic<bool> asked{false};
    setPubRTFormatVersionQuery([&] {
        asked = true;
        return 0x000C0000;
    });
    // True here says only that the check was started; the new version arrives later, hence the
    // wait on the next line.
    EXPECT_TRUE(checkServerRTFormatVersion(true, false));
    EXPECT_TRUE(eventually([&] { return getServerRTFormatVersion() == 0x000C0000; }));
    EXPECT_TRUE(asked.load());
    // The installed query refers to the local asked, so the pool is shut down while that variable
    // still exists, and before the messages are counted. None is expected, as notification was
    // off.
    ThreadManager::Shutdown();
    EXPECT_EQ(versionMismatchesPosted(), 0u);
}
