/*
 * Drives an enciphered settings file through real files in a temporary folder and checks both what
 * the object reports and which bytes lie on disk. The usual path is to write sample values through
 * one object and open a second one on the same path, so that what is read must have come from the
 * file. A helper built directly on Crypto++ crosses the format in both directions, and the stream
 * form of the sections makes two contents comparable byte by byte. The failure tests put other
 * bytes at the path and expect an empty, unchanged object and a file left as it was.
 */
#include "foundation/EncipheredConfigFile.h"
#include "foundation/MemStorage.h"

#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TW;
using TWTest::readAll;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

// Raw bytes, a NUL among them.
const std::string kPassphrase("login\0cache key", 15);
// Names and values from fill() that may show up neither in the stored file nor in a log line.
// Sensitive text added to the sample belongs here too, or the searches will not look for it.
const char* const kSecrets[] = {"alice", "hunter2-very-secret", "bob", "users", "token-5f1d2"};

// Mixes strings, a number, a boolean and a section with an empty name, so a round trip has to keep
// types as well as text. Nothing is saved here: the caller decides whether save() or the
// destructor writes the file.
void fill(AConfigFile& config)
{
    config.setValue("users", "alice", "hunter2-very-secret");
    config.setValue("users", "bob", "token-5f1d2");
    config.setValue("users", "count", 2);
    config.setValue("", "lastUser", "alice");
    config.setValue("flags", "remember", true);
}

// The stream form of the sections, as the file holds it before enciphering.
std::string streamForm(const SectionMap& sections)
{
    MemStorage plain(true);
    plain << sections;
    return plain.buffer();
}

// Works in either direction without the class under test, so an error shared by its reader and
// writer cannot hide. With a wrong passphrase the decryptor throws, which fails the calling test.
std::string libraryCipher(const std::string& plain, const std::string& passphrase, bool encrypt)
{
    // The length travels as a separate count because the sample passphrase has a NUL as its sixth
    // byte, where a C string would end.
    const auto* key = reinterpret_cast<const CryptoPP::byte*>(passphrase.data());
    std::string out;
    // The true argument pumps the whole input at construction, so out is complete as soon as the
    // statement ends. The source owns the filter and the filter owns its sink, which is why
    // nothing is deleted here.
    if (encrypt)
        CryptoPP::StringSource(plain, true,
                               new CryptoPP::LegacyEncryptor(key, passphrase.size(), new CryptoPP::StringSink(out)));
    else
        CryptoPP::StringSource(plain, true,
                               new CryptoPP::LegacyDecryptor(key, passphrase.size(), new CryptoPP::StringSink(out)));
    return out;
}

// Looks at the file with an outside program: -a reads binary data as text, -F takes the text
// literally and -q leaves just the exit status. A file that cannot be read also gives false, so
// callers create it first.
bool grepFinds(const std::string& path, const std::string& text)
{
    int status = 0;
    TWTest::runCommand("grep -a -q -F " + TWTest::shellQuote(text) + " " + TWTest::shellQuote(path), &status);
    return status == 0;
}

class EncipheredConfigFileTest : public ::testing::Test {
protected:
    // A file written through the class with the sample content.
    std::string writeSample()
    {
        EncipheredConfigFile config(path, kPassphrase, true);
        fill(config);
        EXPECT_TRUE(config.save());
        // Read while config still lives. save() has cleared the changed flag, so the destructor
        // that follows has nothing to write and the returned bytes stay those on disk.
        return readAll(path);
    }

    // Has to be declared before path, since members are initialised in order of declaration and
    // path is made from it.
    TempFolder tmp;
    const std::string path = tmp / "login.xcf";
};

} // namespace

// Follows loaded() and changed() through their states: empty and not loaded at first, changed
// after fill(), loaded and unchanged after save().
TEST_F(EncipheredConfigFileTest, RoundTripKeepsSectionsAndTypes)
{
    TWTest::LogCapture log;
    SectionMap written;
    {
        EncipheredConfigFile config(path, kPassphrase, true);
        EXPECT_FALSE(config.loaded()); // no file yet
        EXPECT_TRUE(config.sectionsCopy().empty());
        fill(config);
        EXPECT_TRUE(config.changed());
        ASSERT_TRUE(config.save());
        EXPECT_TRUE(config.loaded());
        EXPECT_FALSE(config.changed());
        written = config.sectionsCopy();
    }
    EncipheredConfigFile again(path, kPassphrase, false);
    EXPECT_TRUE(again.loaded());
    EXPECT_FALSE(again.changed());
    // One comparison covers sections, keys and values. The getValue() checks then ask for the
    // types outright: "count" must come back as an integer and not as the text "2".
    EXPECT_EQ(streamForm(again.sectionsCopy()), streamForm(written));
    EXPECT_EQ(again.getValue("users", "count").type(), IVariant::TInt);
    EXPECT_EQ(again.getValue("users", "count").toInt(), 2);
    EXPECT_EQ(again.getValue("flags", "remember").type(), IVariant::TBool);
    EXPECT_EQ(again.getValue("", "lastUser").toString(), "alice");
    EXPECT_EQ(again.path(), path);
    // The capture began before the first object was made, so this covers the messages of writing
    // as well as of reading.
    for (const char* secret : kSecrets)
        EXPECT_FALSE(log->contains(secret)) << secret;
}

