/*
 * Links content kept in an asset bag into a scene. A reference names a project, a bag and a key;
 * LoadDependency opens the bag and either copies the key's content below the reference or, for a
 * component, moves the bag's own contents group there until RemoveKids hands it back. Changing a
 * name sets m_needsLoad and drops the linked content, and the next load, at once when active or
 * else on activation or a query, links again. The bag is remembered by handle, with one counted
 * reference taken in holdBag and given up in releaseBag. The switch node in the second half
 * activates, draws and hit-tests a single child, chosen by index.
 */
#include "scenegraph/IProtoRef.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/StoredValues.h"

#include <exception>

namespace TW {

namespace {

// The name's text, or what stands for a null name in trace lines.
const char* textOr(NameAtom name, const char* none)
{
    return name.isNull() ? none : name.c_str();
}

// Project names that files up to 0x8000C used.
NameAtom renamedProject(NameAtom project)
{
    // Names are compared whole and the first match wins: "Special_Effects" comes back as "Props",
    // while a null name or one not in the table comes back unchanged.
    static const struct {
        const char* stored;
        const char* now;
    } kRenamed[] = {{"Special_Effects", "Props"}, {"LettrRecogExploreVisuals", "LetterRecognition"}};
    for (const auto& r : kRenamed)
        if (!project.isNull() && project.view() == r.stored)
            return NameAtomTable::intern(r.now);
    return project;
}

// Goes through the running scene runtime when there is one, else straight to the bag lookup. Null
// when nothing was opened or when the graph opened is not an asset bag.
IAssetBag* openBag(NameAtom project, NameAtom name)
{
    ISceneRuntime* rt = sceneRuntime();
    ISceneGraph* graph = rt ? rt->openAssetBag(project, name) : IAssetBag::findOrCreateBag(project, name);
    return dynamic_cast<IAssetBag*>(graph);
}

// Judged by the class of the file's group; a null file or one without a group counts as no asset
// bag.
bool isAssetBagFile(ISceneFile* file)
{
    const MGroup* group = file ? file->fileGroup() : nullptr;
    return group && group->GetClassID() == NodeClassId::IAssetBag;
}

} // namespace

ISceneGNode* makeProtoRef()
{
    return new IProtoRef();
}

ISceneGNode* makeProtoNode()
{
    return new IProtoNode();
}

// ---- IProtoRef

IProtoRef::IProtoRef(const char* name) : MGroup(name) { }

// Copies the names that make the link but not the handle of the loaded bag, so the copy holds no
// bag reference and must link for itself. The saved values are duplicated, because each reference
// uses up its own list on activation.
IProtoRef::IProtoRef(const IProtoRef& other)
    : MGroup(other), IProtoRefProperties(), IProtoRefLink(), m_key(other.m_key), m_subkey(other.m_subkey),
      m_bag(other.m_bag), m_project(other.m_project), m_version(other.m_version), m_component(other.m_component),
      m_extRef(other.m_extRef),
      m_savedValues(other.m_savedValues ? std::make_unique<PropertyValueList>(*other.m_savedValues) : nullptr)
{
}

// RemoveKids has to come first: a component needs its bag to put the borrowed contents group back.
// The last call gives up the bag where RemoveKids kept it, as it does for copied content.
IProtoRef::~IProtoRef()
{
    RemoveKids();
    m_savedValues.reset();
    releaseBag();
}

const ISceneGNodeClassDescription* IProtoRef::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IProtoRef);
}

// Unlike IProtoNode::Clone, this does not clone the children; linked content comes in again
// through LoadDependency.
ISceneGNode* IProtoRef::Clone() const
{
    return new IProtoRef(*this);
}

void IProtoRef::accept(IVisitor& visitor)
{
    visitor.visitProtoRef(this);
}

// Resolved from the handle on each call, so callers must be ready for null, both before a load and
// after the bag has gone.
IAssetBag* IProtoRef::loadedBag() const
{
    return dynamic_cast<IAssetBag*>(NodeHandles::resolve(m_loadedBag));
}

// Holding the same bag again changes nothing, so the reference counts once however often it loads.
// The new bag is acquired before the old one is released.
void IProtoRef::holdBag(IAssetBag* bag)
{
    IAssetBag* previous = loadedBag();
    if (previous == bag)
        return;
    IAssetBag::acquire(bag);
    m_loadedBag = NodeHandles::handleOf(bag);
    IAssetBag::release(previous);
}

