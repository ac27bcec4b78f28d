/*
 * Walks a method's rewritten code from offset 0, instruction by instruction, and tracks the
 * operand stack depth in slots, not the types held there. verifyMethod builds a Verifier for one
 * method; its run takes offsets from a work list, step decodes the instruction there, and reach
 * records the depth at each successor or compares it with the depth already recorded. The first
 * broken rule is thrown as a Fault, which verifyMethod turns into the text in m_invalid. CodeFixup
 * must have run before, since operands are read in machine order and the fused opcodes are decoded
 * as such.
 */
#include "ovo/CodeVerifier.h"

#include "foundation/TWString.h"
#include "ovo/CodeFixup.h"
#include "ovo/JClass.h"
#include "ovo/Opcodes.h"

#include <string>
#include <vector>

namespace TW {

namespace {

// Thrown by the checks below and caught in verifyMethod. why points to a string literal, so
// nothing has to own or free it.
struct Fault {
    std::uint32_t pc;
    const char* why;
};

// Serves one pass over one method: the depths are not reset, and the class is held by reference
// and the code by plain pointer, so both must outlive it.
class Verifier {
public:
    Verifier(const JClass& cls, const JMethod& method)
        : m_cls(cls), m_code(method.m_code.get()), m_length(method.m_codeLength), m_maxLocals(method.m_maxLocals),
          m_maxStack(method.m_maxStack), m_depth(method.m_codeLength, -1)
    {
    }

    // Ends for any code: reach queues an offset just when its depth changes from -1, so no offset
    // is stepped twice, however many loops the code has.
    void run()
    {
        // A method starts with an empty operand stack, because its arguments lie in the locals.
        reach(0, 0, 0, "no code");
        while (!m_pending.empty()) {
            const std::uint32_t pc = m_pending.back();
            m_pending.pop_back();
            step(pc, m_depth[pc]);
        }
    }

private:
    [[noreturn]] void fail(std::uint32_t pc, const char* why) const { throw Fault{pc, why}; }

    // The target is 64 bits wide so that an offset added to pc cannot wrap: from 10 with offset
    // -20 it is -10 and fails the test for negatives. from serves the fault report alone.
    void reach(std::uint32_t from, std::int64_t target, int depth,
               const char* outside = "branch target outside the code")
    {
        if (target < 0 || target >= m_length)
            fail(from, outside);
        const auto t = static_cast<std::uint32_t>(target);
        // First arrival: the depth found now becomes the one that later paths to this instruction
        // must bring.
        if (m_depth[t] == -1) {
            m_depth[t] = depth;
            m_pending.push_back(t);
        } else if (m_depth[t] != depth) {
            // For example, one branch arrives with 1 slot and another with 2. A single recorded
            // depth per instruction is what lets each be checked once.
            fail(from, "operand stack depth differs between paths");
        }
    }
    // n counts from pc and includes the opcode byte there. The sum is made in 64 bits, so even the
    // largest switch table size cannot wrap round and pass.
    void need(std::uint32_t pc, std::uint64_t n) const
    {
        if (pc + n > m_length)
            fail(pc, "instruction past the end of the code");
    }
    // With maxLocals 4, a two-slot value at index 2 passes (2 + 2 = 4) and at index 3 fails (5).
    // Indexes have at most 16 bits, so the sum cannot wrap.
    void local(std::uint32_t pc, std::uint32_t index, int width) const
    {
        if (index + static_cast<std::uint32_t>(width) > m_maxLocals)
            fail(pc, "local variable index not below maxLocals");
    }
    // Index 0 names no constant; the usable indexes run from 1 to the pool's size less one.
    const JConstant* constant(std::uint32_t pc, std::uint32_t index) const
    {
        if (index == 0 || index >= m_cls.m_constants.size())
            fail(pc, "constant index outside the pool");
        return m_cls.m_constants[index].get();
    }
    // The tag test is what permits the callers' static_cast to the constant's own type, here and
    // in the execution loop.
    const JConstant* constant(std::uint32_t pc, std::uint32_t index, int tag) const
    {
        const JConstant* c = constant(pc, index);
        if (c->m_tag != tag)
            fail(pc, "constant of the wrong kind");
        return c;
    }
    // Pops are tested before pushes are added: depth 3 with 2 pops and 1 push gives 2. pops has to
    // count each slot an instruction reads, even one it puts back, or underflow would go unseen.
    int stackAfter(std::uint32_t pc, int depth, int pops, int pushes) const
    {
        if (depth < pops)
            fail(pc, "operand stack underflow");
        const int after = depth - pops + pushes;
        if (after > m_maxStack)
            fail(pc, "operand stack above maxStack");
        return after;
    }

