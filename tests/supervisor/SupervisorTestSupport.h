/*
 * Runs supervisor tests against collaborators that count, script or record what reaches them. The
 * helpers install themselves when the fixture is built and leave in reverse order when it is
 * destroyed; TearDown comes before that, so the supervisor is removed while they are still in
 * place. A test takes a bare supervisor, or one loaded with a schedule that leads to its first
 * node, and then reads the counters, the event records and the journal. The journal is shared with
 * the actions by reference, so its entries show the order in which activities ran.
 */
#pragma once
// Supervisors of the user 7 over a memory store, a scripted entry-point source and a
// recording event log; graphs built in code.
#include "activity/GraphTestSupport.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"

#include <gtest/gtest.h>

namespace SupervisorTest {
using namespace TW;
using namespace ActivityTest;

class MemoryDataStore : public AGDataStore {
public:
    CountedPointer<VDictionary> load(const NumberedName&, const TWString&, std::uint32_t) override
    {
        ++loads;
        // A new empty dictionary on each call: what a test saves never comes back through a load.
        return makeCounted<VDictionary>();
    }
    void save(const NumberedName&, const TWString&, std::uint32_t,
              const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>&, bool) override
    {
        ++saves;
    }
    int loads = 0;
    int saves = 0;
};

class ScriptedEntryPoints : public ISupervisorEntryPoints {
public:
    std::int32_t LoadEntryPoints(std::int32_t, std::vector<SupervisorEntryPoint>& out) override
    {
        // Replaces the caller's list and returns the scripted code; loadedWith expects that code,
        // 5 by default, as the result of Load.
        out = entries;
        return code;
    }
    std::int32_t code = 5;
    std::vector<SupervisorEntryPoint> entries;
    // Declared last, so the object is installed only once its code and entries are initialised.
    ScopedInstall<ISupervisorEntryPoints*> installed{&setSupervisorEntryPoints, this};
};

// Completes the current activity of the user 7 at once when run.
class SelfCompletingAction : public AGAction {
public:
    explicit SelfCompletingAction(std::vector<std::string>& journal) : AGAction("null", true), m_journal(&journal) {}
    bool Execute(const CountedPointer<AGNode>& activity) override
    {
        m_journal->push_back("run " + activity->GetName().std());
        // Re-enters the supervisor while it is still running this action. The journal line is
        // written first, so it stands ahead of whatever the completion sets off.
        CSupervisor::GetSupervisor(kGraphUser)->CompleteCurrentActivity(true);
        return true;
    }

private:
    std::vector<std::string>* m_journal;
};

class SupervisorFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        CSupervisor::removeFromMap(kGraphUser);
        CSupervisor::reopenAfterCleanup();
    }
    CountedPointer<CSupervisor> supervisor() { return CSupervisor::GetSupervisor(kGraphUser); }
    // A loaded supervisor whose schedule holds the start point "main" leading to first.
    CountedPointer<CSupervisor> loadedWith(const CountedPointer<AGNode>& first)
    {
        auto sup = supervisor();
        EXPECT_EQ(sup->Load(), 5);
        // A borrowed pointer: the schedule owns the definition, and the start point has to be
        // added after Load has made it.
        auto* def = dynamic_cast<IActivityGraphDefinition*>(sup->GetSchedule()->GetDefinition().get());
        addStart(*def, "main", first);
        def->SetDefaultStartPointName("main");
        return sup;
    }
    CountedPointer<IActivity> activity(const char* name, std::int32_t savePoint = 0, bool withAction = true)
    {
        auto node = makeActivity(name);
        node->SetSavePoint(savePoint);
        if (withAction)
            node->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
        return node;
    }
    static std::vector<std::string> stackNames(CSupervisor& sup)
    {
        std::vector<std::string> names;
        for (const auto& node : sup.copyActivityStack())
            names.push_back(node->GetName().std());
        return names;
    }

    std::shared_ptr<MemoryDataStore> store = std::make_shared<MemoryDataStore>();
    ScopedInstall<std::shared_ptr<AGDataStore>> storeInstalled{&AGData::setStore, store};
    ScriptedEntryPoints entryPoints;
    RecordingEventLog events;
    SupervisorNodeServices services;
    std::vector<std::string> journal;
};

} // namespace SupervisorTest
