// The "Supervisor" client against a servant of the test's own on 127.0.0.1: each
// command's name, the values and tags it sends (compared with bytes written here by
// hand), a scripted reply (bytes written the same way) and what the client makes of
// it, the "caught" commands, the one-way commands, the activity-graph commands over a
// codec double, and keep-alive around publishCurriculum.
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/Interface.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "services/IResSuper.h"
#include "support/LoopbackListener.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/socket.h>

using namespace TW;
using namespace TWTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Values in the request format, written without the Request class: numbers in this
// machine's order, lengths of strings and blobs most significant byte first.
struct Wire {
    // The encoded values so far. Each method appends here and returns the same object, so calls
    // chain; reading .bytes at the end of a chain copies them out before the temporary Wire is
    // gone.
    Bytes bytes;
    // Appends one byte whatever it means, so it also serves for the value byte after a tag:
    // b(true) is tag(4).tag(1).
    Wire& tag(int t)
    {
        bytes.push_back(static_cast<std::uint8_t>(t));
        return *this;
    }
    Wire& raw32(std::uint32_t v)
    {
        // Copies the number as it lies in memory. On a little-endian machine 7 becomes 07 00 00
        // 00, the reverse of the length order in counted.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
        return *this;
    }
    // Writes tag, four length bytes, then the text without a terminator: s("ab") gives 07 00 00 00
    // 02 61 62.
    Wire& counted(int t, const std::string& text)
    {
        tag(t);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(text.size() >> shift));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // The cast keeps the bits of negative numbers, so l(-1) is tag 2 followed by four ff bytes.
    Wire& l(std::int32_t v) { return tag(2).raw32(static_cast<std::uint32_t>(v)); }
    // A long inside a vector: no tag.
    Wire& u(std::int32_t v) { return raw32(static_cast<std::uint32_t>(v)); }
    Wire& b(bool v) { return tag(4).tag(v ? 1 : 0); }
    Wire& s(const std::string& text) { return counted(7, text); }
    Wire& blob(const std::string& data) { return counted(9, data); }
    // Writes only the tag and the count; the caller must append exactly that many elements. Longs
    // follow untagged through u, while strings keep their tag, as in vec(2).s("A").s("B").
    Wire& vec(std::uint32_t count) { return tag(10).raw32(count); }
    // As with vec, the entries are up to the caller: key, then value, count times. Unlike the
    // longs of a vector, a long used as key keeps its tag, as in map(1).l(5).
    Wire& map(std::uint32_t count) { return tag(11).raw32(count); }
    Wire& time(std::uint32_t seconds) { return tag(17).raw32(seconds); }
    // Appends bytes that are already encoded, with no tag or length of its own.
    Wire& add(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// Two digits for each byte, high half first, so 2 and 255 become "02ff". Comparing this text
// instead of the vectors makes a mismatch readable in the test output.
std::string hexOf(const Bytes& bytes)
{
    std::string out;
    for (const std::uint8_t byte : bytes)
        out += "0123456789abcdef"[byte >> 4], out += "0123456789abcdef"[byte & 15];
    return out;
}

// The body of a message built by the given writer (for values whose form belongs to
// another library, such as asset descriptions).
Bytes bodyOf(const std::function<void(Request&)>& write)
{
    // The two names only fill the header, which is skipped below, so their values do not matter.
    Request r("x", "y");
    write(r);
    // Takes everything behind the header up to the end of the buffer. handleRequest differs: it
    // drops the last four bytes of a request that came over the wire.
    return Bytes(r.buffer().begin() + r.headerLength(), r.buffer().end());
}

std::string gzipOf(const std::string& text)
{
    MemStorage packed(true);
    {
        // The inner block closes and destroys the gzip writer before packed is read, since a gzip
        // stream is complete only once its end has been written.
        GzipStorage gzip(&packed);
        gzip.write(text.data(), text.size());
        gzip.Close();
    }
    return packed.buffer();
}

// An activity-graph object of the test: a name and the join flag.
struct TestGraph : ActivityGraphObject {
    TestGraph(std::string n, bool j) : name(std::move(n)), join(j) {}
    std::string name;
    // Decides whether getSchedule accepts the object as a start point; an object without it makes
    // that call throw.
    bool join;
};

// Request form: bool join, string name; storage form: one byte join, then the name.
class TestGraphCodec : public IActivityGraphCodec {
public:
    // The order, join before name, must match rebuild(Request&) and the bytes written by hand in
    // the cases: a joining "G" is b(true).s("G"). The cast is unchecked, so only TestGraph objects
    // may come here.
    void write(Request& r, const ActivityGraphObject& object) override
    {
        const auto& g = static_cast<const TestGraph&>(object);
        r << g.join << g.name;
    }
    // Reads back what write produces; it turns the object part of a getCurriculum reply into a
    // TestGraph.
    ActivityGraphPtr rebuild(Request& r) override
    {
        bool join = false;
        std::string name;
        r >> join >> name;
        return makeCounted<TestGraph>(name, join);
    }
    // Takes the whole storage as one object: the bytes 01 4a 31 become a join named "J1". An empty
    // storage ends in std::out_of_range, because both substr(1) and at(0) need at least one byte.
    ActivityGraphPtr rebuild(Storage& s) override
    {
        std::string bytes(static_cast<std::size_t>(s.size()), '\0');
        s.read(bytes.data(), bytes.size());
        return makeCounted<TestGraph>(bytes.substr(1), bytes.at(0) == 1);
    }
    // The name under which getSchedule files a rebuilt join in its map.
    TWString name(const ActivityGraphObject& object) override { return static_cast<const TestGraph&>(object).name; }
    bool isJoin(const ActivityGraphObject& object) override { return static_cast<const TestGraph&>(object).join; }
};

// Records each command and the bytes of its values; answers with the scripted bytes
// or throws the scripted exception.
class RecordingSupervisor : public Interface {
public:
    // The name must be the one the client addresses, or its requests would not reach this servant.
    RecordingSupervisor() : Interface("Supervisor") {}

    // What the servant does with each request until the next script call. The reply holds encoded
    // values only, and an exception of 0 means that none is thrown.
    struct Script {
        Bytes reply;
        std::int32_t exception = 0;
        // Runs inside the handler before the answer is given, so it can look at the client's state
        // while a two-way call is still waiting. Empty means nothing to run.
        std::function<void()> during;
    };
    // Sets the new script and forgets the recorded requests under one lock, so whatever is
    // recorded afterwards belongs to the new script.
    void script(Script s)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_script = std::move(s);
        m_commands.clear();
        m_bodies.clear();
    }
    // Records first and acts on the script afterwards, so a test can check the name and values
    // even of a request that is answered with an exception.
    bool handleRequest(Request* r) override
    {
        // A copy of its own, taken under the lock and used after it is released: the hook then
        // runs without holding m_lock, and a test may wait or count meanwhile.
        Script script;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_commands.push_back(r->commandName());
            // The values, without the end marker.
            m_bodies.emplace_back(r->buffer().begin() + static_cast<std::ptrdiff_t>(r->position()),
                                  r->buffer().end() - 4);
            script = m_script;
        }
        // Notifies with the lock already released, so a woken waiter can take it at once.
        m_changed.notify_all();
        // The hook comes before both the exception and the reply, while the caller has no answer
        // yet.
        if (script.during)
            script.during();
        if (script.exception != 0)
            throw IException(script.exception, "scripted failure");
        // The reply goes back in the same Request object, so the received values have to be
        // cleared before the scripted bytes are put in.
        r->resetBuffer();
        r->appendEncoded(script.reply);
        return true;
    }
    // Waits until a command came (one-way commands return before it does).
    bool waitForCommand(std::string& command, Bytes& body)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is checked before sleeping, so a command that came earlier is not missed.
        // After ten seconds without one the result is false and both output arguments stay as they
        // were.
        if (!m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return !m_commands.empty(); }))
            return false;
        // Gives the first request since the last script call and leaves it recorded; later ones
        // show only in commandCount.
        command = m_commands.front();
        body = m_bodies.front();
        return true;
    }
    // Does not wait, so 0 means only that nothing has come yet. The tests use it after calls that
    // should fail or return without sending.
    std::size_t commandCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands.size();
    }

