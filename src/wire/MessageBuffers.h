#pragma once
// Spare byte buffers of large messages, kept for the next large message instead of
// being freed. A buffer of tens of megabytes taken fresh from the system costs a page
// fault for every page of it the first time it is written, many times what copying
// the message's bytes into it costs; a spare was written before. Process-wide and
// bounded: at most MaxSpares buffers, holding at most spareBytes() in all, are kept;
// buffers below MinimumCapacity are left to the allocator, which reuses those cheaply.
// Any thread may take or give back (a reply is built on one thread and may be freed on
// another, the socket monitor's, once its last byte went).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TW {

class MessageBuffers {
public:
    static constexpr std::size_t MinimumCapacity = std::size_t{1} << 20;
    static constexpr std::size_t MaxSpares = 8;
    static constexpr std::size_t DefaultSpareBytes = std::size_t{128} << 20;

    // An empty buffer with room for at least the bytes, from the smallest spare that has
    // it; none (no room at all) when no spare has, or the bytes are below MinimumCapacity.
    static std::vector<std::uint8_t> take(std::size_t capacity);
    // Keeps the buffer's room for a later take when it is large and fits in what the
    // spares may hold (dropping the spares given back longest ago to make room), and
    // frees it otherwise. The buffer is left empty, without room.
    static void giveBack(std::vector<std::uint8_t>& buffer);
    // Frees the spares that no take or give-back touched since the last call: called now
    // and then, so that the room of a burst of large messages goes back once it is over.
    static void dropIdle();
    // What the spares may hold in all (0: none are kept); spares past a new bound go.
    static void setSpareBytes(std::size_t bytes);
    static std::size_t spareBytes();
    // The room the spares hold now.
    static std::size_t keptBytes();
    // Makes the allocator take every block of MinimumCapacity or more from the system and
    // give it back when freed, for the whole process (once; a server calls it as it
    // starts). Left to itself, glibc raises that threshold as large blocks are freed (up
    // to 32 MiB), and from then on each thread's heap keeps the large messages it once
    // held: with a thread per connection, a heap's worth a thread. So large buffers are
    // either in use, among the spares, or back with the system.
    static void keepLargeBlocksOffTheHeaps();
};

} // namespace TW
