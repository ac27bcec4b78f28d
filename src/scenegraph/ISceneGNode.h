#pragma once
// The base of every node of a scene graph: resource id, name, parent, flag
// words, pins, dynamic variables and the rectangle drawn last; paths between
// nodes; generic property access by descriptor and by name; the link to the Ovo
// handlers of the node's scene; the messages that travel from a child to its
// ancestors; and the node's part of a file record.
//
// Nodes belong to the thread that runs the scenes and lock nothing.
#include "foundation/CountedBody.h"
#include "foundation/NameAtom.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/RenderServices.h"
#include "scenegraph/Resource.h"

#include "scenegraph/NodeOwner.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace TW {

struct FileRef;
class IEvent;
class INodeRecordFile;
class IPinPackage;
class ISceneFile;
class IVisitor;
class MGroup;
class Storage;

using FileRefList = std::vector<FileRef>;

// The run-time flag word.
namespace NodeFlag {
inline constexpr std::uint32_t Prepared = 0x1;
inline constexpr std::uint32_t Active = 0x2;
inline constexpr std::uint32_t Stored = 0x4; // carried through the file, no other use
inline constexpr std::uint32_t Visible = 0x8;
inline constexpr std::uint32_t Saved = 0x10;
inline constexpr std::uint32_t InputEnabled = 0x20;
inline constexpr std::uint32_t Persistant = 0x40;
inline constexpr std::uint32_t NeedsRedraw = 0x80;
inline constexpr std::uint32_t PinsBound = 0x100;
inline constexpr std::uint32_t HasPins = 0x200;
inline constexpr std::uint32_t NotBoundsContributor = 0x400;
inline constexpr std::uint32_t AuthoringOnly = 0x800;
inline constexpr std::uint32_t ReportsChanges = 0x1000;
inline constexpr std::uint32_t Default = Visible | Saved | InputEnabled | ReportsChanges;
} // namespace NodeFlag

// The stored flag word; bits not named here are kept and stored unchanged.
namespace BaseFlag {
inline constexpr std::uint16_t SendOnFinished = 0x80;
inline constexpr std::uint16_t ScreenComponent = 0x1000;
inline constexpr std::uint16_t ScriptHandlers = 0x2000;
inline constexpr std::uint16_t GroupActivateTopDown = 0x4000;
} // namespace BaseFlag

namespace NodeMessageCode {
inline constexpr std::int32_t ChildAdded = 10000;
inline constexpr std::int32_t ChildRemoved = 10001;
inline constexpr std::int32_t PropertyChanged = 10003;
inline constexpr std::int32_t kRegisterTaskFinished = 10004;
inline constexpr std::int32_t kUnregisterTaskFinished = 10005;
inline constexpr std::int32_t kTaskFinished = 10006;
} // namespace NodeMessageCode

// Travels from a node to its ancestors.
struct NodeMessage {
    ISceneGNode* origin = nullptr;
    ISceneGNode* forwarder = nullptr;
    std::int32_t code = 0;
    // The changed values (code 10003).
    const PropertyValueList* values = nullptr;
    // The reason (code 10006).
    IVariant value;
};

// A named notification bubbling up the tree. The script handlers get count and
// data as their fourth and fifth arguments: a script's message carries its two
// ints there, an animator its id and whether it was interrupted.
struct SceneNotification {
    NameAtom name;
    ISceneGNode* sender = nullptr;
    ISceneGNode* origin = nullptr;
    std::int32_t count = 0;
    IVariant data;
    bool continues = true;
};

// Flags of a property read (GetProperty).
namespace PropertyRead {
// The value in its text form where it has one: a node as its path from the reader.
inline constexpr std::int32_t AsText = 0x1;
} // namespace PropertyRead

class ISceneGNode : public Resource {
public:
    explicit ISceneGNode(const char* name = nullptr);
    // Copies as Clone needs: no resid, no parent, no references, Active and pins
    // bound cleared, its own copies of the dynamic variables and the pins.
    ISceneGNode(const ISceneGNode& other);
    // The same rules, without pins; assigning a node to itself does nothing.
    ISceneGNode& operator=(const ISceneGNode& other);
    // Does not detach the node from its parent or file: callers remove it first.
    ~ISceneGNode() override;

