/*
 * Answers remote requests for files out of the asset stores, one page at a time. A prepare fetches
 * the named files, keeps them under a token and returns the first page; getNext calls bring the
 * rest until the list is empty, and a timer drops entries left idle. A push download instead turns
 * the connection round and sends the later pages from a pool thread. Both ways share prefetch and
 * fillPage. A servant's mutex guards its entries and push counts, while traffic counters, limits
 * and served store names are process-wide, with locks or atomics of their own.
 */
#include "distribution/Download.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/FuncHandle.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/LogLimiter.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "foundation/Work.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "net/ServingLimits.h"
#include "platform/NeverDestroyed.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace TW {

namespace {

// What a client's requests bring about goes through the limiter: a client repeats them at will.
constexpr LogSource kDownloadLog{"Download", "Download_i"};

// Reads the steady clock, so durations taken from it stay right when the wall clock is set; the
// value means nothing as a date.
std::int64_t downloadClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Process-wide traffic counters and their one-second history.
struct DownloadTraffic {
    // One sample a second for 900 seconds, the longest window computeStats averages over; a longer
    // window there needs a bigger ring here.
    static constexpr std::size_t Samples = 900;
    std::mutex lock;
    std::uint32_t packets = 0;
    std::uint64_t bytes = 0;
    std::array<std::uint32_t, Samples> packetRing{};
    std::array<std::uint64_t, Samples> byteRing{};
    std::size_t position = 0;
    std::uint32_t reportCounter = 0;
    // Made by the first live servant, dropped by the last.
    std::size_t servants = 0;
    std::unique_ptr<TWTimer> timer;
    CountedPointer<PoolThreadPolicy> pushPolicy;
    // The thread counts are kept apart from the pool, so setPushThreads also works before the
    // first servant has made one.
    int pushMinimum = 5;
    int pushMaximum = 20;
};

DownloadTraffic& downloadTraffic()
{
    static NeverDestroyed<DownloadTraffic> traffic;
    return *traffic;
}

// Tokens travel as signed 32-bit numbers: 0xFFFFFFFF arrives as -1 and the cast gives the same
// token back.
std::uint32_t readToken(Request& r)
{
    std::int32_t token = 0;
    r >> token;
    return static_cast<std::uint32_t>(token);
}

// The bytes the names of one request may take together, process-wide.
std::atomic<std::uint32_t> g_maxNameBytes{Download_i::DefaultMaxNameBytes};

// What a client may ask of the service, process-wide.
struct DownloadBounds {
    std::atomic<std::uint32_t> maxNames{Download_i::DefaultMaxNames};
    std::atomic<std::uint32_t> maxPushesPerHost{Download_i::DefaultMaxPushesPerHost};
    std::mutex servedLock;
    // Store names served besides "default", with how many stores serve each.
    std::map<TWString, int> served;
    // One line every so often for each kind of refusal a client can repeat at will.
    LogLimiter namesLog;
    LogLimiter pushesLog;
    LogLimiter storeLog;
    LogLimiter validateLog;
};

DownloadBounds& downloadBounds()
{
    static NeverDestroyed<DownloadBounds> bounds;
    return *bounds;
}

// A line for something a client may repeat at will, one every so often.
template <class Describe>
void logBounded(LogLimiter& limiter, int level, const char* method, Describe describe)
{
    std::uint64_t held = 0;
    // When the limiter refuses, the method returns before describe is called, so a repeated
    // refusal does not even build its text.
    if (!limiter.allow(held))
        return;
    const std::string more =
        held == 0 ? std::string() : " (" + std::to_string(held) + " more like it since the last line)";
    TW_LOG(level, "Download", "Download_i", method, describe() << more);
}

// Reads one numeric limit; a value outside 1 to 10000000 is logged and replaced by the fallback.
// The test is made on the 64-bit number, before narrowing, so 4294967297 is refused and not taken
// as 1.
std::uint32_t boundSetting(AConfigFile& config, const TWString& section, const char* key, std::uint32_t fallback)
{
    const IVariant value = config.getValue(section, key, IVariant(static_cast<long long>(fallback)));
    const long long n = value.toLongLong();
    if (n >= 1 && n <= 10000000)
        return static_cast<std::uint32_t>(n);
    TW_LOG_AT(kDownloadLog, LogLevel::Warning, "readSettings",
              "[" << section << "] " << key << " = " << value.toString()
                  << " is not between 1 and 10000000: " << fallback << " is used");
    return fallback;
}

} // namespace

PeerRequestNotification::PeerRequestNotification(MNotificationSender* sender, const TWString& path)
    : Notification(atom(), sender), storeName(path)
{
}

NameAtom PeerRequestNotification::atom()
{
    static const NameAtom name = NameAtomTable::intern("peerRequest");
    return name;
}

PreparedEntry::PreparedEntry() : createdAt(downloadClockMs()) {}

