/*
 * Turns the Supervisor's message names into atoms from one table, and fills and empties the
 * process-wide factories that make graph nodes, definitions, algorithms, criteria and actions by
 * name. One flag ties the two halves together: registering does nothing while it is set and
 * clearing does nothing while it is not, so a clear can be followed by a new registration. The
 * flag is a plain bool, which is why the callers' lock matters.
 */
#include "supervisor/SupervisorNames.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/AGDefinition.h"
#include "activity/DeferralWork.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "assets/IAssetDesc.h"
#include "foundation/AppLog.h"

#include <array>

namespace TW {

namespace {

// The order is fixed, since each accessor below picks its name by index. A new name goes at the
// end with its own accessor and a larger array size; one put in the middle would shift the names
// behind it. A size larger than the list would leave null pointers for superEventAt to intern.
constexpr std::array<const char*, 18> kSuperEventNames = {
    "Super",           "Runtime",          "LoadDef",          "CompleteCurrent",   "ExecuteError",
    "RunDefault",      "RunLogoff",        "RunStartEndTag",   "VersionMismatch",   "DownloadBegin",
    "DownloadProgress", "DownloadAborted", "ActivityReady",    "ccoStatus",         "RunDefaultOverridden",
    "RunStartEndFinished", "ResumeCurrentActivity", "DownloadRangeComplete"};

bool g_supervisorFactoriesRegistered = false;

// Interns on each call, so an accessor also works before registerSupervisorFactories has run. The
// index is not checked. For example, superEventRunLogoff passes 6 and gets the atom of
// "RunLogoff".
NameAtom superEventAt(std::size_t index)
{
    return NameAtomTable::intern(kSuperEventNames[index]);
}

// One class serves all the join kinds: the kind is both the name the creator is registered under
// and the argument of the node it makes.
class JoinNodeCreator : public AGNodeCreator {
public:
    explicit JoinNodeCreator(const char* kind) : m_kind(kind) {}
    CountedPointer<AGNode> Create() override { return makeCounted<IJoinNode>(TWString(m_kind)); }
    TWString GetName() const override { return m_kind; }

private:
    // Only the pointer is kept, so the text must outlive the creator; the string literals passed
    // at registration do.
    const char* m_kind;
};

class DecisionNodeCreator : public AGNodeCreator {
public:
    CountedPointer<AGNode> Create() override { return makeCounted<IDecisionNode>(); }
    TWString GetName() const override { return "Decision"; }
};

} // namespace

NameAtom superEventSuper() { return superEventAt(0); }
NameAtom superEventRuntime() { return superEventAt(1); }
NameAtom superEventLoadDef() { return superEventAt(2); }
NameAtom superEventCompleteCurrent() { return superEventAt(3); }
NameAtom superEventExecuteError() { return superEventAt(4); }
NameAtom superEventRunDefault() { return superEventAt(5); }
NameAtom superEventRunLogoff() { return superEventAt(6); }
NameAtom superEventRunStartEndTag() { return superEventAt(7); }
NameAtom superEventVersionMismatch() { return superEventAt(8); }
NameAtom superEventDownloadBegin() { return superEventAt(9); }
NameAtom superEventDownloadProgress() { return superEventAt(10); }
NameAtom superEventDownloadAborted() { return superEventAt(11); }
NameAtom superEventActivityReady() { return superEventAt(12); }
NameAtom superEventCcoStatus() { return superEventAt(13); }
NameAtom superEventRunDefaultOverridden() { return superEventAt(14); }
NameAtom superEventRunStartEndFinished() { return superEventAt(15); }
NameAtom superEventResumeCurrentActivity() { return superEventAt(16); }
NameAtom superEventDownloadRangeComplete() { return superEventAt(17); }

bool supervisorFactoriesRegistered()
{
    return g_supervisorFactoriesRegistered;
}

void registerSupervisorFactories()
{
    if (g_supervisorFactoriesRegistered)
        return;
    AGNodeFactory& nodes = AGNodeFactory::instance();
    for (const char* kind : {"start", "stop", "link", "soft"})
        nodes.RegisterCreator(makeCounted<JoinNodeCreator>(kind));
    nodes.RegisterCreator(makeCounted<DecisionNodeCreator>());
    registerActivityNodeCreators(nodes);
    AActivityDefinitionFactory::instance().RegisterDefaultCreators();
    DecisionAlgorithmFactory::instance().registerBuiltins();
    CriteriaFactory::instance().registerBuiltins();
    AGActionRegistry::registerAll();
    // The atoms returned are dropped; the loop is there to have every name in the table from the
    // start.
    for (std::size_t i = 0; i < kSuperEventNames.size(); ++i)
        superEventAt(i);
    // Set last: if a step above throws, the flag stays false and the next call runs the whole
    // registration again.
    g_supervisorFactoriesRegistered = true;
}

void clearSupervisorFactories()
{
    if (!g_supervisorFactoriesRegistered)
        return;
    TW_LOG(LogLevel::Debug, "Supervisor", "CSupervisor", "clearFactories",
           "Preparing to clear all supervisor factories.");
    // The creators go first, then the cached deferrals and the fixup maps. The interned atoms stay
    // in their table.
    AGNodeFactory::instance().ClearCreators();
    AActivityDefinitionFactory::instance().ClearCreators();
    DecisionAlgorithmFactory::instance().clear();
    AGActionRegistry::clear();
    CriteriaFactory::instance().clear();
    // A logout clears the cached deferrals too, in postLogoutShutdown; here they go together with
    // the factories.
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
    AGNodeFactory::instance().ClearFixupMaps();
    IAssetDesc::cleanupFixupMaps();
    AActivityDefinitionFactory::instance().CleanupFixupMaps();
    IActivityInformation::CleanupFixupMaps();
    g_supervisorFactoriesRegistered = false;
    TW_LOG(LogLevel::Debug, "Supervisor", "CSupervisor", "clearFactories",
           "Finished clear of all supervisor factories.");
}

} // namespace TW