void IProtoRef::releaseBag()
{
    IAssetBag* bag = loadedBag();
    // Cleared before the release, so that whatever the release sets off already finds no bag
    // loaded here.
    m_loadedBag = 0;
    IAssetBag::release(bag);
}

// The parent link decides who has the group: if another reference has hooked the same bag's
// contents since, this one answers null although it still holds the bag.
MGroup* IProtoRef::hookedContent() const
{
    IAssetBag* bag = loadedBag();
    MGroup* content = bag ? bag->contentsGroup() : nullptr;
    return content && content->parent() == this ? content : nullptr;
}

// --- Linking.

bool IProtoRef::LoadDependency()
{
    if (m_project.empty()) {
        debugTracef("Protoref '%s' does not have a project assigned to it.", m_name.c_str());
        return false;
    }
    // False also when the link was already made, so a false result does not by itself mean that
    // loading failed.
    if (!m_needsLoad || m_key.isNull() || m_bag.empty())
        return false;
    // Cleared before any work, so calls that come back here during the load return at once. A
    // failed load is not tried again until a setter or reload sets the flag.
    m_needsLoad = false;

    if (!m_extRef.isNull()) {
        TW_LOG(LogLevel::Debug, "RT", "IProtoRef", "LoadDependency",
               "-->Loading ExternalRef=" << m_extRef << " component=" << (m_component ? 1 : 0));
        // An external node that has a pin package completes the link, and no bag is opened.
        if (componentPins()) {
            debugTracef("ProtoRef %s has linked up with node in Scene", m_name.c_str());
            return true;
        }
        // Inside an asset bag file the external node is not looked up, so children that are
        // already present are kept as they are.
        if (isAssetBagFile(GetFileBase()) && childCount() > 0)
            return true;
        // An external reference that names nothing falls back to the bag.
    }

    IAssetBag* bag = openBag(m_project, m_bag);
    if (!bag)
        return false;
    holdBag(bag);
    // Held while it loads and links, whatever the reference does meanwhile.
    IAssetBag::acquire(bag);
    // Its destructor gives the extra reference back on each way out of the function, early returns
    // included.
    struct Temporary {
        IAssetBag* bag;
        ~Temporary() { IAssetBag::release(bag); }
    } temporary{bag};

    const auto unknownError = [this] {
        TW_LOG(LogLevel::Error, "AssetBag", "IProtoRef", "LoadDependency",
               "\r\n!!! ERROR: UnkError loading asset bag " << m_bag);
    };
    // Only a plain false from the bag ends the link here. An exception is logged and counted as
    // loaded, so the steps below still run with whatever contents the bag has.
    bool loaded = false;
    try {
        loaded = bag->LoadAssetBag(nullptr, false);
    } catch (const IException&) {
        unknownError();
        loaded = true;
    } catch (const std::exception&) {
        unknownError();
        loaded = true;
    }
    if (!loaded) {
        TW_LOG(LogLevel::Error, "AssetBag", "IProtoRef", "LoadDependency", "\r\n!!! ERROR: loading asset bag " << m_bag);
        return false;
    }
    // A reference with this flag, set by markGlobal, only holds the loaded bag: nothing is copied
    // or hooked, and m_version stays as it was.
    if (m_baseflags & kNamedInBag)
        return true;

    MGroup* content = bag->contentsGroup();
    if (m_component && content) {
        hookComponent(bag, content);
    } else {
        // The reference is taken out of activity while its children are made, then activated again
        // so that the new children are activated with it. That activation calls LoadDependency
        // once more, which returns at once because m_needsLoad is already false. Called from an
        // activation in progress, the node is not active yet and both steps are skipped.
        const bool wasActive = isActive();
        if (wasActive)
            onActiveTraversal(false);
        bag->copyKey(m_key, m_subkey, this);
        if (wasActive)
            onActiveTraversal(true);
    }
    // Remembers which revision of the bag was linked; Write stores it and addDependency records
    // it.
    m_version = static_cast<std::uint32_t>(bag->revision());
    return true;
}

