/*
 * Checks the streams that pass bytes through a filter on their way to or from another stream:
 * plain, gzip and passphrase cipher layers, plus a stream that only computes a CRC. Most tests
 * write sample data through a layer into memory, let that layer go out of scope so its ending
 * reaches the inner stream, then read the bytes back through a fresh layer. Error tests rely on
 * three codes: 0x1C00 for reading past the end, 0x1C01 for seeking, and 0x1C02 for filter errors
 * and foreign exceptions. The interop tests and the CRC test also run gzip, gunzip and python3
 * through the shell, so these tools must be installed.
 */
#include "foundation/CRCStorage.h"
#include "foundation/FileStorage.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/XStorage.h"

#include "support/Python.h"
#include "support/TempDir.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace TW;
using TWTest::thrownBy;

namespace {

// Bytes that compress somewhat, like real content: words with a counter.
std::string sampleText(std::size_t size)
{
    std::string out;
    // The unsigned product wraps modulo 2^32, which is well defined, so each call with the same
    // size gives the same text. Tests depend on this when they call it again to get the expected
    // value.
    for (unsigned i = 0; out.size() < size; ++i)
        out += "line " + std::to_string(i * 2654435761u % 100003) + " of the sample\n";
    // The loop stops at or beyond the size, so the last line is usually cut in the middle to give
    // exactly the requested length.
    out.resize(size);
    return out;
}

std::string gzipped(const std::string& data, int level = GzipStorage::DefaultLevel)
{
    MemStorage out(true);
    {
        // The inner block destroys gz before the buffer is read. Its destructor writes what is
        // still held back and the gzip trailer; without the block the returned member would be
        // incomplete.
        GzipStorage gz(&out, level);
        gz.write(data.data(), data.size());
    }
    return out.buffer();
}

// The whole transformed content of a reading stream.
std::string readAll(XStorage& x)
{
    // Takes a fresh stream: size() counts the whole content, including bytes already consumed, so
    // after an earlier read this length would run past the end and throw.
    std::string out(static_cast<std::size_t>(x.size()), '\0');
    x.read(out.data(), out.size());
    return out;
}

const SectionMap& sampleSections()
{
    // Built once on first use and shared by all callers, which get a const reference, so what one
    // test writes equals what another compares with.
    static const SectionMap sections = [] {
        SectionMap m;
        m["Login"] = makeCounted<VDictionary>(VDictionary::Entries{{"user", "ann"}, {"count", 3}});
        m["Cache"] = makeCounted<VDictionary>(VDictionary::Entries{{"blob", Blob(5000, 7)}});
        return m;
    }();
    return sections;
}

std::string enciphered(const std::string& passphrase, bool withMac)
{
    MemStorage out(true);
    {
        XStorage x(&out, makePassphraseCipher(passphrase, true, withMac));
        // The cipher holds back its last bytes until it is closed, so the buffer may be read only
        // after the block has destroyed x.
        x << sampleSections();
    }
    return out.buffer();
}

// A stream over a byte string that records its largest single read and can be made to
// throw something that is not an IException.
class ProbeStorage : public MemStorage {
public:
    ProbeStorage(const std::string& bytes, bool writing) : MemStorage(bytes, writing) {}
    std::size_t read(void* data, std::size_t n) override
    {
        // Recorded before the failure check, so the size of a refused read counts too.
        largest = std::max(largest, n);
        if (failWith)
            throw std::runtime_error(failWith);
        return MemStorage::read(data, n);
    }
    std::size_t write(const void* data, std::size_t n) override
    {
        if (failWith)
            throw std::runtime_error(failWith);
        return MemStorage::write(data, n);
    }

    std::size_t largest = 0;
    // While null, the class behaves as a plain MemStorage. Once set, each read and write throws
    // until it is cleared. Only the pointer is kept, so the text must outlive its use, as string
    // literals do.
    const char* failWith = nullptr;
};

using GzipInterop = TWTest::TempDir;
using CRCStorageTest = TWTest::TempDir;

} // namespace

