/*
 * Runs a group of children on a clock of its own and decides where each new child goes. Update
 * passes a frame on when the clock has moved or just started. AddChild asks findTrackGroup for the
 * place, which may build a sequence around a lone audio track on the way. Activation clears the
 * finished flag and SignalTaskFinished sets it; deactivation without it, while tasks are still
 * counted, is reported as an abort. Nodes made here are added by the scene-graph manager's
 * commands when there is a manager, and their parent is checked afterwards to see whether that
 * worked.
 */
#include "visuals/ITimeline.h"

#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"

#include <cstdio>
#include "scenegraph/ConnSpec.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/PropertyIds.h"

namespace TW {

ITimeline::ITimeline(const char* name) : MGroup(name) { }

ITimeline::ITimeline(const ITimeline& other) : MGroup(other), MTimebasedNode(other), m_finished(other.m_finished) { }

ISceneGNode* makeTimeline()
{
    return new ITimeline();
}

ISceneGNode* ITimeline::Clone() const
{
    auto* copy = new ITimeline(*this);
    // Emptied first, so that the copy holds each child once, as a clone.
    copy->DeleteAllChildren();
    cloneChildrenInto(copy);
    return copy;
}

const ISceneGNodeClassDescription* ITimeline::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ITimeline);
}

void ITimeline::accept(IVisitor& visitor)
{
    visitor.visitTimeline(this);
}

void ITimeline::Read(INodeRecordFile& file, Storage& storage)
{
    DeleteAllChildren();
    MGroup::Read(file, storage);
}

bool ITimeline::Validate()
{
    (void)MGroup::Validate();
    // True whatever the group's own check returns.
    return true;
}

void ITimeline::Dump(int indent)
{
    debugTracef("%s ITimeline '%s' [%s] has %d children", indentString(indent), m_name.isNull() ? "" : m_name.c_str(),
                GetClassDescription()->name(), static_cast<int>(m_children.size()));
    MGroup::Dump(indent + 1);
}

// --- Running.

void ITimeline::Update(UpdateFrame& frame)
{
    if (m_state == Paused)
        return;
    // Read before and after the advance: the children get the frame if the clock moved, and also
    // when it has just started, since the elapsed time may then be unchanged.
    const double before = getElapsedSeconds();
    const bool justStarted = advanceClock(frame);
    if (justStarted || getElapsedSeconds() != before)
        MGroup::Update(frame);
}

bool ITimeline::onActiveTraversal(bool active)
{
    const char* name = m_name.isNull() ? "" : m_name.c_str();
    if (active) {
        TW_LOG(LogLevel::Debug, "RT", "ITimeline", "onActiveTraversal",
               "========== Timeline Activated: " << name << " ================");
        m_finished = false;
        resetClock();
        return MGroup::onActiveTraversal(true);
    }
    // The base method is called directly with reason 0, because the override in this class would
    // mark the timeline as finished and send 1.
    if (!m_finished && getSyncCount() != 0) {
        TW_LOG(LogLevel::Debug, "RT", "ITimeline", "onActiveTraversal",
               "==> Timeline Sending kTaskFinishedReason_Aborted: " << name << " ================");
        (void)ISceneGNode::SignalTaskFinished(0);
    }
    TW_LOG(LogLevel::Debug, "RT", "ITimeline", "onActiveTraversal",
           "========== Timeline DEActivatd: " << name << " ================");
    // The children's unregistering would report a second end after the abort.
    m_deactivating = true;
    const bool result = MGroup::onActiveTraversal(false);
    m_deactivating = false;
    return result;
}

void ITimeline::HandleChildMessage(NodeMessage& message)
{
    static const NameAtom kMarkers = NameAtomTable::intern("_Markers");
    const bool task =
        message.code >= NodeMessageCode::kRegisterTaskFinished && message.code <= NodeMessageCode::kTaskFinished;
    // Set only around the group's deactivation, so at other times task messages of the children
    // still count.
    if (task && m_deactivating)
        return;
    if (task && message.origin && message.origin->parent() == this && message.origin->name() == kMarkers &&
        message.origin->asGroup())
        return;
    MGroup::HandleChildMessage(message);
}

bool ITimeline::SignalTaskFinished(std::int32_t)
{
    // Set before the notification, so that a listener reading Finished already gets true. The
    // reason passed in is not used; 1 goes on in its place.
    m_finished = true;
    propertyChanged(PropId::Finished);
    return ISceneGNode::SignalTaskFinished(1);
}

