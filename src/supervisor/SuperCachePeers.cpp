// The super cache shared with the members of the default local peer group: three
// questions asked of one member after the other within a time budget, three
// announcements to all, and the handler answering both for members only.
#include "supervisor/SuperCache.h"

#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <algorithm>
#include <vector>

namespace TW {

namespace {

constexpr const char* kPeerLogClass = "CSuperCache";
constexpr const char* kUserRequest = "UserEPUpdateRequest2";
constexpr const char* kUserNotify = "UserEPUpdateNotify2";
constexpr const char* kEntriesRequest = "EntryPointsUpdateRequest";
constexpr const char* kEntryNotify = "EntryPointUpdateNotify";
constexpr const char* kDefinitionRequest = "DefinitionUpdateRequest";
constexpr const char* kDefinitionNotify = "DefinitionUpdateNotify";

// CRCs and versions go over the wire as signed values with their bits kept: 0xFFFFFFFF is sent as
// -1, and the cast back to unsigned gives 0xFFFFFFFF again.
std::int32_t asLong(std::uint32_t n)
{
    return static_cast<std::int32_t>(n);
}

// Dependencies are written as a vector but read back straight into an IntSet by readPeerItem, so
// the two forms must stay compatible on the wire.
std::vector<std::int32_t> asLongs(const IntSet& oids)
{
    return std::vector<std::int32_t>(oids.begin(), oids.end());
}

// One pass of a question over the members (the common loop of the three questions).
struct PeerPass {
    const char* command;
    const char* method;
    // Logs the connection failure before testing the group.
    bool noteUnconnected = false;
    // By default a pass is not cut short by an answer, because a later member may hold something
    // newer still. Only the entry points question, which can be fully satisfied, replaces this.
    std::function<bool()> done = [] { return false; };
    // Called anew for each member that is asked, so a lambda capturing by reference sends what
    // earlier replies have already changed.
    std::function<void(Request&)> write;
    // Runs inside the same try block as the call, so an IException thrown while decoding a reply
    // is logged and the pass goes on with the next member.
    std::function<void(Request&, const Endpoint&)> read;
};

// Asks one member at a time and returns when the pass is over, which is why the callers' lambdas
// may hold references to their local variables. The time budget is tested between steps, not
// during them, so a slow connect or invoke can run past it by its own duration.
void runPeerPass(const PeerPass& pass)
{
    // This copy keeps the group object alive for the whole pass, even if the cache lets go of it
    // meanwhile.
    const std::shared_ptr<ISuperCachePeers> peers = CSuperCache::peers();
    if (!peers)
        return;
    const int threshold = CSuperCache::peerThreshold();
    const int timeout = CSuperCache::peerTimeout();
    std::vector<Endpoint> members;
    peers->members(members);
    const std::uint32_t start = getAppClockMs();
    // Whole seconds, rounded down: 10999 ms counts as 10. With a 32-bit clock the unsigned
    // subtraction also survives a wrap: from 4294967000 to 704 is 1000 ms, or 1 second.
    const auto elapsed = [start] { return static_cast<std::int64_t>((getAppClockMs() - start) / 1000); };
    bool retest = false;
    for (const Endpoint& member : members) {
        if (pass.done())
            break;
        // The list was copied before the loop and earlier members may have taken seconds to
        // answer, so each one's membership is asked again just before it is contacted.
        if (!peers->isMember(member))
            continue;
        // The comparison is strict: with a threshold of 10 a member is still tried at 10 seconds,
        // and the pass stops at 11.
        if (elapsed() > threshold) {
            TW_LOG(LogLevel::Info, "Supervisor", kPeerLogClass, pass.method,
                   "Broke from peer comm(1) for exceeding threshold of " << threshold << " seconds: total = "
                                                                         << elapsed());
            break;
        }
        try {
            const RequestConnectionPtr connection = peers->connect(member, timeout);
            if (!connection) {
                if (pass.noteUnconnected)
                    TW_LOG(LogLevel::Info, "Supervisor", kPeerLogClass, pass.method,
                           "Could not get a connection to: " << member.host() << " (" << member.port()
                                                             << "). Will test group.");
                // One unreachable member does not end the pass; it is remembered so that the group
                // is synchronized afterwards.
                retest = true;
                continue;
            }
            // Connecting may have used up the rest of the budget, so it is tested again before a
            // call that could block for another timeout.
            if (elapsed() > threshold) {
                TW_LOG(LogLevel::Info, "Supervisor", kPeerLogClass, pass.method,
                       "Broke from peer comm(2) for exceeding threshold of " << threshold << " seconds: total = "
                                                                             << elapsed());
                break;
            }
            Request request(peers->interfaceName(), pass.command);
            pass.write(request);
            // A timeout of zero or less leaves the request with whatever timeout it was built
            // with.
            if (timeout > 0)
                request.setTimeout(timeout);
            const bool trace = NetApp::trace();
            if (trace)
                TW_LOG(LogLevel::Debug, "Supervisor", kPeerLogClass, pass.method,
                       "Invoking " << request.interfaceName() << "::" << pass.command << " to " << member.host()
                                   << ": " << member.port());
            request.invoke(connection, true, true);
            if (trace)
                TW_LOG(LogLevel::Debug, "Supervisor", kPeerLogClass, pass.method,
                       "Finished invoking " << request.interfaceName() << "::" << pass.command << " to "
                                            << member.host() << ": " << member.port());
            pass.read(request, member);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", kPeerLogClass, pass.method,
                   "Caught " << e << ", while trying to send to " << member.host() << " (" << member.port() << ")");
            retest = true;
        }
    }
    // Done once after the loop, however many members failed, and also when the loop was left early
    // by a break. The members still to be asked are therefore not held up by it.
    if (retest)
        peers->sync();
}

// Peer data is kept only when its bytes match the CRC sent with it.
bool peerDataMatches(const Blob& data, std::uint32_t crc, std::int32_t oid, const Endpoint& from, const char* method)
{
    if (CSuperCache::crcMatches(data, crc))
        return true;
    // A peer sends damaged data at will.
    TW_LOG_LIMITED(LogLevel::Note, "Supervisor", kPeerLogClass, method,
                   "Dropped " << static_cast<std::uint32_t>(oid) << " from " << from.host()
                              << ": its data does not match its CRC");
    return false;
}

// One definition or entry point as it travels. The same layout serves the definition answer and
// both item announcements.
struct PeerItem {
    std::int32_t oid = 0;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    IntSet dependencies;
};

// The order of reading must match the order of writing in answerDefinition, informGroupOfNewDef
// and informGroupOfNewEP. A field added here has to be added there in the same place.
PeerItem readPeerItem(Request& request)
{
    PeerItem item;
    request >> item.oid >> item.crc >> item.version >> item.data >> item.dependencies;
    return item;
}

// What one side holds for a user. It is the body of the question, of a positive answer and of the
// announcement, so a change of layout touches all three.
struct PeerUser {
    std::int32_t user = 0;
    ITime time{0};
    IntTripleList list;
    CurriculumMap map;
};

PeerUser readPeerUser(Request& request)
{
    PeerUser u;
    request >> u.user >> u.time >> u.list >> u.map;
    return u;
}

// Replies with a single false, or with true followed by the fields readPeerItem expects. The flag
// is read first by getLatestDefFromGroup, which reads nothing more after a false.
void answerDefinition(Request& request)
{
    std::int32_t oid = 0;
    std::uint32_t askedCrc = 0;
    std::uint32_t askedVersion = 0;
    request >> oid >> askedCrc >> askedVersion;
    // The question has to be read completely before this, since the answer is written into the
    // same request.
    request.resetBuffer();
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    IntSet ignored;
    // The stored information is looked at first, so the data is loaded only when there is
    // something newer to send. If the asker has version 5, a stored 5 gives false and a stored 6
    // goes on.
    if (oid == -1 || !CSuperCache::getDefInfo(oid, crc, version, ignored, true) || askedVersion >= version) {
        request << false;
        return;
    }
    Blob data;
    IntSet dependencies;
    // The version is compared once more after loading, so that the test also holds for the values
    // that go into the reply.
    if (!CSuperCache::getDef(oid, crc, version, data, dependencies) || askedVersion >= version) {
        request << false;
        return;
    }
    request << true << oid << asLong(crc) << asLong(version) << data << asLongs(dependencies);
}

// A later time alone is not enough for a positive answer: diffEPLists must also report true for
// the two lists. Otherwise the asker gets false and keeps what it has.
void answerUser(Request& request)
{
    const PeerUser asker = readPeerUser(request);
    request.resetBuffer();
    ITime time(0);
    IntTripleList list;
    CurriculumMap map;
    if (CSuperCache::loadUserEPs(asker.user, time, list, map) && time > asker.time) {
        IntTripleList changed, removed, updated, added;
        if (CSuperCache::diffEPLists(asker.list, list, changed, removed, updated, added)) {
            request << true << asker.user << time << list << map;
            return;
        }
    }
    request << false;
}

// In each wanted triple the first number is the oid and the third the lowest acceptable version.
// Entries that cannot be served are left out without a note, so the asker has to find out from the
// keys which ones it got.
void answerEntries(Request& request)
{
    std::vector<IntTriple> wanted;
    request >> wanted;
    request.resetBuffer();
    std::vector<EntryPointData> records;
    for (const IntTriple& triple : wanted) {
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        IntSet ignored;
        // An equal version is good enough here, unlike for definitions: if version 7 is wanted, a
        // stored 7 is sent and a stored 6 is skipped.
        if (!CSuperCache::getEpInfo(triple.first, crc, version, ignored, true) ||
            version < static_cast<std::uint32_t>(triple.third))
            continue;
        EntryPointData record;
        if (!CSuperCache::getEp(triple.first, crc, version, record.data, record.dependencies))
            continue;
        // The key carries the stored CRC and version, not the wanted ones, because the asker
        // checks the data against this CRC and files it under this version.
        record.key = IntTriple{triple.first, asLong(crc), asLong(version)};
        records.push_back(std::move(record));
    }
    request << !records.empty();
    if (!records.empty())
        request << records;
}

} // namespace

