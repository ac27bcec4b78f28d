#pragma once
// The store that fetches files from a plain web server: each version of a file is one
// URL under a base URL ("%b/%f/%v.ver"), fetched with GET into the local store.
// Several files of a group are fetched at once by HttpDownloadWork items on the
// thread policy "ASHttp"; a partly present file resumes with a Range request.
#include "assets/AssetGroup.h"
#include "assets/RemoteStoreBase.h"
#include "foundation/Condition.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <cstdint>
#include <map>
#include <memory>

namespace TW {

namespace Platform {
class HttpSession;
}

class ASHttp : public RemoteStoreBase {
public:
    ASHttp(const CountedPointer<LocalStore>& localStore, const TWString& url);

    // Splits the URL into host, port, scheme and path (escapes decoded); an URL that
    // cannot be read leaves the fields as they were.
    void setUrl(const TWString& url);
    // Also sizes the policy "ASHttp" when it exists.
    void setParallelRequests(std::int32_t count);
    std::int32_t parallelRequests() const { return m_parallelRequests; }

    bool enabled() override { return true; }
    // Fetches the group's files in parallel and returns when none is left to try,
    // at once when the group is interrupted.
    void preLoad(AssetGroup& group) override;
    [[nodiscard]] bool publish(const PublishRecord&) override { return false; }

    // The path of the file's version under the base path.
    TWString makeUrl(const FileRef& ref) const;

    const TWString& url() const { return m_url; }
    const TWString& host() const { return m_host; }
    const TWString& path() const { return m_path; }
    std::uint16_t port() const { return m_port; }
    bool secure() const { return m_secure != 0; }
    // scheme://host:port, where the paths are asked.
    TWString origin() const;

private:
    TWString m_urlPattern = "%b/%f/%v.ver";
    TWString m_url;
    TWString m_host;
    TWString m_path;
    TWString m_basePath;
    TWString m_scheme = "http";
    std::int32_t m_parallelRequests = 2;
    std::uint16_t m_port = 80;
    std::int32_t m_secure = 0;
};

// One pre-load of the HTTP store: the files still to do, the one version of each name
// to fetch next, and the wait of the pre-load for the works.
class HttpGroupDownload : public CountedBody {
public:
    HttpGroupDownload(const CountedPointer<AssetGroup>& group, const CountedPointer<LocalStore>& localStore,
                      const CountedPointer<ASHttp>& store);
    ~HttpGroupDownload() override;

    // Posts the works and waits for them; the number of files the group still lists.
    std::size_t run();
    // The next file to fetch and its path; false when none is left.
    bool next(FileRef& file, TWString& urlPath);
    // Drops what is left and wakes the pre-load (interrupt, server unreachable).
    void abort();
    // A file ended: when ok, its entries leave the group.
    void workDone(const FileRef& file, bool ok);
    bool groupRunning() const { return m_group->isRunning(); }

    AssetGroup& group() const { return *m_group; }
    LocalStore& localStore() const { return *m_localStore; }
    const ASHttp& store() const { return *m_store; }

private:
    void onInterrupt(const Notification&) { abort(); }

    mutable Mutex m_mutex;
    Condition m_condition{m_mutex};
    CountedPointer<AssetGroup> m_group;
    CountedPointer<LocalStore> m_localStore;
    CountedPointer<ASHttp> m_store;
    std::multimap<TWString, AssetGroup::FileList::iterator> m_todo;
    std::map<TWString, FileRef> m_pending;
    INotifyViaMember<HttpGroupDownload> m_interrupt{this, &HttpGroupDownload::onInterrupt};
};

// A worker of one pre-load: takes file after file and fetches it over its own session
// (its connections kept for the files that follow).
class HttpDownloadWork : public Work {
public:
    explicit HttpDownloadWork(const CountedPointer<HttpGroupDownload>& download);
    ~HttpDownloadWork() override;

    // The loop over the files; ends the work's series when none is left.
    void run() override;
    // False once the group stops (and the series ends).
    bool shouldRun() override;
    // Closes the session.
    void done() override;

    virtual void connect();
    virtual bool downloadUrl(FileRef& file, const TWString& urlPath);

private:
    CountedPointer<HttpGroupDownload> m_download;
    std::unique_ptr<Platform::HttpSession> m_session;
    bool m_connected = false;
};

} // namespace TW
