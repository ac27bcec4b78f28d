#pragma once
// The font and style tables of a scene-graph file: records numbered 0, 1, 2 ... in
// order of addition, through which the file's nodes refer to fonts and styles by
// id; an id the table does not hold gives the table's default record. The
// records' stored forms are those of StoredValues.h.
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/StoredValues.h"

#include <cstdint>
#include <vector>

namespace TW {

template <class Record>
class DescriptorTable {
public:
    // The id of the first equal record, else a copy is added under the next id.
    std::int32_t findOrAdd(const Record& record)
    {
        const std::int32_t id = find(record);
        return id >= 0 ? id : append(record);
    }
    // The id of the first equal record, or -1.
    std::int32_t find(const Record& record) const
    {
        for (std::size_t i = 0; i < m_records.size(); ++i)
            if (m_records[i] == record)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    // Added under the next id even when an equal record exists: a table read from
    // a file keeps every stored record at the id the file's nodes use.
    std::int32_t append(const Record& record)
    {
        m_records.push_back(record);
        return static_cast<std::int32_t>(m_records.size() - 1);
    }
    // The record under the id, or the default record.
    const Record& lookup(std::int32_t id) const
    {
        if (id < 0 || static_cast<std::size_t>(id) >= m_records.size())
            return m_default;
        return m_records[static_cast<std::size_t>(id)];
    }
    // Empties the table; the default record stays.
    void clear() { m_records.clear(); }
    std::size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    const std::vector<Record>& records() const { return m_records; }
    const Record& defaultRecord() const { return m_default; }

private:
    std::vector<Record> m_records;
    Record m_default;
};

using FontDescriptorTable = DescriptorTable<FontDesc>;
using TextStyleTable = DescriptorTable<FontStyle>;

} // namespace TW
