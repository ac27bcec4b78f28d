#pragma once
// The one rewrite of a method's code after loading: operands from the file's
// most-significant-byte-first order into the machine's, and common instruction
// sequences fused (Opcodes.h lists them). The fused form takes exactly the bytes of
// what it replaces, so branch offsets stay valid; it overwrites no byte where a
// branch may land, except the first.
#include "ovo/Opcodes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace TW {

// Where the file itself held an opcode that stands for a fused instruction of the
// second pass: the code offset and the file's opcode. The code holds Op::reserved
// there, which fails when reached as every opcode the machine does not execute.
using ReservedOpcodes = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

// Rewrites code in place. An operand that runs past the end of the code throws
// IException OvoError::CorruptClassFile and may leave the code half rewritten.
// iload + idiv is not fused where the idiv is a branch target: the fused form
// overwrites it.
ReservedOpcodes CodeFixup(std::uint8_t* code, std::uint32_t length);

// The int operations a fused instruction may end in.
inline bool isIntOperation(std::uint8_t op)
{
    return (op >= Op::iadd && op <= Op::irem && (op & 3) == 0) || op == Op::ishl || op == Op::ishr || op == Op::iushr ||
        op == Op::iand || op == Op::ior || op == Op::ixor;
}

// 16- and 32-bit operands in machine order, as the rewritten code holds them.
inline std::int16_t codeS16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline std::uint16_t codeU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int32_t codeS32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Padding after a tableswitch or lookupswitch opcode at pc: up to the next
// multiple of 4 from the code start.
inline std::uint32_t switchPadding(std::uint32_t pc)
{
    return (4 - ((pc + 1) & 3)) & 3;
}

} // namespace TW