private:
    // Guards the script and both recording vectors, which the handler and the test can touch from
    // different threads.
    std::mutex m_lock;
    std::condition_variable m_changed;
    Script m_script;
    std::vector<TWString> m_commands;
    // Runs parallel to m_commands: entry i of both belongs to the same request, because the two
    // are filled under one hold of the lock.
    std::vector<Bytes> m_bodies;
};

// Renders any container of printable items as "{1,2}", or "{}" when empty. The order is that of
// the container, so a set prints sorted whatever order it was filled in.
template <class T>
std::string listText(const T& items)
{
    std::ostringstream out;
    out << "{";
    bool first = true;
    for (const auto& item : items) {
        out << (first ? "" : ",") << item;
        first = false;
    }
    out << "}";
    return out.str();
}

// One entry looks like "5:{1,2} " with a space at its end, and an empty map gives an empty string;
// the expected results of the cases contain these trailing spaces.
std::string curriculumText(const CurriculumMap& map)
{
    std::ostringstream out;
    for (const auto& [key, set] : map)
        out << key << ":" << listText(set) << " ";
    return out.str();
}

// Renders a record as key, data and dependencies: "7/8/9:ab:{3} ". Empty data leaves two colons
// side by side, as in "1/2/3::{} ".
std::string recordsText(const std::list<AssetProjectData>& records)
{
    std::ostringstream out;
    for (const AssetProjectData& r : records)
        out << r.key.first << "/" << r.key.second << "/" << r.key.third << ":"
            << std::string(r.data.begin(), r.data.end()) << ":" << listText(r.dependencies) << " ";
    return out.str();
}

// The cast is valid because TestGraphCodec builds nothing but TestGraph objects; a null pointer
// becomes "null" instead of being dereferenced.
std::string codecName(const ActivityGraphPtr& object)
{
    return object ? static_cast<const TestGraph&>(*object).name : std::string("null");
}

