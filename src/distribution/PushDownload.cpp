#include "distribution/PushDownload.h"

#include "foundation/AppLog.h"
#include "foundation/ExitHandlers.h"
#include "foundation/FuncHandle.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <map>
#include <memory>
#include <shared_mutex>

namespace TW {

namespace {

struct PushRegistry {
    std::shared_mutex lock;
    std::map<std::int32_t, PushDownload*> pushes;
    std::int32_t nextId = 0;
    std::unique_ptr<TWTimer> tickTimer;
};

PushRegistry& pushRegistry()
{
    static NeverDestroyed<PushRegistry> registry;
    return *registry;
}

} // namespace

PushDownload::PushDownload(std::int32_t timeoutTicks) : m_timeoutTicks(timeoutTicks)
{
    PushRegistry& r = pushRegistry();
    std::unique_lock lock(r.lock);
    m_id = r.nextId++;
    r.pushes[m_id] = this;
    if (m_id == 0)
        registerExitHandler(makeFuncHandle([] { stopPushSupport(false); }));
    if (m_id == 0 || !ConnectionManager::findInterface("DownloadCallback"))
        ConnectionManager::registerInterface(makeCounted<DownloadCallback_i>());
    if (!r.tickTimer)
        r.tickTimer = std::make_unique<TWTimer>(makeFuncHandle([] { tickAll(); }), 0, 1);
}

PushDownload::~PushDownload()
{
    {
        PushRegistry& r = pushRegistry();
        std::unique_lock lock(r.lock);
        r.pushes.erase(m_id);
    }
    std::lock_guard lock(m_mutex);
    if (m_connection && m_connection->connected() && !m_connection->serverSide())
        ConnectionManager::withInstance(
            [this](ConnectionManager& manager) { manager.addConnection(m_connection, false); });
    m_connection.reset();
}

void PushDownload::tickAll()
{
    PushRegistry& r = pushRegistry();
    {
        std::shared_lock lock(r.lock);
        if (!r.pushes.empty()) {
            for (const auto& [id, push] : r.pushes)
                push->tick();
            return;
        }
    }
    std::unique_ptr<TWTimer> stopped;
    {
        std::unique_lock lock(r.lock);
        // A push download may have registered since the look above.
        if (r.pushes.empty())
            stopped = std::move(r.tickTimer);
    }
    // Ended outside the lock; on the timer thread this does not wait for itself.
    stopped.reset();
}

void PushDownload::stopPushSupport(bool keepServant)
{
    std::unique_ptr<TWTimer> stopped;
    {
        PushRegistry& r = pushRegistry();
        std::unique_lock lock(r.lock);
        stopped = std::move(r.tickTimer);
    }
    // Ended outside the lock: a running tick takes it.
    stopped.reset();
    if (!keepServant)
        ConnectionManager::unregisterInterface("DownloadCallback");
}

bool PushDownload::tickTimerRunning()
{
    PushRegistry& r = pushRegistry();
    std::shared_lock lock(r.lock);
    return r.tickTimer != nullptr;
}

bool PushDownload::connectToService(const TWString& serviceName)
{
    const ConnectionPtr c = NetApp::connMgr().connectToInterface(serviceName, false);
    std::lock_guard lock(m_mutex);
    m_connection = c;
    m_state = c ? Connected : NoConnection;
    return c != nullptr;
}

bool PushDownload::connectToEndpoint(const Endpoint& endpoint)
{
    const ConnectionPtr c = NetApp::connMgr().getConnection(endpoint, false, -1);
    std::lock_guard lock(m_mutex);
    m_connection = c;
    m_state = c ? Connected : NoConnection;
    return c != nullptr;
}

std::int32_t PushDownload::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

ConnectionPtr PushDownload::connection() const
{
    std::lock_guard lock(m_mutex);
    return m_connection;
}

bool PushDownload::pushDownload(const std::vector<FileRef>& files, std::int32_t pageSize,
                                const TWString& storeName, std::uint32_t share, bool validate,
                                std::int32_t runtimeVersion)
{
    // Declared before the lock: runs once the lock is let go, on every way out.
    struct PagesEnd {
        PushDownload& push;
        ~PagesEnd() { push.stopTakingPages(); }
    } pagesEnd{*this};
    std::unique_lock lock(m_mutex);
    if (m_state != Connected)
        return false;
    std::int32_t more = 0;
    {
        Request r("Download", "pushDownload", RequestConnectionPtr(m_connection));
        // Not held while the request is in flight, so that a fast "dlcb" can be served.
        lock.unlock();
        try {
            r << m_id << files << pageSize << std::uint32_t(0) << std::string_view(storeName) << share << validate
              << runtimeVersion;
            r.setTimeout(1200);
            r.invoke(true, true);
            FileDataList page;
            r >> more >> page;
            consume(page);
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
    }
    if (more == 0) {
        // Everything came in the reply: complete, and the connection stays a client.
        m_ticksLeft = 0;
        m_state = Complete;
    } else {
        m_connection = NetApp::connMgr().transformToServer(m_connection);
        // A server ends a push that ran out of its budget by closing the connection:
        // the wait ends there rather than after the time-out's silence.
        const bool open = m_connection->whenClosed([wake = m_wake] {
            {
                const std::lock_guard hold(wake->lock);
                wake->connectionClosed = true;
                ++wake->changes;
            }
            wake->changed.notify_all();
        });
        m_ticksLeft = open ? m_timeoutTicks : 0;
        if (!open)
            m_state = EndedAfterAbort;
        if (m_ticksLeft != 0) {
            while (m_state == Connected) {
                if (!waitForChange(lock) && m_state == Connected) {
                    // The server decides when to stop: a peer's doing.
                    TW_LOG_LIMITED(LogLevel::Debug, "Download", "PushDownload", "pushDownload",
                                   "The download server closed the connection before the last page");
                    m_state = Aborted;
                }
                if (m_state == Aborted) {
                    m_state = EndedAfterAbort;
                    m_ticksLeft = 0;
                }
                if (m_ticksLeft == 0)
                    break;
            }
        }
    }
    // Pages from here on are refused even before the registry lets go of this push:
    // page handlers may hold the registry's read lock back to back and keep its
    // removal waiting for a while.
    m_takingPages = false;
    return m_state == Complete;
}

void PushDownload::stopTakingPages()
{
    {
        std::lock_guard lock(m_mutex);
        m_takingPages = false;
    }
    {
        PushRegistry& r = pushRegistry();
        std::unique_lock lock(r.lock);
        r.pushes.erase(m_id);
    }
    // A page handler that found this push before holds its lock until the page is consumed.
    std::lock_guard lock(m_mutex);
}

void PushDownload::wake()
{
    {
        const std::lock_guard hold(m_wake->lock);
        ++m_wake->changes;
    }
    m_wake->changed.notify_all();
}

bool PushDownload::waitForChange(std::unique_lock<std::recursive_mutex>& lock)
{
    // Taken before m_mutex goes, so that no change made under it afterwards is missed.
    std::unique_lock hold(m_wake->lock);
    if (m_wake->connectionClosed)
        return false;
    const std::uint64_t seen = m_wake->changes;
    lock.unlock();
    m_wake->changed.wait(hold, [&] { return m_wake->changes != seen; });
    const bool closed = m_wake->connectionClosed;
    hold.unlock();
    lock.lock();
    return !closed;
}

void PushDownload::abort()
{
    std::lock_guard lock(m_mutex);
    if (m_state == Connected)
        m_state = Aborted;
    m_ticksLeft = 0;
    wake();
}

void PushDownload::keepAlive()
{
    std::lock_guard lock(m_mutex);
    if (m_state == Connected)
        m_ticksLeft = m_timeoutTicks;
}

void PushDownload::finish()
{
    std::lock_guard lock(m_mutex);
    m_ticksLeft = 0;
    m_state = Complete;
    wake();
}

void PushDownload::tick()
{
    bool timedOut = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_ticksLeft != 0)
            timedOut = m_ticksLeft-- == 1;
    }
    if (timedOut) {
        TW_LOG(LogLevel::Warning, "Download", "PushDownload", "tick", "Timeout waiting for Download Server");
        abort();
    }
}

