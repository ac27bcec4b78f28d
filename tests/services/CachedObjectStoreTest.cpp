// The cached-object store's local copies, on both back-ends.
#include "services/CachedObjectFixture.h"
#include "support/Python.h"

#include <cstdlib>
#include <unistd.h>

using namespace TW;
using namespace TWTest;
namespace fs = std::filesystem;

namespace {

class CachedObjectStore : public CachedObjectFixture {};

// Used both as the type setting and as the folder name, so each back-end gets a store of its own
// within one test.
const std::vector<std::string> kBackends = {"file", "sqlite"};

std::vector<std::string> listBelow(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error code keeps a missing folder from throwing; it gives an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        names.push_back(it->path().string());
    // Directory iteration has no set order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CachedObjectStore, FirstLoadWithoutCopyIsEmpty)
{
    for (const std::string& backend : kBackends) {
        SCOPED_TRACE(backend);
        open(backend, backend);
        CachedObjectProxy proxy(owner(7), "AGData");
        // Until getData names a user, the key's user number is all ones, whoever the owner passed
        // to the constructor is.
        EXPECT_EQ(proxy.key().who, 0xFFFFFFFFu);
        const CountedPointer<VDictionary> data = proxy.getData(7, true);
        EXPECT_TRUE(data->empty());
        // With no copy stored, getData fills in the user and leaves the three version numbers at
        // zero, and the proxy does not count as needing a load.
        EXPECT_EQ(proxy.key(), (CachedObjectVersion{7, 0, 0, 0}));
        EXPECT_FALSE(proxy.needsLoad());
        // getData hands out the proxy's own dictionary, so a pointer kept from it also shows later
        // loads.
        EXPECT_EQ(data.get(), proxy.data().get());
        EXPECT_EQ(proxy.uploadPolicy(), "singleton");
    }
}

TEST_F(CachedObjectStore, PersistWritesOnceAndJournalsOneRecord)
{
    for (const std::string& backend : kBackends) {
        SCOPED_TRACE(backend);
        open(backend, backend);
        {
            CachedObjectProxy proxy(owner(7), "AGData");
            proxy.getData(7, true);
            proxy.setData(7, "Lesson", IVariant("one"));
            EXPECT_TRUE(proxy.dirty());
            proxy.persistAndUpload(false);
            // One persisted change raises the third number from 0 to 1. The second number stays 0,
            // as the service has not taken part.
            EXPECT_EQ(proxy.key(), (CachedObjectVersion{7, 0, 1, 0}));
            EXPECT_FALSE(proxy.dirty());
            // Nothing has changed since the last write, so persist returns false and adds no
            // journal record. The destructor at the end of this block must not add one either,
            // which the record count below checks.
            EXPECT_FALSE(proxy.persist());
        }
        const auto records = journal(cco() + "/cop.log");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].flag, 0);
        EXPECT_EQ(records[0].type, "AGData");
        EXPECT_EQ(records[0].who, 7u);
        EXPECT_EQ(records[0].owner, owner(7));

        CachedObjectProxy reader(owner(7), "AGData");
        const CountedPointer<VDictionary> data = reader.getData(7, true);
        EXPECT_EQ(reader.key(), (CachedObjectVersion{7, 0, 1, 0}));
        ASSERT_TRUE(data->contains("Lesson"));
        EXPECT_EQ((*data)["Lesson"].toString(), "one");
        // The names of changed values are stored with the copy, so a new proxy still knows what
        // has to be merged.
        EXPECT_EQ(reader.changedKeys(), (std::set<TWString>{"Lesson"}));
    }
}

