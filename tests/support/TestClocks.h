#pragma once
// The application clock and the wall clock of the inactivity timer, driven by
// the test; both given back at the end.
#include "foundation/AppClock.h"
#include "foundation/ScopedInstall.h"
#include "scenegraph/InactivityTimer.h"

#include <cstdint>
#include <functional>

namespace SceneTest {
using namespace TW;

// The application clock and the wall clock of the inactivity timer, driven by
// the test; both restored at the end.
class DrivenClocks {
public:
    DrivenClocks()
    {
        InactivityTimer::instance().setIgnoreIdle(false);
        InactivityTimer::instance().restart();
    }
    ~DrivenClocks()
    {
        InactivityTimer::instance().setIgnoreIdle(false);
        InactivityTimer::instance().restart();
    }
    DrivenClocks(const DrivenClocks&) = delete;
    DrivenClocks& operator=(const DrivenClocks&) = delete;

    std::uint32_t appMs = 100000;
    std::int64_t wallSeconds = 1700000000;

private:
    ScopedInstall<std::function<std::uint32_t()>> m_appClock{&setAppClockSource, [this] { return appMs; }};
    ScopedInstall<InactivityTimer::Clock> m_wallClock{&InactivityTimer::setClock, [this] { return wallSeconds; }};
};

} // namespace SceneTest
