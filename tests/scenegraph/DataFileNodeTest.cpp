// The data-file node: its file reference stored with the file's table, loading
// on activation, and 'DATA' files made by data_file.py (good, a wrong signature,
// a wrong format version, a negative size, a size past the end, missing) read
// through a real SQLite store, with a fetch service that brings a good file on
// a given fetch or never.
#include "RecordFixtures.h"
#include "SceneTestDoubles.h"
#include "assets/ASSQLite.h"
#include "assets/AssetStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IDataFileNode.h"
#include "scenegraph/PropertyIds.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestAssetGroupDownloads.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <map>

using namespace TW;
using namespace SceneTest;

namespace {

const std::map<std::string, std::string>& dataFiles()
{
    static const std::map<std::string, std::string> files = [] {
        int status = 0;
        const std::string out = TWTest::runCommand(
            "python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/data_file.py"), &status);
        EXPECT_EQ(status, 0);
        std::map<std::string, std::string> all;
        for (const std::string& line : TWTest::splitLines(out)) {
            const auto a = line.find(' '), b = line.find(' ', a + 1);
            if (a != std::string::npos && b != std::string::npos)
                all[line.substr(a + 1, b - a - 1)] = bytesOf(line.substr(b + 1));
        }
        return all;
    }();
    return files;
}

const char* const kFile = "TW\\CACHE\\numbers.dat";
constexpr std::uint32_t kDataVersion = 0x00030005;

// A real SQLite store as the search path "default"; a fetch brings the good
// file (at a later revision) on the fetch numbered goodOn, and nothing new on
// the others.
class DataWorld : public TestDownloads {
public:
    DataWorld()
    {
        config.setValue("localStore", "type", "sqlite");
        config.setValue("localStore", "filename", TWString(folder / "localstore.db"));
        config.setValue("Download", "assetSearchPath", "localStore");
        EXPECT_TRUE(AssetStore::initialize(config, "Download"));
    }
    ~DataWorld() override { AssetStore::deinitialize(); }
    DataWorld(const DataWorld&) = delete;
    DataWorld& operator=(const DataWorld&) = delete;

    void publish(const std::string& fixture, std::int32_t revision)
    {
        const std::string& bytes = dataFiles().at(fixture);
        CountedPointer<StoreBackend> store = AssetStore::cachedStore("localStore");
        ASSERT_NE(dynamic_cast<ASSQLite*>(store.get()), nullptr);
        PublishRecord record;
        record.file = FileRef(kFile, revision, static_cast<std::int32_t>(bytes.size()));
        record.data = bytes.data();
        record.length = static_cast<std::uint32_t>(bytes.size());
        ASSERT_TRUE(store->publish(record));
    }
    bool fetchFile(const FileRef& ref) override
    {
        fetched.push_back(ref);
        if (static_cast<int>(fetched.size()) == goodOn)
            publish("good", 10 + goodOn);
        return fetchAnswers;
    }

    TWTest::TempFolder folder{"tw-datafile-"};
    MemoryConfigFile config;
    std::vector<FileRef> fetched;
    int goodOn = 0;
    bool fetchAnswers = true;
};

} // namespace