TEST_F(CachedObjectStore, EqualStoredCopyIsNotReadAgain)
{
    for (const std::string& backend : kBackends) {
        SCOPED_TRACE(backend);
        open(backend, backend);
        store("AGData", 7, "Lesson", "one");
        CachedObjectProxy proxy(owner(7), "AGData");
        proxy.getData(7, true);
        (*proxy.data())["Lesson"] = IVariant("in memory");
        CachedObjectVersion equal = proxy.key();
        // readData takes the version already held and reads only when the stored copy is newer.
        // Here both are 0.0.1, so it returns false.
        EXPECT_FALSE(proxy.readData(equal));
        EXPECT_EQ((*proxy.data())["Lesson"].toString(), "in memory");
        CachedObjectVersion older{7, 0, 0, 0};
        // 0.0.0 is older than the stored 0.0.1, so the copy is read, the marker is overwritten and
        // the argument is raised to the version read.
        EXPECT_TRUE(proxy.readData(older));
        EXPECT_EQ((*proxy.data())["Lesson"].toString(), "one");
        EXPECT_EQ(older, (CachedObjectVersion{7, 0, 1, 0}));
    }
}

TEST_F(CachedObjectStore, WriteMarksOtherProxiesStale)
{
    for (const std::string& backend : kBackends) {
        SCOPED_TRACE(backend);
        open(backend, backend);
        LogCapture log;
        CachedObjectProxy first(owner(7), "AGData");
        CachedObjectProxy second(owner(7), "AGData");
        CachedObjectProxy otherUser(owner(8), "AGData");
        first.getData(7, true);
        second.getData(7, true);
        otherUser.getData(8, true);
        first.setData(7, "Lesson", IVariant("first"));
        EXPECT_TRUE(first.persist());
        // The write by first marks proxies of the same type and user, not the writer itself and
        // not user 8.
        EXPECT_TRUE(second.needsLoad());
        EXPECT_FALSE(otherUser.needsLoad());
        EXPECT_FALSE(first.needsLoad());

        second.setData(7, "Lesson", IVariant("second"));
        // second still holds version 0.0.0 while 0.0.1 is stored. Its persist returns false and
        // drops the change, so the last writer does not win here.
        EXPECT_FALSE(second.persist());
        // The version in the message is the one the stale proxy holds, not the stored one.
        EXPECT_TRUE(log->contains("AGData 7 0.0.0 is stale.  Discarding changes "));
        // A newer local copy is never overwritten.
        EXPECT_FALSE(second.writeData());
        CachedObjectProxy reader(owner(7), "AGData");
        EXPECT_EQ((*reader.getData(7, true))["Lesson"].toString(), "first");
        // The refused write leaves no journal record, so no upload is prompted by it.
        EXPECT_EQ(journal(cco() + "/cop.log").size(), 1u);
    }
}

TEST_F(CachedObjectStore, OldLayoutVersionPurgesTheFolder)
{
    const std::string base = m_dir + "/old/cache/cco";
    // The old layout is built before open, because the version is compared while the store
    // initializes.
    fs::create_directories(base + "/AGData/deeper");
    std::ofstream(base + "/version", std::ios::binary) << '\x05';
    std::ofstream(base + "/AGData/00000007.bin") << "old";
    std::ofstream(base + "/AGData/deeper/x") << "old";
    std::ofstream(base + "/cop.log") << "old";
    LogCapture log;
    open("file", "old");
    // Everything below the folder goes, nested folders included, and only a new version file
    // remains.
    EXPECT_EQ(listBelow(base), std::vector<std::string>{base + "/version"});
    // The version file is a single raw byte, not a digit.
    EXPECT_EQ(readAll(base + "/version"), std::string(1, '\x06'));
    EXPECT_TRUE(log->contains("Purging cache version 5.  Creating new version 6"));

    // The current layout is kept as it is.
    std::ofstream(base + "/keep") << "x";
    open("file", "old");
    EXPECT_TRUE(fs::exists(base + "/keep"));
}

