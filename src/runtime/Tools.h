#pragma once
// Tools and the world clock. A tool is made by name from an application
// descriptor (Extensions.h) the first time a command names it, is run with
// each command for it and closed when the runtime shuts down. The Supervisor
// tool turns its commands into calls on the current user's supervisor. The
// world clock advances once per frame and calls its listeners back, once per
// registration, with "ClockUpdate" when their delay has passed. Main thread only.
#include "foundation/MNotificationSender.h"
#include "foundation/TWString.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <vector>

namespace TW {

class IRuntime;
class ApplicationModule;
struct ApplicationDescriptor;

class ITool {
public:
    // The name is the descriptor's (empty without one).
    ITool(IRuntime* owner, ApplicationModule* module);
    virtual ~ITool() = default;
    ITool(const ITool&) = delete;
    ITool& operator=(const ITool&) = delete;

    // False refuses the tool.
    virtual bool init() { return true; }
    // False is reported as a failure to run.
    virtual bool run(const ToolCommand* /*argument*/) { return true; }
    // At shutdown; the answer is ignored.
    virtual bool close() { return true; }
    // The shell tool shows its scene again; the other tools do nothing.
    virtual void reactivate(std::int32_t argument) = 0;

    const TWString& name() const { return m_name; }
    IRuntime* owner() const { return m_owner; }
    ApplicationModule* module() const { return m_module; }
    const ApplicationDescriptor* descriptor() const { return m_descriptor; }

private:
    IRuntime* m_owner;
    TWString m_name;
    ApplicationModule* m_module;
    const ApplicationDescriptor* m_descriptor;
};

// The application's own shell tool.
class IShellFramework : public ITool {
public:
    using ITool::ITool;
};

// Commands such as "RunFirstActivity()" or
// "ExecuteStartTag(\"Start\",\"Stop\",false)" for the current user's supervisor.
class SupervisorTool : public ITool {
public:
    using ITool::ITool;
    // True for a null command. The supervisor's exception passes to the caller.
    // A name it does not know: true when the evaluator exists, false otherwise.
    bool run(const ToolCommand* argument) override;
    void reactivate(std::int32_t) override {}
};

// Splits at any of the separators, skipping empty pieces.
std::vector<TWString> tokenize(const TWString& text, const char* separators);

class IWorldTime : public MNotificationSenderPriorityQ {
public:
    IWorldTime();
    // The previous reading becomes the current one, the current one the
    // application clock, the calendar time now; then the due listeners get
    // "ClockUpdate" (the calendar time as value) and leave the queue.
    void update();
    // Queued for the current reading plus the delay; once per name and listener.
    void addListener(NameAtom name, std::uint32_t delayMs, ANotifyMethod* listener);
    using MNotificationSenderPriorityQ::addListener;

    std::int64_t calendarTime() const { return m_calendar; }
    std::uint32_t previousReading() const { return m_previous; }
    std::uint32_t currentReading() const { return m_current; }
    // The calendar time as local time through strftime (at most 127
    // characters); empty when it does not convert or fit.
    void formatLocalTime(TWString& out, const char* format) const;

    // The notification "ClockUpdate": its value is the calendar time.
    struct ClockNotification : Notification {
        ClockNotification(NameAtom n, MNotificationSender* s, std::int64_t t) : Notification(n, s), time(t) {}
        std::int64_t time;
    };

private:
    std::int64_t m_calendar;
    std::uint32_t m_previous = 0;
    std::uint32_t m_current = 0;
};

} // namespace TW
