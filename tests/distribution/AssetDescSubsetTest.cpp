// Subsets of asset descriptions over a memory store: their file lists, load checks,
// equality, walks and request form, and the key file's subset references.
#include "../assets/AssetDescFixture.h"

#include "distribution/AssetDescSubset.h"
#include "foundation/IException.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// The sender is finalized before its bytes are taken. Reading from a second request makes the
// tests go through the wire form and not through the sender's own state.
Request subsetReceived(Request& sent)
{
    sent.finalize(false);
    Request in;
    in.setFromBuffer(sent.data(), sent.size());
    return in;
}

// An asset bag "lib.bag" (version 3) with the keys "red" and "blue" and, under the
// default member, the character "lib.face"; its key file is in the store and marked
// available.
class AssetDescSubset : public AssetDescTest {
protected:
    void SetUp() override
    {
        AssetDescTest::SetUp();
        KeyFileLayout layout;
        layout.kind = KeyAssetFile::AssetBag;
        // The revision equals the version the bag is created with below, and the files carry
        // versions of their own, so a test can tell which number a file reference took.
        layout.revision = 3;
        layout.keyFiles["red"] = {FileRef("lib\\red.bin", 3)};
        layout.keyFiles["blue"] = {FileRef("lib\\blue.bin", 2), FileRef("lib\\blue2.bin", 3)};
        bag = makeCounted<IAssetDesc>("lib.bag", 3, IAssetDesc::AssetBag);
        // The bag itself says under which name its key file is looked up, so it has to exist
        // before the file is put in the store.
        put(bag->getFileRef().name, layout);
        bag->setAvailable(true);
        bag->addMember("", makeCounted<AssetGroupMember>(makeCounted<IAssetDesc>("lib.face", 1, IAssetDesc::Character)));
    }
    void TearDown() override
    {
        // The members added in SetUp are dropped before the base fixture takes down what it set
        // up.
        bag->clearMembers();
        AssetDescTest::TearDown();
    }
    // The default member's files: the character's file (once per way it is reached).
    static bool onlyTheFace(const std::vector<std::string>& rest)
    {
        // all_of is true for an empty range, so the emptiness check is what makes a missing
        // character file fail.
        return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](const std::string& n) { return n == "TW\\lib\\face;1"; });
    }

    IAssetDesc::DescPtr bag;
};

TEST_F(AssetDescSubset, FilesOfMembersThenTheDefaultMember)
{
    struct Case {
        std::vector<TWString> members;
        std::vector<std::string> files;
    };
    // Each case lists just the files its keys name; the default member's file is expected after
    // them and is checked apart.
    const Case cases[] = {
        {{"red"}, {"lib\\red.bin;3"}},
        // Set order, not insertion order; "" changes nothing.
        {{"red", "", "blue"}, {"lib\\blue.bin;2", "lib\\blue2.bin;3", "lib\\red.bin;3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.size());
        auto subset = makeCounted<IAssetDescSubset>(bag, c.members);
        EXPECT_TRUE(subset->ensureLoaded());
        const std::vector<std::string> files = namesOf(subset->getFiles());
        // Strictly more files than the keys name: the rest must hold the character's file. It also
        // keeps the iterator arithmetic below within the vector.
        ASSERT_GT(files.size(), c.files.size());
        // For "red", "", "blue" the first three names must be the two blue files and the red one;
        // what follows may be nothing but the character's file.
        EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + c.files.size()), c.files);
        EXPECT_TRUE(onlyTheFace(std::vector<std::string>(files.begin() + c.files.size(), files.end())));
        // The empty name is dropped when the subset is built and is not kept as a member.
        EXPECT_EQ(subset->members().count(""), 0u);
    }
}

TEST_F(AssetDescSubset, WithoutMembersEveryFileAndTheKeyFile)
{
    // A subset without members stands for the whole bag, so the bag is told its keys here and
    // their files are expected without naming them in the subset.
    bag->addKey("red");
    bag->addKey("blue");
    auto subset = makeCounted<IAssetDescSubset>(bag);
    ASSERT_TRUE(subset->ensureLoaded());
    std::vector<std::string> files = namesOf(subset->getFiles());
    // The order is not under test here and the character's file may be listed more than once, so
    // the names are sorted and reduced to one each.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"TW\\lib\\bag.iab;3", "TW\\lib\\face;1", "lib\\blue.bin;2",
                                               "lib\\blue2.bin;3", "lib\\red.bin;3"}));

    // collectFiles: the key file first, each subset once per walk.
    auto red = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"red"});
    FileRefList list;
    IAssetDescSubset::Visited visited;
    red->collectFiles(list, visited);
    // The second walk shares the visited set and must add nothing. If it did, the key file and
    // "lib\red.bin" would turn up again in the tail and fail the check on the last line.
    red->collectFiles(list, visited);
    const std::vector<std::string> names = namesOf(list);
    ASSERT_GT(names.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"TW\\lib\\bag.iab;3", "lib\\red.bin;3"}));
    EXPECT_TRUE(onlyTheFace(std::vector<std::string>(names.begin() + 2, names.end())));
}

