#pragma once
// The Supervisor service client's activity-graph objects are activity-graph nodes in
// their stream form.
#include "activity/AGNode.h"
#include "services/IResSuper.h"

namespace TW {

// A node (with all it leads to) as the service client carries it.
class AGGraphObject : public ActivityGraphObject {
public:
    explicit AGGraphObject(const CountedPointer<AGNode>& node) : m_node(node) {}
    const CountedPointer<AGNode>& node() const { return m_node; }

private:
    CountedPointer<AGNode> m_node;
};

// The node an object of the client holds; none for anything else.
CountedPointer<AGNode> agNodeOf(const ActivityGraphPtr& object);
ActivityGraphPtr wrapAGNode(const CountedPointer<AGNode>& node);

class AGGraphCodec : public IActivityGraphCodec {
public:
    // IException 3 for an object that holds no node.
    void write(Request& request, const ActivityGraphObject& object) override;
    ActivityGraphPtr rebuild(Request& request) override;
    ActivityGraphPtr rebuild(Storage& storage) override;
    TWString name(const ActivityGraphObject& object) override;
    bool isJoin(const ActivityGraphObject& object) override;

    // The one the program and the tools install.
    static AGGraphCodec& instance();
};

} // namespace TW
