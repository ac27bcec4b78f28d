/*
 * Keeps one user's data as three maps of named sections, one each for persistent, transient and
 * config values, under one lock that nested calls take again, so it has to be re-entrant.
 * Single-key and path writes end in writeKey and writePath, which mark persistent sections as
 * changed; saveData copies the marked sections under the lock and hands them to the installed
 * store. The outermost beginTransaction snapshots persistent and transient data, and a rollback
 * puts those copies back. Aliases map a name to a location, and a reader can keep what a read
 * resolved for as long as the generation number stays the same. Code that replaces or drops a
 * section dictionary or an alias must therefore call aliasesChanged under the lock.
 */
#include "activity/AGData.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/StringStream.h"
#include "services/CachedObjectProxy.h"
#include "wire/Request.h"

#include <atomic>
#include <exception>
#include <utility>

namespace TW {

namespace {

constexpr const char* kAGDataClass = "AGData";
constexpr const char* kAGDataCategory = "Supervisor";

// A kind that is neither Persistent nor Transient gets the config tag, in step with AGData::store,
// which picks the config map for the same values.
const char* kindTag(std::int32_t kind)
{
    return kind == IDataLocation::Persistent ? "@K" : kind == IDataLocation::Transient ? "@T" : "@C";
}

// The cached-object store's form: one proxy per call, as the owner's "AGData" or
// "ConfigData" object.
class CachedObjectAGDataStore : public AGDataStore {
public:
    CountedPointer<VDictionary> load(const NumberedName& owner, const TWString& type, std::uint32_t oid) override
    {
        CachedObjectProxy proxy(owner, type);
        return proxy.getData(oid, false);
    }
    void save(const NumberedName& owner, const TWString& type, std::uint32_t oid,
              const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>& sections, bool wait) override
    {
        CachedObjectProxy proxy(owner, type);
        proxy.getData(oid, true);
        // Each pair sets one entry named after its section, so stored sections outside the list
        // are not passed on here; persistAndUpload then runs once for the whole batch.
        for (const auto& [name, dict] : sections)
            proxy.setData(oid, name, IVariant(dict));
        proxy.persistAndUpload(wait);
    }
};

std::mutex& agDataStoreLock()
{
    static std::mutex lock;
    return lock;
}

// The caller must hold agDataStoreLock while it uses the returned reference, because setStore can
// swap the pointer from another thread.
std::shared_ptr<AGDataStore>& agDataStoreSlot()
{
    static std::shared_ptr<AGDataStore> store = std::make_shared<CachedObjectAGDataStore>();
    return store;
}

// Returns its own shared pointer, so a store that setStore replaces in the middle of a load or
// save lives until that call has finished.
std::shared_ptr<AGDataStore> currentAGDataStore()
{
    std::lock_guard<std::mutex> hold(agDataStoreLock());
    return agDataStoreSlot();
}

// A copy of the section whose nested dictionaries are shared with it.
CountedPointer<VDictionary> shallowSectionCopy(const VDictionary& section)
{
    // Setting or erasing a top-level key in the copy leaves the original section alone, but a
    // change made inside a nested dictionary shows in both.
    auto copy = makeCounted<VDictionary>();
    for (const auto& [key, value] : section) {
        if (VDictionary* nested = value.dictionary())
            copy->map()[key] = IVariant(CountedPointer<VDictionary>::share(nested));
        else
            copy->map()[key] = value;
    }
    return copy;
}

// Adds to the target without clearing it first, and a section of the same name is replaced. Null
// sections are logged and left out, so they do not reach a snapshot, a restored map or a clone.
void copySections(AGData::Sections& target, const AGData::Sections& source, const char* tag)
{
    for (const auto& [name, dict] : source) {
        if (!dict) {
            TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "copySections",
                   "Crash averted! Not expecting cit->second.is_nil() for " << tag << ".");
            continue;
        }
        target[name] = shallowSectionCopy(*dict);
    }
}

// Builds text for log lines only: section "A" with keys "b" and "c" gives "A.b.c".
TWString joinedPath(const TWString& section, const std::vector<TWString>& keys)
{
    TWString text = section;
    for (const TWString& k : keys)
        text += "." + k;
    return text;
}

} // namespace

// --- AGActivityParameter ---

CountedPointer<AGActivityParameter> AGActivityParameter::asset(const TWString& bagName, const TWString& assetName)
{
    auto p = makeCounted<AGActivityParameter>();
    p->m_bagName = bagName;
    p->m_assetName = assetName;
    return p;
}

