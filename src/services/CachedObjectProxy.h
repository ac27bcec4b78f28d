#pragma once
// The cached-object store: for each object type ("AGData", "ConfigData", ...) and user
// number one dictionary of named values that lives on the service
// "CachedObjectProxy". Every object has an enciphered local copy (plain files below
// B/cco or rows of B/cachedobject.db, B the administration client's cache folder);
// each local write is counted and journalled to B/cco/cop.log, and the upload loop
// merges the journalled objects with the service on the "singleton" thread policy.
// Objects are also reloaded from the service with a CRC check, and newer copies are
// exchanged with the other clients of the local peer group.
//
// One recursive lock (lock()) guards the process-wide state, every back-end call and
// the journal; a proxy itself is used by one thread at a time. Status events are
// posted as thread messages ("Super", "ccoStatus", {type, iuserOid, status}).
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/Storage.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "net/IClient.h"
#include "services/CachedObjectPeers.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace TW {

class AConfigFile;
class ACachedObjectProxy;

// (generation, ccoVersion, changes) of a is smaller than that of b; who takes no part.
bool isOlder(const CachedObjectVersion& a, const CachedObjectVersion& b);
// "generation.ccoVersion.changes"
TWString versionText(const CachedObjectVersion& v);

// The CRC-32 over the stored form of the entries (name, value) in key order.
std::uint32_t cachedObjectCrc(const VDictionary& data);

// A plain name: not empty, no '/', '\' or NUL, not "." or "..".
bool isPlainObjectType(const TWString& type);

// One record of the change journal.
struct CachedObjectJournalRecord {
    std::uint8_t flag = 0; // 0 merge with the service, 1 drop earlier records of the object
    TWString type;
    std::uint32_t who = 0;
    NumberedName owner;
};
Storage& operator<<(Storage& s, const CachedObjectJournalRecord& r);
// Refuses a type that is not a plain name (IException 3).
Storage& operator>>(Storage& s, CachedObjectJournalRecord& r);

// The local copies: files or SQLite rows. Called only under the store's lock.
class CachedObjectBackend : public CountedBody {
public:
    virtual void initialize() = 0;
    // The stored blob of the proxy's object; false when there is none.
    virtual bool readBlob(const TWString& type, std::uint32_t who, std::string& out) = 0;
    virtual void writeBlob(const TWString& type, std::uint32_t who, const std::string& blob) = 0;
    virtual void removeBlob(const TWString& type, std::uint32_t who) = 0;
    // Loads the stored copy when it is newer than key (true); see ACachedObjectProxy.
    bool readData(ACachedObjectProxy& proxy, CachedObjectVersion& key);
    bool writeData(ACachedObjectProxy& proxy);
};

// The object blob: the plain header, then data and changedKeys enciphered.
std::string writeCachedObjectBlob(const CachedObjectVersion& key, const VDictionary& data,
                                  const std::set<TWString>& changedKeys);
// The header alone (throws IException when short).
CachedObjectVersion readCachedObjectHeader(const std::string& blob);
// The body; throws when it does not decipher or read.
void readCachedObjectBody(const std::string& blob, VDictionary& data, std::set<TWString>& changedKeys);

class ACachedObjectProxy : public IClient {
public:
    static constexpr std::int32_t NotOnServer = 2059;
    static constexpr std::int32_t Stale = 2054;
    static constexpr std::uint32_t LayoutVersion = 6;
    static constexpr std::uint32_t RetrySeconds = 300;
    // Used when [AppConfig] CachedObjectPassPhrase is empty or missing.
    static constexpr const char* kDefaultPassPhrase = "Tarnwick cached objects, local copy";

    // Refuses a type that is not a plain name (IException 3).
    ACachedObjectProxy(const NumberedName& owner, const TWString& type, const TWString& serviceName);
    ~ACachedObjectProxy() override;

    // The name of the thread policy of the uploads.
    virtual TWString uploadPolicy() const { return "singleton"; }

    CountedPointer<VDictionary> getData(std::uint32_t who, bool noSync);
    void setData(std::uint32_t who, const TWString& name, const IVariant& value);
    bool persist();
    void persistAndUpload(bool now);
    bool readData(CachedObjectVersion& key);
    bool writeData();

    // --- Synchronisation with the service and the peers ---
    bool loadObject(std::uint32_t who, bool incremental);
    bool mergeObject(std::uint32_t who);
    bool saveObject(std::uint32_t who);
    void sync(std::uint32_t who);
    void syncCacheFromGroup();
    void notifyPeers();
    void postStatus(std::uint32_t who, int status);
    static bool onPeerDispatchCallback(Request& request);

    // --- The store ---
    // config may be null: every default.
    static void initialize(AConfigFile* config);
    static void deinitialize();
    static bool isInitialized();
    static void startSharing();
    static void startUpload(bool now);
    static void lazyWrite();
    static void cancelRetry();
    static bool retryPending();
    static Mutex& lock();
    static TWString baseFolder();
    static TWString journalPath();
    static TWString workPath();
    // "%s/cco/%s/%08x.bin"
    static TWString objectFile(const TWString& type, std::uint32_t who);
    static std::string passPhrase();

    // Makes the peer group sharing joins (default: the local peer group of that name).
    using PeersFactory = std::function<std::shared_ptr<ICachedObjectPeers>(const TWString& groupName)>;
    static PeersFactory setPeersFactory(PeersFactory factory);

    // --- Fields ---
    const CachedObjectVersion& key() const { return m_key; }
    CachedObjectVersion& key() { return m_key; }
    const CountedPointer<VDictionary>& data() const { return m_data; }
    std::set<TWString>& changedKeys() { return m_changedKeys; }
    bool dirty() const { return m_dirty; }
    bool needsLoad() const { return m_needsLoad; }
    void setNeedsLoad(bool on) { m_needsLoad = on; }
    void setDirty(bool on) { m_dirty = on; }
    const NumberedName& owner() const { return m_owner; }
    const TWString& type() const { return m_type; }

private:
    void resetKey(std::uint32_t who);
    std::unique_ptr<Request> newRequest(const char* command);

    CachedObjectVersion m_key;
    CountedPointer<VDictionary> m_data;
    std::set<TWString> m_changedKeys;
    bool m_dirty = false;
    NumberedName m_owner;
    bool m_needsLoad = false;
    TWString m_type;
};

class CachedObjectProxy : public ACachedObjectProxy {
public:
    CachedObjectProxy(const NumberedName& owner, const TWString& type,
                      const TWString& serviceName = "CachedObjectProxy")
        : ACachedObjectProxy(owner, type, serviceName)
    {
    }
    ~CachedObjectProxy() override;
};

} // namespace TW
