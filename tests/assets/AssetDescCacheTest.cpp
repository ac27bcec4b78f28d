// The name cache of asset descriptions, and the image files mapped by unique name.
#include "foundation/ScopedInstall.h"
#include "AssetDescFixture.h"

#include "assets/ImageFileCollector.h"
#include "support/TestLog.h"

#include <optional>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace TW;
using namespace TWTest;

namespace {

using DescPtr = IAssetDesc::DescPtr;

// The name cache is static state of IAssetDesc, so entries left by one test would answer lookups
// of the next; TearDown empties it after each test. Tests pick which projects load through
// loadProjects and read back in asked which ones Find requested.
class NameCache : public testing::Test {
protected:
    void TearDown() override { IAssetDesc::ClearNameCache(); }

    // Projects that load, and the ones asked for.
    void loadProjects(std::set<std::string> loadable)
    {
        // The loader keeps its own copy of loadable but reaches asked through this, so it must not
        // be called once the fixture is gone. The request is recorded before the answer, so
        // refused projects show up in asked too.
        IAssetDesc::setProjectLoader([this, loadable](const TWString& project) {
            asked.push_back(project);
            return loadable.count(project) != 0;
        });
    }
    std::vector<std::string> asked;

private:
    // Installs a null loader before the test body runs; the first test relies on that for its
    // first Find.
    ScopedInstall<IAssetDesc::ProjectLoader> m_loader{&IAssetDesc::setProjectLoader, nullptr};
};

} // namespace

TEST_F(NameCache, ProjectsThatCannotLoadFindNothingAndLogNothing)
{
    LogCapture log;
    EXPECT_FALSE(IAssetDesc::Find(AssetDescKey("proj.intro", 1)));
    loadProjects({"other"});
    EXPECT_FALSE(IAssetDesc::Find(AssetDescKey("proj.intro", 1)));
    // One entry for two lookups: the first ran before a loader was installed. The project is the
    // part of the name before its last dot.
    EXPECT_EQ(asked, std::vector<std::string>{"proj"});
    EXPECT_TRUE(log->lines().empty());
    // A failed project load leaves no entry behind, unlike a name missing from a project that did
    // load.
    EXPECT_EQ(IAssetDesc::nameCacheSize(), 0u);
}

TEST_F(NameCache, RegisteredDescriptionsAreFoundAndMissesAreCachedAndLogged)
{
    loadProjects({"proj", "com.tw"});
    const DescPtr scene = makeCounted<IAssetDesc>("proj.intro", 4, IAssetDesc::Scene);
    const DescPtr bag = makeCounted<IAssetDesc>("proj.intro", 2, IAssetDesc::AssetBag);
    // The null entry has to be skipped; the size check further down would show it if it were
    // stored.
    IAssetDesc::registerAll({scene, bag, nullptr});
    // The second part of the key is the kind, not the version: kind 1 finds the scene although its
    // version is 4.
    EXPECT_EQ(IAssetDesc::Find(AssetDescKey("proj.intro", 1)), scene);
    EXPECT_EQ(IAssetDesc::Find(AssetDescKey("proj.intro", 2)), bag);

    LogCapture log("Res", 0x1FF, LogFormat::Category);
    const DescPtr missing = IAssetDesc::Find(AssetDescKey("com.tw.Ctl", 5));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->name(), "com.tw.Ctl");
    EXPECT_EQ(missing->kind(), 5);
    EXPECT_EQ(missing->version(), 0u);
    // The same object comes back, and the single log line below covers both lookups, so the miss
    // is reported once.
    EXPECT_EQ(IAssetDesc::Find(AssetDescKey("com.tw.Ctl", 5)), missing);
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Res"), std::string::npos);
    EXPECT_NE(lines[0].find("Unable to find 'com.tw.Ctl' type = C"), std::string::npos);
    EXPECT_EQ(log->levels(), std::vector<int>{3});
    EXPECT_EQ(asked.back(), "com.tw");

    // Every kind of one name; a later registration replaces.
    IAssetDesc::DescList all;
    IAssetDesc::findAllByName("proj.intro", all);
    EXPECT_EQ(all, (IAssetDesc::DescList{scene, bag}));
    // Same name and kind as scene, so this takes over its entry instead of adding one.
    const DescPtr newer = makeCounted<IAssetDesc>("proj.intro", 9, IAssetDesc::Scene);
    IAssetDesc::registerAll({newer});
    EXPECT_EQ(IAssetDesc::Find(AssetDescKey("proj.intro", 1)), newer);
    all.clear();
    // A project name is a prefix of its descriptions' names, but the lookup compares whole names.
    IAssetDesc::findAllByName("proj", all);
    EXPECT_TRUE(all.empty());

    EXPECT_EQ(IAssetDesc::nameCacheSize(), 3u);
    IAssetDesc::ClearNameCache();
    EXPECT_EQ(IAssetDesc::nameCacheSize(), 0u);
    // The list was cleared above and the cache just now, so the local pointer is the last
    // reference; a higher count would mean a leaked one.
    EXPECT_EQ(scene->count(), 1);
}

