// tw-net decode FILE|-        prints "INTERFACE::COMMAND" and the generic values one a line
// tw-net decode --hex HEX     the same for the message given as hexadecimal digits
// tw-net connect HOST:PORT [--timeout S]
//                             connects one TCP socket and prints "connected"
// tw-net base64 FILE|-         prints the bytes in base64, 72 characters a line
// A refused message prints its IException and exits 1; a failed connection exits 2.
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace TW;

namespace {

int usage()
{
    std::cerr << "usage: tw-net decode FILE|-\n"
                 "       tw-net decode --hex HEX\n"
                 "       tw-net connect HOST:PORT [--timeout SECONDS]\n"
                 "       tw-net info [--config FILE]\n"
                 "       tw-net base64 FILE|-\n";
    return 64;
}

bool readBytes(const std::string& path, std::vector<std::uint8_t>& out)
{
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool fromHex(const std::string& hex, std::vector<std::uint8_t>& out)
{
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

int decode(std::vector<std::uint8_t>&& bytes)
{
    try {
        Request request;
        request.setFromBuffer(std::move(bytes));
        for (const TWString& line : describeRequest(request))
            std::cout << line << '\n';
        return 0;
    } catch (const IException& e) {
        std::cout.flush();
        std::cerr << e.toString() << '\n';
        return 1;
    }
}

int connectionFailed(int error)
{
    IException e(ErrorCode::General, "IException thrown.");
    fillSocketException(error, e, Platform::WSAENOTCONN);
    std::cerr << e.toString() << '\n';
    return 2;
}

int connectTo(const Endpoint& endpoint, long timeoutSeconds)
{
    Platform::WSASetLastError(0);
    if (ISocket::resolveHost(endpoint.host()) == 0) {
        const int error = Platform::WSAGetLastError();
        return connectionFailed(error != 0 ? error : Platform::WSAHOST_NOT_FOUND);
    }
    ISocket socket;
    if (!socket.create(ISocket::KindTcp, false))
        return connectionFailed(Platform::WSAGetLastError());
    int error = 0;
    if (timeoutSeconds < 0) {
        if (!socket.connect(endpoint, false))
            error = Platform::WSAGetLastError();
    } else {
        // Non-blocking, so that the wait for the answer has a limit.
        socket.setBlocking(false);
        if (!socket.connect(endpoint, false)) {
            error = Platform::WSAGetLastError();
            if (error == Platform::WSAEINPROGRESS || error == Platform::WSAEWOULDBLOCK) {
                const int ready = socket.select(timeoutSeconds, 0, ISocket::Write | ISocket::Error);
                error = ready == 0 ? Platform::WSAETIMEDOUT : socket.pendingError();
            }
        }
    }
    socket.close(false);
    if (error != 0)
        return connectionFailed(error);
    std::cout << "connected\n";
    return 0;
}

} // namespace

// Starts the network layer (with the settings of [AppConfig] and [Proxy] when given)
// and prints what it found.
int info(const std::string* configPath)
{
    try {
        if (configPath) {
            ConfigFile config(TWString(*configPath), 0);
            NetApp::readSettings(config, "AppConfig", "localhost");
            NetApp::readProxySettings(config, "AppConfig");
        }
        const bool online = NetApp::realInit();
        std::cout << "online: " << (online ? "true" : "false") << '\n'
                  << "host name: " << NetApp::getHostName() << '\n'
                  << "host address: " << NetApp::getHostIPAddress() << '\n'
                  << NetApp::interfaceDescription();
        NetApp::shutdown();
    } catch (const IException& e) {
        std::cerr << e.toString() << '\n';
        return 70;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "info")
        return info(nullptr);
    if (args.size() == 3 && args[0] == "info" && args[1] == "--config")
        return info(&args[2]);
    if (args.size() == 2 && args[0] == "decode") {
        std::vector<std::uint8_t> bytes;
        if (!readBytes(args[1], bytes)) {
            std::cerr << "tw-net: cannot read " << args[1] << '\n';
            return 66;
        }
        return decode(std::move(bytes));
    }
    if (args.size() == 2 && args[0] == "base64") {
        std::vector<std::uint8_t> bytes;
        if (!readBytes(args[1], bytes)) {
            std::cerr << "tw-net: cannot read " << args[1] << '\n';
            return 66;
        }
        std::string text;
        NetSecurity::base64Encode(text, bytes.data(), bytes.size());
        std::cout << text;
        return 0;
    }
    if (args.size() == 3 && args[0] == "decode" && args[1] == "--hex") {
        std::vector<std::uint8_t> bytes;
        if (!fromHex(args[2], bytes)) {
            std::cerr << "tw-net: not hexadecimal digits: " << args[2] << '\n';
            return 64;
        }
        return decode(std::move(bytes));
    }
    if ((args.size() == 2 || args.size() == 4) && args[0] == "connect") {
        Endpoint endpoint;
        if (!Endpoint::fromText(args[1], endpoint))
            return usage();
        long timeout = -1;
        if (args.size() == 4) {
            char* end = nullptr;
            timeout = std::strtol(args[3].c_str(), &end, 10);
            if (args[2] != "--timeout" || args[3].empty() || *end != '\0' || timeout < 0)
                return usage();
        }
        return connectTo(endpoint, timeout);
    }
    return usage();
}
