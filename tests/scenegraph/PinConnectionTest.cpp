// Pin connections: connecting (each missing end, again, disconnecting), carrying
// changes forward and back, and the conversions of a transfer: the script gate,
// per-value methods, scale and offset, relative base values, coordinates,
// numbers in text, formats (against the C library's formatter), fan-out and
// search pins, and connections that go while values are carried.
#include "PinTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TW;
using namespace SceneTest;

namespace {

// Root [A, B, C], active; A, B and C hold MaxChildren and Location and have pins for them.
struct Wiring {
    // Activation comes last, when the children, their held values and their pins are in place.
    // Held values are put on the nodes directly, before any connection exists that could carry
    // them.
    Wiring()
    {
        for (ValueNode* n : {a, b, c}) {
            root.AddChild(n);
            n->hold(PropId::MaxChildren, {IVariant(0)});
            n->hold(PropId::Command, {IVariant(TWString())});
            addPin(n, "Max", PropId::MaxChildren);
            addPin(n, "Text", PropId::Command);
        }
        root.onActiveTraversal(true);
    }
    // Disconnecting is explicit because each pin package holds a reference of its own, so dropping
    // the vector alone would leave a connected pair bound. It runs while the root and the
    // connections are still alive. A connection that a test has already taken down just answers
    // false here.
    ~Wiring()
    {
        for (auto& c : connections)
            c->disconnect();
    }
    // Connected with the root as both contexts; kept until the end.
    IPinConnection* connect(const ConnSpec& spec, int expected = IPinConnection::kConnectedNow)
    {
        // The null owner means there is no scene to fall back on, which is why both contexts are
        // passed. The returned raw pointer stays good when the vector grows, since only the
        // counted pointers move, not the connections.
        connections.push_back(makeCounted<IPinConnection>(nullptr, spec));
        EXPECT_EQ(connections.back()->connect(&root, &root), expected);
        return connections.back().get();
    }
    // Sets a node's property as a script would: the change is announced.
    static void set(ValueNode* node, std::uint32_t id, IVariant value)
    {
        PropertyValueList list;
        list.add(prop(id), std::move(value));
        // SetProperty takes the cursor by reference and moves it past the values it consumes, so
        // it has to be a named variable and must be set back to begin() before a list is sent a
        // second time.
        PropertyValueIter cursor = list.begin();
        node->SetProperty(cursor, list.end());
    }

    MGroup root{"Root"};
    // The fixture does not delete the three nodes itself. A test that takes one out of the root
    // has to delete it, and then clears the pointer.
    ValueNode* a = new ValueNode("A");
    ValueNode* b = new ValueNode("B");
    ValueNode* c = new ValueNode("C");
    std::vector<CountedPointer<IPinConnection>> connections;
};

// With the defaults a number arrives as it left: 3 x 1 + 0 = 3. The method name is empty and no
// flag is set.
ConnSpec spec(const char* from, const char* fromPin, const char* to, const char* toPin, std::uint32_t flags = 0,
              float scale = 1.0f, float offset = 0.0f, const char* expr = "")
{
    return ConnSpec(TWString(from), TWString(fromPin), TWString(to), TWString(toPin), flags, scale, offset,
                    TWString(expr));
}

} // namespace

