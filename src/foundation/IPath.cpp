/*
 * Takes path names apart by finding the last separator or dot, and puts them together by inserting
 * separators where needed. Each set argument is a list of single characters, of which the first is
 * the one written. The results are new strings, so they do not depend on the text passed in.
 * baseName chains fileName and removeExtension, and both join forms share one template.
 */
#include "foundation/IPath.h"

#include "platform/NeverDestroyed.h"

namespace TW {

namespace {

template <class Parts>
TWString joinParts(const Parts& parts, std::string_view separators)
{
    TWString out;
    for (const auto& part : parts) {
        // Tests the text so far, not the position, so leading empty parts add nothing. A later
        // empty part still brings a separator: "a", "" gives "a\", and a following "b" then gives
        // "a\b".
        if (out.empty()) {
            out.assign(part);
            continue;
        }
        // The emptiness test comes first because front() needs at least one character; an empty
        // set joins the parts directly.
        if (!separators.empty() && !IPath::endsWithSeparator(out, separators))
            out += separators.front();
        out += part;
    }
    return out;
}

} // namespace

const TWString& IPath::separators()
{
    // Built on first use and never destroyed, so the returned reference stays valid while the
    // program ends.
    static const NeverDestroyed<TWString> s("\\/");
    return *s;
}

const TWString& IPath::currentFolder()
{
    static const NeverDestroyed<TWString> s(".");
    return *s;
}

const TWString& IPath::parentFolder()
{
    static const NeverDestroyed<TWString> s("..");
    return *s;
}

const TWString& IPath::driveSeparators()
{
    static const NeverDestroyed<TWString> s(":");
    return *s;
}

TWString IPath::fileName(std::string_view path, std::string_view separators)
{
    const std::size_t last = path.find_last_of(separators);
    return TWString(last == std::string_view::npos ? path : path.substr(last + 1));
}

TWString IPath::removeExtension(std::string_view name, std::string_view separators, std::string_view dots)
{
    const std::size_t dot = name.find_last_of(dots);
    if (dot == std::string_view::npos)
        return TWString(name);
    const std::size_t separator = name.find_last_of(separators);
    // In "dir.d\file" the dot at 3 stands before the separator at 5, so the name is returned
    // whole.
    if (separator != std::string_view::npos && dot < separator)
        return TWString(name);
    return TWString(name.substr(0, dot));
}

TWString IPath::baseName(std::string_view path, std::string_view separators, std::string_view dots)
{
    return removeExtension(fileName(path, separators), separators, dots);
}

TWString IPath::extension(std::string_view path, std::string_view dots)
{
    // Cutting the folders off first keeps a dot in a folder name from counting: "a.b\c" has no
    // extension.
    const TWString name = fileName(path, "\\/");
    const std::size_t dot = name.find_last_of(dots);
    return dot == TWString::npos ? TWString() : TWString(name.substr(dot + 1));
}

TWString IPath::directory(std::string_view path, bool keepDrive, std::string_view separators,
                          std::string_view driveSeparators)
{
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string_view::npos)
        return currentFolder();
    if (last == 0)
        return TWString(1, separators.front());
    std::string_view folder = path.substr(0, last);
    // For "C:\data\x" the folder is "C:\data", or "\data" without the drive; for "C:\x" it is "C:"
    // or "".
    if (!keepDrive)
        folder.remove_prefix(driveLength(folder, driveSeparators));
    return TWString(folder);
}

TWString IPath::stripTrailing(std::string_view path, std::string_view separators)
{
    // The size test keeps a lone "\" as the root; "C:\" still becomes "C:".
    while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos)
        path.remove_suffix(1);
    return TWString(path);
}

TWString IPath::prefix(std::string_view text, std::string_view characters)
{
    const std::size_t at = text.find_first_of(characters);
    return at == std::string_view::npos ? TWString() : TWString(text.substr(0, at));
}

TWString IPath::join(const std::vector<TWString>& parts, std::string_view separators)
{
    return joinParts(parts, separators);
}

TWString IPath::join(std::initializer_list<std::string_view> parts, std::string_view separators)
{
    return joinParts(parts, separators);
}

TWString IPath::append(std::string_view base, std::string_view name, std::string_view separators)
{
    if (base.empty())
        return TWString(name);
    TWString out(base);
    if (!separators.empty() && !endsWithSeparator(base, separators))
        out += separators.front();
    out += name;
    return out;
}

std::size_t IPath::driveLength(std::string_view path, std::string_view driveSeparators)
{
    // The length is checked before the second character is read.
    if (path.size() < 2 || driveSeparators.find(path[1]) == std::string_view::npos)
        return 0;
    const char c = path[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 2 : 0;
}

bool IPath::endsWithSeparator(std::string_view text, std::string_view separators)
{
    return !text.empty() && separators.find(text.back()) != std::string_view::npos;
}

} // namespace TW
