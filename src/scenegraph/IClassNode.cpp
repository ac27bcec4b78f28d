/*
 * Supplies the class description and a copy with cloned children, which a unique_ptr owns until it
 * is complete.
 */
#include "scenegraph/IClassNode.h"

#include <memory>

namespace TW {

const ISceneGNodeClassDescription* IClassNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IClassNode);
}

ISceneGNode* IClassNode::Clone() const
{
    auto copy = std::make_unique<IClassNode>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

} // namespace TW
