#pragma once
// Prototype references (class 77) bring content of an asset bag into a scene or
// another bag. A reference names a project, an asset bag and a key (and maybe a
// sub-key). When it becomes active it has the runtime find or load the bag, then
// either copies the children of the key group into itself (an ordinary
// reference) or hooks the bag's whole "Contents" group in as its last child (a
// component; the content is lent, never written with the referencing file, and
// handed back to the bag when the reference lets go). A reference with an
// external reference instead lends the pins of a node of its own file (by path
// from "Contents", or by global name).
//
// Stored after the node part (never the children): key, sub-key, bag and project
// as string-table indexes, the external reference (with base flag 0x2), the
// version, the group location and a saved-values count (from 0x80002; always
// written as 0), whose values are applied once on the next activation.
//
// The proto node (class 76) is the switch at the root of a component's content:
// its children are the component's states, one of them active.
#include "scenegraph/EditServices.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <memory>

namespace TW {

class IAssetBag;
class IPinPackage;

class IProtoRef : public MGroup, public IProtoRefProperties, public IProtoRefLink {
public:
    // Base flags.
    static constexpr std::uint16_t kComponent = 0x1;
    static constexpr std::uint16_t kHasExtRef = 0x2;
    static constexpr std::uint16_t kNeedsBag = 0x4;
    static constexpr std::uint16_t kGlobalExtRef = 0x8;
    // The bag's global table names the reference: it loads the bag, links nothing.
    static constexpr std::uint16_t kNamedInBag = 0x10;
    // Files up to this format use the old project names.
    static constexpr std::uint32_t kOldProjectNames = 0x8000C;
    // Files from this format store the saved-values count.
    static constexpr std::uint32_t kSavedValuesFormat = 0x80002;

    explicit IProtoRef(const char* name = nullptr);
    // The group part, the names, version, component flag, external reference and
    // saved values; no loaded bag, needs loading.
    IProtoRef(const IProtoRef& other);
    IProtoRef& operator=(const IProtoRef&) = delete;
    // Lets go of the linked content and the bag.
    ~IProtoRef() override;

    // --- Node operations.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool LoadDependency() override;
    // A reference adds nothing for its children.
    void collectDependencies(FileRefList&, const std::vector<NameAtom>*) override {}
    ISceneFile* GetTopFileBase() const override;
    IPinPackage* GetPinPackage() override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    // The linked content belongs to its bag: only the reference itself is attached.
    void AttachToScene(ISceneFile* scene) override;
    void UnregisterResIDs(ISceneFile* file) override;
    void registerStrings(INodeRecordFile& file) override;
    void Dump(int indent) override;
    // The content's end time: the dependency is loaded first.
    double GetEndTime() const override;
    // From one of its own children a notification goes up as in a group; from
    // anywhere else it is handed down into the content, the reference as sender.
    void BubbleNotification(SceneNotification& notification) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    // The first child first, then the group, then the reference's own.
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    void DeleteAllChildren() override { RemoveKids(); }
    bool LoadChildDependencies() override;

    // --- Own operations.
    // Each given (non-null) name replaces the current one; the reference then needs
    // loading, lets go of its content and, with reload, links again now.
    void SetProperties(NameAtom project, NameAtom assetBag, NameAtom key, bool reload) override;
    void setKey(NameAtom key);
    void setAssetBag(NameAtom name);
    void setProject(NameAtom project) { m_project = project; }
    void setSubkey(NameAtom subkey) { m_subkey = subkey; }
    // An empty name clears it; an active reference is linked again.
    void setExtRef(NameAtom name);
    // "G:" and a name (3 characters at least) names a global reference.
    void setExtRefText(const TWString& text);
    TWString extRefText() const;
    void setComponent(bool on);
    // The node an external reference names in the reference's own file; the
    // reference itself when it lies in a bag or in no file; never an ancestor.
    ISceneGNode* GetComponentNode();
    IPinPackage* componentPins();
    // A component lets go of its content and links again.
    void reload();
    // The dependency record of the reference for the file being written, with the key given.
    void addDependency(INodeRecordFile& file, NameAtom key);
    // An ordinary reference lets go of its loaded bag (a component keeps it).
    void relink() override;
    // Sets base flag 0x10 when the reference lies in a bag whose global table names it.
    void markGlobal();

    NameAtom key() const { return m_key; }
    NameAtom subkey() const { return m_subkey; }
    NameAtom assetBag() const { return m_bag; }
    NameAtom project() const { return m_project; }
    NameAtom extRef() const { return m_extRef; }
    std::uint32_t version() const { return m_version; }
    bool isComponent() const { return m_component; }
    bool needsLoad() const { return m_needsLoad; }
    IAssetBag* loadedBag() const;
    const PropertyValueList* savedValues() const { return m_savedValues.get(); }
    void setSavedValues(std::unique_ptr<PropertyValueList> values) { m_savedValues = std::move(values); }

private:
    // A changed key or bag name: the reference lets go of its content and, when
    // active, links again.
    void setLinkName(NameAtom& field, NameAtom name);
    // Deletes the copied children, or hands a component's content back to its bag.
    void RemoveKids();
    void holdBag(IAssetBag* bag);
    void releaseBag();
    void hookComponent(IAssetBag* bag, MGroup* content);
    // The content group of the loaded bag while it is hooked here.
    MGroup* hookedContent() const;

    NameAtom m_key;
    NameAtom m_subkey;
    NameAtom m_bag;
    NameAtom m_project;
    std::uint32_t m_version = 0;
    std::uint32_t m_loadedBag = 0; // node handle: the bag may go before the reference
    bool m_component = false;
    NameAtom m_extRef;
    std::unique_ptr<PropertyValueList> m_savedValues;
    bool m_needsLoad = true;
    // Where the content group stood among the bag's children.
    std::int32_t m_hookIndex = -1;
    // While pins are asked through an external reference (references naming each other).
    bool m_resolving = false;
};

class IProtoNode : public MGroup, public ISwitchChildren, public AProxyProtocol {
public:
    explicit IProtoNode(const char* name = nullptr) : MGroup(name) {}
    // The group part and the switch fields; the copy's active child is its initial one.
    IProtoNode(const IProtoNode& other);
    IProtoNode& operator=(const IProtoNode&) = delete;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Only the active child is active, drawn and hit.
    bool onActiveTraversal(bool active) override;
    bool Draw(DrawContext& context) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool shouldActivateChild(ISceneGNode* node, std::int32_t index) const override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    // Kind 10 (QueryKind::Proxy) answers the proto node as the node standing for its active child.
    int QueryInterface(std::int32_t kind, void** out) override;
    ISceneGNode* proxiedNode() const override { return activeChild(); }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // True at once for the active child; false (traced) for a node that is no child.
    bool SetActiveChild(ISceneGNode* child, std::int32_t flags);
    // Makes child n the active one (-1: none); false for an index out of range.
    bool SetActiveChildIndex(std::int32_t index, bool force);
    void makeActiveChild(ISceneGNode* child, std::int32_t flags) override { SetActiveChild(child, flags); }
    ISceneGNode* activeChild() const;
    std::int32_t activeIndex() const { return m_activeIndex; }
    std::int32_t initialActiveIndex() const { return m_initialActive; }

private:
    std::int32_t m_initialActive = 0;
    std::int32_t m_activeIndex = -1;
    std::int32_t m_triggerOn = 0;
    std::int32_t m_triggerResult = 0;
};

// The node factory's makers of classes 77 and 76.
ISceneGNode* makeProtoRef();
ISceneGNode* makeProtoNode();

} // namespace TW
