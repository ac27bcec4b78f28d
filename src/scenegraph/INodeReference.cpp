/*
 * Keeps links to other nodes as handles and resolves them again at each use, so queries, saving
 * and the re-pointing of proto references work on the nodes that exist at that moment. A flag word
 * beside the list decides which names are passed on and whether the node is announced to the key
 * asset file being written. In a record each listed node becomes a class id and a resid, which
 * reading turns back into a node through the record file.
 */
#include "scenegraph/INodeReference.h"

#include "foundation/Storage.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"

#include <algorithm>

namespace TW {

namespace {

// A null name and a name with no characters both become the default atom, so the code that
// receives it has one form of "no name" to handle.
NameAtom noneForEmpty(NameAtom name)
{
    return name.isNull() || name.empty() ? NameAtom() : name;
}

} // namespace

ISceneGNode* makeNodeReference()
{
    return new INodeReference();
}

INodeReference::INodeReference(const char* name) : ISceneGNode(name) { }

INodeReference::INodeReference(const INodeReference& other)
    : ISceneGNode(other), INodeReferenceList(), INodeReferenceFlags(), m_nodes(other.m_nodes), m_nflags(other.m_nflags)
{
}

INodeReference::~INodeReference() = default;

const ISceneGNodeClassDescription* INodeReference::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::INodeReference);
}

ISceneGNode* INodeReference::Clone() const
{
    return new INodeReference(*this);
}

// --- The list.

std::vector<ISceneGNode*> INodeReference::nodes() const
{
    // Dead handles are skipped here but stay in m_nodes, so the result can be shorter than the
    // stored vector: three handles with one dead give two nodes.
    std::vector<ISceneGNode*> out;
    for (std::uint32_t handle : m_nodes)
        if (ISceneGNode* node = NodeHandles::resolve(handle))
            out.push_back(node);
    return out;
}

bool INodeReference::containsNode(const ISceneGNode* node) const
{
    // A dead handle resolves to null, so without this test a search for null would match a dead
    // entry.
    if (!node)
        return false;
    return std::any_of(m_nodes.begin(), m_nodes.end(),
                       [node](std::uint32_t handle) { return NodeHandles::resolve(handle) == node; });
}

bool INodeReference::addNode(ISceneGNode* node)
{
    // Refusing a node that is already listed keeps each live node in the list once, which is why
    // removeNode can stop at its first match.
    if (!node || containsNode(node))
        return false;
    m_nodes.push_back(NodeHandles::handleOf(node));
    return true;
}

bool INodeReference::removeNode(ISceneGNode* node)
{
    // Without this test a null argument would erase the first dead entry and report success.
    if (!node)
        return false;
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(),
                           [node](std::uint32_t handle) { return NodeHandles::resolve(handle) == node; });
    if (it == m_nodes.end())
        return false;
    m_nodes.erase(it);
    return true;
}

void INodeReference::retargetProtoRefs(NameAtom project, NameAtom assetBag, NameAtom key, bool reload)
{
    // With kNeedsAssetBagName set and kNeedsKeyName clear, a call with bag "A" and key "B" passes
    // on "A" and no key.
    const NameAtom bag = (m_nflags & kNeedsAssetBagName) ? noneForEmpty(assetBag) : NameAtom();
    const NameAtom k = (m_nflags & kNeedsKeyName) ? noneForEmpty(key) : NameAtom();
    // The loop runs over the vector that nodes() returns by value, so a change to m_nodes during
    // SetProperties does not disturb it.
    for (ISceneGNode* node : nodes()) {
        if (node->GetClassID() != NodeClassId::IProtoRef)
            continue;
        auto* reference = dynamic_cast<IProtoRefProperties*>(node);
        // A node with the proto reference class id but without this interface is an error, not a
        // skip; references earlier in the list have already been re-pointed by then.
        if (!reference)
            throwNotBuilt(node->GetClassDescription()->name(), "re-pointing its asset bag");
        reference->SetProperties(noneForEmpty(project), bag, k, reload);
    }
}

// --- Properties.

void INodeReference::setFlag(std::uint32_t bit, bool on)
{
    m_nflags = on ? (m_nflags | bit) : (m_nflags & ~bit);
}

int INodeReference::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor is switched on as id 0, so that id() is not called on it.
    switch (d ? d->id() : 0) {
    // Both ids read the same bit, so setting either one through SetProperty changes what both
    // return.
    case PropId::AutoSaveGame:
    case PropId::SupervisorControlled:
        return values.addOne(d, IVariant((m_nflags & kSupervisorControlled) != 0));
    case PropId::NeedsAssetBagName:
        return values.addOne(d, IVariant((m_nflags & kNeedsAssetBagName) != 0));
    case PropId::NeedsKeyName:
        return values.addOne(d, IVariant((m_nflags & kNeedsKeyName) != 0));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

int INodeReference::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    std::uint32_t bit = 0;
    switch (cursor->descriptor->id()) {
    case PropId::AutoSaveGame:
    case PropId::SupervisorControlled:
        bit = kSupervisorControlled;
        break;
    case PropId::NeedsAssetBagName:
        bit = kNeedsAssetBagName;
        break;
    case PropId::NeedsKeyName:
        bit = kNeedsKeyName;
        break;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
    // The value is read through the cursor, so this comes before the cursor moves. Ids not handled
    // here have already gone to the base, so bit is never 0 at this point.
    setFlag(bit, cursor->value.toBool());
    ++cursor;
    return 1;
}

bool INodeReference::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool INodeReference::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- Record.

void INodeReference::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage.writeCompactUInt(m_nflags);
    // The handles are resolved once, before the count is written, so the count and the entries
    // agree: three handles with one dead store the count 2 and two entries.
    const std::vector<ISceneGNode*> listed = nodes();
    storage.writeCompactUInt(static_cast<std::uint32_t>(listed.size()));
    for (ISceneGNode* node : listed) {
        // One byte holds class ids up to 255; a larger one would lose its upper bits.
        storage.writeByte(static_cast<char>(node->GetClassID()));
        storage.writeCompactUInt(node->GetResID());
    }
}

void INodeReference::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    m_nflags = storage.readCompactUInt();
    m_nodes.clear();
    // No room is made by the stored count: entries are added as their bytes arrive.
    const std::uint32_t count = storage.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The unsigned cast keeps ids above 127 positive: 200 held in a signed byte would
        // otherwise come back as -56.
        const std::int32_t classId = static_cast<std::uint8_t>(storage.readByte());
        // Both fields are taken before the resid is tested; skipping earlier would leave the next
        // entry starting in the middle of this one.
        const std::uint32_t resid = storage.readCompactUInt();
        // A node without a resid cannot be found again: the entry is dropped.
        if (resid == 0)
            continue;
        // A null result is passed over and addNode refuses a node already listed, so the list can
        // end up shorter than the stored count.
        if (ISceneGNode* node = file.lookupOrCreate(classId, resid))
            addNode(node);
    }
}

void INodeReference::registerStrings(INodeRecordFile& file)
{
    if (!isSavable())
        return;
    ISceneGNode::registerStrings(file);
    if (!(m_nflags & kSupervisorControlled))
        return;
    // The entry is made only when the record file is also a FileBase and has a key asset file;
    // otherwise registration ends with the node's strings.
    auto* written = dynamic_cast<FileBase*>(&file);
    if (KeyAssetFile* envelope = written ? written->keyAssetFile() : nullptr)
        envelope->addNodeRef(name(), (m_nflags & kNeedsAssetBagName) != 0, (m_nflags & kNeedsKeyName) != 0);
}

} // namespace TW
