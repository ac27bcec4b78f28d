// The native frame seen from javac-made callers: two-slot results, void natives
// with arguments, an instance native's receiver, overloads, a native under ten
// thousand slots of script frames, and every kind of exception out of a native
// ending the call as the native failure.
#include "NativeTestSupport.h"

#include "foundation/IException.h"
#include "natives/NativeArgs.h"
#include "ovo/JObject.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"
#include "support/TestLog.h"

#include <stdexcept>

using namespace TW;
using namespace NativesTest;

// Runs methods of the script class FrameCalls that call natives, and checks how arguments, results
// and exceptions cross the frame between them. The natives bound here as lambdas follow one
// contract: arguments start at args, the result is written over them from args[0], and the
// returned pointer stands just past the result. After a call, whether it succeeded or failed, the
// frame depth must be back at zero. The last test uses no script and drives NativeArgs directly on
// slots filled by hand.
TEST(NativeFrame, ResultsTakeTheirSlotsAndVoidNativesLeaveNone)
{
    Natives n;
    auto real = [](const IVariant& v) { return v.toDouble(); };
    // executeMethod gives the low word of a double; the natives' doubles come back whole through a variant.
    EXPECT_EQ(n.run("FrameCalls", "voids", {100}).toInt(), 4950);
    EXPECT_EQ(n.run("FrameCalls", "twoSlots", {n.str("2.25")}), IVariant(OvoTest::lowWord(5.5)));
    EXPECT_EQ(real(n.run("FrameCalls", "oneFloat", {n.str("1.25")})), 1.75);
    std::int32_t lo, hi;
    // This value is far below the smallest float, so passing through a float anywhere on the way
    // would turn it into 0.
    Natives::split(6.0e-300, lo, hi);
    EXPECT_EQ(n.run("FrameCalls", "doubleThrough", {lo, hi}), IVariant(OvoTest::lowWord(6.0e-300)));
    EXPECT_EQ(n.run("FrameCalls", "values").toString(), "a:1:b:2");
    EXPECT_EQ(n.vm->frameDepth(), 0u);
}

TEST(NativeFrame, ReceiversOverloadsAndDeepStacks)
{
    Natives n;
    NativeInterface& natives = n.vm->natives();
    const NameAtom cls = NameAtomTable::intern("FrameCalls");
    // For an instance native, slot 0 holds the receiver's handle and slot 1 the first argument.
    // The result goes into slot 0, so the receiver has to be read before it is overwritten.
    natives.bind(cls, NameAtomTable::intern("who"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
        // The receiver's field plus the argument.
        args[0] = getObjectField(ni.interpreter(), args[0], NameAtomTable::intern("base")) + args[1];
        return args + 1;
    });
    int picks = 0;
    // The binding names a class and a method but no signature, so both overloads arrive at this
    // one function, and picks must end at 2.
    natives.bind(cls, NameAtomTable::intern("pick"), [&picks](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        ++picks;
        args[0] += 10 + args[1];
        return args + 1;
    });
    EXPECT_EQ(n.run("FrameCalls", "receiver").toInt(), 42);
    // Both answers are packed into one int, 1115, with 11 in the hundreds and 15 below, so either
    // one going wrong shows in the total.
    EXPECT_EQ(n.run("FrameCalls", "overloads").toInt(), 11 * 100 + 15);
    EXPECT_EQ(picks, 2);
    // About 3,300 frames of three locals and more: the stack grows and the native's slots stay right.
    EXPECT_EQ(n.run("FrameCalls", "deepCall", {3300}).toInt(), 77);
    // 3300 frames of three locals make 9900 slots; whatever else a frame holds brings the total
    // past 10000.
    EXPECT_GE(n.vm->stackCapacity(), 10000u);
}

