/*
 * Exercises what a node carries beside its name: aliases, parameters, activity values and assets.
 * The tests follow these from the add calls, through ApplyValues into a TW::AGData, through
 * FetchData into a download group, and through writeTo and readFrom as request bytes. The value
 * parser and the asset group maker are process-wide hooks, so a test that needs a particular one
 * installs it through a ScopedInstall or a CountingGroups object before it touches a node. Log
 * lines count as results too: LogCapture has to exist before the call whose message is checked.
 */
#include "RecordingSupervisor.h"
#include "activity/IJoinNode.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace ActivityTest {

namespace {

// Gives each test a node of its own, so nothing added in one test reaches another. The default
// name matters: log checks such as "Preparing to Download Lesson" rely on it.
CountedPointer<IJoinNode> linkNode(const char* name = "Lesson")
{
    auto node = makeCounted<IJoinNode>(TWString("link"));
    node->SetName(name);
    return node;
}

// Takes a section, a key and a store letter in one text. "Lesson.B@T" leads to the value that
// getTransientData("Lesson", "B") reads back in the applying test.
CountedPointer<IDataLocation> at(const char* text)
{
    return IDataLocation::parse(text);
}

// Finalizes the request, moves to its body and copies from that position to the end, so two
// requests compare without whatever precedes the body. The request stays finalized afterwards,
// which the stream test relies on when it reads the same request back.
std::string bodyBytes(Request& r)
{
    r.finalize(false);
    r.seekToBody();
    const auto& all = r.buffer();
    return std::string(all.begin() + static_cast<std::ptrdiff_t>(r.position()), all.end());
}

} // namespace

// Separates three outcomes under the test parser. A text that does not parse stays as it is and is
// logged, a text whose parsing or evaluation throws becomes null and is logged with the failing
// stage, and "=42" yields 42.
TEST(ActivityValue, TextsBecomeValues)
{
    ScopedInstall<AGValueParser> parser(&setAGValueParser, testValueParser());
    struct Case {
        const char* text;
        const char* value; // nullptr: null
        // nullptr skips the log check; it does not demand an empty log.
        const char* logged;
    };
    const Case cases[] = {
        {"done", "done", nullptr},
        {"=42", "42", nullptr},
        {"   ", "   ", "Unable to parse:    "},
        {"", "", "Unable to parse: "},
        {"throw", nullptr, "while trying to evaluate value: throw"},
        {"parse-throw", nullptr, "while trying to parse value: parse-throw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TWTest::LogCapture log;
        TW::AGData data(7);
        IActivityValue value("Score", c.text);
        IVariant out;
        value.CalculateValue(data, out);
        if (c.value) {
            // Compared as text, so the "=42" row says nothing about the variant's type.
            EXPECT_EQ(out.toString().std(), c.value);
        } else {
            EXPECT_TRUE(out.isNull());
        }
        if (c.logged) {
            EXPECT_TRUE(log->contains(c.logged));
        }
    }
}

// No parser is installed here, so the one already in place runs, and the rows expect the criteria
// language: "1 + 2" is computed to 3 and quotes are stripped, while the bare word done stays text.
// An unbalanced "(1 +" fails in parsing and gives null, unlike the empty and blank texts, which
// are kept.
TEST(ActivityValue, TextsOfTheCriteriaLanguage)
{
    struct Case {
        const char* text;
        const char* value; // nullptr: null
        const char* logged;
    };
    const Case cases[] = {
        {"done", "done", nullptr},
        {"1 + 2", "3", nullptr},
        {"'quoted text'", "quoted text", nullptr},
        {"", "", "Unable to parse: "},
        {"   ", "   ", "Unable to parse:    "},
        {"(1 +", nullptr, "while trying to parse value: (1 +"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TWTest::LogCapture log;
        TW::AGData data(7);
        IVariant out;
        IActivityValue("Score", c.text).CalculateValue(data, out);
        if (c.value) {
            EXPECT_EQ(out.toString().std(), c.value);
        } else {
            EXPECT_TRUE(out.isNull());
        }
        if (c.logged) {
            EXPECT_TRUE(log->contains(c.logged));
        }
    }
}

TEST(ActivityValue, WithoutTheCriteriaLanguageEveryTextStaysText)
{
    // A default-constructed AGValueParser stands for having no parser. CalculateValue must then
    // hand the text through instead of failing.
    ScopedInstall<AGValueParser> none(&setAGValueParser, AGValueParser());
    TW::AGData data(7);
    IVariant out;
    IActivityValue("Status", "done").CalculateValue(data, out);
    EXPECT_EQ(out.toString().std(), "done");
}

// Each container treats a repeated key differently, and callers depend on which entry survives.
TEST(AssetAware, ContainersKeepTheirRules)
{
    TWTest::LogCapture log;
    auto node = linkNode();
    // An equal key is dropped: three adds leave Main.login and Main.other.
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    node->AddAsset(AssetDescKeyEx("Main.other", 1));
    EXPECT_EQ(node->GetAssets().size(), 2u);

    // For parameters the first entry wins, so the later "two" is ignored.
    node->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "one"));
    node->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "two"));
    MAssetAware::Parameters parameters;
    node->GetParameters(parameters);
    EXPECT_EQ(parameters.at("Bag")->assetName().std(), "one");

    // For activity values the last entry wins, so "=2" replaces "=1".
    node->AddActivityValue("Score", "=1");
    node->AddActivityValue("Score", "=2");
    MAssetAware::Values values;
    node->GetActivityValues(values);
    EXPECT_EQ(values.at("Score")->text().std(), "=2");

    // An alias needs both a name and a location. Lacking either, it is logged and left out, so the
    // alias table is still empty after both calls.
    node->AddAlias("", at("Lesson.Score@K"));
    EXPECT_TRUE(log->contains("Trying to add invalid alias: "));
    node->AddAlias("Score", nullptr);
    EXPECT_TRUE(log->contains("Trying to add invalid alias: Score"));
    EXPECT_TRUE(node->GetAliases().empty());
}

