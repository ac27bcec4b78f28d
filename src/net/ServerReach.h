#pragma once
// Whether the maker's servers answer, as the person at the terminal is told it. The
// first time a server cannot be reached one warning says so in a learner's words; the
// failures that follow, and the lines that tell of them, are detail for the log file
// (their exceptions are marked told), until a server answers again.
#include "foundation/IException.h"
#include "foundation/TWString.h"

#include <cstdint>

namespace TW::ServerReach {

// The server at host and port did not answer: says so once (until one answers again)
// and marks the exception that tells of it as told.
void unreachable(const TWString& host, std::uint16_t port, IException& e);
// The same where there is no exception to mark.
void unreachable(const TWString& host, std::uint16_t port);
// A server answered: the next one that does not is said again.
void reached();
// Whether the learner was told that a server cannot be reached (and none answered since).
bool told();

} // namespace TW::ServerReach
