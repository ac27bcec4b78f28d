/*
 * Makes nodes for classes known only by their description, so that a tree can contain them. The
 * description's parent chain decides whether the node is built on FileBase, MGroup or plain
 * ISceneGNode. What the base can do works as usual, while record reading and writing, and
 * properties of the class that the base does not handle, end in throwNotBuilt.
 */
#include "scenegraph/PlaceholderNodes.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IVisitor.h"

#include <memory>
#include <type_traits>

namespace TW {

// Logs before throwing, so the failure is on record even when a caller swallows the exception. The
// text reads like "Foo is not built yet: its file record cannot be read".
void throwNotBuilt(const char* className, const char* what)
{
    TWString text(className ? className : "node class");
    text += " is not built yet: ";
    text += what;
    TW_LOG(LogLevel::Error, "SG", className, "notBuilt", text);
    throw IException(ErrorCode::NotImplemented, text);
}

namespace {

// The walk starts at the description itself, so a class counts as derived from itself; a null
// description answers false.
bool derivesFrom(const ISceneGNodeClassDescription* description, std::int32_t classId)
{
    for (const ISceneGNodeClassDescription* d = description; d; d = d->parentDescription())
        if (d->classId() == classId)
            return true;
    return false;
}

} // namespace

bool isGroupClass(const ISceneGNodeClassDescription* description)
{
    return derivesFrom(description, NodeClassId::MGroup);
}

bool isFileClass(const ISceneGNodeClassDescription* description)
{
    return derivesFrom(description, NodeClassId::FileBase);
}

ISceneGNode* makePlaceholder(const ISceneGNodeClassDescription* description)
{
    if (!description)
        return nullptr;
    // Tested before the group check, so a description with both classes in its chain becomes a
    // file placeholder.
    if (isFileClass(description))
        return new Placeholder<FileBase>(description);
    if (isGroupClass(description))
        return new PlaceholderGroup(description);
    return new PlaceholderNode(description);
}

template <class Base>
bool Placeholder<Base>::isOwn(const PropertyDescriptor* d) const
{
    // "~" stands in every list but is no property of its own.
    return d && d != continuationDescriptor() && m_description && m_description->properties().contains(d);
}

template <class Base>
void Placeholder<Base>::notBuilt(const char* what) const
{
    throwNotBuilt(m_description ? m_description->name() : "node class", what);
}

template <class Base>
ISceneGNode* Placeholder<Base>::Clone() const
{
    // Owned until the children are copied, so an exception there does not leak the copy; the
    // caller owns the result.
    auto copy = std::make_unique<Placeholder>(*this);
    if constexpr (std::is_base_of_v<MGroup, Base>)
        this->cloneChildrenInto(copy.get());
    return copy.release();
}

template <class Base>
void Placeholder<Base>::Write(INodeRecordFile&, Storage&)
{
    notBuilt("its file record cannot be written");
}

template <class Base>
void Placeholder<Base>::Read(INodeRecordFile&, Storage&)
{
    notBuilt("its file record cannot be read");
}

template <class Base>
int Placeholder<Base>::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The base answers first. Zero for a property outside the class's own list is passed on as an
    // ordinary "not handled".
    const int n = Base::GetProperty(d, values, flags);
    if (n == 0 && isOwn(d))
        notBuilt(d->name().c_str());
    return n;
}

template <class Base>
int Placeholder<Base>::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int n = Base::SetProperty(cursor, end);
    // The cursor is checked again after the base call, since it may have been moved and the end
    // must not be dereferenced.
    if (n == 0 && cursor != end && isOwn(cursor->descriptor))
        notBuilt(cursor->descriptor->name().c_str());
    return n;
}

template <class Base>
bool Placeholder<Base>::GetPropertiesByName(VDictionary& values, bool all)
{
    this->getPropertiesByName(m_description->properties(), values, all);
    // Names ISceneGNode directly, so a version in Base is bypassed.
    return ISceneGNode::GetPropertiesByName(values, all);
}

template <class Base>
bool Placeholder<Base>::SetPropertiesByName(const VDictionary& values)
{
    this->setPropertiesByName(m_description->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

template <class Base>
void Placeholder<Base>::accept(IVisitor& visitor)
{
    // The slot comes from the description, because many node classes share the same few C++ types
    // here.
    visitBySlot(visitor, visitSlotOf(m_description), this);
}

// The member bodies are defined in this source file, so another Base needs its own line here to
// link elsewhere.
template class Placeholder<ISceneGNode>;
template class Placeholder<MGroup>;
template class Placeholder<FileBase>;

} // namespace TW
