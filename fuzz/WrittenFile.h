#pragma once
// The bytes a scene-graph file writes, for the fuzz targets that read files back.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/FileBase.h"

#include <string>

// The file written, or nothing when a node it holds cannot be written here.
inline bool writeOut(TW::FileBase& file, std::string& out)
{
    TW::MemStorage storage(true);
    try {
        file.writeFile(storage);
    } catch (const TW::IException&) {
        return false;
    }
    out = storage.buffer();
    return true;
}