TEST(PinConnection, ConnectingFindsBothEndsOrSaysWhichIsMissing)
{
    Wiring w;
    TraceCapture trace;
    // Each failing row has one wrong name and three good ones, so the result code points to one
    // end. The rows do not show which end is looked up first when several are wrong.
    struct Case {
        ConnSpec spec;
        int result;
        const char* warning;
    };
    const Case cases[] = {
        {spec("A", "Max", "B", "Max"), 0, nullptr},
        {spec("Nowhere", "Max", "B", "Max"), 2, "Warning: PinConnection FROM NODE not found"},
        {spec("A", "NoPin", "B", "Max"), 3, "Warning: PinConnection FROM Pin not found"},
        {spec("A", "Max", "Nowhere", "Max"), 4, "Warning: PinConnection TO NODE not found"},
        {spec("A", "Max", "B", "NoPin"), 5, "Warning: PinConnection TO PIN not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Emptied for each row, so that the later check for exactly one line counts this row's
        // warning alone.
        trace.lines.clear();
        auto connection = makeCounted<IPinConnection>(nullptr, c.spec);
        EXPECT_EQ(connection->connect(&w.root, &w.root), c.result);
        if (c.result == 0) {
            EXPECT_EQ(connection->state(), IPinConnection::kConnected);
            EXPECT_EQ(connection->fromNode(), w.a);
            EXPECT_EQ(connection->toNode(), w.b);
            EXPECT_EQ(connection->fromProperty(), prop(PropId::MaxChildren));
            EXPECT_TRUE(w.a->pinPackage()->hasConnection(connection.get()));
            EXPECT_TRUE(w.b->pinPackage()->hasConnection(connection.get()));
            EXPECT_TRUE(w.a->hasFlag(NodeFlag::PinsBound));
            EXPECT_EQ(connection->count(), 3) << "the owner's and each package's";
            // A second connect reports the state and adds no reference; the count of 1 after a
            // single disconnect below shows that.
            EXPECT_EQ(connection->connect(&w.root, &w.root), IPinConnection::kAlreadyConnected);
            EXPECT_TRUE(connection->disconnect());
            EXPECT_EQ(connection->state(), IPinConnection::kConnectionGoingAway);
            // Only the first disconnect does the work and answers true; a repeat changes nothing.
            // The count falls from 3 to 1 because both packages have let go.
            EXPECT_FALSE(connection->disconnect());
            EXPECT_EQ(connection->count(), 1);
            // The flag follows the package: it goes when the node's last connection does.
            EXPECT_FALSE(w.a->hasFlag(NodeFlag::PinsBound));
            // It can be connected again.
            EXPECT_EQ(connection->connect(&w.root, &w.root), 0);
            connection->disconnect();
            EXPECT_TRUE(trace.lines.empty());
            continue;
        }
        EXPECT_EQ(connection->state(), IPinConnection::kErrorConnecting);
        EXPECT_EQ(connection->count(), 1) << "no pin holds a connection that did not connect";
        // This also covers results 4 and 5, where the from end was found: the from package must
        // not be left holding a connection whose to end failed.
        EXPECT_EQ(w.a->pinPackage()->connectionCount(), 0u);
        EXPECT_EQ(w.b->pinPackage()->connectionCount(), 0u);
        // An assertion that ends the test, since the next checks index the first line.
        ASSERT_EQ(trace.lines.size(), 1u);
        // Position 0 means that the trace line starts with the warning; details such as the status
        // follow it.
        EXPECT_EQ(trace.lines[0].find(c.warning), 0u) << trace.lines[0];
        EXPECT_NE(trace.lines[0].find("ConnStatus=kErrorConnecting"), std::string::npos);
        EXPECT_FALSE(connection->disconnect());
    }
}

TEST(PinConnection, ANullContextIsTheOwnerScenesContents)
{
    ISceneGraphFactory factory;
    auto* graph = new ManagedGraph("Lesson");
    // The manager is what gives a connection its scene: with null contexts the names are looked up
    // in the contents group of this manager's graph.
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    auto* a = new ValueNode("A");
    auto* b = new ValueNode("B");
    for (ValueNode* n : {a, b}) {
        graph->contentsGroup()->AddChild(n);
        n->hold(PropId::MaxChildren, {IVariant(4)});
        addPin(n, "Max", PropId::MaxChildren);
    }
    auto connection =
        makeCounted<IPinConnection>(manager.get(), spec("A", "Max", "B", "Max", ConnFlag::CarryAtConnect));
    EXPECT_EQ(connection->connect(nullptr, nullptr), 0);
    EXPECT_EQ(connection->owner(), manager.get());
    EXPECT_EQ(connection->toNode(), b);
    // By node-finder queries when the names are empty.
    ConnSpec byCode;
    // The names of this spec stay empty, so the queries decide which nodes are meant. The pins are
    // still given by name.
    byCode.setFromCode("C COND Name == A");
    byCode.setToCode("C COND Name == B");
    byCode.fromPin = atom("Max");
    byCode.toPin = atom("Max");
    auto found = makeCounted<IPinConnection>(manager.get(), byCode);
    EXPECT_EQ(found->connect(nullptr, nullptr), 0);
    EXPECT_EQ(found->fromNode(), a);
    EXPECT_EQ(found->toNode(), b);
    // Letting the counted pointers go out of scope would not be enough, as the packages would keep
    // both connections. They are taken down while the manager is still there.
    found->disconnect();
    connection->disconnect();
}

TEST(PinConnection, ChangesAreCarriedForwardAndWithTwoWayBack)
{
    Wiring w;
    IPinConnection* connection = w.connect(spec("A", "Max", "B", "Max", ConnFlag::TwoWay, 2.0f));
    bool forward = false;
    // The last argument is an output: true when the change is at the from end, false when it is at
    // the to end. It means something only when the answer is true.
    EXPECT_TRUE(connection->matches(w.a, prop(PropId::MaxChildren), forward));
    EXPECT_TRUE(forward);
    EXPECT_TRUE(connection->matches(w.b, prop(PropId::MaxChildren), forward));
    EXPECT_FALSE(forward);
    EXPECT_FALSE(connection->matches(w.c, prop(PropId::MaxChildren), forward));
    // The right node is not enough; the changed property must also be the one behind the pin.
    EXPECT_FALSE(connection->matches(w.a, prop(PropId::Visible), forward));

    Wiring::set(w.a, PropId::MaxChildren, IVariant(3));
    EXPECT_EQ(w.b->value(PropId::MaxChildren).toFloat(), 6.0f);
    // The change carried back does not echo forward again.
    EXPECT_EQ(w.a->value(PropId::MaxChildren).toInt(), 3);
    // One set is the test's own. An echo from B would have made it two, and with the scale of 2
    // would have left 12 in A instead of 3.
    EXPECT_EQ(w.a->sets, 1);
    Wiring::set(w.b, PropId::MaxChildren, IVariant(5));
    // The way back uses the same factor and not its inverse: 5 x 2 = 10, where undoing the scale
    // would give 2.5.
    EXPECT_EQ(w.a->value(PropId::MaxChildren).toFloat(), 10.0f);

    // One way only: changes of the to end stay there.
    IPinConnection* oneWay = w.connect(spec("B", "Max", "C", "Max"));
    Wiring::set(w.c, PropId::MaxChildren, IVariant(9));
    // The 5 is what B was set to above; a carry back from C would have made it 9.
    EXPECT_EQ(w.b->value(PropId::MaxChildren).toFloat(), 5.0f);
    EXPECT_TRUE(oneWay->matches(w.b, prop(PropId::MaxChildren), forward));
    EXPECT_FALSE(oneWay->matches(w.c, prop(PropId::MaxChildren), forward));
}

TEST(PinConnection, RelativeScaledAndCarriedAtConnect)
{
    Wiring w;
    // Both values are held before connecting: the 10 becomes the base, and the 3 is what the carry
    // at connect sends.
    w.b->hold(PropId::MaxChildren, {IVariant(10)});
    w.a->hold(PropId::MaxChildren, {IVariant(3)});
    w.connect(spec("A", "Max", "B", "Max", ConnFlag::Relative | ConnFlag::CarryAtConnect, 2.0f, 1.0f));
    // 2 x 3 + 1, plus the 10 the to pin held when it was connected.
    EXPECT_EQ(w.b->value(PropId::MaxChildren).toFloat(), 17.0f);
    Wiring::set(w.a, PropId::MaxChildren, IVariant(0));
    // 2 x 0 + 1 + 10 = 11. The base stays the 10 read at connect time; adding to the current 17
    // would give 18 and make the value grow with each transfer.
    EXPECT_EQ(w.b->value(PropId::MaxChildren).toFloat(), 11.0f);
    ASSERT_EQ(w.connections.back()->baseValues().size(), 1u);
}

TEST(PinConnection, TheGateAndPerValueMethodsRunInTheScripts)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    auto* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    auto* a = new ValueNode("A");
    auto* b = new ValueNode("B");
    for (ValueNode* n : {a, b}) {
        graph->contentsGroup()->AddChild(n);
        n->hold(PropId::MaxChildren, {IVariant(0)});
        addPin(n, "Max", PropId::MaxChildren);
    }
    graph->onActiveTraversal(true);

    // Captured by reference, so the answer of the gate can be switched later without installing a
    // new handler.
    bool open = false;
    std::vector<IVariant> gateArgs;
    runtime.handlers["Gate"] = [&](const std::vector<IVariant>& args) {
        gateArgs = args;
        return IVariant(open);
    };
    auto gated =
        makeCounted<IPinConnection>(manager.get(), spec("A", "Max", "B", "Max", ConnFlag::Gate, 1.0f, 0.0f, "Gate"));
    ASSERT_EQ(gated->connect(nullptr, nullptr), 0);
    Wiring::set(a, PropId::MaxChildren, IVariant(4));
    EXPECT_EQ(b->value(PropId::MaxChildren).toInt(), 0) << "the gate said no";
    // The gate gets the value, the from node, the from pin, the to node and the to pin, in that
    // order. The size is asserted before the entries are read.
    ASSERT_EQ(gateArgs.size(), 5u);
    EXPECT_EQ(gateArgs[0].toInt(), 4);
    EXPECT_EQ(nodeFromValue(gateArgs[1]), a);
    // Nodes travel to the script as integers, which nodeFromValue turns back into pointers.
    EXPECT_EQ(gateArgs[1].type(), IVariant::TInt);
    EXPECT_EQ(gateArgs[2].toAtom(), atom("Max"));
    EXPECT_EQ(nodeFromValue(gateArgs[3]), b);
    EXPECT_EQ(gateArgs[4].toAtom(), atom("Max"));
    // The cast gives the pointer the base type that the runtime recorded, so that the same
    // subobject is compared.
    EXPECT_EQ(runtime.calls.back().scene, static_cast<ISceneFile*>(graph));
    open = true;
    Wiring::set(a, PropId::MaxChildren, IVariant(5));
    EXPECT_EQ(b->value(PropId::MaxChildren).toInt(), 5);
    // An empty answer (no such method) counts as no.
    runtime.handlers.erase("Gate");
    Wiring::set(a, PropId::MaxChildren, IVariant(6));
    EXPECT_EQ(b->value(PropId::MaxChildren).toInt(), 5);
    // Taken down first, as otherwise two connections would run from the same pin to the same pin
    // and the result could not be laid to the next one.
    gated->disconnect();

    // Without the gate flag the method turns each number, before scale and offset.
    runtime.handlers["Twice"] = [](const std::vector<IVariant>& args) { return IVariant(args.at(0).toFloat() * 2); };
    auto perValue = makeCounted<IPinConnection>(manager.get(), spec("A", "Max", "B", "Max", 0, 10.0f, 1.0f, "Twice"));
    ASSERT_EQ(perValue->connect(nullptr, nullptr), 0);
    Wiring::set(a, PropId::MaxChildren, IVariant(3));
    // (3 x 2) x 10 + 1 = 61. Were the method called after scale and offset, the result would be (3
    // x 10 + 1) x 2 = 62.
    EXPECT_EQ(b->value(PropId::MaxChildren).toFloat(), 61.0f);
    EXPECT_EQ(runtime.calls.back().method, "Twice");
    EXPECT_EQ(runtime.calls.back().args.size(), 3u);
    runtime.handlers.erase("Twice");
    Wiring::set(a, PropId::MaxChildren, IVariant(4));
    // 0 x 10 + 1 = 1. Unlike a gate without an answer, which stops the transfer, a per-value
    // method without one still lets it go on, so B is overwritten.
    EXPECT_EQ(b->value(PropId::MaxChildren).toFloat(), 1.0f) << "an empty answer is 0";
    perValue->disconnect();
}

