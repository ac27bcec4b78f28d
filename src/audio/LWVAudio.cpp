/*
 * Loads the word and phoneme timings of a speech sound from its .tms and .pho files and answers
 * which entry covers a given time. A load takes the whole file into memory and parses it with
 * bounds checks; a parse failure throws, and the public reader then fetches a new copy and tries
 * again. The lookups work on the loaded lists alone, and one sorted table turns phoneme codes into
 * names and mouth shapes. The lip-sync record stores its two names as string indexes in a node
 * file.
 */
#include "audio/LWVAudio.h"

#include "assets/AssetError.h"
#include "assets/ResStorage.h"
#include "audio/AudioFiles.h"
#include "audio/AudioTypes.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/StringStream.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <array>

namespace TW {

namespace {

constexpr const char* kSpeechClass = "LWVAudio";
constexpr int kBadSpeechSignature = 0x1004;
constexpr int kBadPhonemeVersion = 0x1005;

// Bytes a stored word or phoneme takes at the least: three one-byte compacts.
constexpr std::uint64_t kMinRecordBytes = 3;

// The bytes of a speech file, read with every field checked against its end:
// a storage read past the end answers zeros, not an error.
class SpeechBytes {
public:
    explicit SpeechBytes(ResStorage& storage)
    {
        m_bytes.resize(static_cast<std::size_t>(storage.size()));
        std::size_t done = 0;
        // Loops because one read may give fewer bytes than asked; a read of 0 ends it, and the
        // buffer is then cut to what arrived so that left() counts real bytes only.
        while (done < m_bytes.size()) {
            const std::size_t n = storage.read(m_bytes.data() + done, m_bytes.size() - done);
            if (n == 0)
                break;
            done += n;
        }
        m_bytes.resize(done);
    }
    std::uint32_t u32be()
    {
        const unsigned char* p = take(4);
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    std::uint32_t compact()
    {
        const unsigned char b = *take(1);
        if (b < 0xFE)
            return b;
        if (b == 0xFE) {
            const unsigned char* p = take(2);
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
        }
        const unsigned char* p = take(4);
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
            (std::uint32_t(p[3]) << 24);
    }
    TWString text()
    {
        const std::uint32_t n = compact();
        if (n > left())
            throw IException(AssetError::CorruptFile, formatString(64, "word of %u bytes past the end of the file", n));
        const unsigned char* p = take(n);
        return TWString(reinterpret_cast<const char*>(p), n);
    }
    // A count of records that cannot fit in the bytes left is refused before anything is sized for it.
    void checkCount(std::uint32_t count, const char* what) const
    {
        // Multiplied in 64 bits: 0x55555556 records times 3 would wrap to 2 in 32 bits and pass.
        if (static_cast<std::uint64_t>(count) * kMinRecordBytes > left())
            throw IException(AssetError::CorruptFile,
                             formatString(96, "%s: %u records in %zu bytes", what, count, left()));
    }

private:
    // m_at never passes the size, as take is the one place that moves it, so this cannot wrap.
    std::size_t left() const { return m_bytes.size() - m_at; }
    const unsigned char* take(std::size_t n)
    {
        if (n > left())
            throw IException(AssetError::ResStorageFailed, "ResStorage::Read");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_at;
        m_at += n;
        return p;
    }

    std::string m_bytes;
    std::size_t m_at = 0;
};

// A file that no store has (or an empty one) leaves the list empty, unreported.
void readWordFile(const TWString& fileName, WordTimingList& out)
{
    ResStorage storage(FileRef(fileName, 0, 0), false);
    if (!storage.handle() || storage.size() == 0)
        return;
    SpeechBytes in(storage);
    if (in.u32be() != LWVAudio::kWordSignature)
        throw IException(kBadSpeechSignature, "Invalid Signature.");
    // Two 32-bit fields are stepped over so that the count is read from offset 12.
    in.u32be();
    in.u32be();
    const std::uint32_t count = in.compact();
    in.checkCount(count, "words");
    WordTimingList words;
    words.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The bytes 05 0A 02 68 69 make one word: start 5, end 10, length 2, text "hi".
        WordTiming w;
        w.start = static_cast<std::int32_t>(in.compact());
        w.end = static_cast<std::int32_t>(in.compact());
        w.word = in.text();
        words.push_back(std::move(w));
    }
    // out changes only once the whole file has parsed, so a failed attempt leaves the caller's
    // list as it was.
    out = std::move(words);
}

// Parses signature, version, one skipped field, count, then three compacts per record. Unlike with
// words, an absent file throws here, and an empty one does at its first field, so GetPhonemes
// treats both as corrupt.
void readPhonemeFile(const TWString& fileName, int attemptsLeft, PhonemeTimingList& out)
{
    ResStorage storage(FileRef(fileName, 0, 0), false);
    if (!storage.handle())
        throw IException(AssetError::ResStorageFailed, "ResStorage::Read");
    SpeechBytes in(storage);
    const std::uint32_t signature = in.u32be();
    if (signature != LWVAudio::kPhonemeSignature) {
        StringStream text;
        text << "Invalid signature in phoneme file: " << fileName << " (" << attemptsLeft << "). Sig = "
             << formatString(16, "%x", signature);
        // Reported here because GetPhonemes drops the exception and with it the signature that was
        // read.
        TWAudio::reportAudioError(text.str().c_str(), -1);
        throw IException(TWAudio::AudioFileError::Missing, "Invalid Signature.");
    }
    if (in.u32be() > LWVAudio::kMaxPhonemeVersion)
        throw IException(kBadPhonemeVersion, "ResStorage::Read");
    in.u32be();
    const std::uint32_t count = in.compact();
    in.checkCount(count, "phonemes");
    PhonemeTimingList phonemes(count);
    for (PhonemeTiming& p : phonemes) {
        p.start = static_cast<std::int32_t>(in.compact());
        p.end = static_cast<std::int32_t>(in.compact());
        p.phoneme = static_cast<std::int32_t>(in.compact());
    }
    out = std::move(phonemes);
}

// The end is exclusive: with entries 0 to 10 and 10 to 20, time 10 belongs to the second alone,
// and an entry with equal ends covers nothing.
bool covers(std::int32_t start, std::int32_t end, std::int64_t t)
{
    return start <= t && t < end;
}

struct PhonemeRow {
    std::int32_t code;
    const char* name;
    std::int32_t shape;
};

// Packs two codes into one key, the first in the high 16 bits: pair(0x61, 0x26A) is 0x61026A. A
// second code of 0 still differs from the single code: 0x650000 against 0x65.
constexpr std::int32_t pair(std::int32_t first, std::int32_t second)
{
    return (first << 16) + second;
}

// Single codes come before pairs, because the smallest pair key, above 0x610000, exceeds the
// largest single code, 0x3B8. A new row must keep the ascending order or the build stops.
constexpr std::array<PhonemeRow, 66> kPhonemeRows{{
    {0, "x", 2},
    {0x20, "#", 0},
    {0x2D, ".", 0},
    {0x5F, "x", 2},
    {0x61, "a", 1},
    {0x62, "b", 2},
    {0x64, "d", 4},
    {0x65, "ey", 1},
    {0x66, "f", 4},
    {0x67, "g", 0},
    {0x68, "hh", 1},
    {0x69, "iy", 4},
    {0x6A, "y", 0},
    {0x6B, "k", 0},
    {0x6C, "l", 1},
    {0x6D, "m", 2},
    {0x6E, "n", 0},
    {0x6F, "ow", 5},
    {0x70, "p", 2},
    {0x72, "r", 0},
    {0x73, "s", 0},
    {0x74, "t", 4},
    {0x75, "uw", 3},
    {0x76, "v", 4},
    {0x77, "w", 3},
    {0x7A, "z", 4},
    {0xE6, "ae", 1},
    {0xF0, "dh", 0},
    {0x14B, "nx", 4},
    {0x251, "aa", 1},
    {0x254, "ao", 1},
    {0x259, "ax", 1},
    {0x25A, "er", 0},
    {0x25B, "eh", 1},
    {0x25D, "er", 0},
    {0x261, "g", 0},
    {0x268, "ih", 0},
    {0x26A, "ih", 0},
    {0x26B, "l", 1},
    {0x279, "r", 0},
    {0x27B, "r", 0},
    {0x27E, "t", 4},
    {0x283, "sh", 3},
    {0x28A, "uh", 5},
    {0x28C, "ah", 1},
    {0x292, "zh", 0},
    {0x2A3, " ", 0},
    {0x2A4, "jh", 0},
    {0x2A7, "ch", 0},
    {0x3B8, "th", 0},
    {pair(0x61, 0x26A), "ay", 1},
    {pair(0x61, 0x28A), "aw", 1},
    {pair(0x64, 0x28A), "ow", 1},
    {pair(0x64, 0x292), "jh", 0},
    {pair(0x65, 0), "ey", 1},
    {pair(0x65, 0x26A), "ey", 1},
    {pair(0x6F, 0x28A), "ow", 1},
    {pair(0x74, 0x283), "ch", 0},
    {pair(0x75, 0), "uw", 3},
    {pair(0xE6, 0), "er", 0},
    {pair(0x251, 0x26A), "aay", 1},
    {pair(0x251, 0x28A), "aaw", 1},
    {pair(0x254, 0x69), "oy", 5},
    {pair(0x254, 0x26A), "oy", 5},
    {pair(0x25B, 0), "eh", 1},
    {pair(0x28C, 0), "ah", 1},
}};

// The rows are in ascending code order, so a lookup is a binary search.
static_assert(std::is_sorted(kPhonemeRows.begin(), kPhonemeRows.end(),
                             [](const PhonemeRow& a, const PhonemeRow& b) { return a.code < b.code; }),
              "phoneme rows out of order");

const PhonemeRow* findPhoneme(std::int32_t code)
{
    const auto it = std::lower_bound(kPhonemeRows.begin(), kPhonemeRows.end(), code,
                                     [](const PhonemeRow& row, std::int32_t c) { return row.code < c; });
    // lower_bound gives the first row not below the code, which may be another one: 0x63 lands on
    // the row for 0x64 and must count as unknown.
    return it != kPhonemeRows.end() && it->code == code ? &*it : nullptr;
}

} // namespace

// --- Readers.

bool LWVAudio::GetWords(const TWString& baseName, WordTimingList& words)
{
    // Every path returns true, so the result does not tell a file with words from an absent or
    // unreadable one; the list is simply empty then.
    words.clear();
    const TWString fileName = baseName + ".tms";
    for (int attempt = 1; attempt <= kWordAttempts; ++attempt) {
        const int left = kWordAttempts - attempt;
        try {
            readWordFile(fileName, words);
            return true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Audio", kSpeechClass, "GetWords",
                   "Corrupt file: " << fileName << " (" << left << "). Caught " << e);
            // Without a new copy the next attempt would read the same bytes, so a failed fetch
            // ends the loop, as does the last attempt.
            if (left == 0 || !fetchAssetFile(FileRef(fileName, 0, 0)))
                return true;
            TW_LOG(LogLevel::Note, "Audio", kSpeechClass, "GetWords",
                   "Will attempt to read new file: " << fileName << " (" << left << ")");
        }
    }
    return true;
}

