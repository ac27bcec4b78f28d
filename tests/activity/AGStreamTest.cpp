// The stream form of activity graphs: bytes compared with an independent python3
// encoder, the numberings, the version check, round trips of the curriculum fixture,
// damaged streams, and the storage side (plain, gzip, the size limit, uncompress).
#include "GraphFileSupport.h"
#include "GraphTestSupport.h"
#include "activity/AGGraphDump.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/GzipStorage.h"
#include "foundation/MemStorage.h"
#include "foundation/ThreadFixupMap.h"
#include "support/Python.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace GraphFileTest;

namespace {

std::string hexOfBytes(const std::vector<std::uint8_t>& bytes)
{
    return TWTest::hexOf(std::string(bytes.begin(), bytes.end()));
}

// Runs the encoder script for one named case and returns its output, the stream in hex with a
// newline at the end. The caller adds the same newline to its own side.
std::string pythonStream(const char* name)
{
    const std::string script = std::string(TW_TEST_SOURCE_DIR) + "/agstream.py";
    return TWTest::runCommand("python3 " + TWTest::shellQuote(script) + " " + name);
}

// A parser problem marks the test as failed but does not stop it, so the node returned can still
// be null and a caller that needs it has to check.
CountedPointer<AGNode> curriculum()
{
    AGIniParser::Problems problems;
    auto node = AGIniParser::LoadNode(std::string(TW_TEST_DATA_DIR) + "/activity/curriculum/math.ini", "Math",
                                      &problems);
    EXPECT_TRUE(problems.empty());
    return node;
}

std::string gzipped(const std::vector<std::uint8_t>& plain)
{
    MemStorage packed(true);
    {
        // Close has to come before the buffer is read, since a gzip stream is complete only once
        // its trailer has been written.
        GzipStorage gzip(&packed);
        gzip.write(plain.data(), plain.size());
        gzip.Close();
    }
    return packed.buffer();
}

// The node table's size of the calling thread: empty outside a stream.
std::size_t threadIds()
{
    return AGNodeFactory::instance().GetThreadIdMap().size();
}

class AGStream : public GraphFiles {};

} // namespace

