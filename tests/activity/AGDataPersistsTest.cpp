/*
 * Checks that saved AGData sections outlive a restart on the file and sqlite back-ends. One test
 * works inside the process, writing, reopening the same folder and reading with new objects. The
 * other runs tw-agtool several times against a local test service, so each run has to find in
 * storage what an earlier one saved.
 */
#include "activity/AGData.h"
#include "services/CachedObjectFixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <string>
#include <vector>

// The program's store: the cached-object store on either back-end, offline.
class AGDataPersists : public TWTest::CachedObjectFixture {
protected:
    void saveAndReload(const std::string& backend)
    {
        open(backend, backend);
        {
            // The inner scope ends the life of this object before the store is opened again, so
            // the values checked later must come from storage.
            auto data = TW::makeCounted<TW::AGData>(42);
            data->setData("Progress", "score", TW::IVariant(7));
            data->setDataPath("Answers", {"quiz", "q1"}, TW::IVariant("b"));
            data->setTransientData("Scratch", "x", TW::IVariant(1));
            data->saveData(42, false);
            // A second save with one change adds to the object, never empties the rest.
            data->setData("Progress", "level", TW::IVariant(2));
            data->saveData(42, false);
        }
        open(backend, backend); // the same folder, as after a restart
        auto data = TW::makeCounted<TW::AGData>(42);
        data->loadData(42);
        EXPECT_EQ(data->getData("Progress", "score"), TW::IVariant(7));
        EXPECT_EQ(data->getData("Progress", "level"), TW::IVariant(2));
        EXPECT_EQ(data->getDataPath("Answers", {"quiz", "q1"}), TW::IVariant("b"));
        // Transient sections are not saved: Scratch is missing here and also from the section
        // names of the stored object below.
        EXPECT_TRUE(data->isTransientSectionNull("Scratch"));

        TW::CachedObjectProxy proxy(owner(42), "AGData");
        // Reads the stored object directly, past AGData, to see exactly which sections were
        // written.
        const auto object = proxy.getData(42, true);
        std::vector<std::string> names;
        for (const auto& entry : *object)
            names.push_back(entry.first);
        EXPECT_EQ(names, (std::vector<std::string>{"Answers", "Progress"}));

        // Another user's data stays apart.
        auto other = TW::makeCounted<TW::AGData>(43);
        other->loadData(43);
        EXPECT_TRUE(other->isDataNull("Progress", "score"));
    }
};

TEST_F(AGDataPersists, SavedSectionsOutliveARestartOnEachBackend)
{
    for (const char* backend : {"file", "sqlite"}) {
        SCOPED_TRACE(backend);
        saveAndReload(backend);
    }
}

// tw-agtool against the stand-in: what one run saves the next one reads, from both
// back-ends; what is refused and how it exits.
TEST_F(AGDataPersists, ToolSavesAndReadsThroughTheService)
{
    startStandin();
    struct Case {
        const char* name;
        std::string args;
        const char* out;
        int exit;
    };
    const std::string key = std::string(TW_TEST_DATA_DIR) + "/standin/server-pub.der";
    for (const char* backend : {"file", "sqlite"}) {
        SCOPED_TRACE(backend);
        const std::string base = std::string(TW_AGTOOL) + " data --ns 127.0.0.1:" + std::to_string(m_standin->port()) +
                                 " --cache " + path(backend) + " --key " + key + " --backend " + backend;
        const std::string user42 = base + " --user 42";
        // The order matters, because "read back" needs what "set and save" stored. The saving run
        // still sees its own Scratch.x@T as 1, while the next process gets null for it and for
        // Cfg.speed@C, since only the K values are saved. Values from the command line are kept as
        // text, hence "string 7".
        const Case cases[] = {
            {"set and save", user42 + " --set Progress.score@K=7 --set Progress.a.b@K=x --set Scratch.x@T=1 "
                                      "--set Cfg.speed@C=3 --get Scratch.x@T --save",
             "string 1\n", 0},
            {"read back", user42 + " --get Progress.score@K --get Progress.a.b@K --get Scratch.x@T --get Cfg.speed@C",
             "string 7\nstring x\nnull\nnull\n", 0},
            {"another user", base + " --user 43 --get Progress.score@K", "null\n", 0},
            {"unknown store letter", user42 + " --get Progress.score@X", "", 2},
            {"no user", base + " --get Progress.score@K", "", 2},
            {"no command", std::string(TW_AGTOOL) + " --user 42", "", 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            int status = 0;
            // Error output is thrown away, so out holds only the printed values. A refused command
            // shows as empty output with exit code 2.
            const std::string out = TWTest::runCommand(c.args + " 2>/dev/null", &status);
            EXPECT_EQ(out, c.out);
            // An exit code exists only when the process ended by itself, so death by a signal has
            // to stop the test before the next check.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit);
        }
    }
}
