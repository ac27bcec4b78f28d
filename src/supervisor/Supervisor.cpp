#include "supervisor/Supervisor.h"

#include "activity/AGAction.h"
#include "activity/CriteriaParser.h"
#include "activity/DeferralWork.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IJoinNode.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/PlatformCodes.h"
#include "foundation/ScopedInstall.h"
#include "foundation/SystemInfo.h"
#include "foundation/Uuid.h"
#include "platform/NeverDestroyed.h"
#include "services/IAdmin.h"
#include "supervisor/SupervisorLogCalls.h"
#include "supervisor/SupervisorNames.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace TW {

namespace {

constexpr const char* kSuperCategory = "Supervisor";
// A default run entered again this deep on one call chain is a loop.
constexpr int kDefaultReentryLimit = 16;

struct SupervisorRegistry {
    Mutex lock;
    std::map<std::int32_t, CountedPointer<CSupervisor>> map;
    bool shutDown = false;
};

SupervisorRegistry& supervisorRegistry()
{
    static NeverDestroyed<SupervisorRegistry> registry;
    return *registry;
}

ISupervisorEntryPoints* g_entryPoints = nullptr;

SupervisorEntryPointReader& entryPointReader()
{
    static SupervisorEntryPointReader reader = readSupervisorEntryPointStream;
    return reader;
}

TWString startTagOf(AGData& data, const TWString& graph)
{
    const IVariant value = data.getData(SupervisorNames::kStartTagSection, graph);
    return value.isNull() ? TWString() : value.toString();
}

} // namespace

ISupervisorEntryPoints* setSupervisorEntryPoints(ISupervisorEntryPoints* source)
{
    return std::exchange(g_entryPoints, source);
}

SupervisorEntryPointReader setSupervisorEntryPointReader(SupervisorEntryPointReader reader)
{
    return std::exchange(entryPointReader(), std::move(reader));
}

// --- instances ---

CSupervisor::CSupervisor(std::int32_t oid, bool current)
    : m_handler(this, &CSupervisor::onSuperEvent), m_userOid(oid), m_data(makeCounted<AGData>(oid))
{
    if (current)
        TW_LOG(LogLevel::Info, kSuperCategory, "CSupervisor", "CSupervisor",
               "Creating default supervisor for the logged in user.");
    else
        TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "CSupervisor",
               "Not for the logged in User!!! Creating supervisor for the user id = " << oid);
    m_data->setVerbose(true);
    m_data->AddAlias("bDeveloper", makeCounted<IDataLocation>("Supervisor", "bDeveloper", IDataLocation::Transient));
}

CSupervisor::~CSupervisor()
{
    m_handler.removeAllSources();
    // Both do nothing when the logout clean-up ran them already.
    preLogoutShutdown();
    postLogoutShutdown();
}

CountedPointer<CSupervisor> CSupervisor::create(std::int32_t oid, bool current)
{
    auto supervisor = CountedPointer<CSupervisor>::adopt(new CSupervisor(oid, current));
    addToMap(oid, supervisor);
    return supervisor;
}

CountedPointer<CSupervisor> CSupervisor::GetSupervisor(std::int32_t oid)
{
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    if (oid == -1)
        throw IException(kErrorCode, "Cannot start a supervisor using oid of -1.");
    const auto it = registry.map.find(oid);
    if (it != registry.map.end())
        return it->second;
    if (registry.shutDown)
        throw IException(kShutdownCode, "Cannot start a supervisor after shutdown.");
    return create(oid, false);
}

CountedPointer<CSupervisor> CSupervisor::GetCurrent()
{
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    const std::int32_t oid = IAdmin::instance().getLoginInfo().number;
    const auto it = registry.map.find(oid);
    if (it != registry.map.end())
        return it->second;
    if (registry.shutDown)
        throw IException(kShutdownCode, "Cannot start a supervisor after shutdown.");
    return create(oid, true);
}

bool CSupervisor::Exists(std::int32_t oid)
{
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    return registry.map.count(oid) != 0;
}

bool CSupervisor::ExistsForCurrentUser()
{
    if (!IAdmin::hasInstance() || !IAdmin::instance().isLoggedIn())
        return false;
    return Exists(IAdmin::instance().getLoginInfo().number);
}