TEST(ImageFiles, EndingsMatchExactly)
{
    const ImageFileCollector collector;
    // Endings count in all lower or all upper case, so "a.Tif" fails. Png and jpg need the ".cmp"
    // behind them while tif matches without it, and ".pal" shows that the ending may be the whole
    // name.
    const std::pair<const char*, bool> table[] = {
        {"TW\\CACHE\\a.PNG.cmp", true}, {"TW\\CACHE\\a.png.cmp", true}, {"a.png", false},
        {"a.tif", true},                {"a.TIF", true},                {"a.Tif", false},
        {"a.tiff.cmp", true},           {"a.TIFF.cmp", true},           {"x.pal", true},
        {".pal", true},                 {"pal", false},                 {"a.jpg", false},
        {"a.jpg.cmp", true},            {"a.JPG.cmp", true},            {"a.Jpg.cmp", false},
        {"a.bmp.cmp", true},            {"a.gif.cmp", true},            {"a.psd.cmp", true},
        {"a.png.cmp.bak", false},       {"", false},
    };
    for (const auto& [name, matches] : table)
        EXPECT_EQ(collector.matches(name), matches) << name;
}

TEST(ImageFiles, CollectorVisitsTheFilesOfDescriptions)
{
    const DescPtr bag = makeCounted<IAssetDesc>("p.b", 1, IAssetDesc::AssetBag);
    ImageFileCollector collector;
    // The pcm file is dropped as no image. Two versions of one name are different references, so
    // both stay.
    collector.collect({FileRef("a.png.cmp", 2), FileRef("a.png.cmp", 1), FileRef("b.pcm", 1)});
    EXPECT_EQ(collector.collected(), (std::set<FileRef>{FileRef("a.png.cmp", 1), FileRef("a.png.cmp", 2)}));
    IAssetDesc::DescSet visited;
    bag->accept(collector, visited);
    EXPECT_EQ(visited.size(), 1u);
    // The flag becomes the visitor's return value, with which a visitor tells the walk whether to
    // go on.
    collector.setContinue(false);
    EXPECT_FALSE(collector.visitAssetDesc(*bag));
}

namespace {

class MappedImages : public AssetDescTest {
protected:
    void SetUp() override
    {
        AssetDescTest::SetUp();
        // Held in an optional so that the hook goes in after the base SetUp and comes out before
        // the base TearDown. It starts as a null query, which FailuresAreLogged uses.
        m_query.emplace(&IAssetDesc::setUniqueNameQuery, nullptr);
    }
    void TearDown() override
    {
        m_query.reset();
        AssetDescTest::TearDown();
    }

    // Answers every second name as mapped to a shared copy; the names of one group of
    // ten map to one copy, at versions that grow with the name.
    void answerMapped()
    {
        IAssetDesc::setUniqueNameQuery([this](const std::vector<TWString>& names) {
            batches.push_back(names.size());
            std::vector<MappedFileVer> out;
            for (const TWString& name : names) {
                // ".png.cmp" is eight characters and the number before it four, so "i0012.png.cmp"
                // yields "0012" and n = 12. A name of another shape would read the wrong
                // characters or make stoi throw.
                const int n = std::stoi(name.substr(name.size() - 12, 4));
                MappedFileVer entry;
                entry.name = name;
                // Odd names are answered too, with a filled ref but mapped false, so the caller
                // has to look at the flag. For n = 12 the answer is img1 at version 12.
                entry.mapped = n % 2 == 0;
                entry.ref = FileRef(formatString(64, "TW\\SHARED\\img%d.png.cmp", n / 10), n);
                out.push_back(entry);
            }
            return out;
        });
    }

    std::vector<std::size_t> batches;

private:
    std::optional<ScopedInstall<IAssetDesc::UniqueNameQuery>> m_query;
};

// Returns count image files followed by two that do not match as images, so the list has count + 2
// entries. The number must stay within four digits for answerMapped to parse it.
FileRefList imageList(int count)
{
    FileRefList list;
    for (int i = 0; i < count; ++i)
        list.push_back(FileRef(formatString(64, "TW\\CACHE\\i%04d.png.cmp", i), 1));
    list.push_back(FileRef("TW\\CACHE\\sound.pcm", 1));
    list.push_back(FileRef("TW\\CACHE\\plain.png", 1));
    return list;
}

} // namespace

