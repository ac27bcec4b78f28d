// Asset descriptions in requests: round trips, objects met twice, cycles, a frame
// written independently by python3, and damaged or hostile frames.
#include "AssetDescFixture.h"

#include "assets/AssetGroupMember.h"
#include "assets/IAssetDesc.h"
#include "foundation/ThreadFixupMap.h"
#include "wire/NetError.h"
#include "wire/Request.h"
#include "support/Python.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

using DescPtr = IAssetDesc::DescPtr;

// Takes the name as a C string so that literals can be passed directly; the keys go in one by one
// after construction. The result is already a counted pointer, so the tests can hang it under
// several members without thinking about who deletes it.
DescPtr desc(const char* name, std::uint32_t version, int kind, IAssetDesc::KeyList keys = {})
{
    auto d = makeCounted<IAssetDesc>(name, version, kind);
    for (const TWString& k : keys)
        d->addKey(k);
    return d;
}

// Wraps a description in a new member each time. Two members may share one description and still
// carry different keys, which is how the tests build objects met twice.
IAssetDesc::MemberPtr member(const DescPtr& d, IAssetDesc::KeyList keys = {})
{
    return makeCounted<AssetGroupMember>(d, keys);
}

// Finishes the sent frame and loads its bytes into a fresh request, as a receiver would. No byte
// order is passed, so the reading side has to take it from the frame itself. One test calls this
// twice on the same request, so finishing it again must leave it readable.
Request received(Request& sent)
{
    sent.finalize(false);
    Request in;
    in.setFromBuffer(sent.data(), sent.size());
    return in;
}

// name;version;kind;keys{members}, with members as [key: member...] and a
// description met before printed as "^name".
void describe(const DescPtr& d, std::string& out, std::set<const IAssetDesc*>& seen)
{
    if (!d) {
        out += "null";
        return;
    }
    // The description is marked before its members are visited, which is what ends the recursion
    // on a cycle. With cyc.a holding cyc.b holding cyc.a, the third visit finds the mark and
    // prints "^cyc.a".
    if (!seen.insert(d.get()).second) {
        out += "^" + d->name();
        return;
    }
    out += d->name() + ";" + std::to_string(d->version()) + ";" + std::to_string(d->kind()) + ";";
    // A comma follows each key, the last one too, so two keys print as "k1,k2," and no keys print
    // as nothing.
    for (const TWString& k : d->keys())
        out += k + ",";
    out += "{";
    for (const auto& [key, list] : d->members()) {
        out += "[" + key + ":";
        for (const auto& m : list) {
            out += " (";
            describe(m->desc(), out, seen);
            for (const TWString& k : m->keys())
                out += " " + k;
            // For further members just the number is printed, so a difference inside them does not
            // show in the text. Tests that care about them look at the objects directly.
            if (!m->members().empty())
                out += " +" + std::to_string(m->members().size());
            out += ")";
        }
        out += "]";
    }
    out += "}";
}

// Starts with an empty set of visited objects on each call, so a "^" mark refers to something
// earlier in the same text and two texts can be compared.
std::string describe(const DescPtr& d)
{
    std::string out;
    std::set<const IAssetDesc*> seen;
    describe(d, out, seen);
    return out;
}

class AssetDescRequest : public testing::Test {
protected:
    // Runs after each test of this fixture, also when a fatal assertion ended the test early.
    void TearDown() override { IAssetDesc::cleanupFixupMaps(); }
};

} // namespace