// Without a group the list stays empty, and the request is still passed on so that
// handlePeerRequest decides about the reply.
bool CSuperCache::onPeerDispatchCallback(Request& request)
{
    const std::shared_ptr<ISuperCachePeers> group = peers();
    std::vector<Endpoint> members;
    if (group)
        group->members(members);
    return handlePeerRequest(request, members);
}

// False means that the command is not in kSuperCacheCommands and nothing was done with it. True
// means it was dealt with here, which includes requests dropped because of their sender or a wrong
// CRC.
bool CSuperCache::handlePeerRequest(Request& request, const std::vector<Endpoint>& members)
{
    const TWString command = request.commandName();
    const Endpoint sender = request.getEndpoint();
    if (NetApp::trace())
        TW_LOG(LogLevel::Debug, "Supervisor", kPeerLogClass, "onPeerDispatchCallback",
               "Received " << request.interfaceName() << "::" << command << " from " << sender.host() << ": "
                           << sender.port());
    const auto known = std::find_if(std::begin(kSuperCacheCommands), std::end(kSuperCacheCommands),
                                    [&](const char* name) { return command == name; });
    if (known == std::end(kSuperCacheCommands))
        return false;
    // Questions have an asker waiting for a flag; announcements do not. The difference matters
    // when a sender is turned away below.
    const bool question = command == kUserRequest || command == kEntriesRequest || command == kDefinitionRequest;
    // Tested before any of the body is decoded, so a request from outside the group can neither
    // change the cache nor read from it.
    if (!LocalPeerGroup::isMemberAddress(members, sender)) {
        TW_LOG_LIMITED(LogLevel::Note, "Supervisor", kPeerLogClass, "onPeerDispatchCallback",
                       "Dropped " << command << " from " << sender.host() << ", not a member");
        if (question) {
            // Answered as "nothing newer": the asker learns nothing and does not wait.
            request.resetBuffer();
            request << false;
        }
        return true;
    }
    if (command == kDefinitionNotify) {
        const PeerItem item = readPeerItem(request);
        if (peerDataMatches(item.data, item.crc, item.oid, sender, "onPeerDispatchCallback"))
            updateDef(item.oid, item.crc, item.version, item.data, item.dependencies);
    } else if (command == kDefinitionRequest) {
        answerDefinition(request);
    } else if (command == kUserNotify) {
        const PeerUser u = readPeerUser(request);
        // An empty list stands for a user without entry points, so the stored information is
        // removed instead of merged.
        if (!u.list.empty())
            mergeUserEPs(u.user, u.time, u.list, u.map);
        else
            removeUserInfo(u.user);
    } else if (command == kEntryNotify) {
        const PeerItem item = readPeerItem(request);
        if (peerDataMatches(item.data, item.crc, item.oid, sender, "onPeerDispatchCallback"))
            updateEp(item.oid, item.crc, item.version, item.data, item.dependencies);
    } else if (command == kUserRequest) {
        answerUser(request);
    } else {
        // Any remaining name in kSuperCacheCommands ends up here, so a command added to that table
        // needs its own branch above, and if it is a question it also belongs in the test for
        // questions.
        answerEntries(request);
    }
    return true;
}

