// The native interface: builders that fill the binding map when an interpreter
// is made, what a native that nobody bound yields, the calling convention seen
// from javac-made callers, nodes as script values, the joint cast and e-mail.
#include "OvoFixtures.h"
#include "foundation/IException.h"
#include "ovo/NativeBindingTable.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

using namespace TW;
using namespace OvoTest;

namespace {

// Counts entries, not occurrences: the comparison adds 0 or 1, so an entry with the text in it
// twice counts once.
std::size_t linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : log.lines())
        n += line.find(text) != std::string::npos;
    return n;
}

// Makes a native with a one-slot result. The result overwrites the first argument slot, and the
// returned pointer is the new top of the stack, one past it.
NativeInterface::NativeFunction returning(std::int32_t value)
{
    return [value](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        args[0] = value;
        return args + 1;
    };
}

} // namespace

TEST(NativeInterface, BuildersRunInTheirOrderWhenTheInterpreterIsMadeAndBindOnlyTheirClasses)
{
    std::size_t classes = 0;
    // Groups are numbered from 1, so the loop includes kNativeGroupCount itself. The total below
    // changes whenever a class is added to a group.
    for (int g = 1; g <= kNativeGroupCount; ++g)
        classes += nativeGroupClasses(static_cast<NativeGroup>(g)).size();
    EXPECT_EQ(classes, 73u);
    NativeGroup group{};
    ASSERT_TRUE(nativeGroupOf("com.tarnwick.Joint", group));
    EXPECT_EQ(group, NativeGroup::SceneNodes);
    EXPECT_FALSE(nativeGroupOf("com.tarnwick.Nothing", group));

    std::vector<int> order;
    std::vector<bool> refused;
    // The inner function copies n, since it runs long after this call has ended, and refers to the
    // two lists of the test. Only builder 15 tries to bind a class.
    auto builder = [&](int n) {
        return [&order, &refused, n](NativeBindingTable& table) {
            order.push_back(n);
            if (n == 15)
                refused.push_back(table.bind("ovo.lang.Math", "abs", returning(1)));
        };
    };
    // The builders are installed in the order 15, 1, 10, 4, so the sorted order seen later can
    // only come from the group numbers.
    ScopedInstall<NativeBindingBuilder> graphics(nativeBindingBuilderSlot(NativeGroup::Graphics), builder(15));
    ScopedInstall<NativeBindingBuilder> lang(nativeBindingBuilderSlot(NativeGroup::Lang), [&](NativeBindingTable& t) {
        order.push_back(1);
        t.bind("ovo.lang.Math", "abs", returning(2));
        t.bind("ovo.lang.String", "length", returning(3));
    });
    ScopedInstall<NativeBindingBuilder> nodes(nativeBindingBuilderSlot(NativeGroup::Nodes), builder(10));
    // This builder throws, yet 10 and 15 still run and the interpreter is still made. The message
    // ends up in the log.
    ScopedInstall<NativeBindingBuilder> failing(nativeBindingBuilderSlot(NativeGroup::Email), [&](NativeBindingTable&) {
        order.push_back(4);
        throw IException(0x42, "no mail today");
    });
    // Builders run inside the interpreter's constructor, so both they and the log capture have to
    // be in place before the next line.
    TWTest::LogCapture log;
    Interpreter vm;
    EXPECT_EQ(order, (std::vector<int>{1, 4, 10, 15}));
    // The Math class belongs to the first builder: the last one could not rebind it.
    EXPECT_EQ(refused, std::vector<bool>{false});
    EXPECT_EQ(linesWith(*log, "Class 'ovo.lang.Math' is not bound by builder 15"), 1u);
    EXPECT_EQ(linesWith(*log, "no mail today"), 1u);
    // Math and String, both bound by the first builder. A refused bind adds no class.
    EXPECT_EQ(vm.natives().boundClassCount(), 2u);
    const NativeInterface::NativeFunction* abs = vm.natives().find(atomOf("ovo.lang.Math"), atomOf("abs"));
    ASSERT_TRUE(abs);
    // Calls the function directly on a small stack of its own. The 2 it leaves is the first
    // builder's, where the refused binding would have left 1.
    std::int32_t slot[2] = {};
    (*abs)(vm.natives(), slot, vm.objectTable());
    EXPECT_EQ(slot[0], 2);
}