TEST_F(EncipheredConfigFileTest, TheFileHoldsOnlyCiphertextForItsOwner)
{
    const std::string stored = writeSample();
    for (const char* secret : kSecrets)
        EXPECT_FALSE(grepFinds(path, secret)) << secret;
    namespace fs = std::filesystem;
    // Tests for equality: mode 0600, with no bit for the group or others and no execute bit.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The library's own decryptor gives the stream form of the sections.
    EncipheredConfigFile config(path, kPassphrase, false);
    const std::string plain = streamForm(config.sectionsCopy());
    // One side went through the class and the other through the library alone. Being equal, they
    // show that the class puts no header or trailer of its own around the ciphertext.
    EXPECT_EQ(libraryCipher(stored, kPassphrase, false), plain);
    // No stretch of the plain form is kept beside the ciphertext (a stretch long enough
    // that random bytes do not make it by chance).
    for (std::size_t at = 0; at + 12 <= plain.size(); at += 6)
        EXPECT_EQ(stored.find(plain.substr(at, 12)), std::string::npos) << at;
}

TEST_F(EncipheredConfigFileTest, ReadsAFileEncipheredByTheLibrary)
{
    SectionMap sections;
    sections["profile"] = makeCounted<VDictionary>(VDictionary{{"name", "carol"}, {"age", 41}});
    // A section without values has to survive the reading too; the comparison at the end would
    // show it missing.
    sections["empty"] = makeCounted<VDictionary>();
    writeAll(path, libraryCipher(streamForm(sections), kPassphrase, true));
    // Its owner's alone, as every such file must be to be read.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EncipheredConfigFile config(path, kPassphrase, false);
    EXPECT_TRUE(config.loaded());
    EXPECT_EQ(streamForm(config.sectionsCopy()), streamForm(sections));
}

TEST_F(EncipheredConfigFileTest, WrongPassPhraseGivesEmptyAndNotLoaded)
{
    const std::string stored = writeSample();
    TWTest::LogCapture log;
    // An empty key, the part before the NUL, the right key with a byte added, and one that differs
    // in the last letter. "login" would open the file if the passphrase were cut at its NUL.
    for (const std::string& wrong : {std::string(), std::string("login"), kPassphrase + "!",
                                     std::string("login\0cache kez", 15)}) {
        {
            // Writable on purpose: the destructor runs before the bytes are compared, so a failed
            // read that ended in saving the empty content would be caught.
            EncipheredConfigFile config(path, wrong, true);
            EXPECT_FALSE(config.loaded());
            EXPECT_TRUE(config.sectionsCopy().empty());
            EXPECT_FALSE(config.changed());
        }
        EXPECT_EQ(readAll(path), stored) << "the unreadable file is left alone";
    }
    EXPECT_TRUE(log->contains("Cannot decipher " + path));

    // A reload under another key drops what was loaded before.
    EncipheredConfigFile loaded(path, kPassphrase, false);
    ASSERT_TRUE(loaded.loaded());
    {
        // Makes a file that is valid under its own key. It is saved by the destructor at the end
        // of the block, so the copy made afterwards is complete.
        EncipheredConfigFile other(tmp / "other.xcf", "another key", true);
        fill(other);
    }
    std::filesystem::copy_file(tmp / "other.xcf", path, std::filesystem::copy_options::overwrite_existing);
    // A file that is present but cannot be deciphered empties the object, whereas a missing one
    // leaves the content alone, as MissingFileLeavesTheContentAsItWas shows.
    loaded.reload();
    EXPECT_FALSE(loaded.loaded());
    EXPECT_TRUE(loaded.sectionsCopy().empty());
}

