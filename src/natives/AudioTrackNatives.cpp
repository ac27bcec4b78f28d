/*
 * Connects script audio tracks to IAudioTrack2 nodes. Slot 0 holds the track, which trackArg
 * resolves, and the arguments follow from slot 1. Plain integer settings are bound through the
 * trackGetter and trackSetter templates, while playback and speech lookups have lambdas of their
 * own. A speech lookup fills a C++ timing struct, then copies it into a record object that the
 * script passed in and answers whether anything was found.
 */
#include "natives/AudioTrackNatives.h"

#include "natives/NativeArgs.h"
#include "ovo/NativeSupport.h"
#include "visuals/IAudioTrack2.h"

namespace TW {

namespace {

// Returns a reference, so the natives below use the track without a null test of their own.
IAudioTrack2& trackArg(NativeArgs& a)
{
    return a.nodeOfClass<IAudioTrack2>(0);
}

// The speech-record object at the slot; it must be there.
std::int32_t speechRecordArg(NativeArgs& a, int slot)
{
    // Checked on a hit and on a miss alike, since both write to the record.
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return h;
}

// Writes start, end, then the phoneme code, even for the zero record of a miss.
std::int32_t* retPhonemeRecord(NativeArgs& a, int slot, bool found, const PhonemeTiming& p)
{
    const std::int32_t h = speechRecordArg(a, slot);
    setObjectField(a.vm(), h, nativeAtom("startTimeMS"), found ? p.start : 0);
    setObjectField(a.vm(), h, nativeAtom("endTimeMS"), found ? p.end : 0);
    setObjectField(a.vm(), h, nativeAtom("phoneme"), found ? p.phoneme : 0);
    return a.ret(found);
}

// The same contract as retPhonemeRecord, but the last field is a string and so goes through
// setObjectStringField. A miss stores an empty word.
std::int32_t* retWordRecord(NativeArgs& a, int slot, bool found, const WordTiming& w)
{
    const std::int32_t h = speechRecordArg(a, slot);
    setObjectField(a.vm(), h, nativeAtom("startTimeMS"), found ? w.start : 0);
    setObjectField(a.vm(), h, nativeAtom("endTimeMS"), found ? w.end : 0);
    setObjectStringField(a.vm(), h, nativeAtom("word"), found ? w.word : TWString());
    return a.ret(found);
}

// Turns a member function that takes one integer into a native. The member pointer is captured by
// value, because the native is called long after the binding function has returned.
template <class Setter>
NativeInterface::NativeFunction trackSetter(Setter setter)
{
    return nativeFn([setter](NativeArgs& a) {
        (trackArg(a).*setter)(a.i(1));
        return a.none();
    });
}

template <class Getter>
NativeInterface::NativeFunction trackGetter(Getter getter)
{
    // The cast gives every getter the same 32-bit script result, whatever arithmetic type the
    // member returns.
    return nativeFn([getter](NativeArgs& a) { return a.ret(static_cast<std::int32_t>((trackArg(a).*getter)())); });
}

} // namespace

void bindAudioTrackNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.AudioTrack";
    t.bind(c, "play", nativeFn([](NativeArgs& a) {
               IAudioTrack2& track = trackArg(a);
               // Set before play, so the flag is already there when playback starts.
               track.setFlags(MediaFlag::ScriptPlay);
               track.play(1);
               return a.none();
           }));
    t.bind(c, "playChunk", nativeFn([](NativeArgs& a) {
               // Slots 1 and 2 are handed on unchanged and in that order; any checking of the
               // range is up to playChunk.
               trackArg(a).playChunk(a.i(1), a.i(2));
               return a.none();
           }));
    t.bind(c, "pause", nativeFn([](NativeArgs& a) {
               IAudioTrack2& track = trackArg(a);
               track.pauseAudio();
               nativeInfo("audiotrack_pause");
               return a.none();
           }));
    t.bind(c, "resume", nativeFn([](NativeArgs& a) {
               IAudioTrack2& track = trackArg(a);
               track.resumeAudio();
               nativeInfo("audiotrack_resume");
               return a.none();
           }));
    t.bind(c, "stop", nativeFn([](NativeArgs& a) {
               trackArg(a).stop();
               return a.none();
           }));
    // The names given here are what scripts call, underscore included, so they have to match the
    // script class exactly. Each name is paired with one member function, and a mismatch between a
    // getter and its setter would still compile.
    t.bind(c, "getVolume", trackGetter(&IAudioTrack2::getVolume));
    t.bind(c, "getPan", trackGetter(&IAudioTrack2::getPan));
    t.bind(c, "getFrequency", trackGetter(&IAudioTrack2::getFrequency));
    t.bind(c, "getStartTime", trackGetter(&IAudioTrack2::getStartTime));
    t.bind(c, "getEndTime", trackGetter(&IAudioTrack2::getEndTime));
    t.bind(c, "getSilenceStartTime", trackGetter(&IAudioTrack2::getSilenceStartTime));
    t.bind(c, "getSilenceEndTime", trackGetter(&IAudioTrack2::getSilenceEndTime));
    t.bind(c, "_getNumberOfPhonemes", trackGetter(&IAudioTrack2::getNumberOfPhonemes));
    t.bind(c, "_getNumberOfWords", trackGetter(&IAudioTrack2::getNumberOfWords));
    t.bind(c, "_getCurrentPhoneme", trackGetter(&IAudioTrack2::getCurrentPhoneme));
    t.bind(c, "setVolume", trackSetter(&IAudioTrack2::setVolume));
    t.bind(c, "setPan", trackSetter(&IAudioTrack2::setPan));
    t.bind(c, "setFrequency", trackSetter(&IAudioTrack2::setFrequency));
    t.bind(c, "setStartTime", trackSetter(&IAudioTrack2::setStartTime));
    t.bind(c, "setEndTime", trackSetter(&IAudioTrack2::setEndTime));
    t.bind(c, "setSilenceStartTime", trackSetter(&IAudioTrack2::setSilenceStartTime));
    t.bind(c, "setSilenceEndTime", trackSetter(&IAudioTrack2::setSilenceEndTime));
    t.bind(c, "setActor", nativeFn([](NativeArgs& a) {
               // When slot 1 names no node the track is given a null actor, which is how a script
               // detaches one. Otherwise the node is passed on as a group.
               ISceneGNode* actor = NativeInterface::nodeOf(a.i(1));
               trackArg(a).setActor(actor ? actor->asGroup() : nullptr);
               return a.none();
           }));
    t.bind(c, "setVoiceSpeed", nativeFn([](NativeArgs& a) { return a.none(); }));
    // The node's total time: for a track its length plus 100 ms.
    t.bind(c, "getTotalTime",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(a.node(0)->GetEndTime())); }));
    t.bind(c, "_getCurrentWord", nativeFn([](NativeArgs& a) { return a.retString(trackArg(a).getCurrentWord()); }));
    // Slot 1 is the index and slot 2 the record to fill. p is only used when found is true.
    t.bind(c, "_getPhonemeAtIndex", nativeFn([](NativeArgs& a) {
               PhonemeTiming p;
               const bool found = trackArg(a).getPhonemeAtIndex(a.i(1), p);
               return retPhonemeRecord(a, 2, found, p);
           }));
    // Differs from the lookup by index only in that slot 1 is a time.
    t.bind(c, "_getPhonemeAtTime", nativeFn([](NativeArgs& a) {
               PhonemeTiming p;
               const bool found = trackArg(a).getPhonemeAtTime(a.i(1), p);
               return retPhonemeRecord(a, 2, found, p);
           }));
    t.bind(c, "_getWordAtIndex", nativeFn([](NativeArgs& a) {
               WordTiming w;
               const bool found = trackArg(a).getWordAtIndex(a.i(1), w);
               return retWordRecord(a, 2, found, w);
           }));
    t.bind(c, "_getWordAtTime", nativeFn([](NativeArgs& a) {
               WordTiming w;
               // getWordAtTime also reports a position, which the script record has no field for,
               // so it is dropped.
               std::int32_t position = 0;
               const bool found = trackArg(a).getWordAtTime(a.i(1), w, position);
               return retWordRecord(a, 2, found, w);
           }));
    // Returns the phonemeName text for the code in slot 1. The track in slot 0 is not looked up,
    // so the answer depends on the code alone.
    t.bind(c, "mapPhonemeToViseme", nativeFn([](NativeArgs& a) { return a.retString(phonemeName(a.i(1))); }));
}

} // namespace TW
