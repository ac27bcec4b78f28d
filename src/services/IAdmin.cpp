/*
 * Logs users in and out through the "Security" service and keeps the session's user, permissions,
 * avatar and server time offset. A password login the service accepts is recorded in an enciphered
 * local cache and announced to the peer group; when the service cannot be reached, the peers are
 * asked for a newer record and the password is checked against the cached hash. Initialize opens
 * the cache, initPeerGroup joins the peers, and deinitialize waits for claims before it lets go of
 * all three. A single process-wide lock guards instance, cache and session fields, and requests to
 * the service are sent without holding it.
 */
#include "services/IAdmin.h"

#include "distribution/ProjectService.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/Condition.h"
#include "foundation/EncipheredConfigFile.h"
#include "foundation/Escape.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/PasswordHash.h"
#include "foundation/ThreadMessage.h"
#include "net/ConnectionManager.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

// Must stand before the include: Crypto++ offers the Weak namespace that md5PassPhrase uses only
// when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace TW {

namespace {

// One day, 86400 seconds: how far ahead of the server time a peer's record may be stamped before
// mergeLoginRecord drops it.
constexpr std::int64_t kPeerTimeSlack = 24 * 60 * 60;

// One lock covers all of this and the fields of the instance too. It is taken again by functions
// that already hold it, such as writeUserSection calling readCacheEntry, so it has to be
// re-entrant. It is declared ahead of the condition, which is built from it.
struct AdminState {
    Mutex lock;
    std::unique_ptr<IAdmin> instance;
    // Signalled when the last claim on an instance goes.
    Condition released{lock};
    // From the start of deinitialize until initialize: no claim is made.
    bool closing = false;
    std::int32_t shutdownWaitSeconds = IAdmin::kDefaultShutdownWaitSeconds;
    // Instances deinitialize stopped waiting for; each is deleted by its last claim.
    std::vector<std::unique_ptr<IAdmin>> leftToClaims;
    // Null until initialize has opened a usable file. Without it reads report no entry and writes
    // do nothing, so the callers need no check of their own.
    std::unique_ptr<EncipheredConfigFile> cache;
    TWString folder = "cache";
    // Shared, so that a caller can copy the pointer under the lock and go on using the group after
    // releasing it, even if deinitialize drops this reference meanwhile.
    std::shared_ptr<ILoginPeers> peers;
    // Seconds to add to the local clock to get the server's time; 0 until a login reply has set
    // it.
    std::int64_t skew = 0;
    IAdmin::Clock clock;
    IAdmin::PeersFactory peersFactory;
};

AdminState& adminState()
{
    // Not destroyed at process exit, so a thread that ends a claim late still finds a valid lock.
    static NeverDestroyed<AdminState> state;
    return *state;
}

ITime adminNow()
{
    const IAdmin::Clock& clock = adminState().clock;
    return clock.now ? clock.now() : ITime();
}

std::int64_t adminMilliseconds()
{
    const IAdmin::Clock& clock = adminState().clock;
    if (clock.milliseconds)
        return clock.milliseconds();
    // The steady clock serves only to measure spans: a change of the computer's time during a
    // login does not distort the round trip.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::int32_t> defaultAvatar()
{
    // Seven zeros and 120, the same numbers parseAvatar falls back to for a record without an
    // avatar; the two must be changed together.
    std::vector<std::int32_t> avatar(8, 0);
    avatar[7] = 120;
    return avatar;
}

// The form stored in the cache and read back by parseAvatar: 1, 2 and 3 become "1 2 3". An empty
// list gives empty text, which is read back as the default avatar.
TWString avatarText(const std::vector<std::int32_t>& avatar)
{
    std::string text;
    for (std::int32_t n : avatar) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(n);
    }
    return text;
}

std::vector<std::int32_t> parseAvatar(const TWString& stored)
{
    const std::string text = stored.empty() ? std::string("0 0 0 0 0 0 0 120") : std::string(stored);
    std::vector<std::int32_t> avatar;
    std::istringstream in(text);
    std::string piece;
    // A piece that is not a number counts as 0, and the list gets as many entries as the text has
    // pieces; no length is enforced.
    while (in >> piece)
        avatar.push_back(static_cast<std::int32_t>(std::strtol(piece.c_str(), nullptr, 10)));
    return avatar;
}

// A missing, null or unconvertible stamp counts as time 0, so a record without a usable date loses
// against one that has a later date.
ITime sectionTime(const VDictionary& section)
{
    const IVariant* value = section.find("SERVER_TIME");
    if (!value || value->isNull())
        return ITime(0);
    try {
        return value->toTime();
    } catch (const IException&) {
        return ITime(0);
    }
}

TWString sectionText(const VDictionary& section, const char* key)
{
    const IVariant* value = section.find(key);
    return value && !value->isNull() ? value->toString() : TWString();
}

// A peer's section must name itself: a user's by its login and domain, a domain's
// configuration by its prefix.
bool sectionNamedByContent(const TWString& section, const VDictionary& content)
{
    // A configuration record may not carry a PASSWORD, which keeps a user's record from being
    // filed as one. For a user, the section "user1.north" needs LOGIN_ID "user1" and DOMAIN
    // "north", the same joining that beginLogin uses for the cache key.
    if (section.startsWith("CONFIG."))
        return !content.contains("PASSWORD");
    const TWString login = sectionText(content, "LOGIN_ID");
    const TWString domain = sectionText(content, "DOMAIN");
    return !login.empty() && login + "." + domain == section;
}

// Returns the 16 raw digest bytes, not hexadecimal text. They may include zero bytes, so the
// result must be handled by its length.
std::string md5PassPhrase(const TWString& text)
{
    CryptoPP::Weak::MD5 md5;
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    md5.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                        reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    return digest;
}

void logCaught(int level, const char* method, const IException& e)
{
    TW_LOG(level, "IAdmin", "IAdmin", method, "Caught " << e.toString());
}

} // namespace