// The target's name goes into m_assetName, the field that assetName() also returns, so callers
// have to ask isReference() before they read it as an asset.
CountedPointer<AGActivityParameter> AGActivityParameter::reference(const TWString& parameterName)
{
    auto p = makeCounted<AGActivityParameter>();
    p->m_assetName = parameterName;
    p->m_reference = true;
    return p;
}

// --- IDataLocation ---

IDataLocation::IDataLocation(const TWString& section, const TWString& keyPath, std::int32_t kind)
    : m_section(section), m_keyPath(keyPath), m_kind(kind), m_simple(keyPath.find('.') == TWString::npos)
{
}

CountedPointer<IDataLocation> IDataLocation::fromLetter(const TWString& section, const TWString& keyPath, char letter)
{
    // The -1 stands for an unknown letter and makes the call return an empty pointer; lower-case
    // letters count as unknown too.
    const std::int32_t kind = letter == 'K' ? Persistent : letter == 'T' ? Transient : letter == 'C' ? Config : -1;
    if (kind < 0)
        return {};
    return makeCounted<IDataLocation>(section, keyPath, kind);
}

// Works from both ends: the last '@' must be followed by exactly one letter, and the first '.'
// ends the section. "Scenes.a.b@T" has 12 characters with '@' at index 10, so 10 + 2 matches the
// size; the section is "Scenes" and the key path "a.b". An empty section or an empty key path
// gives none.
CountedPointer<IDataLocation> IDataLocation::parse(const TWString& text)
{
    const auto at = text.rfind('@');
    if (at == TWString::npos || at + 2 != text.size())
        return {};
    const TWString place = text.substr(0, at);
    const auto dot = place.find('.');
    if (dot == TWString::npos || dot == 0 || dot + 1 >= place.size())
        return {};
    return fromLetter(place.substr(0, dot), place.substr(dot + 1), text[at + 1]);
}

// "a..b" gives "a" and "b", because the empty piece between the dots has dot equal to start. A
// path made only of dots gives an empty list, which path reads answer with an exception and path
// writes ignore.
std::vector<TWString> IDataLocation::keys() const
{
    std::vector<TWString> out;
    std::size_t start = 0;
    while (start <= m_keyPath.size()) {
        std::size_t dot = m_keyPath.find('.', start);
        if (dot == TWString::npos)
            dot = m_keyPath.size();
        if (dot > start)
            out.push_back(m_keyPath.substr(start, dot - start));
        // After the last piece dot equals the path's size, so start becomes size + 1 and the loop
        // ends.
        start = dot + 1;
    }
    return out;
}

TWString IDataLocation::toString() const
{
    return m_section + "." + m_keyPath + kindTag(m_kind);
}

IVariant IDataLocation::GetData(AGData& data) const
{
    // A key path without a dot is one key and goes straight to the getter, which spares building
    // the key list.
    if (m_simple) {
        if (m_kind == Persistent)
            return data.getData(m_section, m_keyPath);
        if (m_kind == Transient)
            return data.getTransientData(m_section, m_keyPath);
        return data.getConfigData(m_section, m_keyPath);
    }
    return m_kind == Persistent ? data.getDataPath(m_section, keys()) : data.getTransientDataPath(m_section, keys());
}

void IDataLocation::SetData(AGData& data, const IVariant& value) const
{
    // Config is read-only through a location: the attempt is logged and dropped before either kind
    // of write is reached.
    if (m_kind == Config) {
        TW_LOG(LogLevel::Warning, kAGDataCategory, "IDataLocation", "SetData",
               "Attempting to write config data. Do not allow this for: " << m_section << "." << m_keyPath);
        return;
    }
    if (m_simple) {
        if (m_kind == Persistent)
            data.setData(m_section, m_keyPath, value);
        else
            data.setTransientData(m_section, m_keyPath, value);
        return;
    }
    if (m_kind == Persistent)
        data.setDataPath(m_section, keys(), value);
    else
        data.setTransientDataPath(m_section, keys(), value);
}

void IDataLocation::markChanged(AGData& data) const
{
    // Only persistent sections are ever saved, so for the other kinds there is nothing to record.
    if (m_kind == Persistent)
        data.markChanged(m_section);
}