// Asks the system for the option on the socket itself. A failing getsockopt also gives false, so
// false alone does not prove that the handle is still open.
bool keepAliveOn(int fd)
{
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) == 0 && on != 0;
}

// Gives each test a listener and a recording servant of its own; a test first scripts the servant,
// then calls it through a client from client().
class SupervisorClient : public testing::Test {
protected:
    void SetUp() override
    {
        m_servant = makeCounted<RecordingSupervisor>();
        // Registered before the listener starts, so no request can arrive while the name is still
        // unknown.
        ConnectionManager::registerInterface(InterfacePtr(m_servant));
        // Fills in m_endpoint, which client() needs; that is why clients are made only after
        // SetUp.
        ASSERT_TRUE(startLoopbackListener("SupervisorTest", m_endpoint));
    }
    void TearDown() override
    {
        // The network goes down before the registry is emptied, so requests no longer come in
        // while their servant is being removed.
        NetApp::shutdown();
        ConnectionManager::clearInterfaces();
    }
    std::unique_ptr<ISupervisor> client()
    {
        auto c = std::make_unique<ISupervisor>();
        // EXPECT rather than ASSERT, because the fatal form works only in functions returning
        // void.
        EXPECT_TRUE(c->setEndpoint(m_endpoint));
        return c;
    }

    // Shares ownership with the registry, so a test can still script and inspect the servant
    // through it.
    CountedPointer<RecordingSupervisor> m_servant;
    Endpoint m_endpoint;
};

} // namespace

