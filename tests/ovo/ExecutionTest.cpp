// Bytecode execution: the javac-made corpus with its results, the edge cases of
// the instruction set as specified, natives, and hand-assembled hostile methods
// that must each end as one script error.
#include "OvoFixtures.h"
#include "ovo/Opcodes.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TW;
using namespace OvoTest;

namespace {

// Copies out the captured log entries that contain the text, so a caller can test both that a
// message came and how often. An entry may span several lines: some tests search for a message
// with its "\nCallStack:", and a report with its whole stack then counts as one.
std::vector<std::string> linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

// The same work in C++, for the expected values.
std::int32_t intLoop(std::int32_t n)
{
    // Unsigned, so that the multiplication wraps modulo 2^32 as Java's int does; signed overflow
    // would be undefined in C++. It also makes s >> 7 shift in zeros. The first rounds give 0,
    // then 1, then 1 * 31 + 2 = 33, so intLoop(3) is 33.
    std::uint32_t s = 0;
    for (std::int32_t i = 0; i < n; ++i)
        s = s * 31 + (static_cast<std::uint32_t>(i) ^ (s >> 7));
    return static_cast<std::int32_t>(s);
}

// Sums 1 + 1/2 + ... + 1/n from the largest term down. The table compares a word of the result's
// bits for equality, so the order of the additions matters: another order may round differently
// and change the low word.
double doubleLoop(int n)
{
    double s = 0;
    for (int i = 1; i <= n; ++i)
        s += 1.0 / i;
    return s;
}

// Fills n values from a fixed seed, sorts them and folds them into one int. The fold depends on
// the order, so a wrong sort shows in the result: 1, 2 gives 1 * 7 + 2 = 9, but 2, 1 gives 15. An
// n of 0 gives 0.
std::int32_t fillAndSort(int n)
{
    std::vector<std::int32_t> a(static_cast<std::size_t>(n));
    std::uint32_t x = 12345;
    for (auto& v : a) {
        // Wraps modulo 2^32 on purpose, which needs the unsigned type. The value stored next lies
        // in 0 to 999, so its cast to a signed int loses nothing.
        x = x * 1103515245u + 12345u;
        v = static_cast<std::int32_t>((x >> 8) % 1000);
    }
    std::sort(a.begin(), a.end());
    std::uint32_t s = 0;
    for (std::int32_t v : a)
        s = s * 7 + static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(s);
}

} // namespace

