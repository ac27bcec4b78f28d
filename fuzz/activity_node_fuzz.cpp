// Arbitrary bytes as a request holding the body of a join node, as the activity-graph
// stream from the Supervisor service, a peer or the super cache carries it: the name,
// the oid, the asset-aware part (aliases, values, assets, parameters), the kind and the
// follower. Bad bodies must end in an IException, never a crash. A body that reads is
// written again; that form must read back and write the same bytes.
#include "activity/IJoinNode.h"
#include "foundation/IException.h"
#include "foundation/ThreadFixupMap.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TW;

namespace {

// The node read from the request, bound as stream id 1 (so a follower id of 1 is itself).
CountedPointer<IJoinNode> readNode(Request& in)
{
    ThreadFixupMapGuard guard;
    auto node = makeCounted<IJoinNode>(IJoinNode::Link);
    AGNodeFactory::instance().RegisterNode(node);
    node->readFrom(in);
    return node;
}

std::vector<std::uint8_t> written(const IJoinNode& node)
{
    ThreadFixupMapGuard guard;
    // The node itself is the only one bound; its follower is none or itself.
    AGNodeFactory::instance().RegisterNode(CountedPointer<AGNode>::share(const_cast<IJoinNode*>(&node)));
    Request out("AG", "node");
    node.writeTo(out);
    out.finalize(false);
    return out.buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CountedPointer<IJoinNode> node;
    try {
        Request in;
        in.setFromBuffer(data, size);
        node = readNode(in);
    } catch (const IException&) {
        return 0;
    }
    const std::vector<std::uint8_t> first = written(*node);
    Request again;
    again.setFromBuffer(first.data(), first.size());
    const CountedPointer<IJoinNode> back = readNode(again);
    if (written(*back) != first)
        std::abort();
    // Followers that point at themselves would keep the nodes alive.
    node->ClearFollowers();
    back->ClearFollowers();
    return 0;
}