void IProtoRef::hookComponent(IAssetBag* bag, MGroup* content)
{
    // Nothing to do when the group is already here. A group that contains this reference must not
    // be hooked, as the tree would then hold itself.
    if (content->parent() == this || content->isAncestorOf(this))
        return;
    TW_LOG(LogLevel::Debug, "RT", "IProtoRef", "LoadDependency",
           "-->Hooking to *Component* Us=" << path() << " ABnumRefs=" << bag->useCount()
                                           << " AssetBag=" << bag->GetFullName()
                                           << " ComponentIsActive=" << (content->isActive() ? 1 : 0));
    // The group leaves its old place inactive; activating it here is left to the reference's own
    // traversal.
    if (content->isActive())
        content->onActiveTraversal(false);
    if (MGroup* owner = content->parent()) {
        // The position is kept only when the group comes from the bag itself, so that RemoveKids
        // can put it back there: taken from index 2, it returns to index 2. Taken from any other
        // parent, it is recorded as -1.
        m_hookIndex = owner == bag ? owner->IndexOfChild(content) : -1;
        owner->RemoveChild(content, false);
    }
    if (!AddChild(content, -1))
        return;
    // RemoveKids reverses this with the opposite arguments when the group goes back to the bag.
    content->setPersistentTree(false, true);
    // The base version is named because this class's own would begin by calling LoadDependency,
    // which is still running.
    MGroup::LoadChildDependencies();
}

// Copied content is deleted and the bag stays held. A component's contents group belongs to the
// bag, so it is moved back instead, and the bag is released afterwards.
void IProtoRef::RemoveKids()
{
    IAssetBag* bag = loadedBag();
    debugTracef("-->IProtoRef::RemoveKids Component=%d ab='%s'", m_component ? 1 : 0, m_bag.c_str());
    if (!m_component) {
        // Walks a copy of the child list and checks each child again, because deactivating one may
        // change the list.
        if (isActive())
            for (ISceneGNode* child : std::vector<ISceneGNode*>(m_children))
                if (ContainsChild(child))
                    child->onActiveTraversal(false);
        MGroup::DeleteAllChildren();
        return;
    }
    MGroup* content = bag ? bag->contentsGroup() : nullptr;
    if (!bag || !content || !bag->GetViewGroup())
        return;
    // Another reference may have taken the group in the meantime. It is then left where it is, but
    // this reference's hold on the bag still ends below.
    const bool weOwn = content->parent() == this;
    TW_LOG(LogLevel::Debug, "RT", "IProtoRef", "RemoveKids",
           "-->Unhooking *Component* Us=" << path() << "  WeOwn=" << (weOwn ? "Yes" : "No")
                                          << " ABnumRefs=" << bag->useCount() << "  protoRefNumChildren="
                                          << childCount() << " AssetBag=" << bag->GetFullName());
    if (weOwn) {
        const bool wasActive = content->isActive();
        if (wasActive)
            content->onActiveTraversal(false);
        RemoveChild(content, false);
        content->setPersistentTree(true, false);
        bag->AddChild(content, m_hookIndex);
        m_hookIndex = -1;
        // Sent only after the group is back in its bag, and only if it was active, so the parent
        // hears of a removal that is complete.
        if (wasActive && m_parent) {
            NodeMessage message;
            message.origin = content;
            message.forwarder = content;
            message.code = NodeMessageCode::ChildRemoved;
            m_parent->HandleChildMessage(message);
        }
    }
    invalidateLayout();
    releaseBag();
}

// Copied content needs nothing beyond LoadDependency. For a component both steps run before the
// results are combined, so the children are loaded even when LoadDependency answers false.
bool IProtoRef::LoadChildDependencies()
{
    const bool loaded = LoadDependency();
    if (!m_component)
        return loaded;
    const bool children = MGroup::LoadChildDependencies();
    return loaded && children;
}

void IProtoRef::relink()
{
    // A component keeps its bag, because RemoveKids needs it to return the hooked group. For
    // copied content only the hold on the bag ends; the children stay.
    if (!m_component)
        releaseBag();
}

// --- Activity.

bool IProtoRef::onActiveTraversal(bool active)
{
    IAssetBag* bag = loadedBag();
    debugTracef("IProtoRef::onActiveTraversal bActive=%d ab='%s'", active ? 1 : 0, bag ? m_bag.c_str() : "<NoAB>");
    if (!active) {
        // A component without its hooked group has no content to pass the change to, so only the
        // node itself is deactivated.
        if (m_component && (!bag || !bag->GetViewGroup() || !hookedContent()))
            return ISceneGNode::onActiveTraversal(false);
        return MGroup::onActiveTraversal(false);
    }
    // Must come before the base traversal, so that content linked just now is activated in the
    // same pass.
    LoadDependency();
    const bool result = MGroup::onActiveTraversal(true);
    // The list is moved out before it is applied, so a nested activation finds none. If nothing
    // was linked, there is no first child and the values are dropped.
    if (m_savedValues) {
        // Applied once, to the linked content.
        std::unique_ptr<PropertyValueList> values = std::move(m_savedValues);
        if (ISceneGNode* first = GetChild(0))
            first->applyValues(*values);
    }
    return result;
}