TEST(XStorage, EmptyInnerStreamIsFinishedAtOnce)
{
    MemStorage empty(std::string(), false);
    XStorage x(&empty, nullptr);
    EXPECT_TRUE(x.finished());
    EXPECT_EQ(x.size(), 0u);
    char c;
    // Reading from an empty stream is an error with its own code, not a short count.
    IException e = thrownBy([&] { x.read(&c, 1); });
    EXPECT_EQ(e.code(), 0x1C00);
    EXPECT_EQ(e.message(), "XStorage::Read() past eof");

    MemStorage emptyGzip(std::string(), false);
    GzipStorage gz(&emptyGzip);
    EXPECT_EQ(thrownBy([&] { gz.readByte(); }).message(), "XStorage::Read() past eof");
}

TEST(XStorage, PlainQueuePassesBytesUnchanged)
{
    MemStorage inner(true);
    {
        XStorage x(&inner, nullptr);
        EXPECT_TRUE(x.isWriting());
        EXPECT_TRUE(x.compact());
        EXPECT_FALSE(x.canSeek());
        x << TWString("abc") << IVariant(300);
        // Eight bytes: the length 3 and three letters make four, and the integer takes four more,
        // ending in 2c 01. That is 300 with the low byte first, 0x012c.
        EXPECT_EQ(x.position(), 8u);
        EXPECT_EQ(x.size(), inner.size());
        IException e = thrownBy([&] { x.seek(0, SeekOrigin::Begin); });
        EXPECT_EQ(e.code(), 0x1C01);
        EXPECT_EQ(e.message(), "XStorage::Seek() not implemented");
    }
    EXPECT_EQ(TWTest::hexOf(inner.buffer()), "03616263047e2c01");

    MemStorage in(inner.buffer(), false);
    XStorage x(&in, nullptr);
    EXPECT_FALSE(x.isWriting());
    // Read(2) makes sure that bytes are at hand and returns how many there are, which can exceed
    // the request. It consumes nothing: the extraction below still starts at the first byte.
    EXPECT_EQ(x.Read(2), 8u) << "everything the first chunk brought";
    TWString s;
    IVariant v;
    x >> s >> v;
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(v.toInt(), 300);
    EXPECT_EQ(x.position(), 8u);
    EXPECT_EQ(thrownBy([&] { x.readByte(); }).code(), 0x1C00);
}

TEST(XStorage, ChunksBetweenFilterAndInnerStream)
{
    const std::string data = sampleText(100000);
    ProbeStorage in(data, false);
    XStorage x(&in, nullptr);
    std::string first(10, '\0');
    x.read(first.data(), first.size());
    // This must be checked before size() is called, because size() on a reading stream pulls in
    // all the rest, as the last expectation shows.
    EXPECT_EQ(in.position(), XStorage::Chunk) << "only one chunk taken for a small read";
    EXPECT_EQ(x.size(), data.size());
    // Even when size() drains the inner stream, no single read asks for more than one chunk, which
    // bounds the request however long the content is.
    EXPECT_EQ(in.largest, XStorage::Chunk);
    EXPECT_EQ(in.position(), data.size());
}

