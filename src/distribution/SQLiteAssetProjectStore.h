#pragma once
// The project cache in an SQLite database (normally "project.db" in the local cache
// folder): table "asset_project_res" holds one row per project (oid, name, crc,
// version, data), table "dependency" one row per dependency (epid, dependid, type
// "R"). A row counts as stored when its CRC or its version is non-zero. The project
// list is not kept here: names are found through the project rows alone.
#include "distribution/AssetProjectStore.h"
#include "foundation/SQLiteDB.h"
#include "foundation/SQLiteTable.h"

namespace TW {

// "asset_project_res", keyed by "oid", with the query for stored data.
class AssetProjectResTable : public SQLiteTable {
public:
    AssetProjectResTable(const TWString& databaseName, const TWString& tableName);
    // A row of the oid whose data is not NULL.
    bool hasData(std::int32_t oid);

private:
    TWString m_hasDataSql;
};

// "dependency": (epid, dependid, type).
class DependencyTable : public SQLiteTable {
public:
    using SQLiteTable::SQLiteTable;
    // Replaces the set's contents by the dependids of the rows of epid and type.
    void readDependencies(std::int32_t epid, std::set<std::int32_t>& out, const TWString& type);
    // One row per oid; false when a row could not be written.
    [[nodiscard]] bool writeDependencies(std::int32_t epid, const std::set<std::int32_t>& oids, const TWString& type);
};

class SQLiteAssetProjectStore : public AssetProjectStore {
public:
    // The schema, run in this order at the first open; failures (existing tables and
    // indexes) are ignored.
    static const char* const kSchema[5];

    explicit SQLiteAssetProjectStore(const CountedPointer<SQLiteDBConfig>& config);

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

    const TWString& databaseName() const { return m_databaseName; }

private:
    // The row's crc, version and name; the answer is whether the row counts as stored.
    bool readRow(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version, Blob* data,
                 bool& rowFound);
    // The writes of updateProj, inside the caller's transaction; throws IException.
    void writeProject(std::int32_t oid, bool stored, const VDictionary& values, const ProjectOidSet& dependencies);

    bool m_opened = false;
    TWString m_databaseName;
    CountedPointer<SQLiteDBConfig> m_config;
    CountedPointer<AssetProjectResTable> m_resTable;
    CountedPointer<DependencyTable> m_dependencyTable;
};

} // namespace TW
