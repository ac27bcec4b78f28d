/*
 * Downloads the files of a group over HTTP into a local store, several at a time. preLoad() builds
 * an HttpGroupDownload, whose run() sorts the group's entries into maps, queues HttpDownloadWork
 * items and waits. Each work takes a file with next(), fetches it with downloadUrl() through an
 * HttpStoreReceiver that writes the body to the local store, and reports it with workDone(), which
 * removes finished entries from the group and wakes the waiting run(). The maps are shared by the
 * works and the waiting thread and guarded by the download's mutex. An interrupt or an unreachable
 * server empties them through abort(), which ends the wait.
 */
#include "distribution/ASHttp.h"

#include "foundation/AppLog.h"
#include "foundation/ExpandPattern.h"
#include "foundation/IException.h"
#include "foundation/NameAtom.h"
#include "foundation/Thread.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/NetApp.h"
#include "platform/HttpGet.h"

#include <atomic>
#include <exception>
#include <limits>
#include <sstream>
#include <thread>

namespace TW {

namespace {

const char* const kHttpStoreClass = "ASHttp";
const char* const kHttpWorkClass = "HttpDownloadWork";
const char* const kHttpPolicy = "ASHttp";
// Sizes are kept as 32-bit signed values in FileRef, so longer files cannot be described.
constexpr std::int64_t kHttpLargestFile = std::numeric_limits<std::int32_t>::max();
// The body of a refused request is read and dropped up to this size, so that the
// connection can serve the next file.
constexpr std::size_t kHttpDiscardLimit = 1u << 20;

NameAtom httpInterruptName()
{
    static const NameAtom name = atom("interrupt");
    return name;
}

// A thread id can only be turned into text by streaming it.
TWString threadText()
{
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
}

// Writes one response into the local store: a known length straight into the file
// (a 206 from its range's start, a 200 from 0), an unknown one in memory first.
class HttpStoreReceiver : public Platform::HttpReceiver {
public:
    HttpStoreReceiver(HttpGroupDownload& download, HttpDownloadWork& work, FileRef& file)
        : m_download(download), m_work(work), m_file(file)
    {
    }

    bool head(const Platform::HttpResponse& response) override
    {
        m_status = response.status;
        // An error status is not a failure of the receiver: the headers are accepted and body()
        // drops what follows, while downloadUrl() judges the status.
        if (m_status != 200 && m_status != 206)
            return true;
        if (response.length > kHttpLargestFile) {
            TW_LOG(LogLevel::Warning, "Download", kHttpStoreClass, "downloadUrl",
                   "Refusing " << m_file.name << " (" << m_file.version << "): its length " << response.length
                               << " is too large");
            return fail();
        }
        if (response.length <= 0) {
            // Without a length only a whole body can be taken.
            if (m_status == 206)
                return fail();
            return true;
        }
        // For a 206 too this is taken as the length of the whole file, since offsets and the final
        // byte count are measured against it.
        m_length = response.length;
        m_file.size = static_cast<std::int32_t>(m_length);
        m_handle = m_download.localStore().create(FileRef(m_file.name, m_file.version, m_file.size));
        if (!m_handle) {
            TW_LOG(LogLevel::Info, "Download", kHttpStoreClass, "downloadUrl",
                   "Skipping FileVer because create returned false for " << m_file.name << " (" << m_file.version
                                                                         << ")");
            // Kept apart from other failures, so that downloadUrl() can give up this one file
            // without taking the stopped transfer for a server problem.
            m_createFailed = true;
            return fail();
        }
        // A 200 to a ranged request brings the file from its start.
        m_offset = m_status == 206 ? response.bodyOffset : 0;
        // Starting past the bytes already held would leave a gap. With 1000 bytes held, a range
        // from 1200 is refused, while one from 800 is taken and overwrites the last 200.
        if (m_offset > static_cast<std::int64_t>(m_handle->bytesWritten()) || m_offset > m_length)
            return fail();
        return true;
    }