void IDataLocation::write(Request& out, const IDataLocation* location)
{
    // A null location is this single 0 byte, and read() stops after it. The order of the fields
    // here must stay the order in which read() takes them.
    out << static_cast<unsigned char>(location ? 1 : 0);
    if (!location)
        return;
    out << static_cast<const std::string&>(location->m_section) << static_cast<const std::string&>(location->m_keyPath)
        << static_cast<unsigned char>(location->m_kind);
}

CountedPointer<IDataLocation> IDataLocation::read(Request& in)
{
    unsigned char present = 0;
    in >> present;
    if (!present)
        return {};
    std::string section, keyPath;
    unsigned char kind = 0;
    in >> section >> keyPath >> kind;
    // The kind arrives as an unsigned byte, so an upper bound is enough: 0, 1 and 2 pass, while 3
    // and above throw before a location is built.
    if (kind > Config)
        throw IException(9218, "IDataLocation: unknown store kind " + std::to_string(kind));
    // Whether the location is simple is not sent; the constructor works it out again from the key
    // path.
    return makeCounted<IDataLocation>(TWString(section), TWString(keyPath), kind);
}

// --- AGData ---

namespace {

// The first number handed out is 1, which leaves 0 free to mean an empty read cache. Relaxed
// ordering is enough because the numbers only have to differ; they guard no other data.
std::uint64_t nextAGDataGeneration()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

AGData::AGData(std::int32_t userOid)
    : m_owner{userOid == 0 ? -1 : userOid, "IUser"}, m_generation(nextAGDataGeneration())
{
}

void AGData::aliasesChanged()
{
    // Caches hold the number they were resolved under, so taking a new one makes all of this
    // object's caches stale at once, without knowing who holds them.
    m_generation = nextAGDataGeneration();
}

AGData::~AGData()
{
    // Ends a transaction left open by restoring its snapshot. Nothing is saved here, so changes
    // that should last need a saveData call before the last reference goes.
    abortTransaction();
}

// Returns the store that was in use, so a caller can put it back later. After the swap the
// parameter holds that old store.
std::shared_ptr<AGDataStore> AGData::setStore(std::shared_ptr<AGDataStore> store)
{
    if (!store)
        store = std::make_shared<CachedObjectAGDataStore>();
    std::lock_guard<std::mutex> hold(agDataStoreLock());
    std::swap(agDataStoreSlot(), store);
    return store;
}

// The reference points into the object itself, so the caller must hold the lock for as long as it
// uses it.
AGData::Sections& AGData::store(std::int32_t kind)
{
    return kind == IDataLocation::Persistent ? m_persistent : kind == IDataLocation::Transient ? m_transient : m_config;
}

namespace {

// Does not return null: a missing entry and an entry holding a null pointer both get a new empty
// dictionary, which stays in the map.
CountedPointer<VDictionary> sectionOf(AGData::Sections& sections, const TWString& section)
{
    CountedPointer<VDictionary>& slot = sections[section];
    if (!slot)
        slot = makeCounted<VDictionary>();
    return slot;
}

} // namespace

// The lookup inserts a missing section or key, but the section is not marked as changed, so a read
// alone does not cause a save.
IVariant AGData::getData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    return (*sectionOf(m_persistent, section))[key];
}

IVariant AGData::getTransientData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    return (*sectionOf(m_transient, section))[key];
}

// The config map is only searched here, not filled. A key that exists with a null value is
// returned as it is; the fallback is for a missing section or key. It joins the two names without
// a separator: section "Shop" and key "Price" are looked up as key "ShopPrice" in the transient
// section "Config".
IVariant AGData::getConfigData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    const auto it = m_config.find(section);
    if (it != m_config.end() && it->second)
        if (const IVariant* value = it->second->find(key))
            return *value;
    return getTransientData("Config", section + key);
}

IVariant AGData::getRawConfigData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    return (*sectionOf(m_config, section))[key];
}

// Hands out the live dictionary, not a copy. Changes made through it bypass markChanged, so the
// caller has to mark the section itself for them to be saved, and has to hold lock() against other
// threads.
CountedPointer<VDictionary> AGData::getSection(const TWString& section)
{
    MutexLock hold(m_lock);
    return sectionOf(m_persistent, section);
}

CountedPointer<VDictionary> AGData::getTransientSection(const TWString& section)
{
    MutexLock hold(m_lock);
    return sectionOf(m_transient, section);
}

