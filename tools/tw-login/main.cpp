// One login through the administration client.
//
//   tw-login --ns HOST:PORT --cache DIR [--key PUB.der] [--auth | --sso TOKEN] NAME PASSWORD DOMAIN
//
// Finds "Security" through the name server, logs in (by password, with --auth the
// plain password check, with --sso the token: NAME PASSWORD DOMAIN may then be left
// out) and prints the result's name ("loginOk", "authFailure", ...), followed by
// " (cache)" when the login cache in DIR/cache answered. --key is the server's public
// key (DER) for the secure requests. Exit 0 for loginOk, 1 for any other result,
// 2 on bad usage.
#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/IAdmin.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace TW;

namespace {

int loginUsage(const char* why)
{
    std::fprintf(stderr,
                 "tw-login: %s\n"
                 "usage: tw-login --ns HOST:PORT --cache DIR [--key PUB.der] [--auth | --sso TOKEN] NAME PASSWORD "
                 "DOMAIN\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Endpoint nameServer;
    std::string cache, keyFile, token;
    bool auth = false;
    bool sso = false;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return loginUsage("--ns needs HOST:PORT");
        } else if (args[i] == "--cache" && i + 1 < args.size()) {
            cache = args[++i];
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--auth") {
            auth = true;
        } else if (args[i] == "--sso" && i + 1 < args.size()) {
            sso = true;
            token = args[++i];
        } else {
            return loginUsage(("unexpected argument " + args[i]).c_str());
        }
    }
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (nameServer.isEmpty() || cache.empty() || (auth && sso) || (sso ? !rest.empty() && rest.size() != 3
                                                                         : rest.size() != 3))
        return loginUsage("give --ns, --cache and NAME PASSWORD DOMAIN");
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (der.empty())
            return loginUsage("cannot read the key");
        NetSecurity::setPublicKey(der);
    }
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    int status = 1;
    try {
        NetApp::setNameServer(nameServer.host(), nameServer.port());
        NetApp::realInit();
        IAdmin::initialize(TWString(cache));
        IAdmin& admin = IAdmin::instance();
        std::int32_t result = netFailure;
        if (sso) {
            result = admin.ssoLogin(TWString(token));
        } else if (auth) {
            const bool ok = admin.authenticate(TWString(rest[0]), TWString(rest[1]), TWString(rest[2]), "tw-login");
            result = ok ? loginOk : admin.answeredFromCache() ? netFailure : authFailure;
        } else {
            result = admin.login(TWString(rest[0]), TWString(rest[1]), TWString(rest[2]));
        }
        std::cout << loginResultName(result) << (result == loginOk && admin.answeredFromCache() && !sso ? " (cache)" : "") << std::endl;
        status = result == loginOk ? 0 : 1;
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-login: %s\n", e.toString().c_str());
    }
    IAdmin::deinitialize();
    NetApp::shutdown();
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
