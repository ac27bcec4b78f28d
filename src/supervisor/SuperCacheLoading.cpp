// Bringing curriculum data to a caller from the service, the peers and the local
// store, in that order, storing and announcing what arrives.
#include "supervisor/SuperCache.h"

#include "activity/AGStream.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "net/NetApp.h"

#include <vector>

namespace TW {

namespace {

constexpr const char* kLoadLogClass = "CSuperCache";

// Replaceable parts of the loading code, shared by the whole process. The lock guards both
// functions; users copy one out under it and call the copy after releasing it.
struct LoadingHooks {
    Mutex lock;
    CSuperCache::ServiceFactory service;
    CSuperCache::DefinitionDecoder decoder;
};

LoadingHooks& loadingHooks()
{
    // Built on first use, so a hook can be installed during static initialization without
    // depending on the order of source files.
    static LoadingHooks hooks;
    return hooks;
}

// The factory is called outside the lock, so it may take its time or install another factory
// without blocking on it. With none installed, a plain ISupervisor is made.
std::unique_ptr<ISupervisor> makeService()
{
    LoadingHooks& h = loadingHooks();
    CSuperCache::ServiceFactory factory;
    {
        MutexLock hold(h.lock);
        factory = h.service;
    }
    return factory ? factory() : std::make_unique<ISupervisor>();
}

TWString hexText(std::uint32_t v)
{
    TWString text;
    text.sprintf(16, "0x%x", v);
    return text;
}

} // namespace

// Hands back the previous factory so the caller can restore it later. An empty one brings back the
// default service.
CSuperCache::ServiceFactory CSuperCache::setServiceFactory(ServiceFactory factory)
{
    LoadingHooks& h = loadingHooks();
    MutexLock hold(h.lock);
    std::swap(h.service, factory);
    return factory;
}

// Works like the factory setter. With an empty decoder, LoadDeferred unpacks the stream form
// itself.
CSuperCache::DefinitionDecoder CSuperCache::setDefinitionDecoder(DefinitionDecoder decoder)
{
    LoadingHooks& h = loadingHooks();
    MutexLock hold(h.lock);
    std::swap(h.decoder, decoder);
    return decoder;
}

// Tries the service first and falls back to the local record only if that throws. Failed is
// returned just for a cache that can't start or a user of -1, because a failure further on ends as
// FromCache or NotFound.
std::int32_t CSuperCache::GetEntryPointsForUser(std::int32_t user, IntTripleList& out)
{
    if (!ensureInit() || user == -1)
        return Failed;
    std::int32_t result = Failed;
    try {
        TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
               "Calling ISupervisor::getUserEntryPoints.");
        ITime time(0);
        CurriculumMap map;
        out.clear();
        const std::unique_ptr<ISupervisor> service = makeService();
        if (service->getUserEntryPoints(user, out, time, map)) {
            result = FromNet;
            // Saved before the peers are told and before stale entry points are requested from
            // them, so the local record is in place when answers arrive.
            saveUserEPs(user, time, out, map);
            TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                   "NetOK - Calling informGroupOfNewUserEPs.");
            informGroupOfNewUserEPs(user, time, out, map);
            IntTripleList stale;
            if (getEntryPointsOutOfDate(out, stale)) {
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                       "NetOK - Calling getEntryPointsFromGroup.");
                getEntryPointsFromGroup(stale);
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                       "NetOK - Finished calling getEntryPointsFromGroup.");
            } else {
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                       "NetOK - No need to call getEntryPointsFromGroup.");
            }
        } else {
            // A plain false from the service is taken as "no subscription", unlike an exception,
            // which means it could not be asked. The local record is removed so that a later
            // failed call can't revive the old list, and the peers get an empty one.
            result = NoSubscription;
            out.clear();
            removeUserInfo(user);
            TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                   "No subscription - Calling informGroupOfNewUserEPs.");
            informGroupOfNewUserEPs(user, time, out, CurriculumMap());
            TW_LOG(LogLevel::Warning, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                   "Unable to getUserEntryPoints from the network. This indicates that the user has no subscription. "
                   "Call tech support to verify that your subscription has been created and that it has not "
                   "expired.");
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Supervisor", kLoadLogClass, "GetEntryPointsForUser", "Caught " << e);
        // Exceptions from saving or announcing end up here too, so even a list the service did
        // deliver is then replaced by the one read from the local record.
        result = Failed;
    } catch (...) {
        TW_LOG(LogLevel::Error, "Supervisor", kLoadLogClass, "GetEntryPointsForUser", "Caught unknown exception.");
        result = Failed;
    }
    if (result == Failed) {
        ITime time(0);
        CurriculumMap map;
        TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
               "LoadError - Calling getLatestUserEPsFromGroup.");
        // Peers are asked only when there is no local record. Their answer isn't returned here, so
        // the load below reads the record again and finds what has been stored by then.
        if (!loadUserEPs(user, time, out, map))
            getLatestUserEPsFromGroup(user);
        TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
               "LoadError - Calling loadUserEPs.");
        out.clear();
        map.clear();
        if (loadUserEPs(user, time, out, map)) {
            result = FromCache;
        } else {
            result = NotFound;
            TW_LOG(LogLevel::Warning, "Supervisor", kLoadLogClass, "GetEntryPointsForUser",
                   "Could not find entry points for " << user << " in local cache.");
        }
    }
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "GetEntryPointsForUser", "Leaving GetEntryPointsForUser.");
    return result;
}