    bool body(const char* data, std::size_t size) override
    {
        if (m_status != 200 && m_status != 206) {
            m_discarded += size;
            return m_discarded <= kHttpDiscardLimit;
        }
        m_read = true;
        if (!m_handle) {
            // The limit is tested before appending, so the buffer's size always fits the 32-bit
            // size that finish() stores.
            if (m_memory.size() + size > static_cast<std::size_t>(kHttpLargestFile))
                return fail();
            m_memory.append(data, size);
            return true;
        }
        // A body longer than announced is refused before it is written: at offset 900 of 1000, a
        // block of 200 would end at 1100.
        if (m_offset + static_cast<std::int64_t>(size) > m_length)
            return fail();
        const auto count = static_cast<std::int32_t>(size);
        // A short write counts as a failure, so m_offset never runs ahead of what was stored.
        if (m_handle->FileSeekWrite(data, count, static_cast<std::uint32_t>(m_offset)) != count)
            return fail();
        m_offset += count;
        return true;
    }

    // Lets a long transfer end early when the group stops or this work is cancelled.
    bool keepGoing() override { return m_download.groupRunning() && !m_work.cancelRequested(); }

    // After a whole response of status 200 or 206.
    bool finish()
    {
        if (m_failed || !m_read)
            return false;
        // Counts all bytes the file holds, including those from before a resume, so a resumed file
        // passes once the missing rest has arrived.
        if (m_handle)
            return m_handle->bytesWritten() >= static_cast<std::uint32_t>(m_length);
        // Only now is the size known, so the file is created after the whole body has been
        // collected in memory.
        m_file.size = static_cast<std::int32_t>(m_memory.size());
        const CountedPointer<AssetFileHandle> handle =
            m_download.localStore().create(FileRef(m_file.name, m_file.version, m_file.size));
        if (!handle) {
            TW_LOG(LogLevel::Info, "Download", kHttpStoreClass, "downloadUrl",
                   "Skipping FileVer because create returned false for " << m_file.name << " (" << m_file.version
                                                                         << ")");
            return false;
        }
        return handle->Save(m_memory.data(), m_file.size) == m_file.size;
    }

    long status() const { return m_status; }
    bool createFailed() const { return m_createFailed; }
    // Lets go of the file before the file is reported, so that a reader who takes
    // it next finds it whole and not on its way out.
    void close() { m_handle.reset(); }

private:
    // Returned directly by head() and body() to refuse the response; the flag makes finish() fail
    // even if it is called later.
    bool fail()
    {
        m_failed = true;
        return false;
    }

    HttpGroupDownload& m_download;
    HttpDownloadWork& m_work;
    // Refers to the caller's record: the size set here is the one downloadUrl() later hands to
    // workDone().
    FileRef& m_file;
    long m_status = 0;
    std::int64_t m_length = -1;
    // Where the next block goes in the file; it advances with each complete write.
    std::int64_t m_offset = 0;
    CountedPointer<AssetFileHandle> m_handle;
    // Holds the body only when no length was announced; otherwise m_handle receives it directly.
    std::string m_memory;
    std::size_t m_discarded = 0;
    bool m_read = false;
    bool m_failed = false;
    bool m_createFailed = false;
};

} // namespace

// ---------------------------------------------------------------------------------
// The store

ASHttp::ASHttp(const CountedPointer<LocalStore>& localStore, const TWString& url) : RemoteStoreBase(localStore)
{
    // If the URL cannot be read, the defaults from the class remain: scheme http and port 80, with
    // no host.
    setUrl(url);
}

void ASHttp::setUrl(const TWString& url)
{
    Platform::HttpUrl parts;
    if (!Platform::parseHttpUrl(url.std(), parts)) {
        TW_LOG(LogLevel::Warning, "Download", kHttpStoreClass, "setUrl", "Cannot read the URL " << url);
        return;
    }
    m_scheme = parts.scheme;
    m_host = parts.host;
    m_port = static_cast<std::uint16_t>(parts.port);
    m_path = parts.path;
    m_basePath = m_path;
    m_secure = parts.scheme == "https" ? 1 : 0;
    // Rebuilt from the parsed parts, so url() may be spelled differently from the string passed
    // in.
    m_url = TWString(parts.origin()) + m_path;
}

TWString ASHttp::origin() const
{
    return m_scheme + "://" + m_host + ":" + std::to_string(m_port);
}

void ASHttp::setParallelRequests(std::int32_t count)
{
    // Stored even when the policy is not registered yet, because run() reads it to decide how many
    // works to queue.
    m_parallelRequests = count;
    if (!ThreadManager::isRegistered(kHttpPolicy))
        return;
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kHttpPolicy);
    // A policy of another kind has no thread counts to set and is left alone.
    auto* pool = dynamic_cast<PoolThreadPolicy*>(policy.get());
    if (pool && pool->maximumThreads() != count)
        pool->setThreadCounts(count, count);
}

