#pragma once
// The supervisor's evaluator and user status as journals, what was posted to the
// main thread, and a walk of two activities A -> B under the start point "main".
#include "SupervisorTestSupport.h"

#include "foundation/ThreadMessage.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SupervisorHooks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// A part of a supervisor that a logout overtakes. Once armed, its next call lets the
// logout run to its end on a thread of its own (the logout lets go of the part) and then
// goes on with the part's own state, as a call on one thread does while a logout runs on
// another. Only a caller that holds the part keeps it alive.
struct OvertakenTrace {
    std::function<void()> logout; // runs during the next call
    std::vector<std::string> calls;
    std::atomic<bool> destroyed{false};
    bool destroyedDuringCall = false;
};

class OvertakenPart {
public:
    static constexpr std::uint64_t kBytes = 4096;
    explicit OvertakenPart(std::shared_ptr<OvertakenTrace> trace) : m_trace(std::move(trace)) { }
    ~OvertakenPart() { m_trace->destroyed = true; }
    OvertakenPart(const OvertakenPart&) = delete;
    OvertakenPart& operator=(const OvertakenPart&) = delete;

protected:
    void call(const std::string& name)
    {
        OvertakenTrace& trace = *m_trace;
        trace.calls.push_back(name);
        if (std::function<void()> logout = std::exchange(trace.logout, {})) {
            std::thread(logout).join();
            trace.destroyedDuringCall = trace.destroyed;
            trace.calls.push_back(name + (m_bytes == kBytes ? " went on" : " went on in freed memory"));
        }
    }
    // Calls the logout makes itself.
    void note(const std::string& name) { m_trace->calls.push_back(name); }

    std::shared_ptr<OvertakenTrace> m_trace;
    std::uint64_t m_bytes = kBytes;
};

class OvertakenEvaluator : public ISupervisorEvaluator, public OvertakenPart {
public:
    using OvertakenPart::OvertakenPart;
    void RequestPredictionCheck() override { call("request"); }
    void CheckPredictionChangeAsync() override { call("check"); }
    void PreFetchNextActivity(bool) override { call("prefetch"); }
    void PreFetchDefaultActivity(bool) override { call("prefetch default"); }
    std::uint64_t prefetchedBytes() override { return m_bytes; }
    void StopPredictionChecks() override { note("stop"); }
    void AddRangeToDownload(const TWString&, const TWString&, bool) override { call("range"); }
    void ClearDownloadRanges() override { call("clear ranges"); }
    void PreFetchActivityRanges(bool) override { call("ranges"); }
};

class OvertakenUserStatus : public ISupervisorUserStatus, public OvertakenPart {
public:
    using OvertakenPart::OvertakenPart;
    void setTimerState(std::int32_t state) override { call("state " + std::to_string(state)); }
    void fillTimerMetrics(VDictionary&, bool final) override { note(final ? "metrics final" : "metrics"); }
};

// Every supervisor made while it lives gets a part that the armed logout overtakes.
template <class Part, class Factory, Factory (*install)(Factory)>
struct Overtaking {
    void arm(std::function<void()> logout)
    {
        trace->calls.clear();
        trace->logout = std::move(logout);
    }
    std::shared_ptr<OvertakenTrace> trace = std::make_shared<OvertakenTrace>();
    ScopedInstall<Factory> installed{install, [t = trace](std::int32_t) { return std::make_unique<Part>(t); }};
};
using OvertakingEvaluator = Overtaking<OvertakenEvaluator, SupervisorEvaluatorFactory, &setSupervisorEvaluatorFactory>;
using OvertakingUserStatus =
    Overtaking<OvertakenUserStatus, SupervisorUserStatusFactory, &setSupervisorUserStatusFactory>;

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