TEST_F(AGStream, BytesAsTheIndependentEncoderWritesThem)
{
    const auto only = makeCounted<IJoinNode>(IJoinNode::Start);
    only->SetName("Only");
    only->SetId(4);

    // A1 and A2 both point at this definition. It is written in full for the first and named by
    // its id for the second, and the comparison with the encoder fixes that form byte by byte.
    auto definition = makeCounted<IActivityDefinition>(TWString("Shared"), TWString(), TWString("Activity"), 5);
    definition->AddAsset(AssetDescKeyEx("S1", 1));
    auto action = AGActionRegistry::create("null");
    action->setAssignment("x");
    action->setAutoDone(true);
    definition->SetAction(action);
    const auto info = makeCounted<IActivityInformation>("Sums", "Teach", 2, "{score}");
    const auto makeActivity = [&](const char* name, std::int32_t oid) {
        auto node = makeCounted<IActivity>();
        node->SetName(name);
        node->SetId(oid);
        node->SetDefinition(definition);
        node->SetInformation(info);
        return node;
    };
    const auto start = makeCounted<IJoinNode>(IJoinNode::Start);
    start->SetName("S");
    const auto a1 = makeActivity("A1", 11);
    const auto a2 = makeActivity("A2", 12);
    const auto link = makeCounted<IJoinNode>(IJoinNode::Link);
    start->AddFollower(a1);
    a1->AddFollower(link);
    link->AddFollower(a2);
    a2->AddFollower(makeCounted<IJoinNode>(IJoinNode::Stop));

    // The last case has a null root. It still gives a stream, and reading that stream gives a null
    // node again.
    const struct {
        const char* name;
        CountedPointer<AGNode> root;
    } cases[] = {{"start", only}, {"shared", start}, {"none", CountedPointer<AGNode>()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = storeAGGraph(c.root);
        EXPECT_EQ(hexOfBytes(bytes) + "\n", pythonStream(c.name));
        // Storing and reading must each leave the thread's map empty, so that the next case starts
        // numbering at one again.
        EXPECT_EQ(threadIds(), 0u);
        const CountedPointer<AGNode> back = readStoredAGGraph(bytes, false);
        // The graph read back consists of new nodes, so the text dumps are compared and not the
        // pointers. A null root stands as an empty string on either side.
        EXPECT_EQ(back ? dumpAGGraph(back) : TWString(), c.root ? dumpAGGraph(c.root) : TWString());
        EXPECT_EQ(threadIds(), 0u);
    }
}

TEST_F(AGStream, TheCurriculumComesBackWhole)
{
    const CountedPointer<AGNode> root = curriculum();
    ASSERT_TRUE(root);
    const std::vector<std::uint8_t> bytes = storeAGGraph(root);
    const CountedPointer<AGNode> plain = readStoredAGGraph(bytes, false);
    const std::string packed = gzipped(bytes);
    // The same stream goes through the compressed path here; the flag tells the reader to unpack
    // the bytes first.
    const CountedPointer<AGNode> unpacked =
        readStoredAGGraph(std::vector<std::uint8_t>(packed.begin(), packed.end()), true);
    EXPECT_EQ(dumpAGGraph(plain), dumpAGGraph(root));
    EXPECT_EQ(dumpAGGraph(unpacked), dumpAGGraph(root));
    // Written again, the graph read gives the same bytes.
    EXPECT_EQ(storeAGGraph(plain), bytes);
    // The root has the first id; a graph's own nodes are numbered before it.
    {
        // The guard bounds this numbering: the ids can be looked up while it stands, and the map
        // is empty again after the block.
        ThreadFixupMapGuard guard;
        // The request serves only to have the graph's nodes numbered; its bytes are not looked at.
        Request request{TWString(), TWString()};
        IAGStreamRequest::streamIn(request, root);
        // emplace keeps the first id met for a name, so nodes that share a name do not overwrite
        // one another.
        std::map<std::string, std::int32_t> idOf;
        for (const auto& [id, node] : AGNodeFactory::instance().GetThreadIdMap())
            idOf.emplace(node->GetName().std(), id);
        // at throws when a name is absent, so a node missing from the fixture fails the test
        // instead of comparing a made-up zero.
        EXPECT_EQ(idOf.at("Math"), 1);
        EXPECT_LT(idOf.at("Intro"), idOf.at("Course"));
    }
    EXPECT_EQ(threadIds(), 0u);
    // The three graphs are separate sets of nodes, so each one is taken apart on its own.
    for (const auto& node : {root, plain, unpacked})
        releaseAGGraph(node);
}

TEST_F(AGStream, StubsAndDeferredActivities)
{
    auto stub = makeCounted<IActivityGraphDefinition>(TWString("Stub"), TWString("d"), TWString("AG"), 9);
    // Defer and Deferred are two separate flags, and the check after the read looks at the second.
    stub->SetDefer(true);
    stub->SetDeferred(true);
    auto inner = makeCounted<IJoinNode>(IJoinNode::Start);
    inner->SetName("In");
    stub->AddStartPoint(inner);
    auto graph = makeCounted<IActivityGraph>();
    graph->SetName("G");
    graph->TakeDefinition(stub);

    auto deferred = makeCounted<IActivityDefinition>(TWString("Later"), TWString(), TWString("Activity"), 3);
    // The asset and the action are set so that their absence after the read shows they were left
    // out of the stream, not that they were missing from the start.
    deferred->AddAsset(AssetDescKeyEx("Scene", 1));
    deferred->SetAction(AGActionRegistry::create("scene"));
    deferred->SetDeferred(true);
    auto activity = makeCounted<IActivity>();
    activity->SetDefinition(deferred);
    // The activity hangs behind a link, which hangs behind the graph. The casts after the read
    // follow the same path and rely on these node types.
    graph->AddFollower(makeCounted<IJoinNode>(IJoinNode::Link));
    static_cast<IJoinNode&>(*graph->GetFollower()).AddFollower(activity);

    const CountedPointer<AGNode> back = readStoredAGGraph(storeAGGraph(graph), false);
    // A fatal check, because the unchecked casts below are valid only for a graph.
    ASSERT_TRUE(back && back->IsGraph());
    const auto readStub = static_cast<IActivityGraph&>(*back).GetGraphDefinition();
    ASSERT_TRUE(readStub);
    // A graph definition comes whole, stub or not.
    EXPECT_TRUE(readStub->IsDeferred());
    EXPECT_EQ(readStub->GetStartPoints().size(), 1u);
    // No default was set on the stub, yet the name of its one start point comes back as the
    // default.
    EXPECT_EQ(readStub->GetDefaultStartPointName(), "In");
    // A deferred activity definition leaves out its assets and action.
    const auto follower = static_cast<IJoinNode&>(*static_cast<IActivityGraph&>(*back).GetFollower()).GetFollower();
    const auto readDeferred = static_cast<IActivity&>(*follower).GetActivityDefinition();
    ASSERT_TRUE(readDeferred);
    EXPECT_TRUE(readDeferred->IsDeferred());
    EXPECT_TRUE(readDeferred->GetAssets().empty());
    EXPECT_FALSE(readDeferred->GetAction());
    releaseAGGraph(graph);
    releaseAGGraph(back);
}

TEST_F(AGStream, DamagedStreamsThrowAndLeaveNothing)
{
    const CountedPointer<AGNode> root = curriculum();
    const std::vector<std::uint8_t> good = storeAGGraph(root);
    releaseAGGraph(root);

    // Builds a complete message around whatever write puts into it. The framing is sound, so a
    // failure comes from the values and not from a broken header.
    const auto body = [](const std::function<void(Request&)>& write) {
        Request request{TWString(), TWString()};
        write(request);
        request.finalize(false);
        return request.buffer();
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int32_t code;
    } cases[] = {
        // The table names a type nobody registered: reading past the version would say so.
        {"version 22", body([](Request& r) { r << 22; r.writeMapHeader(1); r << 1 << "Nope"; }),
         9220},
        {"an unknown type", body([](Request& r) { r << 23; r.writeMapHeader(1); r << 1 << "Nope"; }), 3},
        {"a table count past the data", body([](Request& r) { r << 23; r.writeMapHeader(1000000); }),
         ErrorCode::General},
        {"a string where the version goes", body([](Request& r) { r << "23"; }), NetError::MalformedMessage},
    };
    // The rows fail at different depths: version 22 before its table is read, the unknown type at
    // the first table entry with the factory's code 3, and the count of 1000000 because no entry
    // follows it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readStoredAGGraph(c.bytes, false);
            ADD_FAILURE() << "no exception";
        } catch (const IException& e) {
            if (c.code != NetError::MalformedMessage) {
                EXPECT_EQ(e.code(), c.code) << e.toString();
            }
        }
        // A read that throws has to drop its bindings as well, or the next stream on this thread
        // would start with a used map.
        EXPECT_EQ(threadIds(), 0u);
    }
    // Every cut of the values fails cleanly; none crashes or leaves maps behind. (A cut
    // inside the last value reads into the end marker, which the request allows.)
    Request whole;
    whole.setFromBuffer(good.data(), good.size());
    // The length of the values alone: the whole message without its header and without the four
    // bytes of the end marker.
    const std::size_t values = good.size() - whole.headerLength() - 4;
    // With 100 bytes of values, the cuts fall at 0, 5, 10 and so on up to 95, since 95 + 4 is
    // still below 100. Adding to cut, instead of subtracting from values, keeps the unsigned sum
    // from wrapping when there are fewer than four bytes.
    for (std::size_t cut = 0; cut + 4 < values; cut += 5) {
        const std::vector<std::uint8_t> shortened = body([&](Request& r) {
            // The bytes are already encoded and go in as they stand. body then finalizes the
            // shorter message, so its framing fits the cut length.
            r.appendEncoded(std::span<const std::uint8_t>(good.data() + whole.headerLength(), cut));
        });
        EXPECT_THROW(readStoredAGGraph(shortened, false), IException) << cut;
        EXPECT_EQ(threadIds(), 0u);
    }
}

