// The Supervisor's walk over one long graph: an activity every tenth node (its null
// action waits for completion), join and one-rule decision nodes between, completed
// from first to last; then the start points and the definition's deep caches. The cost
// per node at 10,000 nodes over the cost at 1,000 shows whether any step grows with the
// graph; so does "10k/1k paired" (see below), measured fairly on a machine whose load
// changes.
#include "BenchRatios.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "foundation/ScopedInstall.h"
#include "supervisor/Supervisor.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// One walk over a fresh chain: the Supervisor, its schedule and the chain are made
// before the walk and let go after it, outside what is measured.
class Walk {
public:
    explicit Walk(std::int64_t count) : m_count(count), m_supervisor(CSupervisor::GetSupervisor(kBenchUser))
    {
        m_supervisor->Load();
        m_definition = dynamic_cast<IActivityGraphDefinition*>(m_supervisor->GetSchedule()->GetDefinition().get());
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName("main");
        start->AddFollower(makeChain(count));
        m_definition->AddStartPoint("main", start);
        m_definition->SetDefaultStartPointName("main");
    }
    ~Walk()
    {
        m_definition->ClearStartPoints();
        m_supervisor = nullptr;
        CSupervisor::removeFromMap(kBenchUser);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void run()
    {
        m_supervisor->RunDefaultActivity();
        // The last completion runs the default again, which begins the first once more.
        for (std::int64_t done = 0; done < (m_count + 9) / 10; ++done)
            m_supervisor->CompleteCurrentActivity(true);
        m_supervisor->CompleteAllActivities();
        std::vector<TWString> points, graphs, hidden;
        m_supervisor->GetStartPoints("", points, graphs, hidden, true);
        m_definition->InvalidateCachesDeep();
        benchmark::DoNotOptimize(m_definition->GetAllNodes().size());
        benchmark::DoNotOptimize(m_definition->GetAllActivities().size());
    }

private:
    std::int64_t m_count;
    CountedPointer<CSupervisor> m_supervisor;
    IActivityGraphDefinition* m_definition = nullptr;
};

// From 10,000 nodes on, every walk is followed (outside the timing) by ten walks of a
// tenth the length, all timed by the clock: "10k/1k paired" is the median of the long
// walk's time over the short walks' mean, both sides having met the same load. On a
// machine whose load changes from second to second the rows' medians, taken seconds
// apart, swing far more.
constexpr int kShortWalks = 10;

void BM_WalkGraph(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const ScopedInstall<std::shared_ptr<AGDataStore>> store(&AGData::setStore, std::make_shared<NoStore>());
    const SupervisorNodeServices services;
    const std::int64_t count = state.range(0);
    const bool pairs = count >= 10000;
    std::vector<double> paired;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Walk> walk(std::in_place, count);
        state.ResumeTiming();
        const auto start = Clock::now();
        walk->run();
        const std::chrono::duration<double> own = Clock::now() - start;
        state.PauseTiming();
        walk.reset();
        if (pairs) {
            std::chrono::duration<double> shorter{0};
            for (int k = 0; k < kShortWalks; ++k) {
                Walk small(count / 10);
                const auto smallStart = Clock::now();
                small.run();
                shorter += Clock::now() - smallStart;
            }
            if (shorter.count() > 0)
                paired.push_back(own / (shorter / kShortWalks));
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    TW::BenchRatios::setPairedMedian(state, "10k/1k paired", paired);
}
BENCHMARK(BM_WalkGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

TW_BENCH_RATIOS({"per-node 10k/1k", "BM_WalkGraph/10000", "BM_WalkGraph/1000", TW::BenchRatios::Ratio::Growth})