TEST_F(AssetDescRequest, RoundTripKeepsEveryFieldAndSharesObjectsMetTwice)
{
    // This one bag is reached by three paths: as a member under "k1", under "", and as a further
    // member below lib.outer. The loop checks that all three still lead to one object after
    // reading.
    const DescPtr shared = desc("lib.shared", 2, 2, {"x"});
    const DescPtr ctl = desc("com.tw.Ctl", 3, 5);
    const DescPtr scene = desc("proj.intro", 5, 1, {"k1", "k2"});
    scene->addMember("k1", member(shared, {"x", "y"}));
    scene->addMember("k1", member(ctl));
    scene->addMember("", member(shared));
    auto withFurther = member(desc("lib.outer", 1, 2));
    withFurther->addMember(member(shared, {"z"}));
    scene->addMember("k2", withFurther);

    // The tree is built once and written in both byte orders. The expected text is the same for
    // both, because the order may affect the bytes but not the values.
    for (int order : {ByteOrder::MostSignificantFirst, ByteOrder::LeastSignificantFirst}) {
        SCOPED_TRACE(order);
        Request out("IAssetDesc", "put", order);
        IAssetDesc::writeToRequest(out, scene.get());
        Request in = received(out);
        DescPtr read;
        IAssetDesc::readFromRequest(in, read);
        ASSERT_TRUE(read);
        EXPECT_EQ(describe(read), describe(scene));
        // The empty key sorts before "k1", so lib.shared is printed in full there and as
        // "^lib.shared" under "k1", although "k1" was added first. The " +1" stands for the
        // further member of lib.outer.
        EXPECT_EQ(describe(read), "proj.intro;5;1;k1,k2,{[: (lib.shared;2;2;x,{})][k1: (^lib.shared x y) "
                                  "(com.tw.Ctl;3;5;{})][k2: (lib.outer;1;2;{} +1)]}");
        // The bag met three times is one object on the reading side too.
        const auto& first = read->members().at("")[0]->desc();
        EXPECT_EQ(read->members().at("k1")[0]->desc(), first);
        EXPECT_EQ(read->members().at("k2")[0]->members()[0]->desc(), first);
        // The text shows further members as a count, so the key "z" has to be checked here on the
        // member itself.
        EXPECT_EQ(read->members().at("k2")[0]->members()[0]->keys(), IAssetDesc::KeySet{"z"});
        // With the end tag next, the description was read to its last byte and nothing of it was
        // left over.
        EXPECT_EQ(in.peekType(), Request::TagEnd);
    }
}

TEST_F(AssetDescRequest, OneGuardWritesABodyOnceAndReadsTheSameObject)
{
    const DescPtr bag = desc("lib.bag", 7, 2, {"k"});
    Request out("IAssetDesc", "put");
    {
        const ThreadFixupMapGuard guard;
        IAssetDesc::writeToRequest(out, bag.get());
        // Measured between the two writes, so that the growth caused by the second one can be told
        // apart from the full body.
        const std::size_t once = out.size();
        IAssetDesc::writeToRequest(out, bag.get());
        // The second time only the id: a tag and four bytes.
        EXPECT_EQ(out.size(), once + 5);
        // Null still takes a place in the stream, as id 0, so the reader must make one read for it
        // as well.
        IAssetDesc::writeToRequest(out, nullptr);
    }
    // A new guard numbers from 1 again and writes the body again.
    IAssetDesc::writeToRequest(out, bag.get());

    Request in = received(out);
    DescPtr a, b, c, d;
    {
        // The reads are grouped like the writes: three under one guard and the fourth outside. The
        // second value is a bare id, which can be resolved just because the body belonging to it
        // was read under the same guard.
        const ThreadFixupMapGuard guard;
        IAssetDesc::readFromRequest(in, a);
        IAssetDesc::readFromRequest(in, b);
        // The pointer is filled first, so that finding it empty afterwards proves the null was
        // read. Had it started out empty, the check would pass whatever the read did.
        c = a;
        IAssetDesc::readFromRequest(in, c);
    }
    IAssetDesc::readFromRequest(in, d);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(c);
    ASSERT_TRUE(d);
    // Equal content but another object: the fourth value was written with its body and read
    // outside the guard, so nothing ties it to the first.
    EXPECT_NE(d, a);
    EXPECT_EQ(describe(d), describe(bag));
}