PreparedEntry::~PreparedEntry()
{
    // An entry that lives less than a millisecond counts as one, which keeps the division below
    // from dividing by zero.
    std::int64_t ms = downloadClockMs() - createdAt;
    if (ms <= 0)
        ms = 1;
    // Whole kilobytes per second: 10485760 bytes in 2000 ms give 10240 * 1000 / 2000 = 5120. Fewer
    // than 1024 bytes in all show as 0.
    const std::int64_t kbps = static_cast<std::int64_t>(bytesSent / 1024) * 1000 / ms;
    // A client makes and drops entries at will; the incomplete ones are a kind of their own.
    TW_LOG_LIMITED_AS(files.empty(), LogLevel::Debug, "Download", "PreparedEntry", "~PreparedEntry",
                      host << ": " << bytesSent << " bytes sent in " << ms << "ms (" << kbps << "kb/sec)"
                           << (files.empty() ? "" : " [incomplete]"));
}

Download_i::Download_i(const TWString& name, const TWString& allowHosts, const TWString& denyHosts)
    : Interface(name), m_publishHosts(HostList(allowHosts), HostList(denyHosts))
{
    DownloadTraffic& t = downloadTraffic();
    std::lock_guard lock(t.lock);
    // The servant count decides who makes the shared timer and pool: only the step from 0 to 1
    // does, under the traffic lock, so two servants made at once cannot both do it.
    if (t.servants++ == 0) {
        t.timer = std::make_unique<TWTimer>(makeFuncHandle([] { measureTraffic(); }), 0, 1);
        t.pushPolicy = PoolThreadPolicy::create(t.pushMinimum, t.pushMaximum, 3, "PushDownload");
    }
}

Download_i::~Download_i()
{
    // The reaper's callback uses this object's mutex and entries, so the timer goes first, while
    // they still exist.
    m_reaper.reset();
    std::unique_ptr<TWTimer> last;
    CountedPointer<PoolThreadPolicy> pool;
    {
        DownloadTraffic& t = downloadTraffic();
        std::lock_guard lock(t.lock);
        if (--t.servants == 0) {
            last = std::move(t.timer);
            pool = std::move(t.pushPolicy);
        }
    }
    // Both end outside the traffic lock: a running measurement takes it.
    last.reset();
    // Set only when this was the last servant; the pool is stopped before its name is taken out of
    // the thread manager.
    if (pool) {
        pool->stop(false);
        ThreadManager::ClearPolicy("PushDownload");
    }
}

// Takes the three request limits from one section of the configuration. They are process-wide, so
// the latest call counts for every servant.
void Download_i::readSettings(AConfigFile& config, const TWString& section)
{
    setMaxNames(boundSetting(config, section, "DownloadMaxNames", DefaultMaxNames));
    setMaxNameBytes(boundSetting(config, section, "DownloadMaxNameBytes", DefaultMaxNameBytes));
    setMaxPushesPerHost(boundSetting(config, section, "DownloadMaxPushesPerHost", DefaultMaxPushesPerHost));
}

std::uint32_t Download_i::maxNames()
{
    return downloadBounds().maxNames.load();
}

void Download_i::setMaxNames(std::uint32_t count)
{
    downloadBounds().maxNames.store(count);
}

std::uint32_t Download_i::maxNameBytes()
{
    return g_maxNameBytes.load();
}

void Download_i::setMaxNameBytes(std::uint32_t bytes)
{
    g_maxNameBytes.store(bytes);
}

std::uint32_t Download_i::maxPushesPerHost()
{
    return downloadBounds().maxPushesPerHost.load();
}

void Download_i::setMaxPushesPerHost(std::uint32_t count)
{
    downloadBounds().maxPushesPerHost.store(count);
}

// Registrations are counted: a name served by two stores stays served until stopServingStore has
// been called twice for it.
void Download_i::serveStore(const TWString& name)
{
    DownloadBounds& b = downloadBounds();
    std::lock_guard lock(b.servedLock);
    ++b.served[name];
}

void Download_i::stopServingStore(const TWString& name)
{
    DownloadBounds& b = downloadBounds();
    std::lock_guard lock(b.servedLock);
    const auto it = b.served.find(name);
    // A name that was never registered is ignored, and the last withdrawal erases the name,
    // because servesStore tests only whether it is present.
    if (it != b.served.end() && --it->second <= 0)
        b.served.erase(it);
}

bool Download_i::servesStore(const TWString& name)
{
    // The default store needs no registration, and an empty name stands for it.
    if (name.empty() || name == AssetStore::DefaultPath)
        return true;
    DownloadBounds& b = downloadBounds();
    std::lock_guard lock(b.servedLock);
    return b.served.count(name) != 0;
}

// Stores the counts for a pool made later and applies them at once to one that already exists.
void Download_i::setPushThreads(int minimum, int maximum)
{
    DownloadTraffic& t = downloadTraffic();
    std::lock_guard lock(t.lock);
    t.pushMinimum = minimum;
    t.pushMaximum = maximum;
    if (t.pushPolicy)
        t.pushPolicy->setThreadCounts(minimum, maximum);
}

