/*
 * Runs a user's login and logoff, with the network part of a login on a background thread.
 * LoginUser() and LoginUserSSO() put the credentials into the shared state and queue
 * doRealLogin(), which asks IAdmin, loads the Supervisor and prepares the first activity. Progress
 * and the final code come back as thread messages, so the return value of the two says nothing of
 * the outcome. LoadDef0, posted on the way, makes onAdminMessage() write the settings and load the
 * shortcuts. The state is held by shared_ptr, so a worker that outlasts the session still has it.
 */
#include "services/UserLoggedIn.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadManager.h"
#include "foundation/VDictionary.h"
#include "foundation/XStorage.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "runtime/AppSettings.h"
#include "runtime/IKeyShortcutMgr.h"
#include "runtime/IRuntime.h"
#include "services/IAdmin.h"
#include "services/IProxy.h"
#include "services/LoginSupervisor.h"
#include "wire/NetError.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/cryptlib.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>

#include <atomic>
#include <chrono>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace TW {

// Owned jointly by the session and its queued logins. The lock is taken again by a thread that
// already holds it (the destructor calls LogoutUser(), which calls writeUserConfigData()), so
// Mutex must stay recursive.
struct UserLoggedIn::Shared {
    Mutex lock;
    bool busy = false;
    bool closing = false;
    bool sharingAccount = false;
    IUserConfigurationData data;
    AppSettings* settings = nullptr;
    IRuntime* runtime = nullptr;
    // The logged-in user's number, 0 for none. The worker sets it as soon as IAdmin accepts the
    // login, before the Supervisor is loaded.
    std::int32_t oid = 0;
    // The session, for its notifications; cleared when it begins closing.
    MTNotificationSender* sender = nullptr;
};

namespace {

using SharedPtr = std::shared_ptr<UserLoggedIn::Shared>;

// Steps of 100 ms, so 100 of them let the destructor wait about 10 seconds.
std::atomic<int> g_destructorWaits{100};

void postStatus(std::int32_t percent, const char* status)
{
    VDictionary value;
    value["percent"] = percent;
    value["status"] = status;
    postThreadMessage("Login", "Status", IVariant(value));
}

// The 16 raw digest bytes are the passphrase, not their hex text. Enciphering and deciphering both
// derive it here, so a change of the settings' piece or of the digest makes passwords stored
// earlier undecipherable.
std::string passwordPassPhrase(const AppSettings& settings)
{
    const TWString piece = settings.passPhrasePiece();
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                          reinterpret_cast<const CryptoPP::byte*>(piece.data()), piece.size());
    return digest;
}

std::string runPassphraseCipher(const std::string& input, std::string passphrase, bool encrypt)
{
    const auto cipher = makePassphraseCipher(passphrase, encrypt);
    CryptoPP::SecureWipeArray(passphrase.data(), passphrase.size());
    cipher->Put(reinterpret_cast<const CryptoPP::byte*>(input.data()), input.size());
    cipher->MessageEnd();
    std::string out(static_cast<std::size_t>(cipher->MaxRetrievable()), '\0');
    cipher->Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
    return out;
}

// The enciphered password as the INI keeps it: Base64 in lines of 72, the line
// breaks left out so that the value stays on its line.
TWString encipherPassword(const TWString& password, const AppSettings& settings)
{
    const std::string cipher = runPassphraseCipher(password, passwordPassPhrase(settings), true);
    std::string text;
    NetSecurity::base64Encode(text, cipher.data(), cipher.size());
    std::erase(text, '\n');
    return text;
}

// Throws IException or a cipher exception when the text does not decipher.
TWString decipherPassword(const TWString& stored, const AppSettings& settings)
{
    std::string cipher;
    if (!NetSecurity::base64Decode(cipher, stored))
        throw IException(NetSecurity::CryptoFailure, "The remembered password is no Base64");
    return runPassphraseCipher(cipher, passwordPassPhrase(settings), false);
}

TWString settingText(const AppSettings& settings, const TWString& section, const char* key)
{
    const IVariant value = settings.getValue(section, key, IVariant());
    return value.isNull() ? TWString() : value.toString();
}

// A value that does not convert to a bool counts as off instead of stopping the caller.
bool settingFlag(const AppSettings& settings, const TWString& section, const char* key)
{
    const IVariant value = settings.getValue(section, key, IVariant(false));
    try {
        return value.toBool();
    } catch (const IException&) {
        return false;
    }
}

