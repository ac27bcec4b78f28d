#pragma once
// The super cache kept in one SQLite database instead of the cache folder's files:
// eight tables without keys or constraints, every value bound. Integers are read back
// as their low 32 bits, so a CRC another writer stored unsigned still matches.
//
// Curriculum rows are keyed by the curriculum key (column "useroid", name kept), so a
// curriculum written for one user and read for another is the same set, as in the
// file form's [Curriculum] section.
#include "foundation/Mutex.h"
#include "foundation/SQLiteDB.h"
#include "foundation/SQLiteTable.h"
#include "supervisor/SuperCache.h"

#include <array>

namespace TW {

class SQLiteSuperCacheStore : public ASuperCacheStore {
public:
    // The table creations, in table order; also tests/data/supervisor/super_schema.sql.
    static const std::array<const char*, 8> kCreateTables;

    // Nothing is opened; a null config becomes "super" / "super.db" at open.
    explicit SQLiteSuperCacheStore(const CountedPointer<SQLiteDBConfig>& config = CountedPointer<SQLiteDBConfig>());
    ~SQLiteSuperCacheStore() override;

    bool open() override;
    bool updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                   const IntSet& dependencies) override;
    bool getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                    bool noDependencies) override;
    bool getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                IntSet& dependencies) override;
    bool removeDef(std::int32_t oid) override;
    bool updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                  const IntSet& dependencies) override;
    bool getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
               IntSet& dependencies) override;
    bool getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                   bool noDependencies) override;
    bool removeEp(std::int32_t oid) override;
    void mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                      const CurriculumMap& map) override;
    bool loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map) override;
    void saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                     const CurriculumMap& map) override;
    void storeUserCurriculum(std::int32_t user, std::int32_t startPoint, const ITime& time,
                             const CurriculumMap& map) override;
    void removeUserInfo(std::int32_t user) override;
    void getAllCurriculum(IntSet& keys, IntSet& members) override;
    void removeCurriculum(std::int32_t key) override;
    void getAvailEpInfo(std::int32_t oid, IntTriple& out) override;
    void setAvailEpInfo(const IntTriple& triple) override;
    using ASuperCacheStore::getDefInfo;
    using ASuperCacheStore::getEpInfo;

    // Drops the tables and the database's idle handles; every operation fails after.
    void close();
    const TWString& databaseName() const { return m_name; }
    CountedPointer<SQLiteDBConfig> config() const { return m_config; }

    enum TableIndex { Definitions, Entries, Dependencies, Curricula, CachedCurricula, StartPoints, Users, Available };
    // What tells definitions from entry points.
    struct Kind;

private:

    bool update(const Kind& kind, std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                const IntSet& dependencies);
    bool info(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
              bool noDependencies);
    bool read(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
              IntSet& dependencies);
    bool remove(const Kind& kind, std::int32_t oid);
    void dropRows(const Kind& kind, std::int32_t oid, bool withDependencies);
    SQLiteTable& table(TableIndex index) const;
    // Throws when the store is not open.
    CountedPointer<SQLiteSchema> schema() const;

    Mutex m_lock;
    TWString m_name;
    CountedPointer<SQLiteDBConfig> m_config;
    std::array<CountedPointer<SQLiteTable>, 8> m_tables;
    CountedPointer<SQLiteSchema> m_schema;
};

} // namespace TW