// Values are written through aliases: the value "C" goes to the location of alias "C", Lesson.C in
// transient data. The aliases therefore have to be in the data before the values are applied. The
// values are added as C, A, B, so insertion order differs from name order.
TEST(AssetAware, ApplyingPutsAliasesParametersThenValuesInNameOrder)
{
    ScopedInstall<AGValueParser> parser(&setAGValueParser, testValueParser());
    RecordingSupervisors supervisors;
    CountingGroups groups;
    TWTest::LogCapture log;
    TW::AGData& data = *supervisors.user->data;
    // Needed for the missing-location message and the dumpStartTags calls checked below; the quiet
    // test expects neither.
    data.setVerbose(true);
    auto node = linkNode();
    node->SetUserOid(7);
    node->AddAlias("A", at("Lesson.A@T"));
    node->AddAlias("B", at("Lesson.B@T"));
    node->AddAlias("C", at("Lesson.C@T"));
    node->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "one"));
    node->AddActivityValue("C", "=3");
    node->AddActivityValue("A", "throw");
    node->AddActivityValue("B", "done");
    node->AddActivityValue("Nowhere", "=9");
    // AddActivityValue takes a text, so a null entry can only get in by copying the table, adding
    // the entry and setting the whole table again. The lambda is called on the spot to build that
    // copy.
    node->SetActivityValues([&] {
        MAssetAware::Values v;
        node->GetActivityValues(v);
        v.emplace("Empty", CountedPointer<IActivityValue>());
        return v;
    }());

    AGNodeList downloads;
    node->ApplyValues(data, false, downloads);

    // The "Bag" parameter names an asset, which is enough to put the node on the download list
    // although AddAsset was never called.
    EXPECT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(data.hasAlias("A"));
    ASSERT_TRUE(data.GetActivityParameter("Bag"));
    // The throwing value leaves null at its place and does not stop the ones after it: B and C are
    // still written.
    EXPECT_TRUE(data.getTransientData("Lesson", "A").isNull());
    EXPECT_EQ(data.getTransientData("Lesson", "B").toString().std(), "done");
    EXPECT_EQ(data.getTransientData("Lesson", "C").toInt(), 3);
    EXPECT_TRUE(log->contains("while trying to evaluate value: throw"));
    EXPECT_TRUE(log->contains("Got NULL IDataLocation for value: Nowhere"));
    EXPECT_TRUE(log->contains("Got NULL IActivityValue for value: Empty"));
    // One ApplyValues call on verbose data gives two dumps.
    EXPECT_EQ(supervisors.user->calls, (std::vector<std::string>{"dumpStartTags", "dumpStartTags"}));
}

