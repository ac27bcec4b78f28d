/*
 * Runs a sound node through Waiting, Playing and Finished while keeping its channel, its speech
 * data and an actor's mouth in step. Activation loads a data source with its phoneme and word
 * lists and leaves the track Waiting; the next Update() with no paused engine calls start(), which
 * asks the engine for a channel. Later updates turn the channel's position into a phoneme and a
 * word, and setMouth() passes the mouth shape on to a switch below the actor. Deactivation either
 * stops the sound or moves source and channel into a copy in the dynamic audio list. The media
 * flags decide which files belong to the track, so loading, dependencies and the stored record all
 * depend on them.
 */
#include "visuals/IAudioTrack2.h"

#include "visuals/Timeline2Editor.h"

#include "assets/AssetError.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "audio/AudioDataSources.h"
#include "audio/AudioFiles.h"
#include "audio/TWAudioEngine.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/Storage.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/SimulationTime.h"
#include "visuals/ISwitchNode.h"

#include <algorithm>
#include <exception>

namespace TW {

namespace {

constexpr const char* kTrackClass = "IAudioTrack";
// With one of these bits set, the stored record holds a file index. Write(), Read() and
// registerStrings() test the same mask; if one of them differed, the fields after the index would
// be read from the wrong place.
constexpr std::uint32_t kFileFlags = MediaFlag::HasPhonemes | MediaFlag::HasWords | MediaFlag::Pcm | MediaFlag::Opus;
constexpr std::int32_t kMouthSearchDepth = 8;
constexpr std::int32_t kActorSearchDepth = 5;
// Deactivated this close to its end (ms), a playing track finishes on its own.
constexpr std::int64_t kNearEndMs = 200;

std::int32_t clampTo(std::int32_t v, std::int32_t low, std::int32_t high)
{
    return std::min(std::max(v, low), high);
}

// The first switch of that name below the group, looking only into the
// active child of each switch on the way.
ISwitchNode* findMouthSwitch(MGroup* group, NameAtom name, std::int32_t depth)
{
    // The depth drops by one per level, so a call with 8 looks at most eight levels below the
    // group. The group itself is not compared with the name.
    if (!group || depth == 0)
        return nullptr;
    std::vector<ISceneGNode*> children;
    if (auto* sw = dynamic_cast<ISwitchNode*>(group)) {
        if (ISceneGNode* active = sw->activeChild())
            children.push_back(active);
    } else {
        children = group->children();
    }
    // A child is tested before its own descendants, so a match higher on a branch wins over one
    // below it. A node with the right name but another class is searched, not returned.
    for (ISceneGNode* child : children) {
        if (child->name() == name && child->GetClassID() == NodeClassId::ISwitchNode)
            if (auto* found = dynamic_cast<ISwitchNode*>(child))
                return found;
        if (ISwitchNode* found = findMouthSwitch(child->asGroup(), name, depth - 1))
            return found;
    }
    return nullptr;
}

} // namespace

TWAudio::IAudioMultitrackPlayer* audioEngine()
{
    // Null when there is no runtime or when its player is not of this type. Callers have to test
    // the result, since a track also has to work without an engine.
    ISceneRuntime* rt = sceneRuntime();
    return rt ? dynamic_cast<TWAudio::IAudioMultitrackPlayer*>(rt->audioPlayer()) : nullptr;
}

ISceneGNode* makeAudioTrack2()
{
    return new IAudioTrack2();
}

IAudioTrack2::IAudioTrack2(const char* name) : IAudioTrackBase(name)
{
    m_playLength = getPlayLength();
}

// The lip-sync record is duplicated, so a change to one track's names does not reach the other.
// The play state is copied although the channel is not, which is why playChunk() and handOver()
// set the state of their copy themselves. The phoneme cursor and word index start again at 0.
IAudioTrack2::IAudioTrack2(const IAudioTrack2& other)
    : IAudioTrackBase(other), m_file(other.m_file), m_viseme(other.m_viseme), m_wordSpoken(other.m_wordSpoken),
      m_playState(other.m_playState),
      m_lipSync(other.m_lipSync ? std::make_unique<LipSyncInfo>(*other.m_lipSync) : nullptr),
      m_mouthPos(other.m_mouthPos), m_length(other.m_length), m_mediaFlags(other.m_mediaFlags),
      m_numberTimes(other.m_numberTimes), m_volume(other.m_volume), m_pan(other.m_pan),
      m_frequency(other.m_frequency), m_startTime(other.m_startTime), m_endTime(other.m_endTime),
      m_playLength(other.m_playLength), m_silenceStart(other.m_silenceStart), m_silenceEnd(other.m_silenceEnd),
      m_opus(other.m_opus), m_opusStreamSize(other.m_opusStreamSize), m_phonemes(other.m_phonemes)
{
}

IAudioTrack2::~IAudioTrack2()
{
    // A quiet stop: a node being destroyed tells nobody that it finished.
    if (m_channel) {
        m_channel->Stop();
        m_channel->SetExclusiveUse(false);
    }
    // The channel was started on this source, so it is let go first.
    m_channel = nullptr;
    m_source = nullptr;
}

const ISceneGNodeClassDescription* IAudioTrack2::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IAudioTrack2);
}

