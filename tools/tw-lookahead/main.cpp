// tw-lookahead [--ns HOST:PORT --cache DIR] [--config INI] --ini FILE --section S CMD
//   CMD: predict --at PATH | prefetch-default | prefetch-next PATH | range START STOP [--before]
//
// One Supervisor of the user 1 without a login, its data in memory and never saved;
// its schedule holds the section's graph definition behind a "start" node, the
// default start point. Without --ns nothing is downloaded: groups only record what
// the look-ahead asks of them. With --ns, --cache and --config the groups download
// through the stores of INI's [Download], with the projects of the "Supervisor"
// service that the name server names.
//
// predict: the graphs and activity of PATH are begun without their actions and one
// prediction check runs; prints "group NAME PRIORITY STATE" per group of the new
// prediction, in path order. The others run the immediate fetch on this thread and
// print each message it posts ("DownloadProgress C/T", "ActivityReady",
// "DownloadRangeComplete Start=S Stop=T Before=B").
// Exit 0; 1 when the walk threw (its text on stderr); 2 on bad usage.
#include "activity/AActivityDefinition.h"
#include "activity/AGData.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IActivityGraphDefinition.h"
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "services/SupervisorProjects.h"
#include "services/ToolDownloads.h"
#include "supervisor/Evaluator.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"
#include "wire/Endpoint.h"

#include "ToolCommandLine.h"
#include "net/PeerGroup.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace TW;

namespace {

constexpr std::int32_t kLookAheadUser = 1;

const ToolCommandLine::Usage
    kUsage("tw-lookahead",
           "usage: tw-lookahead [--ns HOST:PORT --cache DIR] [--config INI] --ini FILE --section S CMD\n"
           "  CMD: predict --at PATH | prefetch-default | prefetch-next PATH | range START STOP [--before]\n"
           "  Runs the Supervisor's look-ahead for the user 1 over the graph definition of section S of FILE.\n"
           "  predict: one prediction check from PATH; prints \"group NAME PRIORITY STATE\" per group\n"
           "  prefetch-default, prefetch-next, range: the immediate fetch; prints each message it posts\n"
           "  Without --ns nothing is downloaded; with --ns, --cache and --config the groups download through\n"
           "  INI's store chain with the projects of the name server's \"Supervisor\".\n"
           "Exit 0; 1 when the walk failed; 2 on a bad command line.\n");

int usage(const std::string& why)
{
    return kUsage.bad(why);
}

struct Args {
    bool online = false;
    Endpoint nameServer;
    std::string cache, config, ini, section, command;
    std::vector<std::string> operands;
    bool before = false;
};

std::string parseArgs(int argc, char** argv, Args& out)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0)
            break;
        if (a != "--ns" && a != "--cache" && a != "--config" && a != "--ini" && a != "--section")
            return "unknown argument " + a;
        if (i + 1 >= argc)
            return a + " needs a value";
        const std::string value = argv[++i];
        if (a == "--ns") {
            if (!Endpoint::fromText(value, out.nameServer))
                return "--ns needs HOST:PORT";
            out.online = true;
        } else if (a == "--cache") {
            out.cache = value;
        } else if (a == "--config") {
            out.config = value;
        } else if (a == "--ini") {
            out.ini = value;
        } else {
            out.section = value;
        }
    }
    if (out.ini.empty() || out.section.empty())
        return "--ini and --section are needed";
    if (out.online && (out.cache.empty() || out.config.empty()))
        return "--ns needs --cache and --config";
    if (!out.config.empty() && !std::filesystem::is_regular_file(out.config))
        return "no configuration file " + out.config;
    if (i >= argc)
        return "no command";
    out.command = argv[i++];
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--before" && out.command == "range")
            out.before = true;
        else if (a == "--at" && out.command == "predict" && i + 1 < argc)
            out.operands.push_back(argv[++i]);
        else if (a.rfind("--", 0) == 0)
            return "unexpected argument " + a;
        else
            out.operands.push_back(a);
    }
    const std::size_t want = out.command == "predict"            ? 1
                             : out.command == "prefetch-default" ? 0
                             : out.command == "prefetch-next"    ? 1
                             : out.command == "range"            ? 2
                                                                 : 99;
    if (want == 99)
        return "unknown command " + out.command;
    if (out.operands.size() != want)
        return "wrong operands for " + out.command;
    return {};
}

