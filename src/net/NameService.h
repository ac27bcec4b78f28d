#pragma once
// The client of the name server (interface "NameServer"): which endpoints serve a
// service ("GetServerList") and where one server of it is ("LocateServer"). A name
// qualified as NAME@HOST[:PORT] is asked at that name server instead.
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "net/IClient.h"
#include "wire/Endpoint.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

namespace TW {

class Request;

class NameService : public IClient {
public:
    static constexpr std::uint16_t DefaultPort = 12500;

    NameService(const TWString& host, std::uint16_t port);

    const TWString& host() const { return m_host; }
    std::uint16_t port() const { return m_port; }

    int failedTries() const { return m_failedTries.load(); }
    // endpoints goes out as the servers already tried and comes back as the answer;
    // names, when given, receives the further names the same servers answer for.
    // True when the answer is not empty. A reply of another shape throws 3076.
    bool getServerList(const TWString& service, std::vector<Endpoint>& endpoints, std::set<TWString>* names = nullptr);
    // False for an empty host or port 0.
    bool locateServer(const TWString& service, TWString& host, std::uint16_t& port);

    // The readers of the two replies, positioned at the first value.
    static void readServerList(Request& reply, std::vector<Endpoint>& endpoints, std::set<TWString>* names);
    static void readLocation(Request& reply, TWString& host, std::uint16_t& port);

protected:
    // A shared connection to the name server; throws 3079 naming the server when there
    // is none, 3111 offline. With AllowNSShutdown the third failed try in a row while
    // online disables the network layer for the session.
    ConnectionPtr assertedConnection() override;

private:
    TWString m_host;
    std::uint16_t m_port;
    std::atomic<int> m_failedTries{0};
};

// NAME@HOST[:PORT]: false without '@'; port keeps its value when there is no colon part.
bool splitServiceAddress(const TWString& text, TWString& name, TWString& host, std::uint16_t& port);
// HOST[:PORT]; port keeps its value when there is no colon part (or it is no number).
void splitHostPort(const TWString& text, TWString& host, std::uint16_t& port);
void splitHostPort(const TWString& text, Endpoint& endpoint);

} // namespace TW
