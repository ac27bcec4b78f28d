#pragma once
// Self-healing: renews the local copies of the curriculum. Requested by configuration
// and remembered in "SelfHealing.ini" (opened by its bare name: start-up makes the data
// folder the current folder) until done; runs as one work item on the "healing" policy
// in resumable stages: 1 the definition list from every entry point, 2 the definitions
// again from the network, 3 the asset projects and their assets, 4 done (the file's
// sections erased); 5 means it stopped and resumes at the saved stage next start.
#include "foundation/Work.h"
#include "foundation/TWString.h"
#include "platform/SystemInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class SelfHealing : public Work {
public:
    static constexpr std::uint64_t kMinTotalMemory = 67108864;     // 64 MiB
    static constexpr std::uint64_t kMinAvailableMemory = 50331648; // 48 MiB

    // The asset projects as stage 3 uses them.
    class IProjects {
    public:
        virtual ~IProjects() = default;
        // Refreshes the root project "/" from the server; its sub-projects on success.
        virtual bool refreshRoot(std::vector<TWString>& subProjects) = 0;
        // Refreshes the projects from the server; those loaded afterwards.
        virtual bool refresh(const std::set<TWString>& names, std::set<TWString>& loaded) = 0;
        // Downloads every asset of the project (group "SelfHealing: <name>", priority
        // -50000), waiting in 5-s steps while stop() is false; true when downloaded.
        virtual bool downloadAssets(const TWString& project, const std::function<bool()>& stop) = 0;
    };

    SelfHealing();
    ~SelfHealing() override;

    // [Control] "Start" = true, unless a run goes on; true when written.
    static bool RequestHealing();
    // Starts a run when one is requested, memory allows and the policy is idle.
    static bool CheckForWork();

    void run() override;
    std::int32_t stage() const { return m_stage; }

    // Where the last run ended (-1: none yet). For tools and tests.
    static std::int32_t lastStage();
    // Waits until no run goes on and the work of the last one is destroyed, up to the
    // seconds; true when so.
    static bool waitUntilIdle(int seconds);

    using MemoryReader = std::function<bool(Platform::MemoryStatus&)>;
    // Returns the reader installed before (install with ScopedInstall).
    static MemoryReader setMemoryReader(MemoryReader reader);
    using ProjectsFactory = std::function<std::unique_ptr<IProjects>()>;
    // Without one installed, the program's asset projects and asset groups.
    static ProjectsFactory setProjectsFactory(ProjectsFactory factory);
    static std::unique_ptr<IProjects> makeProgramProjects();

private:
    bool buildDefinitionList();
    bool getDefinitions();
    bool getProjects();
    void writeStage(std::int32_t stage);

    std::int32_t m_stage = 0;
    // Queued by CheckForWork: waiters wait for this object's end.
    bool m_submitted = false;
};

} // namespace TW
