#pragma once
// A node that plays one sound file of the asset store and, while it plays,
// tells what is being said: the phoneme under the play position as a viseme
// name and a mouth position, and the word being spoken. It starts at the first
// update after it becomes active, stops when deactivated (or plays on by
// itself in the dynamic audio list when it must not be cut), reports its end
// to its parent as a finished task, and can drive the mouth switch of an actor.
//
// Main thread only. The sound goes through the runtime's audio player; with
// none, or without a readable sound file, the track stays silent and still
// runs through its states.
#include "audio/AudioTypes.h"
#include "audio/IAudioChannel.h"
#include "audio/IAudioDataSource.h"
#include "audio/LWVAudio.h"
#include "assets/FileRef.h"
#include "scenegraph/IAudioTrackBase.h"

#include <array>
#include <cstdint>
#include <memory>

namespace TWAudio {
class IAudioMultitrackPlayer;
}

namespace TW {

class MGroup;

// The media flags of a track.
namespace MediaFlag {
inline constexpr std::uint32_t FullLipSync = 0x1;   // the lip-sync record stores its voice part
inline constexpr std::uint32_t HasPhonemes = 0x10;  // a ".pho" file comes with the sound
inline constexpr std::uint32_t HasWords = 0x20;     // a ".tms" file comes with the sound
inline constexpr std::uint32_t Pcm = 0x100;         // the sound is a ".pcm" file
inline constexpr std::uint32_t Opus = 0x200;        // the sound is an ".ops" file
inline constexpr std::uint32_t DontCut = 0x2000;    // plays to its end when deactivated
inline constexpr std::uint32_t ScriptPlay = 0x4000; // set by the script's play, only stored
inline constexpr std::uint32_t SourceOption = 0x10000;
inline constexpr std::uint32_t HasLipSync = 0x1000000;
} // namespace MediaFlag

// Files up to these versions lack the frequency, the start and the end time.
inline constexpr std::uint32_t kTrackWithoutStart = 0x80003;
inline constexpr std::uint32_t kTrackWithoutEnd = 0x80006;
inline constexpr std::uint32_t kTrackWithoutFrequency = 0x9000B;

class IAudioTrack2 : public IAudioTrackBase {
public:
    enum PlayState : std::int32_t { Waiting = 0, Playing = 1, Finished = 2 };
    static constexpr int kLoadAttempts = 2;
    static constexpr std::int32_t kWaveId = 99;

    explicit IAudioTrack2(const char* name = nullptr);
    // Values, flags, texts, the lip-sync record and the phonemes; no source, no
    // channel, no words, no actor.
    IAudioTrack2(const IAudioTrack2& other);
    ~IAudioTrack2() override;
    IAudioTrack2& operator=(const IAudioTrack2&) = delete;

    // For the timeline's pin bindings: a node by a '.'-separated path below the
    // track's group; null when there is none.
    ISceneGNode* findNodeByPath(std::string_view path);
    // Registers a node's pin as a timeline target: the editor's controller
    // lookup, which adds nothing; nothing without a timeline.
    static void registerPinTarget(class Timeline2Editor* context, ISceneGNode* node, NameAtom pin,
                                  const PropertyDescriptor* d);

    // --- The track base's names for pause, resume and the channel query:
    // pauses or resumes the channel, if any; true while a channel is held.
    void pauseAudio() override;
    void resumeAudio() override;
    bool isPlaying() override { return static_cast<bool>(m_channel); }

    // --- Playing.
    void play(std::int32_t count);
    void stop();
    void setVolume(std::int32_t v);
    void setPan(std::int32_t p);
    void setFrequency(std::int32_t f);
    void setStartTime(std::int32_t ms);
    void setEndTime(std::int32_t ms);
    std::int32_t getVolume() const { return m_volume; }
    std::int32_t getPan() const { return m_pan; }
    std::int32_t getFrequency() const { return m_frequency; }
    std::int32_t getStartTime() const { return m_startTime; }
    std::int32_t getEndTime() const { return m_endTime; }
    std::uint32_t getLength() const { return m_length; }
    std::int32_t getSilenceStartTime() const { return m_silenceStart; }
    std::int32_t getSilenceEndTime() const { return m_silenceEnd; }
    void setSilenceStartTime(std::int32_t ms);
    void setSilenceEndTime(std::int32_t ms);
    // Plays [from, to) ms after the start time (to = -1: to the end) in a copy
    // that lives in the dynamic audio list.
    void playChunk(std::int32_t from, std::int32_t to);
    std::int32_t getNumberTimes() const { return m_numberTimes; }
    void setNumberTimes(std::int32_t n) { m_numberTimes = n; }
    std::int32_t getPlayState() const { return m_playState; }
    void setActor(MGroup* group);
    MGroup* actor() const;
    void clearFlags(std::uint32_t bits) { m_mediaFlags &= ~bits; }
    std::uint32_t getFlags() const { return m_mediaFlags; }
    std::int32_t getFileVersion() const { return m_file.version; }
    void setFlags(std::uint32_t bits) { m_mediaFlags |= bits; }