ISceneGNode* IAudioTrack2::Clone() const
{
    return new IAudioTrack2(*this);
}

void IAudioTrack2::accept(IVisitor& visitor)
{
    visitor.visitAudioTrack2(this);
}

// --- Channel control.

void IAudioTrack2::pauseAudio()
{
    // The play state stays Playing during a pause. Update() asks the channel whether it is paused
    // and so does not take the silence for the end.
    if (m_channel)
        m_channel->pause();
}

void IAudioTrack2::resumeAudio()
{
    if (m_channel)
        m_channel->resumeIfPaused();
}

void IAudioTrack2::play(std::int32_t count)
{
    // Stopping a track that is Playing sends its finished notifications before the new run is set
    // to Waiting. The sound does not start here but in the next Update() that finds no paused
    // engine.
    if (m_source)
        stop();
    m_numberTimes = count;
    setPlayState(Waiting);
}

void IAudioTrack2::stop()
{
    // A track that is still Waiting skips this block and keeps its loaded source, which the next
    // activation then finds and restarts.
    if (m_playState == Playing && m_source) {
        if (m_channel) {
            m_channel->Stop();
            m_channel->SetExclusiveUse(false);
            m_channel = nullptr;
            m_source = nullptr;
        }
        // The rest position has to be set while the actor is still known: once m_actor is 0,
        // setMouth() can no longer reach the mouth switch.
        setMouth(kRestPhoneme);
        clearWord();
        m_actor = 0;
    }
    setPlayState(Finished);
}

void IAudioTrack2::setVolume(std::int32_t v)
{
    // The stored value is a percentage and the channel takes a fraction: 50 becomes 0.5, and 150
    // is cut to 100 and becomes 1.0. Without a channel the value waits for start().
    m_volume = clampTo(v, 0, 100);
    if (m_channel)
        m_channel->setVolume(static_cast<float>(m_volume) / 100.0f);
}

void IAudioTrack2::setPan(std::int32_t p)
{
    // Runs from -100 to 100 and reaches the channel as -1.0 to 1.0, so -25 becomes -0.25.
    m_pan = clampTo(p, -100, 100);
    if (m_channel)
        m_channel->setPan(static_cast<float>(m_pan) / 100.0f);
}

void IAudioTrack2::setFrequency(std::int32_t f)
{
    // Zero is kept as a value of its own; anything else is forced into 100 to 100000, so 50 and -5
    // both become 100.
    m_frequency = f == 0 ? 0 : clampTo(f, 100, 100000);
    if (m_channel)
        m_channel->setFrequency(static_cast<float>(m_frequency), 1.0f);
}

void IAudioTrack2::setStartTime(std::int32_t ms)
{
    // A length of 0 means it is not known yet, and then the time is taken as given. With a length
    // of 5000, a start of 6000 becomes 5000. The source learns of the new time through
    // applyPlayRange(), in load() or start().
    if (m_length != 0 && static_cast<std::int64_t>(ms) > static_cast<std::int64_t>(m_length))
        ms = static_cast<std::int32_t>(m_length);
    m_startTime = ms;
    m_playLength = getPlayLength();
}

void IAudioTrack2::setEndTime(std::int32_t ms)
{
    // The value -1, which stands for the end of the sound, passes through unchanged. With a length
    // of 5000, an end of 6000 becomes 4999, while 5000 itself is kept.
    if (m_length != 0 && static_cast<std::int64_t>(ms) > static_cast<std::int64_t>(m_length))
        ms = static_cast<std::int32_t>(m_length) - 1;
    m_endTime = ms;
    m_playLength = getPlayLength();
}

void IAudioTrack2::setSilenceStartTime(std::int32_t ms)
{
    // There is no exception for an unset length here: with m_length at 0 a positive time becomes
    // 0, so the length has to be set before the silence times.
    if (static_cast<std::int64_t>(ms) > static_cast<std::int64_t>(m_length))
        ms = static_cast<std::int32_t>(m_length);
    m_silenceStart = ms;
    if (m_channel)
        m_channel->setSilenceRange(static_cast<float>(m_silenceStart) / 1000.0f,
                                   static_cast<float>(m_silenceEnd) / 1000.0f);
}

void IAudioTrack2::setSilenceEndTime(std::int32_t ms)
{
    if (static_cast<std::int64_t>(ms) > static_cast<std::int64_t>(m_length))
        ms = static_cast<std::int32_t>(m_length);
    m_silenceEnd = ms;
    // The channel takes both ends in one call, so the stored start goes along with the new end.
    if (m_channel)
        m_channel->setSilenceRange(static_cast<float>(m_silenceStart) / 1000.0f,
                                   static_cast<float>(m_silenceEnd) / 1000.0f);
}

