/*
 * Serves sized allocations from 2 MiB mapped blocks behind one process-wide mutex, and passes size
 * zero, sizes above 256 KiB and sanitizer builds to the ordinary heap. A request up to 512 bytes
 * first pops its size class's free list, then advances through that class's slab, then carves a
 * new slab from the current block. Larger requests pop a power-of-two list or carve directly.
 * Release pushes storage onto the list its size selects, so allocate and release must agree on the
 * size; blocks are never unmapped.
 */
#include "activity/AGPool.h"

#include "platform/NeverDestroyed.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace TW {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolEnabled = false;
#else
constexpr bool kPoolEnabled = true;
#endif
#else
constexpr bool kPoolEnabled = true;
#endif

constexpr std::size_t kGrain = 16;
constexpr std::size_t kSizeClasses = AGPool::kMaxPooled / kGrain;
constexpr std::size_t kMaxPooled = AGPool::kMaxPooled;
// Powers of two above the slab sizes, up to kMaxBlock.
constexpr std::size_t kFirstPower = 10;
constexpr std::size_t kPowerClasses = 9;
static_assert((std::size_t(1) << (kFirstPower + kPowerClasses - 1)) == AGPool::kMaxBlock);
// One huge page; each size takes slabs of it in turn.
constexpr std::size_t kBlockSize = std::size_t(2) << 20;
constexpr std::size_t kSlabSize = std::size_t(64) << 10;

// The link is written over the released storage itself, so a free list needs no memory of its own;
// the smallest object, 16 bytes, has room for it.
struct FreeObject {
    FreeObject* next;
};

struct SizeClass {
    FreeObject* free = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};

struct PoolState {
    std::mutex lock;
    std::array<SizeClass, kSizeClasses> classes;
    std::array<FreeObject*, kPowerClasses> powers{};
    char* blockNext = nullptr;
    char* blockEnd = nullptr;
    AGPool::Stats stats;
};

// Built on first use, so a static object that allocates before main finds it ready.
PoolState& poolState()
{
    static NeverDestroyed<PoolState> state;
    return *state;
}

char* takeBlock(PoolState& state)
{
    // Twice the size, trimmed to an aligned block, so the block can be one huge page.
    void* raw = mmap(nullptr, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to the next 2 MiB boundary. A mapping at 5 MiB gives a block at 6 MiB, and 1 MiB
    // is unmapped on each side; one already aligned loses only its upper 2 MiB.
    const std::uintptr_t aligned = (start + kBlockSize - 1) & ~(kBlockSize - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t tail = start + 2 * kBlockSize - (aligned + kBlockSize);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + kBlockSize), tail);
    // Only advice: without huge pages the block still keeps a graph together.
    madvise(reinterpret_cast<void*>(aligned), kBlockSize, MADV_HUGEPAGE);
    ++state.stats.blocks;
    return reinterpret_cast<char*>(aligned);
}

// Sizes 1 to 16 give class 0, 17 gives 1 and 512 gives 31, the last. Size zero would wrap around,
// which pooled() rules out beforehand.
std::size_t classOf(std::size_t size)
{
    return (size + kGrain - 1) / kGrain - 1;
}

bool pooled(std::size_t size)
{
    return kPoolEnabled && size > 0 && size <= AGPool::kMaxBlock;
}

// For sizes above kMaxPooled.
std::size_t powerOf(std::size_t size)
{
    // 513 to 1024 bytes give index 0, 1025 gives 1, and 256 KiB gives 8.
    std::size_t power = kFirstPower;
    while ((std::size_t(1) << power) < size)
        ++power;
    return power - kFirstPower;
}

// Under the lock: bytes from the current block, a new one when they do not fit.
char* carve(PoolState& state, std::size_t bytes)
{
    if (state.blockNext == nullptr || state.blockEnd - state.blockNext < static_cast<std::ptrdiff_t>(bytes)) {
        // What remains of the old block is given up. Every carved size is a multiple of 1 KiB, so
        // each piece starts well aligned.
        state.blockNext = takeBlock(state);
        state.blockEnd = state.blockNext + kBlockSize;
    }
    char* storage = state.blockNext;
    state.blockNext += bytes;
    return storage;
}

} // namespace

void* AGPool::allocate(std::size_t size)
{
    if (!pooled(size))
        return ::operator new(size);
    PoolState& state = poolState();
    std::lock_guard hold(state.lock);
    if (size > kMaxPooled) {
        FreeObject*& free = state.powers[powerOf(size)];
        ++state.stats.live;
        if (FreeObject* block = free) {
            free = block->next;
            --state.stats.free;
            return block;
        }
        return carve(state, std::size_t(1) << (powerOf(size) + kFirstPower));
    }
    const std::size_t objectSize = (classOf(size) + 1) * kGrain;
    SizeClass& sizeClass = state.classes[classOf(size)];
    if (FreeObject* object = sizeClass.free) {
        sizeClass.free = object->next;
        --state.stats.free;
        ++state.stats.live;
        return object;
    }
    // A slab's tail too short for one object stays unused: 48-byte objects fit 1365 times into 64
    // KiB and leave 16 bytes.
    if (sizeClass.next == nullptr || sizeClass.end - sizeClass.next < static_cast<std::ptrdiff_t>(objectSize)) {
        sizeClass.next = carve(state, kSlabSize);
        sizeClass.end = sizeClass.next + kSlabSize;
    }
    void* object = sizeClass.next;
    sizeClass.next += objectSize;
    ++state.stats.live;
    return object;
}

void AGPool::release(void* storage, std::size_t size) noexcept
{
    if (storage == nullptr)
        return;
    if (!pooled(size)) {
        ::operator delete(storage);
        return;
    }
    PoolState& state = poolState();
    std::lock_guard hold(state.lock);
    auto* object = static_cast<FreeObject*>(storage);
    // The same split and rounding as in allocate, so the storage returns to a list whose entries
    // all have its rounded size.
    FreeObject*& free = size > kMaxPooled ? state.powers[powerOf(size)] : state.classes[classOf(size)].free;
    object->next = free;
    free = object;
    --state.stats.live;
    ++state.stats.free;
}

bool AGPool::enabled()
{
    return kPoolEnabled;
}

AGPool::Stats AGPool::stats()
{
    PoolState& state = poolState();
    std::lock_guard hold(state.lock);
    return state.stats;
}

} // namespace TW
