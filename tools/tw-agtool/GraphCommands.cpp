// tw-agtool load FILE SECTION [--definition] [--dump] [--stream-out F [--gzip]]
// tw-agtool stream-in [--gzip] FILE --dump
// tw-agtool walk FILE SECTION [--set SECTION.PATH@K|T=TEXT]... [--steps N]
//
// load: builds the section's node (with --definition its graph definition, under a new
// graph node) from a definition file; the problems go to stderr. --dump prints the
// graph, --stream-out writes its stored form (gzip-compressed with --gzip). Exit 0 when
// a node or definition came back, 1 when not, 2 on bad usage.
// stream-in: reads a stored graph and prints it. Exit 0, 1 when it cannot be read.
// walk: a Supervisor of the user 1 on an empty schedule, the section's node added as a
// start point; each text is evaluated as a criteria text and stored. The default
// activity runs, then N completions; the activity path is printed after each. Nothing
// is saved: the caches a walk touches (the projects' store, the event log's files) lie
// in a folder of its own, removed at its end.
#include "GraphCommands.h"
#include "ToolCommandLine.h"

#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/AGGraphDump.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/CriteriaParser.h"
#include "activity/IActivityGraphDefinition.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "supervisor/SuperLog.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

using namespace TW;

namespace {

// The three commands answer a refused command line through this and return what it yields as their
// exit status, so kGraphUsage must cover all of them.
int graphUsage(const std::string& why)
{
    return ToolCommandLine::Usage("tw-agtool", kGraphUsage).bad(why);
}

// Replaces whatever the file held. A failed open is not tested by itself: the stream stays in its
// failed state, the write does nothing, and the result is false.
bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush comes before the test because a full disk may show only when the buffered bytes
    // are pushed out.
    return static_cast<bool>(out.flush());
}

// The factories of every node, definition, rule and action kind, for this command.
struct Factories {
    // Registration lasts as long as the object, so each command declares it before the graph
    // pointers it loads; they are then destroyed first, while the factories are still there.
    Factories() { registerSupervisorFactories(); }
    ~Factories() { clearSupervisorFactories(); }
};

// Nothing of a walk is kept.
class ScratchDataStore : public AGDataStore {
public:
    // Every request gets a new empty dictionary, never null, whatever is asked for; nothing is
    // shared between two loads.
    CountedPointer<VDictionary> load(const NumberedName&, const TWString&, std::uint32_t) override
    {
        return makeCounted<VDictionary>();
    }
    // Drops the data, so even a save asked for in the middle of a walk leaves no trace.
    void save(const NumberedName&, const TWString&, std::uint32_t,
              const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>&, bool) override
    {
    }
};

// The caches of a walk, which default to "cache" in the working folder: a folder of
// its own under the system's temporary folder, removed with what it holds at the end.
class ScratchCaches : public ISuperLogHost {
public:
    // Makes the folder first and only then redirects the two settings. When mkdtemp fails, the
    // exception leaves before anything was redirected, which matters because the destructor does
    // not run for a half-built object.
    ScratchCaches()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-agtool-walk.XXXXXX").string();
        // mkdtemp replaces the six X in place, so pattern holds the real folder name only after it
        // succeeded.
        if (!::mkdtemp(pattern.data()))
            throw IException(ErrorCode::General, "Cannot make a folder for the walk's caches: " + pattern);
        // Must be set before the next line, as cacheFolder() builds its answer from it.
        m_folder = pattern;
        // Both setters hand back the former setting, which is kept for the destructor to put back.
        m_localCache = setLocalCacheFolder(cacheFolder());
        m_host = setSuperLogHost(this);
    }
    ~ScratchCaches() override
    {
        // Closed before their folder goes: the projects' store and the event log.
        IAssetProject::Cleanup();
        ISuperLog::Shutdown();
        // The installed host is this very object, so the former one must be back before the object
        // is gone.
        setSuperLogHost(m_host);
        setLocalCacheFolder(m_localCache);
        // The error_code form keeps remove_all from throwing out of a destructor, which would end
        // the program; a folder that cannot be removed is simply left.
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    // A copy would remove the same folder and restore the former settings a second time.
    ScratchCaches(const ScratchCaches&) = delete;
    ScratchCaches& operator=(const ScratchCaches&) = delete;

    // This and the other overrides pass straight through to the program's own host; only
    // cacheFolder() answers differently, so a walk changes where the log's files lie and nothing
    // else about it.
    bool session(NumberedName& login, TWString& sessionId) override
    {
        return programSuperLogHost().session(login, sessionId);
    }
    Activity currentActivity(IActivityInfo& info, bool& scoring) override
    {
        return programSuperLogHost().currentActivity(info, scoring);
    }
    TWString activityPath() override { return programSuperLogHost().activityPath(); }
    VDictionary runtimeContext() override { return programSuperLogHost().runtimeContext(); }
    bool inTransaction() override { return programSuperLogHost().inTransaction(); }
    // A subfolder of the folder made above, for example /tmp/tw-agtool-walk.a1B2c3/cache; the
    // destructor removes the parent and so takes this with it.
    TWString cacheFolder() override { return TWString(m_folder + "/cache"); }

private:
    std::string m_folder;
    TWString m_localCache;
    ISuperLogHost* m_host = nullptr;
};