TEST_F(CachedObjectStore, TypeSettingChoosesTheBackend)
{
    // The setting is compared without regard to case, and a word the store does not know, such as
    // Berkeley, selects the file back-end.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SQLite", true}, {"sqlite", true}, {"SQLITE", true}, {"file", false}, {"Berkeley", false}};
    int n = 0;
    for (const auto& [setting, sqlite] : cases) {
        SCOPED_TRACE(setting);
        const std::string folder = "c" + std::to_string(n++);
        open(setting, folder);
        store("ConfigData", 7, "k", "v");
        // The two checks together show that just one back-end was written: either the object's
        // file or the database exists.
        EXPECT_EQ(fs::exists(objectFile("ConfigData", 7)), !sqlite);
        EXPECT_EQ(fs::exists(m_base + "/cache/cachedobject.db"), sqlite);
        if (sqlite) {
            // The row is named by the user number padded to eight digits, so user 7 becomes
            // 00000007.
            EXPECT_EQ(sh("sqlite3 " + m_base + "/cache/cachedobject.db \"select type, name from cached_objects\""),
                      "ConfigData|00000007\n");
            // Compared as text, so even a change of spacing in the store's SQL fails here.
            EXPECT_NE(sh("sqlite3 " + m_base + "/cache/cachedobject.db .schema")
                          .find("CREATE TABLE cached_objects ( type text,name text,data blob )"),
                      std::string::npos);
        }
    }
}

TEST_F(CachedObjectStore, BlobHasPlainHeaderAndEncipheredBody)
{
    open("file");
    store("AGData", 42, "Lesson", "hello-secret");
    const std::string blob = readAll(objectFile("AGData", 42));
    // Neither the value nor its name may be readable in the stored bytes.
    EXPECT_EQ(blob.find("hello-secret"), std::string::npos);
    EXPECT_EQ(blob.find("Lesson"), std::string::npos);
    // Reads the blob without the store's own code. Four one-byte numbers stand in the clear; the
    // rest is deciphered with the MD5 of the pass phrase as key. The body holds a count, then for
    // each entry a name, a type byte of 6 and a text, and after them the counted list of changed
    // names. The script takes one-byte numbers only, so values and lengths must stay below 0xFE.
    const std::string script = "import hashlib, sys\n"
                               "sys.path.insert(0, sys.argv[1])\n"
                               "import legacycipher\n"
                               "data = open(sys.argv[2], 'rb').read()\n"
                               "pos = 0\n"
                               "def cu(b):\n"
                               "    global pos\n"
                               "    v = b[pos]; pos += 1\n"
                               "    assert v < 0xFE\n"
                               "    return v\n"
                               "def text(b):\n"
                               "    global pos\n"
                               "    n = cu(b); s = b[pos:pos + n]; pos += n\n"
                               "    return s.decode()\n"
                               "header = [cu(data) for _ in range(4)]\n"
                               "body = legacycipher.decrypt(hashlib.md5(sys.argv[3].encode()).digest(), data[pos:])\n"
                               "pos = 0\n"
                               "entries = []\n"
                               "for _ in range(cu(body)):\n"
                               "    name = text(body)\n"
                               "    assert body[pos] == 6; pos += 1\n"
                               "    entries.append(name + '=' + text(body))\n"
                               "changed = [text(body) for _ in range(cu(body))]\n"
                               "assert pos == len(body)\n"
                               "print(' '.join(map(str, header)), ','.join(entries), ','.join(changed))\n";
    // The header of user 42 after one local change is 42 0 1 0. The default pass phrase fits
    // because open configures none.
    EXPECT_EQ(runPython(script, {std::string(TW_TEST_SOURCE_DIR) + "/../peers", objectFile("AGData", 42),
                                 ACachedObjectProxy::kDefaultPassPhrase}),
              "42 0 1 0 Lesson=hello-secret Lesson\n");
}

