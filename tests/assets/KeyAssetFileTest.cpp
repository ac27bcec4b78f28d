// Envelopes written by make_envelope.py (struct, field by field) read here, written
// back byte for byte, cut short at every length and damaged index by index.
#include "CopyTables.h"
#include "Envelopes.h"
#include "MemoryStore.h"

#include "assets/AssetError.h"
#include "assets/ResStorage.h"
#include "foundation/MemStorage.h"
#include "foundation/ThreadMessage.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TW;
using namespace TWTest;

namespace {

std::uint32_t leadingWord(const std::string& bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

ThreadMessageList takeThreadMessages()
{
    ThreadMessageList list;
    ThreadMessageDispatcher::instance().takeAll(list);
    return list;
}

struct Fixture {
    const char* name;
    int kind;
    const char* writtenBack; // the fixture the C++ writer must reproduce
};

const Fixture kReadable[] = {
    {"scene", KeyAssetFile::Scene, "scene"},
    {"bag", KeyAssetFile::AssetBag, "bag"},
    {"major8", KeyAssetFile::Scene, "major8-upgraded"},
    {"merge", KeyAssetFile::AssetBag, "merge-canonical"},
    {"class", KeyAssetFile::ClassFile, "class"},
    {"kind7", 7, "kind7-written"},
};

} // namespace

TEST(KeyAssetFile, ScriptFixturesReadAsTheScriptDescribesThem)
{
    for (const Fixture& f : kReadable) {
        SCOPED_TRACE(f.name);
        const std::string bytes = envelope(f.name);
        MemStorage in(bytes, false);
        KeyAssetFile file(&in, 0, f.kind);
        EXPECT_EQ(describe(file, leadingWord(bytes)), expectedDescription(f.name));
    }
}

TEST(KeyAssetFile, TablesWrittenBackGiveTheScriptsBytes)
{
    for (const Fixture& f : kReadable) {
        SCOPED_TRACE(f.name);
        MemStorage in(envelope(f.name), false);
        KeyAssetFile read(&in, 0, f.kind);
        const std::string body(in.remaining());

        MemStorage out(true);
        KeyAssetFile written(&out, read.revision(), f.kind);
        ASSERT_TRUE(written.isWriting());
        copyTables(read, written);
        written.write();
        written.write(body.data(), body.size());
        EXPECT_EQ(hexOf(out.buffer()), hexOf(envelope(f.writtenBack)));
    }
}

TEST(KeyAssetFile, MajorEightClassesAreScriptsAndGainTheirByteWhenWritten)
{
    MemStorage in(envelope("major8"), false);
    KeyAssetFile file(&in, 0, KeyAssetFile::Scene);
    EXPECT_EQ(file.formatVersion(), 0x00080010u);
    ASSERT_EQ(file.classes().size(), 2u);
    for (const KeyAssetClass& c : file.classes())
        EXPECT_TRUE(c.script);
}

TEST(KeyAssetFile, BodyFollowsTheEnvelopeInTheSameStorage)
{
    MemStorage in(envelope("scene"), false);
    KeyAssetFile file(&in, 0, KeyAssetFile::Scene);
    char body[4];
    file.read(body, 4);
    EXPECT_EQ(std::string(body, 4), "BODY");
    EXPECT_EQ(file.position(), file.size());
    EXPECT_NE(thrownBy([&] { file.readByte(); }).code(), 0);
}

TEST(KeyAssetFile, EveryTruncationFailsCleanly)
{
    const std::string full = envelope("scene");
    const std::size_t envelopeLength = full.size() - 4; // the fixture ends with a 4-byte body
    auto store = makeCounted<MemoryStore>();
    for (std::size_t n = 0; n < envelopeLength; ++n) {
        SCOPED_TRACE(n);
        const std::string prefix = full.substr(0, n);
        MemStorage memory(prefix, false);
        EXPECT_NE(thrownBy([&] { KeyAssetFile file(&memory, 0, KeyAssetFile::Scene); }).code(), 0);

        // Through a store's handle a short file answers short reads, not exceptions:
        // the envelope reader turns them into a corrupt file.
        ResStorage stored(store->put("TW\\cut.irt", 1, prefix), false);
        const int code = thrownBy([&] { KeyAssetFile file(&stored, 0, KeyAssetFile::Scene); }).code();
        EXPECT_EQ(code, n == 0 ? AssetError::ResStorageFailed : AssetError::CorruptFile);
    }
}

TEST(KeyAssetFile, PartialFileFailsAsCorrupt)
{
    const std::string full = envelope("scene");
    auto store = makeCounted<MemoryStore>();
    ResStorage stored(store->put("TW\\part.irt", 1, full.substr(0, 100), static_cast<std::uint32_t>(full.size())),
                      false);
    const IException e = thrownBy([&] { KeyAssetFile file(&stored, 0, KeyAssetFile::Scene); });
    EXPECT_EQ(e.code(), AssetError::CorruptFile);
    EXPECT_NE(e.message().find("past end"), std::string::npos);
}

TEST(KeyAssetFile, KeyIndexesThatNameNoFileMakeTheFileCorrupt)
{
    for (const char* name : {"bad-key-index", "negative-key-index"}) {
        SCOPED_TRACE(name);
        MemStorage in(envelope(name), false);
        const IException e = thrownBy([&] { KeyAssetFile file(&in, 0, KeyAssetFile::AssetBag); });
        EXPECT_EQ(e.code(), AssetError::CorruptFile);
        EXPECT_NE(e.message().find("names no file"), std::string::npos) << e.message();
    }
}

TEST(KeyAssetFile, NameIndexesBeyondTheStringTableReadAsTheEmptyNameAndWriteBackAsIndexZero)
{
    const struct {
        const char* fixture;
        std::string found; // the line of the description that holds the empty name
    } cases[] = {
        {"class-index-size", "class  4 0"},
        {"class-index-past", "class  4 0"},
        {"subkey-index-past", "dep |bagproj|b1|1|"},
        {"project-index-past", "dep sk||b1|1|"},
        {"name-index-past", "dep sk|bagproj||1|"},
        {"dep-key-index-past", "dep sk|bagproj|b1|1|key one,"},
        {"noderef-index-past", "noderef  1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = envelope(c.fixture);
        MemStorage in(bytes, false);
        KeyAssetFile read(&in, 0, KeyAssetFile::AssetBag);
        const std::vector<std::string> found = describe(read, leadingWord(bytes));
        EXPECT_EQ(found, expectedDescription(c.fixture));
        EXPECT_NE(std::find(found.begin(), found.end(), c.found), found.end());

        MemStorage out(true);
        KeyAssetFile written(&out, read.revision(), KeyAssetFile::AssetBag);
        copyTables(read, written);
        written.write();
        const std::string again = out.buffer();
        // A dependency without a project or a name is none: the writer leaves it out.
        const std::string writtenFixture = std::string(c.fixture) + "-written";
        EXPECT_EQ(hexOf(again), hexOf(envelope(writtenFixture)));
        MemStorage back(again, false);
        KeyAssetFile reread(&back, 0, KeyAssetFile::AssetBag);
        EXPECT_EQ(describe(reread, leadingWord(again)), expectedDescription(writtenFixture));
    }
}

TEST(KeyAssetFile, SignatureMustMatchTheKind)
{
    const struct {
        const char* fixture;
        int kind;
        const char* text; // empty: accepted
    } cases[] = {
        {"bag", KeyAssetFile::Scene, "File Signature is wrong version. Expected: 0x5343454e, Got: 0x41534247"},
        {"scene", KeyAssetFile::AuthoringScene, ""},
        {"bag", KeyAssetFile::AuthoringAssetBag, ""},
        {"bag", KeyAssetFile::ClassFile, "File Signature is wrong version. Expected: 0xcafeb0ef, Got: 0x41534247"},
        {"class", KeyAssetFile::Character, "File Signature is wrong version. Expected: 0x43484152, Got: 0xcafeb0ef"},
        {"kind7", 9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.kind));
        MemStorage in(envelope(c.fixture), false);
        if (*c.text == '\0') {
            KeyAssetFile file(&in, 0, c.kind);
            EXPECT_GT(file.strings().size(), 0u);
            continue;
        }
        const IException e = thrownBy([&] { KeyAssetFile file(&in, 0, c.kind); });
        EXPECT_EQ(e.code(), AssetError::WrongSignature);
        EXPECT_EQ(e.message(), c.text);
    }
}

TEST(KeyAssetFile, NewerMajorPostsVersionMismatchAndFails)
{
    takeThreadMessages();
    MemStorage newer(envelope("newer-major"), false);
    const IException e = thrownBy([&] { KeyAssetFile file(&newer, 0, KeyAssetFile::Scene); });
    EXPECT_EQ(e.code(), AssetError::RuntimeVersion);
    EXPECT_EQ(e.message(), "Runtime is wrong version.");

    ThreadMessageList posted = takeThreadMessages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->source().text(), "Runtime");
    EXPECT_EQ(posted[0]->name().text(), "VersionMismatch");
    const VDictionary* d = posted[0]->value().dictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->find("message")->toString(), "Runtime is wrong version.");
    EXPECT_EQ(d->find("priority")->toInt(), 0);
    EXPECT_EQ(d->size(), 2u);

    // A newer minor version of this major is the body reader's to judge.
    MemStorage minor(envelope("newer-minor"), false);
    KeyAssetFile file(&minor, 0, KeyAssetFile::Scene);
    EXPECT_EQ(file.formatVersion(), 0x00090030u);
    EXPECT_TRUE(takeThreadMessages().empty());
}