// --- Pause and resume.

MGroup* ITimeline::namedGroup(const char* name)
{
    ISceneGNode* found = FindChild(1, NameAtomTable::intern(name), "MGroup");
    return found ? found->asGroup() : nullptr;
}

void ITimeline::forward(bool pause)
{
    // A missing sub-group is passed over.
    auto each = [pause](MGroup* group, std::int32_t classId) {
        if (!group)
            return;
        // A copy, so that a pause or resume may change the group's list without upsetting the
        // loop.
        const std::vector<ISceneGNode*> children = group->children();
        for (ISceneGNode* child : children) {
            if (child->GetClassID() != classId)
                continue;
            if (auto* timed = dynamic_cast<MTimebasedNode*>(child)) {
                if (pause)
                    timed->requestPause();
                else
                    timed->requestResume();
            }
        }
    };
    each(namedGroup("_Audio Tracks"), NodeClassId::ISequence);
    each(namedGroup("_Actor Transitions"), NodeClassId::IActorTransitions);
}

void ITimeline::requestPause()
{
    MTimebasedNode::requestPause();
    forward(true);
}

void ITimeline::requestResume()
{
    MTimebasedNode::requestResume();
    forward(false);
}

// --- Placement.

bool ITimeline::addThroughManager(MGroup* target, ISceneGNode* node)
{
    if (ISGMgr* manager = sceneGraphManager(GetFileBase())) {
        // The command's result is not consulted; success means that the node now has the target as
        // its parent.
        ISGSelection selection(node, false);
        (void)manager->Execute(manager->CreateAddNodeCmd(selection, target, -1, false, true));
        return node->parent() == target;
    }
    return target->AddChild(node, -1);
}

// Finds the place by class, and is more than a lookup: a call with an audio track adds a new
// sequence to "_Audio Tracks" for the track to go into. Null means that the node has no place
// here.
MGroup* ITimeline::findTrackGroup(ISceneGNode* node)
{
    switch (node ? node->GetClassID() : -1) {
    case NodeClassId::ISequence: {
        MGroup* sequence = node->asGroup();
        // Pauses are ignored; the first other child must be an audio track, and the rest must be
        // of that same class. Pause, track, pause, track is accepted, while one child of another
        // class refuses the whole sequence.
        bool track = false;
        std::int32_t kind = 0;
        for (ISceneGNode* child : sequence->children()) {
            const std::int32_t id = child->GetClassID();
            if (id == NodeClassId::IPause)
                continue;
            if (kind == 0 && id != NodeClassId::IAudioTrack2)
                return nullptr;
            if (kind != 0 && id != kind)
                return nullptr;
            kind = id;
            track = true;
        }
        // A sequence of pauses only names no place and is refused.
        return track ? namedGroup("_Audio Tracks") : nullptr;
    }
    case NodeClassId::IAudioTrack2: {
        MGroup* tracks = namedGroup("_Audio Tracks");
        if (!tracks)
            return nullptr;
        char name[32];
        // Numbered by the present child count: with two children there, the new one is "Track 2".
        // Six characters, at most ten digits and the end mark fit in the 32.
        std::snprintf(name, sizeof name, "Track %u", static_cast<unsigned>(tracks->children().size()));
        ISGMgr* manager = sceneGraphManager(GetFileBase());
        ISceneGNode* made = createNodeThrough(manager, NodeClassId::ISequence, name);
        auto* sequence = dynamic_cast<ISequence*>(made);
        if (!sequence) {
            delete made;
            return nullptr;
        }
        sequence->setSequenceFlags(sequence->sequenceFlags() | SequenceFlag::ExactTiming);
        // Added straight to the sub-group while still empty; findTrackGroup would find no place
        // for a sequence without a track.
        if (!addThroughManager(tracks, sequence)) {
            // Deleted only if nothing took it over; with a parent, it belongs to that parent.
            if (!sequence->parent())
                delete sequence;
            return nullptr;
        }
        return sequence;
    }
    case NodeClassId::IActorTransitions:
        return namedGroup("_Actor Transitions");
    case NodeClassId::IPinConnectionsNode:
        // AddChild comes here from three children on, so through it the node can only become the
        // fourth child.
        return m_children.size() <= 3 ? this : nullptr;
    default:
        return nullptr;
    }
}