// Turns the source of the list into a result for the data. A list from the service gives Loaded or
// Failed, one from the cache gives Loaded or NotFound, and other codes pass through unchanged. The
// output may hold some entry points even when the code is not Loaded.
std::int32_t CSuperCache::LoadEntryPoints(std::int32_t user, EntryPointList& out)
{
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadEntryPoints", "Entering LoadEntryPoints.");
    IntTripleList wanted;
    std::int32_t code = GetEntryPointsForUser(user, wanted);
    if (code == FromNet)
        code = GetEntryPointsFromNetThenCache(wanted, out) ? Loaded : Failed;
    else if (code == FromCache)
        code = loadEPsFromCache(wanted, out) ? Loaded : NotFound;
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadEntryPoints", "Leaving LoadEntryPoints.");
    return code;
}

// A stored entry point is current if its CRC equals the wanted one and its version is no lower.
// For wanted CRC 9 and version 4, stored 9 and 5 will do, while 8 and 5 is stale. Stale triples
// are appended in the order of the wanted list, which GetEntryPointsFromNetThenCache relies on.
bool CSuperCache::getEntryPointsOutOfDate(const IntTripleList& wanted, IntTripleList& stale)
{
    for (const IntTriple& triple : wanted) {
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        IntSet ignored;
        if (getEpInfo(triple.first, crc, version, ignored, true) && crc == static_cast<std::uint32_t>(triple.second) &&
            version >= static_cast<std::uint32_t>(triple.third)) {
            TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "getEntryPointsOutOfDate",
                   "Entry point " << triple.first << " has ver = " << version << ", and CRC = " << hexText(crc));
        } else {
            TW_LOG(LogLevel::Note, "Supervisor", kLoadLogClass, "getEntryPointsOutOfDate",
                   "Entry point out of date, must download new version for oid: " << triple.first);
            stale.push_back(triple);
        }
    }
    return !stale.empty();
}

// False means that at least one entry point is missing; those found are still in the output. The
// lock spans the loop, so other threads that honour it can't change the store between two items.
bool CSuperCache::loadEPsFromCache(const IntTripleList& wanted, EntryPointList& out)
{
    MutexLock hold(lock());
    bool all = true;
    for (const IntTriple& triple : wanted) {
        // The record is added first so the data is filled in place, and taken off again if the
        // store has none.
        out.push_back(EntryPointData{triple, {}, {}});
        if (!getCachedEP(triple, out.back())) {
            out.pop_back();
            all = false;
        }
    }
    return all;
}

// Records go to the output only when the service answers with success, so after false the list is
// as it was before.
bool CSuperCache::fetchStartPoints(const IntTripleList& wanted, EntryPointList& out)
{
    std::vector<std::int32_t> oids;
    for (const IntTriple& triple : wanted)
        oids.push_back(triple.first);
    try {
        const std::unique_ptr<ISupervisor> service = makeService();
        std::list<AssetProjectData> records;
        if (!service->getStartPoints(oids, records))
            return false;
        out.splice(out.end(), records);
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", kLoadLogClass, "fetchStartPoints", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Error, "Supervisor", kLoadLogClass, "fetchStartPoints", "Caught unknown exception!");
    }
    return false;
}

