/*
 * Gives a scene graph node its common behaviour: flags, stored record, script binding, change
 * messages, dynamic variables and position mapping. Binding a node to a scene gives it an id and a
 * handler prefix, and script calls later join that prefix to a method name and go to the runtime.
 * A changed property is read back through GetProperty, then reported to the file, to the bound
 * pins and, for flagged active nodes, to the parent. Questions a node cannot answer itself climb
 * the parent chain, so a detached node gets null, zero or an identity transform. Write and Read
 * share one field order and must be changed together.
 */
#include "scenegraph/ISceneGNode.h"

#include "scenegraph/IVisitor.h"

#include "foundation/Assert.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>

namespace TW {

namespace {

// Flag bits that a copy takes over. Of the low thirteen bits it leaves out 0x2 and 0x100, and
// everything from 0x2000 up is dropped.
constexpr std::uint32_t kCopiedFlags = 0x1EFD;
// Has to list the same flags as packUFlags and unpackUFlags: unpacking clears this set before it
// applies the stored word, so a flag missing here could not be switched off by a record.
constexpr std::uint32_t kStoredFlags = NodeFlag::Stored | NodeFlag::Visible | NodeFlag::InputEnabled |
                                       NodeFlag::Persistant | NodeFlag::HasPins | NodeFlag::NotBoundsContributor |
                                       NodeFlag::AuthoringOnly;
// Bits that Reset clears before it sets NodeFlag::Default. 0x8, 0x10, 0x20 and everything from
// 0x1000 up survive a Reset.
constexpr std::uint32_t kResetCleared = 0x1 | 0x2 | 0x4 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800;

// Null and empty text both become "Node", so names that pass through here are not empty.
// setRecordName does not come this way.
NameAtom nodeName(const char* text)
{
    return (text && *text) ? NameAtomTable::intern(text) : NameAtomTable::intern("Node");
}

} // namespace

// The stored word has its own bit layout, independent of the flag values in memory. Input is
// stored inverted, as "disabled": a visible node with input packs to 0x4, and the same node
// without input to 0xC.
std::uint16_t packUFlags(std::uint32_t flags)
{
    std::uint16_t u = 0;
    if (flags & NodeFlag::Stored)
        u |= 0x2;
    if (flags & NodeFlag::Visible)
        u |= 0x4;
    if (!(flags & NodeFlag::InputEnabled))
        u |= 0x8;
    if (flags & NodeFlag::Persistant)
        u |= 0x10;
    if (flags & NodeFlag::HasPins)
        u |= 0x80;
    if (flags & NodeFlag::NotBoundsContributor)
        u |= 0x100;
    if (flags & NodeFlag::AuthoringOnly)
        u |= 0x200;
    return u;
}

// Takes the current flags because those outside kStoredFlags must survive a read. A stored 0xC
// sets Visible and leaves InputEnabled off; a stored 0 gives an invisible node that takes input.
// Bits that are not tested are ignored.
std::uint32_t unpackUFlags(std::uint16_t u, std::uint32_t flags)
{
    flags &= ~kStoredFlags;
    if (u & 0x2)
        flags |= NodeFlag::Stored;
    if (u & 0x4)
        flags |= NodeFlag::Visible;
    if (!(u & 0x8))
        flags |= NodeFlag::InputEnabled;
    if (u & 0x10)
        flags |= NodeFlag::Persistant;
    if (u & 0x80)
        flags |= NodeFlag::HasPins;
    if (u & 0x100)
        flags |= NodeFlag::NotBoundsContributor;
    if (u & 0x200)
        flags |= NodeFlag::AuthoringOnly;
    return flags;
}

// --- Life.

ISceneGNode::ISceneGNode(const char* name) : m_name(nodeName(name)) {}

// The copy gets its own pin package, owned by the new node. HasPins has to go when there is no
// package, because Write throws on a node that has the flag without pins.
ISceneGNode::ISceneGNode(const ISceneGNode& other) : Resource(other)
{
    copyFrom(other);
    if (other.m_pins)
        m_pins = std::make_unique<IPinPackage>(*other.m_pins, this);
    if (!m_pins)
        m_flags &= ~NodeFlag::HasPins;
}

// Unlike the copy constructor this drops the pins instead of copying them, and it leaves the node
// without id, parent and references. The old parent is not told, so take the node out of its group
// first.
ISceneGNode& ISceneGNode::operator=(const ISceneGNode& other)
{
    if (this == &other)
        return *this;
    Resource::operator=(other);
    m_resid = 0;
    m_parent = nullptr;
    m_referenceCount = 0;
    m_pins.reset();
    copyFrom(other);
    // Must follow copyFrom, which replaces the whole flag word and could bring the flag back.
    m_flags &= ~NodeFlag::HasPins;
    return *this;
}

// Shared by the copy constructor and the assignment; id, parent, reference count and pins are left
// to them. The handler prefix and owner scene do come across, so the copy calls the source's
// script methods until it is bound anew.
void ISceneGNode::copyFrom(const ISceneGNode& other)
{
    m_handlerPrefix = other.m_handlerPrefix;
    m_ownerScene = other.m_ownerScene;
    m_name = other.m_name;
    m_userWord = other.m_userWord;
    m_drawnRect = other.m_drawnRect;
    m_opacity = other.m_opacity;
    m_drawnOpacity = other.m_drawnOpacity;
    m_baseflags = other.m_baseflags;
    m_flags = other.m_flags & kCopiedFlags;
    // A new dictionary is made, so later changes to one node's variables do not show in the other.
    m_dynamicVariables.reset();
    if (other.m_dynamicVariables)
        m_dynamicVariables = makeCounted<VDictionary>(*other.m_dynamicVariables);
}

// A node must be out of its parent's child list before it is freed, or the parent would keep a
// dangling pointer.
void NodeFree::operator()(ISceneGNode* node) const
{
    if (!node)
        return;
    TW_ASSERT(!node->parent());
    delete node;
}

// In a scene's file the scene takes over the deletion and may put it off until before the next
// frame is drawn; otherwise the node is freed here. Either way the caller must not use the node
// afterwards.
void disposeNode(ISceneGNode* node, ISceneFile* file)
{
    if (!node)
        return;
    if (file && file->fileGroup() && file->fileGroup()->GetClassID() == NodeClassId::IScene) {
        file->DeleteNode(node);
        return;
    }
    if (!file)
        node->rebindResID(0);
    freeNode(node);
}

ISceneGNode::~ISceneGNode()
{
    // Remaining references are logged and do not stop the deletion.
    if (m_referenceCount != 0)
        TW_LOG(LogLevel::Trace, "SG", "ISceneGNode", "destructor",
               "Node: " << m_name << " still has " << m_referenceCount << " references to it!");
    m_pins.reset();
    m_flags &= ~NodeFlag::PinsBound;
    m_dynamicVariables.reset();
    // Releasing the handle lets holders of a handle, such as the scene's set of nodes waiting for
    // deletion, notice that the node is gone.
    NodeHandles::release(this, m_handle);
}

std::uint32_t ISceneGNode::handle()
{
    return NodeHandles::handleOf(this);
}

// --- Identity and file.

ISceneFile* ISceneGNode::GetFileBase() const
{
    // Climbs until an override answers. A node without a parent has no file at this level.
    return m_parent ? m_parent->GetFileBase() : nullptr;
}

ISceneFile* ISceneGNode::GetTopFileBase() const
{
    return m_parent ? m_parent->GetTopFileBase() : GetFileBase();
}

std::int32_t ISceneGNode::GetClassID() const
{
    const ISceneGNodeClassDescription* d = GetClassDescription();
    return d ? d->classId() : -1;
}

const ISceneGNodeClassDescription* ISceneGNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ISceneGNode);
}