CountedPointer<VDictionary> AGData::getConfigSection(const TWString& section)
{
    MutexLock hold(m_lock);
    const auto it = m_config.find(section);
    if (it != m_config.end() && it->second)
        return it->second;
    // The fallback is a whole transient section whose name has "Config" in front: "Shop" becomes
    // "ConfigShop", created empty when missing.
    return getTransientSection("Config" + section);
}

// Each key but the last must lead to a dictionary; the last one names the value. For "a", "b", "c"
// the loop steps through "a" and "b", and "c" is looked up at the end. The returned pointer goes
// into a live dictionary, so it is good only while the caller holds the lock.
IVariant* AGData::pathSlot(Sections& sections, const TWString& section, const std::vector<TWString>& keys)
{
    if (keys.empty())
        throw IException(9218, "AGData::getData: key vector was empty - unexpected!");
    CountedPointer<VDictionary> current = sectionOf(sections, section);
    if (!current)
        throw IException(2, "AGData::getData: VDictionary_var is null - unexpected!");
    VDictionary* dict = current.get();
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        // A missing step is inserted as null by this lookup, holds no dictionary and so ends the
        // walk with nullptr; unlike writePath, reading does not build the path.
        IVariant& step = (*dict)[keys[i]];
        dict = step.dictionary();
        if (!dict)
            return nullptr;
    }
    return &(*dict)[keys.back()];
}

IVariant AGData::getDataPath(const TWString& section, const std::vector<TWString>& keys)
{
    MutexLock hold(m_lock);
    const IVariant* slot = pathSlot(m_persistent, section, keys);
    // The value is copied into the result before the lock is released, so the caller does not
    // depend on the slot.
    return slot ? *slot : IVariant();
}

IVariant AGData::getTransientDataPath(const TWString& section, const std::vector<TWString>& keys)
{
    MutexLock hold(m_lock);
    const IVariant* slot = pathSlot(m_transient, section, keys);
    return slot ? *slot : IVariant();
}

// Looks without inserting, unlike the getters. A missing section, a null section, a missing key
// and a null value all count as null.
bool AGData::isNull(const Sections& sections, const TWString& section, const TWString& key)
{
    const auto it = sections.find(section);
    if (it == sections.end() || !it->second)
        return true;
    const IVariant* value = it->second->find(key);
    return !value || value->isNull();
}

bool AGData::isDataNull(const TWString& section, const TWString& key) const
{
    MutexLock hold(m_lock);
    return isNull(m_persistent, section, key);
}

bool AGData::isTransientDataNull(const TWString& section, const TWString& key) const
{
    MutexLock hold(m_lock);
    return isNull(m_transient, section, key);
}

bool AGData::isConfigDataNull(const TWString& section, const TWString& key) const
{
    MutexLock hold(m_lock);
    return isNull(m_config, section, key);
}

// Asks only whether the map has an entry of this name; an empty section, or an entry with a null
// pointer, counts as present.
bool AGData::isSectionNull(const TWString& section) const
{
    MutexLock hold(m_lock);
    return m_persistent.find(section) == m_persistent.end();
}

bool AGData::isTransientSectionNull(const TWString& section) const
{
    MutexLock hold(m_lock);
    return m_transient.find(section) == m_transient.end();
}

// Exceptions end here: they are logged and not passed on, so a caller sees no sign of a failed
// write. The lock sits inside the try block, so this call has released its hold before the
// handlers log.
void AGData::writeKey(std::int32_t kind, const TWString& section, const TWString& key, const IVariant& value)
{
    const char* tag = kindTag(kind);
    try {
        MutexLock hold(m_lock);
        // Writes to the transient "Status" section are kept out of the verbose log.
        if (m_verbose && !(kind == IDataLocation::Transient && section == "Status"))
            TW_LOG(LogLevel::Debug, kAGDataCategory, kAGDataClass, "setData",
                   "Setting " << section << "." << key << tag);
        if (kind == IDataLocation::Persistent)
            markChanged(section);
        (*sectionOf(store(kind), section))[key] = value;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kAGDataCategory, kAGDataClass, "setData",
               "Caught " << e.toString() << " Setting " << section << "." << key << tag);
    } catch (...) {
        TW_LOG(LogLevel::Critical, kAGDataCategory, kAGDataClass, "setData",
               "Caught unknown exception! Setting " << section << "." << key << tag);
    }
}

