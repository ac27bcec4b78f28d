// The event log's record files, through the log itself (a client only: no listener,
// no peer group).
//
//   tw-superlog --cache DIR [--config INI] COMMAND...
//
// DIR holds the folder "superlog"; INI's [AppConfig] SuperLogKeyNumber,
// SuperLogKeyText1 and SuperLogKeyText2 give the record key (else the defaults).
// COMMAND is one of
//   write --user OID NAME [--session UUID] --activity NAME [--category C] EVENT...
//         logs the events (EVENT = KIND:NAME[:VALUE], KIND a kind name such as
//         "AnswerCorrect") into one record of that activity, stores it as the next
//         numbered file and prints the file's path
//   dump FILE
//         prints "user OID NAME", "record NAME|CATEGORY|DIFFICULTY|SCORE|START|SCORING",
//         "event SECONDS KIND NAME VALUE" per event ("event none" for an empty entry)
//         and "session ID"
//   forward --ns HOST:PORT [--key PUB.der]
//         one forward pass to "SuperLog" (found through that name server); prints
//         "left N", the number of files left
// Exit 0; 1 when the record was not written, the file does not decipher or parse,
// or the forward failed; 2 on bad usage.
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "supervisor/SuperLog.h"
#include "wire/Endpoint.h"

#include "ToolCommandLine.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace TW;

namespace {

const ToolCommandLine::Usage
    kUsage("tw-superlog",
           "usage: tw-superlog --cache DIR [--config INI] COMMAND...\n"
           "  write --user OID NAME [--session UUID] --activity NAME [--category C] KIND:NAME[:VALUE]...\n"
           "                         logs the events (KIND a kind name such as \"AnswerCorrect\") into one record\n"
           "                         of that activity, stored as the next numbered file in DIR/superlog\n"
           "                         (enciphered under INI's [AppConfig] SuperLogKey*); prints the file's path\n"
           "  dump FILE              prints a stored record: its user, record, events and session\n"
           "  forward --ns HOST:PORT [--key PUB.der]\n"
           "                         sends the stored records to the name server's \"SuperLog\"; prints \"left N\"\n"
           "Exit 0; 1 when the record could not be written or read or the forward failed; 2 on a bad command\n"
           "line.\n");

int superLogUsage(const std::string& why)
{
    return kUsage.bad(why);
}

// The session and the activity as given on the command line.
class CommandLineHost : public ISuperLogHost {
public:
    // The host only answers questions. runWrite fills the public fields from its arguments, while
    // the cache folder is fixed here for the host's whole life.
    explicit CommandLineHost(TWString cache) : m_cache(std::move(cache)) {}

    // Answers false, leaving both outputs untouched, until runWrite sets m_loggedIn. The dump and
    // forward commands never set it, so for them nobody is signed in.
    bool session(NumberedName& login, TWString& sessionId) override
    {
        if (!m_loggedIn)
            return false;
        login = m_login;
        sessionId = m_session;
        return true;
    }
    // The activity from the command line is the current one at every call, and it never counts as
    // scoring.
    Activity currentActivity(IActivityInfo& info, bool& scoring) override
    {
        info = m_activity;
        scoring = false;
        return Activity::Current;
    }
    // There is no tree of activities here, so the plain name given with --activity serves as the
    // path.
    TWString activityPath() override { return m_activity.name; }
    VDictionary runtimeContext() override { return VDictionary(); }
    bool inTransaction() override { return false; }
    TWString cacheFolder() override { return m_cache; }

