#pragma once
// What the edit tests share: the edit's notifications counted by name, and the
// clipboard of SDL's dummy display behind a window of its own.
#include "foundation/MNotificationSender.h"
#include "platform/Desktop.h"
#include "platform/DesktopWindow.h"
#include "runtime/PlatformUtilities.h"

#include <map>
#include <string>

namespace EditTest {

// Counts the edit's notifications by name.
struct Heard {
    std::map<std::string, int> counts;
    TW::NotifyViaFunction listener{&Heard::record};
    static inline Heard* current = nullptr;
    static void record(const TW::Notification& n) { ++current->counts[n.name.text()]; }
};

// The clipboard of SDL's dummy display (kept in the process), behind a window
// of its own as the program's main window.
class DummyClipboard {
public:
    DummyClipboard() : m_video(TW::Platform::startVideo()), m_window("Clipboard", 64, 32) {}
    ~DummyClipboard() { TW::setMainWindowHandle(nullptr); }
    bool ready() const { return m_video && m_window.native(); }
    // Again after each runtime: its end takes the main window away.
    void attach() { TW::setMainWindowHandle(m_window.native()); }
    // Code page 1252 as the runtime's pair speaks it; "" when there is none.
    static std::string text()
    {
        TW::TWString out;
        return TW::getClipboardText(out) ? out.std() : std::string();
    }

private:
    bool m_video;
    TW::Platform::DesktopWindow m_window;
};

} // namespace EditTest