TWString loginResultName(std::int32_t result)
{
    // The position is the code, so the order must not change: 0 gives "loginOk", 3 gives
    // "netFailure", and 9, past the last entry, gives the text "9".
    static const char* const names[] = {"loginOk",  "authFailure", "dupLogin",     "netFailure", "disabled",
                                        "noClass", "restricted",  "invalidToken", "ssoConfig"};
    if (result >= 0 && result < static_cast<std::int32_t>(std::size(names)))
        return names[result];
    return std::to_string(result);
}

// --- Singleton and session ---

IAdmin::IAdmin() : IClient("Security")
{
    // Takes the process-wide lock, which instance() and claim() already hold when they construct
    // the object.
    reset();
}

IAdmin::~IAdmin() = default;

// A plain reference is not counted, so deinitialize does not wait for whoever uses it. Work that
// may overlap the shutdown on another thread should hold a claim instead.
IAdmin& IAdmin::instance()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    if (!state.instance)
        state.instance.reset(new IAdmin());
    return *state.instance;
}

// The count is raised under the same lock that deinitialize uses to test it, so an instance cannot
// be taken away between being found and being claimed. Once the shutdown has begun the claim comes
// back empty, and the caller must be ready for that.
IAdmin::Claim IAdmin::claim()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    if (state.closing)
        return Claim();
    if (!state.instance)
        state.instance.reset(new IAdmin());
    ++state.instance->m_claims;
    return Claim(state.instance.get());
}

IAdmin::Claim& IAdmin::Claim::operator=(Claim&& other) noexcept
{
    // Without this test, moving a claim onto itself would release it and leave it empty.
    if (this != &other) {
        reset();
        m_admin = std::exchange(other.m_admin, nullptr);
    }
    return *this;
}

void IAdmin::Claim::reset()
{
    IAdmin* admin = std::exchange(m_admin, nullptr);
    if (!admin)
        return;
    // Declared outside the locked block, so an instance that was waiting for its last claim is
    // destroyed after the lock has been released.
    std::unique_ptr<IAdmin> last;
    {
        AdminState& state = adminState();
        MutexLock hold(state.lock);
        // Other claims remain, so there is nobody to wake. At zero the broadcast wakes
        // deinitialize if it is still waiting; if it has already given up, the instance is found
        // in the list below and this claim deletes it.
        if (--admin->m_claims != 0)
            return;
        state.released.broadcast();
        auto& left = state.leftToClaims;
        const auto it = std::find_if(left.begin(), left.end(), [admin](const auto& a) { return a.get() == admin; });
        if (it != left.end()) {
            last = std::move(*it);
            left.erase(it);
        }
    }
}

bool IAdmin::hasInstance()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    return state.instance != nullptr;
}

// The process-wide lock, not one per instance, so it stays valid while instances come and go.
Mutex& IAdmin::lock()
{
    return adminState().lock;
}

void IAdmin::reset()
{
    MutexLock hold(lock());
    m_avatar = defaultAvatar();
    m_loginCount = 0;
    m_schoolYear = schoolYearOn(adminNow());
    m_cacheKey.clear();
    m_description.clear();
    m_locationId.clear();
    // Null means "not fetched", which hasPermission answers by reading the cache; an empty set
    // would mean that the user has no permissions.
    m_permissions.reset();
    // The number -1 is the mark for "nobody logged in" that isLoggedIn, getLoginInfo and
    // hasPermission test.
    m_loginInfo.number = -1;
    m_sessionId = UUID();
}

std::int32_t IAdmin::schoolYearOn(const ITime& day)
{
    std::tm local{};
    if (!day.toLocalTm(local))
        return 0;
    // The school year starts in September: August 2023 is month 8 and belongs to 2022, September
    // 2023 is month 9 and belongs to 2023. A day without a local time gives 0.
    const std::int32_t year = local.tm_year + 1900;
    return local.tm_mon + 1 < 9 ? year - 1 : year;
}

void IAdmin::normalizeLogin(TWString& name, TWString& domain)
{
    // "User1.North.East" becomes the name "user1" and the domain "north.east", replacing any
    // domain passed in, because the split is at the first dot. A name with "@" is not split or
    // lowered, only trimmed. The cache key is built from the result, so a change here makes
    // existing records unreachable.
    if (name.find('@') == TWString::npos) {
        const TWString lower = name.lowered();
        const std::size_t dot = lower.find('.');
        if (dot != TWString::npos) {
            name = lower.substr(0, dot);
            domain = lower.substr(dot + 1);
        } else {
            name = lower;
            domain.toLower();
        }
    }
    name.trim();
    domain.trim();
}

bool IAdmin::isLoggedIn()
{
    MutexLock hold(lock());
    return m_loginInfo.number != -1;
}

NumberedName IAdmin::getLoginInfo()
{
    MutexLock hold(lock());
    // EmailClient::instance relies on this exception: it leaves that function before a client is
    // created.
    if (m_loginInfo.number == -1)
        throw IException(NotLoggedIn, "Not logged in");
    return m_loginInfo;
}

UUID IAdmin::getSessionID()
{
    MutexLock hold(lock());
    if (m_loginInfo.number == -1)
        throw IException(NotLoggedIn, "Not logged in");
    return m_sessionId;
}

TWString IAdmin::cacheKey()
{
    return lockedCopy(m_cacheKey);
}

TWString IAdmin::description()
{
    return lockedCopy(m_description);
}

std::int32_t IAdmin::loginCount()
{
    return lockedCopy(m_loginCount);
}

TWString IAdmin::locationId()
{
    return lockedCopy(m_locationId);
}

std::int32_t IAdmin::schoolYear()
{
    return lockedCopy(m_schoolYear);
}

std::vector<std::int32_t> IAdmin::avatar()
{
    return lockedCopy(m_avatar);
}