    // Set by runWrite only after the whole command line has been accepted.
    bool m_loggedIn = false;
    NumberedName m_login;
    TWString m_session;
    // Only the name and the category can be given; the other fields keep what their construction
    // gave them.
    IActivityInfo m_activity;

private:
    TWString m_cache;
};

// Takes a decimal number that fits 32 signed bits. On false the output keeps its old value.
bool parseOid(const std::string& text, std::int32_t& oid)
{
    // stoll throws when there are no digits and when the number exceeds long long; both end as a
    // plain false.
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 10);
        // stoll stops at the first character that is no digit, so the used length must match:
        // "12x" uses 2 of 3 characters and is refused. The range check has to come before the
        // narrowing cast.
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
            return false;
        oid = static_cast<std::int32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Works in two phases: all arguments are parsed into the host and the event list first, and only
// then is anything logged. A bad argument at the end therefore leaves no half-filled record
// behind.
int runWrite(CommandLineHost& host, const std::vector<std::string>& args)
{
    std::vector<CountedPointer<SuperLogEvent>> events;
    bool user = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Both values must follow. With too few words left the test fails, and the option falls
        // through to the "--" branch, which reports it as unexpected.
        if (arg == "--user" && i + 2 < args.size()) {
            if (!parseOid(args[i + 1], host.m_login.number))
                return superLogUsage("--user needs a number");
            host.m_login.name = TWString(args[i + 2]);
            user = true;
            i += 2;
        } else if (arg == "--session" && i + 1 < args.size()) {
            host.m_session = TWString(args[++i]);
        } else if (arg == "--activity" && i + 1 < args.size()) {
            host.m_activity.name = TWString(args[++i]);
        } else if (arg == "--category" && i + 1 < args.size()) {
            host.m_activity.category = TWString(args[++i]);
        } else if (arg.starts_with("--")) {
            return superLogUsage("unexpected argument " + arg);
        } else {
            // The first colon ends the kind and the second ends the name. "AnswerCorrect:q1:a:b"
            // gives the kind AnswerCorrect, the name q1 and the value "a:b", so a value may hold
            // colons but a name may not.
            const std::size_t colon = arg.find(':');
            if (colon == std::string::npos)
                return superLogUsage("an event is KIND:NAME[:VALUE]: " + arg);
            const std::int32_t kind = SuperLog::kindOfName(TWString(arg.substr(0, colon)));
            if (kind == SuperLogEvent::kUnknownKind)
                return superLogUsage("no event kind " + arg.substr(0, colon));
            const std::string rest = arg.substr(colon + 1);
            const std::size_t second = rest.find(':');
            const TWString name(rest.substr(0, second));
            // No second colon means a null value, whereas a trailing one, as in "KIND:NAME:",
            // gives an empty text. The name above is right in both cases, because substr with npos
            // takes the whole rest.
            const IVariant value = second == std::string::npos ? IVariant() : IVariant(rest.substr(second + 1));
            events.push_back(makeCounted<SuperLogEvent>(name, kind, value));
        }
    }
    if (!user || host.m_activity.name.empty() || events.empty())
        return superLogUsage("write needs --user, --activity and at least one event");
    // From here on session() answers with the user and session collected above, so this must come
    // before the events are logged.
    host.m_loggedIn = true;
    if (!ISuperLog::instance())
        return 1;
    // The path is taken before logging, while the next free number is still the one this record
    // will get. Asked for after the record is stored, it would name the following file.
    const TWString path = SuperLog::recordPath(SuperLog::nextRecordNumber());
    for (const auto& event : events)
        ISuperLog::Log(event);
    // Closes the record that the events went into; the check for its file makes sense only after
    // this.
    ISuperLog::finishCurrentLog();
    std::error_code error;
    // No result comes back from the log calls, so the file itself is the proof of success. The
    // error_code form does not throw, and a failed lookup counts as not written.
    if (!std::filesystem::is_regular_file(std::string(path.view()), error)) {
        std::cerr << "tw-superlog: the record was not written (see the log)" << std::endl;
        return 1;
    }
    std::cout << path << std::endl;
    return 0;
}

// Gives the text of one event value for runDump. Dictionaries go through their own dump, and a
// null dictionary pointer yields an empty text.
TWString dumpValueText(const IVariant& value)
{
    if (value.type() != IVariant::TDictionary)
        return value.toString();
    TWString text;
    if (const CountedPointer<VDictionary> dictionary = value.toDictionary())
        dictionary->dump(text);
    return text;
}