// Sends the pages after the first of a push as one-way "dlcb" requests on the
// connection this side now holds as a client.
class PushDownloadWork : public Work {
public:
    PushDownloadWork(const ConnectionPtr& connection, const PreparedEntryPtr& entry,
                     const CountedPointer<Download_i>& servant)
        : Work(false, 0), m_connection(connection), m_entry(entry), m_servant(servant)
    {
    }

    void run() override
    {
        bool more = true;
        try {
            // The budget counts the pages that may follow the first one sent here: with 2, pages
            // go out at count 2, 1 and 0, three in all, unless the files run out earlier.
            std::uint32_t count = m_entry->pushBudget;
            // A cancelled push leaves the loop with more still true, so it ends like one that ran
            // out of budget: by disconnecting.
            while (!cancelRequested()) {
                FileDataList page;
                more = m_servant->fillPage(*m_entry, page);
                Request r("DownloadCallback", "dlcb", RequestConnectionPtr(m_connection));
                // The second value is the "last page" flag, the reverse of what fillPage returns.
                r << m_entry->pushId << !more << page;
                r.sendOneWay();
                if (!more || count == 0)
                    break;
                --count;
            }
        } catch (const IException& e) {
            // A client that asks for pushes and goes fails them at will.
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Download", "PushDownloadWork", "start",
                              m_entry->host << ": caught exception " << e.toString());
            more = false;
        } catch (...) {
            TW_LOG_LIMITED(LogLevel::Debug, "Download", "PushDownloadWork", "start",
                           m_entry->host << ": caught unknown exception ");
            more = false;
        }
        // A push that ran out of its budget ends its round by closing the connection: the
        // client knows at once that no page follows, and asks again from where it stopped.
        if (more)
            m_connection->disconnect();
        // The client serves the connection only until the page flagged last.
        // The pool outlives the network's shutdown: the manager is used only while it is kept.
        if (!more && m_connection->connected()) {
            try {
                ConnectionManager::withInstance(
                    [this](ConnectionManager& manager) { manager.transformToServer(m_connection); });
            } catch (const IException& e) {
                TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Download", "PushDownloadWork", "start",
                                  m_entry->host << ": caught exception " << e.toString());
            }
        }
        // The host name is copied out because pushEnded needs it after the entry is let go.
        // pushEnded comes last: it may wake a shutdown waiting for the push count to reach zero.
        const TWString host = m_entry->host;
        m_entry.reset();
        m_servant->pushEnded(host);
    }

private:
    ConnectionPtr m_connection;
    PreparedEntryPtr m_entry;
    // Keeps the servant alive for as long as the push is queued or running, since run calls back
    // into it.
    CountedPointer<Download_i> m_servant;
};

// Replies with the first page and a result: -1 when further pages will be pushed, 0 when none
// will. For a push it then sends that reply itself, takes the connection over as a client and
// queues the work that sends the rest.
void Download_i::handlePush(Request& r, const TWString& host)
{
    std::int32_t pushId = 0;
    std::vector<FileRef> files;
    std::int32_t pageSize = 0;
    std::uint32_t pushBudget = 0;
    std::string storeName;
    std::uint32_t share = 0;
    bool validate = false;
    std::int32_t runtimeVersion = -1;
    r >> pushId;
    files = readFiles(r, host);
    r >> pageSize >> pushBudget >> storeName >> share;
    // The last two arguments are optional. A request that ends early keeps validate false and
    // version -1, which checkRuntimeVersion lets pass.
    if (r.peekType() != Request::TagEnd)
        r >> validate;
    if (r.peekType() != Request::TagEnd)
        r >> runtimeVersion;
    // The same request object carries the reply, so its buffer is emptied once all arguments have
    // been read out.
    r.resetBuffer();
    checkRuntimeVersion(r, runtimeVersion, "pushDownload");
    std::int32_t result = 0;
    FileDataList page;
    const auto entry = makeCounted<PreparedEntry>();
    bool shuttingDown = false;
    {
        // Only the flag is read under the lock; fetching and reading files below would hold up the
        // other requests. A servant shutting down replies 0 with an empty page.
        std::lock_guard lock(m_mutex);
        shuttingDown = m_shuttingDown;
    }
    bool pushing = false;
    if (!shuttingDown) {
        entry->storeName = servedStore("pushDownload", storeName, host);
        validate = validateFor(validate, host);
        share = askToShare(TWString(storeName), share);
        entry->files = std::move(files);
        entry->pageSize = pageSize;
        entry->pushBudget = pushBudget;
        entry->pushId = pushId;
        entry->host = host;
        prefetch(*entry, share > 0, validate);
        // True means files are left over. Only then is one of the host's push slots claimed, so a
        // download that fits in one page does not count against the limit.
        if (fillPage(*entry, page)) {
            pushing = startPush(host);
            if (!pushing)
                logBounded(downloadBounds().pushesLog, LogLevel::Note, "pushDownload", [&] {
                    return host + ": " + std::to_string(maxPushesPerHost()) +
                        " push downloads under way already, this one gets its first page only";
                });
        }
        result = pushing ? -1 : 0;
    }
    r << result << page;
    if (!pushing)
        return; // the network layer replies
    // From here the claimed slot must be given back on every path: the catch below does it when
    // the hand-over fails, the queued work does it when it has run.
    try {
        auto* served = dynamic_cast<Connection*>(r.connection().get());
        const auto noConnection = [] {
            return IException(3079, "Download_i::pushDownload has no connection to push on");
        };
        if (!served || !ConnectionManager::instance())
            throw noConnection();
        // The reply goes before the connection changes roles; the layer's own reply
        // afterwards finds the served side detached. No manager is kept while it goes.
        r.send();
        ConnectionPtr client;
        if (!ConnectionManager::withInstance(
                [&](ConnectionManager& manager) { client = manager.transformToClient(ConnectionPtr::share(served)); }))
            throw noConnection();
        // A client that takes no page for as long as a served connection may stay silent ends its push.
        if (ServingLimits::idleSeconds() > 0)
            client->socket().setSendTimeout(ServingLimits::idleSeconds(), 0);
        ThreadManager::getPolicy("PushDownload")
            ->queueWork(makeCounted<PushDownloadWork>(client, entry, CountedPointer<Download_i>::share(this)));
    } catch (...) {
        pushEnded(host);
        throw;
    }
}

