/*
 * Keeps per-user dictionaries in an enciphered local store and reconciles them with a service and
 * with peers on the local network. An edit marks the proxy dirty; persisting raises its change
 * count, writes the object through the chosen back-end and appends a journal record, which the
 * upload loop later turns into a merge request. Versions settle which of two copies wins, while a
 * CRC over the whole dictionary confirms agreement with the service. Process-wide state sits
 * behind one lock that is taken again by nested calls. The store must be initialized first; a
 * proxy built earlier does so itself with defaults.
 */
#include "services/CachedObjectProxy.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/CRCStorage.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/MNotificationSender.h"
#include "foundation/MemStorage.h"
#include "foundation/NameAtom.h"
#include "foundation/SQLiteTable.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/XStorage.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "services/IAdmin.h"
#include "wire/Request.h"

// Must come before md5.h, since Crypto++ offers MD5 under the name CryptoPP::Weak when this is
// defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/cryptlib.h>
#include <cryptopp/md5.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace TW {

namespace fs = std::filesystem;

namespace {

void onNetworkStatusChange(const Notification&);

// One instance serves the whole process. The shared fields are guarded by lock; persist() holds it
// while writeData() takes it again, so the code relies on a mutex that its owner may re-enter.
// lazyWrite() takes uploading first and lock inside it, and that order has to be kept to rule out
// a deadlock.
struct CachedObjectState {
    Mutex lock;
    CountedPointer<CachedObjectBackend> backend;
    TWString base;
    TWString journal;
    TWString work;
    std::string passPhrase;
    // Raw pointers, added by the proxy's constructor and erased by its destructor, both under
    // lock. writeData() walks them to mark other proxies of the same object as outdated.
    std::set<ACachedObjectProxy*> live;
    // Set while a failed upload waits for its next attempt; retryPending() tests just this
    // pointer.
    std::unique_ptr<TWTimer> retry;
    std::shared_ptr<ICachedObjectPeers> peers;
    ACachedObjectProxy::PeersFactory peersFactory;
    NotifyViaFunction listener{&onNetworkStatusChange};
    bool listening = false;
    // Types whose folder readBlob() has already tried to create. initialize() clears the set,
    // because the base folder may have changed.
    std::set<TWString> seenTypes;
    // One upload loop at a time, whichever thread starts it.
    std::mutex uploading;
};

CachedObjectState& ccoState()
{
    // Built on first use, which the language makes thread-safe, so callers need not care about the
    // order in which static objects are constructed.
    static CachedObjectState state;
    return state;
}

void onNetworkStatusChange(const Notification&)
{
    // Called whatever the new status is: startUpload() looks at the status itself and, when
    // offline, drops the pending retry instead of uploading.
    ACachedObjectProxy::startUpload(false);
}

// Answers the 16 raw digest bytes, not hex text, so the result can hold zero bytes and has to be
// handled by its length.
std::string ccoDigest(const TWString& text)
{
    CryptoPP::Weak::MD5 md5;
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    md5.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                        reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    return digest;
}

// A missing configuration, section value or key all come back as empty text, which initialize()
// takes as the sign to use its default.
TWString configText(AConfigFile* config, const char* section, const char* key)
{
    if (!config)
        return TWString();
    const IVariant value = config->getValue(section, key, IVariant());
    return value.isNull() ? TWString() : value.toString();
}

std::string hexText(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Eight lower-case hex digits with leading zeros, for example 255 gives "000000ff". Rows are found
// by this text, so changing the format would orphan the stored ones.
std::string whoName(std::uint32_t who)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", who);
    return text;
}

// The "Caught ..." line of a failed local read or write; category "Database".
void logDatabaseCaught(const char* method, std::exception_ptr caught)
{
    try {
        // Rethrowing lets one function sort the failure by type. CryptoPP::Exception derives from
        // std::exception, so its handler has to stand before the general one or it would not be
        // reached.
        std::rethrow_exception(caught);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Database", "ACachedObjectProxy", method, "Caught " << e.toString());
    } catch (const CryptoPP::Exception& e) {
        TW_LOG(LogLevel::Warning, "Database", "ACachedObjectProxy", method, "Caught CryptoPP::Exception: " << e.what());
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, "Database", "ACachedObjectProxy", method, "Caught std_exception: " << e.what());
    } catch (...) {
        TW_LOG(LogLevel::Warning, "Database", "ACachedObjectProxy", method, "Caught unknown exception!");
    }
}

void logRemoving(const char* method, const ACachedObjectProxy& proxy, std::uint32_t who)
{
    TW_LOG(LogLevel::Warning, "Database", "ACachedObjectProxy", method,
           "Removing cached " << proxy.type() << " object for user " << who);
}

std::vector<std::string> keyList(const std::set<TWString>& keys)
{
    std::vector<std::string> list;
    for (const TWString& k : keys)
        list.emplace_back(k);
    return list;
}

std::set<TWString> keySet(const std::vector<std::string>& list)
{
    std::set<TWString> keys;
    for (const std::string& k : list)
        keys.insert(TWString(k));
    return keys;
}

// Called where a type first enters: in the proxy's constructor and when a journal record is read.
// The type becomes part of a file path later, in objectFile().
void refuseType(const TWString& type)
{
    if (!isPlainObjectType(type))
        throw IException(3, "Cached object type is not a plain name");
}

