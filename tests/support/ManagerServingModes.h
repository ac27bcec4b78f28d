#pragma once
// The serving modes a connection manager is made in (a thread per connection, a pool,
// completion-style), for tests that run a case in each; the mode set for the scope of a
// ServingModeOfManager, the default again afterwards.
#include "net/NetApp.h"

namespace TWTest {

struct ManagerServingMode {
    const char* name;
    int maxThreads;
    bool overlapped;
};

inline constexpr ManagerServingMode kManagerServingModes[] = {
    {"a thread per connection", -1, false},
    {"pooled", 4, false},
    {"completion-style", 4, true},
};

class ServingModeOfManager {
public:
    explicit ServingModeOfManager(const ManagerServingMode& mode)
    {
        TW::NetApp::setMaxThreads(mode.maxThreads);
        TW::NetApp::setUseOverlappedIO(mode.overlapped);
    }
    ~ServingModeOfManager()
    {
        TW::NetApp::setUseOverlappedIO(false);
        TW::NetApp::setMaxThreads(-1);
    }
    ServingModeOfManager(const ServingModeOfManager&) = delete;
    ServingModeOfManager& operator=(const ServingModeOfManager&) = delete;
};

} // namespace TWTest