// Claims a push slot for the host. Test and increment happen under one lock, so two requests
// arriving together cannot both take the last slot: with a limit of 2 and one push under way, one
// gets true and the other false.
bool Download_i::startPush(const TWString& host)
{
    const std::uint32_t limit = maxPushesPerHost();
    std::lock_guard lock(m_mutex);
    const auto it = m_pushesByHost.find(host);
    if (it != m_pushesByHost.end() && it->second >= limit)
        return false;
    ++m_pushesByHost[host];
    ++m_pushes;
    return true;
}

void Download_i::pushEnded(const TWString& host)
{
    {
        std::lock_guard lock(m_mutex);
        --m_pushes;
        // A host is erased when its last push ends, so the map holds only hosts with pushes under
        // way and does not grow with every client seen.
        const auto it = m_pushesByHost.find(host);
        if (it != m_pushesByHost.end() && --it->second == 0)
            m_pushesByHost.erase(it);
    }
    m_condition.notify_all();
}

std::uint32_t Download_i::pushCount(const TWString& host) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_pushesByHost.find(host);
    return it == m_pushesByHost.end() ? 0 : it->second;
}

// Reads the list of names a request starts with, within two limits: how many names, and how many
// bytes they take together. Exceeding either throws MalformedMessage, which ends the request.
std::vector<FileRef> Download_i::readFiles(Request& r, const TWString& host) const
{
    const std::uint32_t count = r.readVectorHeader();
    const std::uint32_t limit = maxNames();
    // The count comes from the client, so it is checked before reserve uses it to allocate memory.
    if (count > limit) {
        const std::string what = "Download_i::" + r.commandName().std() + ": " + std::to_string(count) +
            " names, more than the " + std::to_string(limit) + " a request may carry";
        logBounded(downloadBounds().namesLog, LogLevel::Note, "dispatch", [&] { return what + " from " + host.std(); });
        throw IException(NetError::MalformedMessage, what);
    }
    const std::uint32_t byteLimit = maxNameBytes();
    std::size_t nameBytes = 0;
    std::vector<FileRef> files;
    files.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        FileRef f;
        r >> f;
        // The bytes are summed over all names and tested after each one: with a limit of 100,
        // names of 60 and 50 bytes fail at the second, at 110, and the rest are not read.
        nameBytes += f.name.size();
        if (nameBytes > byteLimit) {
            const std::string what = "Download_i::" + r.commandName().std() + ": names of more than " +
                std::to_string(byteLimit) + " bytes, more than a request may carry";
            logBounded(downloadBounds().namesLog, LogLevel::Note, "dispatch",
                       [&] { return what + " from " + host.std(); });
            throw IException(NetError::MalformedMessage, what);
        }
        files.push_back(std::move(f));
    }
    r.endVector();
    return files;
}

// Turns the store name of a request into the path to use, with an empty name giving the default
// store, and throws NotAuthorized for a store that is not registered here.
TWString Download_i::servedStore(const TWString& command, const std::string& name, const TWString& host) const
{
    const TWString path = name.empty() ? AssetStore::DefaultPath : TWString(name);
    if (servesStore(path))
        return path;
    logBounded(downloadBounds().storeLog, LogLevel::Note, "dispatch", [&] {
        return host.std() + " asked for the store '" + path.std() + "', which this service does not serve";
    });
    throw IException(NetError::NotAuthorized, "Download_i::" + command + " - Not Authorized");
}

// A host outside the publishing list does not have its request refused: it is served without the
// validation it asked for.
bool Download_i::validateFor(bool validate, const TWString& host) const
{
    if (!validate || m_publishHosts.allows(host))
        return validate;
    logBounded(downloadBounds().validateLog, LogLevel::Note, "dispatch",
               [&] { return "Ignoring the validation " + host.std() + " asked for: it is not a publishing host"; });
    return false;
}

std::size_t Download_i::pushCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pushes;
}