// Gives the walk an empty schedule to start from: the list is cleared and 5 returned, the same
// value runWalkCommand requires of the supervisor's Load().
class NoEntryPoints : public ISupervisorEntryPoints {
public:
    std::int32_t LoadEntryPoints(std::int32_t, std::vector<SupervisorEntryPoint>& out) override
    {
        out.clear();
        return 5;
    }
};

} // namespace

const char* const kGraphUsage =
    "usage: tw-agtool load FILE SECTION [--definition] [--dump] [--stream-out F [--gzip]]\n"
    "       tw-agtool stream-in [--gzip] FILE --dump\n"
    "       tw-agtool walk FILE SECTION [--set SECTION.PATH@K|T=TEXT]... [--steps N]\n"
    "  load: builds the section's node (its graph definition with --definition) from a definition file and its\n"
    "  includes, the problems on stderr; --dump prints the graph, --stream-out writes its stored form\n"
    "  stream-in: reads a stored graph (gzip-compressed with --gzip) and prints it\n"
    "  walk: walks the section's node as the program's -i and -s add it, printing the activity path after each\n"
    "  of N completions; each --set is a criteria text stored first\n";

// Checks the whole command line before it registers or loads anything. Problems met while loading
// are printed but do not change the exit status; only a missing root, a failed write or an
// exception makes it 1.
int runLoadCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    bool definitionMode = false, dump = false, gzip = false;
    std::string streamOut;
    // An option that lacks its value falls through to the "--" test: with "load F S --stream-out"
    // the complaint is "unexpected argument --stream-out". Options and positional arguments may
    // come in any order.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--definition")
            definitionMode = true;
        else if (a == "--dump")
            dump = true;
        else if (a == "--gzip")
            gzip = true;
        else if (a == "--stream-out" && i + 1 < args.size())
            streamOut = args[++i];
        else if (a.rfind("--", 0) == 0)
            return graphUsage("unexpected argument " + a);
        else
            positional.push_back(a);
    }
    if (positional.size() != 2)
        return graphUsage("give FILE and SECTION");
    if (gzip && streamOut.empty())
        return graphUsage("--gzip goes with --stream-out");
    Factories factories;
    AGIniParser::Problems problems;
    CountedPointer<AGNode> root;
    // Both branches leave root null when nothing was loaded, so the one test further down serves
    // them both.
    if (definitionMode) {
        CountedPointer<IActivityGraphDefinition> definition;
        if (AGIniParser::LoadDefinition(TWString(positional[0]), TWString(positional[1]), definition, &problems)) {
            // Dumping and storing start from a node, and a definition is not one, so a new graph
            // node takes it and becomes the root.
            auto graph = makeCounted<IActivityGraph>();
            graph->TakeDefinition(definition);
            root = graph;
        }
    } else {
        root = AGIniParser::LoadNode(TWString(positional[0]), TWString(positional[1]), &problems);
    }
    for (const TWString& problem : problems)
        std::cerr << problem << "\n";
    if (!root) {
        std::cerr << "tw-agtool: nothing loaded from section " << positional[1] << " of " << positional[0] << "\n";
        return 1;
    }
    int status = 0;
    // The dump comes first, so it is already on its way to stdout when storing the graph fails.
    try {
        if (dump)
            std::cout << dumpAGGraph(root);
        // The stored form is built in full before writeBytes opens the file, so an exception from
        // storing leaves an existing file untouched.
        if (!streamOut.empty() &&
            !writeBytes(streamOut, gzip ? storeAGGraphCompressed(root) : storeAGGraph(root))) {
            std::cerr << "tw-agtool: cannot write " << streamOut << "\n";
            status = 1;
        }
    } catch (const IException& e) {
        std::cerr << "tw-agtool: " << e.toString() << "\n";
        status = 1;
    }
    std::cout.flush();
    // Reached after a caught exception too, and still within the life of the factories.
    releaseAGGraph(root);
    return status;
}

// Takes exactly one file; a second name is refused as an unexpected argument. Without --dump the
// graph is still read, so the exit status alone tells whether the stream holds one.
int runStreamInCommand(const std::vector<std::string>& args)
{
    bool gzip = false, dump = false;
    std::string file;
    for (const std::string& a : args) {
        if (a == "--gzip")
            gzip = true;
        else if (a == "--dump")
            dump = true;
        else if (a.rfind("--", 0) == 0 || !file.empty())
            return graphUsage("unexpected argument " + a);
        else
            file = a;
    }
    if (file.empty())
        return graphUsage("give FILE");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return graphUsage("cannot read " + file);
    // Reads the whole file into memory. The extra parentheses round the first iterator keep the
    // line from being parsed as a function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Factories factories;
    CountedPointer<AGNode> root;
    try {
        root = readStoredAGGraph(bytes, gzip);
    } catch (const IException& e) {
        std::cerr << "tw-agtool: " << e.toString() << "\n";
        return 1;
    }
    // A stream can be read without an exception and still give no root, so this is tested apart
    // from the catch above.
    if (!root) {
        std::cerr << "tw-agtool: the stream holds no root\n";
        return 1;
    }
    if (dump)
        std::cout << dumpAGGraph(root);
    std::cout.flush();
    releaseAGGraph(root);
    return 0;
}