void CSupervisor::addToMap(std::int32_t oid, const CountedPointer<CSupervisor>& supervisor)
{
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    if (!registry.map.emplace(oid, supervisor).second)
        throw IException(kShutdownCode, "Cannot instantiate two CSupervisors for the same login id.");
    if (registry.map.size() > 1)
        TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "addToMap",
               "Multiple Supervisors created. This could be dangerous...");
    registerFactories();
    supervisor->m_handler.addSource(superEventSuper());
    supervisor->m_handler.addSource(superEventRuntime());
}

void CSupervisor::removeFromMap(std::int32_t oid)
{
    CountedPointer<CSupervisor> dropped;
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    const auto it = registry.map.find(oid);
    if (it == registry.map.end())
        return;
    dropped = it->second;
    registry.map.erase(it);
}

Mutex& supervisorRegistryLock()
{
    return supervisorRegistry().lock;
}

std::map<std::int32_t, CountedPointer<CSupervisor>> takeSupervisorMap()
{
    MutexLock hold(supervisorRegistry().lock);
    return std::exchange(supervisorRegistry().map, {});
}

void markSupervisorsShutDown()
{
    MutexLock hold(supervisorRegistry().lock);
    supervisorRegistry().shutDown = true;
}

void CSupervisor::reopenAfterCleanup()
{
    SupervisorRegistry& registry = supervisorRegistry();
    MutexLock hold(registry.lock);
    registry.shutDown = false;
}

void CSupervisor::registerFactories()
{
    MutexLock hold(supervisorRegistry().lock);
    registerSupervisorFactories();
}

void CSupervisor::clearFactories()
{
    MutexLock hold(supervisorRegistry().lock);
    clearSupervisorFactories();
}

// --- load ---

bool CSupervisor::createFromCachedVersions(const std::vector<SupervisorEntryPoint>& entries)
{
    auto root = makeCounted<IActivityGraph>();
    auto definition = makeCounted<IActivityGraphDefinition>();
    TWString errors;
    bool built = false;
    try {
        root->SetDefinition(definition);
        const SupervisorEntryPointReader& reader = entryPointReader();
        built = true;
        for (const SupervisorEntryPoint& entry : entries) {
            const CountedPointer<AGNode> node = reader ? reader(entry) : CountedPointer<AGNode>();
            if (!node || !dynamic_cast<IJoinNode*>(node.get())) {
                errors = "Expected an IJoinNode, did not get it after streaming entry point " +
                         std::to_string(entry.oid);
                built = false;
                break;
            }
            definition->AddStartPoint(node->GetName(), node);
        }
        if (built)
            root->SetUserOid(m_userOid);
    } catch (const IException& e) {
        errors += "Caught " + e.message();
        built = false;
    } catch (...) {
        errors += "Caught unknown exception\n";
        built = false;
    }
    if (!built) {
        TW_LOG(LogLevel::Critical, kSuperCategory, "CSupervisor", "CreateFromCachedVersions",
               "Error creating schedule from binary versions:\n" << errors);
        return false;
    }
    m_schedule = root;
    return true;
}

std::int32_t CSupervisor::Load()
{
    try {
        MutexLock hold(m_lock);
        if (m_schedule)
            return 0;
        std::vector<SupervisorEntryPoint> entries;
        const std::int32_t code = g_entryPoints ? g_entryPoints->LoadEntryPoints(m_userOid, entries) : 5;
        if (code != 5)
            return code;
        if (!createFromCachedVersions(entries))
            return 7;
        TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "Load", "Calling AGData->loadData().");
        m_data->loadData(static_cast<std::uint32_t>(m_userOid));
        m_state.currentInfo = makeCounted<IActivityInformation>("Login", "Super", 0, "");
        return 5;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "Load", "Caught " << e.message());
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "Load", "Caught " << e.what());
    }
    return 0;
}

