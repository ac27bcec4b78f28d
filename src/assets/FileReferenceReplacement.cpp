/*
 * Swaps one file reference for another through a locked map keyed by name and version. replaceInto
 * and remapList both go through the virtual replace, so a derived class changes them too by
 * overriding replace or notFound.
 */
#include "assets/FileReferenceReplacement.h"

namespace TW {

FileReferenceReplacement& FileReferenceReplacement::instance()
{
    // Made on first use; its destructor is the at-exit clean-up.
    static FileReferenceReplacement replacement;
    return replacement;
}

// The flag matters only to replacements that derive from this one.
bool FileReferenceReplacement::replace(const FileRef& reference, FileRef& out, int)
{
    {
        MutexLock lock(m_lock);
        const auto it = m_map.find(reference);
        if (it != m_map.end()) {
            out.name = it->second.name;
            return true;
        }
    }
    // Called after the block has released m_lock, so an override does not run under it.
    return notFound(reference, out, 0);
}

bool FileReferenceReplacement::notFound(const FileRef&, FileRef&, int)
{
    return false;
}

bool FileReferenceReplacement::replaceInto(const FileRef& reference, FileRef& out, int flag)
{
    const bool replaced = replace(reference, out, flag);
    if (replaced) {
        // A reference of version 5 replaced by an entry of version 9 still gets version 1: the
        // entry's own version and size are not used.
        out.version = 1;
    } else {
        out.name = reference.name;
        out.version = reference.version;
    }
    out.size = reference.size;
    return replaced;
}

int FileReferenceReplacement::remapList(const FileRefList& in, FileRefList& out, int flag)
{
    int replaced = 0;
    for (const FileRef& reference : in) {
        FileRef record;
        if (replaceInto(reference, record, flag))
            ++replaced;
        out.push_back(std::move(record));
    }
    return replaced;
}

void FileReferenceReplacement::setReplacement(const FileRef& reference, const FileRef& replacement)
{
    MutexLock lock(m_lock);
    m_map[reference] = replacement;
}

void FileReferenceReplacement::clear()
{
    MutexLock lock(m_lock);
    m_map.clear();
}

} // namespace TW
