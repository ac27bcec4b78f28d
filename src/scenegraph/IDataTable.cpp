/*
 * Keeps a flat array of unsigned cells and moves it between memory, the stored record and a single
 * blob property. The record holds the dimension count, the cell count and the cells, and reading
 * takes them in that same order. The blob uses the same compact cells but has a signed count and
 * no dimension count, so tableBlob and the Table case of SetProperty have to change together. The
 * second node adds only the handling of its one property and leaves the rest to the base node.
 */
#include "scenegraph/IDataTable.h"

#include "foundation/MemStorage.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

namespace TW {

ISceneGNode* makeDataTable()
{
    return new IDataTable();
}

ISceneGNode* makePropSetterNode()
{
    return new IPropSetterNode();
}

// ---- IDataTable

const ISceneGNodeClassDescription* IDataTable::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IDataTable);
}

void IDataTable::accept(IVisitor& visitor)
{
    visitor.visitDataTable(this);
}

void IDataTable::Write(INodeRecordFile& file, Storage& storage)
{
    // The values carry no tags, so this order has to match Read; swapping two writes would make
    // Read take one value for another.
    ISceneGNode::Write(file, storage);
    storage.writeCompactUInt(m_dims);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_cells.size()));
    for (std::uint32_t cell : m_cells)
        storage.writeCompactUInt(cell);
}

void IDataTable::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    m_dims = storage.readCompactUInt();
    const std::uint32_t count = storage.readCompactUInt();
    // The count comes from stored data, so this check has to stay ahead of the reserve that uses
    // it.
    checkStoredCount(storage, count, 1, "IDataTable::Read");
    m_cells.reserve(m_cells.size() + count);
    for (std::uint32_t i = 0; i < count; ++i)
        m_cells.push_back(storage.readCompactUInt());
}

Blob IDataTable::tableBlob() const
{
    MemStorage out;
    // Compact mode is set before the first write, just as SetProperty sets it before its first
    // read; the two sides must agree.
    out.setCompact(true);
    // Cells {5, 7} give the count 2, then 5, then 7; an empty table gives the count 0 alone.
    out.writeCompactInt(static_cast<std::int32_t>(m_cells.size()));
    for (std::uint32_t cell : m_cells)
        out.writeCompactUInt(cell);
    const std::string& bytes = out.buffer();
    return Blob(bytes.begin(), bytes.end());
}

int IDataTable::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    const int base = ISceneGNode::GetProperty(d, values, flags);
    if (base != 0 || !d)
        return base;
    switch (d->id()) {
    case PropId::Length:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(m_cells.size())));
    case PropId::Table:
        return values.addOne(d, IVariant(tableBlob()));
    default:
        return 0;
    }
}

int IDataTable::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    // The base call takes the cursor by reference and may move it, so the end and the descriptor
    // are tested after it.
    const int base = ISceneGNode::SetProperty(cursor, end);
    if (base != 0 || cursor == end || !cursor->descriptor)
        return base;
    switch (cursor->descriptor->id()) {
    case PropId::Length: {
        const std::int32_t n = cursor->value.toInt();
        ++cursor;
        // A negative length is no table size: nothing changes.
        if (n >= 0 && static_cast<std::size_t>(n) != m_cells.size()) {
            // Growing {5, 7} to 4 gives {5, 7, 0, 0}, and cutting it to 1 gives {5}. Table is
            // announced too because its blob holds both the count and the cells.
            m_cells.resize(static_cast<std::size_t>(n), 0);
            propertyChanged(PropId::Length);
            propertyChanged(PropId::Table);
        }
        return 1;
    }
    case PropId::Table: {
        const Blob& blob = cursor->value.toBlobRef();
        MemStorage in(std::string(blob.begin(), blob.end()), false);
        in.setCompact(true);
        m_cells.clear();
        // Cells are appended as they are read: a short blob keeps what it had.
        const std::int32_t count = in.readCompactInt();
        // Index and count are both signed, so a count of -3 gives no passes; an unsigned index
        // would turn it into a huge number.
        for (std::int32_t i = 0; i < count; ++i)
            m_cells.push_back(in.readCompactUInt());
        // A blob that ends early throws before this step, which leaves the cursor on the same
        // value.
        ++cursor;
        return 1;
    }
    default:
        return 0;
    }
}

bool IDataTable::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IDataTable::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// ---- IPropSetterNode

const ISceneGNodeClassDescription* IPropSetterNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IPropSetterNode);
}

int IPropSetterNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (d && d->id() == PropId::ProperyList)
        return values.addOne(d, IVariant(std::int32_t{1}));
    return ISceneGNode::GetProperty(d, values, flags);
}

int IPropSetterNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int base = ISceneGNode::SetProperty(cursor, end);
    if (base != 0 || cursor == end || !cursor->descriptor || cursor->descriptor->id() != PropId::ProperyList)
        return base;
    // Moving the cursor and answering 1 marks the value as taken, although nothing is stored.
    ++cursor;
    return 1;
}

bool IPropSetterNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IPropSetterNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
