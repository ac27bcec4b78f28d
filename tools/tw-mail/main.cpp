// One e-mail operation through the e-mail client.
//
//   tw-mail --ns HOST:PORT [--key PUB.der] --login USER PASSWORD DOMAIN COMMAND...
//
// COMMAND is one of
//   send N1 N2 SUBJECT BODY     the scripts' "sendMessageAsync": to the user the two
//                               lookup names find, with "sendMail"
//   outbox N1 N2 SUBJECT BODY   a new message to that user, queued for sending, then the
//                               outbox sent with "batchSendMail"
//   headers                     the user's new headers into the inbox
// Logs in first (a failed login is printed and the command still runs, so the client's
// own refusal shows), then prints what the client posted: "BatchSend true",
// "NewHeaders 2", "Send false". Exit 0 for true (and for any headers), 1 for false,
// 2 on a bad command line, 3 for an exception (its text printed) or when nothing was posted.
#include "foundation/AppLog.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/EmailClient.h"
#include "services/IAdmin.h"

#include "ToolCommandLine.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace TW;

namespace {

// A run that threw, or after which the client posted nothing.
constexpr int kMailFailed = 3;

const ToolCommandLine::Usage
    kUsage("tw-mail",
           "usage: tw-mail --ns HOST:PORT [--key PUB.der] --login USER PASSWORD DOMAIN COMMAND\n"
           "  send N1 N2 SUBJECT BODY    sends to the user the two lookup names find (\"sendMail\")\n"
           "  outbox N1 N2 SUBJECT BODY  queues a message to that user, then sends the outbox (\"batchSendMail\")\n"
           "  headers                    brings the user's new headers into the inbox\n"
           "  Logs in through the name server's services first, then prints what the client posted\n"
           "  (\"BatchSend true\", \"NewHeaders 2\", \"Send false\"). --key: the server's public key (DER).\n"
           "Exit 0 for true (and for any headers); 1 for false; 2 on a bad command line; 3 when the command threw\n"
           "or nothing was posted.\n");

int mailUsage(const char* why)
{
    return kUsage.bad(why);
}

// Waits until everything queued on the e-mail worker before it has run.
void drainEmailWork()
{
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    if (!EmailClient::queue([&] {
            std::lock_guard<std::mutex> hold(lock);
            ran = true;
            done.notify_all();
        }))
        return;
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return ran; });
}

// The value of the first posted message of that name, printed as "Name value".
int printPosted(const char* name)
{
    ThreadMessageList posted;
    ThreadMessageDispatcher::instance().takeAll(posted);
    for (const auto& m : posted) {
        if (m->name().text() != name)
            continue;
        const IVariant& value = m->value();
        if (value.type() == IVariant::TBool) {
            std::cout << name << (value.toBool() ? " true" : " false") << std::endl;
            return value.toBool() ? 0 : 1;
        }
        std::cout << name << " " << value.toInt() << std::endl;
        return 0;
    }
    std::cout << "no " << name << " posted (see the log)" << std::endl;
    return kMailFailed;
}

int runMailCommand(const std::vector<std::string>& command)
{
    const std::string& verb = command.front();
    if (verb == "headers") {
        EmailClient::instance()->retrieveNewHeaders();
        drainEmailWork();
        return printPosted("NewHeaders");
    }
    const TWString name1(command[1]), name2(command[2]), subject(command[3]), body(command[4]);
    if (verb == "send") {
        if (!sendMessageAsync(name1, name2, subject, body)) {
            std::cout << "Send false (no such user)" << std::endl;
            return 1;
        }
        drainEmailWork();
        return printPosted("Send");
    }
    EmailClient* client = EmailClient::instance();
    EmailMessagePtr message = client->newMessage();
    EmailAddress to(name1, name2);
    if (!to.resolve(true)) {
        std::cout << "BatchSend false (no such user)" << std::endl;
        return 1;
    }
    message->addTo(to);
    message->setSubject(subject);
    message->setMessage(body);
    client->queueForSend(message);
    client->batchSend();
    drainEmailWork();
    return printPosted("BatchSend");
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    Endpoint nameServer;
    std::string keyFile;
    std::vector<std::string> login;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return mailUsage("--ns needs HOST:PORT");
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--login" && i + 3 < args.size()) {
            login.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.begin() + static_cast<std::ptrdiff_t>(i) + 4);
            // The password is no longer shown among the process's arguments (ps).
            CommandLineOptions::hideArgument(argv[i + 3]);
            i += 3;
        } else {
            return mailUsage(("unexpected argument " + args[i]).c_str());
        }
    }
    const std::vector<std::string> command(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (nameServer.isEmpty() || login.empty() || command.empty())
        return mailUsage("give --ns, --login and a command");
    if (!((command[0] == "headers" && command.size() == 1) ||
          ((command[0] == "send" || command[0] == "outbox") && command.size() == 5)))
        return mailUsage(("unknown command " + command[0] + " or not its operands").c_str());
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (der.empty())
            return mailUsage("cannot read the key");
        NetSecurity::setPublicKey(der);
    }
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    namespace fs = std::filesystem;
    // The login cache of this run only.
    std::string cache = (fs::temp_directory_path() / "tw-mail-XXXXXX").string();
    if (!::mkdtemp(cache.data()))
        return mailUsage("cannot make a cache folder");
    int status = kMailFailed;
    try {
        NetApp::setNameServer(nameServer.host(), nameServer.port());
        NetApp::realInit();
        IAdmin::initialize(TWString(cache));
        const std::int32_t result =
            IAdmin::instance().login(TWString(login[0]), TWString(login[1]), TWString(login[2]));
        if (result != loginOk)
            std::cout << "login: " << loginResultName(result) << std::endl;
        status = runMailCommand(command);
    } catch (const IException& e) {
        std::cout << "tw-mail: " << e.toString() << std::endl;
        status = kMailFailed;
    }
    EmailClient::Shutdown();
    IAdmin::deinitialize();
    NetApp::shutdown();
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    std::error_code ignored;
    fs::remove_all(cache, ignored);
    return status;
}
