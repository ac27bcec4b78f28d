/*
 * Rewrites a method's bytecode in place, turning the file's big-endian operands into little-endian
 * ones and replacing common instruction sequences with fused instructions. A first walk reads the
 * untouched code, checks that the operands lie inside it and marks where branches land. A second
 * walk swaps the operands, joins a load with a following idiv and an iinc with the load after it,
 * and notes where instructions start. The fusing pass then works from those starts and marks,
 * reading operands in machine order. A fused instruction covers exactly the bytes of those it
 * replaces, so nothing moves and branch offsets stay valid.
 */
#include "ovo/CodeFixup.h"

#include "foundation/IException.h"
#include "ovo/Opcodes.h"
#include "ovo/OvoError.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace TW {

namespace {

// The slots an instruction pops and pushes, for the few that touch neither locals,
// fields nor the pool and never branch: what may lie between the load of a local
// and the add that adds to it. False for every other.
bool plainEffect(std::uint8_t op, int& pops, int& pushes)
{
    // These defaults fit one-slot constants and loads, whose branch below is therefore empty.
    // Loads may read a local, but whatever changes one, iinc included, ends in the final else, so
    // the caller knows the local still holds what it loaded.
    pops = 0;
    pushes = 1;
    if (op == Op::nop || op == Op::i2b || op == Op::i2c || op == Op::i2s) {
        pushes = 0;
    } else if (op == Op::lconst_0 || op == Op::lconst_1 || op == Op::dconst_0 || op == Op::dconst_1 ||
               op == Op::lload || op == Op::dload || (op >= Op::lload_0 && op < Op::fload_0) ||
               (op >= Op::dload_0 && op < Op::aload_0)) {
        pushes = 2;
    } else if ((op >= Op::iconst_m1 && op <= Op::fconst_2) || op == Op::bipush || op == Op::sipush || op == Op::iload ||
               op == Op::fload || op == Op::aload || (op >= Op::iload_0 && op <= Op::iload_3) ||
               (op >= Op::fload_0 && op < Op::dload_0) || (op >= Op::aload_0 && op <= Op::aload_3)) {
    } else if (op == Op::iaload || op == Op::faload || op == Op::aaload || op == Op::baload || op == Op::caload ||
               isIntOperation(op) || (op >= Op::fadd && op <= Op::frem && (op & 3) == 2) || op == Op::fcmpl ||
               op == Op::fcmpg) {
        // Arithmetic opcodes run int, long, float, double in turn, so low bits of 2 pick the float
        // ones: fadd is 98 and fsub 102.
        pops = 2;
    } else if (op == Op::laload || op == Op::daload) {
        pops = 2;
        pushes = 2;
    } else if ((op >= Op::ladd && op <= Op::drem && (op & 1) == 1) || op == Op::land || op == Op::lor ||
               op == Op::lxor) {
        // In this range the odd opcodes are the long and double ones (ladd 97, dadd 99). Each
        // operand fills two slots, so two operands pop four.
        pops = 4;
        pushes = 2;
    } else if (op == Op::lcmp || op == Op::dcmpl || op == Op::dcmpg) {
        pops = 4;
    } else if (op == Op::ineg || op == Op::fneg || op == Op::i2f || op == Op::f2i || op == Op::arraylength) {
        pops = 1;
    } else if (op == Op::lneg || op == Op::dneg || op == Op::l2d || op == Op::d2l) {
        pops = 2;
        pushes = 2;
    } else if (op == Op::i2l || op == Op::i2d || op == Op::f2l || op == Op::f2d) {
        pops = 1;
        pushes = 2;
    } else if (op == Op::l2i || op == Op::l2f || op == Op::d2i || op == Op::d2f) {
        pops = 2;
    } else {
        return false;
    }
    return true;
}

// The condition of an if<c> or if_icmp<c> as a fused compare's mask: bit 0 taken
// when below, bit 1 when equal, bit 2 when above.
int conditionMask(std::uint8_t op)
{
    // if_icmpge lies 9 past ifeq, and 9 % 6 = 3 gives mask 6: taken when equal (2) or above (4).
    // The zero compares and the int compares share the table because both groups keep the same
    // order of conditions.
    static const int masks[6] = {2, 5, 1, 6, 4, 3}; // eq ne lt ge gt le
    return masks[(op - Op::ifeq) % 6];
}

bool isIntLoad(std::uint8_t op)
{
    return op >= Op::iload_0 && op <= Op::iload_3;
}
bool isIntCompare(std::uint8_t op)
{
    return op >= Op::if_icmpeq && op <= Op::if_icmple;
}
bool isZeroCompare(std::uint8_t op)
{
    return op >= Op::ifeq && op <= Op::ifle;
}

// The second pass, over code in machine order: fuses the common sequences into
// the instructions Opcodes.h lists after iinc_iload_w.
class Fuser {
public:
    // The targets are held by reference and must outlive the Fuser; the starts are its own,
    // because the first step drops entries from them.
    Fuser(std::uint8_t* code, std::vector<std::uint32_t> starts, const std::vector<bool>& targets)
        : m_code(code), m_starts(std::move(starts)), m_targets(targets)
    {
    }

