#include "foundation/ConfigFile.h"
#include "foundation/LayeredConfigFile.h"

#include "support/TempFolder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::readAll;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

// A memory layer that counts its deletions.
class CountedLayer : public MemoryConfigFile {
public:
    CountedLayer(int& deleted, const char* name) : m_deleted(deleted)
    {
        setValue("S", "k", name);
        setValue("S", TWString("only ") + name, name);
    }
    ~CountedLayer() override { ++m_deleted; }

private:
    int& m_deleted;
};

SectionMap domainSettings(const char* value)
{
    SectionMap sections;
    sections["S"] = makeCounted<VDictionary>(VDictionary{{"k", value}, {"domain", value}});
    return sections;
}

// The application's stack without the registry: a session layer (holding the one
// value given, if any) over TW.Ini made from the text. Gives the file layer.
AConfigFile* addSessionAndFile(LayeredConfigFile& config, const TempFolder& tmp, const std::string& ini,
                               const char* section = nullptr, const char* key = nullptr, const char* value = nullptr)
{
    if (!ini.empty())
        writeAll(tmp / "TW.Ini", ini);
    auto session = std::make_unique<MemoryConfigFile>();
    if (section)
        session->setValue(section, key, value);
    EXPECT_TRUE(config.addLayer(std::move(session), 1));
    EXPECT_TRUE(config.addLayer(std::make_unique<ConfigFile>(TWString(tmp / "TW.Ini"), 1), 4));
    return config.layerAt(4);
}

} // namespace

TEST(LayeredConfigFile, PriorityAndWriteRoutingTable)
{
    // Which layers exist -> the value read, the layer persistent writes reach and the
    // layer the other writes reach.
    struct Row {
        std::vector<int> priorities;
        const char* wins;
        int writeLayer;
        int sessionLayer;
    };
    const Row rows[] = {
        {{1, 3, 4, 5}, "p1", 4, 1},
        {{3, 4, 5}, "p3", 4, 3},
        {{4, 5}, "p4", 4, 4},
        {{5}, "p5", 5, 5},
        {{1, 5}, "p1", 1, 1},
        {{2, 7}, "p2", 2, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wins);
        TempFolder tmp;
        LayeredConfigFile config;
        std::map<int, AConfigFile*> layers;
        for (int priority : row.priorities) {
            // The file layer is a real INI file, the others live in memory.
            std::unique_ptr<AConfigFile> layer;
            const std::string name = "p" + std::to_string(priority);
            if (priority == 4) {
                writeAll(tmp / "TW.Ini", "[S]\nk = p4\n");
                layer = std::make_unique<ConfigFile>(TWString(tmp / "TW.Ini"), 1);
            } else {
                layer = std::make_unique<MemoryConfigFile>();
                layer->setValue("S", "k", name.c_str());
            }
            layers[priority] = layer.get();
            ASSERT_TRUE(config.addLayer(std::move(layer), priority));
        }
        EXPECT_EQ(config.getValue("S", "k").toString(), row.wins);
        EXPECT_EQ(config.writeLayer(), layers[row.writeLayer]);
        EXPECT_EQ(config.sessionLayer(), layers[row.sessionLayer]);

        config.setValue("W", "persistent", "yes", true);
        config.setValue("W", "session", "yes", false);
        config.setValue("W", "plain", "yes"); // persistent unless told otherwise
        for (const auto& [priority, layer] : layers) {
            const bool write = priority == row.writeLayer;
            const bool session = priority == row.sessionLayer;
            EXPECT_EQ(layer->getValue("W", "persistent").isNull(), !write) << priority;
            EXPECT_EQ(layer->getValue("W", "plain").isNull(), !write) << priority;
            EXPECT_EQ(layer->getValue("W", "session").isNull(), !session) << priority;
        }
        EXPECT_EQ(config.getValue("W", "session").toString(), "yes");
        if (row.writeLayer == 4) {
            EXPECT_TRUE(config.save());
            EXPECT_NE(readAll(tmp / "TW.Ini").find("\tpersistent\t= yes\n"), std::string::npos);
            if (row.sessionLayer != 4) {
                EXPECT_EQ(readAll(tmp / "TW.Ini").find("session"), std::string::npos);
            }
        }
    }
}

TEST(LayeredConfigFile, SessionValueWinsAgainAfterRebuild)
{
    TempFolder tmp;
    LayeredConfigFile config;
    addSessionAndFile(config, tmp, "[AppConfig]\nLogLevel = info\n", "AppConfig", "LogLevel", "trace");
    EXPECT_EQ(config.getValue("AppConfig", "LogLevel").toString(), "trace");
    config.setValue("AppConfig", "LogLevel", "error", true);
    EXPECT_EQ(config.getValue("AppConfig", "LogLevel").toString(), "error");
    EXPECT_EQ(config.layerAt(4)->getValue("AppConfig", "LogLevel").toString(), "error");
    config.rebuild();
    EXPECT_EQ(config.getValue("AppConfig", "LogLevel").toString(), "trace");

    // reload reads every layer again: an outside edit of TW.Ini shows, the session still wins.
    EXPECT_TRUE(config.save());
    writeAll(tmp / "TW.Ini", "[AppConfig]\nLogLevel = note\nAddSubDir = x\n");
    config.reload();
    EXPECT_EQ(config.getValue("AppConfig", "AddSubDir").toString(), "x");
    EXPECT_EQ(config.getValue("AppConfig", "LogLevel").toString(), "trace");
}

