#include "scenegraph/PlaceholderNodes.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <memory>

namespace TW {

void throwNotBuilt(const char* className, const char* what)
{
    TWString text(className ? className : "node class");
    text += " is not built yet: ";
    text += what;
    TW_LOG(LogLevel::Error, "SG", className, "notBuilt", text);
    throw IException(ErrorCode::NotImplemented, text);
}

namespace {

bool isOwnProperty(const ISceneGNodeClassDescription* description, const PropertyDescriptor* d)
{
    // "~" stands in every list but is no property of its own.
    return d && d != continuationDescriptor() && description && description->properties().contains(d);
}

const char* classNameOf(const ISceneGNodeClassDescription* description)
{
    return description ? description->name() : "node class";
}

} // namespace

bool isGroupClass(const ISceneGNodeClassDescription* description)
{
    for (const ISceneGNodeClassDescription* d = description; d; d = d->parentDescription())
        if (d->classId() == NodeClassId::MGroup)
            return true;
    return false;
}

ISceneGNode* makePlaceholder(const ISceneGNodeClassDescription* description)
{
    if (!description)
        return nullptr;
    if (isGroupClass(description))
        return new PlaceholderGroup(description);
    return new PlaceholderNode(description);
}

// --- Single nodes.

PlaceholderNode::PlaceholderNode(const ISceneGNodeClassDescription* description) : m_description(description) {}

ISceneGNode* PlaceholderNode::Clone() const
{
    return new PlaceholderNode(*this);
}

void PlaceholderNode::Write(INodeRecordFile&, Storage&)
{
    throwNotBuilt(classNameOf(m_description), "its file record cannot be written");
}

void PlaceholderNode::Read(INodeRecordFile&, Storage&)
{
    throwNotBuilt(classNameOf(m_description), "its file record cannot be read");
}

int PlaceholderNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    const int n = ISceneGNode::GetProperty(d, values, flags);
    if (n == 0 && isOwnProperty(m_description, d))
        throwNotBuilt(classNameOf(m_description), d->name().c_str());
    return n;
}

int PlaceholderNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int n = ISceneGNode::SetProperty(cursor, end);
    if (n == 0 && cursor != end && isOwnProperty(m_description, cursor->descriptor))
        throwNotBuilt(classNameOf(m_description), cursor->descriptor->name().c_str());
    return n;
}

bool PlaceholderNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(m_description->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool PlaceholderNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(m_description->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- Groups.

PlaceholderGroup::PlaceholderGroup(const ISceneGNodeClassDescription* description) : m_description(description) {}

ISceneGNode* PlaceholderGroup::Clone() const
{
    auto copy = std::make_unique<PlaceholderGroup>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void PlaceholderGroup::Write(INodeRecordFile&, Storage&)
{
    throwNotBuilt(classNameOf(m_description), "its file record cannot be written");
}

void PlaceholderGroup::Read(INodeRecordFile&, Storage&)
{
    throwNotBuilt(classNameOf(m_description), "its file record cannot be read");
}

int PlaceholderGroup::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    const int n = MGroup::GetProperty(d, values, flags);
    if (n == 0 && isOwnProperty(m_description, d))
        throwNotBuilt(classNameOf(m_description), d->name().c_str());
    return n;
}

int PlaceholderGroup::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int n = MGroup::SetProperty(cursor, end);
    if (n == 0 && cursor != end && isOwnProperty(m_description, cursor->descriptor))
        throwNotBuilt(classNameOf(m_description), cursor->descriptor->name().c_str());
    return n;
}

bool PlaceholderGroup::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(m_description->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool PlaceholderGroup::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(m_description->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