// The list is taken by value because it shrinks as members deliver. Triples with oid -1 are
// dropped first, and if nothing is left no member is contacted.
void CSuperCache::getEntryPointsFromGroup(IntTripleList wanted)
{
    wanted.remove_if([](const IntTriple& t) { return t.first == -1; });
    if (wanted.empty())
        return;
    PeerPass pass;
    pass.command = kEntriesRequest;
    pass.method = "getEntryPointsFromGroup";
    pass.noteUnconnected = true;
    pass.done = [&wanted] { return wanted.empty(); };
    // Each member is asked just for what is still missing: if three entries are wanted and the
    // first member delivers two, the second is asked for one.
    pass.write = [&wanted](Request& request) { request << wanted; };
    pass.read = [&wanted](Request& reply, const Endpoint& member) {
        bool any = false;
        reply >> any;
        if (!any)
            return;
        std::vector<EntryPointData> records;
        reply >> records;
        for (const EntryPointData& record : records) {
            const auto crc = static_cast<std::uint32_t>(record.key.second);
            // A damaged record stays in the wanted list, so the next member gets the chance to
            // deliver it.
            if (!peerDataMatches(record.data, crc, record.key.first, member, "getEntryPointsFromGroup"))
                continue;
            updateEp(record.key.first, crc, static_cast<std::uint32_t>(record.key.third), record.data,
                     record.dependencies);
            // Counts as delivered whatever updateEp made of it, and takes out every triple with
            // this oid, so duplicates in the list are settled together.
            wanted.remove_if([&](const IntTriple& t) { return t.first == record.key.first; });
        }
    };
    runPeerPass(pass);
}

