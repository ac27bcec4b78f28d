#pragma once
// The configuration a definition file is read through: a ConfigFile that can take in
// the sections of other files (includes) and remembers which files it took whole.
#include "foundation/ConfigFile.h"

#include <set>

namespace TW {

class AGConfigFile : public ConfigFile {
public:
    AGConfigFile(const TWString& path, int writable);
    ~AGConfigFile() override = default;

    // False when the path was merged before or no file is there; otherwise every
    // section of that file replaces (or adds) the section of the same name.
    virtual bool mergeFile(const TWString& path);
    // The first time a path is named, the whole file is merged; afterwards only the
    // one section is taken from it again (false when the file lacks it).
    virtual bool mergeInclude(const TWString& path, const TWString& section);

    bool isMerged(const TWString& path);

private:
    std::set<TWString> m_merged;
};

// A definition file as the parser opens it: nothing merged into it is ever written
// back.
class ReadOnlyAGConfigFile : public AGConfigFile {
public:
    explicit ReadOnlyAGConfigFile(const TWString& path) : AGConfigFile(path, 0) {}
    ~ReadOnlyAGConfigFile() override;

    bool save() override { return false; }
};

} // namespace TW