bool ISceneGNode::canContainClass(std::int32_t classId) const
{
    const ISceneGNodeClassDescription* d = GetClassDescription();
    return d && d->canContainClass(classId);
}

// --- Record.

void ISceneGNode::Write(INodeRecordFile& file, Storage& storage)
{
    // The record holds id, name index, base flags, packed flags, optional pins and a variable
    // count. The name goes in as an index, so registerStrings must have run before. Read starts at
    // the base flags, which means its caller has to consume the id and the name.
    storage.writeCompactUInt(GetResID());
    storage.writeCompactUInt(file.indexOfString(m_name));
    storage << static_cast<unsigned short>(m_baseflags);
    storage << static_cast<unsigned short>(flagWordToWrite(packUFlags(m_flags)));
    if (m_flags & NodeFlag::HasPins) {
        // The reader trusts the flag alone to decide whether pins follow. Writing the flag without
        // a package would make it take the next fields for pins.
        if (!m_pins)
            throw IException(ErrorCode::CheckFailed, "ISceneGNode::Write: the node is marked with pins but has none");
        m_pins->Write(file, storage);
    }
    storage.writeCompactInt(m_dynamicVariables ? static_cast<std::int32_t>(m_dynamicVariables->size()) : 0);
}

void ISceneGNode::Read(INodeRecordFile& file, Storage& storage)
{
    // Stays in this state until markLoaded moves it on, so a node whose read throws halfway is not
    // taken for a loaded one.
    m_loadState = LoadState::BeingRead;
    unsigned short baseflags = 0;
    unsigned short uflags = 0;
    storage >> baseflags >> uflags;
    flagWordRead(uflags);
    m_baseflags = baseflags;
    m_flags = unpackUFlags(uflags, m_flags);
    // Older formats do not define this bit, so whatever the stored word holds there is ignored.
    if (file.formatVersion() < RecordFormat::AuthoringOnly)
        m_flags &= ~NodeFlag::AuthoringOnly;
    if (m_flags & NodeFlag::HasPins) {
        m_pins = std::make_unique<IPinPackage>(this);
        m_pins->Read(file, storage);
    }
    // The count still has to be consumed, or the fields that follow would be read from the wrong
    // position.
    if (file.formatVersion() >= RecordFormat::DynamicVariables)
        storage.readCompactInt(); // the variables themselves are not stored
    // A node comes in inactive. Were the flag left set, onActiveTraversal(true) would see no
    // change and return without announcing the activation.
    m_flags &= ~NodeFlag::Active;
}

