// The platform utilities without a display: code page 1252, the folders, boxes
// that cannot be shown, the browser, the clipboard and pointer checks.
#include "RuntimeFixture.h"
#include "foundation/IDir.h"
#include "platform/Desktop.h"
#include "runtime/PlatformUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace TW;
using namespace RuntimeTest;

TEST(PlatformUtilities, TextCrossesBetweenUtf8AndCodePage1252)
{
    struct Case {
        std::string utf8;
        std::string cp1252;
    };
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xE2\x82\xAC 5", "\x80 5"},             // the euro sign
        {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"}, // curly quotes
        {"\xC5\xB8", "\x9F"},                       // Y with diaeresis
    };
    // Each pair is checked in both directions, so only text that survives the round trip belongs
    // in the table. The losses are tested separately below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(cp1252FromUtf8(c.utf8), c.cp1252);
        EXPECT_EQ(utf8FromCp1252(c.cp1252), c.utf8);
    }
    // What 1252 cannot hold, and broken UTF-8, become '?'.
    EXPECT_EQ(cp1252FromUtf8("\xE4\xB8\xAD!"), "?!");
    // A sequence cut off by the end of the text costs one '?'.
    EXPECT_EQ(cp1252FromUtf8("a\xC3"), "a?");
    // 0xFF can never start a character, and 0xC3 lacks its second byte. The bracket is not
    // swallowed with it. The expected literal is split because two question marks and a bracket in
    // a row would form a trigraph in older C++ standards.
    EXPECT_EQ(cp1252FromUtf8("\xFF\xC3("), "?" "?(");
    // Code page 1252 assigns no character to 0x81.
    EXPECT_EQ(utf8FromCp1252("\x81"), "?");
}

TEST(PlatformUtilities, TheCacheFolderFallsBackToTheDataFolderAndThatToTheProgramFolder)
{
    // The folders are shared by the whole process, so the data folder is put back at the end for
    // later tests.
    const TWString saved = getDataDir();
    setDataDir("");
    setCacheDir("");
    const TWString program = getProgramFolderOnly();
    char exe[4096] = {};
    // readlink writes no terminator. The zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string self(exe);
    EXPECT_EQ(program, self.substr(0, self.rfind('/') + 1));
    EXPECT_EQ(getCacheDir(), program);
    EXPECT_EQ(getDataDir(), program);
    TWString folder, name;
    getProgramFolder(folder, name);
    // This is the name of the test executable, so renaming that target breaks the expectation.
    EXPECT_EQ(name, "test_runtime");
    setDataDir("/srv/data");
    EXPECT_EQ(getCacheDir(), program) << "kept once read";
    // Clearing the cache folder drops the kept answer, and the next read works it out again, this
    // time from the data folder.
    setCacheDir("");
    EXPECT_EQ(getCacheDir(), "/srv/data");
    setDataDir(saved);
    setCacheDir("");
}

TEST(PlatformUtilities, ABoxThatCannotBeShownIsAnsweredWithItsNegativeButton)
{
    // The answers below hold only while video has not started.
    ASSERT_FALSE(Platform::videoStarted());
    for (const auto& [kind, answer] : std::vector<std::pair<int, int>>{
             {0, MessageBoxAnswer::Ok},
             {1, MessageBoxAnswer::Ok},
             {2, MessageBoxAnswer::Cancel},
             {3, MessageBoxAnswer::No},
             {4, MessageBoxAnswer::Cancel},
             {7, MessageBoxAnswer::Ok}}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(showMessageBox("Caption", "Text", kind), answer);
    }
}

TEST(PlatformUtilities, ErrorBoxesAreCutAndOnlyWebAddressesOpen)
{
    Boxes boxes(MessageBoxAnswer::Cancel);
    // A null format shows nothing and returns 0, which is why just one box is counted after the
    // next call.
    EXPECT_EQ(showErrorBox(nullptr), 0);
    EXPECT_EQ(showErrorBox("%s %d", std::string(2000, 'x').c_str(), 7), MessageBoxAnswer::Cancel);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    // The text is cut to 1023 characters, so the number after the 2000 letters is lost.
    EXPECT_EQ(boxes.shown[0].text, std::string(1023, 'x'));
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxKinds::Warning);

    boxes.shown.clear();
    // Each refused address shows its own box, the empty one included, which makes five.
    for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "", "ftp://x"})
        EXPECT_FALSE(openInBrowser(url)) << url;
    ASSERT_EQ(boxes.shown.size(), 5u);
    for (const auto& b : boxes.shown)
        EXPECT_EQ(b.text, "Unable to launch the default Browser");
}

TEST(PlatformUtilities, ClipboardAndPointerChecksWithoutAWindow)
{
    Boxes boxes;
    ASSERT_EQ(mainWindowHandle(), nullptr);
    EXPECT_FALSE(setClipboardText("x"));
    TWString text;
    EXPECT_FALSE(getClipboardText(text));
    int value = 0;
    EXPECT_TRUE(checkAccessible(&value, sizeof value));
    // Neither the failed clipboard calls nor the valid pointer may show a box.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(checkReadable(nullptr, 4));
    EXPECT_FALSE(checkAccessible(nullptr, 4));
    // Two failed calls give two boxes: checkAccessible stops at the read failure and does not
    // report the write as well.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Invalid read pointer");
    EXPECT_FALSE(checkWritable(nullptr, 4));
    EXPECT_EQ(boxes.shown.back().text, "Invalid write pointer");
}
