/*
 * Keeps a list of connection specs on a node and turns it into live connections while the node is
 * active. The specs come from the node's record, addConnSpec or SetConnections and outlast
 * deactivation; the live connections last until the next disconnectAll. Reading a record only
 * fills the list, and activation does the connecting. Scripts may change the list while it is
 * being connected, so the work runs on copies.
 */
#include "scenegraph/IPinConnectionsNode.h"

#include "scenegraph/IPinConnection.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

namespace TW {

namespace {

constexpr std::size_t kReservedSpecs = 5;

} // namespace

ISceneGNode* makePinConnectionsNode()
{
    return new IPinConnectionsNode();
}

IPinConnectionsNode::IPinConnectionsNode(const char* name) : ISceneGNode(name)
{
    m_specs.reserve(kReservedSpecs);
}

IPinConnectionsNode::IPinConnectionsNode(const IPinConnectionsNode& other)
    : ISceneGNode(other), m_specs(other.m_specs)
{
}

IPinConnectionsNode::~IPinConnectionsNode()
{
    // The pins' packages hold references of their own, so destroying the vector alone would leave
    // the connections listed there and still carrying values.
    disconnectAll();
}

const ISceneGNodeClassDescription* IPinConnectionsNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IPinConnectionsNode);
}

ISceneGNode* IPinConnectionsNode::Clone() const
{
    return new IPinConnectionsNode(*this);
}

void IPinConnectionsNode::accept(IVisitor& visitor)
{
    visitor.visitPinConnectionsNode(this);
}

// --- Record.

void IPinConnectionsNode::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    writeConnSpecList(file, storage, m_specs);
}

void IPinConnectionsNode::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    readConnSpecList(file, storage, m_specs);
}

void IPinConnectionsNode::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    registerConnSpecStrings(file, m_specs);
}

// --- Connections.

bool IPinConnectionsNode::onActiveTraversal(bool active)
{
    if (active)
        connectAll();
    else
        disconnectAll();
    return ISceneGNode::onActiveTraversal(active);
}

void IPinConnectionsNode::SetConnections(const ConnSpecList& list, bool connectNow)
{
    // The old connections go before the list is replaced, so none outlives the spec it was made
    // from.
    disconnectAll();
    m_specs = list;
    if (isActive() && connectNow && !m_specs.empty())
        connectAll();
}

// Changes the list only; the new spec is connected by the next connectAll.
void IPinConnectionsNode::addConnSpec(const ConnSpec& spec)
{
    addConnSpecUnique(m_specs, spec);
}

// Adds to the live connections without dropping those already there, so a second call needs a
// disconnectAll before it, or each spec is connected twice.
bool IPinConnectionsNode::connectAll()
{
    // A connection's transfer at connect time may run scripts that change the
    // list: each ConnSpec is copied before it is used.
    const ConnSpecList specs = m_specs;
    for (const ConnSpec& spec : specs)
        connectSpec(spec);
    return true;
}

void IPinConnectionsNode::connectSpec(const ConnSpec& spec)
{
    ISGMgr* owner = sceneGraphManager(GetFileBase());
    ConnSpecExpander expander(spec, this, this);
    while (expander.next()) {
        auto connection = makeCounted<IPinConnection>(owner, expander.current());
        // A connection that fails has traced its own warning and is released when the local goes
        // out of scope.
        if (connection->connect(this, this) == IPinConnection::kConnectedNow)
            m_live.push_back(std::move(connection));
    }
}

void IPinConnectionsNode::disconnectAll()
{
    // Qualified because the member function hides the free function of the same name.
    TW::disconnectAll(m_live);
}

// --- Properties.

int IPinConnectionsNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d || d->id() != PropId::InitialConnections)
        return ISceneGNode::GetProperty(d, values, flags);
    return values.addOne(d, IVariant(connSpecValueBytes(m_specs)));
}

int IPinConnectionsNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    // The base class goes first, and the value at the cursor is looked at here only if it took
    // nothing. The cursor then moves past the one value used, so the caller can go on with the
    // rest.
    const int taken = ISceneGNode::SetProperty(cursor, end);
    if (taken != 0 || cursor == end || !cursor->descriptor ||
        cursor->descriptor->id() != PropId::InitialConnections)
        return taken;
    ConnSpecList list;
    readConnSpecValueBytes(cursor->value.toBlobRef(), list);
    ++cursor;
    SetConnections(list, true);
    return 1;
}

bool IPinConnectionsNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IPinConnectionsNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
