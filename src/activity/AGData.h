#pragma once
// The data of one user that the activity graph and the scripts read and write:
// persistent sections (saved through the cached-object store), transient ones and the
// per-user configuration, with aliases naming places in them and the parameters the
// walk has applied.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class AGData;
class Request;

// The value of an activity parameter: an asset (bag and name), or the name of another
// parameter whose value it takes.
class AGActivityParameter : public CountedBody {
public:
    static CountedPointer<AGActivityParameter> asset(const TWString& bagName, const TWString& assetName);
    static CountedPointer<AGActivityParameter> reference(const TWString& parameterName);

    bool isReference() const { return m_reference; }
    // The other parameter's name (a reference only).
    const TWString& referenceName() const { return m_assetName; }
    const TWString& assetBagName() const { return m_bagName; }
    const TWString& assetName() const { return m_assetName; }

private:
    TWString m_bagName;
    TWString m_assetName;
    bool m_reference = false;
};

// A place in an AGData: section, dotted key path and store.
class IDataLocation : public CountedBody {
public:
    enum Kind : std::int32_t { Persistent = 0, Transient = 1, Config = 2 };

    IDataLocation(const TWString& section, const TWString& keyPath, std::int32_t kind);
    // 'K', 'T' or 'C'; any other letter gives none, so a mistyped letter never writes
    // persistent data.
    static CountedPointer<IDataLocation> fromLetter(const TWString& section, const TWString& keyPath, char letter);
    // "SECTION.KEY[.KEY...]@K" (or @T, @C); none when malformed.
    static CountedPointer<IDataLocation> parse(const TWString& text);

    const TWString& section() const { return m_section; }
    const TWString& keyPath() const { return m_keyPath; }
    std::int32_t kind() const { return m_kind; }
    bool isSimple() const { return m_simple; }
    // The key path cut at every '.', empty pieces skipped.
    std::vector<TWString> keys() const;
    // "<section>.<key path>@K"
    TWString toString() const;

    IVariant GetData(AGData& data) const;
    void SetData(AGData& data, const IVariant& value) const;
    void markChanged(AGData& data) const;

    // A presence byte, then section, key path and the kind as one byte.
    static void write(Request& out, const IDataLocation* location);
    static CountedPointer<IDataLocation> read(Request& in);

private:
    TWString m_section;
    TWString m_keyPath;
    std::int32_t m_kind;
    bool m_simple;
};

// A named location.
class AGAlias : public CountedBody {
public:
    AGAlias(const TWString& name, const CountedPointer<IDataLocation>& location) : m_name(name), m_location(location) {}
    const TWString& name() const { return m_name; }
    const CountedPointer<IDataLocation>& location() const { return m_location; }

private:
    TWString m_name;
    CountedPointer<IDataLocation> m_location;
};

// Where AGData loads and saves its objects ("AGData", "ConfigData"). The program's form
// goes through the cached-object store; tests install their own.
class AGDataStore {
public:
    virtual ~AGDataStore() = default;
    virtual CountedPointer<VDictionary> load(const NumberedName& owner, const TWString& type, std::uint32_t oid) = 0;
    virtual void save(const NumberedName& owner, const TWString& type, std::uint32_t oid,
                      const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>& sections, bool wait) = 0;
};

// What one alias read resolved to, kept by the reader: while the AGData's aliases and
// sections stay as they were, the next read of that alias skips the alias and section
// look-ups.
struct AGAliasReadCache {
    std::uint64_t generation = 0; // 0: nothing resolved
    CountedPointer<VDictionary> section;
    CountedPointer<IDataLocation> location; // holds the key
    // The key's entry in the section while the section's shape stays the same.
    IVariant* slot = nullptr;
    std::uint64_t shape = 0;
};

class AGData : public CountedBody {
public:
    using Sections = std::map<TWString, CountedPointer<VDictionary>, ByteStringLess>;
    using Aliases = std::map<TWString, CountedPointer<AGAlias>, ByteStringLess>;
    using Parameters = std::map<TWString, CountedPointer<AGActivityParameter>, ByteStringLess>;

    // An oid of 0 is kept as -1.
    explicit AGData(std::int32_t userOid);
    ~AGData() override;
    AGData(const AGData&) = delete;
    AGData& operator=(const AGData&) = delete;

    // Installs the store all AGData use; null gives back the cached-object store.
    static std::shared_ptr<AGDataStore> setStore(std::shared_ptr<AGDataStore> store);

    Mutex& lock() const { return m_lock; }
    const NumberedName& owner() const { return m_owner; }
    void setVerbose(bool on)
    {
        MutexLock hold(m_lock);
        m_verbose = on;
    }
    bool isVerbose() const
    {
        MutexLock hold(m_lock);
        return m_verbose;
    }
    void setNoSave(bool on)
    {
        MutexLock hold(m_lock);
        m_noSave = on;
    }