std::int32_t IAudioTrack2::getPlayLength() const
{
    // An end of -1 stands for the whole length. With a length of 5000 and a start of 1000 the
    // result is 4000, and with an end of 3000 it is 2000. The 64-bit step keeps the unsigned
    // length from turning the subtraction unsigned. An end before the start gives a negative
    // result.
    const std::int64_t end = m_endTime == -1 ? static_cast<std::int64_t>(m_length) : m_endTime;
    return static_cast<std::int32_t>(end - m_startTime);
}

void IAudioTrack2::setActor(MGroup* group)
{
    m_actor = group ? group->handle() : 0;
}

MGroup* IAudioTrack2::actor() const
{
    // The handle is resolved anew on each call, so the result is null once it no longer leads to a
    // node, and also when the node is not a group. Test it each time instead of keeping the
    // pointer.
    ISceneGNode* node = m_actor ? NodeHandles::resolve(m_actor) : nullptr;
    return node ? node->asGroup() : nullptr;
}

void IAudioTrack2::setFlagBits(std::uint32_t v)
{
    // Bits 12 to 27 come from the caller and the low 12 bits stay, so a property change cannot
    // alter which files the track has. With flags 0x210, a value of 0x2100 gives 0x2210.
    // HasLipSync lies in the part that is replaced, so the flag and the record can disagree; code
    // that uses the record has to check both.
    m_mediaFlags = (v & 0xFFFF000u) | (m_mediaFlags & 0xFFFu);
}

void IAudioTrack2::setPlayState(std::int32_t state)
{
    const std::int32_t old = m_playState;
    // The new state is stored before the notifications go out, so a listener that reads the
    // Finished property gets true. The change from Playing to Finished is the one that reports: a
    // track stopped while Waiting, or stopped twice, stays quiet.
    m_playState = state;
    if (state == Finished && old != Finished && old != Waiting)
        onFinished();
}

void IAudioTrack2::onFinished()
{
    propertyChanged(PropId::Completed);
    propertyChanged(PropId::Finished);
    // The finished task goes to the parent, so a track without one just announces the two
    // properties.
    if (parent())
        SignalTaskFinished(1);
}

// --- The lip-sync record.

LipSyncInfo& IAudioTrack2::lipSyncRecord()
{
    // Created at first use, so a track without lip sync carries no record.
    if (!m_lipSync)
        m_lipSync = std::make_unique<LipSyncInfo>();
    return *m_lipSync;
}

NameAtom IAudioTrack2::getActorNode() const
{
    // The flag and the record are both needed. In the other cases the result is the empty atom, so
    // callers need just one test for "no name".
    if ((m_mediaFlags & MediaFlag::HasLipSync) && m_lipSync && !m_lipSync->actor.isNull())
        return m_lipSync->actor;
    return NameAtomTable::emptyAtom();
}

NameAtom IAudioTrack2::getMouthNode() const
{
    if ((m_mediaFlags & MediaFlag::HasLipSync) && m_lipSync && !m_lipSync->mouth.isNull())
        return m_lipSync->mouth;
    return NameAtomTable::emptyAtom();
}

void IAudioTrack2::setActorNode(NameAtom name)
{
    LipSyncInfo& info = lipSyncRecord();
    m_mediaFlags |= MediaFlag::HasLipSync;
    info.actor = name;
    // With both names empty and no voice part there is nothing to store, so the flag goes off
    // again and Write() leaves the record out. The record itself stays in memory.
    if (info.actor.empty() && info.mouth.empty() && !(m_mediaFlags & MediaFlag::FullLipSync))
        m_mediaFlags &= ~MediaFlag::HasLipSync;
}

void IAudioTrack2::setMouthNode(NameAtom name)
{
    lipSyncRecord().mouth = name;
    m_mediaFlags |= MediaFlag::HasLipSync;
}

// --- Files.

TWString IAudioTrack2::mainFileName() const
{
    // The first flag that matches wins, in the order sound, phonemes, words: the name "hello" with
    // flags 0x210 gives "hello.ops", with 0x30 "hello.pho". A track without sound thus still has a
    // main file.
    const char* extension = (m_mediaFlags & MediaFlag::Pcm)           ? ".pcm"
                            : (m_mediaFlags & MediaFlag::Opus)        ? ".ops"
                            : (m_mediaFlags & MediaFlag::HasPhonemes) ? ".pho"
                                                                      : ".tms";
    return m_file.name + extension;
}

TWString IAudioTrack2::getResolvedFileName() const
{
    return mainFileName();
}

void IAudioTrack2::collectDependencies(FileRefList& list, const std::vector<NameAtom>*)
{
    // One sound file at most, with Pcm before Opus as in mainFileName(), while the speech files
    // are added independently. Flags 0x230 yield the .ops, .pho and .tms files, all with the
    // sound's version.
    if (m_mediaFlags & MediaFlag::Pcm)
        list.emplace_back(m_file.name + ".pcm", m_file.version, 0);
    else if (m_mediaFlags & MediaFlag::Opus)
        list.emplace_back(m_file.name + ".ops", m_file.version, 0);
    if (m_mediaFlags & MediaFlag::HasPhonemes)
        list.emplace_back(m_file.name + ".pho", m_file.version, 0);
    if (m_mediaFlags & MediaFlag::HasWords)
        list.emplace_back(m_file.name + ".tms", m_file.version, 0);
}

