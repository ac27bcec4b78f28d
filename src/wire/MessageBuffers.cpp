#include "wire/MessageBuffers.h"

#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <malloc.h>

namespace TW {

namespace {

struct Spare {
    std::vector<std::uint8_t> buffer;
    // Given back since the last dropIdle.
    bool recent = true;
};

struct Spares {
    std::mutex lock;
    // Oldest given back first.
    std::vector<Spare> kept;
    std::size_t keptBytes = 0;
    std::size_t bound = MessageBuffers::DefaultSpareBytes;
};

// Threads that serve may still give buffers back while the process ends.
Spares& spares()
{
    static NeverDestroyed<Spares> s;
    return *s;
}

// Under the lock: the oldest spares go (into gone, freed by the caller outside the lock)
// until the rest fit the bound.
void trimLocked(Spares& s, std::vector<std::vector<std::uint8_t>>& gone)
{
    while (!s.kept.empty() && (s.keptBytes > s.bound || s.kept.size() > MessageBuffers::MaxSpares)) {
        s.keptBytes -= s.kept.front().buffer.capacity();
        gone.push_back(std::move(s.kept.front().buffer));
        s.kept.erase(s.kept.begin());
    }
}

} // namespace

std::vector<std::uint8_t> MessageBuffers::take(std::size_t capacity)
{
    std::vector<std::uint8_t> taken;
    if (capacity < MinimumCapacity)
        return taken;
    Spares& s = spares();
    const std::lock_guard guard(s.lock);
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
        const std::size_t room = it->buffer.capacity();
        if (room >= capacity && (best == s.kept.end() || room < best->buffer.capacity()))
            best = it;
    }
    if (best != s.kept.end()) {
        s.keptBytes -= best->buffer.capacity();
        taken.swap(best->buffer);
        s.kept.erase(best);
    }
    return taken;
}

void MessageBuffers::giveBack(std::vector<std::uint8_t>& buffer)
{
    std::vector<std::uint8_t> given;
    given.swap(buffer);
    const std::size_t room = given.capacity();
    if (room < MinimumCapacity)
        return;
    std::vector<std::vector<std::uint8_t>> gone;
    Spares& s = spares();
    {
        const std::lock_guard guard(s.lock);
        if (room > s.bound)
            return;
        given.clear();
        s.kept.push_back(Spare{std::move(given), true});
        s.keptBytes += room;
        trimLocked(s, gone);
    }
    // Freed here, not under the lock: returning tens of megabytes to the system takes a while.
}

void MessageBuffers::dropIdle()
{
    std::vector<std::vector<std::uint8_t>> gone;
    Spares& s = spares();
    const std::lock_guard guard(s.lock);
    for (auto it = s.kept.begin(); it != s.kept.end();) {
        if (it->recent) {
            it->recent = false;
            ++it;
            continue;
        }
        s.keptBytes -= it->buffer.capacity();
        gone.push_back(std::move(it->buffer));
        it = s.kept.erase(it);
    }
    // gone is freed after the lock is let go (declared before the guard).
}

void MessageBuffers::setSpareBytes(std::size_t bytes)
{
    std::vector<std::vector<std::uint8_t>> gone;
    Spares& s = spares();
    const std::lock_guard guard(s.lock);
    s.bound = bytes;
    trimLocked(s, gone);
}

std::size_t MessageBuffers::spareBytes()
{
    Spares& s = spares();
    const std::lock_guard guard(s.lock);
    return s.bound;
}

std::size_t MessageBuffers::keptBytes()
{
    Spares& s = spares();
    const std::lock_guard guard(s.lock);
    return s.keptBytes;
}

void MessageBuffers::keepLargeBlocksOffTheHeaps()
{
    static std::once_flag once;
    // A fixed threshold also keeps glibc from moving it (and its trim threshold) later.
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(MinimumCapacity)); });
}

} // namespace TW