TEST(KeyAssetFile, SeekIsRefused)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    EXPECT_FALSE(file.canSeek());
    const IException e = thrownBy([&] { file.seek(0, SeekOrigin::Begin); });
    EXPECT_EQ(e.code(), 7169);
    EXPECT_EQ(e.message(), "KeyAssetFile::Seek() not implemented");
}

TEST(KeyAssetFile, OtherKindsWriteZeroSignatureAndTheRuntimesFormat)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 0x01020304, 7);
    file.write();
    EXPECT_EQ(hexOf(out.buffer().substr(0, 12)), "000000000009002801020304");
    EXPECT_EQ(getRuntimeFormatVersion(), 0x00090028u);
}

TEST(KeyAssetFile, NameMissingFromTheStringTableWritesIndexZero)
{
    MemStorage out(true);
    KeyAssetFile w(&out, 1, KeyAssetFile::AssetBag);
    w.setClassTable({{atom("gone.Class"), 3, false}});
    w.addNodeRef(atom("Ref"), true, false);
    w.resetTables(); // the classes and node references stay, their names go
    w.write();

    MemStorage in(out.buffer(), false);
    KeyAssetFile r(&in, 0, KeyAssetFile::AssetBag);
    ASSERT_EQ(r.classes().size(), 1u);
    EXPECT_EQ(r.classes()[0].name.text(), "");
    EXPECT_EQ(r.classes()[0].version, 3u);
    ASSERT_EQ(r.nodeRefs().size(), 1u);
    EXPECT_EQ(r.nodeRefs()[0].name.text(), "");
    EXPECT_EQ(r.nodeRefs()[0].flags, 3u);
    EXPECT_EQ(r.strings().size(), 1u);
}

