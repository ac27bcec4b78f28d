#include "activity/AGStream.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "foundation/AppLog.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ThreadFixupMap.h"
#include "foundation/XStorage.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <algorithm>

namespace TW {

namespace {

// Every byte the storage still holds, refused past the request size limit.
std::vector<std::uint8_t> readWholeStorage(Storage& storage)
{
    const auto tooLarge = [] {
        return IException(NetError::MalformedMessage, "Maximum message size exceeded!!!");
    };
    std::vector<std::uint8_t> bytes;
    if (auto* transformed = dynamic_cast<XStorage*>(&storage)) {
        // Pulled through the filter a piece at a time, so that a compressed bomb stops
        // at the limit rather than after it was inflated whole.
        for (;;) {
            const std::uint64_t ready = transformed->Read(XStorage::Chunk);
            if (ready == 0)
                break;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(ready, XStorage::Chunk));
            if (bytes.size() + take > Request::MaxMessageSize)
                throw tooLarge();
            const std::size_t had = bytes.size();
            bytes.resize(had + take);
            transformed->read(bytes.data() + had, take);
        }
        return bytes;
    }
    const std::uint64_t size = storage.size();
    const std::uint64_t at = storage.position();
    const std::uint64_t left = size > at ? size - at : 0;
    if (left > Request::MaxMessageSize)
        throw tooLarge();
    bytes.resize(static_cast<std::size_t>(left));
    if (!bytes.empty())
        storage.read(bytes.data(), bytes.size());
    return bytes;
}

// The nodes a read makes belong to the read until it hands its root over. Followers are
// counted and may loop, and a graph node's definition may lead back to it: a node made
// by a read that fails, or that the root handed over does not reach, would hold itself
// once the read's table is gone. The read lets such nodes go the way a graph's owner does.
class ReadNodes {
public:
    ReadNodes() = default;
    ReadNodes(const ReadNodes&) = delete;
    ReadNodes& operator=(const ReadNodes&) = delete;
    ~ReadNodes()
    {
        try {
            letGo();
        } catch (...) {
            TW_LOG(LogLevel::Error, "Supervisor", "IAGStreamRequest", "streamOut", "Caught unknown exception.");
        }
    }

    void add(const CountedPointer<AGNode>& node) { m_made.push_back(node); }
    // The root takes what it reaches. Inside a caller's guard the other nodes stay bound
    // for the caller's next read of the same numbering.
    void handOver(const CountedPointer<AGNode>& root, bool sharedNumbering)
    {
        m_handedOver = true;
        if (sharedNumbering)
            m_made.clear();
        else
            m_reached = reachedFrom(root);
    }

private:
    // The nodes the root leads to, nested graphs' included (without the definitions'
    // caches, which would hold them).
    static AGNodeList reachedFrom(const CountedPointer<AGNode>& root)
    {
        AGNodeList reached;
        std::vector<CountedPointer<AGNode>> pending;
        if (root)
            pending.push_back(root);
        while (!pending.empty()) {
            const CountedPointer<AGNode> node = std::move(pending.back());
            pending.pop_back();
            if (!node || !reached.AddIfAbsent(node))
                continue;
            node->GetFollowers(pending);
            if (const auto definition = graphDefinitionOf(node))
                for (const auto& [name, start] : definition->GetStartPoints())
                    pending.push_back(start);
        }
        return reached;
    }

    void letGo()
    {
        for (const CountedPointer<AGNode>& node : m_made) {
            if (m_handedOver && m_reached.Contains(node.get()))
                continue;
            node->ClearFollowers();
            if (node->IsGraph())
                static_cast<IActivityGraph&>(*node).SetDefinition(nullptr);
        }
    }

    std::vector<CountedPointer<AGNode>> m_made;
    AGNodeList m_reached;
    bool m_handedOver = false;
};

} // namespace

// --- IAGStreamRequest ---

void IAGStreamRequest::streamIn(Request& out, const CountedPointer<AGNode>& root)
{
    ThreadFixupMapGuard guard;
    out << kStreamVersion;
    AGNodeFactory& factory = AGNodeFactory::instance();
    AGNodeList collected;
    AGNode::CollectReachable(collected, root, false);
    // The root takes the first id of a fresh stream.
    factory.RegisterNode(root);
    for (const CountedPointer<AGNode>& node : collected)
        if (const auto definition = graphDefinitionOf(node))
            definition->InvalidateCaches();
    for (const CountedPointer<AGNode>& node : collected) {
        // A graph's own nodes are numbered before it.
        if (const auto definition = graphDefinitionOf(node))
            for (const CountedPointer<AGNode>& inner : definition->GetAllNodes())
                factory.RegisterNode(inner);
        factory.RegisterNode(node);
    }
    AGNodeFactory::IdMap ids = factory.GetThreadIdMap();
    std::erase_if(ids, [](const auto& entry) { return !entry.second; });
    out.writeMapHeader(ids.size());
    for (const auto& [id, node] : ids)
        out << id << static_cast<const std::string&>(node->GetTypeName());
    for (const auto& [id, node] : ids)
        node->writeTo(out);
    out << factory.GetStreamId(root.get());
}

