#pragma once
// The description of one asset by name and kind: which key asset file carries it,
// at which revision, which of its keys are wanted, the files each key needs and the
// assets it depends on. A process-wide name cache shares one description per
// (name, kind); per-thread maps share one description per dependency while a
// thread loads, and one per object id while a thread reads or writes a request.
//
// This header stays free of the Storage declarations, so that request streams can
// use it (see AssetDescRequests.cpp).
#include "assets/AssetDescKey.h"
#include "assets/AssetKind.h"
#include "assets/FileRef.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace TW {

class AssetGroupMember;
class IAssetDesc;
class IAssetDescSubset;
class KeyAssetFile;
class Request;
class Storage;

// Told about each description whose dependencies are being loaded.
class IAssetDescLoadObserver {
public:
    virtual ~IAssetDescLoadObserver() = default;
    // The key file of the description is open; its envelope has been read.
    virtual void keyFileOpened(Storage& storage, IAssetDesc& desc) = 0;
    // The description is about to make its key file.
    virtual void aboutToLoad(IAssetDesc& desc) = 0;
};

// Walks descriptions and their dependencies (IAssetDesc::accept).
class IAssetDescVisitor {
public:
    virtual ~IAssetDescVisitor() = default;
    // False: accept visits nothing.
    virtual bool wantsAssetDescs() = 0;
    // True goes on into the description's dependencies.
    virtual bool visitAssetDesc(IAssetDesc& desc) = 0;
    // Walks of subsets and keys: whether to go on into what a subset or key names.
    virtual bool descend() { return wantsAssetDescs(); }
    // Whether to walk this subset's description (IAssetDescSubset::visit).
    virtual bool acceptSubset(const IAssetDescSubset& subset)
    {
        (void)subset;
        return true;
    }
    // Whether keys are handed to visitKey (AssetDescKeyEx::visit).
    virtual bool wantsKeys() { return false; }
    virtual void visitKey(const AssetDescKeyEx& key) { (void)key; }
};

// One answer of the supervisor service's unique-name lookup of image files.
struct MappedFileVer {
    TWString name;
    FileRef ref;
    bool mapped = false;
};

class IAssetDesc : public CountedBody {
public:
    using Kind = AssetKinds::Kind;
    using enum AssetKinds::Kind;

    using KeySet = std::set<TWString>;
    using KeyList = std::vector<TWString>;
    using MemberPtr = CountedPointer<AssetGroupMember>;
    using MemberList = std::vector<MemberPtr>;
    using MemberMap = std::map<TWString, MemberList>;
    using FileMap = std::map<TWString, FileRefList>;
    using DescPtr = CountedPointer<IAssetDesc>;
    using DescList = std::vector<DescPtr>;
    using DescSet = std::set<const IAssetDesc*>;
    using MemberSet = std::set<const AssetGroupMember*>;

    // Attempts of makeKeyAssetFile, with a fetch between them.
    static constexpr int OpenAttempts = 3;
    // Dependency loads nested inside each other on one thread.
    static constexpr int MaxDependencyDepth = 64;
    // Names per question to the supervisor service.
    static constexpr std::size_t MappedNamesPerQuery = 500;
    // Descriptions and members nested inside each other in one request (a
    // description inside a member takes two levels).
    static constexpr int MaxRequestNesting = 256;

    // Empty name, version 0, kind 0: for request reading.
    IAssetDesc();
    IAssetDesc(const TWString& name, std::uint32_t version, int kind);
    ~IAssetDesc() override;
    IAssetDesc(const IAssetDesc&) = delete;
    IAssetDesc& operator=(const IAssetDesc&) = delete;

    // "F", "S", "A", "S", "A", "C" for kinds 0 to 5; any other kind is logged and
    // gives "Error".
    static TWString typeToString(int kind);

    int kind() const { return m_kind; }
    // Project, '.', own name; a class's dotted class name.
    const TWString& name() const { return m_name; }
    // The text before the last '.' of the name (the whole name without one).
    TWString project() const;
    std::uint32_t version() const;
    // The key file's reference follows.
    void setVersion(std::uint32_t version);