// What a native that nobody bound yields, by its descriptor, on slots that held
// other values.
TEST(NativeInterface, AnUnboundNativeYieldsZerosOfItsResultsWidth)
{
    ClassStore store;
    Interpreter vm;
    struct Case {
        const char* descriptor;
        int slots;
    };
    // Only the part after the closing bracket decides: nothing for V, two slots for J and D, one
    // for the rest, arrays and references included.
    for (const Case& c : {Case{"()V", 0},
                          {"(IJ)V", 0},
                          {"()J", 2},
                          {"(D)D", 2},
                          {"()I", 1},
                          {"()F", 1},
                          {"()Z", 1},
                          {"()Lovo.lang.String;", 1},
                          {"([I)[I", 1}}) {
        SCOPED_TRACE(c.descriptor);
        JMethod method;
        method.m_name = atomOf("unbound");
        method.m_signature = atomOf(c.descriptor);
        // The slots start with a value other than zero, so that both a result left unwritten and a
        // write past the result would show.
        std::int32_t slots[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
        TWTest::LogCapture log;
        std::int32_t* top = vm.natives().CallNative(slots, atomOf("Nowhere"), method, vm.objectTable());
        EXPECT_EQ(top - slots, c.slots);
        // For "()J" the first two slots must be 0 and the last two must still hold the filler.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(slots[i], i < c.slots ? 0 : 0x5A5A) << i;
        EXPECT_EQ(linesWith(*log, "Class 'Nowhere' not found"), 1u);
        EXPECT_EQ(log->levels().at(0), LogLevel::Error);
    }
}

TEST(NativeInterface, JavacCallersSeeTheConventionOfBoundAndUnboundNatives)
{
    Vm v;
    NativeInterface& natives = v.vm.natives();
    // Returns where its arguments lie as an offset from the base of the stack, which fits an int
    // slot and lets script code notice if the operand stack has moved.
    natives.bind(atomOf("NativeCalls"), atomOf("depth"), [](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
        args[0] = static_cast<std::int32_t>(args - ni.interpreter().stack());
        return args + 1;
    });
    TWTest::LogCapture log;
    // 10000 calls of a void native that nobody bound leave the operand stack as it was.
    EXPECT_EQ(v.call("NativeCalls", "loop", {10000}), IVariant(0));
    // Binding depth has made the class known, so the message is about the missing method and not
    // the missing class. It is logged at every call, not just the first.
    EXPECT_EQ(linesWith(*log, "Class 'NativeCalls' does not have a method named 'tick'"), 10000u);
    EXPECT_EQ(v.call("NativeCalls", "bigPlus"), IVariant(5));
    // A double does not fit the one int of a result, so only its low word is compared.
    EXPECT_EQ(v.call("NativeCalls", "realPlus"), IVariant(lowWord(1.5)));
    EXPECT_EQ(v.call("NativeCalls", "smallPlus"), IVariant(3));

    // Overloads share the one function of their name.
    int picks = 0;
    // The function adds 10 to its first argument, so the two overloads called with 1 and 2 give 11
    // and 12, which the caller joins into 1112.
    natives.bind(atomOf("NativeCalls"), atomOf("pick"), [&picks](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        ++picks;
        args[0] += 10;
        return args + 1;
    });
    EXPECT_EQ(v.call("NativeCalls", "overloads"), IVariant(11 * 100 + 12));
    EXPECT_EQ(picks, 2);

    // Past its declared arguments a native finds zeros, whatever a call left there.
    std::vector<std::int32_t> seen;
    natives.bind(atomOf("NativeCalls"), atomOf("small"), [&seen](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        // The slots are copied before the result is written, because the result goes into the
        // first of them.
        seen.assign(args, args + Interpreter::NativeSpareSlots);
        args[0] = 4;
        return args + 1;
    });
    EXPECT_EQ(v.call("NativeCalls", "spare"), IVariant(4));
    EXPECT_EQ(seen, std::vector<std::int32_t>(Interpreter::NativeSpareSlots, 0));

    // A virtual native is looked up under the class the call names, not the receiver's.
    natives.bind(atomOf("NativeBase"), atomOf("who"), returning(42));
    // Emptied so that the count below covers only the two calls that follow.
    log->clear();
    EXPECT_EQ(v.call("NativeCalls", "whoAsBase"), IVariant(42));
    // NativeChild has no binding of its own, and the one made for NativeBase is not used in its
    // place: the call yields 0 and logs an error.
    EXPECT_EQ(v.call("NativeCalls", "whoAsChild"), IVariant(0));
    EXPECT_EQ(linesWith(*log, "Class 'NativeChild' not found"), 1u);
    EXPECT_EQ(v.vm.frameDepth(), 0u);
}

TEST(NativeInterface, NodesTravelAsHandlesAndForgedOrDeadOnesAreNoNode)
{
    auto door = std::make_unique<MGroup>("Door");
    // A script value has the same 32 bits as the node's handle, only signed, hence the cast in the
    // comparison.
    const std::int32_t value = NativeInterface::valueOf(door.get());
    EXPECT_EQ(static_cast<std::uint32_t>(value), door->handle());
    EXPECT_EQ(NativeInterface::nodeOf(value), door.get());
    EXPECT_EQ(NativeInterface::valueOf(nullptr), 0);
    // These include 0, the neighbour of a live handle and values with the top bit set. A number a
    // script made up has to resolve to null and never to some other node.
    for (const std::int32_t forged : {0, 1, 12345, 0xFFFF, value + 1, -1, INT32_MIN}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(NativeInterface::nodeOf(forged), nullptr);
    }
    door.reset();
    // The value is looked up again at each use, so after the node's death it gives null and not a
    // dangling pointer.
    EXPECT_EQ(NativeInterface::nodeOf(value), nullptr);
}

namespace {

// A node that answers the joint interface, or whose answer fails.
class QueryNode : public MGroup {
public:
    enum class Answer { Joint, ThrowIException, ThrowOther };
    QueryNode(const char* name, Answer answer) : MGroup(name), m_answer(answer) { }
    // Success is 0 with the pointer stored in out. Kinds other than Joint are left to MGroup.
    int QueryInterface(std::int32_t kind, void** out) override
    {
        switch (m_answer) {
        case Answer::Joint:
            if (kind == QueryKind::Joint) {
                *out = this;
                return 0;
            }
            return MGroup::QueryInterface(kind, out);
        case Answer::ThrowIException:
            throw IException(0x1400, "node table broken");
        // Leaves the switch for the throw behind it, whose exception is not an IException and so
        // takes the other path in castNode.
        case Answer::ThrowOther:
            break;
        }
        throw std::runtime_error("wild");
    }

private:
    Answer m_answer;
};

} // namespace

TEST(NativeInterface, CastNodePassesJointsAndNoNodeAndReportsTheRest)
{
    ClassStore store;
    // Declared before the interpreter, which is given its address, so that it is destroyed after
    // it.
    ScriptRuntime runtime;
    runtime.developer = true;
    Interpreter vm;
    vm.start(&runtime);
    NativeInterface& natives = vm.natives();
    MGroup door("Door");
    QueryNode joint("Arm", QueryNode::Answer::Joint);
    QueryNode broken("Broken", QueryNode::Answer::ThrowIException);
    QueryNode wild("Wild", QueryNode::Answer::ThrowOther);

    const std::uint64_t errors = Interpreter::errorCount();
    EXPECT_EQ(natives.castNode(NativeInterface::valueOf(&joint)), &joint);
    EXPECT_EQ(natives.castNode(0), nullptr);
    // Nothing lives under 777, and that counts the same as 0: null without a script error. Only a
    // live node that fails the cast is reported.
    EXPECT_EQ(natives.castNode(777), nullptr);
    EXPECT_EQ(Interpreter::errorCount(), errors);
    EXPECT_TRUE(runtime.shown.empty());

    EXPECT_EQ(natives.castNode(NativeInterface::valueOf(&door)), nullptr);
    EXPECT_EQ(natives.castNode(NativeInterface::valueOf(&broken)), nullptr);
    EXPECT_EQ(natives.castNode(NativeInterface::valueOf(&wild)), nullptr);
    // No exception gets out of castNode: each of the three calls returned null and counted one
    // error.
    EXPECT_EQ(Interpreter::errorCount(), errors + 3);
    ASSERT_EQ(runtime.shown.size(), 3u);
    EXPECT_EQ(runtime.shown[0].rfind("Script Error: Failed trying to cast node 'Door' from MGroup to required type", 0),
              0u);
    // An IException adds its own text after the colon. In the third message the call stack follows
    // at once, so the text "wild" is not shown.
    EXPECT_EQ(runtime.shown[1].rfind("Script Error: Failed casting ptr to required type, is this even a node object? "
                                     ": node table broken",
                                     0),
              0u);
    EXPECT_EQ(runtime.shown[2].rfind("Script Error: Failed casting ptr to required type, is this even a node "
                                     "object?\nCallStack:",
                                     0),
              0u);
}

TEST(NativeInterface, EmailIsSentOnABackgroundWorkThroughTheInstalledSender)
{
    ClassStore store;
    auto interpreter = std::make_unique<Interpreter>();
    NativeInterface& natives = interpreter->natives();
    EXPECT_FALSE(natives.sendEmail("a@b", "", "Hi", "Body")); // no sender installed

    // Declared before the sender, which refers to it, so the sender is uninstalled first. A
    // promise takes one value, so a second mail in this test would throw.
    std::promise<std::vector<std::string>> sent;
    ScopedInstall<NativeInterface::EmailSender> sender(
        &NativeInterface::setEmailSender,
        NativeInterface::EmailSender(
            [&](const TWString& to, const TWString& to2, const TWString& subject, const TWString& body) {
                sent.set_value({to, to2, subject, body});
                return true;
            }));
    natives.sendEmailAsync("tutor@school", "Tutor", "Lesson 3", "Done.");
    auto result = sent.get_future();
    // The wait has an end, so a mail that is never sent fails the test and does not hang it. A
    // value set before get_future is kept by the promise.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<std::string>{"tutor@school", "Tutor", "Lesson 3", "Done."}));
    // Destroyed here while sender and promise still exist. Left to the end of the scope it would
    // go after both, as it was declared first.
    interpreter.reset();
}