bool IAdmin::answeredFromCache()
{
    return lockedCopy(m_fromCache);
}

// Returns a copy, so the caller can read it without the lock; null when the permissions have not
// been fetched.
std::unique_ptr<std::set<TWString>> IAdmin::permissions()
{
    MutexLock hold(lock());
    return m_permissions ? std::make_unique<std::set<TWString>>(*m_permissions) : nullptr;
}

void IAdmin::endSession()
{
    // Comes first because the request names the user, whose number reset would already have wiped.
    logoff();
    reset();
}

// --- Logins ---

void IAdmin::beginLogin(TWString& name, TWString& domain)
{
    // Changes the caller's own strings, so the request that follows carries the same spelling as
    // the cache key.
    normalizeLogin(name, domain);
    MutexLock hold(lock());
    // Set before any answer is known, since checkLocalCache and writeUserSection both find the
    // record through it. The user of an earlier session stays in place until a login succeeds.
    m_cacheKey = name + "." + domain;
    m_loginName = name;
    m_loginDomain = domain;
    m_fromCache = false;
}

// The cache decides only when the service is offline or the request throws. An answer that was
// read counts as final, so a refused password is not tried against the cache. A failed cache check
// is reported as netFailure, since the service gave no verdict.
std::int32_t IAdmin::login(const TWString& name, const TWString& password, const TWString& domain)
{
    TWString user = name;
    TWString userDomain = domain;
    beginLogin(user, userDomain);
    if (NetApp::isOnline()) {
        try {
            Endpoint listener;
            NetApp::connMgr().getListenerEndpoint(listener, TWString());
            const std::unique_ptr<Request> r = createRequest("login");
            *r << user << password << listener << userDomain;
            r->setSecure(true);
            // Taken right before the call, so that readLoginReply measures the round trip and not
            // the preparation.
            const std::int64_t start = adminMilliseconds();
            r->invoke(true, true);
            const std::int32_t result = readLoginReply(*r, start);
            if (result == loginOk) {
                // Must follow readLoginReply, which has just set the time offset: the record is
                // stamped in server time, and peers compare those stamps to find the newer one.
                writeUserSection(password, true, getServerTime());
                notifyLoginUpdate(cacheKey());
            }
            return result;
        } catch (const IException& e) {
            logCaught(LogLevel::Warning, "login", e);
        }
    }
    TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "login", "Using local cache");
    return checkLocalCache(password) ? loginOk : netFailure;
}

// There is no fallback to the cache and no record is written, since checkLocalCache and
// writeUserSection both work from a password. Offline or after an exception the result is
// netFailure.
std::int32_t IAdmin::ssoLogin(const TWString& token)
{
    if (!NetApp::isOnline())
        return netFailure;
    try {
        Endpoint listener;
        NetApp::connMgr().getListenerEndpoint(listener, TWString());
        const std::unique_ptr<Request> r = createRequest("ssoLogin");
        *r << token << listener;
        r->setSecure(true);
        const std::int64_t start = adminMilliseconds();
        r->invoke(true, true);
        return readLoginReply(*r, start);
    } catch (const IException& e) {
        logCaught(LogLevel::Warning, "ssoLogin", e);
        return netFailure;
    }
}

std::int32_t IAdmin::parseLoginReply(Request& reply, LoginReply& out)
{
    unsigned char code = 0;
    reply >> code;
    // Nothing more is read after a refusal; the output keeps its initial values and the caller
    // gets the code.
    if (code != loginOk)
        return code;
    std::string description;
    std::string location;
    reply >> out.user >> description >> out.avatar >> out.loginCount >> location;
    // Tested before reading, so that a reply without a time is reported with a clear error. The
    // order of the reads is the order of the fields in the reply and cannot be rearranged.
    if (reply.peekType() != Request::TagTime)
        throw IException(NetError::TypeMismatch, "The login reply holds no server time");
    reply >> out.serverTime >> out.schoolYear;
    out.description = description;
    out.locationId = location;
    return loginOk;
}

std::int32_t IAdmin::readLoginReply(Request& reply, std::int64_t startMs)
{
    // Everything is read before anything changes: a short or mistyped reply throws
    // and leaves the session as it was.
    LoginReply values;
    const std::int32_t code = parseLoginReply(reply, values);
    if (code != loginOk)
        return code;
    // The server's time is already old by the return trip, taken as half of the whole. A round
    // trip of 3000 ms adds 1.5 + 0.5 = 2 seconds, 1800 ms adds 0.9 + 0.5 cut down to 1, and 900 ms
    // adds nothing.
    const std::int64_t elapsed = adminMilliseconds() - startMs;
    // Half the round trip, in whole seconds, rounded.
    values.serverTime.addSeconds(static_cast<std::int64_t>(static_cast<double>(elapsed) / 1000.0 * 0.5 + 0.5));
    // The session id is made here and is not part of the reply, so each accepted login gets a new
    // one.
    UUID session;
    uuidCreate(session);
    {
        // All fields change under one lock, so another thread sees either the old session or the
        // complete new one.
        MutexLock hold(lock());
        m_loginInfo = values.user;
        m_description = values.description;
        m_avatar = values.avatar;
        m_loginCount = values.loginCount;
        m_locationId = values.locationId;
        m_schoolYear = values.schoolYear;
        m_sessionId = session;
    }
    // Server time minus local time: a server at 10:00:05 against a local 10:00:00 gives 5. Called
    // after the lock is released, because it also logs and posts a message.
    serverTimeSkew(values.serverTime.seconds() - adminNow().seconds());
    Endpoint listener;
    NetApp::connMgr().getListenerEndpoint(listener, TWString());
    NetApp::connMgr().setLocalLocation(PeerLocation(listener, Endpoint(), values.locationId));
    return loginOk;
}

