// Settings files that are not what they claim: a FIFO, a device or a folder named as
// TW.Ini, the enciphered settings or the registry file is refused at open and never
// waits; a registry file nested too deep is refused whole; a wide one loads keys by
// name, and a deep key tree goes down without recursion.
#include "foundation/ConfigFile.h"
#include "foundation/EncipheredConfigFile.h"
#include "foundation/RegistryConfigFile.h"
#include "platform/RegistryFile.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

// Runs the load with a time limit. Should it block on the FIFO, a writer opens the
// FIFO so that the load ends and the test can fail instead of hanging.
bool finishesInTime(const std::function<void()>& load, const std::string& fifo)
{
    auto done = std::async(std::launch::async, load);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    done.wait();
    return false;
}

} // namespace

TEST(HostileLocalFiles, SettingsFilesThatAreNotRegularFilesAreRefused)
{
    TempFolder tmp;
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(tmp / "folder");
    struct Case {
        std::string path;
        const char* what; // the system's word for the refusal
    };
    const Case cases[] = {
        {fifo, "Invalid argument"},
        {"/dev/zero", "Invalid argument"},
        {tmp / "folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            TWTest::LogCapture log;
            std::unique_ptr<ConfigFile> ini;
            ASSERT_TRUE(finishesInTime([&] { ini = std::make_unique<ConfigFile>(TWString(c.path), 0); }, fifo));
            ConfigNameSet sections;
            ini->getSections(sections);
            EXPECT_TRUE(sections.empty());
            EXPECT_TRUE(log->contains("Cannot read " + c.path + ": ("));
            EXPECT_TRUE(log->contains(c.what));
        }
        {
            TWTest::LogCapture log;
            std::unique_ptr<EncipheredConfigFile> secret;
            ASSERT_TRUE(finishesInTime(
                [&] { secret = std::make_unique<EncipheredConfigFile>(TWString(c.path), "pass phrase", false); },
                fifo));
            EXPECT_FALSE(secret->loaded());
            EXPECT_TRUE(log->contains("Cannot read " + c.path + ": ("));
        }
        {
            TWTest::LogCapture log;
            std::unique_ptr<RegistryConfigFile> registry;
            ASSERT_TRUE(finishesInTime(
                [&] { registry = std::make_unique<RegistryConfigFile>(TWString(c.path), TWString()); }, fifo));
            ConfigNameSet sections;
            registry->getSections(sections);
            EXPECT_TRUE(sections.empty());
            EXPECT_TRUE(log->contains(std::string("HKEY_LOCAL_MACHINE from ") + c.path + ": " + c.what));
        }
    }
}

// 512 levels are the registry's own limit: one more refuses the file, whatever else
// it holds, with a line that says why.
TEST(HostileLocalFiles, RegistryKeysNestedTooDeepRefuseTheFile)
{
    TempFolder tmp;
    auto fileWithDepth = [&](std::size_t depth) {
        std::string path = "HKEY_LOCAL_MACHINE";
        for (std::size_t i = 0; i < depth; ++i)
            path += "\\K" + std::to_string(i % 10);
        const std::string file = tmp / ("depth" + std::to_string(depth) + ".reg");
        writeAll(file,
                 "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\App]\n\"k\"=\"v\"\n[" + path +
                     "]\n\"deep\"=\"x\"\n");
        return file;
    };
    {
        Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
        int code = 0;
        std::vector<std::string> problems;
        ASSERT_TRUE(hive.loadFile(fileWithDepth(512), code, problems));
        EXPECT_TRUE(problems.empty());
        EXPECT_TRUE(hive.openKey("SOFTWARE\\Tarnwick\\App"));
        const Platform::RegistryKey* key = hive.openKey("K0");
        for (std::size_t i = 1; key && i < 512; ++i)
            key = key->subkey("k" + std::to_string(i % 10));
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->value("DEEP"));
    }
    const std::string tooDeep = fileWithDepth(513);
    Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
    int code = 0;
    std::vector<std::string> problems;
    EXPECT_FALSE(hive.loadFile(tooDeep, code, problems));
    EXPECT_EQ(code, ELOOP);
    EXPECT_EQ(problems, (std::vector<std::string>{"line 4: key nested deeper than 512 levels; the file is refused"}));
    EXPECT_FALSE(hive.openKey("SOFTWARE\\Tarnwick\\App"));

    TWTest::LogCapture log;
    RegistryConfigFile registry{TWString(tooDeep), TWString()};
    EXPECT_EQ(registry.getValue("", "k", "none").toString(), "none");
    EXPECT_TRUE(log->contains(tooDeep + ", line 4: key nested deeper than 512 levels; the file is refused"));
}

