// The Supervisor's walk over one long graph: an activity every tenth node (its null
// action waits for completion), join and one-rule decision nodes between, completed
// from first to last; then the start points and the definition's deep caches. The cost
// per node at 10,000 nodes over the cost at 1,000 shows whether any step grows with the
// graph.
#include "BenchRatios.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "foundation/ScopedInstall.h"
#include "supervisor/Supervisor.h"

#include <string>

namespace {
using namespace TW;

constexpr std::int32_t kBenchUser = 7;

class NoStore : public AGDataStore {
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

// Every tenth node an activity; between them link joins and one-rule decisions in turn.
CountedPointer<AGNode> makeChain(std::int64_t count)
{
    CountedPointer<AGNode> first;
    CountedPointer<AGNode> last;
    for (std::int64_t i = 0; i < count; ++i) {
        CountedPointer<AGNode> node;
        const std::string name = "n" + std::to_string(i);
        if (i % 10 == 0) {
            auto activity = makeCounted<IActivity>();
            auto definition = makeCounted<IActivityDefinition>(TWString(name), TWString());
            auto action = makeCounted<AGNullAction>();
            action->setAutoDone(false);
            definition->SetAction(action);
            activity->SetDefinition(definition);
            node = activity;
        } else if (i % 2 == 0) {
            node = makeCounted<IDecisionNode>();
        } else {
            node = makeCounted<IJoinNode>(IJoinNode::Link);
        }
        node->SetName(TWString(name));
        node->SetUserOid(kBenchUser);
        if (auto* decision = dynamic_cast<IDecisionNode*>(last.get())) {
            auto rules = makeCounted<IAGAdHocAlgorithm>();
            rules->AddRule(makeCounted<AGDecisionRule>(1, makeCounted<IStringCriteria>("1 == 1"),
                                                       makeCounted<AGDecisionResult>(node)));
            decision->SetRules(rules);
        } else if (last) {
            last->AddFollower(node);
        } else {
            first = node;
        }
        last = node;
    }
    return first;
}

void BM_WalkGraph(benchmark::State& state)
{
    const ScopedInstall<std::shared_ptr<AGDataStore>> store(&AGData::setStore, std::make_shared<NoStore>());
    const SupervisorNodeServices services;
    for (auto _ : state) {
        state.PauseTiming();
        auto supervisor = CSupervisor::GetSupervisor(kBenchUser);
        supervisor->Load();
        auto* definition =
            dynamic_cast<IActivityGraphDefinition*>(supervisor->GetSchedule()->GetDefinition().get());
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName("main");
        start->AddFollower(makeChain(state.range(0)));
        definition->AddStartPoint("main", start);
        definition->SetDefaultStartPointName("main");
        state.ResumeTiming();

        supervisor->RunDefaultActivity();
        // The last completion runs the default again, which begins the first once more.
        for (std::int64_t done = 0; done < (state.range(0) + 9) / 10; ++done)
            supervisor->CompleteCurrentActivity(true);
        supervisor->CompleteAllActivities();
        std::vector<TWString> points, graphs, hidden;
        supervisor->GetStartPoints("", points, graphs, hidden, true);
        definition->InvalidateCachesDeep();
        benchmark::DoNotOptimize(definition->GetAllNodes().size());
        benchmark::DoNotOptimize(definition->GetAllActivities().size());

        state.PauseTiming();
        definition->ClearStartPoints();
        CSupervisor::removeFromMap(kBenchUser);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

TW_BENCH_RATIOS({"per-node 10k/1k", "BM_WalkGraph/10000", "BM_WalkGraph/1000", TW::BenchRatios::Ratio::Growth})
