#pragma once
// The natives of com.tarnwick.AudioTrack: playing, pausing and stopping the
// sound or a part of it, its settings, and the speech records (phonemes and
// words with their times) that drive lip-sync.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindAudioTrackNatives(NativeBindingTable& table);

} // namespace TW