void IAudioTrack2::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    FileRefList files;
    collectDependencies(files, nullptr);
    // Write() looks the main file up by this same name to store its index, so the name has to be
    // entered here beforehand.
    if (m_mediaFlags & kFileFlags)
        file.addFile(mainFileName(), m_file.version);
    for (const FileRef& f : files)
        file.addFile(f.name, f.version);
    if (m_lipSync)
        m_lipSync->registerStrings(file);
}

void IAudioTrack2::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    // Without a record the flag must go before the flags are written. Otherwise the code below
    // would use a null pointer, and Read() would expect a record that was not stored. This changes
    // the node itself, not just the output.
    if (!m_lipSync)
        m_mediaFlags &= ~MediaFlag::HasLipSync;
    storage.writeCompactUInt(m_length);
    storage.writeCompactUInt(m_mediaFlags);
    if (m_mediaFlags & kFileFlags) {
        const TWString name = mainFileName();
        // A track without a file name stores NoIndex, so the index field is present whenever the
        // mask matches.
        storage.writeCompactUInt(m_file.name.empty() ? FileRef::NoIndex : file.indexOfFile(name));
    }
    if (m_mediaFlags & MediaFlag::HasLipSync)
        m_lipSync->write(file, (m_mediaFlags & MediaFlag::FullLipSync) != 0, storage);
    storage.writeCompactInt(m_volume);
    storage.writeCompactInt(m_pan);
    storage.writeCompactInt(m_frequency);
    storage.writeCompactInt(m_startTime);
    storage.writeCompactInt(m_endTime);
}

void IAudioTrack2::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    m_length = storage.readCompactUInt();
    m_mediaFlags = storage.readCompactUInt();
    if (m_mediaFlags & kFileFlags) {
        const std::uint32_t index = storage.readCompactUInt();
        FileRef ref(TWString(), 1, 0);
        if (index != FileRef::NoIndex) {
            // An index outside the file table means the record cannot be trusted, so reading ends
            // with an exception and not with a nameless track.
            if (!file.fileAt(index, ref.name, ref.version))
                throw IException(AssetError::CorruptFile,
                                 "IAudioTrack2::Read: no file under index " + std::to_string(index));
            if (ref.version == 0)
                ref.version = 1;
        }
        // The stored name carries the main file's extension.
        if (ref.name.size() >= 4)
            ref.name.resize(ref.name.size() - 4);
        else
            ref.name.clear();
        m_file = ref;
    }
    if (m_mediaFlags & MediaFlag::HasLipSync)
        lipSyncRecord().read(file, (m_mediaFlags & MediaFlag::FullLipSync) != 0, storage);
    m_volume = storage.readCompactInt();
    m_pan = storage.readCompactInt();
    // The order in the record is not the order in which the fields were introduced: frequency
    // comes first but needs the highest version. Version 0x80007 has a start and an end time but
    // no frequency. A missing field leaves its member as it was.
    const std::uint32_t version = file.formatVersion();
    if (version > kTrackWithoutFrequency)
        m_frequency = storage.readCompactInt();
    if (version > kTrackWithoutStart)
        m_startTime = storage.readCompactInt();
    if (version > kTrackWithoutEnd)
        m_endTime = storage.readCompactInt();
    // The members were filled directly and not through the setters, so the play length has to be
    // worked out again here.
    m_playLength = getPlayLength();
}

// --- Loading and starting.