// Runs the whole table on one Vm, so static state left by one case is still there for the next,
// and the checks after the loop look at what all of them together left behind.
TEST(Execution, CorpusProgramsGiveTheirResults)
{
    Vm v;
    TWTest::LogCapture log;
    struct Case {
        const char* cls;
        const char* method;
        std::vector<std::int32_t> args;
        IVariant expected;
    };
    int nested = 0;
    // Sums i ^ j over the pairs with j < i. Up to i = 2 that is 1 + (2 + 3) = 6.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < i; ++j)
            nested += i ^ j;
    int dense = 0;
    // The conditional is the whole right side of the +=. Each run of six values adds -1 for 0, 10
    // + 20 + 30 + 40 for 1 to 4 and -1 for 5, which is 98, so twelve values give 196.
    for (int i = 0; i < 12; ++i)
        dense += (i % 6) >= 1 && (i % 6) <= 4 ? (i % 6) * 10 : -1;
    // Arguments are raw 32-bit words; a long or double takes two, the low word first. In the
    // remainder case 0, 0x401E0000 is 7.5 and 0, 0x40000000 is 2.0, which leaves 1.5. Of a
    // two-word result only the low word is compared, hence lowWord around the expected long and
    // double values.
    const Case cases[] = {
        {"Recursion", "fib", {20}, IVariant(6765)},
        {"Recursion", "factorial", {20}, IVariant(lowWord(std::int64_t{2432902008176640000}))},
        {"Recursion", "gcd", {1071, 462}, IVariant(21)},
        {"Recursion", "ackermann", {2, 3}, IVariant(9)},
        {"Loops", "sumTo", {100}, IVariant(5050)},
        {"Loops", "countUp", {10}, IVariant(18)},
        {"Loops", "countUpWide", {10}, IVariant(82)},
        {"Loops", "nested", {10}, IVariant(nested)},
        {"Loops", "collatz", {27}, IVariant(111)},
        {"Loops", "intLoop", {1000}, IVariant(intLoop(1000))},
        {"Loops", "doubleLoop", {1000}, IVariant(lowWord(doubleLoop(1000)))},
        {"Loops", "longSum", {1000}, IVariant(332833500)},
        {"Switches", "dense", {3}, IVariant(30)},
        {"Switches", "dense", {9}, IVariant(-1)},
        {"Switches", "dense", {-5}, IVariant(-1)},
        {"Switches", "sparse", {500}, IVariant(3)},
        {"Switches", "sparse", {-1000}, IVariant(1)},
        {"Switches", "sparse", {100000}, IVariant(4)},
        {"Switches", "sparse", {8}, IVariant(0)},
        {"Switches", "sumOfDense", {12}, IVariant(dense)},
        {"ArrayWork", "fillAndSum", {100}, IVariant(14850)},
        {"ArrayWork", "fillAndSort", {200}, IVariant(fillAndSort(200))},
        {"ArrayWork", "grid", {3, 4}, IVariant(3015)},
        {"ArrayWork", "longs", {3}, IVariant(lowWord((std::int64_t{3} << 40) + 3))},
        {"ArrayWork", "doubles", {4}, IVariant(lowWord(3.0))},
        // castore keeps the low byte and caload sign-extends it: 200 reads as -56.
        {"ArrayWork", "chars", {}, IVariant(97 * 1000000 - 56 * 1000 + 3)},
        {"ArrayWork", "objects", {5}, IVariant(10)},
        {"Counter", "startValue", {}, IVariant(42)},
        {"Counter", "layout", {}, IVariant(159)},
        {"Counter", "fieldAccess", {10}, IVariant(45 + 45)},
        {"Square", "total", {4}, IVariant(68)},
        {"Square", "virtualCalls", {4}, IVariant(42)},
        {"Square", "name", {}, IVariant("Square")},
        {"Square", "kinds", {}, IVariant(100)},
        {"Strings", "hello", {}, IVariant("hello")},
        {"Strings", "build", {5}, IVariant("abcde")},
        {"Strings", "buildMany", {2}, IVariant(33)},
        {"Division", "pick", {7, 2, 0, 3}, IVariant(2)},
        {"Division", "pick", {7, 2, 1, 3}, IVariant(3)},
        {"Division", "wideLocal", {50, 0, 0, 0, 0, 0, 0, 7}, IVariant(7)},
        {"Division", "preIncrement", {12, 2}, IVariant(4)},
        {"Numbers", "half", {floatBits(3.0f)}, IVariant(-1.5f)},
        {"Numbers", "remainder", {0, 0x401E0000, 0, 0x40000000}, IVariant(lowWord(1.5))},
        {"Numbers", "shifts", {16}, IVariant(136)},
        {"Numbers", "shifts", {-16}, IVariant(-128 - 8 + 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "." + c.method);
        EXPECT_EQ(v.call(c.cls, c.method, c.args), c.expected);
    }
    // Checked once for the whole table and outside the trace scope, so a failure here does not say
    // which case logged the line.
    EXPECT_TRUE(linesWith(*log, "Script").empty());
    // The count depends on the cases above: adding, removing or repeating one that creates a
    // Counter changes the 7.
    EXPECT_EQ(v.call("Counter", "createdSoFar"), IVariant(7)); // objects(5), layout, fieldAccess
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}

// Each case either gives its value with an empty log, or gives null with exactly one report. The
// Vm is shared, so a case that fails must also leave it fit to run the ones after it.
TEST(Execution, EdgeCasesKeepTheMachinesOwnRules)
{
    Vm v;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::int32_t nanBits = floatBits(nan);
    std::int32_t doubleNan[2];
    const double dn = std::numeric_limits<double>::quiet_NaN();
    // Copies the bits of the NaN without an aliasing cast. The two words are then passed in memory
    // order, which is the low word first on a little-endian host, as the machine takes its
    // arguments.
    std::memcpy(doubleNan, &dn, 8);
    struct Case {
        const char* what;
        const char* cls;
        const char* method;
        std::vector<std::int32_t> args;
        IVariant expected; // null: the call fails as a script error
        const char* error;
    };
    // Some results differ from a standard JVM: a NaN comparison gives 0 instead of 1 or -1, and a
    // float out of int range gives INT32_MIN instead of the nearest int. The minimum int by -1
    // fails like a division by zero, as 2147483648 does not fit an int. For longs, 0, INT32_MIN,
    // -1, -1 is the minimum long followed by -1, low words first.
    const Case cases[] = {
        {"-7 / 2 truncates", "Division", "div", {-7, 2}, IVariant(-3), nullptr},
        {"-7 % 2 truncates", "Division", "rem", {-7, 2}, IVariant(-1), nullptr},
        {"(byte)300 stays 300", "Numbers", "toByte", {300}, IVariant(300), nullptr},
        {"(int)1e20f", "Numbers", "toInt", {floatBits(1e20f)}, IVariant(INT32_MIN), nullptr},
        {"(int)NaN", "Numbers", "toInt", {nanBits}, IVariant(INT32_MIN), nullptr},
        {"(int)-2.9f", "Numbers", "toInt", {floatBits(-2.9f)}, IVariant(-2), nullptr},
        {"float NaN compares 0", "Numbers", "compareFloats", {nanBits, floatBits(1)}, IVariant(0), nullptr},
        {"float order", "Numbers", "compareFloats", {floatBits(1), floatBits(2)}, IVariant(-1), nullptr},
        {"double NaN compares 0",
         "Numbers",
         "compareDoubles",
         {doubleNan[0], doubleNan[1], 0, 0},
         IVariant(0),
         nullptr},
        {"(long)NaN", "Numbers", "toLong", {doubleNan[0], doubleNan[1]}, IVariant(0), nullptr},
        {"iaload -1", "ArrayWork", "at", {-1}, IVariant(), "Array out of bounds"},
        {"iaload 4", "ArrayWork", "at", {4}, IVariant(), "Array out of bounds"},
        {"null receiver", "Square", "nullCall", {}, IVariant(), "Method not resolved : Shape.area ()I on null"},
        {"three ldc, three objects", "Strings", "threeLiterals", {}, IVariant(0), nullptr},
        {"int division by zero", "Division", "div", {1, 0}, IVariant(), "Access Violation"},
        {"int remainder by zero", "Division", "rem", {1, 0}, IVariant(), "Access Violation"},
        {"minimum int by -1", "Division", "div", {INT32_MIN, -1}, IVariant(), "Access Violation"},
        {"minimum int rem -1", "Division", "rem", {INT32_MIN, -1}, IVariant(), "Access Violation"},
        {"long division by zero", "Division", "ldiv", {1, 0, 0, 0}, IVariant(), "Access Violation"},
        {"minimum long by -1", "Division", "ldiv", {0, INT32_MIN, -1, -1}, IVariant(), "Access Violation"},
        {"fused division by zero", "Division", "pick", {7, 0, 1, 3}, IVariant(), "Access Violation"},
        {"wide fused division by zero",
         "Division",
         "wideLocal",
         {1, 0, 0, 0, 0, 0, 0, 0},
         IVariant(),
         "Access Violation"},
        {"deep recursion", "Recursion", "forever", {0}, IVariant(), "Stack overflow"},
    };
    // (long)NaN is the minimum long: its low word is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the counts below cover this call alone.
        TWTest::LogCapture log;
        EXPECT_EQ(v.call(c.cls, c.method, c.args), c.expected);
        // The searched text runs from the message straight into the call stack header, so the
        // message has to end its line. A count of one also rules out a second report while the
        // error passes up through the callers, which matters most for the deep recursion.
        if (c.error)
            EXPECT_EQ(linesWith(*log, std::string(c.error) + "\nCallStack:").size(), 1u);
        else
            EXPECT_TRUE(log->lines().empty());
        EXPECT_EQ(v.vm.frameDepth(), 0u);
    }
}