bool IAdmin::authenticate(const TWString& name, const TWString& password, const TWString& domain,
                          const TWString& description)
{
    TWString user = name;
    TWString userDomain = domain;
    beginLogin(user, userDomain);
    if (NetApp::isOnline()) {
        try {
            const std::unique_ptr<Request> r = createRequest("auth");
            *r << user << password << userDomain << description;
            r->setSecure(true);
            r->invoke(true, true);
            bool ok = false;
            *r >> ok;
            // A refusal is final here as well; only an exception or being offline leads on to the
            // cache.
            if (!ok)
                return false;
            NumberedName info;
            *r >> info;
            {
                MutexLock hold(lock());
                m_loginInfo = info;
            }
            // With full false the record keeps the description, login count, time stamp and avatar
            // it already had, since this reply brings none of them.
            writeUserSection(password, false, getServerTime());
            notifyLoginUpdate(cacheKey());
            return true;
        } catch (const IException& e) {
            logCaught(LogLevel::Warning, "authenticate", e);
        }
    }
    TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "authenticate", "Using local cache");
    return checkLocalCache(password);
}

bool IAdmin::checkLocalCache(const TWString& password)
{
    const TWString key = cacheKey();
    // Asked before the lock is taken, because it waits for the peers' answers. A password changed
    // on another computer of the group can so reach this cache before it is checked.
    requestLoginUpdate(key);
    MutexLock hold(lock());
    // Set before the outcome is known, so answeredFromCache is also true after an attempt the
    // cache refused.
    m_fromCache = true;
    VDictionary section;
    if (!readCacheEntry(key, section))
        return false;
    const TWString stored = sectionText(section, "PASSWORD");
    // The stored hash goes into the calculation as second argument, and the result has to
    // reproduce it exactly. A record without a hash is refused before any comparison, and up to
    // this point no user data of the session has changed.
    if (stored.empty() || PasswordHash(password, stored).hash() != stored)
        return false;
    m_description = sectionText(section, "DESCRIPTION");
    const IVariant* count = section.find("LOGIN_COUNT");
    m_loginCount = count ? count->toInt() : 0;
    m_loginInfo.name = sectionText(section, "CLASSNAME");
    const IVariant* oid = section.find("OID");
    m_loginInfo.number = oid ? oid->toInt() : -1;
    uuidCreate(m_sessionId);
    const IVariant* year = section.find("SCHOOL_YEAR");
    // A record without a school year leaves the one the session already has.
    if (year && !year->isNull())
        m_schoolYear = year->toInt();
    m_avatar = parseAvatar(sectionText(section, "AvatarInfo"));
    return true;
}

void IAdmin::writeUserSection(const TWString& password, bool full, const ITime& serverTime)
{
    MutexLock hold(lock());
    VDictionary section;
    // Read first so that entries not set below, such as the cached permissions, survive the
    // rewrite. The result is not tested: without a record the section simply starts empty.
    readCacheEntry(m_cacheKey, section);
    section["LOGIN_ID"] = m_loginName;
    section["DOMAIN"] = m_loginDomain;
    // The previous hash is handed to the calculation, as in checkLocalCache; for a user new to
    // this cache it is empty text.
    section["PASSWORD"] = PasswordHash(password, sectionText(section, "PASSWORD")).hash();
    section["OID"] = m_loginInfo.number;
    section["CLASSNAME"] = m_loginInfo.name;
    section["SCHOOL_YEAR"] = m_schoolYear;
    if (full) {
        section["DESCRIPTION"] = m_description;
        section["LOGIN_COUNT"] = m_loginCount;
        section["SERVER_TIME"] = serverTime;
        section["AvatarInfo"] = avatarText(m_avatar);
    }
    writeCacheEntry(m_cacheKey, section);
}

void IAdmin::logoff()
{
    if (NetApp::isOnline()) {
        try {
            NumberedName info;
            {
                MutexLock hold(lock());
                // Copied so that the request can be sent without the lock.
                info = m_loginInfo;
            }
            const std::unique_ptr<Request> r = createRequest("logoff");
            *r << info << info.number;
            // Bounded, so that a service that does not answer cannot hold up the end of the
            // session for long.
            r->setTimeout(5);
            r->invoke(true, true);
        } catch (const IException& e) {
            logCaught(LogLevel::Info, "logoff", e);
        }
    }
    MutexLock hold(lock());
    // Reached whether the request succeeded, failed or was not sent: the local session ends in any
    // case.
    m_loginInfo.number = -1;
    m_sessionId = UUID();
}

// --- Permissions, avatar, domains, configuration ---

void IAdmin::cachePermissions()
{
    // Works in two stages: a fetch that also refreshes the cached list, then, if no list came, a
    // request to the peers for a newer record. In the second case m_permissions stays null, and
    // hasPermission fills it from the cache. Key and user are copied under the lock so that the
    // whole exchange refers to one user.
    TWString key;
    NumberedName info;
    {
        MutexLock hold(lock());
        m_permissions.reset();
        key = m_cacheKey;
        info = m_loginInfo;
    }
    if (NetApp::isOnline()) {
        try {
            const std::unique_ptr<Request> r = createRequest("permissions");
            *r << info;
            r->setSecure(true);
            r->invoke(true, true);
            auto fetched = std::make_unique<std::set<TWString>>();
            *r >> *fetched;
            VArray cached;
            bool changed = true;
            {
                MutexLock hold(lock());
                VDictionary section;
                readCacheEntry(key, section);
                const IVariant* stored = section.find("permissions");
                // The equal size matters for the loop below, which advances an iterator through
                // the fetched set without testing for its end.
                if (stored && stored->type() == IVariant::TArray && stored->toVArray().size() == fetched->size()) {
                    changed = false;
                    // Comparing by position works because the cached array was written from a set,
                    // and so is in the same sorted order.
                    auto it = fetched->begin();
                    for (const IVariant& v : stored->toVArray())
                        if (v.toString() != *it++)
                            changed = true;
                }
                // An unchanged list is neither saved nor announced, which spares a file write and
                // a message to all peers on each repeated check.
                if (changed) {
                    for (const TWString& p : *fetched)
                        cached.push_back(IVariant(p));
                    section["permissions"] = IVariant(std::move(cached));
                    writeCacheEntry(key, section);
                }
                m_permissions = std::move(fetched);
            }
            if (changed)
                notifyLoginUpdate(key);
        } catch (const IException& e) {
            logCaught(LogLevel::Info, "cachePermissions", e);
        }
    }
    bool known = false;
    {
        MutexLock hold(lock());
        known = m_permissions != nullptr;
    }
    if (!known)
        requestLoginUpdate(key);
}