    void run()
    {
        // This goes first because it looks for plain loads, adds and stores, which the fusions in
        // fuseAt overwrite.
        fuseAddsToLocals();
        for (std::size_t i = 0; i < m_starts.size();)
            i += fuseAt(i);
    }

private:
    // Past the last instruction this answers nop, which begins or continues no fusion, so callers
    // may look ahead without checking the end.
    std::uint8_t op(std::size_t i) const { return i < m_starts.size() ? m_code[m_starts[i]] : std::uint8_t{Op::nop}; }
    // Instruction i exists and no branch lands on it: its bytes may be overwritten.
    bool inner(std::size_t i) const { return i < m_starts.size() && !m_targets[m_starts[i]]; }

    // x<load> n ... x<add> x<store> n, where nothing between stores, branches or
    // is a branch target, and the add's first operand is the loaded value: the
    // add reads the local itself, off the operand stack's store-then-load path.
    void fuseAddsToLocals()
    {
        // Marks stores whose byte has become an operand. Such a byte holds a local number from 0
        // to 3, which as an opcode would read as nop to iconst_0, so it must no longer count as an
        // instruction.
        std::vector<bool> gone(m_starts.size(), false);
        for (std::size_t i = 0; i < m_starts.size(); ++i) {
            const std::uint8_t load = op(i);
            int width;
            std::uint8_t local;
            if (isIntLoad(load)) {
                width = 1;
                local = static_cast<std::uint8_t>(load - Op::iload_0);
            } else if (load >= Op::dload_0 && load < Op::aload_0) {
                width = 2;
                local = static_cast<std::uint8_t>(load - Op::dload_0);
            } else {
                continue;
            }
            const std::uint8_t add = width == 1 ? Op::iadd : Op::dadd;
            const std::uint8_t store = static_cast<std::uint8_t>((width == 1 ? Op::istore_0 : Op::dstore_0) + local);
            // For iload_1, iload_2, iload_3, imul, iadd, istore_1 the depth goes 0, 1, 2, then 1
            // after imul. At iadd it equals the width of an int, so the add's lower operand is the
            // value loaded first.
            int depth = 0; // slots above the loaded value
            // The search covers at most 16 instructions after the load. It ends at a branch
            // target, since a jump arriving there would not have run the load.
            for (std::size_t j = i + 1; j < m_starts.size() && j <= i + 16 && inner(j) && !gone[j]; ++j) {
                const std::uint8_t o = op(j);
                if (o == add && depth == width) {
                    if (op(j + 1) == store && inner(j + 1)) {
                        // The load itself stays and still pushes its value, so the stack depth at
                        // the add is unchanged. The add's byte takes the new opcode and the
                        // store's byte the local number, which makes one two-byte instruction.
                        m_code[m_starts[j]] = width == 1 ? Op::iadd_to : Op::dadd_to;
                        m_code[m_starts[j + 1]] = local;
                        gone[j + 1] = true;
                    }
                    break;
                }
                int pops, pushes;
                // Popping more than the depth would consume the loaded value itself, so no later
                // add could have it as its first operand.
                if (!plainEffect(o, pops, pushes) || pops > depth)
                    break;
                depth += pushes - pops;
            }
        }
        std::vector<std::uint32_t> kept;
        for (std::size_t i = 0; i < m_starts.size(); ++i)
            if (!gone[i])
                kept.push_back(m_starts[i]);
        m_starts = std::move(kept);
    }

