#pragma once
// Small records that travel in requests, each field with its own tag (the long
// fields lose theirs inside a vector).
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "wire/Request.h"

#include <cstdint>

namespace TW {

// A file name with two 32-bit words (such as a version and a length).
struct FileVer {
    TWString name;
    std::int32_t first = 0;
    std::int32_t second = 0;

    friend bool operator==(const FileVer&, const FileVer&) = default;
};

// A FileVer with a third word and the file's bytes.
struct FileVerData : FileVer {
    std::int32_t third = 0;
    Blob data;

    friend bool operator==(const FileVerData&, const FileVerData&) = default;
};

// An object id (-1 when empty) and a class name.
struct NumberedName {
    std::int32_t number = -1;
    TWString name;

    friend bool operator==(const NumberedName&, const NumberedName&) = default;
};

Request& operator<<(Request& r, const FileVer& v);
Request& operator>>(Request& r, FileVer& v);
Request& operator<<(Request& r, const FileVerData& v);
Request& operator>>(Request& r, FileVerData& v);
Request& operator<<(Request& r, const NumberedName& v);
Request& operator>>(Request& r, NumberedName& v);

} // namespace TW
