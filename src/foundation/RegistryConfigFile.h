#pragma once
// The read-only system layer of the settings: the key "SOFTWARE\Tarnwick\App" of the
// registry, read once at construction. Here the registry is two files in the export
// syntax of the registry editor: one for the machine (HKEY_LOCAL_MACHINE, both views)
// and one for the user (HKEY_CURRENT_USER); a missing file is an empty root.
//
// Values directly under the key form the unnamed section, each direct subkey a section
// of its name. Text, 32-bit and 64-bit values are read; other types are ignored. A
// later root overrides an earlier one: the machine's 64-bit view, then its 32-bit
// view (as a 32-bit program saw it), then the user.
#include "foundation/AConfigFile.h"

#include <initializer_list>

namespace TW {

class RegistryConfigFile : public AConfigFile {
public:
    static const char* const kMachineFile; // "/etc/tarnwick/registry.reg"
    static const char* const kUserFile;    // ".config/tarnwick/registry.reg" under the home folder

    // The machine file and the user's, the home folder taken from the password database.
    RegistryConfigFile();
    // Other files (tests); an empty path is a missing file.
    RegistryConfigFile(const TWString& machineFile, const TWString& userFile);

    bool save() override;
    virtual void load();

    const TWString& keyPath() const { return m_keyPath; }

private:
    void loadRoot(const char* rootName, const TWString& file, std::initializer_list<const char*> keyPaths);

    TWString m_keyPath;
    TWString m_machineFile;
    TWString m_userFile;
};

} // namespace TW
