// The process-wide slots of the services other libraries fill in.
#include "runtime/AudioServices.h"
#include "runtime/GraphicsServices.h"
#include "runtime/InterpreterServices.h"
#include "runtime/OverlayServices.h"
#include "runtime/SupervisorServices.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace TW {

namespace {
// Atomic instead of guarded by the mutex below, so reading it takes no lock. The slot is a bare
// pointer: replacing it deletes nothing.
std::atomic<AGraphicsSystem*> g_graphics{nullptr};
// Guards the four slots below, and is held only while one is copied or exchanged, not while its
// content runs.
std::mutex g_factoriesMutex;
InterpreterFactory g_interpreterFactory;
std::function<bool()> g_selfHealing;
SystemOverlayFactory g_overlayFactory;
SupervisorSource g_supervisorSource;
} // namespace

AGraphicsSystem* graphicsSystem()
{
    // Pairs with the release half of the exchange in setGraphicsSystem: a thread that sees the
    // pointer also sees what was written before it was installed.
    return g_graphics.load(std::memory_order_acquire);
}

AGraphicsSystem* setGraphicsSystem(AGraphicsSystem* system)
{
    return g_graphics.exchange(system, std::memory_order_acq_rel);
}

std::unique_ptr<IRuntimeInterpreter> makeInterpreter()
{
    // The slot is copied under the lock and called after it is released. A factory that itself
    // came back to one of these functions would otherwise lock the non-recursive mutex twice, and
    // the copy survives a replacement made meanwhile.
    InterpreterFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoriesMutex);
        factory = g_interpreterFactory;
    }
    return factory ? factory() : nullptr;
}

InterpreterFactory setInterpreterFactory(InterpreterFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoriesMutex);
    // Swaps in one step under the lock: with A installed, setting B returns A, and setting A again
    // returns B.
    return std::exchange(g_interpreterFactory, std::move(factory));
}

SystemOverlayFactory setSystemOverlayFactory(SystemOverlayFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoriesMutex);
    return std::exchange(g_overlayFactory, std::move(factory));
}

ISceneGraph* makeSystemOverlay()
{
    SystemOverlayFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoriesMutex);
        factory = g_overlayFactory;
    }
    return factory ? factory() : nullptr;
}

bool selfHealingCheckForWork()
{
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> lock(g_factoriesMutex);
        check = g_selfHealing;
    }
    // The first test matters: calling an empty std::function throws std::bad_function_call.
    return check && check();
}

std::function<bool()> setSelfHealingCheck(std::function<bool()> check)
{
    std::lock_guard<std::mutex> lock(g_factoriesMutex);
    return std::exchange(g_selfHealing, std::move(check));
}

CountedPointer<IRunningSupervisor> currentSupervisor()
{
    SupervisorSource source;
    {
        std::lock_guard<std::mutex> lock(g_factoriesMutex);
        source = g_supervisorSource;
    }
    // An exception from the source leaves with the mutex already released.
    return source ? source() : CountedPointer<IRunningSupervisor>();
}

SupervisorSource setSupervisorSource(SupervisorSource source)
{
    std::lock_guard<std::mutex> lock(g_factoriesMutex);
    return std::exchange(g_supervisorSource, std::move(source));
}

} // namespace TW

namespace TWAudio {

namespace {
std::mutex g_audioMutex;
AudioEngineFactory g_audioFactory;
} // namespace

std::unique_ptr<AAudioEngine> makeAudioEngine()
{
    AudioEngineFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_audioMutex);
        factory = g_audioFactory;
    }
    return factory ? factory() : nullptr;
}

AudioEngineFactory setAudioEngineFactory(AudioEngineFactory factory)
{
    std::lock_guard<std::mutex> lock(g_audioMutex);
    return std::exchange(g_audioFactory, std::move(factory));
}

} // namespace TWAudio