TEST(PinConnection, NumbersInTextAndValuesThatAreNone)
{
    struct Case {
        IVariant value;
        bool numeric;
        double n;
    };
    // White space may lead but not trail, and an exponent is not read. Text of white space alone
    // is no number, while atoms and booleans can be.
    const Case cases[] = {
        {IVariant(TWString(" 42")), true, 42.0},
        {IVariant(TWString("\t-1.5")), true, -1.5},
        {IVariant(TWString("42 ")), false, 0.0},
        {IVariant(TWString("4e2")), false, 0.0},
        {IVariant(TWString("")), false, 0.0},
        {IVariant(TWString("   ")), false, 0.0},
        {IVariant(atom("7")), true, 7.0},
        {IVariant(true), true, 1.0},
        {IVariant(2.5), true, 2.5},
        {IVariant(std::int64_t{9}), true, 9.0},
        {IVariant(), false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().c_str());
        // Starts at a value that no row expects, so the rows that are refused also prove that the
        // output is set to 0 and not left alone.
        double n = -1.0;
        EXPECT_EQ(IPinConnection::toNumber(c.value, n), c.numeric);
        EXPECT_EQ(n, c.n);
    }

    // Carried: a number becomes a float; other text passes unchanged.
    Wiring w;
    w.connect(spec("A", "Text", "B", "Text"));
    Wiring::set(w.a, PropId::Command, IVariant(TWString(" 42")));
    EXPECT_EQ(w.b->value(PropId::Command).type(), IVariant::TFloat);
    EXPECT_EQ(w.b->value(PropId::Command).toFloat(), 42.0f);
    Wiring::set(w.a, PropId::Command, IVariant(TWString("4e2")));
    // The C library would read this text as 400; here it is no number, so it arrives as text and
    // not as a float.
    EXPECT_EQ(w.b->value(PropId::Command).toString(), "4e2");
}

