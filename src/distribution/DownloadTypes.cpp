/*
 * Streams file chunks to and from requests, field by field in one order that both directions
 * share, and screens file names part by part.
 */
#include "distribution/DownloadTypes.h"

#include "wire/Request.h"

namespace TW {

Request& operator<<(Request& r, const FileData& record)
{
    return r << std::string_view(record.name) << record.revision << record.size << record.offset << record.data;
}

Request& operator>>(Request& r, FileData& record)
{
    std::string name;
    r >> name >> record.revision >> record.size >> record.offset >> record.data;
    record.name = std::move(name);
    return r;
}

bool isServableName(const TWString& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        // The whole part has to equal "..": "a/../b" is refused at its second part, while "a..b"
        // passes.
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

} // namespace TW