    // --- Virtual operations, in the order the node classes override them.
    bool isReady() const override { return m_loadState > LoadState::BeingRead; }
    virtual ISceneFile* GetFileBase() const;
    virtual ISceneFile* GetSceneGraph() const { return GetFileBase(); }
    virtual std::uint32_t GetResID() const { return m_resid; }
    virtual std::int32_t GetClassID() const;
    // The node record; the file writes and reads the class id before it.
    virtual void Write(INodeRecordFile& file, Storage& storage);
    // Reads after the resid and the name, which the file has consumed and set.
    virtual void Read(INodeRecordFile& file, Storage& storage);
    virtual bool LoadDependency() { return false; }
    virtual bool isFileBase() const { return false; }
    virtual void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter);
    virtual void Reset();
    virtual void SetVisible(bool visible);
    virtual void SetInputEnabled(bool enabled);
    virtual bool isSendOnFinished() const { return (m_baseflags & BaseFlag::SendOnFinished) != 0; }
    virtual ISceneFile* GetTopFileBase() const;
    // Made from the class's pins on first use (clearing the has-pins flag); the
    // package's owner is set again on every call.
    virtual IPinPackage* GetPinPackage();
    virtual bool updateBounds(UpdateFrame& frame);
    virtual bool isSizedToParent() const { return false; }
    virtual void sizeToParent() {}
    virtual void invalidate(DirtyList& dirty);
    virtual bool HitTest(const HitPoint& point, HitTestResult& result);
    virtual void Update(UpdateFrame& frame);
    virtual bool Draw(DrawContext& context);
    // True only on the first call.
    virtual bool markPrepared();
    virtual bool onActiveTraversal(bool active);
    virtual void accept(IVisitor& visitor);
    virtual ISceneGNode* HandleEvent(IEvent* event);
    virtual std::int32_t GetCursorType() const;
    // A copy of a never-used node of the class; null for the base.
    virtual ISceneGNode* Clone() const { return nullptr; }
    virtual void collectReferencedNodes(std::set<ISceneGNode*>& nodes);
    virtual void AttachToScene(ISceneFile* scene);
    virtual void UnregisterResIDs(ISceneFile* file);
    virtual void registerStrings(INodeRecordFile& file);
    virtual void markLoaded();
    virtual MGroup* asGroup() { return nullptr; }
    virtual bool canContainClass(std::int32_t classId) const;
    virtual double GetEndTime() const { return 0.0; }
    virtual double GetDuration() const { return GetEndTime(); }
    virtual void Dump(int indent);
    virtual bool Validate() { return true; }
    virtual bool ValidateTree();
    // 0 with out set when the kind is supported (QueryKind), else 1 with out null.
    virtual int QueryInterface(std::int32_t kind, void** out);
    virtual void BubbleNotification(SceneNotification& notification);
    virtual void HandleChildMessage(NodeMessage& message);
    // Script handlers of the node's scene: the handler prefix followed by the method name.
    virtual IVariant InvokeMethod(NameAtom method, NameAtom signature, const VArray& args);
    virtual IVariant CallMethod(NameAtom method, const std::vector<IVariant>& args);
    virtual bool HasMethod(NameAtom method);
    virtual bool hasBounds() const { return !m_drawnRect.isEmpty(); }
    virtual bool isShownOrBounded() const;
    virtual void onRemove() {}
    virtual void releaseReferences() {}
    virtual bool SignalTaskFinished(std::int32_t reason);
    virtual bool HandleMessage(NodeMessage& message);
    virtual bool PostTaskMessage(NodeMessage& message);
    virtual void addToParentBounds(UpdateFrame&) {}
    virtual bool tracksDirtyArea() const { return false; }
    virtual const ISceneGNodeClassDescription* GetClassDescription() const;
    // Appends the values of one property; 0 when it is not this class's.
    virtual int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0);
    virtual bool GetPropertiesByName(VDictionary& values, bool all);
    // Applies the value under the cursor; 1 or more (advancing the cursor) when
    // handled, 0 when the property is not this class's.
    virtual int SetProperty(PropertyValueIter& cursor, PropertyValueIter end);
    virtual bool SetPropertiesByName(const VDictionary& values);

    // --- Fields.
    std::uint32_t resid() const { return m_resid; }
    NameAtom handlerPrefix() const { return m_handlerPrefix; }
    ISceneFile* ownerScene() const { return m_ownerScene; }
    NameAtom name() const { return m_name; }
    std::uint32_t userWord() const { return m_userWord; }
    void setUserWord(std::uint32_t w) { m_userWord = w; }
    MGroup* parent() const { return m_parent; }
    IPinPackage* pinPackage() const { return m_pins.get(); }
    std::int32_t referenceCount() const { return m_referenceCount; }
    void addReference() { ++m_referenceCount; }
    void removeReference() { --m_referenceCount; }
    const IRect& drawnRect() const { return m_drawnRect; }
    std::int32_t opacity() const { return m_opacity; }
    std::int32_t drawnOpacity() const { return m_drawnOpacity; }
    std::uint32_t flags() const { return m_flags; }
    bool hasFlag(std::uint32_t bit) const { return (m_flags & bit) != 0; }
    std::uint16_t baseflags() const { return m_baseflags; }
    void setBaseflags(std::uint16_t flags) { m_baseflags = flags; }
    void setBaseflag(std::uint16_t bit, bool on);
    // Pin bookkeeping: the package has live connections (or a pin resolved to the
    // node), and the node has pins of its own that are stored with it.
    void setPinsBound(bool on) { m_flags = on ? (m_flags | NodeFlag::PinsBound) : (m_flags & ~NodeFlag::PinsBound); }
    void setHasPins(bool on) { m_flags = on ? (m_flags | NodeFlag::HasPins) : (m_flags & ~NodeFlag::HasPins); }
    bool isActive() const { return hasFlag(NodeFlag::Active); }
    bool isVisible() const { return hasFlag(NodeFlag::Visible); }
    bool isInputEnabled() const { return hasFlag(NodeFlag::InputEnabled); }
    bool needsRedraw() const { return hasFlag(NodeFlag::NeedsRedraw); }
    void setNeedsRedraw() { m_flags |= NodeFlag::NeedsRedraw; }
    bool isAuthoringOnly() const { return hasFlag(NodeFlag::AuthoringOnly); }
    // Written with its file, registered with its scene, counted among stored children.
    bool isSavable() const { return hasFlag(NodeFlag::Saved) && !hasFlag(NodeFlag::AuthoringOnly); }
    // The 32-bit handle that names this node inside values.
    std::uint32_t handle();

    // --- Paths.
    ISceneGNode* GetNodeFromPath(std::string_view path);
    void GetPath(TWString& out) const;
    TWString path() const
    {
        TWString p;
        GetPath(p);
        return p;
    }
    // A path from this node that GetNodeFromPath resolves to the other one.
    void GetRelativePath(const ISceneGNode* other, TWString& out) const;

    // --- Tree.
    // True when this node is the given node or one of its ancestors.
    bool isAncestorOf(const ISceneGNode* node) const;
    ISceneGNode* GetNextSibling() const;
    ISceneGNode* GetPrevSibling() const;
    // A null name or a null class name matches any.
    MGroup* FindAncestor(NameAtom name, const char* className) const;
    ISceneGNode* getParentScreenComponent(bool onlyFlagged) const;
    bool isInputEnabledChain() const;
    bool isInSequence() const;
    void setPersistentTree(bool persistent, bool recursive);
    void SetName(const TWString& name);
    void SetName(NameAtom name);
    // The name a file record stores, kept as it is: an empty one stays empty.
    void setRecordName(NameAtom name);
    // Moves the node into the group at the index (-1 appends); false for an
    // index beyond the target's child count.
    bool moveTo(MGroup* target, std::int32_t index);

    // Makes the node the active child of its switch ancestors.
    void activateInSwitches();

    // --- Properties.
    // Announces a change: pins bound to the node take the values, and an
    // active node that reports changes tells its parent (message 10003).
    void propertyChanged(const PropertyDescriptor* d);
    void propertyChanged(std::uint32_t id);
    // A change's values go into the connections of the node's own package while
    // it is pin-connected.
    void pushPinValues(const PropertyValueList& values);
    bool SetPinValue(NameAtom name, const IVariant& value);
    bool GetPinValue(NameAtom name, IVariant& out);
    // Applies the list in order; stops at the first entry nothing takes. True
    // when every entry was applied.
    bool applyValues(const PropertyValueList& values);
    int getValuesByName(NameAtom name, const PropertyDescriptor* d, PropertyValueList& values);
    // The worker behind the classes' GetPropertiesByName and SetPropertiesByName.
    void getPropertiesByName(PropertyList table, VDictionary& values, bool all);
    void setPropertiesByName(PropertyList table, const VDictionary& values);

    // --- Dynamic variables (the dictionary is made on the first set).
    void setDynamicVariable(const TWString& name, const IVariant& value);
    void setDynamicVariable(const TWString& name, const TWString& value);
    // False without a dictionary; an absent name gives an empty value and is added.
    bool getDynamicVariable(const TWString& name, IVariant& out);
    // Null without a dictionary.
    std::unique_ptr<TWString> getDynamicVariableString(const TWString& name);
    void mergeDynamicVariables(const VDictionary& values);
    VDictionary* dynamicVariables() const { return m_dynamicVariables.get(); }

    // --- Scene binding and scripts.
    // Sets the resid; a null scene clears the owner scene and the handler prefix;
    // the prefix is rebuilt when resid and owner scene are both set.
    void bindToScene(std::uint32_t resid, ISceneFile* scene);
    // The same, keeping the owner scene.
    void rebindResID(std::uint32_t resid);
    // "M" and the resid's hexadecimal digits, least significant first, as "A".."P".
    static NameAtom handlerPrefixFor(std::uint32_t resid);
    bool runOnFinished(NodeMessage& message);
    void sendChildNotification(NodeMessage& message);
    // A message of the code (kRegisterTaskFinished, kUnregisterTaskFinished) from
    // this node to its parents, which count the tasks they wait for.
    void sendTaskMessage(std::int32_t code);

    // --- Drawing.
    // Called by a group for each child while a frame is invalidated.
    void invalidateBounds(const IRect& newRect, DirtyList& dirty);
    void clearDrawnRect() { m_drawnRect = IRect(); }

    // --- Coordinates.
    // Identity for a root; the ancestors' local transforms from the top down.
    AffineTransform2D worldTransform() const;
    // Maps a point of this node's coordinates into another node's.
    bool mapPointTo(const ISceneGNode* other, float& x, float& y) const;
    // The node's position in its file's "Contents" coordinates.
    bool getScenePosition(float& x, float& y) const;
    // The sum of the group locations of the ancestors up to the nearest joint.
    void sumLocationsToJoint(float& x, float& y) const;
    // A pin or property value as a point mapped into another node's coordinates.
    bool GetPinPoint(NameAtom name, FloatPoint& point, const ISceneGNode* other, bool flag);

    // The node type names by class id (0 to 86); "Unknown" outside.
    static const char* nodeTypeName(std::int32_t index);