void CSupervisor::LogSupervisorLoaded()
{
    m_data->eraseData(SupervisorNames::kSessionsSection, SupervisorNames::kSessionsOpen);
    m_data->eraseData(SupervisorNames::kSessionsSection, SupervisorNames::kSessionsTotal);
    m_data->eraseData(SupervisorNames::kSessionsSection, "history");
    VDictionary record;
    int family = 0;
    int code = 0;
    getOSVersion(family, code);
    TWString os;
    osDisplayName(family, code, os);
    record["OS"] = os;
    MemoryStatus memory;
    getMemoryStatus(memory);
    record["MemFree"] = static_cast<std::int64_t>(memory.availablePhysical / 1024);
    record["MemTotal"] = static_cast<std::int64_t>(memory.totalPhysical / 1024);
    record["TimeSkew"] = static_cast<std::int64_t>(IAdmin::getServerTimeSkew());
    TWString session;
    std::int32_t schoolYear = 0;
    if (IAdmin::hasInstance() && IAdmin::instance().isLoggedIn()) {
        schoolYear = IAdmin::instance().schoolYear();
        uuidToString(IAdmin::instance().getSessionID(), session);
    }
    record["SchoolYear"] = schoolYear;
    record["SessionID"] = session;
    agLogEvent(SupervisorEventKind::SupervisorLoaded, "Supervisor Loaded", IVariant(record));
}

CountedPointer<IActivityGraph> CSupervisor::GetSchedule()
{
    MutexLock hold(m_lock);
    return m_schedule;
}

CountedPointer<AGNode> CSupervisor::GetRootGraph()
{
    return GetSchedule();
}

CountedPointer<AGData> CSupervisor::GetAGData()
{
    return m_data;
}

void CSupervisor::SetDefaultBehavior(std::int32_t bits)
{
    MutexLock hold(m_lock);
    m_state.defaultBehavior = bits;
}

CountedPointer<IActivityInformation> CSupervisor::getCurrentInformation()
{
    MutexLock hold(m_lock);
    return m_state.currentInfo;
}

// --- queries ---

CountedPointer<AGNode> CSupervisor::GetCurrentActivity()
{
    return GetActivityAt(0);
}

CountedPointer<AGNode> CSupervisor::GetActivityAt(std::size_t depth)
{
    MutexLock hold(m_lock);
    if (depth >= m_state.stack.size())
        return {};
    return *std::next(m_state.stack.rbegin(), static_cast<std::ptrdiff_t>(depth));
}

TWString CSupervisor::GetOutermostActivityName()
{
    MutexLock hold(m_lock);
    return m_state.stack.empty() ? TWString() : m_state.stack.front()->GetName();
}

std::vector<CountedPointer<AGNode>> CSupervisor::copyActivityStack()
{
    MutexLock hold(m_lock);
    return {m_state.stack.begin(), m_state.stack.end()};
}

bool CSupervisor::buildActivityPath(const std::vector<CountedPointer<AGNode>>& stack, TWString& out)
{
    if (stack.empty())
        return false;
    out = TWString();
    for (std::size_t i = 0; i < stack.size(); ++i)
        out += (i ? "." : "") + stack[i]->GetName();
    return true;
}

bool CSupervisor::GetActivityPath(TWString& out)
{
    return buildActivityPath(copyActivityStack(), out);
}

CountedPointer<AGNode> CSupervisor::GetFirstDefaultActivity()
{
    const CountedPointer<IActivityGraph> schedule = GetSchedule();
    if (!schedule)
        return {};
    auto* definition = dynamic_cast<IActivityGraphDefinition*>(schedule->GetDefinition().get());
    if (!definition)
        return {};
    CountedPointer<AGNode> node = definition->GetDefaultStartPoint();
    // A loop of flow nodes would never reach an activity.
    for (std::size_t steps = 0; node && !node->IsActivity() && steps < 100000; ++steps)
        node = node->GetNext({}, false);
    return node && node->IsActivity() ? node : CountedPointer<AGNode>();
}

// --- start tags ---

bool CSupervisor::GetStartTag(const TWString& graphName, TWString& child)
{
    const TWString value = startTagOf(*m_data, graphName);
    if (value.empty())
        return false;
    child = value;
    return true;
}

void CSupervisor::SetStartTag(const TWString& parent, const TWString& child)
{
    const TWString held = startTagOf(*m_data, parent);
    if (held == child)
        return;
    if (!held.empty())
        clearStartTags(parent);
    m_data->setData(SupervisorNames::kStartTagSection, parent, child);
}

void CSupervisor::clearStartTags(const TWString& name)
{
    // A tag naming one already cleared ends the chain (a cycle would not).
    TWString next = name;
    for (std::size_t steps = 0; !next.empty() && steps < 10000; ++steps) {
        const TWString held = startTagOf(*m_data, next);
        m_data->eraseData(SupervisorNames::kStartTagSection, next);
        next = held;
    }
}

