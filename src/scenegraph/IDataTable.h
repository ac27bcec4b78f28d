#pragma once
// Two plain logic nodes.
//
// IDataTable (class 2) keeps a table of unsigned 32-bit cells with a dimension
// count. Length is the number of cells (setting it cuts the table or grows it
// with zeros); Table is the whole table as one blob: a memory storage holding a
// compact signed count, then that many compact unsigned cells. Stored after the
// node part: dims, the cell count and the cells, compact unsigned each.
//
// IPropSetterNode (class 75) carries a list of property settings that nothing
// fills or applies yet; it stores nothing of its own and answers ProperyList
// with 1.
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class IDataTable : public ISceneGNode {
public:
    explicit IDataTable(const char* name = nullptr) : ISceneGNode(name) {}
    IDataTable(const IDataTable& other) = default;
    IDataTable& operator=(const IDataTable&) = delete;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override { return new IDataTable(*this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    // Length: a new count cuts or grows the table and announces Length and Table
    // (a negative count is ignored). Table: the cells are replaced by the blob's;
    // a blob that ends early throws IException 1 and keeps the cells read, a
    // negative count empties the table.
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    std::uint32_t dims() const { return m_dims; }
    void setDims(std::uint32_t dims) { m_dims = dims; }
    const std::vector<std::uint32_t>& cells() const { return m_cells; }
    void setCells(std::vector<std::uint32_t> cells) { m_cells = std::move(cells); }
    // The Table blob of the cells.
    Blob tableBlob() const;

private:
    std::uint32_t m_dims = 1;
    std::vector<std::uint32_t> m_cells;
};

class IPropSetterNode : public ISceneGNode {
public:
    explicit IPropSetterNode(const char* name = nullptr) : ISceneGNode(name) {}
    // The node part and the whole property list.
    IPropSetterNode(const IPropSetterNode& other) = default;
    IPropSetterNode& operator=(const IPropSetterNode&) = delete;

    ISceneGNode* Clone() const override { return new IPropSetterNode(*this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // ProperyList reads as the integer 1.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    // A ProperyList value is consumed and changes nothing.
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    PropertyValueList& propertyList() { return m_list; }
    const PropertyValueList& propertyList() const { return m_list; }

private:
    PropertyValueList m_list;
};

// The node factory's makers of classes 2 and 75.
ISceneGNode* makeDataTable();
ISceneGNode* makePropSetterNode();

} // namespace TW
