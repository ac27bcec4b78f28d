/*
 * Receives are served from the front of a queue of chunks, so a test decides where the byte stream
 * breaks, while sends gather in one flat vector. Receiving, peeking and filling a buffer share one
 * routine that copies and, unless peeking, consumes. Failures, disconnects and lock calls just
 * move public counters: nothing is really locked, and the script can still be read after a
 * disconnect.
 */
#pragma once
// A request connection over bytes in memory: what it receives comes from a script of
// chunks (one receive never crosses a chunk), what is sent is kept. Running out of
// script is a time-out, as on a silent peer.
#include "foundation/IException.h"
#include "wire/IRequestConnection.h"
#include "wire/NetError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace TWTest {

class ScriptedConnection : public TW::IRequestConnection {
public:
    // An empty chunk makes one recvData return 0 and is then dropped; readFully passes over it.
    void addChunk(std::vector<std::uint8_t> chunk) { m_chunks.push_back(std::move(chunk)); }

    void sendData(const void* bytes, std::size_t length) override
    {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        sent.insert(sent.end(), p, p + length);
    }
    // Joins chunks as needed: 6 bytes from chunks of 3 and 5 take 3, then 3, and leave 2 for the
    // next call. If the script runs out midway, the bytes already taken stay consumed.
    void readFully(void* buffer, std::size_t length) override
    {
        auto* p = static_cast<std::uint8_t*>(buffer);
        std::size_t got = 0;
        while (got < length) {
            if (m_chunks.empty())
                failTimedOut();
            // The cap keeps the length within an int before the cast; the loop fetches the rest.
            got += static_cast<std::size_t>(
                take(p + got, static_cast<int>(std::min<std::size_t>(length - got, 1 << 30)), false));
        }
    }
    int recvData(void* buffer, int length) override { return take(buffer, length, false); }
    int peekData(void* buffer, int length) override { return take(buffer, length, true); }
    // Answers at once, whatever times are given.
    bool waitForData(long, long) override { return !m_chunks.empty(); }
    int timeout() const override { return -1; }
    void disconnect() override { ++disconnects; }
    const TW::Endpoint& remoteEndpoint() const override { return m_remote; }
    void reportFailure() override { ++failures; }
    [[noreturn]] void failTimedOut() override
    {
        reportFailure();
        disconnect();
        throw TW::IException(TW::NetError::TimedOut, "Connection: errno (10060): Connection timed out");
    }
    void lock() override { ++lockDepth; }
    void unlock() override { --lockDepth; }

    std::vector<std::uint8_t> sent;
    int disconnects = 0;
    int failures = 0;
    int lockDepth = 0;

private:
    int take(void* buffer, int length, bool peek)
    {
        if (m_chunks.empty() || length <= 0)
            return 0;
        std::vector<std::uint8_t>& chunk = m_chunks.front();
        // Asking 10 of a 4-byte chunk gives 4.
        const int n = static_cast<int>(std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(length)));
        std::memcpy(buffer, chunk.data(), static_cast<std::size_t>(n));
        if (!peek) {
            // A spent chunk leaves at once, since an empty queue is what tells the other methods
            // that the script is over.
            chunk.erase(chunk.begin(), chunk.begin() + n);
            if (chunk.empty())
                m_chunks.pop_front();
        }
        return n;
    }

    std::deque<std::vector<std::uint8_t>> m_chunks;
    TW::Endpoint m_remote{"scripted", 1};
};

} // namespace TWTest