TEST(PinConnection, PointsAndCoordinatesGoBetweenTheParentsSpaces)
{
    MGroup root("Root");
    auto* left = new MGroup("Left");
    auto* right = new MGroup("Right");
    root.AddChild(left);
    root.AddChild(right);
    // The two groups are moved along different axes, so a shift left out or applied with the wrong
    // sign shows in one coordinate.
    left->SetGroupLocation(10.0f, 0.0f);
    right->SetGroupLocation(0.0f, 5.0f);
    auto* a = new ValueNode("A");
    auto* b = new ValueNode("B");
    left->AddChild(a);
    right->AddChild(b);
    for (ValueNode* n : {a, b}) {
        n->hold(PropId::Location, {IVariant(0.0f), IVariant(0.0f)});
        n->hold(PropId::LocationX, {IVariant(0.0f)});
        addPin(n, "Pos", PropId::Location);
        addPin(n, "PosX", PropId::LocationX);
    }
    root.onActiveTraversal(true);
    auto point =
        makeCounted<IPinConnection>(nullptr, spec("Left.A", "Pos", "Right.B", "Pos", ConnFlag::ConvertCoordinates));
    ASSERT_EQ(point->connect(&root, &root), 0);
    PropertyValueList list;
    list.add(prop(PropId::Location), IVariant(1.0f));
    // The continuation marks a further value of the property before it, so 1 and 2 arrive as one
    // point and are converted together.
    list.add(continuationDescriptor(), IVariant(2.0f));
    PropertyValueIter cursor = list.begin();
    a->SetProperty(cursor, list.end());
    // (1, 2) in Left is (11, 2) on the root and (11, -3) in Right.
    EXPECT_EQ(b->value(PropId::Location, 0).toFloat(), 11.0f);
    EXPECT_EQ(b->value(PropId::Location, 1).toFloat(), -3.0f);

    auto coordinate =
        makeCounted<IPinConnection>(nullptr, spec("Left.A", "PosX", "Right.B", "PosX", ConnFlag::ConvertCoordinates));
    ASSERT_EQ(coordinate->connect(&root, &root), 0);
    Wiring::set(a, PropId::LocationX, IVariant(4.0f));
    // A single coordinate is converted too: 4 in Left is 14 on the root, and Right has no shift in
    // x.
    EXPECT_EQ(b->value(PropId::LocationX).toFloat(), 14.0f);

    // Relative connections do not convert.
    point->disconnect();
    coordinate->disconnect();
    auto relative = makeCounted<IPinConnection>(
        nullptr, spec("Left.A", "Pos", "Right.B", "Pos", ConnFlag::ConvertCoordinates | ConnFlag::Relative));
    // Put back to zero before connecting, so the base adds nothing. The result must then be the
    // plain (1, 2); a conversion would give (11, -3) again.
    b->hold(PropId::Location, {IVariant(0.0f), IVariant(0.0f)});
    ASSERT_EQ(relative->connect(&root, &root), 0);
    cursor = list.begin();
    a->SetProperty(cursor, list.end());
    EXPECT_EQ(b->value(PropId::Location, 0).toFloat(), 1.0f);
    EXPECT_EQ(b->value(PropId::Location, 1).toFloat(), 2.0f);
    relative->disconnect();
}