void AGData::writePath(std::int32_t kind, const TWString& section, const std::vector<TWString>& keys,
                       const IVariant& value)
{
    // The code below and both handlers use keys.back(), which needs at least one key.
    if (keys.empty())
        return;
    const char* tag = kindTag(kind);
    try {
        MutexLock hold(m_lock);
        if (m_verbose)
            TW_LOG(LogLevel::Debug, kAGDataCategory, kAGDataClass, "setDataPath",
                   "Setting " << joinedPath(section, keys) << tag);
        // Walk first: a step through a value that is not a dictionary refuses the write
        // without replacing anything; a missing step becomes a dictionary.
        VDictionary* dict = sectionOf(store(kind), section).get();
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            IVariant* step = dict->find(keys[i]);
            // With "a" holding the number 5, a write to "a", "b" stops here and "a" keeps its 5. A
            // refusal leaves no half-built path: once a missing step has been created, everything
            // below it is new and empty, so no later step can be refused.
            if (step && !step->isNull() && !step->dictionary()) {
                TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "setDataPath",
                       "Not setting " << joinedPath(section, keys) << tag << ": " << keys[i]
                                      << " holds no dictionary.");
                return;
            }
            if (!step || step->isNull()) {
                IVariant& slot = (*dict)[keys[i]];
                slot = makeCounted<VDictionary>();
                step = &slot;
            }
            dict = step->dictionary();
        }
        // Marked only after the walk has succeeded, so a refused write does not make the section
        // part of the next save.
        if (kind == IDataLocation::Persistent)
            markChanged(section);
        (*dict)[keys.back()] = value;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kAGDataCategory, kAGDataClass, "setDataPath",
               "Caught " << e.toString() << " Setting " << section << "..." << keys.back() << tag);
    } catch (...) {
        TW_LOG(LogLevel::Critical, kAGDataCategory, kAGDataClass, "setDataPath",
               "Caught unknown exception! Setting " << section << "..." << keys.back() << tag);
    }
}

void AGData::setData(const TWString& section, const TWString& key, const IVariant& value)
{
    writeKey(IDataLocation::Persistent, section, key, value);
}

void AGData::setTransientData(const TWString& section, const TWString& key, const IVariant& value)
{
    writeKey(IDataLocation::Transient, section, key, value);
}

void AGData::setDataPath(const TWString& section, const std::vector<TWString>& keys, const IVariant& value)
{
    // saveData skips an empty section name with an error, so a persistent write under one could
    // not be stored.
    if (section.empty())
        return;
    writePath(IDataLocation::Persistent, section, keys, value);
}

void AGData::setTransientDataPath(const TWString& section, const std::vector<TWString>& keys, const IVariant& value)
{
    writePath(IDataLocation::Transient, section, keys, value);
}

// Writes a value that must outlive a rollback. Inside a transaction it goes into both the live
// section and the snapshot: with "Gold" set to 5 this way, the restored section also holds 5.
void AGData::setOOBData(const TWString& section, const TWString& key, const IVariant& value, bool transient)
{
    if (section.empty() || key.empty())
        return;
    MutexLock hold(m_lock);
    if (transient)
        setTransientData(section, key, value);
    else
        setData(section, key, value);
    if (m_depth == 0)
        return;
    (*sectionOf(transient ? m_transientSnapshot : m_persistentSnapshot, section))[key] = value;
    // setData has put the name into m_transactionChanged, which a rollback empties; the entry in
    // m_changed survives, so the section is still saved afterwards.
    if (!transient)
        m_changed.insert(section);
}

void AGData::eraseData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    const auto it = m_persistent.find(section);
    // Only a key that was really removed marks the section. The dictionary itself stays in place,
    // so the generation is kept, and read caches rely on the section's shape to notice the change.
    if (it != m_persistent.end() && it->second && it->second->erase(key))
        markChanged(section);
}

void AGData::eraseTransientData(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    const auto it = m_transient.find(section);
    if (it != m_transient.end() && it->second)
        it->second->erase(key);
}

void AGData::eraseAllData()
{
    {
        MutexLock hold(m_lock);
        // The names stay and get empty dictionaries, so the save has something to write over each
        // stored section. With the map cleared instead, saveData would find no entry for the
        // marked names and skip them.
        for (auto& [name, dict] : m_persistent) {
            markChanged(name);
            dict = makeCounted<VDictionary>();
        }
        aliasesChanged();
    }
    // Inside a transaction the marks above went to m_transactionChanged, so this save covers only
    // names that were already in m_changed.
    saveData(static_cast<std::uint32_t>(m_owner.number), false);
}

