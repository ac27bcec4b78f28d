#pragma once
// What a store sees of a download work item: the files still missing, whether to
// validate the copies found, and whether the work is still running. The download
// itself (the passes over the search paths, the notifications) is built on this by
// the distribution code.
#include "assets/FileRef.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <list>

namespace TW {

class AssetGroup : public Work {
public:
    using FileList = std::list<FileRef>;

    explicit AssetGroup(const TWString& searchPath = TWString()) : Work(true, 0), m_searchPath(searchPath) {}

    // The files still to be obtained, walked from the front; stores take off what
    // they satisfy and may lower a size word to the bytes already present.
    FileList& files() { return m_files; }
    const FileList& files() const { return m_files; }
    void addFile(const FileRef& ref) { m_files.push_back(ref); }
    void addFiles(const FileRefList& refs) { m_files.insert(m_files.end(), refs.begin(), refs.end()); }

    // Stores check the copies they hold instead of trusting their presence.
    bool validate() const { return m_validate; }
    void setValidate(bool on) { m_validate = on; }

    const TWString& searchPath() const { return m_searchPath; }

    // True until the work is cancelled or finished; a store stops walking when it
    // turns false. Reading it takes no cancel request.
    virtual bool isRunning() const { return repeat() && !cancelRequested(); }

private:
    FileList m_files;
    bool m_validate = false;
    TWString m_searchPath;
};

} // namespace TW
