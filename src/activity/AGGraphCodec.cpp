/*
 * Carries activity-graph nodes through the service client, which knows them only as opaque graph
 * objects. Writing unwraps the node and streams it; rebuilding streams a node out of a request or
 * storage and wraps it again. The codec keeps no state of its own, so one shared instance serves
 * all callers.
 */
#include "activity/AGGraphCodec.h"

#include "activity/AGStream.h"
#include "activity/IJoinNode.h"
#include "foundation/IException.h"

namespace TW {

namespace {

// The pointer is borrowed from the object and must not outlive it. It is null for a foreign object
// as well as for one without a node.
const AGNode* nodeIn(const ActivityGraphObject& object)
{
    const auto* graph = dynamic_cast<const AGGraphObject*>(&object);
    return graph ? graph->node().get() : nullptr;
}

ActivityGraphPtr wrapped(const CountedPointer<AGNode>& node)
{
    // No node gives a null object rather than a wrapper around nothing.
    return node ? ActivityGraphPtr(makeCounted<AGGraphObject>(node)) : ActivityGraphPtr();
}

} // namespace

CountedPointer<AGNode> agNodeOf(const ActivityGraphPtr& object)
{
    const auto* graph = dynamic_cast<const AGGraphObject*>(object.get());
    return graph ? graph->node() : CountedPointer<AGNode>();
}

ActivityGraphPtr wrapAGNode(const CountedPointer<AGNode>& node)
{
    return wrapped(node);
}

void AGGraphCodec::write(Request& request, const ActivityGraphObject& object)
{
    const auto* graph = dynamic_cast<const AGGraphObject*>(&object);
    if (!graph)
        throw IException(ErrorCode::CheckFailed, "AGGraphCodec::write: the object is no activity graph");
    IAGStreamRequest::streamIn(request, graph->node());
}

ActivityGraphPtr AGGraphCodec::rebuild(Request& request)
{
    CountedPointer<AGNode> root;
    IAGStreamRequest::streamOut(request, root);
    return wrapped(root);
}

ActivityGraphPtr AGGraphCodec::rebuild(Storage& storage)
{
    CountedPointer<AGNode> root;
    IAGStreamStorage::load(storage, root);
    return wrapped(root);
}

TWString AGGraphCodec::name(const ActivityGraphObject& object)
{
    const AGNode* node = nodeIn(object);
    return node ? node->GetName() : TWString();
}

bool AGGraphCodec::isJoin(const ActivityGraphObject& object)
{
    // A null from nodeIn passes through the cast as null, so a foreign object is simply no join.
    return dynamic_cast<const IJoinNode*>(nodeIn(object)) != nullptr;
}

AGGraphCodec& AGGraphCodec::instance()
{
    static AGGraphCodec codec;
    return codec;
}

} // namespace TW