// --- Names.

void IProtoRef::setLinkName(NameAtom& field, NameAtom name)
{
    // Setting the same name again must not tear down linked content.
    if (name == field)
        return;
    field = name;
    m_needsLoad = true;
    // The old content goes back through the held bag handle, not through m_bag, so the new name
    // may already be in place. An inactive reference stays empty until something loads it.
    RemoveKids();
    if (isActive())
        LoadDependency();
}

void IProtoRef::setKey(NameAtom key)
{
    setLinkName(m_key, key);
}

void IProtoRef::setAssetBag(NameAtom name)
{
    setLinkName(m_bag, name);
}

void IProtoRef::setExtRef(NameAtom name)
{
    // An empty name becomes null, so that "no external reference" has a single form; the other
    // methods test only for null.
    if (name.empty())
        name = NameAtom();
    if (name == m_extRef)
        return;
    debugTrace(TWString("ProtoRef::ExtREfNodeName extRef=") + textOr(name, "<none>"));
    m_needsLoad = true;
    RemoveKids();
    m_extRef = name;
    if (isActive()) {
        // Taken through a full deactivation and activation, with the load in between, so
        // LoadDependency runs on an inactive node.
        onActiveTraversal(false);
        LoadDependency();
        onActiveTraversal(true);
    }
}

void IProtoRef::setExtRefText(const TWString& value)
{
    TWString name = value;
    // "G:Menu" sets the global flag and stores "Menu". "G:" alone is shorter than three characters
    // and is kept whole as a local name.
    const bool global = value.size() >= 3 && value.startsWith("G:");
    // Set before the name, because setExtRef may load at once and GetComponentNode reads the flag
    // to choose where to look.
    setBaseflag(kGlobalExtRef, global);
    if (global)
        name = value.substr(2);
    setExtRef(name.empty() ? NameAtom() : NameAtomTable::intern(name));
}

// The inverse of setExtRefText: the "G:" prefix, which is kept only as a flag, is put back in
// front of the name.
TWString IProtoRef::extRefText() const
{
    if (m_extRef.isNull())
        return TWString();
    return TWString((m_baseflags & kGlobalExtRef) ? "G:" : "") + m_extRef.text();
}

void IProtoRef::setComponent(bool on)
{
    // Must run while the old mode is still set, since that decides whether the children are
    // deleted or handed back to the bag.
    RemoveKids();
    m_component = on;
}

// A null name leaves its field as it is, while an empty name is stored. Without reload, the new
// names take effect at the next LoadDependency.
void IProtoRef::SetProperties(NameAtom project, NameAtom assetBag, NameAtom key, bool reload)
{
    debugTracef("-->IProtoRef::SetProperties: proj=%s ab=%s key=%s reload=%d component=%d", textOr(project, "<null>"),
                textOr(assetBag, "<null>"), textOr(key, "<null>"), reload ? 1 : 0, m_component ? 1 : 0);
    if (!project.isNull())
        m_project = project;
    if (!assetBag.isNull()) {
        // A component's bag is not released here: RemoveKids below needs it to put the hooked
        // group back, and releases it then.
        if (!m_component && assetBag != m_bag)
            releaseBag();
        m_bag = assetBag;
    }
    if (!key.isNull())
        m_key = key;
    m_needsLoad = true;
    RemoveKids();
    if (reload)
        LoadDependency();
}

void IProtoRef::reload()
{
    if (!m_component)
        return;
    RemoveKids();
    m_needsLoad = true;
    LoadDependency();
}

// --- External references.

ISceneGNode* IProtoRef::GetComponentNode()
{
    if (m_extRef.isNull())
        return nullptr;
    ISceneFile* file = GetFileBase();
    if (!file || isAssetBagFile(file))
        return this;
    ISceneGNode* node = nullptr;
    if (m_baseflags & kGlobalExtRef) {
        node = file->findGlobalNode(m_extRef);
    } else if (MGroup* contents = file->contentsGroup()) {
        node = contents->GetNodeFromPath(m_extRef.view());
    }
    // A node that contains this reference is refused, so a reference cannot stand for its own
    // container.
    if (node && node->isAncestorOf(this))
        return nullptr;
    return node;
}