bool IAudioTrack2::load()
{
    const TWString path = m_file.name;
    const std::int32_t version = m_file.version;
    TWAudio::IAudioMultitrackPlayer* engine = audioEngine();
    const std::int32_t option = (m_mediaFlags & MediaFlag::SourceOption) ? 1 : 0;
    // A failed first attempt removes the local copy, fetches the file again and goes round once
    // more. A failed second attempt also removes the copy but then gives up, and the track stays
    // without a source. Exceptions other than IException end the loop at once.
    for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
        try {
            TWAudio::AudioFormat format = engine ? engine->format() : TWAudio::AudioFormat{};
            if (isOpus()) {
                // The Opus source is given its own rate and layout in place of the engine's.
                format.sampleRate = 48000;
                format.interleaved = 0;
                m_source = TWAudio::Ref<TWAudio::IAudioDataSource>(
                    new TWAudio::AudioDataSource_tarnwickOpus(path, format, option));
            } else {
                m_source = TWAudio::Ref<TWAudio::IAudioDataSource>(
                    new TWAudio::AudioDataSource_tarnwick(path, format, option));
            }
            // The reader has reported why; an unopened source would only play silence.
            if (!m_source->isOpen())
                throw IException(TWAudio::AudioFileError::Missing, "Could not open " + mainFileName());
            if (m_mediaFlags & MediaFlag::HasPhonemes)
                LWVAudio::GetPhonemes(path, m_phonemes);
            if (m_mediaFlags & MediaFlag::HasWords)
                LWVAudio::GetWords(path, m_words);
            applyPlayRange();
            return true;
        } catch (const IException& e) {
            // The failure may have come after the source was assigned, for example while reading
            // the phonemes. It is dropped so that the result at the end is false.
            m_source = nullptr;
            TW_LOG(LogLevel::Error, "RT", kTrackClass, "load",
                   "Caught " << e << " while trying to play " << path << "(" << version << ")");
            FileRef ref(mainFileName(), version, 0);
            (void)AssetStore::open(ref, AssetStore::DefaultPath, false);
            CountedPointer<StoreBackend> store = AssetStore::createStore("localStore", nullptr);
            if (auto* local = dynamic_cast<LocalStore*>(store.get()); local && local->isLocalStore()) {
                TW_LOG(LogLevel::Error, "RT", kTrackClass, "load",
                       "Trying to remove " << ref.name << " so we can redownload it!");
                local->remove(ref);
            }
            if (attempt >= kLoadAttempts || !fetchAssetFile(FileRef(mainFileName(), version, 0)))
                break;
            TW_LOG(LogLevel::Note, "RT", kTrackClass, "load",
                   "Attempting to read new audio file: " << path << " (" << version << ")");
        } catch (const std::exception& e) {
            m_source = nullptr;
            TW_LOG(LogLevel::Error, "RT", kTrackClass, "load",
                   "Caught " << e.what() << " while trying to play " << path << "(" << version << ")");
            break;
        }
    }
    return static_cast<bool>(m_source);
}

void IAudioTrack2::applyPlayRange()
{
    // Nothing to limit when the whole sound is to be played.
    if (!m_source || (m_startTime == 0 && m_endTime == -1))
        return;
    // The source takes seconds. Start 1000 and end -1 on a sound of 5 seconds give the range 1.0
    // to 5.0.
    const float end = m_endTime == -1 ? m_source->getDuration() : static_cast<float>(m_endTime) / 1000.0f;
    m_source->setPlayRange({static_cast<float>(m_startTime) / 1000.0f, end});
}

void IAudioTrack2::prepareBuffer()
{
    TWAudio::IAudioMultitrackPlayer* engine = audioEngine();
    // A source that already has a consumer keeps it, so calling this twice does not attach a
    // second buffer.
    if (!engine || !m_source || !m_source->needsBuffer() || m_source->getConsumer())
        return;
    TWAudio::Ref<TWAudio::IAudioDataBuffer> buffer = engine->createBuffer(m_source.get(), 0, 0);
    if (buffer)
        m_source->attachBuffer(buffer.get());
}

void IAudioTrack2::start()
{
    // Both speech positions go back to the beginning, since they belong to the run that starts
    // now.
    m_phonemeCursor = 0;
    m_wordIndex = 0;
    // Set before the checks for engine and source, so a silent track also leaves Waiting and
    // Update() does not call start() again on every frame.
    setPlayState(Playing);
    TWAudio::AudioPlaySettings settings;
    settings.volume = static_cast<float>(m_volume) / 100.0f;
    settings.pan = static_cast<float>(m_pan) / 100.0f;
    settings.frequency = static_cast<float>(m_frequency);
    // The sound follows the scene's simulation clock if there is one, and otherwise plays at rate
    // 1.
    settings.frequencyScale = 1.0f;
    if (auto* graph = dynamic_cast<ISceneGraph*>(GetFileBase()))
        if (ISimulationTime* clock = graph->GetSimulationTime())
            settings.frequencyScale = clock->rate();
    settings.silenceStart = static_cast<float>(m_silenceStart) / 1000.0f;
    settings.silenceEnd = static_cast<float>(m_silenceEnd) / 1000.0f;
    // Applied again here because the start or end time may have changed since load().
    applyPlayRange();
    TWAudio::IAudioMultitrackPlayer* engine = audioEngine();
    if (!engine || !m_source)
        return;
    m_channel = engine->playAutoStart(m_source.get(), 0, -1, settings);
    // Exclusive use is taken here and given back in stop() or in the destructor of whichever track
    // holds the channel by then.
    if (m_channel)
        m_channel->SetExclusiveUse(true);
}

void IAudioTrack2::playChunk(std::int32_t from, std::int32_t to)
{
    auto copy = std::make_unique<IAudioTrack2>(*this);
    // Chunk times count from the track's own start: with a start of 1000, the chunk 500 to 2000
    // plays from 1500 to 3000.
    copy->setStartTime(m_startTime + from);
    const std::int32_t end = m_startTime + to;
    // The unsigned comparison turns an end of -1 into the largest value, so an open end never cuts
    // the chunk short. For a chunk ending at 3000, a track end of 2500 wins, while a track end of
    // -1 leaves 3000.
    const bool ownEnd = to == -1 || static_cast<std::uint32_t>(m_endTime) < static_cast<std::uint32_t>(end);
    copy->setEndTime(ownEnd ? m_endTime : end);
    copy->m_playState = Waiting;
    // The list owns the copy after add(), so a plain pointer is kept for the steps that follow.
    IAudioTrack2* chunk = copy.get();
    DynAudioOut::instance().add(std::move(copy), dynamic_cast<ISceneGraph*>(GetFileBase()));
    if (chunk->load()) {
        chunk->prepareBuffer();
        chunk->start();
    }
}