// Runs before Write, which looks strings up by index. The pins' strings are added under the same
// flag that makes Write store the pins.
void ISceneGNode::registerStrings(INodeRecordFile& file)
{
    if (!isSavable())
        return;
    file.addString(m_name);
    if (m_pins && (m_flags & NodeFlag::HasPins))
        m_pins->registerStrings(file);
}

void ISceneGNode::markLoaded()
{
    // Other states are left alone, so calling this on a node that was not read does not mark it as
    // read.
    if (m_loadState == LoadState::BeingRead)
        m_loadState = LoadState::Read;
}

void ISceneGNode::collectDependencies(FileRefList&, const std::vector<NameAtom>*) {}

void ISceneGNode::collectReferencedNodes(std::set<ISceneGNode*>&) {}

// --- State.

void ISceneGNode::Reset()
{
    // Id, owner scene, handler prefix and dynamic variables are kept. The parent is forgotten
    // without being told.
    m_baseflags = 0;
    m_userWord = 0;
    m_parent = nullptr;
    // Default is added after the clearing, so its bits end up set even where the mask covers them.
    m_flags = (m_flags & ~kResetCleared) | NodeFlag::Default;
    m_referenceCount = 0;
    m_drawnRect = IRect();
    // No drawn opacity equals -1, so the next invalidateBounds sees a difference even when the
    // rectangle has not moved.
    m_drawnOpacity = -1;
    m_opacity = 255;
    if (m_name.isNull() || m_name.empty())
        m_name = nodeName(nullptr);
    m_pins.reset();
}

// Silent, unlike changeFlag: no property message goes out.
void ISceneGNode::setBaseflag(std::uint16_t bit, bool on)
{
    m_baseflags = on ? static_cast<std::uint16_t>(m_baseflags | bit) : static_cast<std::uint16_t>(m_baseflags & ~bit);
}

// Setting a flag to the value it already has sends no message.
void ISceneGNode::changeFlag(std::uint32_t bit, bool on, std::uint32_t propertyId)
{
    if (hasFlag(bit) == on)
        return;
    m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
    propertyChanged(propertyId);
}

void ISceneGNode::SetVisible(bool visible)
{
    if (isVisible() == visible)
        return;
    // Toggling is enough because the equal case has returned above. The parent's layout is
    // invalidated before the message goes out, so listeners already find it out of date.
    m_flags ^= NodeFlag::Visible;
    if (m_parent)
        m_parent->invalidateLayout();
    propertyChanged(PropId::Visible);
}

void ISceneGNode::SetInputEnabled(bool enabled)
{
    if (isInputEnabled() == enabled)
        return;
    m_flags ^= NodeFlag::InputEnabled;
    if (m_parent)
        m_parent->invalidateLayout();
    propertyChanged(PropId::InputEnabled);
    // Told after the flag has changed, so the runtime sees the node as disabled. Switching input
    // on needs no such call.
    if (!enabled)
        if (ISceneRuntime* rt = sceneRuntime())
            rt->onNodeDisabled(this);
}

void ISceneGNode::setAuthoringOnlyTree(bool on)
{
    changeFlag(NodeFlag::AuthoringOnly, on, PropId::AuthoringOnlyNode);
    if (MGroup* g = asGroup()) {
        // Works on a copy of the child list: each change is announced, and a listener that adds or
        // removes children would break a loop over the live list.
        const std::vector<ISceneGNode*> children = g->children();
        for (ISceneGNode* child : children)
            child->setAuthoringOnlyTree(on);
    }
}

// Changes the Saved flag, not Persistant, which is the one that goes into the record. Nothing is
// announced, so the live child list can be walked directly.
void ISceneGNode::setPersistentTree(bool persistent, bool recursive)
{
    m_flags = persistent ? (m_flags | NodeFlag::Saved) : (m_flags & ~NodeFlag::Saved);
    if (!recursive)
        return;
    if (MGroup* g = asGroup())
        for (ISceneGNode* child : g->children())
            child->setPersistentTree(persistent, true);
}

void ISceneGNode::SetName(const TWString& name)
{
    SetName(nodeName(name.c_str()));
}

