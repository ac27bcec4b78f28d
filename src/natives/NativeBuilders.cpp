/*
 * Sorts the bind functions of the script classes into one builder per group and installs each
 * builder in the slot of its group. Installing only puts the function in place; the natives enter
 * a table when a builder is later called with one. NativeBuilders walks the group numbers, asks
 * nativeBuilderOf for each function and owns the resulting installs. A new bind function takes
 * effect only once the builder of its class's group calls it.
 */
#include "natives/NativeBuilders.h"

#include "natives/ActorNatives.h"
#include "natives/AppNatives.h"
#include "natives/AudioTrackNatives.h"
#include "natives/CanvasBehaviorNatives.h"
#include "natives/EventNatives.h"
#include "natives/ColorGeometryNatives.h"
#include "natives/DataGridNatives.h"
#include "natives/DataNatives.h"
#include "natives/FactoryNatives.h"
#include "natives/GroupNatives.h"
#include "natives/LogEntryNatives.h"
#include "natives/LangNatives.h"
#include "natives/FontNatives.h"
#include "natives/ListBoxNatives.h"
#include "natives/MultiLineEditNatives.h"
#include "natives/NodeNatives.h"
#include "natives/SceneNatives.h"
#include "natives/ScrollNatives.h"
#include "natives/SequenceNatives.h"
#include "natives/SingleLineEditNatives.h"
#include "natives/SysNatives.h"
#include "natives/ShapeNatives.h"
#include "natives/TimelineNatives.h"
#include "natives/TransitionNatives.h"
#include "natives/ValueNatives.h"
#include "natives/SupervisorNatives.h"
#include "natives/VisualTextNatives.h"

namespace TW {

namespace {

void buildLangNatives(NativeBindingTable& table)
{
    bindLangValueNatives(table);
    bindLangNatives(table);
}

void buildValueNatives(NativeBindingTable& table)
{
    bindVariantNatives(table);
    bindVArrayNatives(table);
    bindDictionaryNatives(table);
}

void buildSystemNatives(NativeBindingTable& table)
{
    bindFileNatives(table);
    bindConnectorNatives(table);
    bindSysNatives(table);
}

// References and switches are bound here with the plain nodes and groups, while actors and joints
// belong to buildSceneNodeNatives.
void buildNodeNatives(NativeBindingTable& table)
{
    bindNodeNatives(table);
    bindReferenceNatives(table);
    bindGroupNatives(table);
    bindSwitchNatives(table);
}

void buildSceneNodeNatives(NativeBindingTable& table)
{
    bindSceneGraphNatives(table);
    bindActorNatives(table);
    bindJointNatives(table);
    bindAudioTrackNatives(table);
}

void buildApplicationNatives(NativeBindingTable& table)
{
    bindApplicationNatives(table);
    bindEventNatives(table);
}

void buildGraphicsNatives(NativeBindingTable& table)
{
    bindColorGeometryNatives(table);
    bindShapeNatives(table);
    bindCanvasNatives(table);
}

void buildTextNatives(NativeBindingTable& table)
{
    bindTextLocationNatives(table);
    bindMultiLineEditNatives(table);
    bindSingleLineEditNatives(table);
    bindVisualTextNatives(table);
    bindFontNatives(table);
}

void buildBehaviorNatives(NativeBindingTable& table)
{
    bindFactoryNatives(table);
    bindBehaviorNodeNatives(table);
    bindRadioButtonNatives(table);
}

// Covers more than time: the data grid, data table, scrollbar and scroller are bound with this
// group as well, so look here when one of their natives is unbound.
void buildTimingNatives(NativeBindingTable& table)
{
    bindActorTransitionNatives(table);
    bindSequenceNatives(table);
    bindTimelineNatives(table);
    bindDataGridNatives(table);
    bindDataTableNatives(table);
    bindScrollbarNatives(table);
    bindScrollerNatives(table);
}

// General data natives and user status share this group with the log entries and the supervisor;
// the data table does not, as buildTimingNatives binds it.
void buildRecordNatives(NativeBindingTable& table)
{
    bindLogEntryNatives(table);
    bindSupervisorNatives(table);
    bindDataNatives(table);
    bindUserStatusNatives(table);
}

void buildListBoxNatives(NativeBindingTable& table)
{
    bindListBoxNatives(table);
}

} // namespace

NativeBindingBuilder nativeBuilderOf(NativeGroup group)
{
    // Every value yields a callable builder, so the constructor can install one for each group
    // without a null check. Because of the default branch, a newly added group compiles without a
    // case and simply binds nothing until it gets one.
    switch (group) {
    case NativeGroup::Lang:
        return buildLangNatives;
    case NativeGroup::Values:
        return buildValueNatives;
    case NativeGroup::System:
        return buildSystemNatives;
    case NativeGroup::Nodes:
        return buildNodeNatives;
    case NativeGroup::SceneNodes:
        return buildSceneNodeNatives;
    case NativeGroup::Application:
        return buildApplicationNatives;
    case NativeGroup::Graphics:
        return buildGraphicsNatives;
    case NativeGroup::Text:
        return buildTextNatives;
    case NativeGroup::Timing:
        return buildTimingNatives;
    case NativeGroup::Behaviors:
        return buildBehaviorNatives;
    case NativeGroup::ListBox:
        return buildListBoxNatives;
    case NativeGroup::Records:
        return buildRecordNatives;
    default:
        // Classes whose natives are not written yet stay unbound (logged when called).
        return [](NativeBindingTable&) { };
    }
}

NativeBuilders::NativeBuilders()
{
    // Group values start at 1 and the array at 0, so group 1 is kept in element 0 and the last
    // group in element kNativeGroupCount - 1. The loop relies on the values running without gaps
    // up to that count.
    for (int g = 1; g <= kNativeGroupCount; ++g) {
        const auto group = static_cast<NativeGroup>(g);
        // Each install is owned by the array, so if making a later one throws, those already made
        // are destroyed with it. On normal destruction the elements go in reverse, the last group
        // first.
        m_installs[static_cast<std::size_t>(g - 1)] =
            std::make_unique<ScopedInstall<NativeBindingBuilder>>(nativeBindingBuilderSlot(group), nativeBuilderOf(group));
    }
}

std::unique_ptr<NativeBuilders> installNativeBuilders()
{
    // The caller owns the result; dropping it would destroy the installs straight away.
    return std::make_unique<NativeBuilders>();
}

} // namespace TW