void CSupervisor::dumpStartTags()
{
    const CountedPointer<VDictionary> tags = m_data->getSection(SupervisorNames::kStartTagSection);
    if (!tags)
        return;
    for (const auto& [key, value] : *tags)
        TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "dumpStartTags",
               key << ":\t\t" << value.toString());
}

// --- runtime context ---

IVariant CSupervisor::getRuntimeContext(const TWString& key)
{
    MutexLock hold(m_lock);
    if (!m_state.runtimeContext)
        return {};
    const IVariant* value = m_state.runtimeContext->find(std::string_view(key));
    return value ? *value : IVariant();
}

void CSupervisor::eraseRuntimeContext(const TWString& key)
{
    MutexLock hold(m_lock);
    if (m_state.runtimeContext)
        m_state.runtimeContext->erase(std::string_view(key));
}

// --- the walk ---

void CSupervisor::BeginNewActivity(const CountedPointer<AGNode>& node)
{
    if (!node) {
        TW_LOG(LogLevel::Error, kSuperCategory, "CSupervisor", "BeginNewActivity",
               "Trying to begin new activity, but activity is null.");
        return;
    }
    TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "BeginNewActivity",
           "Beginning new activity: " << node->GetName());
    MutexLock hold(m_lock);
    if (!node->IsGraph())
        m_defaultSinceBegin = 0;
    m_state.stack.push_back(node);
    auto* activity = dynamic_cast<AActivityDefinition*>(node.get());
    const std::int32_t kind = activity ? activity->GetSavePoint() : 0;
    using SP = AActivityDefinition::SavePoint;
    if (kind == SP::All || kind == SP::Parent || kind == SP::Leaf)
        supervisorLogFinishRecord();
    if (kind == SP::All || kind == SP::Parent || kind == SP::AllStart || kind == SP::ParentStart) {
        const bool all = kind == SP::All || kind == SP::AllStart;
        std::vector<CountedPointer<AGNode>> stack(m_state.stack.begin(), m_state.stack.end());
        const std::size_t pairs = stack.size() - 1 - (all ? 0 : std::min<std::size_t>(1, stack.size() - 1));
        for (std::size_t i = 0; i < pairs; ++i)
            SetStartTag(stack[i]->GetName(), stack[i + 1]->GetName());
        m_data->saveData(static_cast<std::uint32_t>(m_userOid), false);
        if (kind == SP::AllStart || kind == SP::ParentStart)
            agLogEvent(SupervisorEventKind::SavePoint, kind == SP::AllStart ? "SavePoint(All)" : "SavePoint(Parent)",
                       IVariant(true));
        if (m_logoffRequested) {
            NI_RunLogoff();
            return;
        }
    }
    if (activity && activity->GetInformation())
        m_state.currentInfo = activity->GetInformation();
    if (!node->IsGraph())
        if (const std::shared_ptr<ISupervisorEvaluator> evaluator = getEvaluator()) {
            if (std::exchange(m_firstActivityPending, false))
                evaluator->CheckPredictionChangeAsync();
            else
                evaluator->RequestPredictionCheck();
        }
}

void CSupervisor::CompleteCurrentActivity(bool runNext)
{
    CompleteActivity(GetCurrentActivity(), runNext);
}

void CSupervisor::CompleteAllActivities()
{
    MutexLock hold(m_lock);
    while (!m_state.stack.empty())
        CompleteCurrentActivity(false);
}

void CSupervisor::clearActivityRange(bool notify)
{
    MutexLock hold(m_lock);
    m_state.stopActivity = {};
    m_state.rangeEnd = {};
    if (notify) {
        TWString path;
        GetActivityPath(path);
        postThreadMessage(superEventSuper(), superEventRunStartEndFinished(), IVariant(path));
    }
}

