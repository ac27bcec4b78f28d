/*
 * Keeps settings as a map from section name to dictionary, guarded by one lock. The map is created
 * by the first write through sections(); until then the readers treat its absence as an empty
 * configuration. What is handed out is a copy, so callers can use it after the lock is released,
 * and the writers raise m_changed, which changed() reports.
 */
#include "foundation/AConfigFile.h"

namespace TW {

// A null section becomes an empty dictionary, so the copy holds no null entries.
SectionMap copySections(const SectionMap& sections)
{
    SectionMap copy;
    for (const auto& [name, section] : sections)
        copy.emplace(name, section ? makeCounted<VDictionary>(*section) : makeCounted<VDictionary>());
    return copy;
}

AConfigFile::~AConfigFile() = default;

SectionMap& AConfigFile::sections()
{
    if (!m_sections)
        m_sections = std::make_unique<SectionMap>();
    return *m_sections;
}

// With inherit, "A/B/C" is tried first, then "A/B", "A" and the unnamed section, and the first one
// that has the key wins. A section that exists but lacks the key does not stop the climb.
IVariant AConfigFile::getValue(const TWString& section, const char* key, const IVariant& defaultValue, bool inherit)
{
    MutexLock hold(m_lock);
    if (!m_sections)
        return defaultValue;
    // A null key is looked up as the empty key. Both views point into the caller's strings, so
    // climbing shortens the name without copying it.
    const std::string_view wanted(key ? key : "");
    std::string_view name = section;
    while (true) {
        // Decided before the name is shortened: the unnamed section still gets its lookup, and
        // then the loop ends.
        const bool climb = inherit && !name.empty();
        const auto it = m_sections->find(name);
        if (it != m_sections->end() && it->second) {
            if (const IVariant* value = it->second->find(wanted))
                return *value;
        }
        if (!climb)
            return defaultValue;
        const std::size_t cut = name.find_last_of("/\\");
        name = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    }
}

CountedPointer<VDictionary> AConfigFile::getSection(const TWString& section)
{
    MutexLock hold(m_lock);
    if (!m_sections)
        return {};
    const auto it = m_sections->find(section);
    if (it == m_sections->end() || !it->second)
        return {};
    return makeCounted<VDictionary>(*it->second);
}

void AConfigFile::getKeys(const TWString& section, ConfigNameSet& keys)
{
    MutexLock hold(m_lock);
    keys.clear();
    if (!m_sections)
        return;
    const auto it = m_sections->find(section);
    if (it == m_sections->end() || !it->second)
        return;
    for (const auto& entry : *it->second)
        keys.insert(entry.first);
}

void AConfigFile::getSections(ConfigNameSet& names)
{
    MutexLock hold(m_lock);
    if (!m_sections)
        return;
    for (const auto& entry : *m_sections)
        names.insert(entry.first);
}

// Marks the configuration changed even when the new content equals the old, unlike setValue().
void AConfigFile::setSection(const TWString& section, const VDictionary& content)
{
    MutexLock hold(m_lock);
    CountedPointer<VDictionary>& slot = sections()[section];
    if (slot)
        *slot = content;
    else
        slot = makeCounted<VDictionary>(content);
    m_changed = true;
}

void AConfigFile::setValue(const TWString& section, const char* key, const IVariant& value)
{
    setValue(section, TWString(key), value);
}

void AConfigFile::setValue(const TWString& section, const TWString& key, const IVariant& value)
{
    MutexLock hold(m_lock);
    CountedPointer<VDictionary>& slot = sections()[section];
    if (!slot)
        slot = makeCounted<VDictionary>();
    // Creates the key with an empty value when it is absent, and the comparison below then runs
    // against that empty value.
    IVariant& stored = (*slot)[key];
    if (stored != value) {
        stored = value;
        m_changed = true;
    }
}

bool AConfigFile::removeSection(const TWString& section)
{
    MutexLock hold(m_lock);
    // Removing a section that is not there leaves the changed mark alone.
    if (!m_sections || m_sections->erase(section) == 0)
        return false;
    m_changed = true;
    return true;
}

bool AConfigFile::removeValue(const TWString& section, const char* key)
{
    return removeValue(section, TWString(key));
}

bool AConfigFile::removeValue(const TWString& section, const TWString& key)
{
    MutexLock hold(m_lock);
    if (!m_sections)
        return false;
    const auto it = m_sections->find(section);
    // Only a key that was really erased counts as a change. The section stays in the map even when
    // its last key goes.
    if (it == m_sections->end() || !it->second || !it->second->erase(key))
        return false;
    m_changed = true;
    return true;
}

SectionMap AConfigFile::sectionsCopy()
{
    MutexLock hold(m_lock);
    return m_sections ? copySections(*m_sections) : SectionMap();
}

bool AConfigFile::changed()
{
    MutexLock hold(m_lock);
    return m_changed;
}

MemoryConfigFile::MemoryConfigFile(const SectionMap& sections) : AConfigFile(false)
{
    // Filled directly and not through setSection(), so changed() is still false after
    // construction.
    m_sections = std::make_unique<SectionMap>(copySections(sections));
}

} // namespace TW