IPinPackage* IProtoRef::componentPins()
{
    // The referred node's package may lead back to this reference. The nested call then gets null
    // instead of recursing without end.
    if (m_resolving)
        return nullptr;
    m_resolving = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_resolving};
    ISceneGNode* node = GetComponentNode();
    return node && node != this ? node->GetPinPackage() : nullptr;
}

// Asking for pins links the content first. The external node's package is preferred; without one,
// the pins come from the linked content.
IPinPackage* IProtoRef::GetPinPackage()
{
    if (m_resolving)
        return nullptr;
    LoadDependency();
    if (!m_extRef.isNull())
        if (IPinPackage* pins = componentPins())
            return pins;
    ISceneGNode* first = GetChild(0);
    if (!first)
        return nullptr;
    if (!m_component)
        return first->GetPinPackage();
    // A component: its proto node's active state, and the state's first node.
    ISceneGNode* state = nullptr;
    // With an active index of -1 the proto node has no state, and the result is null. A group of
    // another class takes its first child as the state.
    if (auto* proto = dynamic_cast<IProtoNode*>(first))
        state = proto->activeChild();
    else if (MGroup* group = first->asGroup())
        state = group->GetChild(0);
    MGroup* stateGroup = state ? state->asGroup() : nullptr;
    ISceneGNode* node = stateGroup ? stateGroup->GetChild(0) : nullptr;
    return node ? node->GetPinPackage() : nullptr;
}

// With an external reference the answer comes from the referred node, and is null if there is
// none. Otherwise it is the loaded bag, or the base class's answer before a bag is loaded.
ISceneFile* IProtoRef::GetTopFileBase() const
{
    if (m_extRef.isNull()) {
        if (IAssetBag* bag = loadedBag())
            return bag;
        return MGroup::GetTopFileBase();
    }
    auto* self = const_cast<IProtoRef*>(this);
    if (self->m_resolving)
        return nullptr;
    ISceneGNode* node = self->GetComponentNode();
    return node && node != this ? node->GetTopFileBase() : nullptr;
}

// --- Files.

void IProtoRef::AttachToScene(ISceneFile* scene)
{
    // Calls the node's version rather than the group's, so no group handling of the linked
    // children happens here.
    ISceneGNode::AttachToScene(scene);
}

void IProtoRef::UnregisterResIDs(ISceneFile* file)
{
    ISceneGNode::UnregisterResIDs(file);
}

// Updates the flag only when the top file is an asset bag and is also the file this reference lies
// in; in other cases the flag keeps its value. LoadDependency stops short of linking when it is
// set.
void IProtoRef::markGlobal()
{
    auto* bag = dynamic_cast<IAssetBag*>(GetTopFileBase());
    if (!bag || bag != GetFileBase())
        return;
    setBaseflag(kNamedInBag, !bag->globalNodes().nameOf(this).empty());
}

void IProtoRef::Write(INodeRecordFile& file, Storage& storage)
{
    // The three flags must be right before the node's own record is written, because Read tests
    // them as soon as it has read that record. The linked children are not written.
    markGlobal();
    setBaseflag(kComponent, m_component);
    setBaseflag(kHasExtRef, !m_extRef.isNull());
    ISceneGNode::Write(file, storage);
    storage.writeCompactUInt(file.indexOfString(m_key));
    storage.writeCompactUInt(file.indexOfString(m_subkey));
    storage.writeCompactUInt(file.indexOfString(m_bag));
    storage.writeCompactUInt(file.indexOfString(m_project));
    if (m_baseflags & kHasExtRef)
        storage.writeCompactUInt(file.indexOfString(m_extRef));
    storage.writeCompactUInt(m_version);
    writePoint(storage, FloatPoint{m_locationX, m_locationY});
    // A count of zero for the saved values, which Read expects from kSavedValuesFormat on.
    storage.writeByte(0);
}

