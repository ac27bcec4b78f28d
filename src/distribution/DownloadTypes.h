#pragma once
// The records of the download protocol: one chunk of a file as it travels.
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class Request;

struct FileData {
    TWString name;
    std::int32_t revision = 0;
    std::int32_t size = 0;
    std::int32_t offset = 0;
    Blob data;
};

using FileDataList = std::vector<FileData>;

Request& operator<<(Request& r, const FileData& record);
Request& operator>>(Request& r, FileData& record);

// A name a client may ask for: relative, without a drive, a ".." part or a NUL.
bool isServableName(const TWString& name);

} // namespace TW