TEST_F(EncipheredConfigFileTest, DamagedFilesGiveEmptyAndNotLoaded)
{
    const std::string stored = writeSample();
    // Sets the cut points of the cases. "half" is n / 16 * 8, which stays on a block edge: n = 72
    // gives 4 * 8 = 32.
    const std::size_t n = stored.size();
    ASSERT_GE(n, 48u);
    ASSERT_EQ(n % 8, 0u); // salt, key check and whole cipher blocks

    // Works on a copy, so each case differs from the stored file in one byte. XOR with a mask that
    // is not zero is sure to change that byte, whatever it held.
    auto flipped = [&](std::size_t at, char bits) {
        std::string s = stored;
        s[at] = static_cast<char>(s[at] ^ bits);
        return s;
    };
    // Byte n - 9 ends the block before the last. In CBC chaining a bit flipped there flips the
    // same bit in the last plain byte of the following block, which is padding: a count of 1 to 8
    // becomes 129 to 136, which no 8-byte block can have.
    const struct {
        std::string what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte", stored.substr(0, 1)},
        {"salt only", stored.substr(0, 8)},
        {"partial key check", stored.substr(0, 15)},
        {"salt and key check", stored.substr(0, 16)},
        {"one block", stored.substr(0, 24)},
        {"half", stored.substr(0, n / 16 * 8)},
        {"last block missing", stored.substr(0, n - 8)},
        {"last byte missing", stored.substr(0, n - 1)},
        {"salt changed", flipped(3, 0x01)},
        {"key check changed", flipped(12, 0x40)},
        // Flips the padding of the last block.
        {"block before the last changed", flipped(n - 9, static_cast<char>(0x80))},
        {"one byte appended", stored + "x"},
        {"one block appended", stored + std::string(8, '\0')},
        {"INI text", "[ users ]\n\talice\t= x\n"},
        {"junk", std::string(64, '\xA5')},
    };
    TWTest::LogCapture log;
    for (const auto& c : cases) {
        writeAll(path, c.bytes);
        {
            EncipheredConfigFile config(path, kPassphrase, true);
            EXPECT_FALSE(config.loaded()) << c.what;
            EXPECT_TRUE(config.sectionsCopy().empty()) << c.what;
            // A true here would let the destructor of this writable object put its empty content
            // over the file.
            EXPECT_FALSE(config.changed()) << c.what;
        }
        EXPECT_EQ(readAll(path), c.bytes) << c.what << ": left alone";
    }
    // The INI case holds "users" and "alice" in the clear, so a message that quoted the unreadable
    // bytes would be found here.
    for (const char* secret : kSecrets)
        EXPECT_FALSE(log->contains(secret)) << secret;
}

// The format has no checksum: a changed byte inside the data may still decipher.
// Whatever happens, no crash, and a file that fails gives nothing.
TEST_F(EncipheredConfigFileTest, ChangedDataBytesNeverLeaveAHalfRead)
{
    const std::string stored = writeSample();
    // Starts behind the 16 bytes of salt and key check and flips the lowest, then the highest bit
    // of each byte that follows.
    for (std::size_t at = 16; at < stored.size(); ++at) {
        for (const char bits : {'\x01', '\x80'}) {
            std::string damaged = stored;
            damaged[at] = static_cast<char>(damaged[at] ^ bits);
            writeAll(path, damaged);
            EncipheredConfigFile config(path, kPassphrase, false);
            // A read that succeeds may give altered values, so nothing is asked of it. A failed
            // one must not keep the sections read before the damage was met.
            if (!config.loaded()) {
                EXPECT_TRUE(config.sectionsCopy().empty()) << "byte " << at;
            }
        }
    }
}

TEST_F(EncipheredConfigFileTest, DestructorSavesWhenChangedAndWritable)
{
    {
        EncipheredConfigFile config(path, kPassphrase, true);
        fill(config);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    for (const char* secret : kSecrets)
        EXPECT_FALSE(grepFinds(path, secret)) << secret;
    {
        EncipheredConfigFile config(path, kPassphrase, true);
        EXPECT_TRUE(config.loaded());
        EXPECT_EQ(config.getValue("users", "alice").toString(), "hunter2-very-secret");
        // Changes a key that came from the file and does not call save(), so the new value can
        // reach the disk through the destructor alone.
        config.setValue("users", "alice", "changed-value");
    }
    {
        EncipheredConfigFile config(path, kPassphrase, false);
        EXPECT_EQ(config.getValue("users", "alice").toString(), "changed-value");
        // Alters just the copy in memory. The object opened last shows that neither save() nor the
        // destructor wrote it.
        config.setValue("users", "alice", "not written");
        EXPECT_TRUE(config.save()); // read-only: nothing to do
    }
    EncipheredConfigFile config(path, kPassphrase, false);
    EXPECT_EQ(config.getValue("users", "alice").toString(), "changed-value");
}

TEST_F(EncipheredConfigFileTest, FileThatCannotBeCreatedKeepsChanged)
{
    // Missing parent folders stop the file from being created for root as well, which a permission
    // bit would not.
    const std::string unreachable = tmp / "missing/folder/login.xcf";
    TWTest::LogCapture log;
    {
        EncipheredConfigFile config(unreachable, kPassphrase, true);
        fill(config);
        EXPECT_FALSE(config.save());
        // The flag must outlast the failed save, so that the object still knows of unsaved content
        // when it goes. That is why the message about lost changes is looked for after the block.
        EXPECT_TRUE(config.changed());
        EXPECT_FALSE(config.loaded());
    }
    EXPECT_TRUE(log->contains("Changes to " + unreachable + " are lost"));
    EXPECT_FALSE(std::filesystem::exists(unreachable));
    for (const char* secret : kSecrets)
        EXPECT_FALSE(log->contains(secret)) << secret;
}

TEST_F(EncipheredConfigFileTest, MissingFileLeavesTheContentAsItWas)
{
    writeSample();
    EncipheredConfigFile config(path, kPassphrase, false);
    ASSERT_TRUE(config.loaded());
    std::filesystem::remove(path);
    // Nothing to read is not the same as an empty file: the object keeps its values and its loaded
    // state.
    config.reload();
    EXPECT_TRUE(config.loaded());
    EXPECT_EQ(config.getValue("users", "bob").toString(), "token-5f1d2");
}