TEST(LayeredConfigFile, LayersPerPriorityAndOwnership)
{
    int deleted = 0;
    CountedLayer outside(deleted, "outside");
    {
        LayeredConfigFile config;
        // Any number at priority 5, the latest added winning.
        ASSERT_TRUE(config.addLayer(new CountedLayer(deleted, "first"), true, 5));
        ASSERT_TRUE(config.addLayer(new CountedLayer(deleted, "second"), true, 5));
        EXPECT_EQ(config.getValue("S", "k").toString(), "second");
        EXPECT_EQ(config.getValue("S", "only first").toString(), "first");
        EXPECT_EQ(config.layerAt(5)->getValue("S", "k").toString(), "second");
        EXPECT_EQ(config.layerAt(6), nullptr);

        // One at 1, 3 and 4: a second is refused and, when owned, deleted at once.
        for (int priority : {1, 3, 4}) {
            ASSERT_TRUE(config.addLayer(new CountedLayer(deleted, "held"), true, priority));
            const int before = deleted;
            EXPECT_FALSE(config.addLayer(new CountedLayer(deleted, "refused"), true, priority));
            EXPECT_EQ(deleted, before + 1);
            CountedLayer notOwned(deleted, "refused");
            EXPECT_FALSE(config.addLayer(&notOwned, false, priority));
        }
        EXPECT_EQ(deleted, 6); // the three refused owned ones and the three not owned
        EXPECT_FALSE(config.addLayer(nullptr, true, 5));
        EXPECT_FALSE(config.addLayer(&config, false, 5));

        // A layer the view does not own outlives it.
        ASSERT_TRUE(config.addLayer(&outside, false, 7));
        deleted = 0;
    }
    EXPECT_EQ(deleted, 5); // first, second and the three held ones
}

TEST(LayeredConfigFile, DomainLayerIsReplacedAndTheViewIsNotCleared)
{
    LayeredConfigFile config;
    ASSERT_TRUE(config.addLayer(std::make_unique<MemoryConfigFile>(), 1));
    int deleted = 0;
    ASSERT_TRUE(config.setLayer(3, new CountedLayer(deleted, "old domain"), true));
    EXPECT_EQ(config.getValue("S", "k").toString(), "old domain");
    ASSERT_TRUE(config.setLayer(3, std::make_unique<MemoryConfigFile>(domainSettings("new domain"))));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(config.getValue("S", "k").toString(), "new domain");
    EXPECT_EQ(config.getValue("S", "domain").toString(), "new domain");
    // A rebuild merges over the view: a key no layer holds any more stays until removed.
    EXPECT_EQ(config.getValue("S", "only old domain").toString(), "old domain");
    EXPECT_TRUE(config.removeValue("S", "only old domain", false));
    EXPECT_TRUE(config.getValue("S", "only old domain").isNull());

    // Setting the layer that is already there keeps it alive.
    AConfigFile* current = config.layerAt(3);
    ASSERT_TRUE(config.setLayer(3, current, true));
    EXPECT_EQ(config.layerAt(3), current);
    EXPECT_EQ(config.getValue("S", "domain").toString(), "new domain");

    // Other priorities add beside what is there.
    ASSERT_TRUE(config.setLayer(5, new MemoryConfigFile(domainSettings("five")), true));
    ASSERT_TRUE(config.setLayer(5, new MemoryConfigFile(domainSettings("five again")), true));
    EXPECT_EQ(config.layerAt(5)->getValue("S", "k").toString(), "five again");
}

TEST(LayeredConfigFile, RemovalsAndSections)
{
    TempFolder tmp;
    LayeredConfigFile config;
    AConfigFile* file = addSessionAndFile(config, tmp, "[S]\nfile = f\nboth = f\n[Gone]\nx = 1\n", "S", "both", "s");

    EXPECT_TRUE(config.removeValue("S", "file"));
    EXPECT_TRUE(file->getValue("S", "file").isNull());
    EXPECT_FALSE(config.removeValue("S", "file"));
    // Removing from the session layer leaves the file's value to come back on rebuild.
    EXPECT_TRUE(config.removeValue("S", "both", false));
    EXPECT_TRUE(config.getValue("S", "both").isNull());
    config.rebuild();
    EXPECT_EQ(config.getValue("S", "both").toString(), "f");

    EXPECT_TRUE(config.removeSection("Gone"));
    EXPECT_FALSE(file->getSection("Gone"));
    EXPECT_FALSE(config.removeSection("Gone"));

    config.setSection("New", VDictionary{{"a", 1}, {"b", 2}});
    ASSERT_TRUE(file->getSection("New"));
    EXPECT_EQ(file->getSection("New")->size(), 2u);
    EXPECT_EQ(config.getValue("New", "b").toInt(), 2);
    EXPECT_TRUE(config.save());
    EXPECT_FALSE(config.changed());
    EXPECT_EQ(readAll(tmp / "TW.Ini"), "[ New ]\n\ta\t= 1\n\tb\t= 2\n\n[ S ]\n\tboth\t= f\n\n");
}