void PushDownload::reclaimConnection()
{
    std::lock_guard lock(m_mutex);
    m_connection = NetApp::connMgr().transformToClient(m_connection);
    m_connection->setMayConnect(true);
}

bool DownloadCallback_i::handleRequest(Request* request)
{
    Request& r = *request;
    if (r.interfaceName() != getName() || r.commandName() != "dlcb")
        return false;
    std::int32_t pushId = 0;
    bool last = false;
    FileDataList page;
    r >> pushId >> last >> page;
    PushRegistry& registry = pushRegistry();
    std::shared_lock registryLock(registry.lock);
    const auto it = registry.pushes.find(pushId);
    PushDownload* push = it == registry.pushes.end() ? nullptr : it->second;
    // Pages count only on their push's own connection: ids are small numbers.
    const ConnectionPtr mine = push ? push->connection() : ConnectionPtr();
    if (!push || !mine || static_cast<IRequestConnection*>(mine.get()) != r.connection().get()) {
        registryLock.unlock();
        if (auto* c = dynamic_cast<Connection*>(r.connection().get()))
            c->disconnect();
        return true;
    }
    std::unique_lock lock(push->m_mutex);
    registryLock.unlock();
    if (!push->m_takingPages) {
        // The push has ended; its page is refused as for a push unknown here.
        lock.unlock();
        if (auto* c = dynamic_cast<Connection*>(r.connection().get()))
            c->disconnect();
        return true;
    }
    if (last)
        push->reclaimConnection();
    push->keepAlive();
    push->consume(page);
    if (last)
        push->finish();
    return true;
}

} // namespace TW