void IProtoRef::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    // The four indexes are taken in the order Write stored them, before any setter runs.
    const NameAtom key = file.stringOrFirst(storage.readCompactUInt());
    const NameAtom subkey = file.stringOrFirst(storage.readCompactUInt());
    const NameAtom bag = file.stringOrFirst(storage.readCompactUInt());
    NameAtom project = file.stringOrFirst(storage.readCompactUInt());
    // Set ahead of setKey and setAssetBag, whose RemoveKids call depends on the mode.
    if (m_baseflags & kComponent)
        m_component = true;
    setKey(key);
    m_subkey = subkey;
    setAssetBag(bag);
    if (file.formatVersion() <= kOldProjectNames)
        project = renamedProject(project);
    m_project = project;
    // The index is present only when the flag is set; reading it unconditionally would shift the
    // fields after it. Without it, a project called "Components" makes the reference a component
    // even if the component flag is not stored.
    if (m_baseflags & kHasExtRef)
        setExtRef(file.stringOrFirst(storage.readCompactUInt()));
    else if (!project.isNull() && project.view() == "Components")
        m_component = true;
    m_version = storage.readCompactUInt();
    FloatPoint location;
    readPoint(storage, location);
    SetGroupLocation(location.x, location.y);
    if (file.formatVersion() >= kSavedValuesFormat) {
        // Held as an unsigned byte, so a count of 200 stays 200 in the loop. The list becomes the
        // saved values only once it has been read in full.
        const std::uint8_t count = static_cast<std::uint8_t>(storage.readByte());
        if (count > 0) {
            auto values = std::make_unique<PropertyValueList>();
            for (std::uint8_t i = 0; i < count; ++i) {
                PropertyValue value;
                value.read(file, storage);
                values->append(value);
            }
            m_savedValues = std::move(values);
        }
    }
}

// Write stores these names as indexes into the string table, so they have to be entered before it
// runs. Null names are left out.
void IProtoRef::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    for (NameAtom name : {m_key, m_subkey, m_bag, m_project, m_extRef})
        if (!name.isNull())
            file.addString(name);
    addDependency(file, m_key);
}

void IProtoRef::addDependency(INodeRecordFile& file, NameAtom key)
{
    auto* written = dynamic_cast<FileBase*>(&file);
    KeyAssetFile* envelope = written ? written->keyAssetFile() : nullptr;
    if (!envelope)
        return;
    const bool noKey = (m_baseflags & kNeedsBag) != 0;
    const TWString keyText = key.text();
    // Points into keyText, which therefore has to outlive the calls below. Null records a
    // dependency without a key, used when the reference needs the bag or has no key.
    const TWString* keyName = noKey || key.isNull() ? nullptr : &keyText;
    if (written->GetClassID() == NodeClassId::IAssetBag) {
        // Named by the top-level group of the bag's content that holds the reference.
        NameAtom group;
        MGroup* contents = written->contentsGroup();
        // The walk starts at the reference itself, so one placed directly in the contents gives
        // its own name. If it is not below the contents, the group name stays null.
        for (const ISceneGNode* n = this; n && contents; n = n->parent())
            if (n->parent() == contents) {
                group = n->name();
                break;
            }
        envelope->addDependency(m_project, m_bag, keyName, m_version, group);
        return;
    }
    if (m_bag.empty())
        return;
    // This exemption applies only to references recorded by key; one that needs the bag is
    // recorded in any case.
    if (!noKey && written->GetClassID() != NodeClassId::FileBase) {
        // A shortcut that reports itself chooses the bag at run time.
        auto* graph = dynamic_cast<ISceneGraph*>(written);
        if (MGroup* shortcuts = graph ? graph->GetShortcutsGroup() : nullptr)
            for (ISceneGNode* holder : shortcuts->children()) {
                auto* list = dynamic_cast<INodeReference*>(holder);
                if (list && list->containsNode(this) && (list->nflags() & INodeReference::kSupervisorControlled))
                    return;
            }
    }
    envelope->addDependency(m_project, m_bag, keyName, m_version, NameAtomTable::emptyAtom());
}

void IProtoRef::Dump(int indent)
{
    debugTracef("%*s ProtoRef: '%s' Vers=%d key='%s' subKey='%s' AB='%s' Proj='%s' ExtRef='%s' Component=%d  "
                "NumChildren=%d",
                indent, "", m_name.c_str(), static_cast<int>(m_version), m_key.c_str(), m_subkey.c_str(), m_bag.c_str(),
                m_project.c_str(), textOr(m_extRef, "<none>"), m_component ? 1 : 0, childCount());
}

// --- Properties.