void AGData::eraseAllTransientData()
{
    MutexLock hold(m_lock);
    m_transient.clear();
    // Read caches hold a counted pointer to their section and would go on reading the dropped
    // dictionary if the generation stayed the same.
    aliasesChanged();
}

void AGData::eraseAllConfigData()
{
    MutexLock hold(m_lock);
    m_config.clear();
    aliasesChanged();
}

// Outside a transaction the name is due for the next save. Inside one it waits in
// m_transactionChanged, which commit merges into m_changed and a rollback discards.
void AGData::markChanged(const TWString& section)
{
    MutexLock hold(m_lock);
    (m_depth == 0 ? m_changed : m_transactionChanged).insert(section);
}

std::set<TWString> AGData::changedSections() const
{
    MutexLock hold(m_lock);
    return m_changed;
}

void AGData::putNullSection(std::int32_t kind, const TWString& section)
{
    MutexLock hold(m_lock);
    store(kind)[section] = CountedPointer<VDictionary>();
    aliasesChanged();
}

// --- Aliases and parameters ---

void AGData::AddAlias(const CountedPointer<AGAlias>& alias)
{
    if (!alias) {
        TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "AddAlias", "alias is nil!");
        return;
    }
    if (!alias->location()) {
        TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "AddAlias", "Crash averted! dataLoc.is_nil()!");
        return;
    }
    MutexLock hold(m_lock);
    m_aliases[alias->name()] = alias;
    // An alias of the same name may now point elsewhere, so locations resolved before must not be
    // used again.
    aliasesChanged();
}

void AGData::AddAlias(const TWString& name, const CountedPointer<IDataLocation>& location)
{
    AddAlias(makeCounted<AGAlias>(name, location));
}

// Each alias is stored under its own name, not under the map's key: an alias named "B" filed under
// "A" is afterwards found only as "B". Null aliases are passed on as well, and AddAlias logs and
// skips them.
void AGData::AddAliases(const Aliases& aliases)
{
    for (const auto& [key, alias] : aliases) {
        if (alias && key != alias->name())
            TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "AddAliases",
                   "Aliases not consistent! " << key << " != " << alias->name()
                                              << ", which will cause a IDataLocation failure!");
        AddAlias(alias);
    }
}

CountedPointer<IDataLocation> AGData::GetAlias(const TWString& name) const
{
    MutexLock hold(m_lock);
    const auto it = m_aliases.find(name);
    if (it == m_aliases.end())
        return {};
    if (!it->second) {
        TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "GetAlias", "Crash averted! it->second.is_nil()!");
        return {};
    }
    return it->second->location();
}

bool AGData::hasAlias(const TWString& name) const
{
    MutexLock hold(m_lock);
    return m_aliases.find(name) != m_aliases.end();
}

bool AGData::GetAliasData(const TWString& name, IVariant& out)
{
    MutexLock hold(m_lock);
    const auto it = m_aliases.find(name);
    if (it == m_aliases.end() || !it->second || !it->second->location())
        return false;
    // GetData takes the same lock again; holding it from the alias lookup onwards keeps the alias
    // and the value consistent with each other.
    out = it->second->location()->GetData(*this);
    return true;
}

bool AGData::GetAliasData(const TWString& name, IVariant& out, AGAliasReadCache& cache)
{
    MutexLock hold(m_lock);
    IVariant scratch;
    const IVariant* value = aliasEntryHeld(name, scratch, cache);
    if (!value)
        return false;
    // The scratch belongs to this call and can be moved from. Any other pointer is the live entry
    // in the section, and moving from it would take the stored value away.
    if (value == &scratch)
        out = std::move(scratch);
    else
        out = *value;
    return true;
}

