/*
 * The constructor makes a fresh temporary folder, opens the store chain on a database inside it
 * and copies every entry of the class folder into that database. The destructor closes the chain
 * and deletes the folder. The chain is reached through AssetStore's static calls, so the object
 * must outlive whatever loads classes from it.
 */
#pragma once
// Committed Ovo class files in a SQLite store of the store chain, for the life of a benchmark
// program: the interpreter loads them as the program loads its classes.

#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/NameAtom.h"
#include "ovo/JClassLoader.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace TW {

class BenchClassStore {
public:
    explicit BenchClassStore(const char* classFolder)
    {
        char pattern[] = "/tmp/tw-class-bench-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern is a writable array and is
        // read only afterwards.
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "sqlite");
        // The section name "localStore" ties three places together: the search path above, these
        // settings and the cachedStore lookup below.
        m_config.setValue("localStore", "name", "classes");
        m_config.setValue("localStore", "filename", TWString(m_dir + "/classes.db"));
        if (!AssetStore::initialize(m_config, "Download"))
            throw std::runtime_error("no store");
        auto* local = dynamic_cast<LocalStore*>(AssetStore::cachedStore("localStore").get());
        for (const auto& entry : std::filesystem::directory_iterator(classFolder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const FileRef ref(JClassLoader::fileNameOf(NameAtomTable::intern(entry.path().stem().string())), 1,
                              static_cast<std::int32_t>(bytes.size()));
            local->create(ref)->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
        }
    }
    ~BenchClassStore()
    {
        // The chain goes first, because its database file lies in the folder removed next.
        AssetStore::deinitialize();
        std::filesystem::remove_all(m_dir);
    }
    BenchClassStore(const BenchClassStore&) = delete;
    BenchClassStore& operator=(const BenchClassStore&) = delete;

private:
    std::string m_dir;
    MemoryConfigFile m_config;
};

} // namespace TW
