#include "visuals/VisualNodeFactories.h"

#include "visuals/AShapeNode.h"
#include "visuals/ICanvasNode.h"
#include "visuals/IJointNode.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/IPaletteNode.h"
#include "visuals/IVisualImage.h"
#include "visuals/IVisualText.h"

namespace TW {

VisualNodeFactories::VisualNodeFactories()
    : m_joint(nodeFactorySlot(NodeClass::IJointNode), &makeJointNode),
      m_visualRect(nodeFactorySlot(NodeClass::AVisualRect), &makeVisualRect),
      m_shape(nodeFactorySlot(NodeClass::AShapeNode), &makeShapeNode),
      m_text(nodeFactorySlot(NodeClass::IVisualText), &makeVisualText),
      m_image(nodeFactorySlot(NodeClass::IVisualImage), &makeVisualImage),
      m_palette(nodeFactorySlot(NodeClass::IPaletteNode), &makePaletteNode),
      m_canvas(nodeFactorySlot(NodeClass::ICanvasNode), &makeCanvasNode),
      m_layoutFrame(nodeFactorySlot(NodeClass::ILayoutFrame), &makeLayoutFrame)
{
}

} // namespace TW