// Finds the servant by its interface name; when none is registered, or it is of another type,
// nothing happens. The pointer held here keeps it alive through the wait.
void Download_i::shutdownRegistered(std::int32_t seconds)
{
    const InterfacePtr found = ConnectionManager::findInterface("Download");
    if (auto* servant = dynamic_cast<Download_i*>(found.get()))
        servant->shutdown(seconds);
}

bool Download_i::isOneWay(Request* request)
{
    return request && (request->commandName() == "prepareEx" || request->commandName() == "getNextEx");
}

// The one-way commands carry a priority ahead of their other arguments. Reading it here moves the
// request past it, which is why handleRequest can read "prepare" and "prepareEx" alike.
std::int32_t Download_i::getPriority(Request* request)
{
    if (!isOneWay(request))
        return 0;
    std::uint32_t priority = 0;
    *request >> priority;
    return static_cast<std::int32_t>(priority);
}

void Download_i::checkRuntimeVersion(Request& r, std::int32_t clientVersion, const char* method) const
{
    const std::int32_t server = AssetStore::defaultRuntimeVersion();
    // Versions compare unsigned, so a client that sent none (-1, the highest unsigned value)
    // passes. With server version 5, client 4 is refused and 5 accepted; a server version of -1
    // turns the check off.
    if (server == -1 || static_cast<std::uint32_t>(clientVersion) >= static_cast<std::uint32_t>(server))
        return;
    char text[65];
    std::snprintf(text, sizeof text, "Runtime Version Mismatch.  Server: %d  Client %d", server, clientVersion);
    TW_LOG_LIMITED_AT(kDownloadLog, 0, LogLevel::Info, method, text << " from " << r.getEndpoint().toString());
    throw IException(RuntimeMismatch, text);
}

// Dispatches on the command name. False means the request is not for this servant, by interface or
// by command; failures leave as exceptions.
bool Download_i::handleRequest(Request* request)
{
    Request& r = *request;
    if (r.interfaceName() != getName())
        return false;
    const TWString& command = r.commandName();
    const TWString host = r.getEndpoint().host();
    if (command == "prepare" || command == "prepareEx") {
        std::vector<FileRef> files = readFiles(r, host);
        std::int32_t pageSize = 0;
        std::string storeName;
        std::uint32_t share = 0;
        bool validate = false;
        std::int32_t runtimeVersion = -1;
        r >> pageSize >> storeName >> share;
        if (r.peekType() != Request::TagEnd)
            r >> validate;
        if (r.peekType() != Request::TagEnd)
            r >> runtimeVersion;
        // Checked before prepare, so a client with the wrong version costs no entry and no fetch.
        checkRuntimeVersion(r, runtimeVersion, "dispatch");
        r.resetBuffer();
        FileDataList page;
        const std::uint32_t token =
            prepare(host, std::move(files), pageSize, TWString(storeName), share, validate, page);
        // A token of 0 tells the client that this page was the last one and there is nothing to
        // ask for with getNext.
        r << page << static_cast<std::int32_t>(token);
        return true;
    }
    if (command == "getNext" || command == "getNextEx") {
        const std::uint32_t token = readToken(r);
        r.resetBuffer();
        FileDataList page;
        const bool more = getNext(host, token, page);
        r << page << more;
        return true;
    }
    if (command == "cancel") {
        const std::uint32_t token = readToken(r);
        r.resetBuffer();
        cancel(host, token);
        return true;
    }
    if (command == "publish") {
        m_publishHosts.verify("Download_i::publish", host);
        handlePublish(r);
        return true;
    }
    if (command == "publishingIncrement") {
        r.resetBuffer();
        const auto store = AssetStore::publishingStore();
        // Without a publishing store the increment is reported as 1.
        r << (store ? store->publishingIncrement() : std::int32_t(1));
        return true;
    }
    if (command == "dir") {
        handleDir(r);
        return true;
    }
    if (command == "pushDownload") {
        handlePush(r, host);
        return true;
    }
    if (command == "flushCache") {
        AssetStore::flushCaches(3);
        return true;
    }
    if (command == "stats") {
        handleStats(r);
        return true;
    }
    return false;
}

void Download_i::handlePublish(Request& r) const
{
    FileDataList records;
    r >> records;
    PublishList list;
    list.reserve(records.size());
    for (const FileData& d : records) {
        PublishRecord p;
        p.file = FileRef(d.name, d.revision, d.size);
        p.offset = static_cast<std::uint32_t>(d.offset);
        // The record points into the received data without copying it, so records must stay alive
        // and unchanged until publishFiles has returned.
        p.data = d.data.data();
        p.length = static_cast<std::uint32_t>(d.data.size());
        list.push_back(p);
    }
    const auto store = AssetStore::publishingStore();
    const bool published = store ? store->publishFiles(list) : false;
    r.resetBuffer();
    r << published;
}

