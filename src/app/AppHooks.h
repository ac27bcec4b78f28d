#pragma once
// What the application object asks of libraries that sit beside it or are not
// built yet: the client of the Supervisor service that the login-scene search asks
// for asset descriptions, asset groups of one description, whether a user is logged in,
// the self-updater, the single-instance lock and window, and the sleep every
// wait of the start-up goes through. Each is installed by a setter that
// returns the one before (ScopedInstall); without an installation each has a
// least form that works offline: the real service client, groups that look in
// the local stores, nobody logged in, an updater that finds nothing to do, no
// lock or window to publish, a real sleep. All are called on the main thread,
// except that an asset group may be asked from any thread.
#include "assets/IAssetDesc.h"
#include "foundation/TWString.h"
#include "services/AppUpdate.h"
#include "services/IResSuper.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

class AConfigFile;
class AppSettings;
class IRuntime;
class IUserLoggedIn;
class IWindow;

// Makes the client of the "Supervisor" service (services/IResSuper.h) that the
// login-scene search asks; tests install a client of their own.
using ResSuperFactory = std::function<std::unique_ptr<IResSuper>()>;
ResSuperFactory setResSuperFactory(ResSuperFactory factory);
// The installed factory's client; without one a new IResSuper.
std::unique_ptr<IResSuper> makeResSuper();

// An asset group holding one description, as the application asks for one.
class IAppAssetGroup {
public:
    virtual ~IAppAssetGroup() = default;
    // Starts downloading what the group lacks.
    virtual void Download(std::int32_t priority) = 0;
    // True when the group holds the asset and its files were found present.
    virtual bool isAssetAvailable(const TWString& name) = 0;
};
using AssetGroupFactory = std::function<std::unique_ptr<IAppAssetGroup>(
    const IAssetDesc::DescPtr& desc, const TWString& groupName, std::int32_t groupKind)>;
AssetGroupFactory setAssetGroupFactory(AssetGroupFactory factory);
// The installed factory's group; without one, a group that downloads nothing
// and finds the key file in the local stores of the search path "default".
std::unique_ptr<IAppAssetGroup> createAssetGroupForAsset(const IAssetDesc::DescPtr& desc,
                                                          const TWString& groupName, std::int32_t groupKind);

// The user session the framework makes at its start and after every logout: the
// session services' (installed by the program); without a factory, a stand-in that
// nobody logs in to.
using UserSessionFactory = std::function<std::unique_ptr<IUserLoggedIn>(AppSettings& settings, IRuntime* runtime)>;
UserSessionFactory setUserSessionFactory(UserSessionFactory factory);
// Null without a factory.
std::unique_ptr<IUserLoggedIn> makeInstalledUserSession(AppSettings& settings, IRuntime* runtime);

namespace AdminHooks {
// Whether a user is logged in with the administration service.
bool isLoggedIn();
using LoggedInQuery = std::function<bool()>;
LoggedInQuery setLoggedInQuery(LoggedInQuery query);
// Whether the logged-in user holds the permission, from the cached permissions
// or refreshed from the service; false without a query installed.
bool hasPermission(const TWString& permission, bool refresh);
using PermissionQuery = std::function<bool(const TWString& permission, bool refresh)>;
PermissionQuery setPermissionQuery(PermissionQuery query);
} // namespace AdminHooks

// The self-updater (services/AppUpdate.h), made from the configuration at start-up
// (config set, priority IAppUpdate::kStartupPriority), or with the priority after a
// runtime version mismatch (config null).
using AppUpdateFactory =
    std::function<CountedPointer<IAppUpdate>(const AConfigFile* config, std::int32_t priority)>;
AppUpdateFactory setAppUpdateFactory(AppUpdateFactory factory);
// The installed factory's updater; without one the self-update, or while automatic
// update is off an updater that only reports state 5 once started.
CountedPointer<IAppUpdate> makeAppUpdate(const AConfigFile* config, std::int32_t priority);

// Releases the single-instance lock before a re-execution, so that the new
// process starts as the first instance.
using InstanceLockRelease = std::function<void()>;
InstanceLockRelease setInstanceLockRelease(InstanceLockRelease release);
void releaseInstanceLockHook();

// Publishes the main window for a second instance to find (null withdraws it).
using InstanceWindowPublisher = std::function<void(IWindow* window)>;
InstanceWindowPublisher setInstanceWindowPublisher(InstanceWindowPublisher publisher);
void publishInstanceWindow(IWindow* window);

// Every wait of the start-up steps, the splash and the update flow.
using SleepHook = std::function<void(std::uint32_t milliseconds)>;
SleepHook setSleepHook(SleepHook hook);
void appSleep(std::uint32_t milliseconds);

} // namespace TW