// --- The file back-end ---
class CachedObjectFiles : public CachedObjectBackend {
public:
    void initialize() override
    {
        // Compares the layout version on disk with the one in use. Anything else, including a
        // missing or empty version file (which counts as 0), empties the folder. The journal and
        // the work file lie in the same folder, so a purge also drops uploads that were still
        // waiting.
        const fs::path folder = fs::path(std::string(ccoState().base)) / "cco";
        const fs::path versionFile = folder / "version";
        std::uint32_t version = 0;
        try {
            std::ifstream in(versionFile, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!bytes.empty()) {
                MemStorage s(bytes, false);
                s.setCompact(true);
                version = s.readCompactUInt();
            }
        } catch (const IException&) {
            version = 0;
        }
        if (version == ACachedObjectProxy::LayoutVersion)
            return;
        TW_LOG(LogLevel::Note, "IAdmin", "ACachedObjectProxy", "initialize",
               "Purging cache version " << version << ".  Creating new version " << ACachedObjectProxy::LayoutVersion);
        // The paths are gathered before anything is deleted, so the walk does not run over a tree
        // that is changing beneath it.
        std::error_code error;
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            // is_directory() follows links, so a link to a folder is put among the files: the link
            // itself is removed and its target stays.
            if (it->is_directory(error) && !it->is_symlink(error))
                folders.push_back(it->path());
            else
                files.push_back(it->path());
        }
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            fs::remove(*it, error);
        // The walk lists a folder before its contents. Going backwards removes inner folders
        // first, which is needed because fs::remove() refuses a folder that is not empty.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            fs::remove(*it, error);
        fs::create_directories(folder, error);
        MemStorage out(true);
        out.setCompact(true);
        out.writeCompactUInt(ACachedObjectProxy::LayoutVersion);
        // Written last, so a purge that was cut short leaves no current version behind and is
        // repeated at the next start.
        std::ofstream file(versionFile, std::ios::binary | std::ios::trunc);
        file.write(out.buffer().data(), static_cast<std::streamsize>(out.buffer().size()));
        if (!file)
            throw IException(1, "Cannot write " + versionFile.string());
    }

    bool readBlob(const TWString& type, std::uint32_t who, std::string& out) override
    {
        CachedObjectState& state = ccoState();
        // insert() reports true for a type seen for the first time, so the folder is created once
        // per type and not at each read. An error is ignored here; the open below then simply
        // fails.
        if (state.seenTypes.insert(type).second) {
            std::error_code error;
            fs::create_directories(fs::path(std::string(state.base)) / "cco" / std::string(type), error);
        }
        std::ifstream in(std::string(ACachedObjectProxy::objectFile(type, who)), std::ios::binary);
        if (!in)
            return false;
        out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened counts as "no object", but a read that breaks off is
        // thrown, so that readData() treats the object as damaged and removes it.
        if (in.bad())
            throw IException(1, "Cannot read the cached object");
        return true;
    }

    void writeBlob(const TWString& type, std::uint32_t who, const std::string& blob) override
    {
        const fs::path path(std::string(ACachedObjectProxy::objectFile(type, who)));
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        // Closed before the check so that a failure in flushing the last bytes is noticed too.
        // writeData() answers the exception by removing the object.
        out.close();
        if (!out)
            throw IException(1, "Cannot write " + path.string());
    }

    void removeBlob(const TWString& type, std::uint32_t who) override
    {
        std::error_code error;
        // The error code is dropped on purpose of the call form: a file that is already gone is no
        // failure, and callers are told nothing.
        fs::remove(fs::path(std::string(ACachedObjectProxy::objectFile(type, who))), error);
    }
};

// --- The SQLite back-end ---
class CachedObjectRows : public CachedObjectBackend {
public:
    explicit CachedObjectRows(const CountedPointer<SQLiteDBConfig>& config) : m_config(config) {}

    void initialize() override
    {
        SQLiteDB::registerDatabase(m_config);
        // Handles opened on an earlier file of the name must not serve this one.
        SQLiteDB::getDatabase(m_config->m_name)->closeIdle();
        {
            // The block ends the use of this connection before the table and its schema are set up
            // below.
            CountedPointer<SQLiteConnection> connection = SQLiteDB::getDatabase(m_config->m_name)->getConnection(true);
            connection->exec("CREATE TABLE cached_objects ( type text,name text,data blob ); ");
        }
        auto schema = makeCounted<SQLiteSchema>(m_config->m_name);
        m_table = makeCounted<SQLiteTable>(m_config->m_name, "cached_objects");
        schema->addTable(m_table);
        SQLiteSchema::registerSchema(schema);
    }

    bool readBlob(const TWString& type, std::uint32_t who, std::string& out) override
    {
        SQLiteRecordSet records;
        m_table->selectRecords(criteria(type, who), records, false);
        // Exactly one row must match. None, or several for the same type and name, are reported as
        // no object at all.
        if (records.size() != 1)
            return false;
        // The first query serves to find the record's key; the row with its data is then fetched
        // by that key.
        CountedPointer<VDictionary> row;
        if (!m_table->selectByKey(records.front()->key(), row, true) || !row)
            return false;
        const IVariant* value = row->find("data");
        if (!value || value->isNull())
            return false;
        const Blob blob = value->toBlob();
        out.assign(blob.begin(), blob.end());
        return true;
    }

    void writeBlob(const TWString& type, std::uint32_t who, const std::string& blob) override
    {
        const VDictionary where = criteria(type, who);
        // Deleting first keeps one row per type and name, which readBlob() insists on. The same
        // criteria then form the new row, so what is written is what a later read looks for.
        m_table->deleteWhere(where);
        VDictionary row = where;
        row["data"] = IVariant(Blob(blob.begin(), blob.end()));
        if (!m_table->create(row))
            throw IException(1, "Cannot store the cached object");
    }

    void removeBlob(const TWString& type, std::uint32_t who) override { m_table->deleteWhere(criteria(type, who)); }

private:
    static VDictionary criteria(const TWString& type, std::uint32_t who)
    {
        VDictionary where;
        where["type"] = IVariant(type);
        where["name"] = IVariant(whoName(who));
        return where;
    }

    CountedPointer<SQLiteDBConfig> m_config;
    CountedPointer<SQLiteTable> m_table;
};

} // namespace

// --- Values ---

bool isOlder(const CachedObjectVersion& a, const CachedObjectVersion& b)
{
    // Compares generation first, then service version, then local changes. So 0.9.5 is older than
    // 1.0.0, and 1.4.0 is older than 1.4.2. Equal versions are not older, and who is left out, so
    // callers have to compare it themselves.
    if (a.generation != b.generation)
        return a.generation < b.generation;
    if (a.ccoVersion != b.ccoVersion)
        return a.ccoVersion < b.ccoVersion;
    return a.changes < b.changes;
}

TWString versionText(const CachedObjectVersion& v)
{
    return std::to_string(v.generation) + "." + std::to_string(v.ccoVersion) + "." + std::to_string(v.changes);
}

std::uint32_t cachedObjectCrc(const VDictionary& data)
{
    // Takes in names as well as values, in the order the dictionary yields them. The result is
    // compared with the number the service sends, so a change to what is fed in, or to its order,
    // would make each comparison fail and force whole loads.
    CRCStorage crc(true);
    for (const auto& [name, value] : data) {
        crc << TWString(name);
        crc << value;
    }
    return crc.crc();
}

bool isPlainObjectType(const TWString& type)
{
    const std::string_view text = type.view();
    // The type serves as a folder name, so separators, "." and ".." are refused: "notes" passes,
    // "a/b" does not. The explicit length 3 keeps the zero byte in the searched set, where a plain
    // C string would end before it.
    return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string_view("/\\\0", 3)) ==
                                                                std::string_view::npos;
}