void ISceneGNode::SetName(NameAtom name)
{
    m_name = name.empty() ? nodeName(nullptr) : name;
    propertyChanged(PropId::Name);
}

// Keeps an empty name as it is, where SetName would turn it into "Node".
void ISceneGNode::setRecordName(NameAtom name)
{
    m_name = name.isNull() ? NameAtomTable::emptyAtom() : name;
    propertyChanged(PropId::Name);
}

// Built on first use from the class's property list. HasPins is cleared because such a package can
// be made again and need not be stored; Write stores pins when the flag is set.
IPinPackage* ISceneGNode::GetPinPackage()
{
    if (!m_pins) {
        m_pins = std::make_unique<IPinPackage>(this);
        const ISceneGNodeClassDescription* d = GetClassDescription();
        m_pins->createFromDescriptors(d ? d->properties() : PropertyList());
        m_flags &= ~NodeFlag::HasPins;
    }
    m_pins->setOwner(this);
    return m_pins.get();
}

// True on the first call and false while the flag stays set, so a caller can use the answer to
// prepare a node once.
bool ISceneGNode::markPrepared()
{
    if (hasFlag(NodeFlag::Prepared))
        return false;
    m_flags |= NodeFlag::Prepared;
    return true;
}

bool ISceneGNode::onActiveTraversal(bool active)
{
    if (isActive() == active)
        return false;
    m_flags = active ? (m_flags | NodeFlag::Active) : (m_flags & ~NodeFlag::Active);
    // The pins are still connected here, so they pass the new state on before a deactivation cuts
    // them. The parent hears of an activation but not of a deactivation, since propertyChanged
    // tells it only while the node is active.
    propertyChanged(PropId::Active);
    if (!active && m_pins)
        m_pins->disconnectAll(false);
    return false;
}

void ISceneGNode::accept(IVisitor& visitor)
{
    visitor.visitSceneGNode(this);
}

ISceneGNode* ISceneGNode::HandleEvent(IEvent* event)
{
    return m_parent ? m_parent->HandleEvent(event) : nullptr;
}

std::int32_t ISceneGNode::GetCursorType() const
{
    return m_parent ? m_parent->GetCursorType() : 0;
}

void ISceneGNode::Dump(int) {}

bool ISceneGNode::ValidateTree()
{
    Validate();
    return true;
}

// 0 means supported, as the callers in this code test it. The base node supports nothing and
// clears the output.
int ISceneGNode::QueryInterface(std::int32_t, void** out)
{
    if (out)
        *out = nullptr;
    return 1;
}

bool ISceneGNode::isShownOrBounded() const
{
    return isVisible() || isInputEnabled() || hasBounds();
}

// --- Frame.

bool ISceneGNode::updateBounds(UpdateFrame&)
{
    return false;
}

void ISceneGNode::invalidate(DirtyList&) {}

bool ISceneGNode::HitTest(const HitPoint&, HitTestResult&)
{
    return false;
}

void ISceneGNode::Update(UpdateFrame&) {}

bool ISceneGNode::Draw(DrawContext&)
{
    return true;
}

// Compares the place and opacity of the last draw with the current ones and adds the areas that
// need repainting. It then records the new state, so an unchanged node adds nothing on the next
// frame.
void ISceneGNode::invalidateBounds(const IRect& newRect, DirtyList& dirty)
{
    const bool tracked = tracksDirtyArea() || needsRedraw();
    if (dirty.drawing && isVisible()) {
        // Truncated, not rounded: an opacity of 0.5 gives 127.
        m_opacity = static_cast<std::int32_t>(dirty.opacity * 255.0f);
        if (tracked) {
            const bool moved = !(newRect == m_drawnRect);
            if (moved) {
                // Both areas are needed: the old one to uncover what was behind the node, the new
                // one to paint it.
                dirty.add(m_drawnRect);
                dirty.add(newRect);
            } else if (needsRedraw() || m_opacity != m_drawnOpacity) {
                dirty.add(newRect);
            }
        }
        m_drawnRect = newRect;
        m_flags &= ~NodeFlag::NeedsRedraw;
        m_drawnOpacity = m_opacity;
    } else if (!m_drawnRect.isZero()) {
        // Reached when the node is hidden or nothing is being drawn. The old area is added once;
        // the zero rectangle set below makes further calls do nothing.
        if (tracked)
            dirty.add(m_drawnRect);
        m_drawnRect = IRect();
    }
}

// --- Scene binding and scripts.

NameAtom ISceneGNode::handlerPrefixFor(std::uint32_t resid)
{
    // 'M' followed by the id's hex digits as letters A to P, lowest digit first: 0x12 gives "MCB"
    // and 0 gives "MA". A 32-bit id needs at most nine characters. The runtime looks script
    // functions up by this prefix, so a changed encoding would no longer find them.
    char text[16];
    std::size_t n = 0;
    text[n++] = 'M';
    do {
        text[n++] = static_cast<char>('A' + (resid & 0xF));
        resid >>= 4;
    } while (resid != 0);
    return NameAtomTable::intern(std::string_view(text, n));
}

