#pragma once
// The checks of a method's code that depend on no value, made once when the
// class loads so that the execution loop is left only the value checks: every
// reachable instruction lies inside the code with its operands; branch and switch
// targets inside the code; local indexes below maxLocals (two-slot values: the
// index + 1); pool operands in range with the tag the instruction needs; the
// operand stack depth the same on every path to an instruction, never below the
// frame's base and never above maxStack; no path running off the end. Opcodes the
// machine does not execute end a path: they fail when reached.
namespace TW {

class JClass;
class JMethod;

// Sets method.m_invalid to the first fault found (empty when the code may run).
void verifyMethod(const JClass& cls, JMethod& method);

// Whether the loop executes the opcode (wide forms aside).
bool isExecutedOpcode(unsigned opcode);

} // namespace TW