TEST_F(CachedObjectStore, DamagedCopiesAreDeletedAndStartEmpty)
{
    enum Damage { OtherUser, Body };
    for (const std::string& backend : kBackends) {
        for (Damage damage : {OtherUser, Body}) {
            SCOPED_TRACE(backend + (damage == OtherUser ? " header of another user" : " damaged body"));
            // The enum value is part of the folder name (file0, file1, sqlite0, sqlite1), so each
            // combination starts with an undamaged store.
            open(backend, backend + std::to_string(damage));
            store("AGData", 7, "Lesson", "one");
            // Both blobs are well formed and carry version numbers 3, 1 and 0. In the first case
            // the header names user 9 although the copy lies under user 7.
            std::string blob = writeCachedObjectBlob(CachedObjectVersion{damage == OtherUser ? 9u : 7u, 3, 1, 0},
                                                     VDictionary({{"Lesson", IVariant("x")}}), {"Lesson"});
            // A byte of the cipher's salt, after the header's four one-byte numbers: the key
            // check fails. (A byte of the last block may decipher to valid padding once in
            // 256, and the format has no MAC to tell.)
            if (damage == Body)
                blob[4] ^= 0x5A;
            {
                // Written through the back-end itself, as a foreign copy would lie there.
                CachedObjectProxy writer(owner(7), "AGData");
                writer.getData(7, true);
                if (backend == "file") {
                    std::ofstream(objectFile("AGData", 7), std::ios::binary | std::ios::trunc) << blob;
                } else {
                    const std::string db = m_base + "/cache/cachedobject.db";
                    std::ofstream(m_dir + "/blob.bin", std::ios::binary) << blob;
                    // No where clause is needed, as store wrote the table's only row.
                    sh("sqlite3 " + db + " \"update cached_objects set data = readfile('" + m_dir + "/blob.bin')\"");
                }
            }
            LogCapture log;
            CachedObjectProxy proxy(owner(7), "AGData");
            EXPECT_TRUE(proxy.getData(7, true)->empty());
            EXPECT_TRUE(proxy.changedKeys().empty());
            EXPECT_TRUE(log->contains("Removing cached AGData object for user 7"));
            // A header naming another user is rejected as such. With the damaged body the header
            // passes and the failure comes later, so this message must be absent.
            EXPECT_EQ(log->contains("Corrupt header"), damage == OtherUser);
            if (damage == Body) {
                // The header was read before the body failed, so the key keeps 3, 1 and 0 although
                // the data is empty.
                EXPECT_EQ(proxy.key(), (CachedObjectVersion{7, 3, 1, 0}));
            }
            // The bad copy must also be gone from the back-end, or each later load would meet it
            // again.
            if (backend == "file") {
                EXPECT_FALSE(fs::exists(objectFile("AGData", 7)));
            } else {
                EXPECT_EQ(sh("sqlite3 " + m_base + "/cache/cachedobject.db \"select count(*) from cached_objects\""),
                          "0\n");
            }
        }
    }
}

TEST_F(CachedObjectStore, TypesThatAreNotPlainNamesAreRefused)
{
    open("file");
    const std::vector<std::string> before = listBelow(m_base);
    // The string with the zero byte is built with its length of 3; as a plain literal it would end
    // after the first letter and be a valid name.
    const std::vector<std::string> types = {"", ".", "..", "../escape", "a/b", "a\\b", std::string("a\0b", 3), "/abs"};
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        try {
            CachedObjectProxy proxy(owner(7), TWString(type));
            ADD_FAILURE() << "accepted";
        } catch (const IException& e) {
            // The constructor itself throws, so no proxy exists for such a type and, as the
            // listings show, no file or folder is made.
            EXPECT_EQ(e.code(), 3);
        }
        EXPECT_FALSE(isPlainObjectType(TWString(type)));
    }
    EXPECT_EQ(listBelow(m_base), before);
    EXPECT_TRUE(isPlainObjectType("AGData"));
}

