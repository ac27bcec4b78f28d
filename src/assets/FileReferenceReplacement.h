#pragma once
// The process-wide map that may swap a referenced file for another when references
// are registered in or written to a file. The program itself puts nothing into it,
// so every reference normally stays as it is.
#include "assets/FileRef.h"
#include "foundation/Mutex.h"

#include <map>

namespace TW {

class FileReferenceReplacement {
public:
    static FileReferenceReplacement& instance();

    virtual ~FileReferenceReplacement() = default;

    // Looks the reference up by name and version; when found, out takes the
    // replacement's name and the answer is true.
    virtual bool replace(const FileRef& reference, FileRef& out, int flag);
    bool replace(const FileRef& reference, FileRef& out) { return replace(reference, out, 1); }

    // replace, then: a replaced reference gets version 1, any other takes the
    // reference's name and version; out always takes the reference's size.
    bool replaceInto(const FileRef& reference, FileRef& out, int flag);
    // replaceInto for each reference, in order, appending to out; the number replaced.
    int remapList(const FileRefList& in, FileRefList& out, int flag);

    // Entries for tools and tests; the program adds none.
    void setReplacement(const FileRef& reference, const FileRef& replacement);
    void clear();

protected:
    FileReferenceReplacement() = default;
    // A reference that is not in the map.
    virtual bool notFound(const FileRef& reference, FileRef& out, int flag);

private:
    Mutex m_lock;
    std::map<FileRef, FileRef> m_map;
};

} // namespace TW
