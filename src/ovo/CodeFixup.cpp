#include "ovo/CodeFixup.h"

#include "foundation/IException.h"
#include "ovo/Opcodes.h"
#include "ovo/OvoError.h"

#include <vector>

namespace TW {

namespace {

// Machine order is little-endian here; the file's is big-endian.
class Rewriter {
public:
    Rewriter(std::uint8_t* code, std::uint32_t length) : m_code(code), m_length(length) { }

    // The bytes [at, at+n) lie inside the code.
    void need(std::uint64_t at, std::uint64_t n) const
    {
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
        const std::uint16_t v = readBE16(at);
        m_code[at] = static_cast<std::uint8_t>(v);
        m_code[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    std::uint32_t swap32(std::uint32_t at)
    {
        const std::uint32_t v = readBE32(at);
        for (int i = 0; i < 4; ++i)
            m_code[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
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
            const std::uint32_t n = inner == Op::iinc ? 6 : isWideLoadStore(inner) ? 4 : 2;
            need(pc, n);
            return n;
        }
        case Op::tableswitch: {
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            target(pc, static_cast<std::int32_t>(readBE32(base)));
            const auto low = static_cast<std::int32_t>(readBE32(base + 4));
            const auto high = static_cast<std::int32_t>(readBE32(base + 8));
            std::uint64_t count = low <= high ? static_cast<std::uint64_t>(std::int64_t{high} - low + 1) : 0;
            need(base + 12, count * 4);
            for (std::uint64_t i = 0; i < count; ++i)
                target(pc, static_cast<std::int32_t>(readBE32(static_cast<std::uint32_t>(base + 12 + 4 * i))));
            return static_cast<std::uint32_t>(base + 12 + count * 4 - pc);
        }
        case Op::lookupswitch: {
            const std::uint32_t base = pc + 1 + switchPadding(pc);
            target(pc, static_cast<std::int32_t>(readBE32(base)));
            const auto pairs = static_cast<std::int32_t>(readBE32(base + 4));
            const std::uint64_t count = pairs > 0 ? static_cast<std::uint64_t>(pairs) : 0;
            need(base + 8, count * 8);
            for (std::uint64_t i = 0; i < count; ++i)
                target(pc, static_cast<std::int32_t>(readBE32(static_cast<std::uint32_t>(base + 8 + 8 * i + 4))));
            return static_cast<std::uint32_t>(base + 8 + count * 8 - pc);
        }
        default:
            if (hasShortOperand(op)) {
                need(pc, 3);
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
            if (t >= 0 && t < m_length)
                targets[static_cast<std::size_t>(t)] = true;
        };
        for (std::uint32_t pc = 0; pc < m_length;)
            pc += length(pc, note);
        return targets;
    }

    void run()
    {
        const std::vector<bool> targets = branchTargets();
        auto ignore = [](std::uint32_t, std::int32_t) {};
        // An idiv that is no branch target, right at pc.
        auto idivAt = [&](std::uint32_t pc) { return pc < m_length && m_code[pc] == Op::idiv && !targets[pc]; };
        // The iload kept after a fused iinc: the fused instruction skips exactly
        // its bytes, so it must not be fused with a following idiv in turn.
        bool keptLoad = false;
        for (std::uint32_t pc = 0; pc < m_length;) {
            const std::uint8_t op = m_code[pc];
            const std::uint32_t n = length(pc, ignore);
            const bool fuseLoad = !keptLoad;
            keptLoad = false;
            switch (op) {
            case Op::iload:
                if (fuseLoad && idivAt(pc + 2)) {
                    m_code[pc] = Op::iload_idiv_w;
                    m_code[pc + 2] = 0;
                }
                break;
            case Op::iinc:
                if (pc + 3 < m_length) {
                    const std::uint8_t next = m_code[pc + 3];
                    const std::uint8_t index = m_code[pc + 1];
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
                    if (inner == Op::iload && idivAt(pc + 4)) {
                        m_code[pc + 1] = Op::iload_idiv_w;
                        m_code[pc + 4] = 0;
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
                if (op >= Op::iload_0 && op <= Op::iload_3) {
                    if (fuseLoad && idivAt(pc + 1)) {
                        m_code[pc + 1] = static_cast<std::uint8_t>(op - Op::iload_0);
                        m_code[pc] = Op::iload_idiv;
                    }
                } else if (n == 3 && hasShortOperand(op)) {
                    swap16(pc + 1);
                }
                break;
            }
            pc += n;
        }
    }

private:
    std::uint8_t* m_code;
    std::uint32_t m_length;
};

} // namespace

void CodeFixup(std::uint8_t* code, std::uint32_t length)
{
    Rewriter(code, length).run();
}

} // namespace TW
