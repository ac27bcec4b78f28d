#pragma once
// Fills a writer's tables from a read key asset file through the public table
// operations, in the order that keeps every index where it was: written, the copy
// gives the bytes of the file it was read from (in this runtime's format).
#include "assets/KeyAssetFile.h"

namespace TWTest {

inline void copyTables(const TW::KeyAssetFile& from, TW::KeyAssetFile& to)
{
    for (TW::NameAtom name : from.strings().names())
        to.strings().add(name);
    for (const TW::FileRef& ref : from.files())
        to.addFile(ref);
    to.setClassTable(from.classes());
    to.setSubkeys(from.subkeys());
    for (const auto& [key, list] : from.keyMap()) {
        TW::FileRefList refs;
        for (std::int32_t index : list)
            refs.push_back(from.fileAt(static_cast<std::uint32_t>(index)));
        to.setKeyFiles(key, refs);
    }
    for (const auto& [subkey, entry] : from.dependencies()) {
        if (entry.keys.empty())
            to.addDependency(entry.project, entry.name, nullptr, entry.version, subkey);
        for (const TW::TWString& key : entry.keys)
            to.addDependency(entry.project, entry.name, &key, entry.version, subkey);
    }
    for (const TW::KeyAssetNodeRef& ref : from.nodeRefs())
        to.addNodeRef(ref.name, (ref.flags & 2) != 0, (ref.flags & 4) != 0);
}

} // namespace TWTest