TEST(Execution, NativesAreCalledByTheNamedClassAndMethodName)
{
    Vm v;
    NativeInterface& natives = v.vm.natives();
    // A native finds its arguments as words from args[0] on, writes its result over them from
    // args[0] and returns the address just past it, here args + 1 for one int.
    natives.bind(atomOf("Natives"), atomOf("add"), [](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        args[0] = args[0] + args[1];
        return args + 1;
    });
    natives.bind(
        atomOf("Natives"), atomOf("plusBase"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry** objects) {
            // The receiver's field by name; a string made meanwhile may move the table.
            ni.interpreter().newString("spare");
            // For an instance method args[0] is the receiver's handle, an index into the object
            // table, and the declared arguments start at args[1]. The entry is looked up through
            // *objects only after newString; a reference taken before it could point into the old
            // table.
            const ObjectEntry& self = (*objects)[args[0]];
            args[0] = self.data->slots()[self.cls->GetFieldOffset(NameAtomTable::intern("base"), true)] + args[1];
            return args + 1;
        });
    TWTest::LogCapture log;
    EXPECT_EQ(v.call("Natives", "callAdd"), IVariant(6));
    EXPECT_EQ(v.call("Natives", "callInstance"), IVariant(107));
    // Not bound: logged, 0 as the result.
    EXPECT_EQ(v.call("Natives", "callMissing"), IVariant(5));
    // An unbound native does not end the caller: callMissing still runs on to its own result, and
    // the miss is logged once.
    EXPECT_EQ(linesWith(*log, "Class 'Natives' does not have a method named 'missing'").size(), 1u);

    // A static native that fails otherwise than by IException names the lost node.
    natives.bind(atomOf("Natives"), atomOf("add"),
                 [](NativeInterface& ni, std::int32_t*, ObjectEntry**) -> std::int32_t* {
                     // Set before the throw, because the report takes the name for its
                     // "getNode(Door)?" from here. The lambda spells out its return type since a
                     // body that only throws would be deduced as void, not as a pointer. Binding
                     // the same class and method names again replaces the earlier native.
                     ni.missingNodeName() = "Door";
                     throw std::runtime_error("lost");
                 });
    EXPECT_TRUE(v.call("Natives", "callAdd").isNull());
    // The stack lists the innermost frame first, and the native has an entry of its own above its
    // caller.
    EXPECT_EQ(linesWith(*log,
                        "Native method failed: Natives.add(II)I, getNode(Door)?\nCallStack:\n Natives.add (II)I 0\n "
                        "Natives.callAdd ()I")
                  .size(),
              1u);

    // A native that stops the interpreter ends the invocation it runs in.
    natives.bind(atomOf("Natives"), atomOf("add"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
        ni.interpreter().stop();
        return args + 1;
    });
    // Drops the reports of the earlier calls, so that the empty log below shows that stopping is
    // not reported as an error, although the result is null.
    log->clear();
    EXPECT_TRUE(v.call("Natives", "callAdd").isNull());
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}

