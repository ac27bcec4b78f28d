#pragma once
// The process-wide client of the administration service "Security": logs a user in
// (name and password, single-sign-on token, or a plain password check), holds the
// logged-in user's session, answers permission questions, fetches the domain list
// and the domain configuration items and keeps the corrected server time.
//
// When the service cannot be reached, users log in against the local login cache:
// an enciphered configuration file with one section per user (named by the cache
// key: normalised name "." normalised domain) and one "CONFIG." + domain section per
// domain, kept up to date from every server login and shared with the other clients
// of the local peer group ("LoginUpdateRequest" / "LoginUpdateNotify").
//
// Threads: logins run on a background work while the main thread asks hasPermission,
// getServerTime and the session fields. One recursive lock (lock()) guards the
// cache, the peer group, the skew and the session writes; network calls are made
// without it (hasPermission releases it fully around its refresh).
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"
#include "foundation/Uuid.h"
#include "foundation/VDictionary.h"
#include "net/IClient.h"
#include "services/LoginPeers.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace TW {

class AConfigFile;
class ConfigFile;

// The one-byte result of a login; other values from the service pass on unchanged.
enum LoginResult : std::int32_t {
    loginOk = 0,
    authFailure = 1,
    dupLogin = 2,
    netFailure = 3,
    disabled = 4,
    noClass = 5,
    restricted = 6,
    invalidToken = 7,
    ssoConfig = 8,
};
// "loginOk" ... "ssoConfig", or the number for any other value.
TWString loginResultName(std::int32_t result);

// The values of a "login" or "ssoLogin" reply after loginOk.
struct LoginReply {
    NumberedName user;
    TWString description;
    std::vector<std::int32_t> avatar;
    std::int32_t loginCount = 0;
    TWString locationId;
    ITime serverTime{0};
    std::int32_t schoolYear = 0;
};

class IAdmin : public IClient {
public:
    static constexpr std::int32_t NotLoggedIn = 3072;
    // Used when [AppConfig] LoginCachePassPhrase is empty or missing.
    static constexpr const char* kDefaultCachePassPhrase = "Tarnwick login cache, local copy";

    // The singleton, made on first use (under the lock).
    static IAdmin& instance();
    // The singleton held for work that uses it later on another thread (a queued logoff,
    // a log upload). deinitialize waits for the claims, at most [AppConfig]
    // AdminShutdownWaitSeconds; an instance still claimed then is deleted by its last
    // claim. Move-only; empty when refused.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept : m_admin(std::exchange(other.m_admin, nullptr)) {}
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { reset(); }
        // Lets go of the claim (nothing when empty).
        void reset();
        explicit operator bool() const { return m_admin != nullptr; }
        IAdmin& operator*() const { return *m_admin; }
        IAdmin* operator->() const { return m_admin; }