// Each row of the table makes one client call and states the command, the sent values, the
// scripted reply and the outcome as text. A new command needs only a new row; the loop at the end
// does all the checking.
TEST_F(SupervisorClient, Commands)
{
    TestGraphCodec codec;
    // Declared after codec, so it is destroyed first and the codec is never left installed after
    // its lifetime ends.
    const ScopedInstall<IActivityGraphCodec*> installed(&setActivityGraphCodec, &codec);
    const auto desc = makeCounted<IAssetDesc>("Main.Intro", 5, 1);
    // Both bodies are encoded by IAssetDesc itself, so the rows using them check where a
    // description stands in a message, not how it is encoded.
    const Bytes descBody = bodyOf([&](Request& r) { IAssetDesc::writeToRequest(r, desc.get()); });
    const Bytes descListBody = bodyOf([&](Request& r) { IAssetDesc::writeList(r, {desc}); });

    struct Case {
        const char* name;
        const char* command; // nullptr: nothing is sent
        // Makes the call and folds the return value and outputs into one string, so that commands
        // with quite different signatures fit one table.
        std::function<std::string(ISupervisor&)> call;
        Bytes sent;
        Bytes reply;
        std::string result;
        // The servant throws instead of replying, and the client is expected to log that and
        // return false rather than let the exception through.
        bool caught = false;
        bool oneWay = false;
    };
    const Case cases[] = {
        {"getSchedule of a user record", "getSchedule",
         [](ISupervisor& c) {
             std::list<AssetProjectData> entries;
             CurriculumMap map;
             // Only the number of the NumberedName is sent, l(42). In the reply the flag comes
             // first, then one record (key 7, 8, 9, data "ab", dependency 3), then the map from 5
             // to {1,2}.
             const bool ok = c.getSchedule(NumberedName{42, "IUser"}, entries, map);
             return std::to_string(ok) + " " + recordsText(entries) + curriculumText(map);
         },
         Wire().l(42).bytes,
         Wire().b(true).vec(1).u(7).u(8).u(9).blob("ab").vec(1).u(3).map(1).l(5).vec(2).u(1).u(2).bytes,
         "1 7/8/9:ab:{3} 5:{1,2} "},
        {"getSchedule answered false reads nothing more", "getSchedule",
         [](ISupervisor& c) {
             // The reply holds nothing after the false flag, so a client reading on for records
             // would run past its end.
             std::list<AssetProjectData> entries;
             CurriculumMap map;
             return std::to_string(c.getSchedule(7, entries, map)) + recordsText(entries);
         },
         Wire().l(7).bytes, Wire().b(false).bytes, "0"},
        {"getAssetDesc", "getAssetDesc",
         [](ISupervisor& c) {
             IAssetDesc::DescPtr found;
             // The 5 in the expected text is the version given to desc above, carried through its
             // encoded form.
             const bool ok = c.getAssetDesc("Main.Intro", "S", found);
             return std::to_string(ok) + " " + std::string(found->name()) + " " + std::to_string(found->version());
         },
         Wire().s("Main.Intro").s("S").bytes, Wire().b(true).add(descBody).bytes, "1 Main.Intro 5"},
        {"getAssetVer", "getAssetVer",
         [](ISupervisor& c) {
             std::int32_t version = 0;
             const bool ok = c.getAssetVer("tarnwick", "R", version);
             return std::to_string(ok) + " " + std::to_string(version);
         },
         Wire().s("tarnwick").s("R").bytes, Wire().b(true).l(9).bytes, "1 9"},
        {"setAssetVer", "setAssetVer",
         [](ISupervisor& c) { return std::to_string(c.setAssetVer("a", "b", 3)); }, Wire().s("a").s("b").l(3).bytes,
         Wire().b(true).bytes, "1"},
        {"getAGDefn up to date changes only the version", "getAGDefn",
         [](ISupervisor& c) {
             // The outputs start with recognisable values, so the result shows which were touched:
             // data, crc and deps keep theirs and only version goes from 7 to 8. crc and version
             // are inputs too, sent as l(6).l(7).
             Blob data{'k'};
             std::int32_t crc = 6;
             std::int32_t version = 7;
             bool upToDate = false;
             IntSet deps{1};
             const bool ok = c.getAGDefn(5, data, crc, version, upToDate, deps);
             return std::to_string(ok) + std::to_string(upToDate) + " " + std::string(data.begin(), data.end()) +
                    " " + std::to_string(crc) + " " + std::to_string(version) + " " + listText(deps);
         },
         Wire().l(5).l(6).l(7).bytes, Wire().b(true).l(8).bytes, "11 k 6 8 {1}"},
        {"getAGDefn with the whole item", "getAGDefn",
         [](ISupervisor& c) {
             Blob data;
             std::int32_t crc = 0;
             std::int32_t version = 0;
             // Starts as true so that the false in the reply becomes visible. The first flag of
             // the reply is upToDate and the second the return value, hence "10" with the return
             // value printed first.
             bool upToDate = true;
             IntSet deps;
             const bool ok = c.getAGDefn(5, data, crc, version, upToDate, deps);
             return std::to_string(ok) + std::to_string(upToDate) + " " + std::string(data.begin(), data.end()) +
                    " " + std::to_string(crc) + " " + std::to_string(version) + " " + listText(deps);
         },
         Wire().l(5).l(0).l(0).bytes, Wire().b(false).b(true).blob("xy").l(-10).l(11).vec(1).u(4).bytes,
         "10 xy -10 11 {4}"},
        {"getAssetProject not found", "getAssetProject",
         [](ISupervisor& c) {
             TWString name;
             Blob data;
             std::int32_t crc = 1;
             std::int32_t version = 2;
             // Two false flags end the reply: not up to date, then not found. No item follows, so
             // nothing more may be read.
             bool upToDate = true;
             IntSet deps;
             const bool ok = c.getAssetProject(9, name, data, crc, version, upToDate, deps);
             return std::to_string(ok) + std::to_string(upToDate);
         },
         Wire().l(9).l(1).l(2).bytes, Wire().b(false).b(false).bytes, "00"},
        {"getAssetProject found", "getAssetProject",
         [](ISupervisor& c) {
             TWString name;
             Blob data;
             std::int32_t crc = 0;
             std::int32_t version = 0;
             bool upToDate = true;
             IntSet deps;
             // After the same two flags this command has the name in front of the data, which
             // getAGDefn does not send.
             const bool ok = c.getAssetProject(9, name, data, crc, version, upToDate, deps);
             return std::to_string(ok) + " " + std::string(name) + " " + std::string(data.begin(), data.end()) +
                    " " + std::to_string(crc) + " " + std::to_string(version) + " " + listText(deps);
         },
         Wire().l(9).l(0).l(0).bytes, Wire().b(false).b(true).s("Main").blob("zz").l(3).l(4).vec(2).u(1).u(2).bytes,
         "1 Main zz 3 4 {1,2}"},
        {"getAssetProjects", "getAssetProjects",
         [](ISupervisor& c) {
             std::list<AssetProjectData> records;
             // Each key goes out as three untagged longs. The records need not repeat the keys
             // asked for: {4,0,0} is answered by 4/5/6, and the caller gets the key from the
             // reply.
             const bool ok = c.getAssetProjects({{1, 2, 3}, {4, 0, 0}}, records);
             return std::to_string(ok) + " " + recordsText(records);
         },
         Wire().vec(2).u(1).u(2).u(3).u(4).u(0).u(0).bytes,
         Wire().b(true).vec(2).u(1).u(2).u(3).blob("").vec(0).u(4).u(5).u(6).blob("d").vec(1).u(1).bytes,
         "1 1/2/3::{} 4/5/6:d:{1} "},
        {"getProjectOid", "getProjectOid", [](ISupervisor& c) { return std::to_string(c.getProjectOid("/")); },
         Wire().s("/").bytes, Wire().l(77).bytes, "77"},
        {"getProjectOids", "getProjectOids",
         [](ISupervisor& c) {
             std::map<TWString, std::int32_t> oids{{"Z", 1}};
             // The names are sent sorted, "A" before "B", whatever order the call lists them in.
             // The answer is added to the map: "Z" stays and "A" joins it, which makes two
             // entries.
             const bool ok = c.getProjectOids({"B", "A"}, oids);
             return std::to_string(ok) + " " + std::to_string(oids.size()) + " " + std::to_string(oids["A"]);
         },
         Wire().vec(2).s("A").s("B").bytes, Wire().b(true).map(1).s("A").l(3).bytes, "1 2 3"},
        {"getProjectOids answered false empties the map", "getProjectOids",
         [](ISupervisor& c) {
             // Starts with one entry, so the expected size of 0 proves that a false answer clears
             // the map, while a true one keeps earlier entries.
             std::map<TWString, std::int32_t> oids{{"Z", 1}};
             const bool ok = c.getProjectOids({"A"}, oids);
             return std::to_string(ok) + " " + std::to_string(oids.size());
         },
         Wire().vec(1).s("A").bytes, Wire().b(false).bytes, "0 0"},
        {"getCurriculumInfo with fewer curricula is false", "getCurriculumInfo",
         [](ISupervisor& c) {
             CurriculumMap map;
             // The ids go out sorted as 1, 2. The reply has no flag: one curriculum for two ids
             // gives false, yet the one received is still put in the map.
             const bool ok = c.getCurriculumInfo({2, 1}, map);
             return std::to_string(ok) + " " + curriculumText(map);
         },
         Wire().vec(2).u(1).u(2).bytes, Wire().map(1).l(1).vec(1).u(8).bytes, "0 1:{8} "},
        {"getCurriculumInfo complete", "getCurriculumInfo",
         [](ISupervisor& c) {
             CurriculumMap map;
             // A curriculum with an empty set counts as received, so one answer for one id is
             // complete.
             return std::to_string(c.getCurriculumInfo({1}, map));
         },
         Wire().vec(1).u(1).bytes, Wire().map(1).l(1).vec(0).bytes, "1"},
        {"getStartPoints keeps the vector's order", "getStartPoints",
         [](ISupervisor& c) {
             std::list<AssetProjectData> records;
             // Here 3 stays ahead of 1, unlike the ids of getCurriculumInfo, which are sorted
             // before they are sent.
             return std::to_string(c.getStartPoints({3, 1}, records));
         },
         Wire().vec(2).u(3).u(1).bytes, Wire().b(true).vec(0).bytes, "1"},
        {"publishAssetDescs", "publishAssetDescs",
         [&](ISupervisor& c) { return std::to_string(c.publishAssetDescs({desc})); }, descListBody,
         Wire().b(true).bytes, "1"},
        {"publishAssetDesc", "publishAssetDesc", [&](ISupervisor& c) { return std::to_string(c.publishAssetDesc(desc)); },
         descBody, Wire().b(false).bytes, "0"},
        {"publishFileTimes", "publishFileTimes",
         [](ISupervisor& c) { return std::to_string(c.publishFileTimes("f", ITime(1000), ITime(2000))); },
         Wire().s("f").time(1000).time(2000).bytes, Wire().b(true).bytes, "1"},
        {"publishFileTimes caught", "publishFileTimes",
         [](ISupervisor& c) { return std::to_string(c.publishFileTimes("f", ITime(1), ITime(2))); },
         Wire().s("f").time(1).time(2).bytes, {}, "0", true},
        {"getFileTimes", "getFileTimes",
         [](ISupervisor& c) {
             ITime first(0);
             ITime second(0);
             // Both times start at 0, so the 5 and 6 can only come from the reply, in that order.
             const bool ok = c.getFileTimes("f", first, second);
             return std::to_string(ok) + " " + std::to_string(first.seconds()) + " " +
                    std::to_string(second.seconds());
         },
         Wire().s("f").bytes, Wire().b(true).time(5).time(6).bytes, "1 5 6"},
        {"getFileTimes caught", "getFileTimes",
         [](ISupervisor& c) {
             ITime first(0);
             ITime second(0);
             return std::to_string(c.getFileTimes("f", first, second));
         },
         Wire().s("f").bytes, {}, "0", true},
        {"getUniqueAssetName", "getUniqueAssetName",
         [](ISupervisor& c) {
             TWString unique;
             const bool ok = c.getUniqueAssetName("n", 2, unique);
             return std::to_string(ok) + " " + std::string(unique);
         },
         Wire().s("n").l(2).bytes, Wire().b(true).s("n-2").bytes, "1 n-2"},
        {"getUniqueAssetName caught", "getUniqueAssetName",
         [](ISupervisor& c) {
             TWString unique;
             return std::to_string(c.getUniqueAssetName("n", 2, unique));
         },
         Wire().s("n").l(2).bytes, {}, "0", true},
        {"getAssetFileVerWithUniqueName", "getAssetFileVerWithUniqueName",
         [](ISupervisor& c) {
             FileRef ref;
             // The reply carries just a name and a version; no size is sent for this command.
             const bool ok = c.getAssetFileVerWithUniqueName(ref, "n");
             return std::to_string(ok) + " " + std::string(ref.name) + " " + std::to_string(ref.version);
         },
         Wire().s("n").bytes, Wire().b(true).s("F").l(3).bytes, "1 F 3"},
        {"getAssetFileVerWithUniqueName caught", "getAssetFileVerWithUniqueName",
         [](ISupervisor& c) {
             FileRef ref;
             return std::to_string(c.getAssetFileVerWithUniqueName(ref, "n"));
         },
         Wire().s("n").bytes, {}, "0", true},
        {"getUniqueNameToFileVerMap replaces the map", "getUniqueNameToFileVerMap",
         [](ISupervisor& c) {
             // The map travels both ways: the entry "a" is sent, and the reply holds only "b". A
             // size of 1 afterwards shows that "a" was dropped and not merged.
             std::map<TWString, FileRef> map{{"a", FileRef("x", 1, 2)}};
             const bool ok = c.getUniqueNameToFileVerMap(map);
             return std::to_string(ok) + " " + std::to_string(map.size()) + " " + std::string(map["b"].name) +
                    std::to_string(map["b"].version) + std::to_string(map["b"].size);
         },
         Wire().map(1).s("a").s("x").l(1).l(2).bytes, Wire().b(true).map(1).s("b").s("y").l(3).l(4).bytes,
         "1 1 y34"},
        {"getUniqueNameToFileVerMap caught", "getUniqueNameToFileVerMap",
         [](ISupervisor& c) {
             // An empty map is still sent, as map(0), rather than left out of the request.
             std::map<TWString, FileRef> map;
             return std::to_string(c.getUniqueNameToFileVerMap(map));
         },
         Wire().map(0).bytes, {}, "0", true},
        {"deletePublishedAsset", "deletePublishedAsset",
         [](ISupervisor& c) { return std::to_string(c.deletePublishedAsset("n")); }, Wire().s("n").bytes,
         Wire().b(true).bytes, "1"},
        {"deletePublishedAsset caught", "deletePublishedAsset",
         [](ISupervisor& c) { return std::to_string(c.deletePublishedAsset("n")); }, Wire().s("n").bytes, {}, "0",
         true},
        {"assignCurriculum", "assignCurriculum",
         [](ISupervisor& c) { return std::to_string(c.assignCurriculum(1, 2, 3)); }, Wire().l(1).l(2).l(3).bytes,
         Wire().b(true).bytes, "1"},
        {"assignStartPoint", "assignStartPoint",
         [](ISupervisor& c) { return std::to_string(c.assignStartPoint(4, 5, 6)); }, Wire().l(4).l(5).l(6).bytes,
         Wire().b(false).bytes, "0"},
        {"getEntryPointList", "getEntryPointList",
         [](ISupervisor& c) {
             std::list<TWString> names;
             std::list<std::int32_t> oids;
             // The unsigned argument travels as a signed long with the same bits, so 0xFFFFFFFF is
             // sent as l(-1). The reply has no flag, just the names and then the numbers.
             c.getEntryPointList(0xFFFFFFFFu, names, oids);
             return listText(names) + listText(oids);
         },
         Wire().l(-1).bytes, Wire().vec(2).s("a").s("b").vec(2).u(1).u(2).bytes, "{a,b}{1,2}"},
        {"getUnusedEntryPointList", "getUnusedEntryPointList",
         [](ISupervisor& c) {
             // Both lists start filled, so "{}{}" proves that empty vectors in the reply replace
             // the old content.
             std::list<TWString> names{"old"};
             std::list<std::int32_t> oids{9};
             c.getUnusedEntryPointList(names, oids);
             return listText(names) + listText(oids);
         },
         {}, Wire().vec(0).vec(0).bytes, "{}{}"},
        {"getCurriculumPackageList", "getCurriculumPackageList",
         [](ISupervisor& c) {
             std::list<TWString> names;
             std::list<std::int32_t> oids;
             c.getCurriculumPackageList(names, oids);
             return listText(names) + listText(oids);
         },
         {}, Wire().vec(1).s("p").vec(1).u(3).bytes, "{p}{3}"},
        {"deleteCurriculum is one-way", "deleteCurriculum",
         [](ISupervisor& c) {
             // There is no result to render, so the empty string matches trivially; the row is
             // really checked by the command and bytes recorded on the servant.
             c.deleteCurriculum(1, 2);
             return std::string();
         },
         Wire().l(1).l(2).bytes, {}, "", false, true},
        {"deleteCurriculumEx is one-way", "deleteCurriculumEx",
         [](ISupervisor& c) {
             // The ids are sent sorted, 2 before 3, and the last argument goes out as tag 4 with
             // the byte 1.
             c.deleteCurriculumEx(1, {3, 2}, 1);
             return std::string();
         },
         Wire().l(1).vec(2).u(2).u(3).tag(4).tag(1).bytes, {}, "", false, true},
        {"flushAppCache is one-way", "flushAppCache",
         [](ISupervisor& c) {
             c.flushAppCache();
             return std::string();
         },
         {}, {}, "", false, true},
        {"wipeAppCache is one-way", "wipeAppCache",
         [](ISupervisor& c) {
             c.wipeAppCache();
             return std::string();
         },
         {}, {}, "", false, true},
        {"getUserEntryPoints ending after the time empties the map", "getUserEntryPoints",
         [](ISupervisor& c) {
             std::list<IntTriple> triples;
             ITime time(0);
             // The entry for 9 is there to be removed: the reply stops after the time, and the map
             // must then come back empty while the call still returns true.
             CurriculumMap map{{9, {}}};
             const bool ok = c.getUserEntryPoints(5, triples, time, map);
             return std::to_string(ok) + " " + std::to_string(triples.size()) + " " +
                    std::to_string(time.seconds()) + " " + curriculumText(map);
         },
         Wire().l(5).bytes, Wire().b(true).vec(1).u(1).u(2).u(3).time(100).bytes, "1 1 100 "},
        {"getUserEntryPoints with its map", "getUserEntryPoints",
         [](ISupervisor& c) {
             std::list<IntTriple> triples;
             ITime time(0);
             CurriculumMap map;
             // Same command as the row above, but the reply goes on after the time, so the client
             // has to notice whether more values follow.
             const bool ok = c.getUserEntryPoints(5, triples, time, map);
             return std::to_string(ok) + " " + curriculumText(map);
         },
         Wire().l(5).bytes, Wire().b(true).vec(0).time(100).map(1).l(2).vec(1).u(3).bytes, "1 2:{3} "},
        {"getUserEntryPoints answered false empties both", "getUserEntryPoints",
         [](ISupervisor& c) {
             // One triple and one map entry go in, so a sum of 0 shows that both were cleared.
             std::list<IntTriple> triples{{1, 2, 3}};
             ITime time(0);
             CurriculumMap map{{9, {}}};
             const bool ok = c.getUserEntryPoints(5, triples, time, map);
             return std::to_string(ok) + " " + std::to_string(triples.size() + map.size());
         },
         Wire().l(5).bytes, Wire().b(false).bytes, "0 0"},
        {"findAssetDescs", "findAssetDescs",
         [](ISupervisor& c) {
             IAssetDesc::DescList descs;
             c.findAssetDescs("Ma", descs);
             // at(0) throws on an empty list, so a lost description fails the test instead of
             // reading out of bounds.
             return std::to_string(descs.size()) + " " + std::string(descs.at(0)->name());
         },
         Wire().s("Ma").bytes, descListBody, "1 Main.Intro"},
        {"getPubRTFormatVersion", "getPubRTFormatVersion",
         [](ISupervisor& c) { return std::to_string(c.getPubRTFormatVersion()); }, {}, Wire().l(0x000B0000).bytes,
         "720896"},
        {"updatePubRTFormatVersion", "updatePubRTFormatVersion",
         [](ISupervisor& c) {
             // Number and name of the NumberedName are both sent here, l(9).s("IUser"), whereas
             // getSchedule sends the number alone.
             return std::to_string(c.updatePubRTFormatVersion(5, true, "t", NumberedName{9, "IUser"}));
         },
         Wire().l(5).b(true).s("t").l(9).s("IUser").bytes, Wire().b(true).bytes, "1"},
        {"getCurriculum", "getCurriculum",
         [](ISupervisor& c) {
             ActivityGraphPtr object;
             // After the flag the reply holds the object in the codec's request form,
             // b(false).s("G"), which rebuild(Request&) reads. An object that is no join is
             // accepted here.
             const bool ok = c.getCurriculum(3, object);
             return std::to_string(ok) + " " + codecName(object);
         },
         Wire().l(3).bytes, Wire().b(true).b(false).s("G").bytes, "1 G"},
        {"getSchedule of start points: join nodes by name", "getStartPoints",
         [](ISupervisor& c) {
             std::map<TWString, ActivityGraphPtr> joins;
             std::list<AssetProjectData> records;
             // The explicit vector picks the overload that sends getStartPoints. The record's data
             // is the gzipped storage form 01 "J1"; the client unpacks it, rebuilds the object and
             // files it under "J1".
             const bool ok = c.getSchedule(std::vector<std::int32_t>{1, 2}, joins, records);
             return std::to_string(ok) + " " + std::to_string(joins.size()) + " " +
                    std::string(joins.begin()->first);
         },
         Wire().vec(2).u(1).u(2).bytes,
         Wire().b(true).vec(1).u(1).u(0).u(0).blob(gzipOf(std::string("\x01") + "J1")).vec(0).bytes, "1 1 J1"},
        {"getSchedule answered false", "getStartPoints",
         [](ISupervisor& c) {
             std::map<TWString, ActivityGraphPtr> joins;
             std::list<AssetProjectData> records;
             return std::to_string(c.getSchedule(std::vector<std::int32_t>{1}, joins, records));
         },
         Wire().vec(1).u(1).bytes, Wire().b(false).bytes, "0"},
        {"publishCurriculum of nothing sends nothing", nullptr,
         [](ISupervisor& c) { return std::to_string(c.publishCurriculum(nullptr, true)); }, {}, {}, "-1"},
        {"publishCurriculum", "publishCurriculum",
         [](ISupervisor& c) {
             // The codec writes the last two values, b(true).s("G"), so the first b(true) is the
             // second argument of the call.
             return std::to_string(c.publishCurriculum(makeCounted<TestGraph>("G", true), true));
         },
         Wire().b(true).b(true).s("G").bytes, Wire().l(12).bytes, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripting comes before the call and also clears what the previous row recorded. 3079 is
        // 0xc07, the code looked for in the log below.
        m_servant->script({c.reply, c.caught ? 3079 : 0, nullptr});
        // A new capture for each row, started before the call, so messages of earlier rows cannot
        // satisfy or spoil the checks.
        LogCapture log("Author");
        auto supervisor = client();
        EXPECT_EQ(c.call(*supervisor), c.result);
        // Rows without a command must leave the servant untouched, and there is nothing to wait
        // for or compare.
        if (!c.command) {
            EXPECT_EQ(m_servant->commandCount(), 0u);
            continue;
        }
        std::string command;
        Bytes body;
        // A one-way call may return before the servant has recorded it, so the check has to wait.
        // A failure here ends the whole test, not only this row.
        ASSERT_TRUE(m_servant->waitForCommand(command, body));
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(hexOf(body), hexOf(c.sent));
        // Compared with the flag in both directions: a caught row must log the message, and any
        // other row must not.
        EXPECT_EQ(log->contains("Caught IException: code(0xc07), message: 'scripted failure'"), c.caught);
        if (c.caught) {
            // Exactly one entry, a warning; a second message of any level fails the row.
            EXPECT_EQ(log->levels(), std::vector<int>{LogLevel::Warning});
        }
    }
}

// The counterpart of the caught rows above: these failures must come out of the client as an
// IException with a given code, whether the servant sent it or the client found the reply
// unusable.
TEST_F(SupervisorClient, FailuresReachTheCaller)
{
    TestGraphCodec codec;
    struct Case {
        const char* name;
        std::function<void(ISupervisor&)> call;
        Bytes reply;
        // What the servant throws, 0 for nothing, while the code below it is what the caller must
        // see. A null message means that the text is not checked.
        std::int32_t exception;
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"an exception in the reply", [](ISupervisor& c) { c.getProjectOid("/"); }, {}, 2054, 2054,
         "scripted failure"},
        {"a reply of other tags", [](ISupervisor& c) {
             // The reply begins with a string where the client reads a bool, so decoding fails
             // with TypeMismatch.
             std::int32_t version = 0;
             c.getAssetVer("a", "R", version);
         },
         Wire().s("yes").bytes, 0, NetError::TypeMismatch, nullptr},
        {"a start point that is no join", [](ISupervisor& c) {
             std::map<TWString, ActivityGraphPtr> joins;
             std::list<AssetProjectData> records;
             // The stored form here starts with a zero byte, so the object is no join. The
             // explicit length 1 is needed because a string built from the bare literal would stop
             // at that zero and be empty.
             c.getSchedule(std::vector<std::int32_t>{1}, joins, records);
         },
         Wire().b(true).vec(1).u(1).u(0).u(0).blob(gzipOf(std::string("\x00", 1) + "N")).vec(0).bytes, 0, 9218,
         "ISupervisor::getSchedule: Expected entry point to be join, and it wasn't."},
    };
    {
        // Held only by this block: the codec is uninstalled at its end, and the last part of the
        // test depends on that.
        const ScopedInstall<IActivityGraphCodec*> installed(&setActivityGraphCodec, &codec);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            m_servant->script({c.reply, c.exception, nullptr});
            auto supervisor = client();
            // A try block instead of EXPECT_THROW, because the code and the message of the
            // exception are examined as well.
            try {
                c.call(*supervisor);
                ADD_FAILURE() << "no exception";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), c.code);
                if (c.message) {
                    EXPECT_EQ(e.message(), c.message);
                }
            }
        }
    }
    // Without a codec the activity-graph commands throw 3 before sending anything.
    m_servant->script({Wire().b(true).bytes, 0, nullptr});
    // The script would answer with success, so an exception from this client can only have been
    // raised on its own side.
    auto supervisor = client();
    ActivityGraphPtr object;
    try {
        supervisor->getCurriculum(1, object);
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 3);
    }
    // Scripting just before has cleared the record, so 0 shows that the codec was looked for
    // before anything was sent.
    EXPECT_EQ(m_servant->commandCount(), 0u);
}