Storage& operator<<(Storage& s, const CachedObjectJournalRecord& r)
{
    // The order and the compact form have to match the reading operator below, because records
    // stand in the journal back to back with no length in front of them.
    s.writeByte(static_cast<char>(r.flag));
    s << r.type;
    s.writeCompactUInt(r.who);
    return s << r.owner;
}

Storage& operator>>(Storage& s, CachedObjectJournalRecord& r)
{
    r.flag = static_cast<std::uint8_t>(s.readByte());
    s >> r.type;
    // Checked as soon as it is read; the exception ends the reading of the journal in lazyWrite()
    // at this record.
    refuseType(r.type);
    r.who = s.readCompactUInt();
    return s >> r.owner;
}

std::string writeCachedObjectBlob(const CachedObjectVersion& key, const VDictionary& data,
                                  const std::set<TWString>& changedKeys)
{
    MemStorage out(true);
    out.setCompact(true);
    // The version goes in front of the enciphered part, so readCachedObjectHeader() can compare
    // versions without deciphering the body.
    out << key;
    {
        const std::string pass = ACachedObjectProxy::passPhrase();
        XStorage body(&out, makePassphraseCipher(pass, true));
        body.setCompact(true);
        body.writeCompactUInt(static_cast<std::uint32_t>(data.size()));
        for (const auto& [name, value] : data) {
            body << TWString(name);
            body << value;
        }
        body.writeCompactUInt(static_cast<std::uint32_t>(changedKeys.size()));
        for (const TWString& name : changedKeys)
            body << name;
        // The body writes into out, so it has to be closed before the buffer is taken from out
        // below.
        body.Close();
    }
    return out.takeBuffer();
}

CachedObjectVersion readCachedObjectHeader(const std::string& blob)
{
    MemStorage in(blob, false);
    in.setCompact(true);
    CachedObjectVersion key;
    in >> key;
    return key;
}

void readCachedObjectBody(const std::string& blob, VDictionary& data, std::set<TWString>& changedKeys)
{
    // The header is read again and thrown away, which moves the position to the start of the
    // enciphered part. Entries are added to what the containers already hold, and an exception may
    // leave them half filled, so readData() clears them before the call and after a failure.
    MemStorage in(blob, false);
    in.setCompact(true);
    CachedObjectVersion key;
    in >> key;
    const std::string pass = ACachedObjectProxy::passPhrase();
    XStorage body(&in, makePassphraseCipher(pass, false));
    body.setCompact(true);
    const std::uint32_t count = body.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i) {
        TWString name;
        body >> name;
        body >> data[std::string(name)];
    }
    const std::uint32_t keys = body.readCompactUInt();
    for (std::uint32_t i = 0; i < keys; ++i) {
        TWString name;
        body >> name;
        changedKeys.insert(name);
    }
}

// --- Local reads and writes ---

bool CachedObjectBackend::readData(ACachedObjectProxy& proxy, CachedObjectVersion& key)
{
    // Loads the stored object if it is newer than key, and raises key to the stored version. key
    // may be the proxy's own or a separate one, such as the version a peer sent. With key 1.4.0, a
    // stored 1.4.2 is loaded, while a stored 1.4.0 leaves the proxy as it was and gives false.
    // Damage also gives false.
    VDictionary& data = *proxy.data();
    bool loaded = false;
    bool failed = false;
    try {
        std::string blob;
        if (readBlob(proxy.type(), key.who, blob)) {
            const CachedObjectVersion header = readCachedObjectHeader(blob);
            // The stored user has to be the one asked for; otherwise the object counts as damaged
            // and is removed below.
            if (header.who != key.who) {
                TW_LOG(LogLevel::Error, "Database", "CachedObjectProxy", "readData", "Corrupt header");
                failed = true;
            } else if (isOlder(key, header)) {
                data.clear();
                proxy.changedKeys().clear();
                try {
                    readCachedObjectBody(blob, data, proxy.changedKeys());
                } catch (...) {
                    logDatabaseCaught("readData", std::current_exception());
                    data.clear();
                    proxy.changedKeys().clear();
                    failed = true;
                }
                // Taken over even when the body could not be read: the proxy then stands at that
                // version with empty data, and the false result tells the caller that nothing was
                // loaded.
                key = header;
                proxy.key() = header;
                proxy.setNeedsLoad(false);
                proxy.setDirty(false);
                loaded = !failed;
                std::ostringstream names;
                for (const auto& entry : data)
                    names << "\n\t" << entry.first;
                TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", "readData",
                       proxy.type() << " map for " << key.who << names.str());
            }
        } else if (key.ccoVersion == 0 && key.changes == 0) {
            // Nothing is stored and the caller knows of no version either, so this is a new
            // object: it starts out empty and counts as loaded. With a known version the proxy is
            // left untouched.
            data.clear();
            proxy.changedKeys().clear();
            proxy.setNeedsLoad(false);
            proxy.setDirty(false);
        }
    } catch (...) {
        logDatabaseCaught("readData", std::current_exception());
        failed = true;
    }
    // A damaged object is removed so that it does not fail again at each read; later loads can
    // fetch it anew.
    if (failed) {
        logRemoving("readData", proxy, key.who);
        try {
            removeBlob(proxy.type(), key.who);
        } catch (...) {
            logDatabaseCaught("readData", std::current_exception());
        }
    }
    return loaded;
}

bool CachedObjectBackend::writeData(ACachedObjectProxy& proxy)
{
    CachedObjectVersion& key = proxy.key();
    try {
        // The proxy's data is outdated. With local changes counted the write is refused. Otherwise
        // the stored copy is read from version zero, and if it is newer than the remembered
        // version the write is refused too, leaving the proxy with the stored copy. Else the
        // remembered version returns with one change added: 1.4.0 is written as 1.4.1.
        if (proxy.needsLoad()) {
            if (key.changes != 0)
                return false;
            const CachedObjectVersion remembered = key;
            key = CachedObjectVersion{remembered.who, 0, 0, 0};
            readData(proxy, key);
            if (isOlder(remembered, key))
                return false;
            key = remembered;
            ++key.changes;
        }
        writeBlob(proxy.type(), key.who, writeCachedObjectBlob(key, *proxy.data(), proxy.changedKeys()));
        proxy.setDirty(false);
        proxy.setNeedsLoad(false);
        // Other proxies of the same type and user now hold old data. The mark makes them read
        // again before use, and makes persist() drop their unsaved changes. Walking the set needs
        // the lock, which ACachedObjectProxy::writeData() holds.
        for (ACachedObjectProxy* other : ccoState().live)
            if (other != &proxy && other->type() == proxy.type() && other->key().who == key.who)
                other->setNeedsLoad(true);
    } catch (...) {
        logDatabaseCaught("writeData", std::current_exception());
        // After a failed write the stored object can no longer be relied on, so both the memory
        // copy and the stored one are emptied.
        proxy.data()->clear();
        proxy.changedKeys().clear();
        logRemoving("writeData", proxy, key.who);
        try {
            removeBlob(proxy.type(), key.who);
        } catch (...) {
            logDatabaseCaught("writeData", std::current_exception());
        }
        return false;
    }
    return true;
}

