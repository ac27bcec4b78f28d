// Where the Supervisor's graphs come from besides its own walk: the entry points of
// the schedule in their stored form, and a local definition file.
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IJoinNode.h"
#include "foundation/AppLog.h"
#include "foundation/GzipStorage.h"
#include "foundation/MemStorage.h"
#include "supervisor/Supervisor.h"

namespace TW {

CountedPointer<AGNode> readSupervisorEntryPointStream(const SupervisorEntryPoint& entry)
{
    // Built from the iterator range, so zero bytes inside the compressed data are kept. It is
    // declared before gunzip, which reads through a pointer to it, and so is destroyed after it.
    MemStorage packed(std::string(entry.bytes.begin(), entry.bytes.end()), false);
    GzipStorage gunzip(&packed);
    CountedPointer<AGNode> root;
    IAGStreamStorage::load(gunzip, root);
    return root;
}

bool CSupervisor::AddLocalCurriculum(const TWString& file, const TWString& section)
{
    CountedPointer<AGNode> follower;
    TWString startName;
    if (!section.empty()) {
        CountedPointer<IActivityGraphDefinition> definition;
        // When loading fails, follower stays null and the common check below reports it, although
        // startName is set by then.
        if (AGIniParser::LoadDefinition(file, section, definition)) {
            auto graph = makeCounted<IActivityGraph>();
            graph->TakeDefinition(definition);
            follower = graph;
        }
        startName = section;
    } else {
        // Without a section the start point takes the loaded node's own name; with one it takes
        // the section's name, so section "intro" gives a start point "intro".
        follower = AGIniParser::LoadNode(file, "main");
        if (follower)
            startName = follower->GetName();
    }
    if (!follower) {
        TW_LOG(LogLevel::Error, "Supervisor", "CSupervisor", "AddLocalCurriculum",
               "Nothing loaded from " << file << (section.empty() ? TWString() : " section " + section)
                                      << "; the schedule stays as it is.");
        return false;
    }
    return AddCurriculumNode(follower, startName);
}

// Also the last step of AddLocalCurriculum. A null follower and a schedule without a definition
// both end in false, with the schedule unchanged.
bool CSupervisor::AddCurriculumNode(const CountedPointer<AGNode>& follower, const TWString& startName)
{
    const CountedPointer<IActivityGraph> schedule = GetSchedule();
    const CountedPointer<IActivityGraphDefinition> definition =
        schedule ? schedule->GetGraphDefinition() : CountedPointer<IActivityGraphDefinition>();
    if (!follower || !definition) {
        TW_LOG(LogLevel::Error, "Supervisor", "CSupervisor", "AddCurriculumNode",
               "No schedule to add " << startName << " to.");
        // The follower was not attached to anything here, so its graph is released; after a false
        // result the caller must not go on using the node.
        releaseAGGraph(follower);
        return false;
    }
    auto start = makeCounted<IJoinNode>(IJoinNode::Start);
    // Name and follower are set before AddStartPoint, so the start node is complete by the time
    // the schedule's definition can hand it out.
    start->SetName(startName);
    start->AddFollower(follower);
    definition->AddStartPoint(start);
    definition->SetUserOid(m_userOid);
    TW_LOG(LogLevel::Note, "Supervisor", "CSupervisor", "AddCurriculumNode",
           "Added " << startName << " to the schedule.");
    return true;
}

} // namespace TW
