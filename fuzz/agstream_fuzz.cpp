// Arbitrary bytes as a stored activity graph, as the Supervisor service, a peer and the
// super cache hand it over: the first byte picks the plain form (even) or the gzip-
// compressed one (odd), the rest is the storage's content (one request message whose
// values are the stream form). Damaged streams must end in an IException, never a
// crash, a hang or an allocation sized by a count. A graph that reads is written again;
// that form must read back and write the same bytes.
#include "activity/AGStream.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "supervisor/SupervisorNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace TW;

namespace {

CountedPointer<AGNode> loadStored(const std::uint8_t* data, std::size_t size, bool compressed)
{
    MemStorage source(std::string(reinterpret_cast<const char*>(data), size), false);
    CountedPointer<AGNode> root;
    if (compressed) {
        GzipStorage gunzip(&source);
        IAGStreamStorage::load(gunzip, root);
    } else {
        IAGStreamStorage::load(source, root);
    }
    return root;
}

} // namespace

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
        root = loadStored(data + 1, size - 1, (data[0] & 1) != 0);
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