TEST_F(AssetDescRequest, AGivenDescriptionIsFilled)
{
    const DescPtr bag = desc("lib.bag", 7, 2, {"k"});
    Request out("IAssetDesc", "put");
    IAssetDesc::writeToRequest(out, bag.get());
    Request in = received(out);
    // A pointer that already holds a description is filled in place, unlike the empty pointers of
    // the other tests, which receive a new object. The key "gone" must not survive the read.
    DescPtr target = desc("old.name", 1, 1, {"gone"});
    const IAssetDesc* before = target.get();
    // The file reference follows from name, kind and version: "old.name" of kind 1 gives
    // TW\old\name.irt here, and after the read "lib.bag" of kind 2 gives TW\lib\bag.iab with
    // version 7. Asking for it before the read would reveal an answer kept from the old values.
    EXPECT_EQ(target->getFileRef().name, "TW\\old\\name.irt");
    IAssetDesc::readFromRequest(in, target);
    EXPECT_EQ(target.get(), before);
    EXPECT_EQ(describe(target), describe(bag));
    EXPECT_EQ(target->getFileRef(), FileRef("TW\\lib\\bag.iab", 7));
}

TEST_F(AssetDescRequest, CyclesAreWrittenAndReadByIds)
{
    const DescPtr a = desc("cyc.a", 1, 2, {"k"});
    const DescPtr b = desc("cyc.b", 2, 2, {"k"});
    // The two descriptions now hold each other. Writing starts with cyc.a, goes on to the body of
    // cyc.b, and ends with the bare id of cyc.a in place of a second body.
    a->addMember("k", member(b));
    b->addMember("k", member(a));
    Request out("IAssetDesc", "put");
    IAssetDesc::writeToRequest(out, a.get());
    Request in = received(out);
    DescPtr read;
    IAssetDesc::readFromRequest(in, read);
    ASSERT_TRUE(read);
    EXPECT_EQ(describe(read), "cyc.a;1;2;k,{[k: (cyc.b;2;2;k,{[k: (^cyc.a)]})]}");
    EXPECT_EQ(read->members().at("k")[0]->desc()->members().at("k")[0]->desc(), read);
    // Counted pointers in a ring keep each other alive, so the graph that was read and the one
    // that was built must each be taken apart before the local pointers go.
    breakCycles(read);
    breakCycles(a);
}

TEST_F(AssetDescRequest, ReadingInsideAGuardDoesNotKeepAWriterFromWritingBodies)
{
    // A servant reads its arguments and writes its answer inside one guard.
    Request question("IAssetDesc", "ask");
    // Each description is a temporary that lives to the end of its statement, long enough for the
    // raw pointer handed to the writer.
    IAssetDesc::writeToRequest(question, desc("q.one", 1, 2).get());
    IAssetDesc::writeToRequest(question, desc("q.two", 1, 2).get());
    Request in = received(question);

    Request answer("IAssetDesc", "answer");
    const DescPtr reply = desc("a.reply", 4, 1);
    {
        // One guard spans both reads and the write, so ids noted while reading exist when the
        // answer is written. They must not make the writer believe that a.reply has already been
        // sent.
        const ThreadFixupMapGuard guard;
        DescPtr one, two;
        IAssetDesc::readFromRequest(in, one);
        IAssetDesc::readFromRequest(in, two);
        IAssetDesc::writeToRequest(answer, reply.get());
        // The writer's own ids do not name what was read.
        DescPtr again = one;
        Request back = received(answer);
        IAssetDesc::readFromRequest(back, again);
        EXPECT_EQ(again, one);
    }
    // Read outside the guard, where nothing from the earlier reads can help, so this succeeds only
    // if the answer carries the full body of a.reply.
    Request back = received(answer);
    DescPtr read;
    IAssetDesc::readFromRequest(back, read);
    ASSERT_TRUE(read);
    EXPECT_EQ(describe(read), describe(reply));
}

