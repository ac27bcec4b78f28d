// Speech data: the word and phoneme readers against files in a folder store,
// the lookups the audio track makes, the phoneme table and the lip-sync record.
#include "SpeechTestSupport.h"
#include "audio/LWVAudio.h"
#include "foundation/AppLog.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

namespace SpeechTest {
namespace {

// Puts a whole list into one string, so that a failed comparison shows every word and time at
// once. An empty list gives an empty string.
std::string wordsText(const WordTimingList& words)
{
    std::string out;
    for (const WordTiming& w : words)
        out += (out.empty() ? "" : " ") + std::to_string(w.start) + "-" + std::to_string(w.end) + ":" + std::string(w.word);
    return out;
}

const std::vector<Word> kHelloWords = {{0, 400, "hello"}, {400, 900, "big"}, {900, 1500, "world"}};
// The last entry is a pair: the first code sits in the upper 16 bits and the second in the lower
// 16.
const std::vector<Pho> kHelloPhonemes = {{0x68, 0, 120}, {0x259, 120, 240}, {0x6C, 240, 360}, {(0x6F << 16) + 0x28A, 360, 500}};

class SpeechFiles : public SpeechStore {};

TEST_F(SpeechFiles, WordsAreReadWhole)
{
    put("hi.tms", tmsBytes(kHelloWords));
    // The old entry must be gone afterwards; it shows that reading replaces the list and does not
    // append to it.
    WordTimingList words{{1, 2, "stale"}};
    EXPECT_TRUE(LWVAudio::GetWords("hi", words));
    EXPECT_EQ(wordsText(words), "0-400:hello 400-900:big 900-1500:world");
    EXPECT_TRUE(fetched.empty());
}

TEST_F(SpeechFiles, MissingWordFileIsSilent)
{
    WordTimingList words{{1, 2, "stale"}};
    // A missing word file counts as success with no words and asks for no fetch. The phoneme
    // reader treats the same case as a failure and does fetch.
    EXPECT_TRUE(LWVAudio::GetWords("none", words));
    EXPECT_TRUE(words.empty());
    EXPECT_TRUE(fetched.empty());
}

// A damaged word file is fetched once more; the list then holds the good file's words only.
TEST_F(SpeechFiles, DamagedWordFilesAreFetchedAgain)
{
    const std::string good = tmsBytes(kHelloWords);
    // The last two rows claim more than the file can hold: four billion words, and a word of 60000
    // bytes with only three behind it. Both must be refused by comparing with the data present,
    // not by trying to allocate or read that much.
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"cut after the second word", good.substr(0, good.size() - 7)},
        {"wrong signature", "TMSX" + good.substr(4)},
        {"count near 2^32", tmsBytes(kHelloWords, 4000000000u)},
        {"word longer than the file", tmsBytes({{0, 10, "x"}}).substr(0, 15) + compact(60000) + "abc"},
    };
    TWTest::LogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fetched.clear();
        log->clear();
        // Written again for each row, because the fetch of the previous row put the good file in
        // its place.
        put("w.tms", row.bytes);
        put("w.tms", good, "good");
        WordTimingList words;
        EXPECT_TRUE(LWVAudio::GetWords("w", words));
        EXPECT_EQ(wordsText(words), "0-400:hello 400-900:big 900-1500:world");
        // Exactly one fetch. The "(1)" in the messages is the number of attempts still left, so a
        // word file is read at most twice.
        EXPECT_EQ(fetched, std::vector<TWString>{"w.tms"});
        EXPECT_TRUE(log->contains("Corrupt file: w.tms (1). Caught IException: code("));
        EXPECT_TRUE(log->contains("Will attempt to read new file: w.tms (1)"));
    }
    // Without a good copy the list stays empty after the second attempt.
    sh("rm " + TWTest::shellQuote(path("good/w.tms")));
    put("w.tms", good.substr(0, 20));
    fetched.clear();
    WordTimingList words;
    // Still true: the caller cannot tell an unreadable word file from a missing one by the result,
    // only that there are no words.
    EXPECT_TRUE(LWVAudio::GetWords("w", words));
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(fetched.size(), 1u);
}