    // Each case sets length, pops and pushes and breaks to the common tail, which checks the depth
    // and queues the next instruction. Cases that end a path, or name all their successors
    // themselves, return instead. Operand bytes may be read only after need has covered them.
    void step(std::uint32_t pc, int depth)
    {
        const std::uint8_t* p = m_code + pc;
        const std::uint8_t op = *p;
        int pops = 0, pushes = 0;
        std::uint32_t length = 1;
        bool fallsThrough = true;
        switch (op) {
        case Op::nop:
        case Op::breakpoint:
        case Op::i2b:
        case Op::i2c:
        case Op::i2s:
            break;
        case Op::aconst_null:
        case Op::iconst_m1:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case Op::iconst_5:
        case Op::fconst_0:
        case 0x0C:
        case Op::fconst_2:
            pushes = 1;
            break;
        case Op::lconst_0:
        case Op::lconst_1:
        case Op::dconst_0:
        case Op::dconst_1:
            pushes = 2;
            break;
        case Op::bipush:
            need(pc, 2);
            length = 2;
            pushes = 1;
            break;
        case Op::sipush:
            need(pc, 3);
            length = 3;
            pushes = 1;
            break;
        case Op::ldc:
        case Op::ldc_w: {
            length = op == Op::ldc ? 2 : 3;
            need(pc, length);
            const int tag = constant(pc, op == Op::ldc ? p[1] : codeU16(p + 1))->m_tag;
            // A constant of another kind counts as pushing nothing, exactly as the execution loop
            // treats it. The two must stay in step, or the depths computed here would not be those
            // at run time.
            pushes = tag == ConstTag::Integer || tag == ConstTag::Float || tag == ConstTag::String ? 1 : 0;
            break;
        }
        case Op::ldc2_w: {
            need(pc, 3);
            length = 3;
            const int tag = constant(pc, codeU16(p + 1))->m_tag;
            pushes = tag == ConstTag::Long || tag == ConstTag::Double ? 2 : 0;
            break;
        }
        case Op::iload:
        case Op::fload:
        case Op::aload:
        case Op::lload:
        case Op::dload: {
            need(pc, 2);
            length = 2;
            // The slot count serves twice: as the pushes and as the width of the local that is
            // checked.
            pushes = op == Op::lload || op == Op::dload ? 2 : 1;
            local(pc, p[1], pushes);
            break;
        }
        case Op::istore:
        case Op::fstore:
        case Op::astore:
        case Op::lstore:
        case Op::dstore: {
            need(pc, 2);
            length = 2;
            pops = op == Op::lstore || op == Op::dstore ? 2 : 1;
            local(pc, p[1], pops);
            break;
        }
        case Op::iaload:
        case Op::faload:
        case Op::aaload:
        case Op::baload:
        case Op::caload:
        case Op::saload:
            // The handle and the index go, the element comes. A two-slot element, below, fills
            // both freed slots, so the depth stays the same.
            pops = 2;
            pushes = 1;
            break;
        case Op::laload:
        case Op::daload:
            pops = 2;
            pushes = 2;
            break;
        case Op::iastore:
        case Op::fastore:
        case Op::aastore:
        case Op::bastore:
        case Op::castore:
        case Op::sastore:
            pops = 3;
            break;
        case Op::lastore:
        case Op::dastore:
            pops = 4;
            break;
        case Op::pop:
            pops = 1;
            break;
        case Op::pop2:
            pops = 2;
            break;
        // The dup family is written as popping all the slots it looks at and pushing them back
        // with the copies. dup_x2 thus needs 3 slots although it adds just one.
        case Op::dup:
            pops = 1;
            pushes = 2;
            break;
        case Op::dup_x1:
            pops = 2;
            pushes = 3;
            break;
        case Op::dup_x2:
            pops = 3;
            pushes = 4;
            break;
        case Op::dup2:
            pops = 2;
            pushes = 4;
            break;
        case Op::dup2_x1:
            pops = 3;
            pushes = 5;
            break;
        case Op::dup2_x2:
            pops = 4;
            pushes = 6;
            break;
        case Op::swap:
            pops = 2;
            pushes = 2;
            break;
        case Op::iadd:
        case Op::isub:
        case Op::imul:
        case Op::idiv:
        case Op::irem:
        case Op::fadd:
        case Op::fsub:
        case Op::fmul:
        case Op::fdiv:
        case Op::frem:
        case Op::ishl:
        case Op::ishr:
        case Op::iushr:
        case Op::iand:
        case Op::ior:
        case Op::ixor:
        case Op::fcmpl:
        case Op::fcmpg:
            pops = 2;
            pushes = 1;
            break;
        case Op::ladd:
        case Op::lsub:
        case Op::lmul:
        case Op::ldiv:
        case Op::lrem:
        case Op::dadd:
        case Op::dsub:
        case Op::dmul:
        case Op::ddiv:
        case Op::drem:
        case Op::land:
        case Op::lor:
        case Op::lxor:
            pops = 4;
            pushes = 2;
            break;
        case Op::lshl:
        case Op::lshr:
        case Op::lushr:
            // The value takes two slots but the shift count one, hence 3 and not 4.
            pops = 3;
            pushes = 2;
            break;
        case Op::ineg:
        case Op::fneg:
        case Op::i2f:
        case Op::f2i:
            pops = 1;
            pushes = 1;
            break;
        case Op::lneg:
        case Op::dneg:
        case Op::l2d:
        case Op::d2l:
            pops = 2;
            pushes = 2;
            break;
        case Op::i2l:
        case Op::i2d:
        case Op::f2l:
        case Op::f2d:
            pops = 1;
            pushes = 2;
            break;
        case Op::l2i:
        case Op::l2f:
        case Op::d2i:
        case Op::d2f:
            pops = 2;
            pushes = 1;
            break;
        case Op::lcmp:
        case Op::dcmpl:
        case Op::dcmpg:
            pops = 4;
            pushes = 1;
            break;
        case Op::iinc:
            need(pc, 3);
            length = 3;
            local(pc, p[1], 1);
            break;
        case Op::iinc_iload:
        case Op::iinc_iload_w:
            // Runs as the iinc and the load it keeps after itself, which it skips:
            // checked here as the iinc, the load as the next instruction.
            need(pc, op == Op::iinc_iload ? 4 : 5);
            length = 3;
            local(pc, p[1], 1);
            // The short form keeps a one-byte iload_0 to iload_3, the _w form an iload with its
            // index byte, which explains the 4 and 5 bytes. The execution loop skips that load
            // unseen, so its presence has to be established here.
            if (op == Op::iinc_iload ? !(p[3] >= Op::iload_0 && p[3] <= Op::iload_3) : p[3] != Op::iload)
                fail(pc, "fused iinc without its load");
            break;
        case Op::ifeq:
        case Op::ifne:
        case Op::iflt:
        case Op::ifge:
        case Op::ifgt:
        case Op::ifle:
        case Op::ifnull:
        case Op::ifnonnull:
        case Op::if_icmpeq:
        case Op::if_icmpne:
        case Op::if_icmplt:
        case Op::if_icmpge:
        case Op::if_icmpgt:
        case Op::if_icmple:
        case Op::if_acmpeq:
        case Op::if_acmpne: {
            need(pc, 3);
            length = 3;
            // The two-operand compares are numbered without a gap from if_icmpeq to if_acmpne; the
            // tests against zero and null lie outside that range and take one operand.
            pops = (op >= Op::if_icmpeq && op <= Op::if_acmpne) ? 2 : 1;
            // Queues the taken side; the tail queues the other side with the same depth.
            reach(pc, std::int64_t{pc} + codeS16(p + 1), stackAfter(pc, depth, pops, 0));
            break;
        }
        case Op::goto_:
            need(pc, 3);
            reach(pc, std::int64_t{pc} + codeS16(p + 1), depth);
            return;
        case Op::tableswitch: {
            // The padding depends on the offset in the code: a switch at 5 has its next byte at 6
            // and 2 bytes of padding, so its table starts at 8.
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            // The default offset, low and high, 4 bytes each; they must lie inside the code before
            // they are read.
            need(base, 12);
            const std::int32_t low = codeS32(m_code + base + 4);
            const std::int32_t high = codeS32(m_code + base + 8);
            // low 3 and high 6 give 4 offsets. With low above high there are none, and at run time
            // each value then takes the default. The difference needs 64 bits, since the full int
            // range has 2^32 values.
            const std::uint64_t count = low <= high ? static_cast<std::uint64_t>(std::int64_t{high} - low + 1) : 0;
            need(base + 12, count * 4);
            const int after = stackAfter(pc, depth, 1, 0);
            reach(pc, std::int64_t{pc} + codeS32(m_code + base), after);
            for (std::uint64_t i = 0; i < count; ++i)
                reach(pc, std::int64_t{pc} + codeS32(m_code + base + 12 + 4 * i), after);
            return;
        }
        // The table holds the default offset, the pair count, and then pairs of key and offset, 8
        // bytes a pair.
        case Op::lookupswitch: {
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            need(base, 8);
            const std::int32_t pairs = codeS32(m_code + base + 4);
            // Tested before the cast to unsigned, which would turn -1 into a huge count.
            if (pairs < 0)
                fail(pc, "negative lookupswitch pair count");
            need(base + 8, static_cast<std::uint64_t>(pairs) * 8);
            const int after = stackAfter(pc, depth, 1, 0);
            reach(pc, std::int64_t{pc} + codeS32(m_code + base), after);
            for (std::int32_t i = 0; i < pairs; ++i) {
                const std::uint8_t* pair = m_code + base + 8 + 8 * static_cast<std::uint32_t>(i);
                // The loop searches the keys by halves.
                if (i > 0 && codeS32(pair - 8) >= codeS32(pair))
                    fail(pc, "lookupswitch keys out of order");
                reach(pc, std::int64_t{pc} + codeS32(pair + 4), after);
            }
            return;
        }
        case Op::ireturn:
        case Op::freturn:
        case Op::areturn:
            // Checks that the value to return is there; operands left below it are allowed, as the
            // frame is dropped with them.
            stackAfter(pc, depth, 1, 0);
            return;
        case Op::lreturn:
        case Op::dreturn:
            stackAfter(pc, depth, 2, 0);
            return;
        case Op::return_:
            return;
        case Op::getstatic:
        case Op::putstatic:
        case Op::getfield:
        case Op::putfield: {
            need(pc, 3);
            length = 3;
            const auto* field = static_cast<const JMemberConst*>(constant(pc, codeU16(p + 1), ConstTag::Field));
            const int width = field->m_twoSlot ? 2 : 1;
            // A putfield of a two-slot value pops 3: the value and the handle beneath it. The test
            // op >= getfield relies on the two instance opcodes being numbered after the two
            // static ones.
            pops = (op == Op::putstatic || op == Op::putfield ? width : 0) + (op >= Op::getfield ? 1 : 0);
            pushes = op == Op::getstatic || op == Op::getfield ? width : 0;
            break;
        }
        case Op::invokevirtual:
        case Op::invokespecial:
        case Op::invokestatic: {
            need(pc, 3);
            length = 3;
            const auto* method = static_cast<const JMethodConst*>(constant(pc, codeU16(p + 1), ConstTag::Method));
            // The descriptor's slots leave out the receiver, so calls other than invokestatic pop
            // one more: 2 descriptor slots make 3 for invokevirtual.
            pops = method->m_descriptorSlots + (op == Op::invokestatic ? 0 : 1);
            pushes = method->m_resultSlots;
            break;
        }
        case Op::new_:
            need(pc, 3);
            length = 3;
            constant(pc, codeU16(p + 1), ConstTag::Class);
            pushes = 1;
            break;
        case Op::newarray:
            need(pc, 2);
            length = 2;
            pops = 1;
            pushes = 1;
            break;
        case Op::anewarray:
        case Op:: instanceof:
            need(pc, 3);
            length = 3;
            constant(pc, codeU16(p + 1), ConstTag::Class);
            pops = 1;
            pushes = 1;
            break;
        case Op::arraylength:
            pops = 1;
            pushes = 1;
            break;
        case Op::multianewarray:
            need(pc, 4);
            length = 4;
            constant(pc, codeU16(p + 1), ConstTag::Class);
            // The execution loop reads the first count without asking whether there is one, so at
            // least one dimension is required.
            if (p[3] == 0)
                fail(pc, "multianewarray of no dimension");
            pops = p[3];
            pushes = 1;
            break;
        // The divisor comes from the local and the dividend from the stack, where the quotient
        // replaces it.
        case Op::iload_idiv:
            need(pc, 2);
            length = 2;
            local(pc, p[1], 1);
            pops = 1;
            pushes = 1;
            break;
        case Op::iload_idiv_w:
            need(pc, 3);
            length = 3;
            local(pc, codeU16(p + 1), 1);
            pops = 1;
            pushes = 1;
            break;
        case Op::iinc_goto:
        case Op::iinc_loop: {
            // Checked as the iinc; the goto it keeps after itself as the next instruction.
            need(pc, 6);
            length = 3;
            local(pc, p[1], 1);
            if (p[3] != Op::goto_)
                fail(pc, "fused iinc without its goto");
            // The goto stands at pc + 3 and its offset counts from there. With the step at 40 and
            // an offset of -33, head is 43 - 33 = 10.
            const std::int64_t head = std::int64_t{pc} + 3 + codeS16(p + 4);
            // iinc_loop carries out the test at head itself, without dispatching to it, so all 5
            // bytes of an icmp_ll must be there. For iinc_goto it is enough that the goto's target
            // is checked as the next instruction.
            if (op == Op::iinc_loop && (head < 0 || head + 5 > m_length || m_code[head] != Op::icmp_ll))
                fail(pc, "fused loop step without its test");
            break;
        }
        case Op::i2d_l:
            need(pc, 2);
            length = 2;
            local(pc, p[1], 1);
            pushes = 2;
            break;
        case Op::int_st:
            need(pc, 2);
            length = 2;
            // The two low bits name the local, 0 to 3; the bits above them choose the operation.
            local(pc, p[1] & 3u, 1);
            pops = 2;
            break;
        case Op::getfield_l: {
            need(pc, 4);
            length = 4;
            local(pc, p[1], 1);
            const auto* field = static_cast<const JMemberConst*>(constant(pc, codeU16(p + 2), ConstTag::Field));
            // The object's handle is read from the local, so nothing is popped.
            pushes = field->m_twoSlot ? 2 : 1;
            break;
        }
        case Op::icmp_ll:
        case Op::icmp_lk:
        case Op::icmp_tl:
        case Op::if_l: {
            // The compare's offset is in place, the last two bytes, from its opcode's old place.
            length = op == Op::icmp_ll || op == Op::icmp_lk ? 5 : 4;
            need(pc, length);
            local(pc, p[1] & 3u, 1);
            if (op == Op::icmp_ll)
                local(pc, p[2], 1);
            // icmp_tl takes its left side from the stack; the other three read both sides from
            // locals or constants.
            pops = op == Op::icmp_tl ? 1 : 0;
            // length - 3 is where the compare's opcode stood. An icmp_ll at 20 has it at 22, with
            // the offset in bytes 23 and 24; an offset of 10 leads to 32.
            reach(pc, std::int64_t{pc} + length - 3 + codeS16(p + length - 2), stackAfter(pc, depth, pops, 0));
            break;
        }
        case Op::iaload_ll:
            need(pc, 3);
            length = 3;
            local(pc, p[1], 1);
            local(pc, p[2], 1);
            pushes = 1;
            break;
        case Op::int_ll:
        case Op::int_lk:
        case Op::int_lb:
            length = op == Op::int_lb ? 4 : 3;
            need(pc, length);
            // int_lb spends a whole byte on the local's index, the others two bits of a shared
            // one. For int_ll the byte 0x09 names locals 1 and 2.
            local(pc, op == Op::int_lb ? p[1] : p[1] & 3u, 1);
            if (op == Op::int_ll)
                local(pc, p[1] >> 2 & 3u, 1);
            // The operation is the last byte. The execution loop's intOperation handles whatever
            // it does not list as a division or remainder, so another opcode must not get through.
            if (!isIntOperation(p[length - 1]))
                fail(pc, "fused load without its operation");
            pushes = 1;
            break;
        case Op::iadd_to:
        case Op::dadd_to:
            need(pc, 2);
            length = 2;
            pops = op == Op::iadd_to ? 2 : 4;
            // Half the popped slots is the width of the local: 1 for the int form, 2 for the
            // double form.
            local(pc, p[1], pops / 2);
            break;
        case Op::wide: {
            need(pc, 2);
            const std::uint8_t inner = p[1];
            if (inner == Op::iinc) {
                // Two opcode bytes, a 16-bit index and a 16-bit increment. The fused division
                // below takes 5 bytes, the plain loads and stores 4.
                need(pc, 6);
                length = 6;
                local(pc, codeU16(p + 2), 1);
            } else if (inner == Op::iload_idiv_w) {
                need(pc, 5);
                length = 5;
                local(pc, codeU16(p + 2), 1);
                pops = 1;
                pushes = 1;
            } else if ((inner >= Op::iload && inner <= Op::aload) || (inner >= Op::istore && inner <= Op::astore)) {
                need(pc, 4);
                length = 4;
                const bool two = inner == Op::lload || inner == Op::dload || inner == Op::lstore || inner == Op::dstore;
                local(pc, codeU16(p + 2), two ? 2 : 1);
                (inner <= Op::aload ? pushes : pops) = two ? 2 : 1;
            } else {
                return; // a wide form the machine does not execute: fails when reached
            }
            break;
        }
        default:
            if (!isExecutedOpcode(op))
                return; // fails when reached
            if ((op >= Op::iload_0 && op <= Op::aload_3)) {
                // Each type has four opcodes in a row, one per local, so the distance from iload_0
                // modulo 4 is the local: lload_1, 0x1F, gives 5 & 3 = 1.
                const int index = (op - Op::iload_0) & 3;
                const bool two = (op >= Op::lload_0 && op < Op::fload_0) || (op >= Op::dload_0 && op < Op::aload_0);
                pushes = two ? 2 : 1;
                local(pc, static_cast<std::uint32_t>(index), pushes);
            } else if (op >= Op::istore_0 && op <= Op::astore_3) {
                const int index = (op - Op::istore_0) & 3;
                const bool two = (op >= Op::lstore_0 && op < Op::fstore_0) || (op >= Op::dstore_0 && op < Op::astore_0);
                pops = two ? 2 : 1;
                local(pc, static_cast<std::uint32_t>(index), pops);
            } else {
                // Reached by an opcode that isExecutedOpcode accepts but no case above decodes.
                // One added there without a case here is refused rather than run unchecked.
                fail(pc, "unknown instruction");
            }
            break;
        }
        const int after = stackAfter(pc, depth, pops, pushes);
        if (fallsThrough)
            reach(pc, std::int64_t{pc} + length, after, "code runs off its end");
    }