// A subset made from a description must equal one made from a key with the same name, type and
// members. Member order plays no part, while a different type or member set makes them unequal.
TEST_F(AssetDescSubset, EqualityAndKeys)
{
    auto a = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"red", "blue"});
    auto b = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"blue", "red"});
    auto byKey = makeCounted<IAssetDescSubset>(AssetDescKey("lib.bag", 2), "red");
    byKey->addMember("blue");
    // Same name and members as byKey, with just the type number changed from 2 to 1, so the type
    // alone decides that case.
    auto otherType = makeCounted<IAssetDescSubset>(AssetDescKey("lib.bag", 1), "red");
    otherType->addMember("blue");
    auto fewer = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"red"});
    struct Case {
        const char* what;
        const IAssetDescSubset* x;
        const IAssetDescSubset* y;
        bool equal;
    };
    const Case cases[] = {
        {"same object", a.get(), a.get(), true},
        {"insertion order", a.get(), b.get(), true},
        {"description and key", a.get(), byKey.get(), true},
        {"other type", byKey.get(), otherType.get(), false},
        {"other members", a.get(), fewer.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.x->equals(*c.y), c.equal);
        // Asked both ways round, because a subset with a description and one with a key may take
        // different paths through equals.
        EXPECT_EQ(c.y->equals(*c.x), c.equal);
    }
    // The dot belongs to the project part: an empty project gives no dot, while an empty scene
    // name leaves "proj." with the dot at its end.
    EXPECT_EQ(AssetDescKey("", "scene", 1).name, "scene");
    EXPECT_EQ(AssetDescKey("proj", "", 1).name, "proj.");
    EXPECT_EQ(AssetDescKey("proj", "scene", 1).name, "proj.scene");
}

TEST_F(AssetDescSubset, WithoutDescriptionOrKeyEveryUseThrowsButVisit)
{
    // An empty loader for the length of the test, so that the key "gone.scene" cannot be resolved
    // from a project.
    const ScopedInstall<IAssetDesc::ProjectLoader> noProjects(&IAssetDesc::setProjectLoader,
                                                              IAssetDesc::ProjectLoader());
    // The two ways to lack a description: no key at all, and a key that leads nowhere. Both must
    // fail with the same code and message.
    const AssetDescSubsetPtr subsets[] = {makeCounted<IAssetDescSubset>(),
                                          makeCounted<IAssetDescSubset>(AssetDescKey("gone.scene", 1), "")};
    for (const AssetDescSubsetPtr& subset : subsets) {
        SCOPED_TRACE(subset->hasKey());
        const std::function<void()> uses[] = {
            [&] { subset->assertAssetDesc(); },
            [&] { subset->ensureLoaded(); },
            [&] { subset->getFiles(); },
            [&] {
                FileRefList list;
                IAssetDescSubset::Visited visited;
                subset->collectFiles(list, visited);
            },
        };
        for (const auto& use : uses) {
            try {
                use();
                // Reached when the use returned normally. The failure is recorded without
                // throwing, so the handler below does not swallow it.
                ADD_FAILURE() << "no exception";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), 0x2402);
                EXPECT_EQ(e.message(), "assertAssetDesc () thrown!");
            }
        }
        struct Counter : IAssetDescVisitor {
            bool wantsAssetDescs() override { return true; }
            bool visitAssetDesc(IAssetDesc&) override { return ++seen, true; }
            int seen = 0;
        } counter;
        IAssetDesc::DescSet descs;
        IAssetDescSubset::SubsetSet walked;
        // Visiting is the one use that puts up with a missing description: the subset is entered
        // in the walked set, no description is seen and nothing is thrown.
        EXPECT_NO_THROW(subset->visit(counter, descs, walked));
        EXPECT_EQ(counter.seen, 0);
        EXPECT_EQ(walked.size(), 1u);
    }
}

TEST_F(AssetDescSubset, VisitWalksTheDescriptionOnce)
{
    struct Counter : IAssetDescVisitor {
        bool wantsAssetDescs() override { return true; }
        bool visitAssetDesc(IAssetDesc& d) override { return names.push_back(d.name()), true; }
        // Turns away a subset by its members, which lets the test see that a refused subset adds
        // no description but still counts as walked.
        bool acceptSubset(const IAssetDescSubset& s) override { return !s.members().count("skip"); }
        std::vector<std::string> names;
    } counter;
    auto a = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"red"});
    auto b = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"blue"});
    auto skipped = makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"skip"});
    IAssetDesc::DescSet descs;
    IAssetDescSubset::SubsetSet walked;
    // Both sets are shared by all four visits. The second visit to `a` ends at the subset set, and
    // `b` is a new subset whose bag is already in the description set.
    for (const auto& s : {skipped, a, a, b})
        s->visit(counter, descs, walked);
    // The bag once, then what it depends on.
    EXPECT_EQ(counter.names, (std::vector<std::string>{"lib.bag", "lib.face"}));
    // Three and not four: the refused subset, `a` once, and `b`.
    EXPECT_EQ(walked.size(), 3u);
}

