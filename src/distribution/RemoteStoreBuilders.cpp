/*
 * Builds store backends from configuration for the types net, replica, http and peer, and keeps
 * those builders registered while a RemoteStoreBuilders object lives. The net, http and peer
 * builders first resolve the local store they are built on, while replica resolves a file-system
 * store; without it they return null. Most settings come from the section named after the store,
 * with a fallback for a missing key, so the same builder yields differently configured stores
 * under different names.
 */
#include "distribution/RemoteStoreBuilders.h"

#include "assets/AssetStore.h"
#include "assets/LocalStoreBuilders.h"
#include "distribution/ASFSReplica.h"
#include "distribution/ASHttp.h"
#include "distribution/ASNet.h"
#include "distribution/ASPeer.h"
#include "distribution/Download.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "net/NetApp.h"

namespace TW {

const char* const kDefaultHttpStoreBaseURL = "https://download.tarnwick.com";

namespace {

TWString remoteText(AConfigFile& config, const TWString& section, const char* key, const TWString& fallback)
{
    return config.getValue(section, key, IVariant(fallback)).toString();
}

// The local store named by "localStore" ("updatefs" for the update stores), when it is one.
CountedPointer<LocalStore> receivingStore(const TWString& name, AConfigFile& config)
{
    // Without a resolver the result is null and nothing is logged here, unlike a name that
    // resolves to something other than a local store.
    const StoreResolver resolve = storeResolver();
    if (!resolve)
        return nullptr;
    const bool update = name == "updatenet" || name == "updatepeer";
    const TWString localName = remoteText(config, name, "localStore", update ? "updatefs" : "localStore");
    const CountedPointer<StoreBackend> local = resolve(localName, &config);
    // The cast is tried only on a backend that reports itself local, and both tests must pass; a
    // null backend takes the same error path.
    auto* localStore = local && local->isLocalStore() ? dynamic_cast<LocalStore*>(local.get()) : nullptr;
    if (!localStore) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "createStore",
               "Store " << name << " needs the local store " << localName);
        return nullptr;
    }
    return CountedPointer<LocalStore>::share(localStore);
}

void readRuntimeKeys(RemoteStoreBase& store, const TWString& name, AConfigFile& config)
{
    // The two update stores keep the runtime settings they were constructed with, and these keys
    // are not read for them.
    if (name == "updatenet" || name == "updatepeer")
        return;
    store.setRuntimeVersion(config.getValue(name, "runtimeVersion", AssetStore::defaultRuntimeVersion()).toInt());
    store.setAllowRuntimeVersionChange(config.getValue(name, "allowRuntimeVersionChange", true).toBool());
}

CountedPointer<StoreBackend> buildNet(const TWString& name, AConfigFile& config)
{
    const CountedPointer<LocalStore> local = receivingStore(name, config);
    if (!local)
        return nullptr;
    auto net = makeCounted<ASNet>(local, remoteText(config, name, "serviceName", "Download"));
    net->setMaxDataSize(config.getValue(name, "maxDataSize", 64000).toInt());
    net->setEnablePush(config.getValue(name, "enablePush", false).toBool());
    net->setPushTimeout(config.getValue(name, "pushTimeout", 15).toInt());
    net->setServerName(remoteText(config, name, "serverName", ""));
    Endpoint server;
    // Text that does not parse, the empty default included, is replaced by a fresh Endpoint, so
    // nothing a failed parse may have written is used.
    if (!Endpoint::fromText(remoteText(config, name, "serverEP", "").view(), server))
        server = Endpoint();
    net->setServerEP(server);
    readRuntimeKeys(*net, name, config);
    return net;
}

CountedPointer<StoreBackend> buildReplica(const TWString& name, AConfigFile& config)
{
    const StoreResolver resolve = storeResolver();
    if (!resolve)
        return nullptr;
    const TWString fileStoreName = remoteText(config, name, "fileStore", "fs");
    const CountedPointer<StoreBackend> inner = resolve(fileStoreName, &config);
    // The replica works on an ASFileSystem directly, so any other kind of backend under this name
    // is refused.
    auto* fileStore = inner && inner->isFileStore() ? dynamic_cast<ASFileSystem*>(inner.get()) : nullptr;
    if (!fileStore) {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "createStore",
               "Replica store " << name << " needs the file-system store " << fileStoreName);
        return nullptr;
    }
    auto replica = makeCounted<ASFSReplica>(CountedPointer<ASFileSystem>::share(fileStore));
    replica->setReplicaPattern(remoteText(config, name, "replicaPath", "%b/%f;%v"));
    // The base defaults to the store's own name, which gives two replica stores different bases
    // unless they are configured alike.
    replica->setReplicaBase(remoteText(config, name, "replicaBase", name));
    const TWString type = remoteText(config, name, "replicaType", "");
    // Only "soft" and "symbolic", in any case, select symbolic links; an empty or misspelt type
    // silently gives hard links.
    const bool symbolic = type.equalsNoCase("soft") || type.equalsNoCase("symbolic");
    replica->setLinkType(symbolic ? ASFSReplica::SymbolicLinks : ASFSReplica::HardLinks);
    return replica;
}

