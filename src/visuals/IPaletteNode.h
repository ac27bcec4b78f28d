#pragma once
// A plain, childless node that can carry a colour palette inside a scene. It
// draws nothing and stores nothing of the palette: a node read from a file has
// none; a clone carries a copy of the palette it had.
#include "graphics/IPalette.h"
#include "scenegraph/ISceneGNode.h"

namespace TW {

class IPaletteNode : public ISceneGNode {
public:
    explicit IPaletteNode(const char* name = "Palette");
    IPaletteNode(const IPaletteNode& other);

    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void Dump(int) override { }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // The class's table only.
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    IPalette* palette() const { return m_palette.get(); }
    void setPalette(CountedPointer<IPalette> palette) { m_palette = std::move(palette); }

private:
    CountedPointer<IPalette> m_palette;
};

ISceneGNode* makePaletteNode();

} // namespace TW