// --- The proxy ---

ACachedObjectProxy::ACachedObjectProxy(const NumberedName& owner, const TWString& type, const TWString& serviceName)
    : IClient(serviceName), m_data(makeCounted<VDictionary>()), m_owner(owner), m_type(type)
{
    // Comes before the proxy is registered, so a refused type leaves no pointer in the live set.
    refuseType(type);
    if (!isInitialized()) {
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "ACachedObjectProxy", "Late Initialization");
        initialize(nullptr);
    }
    MutexLock hold(lock());
    ccoState().live.insert(this);
}

ACachedObjectProxy::~ACachedObjectProxy()
{
    // Saves unsaved edits, and queues their upload instead of running it here. Exceptions stop at
    // this point, since one leaving a destructor would end the program.
    try {
        persistAndUpload(false);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "IAdmin", "ACachedObjectProxy", "persist", "Caught " << e.toString());
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Error, "IAdmin", "ACachedObjectProxy", "persist", "Caught std::exception " << e.what());
    }
    MutexLock hold(lock());
    ccoState().live.erase(this);
}

CachedObjectProxy::~CachedObjectProxy() = default;

void ACachedObjectProxy::resetKey(std::uint32_t who)
{
    // All version parts become zero, so a stored object with any history counts as newer and gets
    // loaded by the next readData().
    m_key = CachedObjectVersion{who, 0, 0, 0};
}

CountedPointer<VDictionary> ACachedObjectProxy::getData(std::uint32_t who, bool noSync)
{
    if (!noSync)
        sync(who);
    // Still true when sync() was skipped or returned early offline. The proxy holds one user at a
    // time, so edits for the former one are saved before the switch.
    if (who != m_key.who) {
        persist();
        resetKey(who);
        m_needsLoad = true;
    }
    if (m_needsLoad)
        readData(m_key);
    // This is the proxy's own dictionary, not a copy. Changes made through it are not noted in the
    // changed keys; setData() does that.
    return m_data;
}

void ACachedObjectProxy::setData(std::uint32_t who, const TWString& name, const IVariant& value)
{
    if (who != m_key.who) {
        persist();
        resetKey(who);
        readData(m_key);
    }
    (*m_data)[std::string(name)] = value;
    // mergeObject() sends just the keys noted here, so an edit that is not entered would stay
    // local.
    m_changedKeys.insert(name);
    m_dirty = true;
}

bool ACachedObjectProxy::persist()
{
    if (!m_dirty)
        return false;
    CachedObjectState& state = ccoState();
    // Held from the version change to the end of the journal write. lazyWrite() renames the
    // journal under the same lock, so a record cannot land in a file that is being moved away.
    MutexLock hold(state.lock);
    // Another proxy has stored a newer copy in the meantime; writing this one would undo that.
    if (m_needsLoad) {
        TW_LOG(LogLevel::Note, "IAdmin", "ACachedObjectProxy", "persist",
               m_type << " " << m_key.who << " " << versionText(m_key) << " is stale.  Discarding changes ");
        return false;
    }
    ++m_key.changes;
    // The object is stored before the journal names it, so an upload that finds the record also
    // finds the object.
    if (!writeData())
        return false;
    CachedObjectJournalRecord record;
    record.type = m_type;
    record.who = m_key.who;
    record.owner = m_owner;
    MemStorage bytes(true);
    bytes.setCompact(true);
    bytes << record;
    // Created when missing, which is the normal case after lazyWrite() has renamed the former
    // journal.
    const int fd = ::open(state.journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw IException(1, "Cannot open the journal " + std::string(state.journal) + ": " + std::strerror(errno));
    // A short write counts as a failure as well, because a cut-off record would make the reader
    // stop there.
    const bool written = ::lseek(fd, 0, SEEK_END) >= 0 &&
                         ::write(fd, bytes.buffer().data(), bytes.buffer().size()) == static_cast<ssize_t>(bytes.buffer().size());
    // Saved at once, since close() may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    if (!written)
        throw IException(1, "Cannot write the journal " + std::string(state.journal) + ": " + std::strerror(error));
    return true;
}

void ACachedObjectProxy::persistAndUpload(bool now)
{
    // persist() gives false when nothing was dirty or nothing could be written, and then no upload
    // is started.
    if (persist())
        startUpload(now);
}

bool ACachedObjectProxy::readData(CachedObjectVersion& key)
{
    MutexLock hold(lock());
    CachedObjectState& state = ccoState();
    return state.backend ? state.backend->readData(*this, key) : false;
}

bool ACachedObjectProxy::writeData()
{
    MutexLock hold(lock());
    CachedObjectState& state = ccoState();
    return state.backend ? state.backend->writeData(*this) : false;
}

// --- The store ---

Mutex& ACachedObjectProxy::lock()
{
    return ccoState().lock;
}

bool ACachedObjectProxy::isInitialized()
{
    MutexLock hold(lock());
    // The journal path doubles as the mark of a finished set-up; initialize() fills it in and
    // deinitialize() leaves it.
    return !ccoState().journal.empty();
}

TWString ACachedObjectProxy::baseFolder()
{
    MutexLock hold(lock());
    return ccoState().base;
}

TWString ACachedObjectProxy::journalPath()
{
    MutexLock hold(lock());
    return ccoState().journal;
}

TWString ACachedObjectProxy::workPath()
{
    MutexLock hold(lock());
    return ccoState().work;
}

TWString ACachedObjectProxy::objectFile(const TWString& type, std::uint32_t who)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08x", who);
    // For example type "notes" and user 255 give "<base>/cco/notes/000000ff.bin".
    return baseFolder() + "/cco/" + type + "/" + name + ".bin";
}