    const KeySet& keys() const { return m_keys; }
    void addKey(const TWString& key) { m_keys.insert(key); }
    const MemberMap& members() const { return m_members; }
    const FileMap& files() const { return m_files; }
    const KeySet& loadedKeys() const { return m_loadedKeys; }

    // Once the key file is in the local stores; kinds 0 to 2 open it only then.
    bool available() const { return m_available.load(); }
    void setAvailable(bool on) { m_available.store(on); }
    bool mapImages() const { return m_mapImages; }
    void setMapImages(bool on) { m_mapImages = on; }

    // Held by the download machinery while it works on the description.
    Mutex& lock() { return m_lock; }

    // The key file's reference, its name made on first use from name, version and
    // kind.
    FileRef getFileRef() const;
    // Kinds 3 and 4: the reference of the same asset as published (kind 1 or 2);
    // other kinds: getFileRef().
    void getPublishedFileRef(FileRef& out) const;

    bool isLoaded() const;
    bool isKeyLoaded(const TWString& key) const { return m_loadedKeys.count(key) != 0; }
    template <class Keys>
    bool areKeysLoaded(const Keys& keys) const
    {
        for (const TWString& key : keys)
            if (!isKeyLoaded(key))
                return false;
        return true;
    }

    // Read the file lists of the keys from the key file, each key once. False when
    // the key file could not be made; kinds 3 to 5 throw AssetError::FileNotFound
    // instead.
    bool load();
    bool loadKey(const TWString& key);
    bool loadKeys(const KeyList& keys);

    // Builds the dependency members from the key file, loading new dependencies
    // (asset bags) in turn; a dependency met again on this thread is the same
    // description (releaseDependencyCache ends that). False when members exist
    // already or the key file could not be made.
    bool loadDependencies(IAssetDescLoadObserver* observer, bool takeFileVersion);

    // Every file the asset needs, its dependencies' included; visited keeps a member
    // from being walked twice.
    void getAllFiles(FileRefList& out, MemberSet& visited);
    void getFilesForKey(FileRefList& out, const TWString& key, MemberSet& visited);

    // A non-empty key joins the keys; the member joins the key's list unless an
    // equal one is there. A null member only adds the key.
    void addMember(const TWString& key, const MemberPtr& member);
    MemberList& membersOf(const TWString& key) { return m_members[key]; }
    void allMembers(MemberList& out) const;
    // Drops every member. A dependency cycle holds its descriptions alive until one
    // of them lets go of its members.
    void clearMembers();
    // Drops the file list of the empty key and, for kinds 2 and 4, of each key given.
    // The keys stay loaded.
    void forgetFiles(const KeyList& keys);

    // Visits this description once per walk, then its members when the visitor says so.
    virtual void accept(IAssetDescVisitor& visitor, DescSet& visited);
    void visit(IAssetDescVisitor& visitor, DescSet& visited) { accept(visitor, visited); }

    // ---- What a subset of the description asks (the keys are its member names)

    // The key file a download fetches for it (the published one for authoring kinds).
    void getKeyFileName(FileRef& out) const { getPublishedFileRef(out); }
    // Every file named through the key file: its own, its keys' and its dependencies'.
    void collectFiles(FileRefList& out, MemberSet& visited) { getAllFiles(out, visited); }
    // The files of one key (the empty key: the default member) and its dependencies.
    void collectMemberFiles(FileRefList& out, const TWString& key, MemberSet& visited)
    {
        getFilesForKey(out, key, visited);
    }
    // After a download left files out: drops the cached lists that may name them.
    void checkMissingFiles(const KeySet& keys) { forgetFiles(KeyList(keys.begin(), keys.end())); }