TEST_F(AGStream, OneGuardSharesTheNodesOfTwoReads)
{
    // Nodes only: a definition record travels in full only at its first reference in a
    // numbering, so a second stream in the same numbering names it by id alone.
    const auto root = makeCounted<IJoinNode>(IJoinNode::Start);
    root->SetName("Loop");
    const auto link = makeCounted<IJoinNode>(IJoinNode::Link);
    root->AddFollower(link);
    link->AddFollower(root);
    const std::vector<std::uint8_t> bytes = storeAGGraph(root);
    CountedPointer<AGNode> first, second;
    {
        // Both reads use one id map. The second stream's ids are already bound to the nodes of the
        // first, so it resolves to the same objects and the map stays at two entries.
        ThreadFixupMapGuard guard;
        first = readStoredAGGraph(bytes, false);
        second = readStoredAGGraph(bytes, false);
        EXPECT_EQ(threadIds(), 2u);
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    // The arrow marks a node that has been dumped already, which is how the dump of a loop comes
    // to an end.
    EXPECT_EQ(dumpAGGraph(first), "root start \"Loop\" oid=0\n  follower link \"\" oid=0\n    follower -> start \"Loop\"\n");
    EXPECT_EQ(threadIds(), 0u);
    const CountedPointer<AGNode> fresh = readStoredAGGraph(bytes, false);
    // With the guard gone the map is empty, so the same bytes make new nodes.
    EXPECT_NE(fresh.get(), first.get());
    // second is left out because it is the same graph as first. The loop in each graph has to be
    // cut, or its counted pointers would keep it alive.
    for (const CountedPointer<AGNode>& node : {CountedPointer<AGNode>(root), first, fresh})
        releaseAGGraph(node);
}

// --- storage ---

class AGStreamStorage : public GraphFiles {};

TEST_F(AGStreamStorage, LoadsPlainAndCompressed)
{
    const CountedPointer<AGNode> root = curriculum();
    const std::vector<std::uint8_t> bytes = storeAGGraph(root);
    const std::vector<std::uint8_t> packed = storeAGGraphCompressed(root);
    const struct {
        const char* name;
        std::vector<std::uint8_t> stored;
        bool compressed;
    } cases[] = {{"plain", bytes, false}, {"gzip", packed, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemStorage source(std::string(c.stored.begin(), c.stored.end()), false);
        CountedPointer<AGNode> back;
        if (c.compressed) {
            // The unpacking storage stands between the source and load, so load reads plain bytes
            // in both cases.
            GzipStorage gunzip(&source);
            IAGStreamStorage::load(gunzip, back);
        } else {
            IAGStreamStorage::load(source, back);
        }
        EXPECT_EQ(dumpAGGraph(back), dumpAGGraph(root));
        releaseAGGraph(back);
    }
    releaseAGGraph(root);
}

TEST_F(AGStreamStorage, ContentPastTheRequestLimitIsRefused)
{
    // A small gzip member that inflates past the limit.
    MemStorage bomb(true);
    {
        GzipStorage gzip(&bomb);
        const std::string zeros(1 << 20, '\0');
        // The comparison includes equality so that the total passes the limit even when the limit
        // is a whole number of MiB: a limit of 2 MiB would take three writes, at 0, 1 and 2 MiB.
        for (std::uint32_t written = 0; written <= Request::MaxMessageSize; written += zeros.size())
            gzip.write(zeros.data(), zeros.size());
        gzip.Close();
    }
    // The packed form stays under 1 MiB, so the excess shows up during unpacking and not in the
    // size of the input.
    ASSERT_LT(bomb.buffer().size(), 1u << 20);
    // bomb was opened for writing, so its bytes go into a second storage opened for reading.
    MemStorage source(bomb.buffer(), false);
    GzipStorage gunzip(&source);
    CountedPointer<AGNode> root;
    try {
        IAGStreamStorage::load(gunzip, root);
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), NetError::MalformedMessage);
    }
    // Stopped at the limit, not after inflating it all.
    EXPECT_LE(gunzip.position(), Request::MaxMessageSize + XStorage::Chunk);
    // A refused load leaves the caller's pointer null.
    EXPECT_FALSE(root);
}