std::string ACachedObjectProxy::passPhrase()
{
    MutexLock hold(lock());
    CachedObjectState& state = ccoState();
    // Falls back to the digest of the default phrase when initialize() has not set one. The phrase
    // has to stay the same between runs, or stored bodies can no longer be read and are removed as
    // damaged.
    if (state.passPhrase.empty())
        state.passPhrase = ccoDigest(kDefaultPassPhrase);
    return state.passPhrase;
}

void ACachedObjectProxy::initialize(AConfigFile* config)
{
    const TWString base = IAdmin::clientCacheFolder();
    CachedObjectState& state = ccoState();
    {
        MutexLock hold(state.lock);
        state.base = base;
        state.journal = base + "/cco/cop.log";
        state.work = base + "/cco/cop.wrk";
        std::error_code error;
        // Needed for the SQLite back-end too, because the journal and the work file are kept in
        // this folder.
        fs::create_directories(fs::path(std::string(base)) / "cco", error);
        TWString phrase = configText(config, "AppConfig", "CachedObjectPassPhrase");
        if (phrase.empty())
            phrase = kDefaultPassPhrase;
        state.passPhrase = ccoDigest(phrase);
        TWString kind = configText(config, "CachedObject", "type");
        if (kind.empty())
            kind = "sqlite";
        std::string lower(kind.view());
        // Makes the setting case-blind: "SQLite" selects the database, and so does an empty value.
        // Any other text selects plain files.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        state.seenTypes.clear();
        if (lower == "sqlite") {
            VDictionary settings;
            if (config) {
                if (const CountedPointer<VDictionary> section = config->getSection("CachedObject"))
                    settings = *section;
            }
            auto dbConfig = makeCounted<SQLiteDBConfig>(settings);
            if (dbConfig->m_name.empty())
                dbConfig->m_name = "cachedobject";
            if (dbConfig->m_fileName.empty())
                dbConfig->m_fileName = base + "/cachedobject.db";
            state.backend = makeCounted<CachedObjectRows>(dbConfig);
        } else {
            state.backend = makeCounted<CachedObjectFiles>();
        }
        // Comes after the paths are set, because the file back-end takes its folder from this
        // state.
        state.backend->initialize();
        // initialize() may run again; the flag keeps the listener from being added twice.
        if (!state.listening) {
            NetApp::notifier().addListener(NameAtomTable::intern("NetworkStatusChange"), &state.listener);
            state.listening = true;
        }
    }
    // Picks up a journal or work file left by an earlier run. Done after the lock is released,
    // since with now set to false the work is merely queued.
    if (NetApp::isOnline())
        startUpload(false);
}

void ACachedObjectProxy::deinitialize()
{
    cancelRetry();
    CachedObjectState& state = ccoState();
    std::shared_ptr<ICachedObjectPeers> peers;
    {
        MutexLock hold(state.lock);
        if (state.listening) {
            NetApp::notifier().removeListener(NameAtomTable::intern("NetworkStatusChange"), &state.listener);
            state.listening = false;
        }
        // Moved out under the lock and used after it, because the dispatch callback being removed
        // takes the same lock.
        peers = std::move(state.peers);
    }
    if (peers) {
        peers->removeCallback("COUpdateRequest");
        peers->removeCallback("COUpdateNotify2");
        peers->leave();
    }
}

ACachedObjectProxy::PeersFactory ACachedObjectProxy::setPeersFactory(PeersFactory factory)
{
    MutexLock hold(lock());
    // After the swap the parameter holds the former factory, which the caller can install again
    // later.
    std::swap(ccoState().peersFactory, factory);
    return factory;
}

void ACachedObjectProxy::startSharing()
{
    CachedObjectState& state = ccoState();
    MutexLock hold(state.lock);
    // Repeated calls have no effect while a group is joined. Without a default group name sharing
    // simply stays off.
    if (state.peers)
        return;
    const TWString name = LocalPeerGroup::getDefaultGroup();
    if (name.empty())
        return;
    state.peers = state.peersFactory ? state.peersFactory(name) : joinLocalCachedObjectPeers(name);
    if (!state.peers)
        return;
    state.peers->addCallback("COUpdateRequest", [](Request& r) { return onPeerDispatchCallback(r); });
    state.peers->addCallback("COUpdateNotify2", [](Request& r) { return onPeerDispatchCallback(r); });
}

void ACachedObjectProxy::startUpload(bool now)
{
    if (!NetApp::isOnline()) {
        cancelRetry();
        return;
    }
    // With now the upload runs on the calling thread, and lazyWrite() holds a plain std::mutex all
    // through. So it must not be requested from inside an upload; the proxies used there end with
    // now set to false.
    if (now) {
        lazyWrite();
        return;
    }
    auto work = makeBackgroundWork("ACachedObjectProxy::startUpload", [] { lazyWrite(); });
    MutexLock hold(lock());
    ThreadManager::getPolicy("singleton")->queueWork(work);
}

void ACachedObjectProxy::cancelRetry()
{
    std::unique_ptr<TWTimer> timer;
    {
        MutexLock hold(lock());
        timer = std::move(ccoState().retry);
    }
    // Deleted without the lock: a firing retry takes it.
    timer.reset();
}

bool ACachedObjectProxy::retryPending()
{
    MutexLock hold(lock());
    return ccoState().retry != nullptr;
}