void IAdmin::applyCachedPermissions()
{
    MutexLock hold(lock());
    // A set is stored in every case, empty when the cache has nothing, so hasPermission can use
    // the pointer afterwards without another test.
    auto set = std::make_unique<std::set<TWString>>();
    VDictionary section;
    if (readCacheEntry(m_cacheKey, section)) {
        const IVariant* stored = section.find("permissions");
        if (stored && stored->type() == IVariant::TArray)
            for (const IVariant& v : stored->toVArray())
                set->insert(v.toString());
    }
    m_permissions = std::move(set);
}

bool IAdmin::hasPermission(const TWString& name, bool cachedOnly)
{
    MutexLock hold(lock());
    if (m_loginInfo.number == -1)
        return false;
    if (!cachedOnly) {
        // Gives the lock up for the request, so other threads are not blocked by the network; it
        // is taken again at the end of this block.
        MutexUnlocker release(lock());
        cachePermissions();
    }
    // Null here means that the fetch failed or was not asked for and no earlier one is left. With
    // cachedOnly, a list fetched earlier in the session is used before the cache.
    if (!m_permissions)
        applyCachedPermissions();
    return m_permissions->count(name) != 0;
}

bool IAdmin::setAvatarInfo(const std::vector<std::int32_t>& numbers)
{
    if (NetApp::isOnline()) {
        // Throws when nobody is logged in. That exception, like one from the request, goes to the
        // caller before the local avatar has changed.
        const NumberedName info = getLoginInfo();
        const std::unique_ptr<Request> r = createRequest("setAvatarInfo");
        *r << info << info.number << numbers;
        r->invoke(true, true);
        bool ok = false;
        *r >> ok;
        if (!ok)
            return false;
    }
    MutexLock hold(lock());
    m_avatar = numbers;
    // The key is empty until the first login has begun, and then there is no record to update.
    // Offline, the new avatar is still kept here and in the cache.
    if (!m_cacheKey.empty())
        writeCacheValue(m_cacheKey, "AvatarInfo", avatarText(m_avatar));
    return true;
}

bool IAdmin::getDomains(const TWString& text, VDictionary& out)
{
    try {
        const std::unique_ptr<Request> r = createRequest("getDomains");
        *r << text << VDictionary();
        r->setTimeout(-1);
        r->invoke(true, true);
        bool ok = false;
        *r >> ok;
        VDictionary domains;
        *r >> domains;
        // Assigned only after the whole reply has been read, so a broken one leaves the caller's
        // dictionary as it was.
        out = domains;
        return ok;
    } catch (const IException& e) {
        logCaught(LogLevel::Info, "getDomains", e);
        return false;
    }
}

bool IAdmin::getConfigItems(const TWString& domain, VDictionary& temp, VDictionary& perm)
{
    const TWString section = "CONFIG." + domain;
    try {
        const std::unique_ptr<Request> r = instance().createRequest("getConfigItems");
        *r << domain;
        r->invoke(true, true);
        ITime time(0);
        const bool ok = parseConfigItems(*r, temp, perm, time);
        VDictionary content;
        content["SERVER_TIME"] = time;
        if (!temp.empty())
            content["TEMP_CONFIG"] = IVariant(temp);
        if (!perm.empty())
            content["PERM_CONFIG"] = IVariant(perm);
        // Stored under "CONFIG." plus the domain, so that a later call without the service can be
        // answered from it, and announced so that the peers can do the same.
        writeCacheEntry(section, content);
        notifyLoginUpdate(section);
        return ok;
    } catch (const IException& e) {
        logCaught(LogLevel::Note, "getConfigItems", e);
    } catch (...) {
        TW_LOG(LogLevel::Note, "IAdmin", "IAdmin", "getConfigItems", "Caught unknown exception");
    }
    // Reached only after an exception: the peers get a chance to supply a newer copy before the
    // cached one is read.
    requestLoginUpdate(section);
    VDictionary cached;
    if (!readCacheEntry(section, cached) || cached.empty())
        return false;
    bool present = false;
    // Adds the cached items to the caller's dictionary and skips a part that is absent or not a
    // dictionary. One part found is enough for the function to return true.
    const auto take = [&present](const IVariant* items, VDictionary& into) {
        if (!items || items->type() != IVariant::TDictionary)
            return;
        present = true;
        const CountedPointer<VDictionary> dict = items->toDictionary();
        for (const auto& [name, item] : *dict)
            into[name] = item;
    };
    take(cached.find("TEMP_CONFIG"), temp);
    take(cached.find("PERM_CONFIG"), perm);
    return present;
}

bool IAdmin::parseConfigItems(Request& reply, VDictionary& temp, VDictionary& perm, ITime& time)
{
    bool ok = false;
    reply >> ok;
    temp.clear();
    perm.clear();
    if (ok) {
        std::map<TWString, VDictionary> tempItems;
        std::map<TWString, VDictionary> permItems;
        // Both maps are read before either output is filled, so a reply that breaks off here
        // leaves the two dictionaries empty and not half filled.
        reply >> tempItems >> permItems;
        for (const auto& [name, item] : tempItems)
            temp[name] = IVariant(item);
        for (const auto& [name, item] : permItems)
            perm[name] = IVariant(item);
    }
    time = ITime(0);
    // The time is optional at the end of the reply; without it the stamp stays 0, and a dated copy
    // from a peer counts as newer.
    if (reply.peekType() != Request::TagEnd)
        reply >> time;
    return ok;
}