bool ITimeline::AddChild(ISceneGNode* node, std::int32_t index)
{
    // The plain sub-groups have to get in this way, because findTrackGroup has no place for their
    // class.
    if (m_children.size() <= 2)
        return MGroup::AddChild(node, index);
    MGroup* target = findTrackGroup(node);
    if (!target)
        return false;
    // The group's method, not this one again, or the call would never end.
    if (target == this)
        return MGroup::AddChild(node, index);
    // From here on, index counts within the chosen group, not within the timeline.
    return target->AddChild(node, index);
}

IPinConnectionsNode* ITimeline::getPinConnectionsNode()
{
    static const NameAtom kName = NameAtomTable::intern("_AudioPinConnections");
    if (auto* found = dynamic_cast<IPinConnectionsNode*>(FindChild(1, kName)))
        return found;
    ISGMgr* manager = sceneGraphManager(GetFileBase());
    ISceneGNode* made = createNodeThrough(manager, NodeClassId::IPinConnectionsNode, "_AudioPinConnections");
    auto* node = dynamic_cast<IPinConnectionsNode*>(made);
    if (!node) {
        delete made;
        return nullptr;
    }
    bool added = false;
    if (manager) {
        ISGSelection selection(node, false);
        (void)manager->Execute(manager->CreateAddNodeCmd(selection, this, -1, false, true));
        added = node->parent() == this;
    } else {
        // Past the placement rules: the timeline's own node.
        added = MGroup::AddChild(node, -1);
    }
    // As the node was made here, it must be deleted here when no parent has taken it.
    if (!added) {
        if (!node->parent())
            delete node;
        return nullptr;
    }
    return node;
}

// The checks for a group, a mouth pin and an audio track all come before getPinConnectionsNode,
// which creates the node when it is missing and should not do so for nothing.
void ITimeline::addLipSyncConnections(ISceneGNode* sequence, ISceneGNode* actor)
{
    static const NameAtom kMouth = NameAtomTable::intern("Mouth");
    MGroup* group = sequence ? sequence->asGroup() : nullptr;
    IPinPackage* actorPins = actor ? actor->GetPinPackage() : nullptr;
    IPin* mouth = actorPins ? actorPins->FindPin(kMouth) : nullptr;
    if (!group || !mouth)
        return;
    bool hasTrack = false;
    for (ISceneGNode* child : group->children())
        if (child->GetClassID() == NodeClassId::IAudioTrack2) {
            hasTrack = true;
            break;
        }
    if (!hasTrack)
        return;
    IPinConnectionsNode* connections = getPinConnectionsNode();
    if (!connections)
        return;
    // A copy is extended and handed back whole through SetConnections. Adding by addConnSpecUnique
    // keeps a repeated call from connecting the same pair twice.
    ConnSpecList specs = connections->connSpecs();
    TWString destination;
    connections->GetRelativePath(actor, destination);
    TWString global;
    if (ISceneFile* top = group->GetTopFileBase())
        if (auto* graph = dynamic_cast<ISceneGraph*>(top)) {
            // An actor with a global name is addressed by it instead of by path: the name Hero
            // gives "G Hero", used both as the destination and as the expression. Up to 509
            // characters of the name fit beside the prefix and the end mark.
            const TWString name = graph->globalNodes().nameOf(actor);
            if (!name.empty()) {
                char text[512];
                std::snprintf(text, sizeof text, "%s %s", "G", name.c_str());
                global = text;
                destination = global;
            }
        }
    TWString source;
    connections->GetRelativePath(group, source);
    // A sequence at path P becomes the source "P.*", which covers its children.
    source += ".*";
    ConnSpec spec(source, TWString("MouthPos"), destination, TWString(mouth->name().c_str()), 0, 1.0f);
    if (!global.empty())
        spec.expr = global;
    (void)addConnSpecUnique(specs, spec);
    connections->SetConnections(specs, true);
}

// --- Properties.

int ITimeline::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Finished:
        return values.addOne(d, IVariant(m_finished));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    default:
        return MGroup::GetProperty(d, values, flags);
    }
}

int ITimeline::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    switch (cursor->descriptor->id()) {
    case PropId::SendOnFinished:
        setBaseflag(BaseFlag::SendOnFinished, cursor->value.toBool());
        ++cursor;
        return 1;
    case PropId::Finished:
        ++cursor; // read only
        // The entry counts as handled although nothing is stored, so that the cursor gets past it.
        return 1;
    default:
        return MGroup::SetProperty(cursor, end);
    }
}

bool ITimeline::GetPropertiesByName(VDictionary& values, bool all)
{
    // The properties of this class are handled first, then those of the group.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool ITimeline::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

} // namespace TW