// Fetches only the stale entry points and takes the others from the store, keeping the order of
// the wanted list. False means something could not be found in either place, though the rest is
// still delivered.
bool CSuperCache::GetEntryPointsFromNetThenCache(const IntTripleList& wanted, EntryPointList& out)
{
    if (!ensureInit())
        return false;
    IntTripleList stale;
    EntryPointList answers;
    // Uses the store alone when nothing is stale or the service fails. In the second case older
    // data may be found there or items may be missing.
    if (!getEntryPointsOutOfDate(wanted, stale) || !fetchStartPoints(stale, answers))
        return loadEPsFromCache(wanted, out);
    bool complete = true;
    auto answer = answers.begin();
    for (const IntTriple& triple : wanted) {
        EntryPointData record{triple, {}, {}};
        // Walks both lists in step, so answers must come in the order they were asked for. With 5,
        // 7, 9 wanted and answers for 5 and 9, the first is taken, 7 does not match the waiting 9
        // and comes from the cache, then 9 is taken. An answer out of order would stay at the
        // front and send the remaining items to the cache.
        if (answer == answers.end() || answer->key.first != triple.first) {
            if (getCachedEP(triple, record))
                out.push_back(std::move(record));
            else
                complete = false;
            continue;
        }
        EntryPointData& received = *answer++;
        // An answer without data is not stored, so it can't replace a usable copy; the cached one
        // is tried instead.
        if (!received.data.empty()) {
            updateEp(received.key.first, static_cast<std::uint32_t>(received.key.second),
                     static_cast<std::uint32_t>(received.key.third), received.data, received.dependencies);
            informGroupOfNewEP(received.key.first, static_cast<std::uint32_t>(received.key.second),
                               static_cast<std::uint32_t>(received.key.third), received.data, received.dependencies);
            // Moved last, because storing and announcing still need the data.
            out.push_back(std::move(received));
        } else if (getCachedEP(triple, record)) {
            out.push_back(std::move(record));
        } else {
            complete = false;
        }
    }
    return complete;
}

// Returns 1 when the service supplied the curricula and 0 otherwise, with the output untouched on
// 0.
std::int32_t CSuperCache::GetAllCurriculum(IntTripleList& out)
{
    if (!ensureInit())
        return 0;
    IntSet keys;
    IntSet members;
    getAllCurriculum(keys, members);
    if (keys.empty())
        TW_LOG(LogLevel::Note, "Supervisor", kLoadLogClass, "GetAllCurriculum",
               "No curriculum packages returned. Is this a new install?");
    try {
        CurriculumMap answer;
        makeService()->getCurriculumInfo(keys, answer);
        // Checked before the loop below, which would otherwise drop every local curriculum on an
        // empty answer.
        if (answer.empty())
            return 0;
        for (const std::int32_t key : keys)
            if (answer.count(key) == 0)
                removeCurriculum(key);
        // The members known locally are discarded in favour of those the service just named.
        members.clear();
        for (const auto& [key, set] : answer)
            members.insert(set.begin(), set.end());
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Supervisor", kLoadLogClass, "GetAllCurriculum", "Caught " << e);
        return 0;
    } catch (...) {
        TW_LOG(LogLevel::Error, "Supervisor", kLoadLogClass, "GetAllCurriculum", "Caught unknown exception.");
        return 0;
    }
    for (const std::int32_t member : members) {
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        IntSet ignored;
        // The numbers are the stored ones, or 0 for an entry point not in the store. When
        // LoadAllEntryPoints passes the list on, items already stored therefore count as current
        // and only the absent ones are requested.
        if (!getEpInfo(member, crc, version, ignored, true))
            crc = version = 0;
        out.push_back(IntTriple{member, static_cast<std::int32_t>(crc), static_cast<std::int32_t>(version)});
    }
    return 1;
}

bool CSuperCache::LoadAllEntryPoints(EntryPointList& out)
{
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadAllEntryPoints", "Entering LoadAllEntryPoints.");
    IntTripleList all;
    const bool loaded = GetAllCurriculum(all) == 1 && GetEntryPointsFromNetThenCache(all, out);
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadAllEntryPoints", "Leaving LoadAllEntryPoints.");
    return loaded;
}

