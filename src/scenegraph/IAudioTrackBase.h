#pragma once
// The node side of a sound in a scene, and the process-wide pieces around it:
// the notifier that tells listeners a track has finished ("AudioFinished"), and
// the list of dynamic audio: tracks that play on by themselves, outside their
// scene's tree, until they finish. The audio track node derives from the base
// and adds entries to the list; the runtime runs the list once per frame and
// purges a scene's entries when it terminates the scene.
//
// The list and its pass belong to the thread that runs the scenes; the
// notifier is locked, so listeners may join from any thread.
#include "foundation/MNotificationSender.h"
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace TW {

class ISceneGraph;

// The runtime's audio player: brought up to date at the start of every pass of
// the dynamic audio.
class IAudioMultitrackPlayer {
public:
    virtual ~IAudioMultitrackPlayer() = default;
    virtual void update() = 0;
};

// The abstract base of the audio track node. A track reports the end of its
// task to its parent (SendOnFinished). What the track does with its sound is
// the audio node's own.
class IAudioTrackBase : public ISceneGNode {
public:
    explicit IAudioTrackBase(const char* name = nullptr);
    IAudioTrackBase(const IAudioTrackBase& other) = default;

    // A track loads its sound itself, not as a file dependency.
    bool LoadDependency() override { return false; }

    // Pauses or resumes the track's playing channel (scene and bag pauses, the
    // dynamic audio pass).
    virtual void pauseAudio() = 0;
    virtual void resumeAudio() = 0;
    // False once the track has finished.
    virtual bool isPlaying() = 0;
};

// "AudioFinished", with the track that finished.
struct AudioFinishedNotification : Notification {
    AudioFinishedNotification(MNotificationSender* sender, IAudioTrackBase* t)
        : Notification(audioFinishedName(), sender), track(t)
    {
    }
    static NameAtom audioFinishedName();
    IAudioTrackBase* track;
};

// The one notifier of finished tracks. Its listeners are let go when the
// process ends.
class AudioNotifier : public MTNotificationSender {
public:
    static AudioNotifier& instance();
    ~AudioNotifier() override;

private:
    AudioNotifier() = default;
};

// Sends "AudioFinished" with the track to every listener of the notifier, at once.
void sendAudioFinished(IAudioTrackBase* track);

// One entry of the dynamic audio list: the track it owns, the scene it belongs
// to (a scene, class 22, or none) and whether the pass paused it.
class DynAudioData {
public:
    // A graph that is not a scene is logged and the entry has no scene.
    DynAudioData(std::unique_ptr<IAudioTrackBase> track, ISceneGraph* scene, bool paused);

    IAudioTrackBase* track() const { return m_track.get(); }
    // The scene, or null when it has none or the scene is gone.
    ISceneGraph* scene() const;
    bool paused() const { return m_paused; }

private:
    friend class DynAudioOut;
    std::unique_ptr<IAudioTrackBase> m_track;
    // By handle: an entry never outlives the scene it names.
    std::uint32_t m_scene = 0;
    bool m_paused = false;
    std::uint64_t m_serial = 0;
};

// The list of dynamic audio, in the order the entries were added.
class DynAudioOut {
public:
    static DynAudioOut& instance();

    void add(std::unique_ptr<IAudioTrackBase> track, ISceneGraph* scene, bool paused = false);
    // A frame of the list: the audio player first; then each entry whose scene
    // is missing or paused pauses its track (every frame while that lasts); any
    // other resumes its track when the pass had paused it and updates it; an
    // entry whose track no longer plays is sent as "AudioFinished", taken out
    // and its track deleted.
    void update(UpdateFrame& frame);
    // Deletes the entries of the scene and those without a scene; every entry
    // when the scene is null.
    void purge(ISceneGraph* scene);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The tracks in list order.
    std::vector<IAudioTrackBase*> tracks() const;
    const DynAudioData* entryOf(const IAudioTrackBase* track) const;

private:
    DynAudioOut() = default;
    std::list<DynAudioData>::iterator find(std::uint64_t serial);

    std::list<DynAudioData> m_entries;
    std::uint64_t m_nextSerial = 1;
    // While a pass runs, purged tracks wait here: one of them may be the track
    // whose update or notification is running.
    int m_passDepth = 0;
    std::vector<std::unique_ptr<IAudioTrackBase>> m_purged;
};

// The runtime's calls.
void updateDynamicAudio(UpdateFrame& frame);
void purgeDynamicAudio(ISceneGraph* scene);

} // namespace TW