void CSupervisor::CompleteActivity(const CountedPointer<AGNode>& node, bool runNext)
{
    try {
        {
            MutexLock hold(m_lock);
            if (m_state.stack.empty() || !node || node == m_state.rangeEnd) {
                clearActivityRange(true);
                if (runNext)
                    RunDefaultActivity();
                return;
            }
            std::size_t count = 0;
            bool found = false;
            for (auto it = m_state.stack.rbegin(); it != m_state.stack.rend(); ++it) {
                ++count;
                if (*it == node) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "CompleteActivity",
                       "Activity not found! Unable to complete activity: " << node->GetName());
                return;
            }
            TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "CompleteActivity",
                   "Completing activity: " << node->GetName());
            for (; count > 0; --count) {
                const CountedPointer<AGNode> top = m_state.stack.back();
                if (!top->IsGraph())
                    m_data->clearSceneOptions();
                auto* entry = dynamic_cast<AActivityDefinition*>(top.get());
                if (entry && !entry->OnComplete()) {
                    TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "CompleteActivity",
                           "The activity has indicated it will not allow us to complete it. IT must complete itself.");
                    runNext = false;
                    break;
                }
                m_state.stack.pop_back();
            }
        }
        if (!runNext)
            return;
        CountedPointer<AGNode> previous = node;
        CountedPointer<AGNode> next = node->GetNext({}, false);
        AGNode::Prefetch(next.get());
        while (next && !next->IsActivity() && !next->IsGraph()) {
            CountedPointer<AGNode> after = next->GetNext(previous, true);
            AGNode::Prefetch(after.get());
            previous = next;
            next = after;
        }
        if (next) {
            CountedPointer<AGNode> stop;
            {
                MutexLock hold(m_lock);
                stop = m_state.stopActivity;
            }
            if (next == stop) {
                clearActivityRange(true);
                postThreadMessage(superEventSuper(), superEventRunDefault(), IVariant());
            } else {
                next->Execute();
            }
            return;
        }
        // The graph ran out: it starts afresh next time, and completes in its parent
        // (with nothing left, the default activity runs).
        if (const CountedPointer<AGNode> top = GetCurrentActivity())
            clearStartTags(top->GetName());
        CompleteCurrentActivity(true);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Critical, kSuperCategory, "CSupervisor", "CompleteActivity",
               "Caught " << e.message() << ", this is a fatal error. Rethrowing!");
        throw;
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Critical, kSuperCategory, "CSupervisor", "CompleteActivity",
               "Caught " << e.what() << ", this is a fatal error. Rethrowing!");
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Critical, kSuperCategory, "CSupervisor", "CompleteActivity",
               "Caught unknown exception. This is a fatal error. Rethrowing!");
        throw;
    }
}

void CSupervisor::RunDefaultActivity()
{
    {
        MutexLock hold(m_lock);
        if (!m_schedule)
            return;
        m_waitingForDownload = false;
        if (m_defaultSinceBegin > 0 || m_defaultChain >= kDefaultReentryLimit) {
            // A default path that begins nothing, or whose activities complete at once,
            // would otherwise recurse until the stack overflows.
            TW_LOG(LogLevel::Critical, kSuperCategory, "CSupervisor", "RunDefaultActivity",
                   "Default activity re-entered without waiting; not running it again.");
            return;
        }
    }
    runDefaultOnce();
}

void CSupervisor::runDefaultOnce()
{
    TWString path;
    std::int32_t bits = 0;
    {
        MutexLock hold(m_lock);
        bits = m_state.defaultBehavior;
    }
    if (bits != 0) {
        if (bits & 8)
            postThreadMessage(superEventSuper(), superEventRunDefaultOverridden(), IVariant(bits));
        if (bits & 1) {
            const IVariant value = m_data->getTransientData("Supervisor", "overrideDefault");
            if (!value.isNull()) {
                path = value.toString();
                m_data->eraseTransientData("Supervisor", "overrideDefault");
            }
        }
        if (bits & 2)
            rollbackTransaction();
        if (bits & 4) {
            VDictionary resume;
            TWString context;
            GetActivityPath(context);
            resume["Context"] = context;
            resume["Behavior"] = bits;
            TWString asset;
            const CountedPointer<AGNode> top = GetCurrentActivity();
            if (auto* activity = dynamic_cast<IActivity*>(top.get())) {
                auto* definition = dynamic_cast<IActivityDefinition*>(activity->GetDefinition().get());
                if (definition && definition->GetAction())
                    asset = definition->GetAction()->assignment();
            }
            resume["Asset"] = asset;
            postThreadMessage(superEventSuper(), superEventResumeCurrentActivity(), IVariant(resume));
            return;
        }
        if (bits & 16) {
            NI_RunLogoff();
            return;
        }
        if (!path.empty()) {
            ExecuteNewActivity(path);
            return;
        }
    }
    TW_LOG(LogLevel::Info, kSuperCategory, "CSupervisor", "RunDefaultActivity", "Running Default Activity");
    CompleteAllActivities();
    const CountedPointer<IActivityGraph> schedule = GetSchedule();
    auto* definition = schedule ? dynamic_cast<IActivityGraphDefinition*>(schedule->GetDefinition().get()) : nullptr;
    const CountedPointer<AGNode> start = definition ? definition->GetDefaultStartPoint() : CountedPointer<AGNode>();
    if (!start)
        return;
    {
        MutexLock hold(m_lock);
        ++m_defaultSinceBegin;
        ++m_defaultChain;
    }
    struct DefaultRunEnd {
        CSupervisor* self;
        ~DefaultRunEnd()
        {
            MutexLock hold(self->m_lock);
            self->m_defaultSinceBegin = std::max(0, self->m_defaultSinceBegin - 1);
            self->m_defaultChain = std::max(0, self->m_defaultChain - 1);
        }
    } runEnd{this};
    start->Execute();
}

