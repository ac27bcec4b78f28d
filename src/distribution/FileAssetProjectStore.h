#pragma once
// The project cache as plain files, one folder per name server ("<base>/res/<host>_<port>"):
// the index "projects.dat" (sections "Names" oid → name, "Oids" name → oid, "CRCs",
// "Versions" and "Depends" by oid), one "project_<oid>.bin" per project holding its
// data exactly as received, and "version", the cache format (the compact integer 2).
// A folder of another format is emptied once, at the store's first open.
//
// A project counts as stored when its CRC and version are non-zero and its name is
// not empty. Oids are written as unsigned decimal numbers.
#include "distribution/AssetProjectStore.h"

#include <memory>

namespace TW {

class ConfigFile;

class FileAssetProjectStore : public AssetProjectStore {
public:
    static constexpr std::uint32_t kCacheVersion = 2;

    // The base folder; empty takes the local cache folder at the first open.
    explicit FileAssetProjectStore(const TWString& base);
    ~FileAssetProjectStore() override;

    bool open() override;
    void saveProjectList(const AssetProjectTables& tables) override;
    bool updateProj(std::int32_t oid, const TWString& name, std::uint32_t crc, std::uint32_t version,
                    const Blob& data, const ProjectOidSet& dependencies) override;
    bool updateProjOid(const TWString& name, std::int32_t oid) override;
    using AssetProjectStore::readProject;
    bool readProject(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                     ProjectOidSet& dependencies) override;
    using AssetProjectStore::getProjectInfo;
    bool getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version,
                        ProjectOidSet& dependencies, bool skipDependencies) override;
    bool getProjectOid(const TWString& name, std::int32_t& oid) override;
    bool removeProject(std::int32_t oid) override;
    bool hasProjectData(std::int32_t oid) override;
    void clear() override;

    // The whole file into the data; an unreadable file is logged, a failed read
    // deletes the file and empties the data. False in both cases.
    bool readFromCacheFile(const TWString& path, Blob& data);
    // Empties the folder when its "version" is missing or not 2 and writes 2; whether it did.
    bool purgeOldCaches();

    // The folder of the name server now ("" before open).
    const TWString& folder() const { return m_folder; }
    // "<base>/res/<host>_<port>".
    static TWString folderFor(const TWString& base, const TWString& host, std::uint16_t port);
    // "project_<oid>.bin" in the folder.
    TWString dataPath(std::int32_t oid) const;

private:
    bool saveIndex();

    TWString m_folder;
    TWString m_base;
    TWString m_indexPath;
    std::unique_ptr<ConfigFile> m_index;
    bool m_opened = false;
};

} // namespace TW