TEST(Execution, ANativeThatResetsTheInterpreterEndsEveryRunItIsInside)
{
    Vm v;
    v.vm.natives().bind(atomOf("Natives"), atomOf("add"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
        // Unloads the classes while callAdd, a method of one of them, is still waiting for this
        // native to return. The run has to end without going on in that method: the result is
        // null, and neither classes nor frames are left.
        ni.interpreter().reset();
        return args + 1;
    });
    EXPECT_TRUE(v.call("Natives", "callAdd").isNull());
    EXPECT_EQ(v.vm.loader().classCount(), 0u);
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}

// Hand-assembled methods, each breaking one rule; every one ends as a script
// error with its message, the class still loading.
TEST(Execution, HostileMethodsEndAsOneScriptError)
{
    // The bytes are laid out so that one rule fails. In "depths differ where paths meet", the ifeq
    // at offset 1 jumps to offset 5 with an empty stack, while the iconst_1 at 4 reaches it with
    // one value. In "two-slot local at the last", lload_1 needs locals 1 and 2 where maxLocals is
    // 2. In "branch just past the end", offset 1 plus 3 is 4, the length of the code.
    struct Case {
        const char* what;
        std::string code; // of static "f" "()I", file order
        std::uint32_t maxStack;
        std::uint32_t maxLocals;
        const char* error;
    };
    // Pool of the class "Hostile" (below; each reference after its descriptor):
    // 1 this, 2 super, 3 "Ghost" (no such class), 5 field "x" I, 7 field "ghost"
    // (not declared), 8 int 7, 10 method "g" ()I of Ghost, 12 method "h" (I)I
    // (an instance method), 14 field "big" J (not declared), 15 "[I", 17 method
    // "none" ()V (abstract), 18 int 0x80000000, 19 "[[I".
    const std::vector<Case> cases{
        {"getfield on an int", bytesOf({0x11, 0x30, 0x39, 0xB4, 0, 5, 0xAC}), 1, 0, "Handle 12345 is no live object"},
        {"getfield on null", bytesOf({0x01, 0xB4, 0, 5, 0xAC}), 1, 0, "Null reference"},
        {"getfield on an array", bytesOf({0x04, 0xBC, 10, 0xB4, 0, 5, 0xAC}), 1, 0, "is no live object"},
        {"arraylength of an object", bytesOf({0xBB, 0, 1, 0xBE, 0xAC}), 1, 0, "is no live array"},
        {"field that did not resolve", bytesOf({0xBB, 0, 1, 0xB4, 0, 7, 0xAC}), 1, 0, "Field not resolved"},
        {"field beyond the object", bytesOf({0xBB, 0, 2, 0xB4, 0, 5, 0xAC}), 1, 0, "Field slot outside the object"},
        {"two-slot field that did not resolve", bytesOf({0xBB, 0, 1, 0xB4, 0, 14, 0x88, 0xAC}), 2, 0,
         "Field not resolved"},
        {"static of an object field", bytesOf({0xB2, 0, 5, 0xAC}), 1, 0, "Field slot outside the class"},
        {"local beyond maxLocals", bytesOf({0x15, 3, 0xAC}), 1, 3, "local variable index not below maxLocals"},
        {"two-slot local at the last", bytesOf({0x1F, 0x88, 0xAC}), 2, 2, "local variable index not below maxLocals"},
        {"push beyond maxStack", bytesOf({0x04, 0x04, 0x60, 0xAC}), 1, 0, "operand stack above maxStack"},
        {"pop below the frame", bytesOf({0x57, 0x04, 0xAC}), 1, 0, "operand stack underflow"},
        {"branch outside the code", bytesOf({0xA7, 0x10, 0x00}), 0, 0, "branch target outside the code"},
        {"depths differ where paths meet", bytesOf({0x04, 0x99, 0, 4, 0x04, 0x04, 0xAC}), 2, 0,
         "operand stack depth differs"},
        {"running off the end", bytesOf({0x04}), 1, 0, "code runs off its end"},
        {"branch just past the end", bytesOf({0x04, 0x99, 0, 3}), 1, 0, "branch target outside the code"},
        {"pool index outside", bytesOf({0x13, 0, 99, 0xAC}), 1, 0, "constant index outside the pool"},
        {"field instruction on a method", bytesOf({0xB2, 0, 10, 0xAC}), 1, 0, "constant of the wrong kind"},
        {"new of a class that did not load", bytesOf({0xBB, 0, 3, 0x57, 0x04, 0xAC}), 1, 0,
         "Class not resolved: Ghost"},
        {"instanceof of a class that did not load", bytesOf({0x01, 0xC1, 0, 3, 0xAC}), 1, 0,
         "Class not resolved: Ghost"},
        {"method of a class that did not load", bytesOf({0xB8, 0, 10, 0xAC}), 1, 0, "Method not resolved: Ghost.g ()I"},
        {"static call of an instance method", bytesOf({0x04, 0xB8, 0, 12, 0xAC}), 1, 0,
         "Method called with arguments it does not take"},
        {"virtual call of a method without code", bytesOf({0xBB, 0, 1, 0xB6, 0, 17, 0x04, 0xAC}), 1, 0,
         "Method without code"},
        {"index 0x80000000 of a long array", bytesOf({0x04, 0xBC, 11, 0x12, 18, 0x2F, 0x88, 0xAC}), 2, 0,
         "Array out of bounds"},
        {"element of a byte array", bytesOf({0x04, 0xBC, 8, 0x03, 0x33, 0xAC}), 2, 0, "Array out of bounds"},
        {"int element of a char array", bytesOf({0x04, 0xBC, 5, 0x03, 0x2E, 0xAC}), 2, 0, "Array out of bounds"},
        {"negative newarray", bytesOf({0x02, 0xBC, 10, 0xAC}), 1, 0, "Negative array size"},
        {"negative anewarray", bytesOf({0x02, 0xBD, 0, 2, 0xAC}), 1, 0, "Negative array size"},
        {"negative multianewarray", bytesOf({0x04, 0x02, 0xC5, 0, 19, 2, 0xAC}), 2, 0, "Negative array size"},
        {"fused division by zero", bytesOf({0x04, 0x03, 0x3B, 0x1A, 0x6C, 0xAC}), 2, 1, "Access Violation"},
        {"iinc fused without its load", bytesOf({0xFE, 0, 1, 0x00, 0x04, 0xAC}), 1, 1, "fused iinc without its load"},
        {"maxLocals below the arguments", bytesOf({0x04, 0xAC}), 1, 0, nullptr},
    };
    ClassStore store;
    // The superclass has to be in the store before Hostile can load.
    store.putClass("ovo.lang.Object", objectClassFile());
    // Builds the class around one version of f; the rest stays the same for all cases.
    auto hostile = [](const std::string& code, std::uint32_t maxStack, std::uint32_t maxLocals) {
        ClassFileWriter w;
        w.named("Hostile"); // 1, 2
        w.classRef("Ghost"); // 3
        // The code strings above hold these pool indexes as plain bytes, so the calls must keep
        // their order. Each reference puts its descriptor in first: here the descriptor takes 4
        // and the field 5. The checks catch a shift that would otherwise make the cases test
        // something else.
        EXPECT_EQ(w.fieldRef("x", 0, "I"), 5u);
        EXPECT_EQ(w.fieldRef("ghost", 0, "I"), 7u);
        EXPECT_EQ(w.integer(7), 8u);
        // Class entry 3 makes this the g of Ghost, which cannot resolve; it is not the g with two
        // arguments that Hostile declares below.
        EXPECT_EQ(w.methodRef("g", 3, "()I"), 10u);
        EXPECT_EQ(w.methodRef("h", 0, "(I)I"), 12u);
        EXPECT_EQ(w.fieldRef("big", 0, "J"), 14u);
        EXPECT_EQ(w.classRef("[I"), 15u);
        EXPECT_EQ(w.methodRef("none", 0, "()V"), 17u);
        // As an index into an array of two-word elements this would double to 0 in 32 bits and
        // pass for the first element. The long array case needs it to show that the bounds check
        // sees the index itself.
        EXPECT_EQ(w.integer(INT32_MIN), 18u);
        EXPECT_EQ(w.classRef("[[I"), 19u);
        // Only x is declared; "ghost" and "big" stay without a field, which is what their cases
        // rely on.
        w.field(0, "x", "I", JType::Int);
        w.method(0x1, "<init>", "(V)V", 0, 1, bytesOf({0xB1}));
        // Returns its int from local 1, as local 0 holds the receiver. The invokestatic case
        // supplies one word where the method takes two.
        w.method(0x1, "h", "(I)I", 1, 2, bytesOf({0x1B, 0xAC}));
        w.method(0x1 | 0x400, "none", "()V", 0, 1, "");
        w.method(0x8, "f", "()I", maxStack, maxLocals, code);
        w.method(0x8, "g", "(II)I", 1, 1, bytesOf({0x04, 0xAC})); // maxLocals below its two arguments
        return w.bytes();
    };
    int revision = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.putClass("Hostile", hostile(c.code, c.maxStack, c.maxLocals), revision++);
        // A new runtime and interpreter for each case, so no class or error carries over. The
        // runtime is declared first and so outlives the interpreter that is given its address.
        ScriptRuntime runtime;
        Interpreter vm;
        vm.start(&runtime);
        vm.loader().loadCoreClasses();
        // Starts after the core classes are loaded but before Hostile is, so a message counts
        // whether it comes at loading or when the method runs.
        TWTest::LogCapture log;
        JClass* cls = vm.loader().LoadClassFile(atomOf("Hostile"), {});
        // The broken method must not keep its class from loading. A failure here leaves the whole
        // test, not just this case.
        ASSERT_TRUE(cls);
        vm.loader().initClass(cls, {});
        IVariant result;
        // A case without an error text runs g instead of f, with the two ints 1 and 2; its
        // maxLocals of 1 cannot hold them.
        const std::string method = c.error ? "f" : "g";
        vm.executeMethod(result, cls, 0, atomOf(method),
                         c.error ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{1, 2}, true);
        EXPECT_TRUE(result.isNull());
        const std::string error = c.error ? c.error : "maxLocals below the argument slots";
        EXPECT_EQ(linesWith(*log, error).size(), 1u) << (log->lines().empty() ? "" : log->lines().back());
        EXPECT_EQ(vm.frameDepth(), 0u);
    }
}