std::vector<CountedPointer<AGNode>> CSupervisor::ResolveActivity(const TWString& path, bool loadNow)
{
    std::vector<CountedPointer<AGNode>> chain;
    CountedPointer<AGNode> node;
    if (!ResolveActivity(path, chain, node, loadNow))
        return {};
    chain.push_back(node);
    return chain;
}

bool CSupervisor::ExecuteNewActivity(const TWString& path)
{
    std::vector<CountedPointer<AGNode>> graphs;
    CountedPointer<AGNode> node;
    if (!ResolveActivity(path, graphs, node, true)) {
        if (!path.empty())
            TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "ExecuteNewActivity",
                   "Unable to resolve activity for " << path);
        RunDefaultActivity();
        return false;
    }
    {
        MutexLock hold(m_lock);
        CompleteAllActivities();
        for (const CountedPointer<AGNode>& graph : graphs) {
            graph->ApplyValues(*m_data, true, AGNodeList::emptyForExecuting());
            BeginNewActivity(graph);
        }
    }
    TW_LOG(LogLevel::Info, kSuperCategory, "CSupervisor", "ExecuteNewActivity",
           "Running new startpoint: " << node->GetName());
    node->Execute();
    return true;
}

bool CSupervisor::setActivityRange(const TWString& end, bool stopBefore)
{
    clearActivityRange(false);
    std::vector<CountedPointer<AGNode>> graphs;
    CountedPointer<AGNode> node;
    if (!ResolveActivity(end, graphs, node, true))
        return false;
    const CountedPointer<AGNode> next = node->GetNext({}, false);
    if (!next || !(next->IsActivity() || next->IsGraph()))
        return false;
    MutexLock hold(m_lock);
    if (stopBefore)
        m_state.stopActivity = next;
    else
        m_state.rangeEnd = next;
    return true;
}

bool CSupervisor::ExecuteActivityRange(const TWString& start, const TWString& end, bool stopBefore)
{
    const TWString last = end.empty() && !stopBefore ? start : end;
    setActivityRange(last, stopBefore);
    return ExecuteNewActivity(start);
}

IActivityGraphDefinition* CSupervisor::localDefinition(const CountedPointer<AGNode>& graph, bool loadNow,
                                                       std::int32_t& deferredOid)
{
    auto* graphNode = dynamic_cast<IActivityGraph*>(graph.get());
    if (!graphNode)
        return nullptr;
    auto* definition = dynamic_cast<IActivityGraphDefinition*>(graphNode->GetDefinition().get());
    if (!definition)
        return nullptr;
    if (definition->IsDeferred()) {
        TW_LOG(LogLevel::Debug, kSuperCategory, "CSupervisor", "ParseActivityString",
               "Performing deferred load for " << definition->GetName());
        const CountedPointer<IActivityGraph> self = CountedPointer<IActivityGraph>::share(graphNode);
        if (loadNow)
            IActivityGraphDefinitionFactory::RequestImmediate(definition->GetOid(), self);
        else
            IActivityGraphDefinitionFactory::RequestDeferred(definition->GetOid(), self);
        definition = dynamic_cast<IActivityGraphDefinition*>(graphNode->GetDefinition().get());
        if (!definition || definition->IsDeferred()) {
            deferredOid = definition ? definition->GetOid() : 0;
            return nullptr;
        }
    }
    return definition;
}

