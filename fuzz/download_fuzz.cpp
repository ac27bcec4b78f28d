// Download service requests with any values over a file-system store of a temporary
// folder holding two small files. The first byte chooses the command (the service's
// table, then an unknown one), bit 0 of the second the caller (127.0.0.1 or
// 127.0.0.2); the rest are the request's values as they travel. Whatever the values,
// the dispatch ends with a reply or an exception in it, and the served file stays.
#include "FuzzFolder.h"
#include "RequestValues.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "distribution/Download.h"
#include "foundation/AppLog.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace TW;

namespace {

namespace fs = std::filesystem;

const char* const kDownloadFuzzCommands[] = {"prepare", "prepareEx", "getNext", "getNextEx", "cancel",
                                             "publish", "publishingIncrement", "dir", "flushCache",
                                             "stats", "unknown"};

fs::path downloadFuzzRoot()
{
    static const FuzzFolder root("tw-download-fuzz-");
    return fs::path(root.path());
}

Download_i& downloadFuzzServant()
{
    static const CountedPointer<Download_i> servant = [] {
        auto store = makeCounted<ASFileSystem>(TWString((downloadFuzzRoot() / "store").string()), 100);
        // A known signature: a transfer that asks to validate keeps the file.
        const std::string bytes = "DATA" + std::string(4996, 'x');
        for (const char* name : {"Main\\a.bin", "Main\\e.txt"}) {
            const std::size_t size = name[5] == 'a' ? bytes.size() : 0;
            auto handle = store->create(FileRef(name, 2, static_cast<std::int32_t>(size)));
            if (!handle || (size && handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(size), 0) !=
                                        static_cast<std::int32_t>(size)))
                std::abort();
            handle->MarkEOF();
            store->done(FileRef(name, 2, static_cast<std::int32_t>(size)));
        }
        AssetStore::addStoreToPath(CountedPointer<StoreBackend>(store), AssetStore::DefaultPath);
        return makeCounted<Download_i>("Download", "127.0.0.1", "");
    }();
    return *servant;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Download_i& servant = downloadFuzzServant();
    const char* command =
        kDownloadFuzzCommands[data[0] % (sizeof kDownloadFuzzCommands / sizeof kDownloadFuzzCommands[0])];
    const Endpoint caller((data[1] & 1) ? "127.0.0.2" : "127.0.0.1", 4000);

    Request received;
    if (!TWFuzz::receiveWritten(received, "Download", command, {data + 2, size - 2}))
        return 0;
    received.setDestination(caller);
    try {
        if (servant.isOneWay(&received))
            servant.getPriority(&received);
        servant.handleRequest(&received);
    } catch (const IException&) {
        // Refused values reach the caller as this exception.
    }
    const FileRef kept("Main\\a.bin", 2);
    FileRef probe = kept;
    if (!AssetStore::open(probe, AssetStore::DefaultPath, true) || probe.size != 5000)
        std::abort();
    return 0;
}
