#pragma once
// The input-method handler over the platform's input method: the main window's
// composition events (InputMethodPayload) drive the focused edit's composition,
// and the input method's windows follow the caret. A composition open in one
// edit is abandoned when another edit gets one. A read-only edit takes none; the
// committed text keeps within the edit's length limit, as typing does. The
// program installs one (setImeHandler) for its whole run. Main thread only.
#include "ui/IEditControl.h"

#include <cstdint>

namespace TW {

class PlatformImeHandler : public IImeHandler {
public:
    // 1 when the event was the edit's composition, 0 when it is not taken.
    std::int32_t handle(MImeScreenComponent& edit, IEvent* event) override;

private:
    // The composition opens in the edit; one open elsewhere is abandoned. A
    // selection gives way to what is composed (removeSelection).
    void open(IEditControl& edit);
    static void removeSelection(IEditControl& edit);
    void commit(IEditControl& edit, const TWWString& text);
    // The composition's text leaves the edit and the composition ends.
    static void abandon(IEditControl& edit);
    static void placeInputWindow(IEditControl& edit);

    // The node handle of the edit that composes (0: none).
    std::uint32_t m_composing = 0;
};

} // namespace TW
