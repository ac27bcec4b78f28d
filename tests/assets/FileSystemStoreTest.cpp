// The file-system store over a real folder: side files of incomplete files,
// revisions embedded in files or kept in folder indexes (some written by python),
// the revision cache, listing, removal and names that would leave the root.
#include "StoreFiles.h"
#include "Packed.h"

#include "assets/ASFileSystem.h"
#include "assets/LocalStoreBuilders.h"
#include "foundation/AConfigFile.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "support/Python.h"
#include "support/TempDir.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// The store's root is a folder inside the temporary one, so that a test can also check what lies
// beside it.
class FileSystemStore : public TempDir {
protected:
    std::string root() const { return m_dir + "/root"; }
    std::string at(const std::string& name) const { return root() + "/" + name; }
    // Makes a new store over the same folder on each call. A second call stands for a later run of
    // the program, which has to go by what the first one left on disk.
    CountedPointer<ASFileSystem> open(std::uint32_t cacheLimit = 1000)
    {
        return makeCounted<ASFileSystem>(root(), cacheLimit);
    }
    // The bytes written from the start of a file made by an earlier run of the store.
    void writtenBefore(const FileRef& ref, const std::string& bytes)
    {
        // Store and handle are both released on return. If `ref` has a larger size than `bytes`,
        // the file stays partial and keeps its side file.
        const auto store = open();
        const auto handle = store->create(ref);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
    }
    // A new modification time for the folder, well in the past: its listing is kept.
    void settle(const std::string& folder)
    {
        // Each call gives a time not used before (1000001, then 1000002), so that a listing kept
        // under the earlier time can be told from the present state. Call it after changing the
        // folder, since adding, renaming or removing an entry sets the time to now.
        ++m_past;
        const struct timespec old[2] = {{m_past, 0}, {m_past, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(folder).c_str(), old, 0), 0);
    }
    // Sorted, because a folder is listed in no particular order. The result of files() is dropped,
    // so a folder that is missing looks like an empty one.
    static std::vector<std::string> filesIn(ASFileSystem& store, const TWString& folder)
    {
        std::vector<TWString> names;
        store.files(folder, names);
        std::vector<std::string> out(names.begin(), names.end());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A folder index as python writes it: compact count, then name and revision.
    void writeIndexWithPython(const std::string& path, const std::vector<std::pair<std::string, unsigned>>& entries)
    {
        // Builds a python list literal such as [('k/other.dat',6),('k/scene.irt',3),]. Names are
        // not escaped, so they must hold no quote or backslash.
        std::string args = "[";
        for (const auto& [name, revision] : entries)
            args += "('" + name + "'," + std::to_string(revision) + "),";
        args += "]";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Values up to 253 take one byte, because 0xfe and 0xff announce longer forms: 300 becomes
        // fe 2c 01. 65535 already takes the four-byte form.
        runPython("import sys\n"
                  "def cu(v):\n"
                  "    if v <= 253: return bytes([v])\n"
                  "    if v <= 65534: return b'\\xfe' + v.to_bytes(2, 'little')\n"
                  "    return b'\\xff' + v.to_bytes(4, 'little')\n"
                  "entries = " + args + "\n"
                  "out = cu(len(entries))\n"
                  "for name, rev in entries: out += cu(len(name)) + name.encode() + cu(rev)\n"
                  "open(sys.argv[1], 'wb').write(out)\n",
                  {path});
    }

    time_t m_past = 1000000;
};

// A key asset envelope: signature, format word, revision word (big-endian), body.
std::string envelope(const char* signature, std::uint32_t revision, std::size_t body)
{
    // Exactly four characters of the signature are read. The revision thus starts at offset 8 and
    // the whole envelope is 12 + `body` bytes long.
    return std::string(signature, 4) + bigEndian(0x00090028) + bigEndian(revision) + testBytes(body);
}

} // namespace