// The counterpart of the test above: a value without an alias is skipped silently when the data is
// not verbose.
TEST(AssetAware, QuietDataLogsNoMissingLocations)
{
    ScopedInstall<AGValueParser> parser(&setAGValueParser, testValueParser());
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    auto copy = makeCounted<TW::AGData>(7);
    auto node = linkNode();
    node->AddActivityValue("Nowhere", "=9");
    // Called directly, so neither aliases nor parameters are put into the data first and "Nowhere"
    // has no location to resolve to.
    node->ApplyActivityValues(*copy);
    EXPECT_FALSE(log->contains("Got NULL IDataLocation"));
    EXPECT_TRUE(supervisors.user->calls.empty());
}

// Fetches twice per row to show what is remembered. A group that downloaded is not downloaded
// again, while one that failed is tried again on the same group object, hence one group but two
// downloads in the last row.
TEST(AssetAware, ReadinessAndDownloads)
{
    struct Case {
        const char* name;
        bool asset;
        bool parameter;
        bool fail;
        bool ready;
        int groups;
        // Counted on the first group over both fetches together.
        int downloads;
    };
    const Case cases[] = {
        {"nothing to fetch", false, false, false, true, 0, 0},
        {"an asset", true, false, false, true, 1, 1},
        {"a parameter", false, true, false, true, 1, 1},
        {"a failing download", true, true, true, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingGroups groups;
        groups.fail = c.fail;
        TW::AGData data(7);
        auto node = linkNode("Lesson 1");
        if (c.asset)
            node->AddAsset(AssetDescKeyEx("Main.login", 1));
        if (c.parameter)
            node->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "one"));
        // A reference names another parameter and contributes no asset, so it must not show up
        // among the group's members.
        node->AddParameter("Ref", AGActivityParameter::reference("Bag"));
        // The first row is about a node with neither assets nor parameters, so the reference has
        // to go as well. Such a node is ready without a group being made.
        if (!c.asset && !c.parameter)
            node->EraseParameter("Ref");
        EXPECT_EQ(node->FetchData(data, 1), c.ready);
        EXPECT_EQ(node->FetchData(data, 1), c.ready);
        // Asserted rather than expected, because made[0] is indexed below.
        ASSERT_EQ(static_cast<int>(groups.made.size()), c.groups);
        if (c.groups != 0) {
            EXPECT_EQ(groups.made[0]->downloads.load(), c.downloads);
            EXPECT_EQ(groups.made[0]->name, "Lesson 1");
            // The members: the asset list, then the parameters' assets (not references).
            std::vector<AssetDescKeyEx> expected;
            if (c.asset)
                expected.emplace_back("Main.login", 1);
            if (c.parameter)
                expected.emplace_back("Unit1.Bag", "one");
            EXPECT_EQ(groups.made[0]->members, expected);
        }
    }
}

// With an empty maker no group can be created. A node that has assets then reports not ready and
// logs its name, instead of passing as having nothing to fetch.
TEST(AssetAware, NoGroupMeansNotReady)
{
    ScopedInstall<AGAssetGroupMaker> none(&setAGAssetGroupMaker, AGAssetGroupMaker());
    TWTest::LogCapture log;
    TW::AGData data(7);
    auto node = linkNode();
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    EXPECT_FALSE(node->FetchData(data, 1));
    EXPECT_TRUE(log->contains("m_assetGroupDesc.is_nil ()! Lesson"));
    EXPECT_TRUE(log->contains("m_assetGroupDesc.is_nil() is true!"));
}

