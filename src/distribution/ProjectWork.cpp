/*
 * Loads asset projects level by level: a pass loads a set of names, gathers the oids those
 * projects depend on and turns the ones not yet loaded into the names of the next pass. The walk
 * completes when a pass leaves nothing to load. An interrupted walk stores its pending names in
 * m_names, so that a later run resumes there. A failure is remembered for the final state but does
 * not stop the walk.
 */
#include "distribution/ProjectWork.h"

#include "distribution/IAssetProject.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

namespace TW {

ProjectWork::ProjectWork(const std::set<TWString>& names, int priority)
    // Repeating until a pass completes: a cancel between passes stops it.
    : Work(true, priority), m_names(names)
{
}

ProjectWork::~ProjectWork()
{
    MutexLock lock(m_lock);
    m_state = Error;
}

NameAtom ProjectWork::completeNotificationName()
{
    static const NameAtom name = NameAtomTable::intern("ProjectWorkComplete");
    return name;
}

void ProjectWork::start()
{
    {
        MutexLock lock(m_lock);
        m_state = Working;
    }
    bool result = true;
    bool completed = false;
    std::set<TWString> names = m_names;
    // The should-run test is read without taking the cancel request, so that the
    // thread policy still sees it after this pass and does not run the work again.
    while (mayRun()) {
        if (!IAssetProject::Load(names, false))
            result = false;
        ProjectOidSet dependencies;
        for (const TWString& name : names) {
            CountedPointer<IAssetProject> project = IAssetProject::getProject(name);
            if (project && project->isLoaded()) {
                project->getDependencies(dependencies);
            } else {
                TW_LOG(LogLevel::Warning, "Res", "ProjectWork", "start",
                       "Unable to load asset project '" << name << "' even after the Load() returned.");
                result = false;
            }
        }
        std::set<TWString> next;
        for (const std::int32_t oid : dependencies) {
            // Skipping loaded projects lets shared and circular dependencies end: if A needs B and
            // C, and B needs C, the second pass loads B and C, finds C already loaded and
            // completes.
            if (IAssetProject::isProjectLoaded(oid))
                continue;
            TWString name;
            if (IAssetProject::getProjectName(oid, name)) {
                next.insert(name);
            } else {
                TW_LOG(LogLevel::Warning, "Res", "ProjectWork", "start",
                       "Could not find project name for oid = " << static_cast<std::uint32_t>(oid));
                result = false;
            }
        }
        if (next.empty()) {
            completed = true;
            break;
        }
        names = std::move(next);
    }
    MutexLock lock(m_lock);
    m_names = names;
    if (completed) {
        setRepeat(false);
        // Only a completed walk stops repeating; an interrupted one returns to Initialized unless
        // abort has set Aborted.
        m_state = result ? Done : Error;
    } else if (m_state != Aborted) {
        m_state = Initialized;
    }
}

void ProjectWork::done()
{
    // Sent before m_lock is taken, so a listener may call getState or abort.
    notify(completeNotificationName());
    MutexLock lock(m_lock);
    m_condition.broadcast();
}

void ProjectWork::listenerFailed(const Notification&, const IException* e, const char* what)
{
    if (e)
        TW_LOG(LogLevel::Error, "Res", "ProjectWork", "done", "While notifying listeners, Caught " << *e);
    else if (what)
        TW_LOG(LogLevel::Error, "Res", "ProjectWork", "done", "While notifying listeners, Caught " << what);
    else
        TW_LOG(LogLevel::Critical, "Res", "ProjectWork", "done", "While notifying listeners, caught unknown exception");
}

void ProjectWork::abort()
{
    MutexLock lock(m_lock);
    m_state = Aborted;
    // A pass under way is not broken off: start notices at its next mayRun, and a walk that
    // completes in that same pass still ends as Done or Error.
    setRepeat(false);
    requestCancel();
    m_condition.broadcast();
}

std::int32_t ProjectWork::getState()
{
    MutexLock lock(m_lock);
    return m_state;
}

} // namespace TW
