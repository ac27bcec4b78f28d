/*
 * Writes registry export texts into a temporary folder, reads them back through RegistryConfigFile
 * and compares the settings with expected values; the last test feeds text straight to
 * Platform::RegistryHive instead. A machine file and a user file go into one object, which merges
 * them into sections and keys under a single application path, with the user's values in front.
 * Faulty lines are expected to be logged and passed over, and absent files to count as empty. The
 * object is then tried as a layer of LayeredConfigFile and with its default paths.
 */
#include "foundation/ConfigFile.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/RegistryConfigFile.h"
#include "platform/RegistryFile.h"

#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

using namespace TW;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

// The machine's export as the registry editor writes it: UTF-16 with a byte-order
// mark and CR LF line ends; the typed values are encoded by python's struct module.
const char* kMachineScript = R"(
import struct, sys
def hexbytes(b):
    return ','.join('%02x' % x for x in b)
def utf16z(text):
    return (text + '\0').encode('utf-16-le')
long = bytes(range(25))
lines = [
  'Windows Registry Editor Version 5.00',
  '',
  r'[HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\App]',
  '"DataDir"="/srv/tw"',
  '"Shared"="machine64"',
  '"ListenPort"=dword:%08x' % 12345,
  '"Negative"=dword:%08x' % (2**32 - 1),
  '"Quota"=hex(b):' + hexbytes(struct.pack('<q', 5 * 2**30)),
  '"Big"=hex(b):\\',
  '  ' + hexbytes(struct.pack('<q', -2))[:12] + '\\',
  '  ' + hexbytes(struct.pack('<q', -2))[12:],
  '"Short"=hex(b):' + hexbytes(struct.pack('<i', 7)),
  '"DwordHex"=hex(4):' + hexbytes(struct.pack('<i', 16)),
  '"BadDwordHex"=hex(4):10,00',
  '"Expand"=hex(2):' + hexbytes(utf16z('%PATH%')),
  '"Multi"=hex(7):' + hexbytes(utf16z('a') + utf16z('b') + b'\0\0'),
  '"Binary"=hex:01,02',
  '"Long"=hex:' + hexbytes(long[:10]) + ',\\',
  '  ' + hexbytes(long[10:]),
  '"TextHex"=hex(1):' + hexbytes(utf16z('h\u00e9')),
  '"Escaped"="C:\\\\Program Files\\\\\\"TW\\""',
  '"Unicode"="caf\u00e9 \u4e2d"',
  '@="default value"',
  '',
  r'[HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\App\Graphics]',
  '"Width"=dword:00000400',
  '"Mode"="full"',
  '',
  r'[HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\App\Graphics\Deeper]',
  '"Ignored"="yes"',
  '',
  r'[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tarnwick\App]',
  '"Shared"="machine32"',
  '"Only32"="yes"',
  '',
  r'[HKEY_LOCAL_MACHINE\SOFTWARE\Other]',
  '"Unrelated"="x"',
]
with open(sys.argv[1], 'w', encoding='utf-16', newline='\r\n') as f:
    f.write('\n'.join(lines) + '\n')
)";

// The user's file, written by hand in the older plain-text form, with broken lines.
const char* kUserFile = "REGEDIT4\n"
                        "\n"
                        "; the user's own settings\n"
                        "[HKEY_CURRENT_USER\\Software\\Tarnwick\\App]\n"
                        "\"Shared\"=\"user\"\n"
                        "\"LogLevel\"=\"trace\"\n"
                        "\"NoEquals\"\n"
                        "\"Unclosed=1\n"
                        "\"BadDword\"=dword:xyz\n"
                        "\"TooLong\"=dword:123456789\n"
                        "\"BadHex\"=hex(b):zz,01\n"
                        "\"Trailing\"=\"x\" y\n"
                        "garbage line\n"
                        "\"Deleted\"=-\n"
                        "\n"
                        "[HKEY_CURRENT_USER\\Software\\Tarnwick\\App\\Graphics]\n"
                        "\"Mode\"=\"window\"\n"
                        "[HKEY_CURRENT_USER\\Software\\Tarnwick\\App\\Broken\n"
                        "\"InBroken\"=\"x\"\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\App\\Wrong]\n"
                        "\"Sneaky\"=\"x\"\n"
                        "[-HKEY_CURRENT_USER\\Software\\Tarnwick\\App\\Graphics]\n"
                        "[HKCU\\Software\\Tarnwick\\App]\n"
                        "\"After\"=\"still read\"\n";

} // namespace

