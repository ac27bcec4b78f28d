/*
 * Models a group of alternative sounds in which one child at a time is the active one. A changed
 * level is first kept on the group and then passed to the active child, provided that child is an
 * audio track, so the group can hold levels while no track is active. Property reads come partly
 * from the group's own fields and partly straight from the playing track. Property writes select
 * the child or go through the same setters, and what the group does not know is left to the switch
 * base class.
 */
#include "visuals/IAudioTrackGroup.h"

#include "foundation/LogChannelTable.h"
#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/IAudioTrack2.h"

namespace TW {

ISceneGNode* makeAudioTrackGroup()
{
    return new IAudioTrackGroup();
}

IAudioTrackGroup::IAudioTrackGroup(const char* name) : ISwitchNode(name)
{
    // Without a name the trigger and its result stay as the base class set them;
    // makeAudioTrackGroup takes that path.
    if (name) {
        m_triggerOn = SwitchTrigger::Deactivation;
        m_triggerResult = SwitchResult::Initial;
    }
}

const ISceneGNodeClassDescription* IAudioTrackGroup::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IAudioTrackGroup);
}

ISceneGNode* IAudioTrackGroup::Clone() const
{
    auto* copy = new IAudioTrackGroup(*this);
    cloneChildrenInto(copy);
    // The copy constructor has also copied the current selection. Resetting it makes the copy
    // start on the initial child: a group whose initial index is 0 and which is now on 2 gives a
    // copy on 0.
    copy->m_activeIndex = copy->m_initialActiveIndex;
    return copy;
}

IAudioTrack2* IAudioTrackGroup::playingTrack() const
{
    ISceneGNode* child = activeChild();
    return child && child->GetClassID() == NodeClassId::IAudioTrack2 ? dynamic_cast<IAudioTrack2*>(child) : nullptr;
}

void IAudioTrackGroup::setGroupVolume(std::int32_t v)
{
    if (v == m_volume)
        return;
    // Stored before the track is looked up, so the value survives when no track is active. An
    // equal value has already returned above and is not sent to the track a second time.
    m_volume = v;
    if (IAudioTrack2* track = playingTrack())
        track->setVolume(v);
}

void IAudioTrackGroup::setGroupPan(std::int32_t p)
{
    if (p == m_pan)
        return;
    m_pan = p;
    if (IAudioTrack2* track = playingTrack())
        track->setPan(p);
}

void IAudioTrackGroup::setGroupFrequency(std::int32_t f)
{
    if (f == m_frequency)
        return;
    m_frequency = f;
    if (IAudioTrack2* track = playingTrack())
        track->setFrequency(f);
}

bool IAudioTrackGroup::addChildWithHold(ISceneGNode* node, std::int32_t index, std::int32_t)
{
    return ISwitchNode::AddChild(node, index);
}

void IAudioTrackGroup::Write(INodeRecordFile& file, Storage& storage)
{
    ISwitchNode::Write(file, storage);
    // The three values follow the base class data in this order, and Read must take them back in
    // the same order.
    storage.writeCompactInt(m_volume);
    storage.writeCompactInt(m_pan);
    storage.writeCompactInt(m_frequency);
}

void IAudioTrackGroup::Read(INodeRecordFile& file, Storage& storage)
{
    ISwitchNode::Read(file, storage);
    // Loading fills the fields directly instead of using the setters, so no track is told of the
    // values here.
    m_volume = storage.readCompactInt();
    m_pan = storage.readCompactInt();
    m_frequency = storage.readCompactInt();
}

bool IAudioTrackGroup::onActiveTraversal(bool active)
{
    debugTracef("IAudioTrackGroup::onActiveTraversal node=%s bGoingActive=%d", m_name.isNull() ? "" : m_name.c_str(),
                active ? 1 : 0);
    return ISwitchNode::onActiveTraversal(active);
}

void IAudioTrackGroup::accept(IVisitor& visitor)
{
    visitor.visitAudioTrackGroup(this);
}

void IAudioTrackGroup::Dump(int indent)
{
    ISwitchNode::Dump(indent);
    for (ISceneGNode* child : m_children)
        child->Dump(indent + 2);
}

int IAudioTrackGroup::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = ISwitchNode::GetProperty(d, values, flags))
        return n;
    if (!d)
        return 0;
    IAudioTrack2* track = playingTrack();
    switch (d->id()) {
    case PropId::Audio:
        // With flags at zero the caller gets the child's index, otherwise its name, or a default
        // string when no child is active.
        if (flags == 0)
            return values.addOne(d, IVariant(m_activeIndex));
        if (const ISceneGNode* child = activeChild())
            return values.addOne(d, IVariant(child->name().text()));
        return values.addOne(d, IVariant(TWString()));
    case PropId::Volume:
        return values.addOne(d, IVariant(m_volume));
    case PropId::Pan:
        return values.addOne(d, IVariant(m_pan));
    case PropId::Frequency:
        return values.addOne(d, IVariant(m_frequency));
    case PropId::MouthPos:
        // Without a playing track there is nothing to report, so no value is added and the count
        // is 0.
        return track ? values.addOne(d, IVariant(track->getMouthPos())) : 0;
    case PropId::Viseme:
        return track ? values.addOne(d, IVariant(track->getViseme())) : 0;
    case PropId::WordSpoken:
        return track ? values.addOne(d, IVariant(track->getCurrentWord())) : 0;
    default:
        return 0;
    }
}

int IAudioTrackGroup::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::Audio: {
        const std::int32_t index = childIndexFromValue(value);
        // An index outside the children leaves the selection alone, yet the entry still counts as
        // used: the cursor moves on and 1 is returned.
        if (index >= 0 && index < childCount())
            SetActiveChildIndex(index, false);
        break;
    }
    case PropId::Volume:
        setGroupVolume(value.toInt());
        break;
    case PropId::Pan:
        setGroupPan(value.toInt());
        break;
    case PropId::Frequency:
        setGroupFrequency(value.toInt());
        break;
    default:
        return ISwitchNode::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

} // namespace TW