    const JClass& m_cls;
    const std::uint8_t* m_code;
    std::uint32_t m_length;
    std::uint32_t m_maxLocals;
    int m_maxStack;
    // One entry per code byte, since where instructions begin emerges during the walk: -1 until
    // reached, then the depth in slots on arrival.
    std::vector<int> m_depth;
    std::vector<std::uint32_t> m_pending;
};

} // namespace

// Must agree with the dispatch table in Execute.cpp: an opcode answered true here needs a handler
// there. The cases list the gaps below breakpoint, the default the fused opcodes above it.
bool isExecutedOpcode(unsigned op)
{
    switch (op) {
    case Op::jsr:
    case Op::ret:
    case Op::invokeinterface:
    case 0xBA:
    case Op::athrow:
    case Op::checkcast:
    case Op::monitorenter:
    case Op::monitorexit:
    case Op::goto_w:
    case Op::jsr_w:
        return false;
    default:
        return op <= Op::breakpoint || op == Op::iload_idiv || op == Op::iload_idiv_w || op == Op::iinc_iload ||
            op == Op::iinc_iload_w || (op >= Op::iinc_goto && op <= Op::i2d_l);
    }
}

void verifyMethod(const JClass& cls, JMethod& method)
{
    // Cleared first, so that a repeated call leaves no earlier fault behind.
    method.m_invalid.clear();
    // A method without code has nothing to check and keeps an empty m_invalid; the call
    // instructions deal with it.
    if (method.m_codeLength == 0)
        return;
    try {
        // A call lays the callee's locals over its arguments and starts the operand stack
        // maxLocals slots further on. With fewer locals than arguments that stack would begin on
        // top of an argument.
        if (method.m_maxLocals < method.m_argSlots)
            throw Fault{0, "maxLocals below the argument slots"};
        Verifier(cls, method).run();
    } catch (const Fault& f) {
        // A fault does not stop the class from loading: the text is kept and thrown when the
        // method is called.
        method.m_invalid = "Invalid code in " + cls.m_name.text() + "." + method.m_name.text() +
            method.m_signature.text() + " at " + std::to_string(f.pc) + ": " + f.why;
    }
}

} // namespace TW