    // Fuses what begins at instruction i; the number of instructions it took.
    std::size_t fuseAt(std::size_t i)
    {
        std::uint8_t* p = m_code + m_starts[i];
        // All three are read before any byte is written, because the writes below overwrite the
        // opcodes of later instructions in the sequence. The first may be a branch target, since
        // the fused instruction begins at the same byte.
        const std::uint8_t first = op(i), second = op(i + 1), third = op(i + 2);
        if (first == Op::iinc_iload || first == Op::iinc_iload_w)
            return 2; // the load it keeps stays as it is
        if (first == Op::iinc && second == Op::goto_) {
            // A for loop's step and jump back to its test: the test runs here too.
            const std::int64_t head = std::int64_t{m_starts[i + 1]} + codeS16(p + 4);
            // The iinc takes three bytes, so the goto is at p + 3 and its offset, already in
            // machine order, at p + 4. A goto at 23 with offset -13 gives head 10. The pass runs
            // forward, so the test of a backward loop has been fused by now. Only the iinc's
            // opcode changes and the goto stays whole, so a branch may still land on it.
            p[0] = head >= 0 && head < m_starts.back() && m_code[head] == Op::icmp_ll ? Op::iinc_loop : Op::iinc_goto;
            return 2;
        }
        if (first >= Op::aload_0 && first <= Op::aload_3 && second == Op::getfield && inner(i + 1)) {
            p[0] = Op::getfield_l;
            // The local number replaces the getfield opcode; the two bytes of pool index after it
            // stay where they are.
            p[1] = static_cast<std::uint8_t>(first - Op::aload_0);
            return 2;
        }
        if (isIntOperation(first) && second >= Op::istore_0 && second < Op::lstore_0 && inner(i + 1)) {
            const auto* found =
                std::find(std::begin(Op::kFusedIntOperations), std::end(Op::kFusedIntOperations), first);
            p[0] = Op::int_st;
            // The local fills the low two bits and the operation's position in kFusedIntOperations
            // the bits above. That table must therefore hold every operation isIntOperation
            // accepts.
            p[1] = static_cast<std::uint8_t>((second - Op::istore_0) | (found - Op::kFusedIntOperations) << 2);
            return 2;
        }
        if (first >= Op::aload_0 && first <= Op::aload_3 && isIntLoad(second) && third == Op::iaload && inner(i + 1) &&
            inner(i + 2)) {
            p[0] = Op::iaload_ll;
            p[1] = static_cast<std::uint8_t>(first - Op::aload_0);
            p[2] = static_cast<std::uint8_t>(second - Op::iload_0);
            return 3;
        }
        // Every fusion below overwrites the second instruction's first byte with an operand, so no
        // branch may land there.
        if (!isIntLoad(first) || !inner(i + 1))
            return 1;
        const auto a = static_cast<std::uint8_t>(first - Op::iload_0);
        if ((isIntLoad(second) || (second >= Op::iconst_m1 && second <= Op::iconst_5)) && isIntCompare(third) &&
            inner(i + 2)) {
            const bool constant = !isIntLoad(second);
            p[0] = constant ? Op::icmp_lk : Op::icmp_ll;
            // The local is in bits 0 and 1 and the mask from bit 4 up: iload_1, iload_2, if_icmpge
            // gives 1 | 6 << 4 = 97. The third byte, once the compare's opcode, becomes the second
            // operand. The branch offset behind it is unchanged and still counts from that third
            // byte, not from p.
            p[1] = static_cast<std::uint8_t>(a | conditionMask(third) << 4);
            // A constant is stored as a signed byte, so iconst_m1 becomes 255, which is -1.
            p[2] = static_cast<std::uint8_t>(constant ? second - Op::iconst_0 : second - Op::iload_0);
            return 3;
        }
        if (isIntLoad(second) && isIntOperation(third)) {
            p[0] = Op::int_ll;
            // The operation's own opcode stays at p[2], so it may be a branch target and needs no
            // inner check. Returning 3 keeps it from being fused with a store after it, which
            // would overwrite that opcode.
            p[1] = static_cast<std::uint8_t>(a | (second - Op::iload_0) << 2);
            return 3;
        }
        if (second >= Op::iconst_m1 && second <= Op::iconst_5 && isIntOperation(third)) {
            p[0] = Op::int_lk;
            // Counting from iconst_m1 keeps the value between 0 and 6: iload_2 with iconst_3 gives
            // 2 | 4 << 2 = 18. As with two locals, the operation stays at p[2].
            p[1] = static_cast<std::uint8_t>(a | (second - Op::iconst_m1) << 2);
            return 3;
        }
        if (second == Op::bipush && isIntOperation(third)) {
            p[0] = Op::int_lb;
            // The local replaces the bipush opcode. The constant stays at p[2] and the operation
            // at p[3], so these three instructions fill four bytes.
            p[1] = a;
            return 3;
        }
        if (second == Op::i2d) {
            p[0] = Op::i2d_l;
            p[1] = a;
            return 2;
        }
        if (isIntCompare(second) || isZeroCompare(second)) {
            // For an int compare the other operand is already on the stack, below the local; a
            // zero compare needs the local alone. The offset still counts from the if's old place,
            // p + 1.
            p[0] = isIntCompare(second) ? Op::icmp_tl : Op::if_l;
            p[1] = static_cast<std::uint8_t>(a | conditionMask(second) << 4);
            return 2;
        }
        return 1;
    }

