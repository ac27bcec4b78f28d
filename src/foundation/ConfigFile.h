#pragma once
// A configuration kept in an INI text file:
//
//   ; comment            # comment too, only as a whole line
//   key before any header = lands in the unnamed section
//   [ General ]
//   name = value          (key and value trimmed, no quoting)
//
// It is read when constructed and on reload, and written back by save and by the
// destructor when changed. Written text: "[ name ]", then per key a tab, the key, a
// tab, "= " and the value, then an empty line; LF line ends.
#include "foundation/AConfigFile.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace TW {

class StdioFile;

class ConfigFile : public AConfigFile {
public:
    // A larger file is refused unread (and the settings stay as they were): no
    // configuration comes near it.
    static constexpr std::uint64_t MaxFileSize = 16u << 20;

    // Empty path, writable, nothing read.
    ConfigFile();
    ConfigFile(const TWString& path, int writable);
    // A null path leaves the path empty and reads nothing.
    ConfigFile(const char* path, int writable);
    ~ConfigFile() override;

    void reload() override { read(); }
    bool save() override;
    void read() override { readConfig_(); }
    virtual TWString path();

    // An empty path is ignored; a relative one is taken from the current folder.
    void setPath(const TWString& path);
    // A file that did not read cleanly is renamed to "<path>.unreadable-<time>" before
    // the first save writes over it; that name ("" when nothing was kept aside).
    TWString keptAsideName();

    // Parses INI text into sections: the current section starts as "" and a repeated
    // key keeps its last value. sourceName names the text in log lines. False when a
    // line did not read cleanly (no '=', a header without ']', control bytes or a NUL).
    static bool parseText(std::string_view text, SectionMap& sections, const TWString& sourceName);
    // The text save writes. Line breaks and NULs in names, keys and values become
    // blanks, and keys or sections that would read back as something else are left
    // out, each with a warning, so that no value can add keys or sections.
    static TWString formatText(const SectionMap& sections, const TWString& sourceName);

protected:
    // For subclasses that store the content in another form and read it themselves.
    struct DeferRead {};
    ConfigFile(const TWString& path, int writable, DeferRead);

    // Replaces the sections by the file's content; an unreadable file, or one that
    // cannot be read whole, leaves them as they were.
    void readConfig_();
    // The start of a save, under the lock: the result when the save ends here (nothing
    // to write: true, changed cleared; the file cannot be created: false, logged), or
    // none with the file open for writing from its start.
    std::optional<bool> openForSave_(StdioFile& file, bool onlyWhenChanged);
    // Renames the file aside (logged); false, logged, when it stays in the way.
    bool keepAside_();

    TWString m_path;
    // The file on disk did not read cleanly: its bytes are kept before a save.
    bool m_keepAside = false;
    TWString m_keptAsideName;
};

} // namespace TW