TEST(RegistryConfigFile, ValueTypesSectionsAndRootOrder)
{
    TempFolder tmp;
    TWTest::runPython(kMachineScript, {tmp / "machine.reg"});
    writeAll(tmp / "user.reg", kUserFile);
    // The capture has to exist before the registry object, so that complaints raised while the
    // files are read are in the log when the line numbers are checked below.
    TWTest::LogCapture log;
    RegistryConfigFile registry(TWString(tmp / "machine.reg"), TWString(tmp / "user.reg"));

    struct Expect {
        const char* section;
        const char* key;
        int type;
        const char* text;
    };
    // Numbers are compared as text after the type check. Negative is written as dword ffffffff,
    // which reads as -1 in a signed 32-bit integer. Width is hexadecimal 400, so 1024. DwordHex is
    // the little-endian bytes 10,00,00,00, so 16. Quota, 5 * 2^30, needs 64 bits. Big is the eight
    // bytes of -2, split after the fourth over two continued lines, so it also checks that
    // continuations are joined before decoding. Only32 exists only under WOW6432Node and shows
    // that this view is read too.
    const Expect present[] = {
        {"", "DataDir", IVariant::TString, "/srv/tw"},
        {"", "Shared", IVariant::TString, "user"}, // the user overrides both machine views
        {"", "Only32", IVariant::TString, "yes"},
        {"", "ListenPort", IVariant::TInt, "12345"},
        {"", "Negative", IVariant::TInt, "-1"},
        {"", "Quota", IVariant::TInt64, "5368709120"},
        {"", "Big", IVariant::TInt64, "-2"},
        {"", "DwordHex", IVariant::TInt, "16"},
        {"", "TextHex", IVariant::TString, "h\xC3\xA9"},
        {"", "Escaped", IVariant::TString, "C:\\Program Files\\\"TW\""},
        {"", "Unicode", IVariant::TString, "caf\xC3\xA9 \xE4\xB8\xAD"},
        {"", "LogLevel", IVariant::TString, "trace"},
        {"", "After", IVariant::TString, "still read"},
        {"Graphics", "Width", IVariant::TInt, "1024"},
        {"Graphics", "Mode", IVariant::TString, "window"},
    };
    // Graphics/Mode is "full" in the machine file and "window" in the user file, so the override
    // works inside sections as well. The later "[-...Graphics]" line does not remove the value.
    for (const auto& e : present) {
        const IVariant v = registry.getValue(e.section, e.key);
        EXPECT_EQ(v.type(), e.type) << e.key;
        EXPECT_EQ(v.toString(), e.text) << e.key;
    }
    // Only the root, named by the empty string, and its direct subkeys count as sections.
    // Graphics\Deeper lies one level further down and must not show up, nor may Broken or Wrong
    // from the user's file.
    ConfigNameSet sections;
    registry.getSections(sections);
    EXPECT_EQ(sections, (ConfigNameSet{"", "Graphics"}));
    // The key list must leave out values that were read but have no usable form. Short has four
    // bytes where hex(b) needs eight, BadDwordHex has two where a dword needs four, and the
    // expandable, multi-string and plain binary types are not offered. The empty name stands for
    // the "@" default value. Unclosed is missing from the list of absent names, but the count of
    // 13 rules it out.
    ConfigNameSet keys;
    registry.getKeys("", keys);
    EXPECT_EQ(keys.size(), 13u); // nothing but the values above
    for (const char* absent : {"Short", "BadDwordHex", "Expand", "Multi", "Binary", "Long", "", "NoEquals",
                               "BadDword", "TooLong", "BadHex", "Trailing", "Deleted", "Sneaky", "InBroken"})
        EXPECT_EQ(keys.count(absent), 0u) << absent;

    // Each broken line of the user's file is reported with its number; none stops the read.
    for (const char* line : {"line 7:", "line 8:", "line 9:", "line 10:", "line 11:", "line 12:", "line 13:",
                             "line 18:", "line 20:", "line 22:"})
        EXPECT_TRUE(log->contains(std::string(line))) << line;
    // Merging two files and skipping bad lines must not mark the settings as changed, which would
    // suggest there is something to save.
    EXPECT_FALSE(registry.changed());
    EXPECT_FALSE(registry.writable());
    EXPECT_EQ(registry.keyPath(), "SOFTWARE\\Tarnwick\\App");
}

// A machine or user file that cannot be read gives no error, only no values. The user file holds
// one root section, so a case expects either that one section or none at all.
TEST(RegistryConfigFile, MissingFilesAreEmptyLayers)
{
    TempFolder tmp;
    writeAll(tmp / "user.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarnwick\\App]\n\"k\"=\"user\"\n");
    struct Case {
        std::string machine, user;
        std::size_t sections;
    };
    // The cases cover empty paths, two paths that do not exist, a folder given as the machine
    // file, and a missing machine file beside a good user file. The last two show that a failure
    // on the machine side does not keep the user's side from loading.
    const Case cases[] = {
        {"", "", 0},
        {tmp / "absent.reg", tmp / "absent too.reg", 0},
        {tmp.path(), tmp / "user.reg", 1}, // a folder is no file
        {tmp / "absent.reg", tmp / "user.reg", 1},
    };
    for (const auto& c : cases) {
        RegistryConfigFile registry{TWString(c.machine), TWString(c.user)};
        ConfigNameSet names;
        registry.getSections(names);
        EXPECT_EQ(names.size(), c.sections) << c.machine;
        // With no sections the lookup must fall back to the default passed by the caller, "none",
        // rather than to a null value.
        EXPECT_EQ(registry.getValue("", "k", "none").toString(), c.sections ? "user" : "none");
        // Saving reports success even though the object is not writable, so a caller that saves
        // all its settings does not see a failure here.
        EXPECT_TRUE(registry.save());
    }
}