protected:
    // The stored flags word as it is written and as it was read: a class that
    // keeps bits of its own in the word (beside the node flags) puts them in
    // and takes them out here.
    virtual std::uint16_t flagWordToWrite(std::uint16_t packed) const { return packed; }
    virtual void flagWordRead(std::uint16_t) { }
    // Sets or clears flag bits that are announced as a property when they change.
    void changeFlag(std::uint32_t bit, bool on, std::uint32_t propertyId);
    // The node and its whole subtree take the AuthoringOnlyNode value.
    void setAuthoringOnlyTree(bool on);
    NameAtom methodName(NameAtom method) const;

    std::uint32_t m_resid = 0;
    NameAtom m_handlerPrefix;
    ISceneFile* m_ownerScene = nullptr;
    NameAtom m_name;
    std::uint32_t m_userWord = 0;
    MGroup* m_parent = nullptr;
    std::unique_ptr<IPinPackage> m_pins;
    std::int32_t m_referenceCount = 0;
    CountedPointer<VDictionary> m_dynamicVariables;
    IRect m_drawnRect;
    std::int32_t m_opacity = 255;
    std::int32_t m_drawnOpacity = -1;
    std::uint32_t m_flags = NodeFlag::Default;
    std::uint16_t m_baseflags = 0;

private:
    friend class MGroup;
    friend class NodeHandles;
    void copyFrom(const ISceneGNode& other);

    std::uint32_t m_handle = 0;
};

// Packs and unpacks the stored flag word of a node record.
std::uint16_t packUFlags(std::uint32_t flags);
std::uint32_t unpackUFlags(std::uint16_t uflags, std::uint32_t flags);

} // namespace TW
