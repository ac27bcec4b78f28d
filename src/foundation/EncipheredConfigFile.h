#pragma once
// A configuration file stored enciphered instead of as INI text: the sections in the
// stream form of Storage, through the pass-phrase cipher, keyed by a pass phrase the
// owner gives. The login cache keeps its records in one.
//
// No value is ever written in clear: the file holds only ciphertext, the content is
// never written as INI text (not even by the destructor of the INI base), nothing
// logs values, and the file is readable by its owner only: one that is another user's,
// that other users may read or write, or that is no regular file is neither read nor
// written (notPrivate says why), and one made is made 0600. A link is never followed.
// This user's own file found open to others is made private at once when the object may
// write it (madePrivateFrom), and what it held is not used.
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
    // Why the file is not this user's alone ("is another user's", ...; "" when it is, or
    // is not there): it was not read and is not written.
    TWString notPrivate();
    // The mode of this user's own file that others could read or write when it was read
    // (0 when it was private, or not there): a writable one is made private at once, its
    // content is not used (the configuration starts empty) and the next save writes it anew.
    unsigned madePrivateFrom();

private:
    bool m_loaded = false;
    TWString m_notPrivate;
    unsigned m_madePrivateFrom = 0;
    std::string m_passphrase;
};

} // namespace TW
