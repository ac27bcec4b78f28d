#pragma once
// The super cache as the Supervisor's load (the user's entry points) and the deferred
// loading of graph definitions ask for it. The program installs one for its run.
#include "activity/DeferralWork.h"
#include "foundation/ScopedInstall.h"
#include "supervisor/Supervisor.h"

namespace TW {

class SuperCacheSources : public ISupervisorEntryPoints, public IAGDeferredLoader {
public:
    std::int32_t LoadEntryPoints(std::int32_t userOid, std::vector<SupervisorEntryPoint>& out) override;
    bool LoadDeferred(std::int32_t userOid, std::int32_t oid,
                      CountedPointer<IActivityGraphDefinition>& definition) override;
};

// Installs the sources for as long as it lives; at its end the cache is closed (its
// indexes written back, the peer group left) and may be started again.
class SuperCacheInstall {
public:
    SuperCacheInstall();
    ~SuperCacheInstall();
    SuperCacheInstall(const SuperCacheInstall&) = delete;
    SuperCacheInstall& operator=(const SuperCacheInstall&) = delete;

private:
    SuperCacheSources m_sources;
    ScopedInstall<ISupervisorEntryPoints*> m_entryPoints;
    ScopedInstall<IAGDeferredLoader*> m_deferred;
};

} // namespace TW