bool LWVAudio::GetPhonemes(const TWString& baseName, PhonemeTimingList& phonemes)
{
    // Unlike GetWords, this answers false on failure, with the list left empty.
    phonemes.clear();
    const TWString fileName = baseName + ".pho";
    for (int attempt = 1; attempt <= kPhonemeAttempts; ++attempt) {
        const int left = kPhonemeAttempts - attempt;
        try {
            readPhonemeFile(fileName, left, phonemes);
            return true;
        } catch (const IException&) {
            StringStream text;
            text << "Corrupt phoneme file detected: " << fileName << " (" << left << ")";
            TWAudio::reportAudioError(text.str().c_str(), -1);
            if (left == 0 || !fetchAssetFile(FileRef(fileName, 0, 0)))
                return false;
            StringStream again;
            again << "Will reattempt with a new file: " << fileName << " (" << left << ")";
            TWAudio::reportAudioError(again.str().c_str(), -1);
        }
    }
    return false;
}

// --- Lookups.

bool phonemeAtTime(const PhonemeTimingList& list, std::int64_t t, PhonemeTiming& out, std::int32_t* index)
{
    // The index is both hint and result: the search starts there and does not look back, so with a
    // hint of 5 a time covered only by entry 3 is not found. Set it to 0 when time moves
    // backwards. A miss leaves it unchanged.
    const std::size_t from = index && *index > 0 ? static_cast<std::size_t>(*index) : 0;
    for (std::size_t i = from; i < list.size(); ++i) {
        if (covers(list[i].start, list[i].end, t)) {
            out = list[i];
            if (index)
                *index = static_cast<std::int32_t>(i);
            return true;
        }
    }
    out = PhonemeTiming();
    return false;
}

