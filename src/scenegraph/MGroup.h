#pragma once
// The node that holds other nodes: an ordered list of children (the drawing
// order) with a maximum count, a location offset and clipping, the bounds and
// dirty rectangles of the frame, activation of the subtree, and the count of
// synchronised tasks still running below the group.
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class MGroup : public ISceneGNode {
public:
    static constexpr std::int32_t kDefaultMaxChildren = 1000;

    explicit MGroup(const char* name = nullptr, std::size_t capacity = 0);
    // For Clone: location, limits, counts, clip rectangle and bounds; clipping
    // on, bounds stale, no children.
    MGroup(const MGroup& other);
    // The node part, then clipping, location, limits, counts and bounds; the
    // children stay as they are.
    MGroup& operator=(const MGroup& other);
    // Deletes or hands over every child.
    ~MGroup() override;

    // --- Base operations the group overrides.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    void Reset() override;
    void SetVisible(bool visible) override;
    bool updateBounds(UpdateFrame& frame) override;
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    void Update(UpdateFrame& frame) override;
    bool Draw(DrawContext& context) override;
    bool markPrepared() override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override;
    void collectReferencedNodes(std::set<ISceneGNode*>& nodes) override;
    void AttachToScene(ISceneFile* scene) override;
    void UnregisterResIDs(ISceneFile* file) override;
    MGroup* asGroup() override { return this; }
    double GetEndTime() const override;
    double GetDuration() const override;
    void Dump(int indent) override;
    bool ValidateTree() override;
    int QueryInterface(std::int32_t kind, void** out) override;
    void BubbleNotification(SceneNotification& notification) override;
    void HandleChildMessage(NodeMessage& message) override;
    bool HandleMessage(NodeMessage& message) override;
    void addToParentBounds(UpdateFrame& frame) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // --- Operations of groups.
    // Appends for -1 or an index at or beyond the count, else inserts before the
    // child at the index. False (nothing changes) for a node that is already a
    // child, the group itself, one of its ancestors, a node that has another
    // parent, or an index below -1. A full group first drops its oldest children.
    virtual bool AddChild(ISceneGNode* node, std::int32_t index = -1);
    // -1 or an index beyond the last child removes the last child; false for a
    // group without children or an index below -1. The child is not deleted.
    virtual bool RemoveChildAt(std::int32_t index, bool unregister);
    virtual void DeleteAllChildren();
    // With onlyActive, a group that stands for one child (QueryKind::Proxy: a
    // switch, a proto node) is searched in that child alone, at every level.
    virtual bool ContainsNode(const ISceneGNode* node, std::int32_t depth, bool onlyActive = false);
    virtual ISceneGNode* FindChild(std::int32_t depth, NameAtom name);
    // A null name or class name matches any.
    virtual ISceneGNode* FindChild(std::int32_t depth, NameAtom name, const char* className,
                                   bool onlyActive = false);
    virtual void invalidateLayout();
    virtual AffineTransform2D GetLocalTransform() const;
    // Runs after layoutUntilStable; windows lay themselves out here.
    virtual void afterLayout() {}
    virtual bool LoadChildDependencies();
    virtual bool shouldActivateChild(ISceneGNode* node, std::int32_t index) const;
    virtual std::int32_t decrementSyncCount() { return --m_syncFinishedCount; }
    virtual std::int32_t incrementSyncCount() { return ++m_syncFinishedCount; }
    virtual std::int32_t getSyncCount() const { return m_syncFinishedCount; }
    virtual void setSyncCount(std::int32_t value) { m_syncFinishedCount = value; }
    virtual std::int32_t registerSyncTask() { return incrementSyncCount(); }
    // True when the count reached 0.
    virtual bool finishSyncTask() { return decrementSyncCount() == 0; }

    // -1 is the last child; null out of range.
    ISceneGNode* GetChild(std::int32_t index) const;
    bool RemoveChild(ISceneGNode* node, bool unregister);
    bool ContainsChild(const ISceneGNode* node) const;
    std::int32_t IndexOfChild(const ISceneGNode* node) const;
    std::int32_t IndexOfChildNamed(NameAtom name) const;
    // Removes the child with unregistering and deletes it (a scene deletes it later).
    void removeAndDelete(ISceneGNode* node);
    // Shows a group of another tree among the children (a scene's window on the
    // desktop) at the index (-1 appends): its parent link stays with its owner,
    // and this group never activates, unregisters or deletes it. False for a node
    // without a parent, a child already, or this group or one of its ancestors.
    bool embedChild(ISceneGNode* node, std::int32_t index);
    // Takes an embedded node out of the list again; false when it is not there.
    bool releaseEmbeddedChild(ISceneGNode* node);
    // A child of the list whose parent link is another group's.
    bool isEmbeddedChild(const ISceneGNode* node) const { return node && node->parent() != this && ContainsChild(node); }
    // Moves a child within the list (-1 or beyond the end: last); false when the
    // node is not a child or the index is below -1.
    bool MoveChildTo(ISceneGNode* child, std::int32_t index);
    void SetMaxChildren(std::int32_t count);
    void SetGroupLocation(float x, float y);
    void setClipping(bool on);
    void setBounds(const FRect& bounds) { m_bounds = bounds; }
    void cloneChildrenInto(MGroup* target) const;
    // Pauses or resumes every audio track of the subtree.
    void resumeAudioTracks(bool resume);
    // The union of the children's bounds in the frame's window coordinates; true
    // when any child changed. Groups that show only some children say which.
    virtual bool GetChildrenBounds(UpdateFrame& frame, FRect& out);
    // The bounds mapped through the group's world transform.
    FRect GetWorldBounds() const;
    void invalidateChildren(DirtyList& dirty);

    const std::vector<ISceneGNode*>& children() const { return m_children; }
    std::int32_t childCount() const { return static_cast<std::int32_t>(m_children.size()); }
    // The children that a file stores.
    std::int32_t savableChildCount() const;
    std::int32_t maxChildren() const { return m_maxChildren; }
    float locationX() const { return m_locationX; }
    float locationY() const { return m_locationY; }
    bool clipsChildren() const { return m_clipChildren; }
    bool boundsStale() const { return m_boundsStale; }
    const FRect& bounds() const { return m_bounds; }
    const IRect& clipRect() const { return m_clipRect; }
    const AffineTransform2D& cachedTransform() const { return m_cachedTransform; }

protected:
    // Draws the visible children, or only `only` when given, inside the group's
    // clip when it clips; the artist's clip is given back afterwards. False when
    // the clip leaves nothing to draw.
    bool drawChildren(DrawContext& context, ISceneGNode* only);
    // The parent pointer is set by the group that takes or lets go of the node,
    // and by a file while it discards unreferenced nodes.
    static void setParentOf(ISceneGNode* node, MGroup* parent) { node->m_parent = parent; }
    // Deletes a node removed from this group, or hands it to the group's scene.
    void disposeOf(ISceneGNode* node);
    // The children part of the record: class id and resid of each child.
    void readChildReferences(INodeRecordFile& file, Storage& storage, std::int32_t count);
    // Replaces the children by the nodes named in an array of node handles.
    void setChildrenFromValue(const IVariant& value);

    bool m_boundsStale = true;
    bool m_clipChildren = true;
    float m_locationX = 0.0f;
    float m_locationY = 0.0f;
    std::int32_t m_maxChildren = kDefaultMaxChildren;
    std::int32_t m_syncFinishedCount = 0;
    std::vector<ISceneGNode*> m_children;
    IRect m_clipRect;
    FRect m_bounds;
    AffineTransform2D m_cachedTransform;
};

// Lays a window out in the frame of its window chain: updateBounds until it
// reports no change, at most five times, then the window's afterLayout.
void layoutUntilStable(MGroup* window);
// A group's children bounds in the frame of its window chain.
bool childrenBoundsInWindowFrame(MGroup* group, FRect& out);

} // namespace TW
