// The program's entry point. The start-up sequence (window, runtime, network,
// login scene) is not built yet: the program parses its command line, starts its
// log, says what it cannot run, and stops.
#include "foundation/AppLog.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/ExitHandlers.h"
#include "foundation/TWString.h"

#include <cstdio>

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
    TW::CommandLineOptions options("i:s:u:p:r:d:a:o:l", false);
    const bool parsed = options.parse(argc, argv);
    const TW::TWString dataDir = options.has('d') ? options.value('d') : TW::TWString();
    const TW::TWString url = options.has('o') ? options.value('o') : TW::TWString();

    TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(TW::makeCounted<StandardErrorLogger>()), "");
    if (!parsed)
        TW_LOG(4, "RT", "main", "main", "Unknown option on the command line; the options before it are used");

    TW_LOG(6, "RT", "main", "main", "Tarnwick starting"
                                    << (dataDir.empty() ? TW::TWString() : TW::TWString(", data folder ") + dataDir)
                                    << (url.empty() ? TW::TWString() : TW::TWString(", URL ") + url));

    std::fputs("tarnwick: this build cannot run lessons yet. Built so far: the foundation (strings, values, "
               "threads and work policies, the log, files, byte streams, configuration, SQLite), the asset "
               "stores and the store chain, key asset files, and the scene-graph model (node classes, nodes, "
               "groups, scene files, commands, scene clocks, scenes, asset bags).\n"
               "Not built yet: the start-up sequence, main window and runtime, the Ovo virtual machine, "
               "graphics, audio, visual nodes, rich text, user-interface components, networking beyond the "
               "request format, asset distribution, sign-in and services, the activity graph and the Supervisor.\n",
               stderr);

    TW::AppLog::clearLoggers(2, "");
    TW::runExitHandlers();
    return 2;
}