// Translates IAdmin's answer into the code that LoadDef carries. loginOk has no case and gives
// CodeFailure, which doRealLogin() replaces with the result of doPostLoginInit() or with 2.
std::int32_t codeOfAnswer(std::int32_t answer)
{
    switch (answer) {
    case authFailure: return 1;
    case dupLogin: return 2;
    case netFailure: return 4;
    case disabled: return 9;
    case noClass: return 10;
    case restricted: return 12;
    case invalidToken: return 13;
    case ssoConfig: return 14;
    default: return UserLoggedIn::CodeFailure;
    }
}

bool sessionClosing(const SharedPtr& shared)
{
    MutexLock hold(shared->lock);
    return shared->closing;
}

// An IException is logged here and ends only the proxy setup; the login goes on without a proxy.
void setUpListenProxy(std::int32_t oid, ILoginSupervisor& supervisor)
{
    ConnectionManager& manager = NetApp::connMgr();
    const PeerLocation location = manager.getLocalEndpoint();
    const int mode = NetApp::listenProxyMode();
    // Autodetect wants a proxy when the host of the first address differs from the location's id.
    // When both are equal, or in a mode other than these two, the function returns without a
    // status message.
    const bool wanted = mode == NetApp::ProxyAlways ||
                        (mode == NetApp::ProxyAutodetect && location.first().host() != location.id());
    if (!wanted)
        return;
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doPostLoginInit", "Setting up listen proxy.");
    postStatus(40, "Setting up proxy listener...");
    try {
        Endpoint proxy;
        if (IProxy::instance().makeProxy(oid, proxy)) {
            IProxy::instance().establishConnection(oid);
            // The location names the proxy only after makeProxy() has filled in its endpoint and
            // establishConnection() has returned. The same location then goes to the connection
            // manager and to the Supervisor, so that the two agree.
            const PeerLocation withProxy(location.first(), proxy, location.id());
            manager.setLocalLocation(withProxy);
            supervisor.setProxyLocation(withProxy);
        } else {
            TW_LOG(LogLevel::Error, "", "IUserLoggedIn", "doPostLoginInit",
                   "Unable to set up proxy! Error calling makeProxy!");
        }
    } catch (const IException& e) {
        // A server that cannot be reached is the learner's normal offline state (the
        // login came from the cache): no error. Any other failure is one.
        const int code = e.code();
        const bool unreachable =
            code == NetError::SocketError || code == NetError::NoResponse || code == NetError::TimedOut;
        TW_LOG(unreachable ? LogLevel::Warning : LogLevel::Error, "", "IUserLoggedIn", "doPostLoginInit",
               "Caught " << e.toString() << " while trying to set up proxy!");
    }
    postStatus(50, "Proxy listener set up complete.");
}

// Runs on the worker after IAdmin has accepted the user and returns the code for LoadDef. It
// undoes nothing on an early return: doRealLogin() ends the session and discards the Supervisor
// for any code but CodeLoggedIn.
std::int32_t doPostLoginInit(const SharedPtr& shared, std::int32_t oid)
{
    if (sessionClosing(shared))
        return UserLoggedIn::CodeClosing;
    postStatus(20, "Supervisor Loading...");
    const std::shared_ptr<ILoginSupervisor> supervisor = loginSupervisor();
    // The load result has its own numbering, so it is translated: 0 becomes 5, 4 becomes 3, 6
    // becomes 4, the code a network failure also gets, and 7 stays 7.
    switch (supervisor->load(oid)) {
    case ILoginSupervisor::Loaded: break;
    case 0: return 5;
    case 4: return 3;
    case 6: return 4;
    case 7: return 7;
    default: return UserLoggedIn::CodeFailure;
    }
    supervisor->logSupervisorLoaded();
    bool sharing = false;
    TWString graphFile, graphSection;
    {
        MutexLock hold(shared->lock);
        sharing = shared->sharingAccount;
        // Read under the lock: a session gone takes its settings with it.
        CommandLineOptions* options = shared->settings ? shared->settings->options() : nullptr;
        if (options && options->has('i')) {
            graphFile = options->value('i');
            graphSection = options->has('s') ? options->value('s') : TWString();
        }
    }
    if (!graphFile.empty() && IFile::exists(graphFile))
        supervisor->overrideGraph(graphFile, graphSection, oid);
    if (sharing)
        supervisor->setSharingAccount();
    postStatus(30, "Supervisor Load Complete.");
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doPostLoginInit", "Finished Loading Supervisor.");

    if (NetApp::isOnline()) {
        if (sessionClosing(shared))
            return UserLoggedIn::CodeClosing;
        setUpListenProxy(oid, *supervisor);
    }
    {
        MutexLock hold(shared->lock);
        if (shared->closing)
            return UserLoggedIn::CodeClosing;
        // Under the lock: the session cannot go while its listeners hear this.
        if (shared->sender)
            shared->sender->notify(Notification(UserLoggedIn::preDownloadFirstActivityAtom(), shared->sender));
    }
    postStatus(60, "Downloading initial scene...");
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doPostLoginInit", "Calling PreFetchDefaultActivity.");
    if (!supervisor->hasEvaluator())
        return UserLoggedIn::CodeNoEvaluator;
    const std::uint64_t firstScene = supervisor->preFetchDefaultActivity();
    // The size is the first activity's files as the local store reports them.
    const CountedPointer<StoreBackend> local = AssetStore::cachedStore("localStore");
    if (local && local->enabled())
        TW_LOG(LogLevel::Note, "Supervisor", "IUserLoggedIn", "doPostLoginInit",
               "Have the first scene, and container is: " << firstScene << " bytes in size.");
    return UserLoggedIn::CodeLoggedIn;
}

