/*
 * Sends commands to the "Supervisor" service and unpacks the replies. The usual path is
 * makeRequest, then the arguments streamed in a fixed order, then invokeForBool, after which the
 * result fields are read in the order they arrive; some commands have no leading bool and others
 * are one-way with no reply. The commands that carry activity-graph objects also need the
 * process-wide codec, which has to be installed beforehand and is reached under its own lock.
 */
#include "services/IResSuper.h"

#include "foundation/AppLog.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadFixupMap.h"
#include "net/Connection.h"
#include "wire/Request.h"

#include <string>
#include <utility>

namespace TW {

namespace {

constexpr int kLongWait = 300;
constexpr int kDescWait = 180;
constexpr int kAuthorWait = 20;
constexpr int kNoLimit = -1;
// Zero makes makeRequest skip setTimeout altogether, whereas kNoLimit, being non-zero, is passed
// on to it.
constexpr int kDefaultWait = 0;

Mutex& codecLock()
{
    static Mutex lock;
    return lock;
}

// Returns a reference to the pointer itself so that setActivityGraphCodec can swap it in place. It
// takes no lock, so callers must hold codecLock().
IActivityGraphCodec*& installedCodec()
{
    static IActivityGraphCodec* codec = nullptr;
    return codec;
}

// The lock covers only the lookup and is released on return, while the caller goes on using the
// reference. Whoever installs a codec must therefore keep it alive until running commands have
// finished with it, even after replacing it.
IActivityGraphCodec& activityGraphCodec()
{
    MutexLock hold(codecLock());
    if (!installedCodec())
        throw IException(IResSuper::kNoCodec, "No activity-graph codec installed");
    return *installedCodec();
}

void logAuthorCaught(const char* method, const IException& e)
{
    TW_LOG(LogLevel::Warning, "Author", "IResSuper", method, "Caught " << e);
}

// Switches keep-alive on the request's socket for the length of a call.
class KeepAliveScope {
public:
    // The cast gives null when the request has no connection or one of another class, and the
    // scope then does nothing. The pointer is not owning, so the request must outlive the scope.
    explicit KeepAliveScope(Request& request) : m_connection(dynamic_cast<Connection*>(request.connection().get()))
    {
        if (m_connection)
            m_connection->socket().setKeepAlive(true);
    }
    ~KeepAliveScope()
    {
        // Turns keep-alive off whatever it was before; the earlier setting is not remembered.
        if (m_connection)
            m_connection->socket().setKeepAlive(false);
    }
    KeepAliveScope(const KeepAliveScope&) = delete;
    KeepAliveScope& operator=(const KeepAliveScope&) = delete;

private:
    Connection* m_connection;
};

// Two lists of the same length in the reply: names and oids.
void readNameList(Request& r, std::list<TWString>& names, std::list<std::int32_t>& oids)
{
    r.invoke(true, true);
    r >> names >> oids;
}

} // namespace

// After the swap the parameter holds the previous codec, which is returned so that the caller can
// put it back. Passing null uninstalls the codec, and later lookups throw kNoCodec.
IActivityGraphCodec* setActivityGraphCodec(IActivityGraphCodec* codec)
{
    MutexLock hold(codecLock());
    std::swap(installedCodec(), codec);
    return codec;
}

IResSuper::IResSuper() : IClient("Supervisor") {}

std::unique_ptr<Request> IResSuper::makeRequest(const char* command, int timeout)
{
    std::unique_ptr<Request> r = createRequest(command);
    if (timeout != kDefaultWait)
        r->setTimeout(timeout);
    return r;
}

// Leaves the read position just after the bool, where the caller continues with the result fields.
// The request's arguments must all be written before this call.
bool IResSuper::invokeForBool(Request& request)
{
    request.invoke(true, true);
    bool ok = false;
    request >> ok;
    return ok;
}

bool IResSuper::getSchedule(const NumberedName& user, std::list<AssetProjectData>& entries, CurriculumMap& map)
{
    return getSchedule(user.number, entries, map);
}

bool IResSuper::getSchedule(std::int32_t userOid, std::list<AssetProjectData>& entries, CurriculumMap& map)
{
    const auto r = makeRequest("getSchedule", kLongWait);
    *r << userOid;
    if (!invokeForBool(*r))
        return false;
    *r >> entries >> map;
    return true;
}

bool IResSuper::getAssetDesc(const TWString& name, const TWString& typeCode, IAssetDesc::DescPtr& desc)
{
    // Created before the request and held until return, so it spans the whole transfer of the
    // description. The other methods that read or write descriptions do the same.
    const ThreadFixupMapGuard guard;
    const auto r = makeRequest("getAssetDesc", kDescWait);
    *r << name << typeCode;
    if (!invokeForBool(*r))
        return false;
    IAssetDesc::readFromRequest(*r, desc);
    return true;
}

bool IResSuper::getAssetVer(const TWString& name, const TWString& typeCode, std::int32_t& version)
{
    const auto r = makeRequest("getAssetVer", kDescWait);
    *r << name << typeCode;
    if (!invokeForBool(*r))
        return false;
    *r >> version;
    return true;
}

bool IResSuper::setAssetVer(const TWString& name, const TWString& typeCode, std::int32_t number)
{
    const auto r = makeRequest("setAssetVer", kDefaultWait);
    *r << name << typeCode << number;
    return invokeForBool(*r);
}

// The reply has three forms. "true, 7" sets version to 7 and leaves data, crc and dependencies
// alone; "false, false" means not found and changes only upToDate; "false, true" is followed by
// the data, crc, version and dependencies, which replace the caller's. Callers must check upToDate
// as well as the result, since both the first and the third form return true.
bool IResSuper::getAGDefn(std::int32_t oid, Blob& data, std::int32_t& crc, std::int32_t& version, bool& upToDate,
                          IntSet& dependencies)
{
    const auto r = makeRequest("getAGDefn", kLongWait);
    *r << oid << crc << version;
    upToDate = invokeForBool(*r);
    if (upToDate) {
        *r >> version;
        return true;
    }
    bool found = false;
    *r >> found;
    if (found)
        *r >> data >> crc >> version >> dependencies;
    return found;
}

// Follows the same three reply forms as getAGDefn, with the name added in front of the data. When
// the copy is up to date, name is not written either.
bool IResSuper::getAssetProject(std::int32_t oid, TWString& name, Blob& data, std::int32_t& crc,
                                std::int32_t& version, bool& upToDate, IntSet& dependencies)
{
    const auto r = makeRequest("getAssetProject", kLongWait);
    *r << oid << crc << version;
    upToDate = invokeForBool(*r);
    if (upToDate) {
        *r >> version;
        return true;
    }
    bool found = false;
    *r >> found;
    if (found)
        *r >> name >> data >> crc >> version >> dependencies;
    return found;
}

bool IResSuper::getAssetProjects(const std::list<IntTriple>& keys, std::list<AssetProjectData>& records)
{
    const auto r = makeRequest("getAssetProjects", kLongWait);
    *r << keys;
    if (!invokeForBool(*r))
        return false;
    *r >> records;
    return true;
}

std::int32_t IResSuper::getProjectOid(const TWString& name)
{
    const auto r = makeRequest("getProjectOid", kLongWait);
    *r << name;
    // No leading bool here: the oid is the whole answer, so a service that finds nothing can say
    // so only through the number itself.
    r->invoke(true, true);
    std::int32_t oid = 0;
    *r >> oid;
    return oid;
}

bool IResSuper::getProjectOids(const std::set<TWString>& names, std::map<TWString, std::int32_t>& oids)
{
    const auto r = makeRequest("getProjectOids", kLongWait);
    *r << names;
    if (!invokeForBool(*r)) {
        oids.clear();
        return false;
    }
    *r >> oids;
    return true;
}

bool IResSuper::getCurriculumInfo(const IntSet& oids, CurriculumMap& map)
{
    const auto r = makeRequest("getCurriculumInfo", kDefaultWait);
    *r << oids;
    r->invoke(true, true);
    *r >> map;
    // Compares counts, not keys. Asking for three oids and getting two entries back gives false,
    // yet the map holds those two; an empty set answered by an empty map gives true.
    return map.size() == oids.size();
}

bool IResSuper::getStartPoints(const std::vector<std::int32_t>& oids, std::list<AssetProjectData>& records)
{
    const auto r = makeRequest("getStartPoints", kLongWait);
    *r << oids;
    if (!invokeForBool(*r))
        return false;
    *r >> records;
    return true;
}

bool IResSuper::publishAssetDescs(const IAssetDesc::DescList& descs)
{
    const ThreadFixupMapGuard guard;
    const auto r = makeRequest("publishAssetDescs", kNoLimit);
    IAssetDesc::writeList(*r, descs);
    return invokeForBool(*r);
}

bool IResSuper::publishAssetDesc(const IAssetDesc::DescPtr& desc)
{
    const ThreadFixupMapGuard guard;
    const auto r = makeRequest("publishAssetDesc", kNoLimit);
    IAssetDesc::writeToRequest(*r, desc.get());
    return invokeForBool(*r);
}

bool IResSuper::publishFileTimes(const TWString& name, const ITime& first, const ITime& second)
{
    // The try block also covers building the request, so a failure to create it is logged and
    // answered with false too. Only IException is caught; other exceptions still reach the caller.
    try {
        const auto r = makeRequest("publishFileTimes", kAuthorWait);
        *r << name << first << second;
        return invokeForBool(*r);
    } catch (const IException& e) {
        logAuthorCaught("publishFileTimes", e);
        return false;
    }
}

// The times are read straight into the caller's variables, so if the second read throws, the
// result is false although first may already have changed.
bool IResSuper::getFileTimes(const TWString& name, ITime& first, ITime& second)
{
    try {
        const auto r = makeRequest("getFileTimes", kAuthorWait);
        *r << name;
        if (!invokeForBool(*r))
            return false;
        *r >> first >> second;
        return true;
    } catch (const IException& e) {
        logAuthorCaught("getFileTimes", e);
        return false;
    }
}

bool IResSuper::getUniqueAssetName(const TWString& name, std::int32_t number, TWString& unique)
{
    try {
        const auto r = makeRequest("getUniqueAssetName", kAuthorWait);
        *r << name << number;
        if (!invokeForBool(*r))
            return false;
        *r >> unique;
        return true;
    } catch (const IException& e) {
        logAuthorCaught("getUniqueAssetName", e);
        return false;
    }
}

bool IResSuper::getAssetFileVerWithUniqueName(FileRef& result, const TWString& name)
{
    try {
        const auto r = makeRequest("getAssetFileVerWithUniqueName", kAuthorWait);
        *r << name;
        if (!invokeForBool(*r))
            return false;
        // Both values go through locals, so result changes only once the whole pair has been read.
        TWString fileName;
        std::int32_t version = 0;
        *r >> fileName >> version;
        result.name = fileName;
        result.version = version;
        return true;
    } catch (const IException& e) {
        logAuthorCaught("getAssetFileVerWithUniqueName", e);
        return false;
    }
}

bool IResSuper::getUniqueNameToFileVerMap(std::map<TWString, FileRef>& map)
{
    try {
        const auto r = makeRequest("getUniqueNameToFileVerMap", kNoLimit);
        *r << map;
        if (!invokeForBool(*r))
            return false;
        // Reading into a separate map keeps the caller's entries intact if the reply is false or
        // breaks off partway; the swap happens only after a full read.
        std::map<TWString, FileRef> answer;
        *r >> answer;
        map.swap(answer);
        return true;
    } catch (const IException& e) {
        logAuthorCaught("getUniqueNameToFileVerMap", e);
        return false;
    }
}

bool IResSuper::deletePublishedAsset(const TWString& name)
{
    try {
        const auto r = makeRequest("deletePublishedAsset", kAuthorWait);
        *r << name;
        return invokeForBool(*r);
    } catch (const IException& e) {
        logAuthorCaught("deletePublishedAsset", e);
        return false;
    }
}

bool IResSuper::assignCurriculum(std::int32_t a, std::int32_t b, std::int32_t c)
{
    const auto r = makeRequest("assignCurriculum", kDefaultWait);
    *r << a << b << c;
    return invokeForBool(*r);
}

bool IResSuper::assignStartPoint(std::int32_t a, std::int32_t b, std::int32_t c)
{
    const auto r = makeRequest("assignStartPoint", kDefaultWait);
    *r << a << b << c;
    return invokeForBool(*r);
}

void IResSuper::getEntryPointList(std::uint32_t id, std::list<TWString>& names, std::list<std::int32_t>& oids)
{
    const auto r = makeRequest("getEntryPointList", kDefaultWait);
    *r << id;
    readNameList(*r, names, oids);
}

void IResSuper::getUnusedEntryPointList(std::list<TWString>& names, std::list<std::int32_t>& oids)
{
    // The temporary request lives until the end of this full expression, so the reference passed
    // to readNameList stays valid throughout the call.
    readNameList(*makeRequest("getUnusedEntryPointList", kDefaultWait), names, oids);
}

void IResSuper::getCurriculumPackageList(std::list<TWString>& names, std::list<std::int32_t>& oids)
{
    readNameList(*makeRequest("getCurriculumPackageList", kDefaultWait), names, oids);
}

void IResSuper::deleteCurriculum(std::int32_t a, std::int32_t b)
{
    const auto r = makeRequest("deleteCurriculum", kDefaultWait);
    *r << a << b;
    // No reply is awaited, so a refusal or failure on the service's side is not reported to the
    // caller.
    r->sendOneWay();
}

void IResSuper::deleteCurriculumEx(std::int32_t a, const IntSet& oids, std::uint8_t flag)
{
    const auto r = makeRequest("deleteCurriculumEx", kDefaultWait);
    *r << a << oids << flag;
    r->sendOneWay();
}

void IResSuper::flushAppCache()
{
    makeRequest("flushAppCache", kDefaultWait)->sendOneWay();
}

void IResSuper::wipeAppCache()
{
    makeRequest("wipeAppCache", kDefaultWait)->sendOneWay();
}

bool IResSuper::getUserEntryPoints(std::int32_t userOid, std::list<IntTriple>& triples, ITime& time,
                                   CurriculumMap& map)
{
    const auto r = makeRequest("getUserEntryPoints", kLongWait);
    *r << userOid;
    if (!invokeForBool(*r)) {
        // On a false answer time is left as the caller passed it; only the two containers are
        // reset.
        triples.clear();
        map.clear();
        return false;
    }
    *r >> triples >> time;
    // Peeking does not consume anything, so when a map is present it is still read whole by the
    // branch below.
    if (r->peekType() == Request::TagEnd)
        map.clear();
    else
        *r >> map;
    return true;
}

void IResSuper::findAssetDescs(const TWString& text, IAssetDesc::DescList& descs)
{
    const ThreadFixupMapGuard guard;
    const auto r = makeRequest("findAssetDescs", kDefaultWait);
    *r << text;
    r->invoke(true, true);
    IAssetDesc::readList(*r, descs);
}

std::int32_t IResSuper::getPubRTFormatVersion()
{
    const auto r = makeRequest("getPubRTFormatVersion", kDefaultWait);
    r->invoke(true, true);
    std::int32_t version = 0;
    *r >> version;
    return version;
}

bool IResSuper::updatePubRTFormatVersion(std::int32_t version, bool flag, const TWString& text,
                                         const NumberedName& login)
{
    const auto r = makeRequest("updatePubRTFormatVersion", kDefaultWait);
    *r << version << flag << text << login;
    return invokeForBool(*r);
}

bool ISupervisor::getCurriculum(std::int32_t oid, ActivityGraphPtr& object)
{
    // Fetched before the request is made, so a missing codec throws without anything being sent.
    IActivityGraphCodec& codec = activityGraphCodec();
    const auto r = makeRequest("getCurriculum", kLongWait);
    *r << oid;
    if (!invokeForBool(*r))
        return false;
    object = codec.rebuild(*r);
    return true;
}

// Entries are added to joins without clearing it, and a record whose name is already there
// replaces that entry. If a later record fails, the joins filed before it and the full records
// list remain with the caller. The codec is looked up only after the start points have arrived, so
// it is required even when the list is empty.
bool ISupervisor::getSchedule(const std::vector<std::int32_t>& oids, std::map<TWString, ActivityGraphPtr>& joins,
                              std::list<AssetProjectData>& records)
{
    if (!getStartPoints(oids, records))
        return false;
    IActivityGraphCodec& codec = activityGraphCodec();
    for (const AssetProjectData& record : records) {
        MemStorage packed(std::string(record.data.begin(), record.data.end()), false);
        // Unpacks from packed through a pointer, so packed must be declared first and outlive it.
        GzipStorage gunzip(&packed);
        const ActivityGraphPtr object = codec.rebuild(gunzip);
        if (!object || !codec.isJoin(*object))
            throw IException(kNotJoin, "ISupervisor::getSchedule: Expected entry point to be join, and it wasn't.");
        joins[codec.name(*object)] = object;
    }
    return true;
}

std::int32_t ISupervisor::publishCurriculum(const ActivityGraphPtr& object, bool flag)
{
    if (!object)
        return -1;
    IActivityGraphCodec& codec = activityGraphCodec();
    const auto r = makeRequest("publishCurriculum", kNoLimit);
    *r << flag;
    codec.write(*r, *object);
    // Declared after the request so that it is destroyed first, while the connection it points to
    // is still held. Keep-alive is thus switched off even when invoke or the read throws.
    const KeepAliveScope keepAlive(*r);
    r->invoke(true, true);
    std::int32_t result = 0;
    *r >> result;
    return result;
}

} // namespace TW