// --- The frame.

std::uint32_t IAudioTrack2::positionMs()
{
    const double seconds = m_channel ? m_channel->getPosition() : 0.0;
    // Rounds to the nearest millisecond: 1.2346 seconds gives 1235. Negative positions become 0,
    // because converting them to an unsigned type would be undefined.
    return seconds > 0.0 ? static_cast<std::uint32_t>(seconds * 1000.0 + 0.5) : 0u;
}

void IAudioTrack2::Update(UpdateFrame&)
{
    if (m_playState == Waiting) {
        TWAudio::IAudioMultitrackPlayer* engine = audioEngine();
        // While the engine is paused the track goes on Waiting and tries again at the next update.
        // Without an engine it starts at once, silently.
        if (!engine || !engine->isPaused())
            start();
        return;
    }
    if (!m_channel)
        return;
    // A channel that neither plays nor is paused has reached its end. stop() then sends the
    // finished notifications before the audio message goes out.
    if (!m_channel->isPlaying() && !m_channel->isPaused()) {
        stop();
        // A track of the dynamic list is announced by the list, once.
        if (!DynAudioOut::instance().entryOf(this))
            sendAudioFinished(this);
        return;
    }
    // Looking up phonemes and words is skipped when there is no actor to move and nobody to tell.
    if (lipSyncActive()) {
        setMouth(getCurrentPhoneme());
        updateWord();
    }
}

bool IAudioTrack2::lipSyncActive() const
{
    return actor() != nullptr || hasFlag(NodeFlag::ReportsChanges);
}

std::int32_t IAudioTrack2::getCurrentPhoneme()
{
    if (m_phonemes.empty() || !m_channel)
        return 0;
    // The cursor lives on between frames and is reset by start(). The const queries below work
    // without it, so they do not disturb playback.
    return phonemeCodeAtTime(m_phonemes, positionMs(), &m_phonemeCursor);
}

bool IAudioTrack2::getPhonemeAtTime(std::int32_t ms, PhonemeTiming& out) const
{
    return phonemeAtTime(m_phonemes, ms, out, nullptr);
}

bool IAudioTrack2::getPhonemeAtIndex(std::int32_t i, PhonemeTiming& out) const
{
    return phonemeAtIndex(m_phonemes, i, out);
}

bool IAudioTrack2::getWordAtTime(std::int32_t ms, WordTiming& out, std::int32_t& position) const
{
    return wordAtTime(m_words, ms, out, position);
}

bool IAudioTrack2::getWordAtIndex(std::int32_t i, WordTiming& out) const
{
    return wordAtIndex(m_words, i, out);
}

void IAudioTrack2::setMouth(std::int32_t phoneme)
{
    if (!lipSyncActive())
        return;
    const TWString viseme = phonemeName(phoneme);
    // Name and shape are compared separately: two phonemes with the same shape still report a new
    // viseme but leave the switch alone.
    if (viseme != m_viseme) {
        m_viseme = viseme;
        propertyChanged(PropId::Viseme);
    }
    const std::int32_t shape = phonemeMouthShape(phoneme);
    if (shape == m_mouthPos)
        return;
    m_mouthPos = shape;
    propertyChanged(PropId::MouthPos);
    if (MGroup* group = actor()) {
        const NameAtom mouth = getMouthNode();
        // Without a mouth name of its own, the track looks for a switch called "Mouth1".
        if (ISwitchNode* sw = findMouthSwitch(group, mouth.empty() ? NameAtomTable::intern("Mouth1") : mouth,
                                              kMouthSearchDepth)) {
            sw->setTriggerOn(SwitchTrigger::Deactivation);
            sw->setTriggerResult(SwitchResult::Initial);
            sw->SetActiveChildIndex(shape, false);
        }
    }
}

void IAudioTrack2::updateWord()
{
    if (m_words.empty() || !m_channel)
        return;
    std::int32_t position = 0;
    const TWString text = wordTextAtTime(m_words, positionMs(), position);
    if (position == static_cast<std::int32_t>(m_wordIndex))
        return;
    m_wordSpoken = text;
    // Listeners get one notification per word passed, even if a frame skipped some: going from
    // index 2 to 5 sends three, all with the latest text.
    while (static_cast<std::int32_t>(m_wordIndex) < position) {
        ++m_wordIndex;
        propertyChanged(PropId::WordSpoken);
    }
}

void IAudioTrack2::clearWord()
{
    m_wordIndex = 0;
    m_wordSpoken.clear();
}

void IAudioTrack2::resetMouth()
{
    // Forgetting the last shape and name makes the next setMouth() count as a change, so the
    // switch is driven even if the same phoneme comes again.
    m_mouthPos = -1;
    m_viseme.clear();
}