void ISceneGNode::bindToScene(std::uint32_t resid, ISceneFile* scene)
{
    m_resid = resid;
    // Without a scene the node loses its prefix and with it its script methods, but keeps the id
    // passed in.
    if (!scene) {
        m_ownerScene = nullptr;
        m_handlerPrefix = NameAtom();
        return;
    }
    m_ownerScene = scene;
    // Id 0 means no id, so no prefix is derived from it and the earlier one stays.
    if (m_resid != 0)
        m_handlerPrefix = handlerPrefixFor(m_resid);
}

void ISceneGNode::rebindResID(std::uint32_t resid)
{
    m_resid = resid;
    if (m_resid != 0 && m_ownerScene)
        m_handlerPrefix = handlerPrefixFor(m_resid);
}

void ISceneGNode::AttachToScene(ISceneFile* scene)
{
    if (!scene || !isSavable())
        return;
    // The scene's own root group is neither numbered nor registered; it just learns its scene.
    if (scene->fileGroup() == this) {
        m_ownerScene = scene;
        return;
    }
    // A node already bound to this scene keeps its id, and so the script functions named after it.
    // One without an id, or from another scene, takes the next free id.
    if (m_resid == 0 || m_ownerScene != scene)
        bindToScene(scene->takeNextResID(), scene);
    scene->registerNode(this);
}

void ISceneGNode::UnregisterResIDs(ISceneFile* file)
{
    if (file && m_resid != 0)
        file->unregisterNode(m_resid);
}

// With id 0x12, "OnFinished" becomes "MCBOnFinished". An empty method gives the prefix alone.
NameAtom ISceneGNode::methodName(NameAtom method) const
{
    if (method.isNull() || method.empty())
        return m_handlerPrefix;
    TWString name = m_handlerPrefix.text();
    name += method.text();
    return NameAtomTable::intern(name);
}

bool ISceneGNode::HasMethod(NameAtom method)
{
    ISceneRuntime* rt = sceneRuntime();
    if (!rt || m_handlerPrefix.isNull() || !m_ownerScene)
        return false;
    return rt->hasNodeMethod(methodName(method), m_ownerScene);
}

IVariant ISceneGNode::CallMethod(NameAtom method, const std::vector<IVariant>& args)
{
    ISceneRuntime* rt = sceneRuntime();
    // A node that cannot be called gives an empty value, just as a function without a result may.
    // Use HasMethod where the difference matters.
    if (!rt || m_handlerPrefix.isNull() || !m_ownerScene)
        return IVariant();
    return rt->invokeNodeMethod(methodName(method), m_ownerScene, args, 1);
}

IVariant ISceneGNode::InvokeMethod(NameAtom method, NameAtom signature, const VArray& args)
{
    ISceneRuntime* rt = sceneRuntime();
    if (!rt || m_handlerPrefix.isNull() || !m_ownerScene)
        return IVariant();
    return rt->InvokeMethod(methodName(method), m_ownerScene, signature, args, 1);
}

// --- Messages.

void ISceneGNode::propertyChanged(std::uint32_t id)
{
    propertyChanged(propertyDescriptor(id));
}

// The order is file, pins, parent. The values live on this stack frame and the message points to
// them, so a receiver must copy what it wants to keep. When GetProperty answers 0 nobody is told.
void ISceneGNode::propertyChanged(const PropertyDescriptor* d)
{
    if (!d)
        return;
    PropertyValueList values;
    if (GetProperty(d, values, 0) == 0)
        return;
    if (ISceneFile* file = GetFileBase())
        file->onPropertiesChanged(this, values);
    pushPinValues(values);
    if (hasFlag(NodeFlag::ReportsChanges) && m_parent && isActive()) {
        NodeMessage message;
        message.origin = this;
        message.forwarder = this;
        message.code = NodeMessageCode::PropertyChanged;
        message.values = &values;
        m_parent->HandleChildMessage(message);
    }
}

void ISceneGNode::HandleChildMessage(NodeMessage& message)
{
    // A message climbs through active nodes and stops at the first inactive one.
    if (!isActive() || !m_parent)
        return;
    // This node's package may expose an output pin for a descendant. The first value's descriptor
    // decides whether there is one, and then the whole list is passed on.
    if (message.code == NodeMessageCode::PropertyChanged && hasFlag(NodeFlag::PinsBound) && m_pins &&
        message.values && !message.values->empty() &&
        m_pins->findPinFor(message.origin, (*message.values)[0].descriptor, PinFlag::Out))
        m_pins->propagate(message.origin, *message.values);
    m_parent->HandleChildMessage(message);
}

