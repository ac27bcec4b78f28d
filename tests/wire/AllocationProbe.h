#pragma once
// Watches the largest single allocation made through operator new while a probe
// lives (the replacement operators are in AllocationProbe.cpp).
#include <cstddef>

namespace TWTest {

void startAllocationTracking();
// Stops tracking and returns the largest size seen.
std::size_t stopAllocationTracking();

class AllocationProbe {
public:
    AllocationProbe() { startAllocationTracking(); }
    ~AllocationProbe() { stopAllocationTracking(); }
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    std::size_t largest() { return m_largest = stopAllocationTracking(), startAllocationTracking(), m_largest; }

private:
    std::size_t m_largest = 0;
};

} // namespace TWTest