// A cache must serve one alias name only, since the name is not compared when the generation
// matches. The caller holds the lock, and the returned pointer is either the scratch or a live
// entry.
const IVariant* AGData::resolveAliasHeld(const TWString& name, IVariant& scratch, AGAliasReadCache& cache)
{
    // A match means that section and location still hold and at most the slot is out of date, so
    // one key lookup is enough. An empty cache cannot get in, because its generation is 0 and real
    // ones start at 1.
    if (cache.generation == m_generation) {
        if (!cache.slot || cache.shape != cache.section->shape()) {
            cache.slot = &(*cache.section)[cache.location->keyPath()];
            cache.shape = cache.section->shape();
        }
        return cache.slot;
    }
    // Emptied before the lookup, so that the early returns below leave a cache that matches
    // nothing, and a removed alias is not answered from old data.
    cache.generation = 0;
    cache.section.reset();
    cache.location.reset();
    cache.slot = nullptr;
    const auto it = m_aliases.find(name);
    if (it == m_aliases.end() || !it->second || !it->second->location())
        return nullptr;
    const IDataLocation& location = *it->second->location();
    // Config reads fall back to another section and paths walk nested values: those
    // always take the full read.
    if (!location.isSimple() || location.kind() == IDataLocation::Config) {
        scratch = location.GetData(*this);
        return &scratch;
    }
    cache.section = sectionOf(store(location.kind()), location.section());
    cache.location = it->second->location();
    cache.generation = m_generation;
    cache.slot = &(*cache.section)[location.keyPath()];
    // Taken after the key lookup, because that lookup may insert the key and so change the shape;
    // an earlier value would make the next read look the slot up again.
    cache.shape = cache.section->shape();
    return cache.slot;
}

bool AGData::RemoveAlias(const TWString& name)
{
    MutexLock hold(m_lock);
    // Renewed even when no alias has that name; the only cost is that caches are resolved once
    // more.
    aliasesChanged();
    return m_aliases.erase(name) > 0;
}

// A reference is resolved when it is added, and its target is stored in its place, so m_parameters
// itself holds no references. The batch is walked in name order: a reference "b" to "a" finds the
// "a" of the same call, while a reference "a" to "b" sees only a "b" from an earlier call. An
// unresolved reference leaves any older entry under its name untouched.
void AGData::AddActivityParameters(const Parameters& parameters)
{
    MutexLock hold(m_lock);
    for (const auto& [name, parameter] : parameters) {
        if (parameter && parameter->isReference()) {
            const auto found = m_parameters.find(parameter->referenceName());
            if (found == m_parameters.end() || !found->second) {
                TW_LOG(LogLevel::Warning, kAGDataCategory, kAGDataClass, "AddActivityParameters",
                       "found.is_nil! Unexpected!");
                continue;
            }
            const CountedPointer<AGActivityParameter> target = found->second;
            m_parameters[name] = target;
            continue;
        }
        m_parameters[name] = parameter;
    }
}

CountedPointer<AGActivityParameter> AGData::GetActivityParameter(const TWString& name) const
{
    MutexLock hold(m_lock);
    const auto it = m_parameters.find(name);
    // An entry with a null pointer is treated like a missing one, so the caller gets an empty
    // pointer in both cases.
    if (it != m_parameters.end() && it->second)
        return it->second;
    TW_LOG(LogLevel::Note, kAGDataCategory, kAGDataClass, "GetActivityParameter",
           "Could not find parameter with alias of " << name);
    StringStream text;
    text << "The AGData contains:\n";
    // Goes false on the first null entry and raises the listing's log level from Debug to Error.
    bool complete = true;
    for (const auto& [key, parameter] : m_parameters) {
        if (parameter) {
            text << "\t" << key << " = " << parameter->assetBagName() << "(" << parameter->assetName() << ")\n";
        } else {
            text << "\t" << key << " = NULL (Error!!!)";
            complete = false;
        }
    }
    TW_LOG(complete ? LogLevel::Debug : LogLevel::Error, kAGDataCategory, kAGDataClass, "GetActivityParameter",
           text.str());
    return {};
}

// --- Transactions ---

void AGData::beginTransaction()
{
    MutexLock hold(m_lock);
    // Only the outermost call saves and takes the snapshot; nested ones just raise the depth.
    if (m_depth++ != 0)
        return;
    // Sections changed before the transaction are saved first, while m_changed still lists nothing
    // of the transaction itself.
    saveData(static_cast<std::uint32_t>(m_owner.number), false);
    // Config sections, aliases and parameters are not part of the snapshot, so changes to them
    // stay after a rollback.
    copySections(m_persistentSnapshot, m_persistent, "@K");
    copySections(m_transientSnapshot, m_transient, "@T");
}

// Two begins need two commits: the first takes the depth from 2 to 1 and returns, the second
// reaches 0 and merges the marks. Nothing is saved here; the sections wait in m_changed for the
// next saveData. A commit without a begin is ignored.
void AGData::commitTransaction()
{
    MutexLock hold(m_lock);
    if (m_depth == 0 || --m_depth != 0)
        return;
    m_changed.insert(m_transactionChanged.begin(), m_transactionChanged.end());
    m_persistentSnapshot.clear();
    m_transientSnapshot.clear();
    m_transactionChanged.clear();
}

