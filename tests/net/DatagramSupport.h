#pragma once
// A "udp" listener of the test process's own connection manager, with a probe servant:
// datagrams reach it from any loopback address the test names (127.0.0.2 speaks for a
// computer other than 127.0.0.3), and settled() waits until every datagram sent so far
// has been handled: the probe's own datagram comes after them on the one "udp" worker.
// The same manager serves requests over TCP from those addresses too (askFrom).
#include "ServingSupport.h"
#include "net/ConnectionManager.h"
#include "net/Interface.h"
#include "wire/Request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TWTest {

class DatagramProbe : public TW::Interface {
public:
    static constexpr const char* Name = "DatagramProbe";
    DatagramProbe() : Interface(Name) {}
    bool handleRequest(TW::Request*) override
    {
        ++m_heard;
        return true;
    }
    int heard() const { return m_heard.load(); }

private:
    std::atomic<int> m_heard{0};
};

class ServedDatagrams {
public:
    ServedDatagrams() : m_manager(std::make_unique<TW::ConnectionManager>())
    {
        TW::ISocket udp;
        m_manager->addDatagramListener(udp, m_port, "udp", nullptr);
        TW::ConnectionManager::registerInterface(m_probe);
    }
    ~ServedDatagrams()
    {
        for (const auto& [address, fd] : m_senders)
            ::close(fd);
        TW::ConnectionManager::clearInterfaces();
        m_manager.reset();
    }
    ServedDatagrams(const ServedDatagrams&) = delete;
    ServedDatagrams& operator=(const ServedDatagrams&) = delete;

    std::uint16_t port() const { return m_port; }

    // One datagram from a socket bound to the loopback address.
    bool sendFrom(const std::string& address, const std::vector<std::uint8_t>& bytes)
    {
        int& fd = m_senders[address];
        if (fd == 0) {
            fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
                return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One request over a connection from the loopback address to the manager's TCP
    // listener (made on first use), reply expected: true once its answer came, that is
    // once its servant has handled it. The answer, read from its first value, into reply.
    bool askFrom(const std::string& address, TW::Request& request, TW::Request* reply = nullptr)
    {
        if (m_streamPort == 0)
            m_streamPort = m_manager->addListenerOnPort(0, TW::TWString(), false, nullptr, true);
        StreamEnd end(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_streamPort);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (end.fd() < 0 || ::bind(end.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(end.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return false;
        end.sendRequest(request, true);
        std::optional<TW::Request> answer = end.readMessage(60000);
        if (answer && reply) {
            *reply = std::move(*answer);
            reply->seekToBody();
        }
        return answer.has_value();
    }
    // A request's bytes as its sender puts them in one datagram.
    static std::vector<std::uint8_t> bytesOf(TW::Request& request)
    {
        request.finalize(false);
        return request.buffer();
    }
    // True once every datagram sent before has been handled.
    bool settled()
    {
        TW::Request probe(DatagramProbe::Name, "probe");
        const int expected = ++m_probes;
        return sendFrom("127.0.0.1", bytesOf(probe)) && eventually([&] { return m_probe->heard() >= expected; }, 30);
    }

private:
    std::unique_ptr<TW::ConnectionManager> m_manager;
    std::uint16_t m_port = 0;
    std::uint16_t m_streamPort = 0;
    TW::CountedPointer<DatagramProbe> m_probe = TW::makeCounted<DatagramProbe>();
    int m_probes = 0;
    std::map<std::string, int> m_senders;
};

} // namespace TWTest
