// Arbitrary bytes as a stored activity graph, as the Supervisor service, a peer and the
// super cache hand it over: the first byte picks the plain form (even) or the gzip-
// compressed one (odd), the rest is the storage's content (one request message whose
// values are the stream form). Damaged streams must end in an IException, never a
// crash, a hang or an allocation sized by a count. A graph that reads is written again;
// that form must read back and write the same bytes.
#include "activity/AGStream.h"
#include "foundation/IException.h"
#include "supervisor/SupervisorNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        registerSupervisorFactories();
        return true;
    }();
    (void)registered;
    if (size == 0)
        return 0;
    CountedPointer<AGNode> root;
    try {
        root = readStoredAGGraph(std::vector<std::uint8_t>(data + 1, data + size), (data[0] & 1) != 0);
    } catch (const IException&) {
        return 0;
    }
    if (!root)
        return 0;
    std::vector<std::uint8_t> first;
    try {
        first = storeAGGraph(root);
    } catch (const IException&) {
        // A node whose references lead outside what the stream bound cannot be written.
        releaseAGGraph(root);
        return 0;
    }
    const CountedPointer<AGNode> back = readStoredAGGraph(first, false);
    if (!back || storeAGGraph(back) != first)
        std::abort();
    releaseAGGraph(root);
    releaseAGGraph(back);
    return 0;
}