// The body of a queued login. Past the first closing check it posts one LoadDef with the code and
// clears busy, on success, refusal and exception alike, so listeners and the destructor get an end
// to wait for.
void doRealLogin(const SharedPtr& shared)
{
    TWString name, password, domain, token;
    bool sharing = false;
    {
        MutexLock hold(shared->lock);
        // A session that closed while the work was queued gets no messages; busy must still be
        // cleared here, or the destructor would sit out its full wait.
        if (shared->closing) {
            shared->busy = false;
            return;
        }
        name = shared->data.userName;
        password = shared->data.password;
        domain = shared->data.domain;
        token = shared->data.ssoToken;
        sharing = shared->sharingAccount;
    }
    std::int32_t code = UserLoggedIn::CodeFailure;
    try {
        TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "LoginUser", "Calling IAdmin::login(" << name << ")");
        postStatus(10, "Validating user name and password...");
        IAdmin& admin = IAdmin::instance();
        std::int32_t answer = netFailure;
        // Tells an answer from an exception. When the call throws, answer still holds netFailure,
        // yet the code stays CodeFailure and not 4.
        bool answered = false;
        try {
            // A shared account comes before a token, and a token before name and password.
            // authenticate() gives only yes or no, so a no is reported as a network failure, code
            // 4.
            if (sharing) {
                answer = admin.authenticate(name, password, domain, "Sharing Account (ActiveX)") ? loginOk : netFailure;
            } else if (!token.empty()) {
                {
                    // The token is dropped from memory and settings before it is sent, so it
                    // serves for one attempt even if ssoLogin() throws.
                    MutexLock hold(shared->lock);
                    shared->data.ssoToken.clear();
                    if (shared->settings)
                        shared->settings->removeValue(AppSettings::UserConfig(), "SSOToken");
                }
                answer = admin.ssoLogin(token);
            } else {
                answer = admin.login(name, password, domain);
            }
            answered = true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "IUserLoggedIn", "doRealLogin",
                   "Caught " << e.toString() << " while calling IAdmin::instance().login(" << name << ")");
        } catch (...) {
            TW_LOG(LogLevel::Critical, "Supervisor", "IUserLoggedIn", "doRealLogin",
                   "Caught unknown exception while calling IAdmin::instance().login(" << name << ")");
        }
        if (answered) {
            if (answer >= loginOk && answer <= ssoConfig) {
                TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doRealLogin",
                       "IAdmin::login returned " << loginResultName(answer) << ".");
            } else {
                TW_LOG(LogLevel::Error, "Supervisor", "IUserLoggedIn", "doRealLogin",
                       "IAdmin::login returned unknown return code! Please investigate. Perhaps you need a new "
                       "runtime.");
            }
            code = codeOfAnswer(answer);
        }
        if (answered && answer == loginOk) {
            const std::int32_t oid = admin.getLoginInfo().number;
            {
                // Must be stored before LoadDef0 is posted: writeUserConfigData() and
                // loadKeyShortcuts() do nothing while the oid is 0.
                MutexLock hold(shared->lock);
                shared->oid = oid;
            }
            // Whether this login made the user's Supervisor (it is then this login's to end).
            bool madeSupervisor = false;
            // A Supervisor already there is not this login's own. The login ends with 2, and the
            // session just opened is closed below without touching that Supervisor.
            if (loginSupervisor()->exists(oid)) {
                TW_LOG(LogLevel::Warning, "Supervisor", "IUserLoggedIn", "doRealLogin",
                       "We are still in the process of logging off for user "
                           << oid << ". Telling the user they are already logged in!");
                code = 2;
            } else {
                madeSupervisor = true;
                // Fetches and caches the user's permissions.
                admin.hasPermission("dummy", false);
                postThreadMessage("IAdmin", "LoadDef0", IVariant());
                code = doPostLoginInit(shared, oid);
            }
            if (code != UserLoggedIn::CodeLoggedIn) {
                TW_LOG(LogLevel::Warning, "Supervisor", "IUserLoggedIn", "doRealLogin",
                       "Post login initialization failed. Logging off of the network. Code = " << code);
                // A failing logoff is only logged, so that the Supervisor is still discarded and
                // the oid reset.
                try {
                    admin.endSession();
                } catch (const IException& e) {
                    TW_LOG(LogLevel::Error, "Supervisor", "IUserLoggedIn", "doRealLogin",
                           "Caught " << e.toString() << " while calling IAdmin::instance().logoff()");
                } catch (...) {
                    TW_LOG(LogLevel::Error, "Supervisor", "IUserLoggedIn", "doRealLogin",
                           "Caught unknown exception while attempting logoff.");
                }
                // Left registered, it would refuse every later login of the user with 2.
                if (madeSupervisor)
                    loginSupervisor()->discardFailedLogin(oid);
                MutexLock hold(shared->lock);
                shared->oid = 0;
            }
            TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doRealLogin", "finished doPostLoginInit ().");
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Critical, "Supervisor", "IUserLoggedIn", "doRealLogin",
               "Caught " << e.toString() << ", while trying to login.");
        code = UserLoggedIn::CodeFailure;
    } catch (...) {
        TW_LOG(LogLevel::Critical, "Supervisor", "IUserLoggedIn", "doRealLogin",
               "Caught unknown exception, while trying to login.");
        code = UserLoggedIn::CodeFailure;
    }
    postStatus(100, "Login complete.");
    postThreadMessage("IAdmin", "LoadDef", IVariant(code));
    {
        MutexLock hold(shared->lock);
        shared->busy = false;
    }
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doRealLogin", "finished doRealLogin ().");
}