// A group that remembers what the look-ahead asked of it; offline it downloads
// nothing, online it hands on to the distribution's group.
class LookAheadGroup : public AGAssetGroup {
public:
    LookAheadGroup(CountedPointer<AGAssetGroup> inner, const TWString& name) : m_inner(std::move(inner)), m_name(name)
    {
    }
    bool isDownloaded() override { return m_inner && m_inner->isDownloaded(); }
    void Download(std::int32_t priority) override
    {
        m_priority = priority;
        if (m_inner)
            m_inner->Download(priority);
    }
    void Abort(bool synchronous) override
    {
        if (m_inner)
            m_inner->Abort(synchronous);
    }
    std::string describe()
    {
        const char* state = !m_inner ? "Offline" : isDownloaded() ? "Downloaded" : "Pending";
        return "group " + m_name.std() + " " + std::to_string(m_priority) + " " + state;
    }

private:
    CountedPointer<AGAssetGroup> m_inner;
    TWString m_name;
    std::int32_t m_priority = 0;
};

class NoEntryPoints : public ISupervisorEntryPoints {
public:
    std::int32_t LoadEntryPoints(std::int32_t, std::vector<SupervisorEntryPoint>& out) override
    {
        out.clear();
        return 5;
    }
};

// Nothing of the user's data is kept.
class MemoryOnlyStore : public AGDataStore {
public:
    CountedPointer<VDictionary> load(const NumberedName&, const TWString&, std::uint32_t) override
    {
        return makeCounted<VDictionary>();
    }
    void save(const NumberedName&, const TWString&, std::uint32_t,
              const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>&, bool) override
    {
    }
};

