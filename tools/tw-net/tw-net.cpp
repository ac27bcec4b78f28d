// tw-net decode FILE|-        prints "INTERFACE::COMMAND" and the generic values one a line
// tw-net decode --hex HEX     the same for the message given as hexadecimal digits
// tw-net connect HOST:PORT [--timeout S]
//                             connects one TCP socket and prints "connected"
// tw-net base64 FILE|-         prints the bytes in base64, 72 characters a line
// tw-net serve --port-file F [--udp-port-file F] [--config FILE] [--max-threads N] [--pool | --overlapped]
//              [--data DIR] [--app-control-hosts LIST] [--security-key FILE.pem] [--lifetime S]
//              [--log-level L]
//                             serves the servants "Echo" and "AppControl" through a TCP
//                             listener (pooled with --pool; with --overlapped the
//                             completion-port listener, printing "workers: N") and a UDP one "udp", on free
//                             ports written to the files, until SIGINT, SIGTERM or the
//                             lifetime's end; log lines up to level L (default 6) go to
//                             standard error. With a security key (an RSA private key) it
//                             serves "NetSecurity" too, and with it secure requests. A
//                             configuration's [AppConfig] gives the network settings (the
//                             serving limits among them) before the options do.
// A refused message prints its IException and exits 1; a failed connection exits 2.
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/AppControl.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "NetSecurityServant.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace TW;

namespace {

int usage()
{
    std::cerr << "usage: tw-net decode FILE|-\n"
                 "       tw-net decode --hex HEX\n"
                 "       tw-net connect HOST:PORT [--timeout SECONDS]\n"
                 "       tw-net info [--config FILE]\n"
                 "       tw-net base64 FILE|-\n"
                 "       tw-net serve --port-file FILE [--udp-port-file FILE] [--config FILE] [--max-threads N]\n"
                 "                    [--pool | --overlapped]\n"
                 "                    [--data DIR] [--app-control-hosts LIST] [--security-key FILE.pem]\n"
                 "                    [--lifetime SECONDS] [--log-level L]\n";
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

// The write end of the pipe the signal handler wakes the accept loop through.
int g_servePipe[2] = {-1, -1};

void onServeSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_servePipe[1], &byte, 1);
}

bool parseServeNumber(const std::string& text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && out >= low && out <= high;
}

bool publishPort(const std::string& path, int port)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << port << '\n';
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

struct ServeOptions {
    std::string portFile;
    std::string udpPortFile;
    std::string dataFolder;
    std::string appControlHosts = "127.0.0.0/8";
    std::string config;
    long maxThreads = -1;
    long lifetime = 0;
    long logLevel = LogLevel::Info;
    bool pool = false;
    bool overlapped = false;
    std::string securityKey;
};

// Waits for a signal or the end of the lifetime.
void waitUntilStopped(long lifetimeSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds);
    for (;;) {
        int timeout = -1;
        if (lifetimeSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            timeout = static_cast<int>(left.count());
        }
        pollfd stop{g_servePipe[0], POLLIN, 0};
        const int n = ::poll(&stop, 1, timeout);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0)
            return;
    }
}

int serve(const ServeOptions& options)
{
    if (::pipe2(g_servePipe, O_CLOEXEC) != 0) {
        std::cerr << "tw-net: cannot make a pipe\n";
        return 71;
    }
    struct sigaction action {};
    action.sa_handler = onServeSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int mask = (1 << (options.logLevel + 1)) - 1;
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(stderr, mask,
                                                                   LogFormat::Prefix | LogFormat::Category |
                                                                       LogFormat::Class | LogFormat::Method)),
                      "");
    int status = 0;
    try {
        if (!options.config.empty()) {
            ConfigFile config(TWString(options.config), 0);
            NetApp::readSettings(config, "AppConfig", "localhost");
        }
        NetApp::setMaxThreads(static_cast<int>(options.maxThreads));
        NetApp::setUseOverlappedIO(options.overlapped);
        ConnectionManager manager;
        ConnectionManager::registerInterface(makeCounted<EchoServant>());
        if (!options.securityKey.empty()) {
            std::ifstream in(options.securityKey, std::ios::binary);
            const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ConnectionManager::registerInterface(makeCounted<NetSecurityServant>(pem));
        }
        ConnectionManager::registerInterface(
            makeCounted<AppControl_i>(TWString(options.dataFolder), TWString(options.appControlHosts)));
        const std::uint16_t port = manager.addListenerOnPort(0, TWString(), options.pool, nullptr, true);
        ISocket udp;
        std::uint16_t udpPort = 0;
        manager.addDatagramListener(udp, udpPort, "udp", nullptr);
        if (!publishPort(options.portFile, port) ||
            (!options.udpPortFile.empty() && !publishPort(options.udpPortFile, udpPort))) {
            std::cerr << "tw-net: cannot write the port files\n";
            status = 73;
        } else {
            if (options.overlapped)
                std::cout << "workers: " << manager.overlappedWorkerCount() << std::endl;
            waitUntilStopped(options.lifetime);
        }
        // The manager stops and joins its listeners as it goes.
    } catch (const IException& e) {
        std::cerr << e.toString() << '\n';
        status = 70;
    }
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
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
    if (!args.empty() && args[0] == "serve") {
        ServeOptions options;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--pool" || args[i] == "--overlapped") {
                (args[i] == "--pool" ? options.pool : options.overlapped) = true;
                continue;
            }
            if (i + 1 >= args.size())
                return usage();
            const std::string& name = args[i];
            const std::string& value = args[++i];
            if (name == "--port-file")
                options.portFile = value;
            else if (name == "--udp-port-file")
                options.udpPortFile = value;
            else if (name == "--data")
                options.dataFolder = value;
            else if (name == "--app-control-hosts")
                options.appControlHosts = value;
            else if (name == "--config")
                options.config = value;
            else if (name == "--security-key")
                options.securityKey = value;
            else if (name == "--max-threads" ? !parseServeNumber(value, -1, 1024, options.maxThreads)
                     : name == "--lifetime"  ? !parseServeNumber(value, 0, 86400 * 365, options.lifetime)
                     : name == "--log-level" ? !parseServeNumber(value, 0, 8, options.logLevel)
                                             : true)
                return usage();
        }
        if (options.portFile.empty() || (options.pool && options.overlapped))
            return usage();
        return serve(options);
    }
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
