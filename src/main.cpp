// The program: the start-up sequencer runs its whole life, with the services the
// program installs (the interpreter, the audio engine, the graphics system and
// the visual node classes and the screen components, the administration client's
// answers to who is logged in).
#include "app/AppHooks.h"
#include "app/AppSequencer.h"
#include "app/MainWindow.h"
#include "app/ProgramServices.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "foundation/ScopedInstall.h"
#include "platform/Desktop.h"
#include "runtime/SessionServices.h"
#include "services/IAdmin.h"
#include "services/UserLoggedIn.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include <cstdio>

namespace {

// Notes and worse also go to the standard error, where the person who started
// the program sees them; bytes from files or the network reach the terminal escaped.
class StandardErrorLogger : public TW::Logger {
public:
    StandardErrorLogger() : Logger(TW::parseLogLevelMask("note", false), TW::LogFormat::Prefix) {}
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
    int code = 0;
    // The window manager knows the program's windows by this class.
    TW::Platform::setWindowClassName(TW::kWindowClassName);
    {
        TW::ProgramServices services;
        const TW::RemoteStoreBuilders remoteStores;
        const TW::VisualNodeFactories visualNodes;
        const TW::ScreenComponentFactories screenComponents;
        const TW::ScopedInstall<TW::UserSessionFactory> userSessions(
            &TW::setUserSessionFactory,
            TW::UserSessionFactory([](TW::AppSettings& settings, TW::IRuntime* runtime) {
                return std::unique_ptr<TW::IUserLoggedIn>(std::make_unique<TW::UserLoggedIn>(settings, runtime));
            }));
        const TW::ScopedInstall<TW::AdminHooks::LoggedInQuery> loggedIn(
            &TW::AdminHooks::setLoggedInQuery,
            TW::AdminHooks::LoggedInQuery([] { return TW::IAdmin::hasInstance() && TW::IAdmin::instance().isLoggedIn(); }));
        const TW::ScopedInstall<TW::AdminHooks::PermissionQuery> permissions(
            &TW::AdminHooks::setPermissionQuery,
            TW::AdminHooks::PermissionQuery([](const TW::TWString& permission, bool refresh) {
                return TW::IAdmin::hasInstance() && TW::IAdmin::instance().hasPermission(permission, !refresh);
            }));
        TW::AppSequencer_Win32 sequencer(nullptr, argc, argv);
        code = sequencer.run();
    }
    // The administration client's network state goes before the network layer's statics.
    TW::IAdmin::deinitialize();
    TW::AppLog::clearLoggers(2, "");
    TW::Platform::stopVideo();
    return code;
}