TEST(PinConnection, IntoAFanOutPinAndASearchPin)
{
    Wiring w;
    // Fan-out over three children of C.
    std::vector<ValueNode*> children;
    for (const char* name : {"X", "Y", "Z"}) {
        children.push_back(new ValueNode(name));
        children.back()->hold(PropId::MaxChildren, {IVariant(0)});
        w.c->AddChild(children.back());
    }
    // The pin belongs to C, but the property it writes is that of C's children.
    addPin(w.c, "All", PropId::MaxChildren, PinFlag::In | PinFlag::FanOut);
    w.connect(spec("A", "Max", "C", "All"));
    Wiring::set(w.a, PropId::MaxChildren, IVariant(8));
    for (ValueNode* child : children)
        EXPECT_EQ(child->value(PropId::MaxChildren).toInt(), 8) << child->name().c_str();

    // A search pin finds its node again once the one it had is no longer active.
    auto* first = new ValueNode("Target");
    first->hold(PropId::MaxChildren, {IVariant(0)});
    w.b->AddChild(first);
    addPin(w.b, "Found", PropId::MaxChildren, PinFlag::In | PinFlag::Search, "Target");
    w.connect(spec("A", "Max", "B", "Found"));
    Wiring::set(w.a, PropId::MaxChildren, IVariant(1));
    EXPECT_EQ(first->value(PropId::MaxChildren).toInt(), 1);
    // The node leaves the tree but is not deleted, so its value can still be read below. From here
    // on the test has to delete it.
    w.b->RemoveChild(first, false);
    auto* second = new ValueNode("Target");
    second->hold(PropId::MaxChildren, {IVariant(0)});
    w.b->AddChild(second);
    Wiring::set(w.a, PropId::MaxChildren, IVariant(2));
    EXPECT_EQ(second->value(PropId::MaxChildren).toInt(), 2);
    // The old target keeps the 1 from before its removal, so the pin has really let go of it and
    // does not write to both.
    EXPECT_EQ(first->value(PropId::MaxChildren).toInt(), 1);
    delete first;
}