// Takes the client by reference, so the caller must keep it alive until the return. A failing
// endSession() is logged, and the Logoff message goes out all the same.
void doRealLogoff(IAdmin& admin)
{
    TW_LOG(LogLevel::Debug, "UI", "IUserLoggedIn", "doRealLogoff", "Preparing network logoff...");
    try {
        admin.endSession();
    } catch (...) {
        TW_LOG(LogLevel::Error, "UI", "IUserLoggedIn", "doRealLogoff",
               "Caught unknown exception while attempting logoff.");
    }
    postThreadMessage("IAdmin", "Logoff", IVariant());
    TW_LOG(LogLevel::Debug, "UI", "IUserLoggedIn", "doRealLogoff", "Finished network logoff...");
}

// Call with the lock held. busy is set before the work is queued, so the destructor can't see an
// idle session with a login still waiting. The work holds its own shared_ptr and nothing of the
// UserLoggedIn object.
void queueLogin(const SharedPtr& shared)
{
    shared->busy = true;
    ThreadManager::getDefaultPolicy()->queueWork(
        makeBackgroundWork("IUserLoggedIn::LoginUser", [shared] { doRealLogin(shared); }));
}

void startSupervisorTool(IRuntime* runtime)
{
    if (runtime && !runtime->findTool("Supervisor"))
        runtime->runTool("Supervisor", nullptr);
}

} // namespace