void ISceneGNode::pushPinValues(const PropertyValueList& values)
{
    if (hasFlag(NodeFlag::PinsBound) && m_pins)
        m_pins->propagate(this, values);
}

void ISceneGNode::BubbleNotification(SceneNotification& notification)
{
    // Stops below the sender, so a node does not get its own notification back.
    if (m_parent && m_parent != notification.sender)
        m_parent->BubbleNotification(notification);
}

// Goes straight to the parent without running this node's OnFinished script, unlike
// SignalTaskFinished.
void ISceneGNode::sendTaskMessage(std::int32_t code)
{
    NodeMessage message;
    message.origin = message.forwarder = this;
    message.code = code;
    sendChildNotification(message);
}

void ISceneGNode::sendChildNotification(NodeMessage& message)
{
    if (!isSendOnFinished() || !m_parent)
        return;
    TW_LOG(LogLevel::Trace, "SG", "ISceneGNode", "sendChildNotification",
           "ISceneGNode='" << m_name << "' is sending child Notification=" << message.code);
    m_parent->HandleChildMessage(message);
}

bool ISceneGNode::SignalTaskFinished(std::int32_t reason)
{
    NodeMessage message;
    message.origin = this;
    message.forwarder = this;
    message.code = NodeMessageCode::kTaskFinished;
    message.value = IVariant(reason);
    return PostTaskMessage(message);
}

// True lets the message go on. That is the answer without a handler and for any result except a
// boolean true, by which the script says that it has dealt with it.
bool ISceneGNode::runOnFinished(NodeMessage& message)
{
    const NameAtom onFinished = sgNames().OnFinished;
    if (!HasMethod(onFinished))
        return true;
    const IVariant result = CallMethod(
        onFinished, {nodeValue(this), nodeValue(nodeFromValue(message.value)), nodeValue(message.origin)});
    return !(result.type() == IVariant::TBool && result.toBool());
}

// Runs the script and leaves the forwarding to the caller.
bool ISceneGNode::HandleMessage(NodeMessage& message)
{
    return runOnFinished(message);
}

// The node's own script goes first and can keep the message from the parent. The parent is told
// when the node has SendOnFinished set.
bool ISceneGNode::PostTaskMessage(NodeMessage& message)
{
    const bool answer = runOnFinished(message);
    if (!answer || !isSendOnFinished())
        return answer;
    TW_LOG(LogLevel::Trace, "SG", "ISceneGNode", "PostTaskMessage",
           "ISceneGNode '" << m_name << "' is Initiating kTaskFinished");
    message.forwarder = this;
    sendChildNotification(message);
    return true;
}

// --- Dynamic variables.

void ISceneGNode::setDynamicVariable(const TWString& name, const IVariant& value)
{
    if (!m_dynamicVariables)
        m_dynamicVariables = makeCounted<VDictionary>();
    (*m_dynamicVariables)[name] = value;
}

void ISceneGNode::setDynamicVariable(const TWString& name, const TWString& value)
{
    setDynamicVariable(name, IVariant(value));
}

bool ISceneGNode::getDynamicVariable(const TWString& name, IVariant& out)
{
    // False means that the node has no variables at all. Once it has some the answer is true, even
    // for a name that is not among them.
    if (!m_dynamicVariables)
        return false;
    out = (*m_dynamicVariables)[name];
    return true;
}

std::unique_ptr<TWString> ISceneGNode::getDynamicVariableString(const TWString& name)
{
    // Null means no variables at all; a missing name gives an empty string.
    if (!m_dynamicVariables)
        return nullptr;
    const IVariant* v = m_dynamicVariables->find(name);
    return std::make_unique<TWString>(v ? v->toString() : TWString());
}

// Values already set win: merging a=2, b=3 into a=1 leaves a=1, b=3.
void ISceneGNode::mergeDynamicVariables(const VDictionary& values)
{
    if (!m_dynamicVariables)
        m_dynamicVariables = makeCounted<VDictionary>();
    for (const auto& [key, value] : values)
        if (!m_dynamicVariables->contains(key))
            (*m_dynamicVariables)[key] = value;
}

// --- Tree.

bool ISceneGNode::isAncestorOf(const ISceneGNode* node) const
{
    // A node counts as its own ancestor, which moveTo relies on to refuse moving a node into
    // itself.
    for (const ISceneGNode* n = node; n; n = n->m_parent)
        if (n == this)
            return true;
    return false;
}

ISceneGNode* ISceneGNode::GetNextSibling() const
{
    if (!m_parent)
        return nullptr;
    const std::int32_t i = m_parent->IndexOfChild(this);
    return i < 0 ? nullptr : m_parent->GetChild(i + 1);
}

