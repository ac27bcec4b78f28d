// The runtime: construction, Init, the audio hand-over, the shutdown, pause and
// resume, the error boxes, notifications and the scene graph's calls. The frame
// is in RuntimeFrame.cpp, the scenes in RuntimeScenes.cpp.
#include "runtime/IRuntime.h"
#include "scenegraph/AssetGroupDownloads.h"

#include "scenegraph/NodeClassDescription.h"

#include "runtime/KeyCommands.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/HiResStopwatch.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ThreadManager.h"
#include "foundation/Time.h"
#include "platform/Process.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/GraphicsServices.h"
#include "runtime/PerformanceSampler.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/RuntimeFormat.h"
#include "runtime/SceneRequests.h"
#include "runtime/SupervisorServices.h"
#include "runtime/WindowServices.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IScene.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeHandles.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace TW {

namespace {

// The running runtime, not owned: the constructor sets it and shutdown clears it, so instance()
// can answer null.
std::atomic<IRuntime*> g_runtime{nullptr};

NameAtom atom(const char* text)
{
    return NameAtomTable::intern(text);
}

const char* kClass = "IRuntime";

// Resident bytes of this process, or 0 when they cannot be read.
std::uint64_t workingSet()
{
    Platform::ProcessMemory m;
    return Platform::readProcessMemory(Platform::currentProcessId(), m) ? m.resident : 0;
}

} // namespace

// Defines one accessor. The text is interned at the first call and kept in a local static, so
// later calls skip the name table. The text, not the function's name, is what the atom stands for:
// pausedAtom gives "IAERTPaused".
#define TW_ATOM_ACCESSOR(function, text)                                                                               \
    NameAtom IRuntime::function()                                                                                      \
    {                                                                                                                  \
        static const NameAtom a = atom(text);                                                                          \
        return a;                                                                                                      \
    }
TW_ATOM_ACCESSOR(startOfFrameAtom, "StartOfFrame")
TW_ATOM_ACCESSOR(preRenderAtom, "PreRender")
TW_ATOM_ACCESSOR(endOfFrameAtom, "EndOfFrame")
TW_ATOM_ACCESSOR(sceneNewAtom, "SceneNew")
TW_ATOM_ACCESSOR(sceneDownloadedAtom, "SceneDownloaded")
TW_ATOM_ACCESSOR(sceneLoadedAtom, "SceneLoaded")
TW_ATOM_ACCESSOR(sceneFinishedAtom, "SceneFinished")
TW_ATOM_ACCESSOR(sceneUnloadedAtom, "SceneUnloaded")
TW_ATOM_ACCESSOR(pausedAtom, "IAERTPaused")
TW_ATOM_ACCESSOR(resumedAtom, "IAERTResumed")
TW_ATOM_ACCESSOR(sceneVersionMismatchAtom, "RTSceneVersionMismatch")
TW_ATOM_ACCESSOR(clockUpdateAtom, "ClockUpdate")
#undef TW_ATOM_ACCESSOR

IRuntime::CurrentSceneScope::CurrentSceneScope(ISceneFile* scene)
    : m_runtime(IRuntime::instance()), m_saved(m_runtime ? m_runtime->m_currentScene : nullptr)
{
    // A null scene leaves the current one in place. The destructor puts the saved scene back in
    // either case, so scopes can be nested as long as they end in reverse order.
    if (m_runtime && scene)
        m_runtime->m_currentScene = scene;
}

IRuntime::CurrentSceneScope::~CurrentSceneScope()
{
    if (m_runtime)
        m_runtime->m_currentScene = m_saved;
}

void initRuntimeTrace()
{
    // The channels are registered and given their level before the first line is written to
    // channel 0 below.
    LogChannelTable::registerChannel(0, "Error", "Err: ", ChannelMode::DebugOutputNoTag, nullptr);
    LogChannelTable::registerChannel(14, "Release", "Rel: ", ChannelMode::DebugOutputNoTag, nullptr);
    LogChannelTable::setLevel(0, 5);
    LogChannelTable::setLevel(14, 5);
    logPrintf(0, "Runtime Started: %s", ITime::now().format("%x %X").c_str());
}

IRuntime* IRuntime::instance()
{
    return g_runtime.load(std::memory_order_acquire);
}