bool CSupervisor::ParseActivityString(const TWString& graphPath, std::vector<CountedPointer<AGNode>>& graphs,
                                      bool loadNow, std::int32_t& deferredOid)
{
    deferredOid = 0;
    if (graphPath.empty())
        return false;
    CountedPointer<AGNode> graph = GetSchedule();
    const std::string text = graphPath.std();
    std::size_t from = 0;
    while (graph) {
        const std::size_t dot = text.find('.', from);
        const TWString segment(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        std::int32_t oid = 0;
        IActivityGraphDefinition* definition = localDefinition(graph, loadNow, oid);
        if (!definition) {
            TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "ParseActivityString",
                   "Unable to Parse '" << graphPath << "'. Try again soon.\nPerforming deferred load of the definition for: "
                                       << graph->GetName());
            deferredOid = oid;
            return false;
        }
        CountedPointer<AGNode> found;
        for (const CountedPointer<AGNode>& candidate : definition->GetNodes())
            if (candidate->GetName() == segment) {
                found = candidate;
                break;
            }
        if (!found) {
            TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "ParseActivityString",
                   "Unable to resolve " << segment << " to a node in " << graphPath);
            return false;
        }
        graphs.push_back(found);
        if (dot == std::string::npos)
            return true;
        if (!found->IsGraph()) {
            TW_LOG(LogLevel::Warning, kSuperCategory, "CSupervisor", "ParseActivityString",
                   "Unable to resolve " << graphPath << " past " << segment);
            return false;
        }
        graph = found;
        from = dot + 1;
    }
    return false;
}

bool CSupervisor::ResolveActivity(const TWString& path, std::vector<CountedPointer<AGNode>>& graphs,
                                  CountedPointer<AGNode>& node, bool loadNow)
{
    node = {};
    if (path.empty())
        return false;
    const std::string text = path.std();
    const std::size_t dot = text.rfind('.');
    const TWString name(dot == std::string::npos ? text : text.substr(dot + 1));
    if (dot != std::string::npos) {
        std::int32_t deferredOid = 0;
        if (!ParseActivityString(TWString(text.substr(0, dot)), graphs, loadNow, deferredOid))
            return false;
    }
    const CountedPointer<AGNode> graph = graphs.empty() ? CountedPointer<AGNode>(GetSchedule()) : graphs.back();
    if (!graph)
        return false;
    std::int32_t deferredOid = 0;
    IActivityGraphDefinition* definition = localDefinition(graph, loadNow, deferredOid);
    if (!definition)
        return false;
    node = definition->FindStartPoint(name, false);
    return static_cast<bool>(node);
}

std::int32_t CSupervisor::GetStartPoints(const TWString& graphPath, std::vector<TWString>& startPoints,
                                         std::vector<TWString>& graphNames, std::vector<TWString>& hiddenNames,
                                         bool includeHidden)
{
    startPoints.clear();
    graphNames.clear();
    hiddenNames.clear();
    CountedPointer<AGNode> graph;
    if (graphPath.empty()) {
        graph = GetSchedule();
    } else {
        std::vector<CountedPointer<AGNode>> graphs;
        std::int32_t deferredOid = 0;
        if (!ParseActivityString(graphPath, graphs, false, deferredOid))
            return deferredOid;
        graph = graphs.back();
    }
    if (!graph || !graph->IsGraph())
        return 0;
    auto* graphNode = dynamic_cast<IActivityGraph*>(graph.get());
    auto* held = graphNode ? dynamic_cast<IActivityGraphDefinition*>(graphNode->GetDefinition().get()) : nullptr;
    if (held && held->IsDeferred())
        TW_LOG(LogLevel::Info, kSuperCategory, "CSupervisor", "GetStartPoints",
               graphPath << " has a deferred node: " << graph->GetName());
    std::int32_t deferredOid = 0;
    IActivityGraphDefinition* definition = localDefinition(graph, false, deferredOid);
    if (!definition)
        return deferredOid;
    const TWString defaultName = definition->GetDefaultStartPointName();
    if (!defaultName.empty())
        startPoints.push_back(defaultName);
    for (const auto& entry : definition->GetStartPoints())
        if (entry.first != defaultName)
            startPoints.push_back(entry.first);
    // Names listed so far: a large graph lists thousands.
    std::unordered_set<std::string> listed;
    for (const TWString& name : startPoints)
        listed.insert(name.std());
    // Join and decision nodes are no places to start: the activities (graphs among them)
    // are this level's nodes that name one.
    for (const CountedPointer<AGNode>& node : definition->GetActivities()) {
        const auto* described = dynamic_cast<const AActivityDefinition*>(node.get());
        const bool visible = !described || described->IsVisible();
        if (!visible) {
            if (includeHidden)
                hiddenNames.push_back(node->GetName());
        } else if (node->IsGraph()) {
            graphNames.push_back(node->GetName());
        } else if (node->IsActivity() && listed.insert(node->GetName().std()).second) {
            startPoints.push_back(node->GetName());
        }
    }
    return 0;
}

