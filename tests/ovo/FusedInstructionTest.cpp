// The fused instructions the loader makes: each sequence computes what its parts
// compute, when it stands right after a wide instruction, when its first
// instruction is a branch target, and unfused when a branch lands inside it; a
// fault inside one is reported at the offset of the part that failed.
#include "OvoFixtures.h"
#include "ovo/Opcodes.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

using namespace TW;
using namespace OvoTest;

namespace {

// How the sequence is placed after the setup code.
enum class Placement {
    Plain,
    AfterWide, // wide iload 0; pop
    AtBranchTarget, // goto +3, onto the sequence
    TargetInside, // a branch (never taken) onto the sequence's second instruction
};

std::string placed(Placement how, const std::string& setup, const std::string& sequence)
{
    switch (how) {
    case Placement::Plain:
        return setup + sequence;
    case Placement::AfterWide:
        return setup + bytesOf({0xC4, 0x15, 0x00, 0x00, 0x57}) + sequence;
    case Placement::AtBranchTarget:
        return setup + bytesOf({0xA7, 0x00, 0x03}) + sequence;
    case Placement::TargetInside:
        // iconst_0 ifeq +8 (onto the sequence); bipush 0; goto +4 (its second instruction)
        return setup + bytesOf({0x03, 0x99, 0x00, 0x08, 0x10, 0x00, 0xA7, 0x00, 0x04}) + sequence;
    }
    return {};
}

std::uint32_t placedLength(Placement how)
{
    static const std::uint32_t lengths[] = {0, 5, 3, 9};
    return lengths[static_cast<int>(how)];
}

// Java's int arithmetic; nothing for a division fault.
std::optional<std::int32_t> javaInt(int op, std::int32_t a, std::int32_t b)
{
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    switch (op) {
    case Op::iadd:
        return static_cast<std::int32_t>(ua + ub);
    case Op::isub:
        return static_cast<std::int32_t>(ua - ub);
    case Op::imul:
        return static_cast<std::int32_t>(ua * ub);
    case Op::ishl:
        return static_cast<std::int32_t>(ua << (b & 31));
    case Op::ishr:
        return a >> (b & 31);
    case Op::iushr:
        return static_cast<std::int32_t>(ua >> (b & 31));
    case Op::iand:
        return a & b;
    case Op::ior:
        return a | b;
    case Op::ixor:
        return a ^ b;
    default:
        if (b == 0 || (b == -1 && a == INT32_MIN))
            return std::nullopt;
        return op == Op::idiv ? a / b : a % b;
    }
}

// if<c> and if_icmp<c> conditions, in opcode order from ifeq and if_icmpeq.
bool javaCondition(int op, std::int32_t a, std::int32_t b)
{
    switch ((op - Op::ifeq) % 6) {
    case 0:
        return a == b;
    case 1:
        return a != b;
    case 2:
        return a < b;
    case 3:
        return a >= b;
    case 4:
        return a > b;
    default:
        return a <= b;
    }
}

struct FusedCase {
    std::string what;
    std::string setup; // before the sequence
    std::string sequence; // starts with the fused one; its branch offsets stay inside it
    std::uint8_t fused; // the opcode the instruction at fusedAt becomes
    std::function<std::optional<std::int32_t>(std::int32_t, std::int32_t)> expected; // nothing: a fault
    const char* fault = nullptr; // its message
    std::uint32_t faultAt = 0; // offset of the failing part in the sequence
    bool firstPushesOne = true; // a branch may land on the second instruction
    std::uint32_t fusedAt = 0;
};

std::vector<FusedCase> fusedCases(std::uint32_t field, std::uint32_t self, std::uint32_t half)
{
    std::vector<FusedCase> cases;
    // ... 0 ireturn ... 1 ireturn after a compare whose offset reaches the second.
    const std::string answer = bytesOf({0x03, 0xAC, 0x04, 0xAC});
    const auto f = static_cast<int>(field);
    for (int op = Op::if_icmpeq; op <= Op::if_icmple; ++op) {
        cases.push_back({"iload_0 iload_1 if_icmp " + std::to_string(op), "", bytesOf({0x1A, 0x1B, op, 0, 5}) + answer,
                         Op::icmp_ll, [op](std::int32_t a, std::int32_t b) { return javaCondition(op, a, b); }});
        cases.push_back({"iload_0 iconst_2 if_icmp " + std::to_string(op), "", bytesOf({0x1A, 0x05, op, 0, 5}) + answer,
                         Op::icmp_lk, [op](std::int32_t a, std::int32_t) { return javaCondition(op, a, 2); }});
        cases.push_back({"bipush 7, iload_1 if_icmp " + std::to_string(op), bytesOf({0x10, 7}),
                         bytesOf({0x1B, op, 0, 5}) + answer, Op::icmp_tl,
                         [op](std::int32_t, std::int32_t b) { return javaCondition(op, 7, b); }});
        const int zeroOp = op - Op::if_icmpeq + Op::ifeq;
        cases.push_back({"iload_1 if " + std::to_string(zeroOp), "", bytesOf({0x1B, zeroOp, 0, 5}) + answer, Op::if_l,
                         [zeroOp](std::int32_t, std::int32_t b) { return javaCondition(zeroOp, b, 0); }});
    }
    cases.push_back({"iload_0 iconst_m1 if_icmpeq", "", bytesOf({0x1A, 0x02, 0x9F, 0, 5}) + answer, Op::icmp_lk,
                     [](std::int32_t a, std::int32_t) { return a == -1; }});
    for (int op : {Op::iadd, Op::isub, Op::imul, Op::idiv, Op::irem, Op::ishl, Op::ishr, Op::iushr, Op::iand, Op::ior,
                   Op::ixor}) {
        const std::string name = std::to_string(op);
        auto div = op == Op::idiv || op == Op::irem ? "Access Violation" : nullptr;
        // iload_1 idiv is the loader's older pair, reported at its own start.
        const bool older = op == Op::idiv;
        cases.push_back({"iload_0 iload_1 " + name, "", bytesOf({0x1A, 0x1B, op, 0xAC}),
                         older ? Op::iload_idiv : Op::int_ll,
                         [op](std::int32_t a, std::int32_t b) { return javaInt(op, a, b); }, div, older ? 1u : 2u, true,
                         older ? 1u : 0u});
        cases.push_back({"iload_0 iconst_m1 " + name, "", bytesOf({0x1A, 0x02, op, 0xAC}), Op::int_lk,
                         [op](std::int32_t a, std::int32_t) { return javaInt(op, a, -1); }, div, 2});
        cases.push_back({"iload_1 bipush -7 " + name, "", bytesOf({0x1B, 0x10, 0xF9, op, 0xAC}), Op::int_lb,
                         [op](std::int32_t, std::int32_t b) { return javaInt(op, b, -7); }});
        // The operands come from no load the loader fuses: bipush 7 is none, and the
        // nop keeps iload_1 from an idiv.
        cases.push_back({"bipush 7, iload_1 nop " + name + " istore_2", bytesOf({0x10, 7, 0x1B, 0x00}),
                         bytesOf({op, 0x3D, 0x1C, 0xAC}), Op::int_st,
                         [op](std::int32_t, std::int32_t b) { return javaInt(op, 7, b); }, div, 0, false});
    }
    cases.push_back({"iload_0 bipush 0 idiv", "", bytesOf({0x1A, 0x10, 0, 0x6C, 0xAC}), Op::int_lb,
                     [](std::int32_t, std::int32_t) { return std::nullopt; }, "Access Violation", 3});
    cases.push_back({"iload_0 iconst_5 ishl", "", bytesOf({0x1A, 0x08, 0x78, 0xAC}), Op::int_lk,
                     [](std::int32_t a, std::int32_t) { return javaInt(Op::ishl, a, 5); }});
    // s = 100; s += a * b
    cases.push_back({"iload_2 ... iadd istore_2", bytesOf({0x10, 100, 0x3D}),
                     bytesOf({0x1C, 0x1A, 0x1B, 0x68, 0x60, 0x3D, 0x1C, 0xAC}), Op::iadd_to,
                     [](std::int32_t a, std::int32_t b) { return javaInt(Op::iadd, 100, *javaInt(Op::imul, a, b)); },
                     nullptr, 0, true, 4});
    // s = 100; s = s + (iinc s,5; a): the add keeps the value loaded before the iinc.
    cases.push_back({"iload_2 iinc 2,5 iload_0 iadd istore_2", bytesOf({0x10, 100, 0x3D}),
                     bytesOf({0x1C, 0x84, 2, 5, 0x1A, 0x60, 0x3D, 0x1C, 0xAC}), Op::int_st,
                     [](std::int32_t a, std::int32_t) { return javaInt(Op::iadd, 100, a); }, nullptr, 0, true, 5});
    // (int)(b * 0.5 * 4)
    cases.push_back({"iload_1 i2d", "", bytesOf({0x1B, 0x87, 0x14, 0, static_cast<int>(half), 0x6B, 0x8E, 0xAC}),
                     Op::i2d_l, [](std::int32_t, std::int32_t b) { return static_cast<std::int32_t>(b * 0.5); }});
    // b = (int)(2 + 1L), a long among the values above the loaded b: the add is not b's.
    cases.push_back({"iload_1 iconst_2 lconst_1 l2i iadd istore_1", "",
                     bytesOf({0x1B, 0x05, 0x0A, 0x88, 0x60, 0x3C, 0x57, 0x1B, 0xAC}), Op::int_st,
                     [](std::int32_t, std::int32_t) { return 3; }, nullptr, 0, true, 4});
    // d = 1.0; d += 1.0 / a; (int)(d * 1000)
    cases.push_back(
        {"dload_2 ... dadd dstore_2", bytesOf({0x0F, 0x49}),
         bytesOf({0x28, 0x0F, 0x1A, 0x87, 0x6F, 0x63, 0x49, 0x28, 0x11, 0x03, 0xE8, 0x87, 0x6B, 0x8E, 0xAC}),
         Op::dadd_to,
         [](std::int32_t a, std::int32_t) -> std::optional<std::int32_t> {
             const double d = (1.0 + 1.0 / a) * 1000;
             return d >= -2147483648.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d) : INT32_MIN;
         },
         nullptr, 0, false, 5});
    // s = 0; for (i = 0; i < a; i++) s += i; the loop step runs the test itself.
    cases.push_back(
        {"for loop", bytesOf({0x03, 0x3D, 0x03, 0x3E}),
         bytesOf({0x1D, 0x1A, 0xA2, 0, 13, 0x1C, 0x1D, 0x60, 0x3D, 0x84, 3, 1, 0xA7, 0xFF, 0xF4, 0x1C, 0xAC}),
         Op::icmp_ll, [](std::int32_t a, std::int32_t) { return a > 0 ? a * (a - 1) / 2 : 0; }});
    // s = 0; while (a > 0) { s += a; a--; }: the step's goto lands on no icmp_ll.
    cases.push_back({"while loop", bytesOf({0x03, 0x3D}),
                     bytesOf({0x1A, 0x9E, 0, 13, 0x1C, 0x1A, 0x60, 0x3D, 0x84, 0, 0xFF, 0xA7, 0xFF, 0xF5, 0x1C, 0xAC}),
                     Op::if_l, [](std::int32_t a, std::int32_t) { return a > 0 ? a * (a + 1) / 2 : 0; }});
    // int[] t = new int[5]; t[1] = 42; return t[a];
    cases.push_back({"aload_2 iload_0 iaload", bytesOf({0x08, 0xBC, 10, 0x4D, 0x2C, 0x04, 0x10, 42, 0x4F}),
                     bytesOf({0x2C, 0x1A, 0x2E, 0xAC}), Op::iaload_ll,
                     [](std::int32_t a, std::int32_t) -> std::optional<std::int32_t> {
                         if (a < 0 || a >= 5)
                             return std::nullopt;
                         return a == 1 ? 42 : 0;
                     },
                     "Array out of bounds", 2});
    // Fused o = new Fused; o.x = b; return o.x
    cases.push_back({"aload_2 getfield", bytesOf({0xBB, 0, static_cast<int>(self), 0x4D, 0x2C, 0x1B, 0xB5, 0, f}),
                     bytesOf({0x2C, 0xB4, 0, f, 0xAC}), Op::getfield_l,
                     [](std::int32_t, std::int32_t b) { return b; }});
    cases.push_back({"aload_2 getfield of null", bytesOf({0x01, 0x4D}), bytesOf({0x2C, 0xB4, 0, f, 0xAC}),
                     Op::getfield_l, [](std::int32_t, std::int32_t) { return std::nullopt; }, "Null reference", 1});
    return cases;
}

} // namespace