int IProtoRef::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The base class answers first; the link's own properties are looked at only when it returned
    // no values.
    const int group = MGroup::GetProperty(d, values, flags);
    if (group != 0 || !d)
        return group;
    switch (d->id()) {
    case PropId::ProtoProj:
        return values.addOne(d, IVariant(m_project.text()));
    case PropId::ProtoBag:
        return values.addOne(d, IVariant(m_bag.text()));
    case PropId::ProtoKey:
        return values.addOne(d, IVariant(m_key.text()));
    case PropId::ProtoExtRef:
        return values.addOne(d, IVariant(extRefText()));
    case PropId::PRNeedsBag:
        return values.addOne(d, IVariant((m_baseflags & kNeedsBag) != 0));
    case PropId::IsComponent:
        return values.addOne(d, IVariant(m_component));
    default:
        return 0;
    }
}

int IProtoRef::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    // The linked content gets the first chance at a value, then the group, and the link's own
    // properties come last. A property the first child accepts therefore never reaches the
    // reference.
    if (ISceneGNode* first = GetChild(0))
        if (const int n = first->SetProperty(cursor, end); n != 0)
            return n;
    if (const int n = MGroup::SetProperty(cursor, end); n != 0)
        return n;
    // Checked again because the calls above were handed the cursor itself and may have moved it.
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Copied because the cases below advance the cursor before they use the value.
    const IVariant value = cursor->value;
    const auto intern = [&value] {
        const TWString t = value.toString();
        return NameAtomTable::intern(t);
    };
    switch (cursor->descriptor->id()) {
    case PropId::ProtoExtRef:
        ++cursor;
        setExtRefText(value.toString());
        return 1;
    case PropId::ProtoProj:
        ++cursor;
        m_project = intern();
        return 1;
    case PropId::ProtoBag:
        ++cursor;
        setAssetBag(intern());
        return 1;
    case PropId::ProtoKey:
        ++cursor;
        setKey(intern());
        return 1;
    case PropId::PRNeedsBag:
        ++cursor;
        setBaseflag(kNeedsBag, value.toBool());
        return 1;
    case PropId::IsComponent:
        ++cursor;
        setComponent(value.toBool());
        return 1;
    default:
        return 0;
    }
}

bool IProtoRef::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool IProtoRef::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

// ---- IProtoNode

IProtoNode::IProtoNode(const IProtoNode& other)
    : MGroup(other), ISwitchChildren(), m_initialActive(other.m_initialActive), m_activeIndex(other.m_initialActive),
      m_triggerOn(other.m_triggerOn), m_triggerResult(other.m_triggerResult)
{
}

const ISceneGNodeClassDescription* IProtoNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IProtoNode);
}

// The copy starts at the initial index, not at the child active now. It stays owned by the smart
// pointer until its children are in, so a failure while cloning them does not leak it.
ISceneGNode* IProtoNode::Clone() const
{
    auto copy = std::make_unique<IProtoNode>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void IProtoNode::accept(IVisitor& visitor)
{
    visitor.visitProtoNode(this);
}

void IProtoNode::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    // Stores the initial index, not the current one, so switching at run time does not change what
    // is saved.
    SwitchRecord{m_initialActive, m_triggerOn, m_triggerResult}.write(storage);
}

void IProtoNode::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    SwitchRecord record;
    record.read(file, storage);
    m_initialActive = m_activeIndex = record.initialActive;
    m_triggerOn = record.triggerOn;
    m_triggerResult = record.triggerResult;
}

double IProtoRef::GetEndTime() const
{
    // Asking for the end time is what brings the content in; the reference
    // itself does not change.
    const_cast<IProtoRef*>(this)->LoadDependency();
    return MGroup::GetEndTime();
}

// A notification from a child passes on through the group. Anything else is sent down into the
// linked content, with this reference as its sender.
void IProtoRef::BubbleNotification(SceneNotification& notification)
{
    if (notification.sender && ContainsChild(notification.sender)) {
        MGroup::BubbleNotification(notification);
        return;
    }
    ISceneGNode* target = childCount() > 0 ? GetChild(0) : nullptr;
    // Steps past a component's wrapping: from the proto node to its first child, then to that
    // child's first child if it has one. The first child is used whichever one is active.
    if (target && m_component && target->GetClassID() == NodeClassId::IProtoNode) {
        MGroup* proto = target->asGroup();
        target = proto->childCount() > 0 ? proto->GetChild(0) : nullptr;
        if (MGroup* g = target ? target->asGroup() : nullptr; g && g->childCount() > 0)
            target = g->GetChild(0);
    }
    if (!target)
        return;
    // The sender is replaced only for the call and then put back, as the caller still owns the
    // notification.
    ISceneGNode* sender = notification.sender;
    notification.sender = this;
    target->BubbleNotification(notification);
    notification.sender = sender;
}

