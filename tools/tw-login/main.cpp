// One login through the administration client.
//
//   tw-login --ns HOST:PORT --cache DIR [--key PUB.der] [--auth | --sso TOKEN] NAME PASSWORD DOMAIN
//   tw-login --session [--remember] -d DATA [--supervisor-load N] --ns HOST:PORT [--key PUB.der]
//            [--sso TOKEN] NAME PASSWORD DOMAIN
//
// Finds "Security" through the name server, logs in (by password, with --auth the
// plain password check, with --sso the token: NAME PASSWORD DOMAIN may then be left
// out) and prints the result's name ("loginOk", "authFailure", ...), followed by
// " (cache)" when the login cache in DIR/cache answered. --key is the server's public
// key (DER) for the secure requests. Exit 0 for loginOk, 1 for any other result,
// 2 on bad usage.
//
// With --session the user session runs the login on DATA's TW.Ini (its login cache in
// DATA/cache): each ("Login", "Status") is printed as "Status PERCENT TEXT" and the
// end as "LoadDef CODE" (exit 0 for code 0). --remember sets [UserConfig]
// RememberLastUser; --supervisor-load N makes every Supervisor load answer N (without
// it the user's own Supervisor loads).
#include "foundation/AppLog.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "foundation/ConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "supervisor/Evaluator.h"
#include "supervisor/SuperCacheSources.h"
#include "foundation/ThreadMessage.h"
#include "runtime/AppSettings.h"
#include "services/IAdmin.h"
#include "services/LoginSupervisor.h"
#include "services/UserLoggedIn.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorLogin.h"
#include "supervisor/SupervisorNetwork.h"

#include "ToolCommandLine.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace TW;

namespace {

const ToolCommandLine::Usage kUsage(
    "tw-login",
    "usage: tw-login --ns HOST:PORT --cache DIR [--key PUB.der] [--auth | --sso TOKEN] NAME PASSWORD DOMAIN\n"
    "       tw-login --session [--remember] -d DATA [--supervisor-load N] --ns HOST:PORT [--key PUB.der]\n"
    "                [--sso TOKEN] NAME PASSWORD DOMAIN\n"
    "  One login through the administration client \"Security\" that the name server names: by password,\n"
    "  with --auth the plain password check, with --sso the token (NAME PASSWORD DOMAIN may then be left\n"
    "  out); prints the result's name (\"loginOk\", \"authFailure\", ...). --key: the server's public key (DER).\n"
    "  --session: the user session logs in on DATA's TW.Ini and prints \"Status PERCENT TEXT\" and\n"
    "  \"LoadDef CODE\"; --remember sets RememberLastUser; --supervisor-load N makes every Supervisor load\n"
    "  answer N.\n"
    "Exit 0 for a good login; 1 for any other result; 2 on a bad command line.\n");

int loginUsage(const char* why)
{
    return kUsage.bad(why);
}

// Prints the session's messages; leaves them to the session's own handler too.
class SessionPrinter : public AMThreadMessageHandler {
public:
    bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) override
    {
        const std::string name = message->name().text();
        if (name == "Status") {
            const CountedPointer<VDictionary> value = message->value().toDictionary();
            std::cout << "Status " << value->find("percent")->toInt() << ' ' << value->find("status")->toString()
                      << std::endl;
        } else if (name == "LoadDef") {
            code = message->value().toInt();
            std::cout << "LoadDef " << *code << std::endl;
        }
        return false;
    }
    std::optional<std::int32_t> code;
};

int runSession(const std::string& data, bool remember, std::int32_t supervisorLoad, const std::string& token,
               const std::vector<std::string>& rest)
{
    std::filesystem::create_directories(data);
    ConfigFile config(TWString(data + "/TW.Ini"), 1);
    AppSettings settings(config, TWString(data), nullptr);
    if (remember)
        settings.setValue(AppSettings::UserConfig(), "RememberLastUser", IVariant(true));
    NetApp::readProxySettings(config, AppSettings::AppConfig());
    IAdmin::initialize(TWString(data), &config);
    // Without --supervisor-load the user's own Supervisor loads.
    const ScopedInstall<std::shared_ptr<ILoginSupervisor>> supervisor(
        &setLoginSupervisor, supervisorLoad < 0 ? makeSupervisorLogin() : makeLeastLoginSupervisor(supervisorLoad));
    const SupervisorNodeServices supervisorNodes;
    // The look-ahead fetches the first activity before the login ends.
    const ScopedInstall<SupervisorEvaluatorFactory> evaluators(&setSupervisorEvaluatorFactory, makeEvaluatorFactory());
    // The user's entry points come through the super cache (in DATA's cache folder).
    const SuperCacheInstall superCache;
    SessionPrinter printer;
    printer.addSource("Login");
    printer.addSource("IAdmin");
    {
        UserLoggedIn session(settings, nullptr);
        session.readUserConfigData();
        if (!token.empty())
            session.LoginUserSSO(TWString(token));
        else
            session.LoginUser(TWString(rest[0]), TWString(rest[1]), TWString(rest[2]));
        while (!printer.code) {
            ThreadMessageDispatcher::instance().dispatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The last messages, "LoadDef0" among them, reach the session before it goes.
        ThreadMessageDispatcher::instance().dispatch();
    }
    ThreadMessageDispatcher::instance().dispatch();
    printer.removeAllSources();
    return *printer.code == 0 ? 0 : 1;
}

int loginOnce(const std::string& cache, bool auth, bool sso, const std::string& token,
              const std::vector<std::string>& rest)
{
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
    const bool fromCache = result == loginOk && admin.answeredFromCache() && !sso;
    std::cout << loginResultName(result) << (fromCache ? " (cache)" : "") << std::endl;
    return result == loginOk ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    Endpoint nameServer;
    std::string cache, keyFile, token;
    bool auth = false;
    bool sso = false;
    bool session = false;
    bool remember = false;
    std::string data;
    long supervisorLoad = -1;
    std::size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return loginUsage("--ns needs HOST:PORT");
        } else if (args[i] == "--cache" && i + 1 < args.size()) {
            cache = args[++i];
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--session") {
            session = true;
        } else if (args[i] == "--remember") {
            remember = true;
        } else if (args[i] == "-d" && i + 1 < args.size()) {
            data = args[++i];
        } else if (args[i] == "--supervisor-load" && i + 1 < args.size()) {
            supervisorLoad = std::strtol(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--auth") {
            auth = true;
        } else if (args[i] == "--sso" && i + 1 < args.size()) {
            sso = true;
            token = args[++i];
            CommandLineOptions::hideArgument(argv[i + 1]);
        } else {
            return loginUsage(("unexpected argument " + args[i]).c_str());
        }
    }
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // The password and the token are no longer shown among the process's arguments (ps).
    if (rest.size() == 3)
        CommandLineOptions::hideArgument(argv[i + 2]);
    if (nameServer.isEmpty() || (session ? data.empty() || auth : cache.empty()) || (auth && sso) ||
        (sso ? !rest.empty() && rest.size() != 3 : rest.size() != 3))
        return loginUsage("give --ns, --cache (or --session -d DATA) and NAME PASSWORD DOMAIN");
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
        if (session)
            status = runSession(data, remember, static_cast<std::int32_t>(supervisorLoad), token, rest);
        else
            status = loginOnce(cache, auth, sso, token, rest);
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-login: %s\n", e.toString().c_str());
    }
    // The program's shutdown steps in its order: whatever the session left (a Supervisor
    // a failed login made, the event log) ends here, not among the statics at exit.
    if (!shutDownSessionServices())
        status = 1;
    AppLog::clearLoggers(2, "");
    return status;
}
