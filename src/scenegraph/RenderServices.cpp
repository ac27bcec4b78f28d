/*
 * Copies a scene graph's timing and size queue into a frame, and brackets drawing so that the
 * artist's image state is put back when a context ends. m_restore tells the destructor that
 * m_saved holds a state to give back, noted either on copying or at the first push.
 */
#include "scenegraph/RenderServices.h"

#include "scenegraph/SceneServices.h"

namespace TW {

UpdateFrame UpdateFrame::forSceneGraph(ISceneFile* graph)
{
    UpdateFrame frame;
    frame.graph = graph;
    if (graph) {
        frame.sceneTime = graph->sceneTime();
        frame.simulationStep = graph->simulationStep();
        frame.sizeToParentQueue = graph->sizedToParentList();
    }
    return frame;
}

DrawContext::DrawContext(const DrawContext& other)
    : owner(other.owner), artist(other.artist), flags(other.flags), offsetX(other.offsetX), offsetY(other.offsetY),
      m_current(other.m_current)
{
    if (artist) {
        m_saved = artist->getImageState();
        m_restore = true;
    }
}

DrawContext::~DrawContext()
{
    if (artist && m_restore)
        artist->setImageState(m_saved);
}

bool DrawContext::setClipRect(const IRect& rect)
{
    return artist ? artist->setClipRect(rect) : false;
}

void DrawContext::pushImageState(const ArtistImageState& state)
{
    if (!artist)
        return;
    // Later pushes must not overwrite the state saved first.
    if (!m_restore) {
        m_saved = artist->getImageState();
        m_restore = true;
    }
    m_current = state;
    artist->setImageState(state);
}

} // namespace TW