// Follows one download through a single handle: create makes the side file and an empty data file,
// and the write that reaches the declared size takes the side file away and records the revision.
TEST_F(FileSystemStore, AFileBeingWrittenHasASideFile)
{
    const auto store = open();
    EXPECT_TRUE(store->isWriteable());
    EXPECT_TRUE(store->isFileStore());
    EXPECT_FALSE(store->isContainerStore());
    const auto handle = store->create(FileRef("a/b.dat", 7, 10));
    ASSERT_TRUE(handle);
    // Revision 7 and size 10, one compact byte each.
    EXPECT_EQ(hexOf(readAll(at("a/_#_b.dat"))), "070a");
    EXPECT_EQ(readAll(at("a/b.dat")), "");
    EXPECT_EQ(handle->revision(), 7u);
    EXPECT_EQ(handle->size(), 10u);
    EXPECT_EQ(handle->bytesWritten(), 0u);
    EXPECT_EQ(handle->FileSeekWrite("01234", 5, 0), 5);
    EXPECT_TRUE(IFile::exists(at("a/_#_b.dat")));
    // Five of ten bytes are there. The live handle does not make the file count as complete, even
    // in the store that is writing it.
    EXPECT_FALSE(store->open(FileRef("a/b.dat", 7), StoreBackend::CompleteOnly));
    // This write brings the file to its ten bytes and so finishes it; no separate closing call is
    // needed.
    EXPECT_EQ(handle->FileSeekWrite("56789", 5, 5), 5);
    EXPECT_FALSE(IFile::exists(at("a/_#_b.dat")));
    EXPECT_EQ(readAll(at("a/b.dat")), "0123456789");
    // No embedded revision: the folder index keeps it.
    EXPECT_EQ(hexOf(readAll(at("a/idx"))), "01" "07" + hexOf("a/b.dat") + "07");
    const auto complete = store->open(FileRef("a/b.dat", 7), StoreBackend::CompleteOnly);
    ASSERT_TRUE(complete);
    EXPECT_EQ(bytesOf(*complete), "0123456789");
}

TEST_F(FileSystemStore, AnIncompleteFileOpensOnlyForTheDownload)
{
    // Four of ten bytes, so the side file stays behind when this store goes.
    writtenBefore(FileRef("part.dat", 3, 10), "abcd");
    // A later run finds the side file.
    const auto store = open();
    EXPECT_FALSE(store->open(FileRef("part.dat", 3), StoreBackend::CompleteOnly));
    // Asking for partial files does not relax the revision: the side file says 3, so 4 is refused.
    EXPECT_FALSE(store->open(FileRef("part.dat", 4), StoreBackend::IncludePartial));
    const auto handle = store->open(FileRef("part.dat", 3), StoreBackend::IncludePartial);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->bytesWritten(), 4u);
    EXPECT_EQ(handle->size(), 10u);
    EXPECT_EQ(bytesOf(*handle), "abcd");
    // The same revision resumes where the file ends.
    EXPECT_EQ(store->create(FileRef("part.dat", 3, 10)), handle);
}

TEST_F(FileSystemStore, CreateResumesTheSameRevisionAndRestartsAnother)
{
    // The inner scopes drop each handle before the next create. Otherwise create would return the
    // live handle instead of going by the files on disk.
    const auto store = open();
    {
        const auto handle = store->create(FileRef("r.dat", 3, 10));
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->FileSeekWrite("abcd", 4, 0), 4);
    }
    {
        const auto handle = store->create(FileRef("r.dat", 3, 10));
        ASSERT_TRUE(handle);
        // The position comes from the bytes already in the file, which create has left in place.
        EXPECT_EQ(handle->bytesWritten(), 4u);
        EXPECT_EQ(readAll(at("r.dat")), "abcd");
    }
    // Another revision cannot continue the old bytes: the data file is emptied and the side file
    // rewritten with revision 4 and size 6.
    const auto handle = store->create(FileRef("r.dat", 4, 6));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->bytesWritten(), 0u);
    EXPECT_EQ(readAll(at("r.dat")), "");
    EXPECT_EQ(hexOf(readAll(at("_#_r.dat"))), "0406");
    // While that handle lives, another revision or size is refused.
    EXPECT_FALSE(store->create(FileRef("r.dat", 5, 6)));
    EXPECT_FALSE(store->create(FileRef("r.dat", 4, 7)));
    // Asking for just what is being written gives the same handle, not a second writer.
    EXPECT_EQ(store->create(FileRef("r.dat", 4, 6)), handle);
}