void Download_i::handleDir(Request& r) const
{
    const TWString host = r.getEndpoint().host();
    std::vector<FileRef> files = readFiles(r, host);
    std::string storeName;
    if (r.peekType() != Request::TagEnd)
        r >> storeName;
    const TWString path = servedStore("dir", storeName, host);
    bool allFound = true;
    for (FileRef& f : files) {
        // A name that may not be served gets the same answer as a missing file: version 0 and size
        // 0. The reply thus keeps the order and number of the names asked for.
        if (!isServableName(f.name) || !AssetStore::findLatestVersion(f, path)) {
            f.version = 0;
            f.size = 0;
            allFound = false;
        }
    }
    r.resetBuffer();
    r << allFound << files;
}

// Replies with two lists of three numbers, bytes and pages per second, each averaged over the last
// 60, 300 and 900 seconds.
void Download_i::handleStats(Request& r) const
{
    r.resetBuffer();
    std::array<std::uint64_t, 3> bytes{};
    std::array<std::int32_t, 3> pages{};
    computeStats(bytes, pages);
    r.writeVectorHeader(3);
    for (const std::uint64_t b : bytes)
        r << static_cast<long long>(b);
    r.endVector();
    r.writeVectorHeader(3);
    for (const std::int32_t p : pages)
        r << p;
    r.endVector();
}

// A share value the client gave is passed on unchanged. Only for 0 are the listeners asked, and
// one of them can turn it into 1 by setting share on the notification.
std::uint32_t Download_i::askToShare(const TWString& storeName, std::uint32_t share)
{
    if (share != 0)
        return share;
    PeerRequestNotification asked(this, storeName);
    notify(asked);
    return asked.share ? 1 : 0;
}

// Registers an entry under a new token, fetches its files and returns the first page. The result
// is the token when more pages are left, else 0; during shutdown it is 0 with an empty page.
std::uint32_t Download_i::prepare(const TWString& host, std::vector<FileRef> files, std::int32_t pageSize,
                                  const TWString& storeName, std::uint32_t share, bool validate, FileDataList& page)
{
    page.clear();
    const TWString path = servedStore("prepare", storeName.std(), host);
    validate = validateFor(validate, host);
    PreparedEntryPtr entry;
    std::uint32_t token = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_shuttingDown)
            return 0;
        // Zero is reserved for "no further pages", so the token after 0xFFFFFFFF is 1.
        token = m_lastToken == 0xFFFFFFFFu ? 1u : m_lastToken + 1;
        m_lastToken = token;
        // The reaper starts with the first entry, so a servant that only answers other commands
        // runs no timer of its own.
        if (!m_reaper)
            m_reaper = std::make_unique<TWTimer>(makeFuncHandle([this] { reaperFunc(); }), ReaperPeriod,
                                                 ReaperPeriod);
        auto& slot = m_entries[token];
        if (!slot)
            slot = makeCounted<PreparedEntry>();
        entry = slot;
    }
    // From here on the lock is released: listeners and the fetch can take long, and getNext locks
    // the same mutex again.
    share = askToShare(storeName, share);
    entry->pageSize = pageSize;
    entry->host = host;
    entry->files = std::move(files);
    entry->storeName = path;
    try {
        prefetch(*entry, share > 0, validate);
    } catch (...) {
        // An entry whose fetch failed is removed before the error goes on, since its token never
        // reaches the client.
        cancel(host, token);
        throw;
    }
    // On the last page getNext has already dropped the entry, so returning 0 leaves nothing
    // behind.
    return getNext(host, token, page) ? token : 0;
}

// Puts the entry's page size, budget and offsets in order, then has an AssetGroup fetch its files
// into the store, from which fillPage reads them.
void Download_i::prefetch(PreparedEntry& entry, bool share, bool validate) const
{
    // Out-of-range sizes, negative ones and 0 alike, are served as the largest page.
    const auto size = static_cast<std::uint32_t>(entry.pageSize);
    if (size == 0 || size > MaxPage)
        entry.pageSize = static_cast<std::int32_t>(MaxPage);
    // A budget of 0 becomes the number of pages that make up one largest page: a page size of a
    // quarter of MaxPage gives 4. This must follow the correction above, which keeps the divisor
    // from being 0.
    if (entry.pushBudget == 0)
        entry.pushBudget = MaxPage / static_cast<std::uint32_t>(entry.pageSize);
    // Names that would leave a store's root are not asked for at all.
    std::erase_if(entry.files, [](const FileRef& f) { return !isServableName(f.name); });
    // In a request the size field of a file holds the offset to start from, so an interrupted
    // download can go on. The offsets are built after the unservable names are gone, so both lists
    // match index for index.
    entry.offsets.clear();
    for (const FileRef& f : entry.files)
        entry.offsets.push_back(static_cast<std::uint32_t>(f.size));
    if (entry.files.empty())
        return;
    const auto group = makeCounted<AssetGroup>(entry.storeName);
    group->setForPeer(true);
    if (!share)
        group->setDeferBudget(0);
    group->setValidate(validate);
    group->addFiles(FileRefList(entry.files.begin(), entry.files.end()));
    group->post("none");
    // A failed fetch is thrown on to the caller: prepare then cancels the entry, and handlePush
    // fails before it has claimed a push slot.
    if (group->hasException()) {
        IException e(0, "");
        group->getException(e);
        throw e;
    }
}

