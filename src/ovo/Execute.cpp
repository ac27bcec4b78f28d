// The execution loop: one function, its registers (code position, operand stack
// top, locals, constant pool, frame) in locals, written to the frame only at calls.
// Structural checks were made when the class loaded (CodeVerifier); what is left
// here are the checks of values: handles, field slots, array indexes, divisors,
// and the stack's and frame chain's limits.
#include "foundation/Assert.h"
#include "foundation/IException.h"
#include "ovo/CodeFixup.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeInterface.h"
#include "ovo/Opcodes.h"
#include "ovo/OvoError.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace TW {

namespace {

// A slot holds a float as its bit pattern. Copying the bytes keeps the bits, where a cast would
// convert the number.
inline float asFloat(std::int32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline std::int32_t bitsOf(float f)
{
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
// A two-slot value lies in two neighbouring slots that are aligned for 4 bytes only. memcpy reads
// it without asking for more alignment and without breaking the aliasing rules.
inline std::int64_t get64(const std::int32_t* p)
{
    std::int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void put64(std::int32_t* p, std::int64_t v)
{
    std::memcpy(p, &v, 8);
}
inline double getDouble(const std::int32_t* p)
{
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void putDouble(std::int32_t* p, double v)
{
    std::memcpy(p, &v, 8);
}

// Wrapping arithmetic without undefined behaviour.
inline std::int32_t wrap(std::uint32_t v)
{
    return static_cast<std::int32_t>(v);
}
inline std::int64_t wrap64(std::uint64_t v)
{
    return static_cast<std::int64_t>(v);
}

// Values outside the int range, and NaN, which fails both comparisons, give INT32_MIN: 3e9 does
// not become INT32_MAX. The test has to come before the cast, which is undefined for such values.
inline std::int32_t toInt(double d)
{
    return d >= -2147483648.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d) : INT32_MIN;
}
// The upper bound is 2^63, which a double holds exactly, so the strict comparison admits just what
// the cast can represent.
inline std::int64_t toLong(double d)
{
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<std::int64_t>(d) : INT64_MIN;
}
// A fused compare: the test byte's mask from bit 4 has bit 0 for below, 1 for
// equal, 2 for above.
inline bool taken(std::uint8_t test, std::int32_t a, std::int32_t b)
{
    // The shift is 4 for below, 5 for equal and 6 for above. A test for less or equal has bits 4
    // and 5 set: comparing 2 with 5 shifts by 5 + 0 - 1 = 4 and finds a 1. The bits below 4 are
    // left to the local's number.
    return (test >> (5 + (a > b) - (a < b))) & 1;
}

// The int operation opcode op of a fused instruction; inlined into each, so that
// each switch is predicted on its own.
[[gnu::always_inline]] inline std::int32_t intOperation(std::uint8_t op, std::int32_t a, std::int32_t b)
{
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    switch (op) {
    case Op::iadd:
        return wrap(ua + ub);
    case Op::isub:
        return wrap(ua - ub);
    case Op::imul:
        return wrap(ua * ub);
    case Op::ishl:
        // The count is taken modulo 32, so 33 shifts by 1; C++ leaves a shift by 32 or more
        // undefined.
        return wrap(ua << (b & 31));
    case Op::ishr:
        return a >> (b & 31);
    case Op::iushr:
        return wrap(ua >> (b & 31));
    case Op::iand:
        return a & b;
    case Op::ior:
        return a | b;
    case Op::ixor:
        return a ^ b;
    default: // idiv, irem: the loader fuses no other
        // A zero divisor and INT32_MIN by -1 are both undefined in C++, for the remainder as well
        // as for the quotient. They throw the same message as the unfused division.
        if (b == 0 || (b == -1 && a == INT32_MIN)) [[unlikely]]
            throw IException(OvoError::ScriptFailure, "Access Violation");
        return op == Op::idiv ? a / b : a % b;
    }
}

// With a NaN on either side both tests are false and the result is 0.
template <class T>
inline std::int32_t compare(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

void Interpreter::fail(const char* message) const
{
    throw IException(OvoError::ScriptFailure, message);
}

// Called once a handle has failed its check, to choose the message: 0 is reported as a null
// reference, any other value with its number and the kind that was wanted.
void Interpreter::badHandle(std::int32_t handle, const char* wanted) const
{
    if (handle == 0)
        throw IException(OvoError::ScriptFailure, "Null reference");
    throw IException(OvoError::ScriptFailure, "Handle " + std::to_string(handle) + " is no live " + wanted);
}

// For an invokevirtual whose receiver has no usable class, or whose class has a method table too
// short for the index.
void Interpreter::methodNotResolved(const JMethodConst& ref, const char* receiver) const
{
    const TWString className = ref.m_class ? ref.m_class->m_name.text() : ref.m_name.text();
    throw IException(OvoError::ScriptFailure,
                     "Method not resolved : " + className + "." + ref.m_member.text() + " " + ref.m_signature.text() +
                         " on " + receiver);
}

// Looks the method up at the time of the call, for a reference whose index is still negative. A
// hit is stored in the reference, so later calls through it skip this.
std::int32_t Interpreter::resolveAgain(JMethodConst& ref) const
{
    if (ref.m_class)
        ref.m_index = ref.m_class->findMethod(ref.m_member, ref.m_signature);
    if (ref.m_index < 0) {
        const TWString className = ref.m_class ? ref.m_class->m_name.text() : ref.m_name.text();
        throw IException(OvoError::ScriptFailure,
                         "Method not resolved: " + className + "." + ref.m_member.text() + " " +
                             ref.m_signature.text());
    }
    // m_class is set here: it is called with a negative index, and without a class that index
    // would have stayed negative and thrown above.
    ref.m_argSlots = ref.m_class->m_methodTable[static_cast<std::size_t>(ref.m_index)]->m_argSlots;
    return ref.m_index;
}

// The handle is compared as unsigned, so one test covers both ends: -1 becomes 4294967295 and
// fails against the capacity. Arrays are turned away, because the callers go on to use field
// slots.
inline JObject* Interpreter::objectAt(std::int32_t handle) const
{
    const auto h = static_cast<std::uint32_t>(handle);
    JObject* d = h < m_objectCapacity ? m_objects[h].data : nullptr;
    if (!d || d->isArray()) [[unlikely]]
        badHandle(handle, "object");
    return d;
}

// The counterpart of objectAt: isArray has to hold before the cast to JArray.
inline JArray* Interpreter::arrayAt(std::int32_t handle) const
{
    const auto h = static_cast<std::uint32_t>(handle);
    JObject* d = h < m_objectCapacity ? m_objects[h].data : nullptr;
    if (!d || !d->isArray()) [[unlikely]]
        badHandle(handle, "array");
    return static_cast<JArray*>(d);
}

TWString Interpreter::nativeFailureText(const JMethodConst& ref, const JMethod& method) const
{
    return "Native method failed: " + ref.m_class->m_name.text() + "." + method.m_name.text() +
           method.m_signature.text() + ", getNode(" + m_natives->missingNodeName() + ")?";
}

// Runs a native on the arguments already on the operand stack and returns the caller's new stack
// top. args points at the first argument, the receiver if there is one; the result slots take the
// arguments' place from there on.
std::int32_t* Interpreter::callNative(JMethod& method, JMethodConst& ref, std::int32_t* args, ScriptFrame*& frame)
{
    std::int32_t* const stack = m_stack.get();
    const auto base = static_cast<std::uint32_t>(args - stack);
    // While the native runs, the caller's operand stack counts as ending below the arguments.
    frame->stackIndex = base;
    // With base 100, 3 argument slots and maxLocals 0, this is 103 plus the spare slots. The
    // larger of the two counts is used so that the arguments are covered even when maxLocals is
    // lower.
    const std::uint64_t top = std::uint64_t{base} + std::max(method.m_maxLocals, method.m_argSlots) + NativeSpareSlots;
    ensureStack(top);
    // A native that reads more arguments than it declares finds zeros, not what an
    // earlier call left there.
    std::fill(args + method.m_argSlots, stack + top, 0);
    // A frame of its own, so that the call stack shows the native; callbacks begin above it.
    pushFrame(method, base, static_cast<std::uint32_t>(top));
    // Remembered so that a stop raised while the native runs is noticed below even if the native
    // returns normally.
    const std::uint64_t epoch = m_stopEpoch;
    try {
        m_natives->CallNative(args, ref, method, &m_objects);
    } catch (const Stopped&) {
        // Passed on as it is; the catch-all below would turn a stop into a script failure.
        throw;
    } catch (const IException& e) {
        // Its own text follows, so what the service said stays visible.
        throw IException(OvoError::ScriptFailure, nativeFailureText(ref, method) + " " + e.message());
    } catch (...) {
        throw IException(OvoError::ScriptFailure, nativeFailureText(ref, method));
    }
    if (m_stopEpoch != epoch)
        throw Stopped{};
    // Reached on success alone: when the native throws or a stop is due, its frame stays on the
    // chain, where the call stack can still show it.
    --m_depth;
    // The descriptor decides what the native leaves, whatever it returned.
    return args + ref.m_resultSlots;
}

// Finds out once whether a method does no more than return a field of its receiver, and keeps the
// answer in m_getterWidth: negative means not examined yet, 0 no getter, 1 or 2 the slots
// returned.
bool Interpreter::findGetter(JMethod& method) const
{
    // aload_0 getfield (fused or not) and a return, in the rewritten code.
    const std::uint8_t* c = method.m_code.get();
    // Both forms take five bytes with the field's index at 2 and the return at 4, so the lines
    // below read them alike. The local must be 0, the receiver.
    const bool shape = method.m_codeLength == 5 && method.m_argSlots >= 1 && method.m_maxLocals >= 1 &&
        ((c[0] == Op::getfield_l && c[1] == 0) || (c[0] == Op::aload_0 && c[1] == Op::getfield));
    const std::uint8_t ret = shape ? c[4] : 0;
    const std::uint16_t index = shape ? codeU16(c + 2) : 0;
    const auto& constants = method.m_class->m_constants;
    const bool field =
        shape && index < constants.size() && constants[index] && constants[index]->m_tag == ConstTag::Field;
    // The width comes from the return instruction; readsGetter compares it with the field's own
    // width.
    method.m_getterWidth = !field                                        ? 0
        : ret == Op::ireturn || ret == Op::freturn || ret == Op::areturn ? 1
        : ret == Op::lreturn || ret == Op::dreturn                       ? 2
                                                                         : 0;
    method.m_getterField = field ? static_cast<const JMemberConst*>(constants[index].get()) : nullptr;
    return method.m_getterWidth != 0;
}

// Answers a getter call without a frame. The arguments are overwritten after the last test, so a
// false leaves them as they were for the ordinary call, which then raises whatever failure is due.
inline bool Interpreter::readsGetter(JMethod& method, std::int32_t* args)
{
    if (method.m_getterWidth < 0 && !findGetter(method))
        return false;
    // Only where running it would neither fail nor grow the stack: then its frame
    // would read the field and return it, and nothing else.
    const JMemberConst* f = method.m_getterField;
    const auto receiver = static_cast<std::uint32_t>(args[0]);
    // The field must be resolved and as wide as the return, and a frame and its stack must fit
    // without growing. The same room also covers args[1] for a two-slot result.
    if (f->m_index < 0 || 1 + f->m_twoSlot != method.m_getterWidth || m_depth >= MaxFrames ||
        std::uint64_t(args - m_stack.get()) + method.m_maxLocals + method.m_maxStack > m_stackCapacity ||
        receiver >= m_objectCapacity)
        return false;
    const JObject* o = m_objects[receiver].data;
    const auto slot = static_cast<std::uint32_t>(f->m_index);
    // A two-slot field needs slot + 1 inside as well: with 4 slots, one at 2 passes (3 < 4) and
    // one at 3 does not.
    if (!o || o->isArray() || std::uint64_t{slot} + f->m_twoSlot >= o->slotCount())
        return false;
    args[0] = o->slots()[slot];
    if (f->m_twoSlot)
        args[1] = o->slots()[slot + 1];
    return true;
}

// Runs until the frame at index entry returns, then gives the type of the result, whose value lies
// from that frame's local 0 on. Script calls do not recurse into this function: the call handlers
// push a frame and load the registers from the callee, and returnValue pops it and loads them from
// the caller. Handlers are reached by computed goto, a GCC and Clang extension, so the table needs
// an entry for each of the 256 byte values.
int Interpreter::run(std::uint32_t entry)
{
    // The entry frame is the innermost: runEntry pushed it.
    TW_ASSERT(m_depth == entry + 1);
    // Taken once and used for the whole run, as are the pointers derived from it. Growing the
    // stack during a call must therefore leave the buffer where it is.
    std::int32_t* const stack = m_stack.get();
    ScriptFrame* frame = &m_frames[m_depth - 1];
    const std::uint8_t* code = frame->method->m_code.get();
    // The code position is a pointer here and an offset in the frame; it converts by way of code,
    // which changes with the method.
    const std::uint8_t* pc = code + frame->pc;
    std::int32_t* locals = stack + frame->localsIndex;
    std::int32_t* sp = stack + frame->stackIndex;
    const std::unique_ptr<JConstant>* pool = frame->cls->m_constants.data();
    int resultType = ResultType::None;
    std::uint32_t resultSize = 0;
    // Every opcode's handler; those the machine does not execute go to L_default.
    static const void* const dispatch[256] = {
        &&L_00,      &&L_01,      &&L_02,      &&L_03,      &&L_04,      &&L_05,      &&L_06,      &&L_07,
        &&L_08,      &&L_09,      &&L_0A,      &&L_0B,      &&L_0C,      &&L_0D,      &&L_0E,      &&L_0F,
        &&L_10,      &&L_11,      &&L_12,      &&L_13,      &&L_14,      &&L_15,      &&L_16,      &&L_17,
        &&L_18,      &&L_19,      &&L_1A,      &&L_1B,      &&L_1C,      &&L_1D,      &&L_1E,      &&L_1F,
        &&L_20,      &&L_21,      &&L_22,      &&L_23,      &&L_24,      &&L_25,      &&L_26,      &&L_27,
        &&L_28,      &&L_29,      &&L_2A,      &&L_2B,      &&L_2C,      &&L_2D,      &&L_2E,      &&L_2F,
        &&L_30,      &&L_31,      &&L_32,      &&L_33,      &&L_34,      &&L_35,      &&L_36,      &&L_37,
        &&L_38,      &&L_39,      &&L_3A,      &&L_3B,      &&L_3C,      &&L_3D,      &&L_3E,      &&L_3F,
        &&L_40,      &&L_41,      &&L_42,      &&L_43,      &&L_44,      &&L_45,      &&L_46,      &&L_47,
        &&L_48,      &&L_49,      &&L_4A,      &&L_4B,      &&L_4C,      &&L_4D,      &&L_4E,      &&L_4F,
        &&L_50,      &&L_51,      &&L_52,      &&L_53,      &&L_54,      &&L_55,      &&L_56,      &&L_57,
        &&L_58,      &&L_59,      &&L_5A,      &&L_5B,      &&L_5C,      &&L_5D,      &&L_5E,      &&L_5F,
        &&L_60,      &&L_61,      &&L_62,      &&L_63,      &&L_64,      &&L_65,      &&L_66,      &&L_67,
        &&L_68,      &&L_69,      &&L_6A,      &&L_6B,      &&L_6C,      &&L_6D,      &&L_6E,      &&L_6F,
        &&L_70,      &&L_71,      &&L_72,      &&L_73,      &&L_74,      &&L_75,      &&L_76,      &&L_77,
        &&L_78,      &&L_79,      &&L_7A,      &&L_7B,      &&L_7C,      &&L_7D,      &&L_7E,      &&L_7F,
        &&L_80,      &&L_81,      &&L_82,      &&L_83,      &&L_84,      &&L_85,      &&L_86,      &&L_87,
        &&L_88,      &&L_89,      &&L_8A,      &&L_8B,      &&L_8C,      &&L_8D,      &&L_8E,      &&L_8F,
        &&L_90,      &&L_91,      &&L_92,      &&L_93,      &&L_94,      &&L_95,      &&L_96,      &&L_97,
        &&L_98,      &&L_99,      &&L_9A,      &&L_9B,      &&L_9C,      &&L_9D,      &&L_9E,      &&L_9F,
        &&L_A0,      &&L_A1,      &&L_A2,      &&L_A3,      &&L_A4,      &&L_A5,      &&L_A6,      &&L_A7,
        &&L_default, &&L_default, &&L_AA,      &&L_AB,      &&L_AC,      &&L_AD,      &&L_AE,      &&L_AF,
        &&L_B0,      &&L_B1,      &&L_B2,      &&L_B3,      &&L_B4,      &&L_B5,      &&L_B6,      &&L_B7,
        &&L_B8,      &&L_default, &&L_default, &&L_BB,      &&L_BC,      &&L_BD,      &&L_BE,      &&L_default,
        &&L_default, &&L_C1,      &&L_default, &&L_default, &&L_C4,      &&L_C5,      &&L_C6,      &&L_C7,
        &&L_default, &&L_default, &&L_CA,      &&L_default, &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_E5,      &&L_E6,      &&L_E7,
        &&L_E8,      &&L_E9,      &&L_EA,      &&L_EB,      &&L_EC,      &&L_ED,      &&L_EE,      &&L_EF,
        &&L_F0,      &&L_F1,      &&L_F2,      &&L_F3,      &&L_F4,      &&L_F5,      &&L_default, &&L_default,
        &&L_default, &&L_default, &&L_default, &&L_default, &&L_default, &&L_FD,      &&L_FE,      &&L_FF,
    };
// Each handler ends by jumping straight to the next one's.
#define NEXT goto* dispatch[*pc]

    // Covers all the handlers, so a failure in any of them passes the catch at the end, which
    // still sees the registers.
    try {
        NEXT;
    L_00:
    L_CA: // the system's breakpoint hook answers nop
    L_91:
    L_92:
    L_93:
        ++pc;
        NEXT;
    L_01:
        *sp++ = 0;
        ++pc;
        NEXT;
    // The opcodes run on from iconst_m1, so the value is the distance from iconst_0: 0x02 gives -1
    // and 0x08 gives 5.
    L_02:
    L_03:
    L_04:
    L_05:
    L_06:
    L_07:
    L_08:
        *sp++ = *pc - Op::iconst_0;
        ++pc;
        NEXT;
    L_09:
    L_0A:
        put64(sp, *pc - Op::lconst_0);
        sp += 2;
        ++pc;
        NEXT;
    L_0B:
    L_0C:
    L_0D:
        *sp++ = bitsOf(static_cast<float>(*pc - Op::fconst_0));
        ++pc;
        NEXT;
    L_0E:
    L_0F:
        putDouble(sp, *pc == Op::dconst_0 ? 0.0 : 1.0);
        sp += 2;
        ++pc;
        NEXT;
    // The operand byte is signed: 0xFE pushes -2.
    L_10:
        *sp++ = static_cast<std::int8_t>(pc[1]);
        pc += 2;
        NEXT;
    L_11:
        *sp++ = codeS16(pc + 1);
        pc += 3;
        NEXT;
    L_12:
    L_13 : {
        // The verifier has checked the index, so the pool is read without a test. Float constants
        // are kept as doubles and narrowed on the push.
        JConstant* c = pool[*pc == Op::ldc ? pc[1] : codeU16(pc + 1)].get();
        if (c->m_tag == ConstTag::Integer) {
            *sp++ = c->m_int;
        } else if (c->m_tag == ConstTag::Float) {
            *sp++ = bitsOf(static_cast<float>(c->m_double));
        } else if (c->m_tag == ConstTag::String) {
            // A new String every time; its constructor runs above the live operand stack.
            frame->stackIndex = static_cast<std::uint32_t>(sp - stack);
            // The offset of this instruction, not of the next: the run goes on with its own pc
            // afterwards and does not reload it from the frame.
            frame->pc = static_cast<std::uint32_t>(pc - code);
            const std::int32_t h = constantString(*frame->cls, *c);
            *sp++ = h;
        }
        pc += *pc == Op::ldc ? 2 : 3;
        NEXT;
    }
    L_14 : {
        const JConstant* c = pool[codeU16(pc + 1)].get();
        // As with ldc, a constant of another kind pushes nothing, and the verifier counts it the
        // same way.
        if (c->m_tag == ConstTag::Long) {
            put64(sp, c->m_long);
            sp += 2;
        } else if (c->m_tag == ConstTag::Double) {
            putDouble(sp, c->m_double);
            sp += 2;
        }
        pc += 3;
        NEXT;
    }
    L_15:
    L_17:
    L_19:
        *sp++ = locals[pc[1]];
        pc += 2;
        NEXT;
    L_16:
    L_18:
        // Eight bytes move both slots at once, for a long and a double alike; no conversion takes
        // place.
        std::memcpy(sp, locals + pc[1], 8);
        sp += 2;
        pc += 2;
        NEXT;
    // The local's number is the distance from the first opcode of the group: 0x1C reads local 2.
    L_1A:
    L_1B:
    L_1C:
    L_1D:
        *sp++ = locals[*pc - 0x1A];
        ++pc;
        NEXT;
    L_22:
    L_23:
    L_24:
    L_25:
        *sp++ = locals[*pc - 0x22];
        ++pc;
        NEXT;
    L_2A:
    L_2B:
    L_2C:
    L_2D:
        *sp++ = locals[*pc - 0x2A];
        ++pc;
        NEXT;
    L_1E:
    L_1F:
    L_20:
    L_21:
        std::memcpy(sp, locals + (*pc - 0x1E), 8);
        sp += 2;
        ++pc;
        NEXT;
    L_26:
    L_27:
    L_28:
    L_29:
        std::memcpy(sp, locals + (*pc - 0x26), 8);
        sp += 2;
        ++pc;
        NEXT;
    L_36:
    L_38:
    L_3A:
        locals[pc[1]] = *--sp;
        pc += 2;
        NEXT;
    L_37:
    L_39:
        sp -= 2;
        std::memcpy(locals + pc[1], sp, 8);
        pc += 2;
        NEXT;
    L_3B:
    L_3C:
    L_3D:
    L_3E:
        locals[*pc - 0x3B] = *--sp;
        ++pc;
        NEXT;
    L_43:
    L_44:
    L_45:
    L_46:
        locals[*pc - 0x43] = *--sp;
        ++pc;
        NEXT;
    L_4B:
    L_4C:
    L_4D:
    L_4E:
        locals[*pc - 0x4B] = *--sp;
        ++pc;
        NEXT;
    L_3F:
    L_40:
    L_41:
    L_42:
        sp -= 2;
        std::memcpy(locals + (*pc - 0x3F), sp, 8);
        ++pc;
        NEXT;
    L_47:
    L_48:
    L_49:
    L_4A:
        sp -= 2;
        std::memcpy(locals + (*pc - 0x47), sp, 8);
        ++pc;
        NEXT;

    // ---- Arrays: the index compared unsigned with the element count.
    L_2E:
    L_30:
    L_32 : {
        const JArray* a = arrayAt(sp[-2]);
        const auto i = static_cast<std::uint32_t>(sp[-1]);
        // The element size is tested along with the index, since the index alone proves nothing
        // about the storage: a byte array of length 10 read as ints would reach 40 bytes. The
        // other array handlers do the same with their own sizes.
        if (a->elementSize() != 4 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        sp[-2] = a->slots()[i];
        --sp;
        ++pc;
        NEXT;
    }
    L_2F:
    L_31 : {
        const JArray* a = arrayAt(sp[-2]);
        const auto i = static_cast<std::uint32_t>(sp[-1]);
        if (a->elementSize() != 8 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        // The 8-byte element fills the slots of the handle and the index, so the stack top stays
        // where it is.
        put64(sp - 2, a->get64(i));
        ++pc;
        NEXT;
    }
    // Byte and char arrays share this handler: both have one-byte elements, which are
    // sign-extended, so 0xE9 reads as -23.
    L_33:
    L_34 : {
        const JArray* a = arrayAt(sp[-2]);
        const auto i = static_cast<std::uint32_t>(sp[-1]);
        if (a->elementSize() != 1 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        sp[-2] = static_cast<std::int8_t>(a->bytes()[i]);
        --sp;
        ++pc;
        NEXT;
    }
    L_35 : {
        const JArray* a = arrayAt(sp[-2]);
        const auto i = static_cast<std::uint32_t>(sp[-1]);
        if (a->elementSize() != 2 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        std::int16_t v;
        // Copied as two bytes and then widened with its sign by the assignment to the slot.
        std::memcpy(&v, a->bytes() + 2 * static_cast<std::size_t>(i), 2);
        sp[-2] = v;
        --sp;
        ++pc;
        NEXT;
    }
    L_4F:
    L_51:
    L_53 : {
        JArray* a = arrayAt(sp[-3]);
        const auto i = static_cast<std::uint32_t>(sp[-2]);
        if (a->elementSize() != 4 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        a->slots()[i] = sp[-1];
        sp -= 3;
        ++pc;
        NEXT;
    }
    L_50:
    L_52 : {
        // The value takes the two top slots, which puts the index at -3 and the handle at -4.
        JArray* a = arrayAt(sp[-4]);
        const auto i = static_cast<std::uint32_t>(sp[-3]);
        if (a->elementSize() != 8 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        a->set64(i, get64(sp - 2));
        sp -= 4;
        ++pc;
        NEXT;
    }
    L_54:
    L_55 : {
        JArray* a = arrayAt(sp[-3]);
        const auto i = static_cast<std::uint32_t>(sp[-2]);
        if (a->elementSize() != 1 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        // The low 8 bits are stored: 300 becomes 44.
        a->bytes()[i] = static_cast<std::uint8_t>(sp[-1]);
        sp -= 3;
        ++pc;
        NEXT;
    }

    L_56 : {
        JArray* a = arrayAt(sp[-3]);
        const auto i = static_cast<std::uint32_t>(sp[-2]);
        if (a->elementSize() != 2 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        // The low 16 bits are stored: 70000 becomes 4464.
        const auto v = static_cast<std::uint16_t>(sp[-1]);
        std::memcpy(a->bytes() + 2 * static_cast<std::size_t>(i), &v, 2);
        sp -= 3;
        ++pc;
        NEXT;
    }

    // ---- Stack
    L_57:
        --sp;
        ++pc;
        NEXT;
    L_58:
        sp -= 2;
        ++pc;
        NEXT;
    L_59:
        sp[0] = sp[-1];
        ++sp;
        ++pc;
        NEXT;
    // From v2 v1 to v1 v2 v1, top at the right. These handlers read their operands into locals
    // first, because the slots written are the slots read.
    L_5A : {
        const std::int32_t v1 = sp[-1], v2 = sp[-2];
        sp[-2] = v1;
        sp[-1] = v2;
        sp[0] = v1;
        ++sp;
        ++pc;
        NEXT;
    }
    // From v3 v2 v1 to v1 v3 v2 v1.
    L_5B : {
        const std::int32_t v1 = sp[-1], v2 = sp[-2], v3 = sp[-3];
        sp[-3] = v1;
        sp[-2] = v3;
        sp[-1] = v2;
        sp[0] = v1;
        ++sp;
        ++pc;
        NEXT;
    }
    // Works by slots, so it copies two ints or one two-slot value without telling them apart.
    L_5C:
        sp[0] = sp[-2];
        sp[1] = sp[-1];
        sp += 2;
        ++pc;
        NEXT;
    // From v3 v2 v1 to v2 v1 v3 v2 v1.
    L_5D : {
        const std::int32_t v1 = sp[-1], v2 = sp[-2], v3 = sp[-3];
        sp[-3] = v2;
        sp[-2] = v1;
        sp[-1] = v3;
        sp[0] = v2;
        sp[1] = v1;
        sp += 2;
        ++pc;
        NEXT;
    }
    // From v4 v3 v2 v1 to v2 v1 v4 v3 v2 v1.
    L_5E : {
        const std::int32_t v1 = sp[-1], v2 = sp[-2], v3 = sp[-3], v4 = sp[-4];
        sp[-4] = v2;
        sp[-3] = v1;
        sp[-2] = v4;
        sp[-1] = v3;
        sp[0] = v2;
        sp[1] = v1;
        sp += 2;
        ++pc;
        NEXT;
    }
    L_5F : {
        const std::int32_t v = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = v;
        ++pc;
        NEXT;
    }

    // ---- int
    L_60:
        // Unsigned addition wraps: 2147483647 + 1 gives -2147483648, where signed overflow would
        // be undefined.
        sp[-2] = wrap(static_cast<std::uint32_t>(sp[-2]) + static_cast<std::uint32_t>(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_64:
        sp[-2] = wrap(static_cast<std::uint32_t>(sp[-2]) - static_cast<std::uint32_t>(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_68:
        sp[-2] = wrap(static_cast<std::uint32_t>(sp[-2]) * static_cast<std::uint32_t>(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_6C:
    L_70 : {
        const std::int32_t a = sp[-2], b = sp[-1];
        if (b == 0 || (b == -1 && a == INT32_MIN)) [[unlikely]]
            fail("Access Violation");
        // Division truncates toward zero and the remainder takes the dividend's sign: -7 by 2
        // gives -3 and -1.
        sp[-2] = *pc == Op::idiv ? a / b : a % b;
        --sp;
        ++pc;
        NEXT;
    }
    L_74:
        // The lowest int has no positive counterpart and comes out unchanged.
        sp[-1] = wrap(0u - static_cast<std::uint32_t>(sp[-1]));
        ++pc;
        NEXT;
    L_78:
        sp[-2] = wrap(static_cast<std::uint32_t>(sp[-2]) << (sp[-1] & 31));
        --sp;
        ++pc;
        NEXT;
    // Signed, so the sign bit moves in: -8 by 1 gives -4. The unsigned shift of the next handler
    // gives 2147483644.
    L_7A:
        sp[-2] = sp[-2] >> (sp[-1] & 31);
        --sp;
        ++pc;
        NEXT;
    L_7C:
        sp[-2] = wrap(static_cast<std::uint32_t>(sp[-2]) >> (sp[-1] & 31));
        --sp;
        ++pc;
        NEXT;
    L_79:
        // The count lies on top in one slot and the long in the two beneath. The count is taken
        // modulo 64, and dropping it leaves the result on top.
        put64(sp - 3, wrap64(static_cast<std::uint64_t>(get64(sp - 3)) << (sp[-1] & 63)));
        --sp;
        ++pc;
        NEXT;
    L_7B:
        put64(sp - 3, get64(sp - 3) >> (sp[-1] & 63));
        --sp;
        ++pc;
        NEXT;
    L_7D:
        put64(sp - 3, wrap64(static_cast<std::uint64_t>(get64(sp - 3)) >> (sp[-1] & 63)));
        --sp;
        ++pc;
        NEXT;
    L_7E:
        sp[-2] &= sp[-1];
        --sp;
        ++pc;
        NEXT;
    L_80:
        sp[-2] |= sp[-1];
        --sp;
        ++pc;
        NEXT;
    L_82:
        sp[-2] ^= sp[-1];
        --sp;
        ++pc;
        NEXT;
    L_84:
        // The increment is a signed byte: 0xFF takes 1 off.
        locals[pc[1]] = wrap(static_cast<std::uint32_t>(locals[pc[1]]) +
                             static_cast<std::uint32_t>(static_cast<std::int8_t>(pc[2])));
        pc += 3;
        NEXT;
    L_FE:
    L_FF : {
        // The fused iinc and load of the same local: it pushes the value after the increment and
        // steps over the load that still follows in the code.
        std::int32_t& v = locals[pc[1]];
        v = wrap(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(static_cast<std::int8_t>(pc[2])));
        *sp++ = v;
        pc += *pc == Op::iinc_iload ? 4 : 5;
        NEXT;
    }
    L_E5:
    L_E6 : {
        // The divisor comes from the local, with a one-byte or a 16-bit index; the dividend on the
        // stack is replaced by the quotient.
        const std::int32_t b = *pc == Op::iload_idiv ? locals[pc[1]] : locals[codeU16(pc + 1)];
        const std::int32_t a = sp[-1];
        if (b == 0 || (b == -1 && a == INT32_MIN)) [[unlikely]]
            fail("Access Violation");
        sp[-1] = a / b;
        pc += *pc == Op::iload_idiv ? 2 : 3;
        NEXT;
    }

    // ---- Fused by the loader's second pass (Opcodes.h gives their operands)
    L_E7:
        locals[pc[1]] = wrap(static_cast<std::uint32_t>(locals[pc[1]]) +
                             static_cast<std::uint32_t>(static_cast<std::int8_t>(pc[2])));
        // The kept goto stands at pc + 3 and its offset counts from there: at 40, an offset of -33
        // leads to 10.
        pc += 3 + codeS16(pc + 4);
        NEXT;
    L_E8:
        // The first operand byte holds the left local in its low two bits and the test in its
        // upper ones. The offset counts from pc + 2, where the compare stood: at 20 with offset 10
        // it goes to 32 if taken, else to 25.
        pc += taken(pc[1], locals[pc[1] & 3], locals[pc[2]]) ? 2 + codeS16(pc + 3) : 5;
        NEXT;
    L_E9:
        // As icmp_ll, but the byte after the test is a signed constant instead of a local's index.
        pc += taken(pc[1], locals[pc[1] & 3], static_cast<std::int8_t>(pc[2])) ? 2 + codeS16(pc + 3) : 5;
        NEXT;
    L_EA:
        --sp;
        // The left side was popped from the stack and the right is the local. One operand byte
        // fewer puts the compare's old place at pc + 1.
        pc += taken(pc[1], *sp, locals[pc[1] & 3]) ? 1 + codeS16(pc + 2) : 4;
        NEXT;
    L_EB:
        pc += taken(pc[1], locals[pc[1] & 3], 0) ? 1 + codeS16(pc + 2) : 4;
        NEXT;
    // A fault in the rest of the sequence is reported at the offset of the
    // instruction that failed, as before fusing: the code position moves there first.
    L_EC : {
        // Both operands are read before pc moves, as they are found relative to it.
        const std::int32_t array = locals[pc[1]], index = locals[pc[2]];
        pc += 2;
        const JArray* a = arrayAt(array);
        const auto i = static_cast<std::uint32_t>(index);
        if (a->elementSize() != 4 || i >= a->length()) [[unlikely]]
            fail("Array out of bounds");
        *sp++ = a->slots()[i];
        ++pc;
        NEXT;
    }
    L_ED:
        pc += 2;
        *sp++ = intOperation(*pc, locals[pc[-1] & 3], locals[pc[-1] >> 2 & 3]);
        ++pc;
        NEXT;
    L_EE:
        pc += 2;
        *sp++ = intOperation(*pc, locals[pc[-1] & 3], (pc[-1] >> 2) - 1);
        ++pc;
        NEXT;
    L_EF:
        pc += 3;
        *sp++ = intOperation(*pc, locals[pc[-2]], static_cast<std::int8_t>(pc[-1]));
        ++pc;
        NEXT;
    L_F0:
        // Adds the top operand to the local as it is now; the slot under the top is dropped
        // without being read. The double form below does the same with pairs of slots.
        locals[pc[1]] = wrap(static_cast<std::uint32_t>(locals[pc[1]]) + static_cast<std::uint32_t>(sp[-1]));
        sp -= 2;
        pc += 2;
        NEXT;
    L_F1:
        putDouble(locals + pc[1], getDouble(locals + pc[1]) + getDouble(sp - 2));
        sp -= 4;
        pc += 2;
        NEXT;
    L_F2 : {
        // The increment comes first, because the test at the head may read the same local.
        locals[pc[1]] = wrap(static_cast<std::uint32_t>(locals[pc[1]]) +
                             static_cast<std::uint32_t>(static_cast<std::int8_t>(pc[2])));
        const std::uint8_t* head = pc + 3 + codeS16(pc + 4); // an icmp_ll
        // Does the goto and the loop's test in this one step. With head at 10 and an offset of 30
        // the branch goes to 10 + 2 + 30 = 42, otherwise on to 15. The verifier has made sure that
        // an icmp_ll stands there.
        pc = taken(head[1], locals[head[1] & 3], locals[head[2]]) ? head + 2 + codeS16(head + 3) : head + 5;
        NEXT;
    }
    L_F3 : {
        // Bits 2 to 5 pick the operation from the table and the low two bits the local: 0x06 means
        // entry 1, stored in local 2. If the operation throws, neither the local nor the stack has
        // changed.
        const std::int32_t v = intOperation(Op::kFusedIntOperations[pc[1] >> 2 & 15], sp[-2], sp[-1]);
        locals[pc[1] & 3] = v;
        sp -= 2;
        pc += 2;
        NEXT;
    }
    L_F4:
        *sp++ = locals[pc[1]];
        ++pc; // the getfield, its operand still in place
        // L_B4 finds the field's index at pc + 1 and adds 3, which makes 4 bytes with the step
        // above. The byte at pc is now the local's index, not an opcode, so L_B4 must not look at
        // *pc.
        goto L_B4;
    L_F5:
        putDouble(sp, locals[pc[1]]);
        sp += 2;
        pc += 2;
        NEXT;
    L_FD : {
        const auto at = static_cast<std::uint32_t>(pc - code);
        std::uint8_t original = *pc;
        // The message should name the opcode the file held, which the loader noted with its
        // offset. A plain search will do, as this path ends in a throw.
        for (const auto& [where, opcode] : frame->method->m_reservedOpcodes)
            if (where == at)
                original = opcode;
        throw IException(OvoError::ScriptFailure, formatString(64, "Unsupported instruction 0x%02X", original));
    }

    // ---- long
    L_61:
        put64(sp - 4, wrap64(static_cast<std::uint64_t>(get64(sp - 4)) + static_cast<std::uint64_t>(get64(sp - 2))));
        sp -= 2;
        ++pc;
        NEXT;
    L_65:
        put64(sp - 4, wrap64(static_cast<std::uint64_t>(get64(sp - 4)) - static_cast<std::uint64_t>(get64(sp - 2))));
        sp -= 2;
        ++pc;
        NEXT;
    L_69:
        put64(sp - 4, wrap64(static_cast<std::uint64_t>(get64(sp - 4)) * static_cast<std::uint64_t>(get64(sp - 2))));
        sp -= 2;
        ++pc;
        NEXT;
    L_6D:
    L_71 : {
        const std::int64_t a = get64(sp - 4), b = get64(sp - 2);
        // The same two cases as for int, tested against the lowest long.
        if (b == 0 || (b == -1 && a == INT64_MIN)) [[unlikely]]
            fail("Access Violation");
        put64(sp - 4, *pc == Op::ldiv ? a / b : a % b);
        sp -= 2;
        ++pc;
        NEXT;
    }
    L_75:
        put64(sp - 2, wrap64(0u - static_cast<std::uint64_t>(get64(sp - 2))));
        ++pc;
        NEXT;
    L_7F:
        put64(sp - 4, get64(sp - 4) & get64(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_81:
        put64(sp - 4, get64(sp - 4) | get64(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_83:
        put64(sp - 4, get64(sp - 4) ^ get64(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_94:
        // The int result goes to the lowest of the four operand slots, and the other three are
        // dropped.
        sp[-4] = compare(get64(sp - 4), get64(sp - 2));
        sp -= 3;
        ++pc;
        NEXT;

    // ---- float and double
    L_62:
        sp[-2] = bitsOf(asFloat(sp[-2]) + asFloat(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_66:
        sp[-2] = bitsOf(asFloat(sp[-2]) - asFloat(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_6A:
        sp[-2] = bitsOf(asFloat(sp[-2]) * asFloat(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_6E:
        // No test of the divisor, unlike the integer forms: floating-point division by zero yields
        // an infinity or NaN.
        sp[-2] = bitsOf(asFloat(sp[-2]) / asFloat(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_72:
        // fmod truncates, so the result has the dividend's sign: -7.5 by 2 gives -1.5.
        sp[-2] = bitsOf(
            static_cast<float>(std::fmod(static_cast<double>(asFloat(sp[-2])), static_cast<double>(asFloat(sp[-1])))));
        --sp;
        ++pc;
        NEXT;
    L_76:
        // Multiplying by -1 turns 0.0 into -0.0, which subtracting from zero would not.
        sp[-1] = bitsOf(asFloat(sp[-1]) * -1.0f);
        ++pc;
        NEXT;
    L_63:
        putDouble(sp - 4, getDouble(sp - 4) + getDouble(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_67:
        putDouble(sp - 4, getDouble(sp - 4) - getDouble(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_6B:
        putDouble(sp - 4, getDouble(sp - 4) * getDouble(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_6F:
        putDouble(sp - 4, getDouble(sp - 4) / getDouble(sp - 2));
        sp -= 2;
        ++pc;
        NEXT;
    L_73:
        putDouble(sp - 4, std::fmod(getDouble(sp - 4), getDouble(sp - 2)));
        sp -= 2;
        ++pc;
        NEXT;
    L_77:
        putDouble(sp - 2, getDouble(sp - 2) * -1.0);
        ++pc;
        NEXT;
    L_95:
    L_96:
        sp[-2] = compare(asFloat(sp[-2]), asFloat(sp[-1]));
        --sp;
        ++pc;
        NEXT;
    L_97:
    L_98:
        sp[-4] = compare(getDouble(sp - 4), getDouble(sp - 2));
        sp -= 3;
        ++pc;
        NEXT;

    // ---- Conversions
    L_85:
        // The int is read as the argument before put64 writes over its slot; the long then takes
        // that slot and the one above it.
        put64(sp - 1, sp[-1]);
        ++sp;
        ++pc;
        NEXT;
    L_86:
        sp[-1] = bitsOf(static_cast<float>(sp[-1]));
        ++pc;
        NEXT;
    L_87:
        putDouble(sp - 1, sp[-1]);
        ++sp;
        ++pc;
        NEXT;
    L_88:
        // Keeps the low 32 bits: 4294967297 becomes 1.
        sp[-2] = static_cast<std::int32_t>(get64(sp - 2));
        --sp;
        ++pc;
        NEXT;
    L_89:
        // Rounds to double and then to float, so the last bit can differ from that of a direct
        // conversion.
        sp[-2] = bitsOf(static_cast<float>(static_cast<double>(get64(sp - 2))));
        --sp;
        ++pc;
        NEXT;
    L_8A:
        putDouble(sp - 2, static_cast<double>(get64(sp - 2)));
        ++pc;
        NEXT;
    L_8B:
        // A float widens to double exactly, so toInt's range test holds for it too.
        sp[-1] = toInt(asFloat(sp[-1]));
        ++pc;
        NEXT;
    L_8C:
        put64(sp - 1, toLong(asFloat(sp[-1])));
        ++sp;
        ++pc;
        NEXT;
    L_8D:
        putDouble(sp - 1, asFloat(sp[-1]));
        ++sp;
        ++pc;
        NEXT;
    L_8E:
        sp[-2] = toInt(getDouble(sp - 2));
        --sp;
        ++pc;
        NEXT;
    L_8F:
        put64(sp - 2, toLong(getDouble(sp - 2)));
        ++pc;
        NEXT;
    L_90:
        sp[-2] = bitsOf(static_cast<float>(getDouble(sp - 2)));
        --sp;
        ++pc;
        NEXT;

    // ---- Branches: offsets from the opcode.
    L_99:
        // The operand is popped either way; when the test fails, 3 steps over the opcode and its
        // offset.
        pc += *--sp == 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9A:
        pc += *--sp != 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9B:
        pc += *--sp < 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9C:
        pc += *--sp >= 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9D:
        pc += *--sp > 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9E:
        pc += *--sp <= 0 ? codeS16(pc + 1) : 3;
        NEXT;
    // Handles are plain ints and null is 0, so the null tests match ifeq and ifne, and the
    // reference compares further down share the int handlers.
    L_C6:
        pc += *--sp == 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_C7:
        pc += *--sp != 0 ? codeS16(pc + 1) : 3;
        NEXT;
    L_9F:
    L_A5:
        sp -= 2;
        pc += sp[0] == sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A0:
    L_A6:
        sp -= 2;
        pc += sp[0] != sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A1:
        sp -= 2;
        pc += sp[0] < sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A2:
        sp -= 2;
        pc += sp[0] >= sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A3:
        sp -= 2;
        pc += sp[0] > sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A4:
        sp -= 2;
        pc += sp[0] <= sp[1] ? codeS16(pc + 1) : 3;
        NEXT;
    L_A7:
        pc += codeS16(pc + 1);
        NEXT;
    L_AA : {
        // The padding is worked out from the offset in the code, not from the address in memory,
        // so it does not depend on where the buffer lies.
        const std::uint8_t* table = pc + 1 + switchPadding(static_cast<std::uint32_t>(pc - code));
        const std::int32_t v = *--sp;
        const std::int32_t low = codeS32(table + 4), high = codeS32(table + 8);
        // With low 3, the value 5 uses the third entry, at table + 12 + 8. The difference is made
        // in 64 bits because v - low can exceed an int.
        pc += v < low || v > high ? codeS32(table) : codeS32(table + 12 + 4 * (static_cast<std::int64_t>(v) - low));
        NEXT;
    }
    L_AB : {
        const std::uint8_t* table = pc + 1 + switchPadding(static_cast<std::uint32_t>(pc - code));
        const std::int32_t v = *--sp;
        // offset starts as the default and is replaced on a match. With no pairs hi is -1 and the
        // search does not begin.
        std::int32_t lo = 0, hi = codeS32(table + 4) - 1, offset = codeS32(table);
        // A binary search, which relies on the strictly rising keys the verifier insists on.
        while (lo <= hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            const std::int32_t key = codeS32(table + 8 + 8 * mid);
            if (key == v) {
                offset = codeS32(table + 12 + 8 * mid);
                break;
            }
            if (key < v)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        pc += offset;
        NEXT;
    }

    // ---- Fields: slots checked against the object's or class's slot count.
    L_B4 : {
        const auto* f = static_cast<const JMemberConst*>(pool[codeU16(pc + 1)].get());
        const JObject* o = objectAt(sp[-1]);
        const auto slot = static_cast<std::uint32_t>(f->m_index);
        // The index is tested for being negative before its unsigned form counts, and the sum is
        // 64 bits wide so that it cannot wrap.
        if (f->m_index < 0 || std::uint64_t{slot} + f->m_twoSlot >= o->slotCount()) [[unlikely]]
            fail(f->m_index < 0 ? "Field not resolved" : "Field slot outside the object");
        // The value takes the handle's place; a second slot goes on top of it.
        sp[-1] = o->slots()[slot];
        if (f->m_twoSlot)
            *sp++ = o->slots()[slot + 1];
        pc += 3;
        NEXT;
    }
    L_B5 : {
        const auto* f = static_cast<const JMemberConst*>(pool[codeU16(pc + 1)].get());
        const int width = f->m_twoSlot ? 2 : 1;
        // The handle lies under the value, at -2 for one slot and at -3 for two.
        JObject* o = objectAt(sp[-1 - width]);
        const auto slot = static_cast<std::uint32_t>(f->m_index);
        if (f->m_index < 0 || std::uint64_t{slot} + f->m_twoSlot >= o->slotCount()) [[unlikely]]
            fail(f->m_index < 0 ? "Field not resolved" : "Field slot outside the object");
        o->slots()[slot] = sp[-width];
        if (width == 2)
            o->slots()[slot + 1] = sp[-1];
        sp -= width + 1;
        pc += 3;
        NEXT;
    }
    L_B2:
    L_B3 : {
        const auto* f = static_cast<const JMemberConst*>(pool[codeU16(pc + 1)].get());
        JClass* c = f->m_class;
        const auto slot = static_cast<std::uint32_t>(f->m_index);
        // The class may be missing when the reference was not resolved, so it is tested before its
        // slots are counted.
        if (!c || f->m_index < 0 || std::uint64_t{slot} + f->m_twoSlot >= c->slotCount()) [[unlikely]]
            fail(f->m_index < 0 || !c ? "Field not resolved" : "Field slot outside the class");
        std::int32_t* s = c->slots() + slot;
        if (*pc == Op::getstatic) {
            *sp++ = s[0];
            if (f->m_twoSlot)
                *sp++ = s[1];
        } else if (f->m_twoSlot) {
            sp -= 2;
            s[0] = sp[0];
            s[1] = sp[1];
        } else {
            s[0] = *--sp;
        }
        pc += 3;
        NEXT;
    }

    // ---- Calls
    L_B6:
    L_B7:
    L_B8 : {
        const std::uint8_t op = *pc;
        auto* ref = static_cast<JMethodConst*>(pool[codeU16(pc + 1)].get());
        std::int32_t index = ref->m_index;
        // References still open are tried once more on each call, until one succeeds.
        if (index < 0) [[unlikely]]
            index = resolveAgain(*ref);
        // The receiver is counted as an argument: 2 descriptor slots make 3 for an instance call,
        // so args is sp - 3 and args[0] the receiver.
        const std::int32_t slots = ref->m_descriptorSlots + (op != Op::invokestatic ? 1 : 0);
        std::int32_t* args = sp - slots;
        JMethod* callee;
        if (op == Op::invokevirtual) {
            const auto receiver = static_cast<std::uint32_t>(args[0]);
            // The index was found in the named class but selects from the receiver's own table,
            // which is how an override gets called. A subclass must therefore keep inherited
            // methods at the same index.
            JClass* rc = receiver < m_objectCapacity && m_objects[receiver].data ? m_objects[receiver].cls : nullptr;
            if (!rc || static_cast<std::size_t>(index) >= rc->m_methodTable.size()) [[unlikely]]
                methodNotResolved(*ref, rc ? rc->m_name.c_str() : "null");
            callee = rc->m_methodTable[static_cast<std::size_t>(index)];
        } else {
            // invokespecial and invokestatic take the method from the class named in the code,
            // whatever the receiver is.
            callee = ref->m_class->m_methodTable[static_cast<std::size_t>(index)];
        }
        // The arguments become the callee's first locals, so a different count would shift them
        // all and misplace the caller's stack on return.
        if (callee->m_argSlots != slots) [[unlikely]]
            fail("Method called with arguments it does not take");
        if (callee->m_codeLength == 0) {
            if (op == Op::invokespecial) {
                // Without code (natives, empty constructors): the arguments go,
                // and a result the descriptor promises reads 0.
                sp = args;
                for (std::int32_t i = 0; i < ref->m_resultSlots; ++i)
                    *sp++ = 0;
                pc += 3;
                NEXT;
            }
            if (!callee->isNative())
                fail("Method without code");
            // Written before the native runs, since the frame is where others read the caller's
            // position. code, locals and pool stay valid, as the caller's frame goes on
            // afterwards.
            frame->pc = static_cast<std::uint32_t>(pc + 3 - code);
            sp = callNative(*callee, *ref, args, frame);
            pc += 3;
            NEXT;
        }
        // A method the verifier refused fails here, when it is called.
        if (!callee->m_invalid.empty()) [[unlikely]]
            fail(callee->m_invalid.c_str());
        // A negative width means not examined yet and goes in as well; readsGetter then finds out.
        if (callee->m_getterWidth != 0 && readsGetter(*callee, args)) {
            sp = args + callee->m_getterWidth;
            pc += 3;
            NEXT;
        }
        const auto base = static_cast<std::uint32_t>(args - stack);
        // The return position, past the three bytes of the call. It and stackIndex must be set
        // before pushFrame, after which frame is the callee's.
        frame->pc = static_cast<std::uint32_t>(pc + 3 - code);
        // The arguments' start, so that on return the result lands where they were.
        frame->stackIndex = base;
        // With base 100, 4 locals and 3 operand slots, 107 slots are needed. Checking the whole
        // frame here is what lets the handlers push without a test.
        const std::uint64_t need = std::uint64_t{base} + callee->m_maxLocals + callee->m_maxStack;
        if (need > m_stackCapacity)
            growStack(need);
        frame = &pushFrame(*callee, base, base + callee->m_maxLocals);
        code = callee->m_code.get();
        pc = code;
        // The arguments are not copied: the callee's locals begin on them, and its operand stack
        // follows after maxLocals slots.
        locals = args;
        sp = locals + callee->m_maxLocals;
        pool = callee->m_class->m_constants.data();
        NEXT;
    }
    L_AC:
        resultType = ResultType::Int;
        resultSize = 1;
        goto returnValue;
    L_AE:
        resultType = ResultType::Float;
        resultSize = 1;
        goto returnValue;
    L_B0:
        resultType = ResultType::Reference;
        resultSize = 1;
        goto returnValue;
    L_AD:
        resultType = ResultType::Long;
        resultSize = 2;
        goto returnValue;
    L_AF:
        resultType = ResultType::Double;
        resultSize = 2;
        goto returnValue;
    L_B1:
        resultType = ResultType::None;
        resultSize = 0;
    returnValue:
        // The value goes to local 0 on: the caller's first argument slot.
        if (resultSize == 1) {
            locals[0] = sp[-1];
        } else if (resultSize == 2) {
            locals[0] = sp[-2];
            locals[1] = sp[-1];
        }
        // The entry frame is left on the chain, with the result at its local 0 for whoever called
        // run.
        if (m_depth - 1 == entry)
            return resultType;
        // Drops the callee and reloads all the registers from the caller's frame.
        --m_depth;
        frame = &m_frames[m_depth - 1];
        code = frame->code;
        pc = code + frame->pc;
        locals = stack + frame->localsIndex;
        // stackIndex was set to the start of the arguments: with 100 and a two-slot result, the
        // top becomes 102.
        sp = stack + frame->stackIndex + resultSize;
        pool = frame->pool;
        NEXT;

    // ---- Objects and arrays
    L_BB : {
        const auto* c = static_cast<const JClassConst*>(pool[codeU16(pc + 1)].get());
        if (!c->m_class) [[unlikely]]
            throw IException(OvoError::ScriptFailure, "Class not resolved: " + c->m_name.text());
        const std::uint32_t h = allocHandle();
        // Makes the object with its class's instance slots. No constructor runs here; the code
        // calls it with an instruction of its own.
        setEntry(h, c->m_class, JObject::make(c->m_class->m_instanceSlots, &m_pool));
        *sp++ = static_cast<std::int32_t>(h);
        pc += 3;
        NEXT;
    }
    L_BC:
        sp[-1] = newArray(sp[-1], pc[1]);
        pc += 2;
        NEXT;
    L_BD : {
        const auto* c = static_cast<const JClassConst*>(pool[codeU16(pc + 1)].get());
        if (!c->m_class) [[unlikely]]
            throw IException(OvoError::ScriptFailure, "Class not resolved: " + c->m_name.text());
        sp[-1] = newObjectArray(sp[-1], c->m_name);
        pc += 3;
        NEXT;
    }
    L_C5 : {
        const auto* c = static_cast<const JClassConst*>(pool[codeU16(pc + 1)].get());
        if (!c->m_class) [[unlikely]]
            throw IException(OvoError::ScriptFailure, "Class not resolved: " + c->m_name.text());
        const int dimensions = pc[3];
        // The counts lie in order, the outermost dimension lowest.
        std::int32_t* counts = sp - dimensions;
        // All counts are looked at before anything is made, so a negative inner count fails even
        // when the outer one is 0.
        for (int i = 0; i < dimensions; ++i)
            if (counts[i] < 0)
                fail("Negative array size");
        const std::string_view d = c->m_name.view();
        const NameAtom inner = NameAtomTable::intern(d.empty() ? d : d.substr(1));
        const std::int32_t outer = newObjectArray(counts[0], inner);
        if (dimensions > 1)
            for (std::int32_t i = 0; i < counts[0]; ++i) {
                // Counts of 2 and 3 make an outer array of 2 whose elements are arrays of 3. The
                // outer array is looked up again by its handle for each element rather than held
                // by pointer across this call.
                const std::int32_t element = newMultiArray(dimensions - 1, counts + 1, inner);
                static_cast<JArray*>(m_objects[static_cast<std::uint32_t>(outer)].data)->slots()[i] = element;
            }
        // The counts are given up last, because newMultiArray reads them from the stack.
        sp = counts;
        *sp++ = outer;
        pc += 4;
        NEXT;
    }
    L_BE:
        sp[-1] = static_cast<std::int32_t>(arrayAt(sp[-1])->length());
        ++pc;
        NEXT;
    L_C1 : {
        const auto* c = static_cast<const JClassConst*>(pool[codeU16(pc + 1)].get());
        if (!c->m_class) [[unlikely]]
            throw IException(OvoError::ScriptFailure, "Class not resolved: " + c->m_name.text());
        const std::int32_t h = sp[-1];
        // Null is an instance of nothing; its 0 is already the answer and stays in the slot.
        if (h != 0) {
            const auto u = static_cast<std::uint32_t>(h);
            if (u >= m_objectCapacity || !m_objects[u].data) [[unlikely]]
                badHandle(h, "object");
            const JClass* cls = m_objects[u].cls;
            // An entry without a class also answers 0.
            sp[-1] = cls && cls->isSubclassOf(c->m_class) ? 1 : 0;
        }
        pc += 3;
        NEXT;
    }
    L_C4 : {
        const std::uint8_t inner = pc[1];
        // The 16-bit index is what the prefix adds: locals above 255 can be reached through it.
        const std::uint16_t index = codeU16(pc + 2);
        switch (inner) {
        case Op::iload:
        case Op::fload:
        case Op::aload:
            *sp++ = locals[index];
            break;
        case Op::lload:
        case Op::dload:
            sp[0] = locals[index];
            sp[1] = locals[index + 1];
            sp += 2;
            break;
        case Op::istore:
        case Op::fstore:
        case Op::astore:
            locals[index] = *--sp;
            break;
        case Op::lstore:
        case Op::dstore:
            sp -= 2;
            locals[index] = sp[0];
            locals[index + 1] = sp[1];
            break;
        case Op::iinc:
            // The increment is a signed 16-bit value here, after the index.
            locals[index] = wrap(static_cast<std::uint32_t>(locals[index]) +
                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(codeS16(pc + 4))));
            // With the 4 added below this makes the 6 bytes of a wide iinc.
            pc += 2;
            break;
        case Op::iload_idiv_w: {
            const std::int32_t b = locals[index], a = sp[-1];
            if (b == 0 || (b == -1 && a == INT32_MIN)) [[unlikely]]
                fail("Access Violation");
            sp[-1] = a / b;
            // Steps over the idiv left behind the index; with the 4 below that is 5 bytes.
            ++pc;
            break;
        }
        default:
            throw IException(OvoError::ScriptFailure, formatString(64, "Unsupported instruction wide 0x%02X", inner));
        }
        pc += 4;
        NEXT;
    }
    // The verifier ends a path at such an opcode without refusing the method, so the failure comes
    // here, if the code gets this far.
    L_default:
        throw IException(OvoError::ScriptFailure, formatString(64, "Unsupported instruction 0x%02X", *pc));
    } catch (...) {
        // Where this run's innermost frame stopped, for the call stack.
        if (frame >= m_frames.get() && frame < m_frames.get() + m_depth)
            frame->pc = static_cast<std::uint32_t>(pc - code);
        // Rethrown with its type unchanged, so a stop stays a stop. m_depth is not wound back
        // here: the frames above remain in place for the call stack.
        throw;
    }
#undef NEXT
}

} // namespace TW
