#pragma once
// The client of the curriculum and content service "Supervisor": users' schedules and
// entry points, activity-graph definitions, asset descriptions and versions, asset
// projects, and the authoring side's publishing. Neither client keeps state between
// calls: a caller makes one on its own thread for one or a few commands.
//
// Every command throws IException when the service cannot be reached, times out or
// answers with an exception or in another form, except the six "caught" ones
// (publishFileTimes, getFileTimes, getUniqueAssetName, getAssetFileVerWithUniqueName,
// getUniqueNameToFileVerMap, deletePublishedAsset), which log "Caught " and the
// exception (warning, category "Author") and answer false.
#include "assets/FileRef.h"
#include "assets/IAssetDesc.h"
#include "foundation/CountedBody.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"
#include "net/IClient.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

namespace TW {

class Storage;

// An activity-graph object (a node or a graph) as the service carries it. The
// activity-graph library gives it its content; here it is only passed through.
class ActivityGraphObject : public CountedBody {};
using ActivityGraphPtr = CountedPointer<ActivityGraphObject>;

// Writes and rebuilds activity-graph objects in their request-stream form. The
// activity-graph library installs one (setActivityGraphCodec); without one the
// commands that carry such objects throw IException 3. Called on the client's thread.
class IActivityGraphCodec {
public:
    virtual ~IActivityGraphCodec() = default;
    virtual void write(Request& request, const ActivityGraphObject& object) = 0;
    // One object from the request's read position.
    virtual ActivityGraphPtr rebuild(Request& request) = 0;
    // One object from the whole storage.
    virtual ActivityGraphPtr rebuild(Storage& storage) = 0;
    virtual TWString name(const ActivityGraphObject& object) = 0;
    // Whether the object is a join node.
    virtual bool isJoin(const ActivityGraphObject& object) = 0;
};
// Returns the codec installed before (install with ScopedInstall).
IActivityGraphCodec* setActivityGraphCodec(IActivityGraphCodec* codec);

using IntSet = std::set<std::int32_t>;
using CurriculumMap = std::map<std::int32_t, IntSet>;

class IResSuper : public IClient {
public:
    static constexpr std::int32_t kNotJoin = 9218;
    static constexpr std::int32_t kNoCodec = 3;

    IResSuper();

    bool getSchedule(const NumberedName& user, std::list<AssetProjectData>& entries, CurriculumMap& map);
    virtual bool getSchedule(std::int32_t userOid, std::list<AssetProjectData>& entries, CurriculumMap& map);
    virtual bool getAssetDesc(const TWString& name, const TWString& typeCode, IAssetDesc::DescPtr& desc);
    virtual bool getAssetVer(const TWString& name, const TWString& typeCode, std::int32_t& version);
    virtual bool setAssetVer(const TWString& name, const TWString& typeCode, std::int32_t number);
    // Sends the local copy's crc and version (0 and 0 without one). Up to date: only
    // the version changes and the answer is true; else the answer is whether it was found.
    virtual bool getAGDefn(std::int32_t oid, Blob& data, std::int32_t& crc, std::int32_t& version, bool& upToDate,
                           IntSet& dependencies);
    virtual bool getAssetProject(std::int32_t oid, TWString& name, Blob& data, std::int32_t& crc,
                                 std::int32_t& version, bool& upToDate, IntSet& dependencies);
    virtual bool getAssetProjects(const std::list<IntTriple>& keys, std::list<AssetProjectData>& records);
    virtual std::int32_t getProjectOid(const TWString& name);
    // False empties the map.
    virtual bool getProjectOids(const std::set<TWString>& names, std::map<TWString, std::int32_t>& oids);
    // The map is filled either way; true when it has an entry per oid asked.
    virtual bool getCurriculumInfo(const IntSet& oids, CurriculumMap& map);
    virtual bool getStartPoints(const std::vector<std::int32_t>& oids, std::list<AssetProjectData>& records);
    virtual bool publishAssetDescs(const IAssetDesc::DescList& descs);
    virtual bool publishAssetDesc(const IAssetDesc::DescPtr& desc);
    virtual bool publishFileTimes(const TWString& name, const ITime& first, const ITime& second);
    virtual bool getFileTimes(const TWString& name, ITime& first, ITime& second);
    virtual bool getUniqueAssetName(const TWString& name, std::int32_t number, TWString& unique);
    virtual bool getAssetFileVerWithUniqueName(FileRef& result, const TWString& name);
    // Sends the map; a true answer replaces it by the reply's.
    virtual bool getUniqueNameToFileVerMap(std::map<TWString, FileRef>& map);
    virtual bool deletePublishedAsset(const TWString& name);
    virtual bool assignCurriculum(std::int32_t a, std::int32_t b, std::int32_t c);
    virtual bool assignStartPoint(std::int32_t a, std::int32_t b, std::int32_t c);
    virtual void getEntryPointList(std::uint32_t id, std::list<TWString>& names, std::list<std::int32_t>& oids);
    virtual void getUnusedEntryPointList(std::list<TWString>& names, std::list<std::int32_t>& oids);
    virtual void getCurriculumPackageList(std::list<TWString>& names, std::list<std::int32_t>& oids);
    // One-way: return once sent.
    virtual void deleteCurriculum(std::int32_t a, std::int32_t b);
    virtual void deleteCurriculumEx(std::int32_t a, const IntSet& oids, std::uint8_t flag);
    virtual void flushAppCache();
    virtual void wipeAppCache();
    // False empties the list and the map; true without a map (the end follows the
    // time) empties the map.
    virtual bool getUserEntryPoints(std::int32_t userOid, std::list<IntTriple>& triples, ITime& time,
                                    CurriculumMap& map);
    virtual void findAssetDescs(const TWString& text, IAssetDesc::DescList& descs);
    virtual std::int32_t getPubRTFormatVersion();
    virtual bool updatePubRTFormatVersion(std::int32_t version, bool flag, const TWString& text,
                                          const NumberedName& login);

protected:
    // The request of a command with its wait limit (seconds; 0 leaves the default).
    std::unique_ptr<Request> makeRequest(const char* command, int timeout);
    // Sends, waits for the reply and reads its leading bool.
    static bool invokeForBool(Request& request);
};

class ISupervisor : public IResSuper {
public:
    virtual bool getCurriculum(std::int32_t oid, ActivityGraphPtr& object);
    // The start points of the oids; every record's data must unpack to a join node,
    // filed under its name (IException 9218 otherwise).
    virtual bool getSchedule(const std::vector<std::int32_t>& oids, std::map<TWString, ActivityGraphPtr>& joins,
                             std::list<AssetProjectData>& records);
    using IResSuper::getSchedule;
    // The service's result; -1 without sending anything for a null object. Keep-alive
    // is on for the call.
    virtual std::int32_t publishCurriculum(const ActivityGraphPtr& object, bool flag);
};

} // namespace TW
