/*
 * Describes one asset by name, version and kind, and reads from its key file the file lists of its
 * keys and the descriptions it depends on. load, loadKeys and loadDependencies share one path:
 * makeKeyAssetFile opens the file, fetching it again after a failure, and the results go into the
 * maps that getAllFiles, getFilesForKey and accept later walk. One process-wide state holds the
 * name cache, the per-thread maps and the installable hooks. Its description lock guards the maps
 * and a second lock the hooks, while each description has its own lock for version and file
 * reference.
 */
#include "assets/IAssetDesc.h"

#include "assets/AssetDescMaps.h"
#include "assets/AssetError.h"
#include "assets/AssetGroupMember.h"
#include "assets/ImageFileCollector.h"
#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/FileStorage.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadFixupMap.h"
#include "platform/NeverDestroyed.h"

#include <climits>
#include <utility>

namespace TW {

namespace {

constexpr const char* Category = "Supervisor";
constexpr const char* ClassName = "IAssetDesc";

using DescPtr = IAssetDesc::DescPtr;
using ReadIdMap = std::map<std::int32_t, DescPtr>;
using WriteIdMap = std::map<const IAssetDesc*, std::pair<std::int32_t, CountedPointer<const IAssetDesc>>>;
using DependencyMap = std::map<AssetDescKey, DescPtr>;

// The three per-thread maps as one cleaner of the thread's fixup-map guard.
class DescFixups final : public ThreadFixupMapCleaner {
public:
    void cleanThread(int) override;
    void cleanAll() override;
};

// nameCache is shared by all threads, while the other three maps have one entry per thread key.
// lock guards these four maps; hookLock guards only the three hooks, so copying a hook does not
// touch the description lock.
struct DescState {
    Mutex lock;
    std::map<AssetDescKey, DescPtr> nameCache;
    std::map<std::uint64_t, ReadIdMap> readIds;
    std::map<std::uint64_t, WriteIdMap> writeIds;
    std::map<std::uint64_t, DependencyMap> dependencyCache;
    DescFixups cleaner;

