/*
 * Runs text commands against the current supervisor and keeps the per-frame clock. A command is
 * split into tokens, the first of which selects the supervisor call and the later ones supply its
 * arguments. The clock takes its readings in update and then dispatches the listeners that are
 * due, whose due times addListener derived from the latest reading.
 */
#include "runtime/Tools.h"

#include "foundation/AppClock.h"
#include "runtime/Extensions.h"
#include "runtime/IRuntime.h"
#include "runtime/SupervisorServices.h"

#include <cstring>
#include <ctime>

namespace TW {

// Only the module's descriptor at index 0 counts; a null module leaves the descriptor null and the
// name empty.
ITool::ITool(IRuntime* owner, ApplicationModule* module)
    : m_owner(owner), m_module(module), m_descriptor(module ? module->descriptor(0) : nullptr)
{
    if (m_descriptor)
        m_name = m_descriptor->name;
}

std::vector<TWString> tokenize(const TWString& text, const char* separators)
{
    std::vector<TWString> out;
    const std::string& s = text.std();
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t end = s.find_first_of(separators, at);
        const std::size_t stop = end == std::string::npos ? s.size() : end;
        // Adjacent separators give an empty stretch, which is dropped, so a missing argument
        // shifts the later ones forward.
        if (stop > at)
            out.emplace_back(s.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

bool SupervisorTool::run(const ToolCommand* argument)
{
    if (!argument)
        return true;
    // For example, ExecuteActivity("A.B") gives ExecuteActivity and A.B, the dot being no
    // separator.
    const std::vector<TWString> tokens = tokenize(argument->command, "(),=\"");
    const TWString name = tokens.empty() ? TWString() : tokens.front();
    CountedPointer<IRunningSupervisor> supervisor = currentSupervisor();
    if (!supervisor)
        return false;
    if (name == "CompleteCurrentActivity") {
        supervisor->CompleteCurrentActivity(true);
        return true;
    }
    if (name == "RunDefaultActivity") {
        supervisor->RunDefaultActivity();
        return true;
    }
    if (name == "ExecuteActivity") {
        supervisor->ExecuteNewActivity(tokens.size() > 1 ? tokens[1] : TWString());
        return true;
    }
    if (name == "ExecuteStartTag") {
        // The bracket stays on the first piece: only ',', '=' and quotes split here.
        const std::vector<TWString> parts = tokenize(argument->command, ",=\"");
        const TWString start = parts.size() > 1 ? parts[1] : TWString();
        const TWString stop = parts.size() > 2 ? parts[2] : TWString();
        // The closing bracket after the quoted stop path is no flag.
        bool flag = true;
        // With ("Start","Stop",false) the fourth piece is "false)", whose first character is not
        // in the list, so the flag is false. With ("Start","Stop") it is just ")", and the flag
        // stays true.
        if (parts.size() > 3 && parts[3].std().find_first_not_of(") \t") != std::string::npos)
            flag = std::strchr("YyTt1", parts[3].std()[0]) != nullptr;
        supervisor->ExecuteActivityRange(start, stop, flag);
        return true;
    }
    if (name == "RunFirstActivity") {
        supervisor->RunFirstActivity();
        return true;
    }
    // Reached by the prediction commands and unknown names alike. The shared pointer keeps the
    // evaluator alive for the call below.
    const std::shared_ptr<IEvaluator> evaluator = supervisor->getEvaluator();
    if (!evaluator)
        return false;
    if (name == "StartPredictionChecks")
        evaluator->RequestPredictionCheck();
    else if (name == "CheckPredictionChange")
        evaluator->CheckPredictionChangeAsync();
    return true;
}

// --- The world clock.

IWorldTime::IWorldTime() : m_calendar(static_cast<std::int64_t>(std::time(nullptr))) {}

void IWorldTime::update()
{
    // Both readings move before the dispatch, so a listener that registers again from its callback
    // counts its delay from this frame.
    m_previous = m_current;
    m_current = getAppClockMs();
    m_calendar = static_cast<std::int64_t>(std::time(nullptr));
    if (queuedCount() == 0)
        return;
    dispatchDue(m_current, ClockNotification(IRuntime::clockUpdateAtom(), this, m_calendar));
}

void IWorldTime::addListener(NameAtom name, std::uint32_t delayMs, ANotifyMethod* listener)
{
    // Counts from the last update, not from the moment of the call: at reading 1000 a delay of 250
    // is due at 1250.
    addTimedListener(name, m_current + delayMs, listener);
}

void IWorldTime::formatLocalTime(TWString& out, const char* format) const
{
    out = TWString();
    const std::time_t t = static_cast<std::time_t>(m_calendar);
    std::tm local{};
    if (!format || !localtime_r(&t, &local))
        return;
    char buffer[128];
    // strftime answers 0 when the text and its terminator do not fit, and the buffer's content is
    // then unspecified, so it is used only for a positive length.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    if (n > 0)
        out = TWString(std::string(buffer, n));
}

} // namespace TW