// Answers 0 when no entry covers the time, which a caller cannot tell from a stored code of 0.
std::int32_t phonemeCodeAtTime(const PhonemeTimingList& list, std::int64_t t, std::int32_t* index)
{
    PhonemeTiming found;
    return phonemeAtTime(list, t, found, index) ? found.phoneme : 0;
}

bool phonemeAtIndex(const PhonemeTimingList& list, std::int32_t index, PhonemeTiming& out)
{
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        out = PhonemeTiming();
        return false;
    }
    out = list[static_cast<std::size_t>(index)];
    return true;
}

// Searches from the first word each time and returns the first that covers t. The position counts
// from 1, with 0 for none, so the matching argument to wordAtIndex is position - 1.
bool wordAtTime(const WordTimingList& list, std::int64_t t, WordTiming& out, std::int32_t& position)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (covers(list[i].start, list[i].end, t)) {
            out = list[i];
            position = static_cast<std::int32_t>(i + 1);
            return true;
        }
    }
    out = WordTiming();
    position = 0;
    return false;
}

TWString wordTextAtTime(const WordTimingList& list, std::int64_t t, std::int32_t& position)
{
    WordTiming found;
    return wordAtTime(list, t, found, position) ? found.word : TWString();
}

bool wordAtIndex(const WordTimingList& list, std::int32_t index, WordTiming& out)
{
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        out = WordTiming();
        return false;
    }
    out = list[static_cast<std::size_t>(index)];
    return true;
}