    std::uint8_t* m_code;
    std::vector<std::uint32_t> m_starts;
    const std::vector<bool>& m_targets;
};

// Machine order is little-endian here; the file's is big-endian.
class Rewriter {
public:
    Rewriter(std::uint8_t* code, std::uint32_t length) : m_code(code), m_length(length) { }

    // The bytes [at, at+n) lie inside the code.
    void need(std::uint64_t at, std::uint64_t n) const
    {
        // The sum is taken in 64 bits because a switch can claim up to 2^32 entries, whose table
        // size would wrap in 32 bits and pass the check.
        if (at + n > m_length)
            throw IException(OvoError::CorruptClassFile, "Instruction operand past the end of the code");
    }
    std::uint16_t readBE16(std::uint32_t at) const
    {
        need(at, 2);
        return static_cast<std::uint16_t>(m_code[at] << 8 | m_code[at + 1]);
    }
    std::uint32_t readBE32(std::uint32_t at) const
    {
        need(at, 4);
        return static_cast<std::uint32_t>(m_code[at]) << 24 | static_cast<std::uint32_t>(m_code[at + 1]) << 16 |
            static_cast<std::uint32_t>(m_code[at + 2]) << 8 | m_code[at + 3];
    }
    void swap16(std::uint32_t at)
    {
        // The value is read whole before the first write, since both bytes are overwritten.
        const std::uint16_t v = readBE16(at);
        m_code[at] = static_cast<std::uint8_t>(v);
        m_code[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    std::uint32_t swap32(std::uint32_t at)
    {
        const std::uint32_t v = readBE32(at);
        for (int i = 0; i < 4; ++i)
            m_code[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        // Hands back the value as a number, because a second big-endian read of these bytes would
        // now give it reversed.
        return v;
    }

    // The length of the instruction at pc in the file's form, switch tables
    // included; every operand byte checked to lie inside the code. For switches
    // and branches, each target is handed to target(), in the file's byte order.
    template <class Target>
    std::uint32_t length(std::uint32_t pc, Target&& target) const
    {
        const std::uint8_t op = m_code[pc];
        switch (op) {
        case Op::bipush:
        case Op::ldc:
        case Op::iload:
        case Op::lload:
        case Op::fload:
        case Op::dload:
        case Op::aload:
        case Op::istore:
        case Op::lstore:
        case Op::fstore:
        case Op::dstore:
        case Op::astore:
        case Op::newarray:
            need(pc, 2);
            return 2;
        case Op::iinc:
            need(pc, 3);
            return 3;
        case Op::multianewarray:
            need(pc, 4);
            return 4;
        case Op::wide: {
            need(pc, 2);
            const std::uint8_t inner = m_code[pc + 1];
            // The widened iinc has a two-byte index and a two-byte constant; loads, stores and ret
            // have only the index.
            const std::uint32_t n = inner == Op::iinc ? 6 : isWideLoadStore(inner) ? 4 : 2;
            need(pc, n);
            return n;
        }
        case Op::tableswitch: {
            // The operands begin at a multiple of four from the start of the code: a switch at 5
            // has two bytes of padding and its operands at 8.
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            target(pc, static_cast<std::int32_t>(readBE32(base)));
            const auto low = static_cast<std::int32_t>(readBE32(base + 4));
            const auto high = static_cast<std::int32_t>(readBE32(base + 8));
            // The subtraction is done in 64 bits, since low and high may be the two ends of the
            // int range. A low above high counts as an empty table.
            std::uint64_t count = low <= high ? static_cast<std::uint64_t>(std::int64_t{high} - low + 1) : 0;
            // The whole table is checked before the loop, so a false count throws at once instead
            // of starting a long walk.
            need(base + 12, count * 4);
            for (std::uint64_t i = 0; i < count; ++i)
                target(pc, static_cast<std::int32_t>(readBE32(static_cast<std::uint32_t>(base + 12 + 4 * i))));
            return static_cast<std::uint32_t>(base + 12 + count * 4 - pc);
        }
        case Op::lookupswitch: {
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            target(pc, static_cast<std::int32_t>(readBE32(base)));
            const auto pairs = static_cast<std::int32_t>(readBE32(base + 4));
            // A negative pair count is treated as none. Each pair is a match value followed by its
            // offset, hence the extra 4 in the loop below.
            const std::uint64_t count = pairs > 0 ? static_cast<std::uint64_t>(pairs) : 0;
            need(base + 8, count * 8);
            for (std::uint64_t i = 0; i < count; ++i)
                target(pc, static_cast<std::int32_t>(readBE32(static_cast<std::uint32_t>(base + 8 + 8 * i + 4))));
            return static_cast<std::uint32_t>(base + 8 + count * 8 - pc);
        }
        default:
            if (hasShortOperand(op)) {
                need(pc, 3);
                // The other instructions with a short operand carry a constant or a pool index,
                // which must not be marked as a target.
                if ((op >= Op::ifeq && op <= Op::goto_) || op == Op::ifnull || op == Op::ifnonnull)
                    target(pc, static_cast<std::int16_t>(readBE16(pc + 1)));
                return 3;
            }
            return 1;
        }
    }

    static bool isWideLoadStore(std::uint8_t op)
    {
        return (op >= Op::iload && op <= Op::aload) || (op >= Op::istore && op <= Op::astore) || op == Op::ret;
    }
    static bool hasShortOperand(std::uint8_t op)
    {
        return op == Op::sipush || op == Op::ldc_w || op == Op::ldc2_w || (op >= Op::ifeq && op <= Op::goto_) ||
            (op >= Op::getstatic && op <= Op::invokeinterface) || op == Op::new_ || op == Op::anewarray || op == Op::
            instanceof || op == Op::ifnull || op == Op::ifnonnull;
    }

    // Every branch target, from a first walk over the file's form.
    std::vector<bool> branchTargets() const
    {
        std::vector<bool> targets(m_length, false);
        auto note = [&](std::uint32_t pc, std::int32_t offset) {
            const std::int64_t t = std::int64_t{pc} + offset;
            // A target outside the code is left out here without an error.
            if (t >= 0 && t < m_length)
                targets[static_cast<std::size_t>(t)] = true;
        };
        for (std::uint32_t pc = 0; pc < m_length;)
            pc += length(pc, note);
        return targets;
    }

    ReservedOpcodes run()
    {
        // This must come before any swap, as it reads every operand in the file's order. It also
        // meets each operand that runs past the end, so that exception leaves the code unmodified.
        std::vector<bool> targets = branchTargets();
        auto ignore = [](std::uint32_t, std::int32_t) {};
        // An idiv that is no branch target, right at pc.
        auto idivAt = [&](std::uint32_t pc) { return pc < m_length && m_code[pc] == Op::idiv && !targets[pc]; };
        // The iload kept after a fused iinc: the fused instruction skips exactly
        // its bytes, so it must not be fused with a following idiv in turn.
        bool keptLoad = false;
        // The start of each instruction, for the second pass; an idiv fused into
        // the load before it is none.
        std::vector<std::uint32_t> starts;
        bool consumed = false;
        ReservedOpcodes reserved;
        for (std::uint32_t pc = 0; pc < m_length;) {
            const std::uint8_t op = m_code[pc];
            // The length is taken before this instruction is changed, while its operands are still
            // big-endian.
            const std::uint32_t n = length(pc, ignore);
            // The flag holds for just the instruction after a fused iinc, so it is read and then
            // cleared on each round.
            const bool fuseLoad = !keptLoad;
            keptLoad = false;
            if (!consumed)
                starts.push_back(pc);
            consumed = false;
            switch (op) {
            case Op::iload:
                if (fuseLoad && idivAt(pc + 2)) {
                    m_code[pc] = Op::iload_idiv_w;
                    // The old idiv byte becomes a filler inside the fused instruction. As 0 it
                    // reads as nop, so the walk still steps over it as one byte, and the consumed
                    // flag keeps it out of the starts.
                    m_code[pc + 2] = 0;
                    consumed = true;
                }
                break;
            case Op::iinc:
                if (pc + 3 < m_length) {
                    const std::uint8_t next = m_code[pc + 3];
                    const std::uint8_t index = m_code[pc + 1];
                    // For iinc 2 followed by iload_2 only the iinc's opcode changes. The load
                    // remains in place, so a branch to it still works and no target check is
                    // needed.
                    if (index <= 3 && next == Op::iload_0 + index) {
                        m_code[pc] = Op::iinc_iload;
                        keptLoad = true;
                    } else if (next == Op::iload && pc + 4 < m_length && m_code[pc + 4] == index) {
                        m_code[pc] = Op::iinc_iload_w;
                        keptLoad = true;
                    }
                }
                break;
            case Op::wide: {
                const std::uint8_t inner = m_code[pc + 1];
                if (inner == Op::iinc) {
                    swap16(pc + 2);
                    swap16(pc + 4);
                } else if (isWideLoadStore(inner)) {
                    swap16(pc + 2);
                    // No keptLoad check is needed here, because an iinc is joined only with the
                    // plain forms of iload.
                    if (inner == Op::iload && idivAt(pc + 4)) {
                        m_code[pc + 1] = Op::iload_idiv_w;
                        m_code[pc + 4] = 0;
                        consumed = true;
                    }
                }
                break;
            }
            case Op::multianewarray:
                swap16(pc + 1);
                break;
            case Op::tableswitch: {
                const std::uint32_t base = pc + 1 + switchPadding(pc);
                swap32(base);
                // The bounds are taken from swap32 because they can no longer be read in the
                // file's order afterwards.
                const auto low = static_cast<std::int32_t>(swap32(base + 4));
                const auto high = static_cast<std::int32_t>(swap32(base + 8));
                for (std::uint32_t at = base + 12; low <= high && at < pc + n; at += 4)
                    swap32(at);
                break;
            }
            case Op::lookupswitch: {
                const std::uint32_t base = pc + 1 + switchPadding(pc);
                swap32(base);
                swap32(base + 4);
                for (std::uint32_t at = base + 8; at < pc + n; at += 4)
                    swap32(at);
                break;
            }
            default:
                if ((op >= Op::iinc_goto && op <= Op::i2d_l) || op == Op::reserved) {
                    // These numbers belong to the fused instructions, so a byte of the file that
                    // uses one would be taken for an instruction written by this pass. It is
                    // replaced, and its place and original value are kept for the caller.
                    reserved.emplace_back(pc, op);
                    m_code[pc] = Op::reserved;
                } else if (op >= Op::iload_0 && op <= Op::iload_3) {
                    if (fuseLoad && idivAt(pc + 1)) {
                        // The idiv's byte now carries the local number, 0 to 3. As an opcode that
                        // is still one byte long, so the walk stays in step.
                        m_code[pc + 1] = static_cast<std::uint8_t>(op - Op::iload_0);
                        m_code[pc] = Op::iload_idiv;
                        consumed = true;
                    }
                } else if (n == 3 && hasShortOperand(op)) {
                    swap16(pc + 1);
                }
                break;
            }
            pc += n;
        }
        // Where a fused iinc goes on, past the load it keeps, is a branch target too.
        for (std::size_t i = 0; i + 2 < starts.size(); ++i) {
            const std::uint8_t op = m_code[starts[i]];
            if (op == Op::iinc_iload || op == Op::iinc_iload_w)
                targets[starts[i + 2]] = true;
        }
        // The starts must be complete and the operands swapped by now, because the fusing pass
        // looks ahead and reads jump offsets in machine order.
        Fuser(m_code, std::move(starts), targets).run();
        return reserved;
    }

private:
    std::uint8_t* m_code;
    std::uint32_t m_length;
};

} // namespace

// The code must be in the file's form on entry, so this may run only once over the same bytes: a
// second run would read swapped operands as big-endian. A length of zero changes nothing and
// returns an empty list.
ReservedOpcodes CodeFixup(std::uint8_t* code, std::uint32_t length)
{
    return Rewriter(code, length).run();
}

} // namespace TW