void IAudioTrack2::findActor()
{
    const NameAtom name = getActorNode();
    if (name.empty())
        return;
    ISceneGNode* found = nullptr;
    // The name is looked up among the screen components near the file's root first, and then taken
    // as a path from this node.
    if (ISceneFile* file = GetFileBase())
        if (MGroup* root = file->fileGroup())
            found = root->FindChild(kActorSearchDepth, name, "UIScreenComponent");
    if (!found)
        found = GetNodeFromPath(name.text());
    if (!found)
        return;
    // A proto reference stands in for its content, so the component behind it is used, or that
    // component's first child if it is not a screen component itself.
    if (found->GetClassID() == NodeClassId::IProtoRef) {
        auto* ref = dynamic_cast<IProtoRef*>(found);
        ISceneGNode* root = ref ? ref->GetComponentNode() : nullptr;
        if (root && root != found) {
            found = root;
            if (found->GetClassID() != NodeClassId::UIScreenComponent)
                found = found->asGroup() ? found->asGroup()->GetChild(0) : nullptr;
        }
    }
    // Any other kind of node is ignored, and the track then has no actor.
    if (found && found->GetClassID() == NodeClassId::UIScreenComponent)
        setActor(found->asGroup());
}

// --- Activation.

bool IAudioTrack2::onActiveTraversal(bool active)
{
    if (active) {
        if (isActive())
            return false;
        if (m_source) {
            TW_LOG(LogLevel::Info, "audio", kTrackClass, "onActiveTraversal",
                   "onActiveTraversal m_audioDataSource is valid when it shouldn't be.");
            stop();
        }
        setPlayState(Waiting);
        // The actor has to be known before the mouth is set to rest below. stop() forgets it, so
        // the search usually runs again at each activation.
        if (!actor())
            findActor();
        resetMouth();
        setMouth(kRestPhoneme);
        clearWord();
        // A source that was loaded but never got a channel survives stop(). It is restarted here
        // instead of being loaded a second time.
        if (m_source) {
            m_source->restart();
        } else if (load()) {
            prepareBuffer();
        }
        ISceneGNode::onActiveTraversal(true);
        if (isSendOnFinished()) {
            sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        }
        return false;
    }
    if (isActive()) {
        TWAudio::IAudioMultitrackPlayer* engine = audioEngine();
        bool keep = (m_mediaFlags & MediaFlag::DontCut) != 0;
        if (!keep && m_playState == Playing && m_source && m_channel && engine &&
            !(m_mediaFlags & MediaFlag::SourceOption)) {
            // Counted in milliseconds: with a play length of 3 seconds, position 2850 leaves 150
            // and the sound may finish, while position 2700 leaves 300 and it is stopped. With
            // nothing left it is stopped too.
            const std::int64_t left =
                static_cast<std::int64_t>(m_source->getPlayLength() * 1000.0f) - static_cast<std::int64_t>(positionMs());
            keep = left >= 1 && left < kNearEndMs;
        }
        if (keep) {
            // Only DontCut leads here while the track is still Waiting. The sound is started now
            // so that it can be handed over below, unless the file is inactive or the runtime is
            // being torn down.
            if (m_playState == Waiting) {
                auto* fileNode = dynamic_cast<ISceneGNode*>(GetFileBase());
                ISceneRuntime* rt = sceneRuntime();
                if (fileNode && fileNode->isActive() && (!rt || rt->phase() != RuntimePhase::TearingDown)) {
                    TW_LOG(LogLevel::Info, "audio", kTrackClass, "onActiveTraversal",
                           "HIT Special CASE of audio activated then quickly de-actived with dontCut flag set.");
                    start();
                }
            }
            // As in stop(), the mouth goes to rest before the actor is forgotten.
            setMouth(kRestPhoneme);
            clearWord();
            m_actor = 0;
            if (m_playState == Playing)
                handOver();
        } else {
            stop();
        }
        resetMouth();
    }
    // A track that went from Playing to Finished has already been through onFinished(). One that
    // is still Waiting, such as a DontCut track in an inactive file, withdraws its registration
    // instead.
    if (isSendOnFinished() && m_playState != Finished) {
        sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
    }
    ISceneGNode::onActiveTraversal(false);
    return false;
}

void IAudioTrack2::handOver()
{
    auto copy = std::make_unique<IAudioTrack2>(*this);
    // Source and channel are moved, not shared, so the sound runs on without a break and this
    // track can no longer stop it. The copy starts without an actor or words.
    copy->m_source = std::move(m_source);
    copy->m_channel = std::move(m_channel);
    copy->m_playState = Playing;
    IAudioTrack2* moved = copy.get();
    // The finished notifications go out now, while the sound is still playing in the copy.
    setPlayState(Finished);
    DynAudioOut& list = DynAudioOut::instance();
    list.add(std::move(copy), dynamic_cast<ISceneGraph*>(GetFileBase()));
    const int size = static_cast<int>(list.size());
    logPrintf(LogLevel::Note, "==>IAudioTrack.deActivating Adding to dynTrackList size=%d.", size);
    TW_LOG(LogLevel::Info, "Audio", kTrackClass, "onActiveTraversal",
           "De-activating Audio with dontcut: " << moved->name() << "  Added to dynTrackList dynListSize=" << size);
}

