#pragma once
// The download service: serves the files of this process's stores page by page to
// clients that ask with "prepare" and then "getNext" with the token they got.
//
// What a client may ask is bounded: a request names at most [AppConfig]
// DownloadMaxNames files (more: refused with 3072 before any name is read) whose names
// together take at most [AppConfig] DownloadMaxNameBytes bytes (more: refused with 3072
// as soon as the names read pass it), a client
// host has at most [AppConfig] DownloadMaxPushesPerHost pushes under way (a further
// one gets its first page as a complete answer), the store name must be one the
// service serves ("default" and the keys the peer stores serve their members under;
// another: refused with 4), and only a caller of the publish allow list may have the
// stores validated (which deletes local copies); another's validate flag is ignored.
#include "assets/FileRef.h"
#include "distribution/DownloadTypes.h"
#include "foundation/CountedBody.h"
#include "foundation/MNotificationSender.h"
#include "net/HostList.h"
#include "net/Interface.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace TW {

class Download_i;
class TWTimer;
class PushDownloadWork;

// The state of one transfer.
class PreparedEntry : public CountedBody {
public:
    static constexpr std::uint32_t NeverUsed = 0xFFFFFFFF;
    PreparedEntry();
    ~PreparedEntry() override;

    std::vector<FileRef> files;
    std::int32_t pageSize = 0x10000;
    TWString storeName = "default";
    TWString host;
    std::uint32_t lastUseTick = NeverUsed;
    std::uint32_t pushBudget = 0;
    std::int32_t pushId = 0;
    std::uint32_t bytesSent = 0;
    std::vector<std::uint32_t> offsets;
    std::int64_t createdAt = 0;
};

using PreparedEntryPtr = CountedPointer<PreparedEntry>;

// "peerRequest": a transfer that did not ask to share is about to fetch from the
// store path; a listener may clear share (the peer store does for its own path).
struct PeerRequestNotification : Notification {
    PeerRequestNotification(MNotificationSender* sender, const TWString& path);
    static NameAtom atom();
    TWString storeName;
    // Listeners receive the notification as const.
    mutable bool share = true;
};

class AConfigFile;

class Download_i : public Interface, public MTNotificationSender {
public:
    static constexpr std::uint32_t MaxPage = 0x10000;
    static constexpr std::uint32_t DefaultMaxNames = 10000;
    static constexpr std::uint32_t DefaultMaxNameBytes = 4 * 1024 * 1024;
    static constexpr std::uint32_t DefaultMaxPushesPerHost = 4;
    static constexpr int UnauthorizedToken = 0x1004;
    static constexpr int RuntimeMismatch = 0x1402;
    static constexpr std::uint32_t ReaperPeriod = 120;

    // The publish lists in host-list text; an allow list without a usable item (an
    // empty text too) allows nobody.
    Download_i(const TWString& name, const TWString& allowHosts, const TWString& denyHosts);
    ~Download_i() override;

    bool handleRequest(Request* request) override;
    bool isOneWay(Request* request) override;
    std::int32_t getPriority(Request* request) override;

    // 0 when everything fitted into page, or when shutting down. The files move into the transfer.
    virtual std::uint32_t prepare(const TWString& host, std::vector<FileRef> files, std::int32_t pageSize,
                                  const TWString& storeName, std::uint32_t share, bool validate, FileDataList& page);
    virtual bool getNext(const TWString& host, std::uint32_t token, FileDataList& page);
    virtual void cancel(const TWString& host, std::uint32_t token);

    // One reaper run: entries idle for more than two runs since their last page go.
    void reaperFunc();
    // Stops new transfers; with seconds > 0 waits up to that long for the open ones.
    void shutdown(std::int32_t seconds);
    std::size_t entryCount() const;
    std::uint32_t reaperTick() const;

    // Process-wide traffic: one second's sample, and the averages over 60, 300 and 900 s.
    static void measureTraffic();
    static void computeStats(std::array<std::uint64_t, 3>& bytes, std::array<std::int32_t, 3>& pages);
    static void resetTraffic();

    // The push thread counts of the "PushDownload" pool (5 and 20 until changed).
    static void setPushThreads(int minimum, int maximum);
    // [section] DownloadMaxNames, DownloadMaxNameBytes and DownloadMaxPushesPerHost; a
    // value out of range keeps the default.
    static void readSettings(AConfigFile& config, const TWString& section);
    static std::uint32_t maxNames();
    static void setMaxNames(std::uint32_t count);
    static std::uint32_t maxNameBytes();
    static void setMaxNameBytes(std::uint32_t bytes);
    // How many of the files, from the first on, one request may name (at least one).
    template <class It>
    static std::size_t namesPerRequest(It first, It last)
    {
        const std::size_t names = maxNames();
        const std::size_t bytes = maxNameBytes();
        std::size_t count = 0;
        std::size_t taken = 0;
        for (; first != last && count < names; ++first, ++count) {
            taken += first->name.size();
            if (taken > bytes && count > 0)
                break;
        }
        return count;
    }
    static std::uint32_t maxPushesPerHost();
    static void setMaxPushesPerHost(std::uint32_t count);
    // The store names clients may ask for besides "default" (counted: a name served
    // twice is served until both stop).
    static void serveStore(const TWString& name);
    static void stopServingStore(const TWString& name);
    static bool servesStore(const TWString& name);
    // The pushes under way for the host.
    std::uint32_t pushCount(const TWString& host) const;
    // Stops new transfers of the servant registered as "Download" and waits up to
    // seconds for its pushes, then for its prepared entries.
    static void shutdownRegistered(std::int32_t seconds);
    std::size_t pushCount() const;

    // Tests: the token handed out last.
    void setLastTokenForTest(std::uint32_t token);

private:
    friend class PushDownloadWork;
    void handlePush(Request& r, const TWString& host);
    // Counts a push of the host in, unless it has its pushes under way already.
    bool startPush(const TWString& host);
    void pushEnded(const TWString& host);
    // The file list of a request, refused past the names (and their bytes) a request may carry.
    std::vector<FileRef> readFiles(Request& r, const TWString& host) const;
    // The store name asked for ("default" when empty); refused when not served.
    TWString servedStore(const TWString& command, const std::string& name, const TWString& host) const;
    // The validate flag as the caller may have it.
    bool validateFor(bool validate, const TWString& host) const;
    void checkRuntimeVersion(Request& r, std::int32_t clientVersion, const char* method) const;
    // Brings missing files into this process's stores before the first page.
    void prefetch(PreparedEntry& entry, bool share, bool validate) const;
    std::uint32_t askToShare(const TWString& storeName, std::uint32_t share);
    bool fillPage(PreparedEntry& entry, FileDataList& page) const;
    void handleDir(Request& r) const;
    void handlePublish(Request& r) const;
    void handleStats(Request& r) const;

    RestrictedHost m_publishHosts;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_shuttingDown = false;
    std::map<std::uint32_t, PreparedEntryPtr> m_entries;
    std::uint32_t m_lastToken = 0;
    std::size_t m_pushes = 0;
    std::map<TWString, std::uint32_t> m_pushesByHost;
    std::uint32_t m_reaperTick = 0;
    std::unique_ptr<TWTimer> m_reaper;
};

} // namespace TW
