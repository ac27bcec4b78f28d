#pragma once
// The sounds of the demo's first activity, made by make_sounds.py with espeak-ng
// and sox when the tool is built: a chime, and a spoken sentence with its word
// timings (".tms") and phonemes (".pho") for the speaker's lip-sync. The raw
// samples are wrapped here as the program's ".pcm" files.
#include "assets/FileRef.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DemoData {

// The sounds' names in the store, without their extensions.
inline constexpr const char* kChimeSound = "DemoChime";
inline constexpr const char* kSpeechSound = "DemoSpeech";

struct DemoSounds {
    // The files to put in the store: "DemoChime.pcm", "DemoSpeech.pcm", ".tms" and ".pho".
    std::vector<std::pair<TW::FileRef, std::string>> files;
    std::uint32_t chimeMs = 0;
    std::uint32_t speechMs = 0;
    // What the speaker says.
    TW::TWString sentence;
};

// Reads the made sounds of the folder; false (with a message) when one is missing or empty.
bool readDemoSounds(const TW::TWString& folder, DemoSounds& out);

} // namespace DemoData
