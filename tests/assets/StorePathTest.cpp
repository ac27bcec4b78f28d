// Where a SQLite store may make its database: its own file in a folder that exists,
// or the missing folders too under the data folder (the current folder). A damaged
// file name that points anywhere else makes nothing, is logged, and leaves the store
// answering as empty.
#include "assets/ASSQLite.h"
#include "support/CurrentFolder.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace TW;

namespace {

// Every path under the folder.
std::set<std::string> treeOf(const std::string& folder)
{
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        out.insert(entry.path().string());
    return out;
}

} // namespace

TEST(StorePath, DamagedDatabaseNameMakesNothingOutsideTheDataFolder)
{
    TWTest::TempFolder root("tw-storepath-");
    const std::string data = root / "data";
    const std::string outside = root / "outside";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(outside);
    TWTest::writeAll(outside + "/existing.db", "");
    const TWTest::InCurrentFolder inData(data);

    struct Case {
        const char* what;
        std::string fileName;
        bool opens;
        std::string made; // the database file that is there afterwards
    };
    const std::vector<Case> cases = {
        {"in the data folder", "localstore.db", true, data + "/localstore.db"},
        {"missing cache folder", "cache/localstore.db", true, data + "/cache/localstore.db"},
        {"missing folders, backslashes", "cache\\deeper\\store.db", true, data + "/cache/deeper/store.db"},
        {"absolute, under the data folder", data + "/made/here/x.db", true, data + "/made/here/x.db"},
        {"existing folder outside", outside + "/new.db", true, outside + "/new.db"},
        {"existing file outside", outside + "/existing.db", true, outside + "/existing.db"},
        {"missing folders outside", outside + "/missing/deeper/x.db", false, ""},
        {"relative, out of the data folder", "../outside/missing/x.db", false, ""},
        {"down, then out", "cache/../../outside/missing/x.db", false, ""},
        {"backslashes out", "..\\outside\\missing\\x.db", false, ""},
        {"a drive", "C:\\tw-nowhere-61\\cache\\localstore.db", false, ""},
        {"root", "/tw-nowhere-61/localstore.db", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fileName);
        const std::set<std::string> before = treeOf(root.path());
        TWTest::LogCapture log;
        auto store = makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("path:" + c.fileName, c.fileName));
        EXPECT_EQ(store->isOpen(), c.opens);
        if (c.opens) {
            EXPECT_TRUE(store->publish(PublishRecord{FileRef("a.dat", 1, 3), 0, 0, "abc", 3}));
            store.reset();
            EXPECT_GT(std::filesystem::file_size(c.made), 0u);
            continue;
        }
        EXPECT_TRUE(log->contains("Refused to make the database " + c.fileName));
        EXPECT_FALSE(store->publish(PublishRecord{FileRef("a.dat", 1, 3), 0, 0, "abc", 3}));
        FileRef ref("a.dat", 1);
        EXPECT_FALSE(store->stat(ref));
        store.reset();
        EXPECT_EQ(treeOf(root.path()), before);
        EXPECT_FALSE(std::filesystem::exists("/tw-nowhere-61"));
    }
}