// --- Server time ---

ITime IAdmin::getServerTime()
{
    ITime now = adminNow();
    // A local 12:00:00 with an offset of 5 gives 12:00:05.
    now.addSeconds(getServerTimeSkew());
    return now;
}

std::int64_t IAdmin::getServerTimeSkew()
{
    MutexLock hold(lock());
    return adminState().skew;
}

void IAdmin::serverTimeSkew(std::int64_t seconds)
{
    {
        MutexLock hold(lock());
        // Stored before the log line, which prints the server time and so already uses the new
        // offset.
        adminState().skew = seconds;
    }
    TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "serverTimeSkew",
           "Server Time: " << getServerTime().format("%x %X") << "  Skew: " << static_cast<long long>(seconds)
                           << " seconds.");
    AppLog::timeSkew(seconds);
    postThreadMessage("IAdmin", "ServerTimeSkew", IVariant(static_cast<std::int32_t>(seconds)));
}

// --- Login cache ---

void IAdmin::initialize(const TWString& cacheFolder, AConfigFile* config)
{
    namespace fs = std::filesystem;
    // The given folder "/data" leads to the login cache "/data/cache/login.xcf".
    const fs::path folder = fs::path(std::string(cacheFolder)) / "cache";
    // Passed to the file system calls in the loop below, which then report through it and do not
    // throw.
    std::error_code error;
    // In a folder shared with the sticky bit the login cache's folder keeps it: no other
    // user removes or renames the login cache made there.
    Platform::makeFolderStickyLikeItsParent(folder.string());
    // The project cache and the other local caches live beside the login cache.
    setLocalCacheFolder(folder.string());
    const TWString path = folder.string() + "/login.xcf";
    TWString setting;
    if (config) {
        const IVariant value = config->getValue("AppConfig", "LoginCachePassPhrase", IVariant());
        if (!value.isNull())
            setting = value.toString();
    }
    // A missing, null or empty setting gives the default. Changing the setting later makes an
    // existing cache undecipherable, and the loop below then deletes it and starts a new one.
    if (setting.empty())
        setting = kDefaultCachePassPhrase;
    std::string passphrase = md5PassPhrase(setting);

    std::int32_t wait = kDefaultShutdownWaitSeconds;
    if (config) {
        const IVariant value = config->getValue("AppConfig", "AdminShutdownWaitSeconds", IVariant());
        if (!value.isNull()) {
            const std::string text = value.toString().std();
            long seconds = -1;
            // The whole text must be a number. "30" is taken; "30s" stops before the end and a
            // number too large for long reports an error, so both become -1 and end in the warning
            // with the default.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (error != std::errc() || end != text.data() + text.size())
                seconds = -1;
            if (seconds >= 0 && seconds <= kMaxShutdownWaitSeconds)
                wait = static_cast<std::int32_t>(seconds);
            else
                TW_LOG(LogLevel::Warning, "IAdmin", "IAdmin", "initialize",
                       "[AppConfig] AdminShutdownWaitSeconds = " << value.toString() << " is not from 0 to "
                                                                 << kMaxShutdownWaitSeconds << ": "
                                                                 << kDefaultShutdownWaitSeconds << " is taken");
        }
    }

    AdminState& state = adminState();
    MutexLock hold(state.lock);
    // Allows claims again after an earlier deinitialize.
    state.closing = false;
    state.shutdownWaitSeconds = wait;
    state.folder = folder.string();
    // Dropped first, so each early way out of the loop leaves the session without a cache and not
    // with the previous one.
    state.cache.reset();
    // Runs a second time only after an unusable file was deleted; the new attempt then finds no
    // file and starts an empty cache. It ends when a cache is in place, when the file must not be
    // used, or when there is nothing to delete.
    for (;;) {
        try {
            auto file = std::make_unique<EncipheredConfigFile>(path, passphrase, true);
            // The learners' password hashes: a cache that is not this user's alone (another
            // learner's, or one others may read) is neither read nor written, and kept.
            if (const TWString why = file->notPrivate(); !why.empty()) {
                const std::string owner = Platform::ownerAndMode(path.std());
                struct stat st{};
                // This only chooses the advice in the log. lstat does not follow a symbolic link,
                // so a link is not taken for a regular file. The mask 0066 picks reading and
                // writing by group and others: 0644 leaves 0044 and counts as open, 0600 leaves 0.
                const bool open = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0066) != 0;
                const bool own = open && st.st_uid == ::geteuid();
                TW_LOG(LogLevel::Warning, "IAdmin", "IAdmin", "initialize",
                       "The login cache '" << escapeRawBytes(path.std()) << "' " << why
                                           << (owner.empty() ? "" : " (" + owner + ")")
                                           << ": it is kept as it is, neither read nor written, and this session has "
                                              "no offline login."
                                           << (!open     ? ""
                                                   : own ? " Make it private again: chmod 600 '"
                                                         : " Its owner makes it private again: chmod 600 '")
                                           << (open ? escapeRawBytes(path.std()) + "'" : TWString()));
                break;
            }
            // The learner's own, left open to others: private now, and written anew at once,
            // so that what others may have written is never read.
            if (const unsigned was = file->madePrivateFrom(); was != 0) {
                char modes[40];
                // An old mode of 0644 is reported as "mode 0644, now 0600", since the mask keeps
                // the owner's bits.
                std::snprintf(modes, sizeof modes, "mode %04o, now %04o", was, was & 0700u);
                const bool written = file->save();
                TW_LOG(LogLevel::Warning, "IAdmin", "IAdmin", "initialize",
                       "The login cache '" << escapeRawBytes(path.std()) << "' could be read or written by other users ("
                                           << modes << "): it is made private, and what it held is not used, since "
                                              "they could have written it; "
                                           << (written ? "offline login comes back with the next login that reaches "
                                                         "the server."
                                                       : "it could not be written anew, and this session has no "
                                                         "offline login."));
                // Leaves before the cache is put in place, so this session works without one.
                if (!written)
                    break;
            }
            // No file at all is the normal first start and passes. A file that exists but did not
            // load is turned into an exception, so that the handlers below log it and it gets
            // deleted.
            if (fs::exists(fs::path(std::string(path)), error) && !file->loaded())
                throw IException(NetError::TypeMismatch, "The login cache cannot be deciphered");
            state.cache = std::move(file);
            break;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "IAdmin", "IAdmin", "initialize",
                   "Deleting " << path << ". Caught " << e.toString());
        } catch (...) {
            TW_LOG(LogLevel::Warning, "IAdmin", "IAdmin", "initialize",
                   "Deleting " << path << ". Caught unknown exception!");
        }
        // False means that nothing was removed. Trying again would meet the same file, so the loop
        // ends here instead of repeating forever.
        if (!fs::remove(fs::path(std::string(path)), error))
            break;
    }
    // Overwritten only now, because a second round of the loop needs it again.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
}

