// What the natives share: fields by name with handles and slots that lie, the
// script forms of pins and connections, node insertion and removal for scripts,
// data-grid rows, the numeric helpers and the random generator.
#include "ovo/NativeSupport.h"
#include "OvoFixtures.h"
#include "ovo/ScriptAtoms.h"
#include "runtime/SupervisorServices.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyDescriptor.h"
#include "support/Python.h"
#include "support/TestLog.h"
#include "support/TestSceneGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace TW;
using namespace OvoTest;

namespace {

// Descriptor shared by the string fields below. The VM's String class sits under ovo/lang, so the
// java/lang spelling would name another class.
const char* kStr = "Lovo/lang/String;";

// The body is the lone opcode 0xB1 (return), which is why the constructors built from it declare
// no stack and a single local for the object itself.
std::string emptyConstructor()
{
    // aload_0; invokespecial Object.<init>; return: the plain object class has none to call here.
    return std::string("\xB1", 1);
}

// "com.tarnwick.Connection" and "com.tarnwick.ExposedPropertyDescriptor" as scripts declare them.
void putValueClasses(ClassStore& store)
{
    ClassFileWriter c;
    c.named("com.tarnwick.Connection");
    // The declared kind matters as much as the name: the typed accessors look at it, so m_scaleBy
    // has to be Float for a float read to give its value.
    c.field(0x1, "m_connFlags", "I", JType::Int)
        .field(0x1, "m_scaleBy", "F", JType::Float)
        .field(0x1, "m_offsetBy", "F", JType::Float);
    for (const char* f : {"m_expression", "m_formatSpecifier", "m_fromNodeCode", "m_fromNodeName", "m_fromPinPropName",
                          "m_toNodeCode", "m_toNodeName", "m_toPinPropName"})
        c.field(0x1, f, kStr, JType::Reference);
    // An int array field, which the array accessor test reaches through atomOf and not through the
    // shared atoms.
    c.field(0x1, "m_list", "[I", JType::Reference);
    c.method(0x1, "<init>", "(V)V", 0, 1, emptyConstructor());
    store.putClass("com.tarnwick.Connection", c.bytes());

    ClassFileWriter d;
    d.named("com.tarnwick.ExposedPropertyDescriptor");
    for (const char* f : {"m_onNodeSpecifier", "m_IODir", "m_propCompound"})
        d.field(0x1, f, "I", JType::Int);
    for (const char* f : {"m_name", "m_childPath", "m_dynStartPath", "m_propName"})
        d.field(0x1, f, kStr, JType::Reference);
    d.method(0x1, "<init>", "(V)V", 0, 1, emptyConstructor());
    store.putClass("com.tarnwick.ExposedPropertyDescriptor", d.bytes());
}

// A VM whose store gets the two value classes before they are asked for by name; the conversions
// to script objects create instances of them.
class NativeSupportVm : public Vm {
public:
    NativeSupportVm()
    {
        putValueClasses(store);
        cls("com.tarnwick.Connection");
        cls("com.tarnwick.ExposedPropertyDescriptor");
    }
    // Makes a fresh Connection with its fields unset. A failed creation is recorded but does not
    // stop the test, which then goes on with handle 0.
    std::int32_t connection()
    {
        const std::int32_t h = vm.newObject(atomOf("com.tarnwick.Connection"), false, 0);
        EXPECT_NE(h, 0);
        return h;
    }
};

} // namespace

