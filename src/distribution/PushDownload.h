#pragma once
// The waiting side of a push transfer: the server answers "pushDownload" with the
// first page and sends the others as one-way "dlcb" requests on the same connection,
// which this side serves until the page flagged last. Push downloads are registered
// process-wide under their ids; the servant "DownloadCallback" hands them their pages.
#include "assets/FileRef.h"
#include "distribution/DownloadTypes.h"
#include "net/Connection.h"
#include "net/Interface.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace TW {

class Endpoint;

class PushDownload {
public:
    enum State : std::int32_t { NoConnection = 0, Connected = 1, Aborted = 2, EndedAfterAbort = 3, Complete = 4 };

    // Seconds without a pushed page after which the push is given up.
    explicit PushDownload(std::int32_t timeoutTicks);
    virtual ~PushDownload();
    PushDownload(const PushDownload&) = delete;
    PushDownload& operator=(const PushDownload&) = delete;

    // True when the push ended complete.
    virtual bool pushDownload(const std::vector<FileRef>& files, std::int32_t pageSize, const TWString& storeName,
                              std::uint32_t share, bool validate, std::int32_t runtimeVersion);
    virtual void abort();
    // Every page of file data, the reply's and the pushed ones.
    virtual void consume(const FileDataList& page) = 0;
    virtual void reclaimConnection();
    virtual void keepAlive();
    virtual void finish();
    // Not virtual: the timer thread ticks every registered push download, which includes
    // one whose subclass is still being constructed or already being destroyed.
    void tick();

    bool connectToService(const TWString& serviceName);
    bool connectToEndpoint(const Endpoint& endpoint);

    std::int32_t id() const { return m_id; }
    std::int32_t state() const;
    ConnectionPtr connection() const;

    // Once a second on the timer thread: tick on every push download; with none
    // left, the tick timer stops.
    static void tickAll();
    static bool tickTimerRunning();
    // Stops the tick timer; unless keepServant, "DownloadCallback" goes too (at exit).
    static void stopPushSupport(bool keepServant);

private:
    friend class DownloadCallback_i;

    // Pages that come after the push ended (an abort, a time-out) are refused: the
    // subclass that consumes them may already be going away.
    void stopTakingPages();
    // Under m_mutex: the waiter of pushDownload is woken to look at the state again.
    void wake();
    // Waits, m_mutex let go meanwhile, for a change of the state or the close of the
    // connection the pages come on; false once that connection has closed.
    bool waitForChange(std::unique_lock<std::recursive_mutex>& lock);

    // What wakes the waiter. Its lock is taken last and held for nothing else, so that a
    // connection's close may tell it from under any lock the closing thread holds.
    struct Wake {
        std::mutex lock;
        std::condition_variable changed;
        // One more at every change.
        std::uint64_t changes = 0;
        bool connectionClosed = false;
    };

    std::int32_t m_id = 0;
    std::int32_t m_timeoutTicks;
    std::int32_t m_ticksLeft = 0;
    std::int32_t m_state = NoConnection;
    // False once the push has ended: its owner may be going away.
    bool m_takingPages = true;
    ConnectionPtr m_connection;
    // Taken again by the page handler's reclaimConnection and finish.
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
};

// The servant "DownloadCallback": takes "dlcb" pages to their push download.
class DownloadCallback_i : public Interface {
public:
    // Pages are served on their connection's serving thread, one at a time in order of
    // arrival, in every serving mode: the last one hands the connection back to its push
    // there, so nothing serves or reads it afterwards, and an end of the connection is
    // seen only after every page before it.
    DownloadCallback_i() : Interface("DownloadCallback") {}
    bool handleRequest(Request* request) override;
};

} // namespace TW
