#pragma once
// The supervisor's evaluator and user status as journals, what was posted to the
// main thread, and a walk of two activities A -> B under the start point "main".
#include "SupervisorTestSupport.h"

#include "foundation/ThreadMessage.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SupervisorHooks.h"

#include <memory>
#include <string>
#include <vector>

namespace SupervisorTest {

class JournalEvaluator : public ISupervisorEvaluator {
public:
    explicit JournalEvaluator(std::vector<std::string>& calls) : m_calls(&calls) { }
    void RequestPredictionCheck() override { m_calls->push_back("request"); }
    void CheckPredictionChangeAsync() override { m_calls->push_back("check"); }
    void PreFetchNextActivity(bool immediate) override { m_calls->push_back(immediate ? "prefetch now" : "prefetch"); }
    void PreFetchDefaultActivity(bool immediate) override
    {
        m_calls->push_back(immediate ? "prefetch default now" : "prefetch default");
    }
    void StopPredictionChecks() override { m_calls->push_back("stop"); }

private:
    std::vector<std::string>* m_calls;
};

class JournalUserStatus : public ISupervisorUserStatus {
public:
    explicit JournalUserStatus(std::vector<std::string>& calls) : m_calls(&calls) { }
    void setTimerState(std::int32_t state) override { m_calls->push_back("state " + std::to_string(state)); }
    void fillTimerMetrics(VDictionary& out, bool final) override
    {
        m_calls->push_back(final ? "metrics final" : "metrics");
        out["TotalTime"] = 42;
    }

private:
    std::vector<std::string>* m_calls;
};

// Evaluators and user statuses made for any supervisor note their calls here.
struct SupervisorParts {
    std::vector<std::string> evaluatorCalls;
    std::vector<std::string> statusCalls;
    ScopedInstall<SupervisorEvaluatorFactory> evaluators{&setSupervisorEvaluatorFactory, [this](std::int32_t) {
                                                             return std::make_unique<JournalEvaluator>(evaluatorCalls);
                                                         }};
    ScopedInstall<SupervisorUserStatusFactory> statuses{&setSupervisorUserStatusFactory, [this](std::int32_t) {
                                                            return std::make_unique<JournalUserStatus>(statusCalls);
                                                        }};
};

// Takes every queued thread message: "name value" lines, dictionaries dumped.
inline std::vector<std::string> takePostedLines()
{
    ThreadMessageList posted;
    ThreadMessageDispatcher::instance().takeAll(posted);
    std::vector<std::string> lines;
    for (const auto& message : posted) {
        TWString text;
        if (message->value().type() == IVariant::TDictionary)
            message->value().toDictionary()->dump(text);
        else
            text = message->value().toString();
        lines.push_back(message->name().text() + " " + text.std());
    }
    return lines;
}

class EventFixture : public SupervisorFixture {
protected:
    void SetUp() override { takePostedLines(); }
    void TearDown() override
    {
        takePostedLines();
        ISuperLog::reopenAfterShutdown();
        SupervisorFixture::TearDown();
    }
    // A -> link -> B under "main"; the default activity has run: A is on the stack.
    CountedPointer<CSupervisor> walkingAB()
    {
        a = activity("A");
        b = activity("B");
        auto link = makeJoin(IJoinNode::Link, "l");
        a->AddFollower(link);
        link->AddFollower(b);
        auto sup = loadedWith(a);
        sup->RunDefaultActivity();
        return sup;
    }

    CountedPointer<IActivity> a;
    CountedPointer<IActivity> b;
};

} // namespace SupervisorTest