// The second argument of ApplyValues separates predicting (false) from executing (true).
// Predicting twice makes one group, starts no download and lists the node once; the bare node has
// nothing to fetch and is not listed.
TEST(AssetAware, PredictingBuildsTheGroupOnceAndListsTheNode)
{
    CountingGroups groups;
    TW::AGData data(7);
    auto node = linkNode();
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    auto bare = linkNode("Bare");
    AGNodeList downloads;
    node->ApplyValues(data, false, downloads);
    node->ApplyValues(data, false, downloads);
    bare->ApplyValues(data, false, downloads);
    EXPECT_EQ(groups.made.size(), 1u);
    EXPECT_EQ(groups.made[0]->downloads.load(), 0);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].get(), node.get());

    // Executing then downloads through the same group, at once.
    node->ApplyValues(data, true, AGNodeList::emptyForExecuting());
    EXPECT_EQ(groups.made.size(), 1u);
    EXPECT_EQ(groups.made[0]->downloads.load(), 1);
    EXPECT_EQ(groups.made[0]->lastPriority, 1);
    // This list comes from a static call, so the executing path must leave it empty for whoever
    // asks for it next.
    EXPECT_TRUE(AGNodeList::emptyForExecuting().empty());
}

// Pins the locking order: the first fetch is stopped inside its download, the node lock is probed,
// a second fetch is started, and only then is the download let go.
TEST(AssetAware, FetchHoldsTheNodeLockThroughTheDownload)
{
    CountingGroups groups;
    // Keeps the group's download from finishing until release() is called, so the probe below
    // meets a fetch in progress.
    groups.hold = true;
    TWTest::LogCapture log;
    TW::AGData data(7);
    data.setVerbose(true);
    auto node = linkNode();
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    std::thread fetcher([&] { EXPECT_TRUE(node->FetchData(data, 1)); });
    const CountedPointer<CountingGroup> group = groups.firstMade();
    group->waitInDownload();
    bool lockedElsewhere = false;
    // tryLock probes without blocking, and a lock that was obtained is given back in the same
    // thread. The join comes before lockedElsewhere is read, so the plain bool needs no
    // synchronisation of its own.
    std::thread([&] {
        lockedElsewhere = !node->nodeLock().tryLock();
        if (!lockedElsewhere)
            node->nodeLock().unlock();
    }).join();
    EXPECT_TRUE(lockedElsewhere);
    // A second fetch waits for the lock, says so, and finds the group downloaded.
    std::thread second([&] { EXPECT_TRUE(node->FetchData(data, 1)); });
    while (!log->contains("We'll need to wait for mutex acquisition.")) std::this_thread::yield();
    // Released only after the second fetch has reported that it is waiting. A download count of 1
    // then shows that the waiter looks at the group again once it has the lock, instead of
    // downloading a second time.
    group->release();
    fetcher.join();
    second.join();
    ASSERT_EQ(groups.made.size(), 1u);
    EXPECT_EQ(group->downloads.load(), 1);
    EXPECT_TRUE(log->contains("Preparing to Download Lesson"));
    EXPECT_TRUE(log->contains("Finished with Download Lesson"));
}

// The first AbortFetch comes before there is an asset or a group and has no effect. The second
// follows a failed fetch and reaches the group, so exactly one abort, with the argument false, is
// recorded.
TEST(AssetAware, AbortOnlyWhileNotReady)
{
    CountingGroups groups;
    groups.fail = true;
    TW::AGData data(7);
    auto node = linkNode();
    node->AbortFetch();
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    node->FetchData(data, 1);
    node->AbortFetch();
    ASSERT_EQ(groups.made.size(), 1u);
    EXPECT_EQ(groups.made[0]->aborts, std::vector<bool>{false});
}

