/*
 * Lets scripts sign in, query the administration client and record logs. A script holds a numeric
 * handle to an AdminHandle, which refers to a counted NI_IAdmin, which in turn points to the
 * shared client or to one it owns. Slow calls are queued as work and return a token at once; their
 * answers come back later as thread messages named "IAdmin". Queued work keeps its own reference
 * to the NI_IAdmin, so a script may finalize its handle while a call is still running.
 */
#include "natives/AdminNatives.h"

#include "foundation/AppLog.h"
#include "foundation/IAsyncWork.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/Time.h"
#include "foundation/Uuid.h"
#include "natives/DateArrays.h"
#include "natives/NativeArgs.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "services/IAdmin.h"

#include <algorithm>
#include <cstdio>

namespace TW {

namespace {

using HandleKind = NativeHandleTable::Kind;

// The number of values in an avatar as adminSetAvatar passes it on: fewer are refused and extra
// ones are cut off.
constexpr std::size_t kAvatarLength = 8;

// Atomic because the last reference to an object can be held by queued work, so the count may drop
// on another thread than the script's.
std::atomic<int> g_liveAdminObjects{0};
std::atomic<int> g_liveOwnedAdmins{0};

// Serves both as the name of the work and as the name its completion is recognised by, so
// authenticate and onAuthenticated must use this same atom.
NameAtom authenticateAtom()
{
    static const NameAtom atom = NameAtomTable::intern("authenticate");
    return atom;
}

// A client of a script's own; counted so that its deletion can be seen.
class NI_OwnedAdmin final : public IAdmin {
public:
    NI_OwnedAdmin() { ++g_liveOwnedAdmins; }
    ~NI_OwnedAdmin() override { --g_liveOwnedAdmins; }
};

// The authentication of one call; its answer stays with the work for the completion.
class NI_AuthenticateWork final : public IAsyncWork {
public:
    // The strings are copied into the task because the caller's are gone by the time it runs. The
    // client is only referenced, so the holder is passed to the base to keep the NI_IAdmin, and
    // with it an owned client, alive. The task writes to m_ok, which is constructed after the
    // base, so it must not run during construction.
    NI_AuthenticateWork(IAdmin& admin, const TWString& a, const TWString& b, const TWString& c, const TWString& d,
                        NI_IAdmin* holder)
        : IAsyncWork(makeFuncHandle<void>([this, &admin, a, b, c, d] { m_ok = admin.authenticate(a, b, c, d); }),
                     authenticateAtom(), IVariant(), SmartPointer<CountedBody>(holder))
    {
    }
    bool ok() const { return m_ok.load(); }

private:
    // Stays false unless authenticate ran and returned true, so work that never ran or threw does
    // not count as a success.
    std::atomic<bool> m_ok{false};
};

// What a script's handle names: its reference to the object.
struct AdminHandle {
    explicit AdminHandle(CountedPointer<NI_IAdmin> o) : object(std::move(o)) { }
    // Tells the object that the script has let go, which is not the same as destroying it: queued
    // work may still hold a reference.
    ~AdminHandle()
    {
        if (object)
            object->scriptReleased();
    }
    // A copy would report the script's release twice for one handle.
    AdminHandle(const AdminHandle&) = delete;
    AdminHandle& operator=(const AdminHandle&) = delete;
    CountedPointer<NI_IAdmin> object;
};

// Tokens of queued calls: non-zero, naming nothing a script could use.
std::int32_t nextCallToken()
{
    static std::atomic<std::int32_t> counter{0};
    std::int32_t token = ++counter;
    // Zero is skipped when the counter wraps. After 2147483647 it goes on from -2147483648 up to
    // -1, the next step gives 0, and the loop moves on to 1.
    while (token == 0)
        token = ++counter;
    return token;
}

std::int32_t addAdminHandle(NativeArgs& a, bool ownClient)
{
    // Each call makes a new NI_IAdmin, even for the shared client; only the client behind it is
    // shared. The handle table owns the AdminHandle from then on.
    auto handle = std::make_shared<AdminHandle>(makeCounted<NI_IAdmin>(ownClient));
    return a.handles().addOwned(HandleKind::AdminObject, std::move(handle));
}

// The object a handle names; the failure after its finalize or for a forged one.
NI_IAdmin& adminObjectOf(NativeArgs& a, int slot)
{
    auto* handle = static_cast<AdminHandle*>(a.handles().owned(a.i(slot), HandleKind::AdminObject));
    // The code relies on fail not returning, since the object is dereferenced right after it.
    if (!handle || !handle->object)
        NativeArgs::fail();
    return *handle->object;
}

std::int32_t* adminFinalize(NativeArgs& a)
{
    // Releasing drops the table's hold on the AdminHandle; a handle that cannot be released makes
    // the call fail.
    if (!a.handles().release(a.i(0), HandleKind::AdminObject))
        NativeArgs::fail();
    return a.none();
}

std::int32_t* adminSessionId(NativeArgs& a)
{
    TWString text;
    IAdmin& admin = IAdmin::instance();
    if (admin.isLoggedIn()) {
        try {
            uuidToString(admin.getSessionID(), text);
        } catch (const IException&) {
            // Signed out meanwhile.
            text.clear();
        }
    }
    // The text is empty when nobody is logged in, so a script gets an empty string and not a
    // failure.
    return a.retString(text);
}

std::int32_t* adminAuthenticate(NativeArgs& a)
{
    adminObjectOf(a, 0).authenticate(a.s(1), a.s(2), a.s(3), a.s(4));
    // The token only shows that the call was queued. The later "Complete" message carries just the
    // outcome, not the token.
    return a.ret(nextCallToken());
}

std::int32_t* adminGetDomains(NativeArgs& a)
{
    // The work runs after this call has returned, so it takes a counted reference and a copy of
    // the text instead of using the call's arguments.
    const auto keep = CountedPointer<NI_IAdmin>::share(&adminObjectOf(a, 0));
    const TWString text = a.s(1);
    auto work = makeBackgroundWork("NI_IAdmin::getDomains", [keep, text] {
        VDictionary domains;
        IAdmin::instance().getDomains(text, domains);
        postThreadMessage("IAdmin", "HandleDomains", IVariant(domains));
    });
    ThreadManager::getDefaultPolicy()->queueWork(work);
    return a.ret(nextCallToken());
}

// ---- Admin

std::int32_t* adminGetAvatar(NativeArgs& a)
{
    std::uint32_t length = 0;
    std::int32_t* elements = a.intElements(0, length);
    const std::vector<std::int32_t> avatar = IAdmin::instance().avatar();
    // Only what fits: a short array is not written past its end.
    std::copy_n(avatar.begin(), std::min<std::size_t>(avatar.size(), length), elements);
    return a.none();
}

std::int32_t* adminSetAvatar(NativeArgs& a)
{
    std::vector<std::int32_t> avatar = a.intArray(0);
    // Seven values fail the call, while ten are accepted and cut to the first eight.
    if (avatar.size() < kAvatarLength)
        NativeArgs::fail();
    avatar.resize(kAvatarLength);
    try {
        // A refusal and an IException are both logged only; the script sees the same empty result
        // as on success.
        if (!IAdmin::instance().setAvatarInfo(avatar))
            TW_LOG(LogLevel::Warning, "NativeInterface", "NativeInterface", "Admin_setAvatar",
                   "The avatar information was refused");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "NativeInterface", "NativeInterface", "Admin_setAvatar", "Caught " << e.toString());
    }
    return a.none();
}

// Gives an empty domain when there is no runtime or the runtime has no application yet.
TWString configuredDomain()
{
    IRuntime* runtime = theRuntime();
    return runtime && runtime->app() ? runtime->app()->settings().defaultDomain() : TWString();
}

std::int32_t* adminRecordLog(NativeArgs& a)
{
    const TWString name = a.s(0);
    const std::int32_t index = a.i(1);
    TWString file = "Tarnwick.log";
    // Index -1 stands for the main log; index 3 gives "logs/Tarnwick.3.log". The longest number
    // has 11 characters, so the name needs at most 14 + 11 + 4 and the ending zero, 30 of the 48
    // bytes.
    if (index != -1) {
        char numbered[48];
        std::snprintf(numbered, sizeof numbered, "logs/Tarnwick.%d.log", static_cast<int>(index));
        file = numbered;
    }
    TWString folder = getCacheDir();
    // The slash is added only where one is needed. An empty folder stays empty, so the file name
    // is then relative and does not start at the root.
    if (!folder.empty() && !folder.endsWith("/"))
        folder += "/";
    return a.ret(IAdmin::recordLog(folder + file, name, configuredDomain(), false));
}

} // namespace

