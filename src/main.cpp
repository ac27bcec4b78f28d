// The program: the start-up sequencer runs its whole life, with the services the
// program installs (the interpreter, the audio engine, the graphics system and
// the visual node classes and the screen components, the administration client's
// answers to who is logged in).
#include "app/AppSequencer.h"
#include "app/MainWindow.h"
#include "app/ProgramInstallations.h"
#include "app/ProgramNetwork.h"
#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "services/IAdmin.h"

#include <cstdio>

namespace {

// Warnings and errors also go to the standard error, where the person who started
// the program sees them (the log file keeps every line); bytes from files or the
// network reach the terminal escaped.
class StandardErrorLogger : public TW::Logger {
public:
    StandardErrorLogger() : Logger(TW::parseLogLevelMask("warn", false), TW::LogFormat::Prefix) {}
    bool write(int, const TW::TWString& line) override
    {
        const TW::TWString shown = TW::escapeRawBytes(line, true);
        return std::fwrite(shown.data(), 1, shown.size(), stderr) == shown.size();
    }
};

} // namespace

int main(int argc, char** argv)
{
    TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(TW::makeCounted<StandardErrorLogger>()), "");
    TW::DebugOutputToLog::hold();
    int code = 0;
    // The window manager knows the program's windows by this class.
    TW::Platform::setWindowClassName(TW::kWindowClassName);
    {
        const TW::ProgramInstallations installations;
        TW::AppSequencer_Win32 sequencer(nullptr, argc, argv);
        code = sequencer.run();
    }
    // The administration client's network state goes before the network layer's statics.
    TW::IAdmin::deinitialize();
    TW::AppLog::clearLoggers(2, "");
    TW::DebugOutputToLog::end();
    TW::Platform::stopVideo();
    return code;
}