namespace {

// The request bytes written by python3 from the protocol's tables: a 16-byte header
// in the order the message states (here most significant byte first), the names,
// tagged values (the tags of longs and chars left out inside vectors) and the end
// marker.
const char* const FrameScript = R"PY(
import struct, sys

def u32(v): return struct.pack('>I', v)
def tlong(v, depth): return (b'' if depth else b'\x02') + struct.pack('>i', v)
def tchar(v, depth): return (b'' if depth else b'\x04') + bytes([v])
def tstr(s): b = s.encode(); return b'\x07' + u32(len(b)) + b
def vec(items, depth, enc): return b'\x0a' + u32(len(items)) + b''.join(enc(i, depth + 1) for i in items)
def strvec(items, depth): return vec(items, depth, lambda s, d: tstr(s))

def desc_ref(i, depth): return tlong(i, depth)

def desc(i, name, version, kind, keys, members, depth):
    out = tlong(i, depth) + tstr(name) + tlong(version, depth) + tchar(kind, depth) + strvec(keys, depth)
    out += b'\x0b' + u32(len(members))
    for key, ms in members:
        out += tstr(key) + vec(ms, depth, lambda m, d: m(d))
    return out

def member(d, keys, further=()):
    return lambda depth: d(depth) + strvec(keys, depth) + vec(list(further), depth, lambda m, dd: m(dd))

# Written in the order the reader's map keeps (keys sorted), so that writing the
# read description again gives the same bytes.
dep = lambda depth: desc(3, 'lib.dep', 3, 2, [], [], depth)
dep_again = lambda depth: desc_ref(3, depth)
back = lambda depth: desc_ref(1, depth)
cls = lambda depth: desc(2, 'com.tw.Ctl', 0x01020304, 5, [], [], depth)
body = desc(1, 'proj.bag', 7, 2, ['k1', 'k2'],
            [('', [member(cls, [], [member(dep, ['z'])])]),
             ('k1', [member(dep_again, ['x', 'y']), member(back, [])])], 0)
body += tlong(0, 0)
iface, cmd = b'IAssetDesc', b'put'
total = 16 + len(iface) + len(cmd) + len(body) + 4
frame = b'TW\x00\x00' + u32(total) + u32(len(iface)) + u32(len(cmd)) + iface + cmd + body + b'\x0fEND'
sys.stdout.write(frame.hex())
)PY";

// Turns pairs of hex digits into bytes, for example "5457" into "TW". Empty input gives an empty
// string, and std::stoi throws if a pair does not start with a hex digit.
std::string bytesOfHex(const std::string& hex)
{
    std::string out;
    // Comparing i + 1 with the size drops a single digit left at the end, and it also holds for an
    // empty string, where size() - 1 would wrap around to a huge number.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The script prints hex rather than raw bytes, so the zero bytes of the frame and any byte that
// looks like a line end pass through its text output unchanged.
std::string pythonFrame()
{
    return bytesOfHex(runPython(FrameScript));
}

} // namespace

TEST_F(AssetDescRequest, ReadsAFrameWrittenByPython)
{
    const std::string frame = pythonFrame();
    Request in;
    in.setFromBuffer(frame.data(), frame.size());
    EXPECT_EQ(in.interfaceName(), "IAssetDesc");
    DescPtr read, none;
    {
        const ThreadFixupMapGuard guard;
        IAssetDesc::readFromRequest(in, read);
        // Set to the description just read, so that the id 0 at the end of the body has something
        // to clear.
        none = read;
        IAssetDesc::readFromRequest(in, none);
    }
    ASSERT_TRUE(read);
    EXPECT_FALSE(none);
    EXPECT_EQ(in.peekType(), Request::TagEnd);
    // The version 16909060 is 0x01020304, four different bytes, so a wrong byte order would be
    // noticed: reversed it would read 67305985.
    EXPECT_EQ(describe(read), "proj.bag;7;2;k1,k2,{[: (com.tw.Ctl;16909060;5;{} +1)][k1: (lib.dep;3;2;{} x y) "
                              "(^proj.bag)]}");
    const auto& cls = read->members().at("")[0];
    // The body of lib.dep stands below the further member of com.tw.Ctl, and "k1" refers back to
    // it by id 3. Both paths must end at the same object.
    EXPECT_EQ(cls->members()[0]->desc(), read->members().at("k1")[0]->desc());
    EXPECT_EQ(cls->members()[0]->keys(), IAssetDesc::KeySet{"z"});

    // Written again by this side, the frame comes out byte for byte.
    Request out("IAssetDesc", "put", ByteOrder::MostSignificantFirst);
    {
        const ThreadFixupMapGuard guard;
        // Ids are given out in the order of writing: 1 for proj.bag, 2 for com.tw.Ctl, 3 for
        // lib.dep. They agree with the script's numbers because it lists the members in the order
        // in which the map is walked.
        IAssetDesc::writeToRequest(out, read.get());
        IAssetDesc::writeToRequest(out, nullptr);
    }
    out.finalize(false);
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(out.data()), out.size())), hexOf(frame));
    // The description contains itself under "k1", so its ring of counted pointers has to be opened
    // by hand.
    breakCycles(read);
}

