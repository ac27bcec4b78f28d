/*
 * Default behaviour of the application interface, passed on to the runtime when there is one, and
 * the process-wide restart flag. The flag is atomic, so it may be set and read from different
 * threads.
 */
#include "runtime/AppServices.h"

#include "runtime/IRuntime.h"

#include <atomic>

namespace TW {

bool IRuntimeApp::postLogin(bool go, std::int32_t)
{
    IRuntime* runtime = theRuntime();
    if (!go || !runtime)
        return true;
    if (!runtime->sendCommand(nullptr, ToolCommand("Supervisor.RunFirstActivity()")))
        runtime->sendCommand(nullptr, ToolCommand("TarnwickMain"));
    return true;
}

namespace {
std::atomic<bool> g_restartRequested{false};
} // namespace

// Without a runtime there are no scenes to ask, so closing is allowed.
bool IRuntimeApp::mayClose()
{
    IRuntime* runtime = theRuntime();
    return !runtime || runtime->scenesAcceptShutdown();
}

void IRuntimeApp::requestRestart()
{
    setRestartRequested(true);
}

bool restartRequested()
{
    return g_restartRequested.load();
}

void setRestartRequested(bool on)
{
    g_restartRequested = on;
}

} // namespace TW