TEST(LayeredConfigFile, OwnedFileLayerWritesItsChangeWhenTheViewGoes)
{
    TempFolder tmp;
    {
        LayeredConfigFile config;
        addSessionAndFile(config, tmp, "");
        config.setValue("AppConfig", "AppRunning", 1, true);
        config.setValue("AppConfig", "SessionOnly", 1, false);
    } // no save: the file layer's own destructor writes it
    EXPECT_EQ(readAll(tmp / "TW.Ini"), "[ AppConfig ]\n\tAppRunning\t= 1\n\n");
}

TEST(LayeredConfigFile, BeforeAnyLayerWritesStayInTheView)
{
    LayeredConfigFile config;
    EXPECT_EQ(config.writeLayer(), nullptr);
    EXPECT_EQ(config.sessionLayer(), nullptr);
    config.setValue("S", "early", "yes", true);
    EXPECT_EQ(config.getValue("S", "early").toString(), "yes");
    EXPECT_TRUE(config.save());
    ASSERT_TRUE(config.addLayer(std::make_unique<MemoryConfigFile>(), 1));
    EXPECT_EQ(config.getValue("S", "early").toString(), "yes");
}

TEST(LayeredConfigFile, InheritedLookupsClimbTheMergedView)
{
    LayeredConfigFile config;
    auto registry = std::make_unique<MemoryConfigFile>();
    registry->setValue("", "maxDataSize", 64000);
    registry->setValue("netStore", "enablePush", "true");
    auto session = std::make_unique<MemoryConfigFile>();
    session->setValue("netStore/updates", "pushTimeout", 30);
    session->setValue("peer\\store", "waitOnPeer", "no");
    ASSERT_TRUE(config.addLayer(std::move(registry), 5));
    ASSERT_TRUE(config.addLayer(std::move(session), 1));
    struct Case {
        const char* section;
        const char* key;
        bool inherit;
        const char* expected;
    };
    const Case cases[] = {
        {"netStore/updates/deep", "pushTimeout", true, "30"},
        {"netStore/updates/deep", "enablePush", true, "true"},
        {"netStore/updates/deep", "maxDataSize", true, "64000"},
        {"netStore\\updates", "enablePush", true, "true"},
        {"peer\\store\\x", "waitOnPeer", true, "no"},
        {"peer/store/x", "waitOnPeer", true, "15"}, // "peer/store" is not "peer\store"
        {"net.Store", "enablePush", true, "15"},    // a point does not separate
        {"net.Store", "maxDataSize", true, "64000"},
        {"netStore/updates", "enablePush", false, "15"},
        {"NetStore", "enablePush", true, "15"}, // names are case-sensitive
        {"", "maxDataSize", true, "64000"},
        {"netStore/updates/deep", "nothing", true, "15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config.getValue(c.section, c.key, 15, c.inherit).toString(), c.expected)
            << c.section << " " << c.key;
}

TEST(LayeredConfigFile, ConcurrentReadersGetCopiesWhileAWriterWorks)
{
    TempFolder tmp;
    LayeredConfigFile config;
    addSessionAndFile(config, tmp, "");
    config.setSection("Pair", VDictionary{{"a", 0}, {"b", 0}});

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // A section comes as a copy: its two keys always belong together.
                const CountedPointer<VDictionary> pair = config.getSection("Pair");
                if (!pair || !pair->find("a") || !pair->find("b") || *pair->find("a") != *pair->find("b"))
                    ++mismatches;
                (void)config.getValue("Counter/x", "n", 0, true).toInt();
                ConfigNameSet keys;
                config.getKeys("Pair", keys);
                ++reads;
            }
        });
    }
    // The writer goes on until the readers have run beside it for a while.
    int last = 0;
    for (int i = 1; i <= 300 || reads.load() < 300; ++i) {
        if (i % 50 == 0) {
            config.setLayer(3, new MemoryConfigFile(domainSettings("d")), true);
            EXPECT_TRUE(config.save());
        }
        config.setSection("Pair", VDictionary{{"a", i}, {"b", i}});
        config.setValue("Counter", "n", i, i % 2 == 0);
        last = i;
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(config.getValue("Pair", "a").toInt(), last);
    EXPECT_EQ(config.getValue("Counter/x", "n", 0, true).toInt(), last);
}