TEST_F(AssetDescRequest, EveryCutOfAFrameFailsCleanly)
{
    const std::string frame = pythonFrame();
    // The body begins after the 16-byte header, the 10 letters of IAssetDesc and the 3 of put, at
    // offset 29. At the far end the loop leaves out the 4 bytes of the end marker and the 5 of the
    // final id 0, so even the longest cut lacks the last byte of the description.
    const std::size_t body = 16 + 10 + 3;
    // Up to the id 0 that follows the description.
    for (std::size_t n = body; n < frame.size() - 4 - 5; ++n) {
        SCOPED_TRACE(n);
        // The header states the cut length, so the request is complete as such.
        std::string cut = frame.substr(0, n) + std::string("\x0f" "END", 4);
        const std::uint32_t total = static_cast<std::uint32_t>(cut.size());
        // The total length sits at offset 4, most significant byte first as in the rest of this
        // frame. The shortest cut has 29 + 4 = 33 bytes, which gives 0, 0, 0, 33.
        cut[4] = static_cast<char>(total >> 24);
        cut[5] = static_cast<char>(total >> 16);
        cut[6] = static_cast<char>(total >> 8);
        cut[7] = static_cast<char>(total);
        Request in;
        in.setFromBuffer(cut.data(), cut.size());
        DescPtr read;
        // Each cut gets its own guard, so ids noted before one failure cannot supply objects to
        // the next attempt.
        const ThreadFixupMapGuard guard;
        EXPECT_NE(thrownBy([&] { IAssetDesc::readFromRequest(in, read); }).code(), 0);
        // A read that throws may already have set the pointer, and the part that was read may
        // contain the reference back to proj.bag.
        if (read)
            breakCycles(read);
    }
}

