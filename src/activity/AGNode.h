#pragma once
// Activity-graph nodes: the counted node base with its lock, the flow-node base, the
// ordered node set, the visitor and the factory that makes nodes by type name and
// numbers them per thread while a graph is written or read.
#include "activity/AGPool.h"
#include "activity/MAssetAware.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/ThreadFixupMap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class AGData;
class AGNode;
class AGNodeList;
class Request;

class AGActivityParameter;
class AGAction;
class AGAlias;
class AGDecisionResult;
class AGDecisionRule;
class IActivity;
class IActivityDefinition;
class IActivityGraph;
class IActivityGraphDefinition;
class IActivityInformation;
class IAGDecisionCriteria;
class IDecisionAlgorithm;
class IDecisionNode;
class IJoinNode;
class IStringCriteria;

// Offered each element of a graph once per traversal; the number after each operation
// is its fixed position in the table. An operation answers whether the traversal goes
// on into the element's parts.
class AGNodeVisitor {
public:
    virtual ~AGNodeVisitor() = default;
    virtual bool VisitDecisionNode(IDecisionNode&) { return true; }                // 1
    virtual bool VisitJoinNode(IJoinNode&) { return true; }                        // 2
    virtual bool VisitActivity(IActivity&) { return true; }                        // 3
    virtual bool VisitActivityGraph(IActivityGraph&) { return true; }              // 4
    virtual bool VisitGraphDefinition(IActivityGraphDefinition&) { return true; }  // 5
    virtual bool VisitActivityDefinition(IActivityDefinition&) { return true; }    // 6
    virtual bool VisitDecisionAlgorithm(IDecisionAlgorithm&) { return true; }      // 7
    virtual bool VisitDecisionRule(AGDecisionRule&) { return true; }               // 8
    virtual bool VisitStringCriteria(IStringCriteria&) { return true; }            // 9
    virtual bool VisitCriteria(IAGDecisionCriteria&) { return true; }              // 10
    virtual bool VisitDecisionResult(AGDecisionResult&) { return true; }           // 11
    virtual bool VisitAction(AGAction&) { return true; }                           // 15
    virtual bool VisitAssetAware(MAssetAware&) { return true; }                    // 16
    virtual bool VisitActivityValue(IActivityValue&) { return true; }             // 17
    virtual bool VisitParameter(AGActivityParameter&) { return true; }             // 18
    virtual bool VisitAlias(AGAlias&) { return true; }                             // 19
    virtual bool VisitActivityInformation(IActivityInformation&) { return true; }  // 20
    virtual bool VisitParameterValue(AGActivityParameter&) { return true; }        // 21
    virtual bool VisitAssets() { return true; }                                    // 23
};

using AGVisitedSet = std::set<const void*>;

class AGNode : public MAssetAware {
public:
    AGNode() = default;
    ~AGNode() override = default;

    // Body: the name, the oid and the asset-aware part. The type name and the user oid
    // are not part of it.
    virtual void writeTo(Request& out) const;
    virtual void readFrom(Request& in);
    // Offers the node once per traversal: false when it was visited before.
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited);
    TWString GetDisplayName() const override;
    virtual bool AddFollower(const CountedPointer<AGNode>&) { return false; }
    virtual bool RemoveFollower(const CountedPointer<AGNode>&) { return false; }
    virtual void ClearFollowers() = 0;
    virtual CountedPointer<AGNode> Clone() const = 0;
    // Appends every node this node can lead to.
    virtual void GetFollowers(std::vector<CountedPointer<AGNode>>& out) const = 0;
    virtual CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>& previous, bool apply) = 0;
    virtual CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>& previous, AGData& data,
                                               AGNodeList& downloads) = 0;
    virtual void Execute() = 0;
    virtual bool IsConnector() const = 0;
    // Without the lock.
    virtual void ResetOid() { m_oid = 0; }
    virtual bool IsFlowNode() const { return false; }
    virtual bool IsDecision() const { return false; }
    virtual bool IsActivity() const { return false; }
    virtual bool IsGraph() const { return false; }
    virtual std::int32_t GetUserOid() const;
    virtual void SetUserOid(std::int32_t oid);

    TWString GetName() const;
    void SetName(const TWString& name);
    TWString GetTypeName() const;
    std::int32_t GetOid() const;
    void SetId(std::int32_t oid);

    // Appends the start node and, depth first, every node reachable from it that the
    // list lacks. Nested graphs are entered once graph definitions exist.
    static void CollectReachable(AGNodeList& list, const CountedPointer<AGNode>& start, bool includeNested);
    // Drops a follower held by a node or a result that goes. The last reference destroys
    // the follower, which drops its own, and so on down a chain of thousands: inside such
    // a release the reference waits for the outermost one, which drops them in turn, so
    // the stack stays flat however long the chain.
    static void ReleaseFollower(CountedPointer<AGNode>& follower) noexcept;
    // A node's lock and its followers lie a few lines into the object: a walk that has
    // just learnt of a node fetches them together, not one miss after another once it
    // gets there.
    static void Prefetch(const AGNode* node);

