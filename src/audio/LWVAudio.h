#pragma once
// Speech data that comes with a spoken sound: the word timings of its ".tms"
// file and the phoneme timings of its ".pho" file, the lookups the audio track
// makes in them every frame, the phoneme names and mouth shapes, and the
// lip-sync record an audio track stores in its scene file.
//
// Main thread only. A file that cannot be read is reported (the log for words,
// the audio error callback for phonemes) and fetched once more (twice for
// phonemes) from the asset distribution, on the caller's thread.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <vector>

namespace TW {
class INodeRecordFile;
class Storage;
} // namespace TW

namespace TW {

// One word: start <= t < end, in ms from the start of the sound.
struct WordTiming {
    std::int32_t start = 0;
    std::int32_t end = 0;
    TWString word;
};

// One phoneme: a code point of the phonetic alphabet, or two of them as
// (first << 16) + second.
struct PhonemeTiming {
    std::int32_t phoneme = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
};

using WordTimingList = std::vector<WordTiming>;
using PhonemeTimingList = std::vector<PhonemeTiming>;

class LWVAudio {
public:
    static constexpr std::uint32_t kWordSignature = 0x544D5353;    // 'TMSS'
    static constexpr std::uint32_t kPhonemeSignature = 0x50484F53; // 'PHOS'
    static constexpr std::uint32_t kMaxPhonemeVersion = 65540;
    static constexpr int kWordAttempts = 2;
    static constexpr int kPhonemeAttempts = 3;

    // Reads base + ".tms". The list holds the words of one whole reading, or
    // nothing: a missing file, or a file still unreadable after its attempts.
    // Always true.
    static bool GetWords(const TWString& baseName, WordTimingList& words);
    // Reads base + ".pho"; false when it gave up (the list is then empty).
    static bool GetPhonemes(const TWString& baseName, PhonemeTimingList& phonemes);
};

// The first record from *index (0 without one) with start <= t < end; *index
// becomes its position. Not found: out is cleared, *index stays, false.
bool phonemeAtTime(const PhonemeTimingList& list, std::int64_t t, PhonemeTiming& out, std::int32_t* index);
// The code of that record, or 0.
std::int32_t phonemeCodeAtTime(const PhonemeTimingList& list, std::int64_t t, std::int32_t* index);
bool phonemeAtIndex(const PhonemeTimingList& list, std::int32_t index, PhonemeTiming& out);
// The first word with start <= t < end; position = its index + 1, 0 when none
// (out cleared, false).
bool wordAtTime(const WordTimingList& list, std::int64_t t, WordTiming& out, std::int32_t& position);
TWString wordTextAtTime(const WordTimingList& list, std::int64_t t, std::int32_t& position);
bool wordAtIndex(const WordTimingList& list, std::int32_t index, WordTiming& out);

// The viseme name of a phoneme code (" " for a code not in the table) and its
// mouth shape, 0 to 5 (2 for a code not in the table).
TWString phonemeName(std::int32_t code);
std::int32_t phonemeMouthShape(std::int32_t code);
// The phoneme an audio track rests its mouth on: '_'.
inline constexpr std::int32_t kRestPhoneme = 0x5F;

// Who speaks and how, as an audio track stores it.
struct LipSyncInfo {
    NameAtom actor;
    NameAtom mouth;
    TWString dialog;
    std::int32_t voice = 0;
    std::int32_t pitch = 150;
    std::int32_t rate = 200;
    std::int32_t vmode = 0;
    std::int32_t contour = 0;

    // The two names as indexes into the file's string table (registered
    // first), then with full the dialogue and the five voice numbers.
    void write(INodeRecordFile& file, bool full, Storage& storage) const;
    // An index beyond the string table gives its first name.
    void read(INodeRecordFile& file, bool full, Storage& storage);
    void registerStrings(INodeRecordFile& file) const;
};

} // namespace TW