void IAGStreamRequest::streamOut(Request& in, CountedPointer<AGNode>& root)
{
    root = nullptr;
    ThreadFixupMapGuard guard;
    std::int32_t version = 0;
    in >> version;
    if (version != kStreamVersion)
        throw IException(9220, "Version mismatch: IAGStreamRequest::streamOut");
    AGNodeFactory& factory = AGNodeFactory::instance();
    ReadNodes made;
    // Each entry takes an int and a string: ten bytes at least.
    const std::uint32_t count = in.readMapHeader(10);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t id = 0;
        std::string typeName;
        in >> id >> typeName;
        CountedPointer<AGNode> bound;
        factory.ResolveNode(id, bound);
        if (!bound && id != 0) {
            bound = factory.CreateNode(typeName);
            factory.BindNode(id, bound);
            made.add(bound);
        }
    }
    const AGNodeFactory::IdMap ids = factory.GetThreadIdMap();
    for (const auto& [id, node] : ids)
        if (node)
            node->readFrom(in);
    // The rules' results name their followers by id.
    for (const auto& [id, node] : ids)
        if (node && node->IsDecision())
            if (const auto rules = static_cast<IDecisionNode*>(node.get())->GetRules())
                rules->ResolveFollowers();
    std::int32_t rootId = 0;
    in >> rootId;
    factory.ResolveNode(rootId, root);
    made.handOver(root, ThreadFixupMapGuard::depth() > 1);
}

// --- IAGStreamStorage ---

void IAGStreamStorage::load(Storage& storage, CountedPointer<AGNode>& root)
{
    root = nullptr;
    Request request;
    request.setFromBuffer(readWholeStorage(storage));
    IAGStreamRequest::streamOut(request, root);
}

void IAGStreamStorage::uncompress(Storage& storage, CountedPointer<IActivityGraphDefinition>& holder,
                                  std::int32_t userOid)
{
    if (storage.isWriting())
        throw IException(9218,
                         "IAGStreamStorage::uncompress cannot uncompress a storage with IsStoring() set to true!");
    CountedPointer<AGNode> root;
    {
        GzipStorage gunzip(&storage);
        load(gunzip, root);
    }
    const CountedPointer<IActivityGraphDefinition> read = graphDefinitionOf(root);
    if (!read) {
        releaseAGGraph(root);
        throw IException(9218, "IAGStreamStorage::uncompress: root is not an activity graph.");
    }
    if (holder) {
        holder->SetOid(read->GetOid());
        holder->SetName(read->GetName());
        holder->SetDescription(read->GetDescription());
        holder->SetClass(read->GetClass());
        holder->SetDefer(read->GetDefer());
        holder->SetDeferred(read->IsDeferred());
        holder->SetDefaultStartPointName(read->GetDefaultStartPointName());
        holder->AddStartPoints(read->GetStartPoints());
        read->ClearStartPoints();
    } else {
        holder = read;
    }
    holder->SetUserOid(userOid);
}

// --- stored form ---

std::vector<std::uint8_t> storeAGGraph(const CountedPointer<AGNode>& root)
{
    Request request{TWString(), TWString()};
    IAGStreamRequest::streamIn(request, root);
    request.finalize(false);
    return request.buffer();
}

std::vector<std::uint8_t> storeAGGraphCompressed(const CountedPointer<AGNode>& root)
{
    const std::vector<std::uint8_t> plain = storeAGGraph(root);
    MemStorage packed(true);
    {
        GzipStorage gzip(&packed);
        gzip.write(plain.data(), plain.size());
        gzip.Close();
    }
    const std::string& bytes = packed.buffer();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

CountedPointer<AGNode> readStoredAGGraph(const std::vector<std::uint8_t>& bytes, bool compressed)
{
    MemStorage source(std::string(bytes.begin(), bytes.end()), false);
    CountedPointer<AGNode> root;
    if (compressed) {
        GzipStorage gunzip(&source);
        IAGStreamStorage::load(gunzip, root);
    } else {
        IAGStreamStorage::load(source, root);
    }
    return root;
}

// --- release ---

void releaseAGGraph(const CountedPointer<AGNode>& root)
{
    if (!root)
        return;
    AGNodeList nodes;
    AGNode::CollectReachable(nodes, root, true);
    std::vector<CountedPointer<IActivityGraphDefinition>> definitions;
    for (const CountedPointer<AGNode>& node : nodes)
        if (auto definition = graphDefinitionOf(node))
            definitions.push_back(std::move(definition));
    for (const CountedPointer<AGNode>& node : nodes)
        node->ClearFollowers();
    for (const auto& definition : definitions)
        definition->ClearStartPoints();
}

void releaseAGDefinition(const CountedPointer<IActivityGraphDefinition>& definition)
{
    if (!definition)
        return;
    auto holder = makeCounted<IActivityGraph>();
    holder->TakeDefinition(definition);
    releaseAGGraph(holder);
}

} // namespace TW
