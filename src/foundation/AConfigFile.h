#pragma once
// Settings as named sections of key -> value, read as (section, key, default).
// AConfigFile holds the sections behind one recursive lock; MemoryConfigFile keeps
// them in memory only. ConfigFile (INI text), RegistryConfigFile (the read-only
// system layer) and LayeredConfigFile (the merged view) build on it.
#include "foundation/Mutex.h"
#include "foundation/VDictionary.h"

#include <memory>
#include <set>

namespace TW {

using ConfigNameSet = std::set<TWString>;

// A deep copy: no dictionary of the result is shared with the source.
SectionMap copySections(const SectionMap& sections);

class AConfigFile {
public:
    AConfigFile(const AConfigFile&) = delete;
    AConfigFile& operator=(const AConfigFile&) = delete;
    virtual ~AConfigFile();

    // The stored value of the key, or the default. With inherit, a section path
    // "A/B/C" (or "A\\B\\C") falls back to "A/B", then "A", then the unnamed section.
    virtual IVariant getValue(const TWString& section, const char* key, const IVariant& defaultValue = IVariant(),
                              bool inherit = false);
    IVariant getValue(const TWString& section, const TWString& key, const IVariant& defaultValue = IVariant(),
                      bool inherit = false)
    {
        return getValue(section, key.c_str(), defaultValue, inherit);
    }
    // A copy of the section's content, or null when the section is absent. A copy, so
    // that a reader on one thread never sees a writer on another mid-change.
    virtual CountedPointer<VDictionary> getSection(const TWString& section);
    // Empties the set, then adds every key of the section.
    virtual void getKeys(const TWString& section, ConfigNameSet& keys);
    // Adds every section name; the set is not emptied first.
    virtual void getSections(ConfigNameSet& names);
    // Replaces the section's whole content by a copy of the dictionary.
    virtual void setSection(const TWString& section, const VDictionary& content);
    virtual void setValue(const TWString& section, const char* key, const IVariant& value);
    // Marks the configuration changed only when the stored value differs.
    virtual void setValue(const TWString& section, const TWString& key, const IVariant& value);
    virtual bool removeSection(const TWString& section);
    virtual bool removeValue(const TWString& section, const char* key);
    virtual bool removeValue(const TWString& section, const TWString& key);
    virtual void reload() {}
    // True when nothing is left to write.
    [[nodiscard]] virtual bool save() = 0;
    virtual void read() {}

    // A deep copy of every section.
    SectionMap sectionsCopy();
    bool changed();
    bool writable() const { return m_writable; }
    Mutex& lock() { return m_lock; }

protected:
    explicit AConfigFile(bool writable) : m_writable(writable) {}

    // The map, created empty on first use. The caller holds the lock.
    SectionMap& sections();

    Mutex m_lock;
    bool m_changed = false;
    std::unique_ptr<SectionMap> m_sections;
    bool m_writable;
};

class MemoryConfigFile : public AConfigFile {
public:
    MemoryConfigFile() : AConfigFile(false) {}
    // A deep copy of the sections (the settings of a domain arrive this way).
    explicit MemoryConfigFile(const SectionMap& sections);

    bool save() override { return true; }
};

} // namespace TW
