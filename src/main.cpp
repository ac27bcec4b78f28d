// The program: the start-up sequencer runs its whole life, with the stand-ins of
// the services whose libraries are not built yet.
#include "app/AppSequencer.h"
#include "foundation/AppLog.h"
#include "platform/Desktop.h"
#include "visuals/VisualNodeFactories.h"

#include <cstdio>

namespace {

// Notes and worse also go to the standard error, where the person who started
// the program sees them.
class StandardErrorLogger : public TW::Logger {
public:
    StandardErrorLogger() : Logger(TW::parseLogLevelMask("note", false), TW::LogFormat::Prefix) {}
    bool write(int, const TW::TWString& line) override
    {
        return std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
    }
};

} // namespace

int main(int argc, char** argv)
{
    TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(TW::makeCounted<StandardErrorLogger>()), "");
    int code = 0;
    {
        TW::StandInServices standIns;
        const TW::VisualNodeFactories visualNodes;
        TW::AppSequencer_Win32 sequencer(nullptr, argc, argv);
        code = sequencer.run();
    }
    TW::AppLog::clearLoggers(2, "");
    TW::Platform::stopVideo();
    return code;
}