// Returns the next page of a token and whether more are left. After the last page the entry is
// gone, so a further call with that token throws UnauthorizedToken.
bool Download_i::getNext(const TWString& host, std::uint32_t token, FileDataList& page)
{
    PreparedEntryPtr entry;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(token);
        if (it == m_entries.end()) {
            TW_LOG_LIMITED_AT(kDownloadLog, 0, LogLevel::Debug, "getNext",
                              "Could not find token " << token << " on list - throwing Unauthorized token exception!");
            throw IException(UnauthorizedToken, "Unauthorized token");
        }
        // A token is good only for the host that prepared it; another host gets the same exception
        // as for an unknown token.
        if (it->second->host != host) {
            TW_LOG_LIMITED_AT(kDownloadLog, 0, LogLevel::Debug, "getNext",
                              "Host mismatch for token " << token << ", stored host = " << it->second->host
                                                         << ", presented host = " << host
                                                         << ", throwing Unauthorized token exception!");
            throw IException(UnauthorizedToken, "Unauthorized token");
        }
        // This reference keeps the entry alive while the page is filled without the lock, even if
        // cancel or the reaper removes it from the map meanwhile.
        entry = it->second;
        entry->lastUseTick = m_reaperTick;
    }
    const bool more = fillPage(*entry, page);
    if (!more)
        cancel(host, token);
    return more;
}

// Fills one page from the front of the file list and returns whether files are left. With a page
// size of 100 and files of 70 and 50 bytes, the first page holds 70 and 30 bytes and returns true;
// the second holds the remaining 20, from offset 30, and returns false.
bool Download_i::fillPage(PreparedEntry& entry, FileDataList& page) const
{
    page.clear();
    const auto pageSize = static_cast<std::uint32_t>(entry.pageSize);
    std::uint32_t filled = 0;
    try {
        while (!entry.files.empty()) {
            FileRef& f = entry.files.front();
            std::uint32_t& o = entry.offsets.front();
            // A copy is opened, so f keeps the version the client named, which is compared with
            // the stored revision below.
            FileRef probe = f;
            const auto handle = AssetStore::open(probe, entry.storeName, true);
            if (handle) {
                FileData record;
                record.name = f.name;
                const std::uint32_t revision = handle->revision();
                const std::uint32_t size = handle->size();
                // The start offset belongs to the revision the client knows. When the store holds
                // another one, the file starts again at 0, as a mix of two revisions would be
                // useless; noting the new revision lets the next page go on normally.
                if (revision != static_cast<std::uint32_t>(f.version)) {
                    o = 0;
                    f.version = static_cast<std::int32_t>(revision);
                }
                record.revision = static_cast<std::int32_t>(revision);
                record.size = static_cast<std::int32_t>(size);
                record.offset = static_cast<std::int32_t>(o);
                // An offset at or past the end leaves 0 bytes; a plain unsigned subtraction would
                // wrap to a huge count.
                const std::uint32_t left = o < size ? size - o : 0;
                // When the page is already full this is 0: the next file still gets a record, with
                // its revision and size but no data, and stays at the front of the list.
                const std::uint32_t n = std::min(pageSize - filled, left);
                record.data.resize(n);
                std::int32_t got = 0;
                if (n > 0)
                    got = handle->FileSeekRead(record.data.data(), static_cast<std::int32_t>(n), o);
                const std::uint32_t read = got > 0 ? static_cast<std::uint32_t>(got) : 0;
                // A short read shrinks the record to the bytes really read, and the offset moves
                // by the same number, so what is missing goes out with a later page.
                record.data.resize(read);
                o += read;
                filled += read;
                page.push_back(std::move(record));
                // Leaving before the erase below keeps an unfinished file at the front, with its
                // offset, for the next page.
                if (o < size)
                    break;
            } else if (NetApp::trace()) {
                TW_LOG_AT(kDownloadLog, LogLevel::Debug, "getNext", f.name << " " << f.version << " not found");
            }
            // Reached by a file sent to its end and by one the store does not have, which gets no
            // record at all. Both lists lose their front together, so offsets stay with their
            // files.
            entry.files.erase(entry.files.begin());
            entry.offsets.erase(entry.offsets.begin());
        }
    } catch (const IException& e) {
        TW_LOG_LIMITED_AT(kDownloadLog, logKindOf(e), LogLevel::Warning, "getNext", "Caught " << e.toString());
        throw;
    }
    {
        DownloadTraffic& t = downloadTraffic();
        std::lock_guard lock(t.lock);
        // Every filled page counts as a packet, even one without data.
        ++t.packets;
        t.bytes += filled;
    }
    entry.bytesSent += filled;
    return !entry.files.empty();
}

// Drops an entry for its owner. An unknown token or another host is ignored silently, so
// cancelling twice does no harm.
void Download_i::cancel(const TWString& host, std::uint32_t token)
{
    // Declared outside the locked block, so that if this is the last reference, the entry's
    // destructor, which writes a log line, runs without the mutex.
    PreparedEntryPtr gone;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(token);
        if (it == m_entries.end() || it->second->host != host)
            return;
        gone = std::move(it->second);
        m_entries.erase(it);
    }
    // A shutdown may be waiting for the last entry to go.
    m_condition.notify_all();
}