TEST(XStorage, FailuresBecomeIExceptions)
{
    TWTest::LogCapture log("Util", 0x1FF, LogFormat::Class | LogFormat::Method | LogFormat::SourceLine);

    ProbeStorage reading(sampleText(100), false);
    reading.failWith = "disk on fire";
    XStorage x(&reading, nullptr);
    IException e = thrownBy([&] { x.readByte(); });
    EXPECT_EQ(e.code(), 0x1C02);
    EXPECT_EQ(e.message(), "Unknown exception from XStorage::Read(len)");
    // The numbers in parentheses are line numbers in the source of XStorage, so moving code there
    // changes the expected text here. The same holds for the other log checks.
    EXPECT_TRUE(log->contains("XStorage (161): From (XStorage::Read): Caught IException: code(0x1c02), message: "
                              "'Unknown exception from XStorage::Read(len)'"));
    // A second entry for the same failure: the exception is logged once where it is converted and
    // again as it leaves the outer read.
    EXPECT_TRUE(log->contains("XStorage (193): From (XStorage::Read): Caught IException: code(0x1c02)"));

    ProbeStorage writing(std::string(), true);
    writing.failWith = "disk full";
    // Held by pointer so that the destructor runs at a chosen point, while the inner stream is
    // alive and still set to fail.
    auto w = std::make_unique<XStorage>(&writing, nullptr);
    e = thrownBy([&] { w->writeByte('x'); });
    EXPECT_EQ(e.message(), "Unknown exception from XStorage::flush");
    EXPECT_TRUE(log->contains("XStorage (357): From (XStorage::flush): Caught IException"));
    EXPECT_TRUE(log->contains("XStorage (228): From (XStorage::Write): Caught IException"));
    w.reset(); // the destructor's close does not throw

    // An IException of the inner stream passes through as it is.
    class Lying : public MemStorage {
    public:
        using MemStorage::MemStorage;
        // Claims 10 bytes while holding 3. The XStorage goes by this size and asks for too much,
        // so MemStorage fails with its own code 1, which must not be replaced by 0x1C02.
        std::uint64_t size() override { return 10; }
    } lying(std::string("abc"), false);
    XStorage overLying(&lying, nullptr);
    e = thrownBy([&] { overLying.readByte(); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "MemStorage::Read past end");
    EXPECT_TRUE(log->contains("XStorage (150): From (XStorage::Read): Caught IException: code(0x1), message: "
                              "'MemStorage::Read past end'"));
}

TEST(XStorage, CloseWritesTheEndOnce)
{
    MemStorage out(true);
    GzipStorage gz(&out);
    gz << TWString("payload");
    gz.Close();
    const std::string once = out.buffer();
    // A gzip member has a 10-byte header and an 8-byte trailer, so anything above 18 bytes shows
    // that a compressed body is there as well.
    ASSERT_GT(once.size(), 18u);
    // Closing again must add no second trailer. The destructor closes too, so this also covers an
    // explicit Close followed by destruction.
    gz.Close();
    EXPECT_EQ(out.buffer(), once);
    EXPECT_TRUE(gz.finished());
}

TEST(GzipStorage, RoundTripOfStoredValues)
{
    MemStorage out(true);
    {
        GzipStorage gz(&out);
        gz << sampleSections() << IVariant(sampleText(50000));
        EXPECT_EQ(gz.size(), out.size()) << "writing: the inner size";
    }
    ASSERT_GE(out.size(), 10u);
    // The gzip magic bytes 1f 8b, followed by 08 for the deflate method.
    EXPECT_EQ(TWTest::hexOf(out.buffer().substr(0, 3)), "1f8b08");
    EXPECT_LT(out.size(), 50000u);

    MemStorage in(out.buffer(), false);
    GzipStorage gz(&in);
    SectionMap sections;
    IVariant text;
    gz >> sections >> text;
    EXPECT_EQ(sections.size(), 2u);
    EXPECT_EQ((*sections["Login"])["user"].toString(), "ann");
    EXPECT_EQ((*sections["Cache"])["blob"].toBlobRef(), Blob(5000, 7));
    EXPECT_EQ(text.toStringRef(), sampleText(50000));
    EXPECT_EQ(thrownBy([&] { gz.readByte(); }).message(), "XStorage::Read() past eof");
}

TEST(GzipStorage, SizeOfAReadingStreamIsTheWholeContent)
{
    const std::string data = sampleText(123457);
    MemStorage in(gzipped(data), false);
    GzipStorage gz(&in);
    EXPECT_EQ(gz.readByte(), data[0]);
    // size() has to unpack everything to know the answer, yet it must neither move the position
    // nor lose the bytes still to be read, which the next lines confirm.
    EXPECT_EQ(gz.size(), data.size());
    EXPECT_EQ(gz.position(), 1u);
    std::string rest(data.size() - 1, '\0');
    gz.read(rest.data(), rest.size());
    EXPECT_EQ(rest, data.substr(1));
}

TEST(GzipStorage, DamagedMembersThrowTheLibraryText)
{
    const std::string data = sampleText(20000);
    const std::string good = gzipped(data);
    struct Case {
        std::size_t offset; // from the end when negative
        bool fromEnd;
        const char* text;
    };
    // In a gzip trailer the CRC starts 8 bytes from the end and the content length 4 bytes from
    // the end, so each row damages one field and expects the message for that field. Offset 0 hits
    // the magic bytes.
    const Case cases[] = {
        {0, false, "Gunzip: header decoding error"},
        {8, true, "Gunzip: CRC check error"},
        {4, true, "Gunzip: length check error"},
    };
    TWTest::LogCapture log("Util", 0x1FF, LogFormat::Class | LogFormat::Method | LogFormat::SourceLine);
    for (const auto& c : cases) {
        std::string bad = good;
        // XOR with a nonzero value always changes the byte, so no case can leave the data intact
        // by chance.
        bad[c.fromEnd ? bad.size() - c.offset : c.offset] ^= 0x55;
        MemStorage in(bad, false);
        GzipStorage gz(&in);
        IException e = thrownBy([&] { readAll(gz); });
        EXPECT_EQ(e.code(), 0x1C02);
        EXPECT_EQ(e.message(), c.text);
        EXPECT_TRUE(log->contains(std::string("XStorage (145): From (XStorage::Read): Caught CryptoPP exception: ") +
                                  c.text));
    }

    // Damage inside the compressed body: the inflater or the CRC check refuses it.
    for (std::size_t at = 12; at < good.size() - 8; at += 97) {
        std::string bad = good;
        bad[at] ^= 0x5A;
        MemStorage in(bad, false);
        GzipStorage gz(&in);
        IException e = thrownBy([&] { readAll(gz); });
        EXPECT_EQ(e.code(), 0x1C02) << at;
        EXPECT_TRUE(e.message().startsWith("Inflator: ") || e.message().startsWith("HuffmanDecoder: ") ||
                    e.message().startsWith("Gunzip: "))
            << at << ": " << e.message();
    }
}

TEST(GzipStorage, EveryTruncationFails)
{
    const std::string data = sampleText(3000);
    const std::string good = gzipped(data);
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        {
            MemStorage in(good.substr(0, n), false);
            GzipStorage gz(&in);
            std::string out(data.size(), '\0');
            IException e = thrownBy([&] {
                // The result is not needed. The call unpacks to the end of the input, so a cut
                // that falls only in the trailer is noticed before the content is read.
                gz.size();
                gz.read(out.data(), out.size());
            });
            // Both outcomes are valid: the data may simply run out, or the library may reject the
            // cut input.
            if (e.code() == 0x1C00)
                EXPECT_EQ(e.message(), "XStorage::Read() past eof");
            else
                EXPECT_EQ(e.code(), 0x1C02);
        }
        // Reading just the content may succeed when only the trailer is cut, but then
        // it is the content.
        MemStorage in(good.substr(0, n), false);
        GzipStorage gz(&in);
        std::string out(data.size(), '\0');
        try {
            gz.read(out.data(), out.size());
            EXPECT_EQ(out, data);
            // A read can succeed only if at most the 8 trailer bytes are missing. With a shorter
            // input some of the compressed body is gone, and success would mean invented content.
            EXPECT_GE(n, good.size() - 8);
        } catch (const IException& e) {
            EXPECT_TRUE(e.code() == 0x1C00 || e.code() == 0x1C02) << e.toString();
        }
    }
}

