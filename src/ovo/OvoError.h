#pragma once
// Exception codes of the Ovo virtual machine.
namespace TW::OvoError {
// A class file with no content.
constexpr int EmptyClassFile = 0x1000;
// A class file without the class signature.
constexpr int BadSignature = 0x1004;
// A class file whose structure does not hold together (counts, indexes, tags,
// operands past the end of the code): damaged, fetched again.
constexpr int CorruptClassFile = 0x1007;
// Everything a running script gets wrong; it ends the invocation as a script error.
constexpr int ScriptFailure = 0x2000;
// A super class that cannot be loaded (or a super chain that comes back to itself).
constexpr int SuperClassNotFound = 0x2002;
} // namespace TW::OvoError