// --- Construction.

IRuntime::IRuntime() : m_interpreter(makeInterpreter()), m_messages(this, &IRuntime::handleThreadMessage)
{
    // Reserves room only; both lists start empty and may grow past these sizes.
    m_active.reserve(13);
    m_tools.reserve(5);
    g_runtime = this;
    // Makes this object the scene graph's runtime for as long as m_installed holds the
    // installation; shutdown resets it.
    m_installed.emplace(&setSceneRuntime, static_cast<ISceneRuntime*>(this));
    // A provisional size, so that there is a desktop size before Init replaces it with the one
    // requested at start-up.
    SetDesktopSize(1024, 768, true);
    m_events = std::make_unique<IEventQueue>(kEventQueueCapacity);
    m_extensions = std::make_unique<ExtensionRegistry>(this);
    m_keyShortcuts = std::make_unique<IKeyShortcutMgr>();
    m_factory = std::make_unique<ISceneGraphFactory>();
    m_messages.addSource(NameAtom());
}

bool IRuntime::Init(const DisplaySettings& display, IRuntimeApp* app)
{
    TW_LOG(LogLevel::Debug, "RT", kClass, "Init", "Running.");
    // Kept without ownership. shutdown calls LogUserOut through it, so the application object must
    // still exist then.
    m_app = app;
    getProgramFolder(m_programFolder, m_programName);
    m_startupWidth = display.width;
    m_startupHeight = display.height;
    m_startupColourMode = display.colourMode;
    SetDesktopSize(display.width, display.height, true);

    TW_LOG(LogLevel::Info, "RT", kClass, "Init",
           "Memory usage before AssetStore::initialize()=" << reportMemoryUsage());
    // Taken just before the asset store starts and compared with a second reading after it, to log
    // what the store cost.
    const std::uint64_t before = workingSet();
    TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Calling AssetStore::initialize().");
    HiResStopwatch watch;
    // Without an application there are no settings to read, and the asset store is not
    // initialised.
    if (app)
        AssetStore::initialize(app->settings().configuration(), "Download");
    TW_LOG(LogLevel::Info, "RT", kClass, "Init",
           "\n--> Time in AssetStore::initialize()= " << formatDuration(watch.elapsed(0)));
    TW_LOG(LogLevel::Info, "RT", kClass, "Init",
           "Memory usage After AssetStore::initialize()=" << reportMemoryUsage());
    const std::uint64_t after = workingSet();
    // The values are unsigned, so a working set that shrank, say from 60 MB to 50 MB, is logged as
    // 0 instead of wrapping to a huge number.
    TW_LOG(LogLevel::Info, "RT", kClass, "Init",
           "Memory allocated during AssetStore::initialize()="
               << formatByteCount(after > before ? after - before : 0));

    TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Calling SelfHealing::CheckForWork().");
    if (selfHealingCheckForWork())
        TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Starting SelfHealing process.");

    TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Calling StartInterpreter().");
    startInterpreter();

    PerformanceSamplerRegistry& counters = PerformanceSamplerRegistry::instance();
    counters.setDefaultHistory(10);
    m_counters[0] = counters.registerCounter("True FPS:", PerformanceSampler::Rate, 3);
    m_counters[1] = counters.registerCounter("Game Loop:", PerformanceSampler::Rate);
    m_counters[2] = counters.registerCounter("Update:", PerformanceSampler::Duration);
    m_counters[3] = counters.registerCounter("Render:", PerformanceSampler::Duration);
    m_counters[4] = counters.registerCounter("Upd Primary:", PerformanceSampler::Duration);

    // The one text cursor that edit controls borrow, when its class is built.
    if (m_ownedTextCursor == 0 && nodeClassDescription(NodeClass::UITextCursor).factory())
        if (ISceneGNode* cursor = m_factory->CreateNode(NodeClassId::UITextCursor)) {
            // Kept as a handle, not a pointer, so that shutdown can find out whether the node was
            // deleted in the meantime.
            m_ownedTextCursor = handleOfNode(cursor);
            setTextCursor(cursor);
        }

    TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Calling SubmitDesktopScene(0).");
    SubmitDesktopScene(nullptr, true);
    // Undoes pauses taken before or during Init, so that the runtime starts running. A Resume that
    // fails ends the loop, which could otherwise spin for ever on a count that stays above zero.
    while (m_pauseCount != 0)
        if (!Resume())
            break;
    TW_LOG(LogLevel::Info, "RT", kClass, "Init", "Runtime Initialization Completed");
    return true;
}

