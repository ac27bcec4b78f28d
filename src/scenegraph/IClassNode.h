#pragma once
// A group with a class description of its own: the base of files and screen
// components. Its nodes are read and written as groups.
#include "scenegraph/MGroup.h"

namespace TW {

class IClassNode : public MGroup {
public:
    explicit IClassNode(const char* name = nullptr, std::size_t capacity = 0) : MGroup(name, capacity) {}
    IClassNode(const IClassNode& other) = default;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
};

} // namespace TW
