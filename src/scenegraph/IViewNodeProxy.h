#pragma once
// The view node proxy (class 24): shows another node of the same file (its part)
// at a second place in the tree without copying it. Drawing, hit testing,
// bounds and invalidation are passed to the part; the proxy owns nothing but a
// reference to it, which survives the part being reloaded.
//
// A part that is the proxy itself or one of its ancestors is no part: such a
// proxy would draw and test itself without end. A proxy met again while it
// forwards (proxies showing each other's ancestors) answers as one without a part.
//
// Stored after the node part: the part's class id (one byte, 0 without a part)
// and resid (compact unsigned). A stored proto node (class 76) is not restored.
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeRef.h"
#include "scenegraph/ViewServices.h"

namespace TW {

class IViewNodeProxy : public ISceneGNode, public IViewProxyTarget {
public:
    explicit IViewNodeProxy(const char* name = nullptr);
    // The same part and cached rectangle.
    IViewNodeProxy(const IViewNodeProxy& other);
    IViewNodeProxy& operator=(const IViewNodeProxy&) = delete;
    ~IViewNodeProxy() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool updateBounds(UpdateFrame& frame) override;
    void invalidate(DirtyList& dirty) override;
    // Only while the proxy takes input; a clipping group part misses outside its
    // clip rectangle.
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    // True without a part.
    bool Draw(DrawContext& context) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void collectReferencedNodes(std::set<ISceneGNode*>& nodes) override;
    void Dump(int indent) override;
    bool Validate() override { return true; }
    bool hasBounds() const override;
    bool isShownOrBounded() const override;
    void releaseReferences() override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // Node reads as the part's path (empty without a part).
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    // Node takes a path from the proxy; nothing found, the empty text or the
    // proxy or one of its ancestors gives no part.
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Re-points the proxy (null clears it) and caches the part's group bounds
    // (zero for a part that is no group); true.
    bool setPart(ISceneGNode* node);
    // The part while it resolves and is neither the proxy nor one of its ancestors.
    ISceneGNode* part() const;
    const FRect& cachedBounds() const { return m_cachedBounds; }

    // IViewProxyTarget.
    void setTarget(ISceneGNode* target) override { setPart(target); }
    ISceneGNode* target() const override { return part(); }

private:
    // The part when the proxy is not already forwarding to it.
    ISceneGNode* enter();
    // Lets go of the part and refers to the node (none for null) through the
    // table, or the node's file's when none is given.
    void pointAt(ISceneGNode* node, NodeRefTable* table);
    struct Forwarding;

    mutable NodeRefHolder m_part;
    // The part by handle when its file keeps no reference table.
    std::uint32_t m_partHandle = 0;
    FRect m_cachedBounds;
    bool m_forwarding = false;
};

// The node factory's maker of class 24.
ISceneGNode* makeViewNodeProxy();

} // namespace TW
