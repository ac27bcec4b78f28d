#pragma once
// Path-name helpers. Paths are plain text: '\' is the separator the program writes,
// '/' is accepted as well, and a drive is one letter and ':' at the start ("C:").
// Nothing here touches the file system or normalises a path.
#include "foundation/TWString.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace TW {

class IPath {
public:
    // The program-wide sets: the separators (the first one is the one inserted), the
    // current- and parent-folder names and the drive separator.
    static const TWString& separators();     // "\\/"
    static const TWString& currentFolder();  // "."
    static const TWString& parentFolder();   // ".."
    static const TWString& driveSeparators(); // ":"

    // The part after the last separator; the whole path when there is none.
    static TWString fileName(std::string_view path, std::string_view separators = "\\/");
    // The text before the last dot, unless there is none or it stands in a folder name.
    static TWString removeExtension(std::string_view name, std::string_view separators = "\\/",
                                    std::string_view dots = ".");
    static TWString baseName(std::string_view path, std::string_view separators = "\\/", std::string_view dots = ".");
    // The text after the last dot of the file name, without the dot; "" when none.
    static TWString extension(std::string_view path, std::string_view dots = ".");
    // "." without a separator; the first separator of the set for a name in the root;
    // else the text before the last separator, with the drive unless keepDrive is false.
    static TWString directory(std::string_view path, bool keepDrive = true, std::string_view separators = "\\/",
                              std::string_view driveSeparators = ":");
    // Trailing separators removed, never shorter than one character.
    static TWString stripTrailing(std::string_view path, std::string_view separators = "\\/");
    // The text before the first of the characters; "" when none occurs.
    static TWString prefix(std::string_view text, std::string_view characters);
    // The parts with the first separator between them where the text so far does not
    // end in one; empty leading parts are skipped.
    static TWString join(const std::vector<TWString>& parts, std::string_view separators = "\\/");
    static TWString join(std::initializer_list<std::string_view> parts, std::string_view separators = "\\/");
    static TWString append(std::string_view base, std::string_view name, std::string_view separators = "\\/");

    // The length of the drive at the start of the path (2 for "C:"), else 0. A ':'
    // anywhere else is an ordinary character of a name.
    static std::size_t driveLength(std::string_view path, std::string_view driveSeparators = ":");
    static bool endsWithSeparator(std::string_view text, std::string_view separators = "\\/");
};

} // namespace TW