TEST(PinConnection, AConnectionTakenAwayWhileValuesAreCarriedStaysValidUntilThePassEnds)
{
    Wiring w;
    // Connected first, so that B's setter runs before the pass gets to C. The other way round, C
    // would already have its value when its connection goes.
    IPinConnection* toB = w.connect(spec("A", "Max", "B", "Max"));
    // The second connection is the owner's only; B's setter takes it away.
    auto toC = makeCounted<IPinConnection>(nullptr, spec("A", "Max", "C", "Max"));
    ASSERT_EQ(toC->connect(&w.root, &w.root), 0);
    // Kept as a key for the lookup at the end. The object may be gone by then, so it must not be
    // dereferenced.
    IPinConnection* raw = toC.get();
    w.b->onSet = [&](ValueNode&) {
        // The setter can run again after the pointer has been cleared.
        if (!toC)
            return;
        // Disconnecting drops the packages' references and the reset drops the owner's. Unless the
        // running pass holds one too, the connection would be destroyed while the pass still has
        // to step over it.
        toC->disconnect();
        toC.reset();
    };
    Wiring::set(w.a, PropId::MaxChildren, IVariant(7));
    EXPECT_FALSE(toC);
    EXPECT_EQ(w.b->value(PropId::MaxChildren).toInt(), 7);
    // Still 0: a connection taken down in mid-pass is skipped, even though it was bound when the
    // pass began.
    EXPECT_EQ(w.c->value(PropId::MaxChildren).toInt(), 0);
    EXPECT_FALSE(w.a->pinPackage()->hasConnection(raw));
    EXPECT_TRUE(w.a->pinPackage()->hasConnection(toB));
}

