/*
 * Asks a name server which servers offer a service, or where one of them is. A lookup first checks
 * for a service written as name@host:port and then puts the question to that host through a
 * temporary NameService. Otherwise it sends a request and unpacks the answer with readServerList
 * or readLocation. assertedConnection provides a valid connection or throws, and repeated failures
 * there can disable the network layer for the session.
 */
#include "net/NameService.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/NetApp.h"
#include "net/ConnectionManager.h"
#include "net/ServerReach.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <charconv>
#include <memory>

namespace TW {

NameService::NameService(const TWString& host, std::uint16_t port)
    : IClient("NameServer"), m_host(host), m_port(port)
{
}

ConnectionPtr NameService::assertedConnection()
{
    // Gives up at once only when both tests fail: a layer that is not online may still try while a
    // network is available.
    if (!NetApp::isOnline() && !NetApp::networkAvailable())
        throw IException(NetError::NoProxy, "NameService::assertConnection failed");
    const ConnectionPtr connection = keepConnection(NetApp::connMgr().assertConnection(m_host, m_port, true, -1));
    if (connection && connection->socketValid()) {
        m_failedTries = 0;
        ServerReach::reached();
        return connection;
    }
    IException unreached(NetError::SocketError, "NameService::assertConnection failed while connecting to " + m_host +
                                                    " (" + std::to_string(m_port) + ")");
    // The learner is told once; this failure's lines are for the log file.
    ServerReach::unreachable(m_host, m_port, unreached);
    if (NetApp::allowNSShutdown()) {
        TW_LOG_DETAIL(LogLevel::Warning, "Net", "NameService", "assertConnection",
               "The Name Server was not reachable. The local network settings will be verified again and the "
               "network layer shut down if this computer cannot communicate. Try #"
                   << m_failedTries.load() + 1);
        NetApp::recheckNetwork();
        // The test and the log line below use this one value, even if the member changes
        // meanwhile. A success resets the count, so failures 1 and 2 in a row only throw, and the
        // third disables the network if it is online.
        const int failed = ++m_failedTries;
        if (failed > 2 && NetApp::isOnline()) {
            NetApp::disable();
            TW_LOG(LogLevel::Error, "Net", "NameService", "assertConnection",
                   "Unable to connect to the Name Server after trying "
                       << failed
                       << " times. Please verify the network settings of this computer.\n"
                          "*************************************************************\n"
                          "***** NETWORK DISABLED for the duration of this session. *****\n"
                          "*************************************************************");
            m_failedTries = 0;
        }
    }
    throw unreached;
}

bool NameService::getServerList(const TWString& service, std::vector<Endpoint>& endpoints, std::set<TWString>* names)
{
    TWString name;
    TWString host;
    std::uint16_t port = DefaultPort;
    // The name is cut at the first @ and so holds none itself, which ends the nested call after
    // one step.
    if (splitServiceAddress(service, name, host, port))
        return NameService(host, port).getServerList(name, endpoints);
    const std::unique_ptr<Request> r = createRequest("GetServerList");
    *r << std::string(service) << endpoints;
    r->invoke(true, true);
    readServerList(*r, endpoints, names);
    return !endpoints.empty();
}

void NameService::readServerList(Request& reply, std::vector<Endpoint>& endpoints, std::set<TWString>* names)
{
    // Read into a local first, so that a reply that fails to parse leaves the caller's list as it
    // was.
    std::vector<Endpoint> answer;
    reply >> answer;
    endpoints = std::move(answer);
    if (names) {
        // The names follow the endpoints in the reply, so they can only be read second. They are
        // added to what the set already holds.
        std::vector<std::string> further;
        reply >> further;
        names->insert(further.begin(), further.end());
    }
}

bool NameService::locateServer(const TWString& service, TWString& host, std::uint16_t& port)
{
    TWString name;
    TWString serverHost;
    std::uint16_t serverPort = DefaultPort;
    if (splitServiceAddress(service, name, serverHost, serverPort))
        return NameService(serverHost, serverPort).locateServer(name, host, port);
    const std::unique_ptr<Request> r = createRequest("LocateServer");
    *r << std::string(service);
    r->invoke(true, true);
    readLocation(*r, host, port);
    // An answer with port 0 or an empty host counts as not located; by then both outputs have been
    // overwritten.
    return port != 0 && !host.empty();
}

void NameService::readLocation(Request& reply, TWString& host, std::uint16_t& port)
{
    std::string answerHost;
    unsigned short answerPort = 0;
    reply >> answerHost >> answerPort;
    host = answerHost;
    port = answerPort;
}

// Without an @ it returns false and leaves the outputs alone. The port is also an input: the
// caller sets its default beforehand, and it stays when the text gives none.
bool splitServiceAddress(const TWString& text, TWString& name, TWString& host, std::uint16_t& port)
{
    const auto at = text.find('@');
    if (at == TWString::npos)
        return false;
    name = text.substr(0, at);
    splitHostPort(text.substr(at + 1), host, port);
    return true;
}

void splitHostPort(const TWString& text, TWString& host, std::uint16_t& port)
{
    const auto colon = text.rfind(':');
    if (colon == TWString::npos) {
        host = text;
        return;
    }
    host = text.substr(0, colon);
    std::uint16_t value = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    // The port changes only if everything after the last colon is a number that fits 16 bits.
    // "server:8080" gives 8080, while "server:", "server:80x" and "server:70000" keep the caller's
    // port but still set the host to "server".
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc() && end == last && first != last)
        port = value;
}

void splitHostPort(const TWString& text, Endpoint& endpoint)
{
    TWString host;
    // Starting from the endpoint's own port keeps it when the text names only a host.
    std::uint16_t port = endpoint.port();
    splitHostPort(text, host, port);
    endpoint = Endpoint(host, port);
}

} // namespace TW