TEST(Execution, OpcodesTheMachineDoesNotExecuteFailWhenReachedAndTheClassStillLoads)
{
    // The first ten are standard instructions: jsr, ret, invokeinterface, invokedynamic, athrow,
    // checkcast, monitorenter, monitorexit, goto_w and jsr_w. The two loops add values above the
    // standard set and leave out 0xE5 and 0xE6 between them, and 0xFE after them.
    std::vector<int> opcodes{0xA8, 0xA9, 0xB9, 0xBA, 0xBF, 0xC0, 0xC2, 0xC3, 0xC8, 0xC9};
    for (int op = 0xCB; op <= 0xE4; ++op)
        opcodes.push_back(op);
    for (int op = 0xE7; op <= 0xFD; ++op)
        opcodes.push_back(op);
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    int revision = 1;
    // Puts the code between a store to a static and a return of 0. If the instruction were
    // skipped, the result would be 0 and not null, so the null shows that the run ended there.
    auto check = [&](const std::string& code, const std::string& message) {
        ClassFileWriter w;
        w.named("Odd");
        // The instruction comes after a call that counts, so it is reached, not merely present.
        const std::uint32_t count = w.fieldRef("count", 0, "I");
        w.field(MemberFlag::Static, "count", "I", JType::Int);
        w.method(0x8, "f", "()I", 2, 1,
                 bytesOf({0x04, 0xB3, 0, static_cast<int>(count)}) + code + bytesOf({0x03, 0xAC}));
        store.putClass("Odd", w.bytes(), revision++);
        ScriptRuntime runtime;
        Interpreter vm;
        vm.start(&runtime);
        TWTest::LogCapture log;
        JClass* cls = vm.loader().LoadClassFile(atomOf("Odd"), {});
        // Inside the lambda this returns from check only, so the remaining opcodes are still
        // tried.
        ASSERT_TRUE(cls);
        vm.loader().initClass(cls, {});
        IVariant result;
        vm.executeMethod(result, cls, 0, atomOf("f"), {}, true);
        EXPECT_TRUE(result.isNull());
        // iconst_1 takes offset 0 and putstatic offsets 1 to 3, so the instruction under test
        // stands at 4, the offset the report must give.
        EXPECT_EQ(linesWith(*log, message + "\nCallStack:\n Odd.f ()I 4").size(), 1u);
        // The store before the failing instruction took effect, so the method was not refused as a
        // whole. Slot 0 is count, the only field declared.
        EXPECT_EQ(cls->slots()[0], 1);
    };
    for (int op : opcodes) {
        SCOPED_TRACE(op);
        // The opcode is given without operands, even where the standard defines some, as it must
        // fail at the opcode itself.
        check(bytesOf({op}), formatString(64, "Unsupported instruction 0x%02X", op));
    }
    // For a wide form the report names the widened opcode, while the offset is still that of the
    // prefix.
    check(bytesOf({0xC4, 0xA9, 0, 1}), "Unsupported instruction wide 0xA9");
}

