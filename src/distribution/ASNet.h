#pragma once
// The store through which files come from a server of the download service: it holds
// no file itself; its pre-load asks the server for every file the group still lacks
// and writes the pages into its local store. Pull transfers go page by page on a
// token (cancelled when the group stops), push transfers take the pages the server
// sends (aborted on the group's "interrupt").
#include "assets/RemoteStoreBase.h"
#include "foundation/TWString.h"
#include "wire/Endpoint.h"

#include <cstdint>
#include <vector>

namespace TW {

class DownloadClient;

// Whether a server's runtime-version refusal is posted as ("Runtime",
// "VersionMismatch"); off until network start-up turns it on.
bool reportVersionMismatch();
bool setReportVersionMismatch(bool on);

class ASNet : public RemoteStoreBase {
public:
    // Logs when the local store cannot be written; the store is made all the same.
    ASNet(const CountedPointer<LocalStore>& localStore, const TWString& serviceName);

    // Online, with a local store that can be written.
    bool enabled() override;
    void preLoad(AssetGroup& group) override { preLoad(group, m_serverEP, 1); }
    bool statFiles(FileRefList& files) override { return statFiles(files, m_serverEP); }
    bool stat(FileRef& file) override;
    [[nodiscard]] bool publishFiles(const PublishList& records) override;
    [[nodiscard]] bool publish(const PublishRecord& record) override;
    void publishingIncrement(std::int32_t increment) override { StoreBackend::publishingIncrement(increment); }
    std::int32_t publishingIncrement() override;

    virtual void preLoad(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share);
    virtual bool statFiles(FileRefList& files, const Endpoint& endpoint);

    void setMaxDataSize(std::int32_t size) { m_maxDataSize = size; }
    std::int32_t maxDataSize() const { return m_maxDataSize; }
    void setEnablePush(bool on) { m_enablePush = on; }
    bool enablePush() const { return m_enablePush; }
    void setPushTimeout(std::int32_t seconds) { m_pushTimeout = seconds; }
    std::int32_t pushTimeout() const { return m_pushTimeout; }
    const TWString& serviceName() const { return m_serviceName; }
    void setServerName(const TWString& name) { m_serverName = name; }
    const TWString& serverName() const { return m_serverName; }
    void setStoreName(const TWString& name) { m_storeName = name; }
    const TWString& storeName() const { return m_storeName; }
    void setServerEP(const Endpoint& endpoint) { m_serverEP = endpoint; }
    const Endpoint& serverEP() const { return m_serverEP; }

private:
    // Points the client at the endpoint, else at the server found by name, else
    // leaves it to reach the service by name; false when the name is not found.
    bool locate(DownloadClient& client, const Endpoint& endpoint);
    void pull(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share);
    void push(AssetGroup& group, const Endpoint& endpoint, std::uint32_t share);
    std::vector<FileRef> requestList(const AssetGroup& group) const;

    std::int32_t m_maxDataSize = 4096;
    bool m_enablePush = true;
    std::int32_t m_pushTimeout = 15;
    TWString m_serviceName;
    TWString m_serverName;
    TWString m_storeName;
    Endpoint m_serverEP;
};

} // namespace TW