TEST(FusedInstructions, ComputeWhatTheirPartsComputeWhereverTheyStand)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    const std::pair<std::int32_t, std::int32_t> arguments[] = {
        {5, 3}, {3, 5}, {4, 4}, {-2, 0}, {0, -7}, {1, 2}, {-1, INT32_MIN}, {31, 1}, {2, -1}, {INT32_MIN, -1}};
    int revision = 1;
    std::uint32_t field = 0, self = 0, half = 0;
    auto classWith = [&](const std::string& code) {
        ClassFileWriter w;
        w.named("Fused");
        self = 1;
        field = w.fieldRef("x", 0, "I");
        w.field(0, "x", "I", JType::Int);
        half = w.doubleValue(0.5);
        w.method(0x8, "f", "(II)I", 8, 4, code);
        return w.bytes();
    };
    classWith("");
    for (const FusedCase& c : fusedCases(field, self, half)) {
        for (Placement how :
             {Placement::Plain, Placement::AfterWide, Placement::AtBranchTarget, Placement::TargetInside}) {
            // Only a sequence fused from its first instruction has a second one to land on.
            if (how == Placement::TargetInside && (!c.firstPushesOne || c.fusedAt != 0))
                continue;
            SCOPED_TRACE(c.what + ", placement " + std::to_string(static_cast<int>(how)));
            store.putClass("Fused", classWith(placed(how, c.setup, c.sequence)), revision++);
            ScriptRuntime runtime;
            Interpreter vm;
            vm.start(&runtime);
            vm.loader().loadCoreClasses();
            JClass* cls = vm.loader().LoadClassFile(atomOf("Fused"), {});
            ASSERT_TRUE(cls);
            vm.loader().initClass(cls, {});
            const JMethod& method =
                *cls->m_methodTable[static_cast<std::size_t>(cls->findMethod(atomOf("f"), atomOf("(II)I")))];
            ASSERT_TRUE(method.m_invalid.empty()) << method.m_invalid;
            const std::uint32_t start = static_cast<std::uint32_t>(c.setup.size()) + placedLength(how);
            if (how == Placement::TargetInside)
                EXPECT_NE(method.m_code[start + c.fusedAt], c.fused);
            else
                EXPECT_EQ(method.m_code[start + c.fusedAt], c.fused);
            for (const auto& [a, b] : arguments) {
                SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
                TWTest::LogCapture log;
                IVariant result;
                vm.executeMethod(result, cls, 0, atomOf("f"), {a, b}, true);
                const std::optional<std::int32_t> expected = c.expected(a, b);
                if (expected) {
                    EXPECT_EQ(result, IVariant(*expected));
                    continue;
                }
                ASSERT_TRUE(c.fault);
                EXPECT_TRUE(result.isNull());
                const std::string report =
                    std::string(c.fault) + "\nCallStack:\n Fused.f (II)I " + std::to_string(start + c.faultAt);
                bool found = false;
                for (const std::string& line : log->lines())
                    found = found || line.find(report) != std::string::npos;
                EXPECT_TRUE(found) << (log->lines().empty() ? "" : log->lines().back());
            }
        }
    }
}