ISceneGNode* ISceneGNode::GetPrevSibling() const
{
    if (!m_parent)
        return nullptr;
    const std::int32_t i = m_parent->IndexOfChild(this);
    return i <= 0 ? nullptr : m_parent->GetChild(i - 1);
}

// A null name or class matches anything, so with both null the parent is returned.
MGroup* ISceneGNode::FindAncestor(NameAtom name, const char* className) const
{
    for (MGroup* a = m_parent; a; a = a->m_parent) {
        if (!name.isNull() && a->name() != name)
            continue;
        if (className && std::string_view(a->GetClassDescription()->name()) != className)
            continue;
        return a;
    }
    return nullptr;
}

ISceneGNode* ISceneGNode::getParentScreenComponent(bool onlyFlagged) const
{
    for (MGroup* a = m_parent; a; a = a->m_parent) {
        void* out = nullptr;
        if (a->QueryInterface(QueryKind::ScreenComponent, &out) != 0)
            continue;
        if (!onlyFlagged || (a->baseflags() & BaseFlag::ScreenComponent))
            return a;
    }
    return nullptr;
}

// One disabled ancestor is enough to switch input off for everything below it.
bool ISceneGNode::isInputEnabledChain() const
{
    for (const ISceneGNode* n = this; n; n = n->m_parent)
        if (!n->isInputEnabled())
            return false;
    return true;
}

bool ISceneGNode::isInSequence() const
{
    return m_parent && m_parent->GetClassID() == NodeClassId::ISequence;
}

bool ISceneGNode::moveTo(MGroup* target, std::int32_t index)
{
    // A target with three children accepts -1 to 3.
    if (!target || index < -1 || index > target->childCount())
        return false;
    // A node cannot go below itself.
    if (isAncestorOf(target))
        return false;
    ISceneFile* file = target->GetFileBase();
    // When the file has commands, the whole move is left to them and their answer is returned.
    if (ISceneGraphCommands* commands = file ? file->commands() : nullptr)
        return commands->moveNodes({this}, target, index);
    if (m_parent == target)
        return target->MoveChildTo(this, index);
    // Taken out of the old group first, so the node is not listed under two parents.
    if (m_parent)
        m_parent->RemoveChildAt(m_parent->IndexOfChild(this), true);
    return target->AddChild(this, index);
}

// Walks up and makes each switch or sequence on the way select the branch that leads here; child
// is the direct child of the group being looked at. A proto node is treated as a switch only when
// this node's own parent is one.
void ISceneGNode::activateInSwitches()
{
    const bool protoParent = m_parent && m_parent->GetClassID() == NodeClassId::IProtoNode;
    ISceneGNode* child = this;
    for (MGroup* a = m_parent; a; child = a, a = a->parent()) {
        const std::int32_t id = a->GetClassID();
        if (id != NodeClassId::ISwitchNode && id != NodeClassId::ISequence &&
            !(protoParent && id == NodeClassId::IProtoNode))
            continue;
        auto* sw = dynamic_cast<ISwitchChildren*>(a);
        if (!sw)
            throwNotBuilt(a->GetClassDescription()->name(), "making a child the active one");
        // Read before the selection, which may change it. A switch that was already active ends
        // the walk, because the path above it is then active too.
        const bool wasActive = a->isActive();
        sw->makeActiveChild(child, 0);
        if (wasActive)
            break;
    }
}

// --- Coordinates.

AffineTransform2D ISceneGNode::worldTransform() const
{
    // This node's own transform is left out: the result maps from the parent's coordinates, in
    // which the node is placed.
    AffineTransform2D t;
    for (const MGroup* a = m_parent; a; a = a->parent())
        t = a->GetLocalTransform() * t;
    return t;
}

bool ISceneGNode::mapPointTo(const ISceneGNode* other, float& x, float& y) const
{
    // Goes through world coordinates. With this node's parent shifted by 10 and the other's by 4,
    // x = 1 becomes 11 and then 7. Without another node the point stays in world coordinates.
    worldTransform().transformInPlace(x, y);
    if (!other)
        return true;
    AffineTransform2D inverse;
    // Fails when the other transform has no inverse, for instance with a scale of zero. The point
    // has been changed to world coordinates by then.
    if (!inverse.setToInverse(other->worldTransform()))
        return false;
    inverse.transformInPlace(x, y);
    return true;
}