// The settings and the runtime are kept as pointers and must outlive the session. The message
// source is added last, once the shared state that onAdminMessage() uses is filled.
UserLoggedIn::UserLoggedIn(AppSettings& settings, IRuntime* runtime)
    : m_shared(std::make_shared<Shared>()), m_handler(this, &UserLoggedIn::onAdminMessage)
{
    m_shared->settings = &settings;
    m_shared->runtime = runtime;
    m_shared->sender = this;
    m_handler.addSource("IAdmin");
}

// Waits for a worker, logs the user off and then cuts the worker's links to the session. The lock
// is free during the wait, since the worker needs it to clear busy. LogoutUser() uses the
// settings, so it has to run before the pointers are cleared.
UserLoggedIn::~UserLoggedIn()
{
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "~IUserLoggedIn", "Entering Destructor.");
    {
        MutexLock hold(m_shared->lock);
        m_shared->closing = true;
    }
    const int waits = g_destructorWaits.load();
    for (int count = 0; count < waits && busy(); ++count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "~IUserLoggedIn",
               "Waiting for background thread to die. Count = " << count);
    }
    {
        MutexLock hold(m_shared->lock);
        if (m_shared->oid != 0)
            LogoutUser();
        m_shared->sender = nullptr;
        // A worker still running outlives the settings' owner, maybe.
        m_shared->settings = nullptr;
    }
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "~IUserLoggedIn", "Leaving Destructor.");
    m_handler.removeAllSources();
}

// Returns the former number so that a caller can put it back. With 0 steps the destructor does not
// wait at all.
int UserLoggedIn::setDestructorWaits(int steps)
{
    return g_destructorWaits.exchange(steps);
}

NameAtom UserLoggedIn::preDownloadFirstActivityAtom()
{
    static const NameAtom atom = NameAtomTable::intern("PreDownloadFirstActivity");
    return atom;
}

// The name of the effective user, from the password database. found points into the local buffer,
// so the name is copied before it is cut to 256 bytes. A failed lookup gives empty text.
TWString UserLoggedIn::accountName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
        return TWString();
    std::string name(found->pw_name);
    if (name.size() > 256)
        name.resize(256);
    return name;
}

// Turns true while the worker is still loading the Supervisor, since the oid is set before that;
// busy() tells whether the login has ended.
bool UserLoggedIn::isLoggedIn() const
{
    return loggedInOid() != 0;
}

std::int32_t UserLoggedIn::loggedInOid() const
{
    MutexLock hold(m_shared->lock);
    return m_shared->oid;
}

bool UserLoggedIn::sharingAccount() const
{
    MutexLock hold(m_shared->lock);
    return m_shared->sharingAccount;
}

bool UserLoggedIn::busy() const
{
    MutexLock hold(m_shared->lock);
    return m_shared->busy;
}

TWString UserLoggedIn::userDomain() const
{
    MutexLock hold(m_shared->lock);
    return m_shared->oid != 0 ? m_shared->data.domain : TWString();
}

IUserConfigurationData UserLoggedIn::getUserData() const
{
    MutexLock hold(m_shared->lock);
    return m_shared->data;
}

bool UserLoggedIn::readUserConfigData(TWString& user, TWString& password)
{
    readUserConfigData();
    MutexLock hold(m_shared->lock);
    user = m_shared->data.userName;
    password = m_shared->data.password;
    return !user.empty();
}

