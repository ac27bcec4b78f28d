/*
 * Pause, resume and update calls set plain flags and, when the test gave a journal, add a line
 * with the track's name. Being paused and having ended are separate states, and a test can set
 * either directly.
 */
#pragma once
// An audio track for tests: what was asked of it, in order.
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// An audio track: what was asked of it, in order, into a journal of the test's.
class TestAudioTrack : public IAudioTrackBase {
public:
    // The journal may be null, which turns the notes off; otherwise it must outlive the calls made
    // on the track.
    explicit TestAudioTrack(const char* name, std::vector<std::string>* journal = nullptr)
        : IAudioTrackBase(name), m_journal(journal)
    {
    }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        // The track presents itself as the IAudioTrack2 class, not as one of its own.
        return &nodeClassDescription(NodeClass::IAudioTrack2);
    }
    void pauseAudio() override
    {
        playing = false;
        note("pause");
    }
    void resumeAudio() override
    {
        playing = true;
        note("resume");
    }
    // Pausing doesn't count as ending: a paused track still answers true here, and the pause shows
    // in the playing field.
    bool isPlaying() override { return !finished; }
    void Update(UpdateFrame&) override
    {
        note("update");
        // With the flag set, the first Update ends the track, and a later resumeAudio doesn't
        // revive it.
        if (finishOnUpdate)
            finished = true;
    }
    bool playing = true;
    bool finished = false;
    bool finishOnUpdate = false;

private:
    void note(const char* what)
    {
        if (m_journal)
            m_journal->push_back(name().text() + " " + what);
    }
    std::vector<std::string>* m_journal;
};

} // namespace SceneTest