// An index of -1 means that no child is active.
ISceneGNode* IProtoNode::activeChild() const
{
    return m_activeIndex >= 0 ? GetChild(m_activeIndex) : nullptr;
}

int IProtoNode::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Proxy) {
        // The cast to the interface matters: the caller reads the address back from a void
        // pointer, and the interface part may lie at another address than the node.
        if (out)
            *out = static_cast<AProxyProtocol*>(this);
        return 0;
    }
    return MGroup::QueryInterface(kind, out);
}

bool IProtoNode::shouldActivateChild(ISceneGNode* node, std::int32_t) const
{
    return isActive() && node == activeChild();
}

bool IProtoNode::onActiveTraversal(bool active)
{
    if (isActive() == active)
        return false;
    if (active) {
        // The switch becomes active before its child, since shouldActivateChild admits a child
        // only while the switch is active.
        ISceneGNode::onActiveTraversal(true);
        // With no child chosen, activation falls back to the initial index, so an index of -1 set
        // while inactive does not last through it.
        if (m_activeIndex < 0 && childCount() > 0)
            m_activeIndex = m_initialActive;
        if (ISceneGNode* child = activeChild())
            child->onActiveTraversal(true);
        return false;
    }
    // Covers each active child, not just the chosen one, and works on a copy of the list because
    // deactivation may change it. The switch itself goes inactive last.
    for (ISceneGNode* child : std::vector<ISceneGNode*>(m_children))
        if (ContainsChild(child) && child->isActive())
            child->onActiveTraversal(false);
    ISceneGNode::onActiveTraversal(false);
    return false;
}

bool IProtoNode::Draw(DrawContext& context)
{
    ISceneGNode* child = activeChild();
    // Having nothing to draw still answers true.
    if (!isVisible() || !child || !child->isVisible())
        return true;
    return drawChildren(context, child);
}

bool IProtoNode::HitTest(const HitPoint& point, HitTestResult& result)
{
    ISceneGNode* child = activeChild();
    if (!isInputEnabled() || !child || !child->isInputEnabled() || child == result.exclude)
        return false;
    return child->HitTest(point, result);
}

bool IProtoNode::SetActiveChildIndex(std::int32_t index, bool force)
{
    // With three children, -1 to 2 are accepted, and -1 leaves none active; other values change
    // nothing.
    if (index < -1 || index >= childCount())
        return false;
    if (index == m_activeIndex && !force)
        return true;
    // Must be fetched before the index changes, because activeChild reads m_activeIndex.
    ISceneGNode* previous = activeChild();
    m_activeIndex = index;
    ISceneGNode* next = activeChild();
    if (isActive()) {
        // When force names the current child again, previous and next are the same node and it is
        // not switched off; the property change is still announced. On an inactive switch only the
        // index changes, and activation picks it up later.
        if (previous && previous != next && previous->isActive())
            previous->onActiveTraversal(false);
        if (next && !next->isActive())
            next->onActiveTraversal(true);
    }
    propertyChanged(PropId::ActiveIndex);
    return true;
}

bool IProtoNode::SetActiveChild(ISceneGNode* child, std::int32_t flags)
{
    // Answers true for the current child even with non-zero flags, so force has an effect only
    // through SetActiveChildIndex itself.
    if (child && child == activeChild())
        return true;
    const std::int32_t index = IndexOfChild(child);
    if (index < 0) {
        debugTracef("IProtoNode::SetActiveChild: '%s' is NOT a child of switch!", child ? child->name().c_str() : "");
        return false;
    }
    return SetActiveChildIndex(index, flags != 0);
}

int IProtoNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (d && d->id() == PropId::ActiveIndex)
        return values.addOne(d, IVariant(m_activeIndex));
    return MGroup::GetProperty(d, values, flags);
}

int IProtoNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor != end && cursor->descriptor && cursor->descriptor->id() == PropId::ActiveIndex) {
        const std::int32_t index = cursor->value.toInt();
        ++cursor;
        // The value counts as consumed even when the index is out of range and the active child
        // stays as it was.
        SetActiveChildIndex(index, false);
        return 1;
    }
    return MGroup::SetProperty(cursor, end);
}

bool IProtoNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool IProtoNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

} // namespace TW