TEST(KeyAssetFile, DependenciesMergeByProjectAndName)
{
    MemStorage out(true);
    KeyAssetFile f(&out, 1, KeyAssetFile::AssetBag);
    const NameAtom p = atom("proj"), a = atom("bagA"), b = atom("bagB"), s = atom("group");
    const TWString k1("k1"), k2("k2");
    f.addDependency(NameAtom(), a, &k1, 1, s);         // null project: nothing
    f.addDependency(atom(""), a, &k1, 1, s);           // empty project: nothing
    f.addDependency(p, atom(""), &k1, 1, s);           // empty name: nothing
    f.addDependency(p, NameAtom(), &k1, 1, s);         // null name: nothing
    EXPECT_TRUE(f.dependencies().empty());

    f.addDependency(p, a, &k1, 4, s);
    f.addDependency(p, a, &k2, 2, s);                  // keys add up, version stays the larger
    f.addDependency(p, a, &k1, 1, s);                  // no duplicate key
    f.addDependency(p, b, &k1, 1, NameAtom());         // null subkey is the empty one
    f.addDependency(p, b, nullptr, 8, atom(""));       // no key: all keys
    f.addDependency(p, b, &k2, 1, atom(""));           // stays all keys
    ASSERT_EQ(f.dependencies().size(), 2u);
    auto it = f.dependencies().begin(); // the empty subkey first
    EXPECT_EQ(it->first.text(), "");
    EXPECT_EQ(it->second.name, b);
    EXPECT_TRUE(it->second.keys.empty());
    EXPECT_EQ(it->second.version, 8u);
    ++it;
    EXPECT_EQ(it->first, s);
    EXPECT_EQ(it->second.keys, (std::vector<TWString>{"k1", "k2"}));
    EXPECT_EQ(it->second.version, 4u);
    for (const char* name : {"proj", "bagA", "bagB", "group", "k1", "k2"})
        EXPECT_NE(f.strings().indexOf(atom(name)), 0u) << name;
}

