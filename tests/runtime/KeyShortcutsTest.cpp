// Key shortcut definitions: what parses, what they bind, and which shortcut a
// key with modifiers finds.
#include "runtime/IKeyShortcutMgr.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(KeyShortcuts, DefinitionsParseToOneKeyAndACommand)
{
    struct Row {
        const char* text;
        bool valid;
        std::uint16_t mask;
        std::int32_t code;
        const char* command;
    };
    const Row rows[] = {
        {"<Ctrl-e>  RoutingPathToClipboard", true, 4, 0x45, "RoutingPathToClipboard"},
        {"<Ctrl-r>  RunAuthoringTool", true, 4, 0x52, "RunAuthoringTool"},
        {"<f5> Refresh", true, 0, 0x74, "Refresh"},
        {"<Alt-PageUp>\t\r\n Up", true, 1, 0x21, "Up"},
        {"<shift-pagedown>Down", true, 2, 0x22, "Down"},
        {"<Meta-x> Odd", true, 0, 0x58, "Odd"},
        {"<ctrl-f24>", true, 4, 0x87, ""},
        // A second group must be a key of the tables but is not kept.
        {"<ctrl-a><shift-b> Both", true, 4, 0x41, "Both"},
        {"<ctrl-a><shift-nokey> Both", false, 0, 0, nullptr},
        {"no brackets at all", false, 0, 0, nullptr},
        {"ctrl-a> no opening", false, 0, 0, nullptr},
        {"<ctrl-nokey> Cmd", false, 0, 0, nullptr},
        // The '-' of the command is taken as the separator of a group without one.
        {"<f5> Run-Tool", false, 0, 0, nullptr},
        {"<ctrl-e Cmd", false, 0, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        IKeyShortcutMgr mgr;
        TWString text(r.text);
        EXPECT_EQ(mgr.parse(text), r.valid);
        // The text is lowered once its last '>' is found.
        const TWString given(r.text);
        EXPECT_EQ(text, given.find('>') == TWString::npos ? given : given.lowered());
        EXPECT_EQ(mgr.size(), r.valid ? 1u : 0u);
        if (!r.valid)
            continue;
        const IKeyShortcut* found = mgr.find(r.mask, r.code);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->command(), r.command);
        EXPECT_EQ(found->m_keys[0].modifiers, r.mask);
        EXPECT_EQ(found->m_keys[1].code, 0);
    }
}

TEST(KeyShortcuts, FindWantsEveryModifierOfTheMaskAndTheFirstAddedWins)
{
    IKeyShortcutMgr mgr;
    EXPECT_TRUE(mgr.parse(TWString("<ctrl-e> First")));
    EXPECT_TRUE(mgr.parse(TWString("<CTRL-E> Second")));
    EXPECT_TRUE(mgr.parse(TWString("<f5> Any")));
    struct Row {
        std::uint16_t modifiers;
        std::int32_t code;
        const char* command; // null: none
    };
    const Row rows[] = {
        {4, 0x45, "First"},  {4 | 2, 0x45, "First"}, {4 | 1 | 8, 0x45, "First"}, {0, 0x45, nullptr},
        {2, 0x45, nullptr},  {0, 0x74, "Any"},       {7, 0x74, "Any"},           {4, 0x46, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.modifiers << " " << r.code);
        const IKeyShortcut* found = mgr.find(r.modifiers, r.code);
        if (!r.command) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->command(), r.command);
    }
}
