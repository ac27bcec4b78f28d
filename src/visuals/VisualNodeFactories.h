#pragma once
// Makes the node factory build the visual classes of this library (joint nodes,
// rectangle visuals and panels, shape bases, text and image visuals, lines and simple
// shapes, switches, sequences and pauses, canvases, palette nodes, layout
// frames, audio tracks and audio track groups, timelines, drag and drop
// behaviours, custom shapes, polygons and pens, animation factories and the
// animators' eased ramp, path factories, sync-point groups, actor transitions,
// the older timeline) for as long as the object lives; what was
// installed before comes back when it ends. The program holds one from start-up.
#include "foundation/ScopedInstall.h"
#include "scenegraph/NodeClassDescription.h"
#include "visuals/NumericAnimator.h"

namespace TW {

class VisualNodeFactories {
public:
    VisualNodeFactories();

private:
    ScopedInstall<NodeFactory> m_joint;
    ScopedInstall<NodeFactory> m_visualRect;
    ScopedInstall<NodeFactory> m_panel;
    ScopedInstall<NodeFactory> m_shape;
    ScopedInstall<NodeFactory> m_text;
    ScopedInstall<NodeFactory> m_line;
    ScopedInstall<NodeFactory> m_simpleShape;
    ScopedInstall<NodeFactory> m_switch;
    ScopedInstall<NodeFactory> m_sequence;
    ScopedInstall<NodeFactory> m_pause;
    ScopedInstall<NodeFactory> m_image;
    ScopedInstall<NodeFactory> m_palette;
    ScopedInstall<NodeFactory> m_canvas;
    ScopedInstall<NodeFactory> m_layoutFrame;
    ScopedInstall<NodeFactory> m_audioTrack;
    ScopedInstall<NodeFactory> m_audioTrackGroup;
    ScopedInstall<NodeFactory> m_timeline2;
    ScopedInstall<NodeFactory> m_drag;
    ScopedInstall<NodeFactory> m_drop;
    ScopedInstall<NodeFactory> m_customShape;
    ScopedInstall<NodeFactory> m_polygon;
    ScopedInstall<NodeFactory> m_pen;
    ScopedInstall<NodeFactory> m_factoryNode;
    ScopedInstall<NodeFactory> m_numericFactory;
    ScopedInstall<NumericRampFactory> m_ramp;
    ScopedInstall<NodeFactory> m_pathFactory;
    ScopedInstall<NodeFactory> m_syncPtGroup;
    ScopedInstall<NodeFactory> m_actorTransitions;
    ScopedInstall<NodeFactory> m_timeline;
};

} // namespace TW