// Built in memory far deeper than any file may nest: the tree still goes down.
TEST(HostileLocalFiles, DeepKeyTreesAreDestroyedWithoutRecursion)
{
    auto root = std::make_unique<Platform::RegistryKey>();
    Platform::RegistryKey* key = root.get();
    for (int i = 0; i < 200'000; ++i)
        key = key->addSubkey("k");
    EXPECT_EQ(root->subkey("K")->name, "k");
    root.reset();
}

TEST(HostileLocalFiles, SiblingKeysAreFoundByNameInAnyCase)
{
    std::string text = "REGEDIT4\n";
    for (int i = 0; i < 20000; ++i)
        text +=
            "[HKEY_LOCAL_MACHINE\\Many\\Key" + std::to_string(i) + "]\n\"n\"=dword:" + std::to_string(i % 10) + "\n";
    text += "[HKEY_LOCAL_MACHINE\\MANY\\KEY7]\n\"again\"=\"same key\"\n";
    Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
    std::vector<std::string> problems;
    ASSERT_TRUE(hive.parse(text, problems));
    const Platform::RegistryKey* many = hive.openKey("many");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->subkeys.size(), 20000u);
    EXPECT_EQ(many->subkeys[7]->name, "Key7");
    EXPECT_TRUE(hive.openKey("Many\\key7")->value("again"));
    EXPECT_TRUE(hive.openKey("Many\\KEY19999"));
    EXPECT_FALSE(hive.openKey("Many\\Key20000"));
}

// Names with other letters hash and compare as the file system folds them, so a name
// and its spelling in another case, or with a letter that upper-cases to ASCII, meet.
TEST(HostileLocalFiles, SiblingKeysWithOtherLettersMeetTheirOtherSpellings)
{
    const std::string text = "REGEDIT4\n"
                             "[HKEY_LOCAL_MACHINE\\Many\\\xC3\x84rger]\n\"a\"=\"1\"\n"  // "Ärger"
                             "[HKEY_LOCAL_MACHINE\\Many\\\xC3\xA4RGER]\n\"b\"=\"2\"\n"  // "äRGER"
                             "[HKEY_LOCAL_MACHINE\\Many\\\xC5\xBFoft]\n\"c\"=\"3\"\n"   // "ſoft"
                             "[HKEY_LOCAL_MACHINE\\Many\\SOFT]\n\"d\"=\"4\"\n"
                             "[HKEY_LOCAL_MACHINE\\Many\\bad\xFF]\n";
    Platform::RegistryHive hive("HKEY_LOCAL_MACHINE");
    std::vector<std::string> problems;
    ASSERT_TRUE(hive.parse(text, problems));
    const Platform::RegistryKey* many = hive.openKey("Many");
    ASSERT_TRUE(many);
    ASSERT_EQ(many->subkeys.size(), 3u);
    const Platform::RegistryKey* umlaut = hive.openKey("many\\\xC3\xA4rger");
    ASSERT_TRUE(umlaut);
    EXPECT_TRUE(umlaut->value("a") && umlaut->value("b"));
    const Platform::RegistryKey* soft = hive.openKey("MANY\\soft");
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->name, "\xC5\xBFoft");
    EXPECT_TRUE(soft->value("c") && soft->value("d"));
    EXPECT_TRUE(hive.openKey("Many\\BAD\xFF"));
    EXPECT_FALSE(hive.openKey("Many\\BAD\xFE"));
    EXPECT_FALSE(hive.openKey("Many\\sof"));
}