// The deployment's download server, under the name server's first label.
TWString defaultHttpUrl(AConfigFile& config)
{
    const TWString base = config.getValue("AppConfig", "HttpStoreBaseURL", kDefaultHttpStoreBaseURL, true).toString();
    Endpoint nameServer;
    NetApp::getNameServerEndpoint(nameServer);
    const TWString& host = nameServer.host();
    // Only the part of the host before its first dot is used: a name server at alpha.beta gives
    // the base URL followed by "/alpha".
    return base + "/" + host.substr(0, host.find('.'));
}

CountedPointer<StoreBackend> buildHttp(const TWString& name, AConfigFile& config)
{
    const CountedPointer<LocalStore> local = receivingStore(name, config);
    if (!local)
        return nullptr;
    // An explicit url is used as it stands; the name server is consulted only when it is empty or
    // missing.
    TWString url = remoteText(config, name, "url", "");
    if (url.empty())
        url = defaultHttpUrl(config);
    auto http = makeCounted<ASHttp>(local, url);
    const std::int32_t parallel = config.getValue(name, "parallelRequests", 0).toInt();
    // Zero, the default, and negative numbers leave the store's own number of parallel requests in
    // place.
    if (parallel > 0)
        http->setParallelRequests(parallel);
    readRuntimeKeys(*http, name, config);
    return http;
}

// "peer": the members of a local peer group. The group "default" is refused.
CountedPointer<StoreBackend> buildPeer(const TWString& name, AConfigFile& config)
{
    TWString configured;
    LocalPeerGroup::getConfiguredGroupName(configured, config, "demo");
    // The group name looked up above is only a fallback: a groupKey in the store's own section
    // wins.
    const TWString groupKey = remoteText(config, name, "groupKey", configured);
    if (groupKey == "default") {
        TW_LOG(LogLevel::Error, "Download", "AssetStore", "createStore", groupKey << " is not a legal group name");
        return nullptr;
    }
    const CountedPointer<LocalStore> local = receivingStore(name, config);
    if (!local)
        return nullptr;
    // Without a peerKey setting, a store "peer" in group g1 gets the key g1, whereas "updatepeer"
    // uses its own name and so stays apart from the group's ordinary stores.
    const TWString peerKey = remoteText(config, name, "peerKey", name == "updatepeer" ? TWString(name) : groupKey);
    // What the members may ask of the download service the peer store serves them with.
    Download_i::readSettings(config, "AppConfig");
    auto peer = makeCounted<ASPeer>(local, groupKey, peerKey);
    const bool push = config.getValue(name, "enablePush", false).toBool();
    peer->net().setEnablePush(push);
    // The default page size depends on push: 16384 with it, 64000 without. A configured
    // maxDataSize overrides either.
    peer->net().setMaxDataSize(config.getValue(name, "maxDataSize", push ? 16384 : 64000).toInt());
    peer->net().setPushTimeout(config.getValue(name, "pushTimeout", 15).toInt());
    peer->setWaitOnPeer(config.getValue(name, "waitOnPeer", true).toBool());
    // Members asking for the peer key are served from these stores.
    const TWString localName = remoteText(config, name, "localStore", name == "updatepeer" ? "updatefs" : "localStore");
    AssetStore::registerPath(peer->peerKey(), remoteText(config, name, "assetSearchPath", localName), &config);
    readRuntimeKeys(*peer, name, config);
    return peer;
}

} // namespace

RemoteStoreBuilders::RemoteStoreBuilders()
{
    const std::pair<const char*, StoreBuilder> builders[] = {
        {"net", &buildNet}, {"replica", &buildReplica}, {"http", &buildHttp}, {"peer", &buildPeer}};
    for (const auto& [type, builder] : builders) {
        // The lambda captures its own copy of the name, so it does not depend on the loop
        // variables after this iteration.
        const TWString name(type);
        m_installed.push_back(std::make_unique<ScopedInstall<StoreBuilder>>(
            [name](StoreBuilder b) { return registerStoreBuilder(name, b); }, builder));
    }
}

// The explicit loop fixes the order of removal, since std::vector does not promise in which order
// it destroys its elements.
RemoteStoreBuilders::~RemoteStoreBuilders()
{
    // Last in, first out.
    while (!m_installed.empty())
        m_installed.pop_back();
}

} // namespace TW