// Looks at the client's own socket during and after the call, to see the option switched on for
// the wait and off again afterwards.
TEST_F(SupervisorClient, PublishCurriculumKeepsTheConnectionAlive)
{
    TestGraphCodec codec;
    const ScopedInstall<IActivityGraphCodec*> installed(&setActivityGraphCodec, &codec);
    auto supervisor = client();
    // The connection of the client, made by its first request.
    m_servant->script({Wire().l(1).bytes, 0, nullptr});
    // Only the connection this opens matters; the returned version is ignored.
    supervisor->getPubRTFormatVersion();
    // Kept so that the socket can be examined from the hook and after the call. The test relies on
    // publishCurriculum using this same connection.
    const ConnectionPtr connection = supervisor->connection();
    ASSERT_TRUE(connection);
    // Empty until the hook has run, which separates a hook that never ran from a socket without
    // keep-alive.
    std::optional<bool> during;
    // Runs in the servant while the client waits for its reply. It captures local variables by
    // reference, so the call has to finish before they go out of scope.
    m_servant->script({Wire().l(1).bytes, 0, [&] { during = keepAliveOn(connection->socket().handle()); }});
    // The 1 is the scripted reply, so the call has gone the whole way and the hook has run before
    // the checks below.
    EXPECT_EQ(supervisor->publishCurriculum(makeCounted<TestGraph>("G", true), false), 1);
    ASSERT_TRUE(during.has_value());
    EXPECT_TRUE(*during);
    // The option must be off once the call is over, because the connection stays open for later
    // requests.
    EXPECT_FALSE(keepAliveOn(connection->socket().handle()));
}