TEST(Execution, InvokespecialOfAMethodWithoutCodeRunsNothing)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    ClassFileWriter w;
    w.named("Special");
    // The references are made before f because its code contains their indexes, each as one low
    // byte after a 0, so they must stay below 256.
    const std::uint32_t none = w.methodRef("none", 0, "(I)V");
    const std::uint32_t nat = w.methodRef("nat", 0, "()I");
    w.method(0x1, "<init>", "(V)V", 0, 1, bytesOf({0xB1}));
    w.method(0x1 | 0x400, "none", "(I)V", 0, 2, "");
    w.method(0x1 | MemberFlag::Native, "nat", "()I", 0, 1, "");
    // new Special; dup; iconst_5; invokespecial none(I)V; invokespecial nat()I; ireturn
    w.method(0x8, "f", "()I", 3, 0,
             bytesOf({0xBB, 0, 1, 0x59, 0x08, 0xB7, 0, static_cast<int>(none), 0xB7, 0, static_cast<int>(nat), 0xAC}));
    store.putClass("Special", w.bytes());
    ScriptRuntime runtime;
    Interpreter vm;
    vm.start(&runtime);
    int calls = 0;
    // The native is bound although it must not run. This way a call count of 0 comes from
    // invokespecial itself and not from a missing binding, which would also have been logged.
    vm.natives().bind(atomOf("Special"), atomOf("nat"), [&](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        ++calls;
        return args;
    });
    TWTest::LogCapture log;
    JClass* cls = vm.loader().LoadClassFile(atomOf("Special"), {});
    ASSERT_TRUE(cls);
    vm.loader().initClass(cls, {});
    IVariant result;
    vm.executeMethod(result, cls, 0, atomOf("f"), {}, true);
    // Both dropped their arguments; the promised int reads 0; no native ran.
    EXPECT_EQ(result, IVariant(0));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log->lines().empty());
}

TEST(Execution, NativesThatCallBackWithoutEndEndAsOneStackOverflow)
{
    Vm v;
    v.vm.natives().bind(atomOf("Natives"), atomOf("add"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
        Interpreter& vm = ni.interpreter();
        IVariant inner;
        // Runs callAdd again from within the native that callAdd calls, so script and native
        // frames nest until the stack limit ends the innermost run.
        vm.executeMethod(inner, vm.loader().find(NameAtomTable::intern("Natives")), 0, NameAtomTable::intern("callAdd"),
                         {}, true);
        // The run that overflows comes back as null and becomes -1 here. The levels above then
        // finish normally with ints, so the error is reported once and the outermost call still
        // has a result.
        args[0] = inner.isNull() ? -1 : inner.toInt();
        return args + 1;
    });
    TWTest::LogCapture log;
    const IVariant result = v.call("Natives", "callAdd");
    EXPECT_FALSE(result.isNull());
    EXPECT_EQ(linesWith(*log, "Stack overflow\nCallStack:").size(), 1u);
    // The nested runs have all given back their frames, the one that overflowed included.
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}