TEST(DataFileCorrupt, ReadsAtMostThreeTimesAndFetchesAtMostTwice)
{
    struct Case {
        const char* fixture; // null: no file at all
        int goodOn;          // the fetch that brings a good file (0: none does)
        bool fetchAnswers;
        std::size_t fetches;
        bool loaded;
    };
    const Case cases[] = {
        {"good", 0, true, 0, true},
        {"signature", 0, true, 2, false},
        {"signature", 2, true, 2, true},
        {"version", 1, true, 1, true},
        {"version", 0, false, 1, false},
        {"negative", 2, true, 2, true},
        {"negative", 0, true, 2, false},
        {"past-end", 1, true, 1, true},
        {"past-end", 0, true, 2, false},
        {nullptr, 1, true, 1, true},
        {nullptr, 0, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture ? c.fixture : "missing") + " good on fetch " + std::to_string(c.goodOn));
        DataWorld w;
        w.goodOn = c.goodOn;
        w.fetchAnswers = c.fetchAnswers;
        if (c.fixture)
            w.publish(c.fixture, 5);
        TWTest::LogCapture log("", 0xFF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
        IDataFileNode node("Numbers");
        node.setFileRef(FileRef(kFile, 5, 0));

        EXPECT_EQ(node.LoadDependency(), c.loaded);
        EXPECT_EQ(w.fetched.size(), c.fetches);
        for (const FileRef& ref : w.fetched)
            EXPECT_EQ(ref, FileRef(kFile, 5, 0));
        const std::size_t corrupt = countLines(*log, "RT: From (IDataFileNode::ReadCache): Corrupt file detected: " +
                                                         std::string(kFile) + " (5) (");
        // A fetch follows every failed read but the third; a failed fetch ends the reads.
        const std::size_t failedReads = c.loaded || !c.fetchAnswers ? c.fetches : c.fetches + 1;
        EXPECT_EQ(corrupt, failedReads) << "every failed read is reported";
        EXPECT_EQ(countLines(*log, "Will reattempt read with a new file for: "), c.fetchAnswers ? c.fetches : 0);
        EXPECT_EQ(node.hasPayload(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(node.fileRef().version, static_cast<std::int32_t>(kDataVersion));
            EXPECT_EQ(node.label(), "Numbers");
            EXPECT_EQ(node.payload(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        } else {
            EXPECT_EQ(node.fileRef().version, 5) << "the version word stays";
            EXPECT_EQ(node.payloadSize(), 0);
            EXPECT_EQ(node.label(), "<empty>");
        }
        if (c.fixture && std::string(c.fixture) == "signature") {
            EXPECT_TRUE(log->contains("(IDataFileNode::ReadCache). Will attempt to validate!"));
        }
    }
}

TEST(DataFile, ASecondActivationWithAPayloadReadsNothing)
{
    DataWorld w;
    w.publish("good", 5);
    MGroup root("Root");
    auto* node = new IDataFileNode("Numbers");
    node->setFileRef(FileRef(kFile, 5, 0));
    root.AddChild(node);
    root.onActiveTraversal(true);
    ASSERT_TRUE(node->hasPayload());
    root.onActiveTraversal(false);
    // A damaged file now would be fetched if it were read.
    w.publish("signature", 20);
    root.onActiveTraversal(true);
    EXPECT_TRUE(w.fetched.empty());
    EXPECT_TRUE(node->hasPayload());
    EXPECT_EQ(node->payloadSize(), 10);

    // A clone has its own copy of the payload and the label.
    std::unique_ptr<ISceneGNode> copy(node->Clone());
    auto* cloned = dynamic_cast<IDataFileNode*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->payload(), node->payload());
    EXPECT_EQ(cloned->label(), "Numbers");
}

TEST(DataFile, EmptyNameAndAnEmptyPayload)
{
    IDataFileNode fresh;
    EXPECT_TRUE(fresh.LoadDependency()) << "a new node: empty name, version word 1";
    fresh.setFileRef(FileRef("", 0, 0));
    EXPECT_FALSE(fresh.LoadDependency());
    EXPECT_FALSE(fresh.hasPayload());

    DataWorld w;
    w.publish("empty", 5);
    IDataFileNode node;
    node.setFileRef(FileRef(kFile, 5, 0));
    EXPECT_TRUE(node.LoadDependency());
    EXPECT_TRUE(node.hasPayload());
    EXPECT_EQ(node.payloadSize(), 0);
    EXPECT_EQ(node.label(), "");
}

TEST(DataFile, RecordKeepsTheFileReferenceAndDropsThePayload)
{
    ISceneGraphFactory factory;
    RecordFile file(factory, 0x90028);
    IDataFileNode node("Numbers");
    node.setFileRef(FileRef(kFile, 7, 0));
    node.registerStrings(file);
    MemStorage out;
    node.Write(file, out);

    IDataFileNode back;
    MemStorage in = recordBody(out.buffer());
    // Write and Read of the node part leave resid and name to the file.
    back.Read(file, in);
    EXPECT_EQ(in.position(), in.size());
    EXPECT_EQ(back.GetFileName(), kFile);
    EXPECT_EQ(back.fileRef().version, 7);
    EXPECT_FALSE(back.hasPayload());

    PropertyValueList values;
    EXPECT_EQ(back.GetProperty(propertyDescriptor(PropId::FileVer), values), 2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value.toString(), kFile);
    EXPECT_EQ(values[1].value.toInt(), 7);
    FileRefList deps;
    back.collectDependencies(deps, nullptr);
    EXPECT_EQ(deps, (FileRefList{FileRef(kFile, 7, 0)}));

    // An index that names no file of the table is a corrupt file.
    MemStorage bad = recordBody(out.buffer());
    RecordFile other(factory, 0x90028);
    EXPECT_THROW(back.Read(other, bad), IException);
    // No file at all reads as the empty name with version 1.
    IDataFileNode none;
    MemStorage noneOut;
    none.Write(file, noneOut);
    MemStorage noneIn = recordBody(noneOut.buffer());
    back.Read(file, noneIn);
    EXPECT_EQ(back.GetFileName(), "");
    EXPECT_EQ(back.fileRef().version, 1);
}
