/*
 * Drives the process-wide channel table through its static calls and compares the exact text that
 * comes out. The fixture puts a sink in place of the debugger output and resets the table before
 * and after a test, so a test first registers its channels and sets their levels, then prints and
 * reads what the sink gathered. File output is read back from disk instead. A line passes when its
 * level is not above that of its channel.
 */
#include "foundation/ScopedInstall.h"
#include "foundation/LogChannelTable.h"
#include "platform/DebugOutput.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace TW;

namespace {

struct LogChannelTest : ::testing::Test {
    std::string captured;
    // Declared after captured, so it is destroyed first and the callback cannot append to a string
    // that is gone.
    ScopedInstall<std::function<void(std::string_view)>> sink{&Platform::setDebugOutputSink,
                                                              [this](std::string_view t) { captured.append(t); }};
    void SetUp() override { LogChannelTable::reset(); }
    void TearDown() override { LogChannelTable::reset(); }
};

} // namespace

TEST_F(LogChannelTest, UnregisteredChannelPrintsNothing)
{
    LogChannelTable::setLevel(14, 8);
    logPrintf(0, "nothing %d", 1);
    EXPECT_EQ(captured, "");
}

TEST_F(LogChannelTest, TagAndLevels)
{
    LogChannelTable::registerChannel(0, "Error", "Err: ", ChannelMode::DebugOutput, nullptr);
    LogChannelTable::registerChannel(14, "Release", "Rel: ", ChannelMode::DebugOutputNoTag, nullptr);
    LogChannelTable::setLevel(0, 5);
    LogChannelTable::setLevel(14, 5);
    logPrintf(0, "Runtime Started: %s", "today");
    logPrintf(6, "too detailed");
    // The level comes first, then the channel: 5 equals the channel's level and passes, while the
    // 6 above it was dropped. An empty argument still gets the tag, but an empty format yields a
    // bare newline.
    LogChannelTable::print(5, 0, "code %d", 7);
    LogChannelTable::print(0, 0, "%s", "");
    const char* empty = "";
    LogChannelTable::print(0, 0, empty);
    EXPECT_EQ(captured, "Runtime Started: today\nErr: code 7\nErr: \n\n");
    EXPECT_STREQ(LogChannelTable::channel(14)->name, "Release");
    EXPECT_EQ(LogChannelTable::channel(30), nullptr);
}

TEST_F(LogChannelTest, ScriptsReadAndExchangeTheLevel)
{
    LogChannelTable::registerChannel(14, "Release", "Rel: ", ChannelMode::DebugOutput, nullptr);
    LogChannelTable::setLevel(14, 5);
    struct Case {
        int channel;
        int level;
        int previous; // what setDebugLevel answers
        int after;    // what getDebugLevel answers afterwards
    };
    // Channels 0 to 29 hold a level even when unregistered; the numbers outside answer -1 both
    // ways. The two rows for 14 build on each other, 5 to 8 to 0, so their order matters.
    for (const Case c : {Case{14, 8, 5, 8}, Case{14, 0, 8, 0}, Case{0, 3, 0, 3}, Case{29, 9, 0, 9},
                         Case{30, 7, -1, -1}, Case{-1, 7, -1, -1}, Case{1000, 7, -1, -1}}) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(LogChannelTable::setDebugLevel(c.level, c.channel), c.previous);
        EXPECT_EQ(LogChannelTable::getDebugLevel(c.channel), c.after);
    }
    // The level read is the one printing obeys.
    logPrintf(1, "dropped");
    EXPECT_EQ(captured, "");
    LogChannelTable::setDebugLevel(1, 14);
    logPrintf(1, "kept");
    EXPECT_EQ(captured, "Rel: kept\n");
}

TEST_F(LogChannelTest, OverlongRequestIsReplacedByAWarning)
{
    LogChannelTable::registerChannel(14, "Release", "Rel: ", ChannelMode::DebugOutput, nullptr);
    LogChannelTable::setLevel(14, 5);
    std::string big(4090, 'x');
    logPrintf(0, "%s", big.c_str());
    EXPECT_EQ(captured, "Logging request exceeds the maximum number of characters:\n    '%s'\n");
    captured.clear();
    // 4089 characters, 5 for the tag and 1 for the newline make 4095 and still pass; the 4090
    // above came to 4096 and the warning took the place of the whole text.
    std::string fits(4096 - 5 - 2, 'y');
    logPrintf(0, "%s", fits.c_str());
    EXPECT_EQ(captured, "Rel: " + fits + "\n");
}

TEST_F(LogChannelTest, FileChannelAndFallback)
{
    char dir[] = "/tmp/tw-channel-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/trace.txt";
    LogChannelTable::registerChannel(3, "Trace", "T: ", ChannelMode::File, path.c_str());
    LogChannelTable::setLevel(3, 1);
    LogChannelTable::print(1, 3, "line %d", 1);
    LogChannelTable::print(2, 3, "dropped");
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "T: line 1\n");
    EXPECT_EQ(LogChannelTable::setOutput(3, ChannelMode::Off, nullptr), ChannelMode::File);
    ::unlink(path.c_str());
    ::rmdir(dir);

    // The folder does not exist, so the file cannot be opened and the channel falls back to the
    // debugger output.
    LogChannelTable::registerChannel(4, "Bad", "B: ", ChannelMode::File, "/nonexistent-folder/x.txt");
    EXPECT_EQ(LogChannelTable::channel(4)->mode, ChannelMode::DebugOutput);
    LogChannelTable::print(0, 4, "to the debugger");
    EXPECT_EQ(captured, "B: to the debugger\n");
}

TEST(IndentString, Lengths)
{
    EXPECT_STREQ(indentString(0), "");
    EXPECT_STREQ(indentString(3), "   ");
    EXPECT_EQ(std::string(indentString(12)).size(), 12u);
    // The indent stops growing at 13 spaces.
    EXPECT_EQ(std::string(indentString(20)).size(), 13u);
}
