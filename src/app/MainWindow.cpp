#include "app/MainWindow.h"

#include "platform/Desktop.h"

namespace TW {

IWindowSimpleWin32::IWindowSimpleWin32(int width, int height) : m_window("Tarnwick", width, height) {}

IWindowSimpleWin32::~IWindowSimpleWin32()
{
    if (m_callback)
        m_callback->onDestroy();
}

void IWindowSimpleWin32::getClientSize(std::int32_t& width, std::int32_t& height) const
{
    int w = 0, h = 0;
    m_window.clientSize(w, h);
    width = w;
    height = h;
}

void IWindowSimpleWin32::onMessage(int kind)
{
    using Message = Platform::DesktopMessage;
    switch (kind) {
    case Message::Close:
        if (m_callback)
            m_callback->onClose();
        break;
    case Message::Minimized:
        m_minimized = true;
        break;
    case Message::Restored:
        m_minimized = false;
        break;
    case Message::FocusGained:
    case Message::FocusLost:
        if (m_callback)
            m_callback->onActivate(kind == Message::FocusGained);
        break;
    default:
        break;
    }
}

} // namespace TW