void Download_i::reaperFunc()
{
    std::vector<PreparedEntryPtr> gone;
    {
        std::lock_guard lock(m_mutex);
        ++m_reaperTick;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const std::uint32_t last = it->second->lastUseTick;
            // An entry last used at tick 10 stays at tick 12 and goes at 13. The unsigned
            // difference also holds when the tick counter wraps. Entries marked NeverUsed, which
            // no getNext has reached yet, are left alone while their files are fetched.
            if (last != PreparedEntry::NeverUsed && m_reaperTick - last > 2) {
                // A client leaves entries behind at will.
                TW_LOG_LIMITED_AT(kDownloadLog, 0, LogLevel::Debug, "reaperFunc",
                                  "preparing to reap token " << it->first << " from " << it->second->host);
                // Collected here and destroyed when the method returns, after the lock is
                // released.
                gone.push_back(std::move(it->second));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!gone.empty())
        m_condition.notify_all();
}

// Refuses new downloads from now on, then waits for the running ones: up to the given seconds for
// the pushes and as long again for the entries, so 30 can take 60. Zero or less only sets the
// flag. Prepared entries can still be read to their end meanwhile.
void Download_i::shutdown(std::int32_t seconds)
{
    std::unique_lock lock(m_mutex);
    m_shuttingDown = true;
    if (seconds <= 0)
        return;
    m_condition.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_pushes == 0; });
    m_condition.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_entries.empty(); });
}

std::size_t Download_i::entryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::uint32_t Download_i::reaperTick() const
{
    std::lock_guard lock(m_mutex);
    return m_reaperTick;
}

// Sets the token the next prepare counts on from: after 0xFFFFFFFE come 0xFFFFFFFF and then 1.
void Download_i::setLastTokenForTest(std::uint32_t token)
{
    std::lock_guard lock(m_mutex);
    m_lastToken = token;
}

// Called by the shared timer: moves the counters of the past second into the ring and now and then
// logs the averages.
void Download_i::measureTraffic()
{
    bool due = false;
    {
        DownloadTraffic& t = downloadTraffic();
        std::lock_guard lock(t.lock);
        t.packetRing[t.position] = t.packets;
        t.byteRing[t.position] = t.bytes;
        t.packets = 0;
        t.bytes = 0;
        // Position is now the slot to be written next, which also holds the oldest sample;
        // computeStats relies on this.
        t.position = (t.position + 1) % DownloadTraffic::Samples;
        // The old value is compared, so the counter must have reached 301: every 302nd call
        // reports, roughly each five minutes.
        if (t.reportCounter++ > 300) {
            t.reportCounter = 0;
            due = true;
        }
    }
    // The report is made outside the block above because computeStats takes the same lock, which
    // is not recursive.
    if (!due)
        return;
    std::array<std::uint64_t, 3> bytes{};
    std::array<std::int32_t, 3> pages{};
    computeStats(bytes, pages);
    TW_LOG_AT(kDownloadLog, LogLevel::Info, "measureTraffic",
              "Load kBytes: " << (bytes[0] >> 10) << " " << (bytes[1] >> 10) << " " << (bytes[2] >> 10)
                              << "  Packets: " << pages[0] << " " << pages[1] << " " << pages[2]);
}

void Download_i::computeStats(std::array<std::uint64_t, 3>& bytes, std::array<std::int32_t, 3>& pages)
{
    // The windows must rise and the last must not exceed the ring, since each sum goes on from the
    // one before it.
    static constexpr std::size_t kWindows[3] = {60, 300, 900};
    DownloadTraffic& t = downloadTraffic();
    std::lock_guard lock(t.lock);
    std::uint64_t byteSum = 0;
    std::uint64_t pageSum = 0;
    std::size_t walked = 0;
    std::size_t at = t.position;
    // One walk back through the ring serves all three windows: 60 samples, then 240 more, then 600
    // more. Each sum is divided by its full window even when the process is younger: 6000 bytes,
    // all in the last minute, give 100, 20 and 6.
    for (std::size_t w = 0; w < 3; ++w) {
        for (; walked < kWindows[w]; ++walked) {
            // Steps back before reading, because the current position is not the newest sample;
            // from 0 it wraps to the last slot, 899.
            at = at == 0 ? DownloadTraffic::Samples - 1 : at - 1;
            byteSum += t.byteRing[at];
            pageSum += t.packetRing[at];
        }
        bytes[w] = byteSum / kWindows[w];
        pages[w] = static_cast<std::int32_t>(pageSum / kWindows[w]);
    }
}

// Clears counters and history only; the timer, the push pool and its thread counts stay as they
// are.
void Download_i::resetTraffic()
{
    DownloadTraffic& t = downloadTraffic();
    std::lock_guard lock(t.lock);
    t.packets = 0;
    t.bytes = 0;
    t.packetRing.fill(0);
    t.byteRing.fill(0);
    t.position = 0;
    t.reportCounter = 0;
}

} // namespace TW
