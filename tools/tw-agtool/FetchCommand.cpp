// tw-agtool fetch --ns HOST:PORT --cache DIR --config INI [--asset NAME]... [--param NAME=BAG(ASSET)]...
//                 [--activity NAME]
//
// fetch: makes a "link" node carrying the scenes (--asset) and parameters (--param) and
// brings its assets local as the walk does before a node runs (FetchData, wait 1),
// through the store chain of INI ([Download], as tw-fetch builds it) with the asset
// projects of the "Supervisor" service that the name server at HOST:PORT names (cached
// under DIR/cache). Prints "ready" or "not ready". Exit 0 ready, 1 not ready or a
// failure (its text on stderr), 2 on bad usage.
//
// --activity NAME: the scenes go into an activity definition NAME of an activity node
// (which keeps the parameters); fetching takes the definition's group first. Each
// asset group made is printed as "group <name>" before the verdict.
#include "FetchCommand.h"
#include "ToolCommandLine.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGData.h"
#include "activity/IJoinNode.h"
#include "assets/AssetGroup.h"
#include "assets/AssetKind.h"
#include "assets/IAssetDesc.h"
#include "assets/AssetStore.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "services/SupervisorProjects.h"
#include "services/ToolDownloads.h"
#include "wire/Endpoint.h"
#include "net/PeerGroup.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

using namespace TW;

namespace {

int fetchUsage(const char* why)
{
    return ToolCommandLine::Usage("tw-agtool", kFetchUsage).bad(why);
}

struct FetchArgs {
    Endpoint nameServer;
    std::string cache, config;
    std::vector<std::string> assets;
    std::string activity;
    std::vector<std::pair<std::string, CountedPointer<AGActivityParameter>>> parameters;
};

// "NAME=BAG(ASSET)": none when malformed.
CountedPointer<AGActivityParameter> parseParameter(const std::string& text, std::string& name)
{
    const std::size_t eq = text.find('=');
    const std::size_t open = text.find('(', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || eq == 0 || open == std::string::npos || open == eq + 1 || text.back() != ')' ||
        open + 1 >= text.size())
        return {};
    name = text.substr(0, eq);
    return AGActivityParameter::asset(TWString(text.substr(eq + 1, open - eq - 1)),
                                      TWString(text.substr(open + 1, text.size() - open - 2)));
}

std::string parseFetchArgs(const std::vector<std::string>& args, FetchArgs& out)
{
    bool haveNs = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--ns" && a != "--cache" && a != "--config" && a != "--asset" && a != "--param" &&
            a != "--activity")
            return "unknown argument " + a;
        if (i + 1 >= args.size())
            return a + " needs a value";
        const std::string& value = args[++i];
        if (a == "--ns") {
            if (!Endpoint::fromText(value, out.nameServer))
                return "--ns needs HOST:PORT";
            haveNs = true;
        } else if (a == "--cache") {
            out.cache = value;
        } else if (a == "--config") {
            out.config = value;
        } else if (a == "--asset") {
            if (value.empty())
                return "--asset needs a name";
            out.assets.push_back(value);
        } else if (a == "--activity") {
            if (value.empty())
                return "--activity needs a name";
            out.activity = value;
        } else {
            std::string name;
            CountedPointer<AGActivityParameter> parameter = parseParameter(value, name);
            if (!parameter)
                return "--param needs NAME=BAG(ASSET): " + value;
            out.parameters.emplace_back(name, parameter);
        }
    }
    if (!haveNs || out.cache.empty() || out.config.empty())
        return "--ns, --cache and --config are needed";
    if (!std::filesystem::is_regular_file(out.config))
        return "no configuration file " + out.config;
    return {};
}

// The project of a description, loaded when it is not.
// An activity whose definition carries the scenes; the groups made are printed.
bool fetchActivity(const FetchArgs& a)
{
    const AGAssetGroupMaker make = agAssetGroupMaker();
    const ScopedInstall<AGAssetGroupMaker> printing(
        &setAGAssetGroupMaker,
        AGAssetGroupMaker([make](const std::vector<AssetDescKeyEx>& members, const TWString& name) {
            CountedPointer<AGAssetGroup> group = make ? make(members, name) : CountedPointer<AGAssetGroup>();
            if (group)
                std::printf("group %s\n", name.c_str());
            return group;
        }));
    auto definition = makeCounted<IActivityDefinition>(TWString(a.activity));
    for (const std::string& name : a.assets)
        definition->AddAsset(AssetDescKeyEx(TWString(name), AssetKinds::Scene));
    auto node = makeCounted<IActivity>();
    node->SetName("tw-agtool fetch");
    node->SetDefinition(definition);
    for (const auto& [name, parameter] : a.parameters)
        node->AddParameter(TWString(name), parameter);
    AGData data(0);
    data.setNoSave(true);
    return node->FetchData(data, 1);
}

bool fetchNode(const FetchArgs& a)
{
    if (!a.activity.empty())
        return fetchActivity(a);
    auto node = makeCounted<IJoinNode>(TWString("link"));
    node->SetName("tw-agtool fetch");
    for (const std::string& name : a.assets)
        node->AddAsset(AssetDescKeyEx(TWString(name), AssetKinds::Scene));
    for (const auto& [name, parameter] : a.parameters)
        node->AddParameter(TWString(name), parameter);
    AGData data(0);
    data.setNoSave(true);
    return node->FetchData(data, 1);
}

int runFetch(const FetchArgs& a)
{
    int status = 1;
    {
        ToolDownloads downloads("tw-agtool", a.cache);
        try {
            downloads.start(a.config, a.nameServer);
            const bool ready = fetchNode(a);
            std::printf("%s\n", ready ? "ready" : "not ready");
            status = ready ? 0 : 1;
        } catch (const IException& e) {
            std::fprintf(stderr, "tw-agtool: %s\n", e.toString().c_str());
            std::printf("not ready\n");
        }
        std::fflush(stdout);
    }
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    return status;
}

} // namespace

const char* const kFetchUsage =
    "usage: tw-agtool fetch --ns HOST:PORT --cache DIR --config INI [--asset NAME]... [--param NAME=BAG(ASSET)]...\n"
    "                       [--activity NAME]\n"
    "  fetch: brings the scenes and parameters of a node (in an activity definition NAME with --activity) local\n"
    "  through INI's store chain, as the walk does before a node runs; prints \"ready\" or \"not ready\"\n";

int runFetchCommand(const std::vector<std::string>& args)
{
    FetchArgs parsed;
    const std::string complaint = parseFetchArgs(args, parsed);
    if (!complaint.empty())
        return fetchUsage(complaint.c_str());
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    const int status = runFetch(parsed);
    AppLog::clearLoggers(2, "");
    return status;
}