    std::mutex hookLock;
    IAssetDesc::FileFetcher fetcher;
    IAssetDesc::ProjectLoader projectLoader;
    IAssetDesc::UniqueNameQuery uniqueNameQuery;
};

DescState& state()
{
    static NeverDestroyed<DescState> s;
    return *s;
}

template <class Hook>
Hook swapHook(Hook& slot, Hook hook)
{
    std::lock_guard<std::mutex> lock(state().hookLock);
    std::swap(hook, slot);
    return hook;
}

template <class Hook>
Hook copyHook(const Hook& slot)
{
    std::lock_guard<std::mutex> lock(state().hookLock);
    // A copy, so that the caller runs the hook after the lock is released; a hook may then install
    // another without blocking on this std::mutex.
    return slot;
}

// The cleaner registers with the fixup registry, whose lock comes before the
// description lock: never while the description lock is held.
void useThreadMaps()
{
    ThreadFixupMapGuard::registerCleaner(&state().cleaner);
}

// Takes one thread's entry out of a map, so that its descriptions are released
// after the lock is given back.
template <class Map>
typename Map::mapped_type takeThreadEntry(Map& map, std::uint64_t thread)
{
    typename Map::mapped_type taken;
    const auto it = map.find(thread);
    if (it != map.end()) {
        taken = std::move(it->second);
        map.erase(it);
    }
    return taken;
}

// The calling thread's entry under the key, or null; under the description lock.
template <class Maps, class Key>
DescPtr findOnThisThread(const Maps& maps, const Key& key)
{
    const auto thread = maps.find(fixupThreadKey());
    if (thread == maps.end())
        return nullptr;
    const auto it = thread->second.find(key);
    return it == thread->second.end() ? nullptr : it->second;
}

void DescFixups::cleanThread(int)
{
    DescState& s = state();
    const std::uint64_t thread = fixupThreadKey();
    ReadIdMap readIds;
    WriteIdMap writeIds;
    DependencyMap dependencies;
    {
        MutexLock lock(s.lock);
        readIds = takeThreadEntry(s.readIds, thread);
        writeIds = takeThreadEntry(s.writeIds, thread);
        dependencies = takeThreadEntry(s.dependencyCache, thread);
    }
}

void DescFixups::cleanAll()
{
    DescState& s = state();
    std::map<std::uint64_t, ReadIdMap> readIds;
    std::map<std::uint64_t, WriteIdMap> writeIds;
    std::map<std::uint64_t, DependencyMap> dependencies;
    {
        MutexLock lock(s.lock);
        readIds.swap(s.readIds);
        writeIds.swap(s.writeIds);
        dependencies.swap(s.dependencyCache);
    }
}

TWString kindText(int kind)
{
    return hexText(static_cast<std::uint32_t>(kind));
}

// Relies on the kinds from Character to AssetBag being numbered in one run. The authoring kinds
// are read straight from disk by openKeyStorage and are not fetched.
bool fetchableKind(int kind)
{
    return kind >= IAssetDesc::Character && kind <= IAssetDesc::AssetBag;
}

// Counts the dependency loads nested on this thread. The dependency cache ends
// cycles, but whatever empties it meanwhile (a fixup-map guard ending inside a
// fetch, an observer) would let a cycle recurse without end.
class DependencyDepth {
public:
    // The level is counted even when it is refused, so the destructor can lower the count in every
    // case. A load at level MaxDependencyDepth still enters, the next one does not.
    DependencyDepth() : m_entered(++depth() <= IAssetDesc::MaxDependencyDepth) {}
    ~DependencyDepth() { --depth(); }
    DependencyDepth(const DependencyDepth&) = delete;
    DependencyDepth& operator=(const DependencyDepth&) = delete;
    bool entered() const { return m_entered; }

private:
    static int& depth()
    {
        thread_local int n = 0;
        return n;
    }
    bool m_entered;
};

} // namespace

// ---- Construction and plain properties

IAssetDesc::IAssetDesc() = default;

IAssetDesc::IAssetDesc(const TWString& name, std::uint32_t version, int kind)
    : m_kind(kind), m_name(name), m_version(version)
{
}

IAssetDesc::~IAssetDesc() = default;

TWString IAssetDesc::typeToString(int kind)
{
    switch (kind) {
    case Character:
        return "F";
    case Scene:
    case AuthoringScene:
        return "S";
    case AssetBag:
    case AuthoringAssetBag:
        return "A";
    case ClassFile:
        return "C";
    default:
        TW_LOG(LogLevel::Error, Category, ClassName, "typeToString", "Unable to map enum for " << kindText(kind));
        return "Error";
    }
}

TWString IAssetDesc::project() const
{
    TWString out;
    AssetDescKey(m_name, 0).baseName(out);
    return out;
}

std::uint32_t IAssetDesc::version() const
{
    std::lock_guard<std::mutex> lock(m_refLock);
    return m_version;
}

void IAssetDesc::setVersion(std::uint32_t version)
{
    std::lock_guard<std::mutex> lock(m_refLock);
    m_version = version;
    m_fileRef.version = static_cast<std::int32_t>(version);
}

FileRef IAssetDesc::getFileRef() const
{
    // The file name is built at the first call and kept; only the version is refreshed, so after
    // setVersion(7) the same name comes back with version 7. m_version is read directly because
    // version() would lock the same std::mutex a second time.
    std::lock_guard<std::mutex> lock(m_refLock);
    if (!m_fileRefMade) {
        makeFileName(m_name, static_cast<std::int32_t>(m_version), m_kind, m_fileRef);
        m_fileRefMade = true;
    }
    m_fileRef.version = static_cast<std::int32_t>(m_version);
    return m_fileRef;
}

void IAssetDesc::getPublishedFileRef(FileRef& out) const
{
    if (m_kind == AuthoringScene || m_kind == AuthoringAssetBag) {
        FileRef published;
        // Subtracting 2 turns an authoring kind into its published kind, which holds only while
        // both pairs keep that distance in the enumeration. The name is built anew because the
        // cached one belongs to the authoring kind.
        makeFileName(m_name, static_cast<std::int32_t>(version()), m_kind - 2, published);
        out = published;
        return;
    }
    out = getFileRef();
}

// ---- Loaded state

bool IAssetDesc::isLoaded() const
{
    // A scene keeps its file list under the empty key, a bag one list per key. An authoring bag
    // without keys counts as not loaded, because loading is what takes its keys from the file.
    switch (m_kind) {
    case Character:
    case ClassFile:
        return true;
    case Scene:
    case AuthoringScene:
        return isKeyLoaded(TWString());
    case AssetBag:
    case AuthoringAssetBag:
        if (m_kind == AuthoringAssetBag && m_keys.empty())
            return false;
        return areKeysLoaded(m_keys);
    default:
        return false;
    }
}

// ---- The key file

std::unique_ptr<Storage> IAssetDesc::openKeyStorage()
{
    // Null means that there is nothing to open; makeKeyAssetFile turns it into an exception and so
    // into a failed attempt. Published kinds need the available mark, authoring kinds a file on
    // disk.
    switch (m_kind) {
    case Character:
    case Scene:
    case AssetBag:
        if (!available())
            return nullptr;
        return std::make_unique<ResStorage>(getFileRef(), false);
    case AuthoringScene:
    case AuthoringAssetBag: {
        const FileRef ref = getFileRef();
        if (!IFile::exists(ref.name))
            return nullptr;
        return std::make_unique<FileStorage>(ref.name, false);
    }
    case ClassFile:
        return nullptr;
    default:
        TW_LOG(LogLevel::Error, Category, ClassName, "LoadDependencies", "Unable to map enum for " << kindText(m_kind));
        return nullptr;
    }
}

std::unique_ptr<KeyAssetFile> IAssetDesc::makeKeyAssetFile(std::unique_ptr<Storage>& storage)
{
    // Each failure marks the file unavailable, and here only a successful fetch marks it available
    // again. The last failure is not followed by a fetch, since no open would use it: three
    // attempts would mean at most three opens and two fetches. A fetchable kind ends with null
    // when all fail; another kind leaves with FileNotFound at its first failure.
    for (int attempt = 1; attempt <= OpenAttempts; ++attempt) {
        std::unique_ptr<Storage> opened;
        try {
            opened = openKeyStorage();
            if (!opened)
                throw IException(AssetError::NoStorage, "Could not create storage!");
            // The key file is built on the raw storage pointer, so the storage has to outlive it.
            // Callers therefore declare their storage first, and the file is destroyed before it.
            auto file = std::make_unique<KeyAssetFile>(opened.get(), version(), m_kind);
            storage = std::move(opened);
            return file;
        } catch (const IException& e) {
            opened.reset();
            setAvailable(false);
            const FileRef ref = getFileRef();
            const std::uint32_t wanted = version();
            TW_LOG(LogLevel::Error, Category, ClassName, "makeKeyAssetFile",
                   "Detected possible corrupt file: " << ref.name << " (" << ref.version << "). Caught " << e);
            if (!fetchableKind(m_kind)) {
                TW_LOG(LogLevel::Error, Category, ClassName, "makeKeyAssetFile",
                       "Cannot validate " << ref.name << " (" << wanted << ")");
                throw IException(AssetError::FileNotFound,
                                 "Could not find file: " + ref.name + " (" + std::to_string(wanted) + ")");
            }
            TW_LOG(LogLevel::Note, Category, ClassName, "makeKeyAssetFile",
                   "Attempting to validate and retrieve good file: " << ref.name << " (" << wanted << ")!");
            if (attempt < OpenAttempts) {
                if (fetchFile(ref)) {
                    setAvailable(true);
                    TW_LOG(LogLevel::Note, Category, ClassName, "makeKeyAssetFile",
                           "Got file that is validated: " << ref.name << " (" << wanted << ")! Will retry the open.");
                } else {
                    TW_LOG(LogLevel::Error, Category, ClassName, "makeKeyAssetFile",
                           "Cannot validate " << ref.name << " (" << wanted << ")");
                }
            }
        }
    }
    return nullptr;
}

void IAssetDesc::readKeyFiles(KeyAssetFile& file, const TWString& key)
{
    FileRefList list;
    file.getKeyFiles(list, key);
    if (m_mapImages)
        getMappedImagesFromFVL(list);
    FileRefList& target = m_files[key];
    target.insert(target.end(), list.begin(), list.end());
    m_loadedKeys.insert(key);
}

void IAssetDesc::loadKeysFrom(KeyAssetFile& file, const KeySet& keys)
{
    for (const TWString& key : keys)
        if (!isKeyLoaded(key))
            readKeyFiles(file, key);
}

// ---- Loading

bool IAssetDesc::load()
{
    if (isLoaded())
        return true;
    if (m_kind < Scene || m_kind > AuthoringAssetBag)
        return false;
    std::unique_ptr<Storage> storage;
    const std::unique_ptr<KeyAssetFile> file = makeKeyAssetFile(storage);
    if (!file)
        return false;
    // Authoring files bring their own dependencies.
    if (m_kind == AuthoringScene || m_kind == AuthoringAssetBag)
        loadDependenciesFrom(*file, *storage, nullptr, false);
    // For an authoring bag this has to follow loadDependenciesFrom, which adds the file's keys to
    // m_keys; in the other order keys known only to the file would be missed. A published bag
    // loads the keys it already knows.
    if (m_kind == Scene || m_kind == AuthoringScene)
        readKeyFiles(*file, TWString());
    else
        loadKeysFrom(*file, KeySet(m_keys));
    return true;
}

bool IAssetDesc::loadKey(const TWString& key)
{
    return loadKeys(KeyList{key});
}

bool IAssetDesc::loadKeys(const KeyList& keys)
{
    // Characters and classes carry no file lists.
    if (m_kind == Character || m_kind == ClassFile || areKeysLoaded(keys))
        return true;
    std::unique_ptr<Storage> storage;
    const std::unique_ptr<KeyAssetFile> file = makeKeyAssetFile(storage);
    if (!file)
        return false;
    loadKeysFrom(*file, KeySet(keys.begin(), keys.end()));
    return true;
}

bool IAssetDesc::loadDependencies(IAssetDescLoadObserver* observer, bool takeFileVersion)
{
    if (!m_members.empty())
        return false;
    // Held for the whole call, so that the loads of nested dependencies, which come back here
    // through loadDependenciesFrom, count on top of it. A refused level ends before the observer
    // or the file is touched.
    const DependencyDepth depth;
    if (!depth.entered()) {
        TW_LOG(LogLevel::Error, Category, ClassName, "loadDependencies",
               "Dependencies nested more than " << MaxDependencyDepth << " levels deep at " << m_name);
        return false;
    }
    if (observer)
        observer->aboutToLoad(*this);
    std::unique_ptr<Storage> storage;
    const std::unique_ptr<KeyAssetFile> file = makeKeyAssetFile(storage);
    if (!file)
        return false;
    return loadDependenciesFrom(*file, *storage, observer, takeFileVersion);
}

DescPtr IAssetDesc::dependency(const AssetDescKey& key, std::uint32_t version, bool takeFileVersion, bool& created)
{
    useThreadMaps();
    DescState& s = state();
    MutexLock lock(s.lock);
    DependencyMap& cache = s.dependencyCache[fixupThreadKey()];
    const auto it = cache.find(key);
    if (it == cache.end()) {
        created = true;
        // The new entry is cached before its own dependencies load, and that ends cycles. If bag
        // Red lists Blue and Blue lists Red, loading Red with an empty cache creates Blue, Blue
        // creates a second Red, and this one finds Blue cached and goes no deeper.
        DescPtr desc = makeCounted<IAssetDesc>(key.name, version, key.type);
        cache.emplace(key, desc);
        return desc;
    }
    created = false;
    // The shared description moves up to the highest version asked for, compared unsigned: 5
    // becomes 7 when 7 is asked for and stays 5 for 4. setVersion takes m_refLock inside the
    // description lock, so the two must not be taken the other way round.
    if (!takeFileVersion && version > it->second->version())
        it->second->setVersion(version);
    return it->second;
}

bool IAssetDesc::loadDependenciesFrom(KeyAssetFile& file, Storage& storage, IAssetDescLoadObserver* observer,
                                      bool takeFileVersion)
{
    if (!m_members.empty())
        return true;
    // Version 0 means that no version is known yet, as in the descriptions Find creates; the
    // revision of the opened file then takes its place.
    if (version() == 0 || takeFileVersion)
        setVersion(file.revision());

    std::vector<TWString> fileKeys;
    file.getKeys(fileKeys);
    m_keys.insert(fileKeys.begin(), fileKeys.end());
    if (observer)
        observer->keyFileOpened(storage, *this);

    const auto addDependencies = [&](const TWString& key, const std::vector<PbvEntry>& entries) {
        for (const PbvEntry& entry : entries) {
            const AssetDescKey depKey(TWString(entry.project.view()), TWString(entry.name.view()), AssetBag);
            bool created = false;
            const DescPtr dep = dependency(depKey, entry.version, takeFileVersion, created);
            // A dependency met before is linked but not loaded again. The result is not looked at:
            // one whose key file cannot be opened still becomes a member, just without members of
            // its own.
            if (created)
                dep->loadDependencies(observer, takeFileVersion);
            addMember(key, makeCounted<AssetGroupMember>(dep, entry.keys));
        }
    };

    if (!m_keys.empty()) {
        // The loop runs over a copy because addMember inserts into m_keys.
        const KeySet keys = m_keys;
        for (const TWString& key : keys) {
            std::vector<PbvEntry> entries;
            file.getDependencies(entries, atom(key));
            addDependencies(key, entries);
        }
    } else {
        // Without keys the file is asked with the empty atom, and what it lists goes under the
        // empty key.
        std::vector<PbvEntry> entries;
        file.getDependencies(entries, NameAtom());
        addDependencies(TWString(), entries);
    }

    // Classes with a script become members under the empty key. Unlike bags they are not loaded
    // when created: openKeyStorage has no storage for a class file, so makeKeyAssetFile would
    // throw.
    for (const KeyAssetClass& cls : file.classes()) {
        if (!cls.script)
            continue;
        bool created = false;
        const DescPtr dep = dependency(AssetDescKey(cls.name.text(), ClassFile), cls.version, takeFileVersion, created);
        addMember(TWString(), makeCounted<AssetGroupMember>(dep));
    }
    return true;
}

// ---- Files

void IAssetDesc::getAllFiles(FileRefList& out, MemberSet& visited)
{
    // When load gives false, the asset's own published file is still listed, followed by whatever
    // lists are present. Duplicates are not removed here.
    load();
    FileRef published;
    getPublishedFileRef(published);
    out.push_back(published);
    for (const auto& entry : m_files)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    MemberList members;
    allMembers(members);
    for (const MemberPtr& member : members)
        member->collectFiles(out, visited);
}

void IAssetDesc::getFilesForKey(FileRefList& out, const TWString& key, MemberSet& visited)
{
    loadKey(key);
    const auto files = m_files.find(key);
    if (files != m_files.end())
        out.insert(out.end(), files->second.begin(), files->second.end());
    const auto listed = m_members.find(key);
    if (listed == m_members.end())
        return;
    // Copied so that the loop stays valid if collecting files changes m_members. The asset's own
    // key file is not listed, unlike in getAllFiles; each member's published file comes just
    // before the files that member collects.
    const MemberList members = listed->second;
    for (const MemberPtr& member : members) {
        if (member->desc()) {
            FileRef published;
            member->desc()->getPublishedFileRef(published);
            out.push_back(published);
        }
        member->collectFiles(out, visited);
    }
}

void IAssetDesc::forgetFiles(const KeyList& keys)
{
    m_files.erase(TWString());
    if (m_kind == AssetBag || m_kind == AuthoringAssetBag)
        for (const TWString& key : keys)
            m_files.erase(key);
}

// ---- Members

void IAssetDesc::addMember(const TWString& key, const MemberPtr& member)
{
    // The key is entered before the member is tested, so a null member serves to add a key alone.
    // The empty key stays out of m_keys: it holds the members that belong to no named key.
    if (!key.empty())
        m_keys.insert(key);
    if (!member)
        return;
    MemberList& list = m_members[key];
    for (const MemberPtr& present : list)
        if (present == member || present->sameAs(*member))
            return;
    list.push_back(member);
}

void IAssetDesc::allMembers(MemberList& out) const
{
    for (const auto& entry : m_members)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
}

void IAssetDesc::clearMembers()
{
    MemberMap members;
    // The map is already empty when the members are released, so a release that leads back to this
    // description does not meet entries being destroyed.
    members.swap(m_members);
}

void IAssetDesc::accept(IAssetDescVisitor& visitor, DescSet& visited)
{
    // The visitor is asked first, so a description it does not want is not marked as visited. The
    // insertion ends cycles; when visitAssetDesc gives false the members are skipped but the mark
    // stays.
    if (!visitor.wantsAssetDescs() || !visited.insert(this).second)
        return;
    if (!visitor.visitAssetDesc(*this))
        return;
    MemberList members;
    allMembers(members);
    for (const MemberPtr& member : members)
        member->accept(visitor, visited);
}

// ---- Image files mapped by unique name

void IAssetDesc::getMappedImagesFromFVL(FileRefList& list)
{
    if (!m_mapImages)
        return;
    try {
        ImageFileCollector collector;
        collector.collect(list);
        if (collector.collected().empty())
            return;
        std::vector<TWString> names;
        // Only neighbours are compared, so a name repeated further on is sent again; this costs a
        // longer query but no double entry, because mapped is keyed by name.
        for (const FileRef& ref : collector.collected())
            if (names.empty() || names.back() != ref.name)
                names.push_back(ref.name);

        const UniqueNameQuery query = copyHook(state().uniqueNameQuery);
        if (!query)
            throw IException(ErrorCode::General, "No client of the service \"Supervisor\" for getUniqueNameToFileVerMap.");

        std::map<TWString, FileRef> mapped;
        // Splits the names into batches of limited size. With a limit of 100, 250 names would go
        // out as 0 to 99, 100 to 199 and 200 to 249.
        for (std::size_t at = 0; at < names.size(); at += MappedNamesPerQuery) {
            const std::size_t end = std::min(names.size(), at + MappedNamesPerQuery);
            const std::vector<TWString> batch(names.begin() + static_cast<std::ptrdiff_t>(at),
                                              names.begin() + static_cast<std::ptrdiff_t>(end));
            for (const MappedFileVer& entry : query(batch)) {
                if (!entry.mapped)
                    continue;
                const auto [it, inserted] = mapped.emplace(entry.ref.name, entry.ref);
                if (!inserted && static_cast<std::uint32_t>(entry.ref.version) >
                                     static_cast<std::uint32_t>(it->second.version))
                    it->second = entry.ref;
            }
        }
        // Reached only when every batch was answered, so a query that throws leaves the list
        // without any mapped files.
        for (const auto& entry : mapped)
            list.push_back(entry.second);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Res", ClassName, "getMappedImagesFromFVL", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Error, "Res", ClassName, "getMappedImagesFromFVL", "Caught unknown exception!");
    }
}

// ---- The name cache

Mutex& IAssetDesc::descLock()
{
    return state().lock;
}

DescPtr IAssetDesc::Find(const AssetDescKey& key)
{
    TWString project;
    key.baseName(project);
    // The loader runs before the description lock is taken, so whatever it enters through
    // registerAll is in the cache for the lookup below. Without a loader, or when it refuses the
    // project, the answer is null and nothing is cached.
    const ProjectLoader loader = copyHook(state().projectLoader);
    if (!loader || !loader(project))
        return nullptr;

    DescPtr desc;
    {
        MutexLock lock(state().lock);
        auto& cache = state().nameCache;
        const auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
        // An unknown key gets a description of version 0, which is cached and returned. A second
        // Find of the key therefore returns this same object and does not log the error again.
        desc = makeCounted<IAssetDesc>(key.name, 0, key.type);
        cache.emplace(key, desc);
    }
    TW_LOG(LogLevel::Error, "Res", ClassName, "Find",
           "Unable to find '" << key.name << "' type = " << typeToString(key.type));
    return desc;
}

void IAssetDesc::ClearNameCache()
{
    try {
        // Declared outside the locked block, so the descriptions are released with the lock free,
        // yet inside the try, so that the handlers cover this too.
        std::map<AssetDescKey, DescPtr> old;
        {
            MutexLock lock(state().lock);
            old.swap(state().nameCache);
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, Category, ClassName, "ClearNameCache", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Error, Category, ClassName, "ClearNameCache", "Caught unknown exception.");
    }
}

void IAssetDesc::findAllByName(const TWString& name, DescList& out)
{
    MutexLock lock(state().lock);
    const auto& cache = state().nameCache;
    // INT16_MIN sorts before the types in use, so the search starts at the first entry of the
    // name. This needs keys ordered by name and then by type: with types 1 and 3 cached under one
    // name, both are taken and the next name ends the loop.
    for (auto it = cache.lower_bound(AssetDescKey(name, INT16_MIN)); it != cache.end() && it->first.name == name; ++it)
        out.push_back(it->second);
}

void IAssetDesc::registerAll(const DescList& list)
{
    MutexLock lock(state().lock);
    // Replaces an entry already under the key, including one that Find made for an unknown name.
    for (const DescPtr& desc : list)
        if (desc)
            state().nameCache[AssetDescKey(desc->name(), static_cast<std::int16_t>(desc->kind()))] = desc;
}

std::size_t IAssetDesc::nameCacheSize()
{
    MutexLock lock(state().lock);
    return state().nameCache.size();
}

// ---- Per-thread maps

void IAssetDesc::cleanupFixupMaps()
{
    state().cleaner.cleanAll();
}

void IAssetDesc::releaseDependencyCache()
{
    // Declared before the lock and so destroyed after it, when the descriptions can be released
    // with the lock free.
    DependencyMap taken;
    MutexLock lock(state().lock);
    taken = takeThreadEntry(state().dependencyCache, fixupThreadKey());
}

DescPtr IAssetDesc::cachedDependency(const AssetDescKey& key)
{
    MutexLock lock(state().lock);
    return findOnThisThread(state().dependencyCache, key);
}

DescPtr AssetDescMaps::readId(std::int32_t id)
{
    useThreadMaps();
    MutexLock lock(state().lock);
    return findOnThisThread(state().readIds, id);
}

void AssetDescMaps::enterReadId(std::int32_t id, const DescPtr& desc)
{
    useThreadMaps();
    MutexLock lock(state().lock);
    state().readIds[fixupThreadKey()][id] = desc;
}

std::int32_t AssetDescMaps::writeId(const IAssetDesc* desc, bool& isNew)
{
    useThreadMaps();
    MutexLock lock(state().lock);
    WriteIdMap& ids = state().writeIds[fixupThreadKey()];
    const auto it = ids.find(desc);
    if (it != ids.end()) {
        isNew = false;
        return it->second.first;
    }
    isNew = true;
    // Ids count from 1 in order of first use on this thread: the first description gets 1, the
    // second 2, and the first again 1 with isNew false. This stays unique because entries are not
    // removed singly.
    const auto id = static_cast<std::int32_t>(ids.size() + 1);
    // The map is keyed by address, so it also holds a reference; otherwise a description could die
    // and a new one at the same address would inherit its id.
    ids.emplace(desc, std::make_pair(id, CountedPointer<const IAssetDesc>::share(desc)));
    return id;
}

// ---- Hooks

IAssetDesc::FileFetcher IAssetDesc::setFileFetcher(FileFetcher fetcher)
{
    return swapHook(state().fetcher, std::move(fetcher));
}

IAssetDesc::ProjectLoader IAssetDesc::setProjectLoader(ProjectLoader loader)
{
    return swapHook(state().projectLoader, std::move(loader));
}

IAssetDesc::UniqueNameQuery IAssetDesc::setUniqueNameQuery(UniqueNameQuery query)
{
    return swapHook(state().uniqueNameQuery, std::move(query));
}

bool IAssetDesc::fetchFile(const FileRef& ref)
{
    const FileFetcher fetcher = copyHook(state().fetcher);
    if (!fetcher)
        return false;
    try {
        // An IException counts as a failed fetch, so makeKeyAssetFile goes on with its attempts;
        // other exceptions pass through.
        return fetcher(ref);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, Category, ClassName, "fetchFile", "Caught " << e);
        return false;
    }
}

} // namespace TW
