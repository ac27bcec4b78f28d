#pragma once
// The built-in functions a criteria text calls as '#name(arguments)': arithmetic
// over lists, dates and times of the server clock, the running system's identity,
// and "assign", "erase" and "foreach", which change the activity data.
#include "activity/AGCriteria.h"

#include <vector>

namespace TW {

namespace CriteriaIntrinsics {

// Receives the data, the result (already null) and the argument operands.
using Routine = void (*)(AGData& data, IVariant& result, const AGOperandList& arguments);

// Fills the table once (thread-safe); every lookup comes after it.
void ensureTable();
// Null for an unknown name (names are case-sensitive).
Routine find(const TWString& name);
std::vector<TWString> names();

// "assign" and "resize" make arrays of at most this many elements.
constexpr std::uint32_t MaxArraySize = 65536;

// The generic OS names of code 0 and the running system's name, as "#system" gives it.
TWString systemName(int family, int code);

} // namespace CriteriaIntrinsics

} // namespace TW