// The whole file is read before the first line is printed, so a file that fails to read leaves
// standard output empty.
int runDump(const std::string& file)
{
    NumberedName login;
    ISuperLogRecord record;
    TWString sessionId;
    try {
        SuperLog::readRecordFile(TWString(file), login, record, sessionId);
    } catch (const IException& e) {
        std::cerr << "tw-superlog: " << e.toString() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tw-superlog: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "user " << login.number << " " << login.name << "\n";
    const IActivityInfo& info = record.m_info;
    std::cout << "record " << info.name << "|" << info.category << "|" << info.difficulty << "|" << info.score << "|"
              << record.m_start.seconds() << "|" << (record.m_scoring ? 1 : 0) << "\n";
    for (const auto& event : record.m_events) {
        // The event list may hold null entries; they are printed in their place, so the order and
        // number of entries stay visible.
        if (!event) {
            std::cout << "event none\n";
            continue;
        }
        std::cout << "event " << event->m_seconds << " " << SuperLog::nameOfKind(event->m_kind) << " "
                  << event->m_name;
        // A null value adds nothing, so such a line ends after the name without a trailing space.
        if (!event->m_value.isNull())
            std::cout << " " << dumpValueText(event->m_value);
        std::cout << "\n";
    }
    std::cout << "session " << sessionId << std::endl;
    return 0;
}

// Arguments and the key file are dealt with before the network is started, so the usage errors can
// return without a shutdown.
int runForward(const std::vector<std::string>& args)
{
    Endpoint nameServer;
    std::string keyFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return superLogUsage("--ns needs HOST:PORT");
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else {
            return superLogUsage("unexpected argument " + args[i]);
        }
    }
    // Also catches the case where --ns was not given at all, since the endpoint then stays as
    // constructed.
    if (nameServer.isEmpty())
        return superLogUsage("forward needs --ns");
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as no bytes too, so this one test covers both a
        // missing and an empty key.
        if (der.empty())
            return superLogUsage("cannot read the key");
        NetSecurity::setPublicKey(der);
    }
    // Becomes 0 only once the pass has returned. Files left over do not make it a failure; their
    // number is just printed.
    int status = 1;
    try {
        // The name server, like the key above, is set before realInit starts the network.
        NetApp::setNameServer(nameServer.host(), nameServer.port());
        NetApp::realInit();
        const std::int32_t left = SuperLog::forwardLogs();
        std::cout << "left " << left << std::endl;
        status = 0;
    } catch (const IException& e) {
        std::cerr << "tw-superlog: " << e.toString() << std::endl;
    }
    // Reached after success and after a caught IException alike, so a failed start is shut down as
    // well.
    NetApp::shutdown();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string cache;
    std::string configPath;
    std::size_t i = 0;
    // Global options end at the first word without "--". That word is the command, and everything
    // behind it is left for the command's own parser.
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--cache" && i + 1 < args.size())
            cache = args[++i];
        else if (args[i] == "--config" && i + 1 < args.size())
            configPath = args[++i];
        else
            return superLogUsage("unexpected argument " + args[i]);
    }
    if (cache.empty() || i >= args.size())
        return superLogUsage("give --cache and a command");
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    // The command is checked before loggers, configuration or the host are set up, so these usage
    // errors need no cleanup.
    if (command != "write" && command != "dump" && command != "forward")
        return superLogUsage("unknown command " + command);
    if (command == "dump" && rest.size() != 1)
        return superLogUsage("dump needs one FILE");

    ::signal(SIGPIPE, SIG_IGN);
    // The mask has every bit from 0 up to Warning set: for a level numbered 2 it would be (1 << 3)
    // - 1 = 7. Logging to standard error keeps standard output for the results.
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    std::unique_ptr<ConfigFile> config;
    if (!configPath.empty()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(configPath, error))
            return superLogUsage("cannot read " + configPath);
        config = std::make_unique<ConfigFile>(TWString(configPath), 0);
    }
    // Without --config the pointer is null. The ConfigFile object itself lives until main returns.
    SuperLog::configure(config.get());
    CommandLineHost host{TWString(cache)};
    int status = 2;
    {
        // The host is declared outside this block and so outlives its installation.
        ScopedInstall<ISuperLogHost*> installed(&setSuperLogHost, &host);
        if (command == "write")
            status = runWrite(host, rest);
        else if (command == "dump")
            status = runDump(rest.front());
        else
            status = runForward(rest);
        // Shut down inside the block, while the host is still installed, because the log may still
        // ask it questions.
        ISuperLog::Shutdown();
    }
    // Threads end before the loggers are cleared, so what they report while stopping still has
    // somewhere to go.
    ThreadManager::Shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
