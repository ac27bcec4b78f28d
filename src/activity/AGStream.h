#pragma once
// The stream form of activity graphs: a graph object (a node with everything it
// leads to) as typed values of a Request, and the stored form of it (one finalised
// request message without interface and command names), plain or gzip-compressed.
#include "activity/AGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class IActivityGraphDefinition;
class Storage;

class IAGStreamRequest {
public:
    static constexpr std::int32_t kStreamVersion = 23;

    // The version, the node table, the bodies and the root's stream id. No root:
    // version, an empty table and root id 0.
    static void streamIn(Request& out, const CountedPointer<AGNode>& root);
    // IException 9220 for another version, before anything is made; the request's
    // own exceptions for damaged values. The root is the node bound to the root id.
    static void streamOut(Request& in, CountedPointer<AGNode>& root);
};

class IAGStreamStorage {
public:
    // Reads the storage's whole content (a stored request message) and streams the
    // graph out of it. Content past the request size limit is refused.
    static void load(Storage& storage, CountedPointer<AGNode>& root);
    // Reads a gzip-compressed graph whose root is a graph node with a definition and
    // keeps that definition in the holder (read into the holder's one when it has
    // one), then gives it the user oid. 9218 for a writing storage, or a root that is
    // no such graph.
    static void uncompress(Storage& storage, CountedPointer<IActivityGraphDefinition>& holder,
                           std::int32_t userOid);
};

// The stored form of a graph: one finalised request message whose values are the
// stream form.
std::vector<std::uint8_t> storeAGGraph(const CountedPointer<AGNode>& root);
// The same, gzip-compressed.
std::vector<std::uint8_t> storeAGGraphCompressed(const CountedPointer<AGNode>& root);
// Reads the stored form (gzip-compressed when compressed is set).
CountedPointer<AGNode> readStoredAGGraph(const std::vector<std::uint8_t>& bytes, bool compressed);

// Breaks the loops of a graph that is being let go (followers, rules, start points
// of every node and nested definition reachable from the root), so that its nodes are
// freed with their last outside reference.
void releaseAGGraph(const CountedPointer<AGNode>& root);
void releaseAGDefinition(const CountedPointer<IActivityGraphDefinition>& definition);

} // namespace TW
