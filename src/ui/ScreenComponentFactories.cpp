#include "ui/ScreenComponentFactories.h"

#include "ui/UIScrollbar.h"
#include "ui/UIScrollingForm.h"
#include "ui/UIWindow.h"

namespace TW {

ScreenComponentFactories::ScreenComponentFactories()
    : m_component(nodeFactorySlot(NodeClass::UIScreenComponent), &makeScreenComponent),
      m_window(nodeFactorySlot(NodeClass::UIWindow), &makeWindow),
      m_scrollingForm(nodeFactorySlot(NodeClass::UIScrollingForm), &makeScrollingForm),
      m_scrollbar(nodeFactorySlot(NodeClass::UIScrollbar), &makeScrollbar)
{
}

} // namespace TW