std::int32_t IAdmin::shutdownWaitSeconds()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    return state.shutdownWaitSeconds;
}

void IAdmin::deinitialize()
{
    // The three locals take over what the state owns while the lock is held, so that destroying
    // the instance and leaving the group happen without it.
    AdminState& state = adminState();
    std::unique_ptr<IAdmin> instance;
    std::shared_ptr<ILoginPeers> peers;
    std::unique_ptr<EncipheredConfigFile> cache;
    {
        MutexLock hold(state.lock);
        state.closing = true;
        // A claimed instance is in use on another thread (a logoff or a log upload on its
        // way to the service, over the network that goes next): waited for, within bounds.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(state.shutdownWaitSeconds);
        // Tested again after each wake-up, since a wake-up alone does not prove that this instance
        // is free. The deadline is fixed beforehand, so repeated wake-ups do not lengthen the
        // total wait.
        while (state.instance && state.instance->m_claims > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            state.released.waitFor(0, left.count());
        }
        if (state.instance && state.instance->m_claims > 0) {
            TW_LOG(LogLevel::Error, "IAdmin", "IAdmin", "deinitialize",
                   state.instance->m_claims << " claims on the client are still held after "
                                            << state.shutdownWaitSeconds
                                            << " seconds: the shutdown goes on, the last claim deletes it");
            // Moving it here leaves state.instance null, so nothing is destroyed below while
            // claims are held; Claim::reset finds it in this list later.
            state.leftToClaims.push_back(std::move(state.instance));
        }
        instance = std::move(state.instance);
    }
    // The instance goes before the peers and the cache are taken out of the state.
    instance.reset();
    {
        MutexLock hold(state.lock);
        peers = std::move(state.peers);
        cache = std::move(state.cache);
    }
    if (peers) {
        // The callbacks are removed before the group is left. This runs without the lock because
        // onPeerDispatchCallback takes it, and a call under way must be able to finish.
        peers->removeCallback("LoginUpdateRequest");
        peers->removeCallback("LoginUpdateNotify");
        peers->leave();
    }
    cache.reset();
}

void IAdmin::resetShutdownForTests()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    state.closing = false;
    state.shutdownWaitSeconds = kDefaultShutdownWaitSeconds;
}

void IAdmin::initPeerGroup()
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    // A second call changes nothing while a group is joined. Without a default group, or when
    // joining fails, the pointer stays null and the exchange of records is skipped silently.
    if (state.peers)
        return;
    const TWString name = LocalPeerGroup::getDefaultGroup();
    if (name.empty())
        return;
    state.peers = state.peersFactory ? state.peersFactory(name) : joinLocalLoginPeers(name);
    if (!state.peers)
        return;
    // Both commands lead to the same function, which tells them apart by name. deinitialize must
    // remove each callback added here.
    state.peers->addCallback("LoginUpdateRequest", [](Request& r) { return onPeerDispatchCallback(r); });
    state.peers->addCallback("LoginUpdateNotify", [](Request& r) { return onPeerDispatchCallback(r); });
}

TWString IAdmin::clientCacheFolder()
{
    MutexLock hold(lock());
    return adminState().folder;
}

bool IAdmin::readCacheEntry(const TWString& section, VDictionary& out)
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    if (!state.cache)
        return false;
    const CountedPointer<VDictionary> content = state.cache->getSection(section);
    if (!content)
        return false;
    // Copied under the lock, so the caller's dictionary is independent of later writes. It is left
    // untouched when the result is false.
    out = *content;
    return true;
}

void IAdmin::writeCacheEntry(const TWString& section, const VDictionary& content)
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    if (!state.cache)
        return;
    // Replaces the whole section, so a caller that wants to keep other entries reads it first, as
    // writeUserSection does. Each write saves the file at once; a failed save is logged and not
    // reported to the caller.
    state.cache->setSection(section, content);
    if (!state.cache->save())
        TW_LOG(LogLevel::Error, "IAdmin", "IAdmin", "writeCacheEntry", "The login cache could not be saved");
}

void IAdmin::writeCacheValue(const TWString& section, const TWString& key, const IVariant& value)
{
    AdminState& state = adminState();
    MutexLock hold(state.lock);
    if (!state.cache)
        return;
    // Sets a single key and leaves the rest of the section, unlike writeCacheEntry.
    state.cache->setValue(section, key, value);
    if (!state.cache->save())
        TW_LOG(LogLevel::Error, "IAdmin", "IAdmin", "writeCacheValue", "The login cache could not be saved");
}