// Takes ownership of the engine and replaces the present one, which is shut down and deleted
// first. The pause state carries over: if the old engine was paused, the new one is paused as
// well. With no earlier engine the new one is set to not paused.
bool IRuntime::AdoptAudioWavePlayer(std::unique_ptr<TWAudio::AAudioEngine> engine)
{
    bool wasPaused = false;
    if (m_audio) {
        // Must be read before Shutdown and reset, since the old engine is gone afterwards.
        wasPaused = m_audio->isPaused();
        // A failed shutdown is only logged; the old engine is deleted and the new one adopted all
        // the same.
        if (!m_audio->Shutdown())
            TW_LOG(LogLevel::Error, "RT", kClass, "AdoptAudioWavePlayer", "Error shutting down Audio Wave Player...");
        m_audio.reset();
    }
    m_audio = std::move(engine);
    setAudioPaused(wasPaused);
    return true;
}

void IRuntime::setMainWindow(IWindow* window)
{
    // The window is not owned. Its handle is published along with it, and a null window clears
    // both.
    m_window = window;
    setMainWindowHandle(window ? window->handle() : nullptr);
}

// --- Shutdown.

IRuntime::~IRuntime()
{
    shutdown();
}

// Takes the runtime down in dependency order: tools and scenes first, then the user's session, the
// assets, the cursor and the event queue, and last the audio, graphics and window. The destructor
// calls this, so exceptions are caught and logged here. One thrown midway skips the rest of the
// guarded block, but the steps after it still run.
void IRuntime::shutdown()
{
    try {
        logPrintf(0, "=============== Runtime Beginning Shutdown: %s ==================",
                  ITime::now().format("%x %X").c_str());
        m_shuttingDown = true;
        // Open tools are closed before the registry goes, because its destructor detaches the
        // modules that made them.
        closeTools();
        m_extensions.reset();
        shutdownScenes();
        purgeDynamicAudio(nullptr);
        // Stops the engine but keeps the object, which is deleted further down once assets and
        // scene objects are gone.
        if (m_audio)
            m_audio->Shutdown();
        HiResStopwatch watch;
        if (m_app)
            m_app->LogUserOut();
        TW_LOG(LogLevel::Info, "RT", kClass, "~IRuntime",
               "\n--> Time in m_pApp->LogUserOut() = " << formatDuration(watch.elapsed(0)));
        watch.start();
        // Every asset group ends; none is made afterwards.
        shutDownAssetGroups();
        AssetStore::deinitialize();
        TW_LOG(LogLevel::Info, "RT", kClass, "~IRuntime",
               "\n--> Time in AssetStore::deinitialize()= " << formatDuration(watch.elapsed(0)));
        FileBase::deleteAllFileBases();
        // The shared cursor pointer is cleared before the node is deleted, so that nobody is
        // handed a dead cursor.
        setTextCursor(nullptr);
        // A cursor deleted with an edit that never gave it back is gone already.
        if (ISceneGNode* cursor = m_ownedTextCursor ? NodeHandles::resolve(m_ownedTextCursor) : nullptr) {
            // The parent lets go of the cursor first, or it would keep a pointer to a deleted
            // child.
            if (MGroup* parent = cursor->parent())
                (void)parent->RemoveChild(cursor, false);
            delete cursor;
        }
        m_ownedTextCursor = 0;
        m_events.reset();
        m_factory.reset();
        TW_LOG(LogLevel::Note, "RT", kClass, "~IRuntime", "Shuting down Audio system...");
        m_audio.reset();
        TW_LOG(LogLevel::Note, "RT", kClass, "~IRuntime", "Shuting down Graphics system...");
        if (AGraphicsSystem* graphics = graphicsSystem())
            graphics->shutdown();
        TW_LOG(LogLevel::Note, "RT", kClass, "~IRuntime", "Shuting down Window system...");
        setMainWindow(nullptr);
        TW_LOG(LogLevel::Note, "RT", kClass, "~IRuntime", "Runtime Shutdown Completed");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "RT", kClass, "~IRuntime", "Caught " << e << " while shutting down.");
    } catch (...) {
        TW_LOG(LogLevel::Error, "RT", kClass, "~IRuntime", "Caught unknown exception while shutting down.");
    }
    TW_LOG(LogLevel::Info, "RT", kClass, "~IRuntime", "Memory usage stats " << reportMemoryUsage());
    // Whatever the guarded block left: the pointer goes in any case.
    m_messages.removeAllSources();
    // Set again because an exception from the very first log line would have skipped it.
    m_shuttingDown = true;
    m_window = nullptr;
    setMainWindowHandle(nullptr);
    m_installed.reset();
    IRuntime* self = this;
    // Clears the pointer only if it still names this runtime; one that has since taken its place
    // is left alone. From here on instance() gives null to callers, finalizers included.
    g_runtime.compare_exchange_strong(self, nullptr);
    // The machine goes while the runtime it reports to still stands: its
    // finalizers may call natives that reach the runtime (which refuses work now).
    if (m_interpreter)
        m_interpreter->stop();
    m_interpreter.reset();
    disconnectFromListeners();
}

