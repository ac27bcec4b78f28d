/*
 * Reports a failed TW_ASSERT on stderr, flushing before abort, which need not flush streams.
 */
#include "foundation/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace TW {

void assertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: TW_ASSERT(%s) failed\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace TW