TEST(KeyAssetFile, GetDependenciesAddsNonScriptClassesOfDottedNames)
{
    MemStorage in(envelope("scene"), false);
    KeyAssetFile file(&in, 0, KeyAssetFile::Scene);
    const auto text = [](const std::vector<PbvEntry>& deps) {
        std::vector<std::string> out;
        for (const PbvEntry& e : deps) {
            std::string keys;
            for (const TWString& k : e.keys)
                keys += k + ";";
            out.push_back(e.project.text() + "/" + e.name.text() + "/" + std::to_string(e.version) + "/" + keys);
        }
        return out;
    };

    std::vector<PbvEntry> all;
    file.getDependencies(all, NameAtom());
    // Across subkeys keys only add up: props has no keys under "" and k2 under "main".
    EXPECT_EQ(text(all), (std::vector<std::string>{"Shared/props/300/k2;", "Shared/door/1/k1;k2;",
                                                   "com.tarnwick/ControlBar/2/", "media/Clip/9/"}));
    std::vector<PbvEntry> main;
    file.getDependencies(main, atom("main"));
    EXPECT_EQ(text(main), (std::vector<std::string>{"Shared/props/300/k2;", "com.tarnwick/ControlBar/2/",
                                                    "media/Clip/9/"}));
}

TEST(KeyAssetFile, KeyFilesByKeyAndForTheWholeScene)
{
    MemStorage in(envelope("scene"), false);
    KeyAssetFile scene(&in, 0, KeyAssetFile::Scene);
    FileRefList door;
    scene.getKeyFiles(door, "door");
    ASSERT_EQ(door.size(), 3u);
    EXPECT_EQ(door[0].name, "images\\door.png");
    EXPECT_EQ(door[1].name, "sounds\\hello.pcm");
    EXPECT_EQ(door[2].name, "gen\\f255.pcm");
    FileRefList whole;
    scene.getKeyFiles(whole, "");
    EXPECT_EQ(whole.size(), scene.files().size());
    FileRefList unknown;
    scene.getKeyFiles(unknown, "zzz");
    EXPECT_TRUE(unknown.empty());
    EXPECT_EQ(scene.keyMap().count("zzz"), 1u);
    std::vector<TWString> keys;
    scene.getKeys(keys);
    EXPECT_EQ(keys, (std::vector<TWString>{"", "door", "many", "zzz"}));

    MemStorage bagIn(envelope("bag"), false);
    KeyAssetFile bag(&bagIn, 0, KeyAssetFile::AssetBag);
    FileRefList none;
    bag.getKeyFiles(none, "");
    EXPECT_TRUE(none.empty());
}

TEST(KeyAssetFile, FileTableKeepsOneEntryPerNameWithTheLargerVersion)
{
    MemStorage out(true);
    KeyAssetFile f(&out, 1, KeyAssetFile::Scene);
    f.setKeyFiles("k", {FileRef("a.pcm", 3), FileRef("b.png", 1), FileRef("a.pcm", 2)});
    EXPECT_EQ(f.files().size(), 2u);
    EXPECT_EQ(f.files()[0].version, 3);
    EXPECT_EQ(f.keyMap().at("k"), (std::vector<std::int32_t>{0, 1, 0}));
    f.addFile(FileRef("a.pcm", 9));
    f.addFile(FileRef("b.png", -1)); // revisions compare unsigned
    EXPECT_EQ(f.files()[0].version, 9);
    EXPECT_EQ(f.files()[1].version, -1);
    EXPECT_EQ(f.indexOfFile(FileRef("b.png", 0)), 1);
    EXPECT_EQ(f.indexOfFile(FileRef("B.png", 0)), -1);
    f.setKeyFiles("k", {FileRef("c.dat", 1)}); // an existing key's list is replaced
    EXPECT_EQ(f.keyMap().at("k"), (std::vector<std::int32_t>{2}));
}

TEST(KeyAssetFile, KeyIndexLeftDanglingIsNeverReadNorWritten)
{
    MemStorage out(true);
    KeyAssetFile f(&out, 1, KeyAssetFile::Scene);
    f.setKeyFiles("k", {FileRef("a.pcm", 3)});
    f.resetTables(); // the key map stays, its file goes
    FileRefList refs;
    EXPECT_EQ(thrownBy([&] { f.getKeyFiles(refs, "k"); }).code(), AssetError::CorruptFile);
    EXPECT_EQ(thrownBy([&] { f.write(); }).code(), AssetError::CorruptFile);
    EXPECT_TRUE(out.buffer().empty());
    EXPECT_EQ(thrownBy([&] { f.fileAt(0); }).code(), AssetError::CorruptFile);
}
