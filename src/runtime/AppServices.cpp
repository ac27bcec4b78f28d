#include "runtime/AppServices.h"

#include "runtime/IRuntime.h"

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

} // namespace TW