bool ISceneGNode::getScenePosition(float& x, float& y) const
{
    ISceneFile* file = GetFileBase();
    MGroup* contents = file ? file->contentsGroup() : nullptr;
    if (!contents)
        return false;
    x = y = 0.0f;
    // The interface queries are not const, though nothing is changed here. A joint's position is
    // preferred, then a group's location, then that of a node that can be sized and moved; others
    // start at 0, 0.
    auto* self = const_cast<ISceneGNode*>(this);
    void* out = nullptr;
    if (self->QueryInterface(QueryKind::Joint, &out) == 0 && out) {
        static_cast<IPositioned*>(out)->getPosition(x, y);
    } else if (MGroup* g = self->asGroup()) {
        x = g->locationX();
        y = g->locationY();
    } else if (self->QueryInterface(QueryKind::SizeMove, &out) == 0 && out) {
        static_cast<IPositioned*>(out)->getPosition(x, y);
    }
    // Parents are applied from the nearest outwards: x = 1 under a shift of 10 inside a scale of 2
    // gives 22. The contents group's own transform is not applied. False when the node is not
    // below that group, with x and y already changed.
    for (const MGroup* a = m_parent; a; a = a->parent()) {
        if (a == contents)
            return true;
        a->GetLocalTransform().transformInPlace(x, y);
    }
    return false;
}

// Adds up plain locations and ignores scale and rotation. The nearest joint ends the sum and is
// not counted; without one it runs to the root.
void ISceneGNode::sumLocationsToJoint(float& x, float& y) const
{
    x = y = 0.0f;
    for (MGroup* a = m_parent; a; a = a->parent()) {
        void* out = nullptr;
        if (a->QueryInterface(QueryKind::Joint, &out) == 0)
            break;
        x += a->locationX();
        y += a->locationY();
    }
}

bool ISceneGNode::GetPinPoint(NameAtom name, FloatPoint& point, const ISceneGNode* other, bool)
{
    IVariant value;
    if (!GetPinValue(name, value))
        return false;
    switch (value.type()) {
    case IVariant::TArray: {
        const VArray& xy = value.toVArray();
        // Returns before the point is touched.
        if (xy.size() < 2)
            return false;
        point.x = xy[0].toFloat();
        point.y = xy[1].toFloat();
        break;
    }
    // A single number sets one axis, chosen by whether the pin's name ends in "X". The other keeps
    // what the caller put in, so fill the point beforehand: 5 from an "X" pin with (0, 7) gives
    // (5, 7), and both are then mapped.
    case IVariant::TBool:
    case IVariant::TChar:
    case IVariant::TShort:
    case IVariant::TInt:
    case IVariant::TDouble:
    case IVariant::TFloat:
    case IVariant::TInt64:
        (name.text().endsWith("X") ? point.x : point.y) = value.toFloat();
        break;
    default:
        return false;
    }
    return mapPointTo(other, point.x, point.y);
}

// The position in the table is the class index, so a name inserted in the middle would shift those
// after it. An index out of range gives "Unknown".
const char* ISceneGNode::nodeTypeName(std::int32_t index)
{
    static const char* const kNames[] = {
        "Unknown", "Invalid Type", "DataTable", "AssetBag", "SyncPtGroup", "Group", "Sequence", "Switch",
        "ClassNode", "Script", "VisualImage", "UIGroup", "Actor", "Palette", "VisualPoint2d", "VisualLine2d",
        "SimpleShape2d", "CustomShape2d", "VisualEllipse2d", "VisualPolygon2d", "BehaviorButton", "WaveAudio",
        "Dialog", "Scene", "Scroller", "SCProxy", "BehaviorSlider", "UISlider", "UIScrollbar", "VisualPhoto",
        "UIListBox", "NodeReference", "UISingleLineEdit", "UIMultiLineEdit", "VisualPanel", "DialogBehavior",
        "UIFrame", "SGNode", "Visual", "VisualVector3d", "VisualText", "UIPanel", "Behavior", "SFX",
        "LineAttributes", "FillAttributes", "FontAttributes", "ImageAttributes", "Joint", "View2d", "UILabel",
        "UIPhoto", "UIButton", "UIToolbar", "UINotebook", "MIDI", "Desktop", "BehaviorRadioButton", "Pause",
        "Timeline", "Project", "SceneGraph", "BehaviorDrag", "BehaviorDrop", "ActorTransitions", "UITextCursor",
        "Method", "Factory", "FactoryPath2d", "Canvas", "FactoryNumeric", "FactoryRandom", "FactoryTable",
        "FactoryAngle", "LayoutFrame", "PinConnections", "PropSetter", "ProtoNode", "ProtoRef", "VisualPen",
        "FactoryProperty", "FileBase", "DataFile", "Listener", "Timeline2", "AudioTrack", "DataGrid"};
    // Stops the build when a class slot is added without a name.
    static_assert(std::size(kNames) == kNodeClassSlots);
    if (index < 0 || index >= kNodeClassSlots)
        return kNames[0];
    return kNames[index];
}

bool isBehaviorNode(const ISceneGNode* node)
{
    // A null node is accepted and is not a behavior.
    const ISceneGNodeClassDescription* d = node ? node->GetClassDescription() : nullptr;
    return d && d->category() == NodeCategory::Behavior;
}

} // namespace TW