TEST(NativeFrame, EveryExceptionOutOfANativeIsTheNativeFailure)
{
    Natives n;
    NativeInterface& natives = n.vm->natives();
    const NameAtom cls = NameAtomTable::intern("FrameCalls");
    auto thrower = [](NativeInterface&, std::int32_t* args, ObjectEntry**) -> std::int32_t* {
        // One function serves both methods, whose case number sits in different slots: failsHere
        // has a receiver in front of it. A first slot above 100 is taken for a handle, so the case
        // numbers must stay small.
        const std::int32_t how = args[args[0] > 100 ? 1 : 0];
        if (how == 1)
            throw IException(0x77, "the service said no");
        if (how == 2)
            throw std::runtime_error("plain");
        if (how == 3)
            throw 5;
        if (how == 4)
            NativeArgs::fail();
        args[0] = 1;
        return args + 1;
    };
    natives.bind(cls, NameAtomTable::intern("fails"), thrower);
    natives.bind(cls, NameAtomTable::intern("failsHere"), thrower);
    // This name must reappear in the log line, in the getNode(...) part of the expected text
    // below.
    natives.missingNodeName() = "Scene/Nowhere";
    struct Case {
        const char* method;
        std::int32_t how;
        // The exception's own text, expected after the failure line; null where none is looked
        // for, as with the std::runtime_error.
        const char* own;
    };
    for (const Case& c : {Case{"failing", 1, "the service said no"}, Case{"failing", 2, nullptr},
                          Case{"failing", 3, nullptr}, Case{"failing", 4, nullptr},
                          Case{"failingHere", 1, "the service said no"}, Case{"failingHere", 2, nullptr}}) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.how));
        TWTest::LogCapture log;
        // The counter is static and shared by all interpreters, so only its increase is compared.
        const std::uint64_t before = Interpreter::errorCount();
        const IVariant result = n.run("FrameCalls", c.method, {c.how});
        EXPECT_EQ(Interpreter::errorCount(), before + 1);
        EXPECT_EQ(result.toInt(), 0);
        const std::string failed = std::string("Native method failed: FrameCalls.") +
                                   (std::string(c.method) == "failing" ? "fails(I)I" : "failsHere(I)I") +
                                   ", getNode(Scene/Nowhere)?";
        EXPECT_EQ(log->countOf(failed), 1u);
        if (c.own) {
            EXPECT_EQ(log->countOf(failed + " " + c.own), 1u);
        }
        EXPECT_EQ(n.vm->frameDepth(), 0u);
    }
    // The program goes on.
    EXPECT_EQ(n.run("FrameCalls", "failing", {0}).toInt(), 2);
}

TEST(NativeFrame, ArgumentsAreCheckedForTheirKind)
{
    Natives n;
    auto group = std::make_unique<MGroup>("Door");
    std::int32_t slots[8] = {};
    slots[0] = NativeInterface::valueOf(group.get());
    NativeArgs a(n.vm->natives(), slots);
    EXPECT_EQ(a.node(0), group.get());
    // The handle is valid, but the node is a group and not a joint, so asking for that kind must
    // fail.
    EXPECT_THROW(a.nodeAs(0, QueryKind::Joint), NativeFailure);
    // Null, an arbitrary number, the neighbour of a real handle and -1: a slot must be checked
    // against known nodes before it is used as one.
    for (const std::int32_t forged : {0, 12345, slots[0] + 1, -1}) {
        SCOPED_TRACE(forged);
        slots[1] = forged;
        EXPECT_THROW(a.node(1), NativeFailure);
    }

    // int[] and String[] with their element kind checked; null and other objects fail.
    const std::int32_t ints = n.vm->newArray(3, JType::Int);
    const std::int32_t strings = n.vm->newObjectArray(2, NameAtomTable::intern("ovo.lang.String"));
    const std::int32_t s = n.str("x");
    // Writes the string's handle straight into element 0. Element 1 stays 0, a null string, and is
    // read below as "".
    std::memcpy(static_cast<JArray*>(n.vm->entryOf(strings)->data)->bytes(), &s, 4);
    slots[2] = ints, slots[3] = strings, slots[4] = s, slots[5] = 0;
    EXPECT_EQ(a.intArray(2), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(a.stringArray(3), (std::vector<TWString>{"x", ""}));
    EXPECT_THROW(a.intArray(3), NativeFailure);
    EXPECT_THROW(a.stringArray(2), NativeFailure);
    EXPECT_THROW(a.intArray(4), NativeFailure);
    EXPECT_THROW(a.stringArray(5), NativeFailure);
    EXPECT_EQ(a.needString(4), "x");
    // The same null slot fails in needString but reads as an empty string through s.
    EXPECT_THROW(a.needString(5), NativeFailure);
    EXPECT_EQ(a.s(5), "");

    // Value objects: made without argument, fields set by name.
    const std::int32_t entry = a.newValueObject(NameAtomTable::intern("com.tarnwick.DictionaryValueType"));
    EXPECT_TRUE(setObjectStringField(*n.vm, entry, NameAtomTable::intern("key"), "k"));
    EXPECT_EQ(getObjectStringField(*n.vm, entry, NameAtomTable::intern("key")), "k");
    // A class that cannot be found is a native failure, not a null handle.
    EXPECT_THROW(a.newValueObject(NameAtomTable::intern("com.tarnwick.Nothing")), NativeFailure);
}