// Checks the layout from both sides: the written body must match one put together by hand, and the
// same request must read back into a node that already has content.
TEST(AssetAware, StreamPartByteRows)
{
    auto node = linkNode("N");
    node->SetId(5);
    node->AddAlias("Score", at("Lesson.Score@K"));
    node->AddActivityValue("Score", "=1");
    // Adds a null value, so that the absent form of an entry is written too.
    node->SetActivityValues([&] {
        MAssetAware::Values v;
        node->GetActivityValues(v);
        v.emplace("Empty", CountedPointer<IActivityValue>());
        return v;
    }());
    node->AddAsset(AssetDescKeyEx("Main.login", 1));
    node->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "one"));
    node->AddParameter("Ref", AGActivityParameter::reference("Bag"));

    Request written("Test", "node");
    {
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(node);
        node->writeTo(written);
    }

    // The same body value by value: name, oid, then the asset-aware part.
    Request expected("Test", "node");
    expected << std::string("N") << 5;
    expected.writeMapHeader(1);
    // A table entry is its key, a presence byte and, if that byte is 1, the object, which starts
    // with its own name. That is why "Score" appears twice.
    expected << std::string("Score") << static_cast<unsigned char>(1) << std::string("Score");
    IDataLocation::write(expected, at("Lesson.Score@K").get());
    expected.writeMapHeader(2);
    // A presence byte of 0 ends the entry. "Empty" was added after "Score" but is written first,
    // because the table goes out in name order.
    expected << std::string("Empty") << static_cast<unsigned char>(0);
    expected << std::string("Score") << static_cast<unsigned char>(1) << std::string("Score") << std::string("=1");
    expected << std::vector<AssetDescKeyEx>{AssetDescKeyEx("Main.login", 1)};
    expected.writeMapHeader(2);
    // For parameters this byte tells the shape, not presence: 1 is followed by an asset key, 0 by
    // the name of the parameter referred to.
    expected << std::string("Bag") << static_cast<unsigned char>(1) << AssetDescKeyEx("Unit1.Bag", "one");
    expected << std::string("Ref") << static_cast<unsigned char>(0) << std::string("Bag");
    expected << static_cast<unsigned char>(IJoinNode::Link) << 0;
    EXPECT_EQ(bodyBytes(written), bodyBytes(expected));

    // Read back into a node holding a "Score" alias of its own and another asset list.
    auto back = linkNode("old");
    // Sets up the two different merge rules: an alias the node already has survives the read,
    // while its asset list is replaced.
    back->AddAlias("Score", at("Other.Place@T"));
    back->AddAsset(AssetDescKeyEx("Old.asset", 1));
    written.seekToBody();
    {
        ThreadFixupMapGuard guard;
        back->readFrom(written);
    }
    EXPECT_EQ(back->GetName().std(), "N");
    EXPECT_EQ(back->GetAliases().at("Score")->location()->toString().std(), "Other.Place@T");
    MAssetAware::Values values;
    back->GetActivityValues(values);
    ASSERT_EQ(values.size(), 2u);
    // A null entry comes back as a null entry; it is not dropped.
    EXPECT_FALSE(values.at("Empty"));
    EXPECT_EQ(values.at("Score")->text().std(), "=1");
    EXPECT_EQ(back->GetAssets(), (MAssetAware::Assets{AssetDescKeyEx("Main.login", 1)}));
    MAssetAware::Parameters parameters;
    back->GetParameters(parameters);
    EXPECT_FALSE(parameters.at("Bag")->isReference());
    EXPECT_EQ(parameters.at("Bag")->assetBagName().std(), "Unit1.Bag");
    EXPECT_EQ(parameters.at("Bag")->assetName().std(), "one");
    EXPECT_TRUE(parameters.at("Ref")->isReference());
    EXPECT_EQ(parameters.at("Ref")->referenceName().std(), "Bag");
}

