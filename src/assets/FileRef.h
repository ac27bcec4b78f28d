#pragma once
// A reference to an asset file: its name (a relative path, '\' or '/' between
// folders), a version word and a size word. On a request to a store the version is
// the lowest acceptable revision, on an answer the revision found (-1: invalid); the
// size is the size found, or in a download's list of missing files the bytes already
// present. Inside key asset files a reference is stored as an index into the file's
// file-version table.
//
// This header stays free of the Storage declarations, so that request streams can
// use it (see AssetRequests.cpp).
#include "foundation/TWString.h"

#include <cstdint>
#include <vector>

namespace TW {

class KeyAssetFile;
class Request;
class Storage;

struct FileRef {
    // The index that stands for "no file" in stored node records.
    static constexpr std::uint32_t NoIndex = 0xFFFFFFFF;

    FileRef() = default;
    FileRef(const TWString& fileName, std::int32_t fileVersion, std::int32_t fileSize = 0)
        : name(fileName), version(fileVersion), size(fileSize)
    {
    }

    TWString name;
    std::int32_t version = 1;
    std::int32_t size = 0;

    const TWString& GetFileName() const { return name; }

    // Reads a compact index into the file's file-version table: NoIndex gives the
    // empty name with version 1, any other index that entry's name and version (0
    // reads as 1). The size word stays. An index that names no entry throws
    // AssetError::CorruptFile.
    void Read(KeyAssetFile& file, Storage& storage);
    // Writes the index of this name in the file's table, or NoIndex when the name
    // was never registered. With remap the replacement of this reference is written.
    void Write(KeyAssetFile& file, Storage& storage) const { Write(file, storage, false); }
    void Write(KeyAssetFile& file, Storage& storage, bool remap) const;
    // Adds the reference (or with remap its replacement) to the file's table, where a
    // name already present keeps the larger version.
    void registerIn(KeyAssetFile& file) const { registerIn(file, false); }
    void registerIn(KeyAssetFile& file, bool remap) const;

    // The copy on the asset file share: the share root followed by the name without
    // its cache prefix "TW\CACHE\"; empty for an empty name, and (logged) for a name
    // outside the cache folder or whose rest would leave the share (absolute, a
    // drive, a ".." component).
    TWString getSharePath() const;
    // The root of the asset file share, ending in a separator; empty until set.
    static void setShareRoot(const TWString& root);
    static TWString shareRoot();

    // By name, byte by byte, then by version; the size takes no part.
    friend bool operator<(const FileRef& a, const FileRef& b)
    {
        const int c = a.name.compare(b.name);
        return c != 0 ? c < 0 : a.version < b.version;
    }
    friend bool operator==(const FileRef& a, const FileRef& b) = default;
};

using FileRefList = std::vector<FileRef>;

// On a request: the name as a string, then version and size as longs.
Request& operator<<(Request& r, const FileRef& ref);
Request& operator>>(Request& r, FileRef& ref);

} // namespace TW