// The section's graph behind the schedule's default start point "start".
void buildSchedule(CSupervisor& supervisor, const Args& a)
{
    if (supervisor.Load() != 5)
        throw IException(2, "The Supervisor did not load.");
    AGIniParser::Problems problems;
    CountedPointer<IActivityGraphDefinition> definition;
    const bool made = AGIniParser::LoadDefinition(TWString(a.ini), TWString(a.section), definition, &problems);
    for (const TWString& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    if (!made || !definition)
        throw IException(2, "No graph definition in section " + a.section);
    auto graph = makeCounted<IActivityGraph>();
    graph->SetName(TWString(a.section));
    graph->TakeDefinition(definition);
    if (!supervisor.AddCurriculumNode(graph, "start"))
        throw IException(2, "The graph could not be added to the schedule.");
    supervisor.GetSchedule()->GetGraphDefinition()->SetDefaultStartPointName("start");
}

// The graphs and the activity of the path, on the activity stack, without actions.
void beginPath(CSupervisor& supervisor, const std::string& path)
{
    std::vector<CountedPointer<AGNode>> graphs;
    CountedPointer<AGNode> node;
    if (!supervisor.ResolveActivity(TWString(path), graphs, node, true) || !node)
        throw IException(2, "The path does not resolve: " + path);
    // A start point stands for the activity or graph it leads to.
    if (!node->IsActivity())
        node = node->GetNext(CountedPointer<AGNode>(), false);
    if (!node || !node->IsActivity())
        throw IException(2, "No activity or graph at " + path);
    auto& stack = supervisor.GetSuperState().stack;
    stack.clear();
    for (const CountedPointer<AGNode>& graph : graphs)
        stack.push_back(graph);
    stack.push_back(node);
}

void printPrediction(SupervisorEvaluator& evaluator)
{
    for (const CountedPointer<AGNode>& node : evaluator.previousPrediction()) {
        std::vector<CountedPointer<AGAssetGroup>> groups;
        if (auto* activity = dynamic_cast<IActivity*>(node.get()))
            if (const CountedPointer<IActivityDefinition> definition = activity->GetActivityDefinition())
                groups.push_back(definition->GetAssetGroup());
        groups.push_back(node->assetGroup());
        for (const CountedPointer<AGAssetGroup>& group : groups)
            if (auto* recorded = dynamic_cast<LookAheadGroup*>(group.get()))
                std::printf("%s\n", recorded->describe().c_str());
    }
}

int runCommand(const Args& a)
{
    int status = 0;
    registerSupervisorFactories();
    NoEntryPoints entryPoints;
    const ScopedInstall<ISupervisorEntryPoints*> entryPointsInstalled(&setSupervisorEntryPoints, &entryPoints);
    const ScopedInstall<std::shared_ptr<AGDataStore>> storeInstalled(&AGData::setStore,
                                                                     std::make_shared<MemoryOnlyStore>());
    const AGAssetGroupMaker distribution = agAssetGroupMaker();
    const bool online = a.online;
    const ScopedInstall<AGAssetGroupMaker> groups(
        &setAGAssetGroupMaker,
        AGAssetGroupMaker([distribution, online](const std::vector<AssetDescKeyEx>& members, const TWString& name) {
            CountedPointer<AGAssetGroup> inner;
            if (online && distribution)
                inner = distribution(members, name);
            return CountedPointer<AGAssetGroup>(makeCounted<LookAheadGroup>(inner, name));
        }));
    {
        SupervisorNodeServices services;
        try {
            const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(kLookAheadUser);
            buildSchedule(*supervisor, a);
            const auto evaluator = makeCounted<SupervisorEvaluator>(
                kLookAheadUser, SupervisorEvaluator::Source(), SupervisorEvaluator::Resolver(),
                [](const TWString& name, const IVariant& value) {
                    std::printf("%s\n", SupervisorEvaluator::describeMessage(name, value).c_str());
                    std::fflush(stdout);
                });
            if (a.command == "predict") {
                beginPath(*supervisor, a.operands[0]);
                evaluator->predictPath(SupervisorEvaluator::lookAheadDepth());
                printPrediction(*evaluator);
            } else if (a.command == "prefetch-default") {
                evaluator->PreFetchDefaultActivity(false);
            } else if (a.command == "prefetch-next") {
                beginPath(*supervisor, a.operands[0]);
                evaluator->PreFetchNextActivity(false);
            } else {
                evaluator->AddRangeToDownload(TWString(a.operands[0]), TWString(a.operands[1]), a.before);
                evaluator->PreFetchActivityRanges(false);
            }
            evaluator->StopPredictionChecks();
        } catch (const IException& e) {
            std::fprintf(stderr, "tw-lookahead: %s\n", e.toString().c_str());
            status = 1;
        }
        std::fflush(stdout);
        if (CSupervisor::Exists(kLookAheadUser)) {
            CSupervisor::GetSupervisor(kLookAheadUser)->GetSuperState().stack.clear();
            if (const CountedPointer<IActivityGraph> schedule = CSupervisor::GetSupervisor(kLookAheadUser)->GetSchedule())
                releaseAGGraph(schedule);
        }
        CSupervisor::removeFromMap(kLookAheadUser);
    }
    clearSupervisorFactories();
    return status;
}

int runOnline(const Args& a)
{
    int status = 1;
    ToolDownloads downloads("tw-lookahead", a.cache);
    try {
        downloads.start(a.config, a.nameServer);
        status = runCommand(a);
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-lookahead: %s\n", e.toString().c_str());
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    Args args;
    const std::string complaint = parseArgs(argc, argv, args);
    if (!complaint.empty())
        return usage(complaint);
    ::signal(SIGPIPE, SIG_IGN);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    const int status = args.online ? runOnline(args) : runCommand(args);
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    // Every database closed: a clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
    AppLog::clearLoggers(2, "");
    return status;
}