TEST_F(FileSystemStore, ASideFileWithoutItsDataFileStartsAgain)
{
    // Revision 5 and size 3, with no lost/x.dat beside it. The side file matches the request
    // below, but there are no bytes to resume from.
    writeAll(at("lost/_#_x.dat"), std::string("\x05\x03", 2));
    const auto store = open();
    const auto handle = store->create(FileRef("lost/x.dat", 5, 3));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->FileSeekWrite("xyz", 3, 0), 3);
    EXPECT_EQ(readAll(at("lost/x.dat")), "xyz");
    EXPECT_FALSE(IFile::exists(at("lost/_#_x.dat")));
}

TEST_F(FileSystemStore, AnEmptyFileIsRecordedAtOnce)
{
    const auto store = open();
    // With size 0 no write will ever come to finish the file, so create itself has to do it.
    const auto handle = store->create(FileRef("z.dat", 5, 0));
    ASSERT_TRUE(handle);
    EXPECT_FALSE(IFile::exists(at("_#_z.dat")));
    // One entry, name length 5, the name, revision 5.
    EXPECT_EQ(hexOf(readAll(at("idx"))), "01" "05" + hexOf("z.dat") + "05");
    const auto complete = store->open(FileRef("z.dat", 5), StoreBackend::CompleteOnly);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->revision(), 5u);
}