// Brings the definition into the store by way of the peers and the service, then decodes it if
// asked to. With decode false, success means the data was obtained, and the definition pointer is
// not set.
bool CSuperCache::LoadDeferred(std::int32_t user, std::int32_t oid,
                               CountedPointer<IActivityGraphDefinition>& definition, IntSet& dependencies, bool decode)
{
    if (!ensureInit() || oid == -1)
        return false;
    // Comes before the stored numbers are read, so a copy that peers have already delivered counts
    // in the comparison with the service.
    getLatestDefFromGroup(oid);
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    {
        // Held over both the lookup and the removal, so another thread using the lock can't store
        // the definition in between and have it deleted.
        MutexLock hold(lock());
        IntSet ignored;
        if (!getDefInfo(oid, crc, version, ignored, true)) {
            removeDef(oid);
            // A failed lookup may leave one number set. Two zeros tell the service that there is
            // no local copy to compare with.
            crc = version = 0;
            dependencies.clear();
        }
    }
    Blob data;
    bool obtained = false;
    bool readCache = true;
    if (NetApp::isOnline()) {
        TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
               "Checking status of graph definition " << oid << " from the network.");
        try {
            // These go in as the local numbers and, for a newer definition, come back as the
            // service's own. They are copies, so crc and version keep describing the local one.
            auto newCrc = static_cast<std::int32_t>(crc);
            auto newVersion = static_cast<std::int32_t>(version);
            bool upToDate = false;
            IntSet newDependencies;
            Blob received;
            if (!makeService()->getAGDefn(oid, received, newCrc, newVersion, upToDate, newDependencies)) {
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
                       "Could not load graph definition " << oid << " from the network.");
            } else if (upToDate) {
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
                       "Finished checking status of graph definition " << oid
                                                                       << " from the network. Local copy is up to date.");
            } else {
                TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
                       "Loaded graph definition " << oid << " from the network.");
                // Stored and announced before the moves below empty the received data and
                // dependencies. The announcement carries only the numbers and dependencies, not
                // the data.
                updateDef(oid, static_cast<std::uint32_t>(newCrc), static_cast<std::uint32_t>(newVersion), received,
                          newDependencies);
                informGroupOfNewDef(oid, static_cast<std::uint32_t>(newCrc), static_cast<std::uint32_t>(newVersion),
                                    newDependencies);
                data = std::move(received);
                dependencies = std::move(newDependencies);
                obtained = true;
                readCache = false;
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", kLoadLogClass, "LoadDeferred", "Caught " << e);
        }
    }
    // Taken when offline, when the service fails and when the local copy is up to date. getDef
    // also fills in the dependencies.
    if (readCache)
        obtained = getDef(oid, crc, version, data, dependencies);
    if (!obtained) {
        // Leaves no partial entry behind, so the next call starts from zeros and asks for the full
        // definition.
        removeDef(oid);
        return false;
    }
    if (!decode)
        return true;
    TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
           "Attempting to load graph definition " << oid << " from the disk cache.");
    try {
        DefinitionDecoder decoder;
        {
            LoadingHooks& h = loadingHooks();
            MutexLock hold(h.lock);
            // Copied under the lock and run after it is released, so decoding a large definition
            // doesn't hold up the setters.
            decoder = h.decoder;
        }
        if (decoder) {
            definition = decoder(user, data);
        } else {
            MemStorage packed(std::string(data.begin(), data.end()), false);
            IAGStreamStorage::uncompress(packed, definition, user);
        }
        // Decoding that ends without an exception but yields nothing is treated as a failure too,
        // and so reaches the removal below.
        if (!definition)
            throw IException(3, "The stream form holds no graph definition");
        TW_LOG(LogLevel::Debug, "Supervisor", kLoadLogClass, "LoadDeferred",
               "Loaded graph definition " << oid << " from the disk cache.");
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", kLoadLogClass, "LoadDeferred",
               "While reading " << oid << " from disk cache, Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Error, "Supervisor", kLoadLogClass, "LoadDeferred",
               "While reading " << oid << " from disk cache, Caught unknown exception.");
    }
    // Data that can't be decoded is dropped from the store, even if it just came from the service.
    // Otherwise it would count as up to date and fail again on each call.
    removeDef(oid);
    return false;
}

} // namespace TW
