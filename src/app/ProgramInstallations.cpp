/*
 * Hands three lambdas to scoped installs: one builds the UserLoggedIn session, the other two
 * answer login and permission questions, with false while no IAdmin instance exists.
 */
#include "app/ProgramInstallations.h"

#include "services/IAdmin.h"
#include "services/UserLoggedIn.h"

namespace TW {

ProgramInstallations::ProgramInstallations()
    : m_userSessions(&setUserSessionFactory,
                     UserSessionFactory([](AppSettings& settings, IRuntime* runtime) {
                         return std::unique_ptr<IUserLoggedIn>(std::make_unique<UserLoggedIn>(settings, runtime));
                     })),
      m_loggedIn(&AdminHooks::setLoggedInQuery,
                 AdminHooks::LoggedInQuery([] { return IAdmin::hasInstance() && IAdmin::instance().isLoggedIn(); })),
      m_permissions(&AdminHooks::setPermissionQuery,
                    AdminHooks::PermissionQuery([](const TWString& permission, bool refresh) {
                        // The hook's flag asks for a refresh while hasPermission takes the
                        // opposite sense, so refresh true goes in as false.
                        return IAdmin::hasInstance() && IAdmin::instance().hasPermission(permission, !refresh);
                    }))
{
}

} // namespace TW