// Brings the cached definition up to the newest version the members offer within the budget. The
// local crc and version start from the cache and rise with each accepted answer.
void CSuperCache::getLatestDefFromGroup(std::int32_t oid)
{
    if (oid == -1)
        return;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    IntSet ignored;
    // Zero stands for holding nothing: answerDefinition refuses when the asked version is at or
    // above the stored one, so any stored version from 1 up is sent.
    if (!getDefInfo(oid, crc, version, ignored, true))
        crc = version = 0;
    PeerPass pass;
    pass.command = kDefinitionRequest;
    pass.method = "getLatestDefFromGroup";
    // Captured by reference, so once a member has supplied version 8 the next is asked for
    // something newer than 8, which avoids sending the same data twice.
    pass.write = [&](Request& request) { request << oid << asLong(crc) << asLong(version); };
    pass.read = [&](Request& reply, const Endpoint& member) {
        bool newer = false;
        reply >> newer;
        if (!newer)
            return;
        const PeerItem item = readPeerItem(reply);
        if (item.oid != oid || !peerDataMatches(item.data, item.crc, item.oid, member, "getLatestDefFromGroup"))
            return;
        // If updateDef declines the item, crc and version stay as they were and the next member
        // gets the same question.
        if (updateDef(oid, item.crc, item.version, item.data, item.dependencies)) {
            crc = item.crc;
            version = item.version;
        }
    };
    runPeerPass(pass);
}

