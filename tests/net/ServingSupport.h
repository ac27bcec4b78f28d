#pragma once
// What the serving tests share: a server-side connection over one end of a socket
// pair whose other end the test writes requests to and reads replies from, a servant
// that records its calls and answers, throws or throttles as told, and one that holds
// its requests until the test lets them go.
#include "net/Connection.h"
#include "net/Interface.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TWTest {

// Polls a condition another thread brings about until it holds, at most the seconds.
template <class Predicate>
bool eventually(Predicate holds, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The test's end of a stream to a served connection: it writes requests and reads
// replies.
class StreamEnd {
public:
    explicit StreamEnd(int fd = -1) : m_fd(fd) { }
    StreamEnd(const StreamEnd&) = delete;
    StreamEnd& operator=(const StreamEnd&) = delete;
    virtual ~StreamEnd() { closePeer(); }

    // Throws once the other side is gone.
    void sendBytes(const void* bytes, std::size_t size)
    {
        if (!trySendBytes(bytes, size))
            throw std::runtime_error("send failed");
    }
    // False once the other side is gone.
    bool trySendBytes(const void* bytes, std::size_t size)
    {
        const auto* p = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // The request finalised with its reply flag, written to the connection.
    void sendRequest(TW::Request& request, bool replyExpected)
    {
        request.finalize(replyExpected);
        sendBytes(request.data(), request.size());
    }
    // Whether bytes (or the end) wait within the milliseconds.
    bool readable(int milliseconds)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) == 1;
    }
    // One whole message, or nothing when the connection ends or nothing comes within the
    // time (by default a minute: the wait of a machine ten times slower than a quiet one).
    std::optional<TW::Request> readMessage(int milliseconds = 60000)
    {
        std::vector<std::uint8_t> bytes(TW::Request::HeaderSize);
        if (!readExactly(bytes.data(), bytes.size(), milliseconds))
            return std::nullopt;
        std::uint32_t total = 0;
        std::memcpy(&total, bytes.data() + 4, 4);
        if (bytes[2] == 0)
            total = __builtin_bswap32(total);
        if (total < TW::Request::HeaderSize || total > (1u << 20))
            return std::nullopt;
        bytes.resize(total);
        if (!readExactly(bytes.data() + TW::Request::HeaderSize, total - TW::Request::HeaderSize, milliseconds))
            return std::nullopt;
        TW::Request reply;
        reply.setFromBuffer(std::move(bytes));
        return reply;
    }
    // True when the other side closed: the end is read within the time (a minute by default).
    bool closedByServer(int milliseconds = 60000)
    {
        char byte;
        return readable(milliseconds) && ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    void closePeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int fd() const { return m_fd; }

protected:
    void setFd(int fd) { m_fd = fd; }

private:
    bool readExactly(std::uint8_t* out, std::size_t size, int milliseconds)
    {
        while (size > 0) {
            if (!readable(milliseconds))
                return false;
            const ssize_t n = ::recv(m_fd, out, size, 0);
            if (n <= 0)
                return false;
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    int m_fd = -1;
};

// The test's end of a socket pair, and the served connection on the other end.
class SocketPairPeer : public StreamEnd {
public:
    explicit SocketPairPeer(const TW::Endpoint& remote = TW::Endpoint("127.0.0.1", 4000))
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        setFd(fds[0]);
        // Endpoints given, so none is read from a socket that has no address.
        connection =
            TW::makeCounted<TW::Connection>(TW::ISocket(fds[1]), true, remote, TW::Endpoint("127.0.0.1", 5000));
    }

    TW::ConnectionPtr connection;
};

// Commands: "ok" answers string "done"; "throwI" throws IException 77 "bad";
// "throwX" throws a std::runtime_error; "throttle" reads a long and throttles that
// many seconds (answering "done"); "blacklist" sets the blacklist flag; "note" (for
// one-way tests) records the thread it ran on. Anything else is unknown.
class RecordingServant : public TW::Interface {
public:
    explicit RecordingServant(const TW::TWString& name = "Rec") : Interface(name) {}

    bool dispatch(TW::Request* request, TW::ThrottleRecord* throttle) override
    {
        if (request->commandName() == "throttle") {
            std::int32_t seconds = 0;
            *request >> seconds;
            throttle->seconds = seconds;
        } else if (request->commandName() == "blacklist") {
            throttle->blacklist = true;
        }
        return handleRequest(request);
    }
    bool handleRequest(TW::Request* request) override
    {
        const TW::TWString command = request->commandName();
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(command);
            m_threads.push_back(std::this_thread::get_id());
        }
        ++m_callCount;
        if (command == "throwI")
            throw TW::IException(77, "bad");
        if (command == "throwX")
            throw std::runtime_error("not an IException");
        if (command == "ok" || command == "throttle" || command == "blacklist" || command == "note") {
            request->resetBuffer();
            *request << std::string("done");
            return true;
        }
        return false;
    }
    std::vector<TW::TWString> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    int callCount() const { return m_callCount.load(); }

private:
    std::mutex m_mutex;
    std::vector<TW::TWString> m_calls;
    std::vector<std::thread::id> m_threads;
    std::atomic<int> m_callCount{0};
};

// "Gate"/"hold" STRING: answers the string once the test opens the gate (a minute at
// most), its request holding its room of the budget until then.
class GateServant : public TW::Interface {
public:
    GateServant() : Interface("Gate") { }
    bool handleRequest(TW::Request* request) override
    {
        if (request->commandName() != "hold")
            return false;
        std::string text;
        *request >> text;
        {
            std::unique_lock lock(m_lock);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_open; });
            --m_waiting;
        }
        request->resetBuffer();
        *request << text;
        return true;
    }
    int waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

// Opens the gate however the test ends, so that no serving thread waits on.
struct OpenedAtTheEnd {
    TW::CountedPointer<GateServant> gate;
    ~OpenedAtTheEnd() { gate->open(); }
};

} // namespace TWTest