TEST(FieldAccess, ReadsAndWritesFieldsByName)
{
    NativeSupportVm v;
    const ScriptAtoms& a = scriptAtoms();
    const std::int32_t h = v.connection();
    EXPECT_TRUE(setObjectField(v.vm, h, a.m_connFlags, 0x41));
    EXPECT_EQ(getObjectField(v.vm, h, a.m_connFlags), 0x41);
    // Slots are 32-bit integers, so a float is written as its bit pattern: 2.5f goes in as
    // 0x40200000 and the float read turns it back.
    EXPECT_TRUE(setObjectField(v.vm, h, a.m_scaleBy, floatBits(2.5f)));
    EXPECT_EQ(getObjectFloatField(v.vm, h, a.m_scaleBy), 2.5f);
    EXPECT_TRUE(setObjectStringField(v.vm, h, a.m_expression, "x*2"));
    EXPECT_EQ(getObjectStringField(v.vm, h, a.m_expression), "x*2");
    const std::int32_t array = v.vm.newArray(3, JType::Int);
    EXPECT_TRUE(setObjectField(v.vm, h, atomOf("m_list"), array));
    // Starts at 0 so that the 3 checked below can only have been written by the call.
    std::uint32_t length = 0;
    int type = 0;
    ASSERT_NE(getObjectArrayField(v.vm, h, atomOf("m_list"), length, type), nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(type, JType::Int);
}

TEST(FieldAccess, NullWrongKindAndForgedHandlesAndMissingFieldsGiveEmptyAnswers)
{
    NativeSupportVm v;
    const ScriptAtoms& a = scriptAtoms();
    const std::int32_t h = v.connection();
    const std::int32_t array = v.vm.newArray(2, JType::Int);
    // Null, negative, beyond the table, the lowest integer, and a live handle of the wrong kind:
    // an array has no named fields. Reads must answer 0 or empty text and writes must report
    // false.
    for (const std::int32_t bad : {0, -1, 99999, INT32_MIN, array}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(getObjectField(v.vm, bad, a.m_connFlags), 0);
        EXPECT_FALSE(setObjectField(v.vm, bad, a.m_connFlags, 1));
        EXPECT_EQ(getObjectStringField(v.vm, bad, a.m_expression), "");
        EXPECT_FALSE(setObjectStringField(v.vm, bad, a.m_expression, "x"));
    }
    // Capturing starts after the loop, so what the bad handles may have logged cannot be mistaken
    // for the missing field's message.
    TWTest::LogCapture log;
    EXPECT_EQ(getObjectField(v.vm, h, atomOf("m_nothing")), 0);
    bool logged = false;
    for (const std::string& line : log->lines())
        logged |= line.find("Requested FIELD not found: 'm_nothing'") != std::string::npos;
    EXPECT_TRUE(logged);
    // Wrong field types: a float read of an int, a string read of an int holding a handle.
    setObjectField(v.vm, h, a.m_connFlags, v.vm.newString("sneaky"));
    // The slot now holds a valid String handle, yet the field is declared int. The declared type
    // decides, so the text must not come through.
    EXPECT_EQ(getObjectStringField(v.vm, h, a.m_connFlags), "");
    EXPECT_EQ(getObjectFloatField(v.vm, h, a.m_connFlags), 0.0f);
    EXPECT_FALSE(setObjectStringField(v.vm, h, a.m_connFlags, "x"));
    // A nonzero start shows that a failed array read still resets the length to 0, so a caller
    // that looks only at the length finds nothing to walk.
    std::uint32_t length = 7;
    int type = 7;
    EXPECT_EQ(getObjectArrayField(v.vm, h, a.m_expression, length, type), nullptr); // null reference
    EXPECT_EQ(length, 0u);
    // A reference field holding a forged handle.
    setObjectField(v.vm, h, a.m_expression, 424242);
    // Here the field's type is right and only the handle is bad, so the accessor has to look up
    // the handle it finds as well as the one it was given.
    EXPECT_EQ(getObjectStringField(v.vm, h, a.m_expression), "");
    EXPECT_EQ(getObjectArrayField(v.vm, h, a.m_expression, length, type), nullptr);
}

TEST(FieldAccess, AStringReadTakesAtMostItsCharArraysLength)
{
    NativeSupportVm v;
    const ScriptAtoms& a = scriptAtoms();
    const std::int32_t h = v.connection();
    // The String's slot 0 refers to its char array and slot 1 holds its length. For "abc" the
    // array has four chars, the last a terminating zero.
    const std::int32_t s = v.vm.newString("abc");
    setObjectField(v.vm, h, a.m_expression, s);
    // Forge the length slot of the String far past its four chars.
    v.vm.entryOf(s)->data->slots()[1] = 1 << 30;
    const TWString text = getObjectStringField(v.vm, h, a.m_expression);
    // The slot claims 1 << 30 chars, but the read is bounded by the array's four. The terminator
    // may or may not be included, hence a limit and not an exact size.
    EXPECT_LE(text.size(), 4u);
    EXPECT_EQ(text.view().substr(0, 3), "abc");
}

TEST(NativeSupport, ConnectionsRoundTripButTheFormatIsNotCarried)
{
    NativeSupportVm v;
    // A null spec still produces an object, not a null handle.
    EXPECT_NE(connSpecToScript(nullptr, v.vm), 0);
    // 0.5 and -3.0 have exact float forms, so they can be compared for equality after the trip.
    ConnSpec spec("Ball", "Pos", "Shadow", "Pos", 0x41, 0.5f, -3.0f, "x+1");
    spec.format = "%.2f";
    const std::int32_t h = connSpecToScript(&spec, v.vm);
    // The format does reach the script object; it is dropped on the way back, where the rebuilt
    // spec has an empty one.
    EXPECT_EQ(getObjectStringField(v.vm, h, scriptAtoms().m_formatSpecifier), "%.2f");
    std::unique_ptr<ConnSpec> back = connSpecFromScript(v.vm, h);
    EXPECT_EQ(back->fromName.text(), "Ball");
    EXPECT_EQ(back->fromPin.text(), "Pos");
    EXPECT_EQ(back->toName.text(), "Shadow");
    EXPECT_EQ(back->toPin.text(), "Pos");
    EXPECT_EQ(back->ioflags, 0x41u);
    EXPECT_EQ(back->scale, 0.5f);
    EXPECT_EQ(back->offset, -3.0f);
    EXPECT_EQ(back->expr, "x+1");
    EXPECT_EQ(back->format, "");
    ConnSpec withCode = spec;
    // The copy still began with the target name "Shadow". Once a code is set, the target comes
    // back by code alone and its name is empty.
    withCode.setToCode("#7");
    back = connSpecFromScript(v.vm, connSpecToScript(&withCode, v.vm));
    EXPECT_EQ(back->toCode, "#7");
    EXPECT_TRUE(back->toName.empty());
}

TEST(NativeSupport, DescribePinTellsDirectionPathsAndProperty)
{
    NativeSupportVm v;
    const ScriptAtoms& a = scriptAtoms();
    // A null pin is described with placeholder texts and direction 0, a value no real case below
    // produces.
    const std::int32_t none = describePin(nullptr, v.vm);
    EXPECT_EQ(getObjectStringField(v.vm, none, a.m_name), "NO PIN NAME");
    EXPECT_EQ(getObjectStringField(v.vm, none, a.m_propName), "NO PROP NAME");
    EXPECT_EQ(getObjectField(v.vm, none, a.m_IODir), 0);

    const PropertyDescriptor* d = nullptr;
    // Takes the first descriptor that has sub-properties, skipping ids with no entry. The cases
    // need such a one because they expect m_propCompound to be 1.
    for (std::uint32_t id = 0; id < AllPropertyDescriptors::kSize && !d; ++id)
        if (const PropertyDescriptor* p = AllPropertyDescriptors::at(id); p && p->hasSubProperties())
            d = p;
    ASSERT_NE(d, nullptr);
    // Direction adds 1 for In and 2 for Out, so both give 3. The specifier is 0 for the node
    // itself, 1 for a child path and 2 when the child is searched for.
    struct Case {
        std::uint32_t flags;
        const char* ndref;
        std::int32_t dir, specifier;
    } cases[] = {{PinFlag::In, "", 1, 0},
                 {PinFlag::Out, "Child", 2, 1},
                 {PinFlag::In | PinFlag::Out | PinFlag::Search, "Child", 3, 2}};
    for (const Case& c : cases) {
        IPin pin(atomOf("Where"), d, c.flags);
        pin.setNdref(atomOf(c.ndref));
        // Only the search case gets a start path; the other two pass the empty atom.
        pin.setSearch(atomOf(c.specifier == 2 ? "Start" : ""));
        const std::int32_t h = describePin(&pin, v.vm);
        EXPECT_EQ(getObjectField(v.vm, h, a.m_IODir), c.dir);
        EXPECT_EQ(getObjectField(v.vm, h, a.m_onNodeSpecifier), c.specifier);
        EXPECT_EQ(getObjectField(v.vm, h, a.m_propCompound), 1);
        EXPECT_EQ(getObjectStringField(v.vm, h, a.m_name), "Where");
        EXPECT_EQ(getObjectStringField(v.vm, h, a.m_childPath), c.ndref);
        EXPECT_EQ(getObjectStringField(v.vm, h, a.m_propName), d->name().text());
    }
}

TEST(NativeSupport, InsertRemoveAndMoveNodesGoThroughTheManager)
{
    ISceneGraphFactory factory;
    auto* graph = new SceneTest::TestSceneGraph("Lesson");
    // The graph is initialised before its contents group is fetched, since the rest of the test
    // inserts into that group.
    graph->InitNew(true);
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    MGroup* contents = graph->contentsGroup();
    ASSERT_TRUE(contents);
    MGroup* other = factory.CreateMGroup("Other");
    contents->AddChild(other);

    MGroup* ball = factory.CreateMGroup("Ball");
    // The refusal must leave ball without a parent, or the valid insertion on the next line would
    // be turned down too.
    EXPECT_FALSE(insertNode(contents, ball, 5, false)); // past the children
    EXPECT_TRUE(insertNode(contents, ball, 0, false));
    EXPECT_EQ(contents->GetChild(0), ball);
    TWTest::LogCapture log;
    EXPECT_FALSE(insertNode(other, ball, -1, false)); // already parented
    // The refused insertion did not detach ball from its first parent.
    EXPECT_EQ(ball->parent(), contents);
    bool logged = false;
    // The function name and the sentence are logged with no space between them, and the search
    // text has to match that exactly.
    for (const std::string& line : log->lines())
        logged |=
            line.find("ERROR in function 'insertNode'The node you are trying to insert is already in the Scene.") !=
            std::string::npos;
    EXPECT_TRUE(logged);

    EXPECT_FALSE(moveNode(nullptr, ball, 0));
    // Unlike insertNode, moveNode accepts a node that already has a parent and takes it from
    // there. Index -1 is valid as a destination, though removeChildAt rejects it below.
    EXPECT_TRUE(moveNode(other, ball, -1));
    EXPECT_EQ(ball->parent(), other);
    // other holds one child, so index 1 is the first position past the end.
    EXPECT_FALSE(removeChildAt(other, 1));
    EXPECT_FALSE(removeChildAt(other, -1));
    EXPECT_TRUE(removeChildAt(other, 0));
    EXPECT_EQ(other->childCount(), 0);

    // Without a manager the group does it itself.
    MGroup loose("Loose");
    auto* child = new MGroup("Child");
    EXPECT_TRUE(insertNode(&loose, child, -1, false));
    EXPECT_TRUE(removeChildAt(&loose, 0));
    EXPECT_EQ(loose.childCount(), 0);
}

namespace {

// Stands in for a timeline: it knows one node, "Ball", and keeps the names of the pins it is
// handed, so a test can tell which paths led to a pin.
class RecordingTimeline : public ITimelinePins {
public:
    ISceneGNode* findNode(const TWString& name) override { return name == "Ball" ? ball : nullptr; }
    void addPin(ISceneGNode*, IPin* pin) override { pins.push_back(pin->name().text()); }
    ISceneGNode* ball = nullptr;
    std::vector<std::string> pins;
};

} // namespace

TEST(NativeSupport, TimelinePinPathsNeedANodeAndAPin)
{
    MGroup ball("Ball");
    IPinPackage* pins = ball.GetPinPackage();
    ASSERT_TRUE(pins);
    pins->addPin(IPin(atomOf("Spin"), nullptr, PinFlag::In));
    RecordingTimeline timeline;
    timeline.ball = &ball;
    EXPECT_TRUE(bindTimelinePinPath("Ball.Spin", timeline));
    // The node is found but has no such pin. The call still returns true, while the final check
    // shows that nothing was added to the timeline.
    EXPECT_TRUE(bindTimelinePinPath("Ball.Nothing", timeline));
    // False results come from a path without a pin part and, next, from a node the timeline does
    // not know.
    EXPECT_FALSE(bindTimelinePinPath("Ball", timeline));
    EXPECT_FALSE(bindTimelinePinPath("Cube.Spin", timeline));
    EXPECT_EQ(timeline.pins, (std::vector<std::string>{"Spin"}));
}

TEST(NativeSupport, DataGridRowsInsertRemoveAndGuardTheirColumns)
{
    DataGridRow row({"a", "b", "c"});
    EXPECT_EQ(row.getCell(3), "Error");
    EXPECT_EQ(row.getCell(-1), "Error");
    // Writing outside the row is ignored and does not grow it: the size of 5 below is the three
    // original cells plus the two inserted.
    row.setCell(7, "x");
    // Index -1 appends, giving a, b, c and two empty cells. Inserting one at 1 then gives a,
    // empty, b, c, empty, empty.
    row.insertCells(-1, 2);
    EXPECT_EQ(row.size(), 5);
    row.insertCells(1, 1);
    EXPECT_EQ(row.getCell(1), "");
    EXPECT_EQ(row.getCell(2), "b");
    // A start past the end removes nothing, so the six cells stay.
    row.removeCells(9, 1);
    EXPECT_EQ(row.size(), 6);
    // With -1 the cells go from the end, leaving a, empty, b, c. Removing two from the front then
    // puts b first.
    row.removeCells(-1, 2);
    EXPECT_EQ(row.size(), 4);
    row.removeCells(0, 2);
    EXPECT_EQ(row.getCell(0), "b");
    row.setCell(0, "B");
    EXPECT_EQ(row.getCell(0), "B");
}

TEST(NativeSupport, NearZeroAndSafeAtan2)
{
    // The limit applies to the magnitude and lies between 9e-8 and 1.2e-7. The -1.0 case would
    // catch a comparison that forgot the sign.
    struct Case {
        double x;
        bool zero;
    } cases[] = {{0.0, true}, {9e-8, true}, {-9e-8, true}, {1.2e-7, false}, {-1.0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(nearZero(c.x), c.zero) << c.x;
    EXPECT_EQ(safeAtan2(0.0, 0.0), 0.0);
    // std::atan2 would give about 2.356 (three quarters of pi) here. With both arguments near zero
    // the direction is noise, so the answer is 0.
    EXPECT_EQ(safeAtan2(1e-9, -1e-9), 0.0);
    EXPECT_DOUBLE_EQ(safeAtan2(1.0, -1.0), std::atan2(1.0, -1.0));
}

TEST(NativeSupport, RanGeneratorFollowsTheRecurrenceOfAnIndependentScript)
{
    // Python integers do not overflow, so the script masks products, sums and left shifts with M
    // to get the wrap-around of 64-bit unsigned arithmetic.
    const std::string script = R"(
import sys
M = (1 << 64) - 1
class Ran:
    def __init__(self, j):
        self.v = 4101842887655102017
        self.w = 1
        self.u = (j ^ self.v) & M
        self.int64()
        self.v = self.u
        self.int64()
        self.w = self.v
        self.int64()
    def int64(self):
        self.u = (self.u * 2862933555777941757 + 7046029254386353087) & M
        self.v ^= self.v >> 17
        self.v ^= (self.v << 31) & M
        self.v ^= self.v >> 8
        self.w = (4294957665 * (self.w & 0xffffffff) + (self.w >> 32)) & M
        x = (self.u ^ (self.u << 21)) & M
        x ^= x >> 35
        x ^= (x << 4) & M
        return ((x + self.v) & M) ^ self.w
for seed in [int(a) for a in sys.argv[1:]]:
    r = Ran(seed)
    print(" ".join(str(r.int64()) for _ in range(5)))
)";
    // Includes zero, the largest 64-bit value and a seed wider than 32 bits, so a seed cut short
    // on its way in would show.
    const std::vector<std::uint64_t> seeds = {0, 1, 17, 0xFFFFFFFFFFFFFFFFull, 1234567890123ull};
    std::vector<std::string> args;
    for (std::uint64_t s : seeds)
        args.push_back(std::to_string(s));
    // The script prints five numbers per seed in argument order, and the loops below must consume
    // them in that same order.
    std::istringstream expected(TWTest::runPython(script, args));
    for (std::uint64_t s : seeds) {
        RanGenerator ran(s);
        for (int i = 0; i < 5; ++i) {
            // If the script's output runs out, the extraction leaves this at 0 and the comparison
            // fails instead of reusing the previous number.
            std::uint64_t want = 0;
            expected >> want;
            EXPECT_EQ(ran.int64(), want) << "seed " << s << " draw " << i;
        }
    }
    // doub covers the half-open range: 0.0 is allowed, 1.0 is not.
    RanGenerator ran(5);
    for (int i = 0; i < 100; ++i) {
        const double d = ran.doub();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
    }
}

namespace {

// A supervisor that only stores its state mode; its activities do nothing. The mode starts at 3 to
// differ from the 0 reported when there is no supervisor.
class ModeSupervisor : public IRunningSupervisor {
public:
    void RunFirstActivity() override { }
    void RunDefaultActivity() override { }
    void CompleteCurrentActivity(bool) override { }
    void ExecuteNewActivity(const TWString&) override { }
    void ExecuteActivityRange(const TWString&, const TWString&, bool) override { }
    std::shared_ptr<IEvaluator> getEvaluator() override { return nullptr; }
    std::int32_t getStateMode() override { return mode; }
    void setStateMode(std::int32_t m) override { mode = m; }
    std::int32_t mode = 3;
};

} // namespace

TEST(NativeSupport, TheSupervisorStateModeIsReadAndWrittenThroughTheCurrentSupervisor)
{
    // Before a source is installed there is no current supervisor: reading gives 0 and writing
    // reports false.
    EXPECT_EQ(supervisorStateMode(), 0);
    EXPECT_FALSE(setSupervisorStateMode(14));
    auto supervisor = CountedPointer<ModeSupervisor>::adopt(new ModeSupervisor);
    // The lambda captures supervisor by reference, so this must be declared after it: locals are
    // destroyed in reverse order, and the source goes first.
    ScopedInstall<SupervisorSource> source(&setSupervisorSource,
                                           SupervisorSource([&] { return CountedPointer<IRunningSupervisor>(supervisor); }));
    EXPECT_EQ(supervisorStateMode(), 3);
    EXPECT_TRUE(setSupervisorStateMode(14));
    // Read from the object itself, which shows that the write reached this supervisor and was not
    // merely reported as done.
    EXPECT_EQ(supervisor->mode, 14);
}
