// Arbitrary rows in the eight tables of the super cache's database, then every read.
// The bytes are rows: a table byte (modulo 8), then per column (in name order) a type
// byte (modulo 5: null, 64-bit integer, real, text, blob) and its value (integer and
// real: 8 bytes; text: a length byte; blob: two length bytes, little-endian). Every read
// must end in an answer or a removed item, never a crash; what reads back matches its CRC.
#include "FuzzFolder.h"
#include "foundation/IException.h"
#include "foundation/SQLiteTable.h"
#include "supervisor/SQLiteSuperCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace TW;

namespace {

const char* const kSqlFuzzTables[8] = {"definition_info", "entrypoint_info", "dependency", "curriculum",
                                       "cachedcurriculum", "startpoints", "userinfo", "avail_ep_info"};

// The folder goes last, after the store that holds its database is closed.
struct SqlFuzzStore {
    SqlFuzzStore()
    {
        store = makeCounted<SQLiteSuperCacheStore>(
            makeCounted<SQLiteDBConfig>(TWString("super_fuzz"), TWString(folder.path() + "/super.db")));
        if (!store->open())
            std::abort();
        for (const char* name : kSqlFuzzTables)
            tables.push_back(makeCounted<SQLiteTable>(TWString("super_fuzz"), TWString(name)));
    }
    FuzzFolder folder{"super-cache-sql-fuzz-"};
    CountedPointer<SQLiteSuperCacheStore> store;
    std::vector<CountedPointer<SQLiteTable>> tables;
};

SqlFuzzStore& sqlFuzzStore()
{
    static SqlFuzzStore state;
    return state;
}

class SqlFuzzReader {
public:
    SqlFuzzReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string bytes(std::size_t count)
    {
        count = std::min(count, m_size - m_at);
        std::string out(reinterpret_cast<const char*>(m_data + m_at), count);
        m_at += count;
        return out;
    }
    IVariant value()
    {
        switch (byte() % 5) {
        case 1: {
            std::uint64_t v = 0;
            const std::string b = bytes(8);
            std::memcpy(&v, b.data(), b.size());
            return IVariant(static_cast<long long>(v));
        }
        case 2: {
            double v = 0;
            const std::string b = bytes(8);
            std::memcpy(&v, b.data(), b.size());
            return IVariant(v);
        }
        case 3:
            return IVariant(TWString(bytes(byte())));
        case 4: {
            const std::size_t length = byte() | (static_cast<std::size_t>(byte()) << 8);
            const std::string b = bytes(length);
            return IVariant(Blob(b.begin(), b.end()));
        }
        default:
            return IVariant();
        }
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SqlFuzzStore& state = sqlFuzzStore();
    for (const auto& table : state.tables)
        table->deleteAll();
    SqlFuzzReader reader(data, size);
    while (reader.more()) {
        SQLiteTable& table = *state.tables[reader.byte() % 8];
        VDictionary row;
        for (const auto& [name, column] : table.getColumns())
            row[name] = reader.value();
        table.create(row);
    }
    ASuperCacheStore& store = *state.store;
    try {
        for (std::int32_t oid = -1; oid < 10; ++oid) {
            for (const bool entry : {false, true}) {
                std::uint32_t crc = 0;
                std::uint32_t version = 0;
                IntSet dependencies;
                Blob bytes;
                static_cast<void>(entry ? store.getEpInfo(oid, crc, version, dependencies, false)
                                        : store.getDefInfo(oid, crc, version, dependencies, false));
                const bool read = entry ? store.getEp(oid, crc, version, bytes, dependencies)
                                        : store.getDef(oid, crc, version, bytes, dependencies);
                if (read && !CSuperCache::crcMatches(bytes, crc))
                    std::abort();
            }
            IntTriple triple;
            store.getAvailEpInfo(oid, triple);
            ITime time(0);
            IntTripleList list;
            CurriculumMap map;
            if (store.loadUserEPs(oid, time, list, map))
                store.mergeUserEPs(oid, ITime(time.seconds() + 1), list, map);
        }
        IntSet keys;
        IntSet members;
        store.getAllCurriculum(keys, members);
    } catch (const IException&) {
        // A statement SQLite refuses is the store's answer, not a fault.
    }
    return 0;
}