// The same key is put into two layers and the answer is checked before and after the second one
// joins. The registry sits at 5 and the INI file at 4, and the INI value is expected to win
// although it was added later. The memory layer at 1 is empty, so it must let the question pass
// through.
TEST(RegistryConfigFile, IsTheLowestLayerOfTheSettings)
{
    TempFolder tmp;
    writeAll(tmp / "machine.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\App]\n"
                                  "\"DataDir\"=\"/srv/tw\"\n\"LogLevel\"=\"info\"\n");
    // The INI section name is a single blank, yet its value is looked up below under the empty
    // section name, so both have to mean the root section.
    writeAll(tmp / "TW.Ini", "[ ]\nLogLevel = warn\n");
    LayeredConfigFile config;
    ASSERT_TRUE(config.addLayer(new RegistryConfigFile(TWString(tmp / "machine.reg"), TWString()), true, 5));
    EXPECT_EQ(config.getValue("", "LogLevel").toString(), "info");
    ASSERT_TRUE(config.addLayer(new MemoryConfigFile(), true, 1));
    ASSERT_TRUE(config.addLayer(new ConfigFile(TWString(tmp / "TW.Ini"), 1), true, 4));
    EXPECT_EQ(config.getValue("", "LogLevel").toString(), "warn");
    // DataDir is stored in the root section but asked for under AppConfig. With the last argument
    // true, the lookup is expected to reach the root value all the same.
    EXPECT_EQ(config.getValue("AppConfig", "DataDir", "", true).toString(), "/srv/tw");
}

TEST(RegistryConfigFile, UserFileComesFromThePasswordDatabase)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Platform::userHomeFolder(), entry->pw_dir);
    EXPECT_STREQ(RegistryConfigFile::kMachineFile, "/etc/tarnwick/registry.reg");

    // A HOME that points elsewhere changes nothing.
    TempFolder tmp;
    writeAll(tmp / ".config/tarnwick/registry.reg",
             "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarnwick\\App]\n\"Marker\"=\"from HOME\"\n");
    const std::string home = tmp.path();
    // The block runs in a child process, so the changed HOME and the exit do not touch the tests
    // that follow. The child ends with 0 only if Marker is null; had the default paths followed
    // HOME, it would find "from HOME" and end with 1.
    EXPECT_EXIT(
        {
            ::setenv("HOME", home.c_str(), 1);
            RegistryConfigFile registry;
            std::exit(registry.getValue("", "Marker").isNull() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Many sibling keys, some named again in another case: one key each, found in any case,
// in the order first defined, with the values of every section of that name.
TEST(RegistryHive, ManySiblingKeysAreFoundInAnyCase)
{
    struct Case {
        const char* what;
        int keys;
    } cases[] = {{"one", 1}, {"past the first growth", 17}, {"thousands", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "Windows Registry Editor Version 5.00\n\n";
        // The dword digits are the decimal text of i % 100, so they are shorter than eight digits
        // and are read as hexadecimal: key 42 holds 0x42, which is 66. Only the presence of "A" is
        // checked later, not its number.
        for (int i = 0; i < c.keys; ++i)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Key" + std::to_string(i) + "]\n\"A\"=dword:" +
                std::to_string(i % 100) + "\n\n";
        // Every third key is opened again with its whole path in another case. With 17 keys these
        // are 0, 3, 6, 9, 12 and 15, and the number of subkeys must stay 17.
        for (int i = 0; i < c.keys; i += 3)
            text += "[HKEY_LOCAL_MACHINE\\software\\TARNWICK\\kEY" + std::to_string(i) + "]\n\"B\"=\"again\"\n\n";
        Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
        std::vector<std::string> problems;
        ASSERT_TRUE(hive.parse(text, problems));
        EXPECT_TRUE(problems.empty());
        const Platform::RegistryKey* parent = hive.openKey("SOFTWARE\\Tarnwick");
        ASSERT_NE(parent, nullptr);
        // The sizes must match before the loop, since it indexes subkeys by number.
        ASSERT_EQ(parent->subkeys.size(), std::size_t(c.keys));
        for (int i = 0; i < c.keys; ++i) {
            const std::string name = "Key" + std::to_string(i);
            // The name keeps the spelling of its first section, so key 0 is still "Key0" after
            // "kEY0" was read.
            EXPECT_EQ(parent->subkeys[std::size_t(i)]->name, name);
            const Platform::RegistryKey* key = hive.openKey("Software\\tarnwick\\KEY" + std::to_string(i));
            // The pointers are compared, not the contents: a lookup in a third spelling must lead
            // to the very object the parent holds, which then carries both A and, for every third
            // key, B.
            ASSERT_EQ(key, parent->subkeys[std::size_t(i)].get());
            EXPECT_NE(key->value("a"), nullptr);
            EXPECT_EQ(key->value("b") != nullptr, i % 3 == 0);
        }
        // One number past the end must find nothing, even though its name begins like the existing
        // ones.
        EXPECT_EQ(hive.openKey("SOFTWARE\\Tarnwick\\Key" + std::to_string(c.keys)), nullptr);
    }
}

} // namespace
