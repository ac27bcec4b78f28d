/*
 * Holds the replaceable functions through which the application reaches its neighbouring services.
 * Each setter swaps a slot under one shared lock and returns the former value, so a caller can put
 * it back. Each call copies its slot under the same lock and runs the copy after letting go. When
 * a slot is empty, the call falls back to a built-in object, a plain answer such as false or null,
 * or no action.
 */
#include "app/AppHooks.h"

#include "runtime/SessionServices.h"

#include "assets/AssetStore.h"
#include "foundation/Thread.h"

#include <mutex>
#include <utility>

namespace TW {

namespace {

// The group lookup may come from another thread: the installations share a lock.
std::mutex& hookLock()
{
    static std::mutex lock;
    return lock;
}

template <class Value>
Value exchangeLocked(Value& slot, Value value)
{
    std::lock_guard<std::mutex> lock(hookLock());
    return std::exchange(slot, std::move(value));
}

// Callers run the copy outside the lock. A hook may therefore install another hook without
// blocking on this non-recursive mutex, and a hook replaced by another thread meanwhile stays
// alive until its call returns.
template <class Value>
Value copyLocked(const Value& slot)
{
    std::lock_guard<std::mutex> lock(hookLock());
    return slot;
}

// An empty function means that nothing is installed, and every caller tests for that before
// calling.
ResSuperFactory s_resSuper;
UserSessionFactory s_userSessions;
AssetGroupFactory s_groups;
AdminHooks::LoggedInQuery s_loggedIn;
AdminHooks::PermissionQuery s_permissions;
AppUpdateFactory s_updates;
InstanceLockRelease s_lockRelease;
InstanceWindowPublisher s_windowPublisher;
SleepHook s_sleep;

// The key file of the description, looked for in the local stores only.
class LocalAssetGroup : public IAppAssetGroup {
public:
    explicit LocalAssetGroup(IAssetDesc::DescPtr desc) : m_desc(std::move(desc)) {}
    void Download(std::int32_t) override {}
    bool isAssetAvailable(const TWString& name) override
    {
        // The group holds just this one description, so any other name is unavailable without a
        // look in the stores.
        if (!m_desc || m_desc->name() != name)
            return false;
        FileRef ref = m_desc->getFileRef();
        return static_cast<bool>(AssetStore::open(ref, "default", true));
    }

private:
    IAssetDesc::DescPtr m_desc;
};

// Updating switched off: the version in place is the one to run, and nothing of the
// update stores is built.
class SwitchedOffUpdate : public IAppUpdate {
public:
    // The state lives in m_off, and the overrides answer from it. Start does no work beyond moving
    // it from Initialized to VersionOk.
    SwitchedOffUpdate() : IAppUpdate(Scripted{}) {}
    void Start() override { m_off = VersionOk; }
    bool waitForProgress(std::int32_t, TWString& text) override
    {
        text.clear();
        // True asks the caller to keep waiting; runUpdateCheck loops on this answer.
        return !isFinal(m_off);
    }
    std::int32_t state() const override { return m_off; }
    void shutdownUpdateServices(bool) override {}

private:
    std::int32_t m_off = Initialized;
};

} // namespace

ResSuperFactory setResSuperFactory(ResSuperFactory factory)
{
    return exchangeLocked(s_resSuper, std::move(factory));
}

std::unique_ptr<IResSuper> makeResSuper()
{
    const ResSuperFactory factory = copyLocked(s_resSuper);
    // A null from an installed factory is passed on as it is; the built-in client is used only
    // when no factory is set.
    return factory ? factory() : std::make_unique<IResSuper>();
}

AssetGroupFactory setAssetGroupFactory(AssetGroupFactory factory)
{
    return exchangeLocked(s_groups, std::move(factory));
}

std::unique_ptr<IAppAssetGroup> createAssetGroupForAsset(const IAssetDesc::DescPtr& desc,
                                                          const TWString& groupName, std::int32_t groupKind)
{
    const AssetGroupFactory factory = copyLocked(s_groups);
    if (factory)
        return factory(desc, groupName, groupKind);
    // The built-in group needs only the description, so the group's name and kind matter to an
    // installed factory alone.
    return std::make_unique<LocalAssetGroup>(desc);
}

UserSessionFactory setUserSessionFactory(UserSessionFactory factory)
{
    return exchangeLocked(s_userSessions, std::move(factory));
}

std::unique_ptr<IUserLoggedIn> makeInstalledUserSession(AppSettings& settings, IRuntime* runtime)
{
    const UserSessionFactory factory = copyLocked(s_userSessions);
    return factory ? factory(settings, runtime) : nullptr;
}

bool AdminHooks::isLoggedIn()
{
    const LoggedInQuery query = copyLocked(s_loggedIn);
    return query ? query() : false;
}

AdminHooks::LoggedInQuery AdminHooks::setLoggedInQuery(LoggedInQuery query)
{
    return exchangeLocked(s_loggedIn, std::move(query));
}

bool AdminHooks::hasPermission(const TWString& permission, bool refresh)
{
    const PermissionQuery query = copyLocked(s_permissions);
    return query ? query(permission, refresh) : false;
}

AdminHooks::PermissionQuery AdminHooks::setPermissionQuery(PermissionQuery query)
{
    return exchangeLocked(s_permissions, std::move(query));
}

AppUpdateFactory setAppUpdateFactory(AppUpdateFactory factory)
{
    return exchangeLocked(s_updates, std::move(factory));
}

// An installed factory comes first, but a null from it falls through to the built-in choices. The
// switched-off check precedes the config test, so it holds for both kinds of call. With a config
// the built-in updater is made from that and priority is not used; with null it is made from
// priority.
CountedPointer<IAppUpdate> makeAppUpdate(const AConfigFile* config, std::int32_t priority)
{
    const AppUpdateFactory factory = copyLocked(s_updates);
    if (factory)
        if (auto update = factory(config, priority))
            return update;
    if (IAppUpdate::autoUpdateDisabled())
        return makeCounted<SwitchedOffUpdate>();
    if (config)
        return makeCounted<IAppUpdate>(*config);
    return makeCounted<IAppUpdate>(priority);
}

InstanceLockRelease setInstanceLockRelease(InstanceLockRelease release)
{
    return exchangeLocked(s_lockRelease, std::move(release));
}

// restartProgram and execProgram call this just before replacing the process. Without a hook it
// does nothing.
void releaseInstanceLockHook()
{
    if (const InstanceLockRelease release = copyLocked(s_lockRelease))
        release();
}

InstanceWindowPublisher setInstanceWindowPublisher(InstanceWindowPublisher publisher)
{
    return exchangeLocked(s_windowPublisher, std::move(publisher));
}

void publishInstanceWindow(IWindow* window)
{
    if (const InstanceWindowPublisher publisher = copyLocked(s_windowPublisher))
        publisher(window);
}

SleepHook setSleepHook(SleepHook hook)
{
    return exchangeLocked(s_sleep, std::move(hook));
}

// An installed hook replaces the real sleep entirely, so how long the call takes is up to the
// hook.
void appSleep(std::uint32_t milliseconds)
{
    if (const SleepHook hook = copyLocked(s_sleep))
        hook(milliseconds);
    else
        sleepMilliseconds(milliseconds);
}

} // namespace TW