TEST(GzipStorage, RefusedLevelIsReported)
{
    TWTest::LogCapture log("Crypto", 0x1FF, LogFormat::Class | LogFormat::Method | LogFormat::SourceLine);
    MemStorage out(true);
    // Level 10 is above the highest deflate level, 9, and is refused in the constructor, so no
    // stream object ever exists. The message is logged under "Crypto", not "Util" as for read
    // errors.
    IException e = thrownBy([&] { GzipStorage gz(&out, 10); });
    EXPECT_EQ(e.code(), 0x1C02);
    EXPECT_TRUE(e.message().find("Deflator") != std::string::npos) << e.message();
    EXPECT_TRUE(log->contains("GzipStorage (46): From (GzipStorage::GzipStorage): Mommy! Caught " + e.message() +
                              " on Gzip"));
}

TEST_F(GzipInterop, MemberWrittenHereIsReadByGunzip)
{
    const std::string data = sampleText(300000);
    {
        FileStorage file(path("out.gz"), true);
        // Declared after the file, so destroyed before it: the trailer goes into a file that is
        // still open, and the file is closed before gunzip reads it.
        GzipStorage gz(&file);
        gz.write(data.data(), data.size());
    }
    EXPECT_EQ(sh("gunzip -c " + TWTest::shellQuote(path("out.gz"))), data);
    // "ok" is printed only if gzip accepts the whole member, including CRC and length.
    EXPECT_EQ(sh("gzip -t " + TWTest::shellQuote(path("out.gz")) + " && echo ok"), "ok\n");
}