// Yields a path without scheme or host; downloadUrl() passes origin() separately. With base
// "/files", name "maps\a.dat" and version 3 the result is "/files/maps/a.dat/3.ver".
TWString ASHttp::makeUrl(const FileRef& ref) const
{
    return expandPattern(m_urlPattern, {{'b', m_basePath},
                                        {'f', replaceChar(ref.name, '\\', '/')},
                                        {'v', std::to_string(static_cast<std::uint32_t>(ref.version))}});
}

void ASHttp::preLoad(AssetGroup& group)
{
    if (!group.isRunning() || !localStore())
        return;
    // Counted, because the works hold it too: after an abort a work may still be ending its
    // transfer when this call has returned.
    const auto download = makeCounted<HttpGroupDownload>(CountedPointer<AssetGroup>::share(&group), localStore(),
                                                         CountedPointer<ASHttp>::share(this));
    const std::size_t remaining = download->run();
    TW_LOG(LogLevel::Debug, "Download", kHttpStoreClass, "preLoad", "Finished with " << remaining << " remaining.");
}

// ---------------------------------------------------------------------------------
// One pre-load

HttpGroupDownload::HttpGroupDownload(const CountedPointer<AssetGroup>& group,
                                     const CountedPointer<LocalStore>& localStore, const CountedPointer<ASHttp>& store)
    : m_group(group), m_localStore(localStore), m_store(store)
{
    m_group->addListener(httpInterruptName(), &m_interrupt);
}

HttpGroupDownload::~HttpGroupDownload()
{
    // An interrupt calls abort(), which needs the mutex and the maps, so the link is cut before
    // they are destroyed.
    m_interrupt.disconnectAll();
}

std::size_t HttpGroupDownload::run()
{
    // Held while the maps are filled and the works are queued, so a work that starts at once
    // blocks in next() until the set-up is complete. The wait below releases it.
    MutexLock lock(m_mutex);
    AssetGroup::FileList& files = m_group->files();
    for (auto it = files.begin(); it != files.end(); ++it) {
        // From here the size means bytes already present, and downloadUrl() uses it as the start
        // of the range. If 1200 bytes of a file are held, it asks from 1200 on; with 0 it asks for
        // the whole file.
        if (it->size != 0) {
            // Resumed from what the local store really holds.
            const CountedPointer<AssetFileHandle> handle = m_localStore->open(*it, StoreBackend::IncludePartial);
            it->size = handle ? static_cast<std::int32_t>(handle->bytesWritten()) : 0;
        }
        // The to-do map keeps an iterator for every entry, the pending map one version per name.
        // If the group lists versions 3 and 5 of a file, only 5 is fetched, and its success
        // settles both entries. The iterators must stay valid while other entries are erased from
        // the list.
        m_todo.emplace(it->name, it);
        const auto pending = m_pending.find(it->name);
        if (pending == m_pending.end())
            m_pending.emplace(it->name, *it);
        else if (static_cast<std::uint32_t>(pending->second.version) < static_cast<std::uint32_t>(it->version))
            pending->second = *it;
    }
    if (!m_todo.empty()) {
        // No more works than names, and at least one even if the setting is zero or negative: 5
        // names with a setting of 2 give 2 works, a single name gives 1.
        const std::size_t works = std::min<std::size_t>(m_pending.size(),
                                                        static_cast<std::size_t>(std::max(1, m_store->parallelRequests())));
        const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kHttpPolicy);
        const CountedPointer<HttpGroupDownload> self = CountedPointer<HttpGroupDownload>::share(this);
        // Each work holds a counted pointer to this download, so the download lives until the last
        // of them is gone.
        for (std::size_t i = 0; i < works; ++i)
            policy->queueWork(makeCounted<HttpDownloadWork>(self));
        // The interrupt wakes the wait; the timed wait covers a group stopped otherwise.
        while (!m_todo.empty() && m_group->isRunning())
            m_condition.waitFor(1, 0);
    }
    // Entries that failed or were never tried are still in the list and are counted here.
    return files.size();
}