// --- Dump and properties.

void IAudioTrack2::Dump(int indent)
{
    // A null name is replaced by an empty text, since "%s" must not be given a null pointer.
    debugTracef("%s Sound: '%s' size=%d playing=%d len=%u flags=%u  filename=%s", indentString(indent),
                m_name.isNull() ? "" : m_name.c_str(), m_file.size, m_playState, m_length, m_mediaFlags,
                m_file.name.c_str());
}

int IAudioTrack2::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    // The result is the number of values added. FileVer adds two, each under its own descriptor;
    // the speech synthesis properties are answered with 0 here and do not reach the base class.
    switch (d->id()) {
    case PropId::FileVer:
        values.add(propertyDescriptor(PropId::Filename), IVariant(m_file.name));
        values.add(propertyDescriptor(PropId::Version), IVariant(static_cast<int>(m_file.version)));
        return 2;
    case PropId::Filename:
        return values.addOne(d, IVariant(m_file.name));
    case PropId::Version:
        return values.addOne(d, IVariant(static_cast<int>(m_file.version)));
    case PropId::Wave:
        return values.addOne(d, IVariant(kWaveId));
    case PropId::Viseme:
        return values.addOne(d, IVariant(m_viseme));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::Finished:
    case PropId::Completed:
        return values.addOne(d, IVariant(m_playState == Finished));
    case PropId::Length:
        return values.addOne(d, IVariant(static_cast<int>(m_length)));
    case PropId::Flags:
        return values.addOne(d, IVariant(static_cast<int>(m_mediaFlags)));
    case PropId::ActorNode:
        return values.addOne(d, IVariant(getActorNode()));
    case PropId::MouthNode:
        return values.addOne(d, IVariant(getMouthNode()));
    case PropId::NumberTimes:
        return values.addOne(d, IVariant(m_numberTimes));
    case PropId::MouthPos:
        return values.addOne(d, IVariant(m_mouthPos));
    case PropId::Volume:
        return values.addOne(d, IVariant(m_volume));
    case PropId::Pan:
        return values.addOne(d, IVariant(m_pan));
    case PropId::Frequency:
        return values.addOne(d, IVariant(m_frequency));
    case PropId::WordSpoken:
        return values.addOne(d, IVariant(m_wordSpoken));
    case PropId::StartingTime:
        return values.addOne(d, IVariant(m_startTime));
    case PropId::EndingTime:
        return values.addOne(d, IVariant(m_endTime));
    case PropId::OpusStreamSize:
        return values.addOne(d, IVariant(m_opusStreamSize));
    case PropId::OpusReEncode:
        return values.addOne(d, IVariant(true));
    case PropId::Dialogue:
    case PropId::Voice:
    case PropId::Pitch:
    case PropId::Rate:
    case PropId::VMode:
    case PropId::Contour:
        return 0;
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

int IAudioTrack2::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    // One value is used per call, and the cursor moves past it at the end. For an unknown property
    // the cursor is passed on unmoved, so the base class can use the value. OpusReEncode is
    // accepted without effect.
    switch (cursor->descriptor->id()) {
    case PropId::Pan:
        setPan(value.toInt());
        break;
    case PropId::Frequency:
        setFrequency(value.toInt());
        break;
    case PropId::Flags:
        setFlagBits(static_cast<std::uint32_t>(value.toInt()));
        break;
    case PropId::ActorNode:
        setActorNode(value.toAtom());
        break;
    case PropId::MouthNode:
        setMouthNode(value.toAtom());
        break;
    case PropId::NumberTimes:
        setNumberTimes(value.toInt());
        break;
    case PropId::Volume:
        setVolume(value.toInt());
        break;
    case PropId::StartingTime:
        setStartTime(value.toInt());
        break;
    case PropId::EndingTime:
        setEndTime(value.toInt());
        break;
    case PropId::SendOnFinished:
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        break;
    case PropId::OpusReEncode:
        break;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

bool IAudioTrack2::GetPropertiesByName(VDictionary& values, bool all)
{
    // The track's own properties are handled first, then those of the base class, whose result is
    // returned.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IAudioTrack2::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- Timeline pin bindings.

ISceneGNode* IAudioTrack2::findNodeByPath(std::string_view path)
{
    // The path starts at the parent group, so a track outside a group finds nothing.
    MGroup* group = parent();
    if (path.empty() || !group)
        return nullptr;
    return group->GetNodeFromPath(path);
}

void IAudioTrack2::registerPinTarget(Timeline2Editor* context, ISceneGNode* node, NameAtom pin,
                                     const PropertyDescriptor* d)
{
    if (context && context->timeline())
        (void)context->findControllerForProperty(node, pin, d, false);
}

} // namespace TW