    // --- Speech.
    std::int32_t getCurrentPhoneme();
    std::int32_t getNumberOfPhonemes() const { return static_cast<std::int32_t>(m_phonemes.size()); }
    bool getPhonemeAtTime(std::int32_t ms, PhonemeTiming& out) const;
    bool getPhonemeAtIndex(std::int32_t i, PhonemeTiming& out) const;
    bool getWordAtTime(std::int32_t ms, WordTiming& out, std::int32_t& position) const;
    bool getWordAtIndex(std::int32_t i, WordTiming& out) const;
    std::int32_t getNumberOfWords() const { return static_cast<std::int32_t>(m_words.size()); }
    std::int32_t getMouthPos() const { return m_mouthPos; }
    TWString getViseme() const { return m_viseme; }
    TWString getCurrentWord() const { return m_wordSpoken; }
    void dumpTrack(int indent) { Dump(indent); }
    TWString getResolvedFileName() const;

    // --- Steps (public for the group, scripts and tests).
    // Creates the data source and reads the speech lists; true when a source is held.
    bool load();
    void setMouth(std::int32_t phoneme);
    void updateWord();
    void findActor();
    void setPlayState(std::int32_t state);
    void onFinished();
    std::int32_t getPlayLength() const;
    void setFlagBits(std::uint32_t v);
    NameAtom getActorNode() const;
    void setActorNode(NameAtom name);
    NameAtom getMouthNode() const;
    void setMouthNode(NameAtom name);
    const LipSyncInfo* lipSync() const { return m_lipSync.get(); }
    bool isOpus() const { return (m_mediaFlags & MediaFlag::Opus) != 0; }
    // Bit rate, sampling rate, complexity, bandwidth, signal, application, frame duration.
    std::array<std::int32_t, 7> getOpusSettings() const { return m_opus; }
    std::int32_t getOpusBitRate() const { return m_opus[0]; }
    std::int32_t getOpusSamplingRate() const { return m_opus[1]; }
    std::int32_t getOpusComplexity() const { return m_opus[2]; }
    std::int32_t getOpusBandwidth() const { return m_opus[3]; }
    std::int32_t getOpusSignal() const { return m_opus[4]; }
    std::int32_t getOpusApplication() const { return m_opus[5]; }
    std::int32_t getOpusFrameDuration() const { return m_opus[6]; }
    std::int32_t getOpusStreamSize() const { return m_opusStreamSize; }

    // The sound: its base name (no extension) and version, and its length in ms.
    void setFile(const FileRef& file) { m_file = file; }
    const FileRef& file() const { return m_file; }
    void setLength(std::uint32_t ms) { m_length = ms; }
    TWAudio::IAudioChannel* channel() const { return m_channel.get(); }
    TWAudio::IAudioDataSource* source() const { return m_source.get(); }

    // --- Node operations.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool LoadDependency() override { return false; }
    TWString GetFileName() const { return m_file.name; }
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    double GetEndTime() const override { return static_cast<double>(m_length) + 100.0; }
    void Dump(int indent) override;
    bool Validate() override { return true; }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

private:
    // Starts the sound (Waiting to Playing) through the player.
    void start();
    // A buffer for a source that wants one and has none.
    void prepareBuffer();
    void applyPlayRange();
    void clearWord();
    void resetMouth();
    // Moves the sound to a copy in the dynamic audio list; this track finishes.
    void handOver();
    bool lipSyncActive() const;
    std::uint32_t positionMs();
    LipSyncInfo& lipSyncRecord();
    TWString mainFileName() const;

    std::uint32_t m_actor = 0; // by handle: the actor may go first
    FileRef m_file{TWString(), 1, 0};
    TWString m_viseme;
    TWString m_wordSpoken;
    std::int32_t m_playState = Waiting;
    std::unique_ptr<LipSyncInfo> m_lipSync;
    std::int32_t m_mouthPos = -1;
    std::uint32_t m_length = 0;
    std::uint32_t m_mediaFlags = 0;
    std::int32_t m_numberTimes = 1;
    std::int32_t m_volume = 100;
    std::int32_t m_pan = 0;
    std::int32_t m_frequency = 0;
    std::int32_t m_startTime = 0;
    std::int32_t m_endTime = -1;
    std::int32_t m_playLength = 0;
    std::int32_t m_silenceStart = 0;
    std::int32_t m_silenceEnd = 0;
    std::array<std::int32_t, 7> m_opus{16000, 48000, 10, 1105, -1000, 2049, 5004};
    std::int32_t m_opusStreamSize = 0;
    TWAudio::Ref<TWAudio::IAudioDataSource> m_source;
    TWAudio::Ref<TWAudio::IAudioChannel> m_channel;
    std::int32_t m_phonemeCursor = 0;
    PhonemeTimingList m_phonemes;
    std::uint32_t m_wordIndex = 0;
    WordTimingList m_words;
};

// The runtime's player as the audio library's engine, or null.
TWAudio::IAudioMultitrackPlayer* audioEngine();

ISceneGNode* makeAudioTrack2();

} // namespace TW