// Taking the file out of the pending map under the mutex keeps two works from fetching the same
// name. Its to-do entries stay until workDone(), so run() goes on waiting for it. Files are handed
// out in the order of their names.
bool HttpGroupDownload::next(FileRef& file, TWString& urlPath)
{
    MutexLock lock(m_mutex);
    if (m_pending.empty())
        return false;
    file = m_pending.begin()->second;
    urlPath = m_store->makeUrl(file);
    m_pending.erase(m_pending.begin());
    return true;
}

void HttpGroupDownload::abort()
{
    MutexLock lock(m_mutex);
    // Emptying the to-do map lets run() return without waiting for transfers in progress. When one
    // of those reports later, workDone() finds no entries under its name and so leaves the group's
    // list alone.
    m_todo.clear();
    m_pending.clear();
    m_condition.broadcast();
}

void HttpGroupDownload::workDone(const FileRef& file, bool ok)
{
    MutexLock lock(m_mutex);
    // On success each entry of that name is reported to the local store with the version fetched,
    // then erased from the group. On failure the loop is skipped and the entries stay in the
    // group.
    const auto [first, last] = m_todo.equal_range(file.name);
    for (auto it = first; ok && it != last; ++it) {
        m_localStore->done(FileRef(file.name, file.version, file.size));
        m_group->files().erase(it->second);
    }
    // Done after a failure as well: the file is not tried again in this pre-load, and run() must
    // not wait for it any longer.
    m_todo.erase(file.name);
    if (ok)
        TW_LOG(LogLevel::Debug, "Download", kHttpStoreClass, "workDone",
               file.name << " " << file.version << " " << file.size);
    else
        TW_LOG(LogLevel::Debug, "Download", kHttpStoreClass, "workDone",
               file.name << " " << file.version << " failed to download");
    m_condition.broadcast();
}

// ---------------------------------------------------------------------------------
// The workers

HttpDownloadWork::HttpDownloadWork(const CountedPointer<HttpGroupDownload>& download)
    : Work(true, 0), m_download(download)
{
}

HttpDownloadWork::~HttpDownloadWork() = default;

// The group is asked once and the answer kept, so ending the series and the value returned agree
// with each other.
bool HttpDownloadWork::shouldRun()
{
    const bool groupRuns = m_download->groupRunning();
    if (!groupRuns)
        setRepeat(false);
    return Work::shouldRun() && groupRuns;
}

void HttpDownloadWork::run()
{
    // A file that fails does not end the loop, and the group's state is checked again before the
    // next one is taken.
    while (shouldRun()) {
        FileRef file;
        TWString urlPath;
        if (!m_download->next(file, urlPath)) {
            setRepeat(false);
            break;
        }
        try {
            // Connecting waits until there is a file to fetch, so a work that comes too late opens
            // no session. Later files reuse the session.
            if (!m_connected)
                connect();
            if (repeat())
                downloadUrl(file, urlPath);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Debug, "Download", kHttpWorkClass, "start", "Caught " << e << ", thread = " << threadText());
        } catch (const std::exception& e) {
            TW_LOG(LogLevel::Note, "Download", kHttpWorkClass, "start",
                   "Caught " << e.what() << ", thread = " << threadText());
        } catch (...) {
            TW_LOG(LogLevel::Error, "Download", kHttpWorkClass, "start",
                   "Caught unknown exception, thread = " << threadText());
        }
    }
}

