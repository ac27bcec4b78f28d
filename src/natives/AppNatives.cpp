/*
 * Binds script calls to the application, its user session, folder searches and path helpers.
 * Scripts hold integer ids from the native handle table. A login id leads through sessionOf to the
 * current session, and a folder search id sits in the script object's own m_handle field and is
 * resolved by searchOf. Login ids are cached in one process-wide LoginHandleCache, which
 * getUserLogin fills and logOut clears out. A call whose handle or receiver cannot be resolved
 * ends in NativeArgs::fail, and the helpers that return references rely on that call not coming
 * back.
 */
#include "natives/AppNatives.h"

#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeSupport.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "services/IAdmin.h"
#include "services/UserLoggedIn.h"

#include <memory>

namespace TW {

namespace {

using HandleKind = NativeHandleTable::Kind;

// ---- IApp and IUserLogin

IRuntimeApp& appOf()
{
    // Both the runtime and its application are tested because the result is a reference, which
    // leaves callers nothing to check.
    IRuntime* runtime = theRuntime();
    if (!runtime || !runtime->app())
        NativeArgs::fail();
    return *runtime->app();
}

// What a login handle names: the session it was made for.
struct LoginHandle {
    // Only compared with the current session's address, never dereferenced, so it may outlive the
    // session it points to.
    IUserLoggedIn* session = nullptr;
};

// The one handle of the current session, kept so that repeated getUserLogin calls
// answer the same id instead of filling the table.
struct LoginHandleCache {
    // The table that issued id. An id means nothing in another interface's table, so it is looked
    // up only when this matches.
    const NativeInterface* natives = nullptr;
    std::int32_t id = 0;
};

// One cache for the whole process, built on first use. getUserLogin and logOut both change it.
LoginHandleCache& loginCache()
{
    static LoginHandleCache cache;
    return cache;
}

// Answers 0 when there is no session. Otherwise the cached id is reused while it still resolves
// and names the same session. For example, two calls in a row give the same id, while a call after
// the session object was replaced releases the old entry and issues a new one.
std::int32_t* appGetUserLogin(NativeArgs& a)
{
    IUserLoggedIn* session = appOf().userSession();
    if (!session)
        return a.ret(std::int32_t{0});
    LoginHandleCache& cache = loginCache();
    NativeHandleTable& handles = a.handles();
    if (cache.natives == &a.natives()) {
        auto* known = static_cast<LoginHandle*>(handles.owned(cache.id, HandleKind::UserLogin));
        if (known && known->session == session)
            return a.ret(cache.id);
        // The entry is still in the table but names an earlier session, so it is dropped before
        // cache.id is overwritten. After that nothing here would know the id to release.
        if (known)
            handles.release(cache.id, HandleKind::UserLogin);
    }
    auto handle = std::make_shared<LoginHandle>();
    handle->session = session;
    cache.natives = &a.natives();
    cache.id = handles.addOwned(HandleKind::UserLogin, std::move(handle));
    return a.ret(cache.id);
}

// The session a login handle names; the failure when it names none or a session
// that has gone (a log-out replaced it).
UserLoggedIn& sessionOf(NativeArgs& a, int slot)
{
    // The handle's pointer serves only as an identity check. The session that gets used is the
    // application's current one, so a stale handle fails here instead of reaching a dead object.
    auto* handle = static_cast<LoginHandle*>(a.handles().owned(a.i(slot), HandleKind::UserLogin));
    IUserLoggedIn* current = appOf().userSession();
    if (!handle || !current || handle->session != current)
        NativeArgs::fail();
    // The natives call members of the concrete UserLoggedIn, so a session of another type is a
    // failure too.
    auto* session = dynamic_cast<UserLoggedIn*>(current);
    if (!session)
        NativeArgs::fail();
    return *session;
}

std::int32_t* appNeedsConfiguration(NativeArgs& a)
{
    AppSettings& settings = appOf().settings();
    // A missing key reads as false, so after the removal below a second call answers false.
    const bool needs = settings.getValue(AppSettings::AppConfig(), "NeedsConfiguration", IVariant(false)).toBool();
    if (needs) {
        // Answered once: the key goes and the file is saved at once.
        settings.removeValue(AppSettings::AppConfig(), "NeedsConfiguration");
        settings.save();
    }
    return a.ret(needs);
}

// Does not resolve the handle in slot 0, so logging out works even with a stale one.
std::int32_t* loginLogOut(NativeArgs& a)
{
    IRuntimeApp& app = appOf();
    IUserLoggedIn* before = app.userSession();
    // Read before LogUserOut, because the session may be replaced by that call and before must not
    // be used afterwards.
    const bool signedIn = before && before->isLoggedIn();
    app.LogUserOut();
    // The old session's handle names nothing now, even when the new session took its address.
    LoginHandleCache& cache = loginCache();
    if (cache.natives == &a.natives()) {
        auto* known = static_cast<LoginHandle*>(a.handles().owned(cache.id, HandleKind::UserLogin));
        // The handle survives only when nobody was signed in and the session object is still the
        // same one. Comparing addresses alone would miss a new session placed at the old address,
        // hence the signedIn test.
        if (known && (signedIn || known->session != app.userSession()))
            a.handles().release(cache.id, HandleKind::UserLogin);
    }
    return a.none();
}

// Field is a pointer to a text member of the user data, so one body serves several getters. A
// stale handle fails in sessionOf before anything is read.
template <class Field>
std::int32_t* loginText(NativeArgs& a, Field field)
{
    return a.retString(sessionOf(a, 0).getUserData().*field);
}

// The name comes from the process-wide admin client, not from the session in slot 0. Without a
// logged-in client the script gets an empty string.
std::int32_t* loginGetName(NativeArgs& a)
{
    TWString name;
    if (IAdmin::hasInstance() && IAdmin::instance().isLoggedIn())
        name = IAdmin::instance().loginName();
    return a.retString(name);
}

// ---- IDir and IFile

// The native side of a script's folder search.
struct FolderSearchState {
    IDir dir;
    // True while the last find call produced a name. findNext asks dir for more only while this is
    // set, and findClose reports it.
    bool open = false;
};

// The atom is looked up once and then reused by every search call.
NameAtom dirHandleField()
{
    static const NameAtom field = nativeAtom("m_handle");
    return field;
}

// The receiver's search state, made when it has none; the failure for a handle
// that names no search.
FolderSearchState& searchOf(NativeArgs& a)
{
    Interpreter& vm = a.vm();
    const std::int32_t self = a.i(0);
    if (self == 0 || !vm.entryOf(self))
        NativeArgs::fail();
    // Zero in the field means that no search has been made for this object yet. A nonzero id that
    // does not resolve is a failure, not a reason to make a new search.
    const std::int32_t id = getObjectField(vm, self, dirHandleField());
    if (id != 0) {
        auto* state = static_cast<FolderSearchState*>(a.handles().owned(id, HandleKind::FolderSearch));
        if (!state)
            NativeArgs::fail();
        return *state;
    }
    auto state = std::make_shared<FolderSearchState>();
    // Taken before the pointer is moved away. The handle table then owns the state, which keeps
    // this reference valid until the id is released.
    FolderSearchState& out = *state;
    const std::int32_t made = a.handles().addOwned(HandleKind::FolderSearch, std::move(state));
    if (!setObjectField(vm, self, dirHandleField(), made)) {
        // Without the field no script object would know the id, and the entry would stay in the
        // table with nobody to release it.
        a.handles().release(made, HandleKind::FolderSearch);
        NativeArgs::fail();
    }
    return out;
}

// Shared ending of findFirst and findNext: a hit returns the name, a miss returns a null reference
// and marks the search as not open.
std::int32_t* dirFound(NativeArgs& a, FolderSearchState& state, bool found, const TWString& name)
{
    state.open = found;
    return found ? a.retString(name) : a.ret(std::int32_t{0});
}

std::int32_t* dirFindFirst(NativeArgs& a)
{
    const TWString pattern = a.s(1);
    FolderSearchState& state = searchOf(a);
    // A search still open is closed first.
    state.dir.closeFind();
    TWString name;
    int kind = 0;
    const bool found = state.dir.findFirst(pattern, name, kind);
    return dirFound(a, state, found, name);
}

std::int32_t* dirFindNext(NativeArgs& a)
{
    FolderSearchState& state = searchOf(a);
    TWString name;
    int kind = 0;
    // After a miss, or before any findFirst, open is false and the directory is not asked again.
    const bool found = state.open && state.dir.findNext(name, kind);
    return dirFound(a, state, found, name);
}

// Does not go through searchOf, which would create a search just to close it. Answers whether a
// search was open, so a second call in a row finds the field at zero and answers false.
std::int32_t* dirFindClose(NativeArgs& a)
{
    Interpreter& vm = a.vm();
    const std::int32_t self = a.i(0);
    if (self == 0 || !vm.entryOf(self))
        NativeArgs::fail();
    const std::int32_t id = getObjectField(vm, self, dirHandleField());
    if (id == 0)
        return a.ret(false);
    auto* state = static_cast<FolderSearchState*>(a.handles().owned(id, HandleKind::FolderSearch));
    if (!state)
        NativeArgs::fail();
    // Read before the release, which may destroy the state.
    const bool wasOpen = state->open;
    a.handles().release(id, HandleKind::FolderSearch);
    // With the field back at zero the next findFirst makes a fresh search. The released id left
    // there would make searchOf fail.
    setObjectField(vm, self, dirHandleField(), 0);
    return a.ret(wasOpen);
}

} // namespace

void bindApplicationNatives(NativeBindingTable& t)
{
    const char* app = "com.tarnwick.IApp";
    t.bind(app, "getUserLogin", nativeFn(appGetUserLogin));
    t.bind(app, "needsConfiguration", nativeFn(appNeedsConfiguration));
    t.bind(app, "postLogin", nativeFn([](NativeArgs& a) {
               // Runtime commands may run scripts before this returns; the slots stay put.
               return a.ret(appOf().postLogin(a.b(1), 0));
           }));

    // The natives that read or change the session go through sessionOf, so an id from before a
    // log-out fails in them. logOut, getName and the default-domain pair do not check the handle.
    const char* c = "com.tarnwick.IUserLogin";
    t.bind(c, "loginUser", nativeFn([](NativeArgs& a) {
               UserLoggedIn& session = sessionOf(a, 0);
               return a.ret(session.LoginUser(a.s(1), a.s(2), a.s(3)));
           }));
    t.bind(c, "loginUserSSO", nativeFn([](NativeArgs& a) {
               UserLoggedIn& session = sessionOf(a, 0);
               session.LoginUserSSO(a.s(1));
               return a.ret(false);
           }));
    t.bind(c, "readUserConfigData", nativeFn([](NativeArgs& a) {
               sessionOf(a, 0).readUserConfigData();
               return a.none();
           }));
    t.bind(c, "logOut", nativeFn(loginLogOut));
    t.bind(c, "isLoggedIn", nativeFn([](NativeArgs& a) { return a.ret(sessionOf(a, 0).isLoggedIn()); }));
    t.bind(c, "getAutoLogin", nativeFn([](NativeArgs& a) { return a.ret(sessionOf(a, 0).getUserData().autoLogin); }));
    t.bind(c, "isSharingAccount", nativeFn([](NativeArgs& a) { return a.ret(sessionOf(a, 0).sharingAccount()); }));
    t.bind(c, "getLoginId", nativeFn([](NativeArgs& a) { return loginText(a, &IUserConfigurationData::userName); }));
    t.bind(c, "getPassword", nativeFn([](NativeArgs& a) { return loginText(a, &IUserConfigurationData::password); }));
    t.bind(c, "getDomain", nativeFn([](NativeArgs& a) { return loginText(a, &IUserConfigurationData::domain); }));
    t.bind(c, "getSSOToken", nativeFn([](NativeArgs& a) { return loginText(a, &IUserConfigurationData::ssoToken); }));
    t.bind(c, "getName", nativeFn(loginGetName));
    t.bind(c, "getDefaultDomain", nativeFn([](NativeArgs& a) { return a.retString(appOf().settings().defaultDomain()); }));
    t.bind(c, "setDefaultDomain", nativeFn([](NativeArgs& a) {
               appOf().settings().setDefaultDomain(a.s(0));
               return a.none();
           }));
}

void bindFileNatives(NativeBindingTable& t)
{
    const char* d = "com.tarnwick.IDir";
    t.bind(d, "findFirst", nativeFn(dirFindFirst));
    t.bind(d, "findNext", nativeFn(dirFindNext));
    t.bind(d, "findClose", nativeFn(dirFindClose));

    const char* f = "com.tarnwick.IFile";
    // These three have no receiver: the path itself is in slot 0. The two path helpers are given
    // both slash kinds as separators.
    t.bind(f, "exists", nativeFn([](NativeArgs& a) { return a.ret(IFile::exists(a.s(0))); }));
    t.bind(f, "getBasename", nativeFn([](NativeArgs& a) { return a.retString(IPath::fileName(a.s(0).view(), "/\\")); }));
    t.bind(f, "getPath", nativeFn([](NativeArgs& a) { return a.retString(IPath::directory(a.s(0).view(), true, "/\\")); }));
}

} // namespace TW