    // Opens and reads the key file: up to three attempts, with a fetch of the file
    // between them for kinds 0 to 2. Null after three failures. The storage goes to
    // the caller, who keeps it for the life of the key file.
    std::unique_ptr<KeyAssetFile> makeKeyAssetFile(std::unique_ptr<Storage>& storage);

    // Appends the unique-name mapped copies of the list's image files (only with
    // mapImages). Failures are logged.
    void getMappedImagesFromFVL(FileRefList& list);

    // ---- The name cache

    // The cached description of the key once its project is loaded; a new empty one
    // (cached and logged) when the project does not list it; null when the project
    // cannot be loaded.
    static DescPtr Find(const AssetDescKey& key);
    static void ClearNameCache();
    static void findAllByName(const TWString& name, DescList& out);
    // Enters each description under (its name, its kind), replacing earlier entries.
    static void registerAll(const DescList& list);
    static std::size_t nameCacheSize();

    // ---- Requests

    // An id (0 for null); a new id is followed by the body: name, version, kind, keys,
    // members. An id met before in the same read is the same description. A null desc
    // receives a new description; a given one is filled.
    static void readFromRequest(Request& request, DescPtr& desc);
    // Ids 1, 2, 3 in order of first appearance; a description is written once, then
    // by id.
    static void writeToRequest(Request& request, const IAssetDesc* desc);
    // A vector (tag 10) of descriptions in those forms, under one fix-up scope. Null
    // entries are left out of the list read.
    static void readList(Request& request, DescList& out);
    static void writeList(Request& request, const DescList& list);

    // ---- Per-thread maps

    // Empties every thread's request ids and dependency cache.
    static void cleanupFixupMaps();
    // Ends the calling thread's dependency cache.
    static void releaseDependencyCache();
    // The calling thread's cached dependency of that key, or null.
    static DescPtr cachedDependency(const AssetDescKey& key);

    // The one lock of the name cache and the per-thread maps.
    static Mutex& descLock();

    // ---- What other subsystems do for the descriptions

    // Downloads one asset file now; true when nothing of it is left missing. Without
    // one no file can be fetched.
    using FileFetcher = std::function<bool(const FileRef&)>;
    // Makes sure a project is loaded (loading it when it is not); true once it is.
    // Without one no project loads and Find answers null.
    using ProjectLoader = std::function<bool(const TWString& project)>;
    // Asks the supervisor service for the unique-name copies of files by name;
    // throws IException when the question fails. Without one every question fails.
    using UniqueNameQuery = std::function<std::vector<MappedFileVer>(const std::vector<TWString>& names)>;

    // Each returns the one installed before.
    static FileFetcher setFileFetcher(FileFetcher fetcher);
    static ProjectLoader setProjectLoader(ProjectLoader loader);
    static UniqueNameQuery setUniqueNameQuery(UniqueNameQuery query);
    static bool fetchFile(const FileRef& ref);

private:
    std::unique_ptr<Storage> openKeyStorage();
    bool loadDependenciesFrom(KeyAssetFile& file, Storage& storage, IAssetDescLoadObserver* observer,
                              bool takeFileVersion);
    DescPtr dependency(const AssetDescKey& key, std::uint32_t version, bool takeFileVersion, bool& created);
    void readKeyFiles(KeyAssetFile& file, const TWString& key);
    void loadKeysFrom(KeyAssetFile& file, const KeySet& keys);
    void readBody(Request& request);
    void writeBody(Request& request) const;

    int m_kind = 0;
    TWString m_name;
    KeySet m_keys;
    std::uint32_t m_version = 0;
    MemberMap m_members;
    Mutex m_lock;
    // Guards the version and the key file's reference, which other threads read.
    mutable std::mutex m_refLock;
    mutable FileRef m_fileRef;
    mutable bool m_fileRefMade = false;
    std::atomic<bool> m_available{false};
    bool m_mapImages = false;
    KeySet m_loadedKeys;
    FileMap m_files;
};

} // namespace TW

// Descriptions hold their members by counted pointer: users need the whole type.
#include "assets/AssetGroupMember.h"
