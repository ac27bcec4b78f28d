// Replaces the global operator new of the net test program so that tests can see
// how large the allocations of a read were. Kept alone in its file: nothing here
// allocates, so the compiler never pairs these with inlined container code.
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
} // namespace

namespace TWTest {

void startAllocationTracking()
{
    g_largest = 0;
    g_tracking = true;
}

std::size_t stopAllocationTracking()
{
    g_tracking = false;
    return g_largest.load();
}

} // namespace TWTest

void* operator new(std::size_t n)
{
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        while (n > seen && !g_largest.compare_exchange_weak(seen, n))
            ;
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
