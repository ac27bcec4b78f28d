#pragma once
// The two kinds of sound the program plays: its own ".pcm" files and its ".ops"
// Opus containers, each a file source over its reader. The name is given
// without extension; a file that cannot be opened leaves the source unopened.
#include "audio/AudioDataSource_FileCB.h"

namespace TWAudio {

class AudioDataSource_tarnwick : public AudioDataSource_FileCB {
public:
    AudioDataSource_tarnwick(const TW::TWString& fileName, const AudioFormat& requested, std::int32_t loopMode);
};

class AudioDataSource_tarnwickOpus : public AudioDataSource_FileCB {
public:
    AudioDataSource_tarnwickOpus(const TW::TWString& fileName, const AudioFormat& requested, std::int32_t loopMode);
};

} // namespace TWAudio
