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
#include "foundation/FileLogger.h"
#include "net/PeerGroup.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "services/IAdmin.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Warnings and errors also go to the standard error, where the person who started the
    // program sees them (the log file keeps every line).
    TW::AppLog::addLogger(
        TW::SmartPointer<TW::Logger>(TW::makeCounted<TW::StandardErrorLogger>(TW::parseLogLevelMask("warn", false))),
        "");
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
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    TW::PeerGroup::drainAll();
    TW::AppLog::closeLog();
    TW::DebugOutputToLog::end();
    TW::Platform::stopVideo();
    return code;
}
