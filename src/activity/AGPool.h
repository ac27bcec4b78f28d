#pragma once
// Storage for the objects a graph is made of (nodes, definitions, decision rules, their
// criteria and results, actions). Objects of one size lie side by side in slabs carved
// from large blocks, advised to the system as huge pages: a walk over a graph of
// thousands of nodes then streams through a few pages instead of hopping across the
// heap, where every node costs cache and page-table misses once the graph outgrows the
// caches. The arrays of
// node lists come from the same blocks by powers of two: a list of thousands of nodes is
// built again on every cache refresh, and fresh pages from the system cost a page fault
// each. Freed storage is kept for the next request of its size. Larger requests, and
// builds with the address sanitizer (which must see every block), use the ordinary heap.
#include <cstddef>

namespace TW {

class AGPool {
public:
    static void* allocate(std::size_t size);
    static void release(void* storage, std::size_t size) noexcept;

    // The largest size served from the slabs of one size.
    static constexpr std::size_t kMaxPooled = 512;
    // The largest size served by powers of two.
    static constexpr std::size_t kMaxBlock = std::size_t(256) << 10;

    struct Stats {
        std::size_t blocks = 0; // large blocks taken from the system
        std::size_t live = 0; // objects handed out and not released
        std::size_t free = 0; // released objects kept for reuse
    };
    static Stats stats();
    // False in builds with the address sanitizer: everything comes from the heap there.
    static bool enabled();
};

// For containers of graph objects (node lists and their indexes).
template <class T>
struct AGPoolAllocator {
    using value_type = T;

    AGPoolAllocator() = default;
    template <class U>
    AGPoolAllocator(const AGPoolAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(AGPool::allocate(count * sizeof(T))); }
    void deallocate(T* storage, std::size_t count) noexcept { AGPool::release(storage, count * sizeof(T)); }
    friend bool operator==(const AGPoolAllocator&, const AGPoolAllocator&) { return true; }
};

} // namespace TW

// Inside a class body: its objects, and those of every class derived from it, come
// from the pool. The size passed to delete is the object's own (virtual destructors).
#define TW_AG_POOLED                                                                                                   \
    static void* operator new(std::size_t size)                                                                        \
    {                                                                                                                  \
        return ::TW::AGPool::allocate(size);                                                                           \
    }                                                                                                                  \
    static void operator delete(void* storage, std::size_t size) noexcept                                              \
    {                                                                                                                  \
        ::TW::AGPool::release(storage, size);                                                                          \
    }