// Version 65540 is still accepted and 65541 is not. Unlike the word reader, this one returns false
// for a damaged file, and the list must then be empty. The signature is reported as the
// hexadecimal values of its four characters: "PHOX" is 50 48 4f 58.
TEST_F(SpeechFiles, PhonemesAreReadWithTheirVersion)
{
    const struct {
        const char* name;
        std::string bytes;
        bool read;
        std::size_t fetches;
        const char* firstReport; // null: nothing reported
    } rows[] = {
        {"good", phoBytes(kHelloPhonemes), true, 0, nullptr},
        {"version 65540", phoBytes(kHelloPhonemes, 65540), true, 0, nullptr},
        {"version 65541", phoBytes(kHelloPhonemes, 65541), false, 1, "Corrupt phoneme file detected: p.pho (2)"},
        {"signature", phoBytes(kHelloPhonemes, 65540, "PHOX"), false, 1,
         "Invalid signature in phoneme file: p.pho (2). Sig = 50484f58"},
        {"count of 4e9", phoBytes(kHelloPhonemes, 65540, "PHOS", 4000000000u), false, 1,
         "Corrupt phoneme file detected: p.pho (2)"},
        {"cut", phoBytes(kHelloPhonemes).substr(0, 20), false, 1, "Corrupt phoneme file detected: p.pho (2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fetched.clear();
        // Reports add up over all rows, so the row's first one is found at this index.
        const std::size_t before = errors.texts().size();
        put("p.pho", row.bytes);
        PhonemeTimingList list;
        EXPECT_EQ(LWVAudio::GetPhonemes("p", list), row.read);
        EXPECT_EQ(fetched.size(), row.fetches);
        EXPECT_EQ(list.size(), row.read ? 4u : 0u);
        const std::vector<std::string> texts = errors.texts();
        if (row.firstReport) {
            // Stops the test here if nothing was reported, as the next line would otherwise read
            // past the end.
            ASSERT_GT(texts.size(), before);
            EXPECT_EQ(texts[before], row.firstReport);
        } else {
            EXPECT_EQ(texts.size(), before);
        }
    }
    for (int code : errors.codes())
        EXPECT_EQ(code, -1);
}

TEST_F(SpeechFiles, BadPhonemeFileIsReplacedByAGoodOne)
{
    put("p.pho", phoBytes(kHelloPhonemes, 65541));
    put("p.pho", phoBytes(kHelloPhonemes), "good");
    PhonemeTimingList list;
    EXPECT_TRUE(LWVAudio::GetPhonemes("p", list));
    ASSERT_EQ(list.size(), 4u);
    // The paired code survives the file in one piece, with both halves in place.
    EXPECT_EQ(list[3].phoneme, (0x6F << 16) + 0x28A);
    EXPECT_EQ(list[3].start, 360);
    EXPECT_EQ(list[3].end, 500);
    // The whole list is compared: the damage, the announcement of another attempt, and nothing
    // after the good file has been read.
    EXPECT_EQ(errors.texts(), (std::vector<std::string>{"Corrupt phoneme file detected: p.pho (2)",
                                                        "Will reattempt with a new file: p.pho (2)"}));
    // A missing file is fetched like a damaged one.
    fetched.clear();
    // The list still holds four entries from the read above, so the check for emptiness shows that
    // a failed read clears it.
    EXPECT_FALSE(LWVAudio::GetPhonemes("absent", list));
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(list.empty());
}

// The cursor lets a caller that moves forward in time go on from the last hit instead of searching
// from the start. It changes only on a hit.
TEST(SpeechLookups, PhonemesForwardFromTheCursor)
{
    const PhonemeTimingList list = {{0x68, 0, 100}, {0x61, 100, 200}, {0x6D, 250, 300}};
    PhonemeTiming found;
    std::int32_t cursor = 0;
    // A record's end belongs to the next one.
    EXPECT_TRUE(phonemeAtTime(list, 100, found, &cursor));
    EXPECT_EQ(found.phoneme, 0x61);
    EXPECT_EQ(cursor, 1);
    // In a gap nothing is found and the cursor stays.
    EXPECT_FALSE(phonemeAtTime(list, 220, found, &cursor));
    // A miss clears the output, so the code found before does not linger there.
    EXPECT_EQ(found.phoneme, 0);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(phonemeCodeAtTime(list, 260, &cursor), 0x6D);
    EXPECT_EQ(cursor, 2);
    // The search goes forward only from the cursor.
    EXPECT_EQ(phonemeCodeAtTime(list, 50, &cursor), 0);
    EXPECT_EQ(phonemeCodeAtTime(list, 50, nullptr), 0x68);
    EXPECT_TRUE(phonemeAtIndex(list, 2, found));
    EXPECT_FALSE(phonemeAtIndex(list, 3, found));
    EXPECT_FALSE(phonemeAtIndex(list, -1, found));
    EXPECT_EQ(found.phoneme, 0);
}

// A position counts from 1, and 0 means no word at that time; the third word is position 3. The
// index taken by wordAtIndex counts from 0, so the two must not be mixed.
TEST(SpeechLookups, WordsByTimeAndIndex)
{
    const WordTimingList list = {{100, 400, "one"}, {400, 700, "two"}, {800, 900, "three"}};
    WordTiming found;
    std::int32_t position = -1;
    EXPECT_FALSE(wordAtTime(list, 50, found, position));
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(wordAtTime(list, 800, found, position));
    EXPECT_EQ(position, 3);
    EXPECT_EQ(found.word, "three");
    // 750 lies in the gap between 700 and 800. The position goes back to 0 instead of keeping the
    // last hit.
    EXPECT_EQ(wordTextAtTime(list, 750, position), "");
    EXPECT_EQ(position, 0);
    EXPECT_EQ(wordTextAtTime(list, 400, position), "two");
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(wordAtIndex(list, 0, found));
    EXPECT_FALSE(wordAtIndex(list, 3, found));
    EXPECT_EQ(found.word, "");
}

// Name and shape are looked up separately: 0x2A3 has no name but shape 0, while codes unknown to
// both, such as 0x71 and -1, give a blank name and shape 2. In a pair the lower half can matter:
// 0x61 with 0x26A is "ay", but 0x61 with itself is unknown.
TEST(SpeechLookups, PhonemeNamesAndMouthShapes)
{
    const struct {
        std::int32_t code;
        const char* name;
        std::int32_t shape;
    } rows[] = {
        {0, "x", 2},
        {0x20, "#", 0},
        {0x5F, "x", 2},
        {0x62, "b", 2},
        {0x6D, "m", 2},
        {0x6F, "ow", 5},
        {0x75, "uw", 3},
        {0x259, "ax", 1},
        {0x2A3, " ", 0},
        {0x3B8, "th", 0},
        {(0x61 << 16) + 0x26A, "ay", 1},
        {(0x65 << 16), "ey", 1},
        {(0xE6 << 16), "er", 0},
        {(0x254 << 16) + 0x69, "oy", 5},
        {(0x28C << 16), "ah", 1},
        {0x71, " ", 2},
        {-1, " ", 2},
        {(0x61 << 16) + 0x61, " ", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(phonemeName(row.code), row.name);
        EXPECT_EQ(phonemeMouthShape(row.code), row.shape);
    }
}

TEST(LipSyncRecord, StoredFormShortAndFull)
{
    LipSyncInfo info;
    EXPECT_EQ(info.pitch, 150);
    EXPECT_EQ(info.rate, 200);
    info.actor = NameAtomTable::intern("Bob");
    info.mouth = NameAtomTable::intern("Lips");
    info.dialog = "hi there";
    info.voice = 3;
    info.contour = 7;
    SpeechRecordFile file;
    // Must come before the write, which stores names as indexes into this table and not as text.
    info.registerStrings(file);
    for (bool full : {false, true}) {
        SCOPED_TRACE(full);
        MemStorage out;
        info.write(file, full, out);
        const std::string bytes(reinterpret_cast<const char*>(out.buffer().data()), out.buffer().size());
        // Mouth is registered first.
        EXPECT_EQ(bytes.substr(0, 2), std::string("\x02\x01", 2));
        EXPECT_EQ(bytes.size(), full ? 2u + 9u + 5u : 2u);
        MemStorage in(out.buffer(), false);
        // A fresh record for each form. What the short form leaves out keeps its default, which is
        // why the pitch reads 150 either way while the voice falls back to 0.
        LipSyncInfo back;
        back.read(file, full, in);
        EXPECT_EQ(back.actor, info.actor);
        EXPECT_EQ(back.mouth, info.mouth);
        EXPECT_EQ(back.dialog, full ? "hi there" : "");
        EXPECT_EQ(back.voice, full ? 3 : 0);
        EXPECT_EQ(back.pitch, 150);
        EXPECT_EQ(back.contour, full ? 7 : 0);
    }
    // Indexes past the table give its first name; an empty table the empty name.
    MemStorage far;
    far.writeCompactUInt(40);
    far.writeCompactUInt(1);
    MemStorage in(far.buffer(), false);
    // Gives index 0 a name of its own, so that the fallback for index 40 can be told apart from
    // the mouth's valid index 1.
    file.strings[0] = NameAtomTable::intern("First");
    LipSyncInfo back;
    back.read(file, false, in);
    EXPECT_EQ(back.actor.text(), "First");
    EXPECT_EQ(back.mouth.text(), "Lips");
    file.strings.clear();
    // A new reader over the same bytes, since the first has already read past both indexes.
    MemStorage again(far.buffer(), false);
    back.read(file, false, again);
    EXPECT_TRUE(back.actor.empty());
}

} // namespace
} // namespace SpeechTest