void ACachedObjectProxy::lazyWrite()
{
    if (!NetApp::isOnline()) {
        cancelRetry();
        return;
    }
    CachedObjectState& state = ccoState();
    // Held for the whole run, unlike the state lock, which is taken just for short steps so that
    // edits can go on during the requests.
    std::lock_guard<std::mutex> one(state.uploading);
    bool failed = false;
    // Each pass handles one work file. A leftover one goes first, then the journal is renamed into
    // its place, and the loop ends when neither exists. Edits made meanwhile start a new journal,
    // which the next pass picks up.
    for (;;) {
        bool fresh = false;
        TWString work;
        {
            MutexLock hold(state.lock);
            work = state.work;
            std::error_code error;
            if (fs::exists(fs::path(std::string(state.work)), error)) {
                fresh = false;
            } else if (!fs::exists(fs::path(std::string(state.journal)), error)) {
                break;
            } else {
                fs::rename(fs::path(std::string(state.journal)), fs::path(std::string(state.work)), error);
                if (error) {
                    TW_LOG(LogLevel::Error, "IAdmin", "ACachedObjectProxy", "lazyWrite", "Unable to transition file");
                    break;
                }
                fresh = true;
            }
        }
        using ObjectKey = std::pair<std::string, std::uint32_t>;
        // Keyed by type and user, so the latest record wins: three edits of one object lead to a
        // single merge of its stored state. A record with flag 1 takes the object out of the batch
        // again.
        std::map<ObjectKey, CachedObjectJournalRecord> batch;
        try {
            std::ifstream in(std::string(work), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            MemStorage records(bytes, false);
            records.setCompact(true);
            while (records.position() < records.size()) {
                CachedObjectJournalRecord record;
                records >> record;
                const ObjectKey id(std::string(record.type), record.who);
                if (record.flag == 1)
                    batch.erase(id);
                else
                    batch[id] = record;
            }
        } catch (const IException&) {
            // A record that cannot be read ends the reading, but those before it are already in
            // the batch and are still uploaded.
            TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "lazyWrite", "corrupt CachedObjectProxy Logfile");
        }
        for (const auto& [id, record] : batch) {
            try {
                CachedObjectProxy proxy(record.owner, record.type, "CachedObjectProxy");
                if (!proxy.mergeObject(record.who))
                    failed = true;
                // The service could not be reached for an object, so the peers at least get the
                // local version. A pass over a leftover file skips this, which avoids repeating
                // the message at each retry. As failed stays set, later objects of the same pass
                // are announced as well.
                if (failed && fresh)
                    proxy.notifyPeers();
            } catch (const IException& e) {
                TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "lazyWrite", "Caught " << e.toString());
                failed = true;
            }
        }
        // Leaves the work file in place, so the next run starts with the same records. Merging an
        // object again is harmless to the batch: one without changed keys returns at once.
        if (failed)
            break;
        std::error_code error;
        fs::remove(fs::path(std::string(work)), error);
    }
    bool cancel = false;
    {
        MutexLock hold(state.lock);
        if (failed && NetApp::isOnline()) {
            // A timer that already exists is kept. It calls startUpload(), which checks the
            // network again before queueing work.
            if (!state.retry)
                state.retry = std::make_unique<TWTimer>(makeFuncHandle([] { startUpload(false); }), RetrySeconds);
        } else {
            cancel = true;
        }
    }
    if (cancel)
        cancelRetry();
}

// --- Requests to the service ---

namespace {

// Runs the numbered stages of one request; a failure is logged with its stage and
// passed on (anything unknown as IException 1 with the text given).
template <class F>
void runStages(const char* method, const char* unknown, F&& body)
{
    // The body sets this before each step, so the log line tells which field was being sent or
    // read when the exception came.
    int stage = 0;
    try {
        body(stage);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", method,
               "stage = " << stage << ", caught " << e.toString());
        throw;
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", method,
               "stage = " << stage << ", caught std::exception " << e.what());
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", method,
               "stage = " << stage << ", caught exception: unknown");
        throw IException(1, unknown);
    }
}

void invokeLogged(Request& r, const char* method)
{
    try {
        r.invoke(true, true);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", method, "invoke() threw and we caught " << e.toString());
        throw;
    }
}

} // namespace

std::unique_ptr<Request> ACachedObjectProxy::newRequest(const char* command)
{
    return createRequest(command);
}

void ACachedObjectProxy::postStatus(std::uint32_t who, int status)
{
    // Status 1 reports a failure while some older copy is at hand. With no data and no version
    // there is nothing to fall back on, and -1 is reported instead.
    if (status == 1 && m_data->empty() && m_key.generation == 0 && m_key.ccoVersion == 0)
        status = -1;
    auto event = makeCounted<VDictionary>();
    (*event)["type"] = IVariant(m_type);
    (*event)["iuserOid"] = IVariant(static_cast<std::int32_t>(who));
    (*event)["status"] = IVariant(status);
    postThreadMessage("Super", "ccoStatus", IVariant(event));
}

bool ACachedObjectProxy::loadObject(std::uint32_t who, bool incremental)
{
    // Fetches the object from the service, either as changes since the known version or whole, and
    // accepts the result if the CRCs agree. A failed incremental load is followed by one whole
    // load, and a whole one is not repeated, so the recursion is at most one level deep.
    if (who != m_key.who) {
        resetKey(who);
        m_needsLoad = true;
    }
    if (m_needsLoad)
        readData(m_key);
    std::uint32_t version = 0;
    VDictionary modules;
    std::vector<std::string> removeSet;
    std::uint32_t serverCrc = 0;
    try {
        runStages("loadObject", "unknown: loadObject(who,ccoVersion,modules,removeSet)", [&](int& stage) {
            const std::unique_ptr<Request> r = newRequest("load2");
            stage = 1;
            *r << m_owner;
            stage = 2;
            *r << std::string(m_type);
            stage = 3;
            *r << who;
            // Version 0 asks for the whole object, the known version for what changed since.
            stage = 4;
            *r << (incremental ? m_key.ccoVersion : 0u);
            stage = 5;
            invokeLogged(*r, "loadObject");
            stage = 6;
            *r >> version;
            stage = 7;
            *r >> modules;
            stage = 8;
            *r >> removeSet;
            stage = 9;
            *r >> serverCrc;
        });
    } catch (const IException& e) {
        if (e.code() != NotOnServer) {
            TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "loadObject",
                   m_type << " " << who << ": Caught " << e.toString());
            postStatus(who, 1);
            return false;
        }
        // The object was not known to be on the service before, so its absence is no news and the
        // local data stays.
        if (m_key.ccoVersion == 0) {
            postStatus(who, 0);
            return true;
        }
        // The service had the object once and has it no longer. An empty reply is made up, with
        // the CRC of an empty dictionary, so the code below handles it like a real one: an
        // incremental load at 2.7.0 ends as 3.0.0 with no data.
        m_data->clear();
        version = 0;
        modules.clear();
        removeSet.clear();
        serverCrc = cachedObjectCrc(VDictionary());
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "loadObject",
               m_type << " " << who << ": Caught std::exception " << e.what());
        postStatus(who, 1);
        return false;
    }
    if (!incremental) {
        m_data->map() = modules.map();
        // Applies the changes when the service is at or past the known version: from 5 to 7, the
        // named values are set and the listed names erased.
        m_dirty = true;
    } else if (version >= m_key.ccoVersion && version != 0) {
        for (const auto& [name, value] : modules)
            (*m_data)[name] = value;
        for (const std::string& name : removeSet)
            m_data->erase(name);
        if (!modules.empty() || !removeSet.empty())
            m_dirty = true;
    } else {
        // The service counts lower than before, so it has started afresh and its reply is taken as
        // the whole object. The raised generation keeps the order right: 1.5.0 becomes 2.3.0,
        // which isOlder() ranks as the newer one.
        ++m_key.generation;
        m_data->map() = modules.map();
        m_dirty = true;
    }
    const std::uint32_t localCrc = cachedObjectCrc(*m_data);
    if (localCrc == serverCrc) {
        // Even with the same data, a moved version or settled local changes have to be stored, or
        // the next read would bring the old state back.
        if (m_key.ccoVersion != version || m_key.changes != 0 || !m_changedKeys.empty())
            m_dirty = true;
        m_key.ccoVersion = version;
        m_key.changes = 0;
        m_changedKeys.clear();
        if (m_dirty && writeData())
            notifyPeers();
        postStatus(who, 0);
        return true;
    }
    if (!incremental) {
        TW_LOG(LogLevel::Error, "IAdmin", "ACachedObjectProxy", "loadObject",
               "Corrupt " << m_type << " data detected for user " << who << ", server crc = " << hexText(serverCrc)
                          << ", local crc = " << hexText(localCrc));
        // Makes the next use read the stored copy again instead of the data that failed the check.
        m_needsLoad = true;
        postStatus(who, -1);
        return false;
    }
    TW_LOG(LogLevel::Note, "IAdmin", "ACachedObjectProxy", "loadObject",
           "Incremental load failed.  Retrying whole document. server crc = " << hexText(serverCrc)
                                                                              << ", local crc = " << hexText(localCrc));
    m_needsLoad = true;
    // With the version at zero the repeated call first reads the stored copy, which also restores
    // its generation, and then replaces the data with the whole reply.
    resetKey(who);
    return loadObject(who, false);
}

