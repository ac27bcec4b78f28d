#pragma once
// Makes the node factory build the screen components of this library (the
// component base, windows, scrolling forms, scroll bars, list boxes and the
// data grid) for as long as the object lives;
// what was installed before comes back when it ends. The program holds one from
// start-up.
#include "foundation/ScopedInstall.h"
#include "scenegraph/NodeClassDescription.h"

namespace TW {

class ScreenComponentFactories {
public:
    ScreenComponentFactories();

private:
    ScopedInstall<NodeFactory> m_component;
    ScopedInstall<NodeFactory> m_window;
    ScopedInstall<NodeFactory> m_scrollingForm;
    ScopedInstall<NodeFactory> m_scrollbar;
    ScopedInstall<NodeFactory> m_behaviour;
    ScopedInstall<NodeFactory> m_button;
    ScopedInstall<NodeFactory> m_dialog;
    ScopedInstall<NodeFactory> m_radioGroup;
    ScopedInstall<NodeFactory> m_textCursor;
    ScopedInstall<NodeFactory> m_pushButton;
    ScopedInstall<NodeFactory> m_frameDrawn;
    ScopedInstall<NodeFactory> m_singleLineEdit;
    ScopedInstall<NodeFactory> m_multiLineEdit;
    ScopedInstall<NodeFactory> m_listBox;
    ScopedInstall<NodeFactory> m_dataGrid;
};

} // namespace TW