// ---- NI_IAdmin

NI_IAdmin::NI_IAdmin(bool ownClient) : m_listener(this, &NI_IAdmin::onAuthenticated)
{
    // m_admin is what the other methods use and never owns anything; m_owned is filled only for a
    // client of the script's own and deletes it together with this object.
    if (ownClient) {
        m_owned = std::make_unique<NI_OwnedAdmin>();
        m_admin = m_owned.get();
    } else {
        m_admin = &IAdmin::instance();
    }
    ++g_liveAdminObjects;
}

NI_IAdmin::~NI_IAdmin()
{
    // No sender reaches the listener while the client goes.
    m_listener.disconnectAll();
    --g_liveAdminObjects;
}

int NI_IAdmin::liveObjects()
{
    return g_liveAdminObjects.load();
}

int NI_IAdmin::liveOwnedClients()
{
    return g_liveOwnedAdmins.load();
}

void NI_IAdmin::authenticate(const TWString& a, const TWString& b, const TWString& c, const TWString& d)
{
    // The work's reference keeps this object (and an owned client) until it is done.
    auto work = makeCounted<NI_AuthenticateWork>(*m_admin, a, b, c, d, this);
    // The listener is attached before the work is queued, otherwise quick work could complete with
    // nobody listening.
    work->addListener(authenticateAtom(), &m_listener);
    ThreadManager::getDefaultPolicy()->queueWork(work);
}