bool ACachedObjectProxy::mergeObject(std::uint32_t who)
{
    if (who != m_key.who) {
        resetKey(who);
        m_needsLoad = true;
    }
    if (m_needsLoad)
        readData(m_key);
    // Nothing is waiting to be sent, so this counts as success, which also lets lazyWrite() finish
    // with the object.
    if (m_changedKeys.empty())
        return true;
    VDictionary modules;
    std::vector<std::string> removeSet;
    for (const TWString& name : m_changedKeys) {
        // A changed key that is no longer in the dictionary was deleted, so it is sent as a
        // removal. With changed keys a and b and just a present, modules holds a and removeSet
        // holds b.
        if (const IVariant* value = m_data->find(name.view()))
            modules[std::string(name)] = *value;
        else
            removeSet.emplace_back(name);
    }
    std::uint32_t serverCrc = 0;
    try {
        runStages("mergeObject", "unknown: mergeObject(who,ccoVersion,modules,removeSet)", [&](int& stage) {
            const std::unique_ptr<Request> r = newRequest("merge2");
            stage = 1;
            *r << m_owner;
            stage = 2;
            *r << std::string(m_type);
            stage = 3;
            *r << who;
            stage = 4;
            *r << m_key.ccoVersion;
            stage = 5;
            *r << modules;
            stage = 6;
            *r << removeSet;
            stage = 7;
            *r << cachedObjectCrc(*m_data);
            stage = 8;
            invokeLogged(*r, "mergeObject");
            stage = 9;
            *r >> m_key.ccoVersion;
            stage = 10;
            *r >> serverCrc;
            m_key.changes = 0;
        });
    } catch (const IException& e) {
        if (e.code() == NotOnServer) {
            TW_LOG(LogLevel::Info, "IAdmin", "ACachedObjectProxy", "mergeObject",
                   m_type << " " << who << " is not on the server.  Resetting");
            // The service lost the object, so it is saved whole under a new generation: 1.6.2
            // becomes 2.0.2 for the request, and the reply supplies the new service version.
            ++m_key.generation;
            m_key.ccoVersion = 0;
            return saveObject(who);
        }
        if (e.code() == Stale) {
            TW_LOG(LogLevel::Info, "IAdmin", "ACachedObjectProxy", "mergeObject", m_type << " " << who << " is stale.");
            {
                MutexLock hold(lock());
                CachedObjectState& state = ccoState();
                // The service has moved on, so the local changes are given up. The stored copy is
                // removed unless the proxy is already outdated, in which case the stored one may
                // be another proxy's newer copy.
                if (!m_needsLoad && state.backend) {
                    try {
                        state.backend->removeBlob(m_type, m_key.who);
                    } catch (...) {
                        logDatabaseCaught("mergeObject", std::current_exception());
                    }
                }
                m_needsLoad = true;
            }
            postStatus(who, -1);
            // True although nothing was merged: trying the same changes again would not help, so
            // lazyWrite() must not keep them for a retry.
            return true;
        }
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "mergeObject",
               m_type << " " << who << ": Caught " << e.toString());
        postStatus(who, 1);
        return false;
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "mergeObject",
               m_type << " " << who << ": Caught std::exception " << e.what());
        postStatus(who, 1);
        return false;
    }
    // The service has taken the changes. A differing CRC below means that the rest of the data
    // differs, so the whole object is loaded in place of the local one.
    m_changedKeys.clear();
    m_dirty = true;
    if (cachedObjectCrc(*m_data) == serverCrc) {
        writeData();
        postStatus(who, 0);
        notifyPeers();
    } else {
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "mergeObject",
               "ACachedObjectProxy::merge succeeded, but CRC is bad");
        loadObject(who, false);
    }
    // loadObject() sets the mark when even the whole object fails its CRC; the result is then
    // false and the upload is tried again later.
    return !m_needsLoad;
}

bool ACachedObjectProxy::saveObject(std::uint32_t who)
{
    try {
        const std::unique_ptr<Request> r = newRequest("save2");
        r->setSecure(true);
        *r << m_owner << std::string(m_type) << who << m_key.ccoVersion << *m_data;
        // Sends the complete dictionary, unlike the merge. The second number of the reply is read
        // to match its layout but not used.
        invokeLogged(*r, "saveObject");
        std::uint32_t ignored = 0;
        *r >> m_key.ccoVersion >> ignored;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "IAdmin", "ACachedObjectProxy", "saveObject",
               m_type << " " << who << ": Caught " << e.toString());
        postStatus(who, -1);
        return false;
    } catch (...) {
        TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "saveObject",
               m_type << " " << who << ": Caught unknown exception");
        postStatus(who, -1);
        return false;
    }
    m_key.changes = 0;
    m_changedKeys.clear();
    m_dirty = true;
    {
        MutexLock hold(lock());
        // If another proxy stored a newer copy during the request, this one is not written over
        // it; the call still succeeds, since the service has the data.
        if (!m_needsLoad && writeData())
            notifyPeers();
    }
    postStatus(who, 0);
    return true;
}