    // Reads create the section and key (null) when missing.
    IVariant getData(const TWString& section, const TWString& key);
    IVariant getTransientData(const TWString& section, const TWString& key);
    IVariant getConfigData(const TWString& section, const TWString& key);
    // The config store's own value (section and key made when missing), without the
    // transient fallback of getConfigData.
    IVariant getRawConfigData(const TWString& section, const TWString& key);
    CountedPointer<VDictionary> getSection(const TWString& section);
    CountedPointer<VDictionary> getTransientSection(const TWString& section);
    CountedPointer<VDictionary> getConfigSection(const TWString& section);
    // Path reads: IException 9218 for an empty key list; a step through anything but a
    // dictionary gives null.
    IVariant getDataPath(const TWString& section, const std::vector<TWString>& keys);
    IVariant getTransientDataPath(const TWString& section, const std::vector<TWString>& keys);

    bool isDataNull(const TWString& section, const TWString& key) const;
    bool isTransientDataNull(const TWString& section, const TWString& key) const;
    bool isConfigDataNull(const TWString& section, const TWString& key) const;
    bool isSectionNull(const TWString& section) const;
    bool isTransientSectionNull(const TWString& section) const;

    void setData(const TWString& section, const TWString& key, const IVariant& value);
    void setTransientData(const TWString& section, const TWString& key, const IVariant& value);
    void setDataPath(const TWString& section, const std::vector<TWString>& keys, const IVariant& value);
    void setTransientDataPath(const TWString& section, const std::vector<TWString>& keys, const IVariant& value);
    void setOOBData(const TWString& section, const TWString& key, const IVariant& value, bool transient);
    void eraseData(const TWString& section, const TWString& key);
    void eraseTransientData(const TWString& section, const TWString& key);
    void clearSceneOptions() { eraseTransientData("Scenes", "Options"); }
    void eraseAllData();
    void eraseAllTransientData();
    void eraseAllConfigData();
    void markChanged(const TWString& section);

    void AddAlias(const CountedPointer<AGAlias>& alias);
    void AddAlias(const TWString& name, const CountedPointer<IDataLocation>& location);
    void AddAliases(const Aliases& aliases);
    CountedPointer<IDataLocation> GetAlias(const TWString& name) const;
    bool hasAlias(const TWString& name) const;
    // False when there was no alias of that name.
    bool RemoveAlias(const TWString& name);
    // The current value at the alias's location, under one lock; false (out untouched)
    // when there is no such alias.
    bool GetAliasData(const TWString& name, IVariant& out);
    // The same, reusing and refreshing what an earlier read of this alias resolved.
    bool GetAliasData(const TWString& name, IVariant& out, AGAliasReadCache& cache);
    // For a caller that holds lock() already (a run of reads under one lock): the
    // value at the alias's location, valid while the lock is held; the scratch when
    // the value had to be computed (config and path locations); null when there is
    // no such alias.
    const IVariant* aliasEntryHeld(const TWString& name, IVariant& scratch, AGAliasReadCache& cache)
    {
        if (aliasCacheCurrent(cache))
            return cache.slot;
        return resolveAliasHeld(name, scratch, cache);
    }
    // For a holder of lock(): the cache still names the alias's entry, so a read
    // through it would change nothing.
    bool aliasCacheCurrent(const AGAliasReadCache& cache) const
    {
        return cache.slot && cache.generation == m_generation && cache.shape == cache.section->shape();
    }
    void AddActivityParameters(const Parameters& parameters);
    CountedPointer<AGActivityParameter> GetActivityParameter(const TWString& name) const;

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void abortTransaction();
    std::int32_t transactionDepth() const;

    void loadData(std::uint32_t oid);
    void saveData(std::uint32_t oid, bool wait);
    CountedPointer<AGData> Clone() const;

    // Recorded names, for tests and diagnostics.
    std::set<TWString> changedSections() const;
    // Test hooks: a section entry that holds no dictionary.
    void putNullSection(std::int32_t kind, const TWString& section);

private:
    Sections& store(std::int32_t kind);
    IVariant* pathSlot(Sections& sections, const TWString& section, const std::vector<TWString>& keys);
    void writePath(std::int32_t kind, const TWString& section, const std::vector<TWString>& keys,
                   const IVariant& value);
    void writeKey(std::int32_t kind, const TWString& section, const TWString& key, const IVariant& value);
    void restoreSnapshot();
    // aliasEntryHeld past its cache.
    const IVariant* resolveAliasHeld(const TWString& name, IVariant& scratch, AGAliasReadCache& cache);
    static bool isNull(const Sections& sections, const TWString& section, const TWString& key);
    // Called (locked) whenever an alias or a section entry is replaced or dropped: read
    // caches resolved before no longer match.
    void aliasesChanged();

    mutable Mutex m_lock;
    Sections m_persistent, m_transient, m_config;
    Sections m_persistentSnapshot, m_transientSnapshot;
    std::int32_t m_depth = 0;
    Parameters m_parameters;
    Aliases m_aliases;
    std::set<TWString> m_changed, m_transactionChanged;
    NumberedName m_owner;
    bool m_verbose = false;
    bool m_noSave = false;
    // Unique across all AGData, so a cache never matches another instance.
    std::uint64_t m_generation;
};

} // namespace TW
