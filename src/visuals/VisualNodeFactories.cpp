/*
 * Puts this library's make functions into the node factory's per-class slots, so that a node of
 * one of these classes is built by the function named here. All of it happens in one constructor's
 * initializer list: a member receives a slot together with the function to place there, and holds
 * that installation for its own lifetime. There is no teardown code to keep in step, because the
 * members' destructors undo the work, last member first.
 */
#include "visuals/VisualNodeFactories.h"

#include "visuals/AShapeNode.h"
#include "visuals/IActorTransitions.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/ICanvasNode.h"
#include "visuals/IJointNode.h"
#include "visuals/ISequence.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISyncPtGroup.h"
#include "visuals/ITimeline.h"
#include "visuals/ITimeline2.h"
#include "visuals/IVisualLine2d.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/IPaletteNode.h"
#include "visuals/IVisualImage.h"
#include "visuals/IVisualText.h"
#include "visuals/ICustomShape2d.h"
#include "visuals/IVisualPanel.h"
#include "visuals/IVisualPolygon2d.h"
#include "visuals/AnimationFactory.h"
#include "visuals/NumericAnimator.h"
#include "visuals/PathMotion.h"

namespace TW {

// The members are initialised in the order the header declares them, whatever the order written
// here, so a new class needs its member in the header and its entry at the same place in this
// list. The body stays empty because the member constructors do the installing. m_ramp differs
// from the rest: it holds a NumericRampFactory and goes through setNumericRampFactory instead of a
// node class slot. ITimeline and ITimeline2 are separate node classes, each with its own entry.
VisualNodeFactories::VisualNodeFactories()
    : m_joint(nodeFactorySlot(NodeClass::IJointNode), &makeJointNode),
      m_visualRect(nodeFactorySlot(NodeClass::AVisualRect), &makeVisualRect),
      m_panel(nodeFactorySlot(NodeClass::IVisualPanel), &makeVisualPanel),
      m_shape(nodeFactorySlot(NodeClass::AShapeNode), &makeShapeNode),
      m_text(nodeFactorySlot(NodeClass::IVisualText), &makeVisualText),
      m_line(nodeFactorySlot(NodeClass::IVisualLine2d), &makeVisualLine2d),
      m_simpleShape(nodeFactorySlot(NodeClass::ISimpleShape2d), &makeSimpleShape2d),
      m_switch(nodeFactorySlot(NodeClass::ISwitchNode), &makeSwitchNode),
      m_sequence(nodeFactorySlot(NodeClass::ISequence), &makeSequence),
      m_pause(nodeFactorySlot(NodeClass::IPause), &makePause),
      m_image(nodeFactorySlot(NodeClass::IVisualImage), &makeVisualImage),
      m_palette(nodeFactorySlot(NodeClass::IPaletteNode), &makePaletteNode),
      m_canvas(nodeFactorySlot(NodeClass::ICanvasNode), &makeCanvasNode),
      m_layoutFrame(nodeFactorySlot(NodeClass::ILayoutFrame), &makeLayoutFrame),
      m_audioTrack(nodeFactorySlot(NodeClass::IAudioTrack2), &makeAudioTrack2),
      m_audioTrackGroup(nodeFactorySlot(NodeClass::IAudioTrackGroup), &makeAudioTrackGroup),
      m_timeline2(nodeFactorySlot(NodeClass::ITimeline2), &makeTimeline2),
      m_drag(nodeFactorySlot(NodeClass::IBehaviorDrag), &makeBehaviorDrag),
      m_drop(nodeFactorySlot(NodeClass::IBehaviorDrop), &makeBehaviorDrop),
      m_customShape(nodeFactorySlot(NodeClass::ICustomShape2d), &makeCustomShape2d),
      m_polygon(nodeFactorySlot(NodeClass::IVisualPolygon2d), &makeVisualPolygon2d),
      m_pen(nodeFactorySlot(NodeClass::IVisualPen), &makeVisualPen),
      m_factoryNode(nodeFactorySlot(NodeClass::AFactoryNode), &makeFactoryNode),
      m_numericFactory(nodeFactorySlot(NodeClass::IFactoryNumericNode), &makeFactoryNumericNode),
      m_ramp(&setNumericRampFactory, &makeFactoryRamp),
      m_pathFactory(nodeFactorySlot(NodeClass::IFactoryPath2dNode), &makeFactoryPath2dNode),
      m_syncPtGroup(nodeFactorySlot(NodeClass::ISyncPtGroup), &makeSyncPtGroup),
      m_actorTransitions(nodeFactorySlot(NodeClass::IActorTransitions), &makeActorTransitions),
      m_timeline(nodeFactorySlot(NodeClass::ITimeline), &makeTimeline)
{
}

} // namespace TW