TEST_F(FileSystemStore, AnEmbeddedRevisionWinsOverTheFolderIndex)
{
    // Both files have the same layout and revision word, and the index below disagrees with both.
    // Only the signature decides: SCEN is known to carry a revision, ZZZZ is not.
    writeAll(at("k/scene.irt"), envelope("SCEN", 0x11223344, 20));
    writeAll(at("k/other.dat"), envelope("ZZZZ", 0x11223344, 20));
    writeIndexWithPython(at("k/idx"), {{"k/other.dat", 6}, {"k/scene.irt", 3}});
    const auto store = open();
    // Revision 0 in a request accepts whatever revision the file has.
    const auto scene = store->open(FileRef("k/scene.irt", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->revision(), 0x11223344u);
    const auto other = store->open(FileRef("k/other.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(other);
    // The unknown signature makes the index count, so the revision is 6 and not the word at offset
    // 8.
    EXPECT_EQ(other->revision(), 6u);
    EXPECT_FALSE(store->open(FileRef("k/other.dat", 7), StoreBackend::CompleteOnly));

    // A downloaded file that carries its revision leaves the folder index alone.
    const std::string bytes = envelope("CHAR", 77, 10);
    const auto made = store->create(FileRef("k/char.chr", 77, static_cast<std::int32_t>(bytes.size())));
    ASSERT_TRUE(made);
    ASSERT_TRUE(writePieces(*made, bytes, 7));
    std::map<TWString, std::uint32_t> index;
    store->readIndex("k/char.chr", index);
    // The two entries are those python wrote; the finished download has added none.
    EXPECT_EQ(index.count("k/char.chr"), 0u);
    EXPECT_EQ(index.size(), 2u);
}

TEST_F(FileSystemStore, AFileWithNoRevisionAnywhereHasRevisionZero)
{
    writeAll(at("plain.txt"), "just text");
    const auto store = open();
    const auto handle = store->open(FileRef("plain.txt", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->revision(), 0u);
    // Revision 0 is compared like any other here: a request for 1 does not match it.
    EXPECT_FALSE(store->open(FileRef("plain.txt", 1), StoreBackend::CompleteOnly));
}

// A name's side file sits in the name's folder as IPath splits it, whatever the
// separators.
TEST_F(FileSystemStore, SideFilePathsFollowTheNamesFolder)
{
    const auto store = open();
    for (const char* name : {"a/b.dat", "a\\b.dat", "b.dat", "/b.dat", "\\b.dat", "a/b/", "C:x.dat", "C:\\x.dat",
                             "a/b\\c.dat", "a//b.dat", ""}) {
        SCOPED_TRACE(name);
        const TWString given(name);
        // Only paths are compared. Some of these names, such as C:x.dat, are refused when a file
        // is to be opened or made (see NamesThatLeaveTheRootAreRefused).
        EXPECT_EQ(store->sidecarPath(given),
                  store->dataPath(IPath::directory(given.view()) + "/_#_" + IPath::fileName(given.view())));
    }
}

TEST_F(FileSystemStore, FilesLeavesOutSideFilesAndTheIndex)
{
    writeAll(at("f/idx"), "");
    writeAll(at("f/_#_b.dat"), "\x01\x01");
    writeAll(at("f/b.dat"), "b");
    writeAll(at("f/c.dat"), "c");
    std::filesystem::create_directories(at("f/sub"));
    const auto store = open();
    // The subfolder is left out as well; only files are listed.
    EXPECT_EQ(filesIn(*store, "f"), (std::vector<std::string>{"b.dat", "c.dat"}));
    std::vector<TWString> none;
    // False covers both a folder that does not exist and, below, one that exists but holds no
    // files.
    EXPECT_FALSE(store->files("missing", none));
    EXPECT_FALSE(store->files("f/sub", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileSystemStore, TheCacheKeepsTheMostRecentEntries)
{
    // Three entries against a cache limit of two. 300 is above 253, so it also tests the two-byte
    // form.
    writeIndexWithPython(at("c/idx"), {{"c/a.dat", 1}, {"c/b.dat", 2}, {"c/c.dat", 300}});
    writeAll(at("c/c.dat"), "c");
    const auto store = open(2);
    const auto handle = store->open(FileRef("c/c.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->revision(), 300u);
    const auto cached = store->cachedRevisions();
    // Opening c.dat brought the index into the cache in file order, and the limit pushed out
    // a.dat, the oldest entry.
    EXPECT_EQ(cached, (std::vector<std::pair<TWString, std::uint32_t>>{{"c/b.dat", 2}, {"c/c.dat", 300}}));
    // The argument is a threshold, not a size to trim to. Two entries do not exceed 2, so nothing
    // happens; they exceed 1, and then the whole cache is emptied.
    store->flushCache(2);
    EXPECT_EQ(store->cachedRevisions().size(), 2u);
    store->flushCache(1);
    EXPECT_TRUE(store->cachedRevisions().empty());
}

TEST_F(FileSystemStore, ADamagedIndexGivesWhatCameBeforeTheDamage)
{
    // The count promises five entries, but two are whole; the third claims a name of 0x40 = 64
    // bytes and only two follow. The literals are split because a hex escape takes in every hex
    // digit after it: "\x07d" would be one escape.
    std::string bytes = "\x05" "\x07" "d/a.dat" "\x02" "\x07" "d/b.dat" "\x03" "\x40" "d/";
    writeAll(at("d/idx"), bytes);
    writeAll(at("d/b.dat"), "b");
    const auto store = open();
    LogCapture log("", 1 << LogLevel::Note);
    std::map<TWString, std::uint32_t> index;
    store->readIndex("d/b.dat", index);
    EXPECT_EQ(index, (std::map<TWString, std::uint32_t>{{"d/a.dat", 2}, {"d/b.dat", 3}}));
    EXPECT_EQ(log->lines().size(), 1u);
    // Opening works from the same damaged index, and b.dat's entry lies before the damage.
    const auto handle = store->open(FileRef("d/b.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->revision(), 3u);
}

TEST_F(FileSystemStore, RemoveDeletesTheFileAndForgetsItsRevision)
{
    const auto store = open();
    {
        const auto handle = store->create(FileRef("x/gone.dat", 4, 3));
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->FileSeekWrite("abc", 3, 0), 3);
    }
    // Kept to compare with later: neither a failed nor a successful remove rewrites the index.
    const std::string index = readAll(at("x/idx"));
    EXPECT_FALSE(store->remove(FileRef("x/missing.dat", 0)));
    EXPECT_EQ(readAll(at("x/idx")), index);
    EXPECT_TRUE(store->remove(FileRef("x/gone.dat", 99))); // revisions are not compared
    EXPECT_FALSE(IFile::exists(at("x/gone.dat")));
    EXPECT_EQ(readAll(at("x/idx")), index); // the index on disk stays
    // The index on disk still names the file, so forgetting means leaving the cache. The partial
    // file below gets no such check.
    for (const auto& [name, revision] : store->cachedRevisions())
        EXPECT_NE(name, "x/gone.dat");
    // A partial file goes with its side file.
    ASSERT_TRUE(store->create(FileRef("x/part.dat", 1, 9)));
    // The handle from create was a temporary and is already released, so the removal meets files
    // that no handle of this test holds.
    EXPECT_TRUE(store->remove(FileRef("x/part.dat", 0)));
    EXPECT_FALSE(IFile::exists(at("x/_#_part.dat")));
}

TEST_F(FileSystemStore, OneLiveHandlePerName)
{
    writeAll(at("one.dat"), "one");
    const auto store = open();
    const auto first = store->open(FileRef("one.dat", 0), StoreBackend::CompleteOnly);
    const auto second = store->open(FileRef("one.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(first);
    // Readers of one name share a handle; the second open returns the first one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->FileSeekWrite("x", 1, 0), 0); // opened for reading
    // A writer replaces the reader's handle, which goes on reading.
    const auto writer = store->open(FileRef("one.dat", 0), StoreBackend::IncludePartial);
    ASSERT_TRUE(writer);
    EXPECT_NE(writer, first);
    // valid() tells that the handle is no longer the one the store gives out for this name. It
    // does not mean that reading fails.
    EXPECT_FALSE(first->valid());
    EXPECT_EQ(bytesOf(*first), "one");
    // A later open for reading gets the live writer, since the file is complete, and not a new
    // reader.
    EXPECT_EQ(store->open(FileRef("one.dat", 0), StoreBackend::CompleteOnly), writer);
}

// A small complete file opened for reading is read whole at open; every read, at any
// offset and in any piece, gives the file's bytes, and its revision is read from them.
TEST_F(FileSystemStore, SmallFilesAreReadWholeAtOpen)
{
    // The cases are built from the store's own constant, so they stay at the boundary if it
    // changes.
    const std::uint32_t limit = FileSystemFileHandle::WholeReadLimit;
    const struct {
        const char* what;
        std::string bytes;
        bool whole;
    } cases[] = {
        {"one byte", "x", true},
        {"an envelope", envelope("SCEN", 0x01020304, 100), true},
        {"at the limit", testBytes(limit), true},
        {"above the limit", testBytes(limit + 1), false},
        {"empty", "", false},
    };
    const auto store = open();
    // Each pass rewrites the same name. The handle is released at the end of the pass; a live one
    // would be returned by the next open and hide the new bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(at("w/f.dat"), c.bytes);
        const auto handle = store->open(FileRef("w/f.dat", 0), StoreBackend::CompleteOnly);
        ASSERT_TRUE(handle);
        // Casting to a reference throws if the store ever returns another kind of handle, so the
        // test fails rather than reading through a null pointer.
        EXPECT_EQ(dynamic_cast<FileSystemFileHandle&>(*handle).readWhole(), c.whole);
        EXPECT_EQ(handle->size(), c.bytes.size());
        // Comparing the first four characters also works for the shorter cases: "x" and the empty
        // string simply differ from SCEN.
        EXPECT_EQ(handle->revision(), c.bytes.compare(0, 4, "SCEN") == 0 ? 0x01020304u : 0u);
        EXPECT_EQ(bytesOf(*handle), c.bytes);
        for (std::uint32_t offset : {0u, 1u, 7u}) {
            // substr throws for an offset past the end. One equal to the size is allowed and
            // expects no bytes, as for "x" at offset 1.
            if (offset > c.bytes.size())
                continue;
            std::string piece(9, '\0');
            const std::int32_t n = handle->FileSeekRead(piece.data(), 9, offset);
            // Near the end fewer than nine bytes come back, so only the `n` that were read are
            // compared.
            EXPECT_EQ(piece.substr(0, static_cast<std::size_t>(n)), c.bytes.substr(offset, 9));
        }
    }
    // A file opened for writing is never read whole.
    const auto writer = store->open(FileRef("w/f.dat", 0), StoreBackend::IncludePartial);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(dynamic_cast<FileSystemFileHandle&>(*writer).readWhole());
}

// A reader whose handle a writer replaced reads what the writer wrote, not what it
// read at open.
TEST_F(FileSystemStore, AReplacedReaderSeesTheWritersBytes)
{
    // As long as the text written later, so one write at offset 0 replaces every byte and the size
    // stays 6.
    writeAll(at("r.dat"), "before");
    const auto store = open();
    const auto reader = store->open(FileRef("r.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(reader);
    // Without this the test would prove nothing: the reader must hold its own copy before the
    // writer comes.
    ASSERT_TRUE(dynamic_cast<FileSystemFileHandle&>(*reader).readWhole());
    const auto writer = store->open(FileRef("r.dat", 0), StoreBackend::IncludePartial);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(reader->valid());
    // Losing its place to the writer also makes the reader give up its copy, so later reads go to
    // the file.
    EXPECT_FALSE(dynamic_cast<FileSystemFileHandle&>(*reader).readWhole());
    ASSERT_EQ(writer->FileSeekWrite("AFTER!", 6, 0), 6);
    EXPECT_EQ(bytesOf(*reader), "AFTER!");
    EXPECT_EQ(bytesOf(*writer), "AFTER!");
}

TEST_F(FileSystemStore, AHandleMayOutliveItsStore)
{
    writeAll(at("h.dat"), "held");
    // Declared outside the block, so that it is still held when the test lets go of the store.
    CountedPointer<AssetFileHandle> handle;
    {
        const auto store = open();
        handle = store->open(FileRef("h.dat", 0), StoreBackend::CompleteOnly);
    }
    ASSERT_TRUE(handle);
    EXPECT_EQ(bytesOf(*handle), "held");
    // Released here on purpose: this has to work after the test's own pointer to the store is
    // gone.
    handle.reset();
}

TEST_F(FileSystemStore, NamesThatLeaveTheRootAreRefused)
{
    // Made beforehand, so that the listing at the end shows the root whether or not the store
    // would have made it.
    std::filesystem::create_directories(root());
    writeAll(m_dir + "/outside.dat", "secret");
    const auto store = open();
    // Covers both separators, absolute paths, drive prefixes and "..". The last name would resolve
    // to a folder inside the root and is refused all the same.
    const std::vector<std::string> unsafe = {"../outside.dat", "a/../../outside.dat", "a\\..\\..\\x.dat",
                                             "..",             "/etc/passwd",         "\\x.dat",
                                             "C:x.dat",        "C:\\x.dat",           "a/b/.."};
    LogCapture log("", 1 << LogLevel::Error);
    for (const std::string& name : unsafe) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store->create(FileRef(name, 1, 4)));
        // Tried with size 0 too, because an empty file is finished within create and not by a
        // later write.
        EXPECT_FALSE(store->create(FileRef(name, 1, 0)));
        EXPECT_FALSE(store->open(FileRef(name, 0), StoreBackend::IncludePartial));
        EXPECT_FALSE(store->remove(FileRef(name, 0)));
        std::vector<TWString> names;
        EXPECT_FALSE(store->files(name, names));
    }
    // Every one of the five calls logs its own refusal: 9 names give 45 lines.
    EXPECT_EQ(log->lines().size(), unsafe.size() * 5);
    EXPECT_TRUE(log->contains("Refusing a name outside the store: ../outside.dat"));
    EXPECT_EQ(readAll(m_dir + "/outside.dat"), "secret");
    // Only the root was ever made; nothing was written beside it.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"outside.dat", "root"}));
    // Not even the harmless first parts of the names, such as the folder a, were created before
    // the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(root()));
    // Dots inside names are ordinary.
    EXPECT_TRUE(store->create(FileRef("a..b/..c", 1, 0)));
}

TEST_F(FileSystemStore, ARootThatCannotBeMadeIsNotWriteable)
{
    // The root's parent is a regular file, so making the folder fails whatever rights the test
    // runs with.
    writeAll(m_dir + "/file", "a file, not a folder");
    const auto store = makeCounted<ASFileSystem>(m_dir + "/file/root", 10);
    EXPECT_FALSE(store->isWriteable());
    EXPECT_FALSE(store->create(FileRef("x.dat", 1, 4)));
}

TEST_F(FileSystemStore, WritersOfDifferentNamesRunTogether)
{
    // All four threads share this store. Each writes to a folder of its own, so neither file names
    // nor folder indexes are shared between them.
    const auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < 20; ++f) {
                // The length depends on file and thread, from 500 to 500 + 31 * 19 + 3 = 1092
                // bytes, so most files differ in size from one another.
                const std::string bytes = testBytes(500 + 31 * f + t);
                // Revisions start at 1, because a request for 0 would accept any revision when the
                // files are read back.
                const auto handle = store->create(FileRef("t" + std::to_string(t) + "/f" + std::to_string(f), f + 1,
                                                          static_cast<std::int32_t>(bytes.size())));
                // A failure here ends this thread's function only; the other threads go on and the
                // test still joins them all.
                ASSERT_TRUE(handle);
                ASSERT_TRUE(writePieces(*handle, bytes, 100));
            }
        });
    // The files are read back only after all writers have ended, so a partial file found then is a
    // real failure.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        for (int f = 0; f < 20; ++f) {
            const auto handle = store->open(FileRef("t" + std::to_string(t) + "/f" + std::to_string(f), f + 1),
                                            StoreBackend::CompleteOnly);
            ASSERT_TRUE(handle);
            EXPECT_EQ(bytesOf(*handle), testBytes(500 + 31 * f + t));
        }
}

// ---- The builder

TEST_F(FileSystemStore, TheBuilderRefusesTheReservedUpdateFolder)
{
    registerLocalStoreBuilders();
    const StoreBuilder build = findStoreBuilder("fs");
    ASSERT_TRUE(build);
    MemoryConfigFile config;
    // The section has the name under which the store is built, and its path is what the builder
    // checks.
    config.setValue("updatefs", "path", IVariant(TWString("update")));
    config.setValue("other", "path", IVariant(TWString(root())));
    LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    EXPECT_FALSE(build("updatefs", config));
    // The refusal must log exactly one line. The three format flags put the category, class and
    // method in front of the message, which is compared word for word.
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0],
              "Download: From (AssetStore::initialize): Cannot used reserved directory: \"update\"\n");
    EXPECT_EQ(log->levels()[0], LogLevel::Error);
    const auto built = build("other", config);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->isFileStore());
    EXPECT_EQ(dynamic_cast<ASFileSystem&>(*built).root(), root());
}

// Side files are looked for in the folder's kept listing once the folder has settled:
// one that another tool adds or takes away afterwards, in any case, still counts.
TEST_F(FileSystemStore, SideFilesOfASettledFolderAreSeenAsTheyChange)
{
    // Complete, with revision 7 in the folder index, so each later change in the outcome comes
    // from a side file alone.
    writtenBefore(FileRef("k/b.dat", 7, 10), "0123456789");
    const auto store = open();
    // The steps build on one another and must stay in this order. One with neither an addition nor
    // a removal opens the folder again as the step before left it.
    const struct {
        const char* what;
        const char* add;    // a side file written by another tool, or null
        const char* remove; // one taken away, or null
        bool complete;
    } steps[] = {
        {"no side file", nullptr, nullptr, true},
        {"from the kept listing", nullptr, nullptr, true},
        {"a side file in another case", "k/_#_B.DAT", nullptr, false},
        {"and again from the kept listing", nullptr, nullptr, false},
        {"the side file gone", nullptr, "k/_#_B.DAT", true},
        {"one in this case", "k/_#_b.dat", nullptr, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The side file claims 20 bytes where the data has 10, so a complete file now counts as
        // half written.
        if (step.add)
            writeAll(at(step.add), std::string("\x07\x14", 2)); // revision 7, 20 bytes
        if (step.remove)
            std::filesystem::remove(at(step.remove));
        // Comes after the changes, which would themselves set the folder's time to now.
        settle("k");
        const auto complete = store->open(FileRef("k/b.dat", 7), StoreBackend::CompleteOnly);
        EXPECT_EQ(static_cast<bool>(complete), step.complete);
        const auto any = store->open(FileRef("k/b.dat", 7), StoreBackend::IncludePartial);
        ASSERT_TRUE(any);
        // The size comes from the side file while there is one, and otherwise from the data file;
        // the bytes stay the same ten.
        EXPECT_EQ(any->size(), step.complete ? 10u : 20u);
        EXPECT_EQ(bytesOf(*any), "0123456789");
    }
}

// Data files of a settled folder are found through its kept listing in any case: one
// replaced, renamed to another case or removed by another tool is seen as it now is.
TEST_F(FileSystemStore, DataFilesOfASettledFolderAreSeenAsTheyChange)
{
    writeAll(at("s/a.dat"), "first");
    const auto store = open();
    // Another file put in place under the name, as tools replace files.
    const auto replace = [&](const std::string& name, const std::string& bytes) {
        // Renaming over the old name puts a different file there instead of changing the old one's
        // bytes, so anything remembered about the old file no longer fits.
        writeAll(at("s/new.tmp"), bytes);
        std::filesystem::rename(at("s/new.tmp"), at(name));
    };
    // Each change starts from the files the previous step left, so the order matters. A name given
    // to `replace` or `rename` is taken in exactly that case, while the opens below use two
    // spellings.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* found; // the bytes opened as "s/a.dat" and as "S/A.DAT", or null
    } steps[] = {
        {"as written", [] {}, "first"},
        {"from the kept listing", [] {}, "first"},
        {"replaced", [&] { replace("s/a.dat", "second"); }, "second"},
        {"renamed to another case", [&] { std::filesystem::rename(at("s/a.dat"), at("s/A.Dat")); }, "second"},
        {"replaced in that case", [&] { replace("s/A.Dat", "third"); }, "third"},
        {"removed", [&] { std::filesystem::remove(at("s/A.Dat")); }, nullptr},
        {"and still gone", [] {}, nullptr},
        {"back in another case", [&] { replace("s/A.DAT", "fourth"); }, "fourth"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The folder gets its settled time after the change and before the opens, so that these
        // may go by a kept listing.
        settle("s");
        for (const char* name : {"s/a.dat", "S/A.DAT"}) {
            SCOPED_TRACE(name);
            const auto handle = store->open(FileRef(name, 0), StoreBackend::CompleteOnly);
            // After the removal neither spelling may find the file, even though earlier listings
            // held it. The handle is released before the next spelling is tried.
            ASSERT_EQ(static_cast<bool>(handle), step.found != nullptr);
            if (handle) {
                EXPECT_EQ(bytesOf(*handle), step.found);
            }
        }
    }
}
