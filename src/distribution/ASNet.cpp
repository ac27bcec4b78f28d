/*
 * Brings a group's missing files from a download server into the local store, and queries or
 * publishes files on that server. preLoad takes the push path, where the server's pages arrive at
 * a StorePush, or the pull path, where a DownloadClient asks for one page after another. Both
 * paths feed an ASProxyStoreHelper, which writes the data and takes finished files off the group's
 * list. A server is chosen in a fixed order: the endpoint given, then the server found by name,
 * then the service name.
 */
#include "distribution/ASNet.h"

#include "distribution/Download.h"

#include "assets/AssetGroup.h"
#include "distribution/ASProxyStoreHelper.h"
#include "distribution/DownloadClient.h"
#include "distribution/PushDownload.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "net/NameService.h"
#include "net/NetApp.h"

#include <atomic>

namespace TW {

namespace {

const char* const kNetClass = "ASNet";
// Page size for the clients that stat, publish or ask for the increment; pull uses m_maxDataSize
// instead.
constexpr std::int32_t kNetClientPage = 4096;
// The one IException code that preLoad passes on to its caller.
constexpr int kVersionMismatchCode = 0x1402;

// Shared by all ASNet objects; atomic so that it may be switched while a preLoad on another thread
// reads it.
std::atomic<bool> g_reportVersionMismatch{false};

// Hands every pushed page to the helper; the group's "interrupt" aborts it.
class StorePush : public PushDownload {
public:
    StorePush(std::int32_t timeout, ASProxyStoreHelper& helper) : PushDownload(timeout), m_helper(helper) {}
    // Detaches the listener while the transfer is still whole, before its members and base are
    // destroyed.
    ~StorePush() override { m_interrupt.disconnectAll(); }
    void consume(const FileDataList& page) override { m_helper.storeData(page); }
    void onInterrupt(const Notification&) { abort(); }
    ANotifyMethod& interruptListener() { return m_interrupt; }

private:
    // Not owned: the helper must outlive the transfer, so push declares it first.
    ASProxyStoreHelper& m_helper;
    INotifyViaMember<StorePush> m_interrupt{this, &StorePush::onInterrupt};
};

NameAtom interruptName()
{
    static const NameAtom name = atom("interrupt");
    return name;
}

// Writes out only on success. An IException from the name service counts as not found, so a lookup
// that throws logs its own line and then the warning.
bool findServer(const TWString& serverName, Endpoint& out)
{
    TWString host;
    std::uint16_t port = 0;
    const auto names = NetApp::getNameService();
    try {
        if (names && names->locateServer(serverName, host, port)) {
            out = Endpoint(host, port);
            return true;
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Download", kNetClass, "preLoad", "Caught " << e);
    }
    TW_LOG(LogLevel::Warning, "Download", kNetClass, "preLoad", "Unable to locate " << serverName);
    return false;
}

} // namespace

bool reportVersionMismatch()
{
    return g_reportVersionMismatch.load();
}

// Returns the former setting, swapped in one atomic step, so a caller can put it back.
bool setReportVersionMismatch(bool on)
{
    return g_reportVersionMismatch.exchange(on);
}

ASNet::ASNet(const CountedPointer<LocalStore>& localStore, const TWString& serviceName)
    : RemoteStoreBase(localStore), m_serviceName(serviceName)
{
    if (!localStore || !localStore->isWriteable())
        TW_LOG(LogLevel::Error, "Download", kNetClass, "ASNet", "localStore not writable for ASNet " << serviceName);
}

bool ASNet::enabled()
{
    return NetApp::isOnline() && localStore() && localStore()->isWriteable();
}

bool ASNet::locate(DownloadClient& client, const Endpoint& endpoint)
{
    if (!endpoint.isEmpty())
        return client.setEndpoint(endpoint);
    if (!m_serverName.empty()) {
        Endpoint found;
        // The client is left untouched when the lookup fails; a refusal by setEndpoint also gives
        // false.
        return findServer(m_serverName, found) && client.setEndpoint(found);
    }
    // Reached by service name through the connection manager.
    return true;
}

// Returns copies, because the helper erases and rewrites the group's own entries while the
// transfer runs.
std::vector<FileRef> ASNet::requestList(const AssetGroup& group) const
{
    // No more names than a request may carry: the group asks again for the rest.
    const auto& files = group.files();
    const std::size_t count = Download_i::namesPerRequest(files.begin(), files.end());
    return std::vector<FileRef>(files.begin(), std::next(files.begin(), static_cast<std::ptrdiff_t>(count)));
}

void ASNet::preLoad(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share)
{
    if (!group.isRunning())
        return;
    try {
        if (m_enablePush)
            push(group, endpoint, share);
        else
            pull(group, endpoint, share);
    } catch (const IException& e) {
        // Other failures end here with a log line; the files not yet finished stay in the group's
        // list.
        if (e.code() != kVersionMismatchCode) {
            TW_LOG(LogLevel::Info, "Download", kNetClass, "preLoad", "Caught " << e);
            return;
        }
        const std::int32_t priority = group.priority();
        if (reportVersionMismatch()) {
            TW_LOG(LogLevel::Note, "Download", kNetClass, "preLoad", "Caught " << e << ", at priority " << priority);
            VDictionary value;
            value["message"] = e.message();
            value["priority"] = priority;
            postThreadMessage("Runtime", "VersionMismatch", IVariant(value));
        } else {
            TW_LOG(LogLevel::Warning, "Download", kNetClass, "preLoad",
                   "Caught " << e << ", and propagating it to the caller!");
        }
        // Reached from both branches: posting the message does not replace the exception, which
        // goes on with its original type and code.
        throw;
    }
}

void ASNet::push(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share)
{
    ASProxyStoreHelper helper(localStore(), group);
    StorePush transfer(m_pushTimeout, helper);
    bool connected = false;
    if (!endpoint.isEmpty()) {
        connected = transfer.connectToEndpoint(endpoint);
    } else if (!m_serverName.empty()) {
        Endpoint found;
        // An unknown server name ends the push quietly, whereas a failed connection throws below;
        // preLoad then logs that one, as 3079 is not the mismatch code.
        if (!findServer(m_serverName, found))
            return;
        connected = transfer.connectToEndpoint(found);
    } else {
        connected = transfer.connectToService(m_serviceName);
    }
    if (!connected)
        throw IException(3079, "Unable to connect to the download service " + m_serviceName);
    group.addListener(interruptName(), &transfer.interruptListener());
    // Takes the listener off on each way out, including the early return and an exception from
    // pushDownload. It is declared after transfer, so it runs while the listener still exists.
    struct Unlisten {
        AssetGroup& group;
        ANotifyMethod& listener;
        ~Unlisten() { group.removeListener(interruptName(), &listener); }
    } unlisten{group, transfer.interruptListener()};
    // An interrupt that came before the listener did.
    if (!group.isRunning())
        return;
    transfer.pushDownload(requestList(group), m_maxDataSize, m_storeName, share, group.validate(), runtimeVersion());
}

void ASNet::pull(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share)
{
    DownloadClient client(m_serviceName, m_maxDataSize);
    if (!locate(client, endpoint))
        return;
    // A partly present file resumes from what the local store really holds.
    for (FileRef& entry : group.files()) {
        // Zero already means that nothing is present, so the store need not be opened.
        if (entry.size == 0)
            continue;
        const CountedPointer<AssetFileHandle> handle =
            localStore() ? localStore()->open(entry, StoreBackend::IncludePartial) : nullptr;
        // Must be settled before requestList copies the entries. An entry saying 8192 whose local
        // file holds 4096 bytes is requested with 4096; one that cannot be opened is requested
        // with 0.
        entry.size = handle ? static_cast<std::int32_t>(handle->bytesWritten()) : 0;
    }
    ASProxyStoreHelper helper(localStore(), group);
    FileDataList page;
    std::uint32_t token =
        client.prepare(requestList(group), m_storeName, share, group.validate(), runtimeVersion(), page);
    for (;;) {
        // Stored before the token is looked at, because the last page comes together with a zero
        // token.
        helper.storeData(page);
        if (token == 0)
            break;
        // Checked only after storing, so a page already received is kept even when the group has
        // stopped. The token is not zero here, so there is still a transfer to cancel.
        if (!group.isRunning()) {
            client.cancel(token);
            break;
        }
        page.clear();
        // A refusal does not leave the loop at once: the next turn stores whatever the page holds,
        // then ends on the zero token.
        if (!client.getNext(token, page))
            token = 0;
    }
}

bool ASNet::statFiles(FileRefList& files, const Endpoint& endpoint)
{
    DownloadClient client(m_serviceName, kNetClientPage);
    if (!locate(client, endpoint))
        return false;
    if (Download_i::namesPerRequest(files.begin(), files.end()) == files.size())
        return client.dir(files, m_storeName);
    // In requests of the names one may carry.
    bool all = true;
    // With 250 names and room for 100 in a request, from moves to 100, 200 and 250. The step is
    // the number of entries copied back, so each part must be non-empty and keep its length
    // through dir.
    for (auto from = files.begin(); from != files.end();) {
        const auto to = std::next(from, static_cast<std::ptrdiff_t>(Download_i::namesPerRequest(from, files.end())));
        std::vector<FileRef> part(from, to);
        // dir stands before the && so that a failed part does not keep the later ones from being
        // asked.
        all = client.dir(part, m_storeName) && all;
        from = std::copy(part.begin(), part.end(), from);
    }
    return all;
}

// Asks for a single file through the list form, at m_serverEP. An IException gives false and
// leaves the file as it was.
bool ASNet::stat(FileRef& file)
{
    FileRefList one{file};
    bool found = false;
    try {
        found = statFiles(one);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Download", kNetClass, "stat", "Caught " << e);
        return false;
    }
    if (one.size() != 1)
        return false;
    // Copied back even when found is false, so the caller's entry may change in that case too.
    file = one.front();
    return found;
}

bool ASNet::publishFiles(const PublishList& records)
{
    FileDataList list;
    list.reserve(records.size());
    for (const PublishRecord& record : records) {
        FileData d;
        d.name = record.file.name;
        d.revision = record.file.version;
        d.size = record.file.size;
        d.offset = static_cast<std::int32_t>(record.offset);
        const auto* bytes = static_cast<const std::uint8_t*>(record.data);
        // A record without data is still sent, with its name, version and size but no bytes.
        if (bytes)
            d.data.assign(bytes, bytes + record.length);
        list.push_back(std::move(d));
    }
    DownloadClient client(m_serviceName, kNetClientPage);
    if (!locate(client, m_serverEP))
        return false;
    return client.publish(list);
}

bool ASNet::publish(const PublishRecord& record)
{
    return publishFiles(PublishList{record});
}

std::int32_t ASNet::publishingIncrement()
{
    // Zero stands for not yet known. The server's answer is kept in the base, so later calls need
    // no connection unless it is still zero.
    if (StoreBackend::publishingIncrement() == 0) {
        DownloadClient client(m_serviceName, kNetClientPage);
        if (locate(client, m_serverEP))
            StoreBackend::publishingIncrement(client.publishingIncrement());
    }
    return StoreBackend::publishingIncrement();
}

} // namespace TW
