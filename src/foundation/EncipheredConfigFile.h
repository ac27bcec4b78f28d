#pragma once
// A configuration file stored enciphered instead of as INI text: the sections in the
// stream form of Storage, through the pass-phrase cipher, keyed by a pass phrase the
// owner gives. The login cache keeps its records in one.
//
// No value is ever written in clear: the file holds only ciphertext, the content is
// never written as INI text (not even by the destructor of the INI base), nothing
// logs values, and the file is readable by its owner only.
//
// A file that cannot be deciphered whole (wrong pass phrase, truncated or damaged)
// gives an empty configuration and loaded() false; nothing is thrown and nothing
// read before the failure is kept. The format carries no checksum, so damage that
// happens to leave the stream well formed cannot be told from content.
#include "foundation/ConfigFile.h"

#include <string>
#include <string_view>

namespace TW {

class EncipheredConfigFile : public ConfigFile {
public:
    // Reads the file when it exists (its absence is an empty configuration).
    EncipheredConfigFile(const TWString& path, std::string_view passphrase, bool writable);
    // Saves first when changed and writable.
    ~EncipheredConfigFile() override;

    // Writes the whole content enciphered, changed or not. False when the file cannot
    // be created or written; changed then stays set.
    bool save() override;
    // Replaces the content by the file's. A missing or unopenable file changes nothing.
    void read() override;

    // The last read or save deciphered or wrote the file.
    bool loaded();

private:
    bool m_loaded = false;
    std::string m_passphrase;
};

} // namespace TW
