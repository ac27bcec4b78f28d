/*
 * Lets the Supervisor and the deferred graph loader draw on CSuperCache, passing on its result
 * codes unchanged. Constructing SuperCacheInstall registers one shared adapter for both.
 */
#include "supervisor/SuperCacheSources.h"

#include "supervisor/SuperCache.h"

namespace TW {

std::int32_t SuperCacheSources::LoadEntryPoints(std::int32_t userOid, std::vector<SupervisorEntryPoint>& out)
{
    EntryPointList loaded;
    const std::int32_t code = CSuperCache::LoadEntryPoints(userOid, loaded);
    // The loaded list is discarded afterwards, so its data is moved out. CRC and version are not
    // passed on.
    for (EntryPointData& entry : loaded)
        out.push_back(SupervisorEntryPoint{entry.key.first, std::move(entry.data)});
    return code;
}

bool SuperCacheSources::LoadDeferred(std::int32_t userOid, std::int32_t oid,
                                     CountedPointer<IActivityGraphDefinition>& definition)
{
    IntSet dependencies;
    return CSuperCache::LoadDeferred(userOid, oid, definition, dependencies, true);
}

SuperCacheInstall::SuperCacheInstall()
    : m_entryPoints(&setSupervisorEntryPoints, static_cast<ISupervisorEntryPoints*>(&m_sources)),
      m_deferred(&setAGDeferredLoader, static_cast<IAGDeferredLoader*>(&m_sources))
{
}

SuperCacheInstall::~SuperCacheInstall()
{
    // Runs before the members are destroyed, so both registrations still stand during the reset.
    CSuperCache::reset();
}

} // namespace TW
