#pragma once
// The records every part of the sound system shares: the play settings a
// sound starts with, the block a channel fills for the driver, its reference
// count and its error report. The sample format and the exception come from
// the runtime's audio seam, which start-up shares.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "runtime/AudioServices.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace TWAudio {

// {22050, 2, 1, 0, 1}: what a channel without a source reports.
inline constexpr AudioFormat kDefaultAudioFormat{};

struct AudioPlaySettings {
    float volume = 1.0f;
    float pan = 0.0f;
    float frequency = 0.0f; // Hz; used by applySettings only
    float frequencyScale = 1.0f; // playback speed factor
    float silenceStart = 0.0f; // seconds; equal ends: no silence
    float silenceEnd = 0.0f;
};

// One entry of a block: its channel count, its bytes and where they are.
struct AudioBlockEntry {
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
    void* data = nullptr;
};

// The block a channel fills for the driver. This system always uses one entry;
// the pointer points into the source's buffer or at the shared silence.
struct AudioBlock {
    std::uint32_t count = 1;
    AudioBlockEntry entries[1];
};

// 1024 zero bytes: the one block of silence handed out when there is nothing to play.
inline constexpr std::uint32_t kSilenceBytes = 1024;
const void* silenceBlock();

// The intrusive count of the audio objects (channels, drivers, sources,
// buffers). A new object has no reference; the first holder takes one. The
// count is atomic: the background thread drops references the main thread
// took.
class MReferenceCounted : public TW::SmartBody {
public:
    // Every audio class deletes itself when its last reference goes.
    virtual bool deleteWhenUnreferenced() const { return true; }
    int refCount() const { return count(); }
};

template <class T>
using Ref = TW::SmartPointer<T>;

// ---- Error report

// (severity, text, code). The initial callback prints the text to standard output.
using AudioErrorCallback = std::function<void(int severity, const char* text, int code)>;
inline constexpr std::size_t kLastErrorSize = 2048;

// Copies the text into the last-error buffer (cut to 2047 bytes and a zero) and
// calls the callback with severity 1, the buffer and the code.
void reportAudioError(const char* text, int code = -1);
// Only copies the text into the buffer; answers the buffer.
const char* setAudioLastError(const char* text);
// The buffer as the last report left it.
TW::TWString audioLastError();
// Replaces the callback; answers the one installed before. An empty one reports nothing.
AudioErrorCallback setAudioErrorCallback(AudioErrorCallback callback);

// ---- Engine log: channel 14, the release channel.
inline constexpr int kAudioLogChannel = 14;
void audioLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The trace hook: the sound system passes its traces here and nothing shows them.
inline void audioTrace(const char*, ...) { }

} // namespace TWAudio