void CSupervisor::setCurrentActivityInfo(const CountedPointer<IActivityInformation>& info)
{
    MutexLock hold(m_lock);
    m_state.currentInfo = info;
}

bool CSupervisor::getCurrentActivityInfo(IActivityInfo& record, bool wantScore, bool& score)
{
    score = false;
    const CountedPointer<IActivityInformation> info = getCurrentInformation();
    if (!info) {
        record.name = "Error Averted Activity";
        record.category = "Super";
        record.difficulty = 0;
        return false;
    }
    record.category = info->m_category;
    record.difficulty = info->m_difficulty;
    record.score = info->m_score;
    try {
        const auto evaluate = [this](const TWString& text) {
            const CriteriaParser parser(text, true);
            IVariant value;
            if (parser.succeeded() && parser.criteria())
                parser.criteria()->Evaluate(value, *m_data);
            return value;
        };
        record.name = evaluate(info->m_name).toString();
        if (wantScore && !info->m_score.empty())
            score = evaluate(info->m_score).toBool();
    } catch (const IException&) {
        record.name = info->m_name;
        score = false;
    }
    return true;
}

// --- runtime context ---

bool CSupervisor::getRuntimeContext(const TWString& key, IVariant& out)
{
    MutexLock hold(m_lock);
    if (!m_state.runtimeContext)
        return false;
    const IVariant* value = m_state.runtimeContext->find(std::string_view(key));
    if (!value)
        return false;
    out = *value;
    return true;
}

bool CSupervisor::setRuntimeContextValue(const TWString& key, const IVariant& value, bool overwrite)
{
    MutexLock hold(m_lock);
    if (!m_state.runtimeContext)
        m_state.runtimeContext = makeCounted<VDictionary>();
    if (!overwrite && m_state.runtimeContext->contains(std::string_view(key)))
        return false;
    (*m_state.runtimeContext)[std::string_view(key)] = value;
    return true;
}

void CSupervisor::mergeRuntimeContext(const VDictionary& values, bool overwrite)
{
    MutexLock hold(m_lock);
    for (const auto& [key, value] : values)
        setRuntimeContextValue(TWString(key), value, overwrite);
}

void CSupervisor::replaceRuntimeContext(const VDictionary& values)
{
    MutexLock hold(m_lock);
    m_state.runtimeContext = makeCounted<VDictionary>(values);
}

void CSupervisor::clearRuntimeContext()
{
    MutexLock hold(m_lock);
    m_state.runtimeContext = {};
}

void CSupervisor::snapshotRuntimeContext(VDictionary& out)
{
    MutexLock hold(m_lock);
    out = m_state.runtimeContext ? *m_state.runtimeContext : VDictionary();
}

// --- the nodes' view ---

struct SupervisorNodeServices::Impl : IAGSupervisors {
    CountedPointer<IAGSupervisor> GetSupervisor(std::int32_t userOid) override
    {
        if (!CSupervisor::Exists(userOid))
            return {};
        try {
            return CSupervisor::GetSupervisor(userOid);
        } catch (const IException&) {
            return {};
        }
    }
    CountedPointer<IAGSupervisor> GetCurrent() override
    {
        // Nobody logged in: the login record's "Not logged in" reaches the caller.
        if (!IAdmin::hasInstance() || !IAdmin::instance().isLoggedIn())
            return CSupervisor::GetCurrent();
        if (!CSupervisor::ExistsForCurrentUser())
            return {};
        try {
            return CSupervisor::GetCurrent();
        } catch (const IException&) {
            return {};
        }
    }
    ScopedInstall<IAGSupervisors*> installed{setAGSupervisors, this};
};

SupervisorNodeServices::SupervisorNodeServices() : m_impl(std::make_unique<Impl>()) {}
SupervisorNodeServices::~SupervisorNodeServices() = default;

} // namespace TW
