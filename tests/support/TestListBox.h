#pragma once
// A list box for tests (class UIListBox): a node put into a cell becomes its last
// child and the cell is remembered; while `refusing` holds it takes nothing.
#include "scenegraph/EditServices.h"
#include "scenegraph/MGroup.h"

#include <map>
#include <utility>

namespace SceneTest {
using namespace TW;

class TestListBox : public MGroup, public IListBoxCells {
public:
    explicit TestListBox(const char* name = "List") : MGroup(name) { }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::UIListBox);
    }
    void getCellOf(const ISceneGNode* node, std::int32_t& row, std::int32_t& column) override
    {
        auto it = cells.find(node);
        row = it == cells.end() ? -1 : it->second.first;
        column = it == cells.end() ? -1 : it->second.second;
    }
    bool setCell(std::int32_t row, std::int32_t column, ISceneGNode* node) override
    {
        if (refusing || !AddChild(node, -1))
            return false;
        cells[node] = {row, column};
        return true;
    }

    std::map<const ISceneGNode*, std::pair<std::int32_t, std::int32_t>> cells;
    bool refusing = false;
};

} // namespace SceneTest