void AGData::restoreSnapshot()
{
    // Cleared first because copySections only adds: a section created during the transaction would
    // otherwise survive the rollback.
    m_persistent.clear();
    m_transient.clear();
    copySections(m_persistent, m_persistentSnapshot, "@K");
    copySections(m_transient, m_transientSnapshot, "@T");
    m_persistentSnapshot.clear();
    m_transientSnapshot.clear();
    // m_changed is left alone, as it can hold marks from setOOBData that still have to be saved.
    m_transactionChanged.clear();
    aliasesChanged();
}

// An inner rollback only lowers the depth; its writes stay in place until the outermost call
// decides. Restoring happens when the depth goes from 1 to 0.
void AGData::rollbackTransaction()
{
    MutexLock hold(m_lock);
    if (m_depth == 0 || --m_depth != 0)
        return;
    restoreSnapshot();
}

// Ends the transaction at any depth in one step, so commits or rollbacks still to come from inner
// levels find depth 0 and do nothing.
void AGData::abortTransaction()
{
    MutexLock hold(m_lock);
    if (m_depth == 0)
        return;
    m_depth = 0;
    restoreSnapshot();
}

std::int32_t AGData::transactionDepth() const
{
    MutexLock hold(m_lock);
    return m_depth;
}

// --- Whole object ---

void AGData::saveData(std::uint32_t oid, bool wait)
{
    std::vector<std::pair<TWString, CountedPointer<VDictionary>>> copies;
    {
        MutexLock hold(m_lock);
        // Leaves before m_changed is cleared, so the marks are kept and a save after
        // setNoSave(false) still picks them up.
        if (m_noSave)
            return;
        for (const TWString& name : m_changed) {
            if (name.empty()) {
                TW_LOG(LogLevel::Error, kAGDataCategory, kAGDataClass, "saveData",
                       "Unexpected empty module name for AGData cache entry ");
                continue;
            }
            // Searched with find rather than sectionOf, which would create an empty section and
            // have it written out under that name.
            const auto it = m_persistent.find(name);
            if (it == m_persistent.end() || !it->second) {
                TW_LOG(LogLevel::Error, kAGDataCategory, kAGDataClass, "saveData",
                       "Unexpected NULL pointer for AGData cache entry " << name);
                continue;
            }
            copies.emplace_back(name, makeCounted<VDictionary>(*it->second));
        }
        // Cleared under the same lock that covered the copying, so a write from another thread
        // after this point marks its section for the next save.
        m_changed.clear();
    }
    if (copies.empty())
        return;
    // Outside this call's lock: the store may talk to the service and the peers.
    currentAGDataStore()->save(m_owner, kAGDataClass, oid, copies, wait);
}

void AGData::loadData(std::uint32_t oid)
{
    MutexLock hold(m_lock);
    const std::shared_ptr<AGDataStore> backing = currentAGDataStore();
    // Both objects are read here, while saveData writes only "AGData"; config is loaded but not
    // saved by this class.
    const std::pair<const char*, Sections*> objects[] = {{kAGDataClass, &m_persistent}, {"ConfigData", &m_config}};
    for (const auto& [type, sections] : objects) {
        const CountedPointer<VDictionary> object = backing->load(m_owner, type, oid);
        if (!object)
            continue;
        // Each loaded section replaces the one of the same name as a whole, and sections the
        // object does not mention stay as they are. Loading marks nothing as changed.
        for (const auto& [name, value] : *object) {
            if (name.empty())
                continue;
            // An entry that is not a dictionary becomes an empty section, so the section map gets
            // no null pointers from a load.
            VDictionary* dict = value.dictionary();
            (*sections)[name] = dict ? makeCounted<VDictionary>(*dict) : makeCounted<VDictionary>();
        }
    }
    aliasesChanged();
}

// The clone has its own section dictionaries and its own generation. Change marks, an open
// transaction and the verbose and no-save flags are not carried over, so it starts at depth 0 with
// nothing to save.
CountedPointer<AGData> AGData::Clone() const
{
    auto copy = makeCounted<AGData>(m_owner.number);
    MutexLock hold(m_lock);
    copySections(copy->m_persistent, m_persistent, "@K");
    copySections(copy->m_transient, m_transient, "@T");
    copySections(copy->m_config, m_config, "@C");
    copy->AddAliases(m_aliases);
    copy->m_parameters = m_parameters;
    return copy;
}

} // namespace TW