TEST_F(GzipInterop, FileWrittenByGzipIsReadHere)
{
    for (const char* level : {"-1", "-9"}) {
        const std::string data = sampleText(250000) + std::string(70000, '\0');
        // Written anew for each level because gzip replaces in.bin with in.bin.gz.
        writeFile("in.bin", data);
        // -f overwrites the archive left by the previous level. -n keeps the file name and time
        // out of the header; the case after the loop leaves it off so that a name is stored.
        sh(std::string("gzip -f -n ") + level + " " + TWTest::shellQuote(path("in.bin")));
        FileStorage file(path("in.bin.gz"), false);
        GzipStorage gz(&file);
        std::string out(data.size(), '\0');
        gz.read(out.data(), out.size());
        EXPECT_EQ(out, data) << level;
        EXPECT_EQ(gz.size(), data.size());
        EXPECT_EQ(thrownBy([&] { gz.readByte(); }).message(), "XStorage::Read() past eof");
    }
    // A name in the header is skipped.
    writeFile("named.txt", "hello\n");
    sh("gzip -f " + TWTest::shellQuote(path("named.txt")));
    FileStorage file(path("named.txt.gz"), false);
    GzipStorage gz(&file);
    EXPECT_EQ(readAll(gz), "hello\n");
}

TEST_F(CRCStorageTest, MatchesZlib)
{
    // The plain inputs, then the stored form of a dictionary with compact integers on
    // and off, as the cached objects fingerprint theirs.
    std::vector<std::string> inputs = {"abc", "", sampleText(100000), std::string("\0\xff\x80", 3)};
    // Runs parallel to inputs: entries 0 to 3 are the plain strings, 4 is the dictionary in
    // compact form and 5 the dictionary without it.
    std::vector<std::uint32_t> crcs;
    for (const std::string& input : inputs) {
        CRCStorage crc(true);
        crc.write(input.data(), input.size());
        EXPECT_EQ(crc.position(), input.size());
        crcs.push_back(crc.crc());
    }
    const VDictionary d{{"key", 70000}, {"name", "n"}};
    for (const bool compact : {true, false}) {
        CRCStorage crc(compact);
        MemStorage copy(true);
        // Both streams must use the same integer form, since copy supplies the very bytes that
        // zlib will later check against the CRC.
        copy.setCompact(compact);
        for (const auto& [key, value] : d) {
            crc << key << value;
            copy << key << value;
        }
        EXPECT_EQ(crc.position(), copy.size());
        // The position counts the bytes written, while the size stays 0.
        EXPECT_EQ(crc.size(), 0u);
        EXPECT_FALSE(crc.canSeek());
        EXPECT_EQ(thrownBy([&] { crc.seek(0, SeekOrigin::Begin); }).message(), "XStorage::Seek() not implemented");
        inputs.push_back(copy.buffer());
        crcs.push_back(crc.crc());
    }
    // Shows that the compact setting really changes the stored bytes; otherwise the two passes
    // would test the same input twice.
    EXPECT_NE(inputs[4], inputs[5]);

    std::string args;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = "in" + std::to_string(i);
        writeFile(name, inputs[i]);
        args += " " + TWTest::shellQuote(path(name.c_str()));
    }
    // Prints one decimal CRC per file in argument order, so line i belongs to inputs[i].
    const std::vector<std::string> expected = TWTest::splitLines(
        sh("python3 -c 'import sys, zlib; [print(zlib.crc32(open(p, \"rb\").read())) for p in sys.argv[1:]]'" + args));
    // Stops the test here if python3 failed or printed too little, because the loop below would
    // index past the end of expected.
    ASSERT_EQ(expected.size(), crcs.size());
    for (std::size_t i = 0; i < crcs.size(); ++i)
        EXPECT_EQ(std::to_string(crcs[i]), expected[i]) << i;
    EXPECT_EQ(crcs[0], 0x352441C2u) << "the check value of abc";
}