    private:
        friend class IAdmin;
        explicit Claim(IAdmin* admin) : m_admin(admin) {}
        IAdmin* m_admin = nullptr;
    };
    // Empty once deinitialize has begun, until initialize runs again.
    static Claim claim();
    static constexpr std::int32_t kDefaultShutdownWaitSeconds = 10;
    static constexpr std::int32_t kMaxShutdownWaitSeconds = 300;
    static bool hasInstance();
    ~IAdmin() override;

    // --- Commands of "Security" ---
    // "auth": true with the user's record; a false reply never looks at the cache.
    bool authenticate(const TWString& name, const TWString& password, const TWString& domain,
                      const TWString& description);
    // "login": a LoginResult; offline or after a network failure, the local cache.
    std::int32_t login(const TWString& name, const TWString& password, const TWString& domain);
    // "ssoLogin": never the cache; offline or on a failure netFailure.
    std::int32_t ssoLogin(const TWString& token);
    // "logoff" (5 s); the session ends whatever happens.
    void logoff();
    // "permissions": fetched, compared with the cached list, cached when changed.
    void cachePermissions();
    bool setAvatarInfo(const std::vector<std::int32_t>& numbers);
    bool getDomains(const TWString& text, VDictionary& out);
    static bool getConfigItems(const TWString& domain, VDictionary& temp, VDictionary& perm);

    // --- Session ---
    bool isLoggedIn();
    // Both throw 3072 "Not logged in" when nobody is.
    NumberedName getLoginInfo();
    // The name the user signed in with (normalised); empty before a login.
    TWString loginName() { return lockedCopy(m_loginName); }
    UUID getSessionID();
    void endSession();
    bool hasPermission(const TWString& name, bool cachedOnly);
    void reset();
    TWString cacheKey();
    TWString description();
    std::int32_t loginCount();
    TWString locationId();
    std::int32_t schoolYear();
    std::vector<std::int32_t> avatar();
    // The last login or authentication was answered by the local cache.
    bool answeredFromCache();
    // Null until known.
    std::unique_ptr<std::set<TWString>> permissions();

    // Reads a login reply: its result, and with loginOk the values into out. A reply
    // too short or of other types throws IException.
    static std::int32_t parseLoginReply(Request& reply, LoginReply& out);
    // Reads a "getConfigItems" reply: the bool, the two maps when true (else both are
    // emptied), and the time unless the reply ends there (else 0).
    static bool parseConfigItems(Request& reply, VDictionary& temp, VDictionary& perm, ITime& time);

    // Lower-cases a name without '@' and splits "name.domain" at its first dot; both
    // are trimmed.
    static void normalizeLogin(TWString& name, TWString& domain);
    // The first calendar year of the school year on that day (September on).
    static std::int32_t schoolYearOn(const ITime& day);

    // --- Server time ---
    static ITime getServerTime();
    static std::int64_t getServerTimeSkew();
    // Stores, logs, tells the log and posts ("IAdmin", "ServerTimeSkew").
    static void serverTimeSkew(std::int64_t seconds);

    // --- Login cache and its peers ---
    // Opens folder/cache/login.xcf under the MD5 of [AppConfig] LoginCachePassPhrase
    // (config may be null: the default). A file that does not decipher is deleted and
    // made again empty.
    // Also reads [AppConfig] AdminShutdownWaitSeconds (0 to 300, default 10) and lets
    // claims be made again.
    static void initialize(const TWString& cacheFolder, AConfigFile* config = nullptr);
    // The bound of deinitialize's wait for the claims, in seconds.
    static std::int32_t shutdownWaitSeconds();
    // Refuses new claims, waits for those held (at most the seconds above; logged at
    // level 3 when they are not all let go by then), deletes the singleton and closes the cache.
    static void deinitialize();
    // Joins the default local peer group once, when there is one.
    static void initPeerGroup();
    static TWString clientCacheFolder();
    static bool readCacheEntry(const TWString& section, VDictionary& out);
    static void writeCacheEntry(const TWString& section, const VDictionary& content);
    static void writeCacheValue(const TWString& section, const TWString& key, const IVariant& value);
    static void requestLoginUpdate(const TWString& section);
    static void notifyLoginUpdate(const TWString& section);
    // Keeps a local section with a larger "SERVER_TIME", else takes the received one
    // (true). A section not named by its own keys, or stamped over a day ahead of the
    // server time, is dropped (false).
    static bool mergeLoginRecord(const TWString& section, VDictionary& received);
    static bool onPeerDispatchCallback(Request& request);
    static Mutex& lock();

    // --- Seams ---
    // Where the client reads time: the wall clock and a millisecond counter for the
    // round trip. Empty members use the real ones.
    struct Clock {
        std::function<ITime()> now;
        std::function<std::int64_t()> milliseconds;
    };
    static Clock setClock(Clock clock);
    // Makes the peer group the cache joins (default: the local peer group of that name).
    using PeersFactory = std::function<std::shared_ptr<ILoginPeers>(const TWString& groupName)>;
    static PeersFactory setPeersFactory(PeersFactory factory);
    // Tests: after deinitialize, claims are made again and the shutdown wait is the
    // default, as before the first initialize (no cache is opened).
    static void resetShutdownForTests();

    // --- Log upload and service report (AdminLogUpload.cpp) ---
    // The error code of a log file that cannot be read, is empty or has no size.
    static constexpr std::int32_t LogFileError = 7168;
    // The error code of an upload asked for once the network's shutdown has begun (the
    // network area's general code, as for "Not logged in").
    static constexpr std::int32_t ShutDownError = 3072;
    // Larger files are cut to their first, middle and last MiB.
    static constexpr std::uint64_t kWholeLogLimit = 3145728;
    // Takes the next upload handle (under lock()) and uploads the file: at once, or
    // on the default thread policy as "IAdmin::recordLog". The result reaches the main
    // thread as ("IAdmin", "RecordLog", {"retval", "handle", "oid" | "errcode", "errMessage"}).
    static std::int32_t recordLog(const TWString& path, const TWString& description, const TWString& domain,
                                  bool synchronous);
    // On a claimed client (sent through it; the network's shutdown waits for the claim).
    static void recordLogFile(IAdmin& admin, const TWString& path, const TWString& description,
                              const TWString& domain, std::int32_t handle);
    // Offline nothing is sent; otherwise gzip (level 6) and "recordLog". Posts the result.
    static void uploadLog(IAdmin& admin, const std::string& text, const TWString& description,
                          const TWString& domain, std::int32_t handle);
    // The computer's report ("requestLog", secure, 10 s); true when the service wants
    // this client's log. Failures are logged and answer false.
    static bool requestLog(const TWString& domain, bool crashed);
    // The text uploaded for a file; false with the file's error text.
    static bool readLogForUpload(const TWString& path, std::string& text, TWString& errorText);
    // Seconds for an upload of that many gzip bytes: the larger of 10 and bytes / 16384.
    static std::int32_t uploadTimeout(std::size_t gzipBytes);
    // The "requestLog" values, in order.
    static void writeServiceReport(Request& request, const TWString& domain, bool crashed);

protected:
    // A client of its own beside the process-wide one (a script's administration object
    // may own one); it shares the process-wide lock, cache and server time.
    IAdmin();

private:
    template <class T>
    T lockedCopy(const T& field)
    {
        MutexLock hold(lock());
        return field;
    }
    // Normalises both and makes them the login under way.
    void beginLogin(TWString& name, TWString& domain);
    std::int32_t readLoginReply(Request& reply, std::int64_t startMs);
    bool checkLocalCache(const TWString& password);
    void writeUserSection(const TWString& password, bool full, const ITime& serverTime);
    void applyCachedPermissions();

    std::unique_ptr<std::set<TWString>> m_permissions;
    NumberedName m_loginInfo;
    UUID m_sessionId;
    TWString m_cacheKey;
    TWString m_description;
    std::int32_t m_loginCount = 0;
    TWString m_locationId;
    std::int32_t m_schoolYear = 0;
    std::vector<std::int32_t> m_avatar;
    TWString m_loginName;
    TWString m_loginDomain;
    bool m_fromCache = false;
    // Claims held on this instance (under lock()).
    int m_claims = 0;
};

} // namespace TW