TEST(PinConnection, DeactivationDisconnectsAllButTheKeptAndDeletionAll)
{
    Wiring w;
    IPinConnection* plain = w.connect(spec("A", "Max", "B", "Max"));
    IPinConnection* kept = w.connect(spec("A", "Max", "C", "Max", ConnFlag::Keep));
    // Only A is deactivated, and that alone takes down the plain connection, although B stays
    // active.
    w.a->onActiveTraversal(false);
    EXPECT_EQ(plain->state(), IPinConnection::kConnectionGoingAway);
    EXPECT_EQ(kept->state(), IPinConnection::kConnected);
    // The flag stays because the kept connection is still in A's package.
    EXPECT_TRUE(w.a->hasFlag(NodeFlag::PinsBound));
    // A node that goes takes its package's connections down with it.
    w.root.RemoveChild(w.c, true);
    delete w.c;
    // The pointer may still be read, as the fixture's vector holds a reference. The node's end
    // only disconnects the connection.
    EXPECT_EQ(kept->state(), IPinConnection::kConnectionGoingAway);
    EXPECT_EQ(w.a->pinPackage()->connectionCount(), 0u);
    EXPECT_FALSE(w.a->hasFlag(NodeFlag::PinsBound));
    w.c = nullptr;
}

namespace {

std::string snprintfOf(const char* format, double value, bool& fits)
{
    char buffer[IPinConnection::kFormatLimit];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
    // snprintf returns the length the whole text would need, without the terminator, or a negative
    // number on failure. A result equal to the limit therefore means that the last character was
    // cut off; 99 characters fit and 100 do not.
    fits = n >= 0 && static_cast<std::size_t>(n) < IPinConnection::kFormatLimit;
    return buffer;
}

} // namespace