// --- Errors.

void IRuntime::vreport(int kind, const char* format, va_list args)
{
    // 0 fatal, 1 recoverable, 2 script.
    std::vector<char> buffer(kind == 2 ? 10240 : 1024);
    // Longer text is cut to fit: 1023 characters, or 10239 for script errors. A null format gives
    // an empty text.
    std::vsnprintf(buffer.data(), buffer.size(), format ? format : "", args);
    TWString text(buffer.data());
    if (kind == 0) {
        text += "\n\nTarnwick will now exit.";
        TW_LOG(LogLevel::Alert, "Runtime", kClass, "FatalError", text);
        // The entry is logged as an alert, so it is also counted among the errors here.
        AppLog::countLevel(LogLevel::Error);
        beep();
        // The TW:: is needed: unqualified, the name would find the member function of the same
        // name.
        TW::showMessageBox("Tarnwick - Critical Error", text, MessageBoxKinds::Error);
        // The quit is only posted and the call returns, so code after a FatalError still runs.
        postQuit();
        return;
    }
    // Kinds 1 and 2 share this path and leave the program running; they differ in log name and box
    // kind.
    TW_LOG(LogLevel::Critical, "Runtime", kClass, kind == 1 ? "RecoverableError" : "ScriptError", text);
    beep();
    TW::showMessageBox("Tarnwick - Error", text, kind == 1 ? MessageBoxKinds::Warning : MessageBoxKinds::OkCancel);
}

void IRuntime::FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(0, format, args);
    va_end(args);
}

void IRuntime::RecoverableError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(1, format, args);
    va_end(args);
}

void IRuntime::ScriptError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(2, format, args);
    va_end(args);
}

void IRuntime::FatalError(const TWString& text)
{
    // The text goes in as an argument, not as the format, so a percent sign in it is shown as it
    // is.
    FatalError("%s", text.c_str());
}

void IRuntime::ScriptError(const TWString& text)
{
    ScriptError("%s", text.c_str());
}

bool IRuntime::isDeveloperUser()
{
    // Worked out from the logged-in user's permissions and domain by the key
    // commands; without them, or without a user, nobody is a developer and the
    // state stays unknown.
    if (m_developerUser >= 0)
        return m_developerUser == 1;
    // An answer of 0 or 1 is kept and returned by later calls without asking again; a negative one
    // counts as no and is asked for anew next time.
    if (IKeyCommands* commands = keyCommands())
        m_developerUser = commands->findDeveloperUser(*this);
    return m_developerUser == 1;
}

bool IRuntime::RecoverableError(const TWString& text)
{
    RecoverableError("%s", text.c_str());
    // Always true, whatever the user did with the box.
    return true;
}

void IRuntime::showMessageBox(const TWString& title, const TWString& text, std::int32_t kind)
{
    // Without the TW:: this would call itself without end.
    TW::showMessageBox(title, text, kind);
}

void IRuntime::notifyScene(NameAtom name, ISceneFile* graph)
{
    // The notification lives only for this call, with this runtime as its sender and the scene
    // passed as given.
    notify(SceneNotification(name, this, graph));
}

} // namespace TW
