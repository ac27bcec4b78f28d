#pragma once
// What graph nodes and actions ask of the Supervisor and of its event log. The
// Supervisor installs both (ScopedInstall); until then no supervisor exists: the
// owner's data is none, nothing walks and nothing is recorded.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class AGData;
class AGNode;

// One user's supervisor as the nodes see it. Called on the walk's thread, except
// ResolveActivity and dumpStartTags, which the look-ahead calls too.
class IAGSupervisor : public CountedBody {
public:
    virtual CountedPointer<AGData> GetAGData() = 0;
    // Pushes the node on the activity stack.
    virtual void BeginNewActivity(const CountedPointer<AGNode>& node) = 0;
    virtual void CompleteCurrentActivity(bool runNext) = 0;
    virtual void RunLogoff() = 0;
    // The chain of nodes from the schedule down to the path's target (the target
    // last); empty when the path does not resolve. A deferred graph on the path is
    // loaded at once when loadNow, else only requested in the background.
    virtual std::vector<CountedPointer<AGNode>> ResolveActivity(const TWString& path, bool loadNow) = 0;
    // Logs the start tags (a diagnostic).
    virtual void dumpStartTags() = 0;
    // A value of the runtime context (null when absent) and its removal.
    virtual IVariant getRuntimeContext(const TWString& key) = 0;
    virtual void eraseRuntimeContext(const TWString& key) = 0;

    // What activities and nested graphs ask.
    virtual void RunDefaultActivity() = 0;
    // Completes the node on the activity stack (and what lies above it).
    virtual void CompleteActivity(const CountedPointer<AGNode>& node, bool runNext) = 0;
    // Posted to the walk: the logoff, and completing the current activity (waiting
    // for a download first when asked).
    virtual void NI_RunLogoff() = 0;
    virtual void NI_CompleteCurrentActivity(bool waitForDownload) = 0;
    // The child saved as where the graph of that name starts; false when none.
    virtual bool GetStartTag(const TWString& graphName, TWString& child) = 0;
    // Clears the tags below the parent when its tag changes.
    virtual void SetStartTag(const TWString& parent, const TWString& child) = 0;
    // The schedule's root graph node; none before the load.
    virtual CountedPointer<AGNode> GetRootGraph() = 0;
};

// The registry of supervisors.
class IAGSupervisors {
public:
    virtual ~IAGSupervisors() = default;
    // The supervisor of that user; none when there is none.
    virtual CountedPointer<IAGSupervisor> GetSupervisor(std::int32_t userOid) = 0;
    // The logged-in user's; may throw when nobody is logged in (the supervisor
    // registry lets the login's "Not logged in" through).
    virtual CountedPointer<IAGSupervisor> GetCurrent() = 0;
};
// Returns the one installed before.
IAGSupervisors* setAGSupervisors(IAGSupervisors* supervisors);
// None without an installation.
CountedPointer<IAGSupervisor> agSupervisorOf(std::int32_t userOid);
CountedPointer<IAGSupervisor> agCurrentSupervisor();
// The data of the supervisor of that user; none when there is none.
CountedPointer<AGData> agOwnerData(std::int32_t userOid);

// Event-log record kinds that nodes and actions log.
namespace AGEventKind {
inline constexpr std::int32_t SceneRun = 11;
inline constexpr std::int32_t ActivityValue = 17;
inline constexpr std::int32_t ActivityParameter = 18;
} // namespace AGEventKind

// The event log: one record per call (kind, name, value).
class IAGEventLog {
public:
    virtual ~IAGEventLog() = default;
    virtual void Log(std::int32_t kind, const TWString& name, const IVariant& value) = 0;
};
IAGEventLog* setAGEventLog(IAGEventLog* log);
// Nothing without an installation.
void agLogEvent(std::int32_t kind, const TWString& name, const IVariant& value);

} // namespace TW
