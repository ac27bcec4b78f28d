#pragma once
// Nodes of the classes whose own behaviour is built elsewhere and not yet here
// (visuals, screen components, audio tracks, timelines, logic nodes, files...).
// They are made by class id like any node and carry the node or group part
// (flags, name, children, the base properties), so trees that hold them can be
// built, walked and edited. Anything of their own that is asked of them (their
// file record, their own properties, their class interfaces) fails with an
// IException that says the class is not built yet, and is logged.
#include "scenegraph/MGroup.h"

namespace TW {

// Logs and throws IException ErrorCode::NotImplemented: "<class> is not built yet: <what>".
[[noreturn]] void throwNotBuilt(const char* className, const char* what);

// Base is ISceneGNode for single nodes, MGroup for group classes, FileBase for files.
template <class Base>
class Placeholder : public Base {
public:
    explicit Placeholder(const ISceneGNodeClassDescription* description) : m_description(description) {}
    Placeholder(const Placeholder& other) = default;

    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    ISceneGNode* Clone() const override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    // The visitor operation of the class it stands for.
    void accept(IVisitor& visitor) override;

private:
    // True for a property of the class that the base part does not answer.
    bool isOwn(const PropertyDescriptor* d) const;
    [[noreturn]] void notBuilt(const char* what) const;

    const ISceneGNodeClassDescription* m_description;
};

using PlaceholderNode = Placeholder<ISceneGNode>;
using PlaceholderGroup = Placeholder<MGroup>;
extern template class Placeholder<ISceneGNode>;
extern template class Placeholder<MGroup>;

// True when the class derives from MGroup (its nodes hold children).
bool isGroupClass(const ISceneGNodeClassDescription* description);
// True when the class derives from FileBase (its nodes are files).
bool isFileClass(const ISceneGNodeClassDescription* description);

// A placeholder node of the class: a file for file classes, a group for group classes.
ISceneGNode* makePlaceholder(const ISceneGNodeClassDescription* description);

} // namespace TW