TEST_F(CachedObjectStore, UnwritableJournalUnderTheDestructorIsLogged)
{
    open("file");
    // A folder where the journal should be: it cannot be opened as a file, even by root.
    fs::create_directories(cco() + "/cop.log");
    LogCapture log;
    {
        // There is no explicit persist: leaving the block makes the destructor write the change.
        // An exception leaving a destructor would end the process, so the journal failure may only
        // be logged.
        CachedObjectProxy proxy(owner(7), "AGData");
        proxy.getData(7, true);
        proxy.setData(7, "Lesson", IVariant("kept"));
    }
    EXPECT_TRUE(log->contains("Cannot open the journal"));
    CachedObjectProxy reader(owner(7), "AGData");
    // The object's copy is kept although its journal record could not be written.
    EXPECT_EQ((*reader.getData(7, true))["Lesson"].toString(), "kept");
    EXPECT_EQ(reader.key().changes, 1u);
}

TEST_F(CachedObjectStore, VersionOrderIgnoresWho)
{
    // The fourth number decides first, then the second, then the third. So {1, 5, 9, 0} is older
    // than {1, 0, 0, 1}, and even 0xFFFFFFFF in second place loses to a higher fourth number. The
    // first pair differs in the user only, so neither is older.
    const std::vector<std::tuple<CachedObjectVersion, CachedObjectVersion, bool>> cases = {
        {{1, 0, 0, 0}, {2, 0, 0, 0}, false}, {{1, 5, 9, 0}, {1, 0, 0, 1}, true}, {{1, 1, 9, 1}, {1, 2, 0, 1}, true},
        {{1, 2, 1, 1}, {1, 2, 2, 1}, true},  {{1, 2, 2, 1}, {1, 2, 1, 1}, false}, {{1, 0xFFFFFFFF, 0, 0}, {1, 1, 0, 1}, true}};
    for (const auto& [a, b, older] : cases) {
        SCOPED_TRACE(std::string(versionText(a)) + " < " + std::string(versionText(b)));
        EXPECT_EQ(isOlder(a, b), older);
    }
    // The text puts the fourth number first, then the second and third, which is the order of
    // comparison; the user is left out.
    EXPECT_EQ(versionText(CachedObjectVersion{7, 2, 3, 1}), "1.2.3");
}

} // namespace

namespace {

// A process of its own, whose first proxy meets a store nobody initialised.
TEST(CachedObjectStoreChild, DISABLED_LateInitialization)
{
    const char* base = std::getenv("TW_CHILD_BASE");
    ASSERT_NE(base, nullptr);
    // Offline, so the change stays in the journal for the parent to count. The former query is put
    // back when the test ends.
    const ScopedInstall<NetApp::OnlineQuery> offline(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return false; }));
    IAdmin::initialize(TWString(base));
    LogCapture log;
    // Late initialization can be seen only in a process where no store has been opened, hence the
    // separate process.
    ASSERT_FALSE(ACachedObjectProxy::isInitialized());
    {
        CachedObjectProxy proxy(NumberedName{7, "IUser"}, "AGData");
        proxy.getData(7, true);
        proxy.setData(7, "Lesson", IVariant("late"));
    }
    EXPECT_TRUE(log->contains("Late Initialization"));
    EXPECT_TRUE(ACachedObjectProxy::isInitialized());
    // Closes the store while the offline query is still installed, and before the admin object it
    // was set up with.
    ACachedObjectProxy::deinitialize();
    IAdmin::deinitialize();
}

TEST_F(CachedObjectStore, FirstProxyInitialisesLateWithDefaults)
{
    char self[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one keep the path a
    // valid string.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Disabled tests run only with the extra flag. The child's output is not looked at; what it
    // left on disk is judged below.
    sh("TW_CHILD_BASE=" + shellQuote(m_dir) + " " + shellQuote(self) +
       " --gtest_filter=CachedObjectStoreChild.DISABLED_LateInitialization --gtest_also_run_disabled_tests");
    // The default back-end is SQLite.
    EXPECT_EQ(sh("sqlite3 " + m_dir + "/cache/cachedobject.db \"select type, name from cached_objects\""),
              "AGData|00000007\n");
    // open is not called in this test, so the child's base is the test folder itself. The one
    // record shows that the late store journals like any other.
    EXPECT_EQ(journal(m_dir + "/cache/cco/cop.log").size(), 1u);
}

} // namespace