// Merges the sources from weakest to strongest: the remembered values, then the SSO token, which
// turns auto login on, then the command line. With UserName "first" in the settings and option u
// set to "second", the user is "second".
bool UserLoggedIn::readUserConfigData()
{
    AppSettings& settings = *m_shared->settings;
    const TWString section = AppSettings::UserConfig();
    const bool remember = settingFlag(settings, section, "RememberLastUser");
    const TWString account = accountName();
    MutexLock hold(m_shared->lock);
    IUserConfigurationData& data = m_shared->data;
    data.password.clear();
    const TWString stored = settingText(settings, section, "UserPassword");
    if (remember) {
        if (!stored.empty()) {
            // An undecipherable password counts as not stored and the reading goes on, so one bad
            // entry does not cost the other settings.
            try {
                data.password = decipherPassword(stored, settings);
            } catch (const IException& e) {
                TW_LOG(LogLevel::Info, "RT", "IUserLoggedIn", "readUserConfigData", "Caught " << e.toString());
                data.password.clear();
            } catch (const std::exception& e) {
                TW_LOG(LogLevel::Info, "RT", "IUserLoggedIn", "readUserConfigData",
                       "Caught std::exception " << e.what());
                data.password.clear();
            } catch (...) {
                TW_LOG(LogLevel::Warning, "RT", "IUserLoggedIn", "readUserConfigData",
                       "Caught unknown exception while decrypting password...");
                data.password.clear();
            }
        }
        const TWString clear = settingText(settings, section, "ClearTextPassword");
        if (!clear.empty() && data.password.empty())
            data.password = clear;
        const TWString name = settingText(settings, section, "UserName");
        data.userName = name.empty() ? account : name;
    } else {
        data.userName.clear();
    }
    data.autoLogin = settingFlag(settings, section, "AutoLogin");
    // Can be switched on here but not off: once true, later reads leave it so.
    if (!m_shared->sharingAccount)
        m_shared->sharingAccount = settingFlag(settings, section, "SharingAccount");
    const TWString token = settingText(settings, section, "SSOToken");
    if (!token.empty()) {
        data.ssoToken = token;
        data.autoLogin = true;
    } else {
        data.ssoToken.clear();
    }
    // Read last so that it wins. Option l can only turn auto login on; leaving it out keeps the
    // value found so far.
    if (CommandLineOptions* options = settings.options()) {
        if (options->has('u'))
            data.userName = options->value('u');
        if (options->has('p'))
            data.password = options->value('p');
        if (options->has('l'))
            data.autoLogin = true;
    }
    data.autoRunTools = settingText(settings, section, "AutoRunTools");
    data.downloadAll = settingFlag(settings, AppSettings::AppConfig(), "DownloadAll");
    return true;
}

// Returns false in each case, since the result arrives later as LoadDef. A token waiting in the
// data wins over the given name and password, which are then not stored.
bool UserLoggedIn::LoginUser(const TWString& user, const TWString& password, const TWString& domain)
{
    MutexLock hold(m_shared->lock);
    if (m_shared->closing)
        return false;
    m_shared->oid = 0;
    startSupervisorTool(m_shared->runtime);
    if (!m_shared->data.ssoToken.empty())
        return LoginUserSSO(m_shared->data.ssoToken);
    IUserConfigurationData& data = m_shared->data;
    data.userName = user;
    data.password = password;
    data.domain = domain;
    IAdmin::normalizeLogin(data.userName, data.domain);
    // The caller's domain is tried again in case normalizeLogin() left none, then DefaultDomain,
    // then demo. With no domain given and none configured the result is demo.
    if (data.domain.empty()) {
        const TWString fallback = settingText(*m_shared->settings, AppSettings::UserConfig(), "DefaultDomain");
        data.domain = !domain.empty() ? domain : fallback.empty() ? TWString("demo") : fallback;
    }
    queueLogin(m_shared);
    return false;
}

// Leaves userName and password as they are and queues the same worker, which picks the token when
// it is not empty and the account is not shared. A domain from earlier is kept.
bool UserLoggedIn::LoginUserSSO(const TWString& token)
{
    MutexLock hold(m_shared->lock);
    if (m_shared->closing)
        return false;
    m_shared->oid = 0;
    startSupervisorTool(m_shared->runtime);
    IUserConfigurationData& data = m_shared->data;
    data.ssoToken = token;
    data.autoLogin = true;
    if (data.domain.empty()) {
        const TWString fallback = settingText(*m_shared->settings, AppSettings::UserConfig(), "DefaultDomain");
        data.domain = fallback.empty() ? TWString("demo") : fallback;
    }
    queueLogin(m_shared);
    return false;
}