TEST(ConnSpecFormat, AcceptedFormatsGiveTheCLibrarysTextAndOthersTheError)
{
    const std::string error = IPinConnection::kFormatError;
    struct Case {
        const char* format;
        bool accepted;
    };
    // The accepted rows have exactly one floating-point conversion, with optional flags, width and
    // precision, and any %% beside it as plain text. Length modifiers, stars, positions, other
    // conversions and a second conversion are refused.
    const Case cases[] = {
        {"%f", true},
        {"%.2f", true},
        {"%8.3e", true},
        {"%-10.1E|", true},
        {"%+g", true},
        {"% G", true},
        {"%#a", true},
        {"%A", true},
        {"%05.1F", true},
        {"Value: %g %%", true},
        {"100%% is %.0f", true},
        {"%099.1f", true},
        {"x%098.1f", true},
        {"x%099.1f", false}, // 100 characters: one too many
        {"%.9999f", false}, // far beyond the limit
        {"%s", false},
        {"%n", false},
        {"%d", false},
        {"%i", false},
        {"%x", false},
        {"%p", false},
        {"%c", false},
        {"%f%f", false},
        {"%", false},
        {"abc %", false},
        {"%lf", false},
        {"%Lf", false},
        {"%*f", false},
        {"%.*f", false},
        {"%'f", false},
        {"%1$f", false},
        {"%100f", false},
        {"no conversion", false},
        {"", false},
    };
    Wiring w;
    w.b->hold(PropId::Command, {IVariant(TWString())});
    ConnSpec formatted = spec("A", "Max", "B", "Text");
    IPinConnection* connection = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        for (double value : {3.25, -1234567.5, 0.0}) {
            TWString out;
            const bool ok = IPinConnection::formatNumber(TWString(c.format), value, out);
            EXPECT_EQ(ok, c.accepted);
            bool fits = false;
            // The C library is asked only about accepted formats. Passing a double to one such as
            // %s would be undefined behaviour.
            if (c.accepted) {
                const std::string expected = snprintfOf(c.format, value, fits);
                EXPECT_TRUE(fits);
                EXPECT_EQ(out, expected);
            }
        }
        // The same through a transfer: the value becomes the text, or the error text.
        if (connection)
            connection->disconnect();
        formatted.format = c.format;
        // The connection of the round before is down by now, so a single one writes B's text. The
        // fixture keeps them all until the end.
        connection = w.connect(formatted);
        // 3.25 has an exact binary form, so the float sent here and the double formatted below
        // give the same digits, even with %a.
        Wiring::set(w.a, PropId::MaxChildren, IVariant(3.25f));
        const std::string carried = w.b->value(PropId::Command).toString().c_str();
        // The empty format is refused by formatNumber above, but neither branch judges what a
        // transfer does with it.
        if (c.accepted && *c.format) {
            bool fits = false;
            EXPECT_EQ(carried, snprintfOf(c.format, 3.25, fits));
        } else if (*c.format) {
            EXPECT_EQ(carried, error);
        }
    }
}

TEST(ConnSpecFormat, OnlyTheValueThatCannotBeFormattedBecomesTheError)
{
    Wiring w;
    w.a->hold(PropId::Location, {IVariant(0.0f), IVariant(0.0f)});
    // Two texts are held, so each of the two values sent has its own place to arrive in.
    w.b->hold(PropId::Location, {IVariant(TWString()), IVariant(TWString())});
    addPin(w.a, "Pos", PropId::Location);
    addPin(w.b, "Pos", PropId::Location);
    ConnSpec s = spec("A", "Pos", "B", "Pos");
    s.format = "%f";
    w.connect(s);
    PropertyValueList list;
    list.add(prop(PropId::Location), IVariant(1.5f));
    list.add(continuationDescriptor(), IVariant(3e38f));
    PropertyValueIter cursor = list.begin();
    w.a->SetProperty(cursor, list.end());
    EXPECT_EQ(w.b->value(PropId::Location, 0).toString(), "1.500000");
    // 3e38 has 39 digits before the point: still inside the limit.
    bool fits = false;
    // The float widens to double on both sides, so the digits are those of the nearest float to
    // 3e38. The text has 39 + 1 + 6 = 46 characters.
    EXPECT_EQ(w.b->value(PropId::Location, 1).toString().c_str(), snprintfOf("%f", 3e38f, fits));
    w.connections.back()->disconnect();
    // With 60 decimals 1.5 takes 62 characters and 3e38 100, one too many.
    s.format = "%.60f";
    w.connect(s);
    cursor = list.begin();
    w.a->SetProperty(cursor, list.end());
    EXPECT_EQ(w.b->value(PropId::Location, 0).toString().size(), 62u);
    // The first value has been formatted normally in the same transfer: a failure is settled value
    // by value and does not spoil the others.
    EXPECT_EQ(w.b->value(PropId::Location, 1).toString(), IPinConnection::kFormatError);
    // A text that is no number is formatted as 0.
    w.connections.back()->disconnect();
    s = spec("A", "Text", "B", "Text");
    s.format = "%.1f";
    w.connect(s);
    Wiring::set(w.a, PropId::Command, IVariant(TWString("4e2")));
    // Without a format this same text would pass unchanged. With one, the 0 that toNumber leaves
    // is formatted, and the result is neither the text nor the error.
    EXPECT_EQ(w.b->value(PropId::Command).toString(), "0.0");
}