TEST_F(AGStreamStorage, UncompressKeepsTheDefinition)
{
    auto read = makeCounted<IActivityGraphDefinition>(TWString("Read"), TWString("r"), TWString("Lesson"), 77);
    read->SetDefer(true);
    for (const char* name : {"One", "Two"}) {
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName(name);
        start->AddFollower(makeCounted<IJoinNode>(IJoinNode::Stop));
        read->AddStartPoint(start);
    }
    // Set to the second name added, so that a default carried by the stream can be told from one
    // taken from the first start point.
    read->SetDefaultStartPointName("Two");
    auto graph = makeCounted<IActivityGraph>();
    graph->TakeDefinition(read);
    const std::vector<std::uint8_t> packed = storeAGGraphCompressed(graph);

    // An empty holder takes the read definition.
    {
        MemStorage source(std::string(packed.begin(), packed.end()), false);
        CountedPointer<IActivityGraphDefinition> holder;
        // Unlike load, uncompress takes the packed storage itself. Its last argument becomes the
        // user oid of the definition and also of its start points, as the check on One shows.
        IAGStreamStorage::uncompress(source, holder, 7);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->GetName(), "Read");
        EXPECT_EQ(holder->GetUserOid(), 7);
        EXPECT_EQ(holder->GetStartPoints().size(), 2u);
        EXPECT_EQ(holder->GetStartPoints().at("One")->GetUserOid(), 7);
        releaseAGDefinition(holder);
    }
    // A holder with a definition takes the fields and the start points it lacks.
    {
        auto kept = makeCounted<IJoinNode>(IJoinNode::Start);
        kept->SetName("One");
        auto holder = makeCounted<IActivityGraphDefinition>(TWString("Old"), TWString(), TWString("AG"), 1);
        holder->AddStartPoint(kept);
        // The bare address is kept to show later that the existing definition was filled in place
        // and not replaced by the one read.
        const IActivityGraphDefinition* before = holder.get();
        CountedPointer<IActivityGraphDefinition> held = holder;
        MemStorage source(std::string(packed.begin(), packed.end()), false);
        IAGStreamStorage::uncompress(source, held, 8);
        EXPECT_EQ(held.get(), before);
        EXPECT_EQ(held->GetName(), "Read");
        EXPECT_EQ(held->GetDescription(), "r");
        EXPECT_EQ(held->GetClass(), "Lesson");
        EXPECT_EQ(held->GetOid(), 77);
        EXPECT_TRUE(held->GetDefer());
        EXPECT_EQ(held->GetDefaultStartPointName(), "Two");
        // The holder's own One wins over the One in the stream, and Two is added from the stream,
        // which makes two start points in all.
        EXPECT_EQ(held->GetStartPoints().at("One").get(), kept.get());
        EXPECT_EQ(held->GetStartPoints().size(), 2u);
        EXPECT_EQ(held->GetUserOid(), 8);
        releaseAGDefinition(held);
    }
    // Refusals: a writing storage, a root that is no graph with a definition.
    const CountedPointer<AGNode> lone = makeCounted<IJoinNode>(IJoinNode::Start);
    // A lone start node makes a valid stream, so the refusal comes from the kind of root and not
    // from damaged data.
    const std::vector<std::uint8_t> notGraph = storeAGGraphCompressed(lone);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool writing;
        const char* message;
    } refusals[] = {
        {"writing storage", packed, true,
         "IAGStreamStorage::uncompress cannot uncompress a storage with IsStoring() set to true!"},
        {"a join root", notGraph, false, "IAGStreamStorage::uncompress: root is not an activity graph."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // The second argument sets the storage's mode. In the first row it alone causes the
        // refusal, since the packed bytes are the ones read successfully above.
        MemStorage source(std::string(c.bytes.begin(), c.bytes.end()), c.writing);
        CountedPointer<IActivityGraphDefinition> holder;
        try {
            IAGStreamStorage::uncompress(source, holder, 1);
            ADD_FAILURE() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 9218);
            EXPECT_EQ(e.message(), c.message);
        }
        // A refused uncompress leaves an empty holder empty.
        EXPECT_FALSE(holder);
    }
    releaseAGGraph(graph);
}
