/*
 * Fills the node factory slots of fifteen node classes with the make functions of this library's
 * components and behaviours. All the work happens in the constructor's initialiser list, where
 * each ScopedInstall member takes one slot and one function. The object has no other methods, so
 * its lifetime alone decides how long the functions stay in place.
 */
#include "ui/ScreenComponentFactories.h"

#include "ui/IDataGridNode.h"
#include "ui/UIComponents.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UIListBox.h"
#include "ui/UIScrollbar.h"
#include "ui/UIScrollingForm.h"
#include "ui/UISingleLineEdit.h"
#include "ui/UIWindow.h"

namespace TW {

// All make functions share one type, so the compiler does not notice a function paired with
// another class's slot. A new component needs a member in the header and its pair here.
ScreenComponentFactories::ScreenComponentFactories()
    : m_component(nodeFactorySlot(NodeClass::UIScreenComponent), &makeScreenComponent),
      m_window(nodeFactorySlot(NodeClass::UIWindow), &makeWindow),
      m_scrollingForm(nodeFactorySlot(NodeClass::UIScrollingForm), &makeScrollingForm),
      m_scrollbar(nodeFactorySlot(NodeClass::UIScrollbar), &makeScrollbar),
      m_behaviour(nodeFactorySlot(NodeClass::ABehaviorScreenComponent), &makeBehaviorScreenComponent),
      m_button(nodeFactorySlot(NodeClass::UIButtonBehavior_FSM), &makeButtonBehavior),
      m_dialog(nodeFactorySlot(NodeClass::UIDialogBehavior), &makeDialogBehavior),
      m_radioGroup(nodeFactorySlot(NodeClass::UIRadioButtonBehavior), &makeRadioButtonBehavior),
      m_textCursor(nodeFactorySlot(NodeClass::UITextCursor), &makeTextCursor),
      m_pushButton(nodeFactorySlot(NodeClass::UIButton), &makeButton),
      m_frameDrawn(nodeFactorySlot(NodeClass::UIFrameDrawn), &makeFrameDrawn),
      m_singleLineEdit(nodeFactorySlot(NodeClass::UISingleLineEdit), &makeSingleLineEdit),
      m_multiLineEdit(nodeFactorySlot(NodeClass::UIMultiLineEdit), &makeMultiLineEdit),
      m_listBox(nodeFactorySlot(NodeClass::UIListBox), &makeListBox),
      m_dataGrid(nodeFactorySlot(NodeClass::IDataGridNode), &makeDataGridNode)
{
}

} // namespace TW