TEST(FusedInstructions, TheirOpcodesInAFileFailWhenReachedAsOpcodesTheMachineDoesNotExecute)
{
    // Checked for each opcode by the test of unexecuted opcodes; here the file's
    // opcode is named even where it stands after fused code of its own.
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    ClassFileWriter w;
    w.named("Raw");
    // iload_0 iload_1 iadd (fused), then the file's 0xE8 and 0xFD
    w.method(0x8, "f", "(II)I", 4, 2, bytesOf({0x1A, 0x1B, 0x60, 0x57, 0xE8, 0xFD, 0x03, 0xAC}));
    store.putClass("Raw", w.bytes());
    ScriptRuntime runtime;
    Interpreter vm;
    vm.start(&runtime);
    TWTest::LogCapture log;
    JClass* cls = vm.loader().LoadClassFile(atomOf("Raw"), {});
    ASSERT_TRUE(cls);
    IVariant result;
    vm.executeMethod(result, cls, 0, atomOf("f"), {1, 2}, true);
    EXPECT_TRUE(result.isNull());
    bool found = false;
    for (const std::string& line : log->lines())
        found = found || line.find("Unsupported instruction 0xE8\nCallStack:\n Raw.f (II)I 4") != std::string::npos;
    EXPECT_TRUE(found) << (log->lines().empty() ? "" : log->lines().back());
}
