#pragma once
// Everything the program installs for its whole run before the start-up sequencer:
// its services (ProgramServices), the remote store builders, the visual node
// classes and screen components, the user session the login makes, and the
// administration client's answers to who is logged in and what they may do.
// Held by main and by the start-up benchmark, so that the benchmark starts as the
// program does; made and ended in that order.
#include "app/AppHooks.h"
#include "app/ProgramServices.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ScopedInstall.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

namespace TW {

class ProgramInstallations {
public:
    ProgramInstallations();
    ProgramInstallations(const ProgramInstallations&) = delete;
    ProgramInstallations& operator=(const ProgramInstallations&) = delete;

private:
    ProgramServices m_services;
    RemoteStoreBuilders m_remoteStores;
    VisualNodeFactories m_visualNodes;
    ScreenComponentFactories m_screenComponents;
    ScopedInstall<UserSessionFactory> m_userSessions;
    ScopedInstall<AdminHooks::LoggedInQuery> m_loggedIn;
    ScopedInstall<AdminHooks::PermissionQuery> m_permissions;
};

} // namespace TW