// readFrom must take over a body completely or not at all, so each case breaks at a different
// depth and the node is compared with its state before the read.
TEST(AssetAware, BrokenBodiesThrowAndChangeNothing)
{
    using Writer = void (*)(Request&);
    // Lambdas without captures convert to the plain Writer pointer. Each writes only what follows
    // the name and oid, which the loop puts in front.
    const std::pair<const char*, Writer> cases[] = {
        {"values table cut short",
         [](Request& r) {
             // No aliases, then a header that promises three values while the first one already
             // ends after its name.
             r.writeMapHeader(0);
             r.writeMapHeader(3);
             r << std::string("Score") << static_cast<unsigned char>(1) << std::string("Score");
         }},
        {"an alias without its location",
         [](Request& r) {
             // The location is marked present but stops after its section, "Lesson".
             r.writeMapHeader(1);
             r << std::string("Score") << static_cast<unsigned char>(1) << std::string("Score")
               << static_cast<unsigned char>(1) << std::string("Lesson");
         }},
        {"a parameter of the wrong shape",
         [](Request& r) {
             // Everything before the parameter is well formed, including one value and an empty
             // asset list. A reader that stored parts as it went would fail the checks below:
             // "Score" would be present and Old.asset gone.
             r.writeMapHeader(0);
             r.writeMapHeader(1);
             r << std::string("Score") << static_cast<unsigned char>(1) << std::string("Score") << std::string("=1");
             r << std::vector<AssetDescKeyEx>{};
             r.writeMapHeader(1);
             // The byte 1 announces an asset key, but the integer 17 follows.
             r << std::string("Bag") << static_cast<unsigned char>(1) << 17;
         }},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        Request broken("Test", "node");
        broken << std::string("N") << 5;
        write(broken);
        broken.finalize(false);
        broken.seekToBody();
        auto back = linkNode("old");
        back->AddAsset(AssetDescKeyEx("Old.asset", 1));
        ThreadFixupMapGuard guard;
        EXPECT_THROW(back->readFrom(broken), IException);
        MAssetAware::Values values;
        back->GetActivityValues(values);
        EXPECT_TRUE(values.empty());
        EXPECT_TRUE(back->GetAliases().empty());
        EXPECT_EQ(back->GetAssets().size(), 1u);
    }
}

TEST(AssetAware, BodiesOfTheIndependentWriterRead)
{
    // The fuzz seeds, written by the Python request encoder from the same layout.
    const std::filesystem::path folder =
        std::filesystem::path(TW_TEST_SOURCE_DIR) / ".." / ".." / "fuzz" / "corpus" / "activity_node_fuzz";
    // Both seed files must give the same node, so one set of expectations serves for the two.
    for (const char* order : {"le", "be"}) {
        SCOPED_TRACE(order);
        std::ifstream file(folder / (std::string("full-") + order), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A file that could not be opened yields no bytes, so a wrong folder is reported here and
        // not as a puzzling read error.
        ASSERT_FALSE(bytes.empty());
        Request in;
        in.setFromBuffer(bytes.data(), bytes.size());
        auto node = linkNode("old");
        {
            ThreadFixupMapGuard guard;
            AGNodeFactory::instance().RegisterNode(node);
            node->readFrom(in);
        }
        EXPECT_EQ(node->GetName().std(), "Lesson");
        EXPECT_EQ(node->GetOid(), 5);
        EXPECT_EQ(node->GetKind(), IJoinNode::Stop);
        const auto aliases = node->GetAliases();
        ASSERT_EQ(aliases.size(), 2u);
        // Aliases may be null entries just like values, so a lookup has to check the pointer
        // before using it.
        EXPECT_FALSE(aliases.at("Empty"));
        EXPECT_EQ(aliases.at("Score")->location()->toString().std(), "Lesson.Score.Best@K");
        MAssetAware::Values values;
        node->GetActivityValues(values);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_FALSE(values.at("Nothing"));
        // Reading keeps the text as it is; "Score + 1" is not evaluated until the value is
        // calculated.
        EXPECT_EQ(values.at("Score")->text().std(), "Score + 1");
        EXPECT_EQ(node->GetAssets(),
                  (MAssetAware::Assets{AssetDescKeyEx("Main.login", 1), AssetDescKeyEx("Unit1.Bag", "cat")}));
        MAssetAware::Parameters parameters;
        node->GetParameters(parameters);
        ASSERT_EQ(parameters.size(), 2u);
        EXPECT_EQ(parameters.at("Bag")->assetBagName().std(), "Unit1.Pictures");
        EXPECT_EQ(parameters.at("Bag")->assetName().std(), "cat");
        EXPECT_EQ(parameters.at("Ref")->referenceName().std(), "Bag");
    }
}

} // namespace ActivityTest