TEST_F(AssetDescRequest, CountsBeyondTheMessageAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(Request&)> write;
    };
    const Case cases[] = {
        {"keys", [](Request& r) {
             // The casts choose the wire type of each value: id and version go out as longs and
             // the kind as a single char, which is the layout the reader expects before the keys.
             r << std::int32_t(1) << std::string("a.b") << std::uint32_t(1) << char(2);
             r.writeVectorHeader(0x7FFFFFFF);
             r.endVector();
         }},
        {"members", [](Request& r) {
             r << std::int32_t(1) << std::string("a.b") << std::uint32_t(1) << char(2);
             // An empty key list is written in full, so that the reader gets past it and meets the
             // oversized count in the map header.
             r.writeVectorHeader(0);
             r.endVector();
             r.writeMapHeader(0x10000000);
         }},
        {"member list", [](Request& r) {
             r << std::int32_t(1) << std::string("a.b") << std::uint32_t(1) << char(2);
             r.writeVectorHeader(0);
             r.endVector();
             // One entry with the key "k" is announced and begun correctly; the oversized count is
             // that of its member list.
             r.writeMapHeader(1);
             r << std::string("k");
             r.writeVectorHeader(0xFFFFFFFF);
             r.endVector();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request out("IAssetDesc", "put");
        c.write(out);
        Request in = received(out);
        DescPtr read;
        const IException e = thrownBy([&] { IAssetDesc::readFromRequest(in, read); });
        EXPECT_NE(e.code(), 0);
        // The text shows that reading stopped at the end of the bytes. Setting aside room for the
        // announced count first could have failed in another way, with another message.
        EXPECT_EQ(e.message(), "MemStorage::Read past end");
    }
}

TEST_F(AssetDescRequest, DeepNestingIsRefused)
{
    // A chain of descriptions, each the only dependency of the one before.
    auto build = [](int length) {
        DescPtr head = desc("deep.0", 1, 2);
        DescPtr at = head;
        // The head is already the first link, so counting starts at 1: a length of 3 gives deep.0,
        // deep.1 and deep.2.
        for (int i = 1; i < length; ++i) {
            DescPtr next = desc(("deep." + std::to_string(i)).c_str(), 1, 2);
            at->addMember("", member(next));
            at = next;
        }
        return head;
    };
    {
        Request out("IAssetDesc", "put");
        // Half the limit passes and one description more fails, so each link of the chain costs
        // two levels. With the 256 levels named in the message below, 128 descriptions are
        // accepted and 129 refused.
        IAssetDesc::writeToRequest(out, build(IAssetDesc::MaxRequestNesting / 2).get());
        Request in = received(out);
        DescPtr read;
        IAssetDesc::readFromRequest(in, read);
        ASSERT_TRUE(read);
    }
    Request out("IAssetDesc", "put");
    IAssetDesc::writeToRequest(out, build(IAssetDesc::MaxRequestNesting / 2 + 1).get());
    Request in = received(out);
    DescPtr read;
    const IException e = thrownBy([&] { IAssetDesc::readFromRequest(in, read); });
    EXPECT_EQ(e.code(), NetError::MalformedMessage);
    EXPECT_NE(e.message().find("nested more than 256 levels"), std::string::npos);
}

TEST_F(AssetDescRequest, ThreadsReadingAtOnceKeepTheirIdsApart)
{
    constexpr int Threads = 4;
    // Sized before the threads start, so each thread assigns to its own element and the vector
    // does not move while they run.
    std::vector<std::string> results(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The number t is captured by value because the loop changes it while threads are
        // starting. The results are captured by reference, which holds because all threads are
        // joined before the vector goes away.
        threads.emplace_back([&results, t] {
            const DescPtr dep = desc(("lib.t" + std::to_string(t)).c_str(), static_cast<std::uint32_t>(t), 2);
            const DescPtr top = desc(("proj.t" + std::to_string(t)).c_str(), 1, 1, {"k"});
            top->addMember("k", member(dep));
            top->addMember("", member(dep, {"x"}));
            for (int round = 0; round < 50; ++round) {
                Request out("IAssetDesc", "put");
                {
                    const ThreadFixupMapGuard guard;
                    IAssetDesc::writeToRequest(out, top.get());
                    // Already written as part of the tree above, so under the same guard this adds
                    // just an id. The reader must turn it into the very object found under "k".
                    IAssetDesc::writeToRequest(out, dep.get());
                }
                Request in = received(out);
                // Lasts to the end of the round, so the next round's write begins with no ids left
                // over.
                const ThreadFixupMapGuard guard;
                DescPtr a, b;
                IAssetDesc::readFromRequest(in, a);
                IAssetDesc::readFromRequest(in, b);
                // The null check comes first because the other two conditions go through the
                // pointer.
                if (!a || b != a->members().at("k")[0]->desc() || describe(a) != describe(top)) {
                    results[t] = "round " + std::to_string(round) + ": " + (a ? describe(a) : "null");
                    return;
                }
            }
            results[t] = "ok";
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<std::string>(Threads, "ok"));
}