protected:
    void addToDownloads(AGNodeList& downloads) override;
    void SetTypeName(const TWString& typeName);
    // The identity a clone takes over.
    void CopyIdentityTo(AGNode& copy) const;

private:
    TWString m_typeName;
    TWString m_name;
    std::int32_t m_userOid = 0;
    std::int32_t m_oid = 0;
};

// Join and decision nodes.
class AFlowNode : public AGNode {
public:
    bool IsFlowNode() const override { return true; }
};

// Counted references in insertion order, without duplicates.
class AGNodeList {
public:
    using Nodes = std::vector<CountedPointer<AGNode>, AGPoolAllocator<CountedPointer<AGNode>>>;

    // Copies share their elements until one of them grows: the caches of a large graph
    // hand out copies on every call.
    AGNodeList() = default;
    AGNodeList(const AGNodeList& o) = default;
    AGNodeList(AGNodeList&& o) noexcept = default;
    AGNodeList& operator=(const AGNodeList& o) = default;
    AGNodeList& operator=(AGNodeList&& o) noexcept = default;
    virtual ~AGNodeList() = default;

    bool AddIfAbsent(const CountedPointer<AGNode>& node);
    bool Contains(const AGNode* node) const { return m_shared && m_shared->index.contains(node); }
    void Clear();
    void Swap(AGNodeList& other);
    void RebuildIndex();
    // Appends to out every element the other list does not hold.
    void Difference(const AGNodeList& other, AGNodeList& out) const;

    std::size_t size() const { return nodes().size(); }
    bool empty() const { return nodes().empty(); }
    const CountedPointer<AGNode>& operator[](std::size_t i) const { return nodes()[i]; }
    Nodes::const_iterator begin() const { return nodes().begin(); }
    Nodes::const_iterator end() const { return nodes().end(); }

    // The one list handed as the download list when values are applied for real:
    // nothing is collected then.
    static AGNodeList& emptyForExecuting();

private:
    // Open addressing over the addresses: no allocation per element, and a graph
    // of thousands of nodes is looked up in one block.
    class Index {
    public:
        bool insert(const AGNode* node);
        bool contains(const AGNode* node) const;
        void clear();
        void reserve(std::size_t count);

    private:
        std::size_t slotOf(const AGNode* node) const;

        std::vector<const AGNode*, AGPoolAllocator<const AGNode*>> m_slots; // null: free
        std::size_t m_count = 0;
        bool m_hasNull = false;
    };
    struct Shared {
        Nodes list;
        Index index;
    };
    const Nodes& nodes() const;
    // The elements this list may change: its own, unshared.
    Shared& own();

    std::shared_ptr<Shared> m_shared;
};

class AGNodeCreator : public CountedBody {
public:
    virtual CountedPointer<AGNode> Create() = 0;
    virtual TWString GetName() const = 0;
};

class AGNodeFactory : public ThreadFixupMapCleaner {
public:
    using IdMap = std::map<std::int32_t, CountedPointer<AGNode>>;

    static AGNodeFactory& instance();

    // Replaces a creator of the same name.
    void RegisterCreator(const CountedPointer<AGNodeCreator>& creator);
    // Drops every creator; a later CreateNode fails as for an unknown name.
    void ClearCreators();
    // IException 3 "<name> is not a registered factory!" for an unknown name.
    CountedPointer<AGNode> CreateNode(const TWString& typeName) const;

    std::int32_t GetStreamId(const AGNode* node);
    std::int32_t RegisterNode(const CountedPointer<AGNode>& node);
    // IException 9218 for a node not registered for this write.
    std::int32_t PutNode(const AGNode* node);
    void ResolveNode(std::int32_t id, CountedPointer<AGNode>& holder);
    // Binds a node read from a stream to the id the stream gave it.
    void BindNode(std::int32_t id, const CountedPointer<AGNode>& node);
    // A copy of the calling thread's id map.
    IdMap GetThreadIdMap();

    virtual void CleanThreadFixupMap(int level);
    virtual void ClearFixupMaps();
    void CleanThreadFixupMap() { CleanThreadFixupMap(0); }

    void cleanThread(int level) override { CleanThreadFixupMap(level); }
    void cleanAll() override { ClearFixupMaps(); }

    AGNodeFactory() = default;
    ~AGNodeFactory() override;

private:
    struct ThreadMaps {
        std::map<const AGNode*, std::int32_t> objects;
        IdMap ids;
    };
    // Under the fixup lock.
    ThreadMaps& currentMaps();
    std::int32_t streamIdLocked(const AGNode* node);

    mutable Mutex m_registryLock;
    std::map<TWString, CountedPointer<AGNodeCreator>> m_creators;
    std::map<std::uint64_t, ThreadMaps> m_maps;
};

} // namespace TW