void NI_IAdmin::onAuthenticated(const Notification& notification)
{
    // A "Disconnect" is no completion.
    if (notification.name != authenticateAtom())
        return;
    const auto* work = dynamic_cast<const NI_AuthenticateWork*>(notification.sender);
    const auto& completion = static_cast<const IAsyncWork::Completion&>(notification);
    // Success needs all three: the sender is our kind of work, the work did not fail, and the
    // client accepted the sign-in.
    const bool ok = work && !completion.failed && work->ok();
    if (m_admin->isLoggedIn())
        m_admin->hasPermission("dummy", false);
    // Once the script no longer holds the object, the outcome is dropped instead of being posted.
    if (m_scriptHolds.load())
        postThreadMessage("IAdmin", "Complete", IVariant(ok));
}

// ---- Bindings

void bindIAdminNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.IAdmin";
    // The two ways to get a handle: "instance" wraps the shared client and "create" one of the
    // script's own. Calls that go through adminObjectOf expect that handle in slot 0 and their own
    // arguments from slot 1.
    t.bind(c, "instance", nativeFn([](NativeArgs& a) { return a.ret(addAdminHandle(a, false)); }));
    t.bind(c, "create", nativeFn([](NativeArgs& a) { return a.ret(addAdminHandle(a, true)); }));
    t.bind(c, "finalize", nativeFn(adminFinalize));
    t.bind(c, "isLoggedIn", nativeFn([](NativeArgs& a) { return a.ret(adminObjectOf(a, 0).admin().isLoggedIn()); }));
    t.bind(c, "hasPermission", nativeFn([](NativeArgs& a) {
               NI_IAdmin& object = adminObjectOf(a, 0);
               return a.ret(object.admin().hasPermission(a.s(1), true));
           }));
    t.bind(c, "getSessionID", nativeFn(adminSessionId));
    t.bind(c, "authenticate", nativeFn(adminAuthenticate));
    t.bind(c, "getDomains", nativeFn(adminGetDomains));
    t.bind(c, "serverTimeSkew",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(IAdmin::getServerTimeSkew())); }));
    t.bind(c, "setServerTimeSkew_XXX", nativeFn([](NativeArgs& a) {
               IAdmin::serverTimeSkew(static_cast<std::int64_t>(a.i(0)));
               return a.none();
           }));
}

// These natives take no handle: slot 0 is already the first script argument, and they work on the
// shared client or on static IAdmin functions.
void bindAdminNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Admin";
    t.bind(c, "getAvatar", nativeFn(adminGetAvatar));
    t.bind(c, "setAvatar", nativeFn(adminSetAvatar));
    t.bind(c, "loginCount", nativeFn([](NativeArgs& a) { return a.ret(IAdmin::instance().loginCount()); }));
    t.bind(c, "serverTimeComponents", nativeFn([](NativeArgs& a) { return retDateArray(a, IAdmin::getServerTime()); }));
    t.bind(c, "recordLog", nativeFn(adminRecordLog));
}

} // namespace TW