// Writes each form of subset and reads it back. A form must come back as it was sent, so a subset
// known by its key alone does not gain a description on the way.
TEST_F(AssetDescSubset, RequestRoundTrip)
{
    auto withKey = makeCounted<IAssetDescSubset>(AssetDescKey("lib.bag", 2), "red");
    withKey->addMember("blue");
    struct Case {
        const char* what;
        AssetDescSubsetPtr subset;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"description and members", makeCounted<IAssetDescSubset>(bag, std::vector<TWString>{"red", "blue"})},
        {"key only", withKey},
        {"whole asset", makeCounted<IAssetDescSubset>(bag)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request out("IAssetGroupDesc", "put");
        // The number after the subset is a marker: if the reader took too few or too many bytes,
        // 77 would not come out.
        out << c.subset << std::int32_t(77);
        Request in = subsetReceived(out);
        // Starts as a real object, so the null case passes only if reading resets the pointer.
        AssetDescSubsetPtr read = makeCounted<IAssetDescSubset>();
        std::int32_t after = 0;
        in >> read >> after;
        EXPECT_EQ(after, 77);
        // Stops the test here on a mismatch, since the checks below use both pointers.
        ASSERT_EQ(static_cast<bool>(read), static_cast<bool>(c.subset));
        if (!read)
            continue;
        EXPECT_TRUE(read->equals(*c.subset));
        EXPECT_EQ(read->hasKey(), c.subset->hasKey());
        EXPECT_EQ(read->members(), c.subset->members());
        EXPECT_EQ(static_cast<bool>(read->desc()), static_cast<bool>(c.subset->desc()));
        if (read->desc()) {
            EXPECT_EQ(read->desc()->name(), "lib.bag");
        }
    }
    // Reading descriptions goes through maps shared by the whole process; they are emptied so that
    // later tests do not start with entries from here.
    IAssetDesc::cleanupFixupMaps();
}

TEST_F(AssetDescSubset, BadRequests)
{
    const ScopedInstall<IAssetDesc::ProjectLoader> noProjects(&IAssetDesc::setProjectLoader,
                                                              IAssetDesc::ProjectLoader());
    {
        SCOPED_TRACE("neither description nor key");
        Request out("IAssetGroupDesc", "put");
        // Writing and reading a subset with nothing in it both succeed. The error comes when the
        // description is asked for, not while the request is read.
        out << makeCounted<IAssetDescSubset>();
        Request in = subsetReceived(out);
        AssetDescSubsetPtr read;
        in >> read;
        ASSERT_TRUE(read);
        EXPECT_THROW(read->getDesc(), IException);
    }
    {
        SCOPED_TRACE("a string where the members belong");
        Request out("IAssetGroupDesc", "put");
        // The fields are written by hand, because the subset's own writer would put a vector where
        // this string stands.
        out << true << std::int32_t(0) << std::string_view("red") << false;
        Request in = subsetReceived(out);
        // Class and method are made part of the captured lines; the two checks on "Request" and
        // the operator's name depend on that.
        LogCapture log("", 0x1FF, LogFormat::Class | LogFormat::Method);
        AssetDescSubsetPtr read;
        EXPECT_THROW(in >> read, IException);
        EXPECT_TRUE(log->contains("Expecting vector. Not what I got."));
        EXPECT_TRUE(log->contains("Request"));
        EXPECT_TRUE(log->contains("operator>>(IAssetDescSubset)"));
    }
}

// An empty key list means the whole asset, so merging with one on either side gives an empty list.
// Otherwise the result is the union without repeats, and the version is the larger of the two.
TEST_F(AssetDescSubset, SubsetReferencesMerge)
{
    struct Case {
        std::vector<TWString> a;
        std::vector<TWString> b;
        std::uint32_t va;
        std::uint32_t vb;
        std::vector<TWString> merged;
        std::uint32_t version;
    };
    // The last case needs an unsigned comparison: 0xFFFFFFF0 read as a signed number would be -16
    // and lose to 1.
    const Case cases[] = {
        {{"x"}, {"y", "x"}, 1, 2, {"x", "y"}, 2},
        {{"x"}, {}, 5, 1, {}, 5},
        {{}, {"y"}, 1, 0xFFFFFFF0u, {}, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.va);
        AssetSubsetRef a;
        a.project = atom("lib");
        a.name = atom("bag");
        a.version = c.va;
        a.addMemberNames(c.a);
        // The copy keeps project and name, which is what sameRef compares: it must hold although
        // the versions differ and the keys are replaced.
        AssetSubsetRef b = a;
        b.keys.clear();
        b.version = c.vb;
        b.addMemberNames(c.b);
        ASSERT_TRUE(a.sameRef(b));
        a.mergeFrom(b);
        EXPECT_EQ(a.keys, c.merged);
        EXPECT_EQ(a.version, c.version);
    }
    AssetSubsetRef dup;
    dup.addMemberName("x");
    dup.addMemberName("x");
    EXPECT_EQ(dup.keys.size(), 1u);
}

} // namespace