void ACachedObjectProxy::sync(std::uint32_t who)
{
    if (!NetApp::isOnline())
        return;
    // Saves edits of the current user before the switch below could replace them.
    persist();
    if (who != m_key.who) {
        resetKey(who);
        readData(m_key);
    }
    // Peers come before the service: a newer copy from one may bring unsent changes, which the
    // merge that follows then uploads. The incremental load comes last and fetches what is still
    // missing.
    syncCacheFromGroup();
    if (m_key.changes != 0)
        mergeObject(who);
    if (m_needsLoad) {
        // A version of zero makes any stored copy with a history count as newer, so it is loaded
        // even if the proxy's own version is not behind. readData() sets the proxy's version
        // itself.
        CachedObjectVersion fresh{m_key.who, 0, 0, 0};
        readData(fresh);
    }
    loadObject(who, true);
}

void ACachedObjectProxy::syncCacheFromGroup()
{
    CachedObjectState& state = ccoState();
    MutexLock hold(state.lock);
    // A copy of the pointer, so the group object stays alive if deinitialize() drops the shared
    // one while the lock is released below.
    const std::shared_ptr<ICachedObjectPeers> peers = state.peers;
    if (!peers)
        return;
    std::vector<Endpoint> members;
    peers->members(members);
    bool failed = false;
    for (const Endpoint& member : members) {
        if (m_needsLoad)
            readData(m_key);
        Request r(peers->interfaceName(), "COUpdateRequest");
        r << m_owner << std::string(m_type) << m_key;
        try {
            bool connected = false;
            {
                // The exchange can take seconds, so other threads may use the store meanwhile. The
                // lock is taken back when the block is left, by continue or an exception too.
                // Membership is asked again because the list may have changed.
                MutexUnlocker released(state.lock);
                if (!peers->isMember(member))
                    continue;
                connected = peers->invokeMember(member, r);
            }
            if (!connected) {
                failed = true;
                continue;
            }
            bool newer = false;
            r >> newer;
            if (!newer)
                continue;
            CachedObjectVersion theirs;
            VDictionary data;
            std::vector<std::string> changed;
            r >> theirs >> data >> changed;
            // Another thread may have stored a newer version during the exchange, so the proxy is
            // brought up to date before the versions are compared.
            if (m_needsLoad)
                readData(m_key);
            // With ours at 1.4.0, a peer's 1.5.0 is taken over along with its changed keys, so
            // that its unsent edits are not forgotten. An equal or older one is ignored.
            if (theirs.who == m_key.who && isOlder(m_key, theirs)) {
                TW_LOG(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", "syncCacheFromGroup",
                       "Got a newer entry from peer. Writing their version " << versionText(theirs)
                                                                             << " over our version "
                                                                             << versionText(m_key));
                m_key = theirs;
                m_data->map() = data.map();
                m_changedKeys = keySet(changed);
                m_dirty = true;
                writeData();
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "IAdmin", "ACachedObjectProxy", "getLatestDirFromGroup",
                   "Caught " << e.toString() << ", while trying to send to " << member.host() << " ("
                             << static_cast<int>(member.port()) << ")");
            failed = true;
        }
    }
    // A member that could not be reached may have left, so the group is asked to check its
    // membership.
    if (failed)
        peers->sync();
}

void ACachedObjectProxy::notifyPeers()
{
    std::shared_ptr<ICachedObjectPeers> peers;
    {
        MutexLock hold(lock());
        peers = ccoState().peers;
    }
    // Outdated data is not sent out. The changed keys travel with the object, so a peer can upload
    // them as well.
    if (!peers || m_needsLoad)
        return;
    Request r(peers->interfaceName(), "COUpdateNotify2");
    r << m_owner << std::string(m_type) << m_key << *m_data << keyList(m_changedKeys);
    peers->invokeToMembersAsync(r);
}

bool ACachedObjectProxy::onPeerDispatchCallback(Request& request)
{
    const TWString command = request.commandName();
    const bool asking = command == "COUpdateRequest";
    if (!asking && command != "COUpdateNotify2")
        return false;
    const Endpoint sender = request.getEndpoint();
    std::shared_ptr<ICachedObjectPeers> peers;
    {
        MutexLock hold(lock());
        peers = ccoState().peers;
    }
    std::vector<Endpoint> members;
    if (peers)
        peers->members(members);
    // Checked before the rest of the request is read. A question is refused with an exception,
    // while a notice gets no answer and is just dropped.
    if (!LocalPeerGroup::isMemberAddress(members, sender)) {
        if (asking)
            throw IException(4, "ACachedObjectProxy::COUpdateRequest - Not Authorized");
        // Peers send these at will.
        TW_LOG_LIMITED(LogLevel::Note, "IAdmin", "ACachedObjectProxy", "onPeerDispatchCallback",
                       "Ignored " << command << " from " << sender.host() << ", not a member");
        return true;
    }
    NumberedName owner;
    std::string type;
    request >> owner >> type;
    CachedObjectProxy proxy(owner, TWString(type), "CachedObjectProxy");
    TW_LOG_LIMITED(LogLevel::Debug, "IAdmin", "ACachedObjectProxy", "onPeerDispatchCallback",
                   "Received " << request.interfaceName() << "::" << command << ", type = " << type
                               << ", address = " << sender.host() << ": " << static_cast<int>(sender.port()));
    CachedObjectVersion theirs;
    request >> theirs;
    if (asking) {
        // True when the stored copy is newer than the peer's version. In that case theirs is
        // overwritten and the proxy holds the data sent back; otherwise the reply consists of the
        // single false.
        const bool newer = proxy.readData(theirs);
        // The request object carries the reply too, so what the peer sent has to be cleared first.
        request.resetBuffer();
        request << newer;
        if (newer)
            request << proxy.key() << *proxy.data() << keyList(proxy.changedKeys());
        return true;
    }
    VDictionary data;
    std::vector<std::string> changed;
    request >> data >> changed;
    // Held over the comparison and the write, so that no other thread can store a newer copy
    // between the two.
    MutexLock hold(lock());
    // False here means the stored copy is not newer than the peer's, so the peer's version
    // replaces it; an equal version is written again.
    if (!proxy.readData(theirs)) {
        // Without this, writeData() would take the branch for outdated proxies and read the stored
        // copy over the data set here.
        proxy.setNeedsLoad(false);
        proxy.key() = theirs;
        proxy.data()->map() = data.map();
        proxy.changedKeys() = keySet(changed);
        proxy.setDirty(true);
        proxy.writeData();
    }
    return true;
}

} // namespace TW
