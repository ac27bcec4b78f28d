// The program's entry point. The start-up sequence (window, runtime, network,
// login scene) is not built yet: the program parses its command line, starts its
// log, says what it cannot run, and stops.
#include "foundation/AppLog.h"
#include "foundation/ExitHandlers.h"
#include "foundation/TWString.h"

#include <cstdio>
#include <unistd.h>

namespace {

class StandardErrorLogger : public TW::Logger {
public:
    StandardErrorLogger() : Logger(TW::parseLogLevelMask("debug", false), 0x1F) {}
    bool write(int, const TW::TWString& line) override
    {
        return std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
    }
};

} // namespace

int main(int argc, char** argv)
{
    TW::TWString dataDir;
    TW::TWString url;
    int option;
    while ((option = ::getopt(argc, argv, "i:s:u:p:r:d:a:o:l")) != -1) {
        if (option == 'd')
            dataDir = optarg;
        else if (option == 'o')
            url = optarg;
        else if (option == '?')
            break;
    }

    TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(TW::makeCounted<StandardErrorLogger>()), "");

    TW_LOG(6, "RT", "main", "main", "Tarnwick starting"
                                    << (dataDir.empty() ? TW::TWString() : TW::TWString(", data folder ") + dataDir)
                                    << (url.empty() ? TW::TWString() : TW::TWString(", URL ") + url));

    std::fputs("tarnwick: this build cannot run lessons yet. Built so far: the foundation "
               "(strings, name atoms, exceptions, reference counting, bound calls, the log).\n"
               "Not built yet: the start-up sequence, main window and runtime, the Ovo virtual machine, "
               "graphics, audio, visual nodes, rich text, user-interface components, networking, "
               "asset stores and distribution, sign-in and services, the activity graph and the Supervisor.\n",
               stderr);

    TW::AppLog::clearLoggers(2, "");
    TW::runExitHandlers();
    return 2;
}
