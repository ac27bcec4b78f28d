// The runtime's pause count, the waiting display and the overlay's dialogs.
// Pauses nest: only the first pause and the last resume reach the audio
// device, the pause graphic, the listeners and the scenes' runtime state.
#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "runtime/OverlayServices.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/WindowServices.h"
#include "scenegraph/ISceneGraph.h"

namespace TW {

namespace {
const char* kClass = "IRuntime";
} // namespace

// The cast gives null both when m_overlay resolves to no graph and when that graph does not
// implement ISystemOverlay, so callers test the result before using it.
ISystemOverlay* IRuntime::overlay() const
{
    return dynamic_cast<ISystemOverlay*>(systemOverlay());
}

bool IRuntime::Pause(bool showPauseDisplay)
{
    // A modal dialog opened by showDialog clears this flag. Until it is set again, the pause key,
    // focus changes and lengthy operations cannot move the count.
    if (!m_pauseChangesAllowed)
        return false;
    // The old value is tested: the first call takes the count from 0 to 1 and enters the block, a
    // second takes it from 1 to 2 and skips it.
    if (m_pauseCount++ == 0) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Pause",
               "v====== Pausing Runtime:  showPauseDialog=" << (showPauseDisplay ? 1 : 0)
                                                            << " pauseCount=" << m_pauseCount << " ======");
        setAudioPaused(true);
        if (showPauseDisplay)
            if (ISystemOverlay* o = overlay())
                o->showPauseGraphic(true);
        notify(pausedAtom());
        notifyScenesOfRuntimeState(PauseChanged);
    }
    // Runs for nested calls too, so a scene that became active after the first pause is also
    // reached. The overlay is left out.
    for (ISceneGraph* scene : activeScenes())
        if (handleOf(scene) != m_overlay)
            scene->Pause(false);
    return true;
}

bool IRuntime::Resume()
{
    if (!m_pauseChangesAllowed || m_pauseCount == 0)
        return false;
    // The new value is tested: going from 2 to 1 skips the block, going from 1 to 0 runs it. The
    // check above keeps the count from dropping below zero.
    if (--m_pauseCount == 0) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Resume", "^====== Resuming Runtime ======");
        if (ISystemOverlay* o = overlay())
            o->showPauseGraphic(false);
        setAudioPaused(false);
        notify(resumedAtom());
        notifyScenesOfRuntimeState(PauseChanged);
    }
    for (ISceneGraph* scene : activeScenes())
        if (scene->isPaused())
            scene->Resume(false, 0);
    return true;
}

void IRuntime::setAudioPaused(bool paused)
{
    if (!m_audio)
        return;
    // A device that will not pause or resume must not stop the frame.
    try {
        if (paused)
            m_audio->pauseDevice();
        else
            m_audio->resumeDevice();
    } catch (const TWAudio::AudioException& e) {
        TW_LOG(LogLevel::Error, "RT", kClass, paused ? "Pause" : "Resume",
               "The audio device failed: " << e.message() << " (" << e.code() << ")");
    }
}

void IRuntime::onKeyPress()
{
    TW_LOG(LogLevel::Info, "RT", kClass, "onKeyPress",
           "=> Pause key pressed: isPaused=" << (isPaused() ? "true" : "false"));
    if (isPaused())
        Resume();
    else
        Pause(true);
}

void IRuntime::onChangeOfFocus(bool gaining)
{
    TW_LOG(LogLevel::Debug, "RT", kClass, "onChangeOfFocus",
           "==> gainingFocus=" << (gaining ? "true" : "false") << "  numTimesPaused=" << m_pauseCount);
    // Comes before the settings test, so the mouse capture is dropped on losing focus even when
    // the application does not pause for it.
    if (!gaining && m_mouseCapture != 0)
        setMouseCaptureWindow(m_window ? m_window->handle() : nullptr, false);
    if (!m_app || !m_app->settings().pauseWhenLoseFocus())
        return;
    if (gaining)
        Resume();
    else if (!isPaused())
        Pause(true);
}

void IRuntime::beginLengthyOp()
{
    // Two overlapping operations cause one Pause and one Resume: the count goes 0, 1, 2, 1, 0, and
    // the work is done on leaving and on reaching 0.
    if (m_lengthyOps++ == 0) {
        Pause(false);
        setWaiting(true);
    }
}

void IRuntime::endLengthyOp()
{
    // An end without a matching begin is ignored, or the count would fall below zero and the next
    // begin would not pause.
    if (m_lengthyOps == 0)
        return;
    if (--m_lengthyOps == 0) {
        Resume();
        setWaiting(false);
    }
}

void IRuntime::setWaiting(bool waiting)
{
    ISystemOverlay* o = overlay();
    // Scenes hear WaitingChanged just for a real change. Without an overlay there is no waiting
    // state, so they are not told either.
    if (!o || o->getWaitingShown() == waiting)
        return;
    o->showWaiting(waiting);
    notifyScenesOfRuntimeState(WaitingChanged);
}

bool IRuntime::isWaiting() const
{
    ISystemOverlay* o = overlay();
    return o && o->getWaitingShown();
}

bool IRuntime::setPauseDisplay(ISceneGNode* component)
{
    ISystemOverlay* o = overlay();
    return o && o->setPauseGraphic(component, !m_shuttingDown);
}

bool IRuntime::setWaitingDisplay(ISceneGNode* component)
{
    ISystemOverlay* o = overlay();
    return o && o->setWaitingGraphic(component);
}

ISceneGNode* IRuntime::getWaitingDisplay() const
{
    ISystemOverlay* o = overlay();
    return o ? o->getWaitingGraphic() : nullptr;
}

ISceneGNode* IRuntime::showDialog(ISceneGNode* node, const IVariant& handler, bool modal)
{
    // Without an overlay nothing could close the dialog and lift the lock.
    ISystemOverlay* o = overlay();
    if (!o)
        return nullptr;
    if (modal) {
        // Pause must come before the lock, because it refuses to count once m_pauseChangesAllowed
        // is false.
        Pause(false);
        m_keyboardRequest = 1;
        m_pauseChangesAllowed = false;
    }
    return o->pushDialog(node, handler);
}

void IRuntime::closeTopDialog()
{
    ISystemOverlay* o = overlay();
    if (!o)
        return;
    o->popDialog();
    if (isPaused()) {
        // The lock has to be lifted first, or Resume would return false and leave the runtime
        // paused.
        m_pauseChangesAllowed = true;
        Resume();
    }
}

bool IRuntime::hasDialogs() const
{
    ISystemOverlay* o = overlay();
    return o && o->hasDialog();
}

void IRuntime::closeAllDialogs()
{
    logPrintf(0, "v-- Runtime: closing all dialogs...");
    while (hasDialogs())
        closeTopDialog();
    // Closing dialogs may leave levels from other pauses. A remaining count of 3 takes three
    // passes, each lifting the lock and resuming one level.
    while (m_pauseCount != 0) {
        m_pauseChangesAllowed = true;
        logPrintf(0, "Forcing RUNTIME TO UNPAUSE");
        if (!Resume())
            break;
    }
    logPrintf(0, "^-- Runtime: finshed closing all dialogs");
}

void beginLengthyOperation()
{
    if (IRuntime* rt = IRuntime::instance())
        rt->beginLengthyOp();
}

void endLengthyOperation()
{
    if (IRuntime* rt = IRuntime::instance())
        rt->endLengthyOp();
}

} // namespace TW
