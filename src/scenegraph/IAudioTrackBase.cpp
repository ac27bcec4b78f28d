/*
 * Plays sounds that live outside a scene's tree and announces each one that ends. Entries come in
 * through add and are driven by update; a track that no longer plays leaves the list and is then
 * handed to the shared notifier. Scenes are held by handle and resolved on each use, so a deleted
 * scene shows up as null. Tracks and listeners may call add and purge from inside a pass, which
 * shapes how update and purge treat the list.
 */
#include "scenegraph/IAudioTrackBase.h"

#include "foundation/AppLog.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>

namespace TW {

IAudioTrackBase::IAudioTrackBase(const char* name) : ISceneGNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished;
}

// --- "AudioFinished".

NameAtom AudioFinishedNotification::audioFinishedName()
{
    static const NameAtom name = NameAtomTable::intern("AudioFinished");
    return name;
}

AudioNotifier& AudioNotifier::instance()
{
    static AudioNotifier notifier;
    return notifier;
}

AudioNotifier::~AudioNotifier()
{
    disconnectFromListeners();
}

void sendAudioFinished(IAudioTrackBase* track)
{
    AudioNotifier& notifier = AudioNotifier::instance();
    notifier.notify(AudioFinishedNotification(&notifier, track));
}

// --- The dynamic audio list.

DynAudioData::DynAudioData(std::unique_ptr<IAudioTrackBase> track, ISceneGraph* scene, bool paused)
    : m_track(std::move(track)), m_paused(paused)
{
    if (!scene)
        return;
    // A graph of another class leaves the handle at 0, so scene() answers null and the pass keeps
    // the track paused.
    if (scene->GetClassID() != NodeClassId::IScene) {
        TW_LOG(LogLevel::Error, "Audio", "DynAudioOut", "constructor", "DynAudioData passed a non-scene pointer");
        return;
    }
    m_scene = scene->handle();
}

ISceneGraph* DynAudioData::scene() const
{
    return m_scene ? dynamic_cast<ISceneGraph*>(NodeHandles::resolve(m_scene)) : nullptr;
}

DynAudioOut& DynAudioOut::instance()
{
    static DynAudioOut list;
    return list;
}

void DynAudioOut::add(std::unique_ptr<IAudioTrackBase> track, ISceneGraph* scene, bool paused)
{
    if (!track)
        return;
    m_entries.emplace_back(std::move(track), scene, paused);
    // Serials count up and are not reused, so one noted by a pass cannot come to mean a later
    // entry.
    m_entries.back().m_serial = m_nextSerial++;
}

std::list<DynAudioData>::iterator DynAudioOut::find(std::uint64_t serial)
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [serial](const DynAudioData& e) { return e.m_serial == serial; });
}

void DynAudioOut::update(UpdateFrame& frame)
{
    if (ISceneRuntime* rt = sceneRuntime())
        if (IAudioMultitrackPlayer* player = rt->audioPlayer())
            player->update();
    if (m_entries.empty())
        return;
    // Tracks and listeners may add and purge entries while the pass runs: the
    // pass walks the entries it started with, by serial number.
    std::vector<std::uint64_t> serials;
    serials.reserve(m_entries.size());
    for (const DynAudioData& e : m_entries)
        serials.push_back(e.m_serial);
    ++m_passDepth;
    try {
        for (std::uint64_t serial : serials) {
            auto it = find(serial);
            // Gone when something earlier in this pass purged it. With serials 4, 5 and 6, a purge
            // of 5 during the update of 4 makes this lookup fail, while an entry 7 added meanwhile
            // waits for the next pass.
            if (it == m_entries.end())
                continue;
            ISceneGraph* scene = it->scene();
            if (!scene || scene->isPaused()) {
                it->m_paused = true;
                it->m_track->pauseAudio();
            } else {
                if (it->m_paused) {
                    it->m_paused = false;
                    it->m_track->resumeAudio();
                }
                it->m_track->Update(frame);
            }
            // Looked up again because the track's own update may have purged its entry, which
            // would leave the old iterator invalid.
            it = find(serial);
            if (it == m_entries.end() || it->m_track->isPlaying())
                continue;
            // Taken out of the list before listeners hear of it, so a purge by a listener cannot
            // delete the track; it lives until this iteration ends.
            std::unique_ptr<IAudioTrackBase> finished = std::move(it->m_track);
            m_entries.erase(it);
            sendAudioFinished(finished.get());
        }
    } catch (...) {
        // Purged tracks are freed when the outermost pass ends, also on a throw; an inner pass
        // leaves them, since an outer one may still be inside one of their methods.
        if (--m_passDepth == 0)
            m_purged.clear();
        throw;
    }
    if (--m_passDepth == 0)
        m_purged.clear();
}

void DynAudioOut::purge(ISceneGraph* scene)
{
    const std::uint32_t handle = scene ? scene->handle() : 0;
    // Tracks are collected here so that none is destroyed while the list is being walked.
    std::vector<std::unique_ptr<IAudioTrackBase>> gone;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry whose scene is gone has no scene either.
        const bool noScene = it->m_scene == 0 || !NodeHandles::resolve(it->m_scene);
        if (!scene || noScene || it->m_scene == handle) {
            gone.push_back(std::move(it->m_track));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_passDepth > 0)
        std::move(gone.begin(), gone.end(), std::back_inserter(m_purged));
}

std::vector<IAudioTrackBase*> DynAudioOut::tracks() const
{
    std::vector<IAudioTrackBase*> out;
    for (const DynAudioData& e : m_entries)
        out.push_back(e.m_track.get());
    return out;
}

const DynAudioData* DynAudioOut::entryOf(const IAudioTrackBase* track) const
{
    for (const DynAudioData& e : m_entries)
        if (e.m_track.get() == track)
            return &e;
    return nullptr;
}

void updateDynamicAudio(UpdateFrame& frame)
{
    DynAudioOut::instance().update(frame);
}

void purgeDynamicAudio(ISceneGraph* scene)
{
    DynAudioOut::instance().purge(scene);
}

} // namespace TW