void CSuperCache::getLatestUserEPsFromGroup(std::int32_t user)
{
    if (user == -1)
        return;
    PeerUser current;
    current.user = user;
    if (!loadUserEPs(user, current.time, current.list, current.map)) {
        // Set back explicitly, so that the question says "nothing held" whatever a failed load
        // left in these fields.
        current.time = ITime(0);
        current.list.clear();
        current.map.clear();
    }
    PeerPass pass;
    pass.command = kUserRequest;
    pass.method = "getLatestUserEPsFromGroup";
    pass.write = [&](Request& request) { request << user << current.time << current.list << current.map; };
    pass.read = [&](Request& reply, const Endpoint&) {
        bool newer = false;
        reply >> newer;
        if (!newer)
            return;
        PeerUser received = readPeerUser(reply);
        if (received.user != user)
            return;
        // Taken over before merging, so the next member is asked against this answer even if the
        // merge changes nothing.
        current = std::move(received);
        mergeUserEPs(user, current.time, current.list, current.map);
    };
    runPeerPass(pass);
}

// The data is fetched from the cache by the given CRC and version instead of being passed in, so
// the definition must have been stored before this is called.
void CSuperCache::informGroupOfNewDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version,
                                      const IntSet& dependencies)
{
    const std::shared_ptr<ISuperCachePeers> group = peers();
    if (!group || oid == -1)
        return;
    Blob data;
    IntSet stored;
    if (!getDef(oid, crc, version, data, stored)) {
        // A definition whose data cannot be loaded is taken out of the cache, and nothing is
        // announced.
        removeDef(oid);
        return;
    }
    Request request(group->interfaceName(), kDefinitionNotify);
    // The dependencies sent are the caller's; the set loaded into stored serves just to complete
    // the getDef call.
    request << oid << asLong(crc) << asLong(version) << data << asLongs(dependencies);
    group->invokeToMembersAsync(request);
}

// Unlike for definitions, the caller supplies the data, so nothing is read from the cache.
// Receivers drop the item unless crc matches these bytes.
void CSuperCache::informGroupOfNewEP(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                                     const IntSet& dependencies)
{
    const std::shared_ptr<ISuperCachePeers> group = peers();
    if (!group || oid == -1)
        return;
    Request request(group->interfaceName(), kEntryNotify);
    request << oid << asLong(crc) << asLong(version) << data << asLongs(dependencies);
    group->invokeToMembersAsync(request);
}

// An empty list is sent like any other, and handlePeerRequest on the other side takes it as a
// removal.
void CSuperCache::informGroupOfNewUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                          const CurriculumMap& map)
{
    const std::shared_ptr<ISuperCachePeers> group = peers();
    if (!group || user == -1)
        return;
    Request request(group->interfaceName(), kUserNotify);
    request << user << time << list << map;
    group->invokeToMembersAsync(request);
}

} // namespace TW