TEST_F(MappedImages, OnlyWhenAskedFor)
{
    answerMapped();
    const DescPtr desc = makeCounted<IAssetDesc>("p.s", 1, IAssetDesc::Scene);
    FileRefList list = imageList(3);
    desc->getMappedImagesFromFVL(list);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_TRUE(batches.empty());
    // No image files: no question.
    desc->setMapImages(true);
    FileRefList plain{FileRef("a.pcm", 1)};
    desc->getMappedImagesFromFVL(plain);
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_TRUE(batches.empty());
}

TEST_F(MappedImages, AsksInBatchesAndKeepsTheLargerVersion)
{
    answerMapped();
    const DescPtr desc = makeCounted<IAssetDesc>("p.s", 1, IAssetDesc::Scene);
    desc->setMapImages(true);
    FileRefList list = imageList(1210);
    desc->getMappedImagesFromFVL(list);
    EXPECT_EQ(batches, (std::vector<std::size_t>{500, 500, 210}));
    // 121 groups of ten, each mapped by its even names, the largest (n = 10g + 8) kept.
    ASSERT_EQ(list.size(), 1212u + 121u);
    std::map<std::string, int> appended;
    // The copies are appended after the 1210 images and two other files. As many distinct names as
    // appended entries means that no shared copy was added twice.
    for (std::size_t i = 1212; i < list.size(); ++i)
        appended[list[i].name] = list[i].version;
    EXPECT_EQ(appended.size(), 121u);
    EXPECT_EQ(appended.at("TW\\SHARED\\img0.png.cmp"), 8);
    EXPECT_EQ(appended.at("TW\\SHARED\\img120.png.cmp"), 1208);

    batches.clear();
    // Exactly one full batch: nothing is left over, so no empty second question may follow.
    FileRefList exact = imageList(500);
    desc->getMappedImagesFromFVL(exact);
    EXPECT_EQ(batches, std::vector<std::size_t>{500});
}

TEST_F(MappedImages, FailuresAreLogged)
{
    const DescPtr desc = makeCounted<IAssetDesc>("p.s", 1, IAssetDesc::Scene);
    desc->setMapImages(true);
    {
        // The query is still the null one from SetUp; asking it ends in a logged IException and
        // the list keeps its 2 + 2 entries.
        LogCapture log("Res");
        FileRefList list = imageList(2);
        desc->getMappedImagesFromFVL(list);
        EXPECT_EQ(list.size(), 4u);
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->lines()[0].rfind("Caught IException", 0), 0u) << log->lines()[0];
        EXPECT_EQ(log->levels(), std::vector<int>{3});
    }
    // A std::runtime_error takes the other handler, whose message leaves out the exception's own
    // text.
    IAssetDesc::setUniqueNameQuery([](const std::vector<TWString>&) -> std::vector<MappedFileVer> {
        throw std::runtime_error("socket gone");
    });
    LogCapture log("Res");
    FileRefList list = imageList(2);
    desc->getMappedImagesFromFVL(list);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"Caught unknown exception!\n"});
}

TEST_F(MappedImages, LoadingASceneAddsTheMappedCopies)
{
    answerMapped();
    KeyFileLayout layout;
    layout.kind = KeyAssetFile::Scene;
    layout.files = {FileRef("TW\\CACHE\\i0002.png.cmp", 1), FileRef("TW\\CACHE\\i0003.png.cmp", 1),
                  FileRef("TW\\CACHE\\talk.pcm", 1)};
    put("TW\\p\\s.irt", layout);
    const DescPtr desc = makeCounted<IAssetDesc>("p.s", 1, IAssetDesc::Scene);
    desc->setMapImages(true);
    desc->setAvailable(true);
    ASSERT_TRUE(desc->load());
    // i0002 is even and maps to img0 at version 2; i0003 is odd and talk.pcm is no image, so
    // load() appends one copy.
    EXPECT_EQ(namesOf(desc->files().at("")),
              (std::vector<std::string>{"TW\\CACHE\\i0002.png.cmp;1", "TW\\CACHE\\i0003.png.cmp;1",
                                        "TW\\CACHE\\talk.pcm;1", "TW\\SHARED\\img0.png.cmp;2"}));
}
