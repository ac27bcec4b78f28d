#pragma once
// The texts of byte counts, durations and the memory report in the runtime's
// log and trace lines.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

// Unit 0 picks 1000000 above 1000000 (or above 32 bits), 1000 above 1000, else
// 1; the count divided by the unit in the log's number form, then " B", " KB"
// or " MB" (units 1000000 and 1048576). Any other unit gives "".
TWString formatByteCount(std::uint64_t count, std::uint64_t unit = 0);

// Style 0 picks 3 from one second, 2 from 10 microseconds, else 1. 1: whole
// nanoseconds " ns"; 2: milliseconds with two decimals " ms"; 3: seconds with
// two decimals " secs"; 4: the rate 1/seconds rounded " fps".
TWString formatDuration(double seconds, int style = 0);

// The report of the process's memory, one line each (" ==== Memory Usage for
// Process ID: <id> ====", then nine tab-indented figures); "" when the process
// cannot be read. The pool figures have no counterpart here and are 0.
TWString reportMemoryUsage();
TWString reportMemoryUsage(int pid);

} // namespace TW
