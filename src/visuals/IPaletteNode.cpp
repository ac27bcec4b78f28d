/*
 * Connects the palette node to visitors, cloning and the property table. Clone goes through the
 * copy constructor, which builds a new palette object from the source's, so the two nodes do not
 * share one; the property methods work from the class description's table.
 */
#include "visuals/IPaletteNode.h"

#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"

namespace TW {

IPaletteNode::IPaletteNode(const char* name) : ISceneGNode(name) { }

IPaletteNode::IPaletteNode(const IPaletteNode& other) : ISceneGNode(other)
{
    // A node without a palette gives a copy without one; its null pointer must not be
    // dereferenced.
    if (other.m_palette)
        m_palette = makeCounted<IPalette>(*other.m_palette);
}

ISceneGNode* makePaletteNode()
{
    return new IPaletteNode();
}

void IPaletteNode::accept(IVisitor& visitor)
{
    visitor.visitPaletteNode(this);
}

ISceneGNode* IPaletteNode::Clone() const
{
    return new IPaletteNode(*this);
}

const ISceneGNodeClassDescription* IPaletteNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IPaletteNode);
}

bool IPaletteNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool IPaletteNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

} // namespace TW