void HttpDownloadWork::done()
{
    // Clearing the flag along with the session makes a later run() connect again instead of using
    // a null session.
    m_session.reset();
    m_connected = false;
}

void HttpDownloadWork::connect()
{
    Platform::HttpSettings settings;
    // Read when the session is made, so a change of the proxy settings reaches new sessions but
    // not one already open.
    const ProxySettings proxy = NetApp::proxySettings();
    if (proxy.manual) {
        settings.manualProxy = true;
        settings.proxyHost = proxy.host.std();
        settings.proxyPort = proxy.port;
        settings.proxyUser = proxy.userName.std();
        settings.proxyPassword = proxy.password.std();
    } else if (proxy.useSystemSettings) {
        // Shared by all works. exchange() returns the former value, so only the first caller logs,
        // even when several connect at once.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            TW_LOG(LogLevel::Info, "Download", kHttpWorkClass, "connect",
                   "The system's proxy settings are not read here: the HTTP store connects directly");
    }
    settings.caFile = NetApp::tunnelSettings().caFile.std();
    m_session = std::make_unique<Platform::HttpSession>(settings);
    m_connected = true;
}

bool HttpDownloadWork::downloadUrl(FileRef& file, const TWString& urlPath)
{
    // In a URL '#' starts the fragment, which is not sent to the server, so the name would be cut
    // off there. The file is asked for with '|' in its place.
    const TWString path = replaceChar(urlPath, '#', '|');
    HttpStoreReceiver receiver(*m_download, *this, file);
    std::string error;
    // Set by run() to the bytes already held; zero or less asks from the start.
    const auto from = static_cast<std::uint64_t>(file.size > 0 ? file.size : 0);
    const Platform::HttpResult result = m_session->get(m_download->store().origin().std(), path.std(), from,
                                                       m_download->group().validate(), receiver, error);
    bool ok = false;
    const long status = receiver.status();
    // A good status is not enough: the transfer must also have ended normally before the receiver
    // checks the byte count or stores the collected body.
    if ((status == 200 || status == 206) && result == Platform::HttpResult::Done)
        ok = receiver.finish();
    receiver.close();
    // Tested before the result, because the receiver itself refused this response. Only this file
    // is given up, and the work goes on with the next.
    if (receiver.createFailed()) {
        m_download->workDone(file, false);
        return false;
    }
    // A server that does not answer would fail the other files too, so the whole pre-load is
    // dropped and this work ends. As abort() has emptied the maps, the workDone() that follows
    // only logs and wakes the waiter.
    if (result == Platform::HttpResult::NoResponse) {
        TW_LOG(LogLevel::Warning, "Download", kHttpStoreClass, "downloadUrl",
               "No response for " << path << " from " << m_download->store().origin() << ": " << error);
        setRepeat(false);
        m_download->abort();
        m_download->workDone(file, false);
        return false;
    }
    // These answers concern one file only: they are logged, ok is still false, and the session
    // stays in use for the next file.
    if (status == 400) {
        TW_LOG(LogLevel::Warning, "Download", kHttpStoreClass, "downloadUrl",
               "Bad Request, HTTP STATUS = " << status << ", for " << urlPath << ", converted to "
                                             << m_session->lastUrl());
    } else if (status == 404) {
        TW_LOG(LogLevel::Note, "Download", kHttpStoreClass, "downloadUrl",
               "Not Found, HTTP STATUS = " << status << ", for " << urlPath);
    } else if (status != 200 && status != 206) {
        TW_LOG(LogLevel::Note, "Download", kHttpStoreClass, "downloadUrl",
               "HTTP STATUS = " << status << ", for " << urlPath);
    }
    if (!ok && result == Platform::HttpResult::Broken)
        TW_LOG(LogLevel::Info, "Download", kHttpStoreClass, "downloadUrl", urlPath << ": " << error);
    // Must come after the receiver has closed the file, and passes on the size the receiver put
    // into the record.
    m_download->workDone(file, ok);
    return ok;
}

} // namespace TW
