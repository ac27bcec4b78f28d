// The restart a script asks for: once the run has ended and everything is shut
// down, the program starts again in place with the arguments it was given.
#include "app/AppHooks.h"
#include "app/AppSequencer.h"
#include "app/ReplaceProcess.h"
#include "foundation/AppLog.h"
#include "platform/Process.h"
#include "runtime/AppServices.h"
#include "runtime/PlatformUtilities.h"

#include <string>
#include <vector>

namespace TW {

bool AppSequencer::restartProgram()
{
    setRestartRequested(false);
    const std::string path = Platform::executablePath();
    std::vector<std::string> arguments = m_arguments;
    if (arguments.empty())
        arguments.push_back(path);
    TW_LOG(LogLevel::Info, "RT", "AppSequencer", "Cleanup", "Restarting " << path);
    releaseInstanceLockHook();
    if (!replaceProcess(TWString(path), arguments))
        showMessageBox("Error!", "Unable to exec new exe.", MessageBoxKinds::Error);
    return false;
}

} // namespace TW