TEST(PassphraseCipher, RoundTrip)
{
    for (const bool withMac : {false, true}) {
        // The length 17 is given because the literal contains a zero byte; without it the string
        // would end after "sixteen raw". The passphrase must be used with all its bytes.
        const std::string passphrase("sixteen raw\0bytes", 17);
        const std::string stored = enciphered(passphrase, withMac);
        MemStorage plain(true);
        plain << sampleSections();
        EXPECT_EQ(stored.find("ann"), std::string::npos);

        MemStorage in(stored, false);
        XStorage x(&in, makePassphraseCipher(passphrase, false, withMac));
        SectionMap back;
        x >> back;
        // Both sides are compared in stored form, which compares the contents of the dictionaries
        // rather than the pointers held in the map.
        MemStorage again(true);
        again << back;
        EXPECT_EQ(again.buffer(), plain.buffer());
        EXPECT_EQ(thrownBy([&] { x.readByte(); }).code(), 0x1C00);

        // The library's own decryptor reads the same bytes.
        std::string direct;
        // The source pumps all its input in the constructor and owns the filter chain passed with
        // new, so direct is complete after the statement and nothing needs deleting.
        if (withMac)
            CryptoPP::StringSource(stored, true,
                                   new CryptoPP::LegacyDecryptorWithMAC(
                                       reinterpret_cast<const CryptoPP::byte*>(passphrase.data()), passphrase.size(),
                                       new CryptoPP::StringSink(direct)));
        else
            CryptoPP::StringSource(stored, true,
                                   new CryptoPP::LegacyDecryptor(reinterpret_cast<const CryptoPP::byte*>(
                                                                     passphrase.data()),
                                                                 passphrase.size(), new CryptoPP::StringSink(direct)));
        EXPECT_EQ(direct, plain.buffer());
    }
}

TEST(PassphraseCipher, WrongPassphraseThrows)
{
    const std::string right("sixteen raw\0bytes", 17);
    for (const bool withMac : {false, true}) {
        const std::string stored = enciphered(right, withMac);
        // Near misses of the right passphrase: empty, cut at the zero byte, different only in the
        // last byte after it, and one character longer. Stopping at the zero byte would let the
        // second and third through.
        for (const std::string& wrong :
             {std::string(), std::string("sixteen raw"), std::string("sixteen raw\0bytez", 17), right + "!"}) {
            MemStorage in(stored, false);
            XStorage x(&in, makePassphraseCipher(wrong, false, withMac));
            SectionMap back;
            IException e = thrownBy([&] { x >> back; });
            EXPECT_EQ(e.code(), 0x1C02);
            // The message is the same with and without the MAC: a wrong passphrase is found before
            // the MAC is considered, and nothing reaches the map.
            EXPECT_EQ(e.message(), "DataDecryptor: cannot decrypt message with this passphrase");
            EXPECT_TRUE(back.empty());
        }
    }
    // With the MAC, damage anywhere is found.
    std::string damaged = enciphered(right, true);
    // Flips a single bit in the middle, within the enciphered data. The passphrase is still
    // accepted, so it is the MAC that has to catch the change.
    damaged[damaged.size() / 2] ^= 1;
    MemStorage in(damaged, false);
    XStorage x(&in, makePassphraseCipher(right, false, true));
    IException e = thrownBy([&] { readAll(x); });
    EXPECT_EQ(e.code(), 0x1C02);
    EXPECT_EQ(e.message(), "DataDecryptorWithMAC: MAC check failed");
}

TEST(PassphraseCipher, EveryTruncationFails)
{
    const std::string stored = enciphered("pass", false);
    MemStorage plain(true);
    plain << sampleSections();
    // Tries every length up to 64, where a cut hits the start of the message, then steps by 37:
    // 64, 101, 138 and so on. The full length is never tried.
    for (std::size_t n = 0; n < stored.size(); n += (n < 64 ? 1 : 37)) {
        MemStorage in(stored.substr(0, n), false);
        XStorage x(&in, makePassphraseCipher("pass", false));
        std::string out(plain.size(), '\0');
        // Asks for the whole plain length, so a cut that still lets some bytes through ends in an
        // error instead of a short result.
        IException e = thrownBy([&] { x.read(out.data(), out.size()); });
        EXPECT_TRUE(e.code() == 0x1C00 || e.code() == 0x1C02) << n << " " << e.toString();
    }
}

TEST(XStorage, LayersCompose)
{
    // Compressed, then enciphered, as the cached objects are kept.
    MemStorage out(true);
    {
        XStorage cipher(&out, makePassphraseCipher("k", true));
        // gz is destroyed first and writes its trailer into the cipher, which then writes its own
        // ending to out. Declared the other way round, the compressed ending would come too late.
        GzipStorage gz(&cipher);
        gz << IVariant(sampleText(40000));
    }
    MemStorage in(out.buffer(), false);
    XStorage cipher(&in, makePassphraseCipher("k", false));
    // Reading stacks the layers in the same order: the cipher sits next to the stored bytes and gz
    // unpacks what it deciphers.
    GzipStorage gz(&cipher);
    IVariant v;
    gz >> v;
    EXPECT_EQ(v.toStringRef(), sampleText(40000));
}