void IAdmin::requestLoginUpdate(const TWString& section)
{
    std::shared_ptr<ILoginPeers> peers;
    {
        MutexLock hold(lock());
        peers = adminState().peers;
    }
    if (!peers)
        return;
    VDictionary local;
    // Stays 0 when there is no local record, so that any dated record a member holds counts as
    // newer.
    ITime time(0);
    if (readCacheEntry(section, local))
        time = sectionTime(local);
    Request request(peers->interfaceName(), "LoginUpdateRequest");
    request << section << time;
    // Works on the copied pointer without the lock. Several members may answer with a record; each
    // is compared with what the cache holds by then, so the newest one remains in the end.
    peers->invokeToMembers(request, [&section](Request& reply) {
        // Caught for each reply separately, so one malformed answer does not keep the others from
        // being read.
        try {
            bool newer = false;
            reply >> newer;
            if (newer) {
                std::string name;
                VDictionary received;
                reply >> name >> received;
                if (TWString(name) == section)
                    mergeLoginRecord(section, received);
                else
                    TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "requestLoginUpdate",
                           "Dropped a reply for another section");
            }
        } catch (const IException& e) {
            logCaught(LogLevel::Info, "requestLoginUpdate", e);
        }
        // Every member is asked.
        return false;
    });
}

void IAdmin::notifyLoginUpdate(const TWString& section)
{
    std::shared_ptr<ILoginPeers> peers;
    {
        MutexLock hold(lock());
        peers = adminState().peers;
    }
    VDictionary content;
    // Without a group or a record there is nothing to announce.
    if (!peers || !readCacheEntry(section, content))
        return;
    Request request(peers->interfaceName(), "LoginUpdateNotify");
    request << section << content;
    // Sent without waiting for the members, so a login is not delayed by slow peers;
    // requestLoginUpdate, in contrast, needs the answers.
    peers->invokeToMembersAsync(request);
}

bool IAdmin::mergeLoginRecord(const TWString& section, VDictionary& received)
{
    if (!sectionNamedByContent(section, received)) {
        // Members send these at will.
        TW_LOG_LIMITED(LogLevel::Info, "IAdmin", "IAdmin", "mergeLoginRecord",
                       "Dropped a login record that does not name its section");
        return false;
    }
    const ITime receivedTime = sectionTime(received);
    // A stamp far in the future would win each later comparison and block real updates. With a
    // server time of 1000000, a stamp up to 1086400 passes and 1086401 is dropped.
    if (receivedTime.seconds() > getServerTime().seconds() + kPeerTimeSlack) {
        TW_LOG_LIMITED(LogLevel::Info, "IAdmin", "IAdmin", "mergeLoginRecord",
                       "Dropped a login record stamped ahead of the server time");
        return false;
    }
    // Held from the comparison to the write, so two records arriving together cannot overwrite a
    // newer one with an older one.
    MutexLock hold(lock());
    VDictionary local;
    // Only a strictly newer local record wins: local 200 against received 150 stays, and the
    // caller's dictionary is filled with it, while equal stamps let the received record in.
    if (readCacheEntry(section, local) && sectionTime(local) > receivedTime) {
        received = local;
        return false;
    }
    writeCacheEntry(section, received);
    return true;
}

bool IAdmin::onPeerDispatchCallback(Request& request)
{
    const TWString command = request.commandName();
    const Endpoint sender = request.getEndpoint();
    // Peers send these at will.
    TW_LOG_LIMITED(LogLevel::Debug, "IAdmin", "IAdmin", "onPeerDispatchCallback",
                   "Received " << request.interfaceName() << "::" << command << " from " << sender.host() << ": "
                               << static_cast<int>(sender.port()));
    const bool isRequest = command == "LoginUpdateRequest";
    // False tells the caller that the command is not handled here; the other ways out return true,
    // also when the message was ignored.
    if (!isRequest && command != "LoginUpdateNotify")
        return false;
    std::shared_ptr<ILoginPeers> peers;
    {
        MutexLock hold(lock());
        peers = adminState().peers;
    }
    // Stays false when no group is joined, so commands arriving before initPeerGroup or after
    // deinitialize are ignored.
    bool member = false;
    if (peers) {
        std::vector<Endpoint> members;
        peers->members(members);
        member = LocalPeerGroup::isMemberAddress(members, sender);
    }
    if (!member) {
        TW_LOG_LIMITED(LogLevel::Info, "IAdmin", "IAdmin", "onPeerDispatchCallback",
                       "Ignored " << command << " from " << sender.host() << ", not a member");
        // A request expects an answer, so a stranger gets the same "nothing newer" as a member
        // would; a notification gets none.
        if (isRequest) {
            request.resetBuffer();
            request << false;
        }
        return true;
    }
    std::string name;
    if (!isRequest) {
        VDictionary received;
        request >> name >> received;
        mergeLoginRecord(name, received);
        return true;
    }
    ITime asked(0);
    request >> name >> asked;
    // Done only after name and time have been read, because the answer is written into the same
    // request object.
    request.resetBuffer();
    VDictionary local;
    // A record is sent only when it is newer than the one the member has: asked 100 and local 150
    // sends it, asked 100 and local 100 answers false.
    if (!readCacheEntry(name, local) || !(asked < sectionTime(local))) {
        request << false;
        return true;
    }
    // The order must match what requestLoginUpdate reads: the flag, the section name, then the
    // record.
    request << true << name << local;
    return true;
}

IAdmin::Clock IAdmin::setClock(Clock clock)
{
    MutexLock hold(lock());
    // The swap leaves the previous clock in the parameter, which is returned so that the caller
    // can put it back later.
    std::swap(adminState().clock, clock);
    return clock;
}

IAdmin::PeersFactory IAdmin::setPeersFactory(PeersFactory factory)
{
    MutexLock hold(lock());
    // Returns the previous factory, as setClock does. The new one is used the next time
    // initPeerGroup joins a group; a group already joined stays.
    std::swap(adminState().peersFactory, factory);
    return factory;
}

} // namespace TW
