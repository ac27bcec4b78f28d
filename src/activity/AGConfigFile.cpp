/*
 * Merges the sections of other files into a configuration, reading each through a read-only
 * configuration of its own.
 */
#include "activity/AGConfigFile.h"

#include "foundation/IFile.h"

namespace TW {

namespace {

// The sections of another file, read on their own; false when it is not there.
bool readOtherFile(const TWString& path, SectionMap& out)
{
    if (path.empty() || !IFile::exists(path))
        return false;
    ReadOnlyAGConfigFile other(path);
    out = other.sectionsCopy();
    return true;
}

} // namespace

AGConfigFile::AGConfigFile(const TWString& path, int writable) : ConfigFile(path, writable)
{
    // The file's own path counts as merged, so a file that includes itself is not taken in whole
    // again.
    m_merged.insert(path);
}

bool AGConfigFile::isMerged(const TWString& path)
{
    MutexLock hold(m_lock);
    return m_merged.count(path) != 0;
}

bool AGConfigFile::mergeFile(const TWString& path)
{
    MutexLock hold(m_lock);
    if (m_merged.count(path) != 0)
        return false;
    SectionMap sections;
    if (!readOtherFile(path, sections))
        return false;
    for (const auto& [name, content] : sections)
        setSection(name, content ? *content : VDictionary());
    m_merged.insert(path);
    return true;
}

bool AGConfigFile::mergeInclude(const TWString& path, const TWString& section)
{
    MutexLock hold(m_lock);
    // mergeFile takes m_lock again on the same thread, so the lock has to be recursive.
    if (m_merged.count(path) == 0)
        return mergeFile(path);
    SectionMap sections;
    if (!readOtherFile(path, sections))
        return false;
    const auto it = sections.find(section);
    if (it == sections.end())
        return false;
    setSection(section, it->second ? *it->second : VDictionary());
    return true;
}

ReadOnlyAGConfigFile::~ReadOnlyAGConfigFile()
{
    MutexLock hold(m_lock);
    // Drops the changed mark that merging may have set before the base destructor runs, so no
    // merged section is left marked for saving.
    m_changed = false;
}

} // namespace TW
