/*
 * Checks how key names become key codes, and how the text around them is scanned and lower-cased.
 * The same names go through keyCodeFromName and through findKeyName, which searches one given
 * table. Each table ends at an entry with a null name, and the counting loops here rely on that.
 * The tests share no state and can run in any order.
 */
#include "scenegraph/KeyNames.h"

#include <gtest/gtest.h>
#include <string>

using namespace TW;

TEST(KeyNames, NamesAndCodes)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {
        // Named keys, Page Up and Page Down by their virtual-key codes.
        {"backspace", 0x08}, {"tab", 0x09}, {"clear", 0x0C}, {"enter", 0x0D}, {"shift", 0x10}, {"ctrl", 0x11},
        {"alt", 0x12}, {"pause", 0x13}, {"captial", 0x14}, {"escape", 0x1B}, {"space", 0x20}, {"pageup", 0x21},
        {"pagedown", 0x22}, {"end", 0x23}, {"home", 0x24}, {"left", 0x25}, {"up", 0x26}, {"right", 0x27},
        {"down", 0x28}, {"print", 0x2A}, {"insert", 0x2D}, {"delete", 0x2E}, {"help", 0x2F}, {"numlock", 0x90},
        {"scroll", 0x91},
        // Single characters, "f" among them.
        {"a", 0x41}, {"z", 0x5A}, {"0", 0x30}, {"1", 0x31}, {"9", 0x39}, {"f", 0x46},
        // Function keys.
        {"f1", 0x70}, {"f12", 0x7B}, {"f24", 0x87},
        // Not keys: misspellings, other spellings, case, white space, empty.
        {"f25", 0}, {"f0", 0}, {"capital", 0}, {"esc", 0}, {"Enter", 0}, {" enter", 0}, {"enter ", 0}, {"", 0},
        {"A", 0}, {"!", 0}, {"page up", 0}, {"fa", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyCodeFromName(c.name), c.code) << '"' << c.name << '"';
    EXPECT_EQ(keyCodeFromName(nullptr), 0);
}

TEST(KeyNames, TablesAreCompleteAndEnded)
{
    int count = 0;
    for (const KeyNameEntry* e = kNamedKeys; e->name; ++e)
        ++count;
    // These are the 25 named keys of the first case table, so a key added to kNamedKeys needs a
    // row there and a new count here.
    EXPECT_EQ(count, 25);

    // f1..f24 run 0x70..0x87, characters carry their own (upper-case) code.
    for (int i = 1; i <= 24; ++i) {
        const std::string name = "f" + std::to_string(i);
        // i = 1 gives 0x6F + 1 = 0x70 and i = 24 gives 0x87.
        EXPECT_EQ(findKeyName(name.c_str(), kFunctionKeys), 0x6F + i) << name;
        EXPECT_EQ(keyCodeFromName(name.c_str()), 0x6F + i) << name;
    }
    EXPECT_EQ(kFunctionKeys[24].name, nullptr);
    count = 0;
    for (const KeyNameEntry* e = kCharacterKeys; e->name; ++e, ++count) {
        const char ch = e->name[0];
        EXPECT_EQ(e->name[1], '\0');
        // "c" expects 'c' - 'a' + 'A' = 0x43, while "7" expects its own code, 0x37.
        EXPECT_EQ(e->code, ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    EXPECT_EQ(count, 36);

    // A table lookup is exact and table-bound.
    EXPECT_EQ(findKeyName("enter", kFunctionKeys), 0);
    EXPECT_EQ(findKeyName("enter", kNamedKeys), 0x0D);
    EXPECT_EQ(findKeyName(nullptr, kNamedKeys), 0);
}

TEST(KeyNames, WhiteSpace)
{
    // Going past 0xFF shows that only the low byte counts: 0x120 is a space because its low byte
    // is 0x20.
    for (int c = 0; c < 0x300; ++c) {
        const int low = c & 0xFF;
        const bool space = low == 9 || low == 10 || low == 13 || low == 32;
        EXPECT_EQ(keySpaceTest(c), space) << c;
    }
    EXPECT_FALSE(keySpaceTest(11));
    EXPECT_FALSE(keySpaceTest(12));

    const struct {
        const char* text;
        std::size_t from;
        std::size_t result;
    } cases[] = {
        {"  \t<ctrl>", 0, 3}, {"<ctrl>", 0, 0}, {"a \r\n b", 1, 5}, {"a \r\n b", 5, 5},
        {"   ", 0, 3},        {"", 0, 0},       {"abc", 7, 3},      {"ab \v", 2, 3},
    };
    // The result is an index into the text. A start past the end is pulled back to the length (7
    // in "abc" gives 3), and a vertical tab stops the skip.
    for (const auto& c : cases)
        EXPECT_EQ(skipKeySpaces(c.from, c.text), c.result) << '"' << c.text << "\" from " << c.from;
}

TEST(KeyNames, LowerCasesInPlaceByCLocaleRules)
{
    TWString text = "<Ctrl><SHIFT><F5> > Run \xC3\x84Z";
    lowerKeyText(text);
    // The two bytes C3 84 form one UTF-8 letter and stay as they are, yet the Z after them is
    // lowered.
    EXPECT_EQ(text, "<ctrl><shift><f5> > run \xC3\x84z");
}
