// Merging a user's entry points, the same over either form of the store.
#include "supervisor/SuperCache.h"

namespace TW {

// Returns true only when a stored entry existed, the given time was strictly later and the list
// was not empty. A first save, an equal time and a removal all return false.
bool ASuperCacheStore::mergeByTimeStamp(std::int32_t user, const ITime& time, const IntTripleList& list,
                                        const CurriculumMap& map)
{
    ITime cachedTime(0);
    IntTripleList cached;
    CurriculumMap cachedMap;
    if (!loadUserEPs(user, cachedTime, cached, cachedMap)) {
        saveUserEPs(user, time, list, map);
        return false;
    }
    IntTripleList changed, removed, updated, added;
    CSuperCache::diffEPLists(cached, list, changed, removed, updated, added);
    // Runs before the time test, so changed triples are noted even when the lists are not newer.
    for (const IntTriple& triple : changed)
        setAvailEpInfo(triple);
    if (!(time > cachedTime))
        return false;
    if (list.empty()) {
        removeUserInfo(user);
        return false;
    }
    storeUserCurriculum(user, list.front().first, time, map);
    return true;
}

} // namespace TW
