// The administration client's log upload and report of this computer.
//
//   tw-report --ns HOST:PORT [--key PUB.der] upload FILE [--domain D]
//   tw-report --ns HOST:PORT [--key PUB.der] request-log [--crashed] [--domain D]
//
// Finds "Security" through the name server. "upload" sends FILE as "recordLog" (gzip,
// cut to its first, middle and last MiB above 3 MiB) and prints the result as
// "key value" lines ("retval true", "handle 0", "oid 1" or "errcode ..." and
// "errMessage ..."); exit 0 when retval is true. "request-log" sends the report
// (secure: --key is the server's public key, DER) and prints "wants log true|false".
// Exit 2 on bad usage.
#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/IAdmin.h"

#include "ToolCommandLine.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace TW;

namespace {

const ToolCommandLine::Usage
    kUsage("tw-report",
           "usage: tw-report --ns HOST:PORT [--key PUB.der] upload FILE [--domain D]\n"
           "       tw-report --ns HOST:PORT [--key PUB.der] request-log [--crashed] [--domain D]\n"
           "  upload: sends FILE to the name server's \"Security\" as \"recordLog\" (gzip, cut to its first, middle\n"
           "  and last MiB above 3 MiB) and prints the result as \"key value\" lines\n"
           "  request-log: sends the report of this computer (secure: --key is the server's public key, DER) and\n"
           "  prints \"wants log true|false\"\n"
           "Exit 0 (for upload: the result's retval is true); 1 otherwise; 2 on a bad command line.\n");

int reportUsage(const char* why)
{
    return kUsage.bad(why);
}

// The ("IAdmin", "RecordLog") result, printed; false when it did not come or says false.
bool printUploadResult()
{
    ThreadMessageList messages;
    ThreadMessageDispatcher::instance().takeAll(messages);
    for (const CountedPointer<ThreadMessage>& message : messages) {
        if (std::string(message->source().text()) != "IAdmin" || std::string(message->name().text()) != "RecordLog")
            continue;
        const CountedPointer<VDictionary> result = message->value().toDictionary();
        bool ok = false;
        for (const auto& [key, value] : *result) {
            const bool isBool = value.type() == IVariant::TBool;
            std::cout << key.std() << ' ' << (isBool ? (value.toBool() ? "true" : "false") : value.toString().std())
                      << '\n';
            if (key == "retval")
                ok = value.toBool();
        }
        return ok;
    }
    std::cout << "retval false\nerrMessage no result was posted\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Endpoint nameServer;
    std::string keyFile, command, file;
    std::string domain = "demo";
    bool crashed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return reportUsage("--ns needs HOST:PORT");
        } else if (arg == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (arg == "--domain" && i + 1 < args.size()) {
            domain = args[++i];
        } else if (arg == "--crashed") {
            crashed = true;
        } else if (command.empty() && (arg == "upload" || arg == "request-log")) {
            command = arg;
        } else if (command == "upload" && file.empty() && !arg.starts_with("--")) {
            file = arg;
        } else {
            return reportUsage(("unexpected argument " + arg).c_str());
        }
    }
    if (nameServer.isEmpty() || command.empty() || (command == "upload") == file.empty() ||
        (crashed && command != "request-log"))
        return reportUsage("give --ns and either upload FILE or request-log");
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (der.empty())
            return reportUsage("cannot read the key");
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
        if (command == "upload") {
            IAdmin::recordLog(TWString(file), TWString("tw-report upload of " + file), TWString(domain), true);
            status = printUploadResult() ? 0 : 1;
        } else {
            std::cout << "wants log " << (IAdmin::requestLog(TWString(domain), crashed) ? "true" : "false") << '\n';
            status = 0;
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-report: %s\n", e.toString().c_str());
    }
    IAdmin::deinitialize();
    NetApp::shutdown();
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