// Writes only while an oid is set, so credentials that IAdmin refused do not reach the settings.
// Returns false without a user, otherwise the result of saving.
bool UserLoggedIn::writeUserConfigData()
{
    MutexLock hold(m_shared->lock);
    if (m_shared->oid == 0)
        return false;
    AppSettings& settings = *m_shared->settings;
    const TWString section = AppSettings::UserConfig();
    const IUserConfigurationData& data = m_shared->data;
    settings.setValue(section, "LastOid", IVariant(m_shared->oid));
    const bool remember = settingFlag(settings, section, "RememberLastUser");
    TWString stored;
    // The stored password is deciphered for comparison, so an unchanged one is not written again.
    // Text that does not decipher counts as empty and gets replaced or removed.
    try {
        const TWString text = settingText(settings, section, "UserPassword");
        if (!text.empty())
            stored = decipherPassword(text, settings);
    } catch (...) {
        stored.clear();
    }
    if (remember && !data.password.empty()) {
        if (data.password != stored)
            settings.setValue(section, "UserPassword", IVariant(encipherPassword(data.password, settings)));
    } else {
        settings.removeValue(section, "UserPassword");
    }
    if (remember) {
        if (settingText(settings, section, "UserName") != data.userName)
            settings.setValue(section, "UserName", IVariant(data.userName));
    } else {
        settings.removeValue(section, "UserName");
    }
    // A domain is recorded as default only when none is set. demo is the built-in fallback and is
    // left out, so that it does not become a setting.
    if (settingText(settings, section, "DefaultDomain").empty() && !data.domain.empty() && data.domain != "demo")
        settings.setDefaultDomain(data.domain);
    if (data.downloadAll)
        settings.removeValue(AppSettings::AppConfig(), "DownloadAll");
    return settings.save();
}

// The key of an entry holds the whole shortcut, combination and command; the value is not read.
// Without the section a developer gets two entries as a start, while another user gets false.
bool UserLoggedIn::loadKeyShortcuts()
{
    MutexLock hold(m_shared->lock);
    if (m_shared->oid == 0 || !m_shared->runtime)
        return false;
    AConfigFile& config = m_shared->settings->configuration();
    CountedPointer<VDictionary> keys = config.getSection("KeyShortcuts");
    if (!keys) {
        if (!m_shared->runtime->isDeveloperUser())
            return false;
        VDictionary made;
        made["<Ctrl-e>  RoutingPathToClipboard"] = "";
        made["<Ctrl-r>  RunAuthoringTool"] = "";
        config.setSection("KeyShortcuts", made);
        keys = config.getSection("KeyShortcuts");
    }
    if (!keys)
        return false;
    for (const auto& [key, value] : *keys)
        m_shared->runtime->keyShortcuts().parse(key);
    return true;
}

// Order matters: the settings are written and the Supervisor cleaned up while the oid is still
// set, then the session ends. A second call finds oid 0 and returns.
void UserLoggedIn::LogoutUser()
{
    MutexLock hold(m_shared->lock);
    if (m_shared->oid == 0)
        return;
    writeUserConfigData();
    TW_LOG(LogLevel::Debug, "Supervisor", "IUserLoggedIn", "doPreLogoutCleanup",
           "Preparing to do pre-logoff cleanup. This includes writing the knowledge base, etc.");
    loginSupervisor()->preLogoutCleanup(m_shared->oid);
    IRuntime* runtime = m_shared->runtime;
    // Without a runtime, or during its shutdown, the logoff runs on this thread and is over when
    // LogoutUser() returns. Otherwise it is queued and the caller does not wait for the network.
    if (!runtime || runtime->shuttingDown()) {
        doRealLogoff(IAdmin::instance());
    } else if (IAdmin::Claim admin = IAdmin::claim()) {
        // The work claims the client from now on: the network's shutdown waits for the
        // logoff instead of deleting the client, then the connections, under it.
        ThreadManager::getDefaultPolicy()->queueWork(
            makeBackgroundWork("IUserLoggedIn::LogoutUser", [admin = std::move(admin)]() mutable {
                doRealLogoff(*admin);
                // Gives the claim up as soon as the logoff is done, not when the work object is
                // destroyed; this is why the lambda is mutable.
                admin.reset();
            }));
    } else {
        TW_LOG(LogLevel::Note, "Supervisor", "IUserLoggedIn", "doPreLogoutCleanup",
               "The logoff is not sent: the network is shutting down");
    }
    // Reset even when the logoff is still queued or was not sent, so isLoggedIn() is false from
    // here on.
    m_shared->oid = 0;
}

// LoadDef0 comes from the worker in the middle of a login; SSOLogin carries the token as its
// value. Anything else, LoadDef included, is answered false.
bool UserLoggedIn::onAdminMessage(NameAtom, NameAtom name, const IVariant& value)
{
    if (name.text() == "LoadDef0") {
        writeUserConfigData();
        loadKeyShortcuts();
        return true;
    }
    if (name.text() == "SSOLogin" && !value.isNull()) {
        LoginUserSSO(value.toString());
        return true;
    }
    return false;
}

} // namespace TW
