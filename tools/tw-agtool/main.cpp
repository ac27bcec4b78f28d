// Works on activity data from the command line. No command opens a listener or joins a
// peer group.
//
// tw-agtool --help prints every command's usage.
//
//   tw-agtool data --ns HOST:PORT --cache DIR --key PUB.der --user OID [--backend file|sqlite]
//                  [--set SECTION.PATH@K|T|C=TEXT]... [--get SECTION.PATH@K|T|C]... [--save]
//
// data: loads the user's activity data through the cached-object store in DIR/cache,
// stores each text as a string, prints each get as "<type> <value>" ("null" alone) and,
// with --save, saves at once. Exit 0, 1 on a failure (its text printed), 2 on bad usage.
//
// load, stream-in and walk work on activity graphs (GraphCommands.cpp).
#include "CriteriaCommand.h"
#include "FetchCommand.h"
#include "GraphCommands.h"
#include "ToolCommandLine.h"
#include "activity/AGData.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/CachedObjectProxy.h"
#include "services/IAdmin.h"
#include "net/PeerGroup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace TW;

namespace {

const char* const kDataUsage =
    "usage: tw-agtool data --ns HOST:PORT --cache DIR --key PUB.der --user OID [--backend file|sqlite]\n"
    "                      [--set SECTION.PATH@K|T|C=TEXT]... [--get SECTION.PATH@K|T|C]... [--save]\n"
    "  data: loads the user's activity data through the cached-object store in DIR/cache (--key: the server's\n"
    "  public key), stores each text, prints each get as \"<type> <value>\" and with --save saves at once\n";

// Every command's usage, for --help and a missing or unknown command.
const ToolCommandLine::Usage& agUsage()
{
    static const ToolCommandLine::Usage usage(
        "tw-agtool",
        std::string(kDataUsage) + kGraphUsage + kFetchUsage + kCriteriaUsage +
            "No command opens a listener or joins a peer group. Exit 0; 1 when the work failed; 2 on a\n"
            "bad command line.\n");
    return usage;
}

int agUsage(const char* why)
{
    return ToolCommandLine::Usage("tw-agtool", kDataUsage).bad(why);
}

struct AgDataArgs {
    Endpoint nameServer;
    std::string cache, keyFile, backend = "sqlite";
    std::int32_t user = 0;
    bool haveUser = false, save = false;
    std::vector<std::pair<CountedPointer<IDataLocation>, std::string>> sets;
    std::vector<CountedPointer<IDataLocation>> gets;
};

// Empty when the arguments are good; the complaint otherwise.
std::string parseDataArgs(const std::vector<std::string>& args, AgDataArgs& out)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--save") {
            out.save = true;
        } else if (!hasValue) {
            return "unexpected argument " + a;
        } else if (a == "--ns") {
            if (!Endpoint::fromText(args[++i], out.nameServer))
                return "--ns needs HOST:PORT";
        } else if (a == "--cache") {
            out.cache = args[++i];
        } else if (a == "--key") {
            out.keyFile = args[++i];
        } else if (a == "--backend") {
            out.backend = args[++i];
            if (out.backend != "file" && out.backend != "sqlite")
                return "--backend is file or sqlite";
        } else if (a == "--user") {
            const std::string& text = args[++i];
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || v < 0 || v > 0x7FFFFFFFll)
                return "--user needs an oid";
            out.user = static_cast<std::int32_t>(v);
            out.haveUser = true;
        } else if (a == "--set") {
            const std::string& text = args[++i];
            const auto eq = text.find('=');
            CountedPointer<IDataLocation> where =
                eq == std::string::npos ? CountedPointer<IDataLocation>() : IDataLocation::parse(text.substr(0, eq));
            if (!where)
                return "--set needs SECTION.PATH@K|T|C=TEXT";
            out.sets.emplace_back(where, text.substr(eq + 1));
        } else if (a == "--get") {
            CountedPointer<IDataLocation> where = IDataLocation::parse(args[++i]);
            if (!where)
                return "--get needs SECTION.PATH@K|T|C";
            out.gets.push_back(where);
        } else {
            return "unexpected argument " + a;
        }
    }
    if (out.nameServer.isEmpty() || out.cache.empty() || out.keyFile.empty() || !out.haveUser)
        return "give --ns, --cache, --key and --user";
    return {};
}

int runData(const AgDataArgs& a)
{
    {
        std::ifstream in(a.keyFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (der.empty())
            return agUsage("cannot read the key");
        NetSecurity::setPublicKey(der);
    }
    int status = 0;
    try {
        NetApp::setNameServer(a.nameServer.host(), a.nameServer.port());
        NetApp::realInit();
        IAdmin::initialize(TWString(a.cache));
        ConfigFile config(TWString(), 0);
        config.setValue("CachedObject", "type", IVariant(a.backend));
        ACachedObjectProxy::initialize(&config);
        auto data = makeCounted<AGData>(a.user);
        data->loadData(static_cast<std::uint32_t>(a.user));
        for (const auto& [where, text] : a.sets)
            where->SetData(*data, IVariant(text));
        for (const auto& where : a.gets) {
            const IVariant value = where->GetData(*data);
            if (value.isNull())
                std::cout << "null\n";
            else
                std::cout << variantTypeWord(value.type()) << " " << value.toString() << "\n";
        }
        std::cout.flush();
        if (a.save)
            data->saveData(static_cast<std::uint32_t>(a.user), true);
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-agtool: %s\n", e.toString().c_str());
        status = 1;
    }
    ACachedObjectProxy::deinitialize();
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    // Every database closed: a clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
    IAdmin::deinitialize();
    NetApp::shutdown();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The criteria command's last argument is a text of its own, which may begin with '-'.
    const bool lastIsText = args.size() > 2 && args[0] == "criteria";
    if (agUsage().answerHelp(std::vector<std::string>(args.begin(), args.end() - (lastIsText ? 1 : 0))))
        return 0;
    if (!args.empty() && args[0] == "criteria")
        return runCriteriaCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "fetch")
        return runFetchCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "load")
        return runLoadCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "stream-in")
        return runStreamInCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "walk")
        return runWalkCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args.empty())
        return agUsage().bad("give a command: data, load, stream-in, walk, fetch or criteria");
    if (args[0] != "data")
        return agUsage().bad("unknown command '" + args[0] + "'");
    AgDataArgs parsed;
    const std::string complaint = parseDataArgs(std::vector<std::string>(args.begin() + 1, args.end()), parsed);
    if (!complaint.empty())
        return agUsage(complaint.c_str());
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    const int status = runData(parsed);
    AppLog::clearLoggers(2, "");
    return status;
}