// Parses everything first, then sets up the scratch surroundings, loads the node, adds it to the
// schedule, stores the --set values and runs. The teardown at the end depends on the order of the
// declarations.
int runWalkCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    // The locations are parsed at once, so a bad one counts as bad usage; the texts wait, because
    // evaluating them needs the supervisor's data.
    std::vector<std::pair<CountedPointer<IDataLocation>, std::string>> sets;
    long steps = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--set" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            // Splits at the first '=', so the text may hold more of them: "S.P@K=a=b" gives the
            // location "S.P@K" and the text "a=b".
            const auto eq = text.find('=');
            CountedPointer<IDataLocation> where =
                eq == std::string::npos ? CountedPointer<IDataLocation>() : IDataLocation::parse(text.substr(0, eq));
            if (!where)
                return graphUsage("--set needs SECTION.PATH@K|T=TEXT");
            sets.emplace_back(where, text.substr(eq + 1));
        } else if (a == "--steps" && i + 1 < args.size()) {
            char* end = nullptr;
            // "12x" is refused because end stops at the x. A number too big for long is clamped by
            // strtol to its limit and so fails the upper bound.
            steps = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || steps < 0 || steps > 100000)
                return graphUsage("--steps needs a count");
        } else if (a.rfind("--", 0) == 0) {
            return graphUsage("unexpected argument " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return graphUsage("give FILE and SECTION");
    constexpr std::int32_t kWalkUser = 1;
    int status = 0;
    // Declared outside the block below so that the folder goes last, after the services and the
    // store have been destroyed. The pointer lets construction have its own try without ending the
    // object's life there.
    std::unique_ptr<ScratchCaches> caches;
    try {
        caches = std::make_unique<ScratchCaches>();
    } catch (const IException& e) {
        std::cerr << "tw-agtool: " << e.toString() << "\n";
        return 1;
    }
    {
        Factories factories;
        // Declared before the ScopedInstall that holds its address, so it outlives that installer.
        NoEntryPoints entryPoints;
        ScopedInstall<ISupervisorEntryPoints*> entryPointsInstalled(&setSupervisorEntryPoints, &entryPoints);
        ScopedInstall<std::shared_ptr<AGDataStore>> storeInstalled(&AGData::setStore,
                                                                  std::make_shared<ScratchDataStore>());
        SupervisorNodeServices services;
        try {
            const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(kWalkUser);
            if (supervisor->Load() != 5)
                throw IException(ErrorCode::CheckFailed, "The Supervisor did not load.");
            AGIniParser::Problems problems;
            const CountedPointer<AGNode> node =
                AGIniParser::LoadNode(TWString(positional[0]), TWString(positional[1]), &problems);
            for (const TWString& problem : problems)
                std::cerr << problem << "\n";
            if (!node)
                throw IException(ErrorCode::CheckFailed, "Nothing loaded from section " + positional[1]);
            if (!supervisor->AddCurriculumNode(node, node->GetName()))
                throw IException(ErrorCode::CheckFailed, "The node could not be added to the schedule.");
            const CountedPointer<AGData> data = supervisor->GetAGData();
            // Runs after the node was added and before the first activity is chosen, so the choice
            // can depend on these values. They are stored in command-line order, and a later text
            // is evaluated against data that already holds the earlier ones.
            for (const auto& [where, text] : sets) {
                CriteriaParser parser(TWString(text), true);
                if (!parser.criteria())
                    throw IException(CriteriaError::Syntax, "Criteria text yields no expression: " + text);
                // What is stored is the result of the expression, not its text, unlike --set of
                // the data command, which stores the text itself.
                IVariant value;
                parser.criteria()->Evaluate(value, *data);
                where->SetData(*data, value);
            }
            const auto printPath = [&] {
                TWString path;
                supervisor->GetActivityPath(path);
                std::cout << path << "\n";
            };
            supervisor->RunDefaultActivity();
            printPath();
            // The default activity has printed one path already, so --steps 2 prints three lines
            // and the default of 0 prints one.
            for (long i = 0; i < steps; ++i) {
                supervisor->CompleteCurrentActivity(true);
                printPath();
            }
        } catch (const IException& e) {
            std::cerr << "tw-agtool: " << e.toString() << "\n";
            status = 1;
        }
        std::cout.flush();
        // The failure may have come before the supervisor was entered in the map, so its presence
        // is tested before the schedule is released.
        if (CSupervisor::Exists(kWalkUser)) {
            if (const CountedPointer<IActivityGraph> schedule = CSupervisor::GetSupervisor(kWalkUser)->GetSchedule())
                releaseAGGraph(schedule);
        }
        // Comes after the schedule was fetched through the map, and inside the block, while the
        // factories, entry points and store are still alive.
        CSupervisor::removeFromMap(kWalkUser);
    }
    return status;
}