TWString phonemeName(std::int32_t code)
{
    const PhonemeRow* row = findPhoneme(code);
    return row ? TWString(row->name) : TWString(" ");
}

std::int32_t phonemeMouthShape(std::int32_t code)
{
    const PhonemeRow* row = findPhoneme(code);
    return row ? row->shape : 2;
}

// --- The lip-sync record.

void LipSyncInfo::registerStrings(INodeRecordFile& file) const
{
    // write stores these names as string indexes, so they are added to the file first.
    file.addString(mouth);
    file.addString(actor);
}

// The two indexes are always written, the rest only when full is set. The order is the stored
// layout, so a change here needs the same change in read.
void LipSyncInfo::write(INodeRecordFile& file, bool full, Storage& storage) const
{
    storage.writeCompactUInt(file.indexOfString(actor));
    storage.writeCompactUInt(file.indexOfString(mouth));
    if (!full)
        return;
    storage << dialog;
    // A negative value is cast to its unsigned form, -1 to 4294967295, and the cast in read turns
    // it back.
    for (std::int32_t v : {voice, pitch, rate, vmode, contour})
        storage.writeCompactUInt(static_cast<std::uint32_t>(v));
}

// full must match the value given to write, or the data after the names is misread. Without it the
// dialog and the five numbers keep what they held.
void LipSyncInfo::read(INodeRecordFile& file, bool full, Storage& storage)
{
    actor = file.stringAt(storage.readCompactUInt());
    mouth = file.stringAt(storage.readCompactUInt());
    if (!full)
        return;
    storage >> dialog;
    for (std::int32_t* v : {&voice, &pitch, &rate, &vmode, &contour})
        *v = static_cast<std::int32_t>(storage.readCompactUInt());
}

} // namespace TW
