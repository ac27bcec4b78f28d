// Pages of file data as a download server's reply carries them ("prepare" and
// "getNext": the list of file chunks, then the token or the more-flag), written into
// an in-memory local store for a group that asked for two files, one of them partly
// present. The first byte picks which files the group lists; the rest are the reply's
// values as they travel. Whatever the values, reading ends in IException or a page,
// the page is stored without a crash, only names the group asked for are written,
// and a file the group no longer lists is complete in the store.
#include "../tests/assets/MemoryStore.h"

#include "assets/AssetGroup.h"
#include "distribution/ASProxyStoreHelper.h"
#include "distribution/DownloadTypes.h"
#include "foundation/IException.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    Request received;
    if (!TWFuzz::receiveWritten(received, "Download", "prepare", {data + 1, size - 1}))
        return 0;
    FileDataList page;
    try {
        received >> page;
    } catch (const IException&) {
        return 0;
    }

    const auto store = makeCounted<TWTest::MemoryStore>();
    // "Main\a.bin" v2 has its first 1000 of 5000 bytes.
    store->put("Main\\a.bin", 2, std::string(1000, 'a'), 5000);
    auto group = makeCounted<AssetGroup>();
    std::set<TWString> asked;
    const FileRef lists[] = {{"Main\\a.bin", 2, 1000}, {"Main\\e.txt", 2, 0}, {"Main\\a.bin", 1, 0}, {"..\\x", 1, 0}};
    for (unsigned i = 0; i < 4; ++i) {
        if (mode & (1u << i)) {
            group->addFile(lists[i]);
            asked.insert(lists[i].name);
        }
    }
    ASProxyStoreHelper helper(CountedPointer<LocalStore>(store), *group);
    helper.storeData(page);

    for (const FileData& d : page) {
        if (!asked.count(d.name) && d.name != "Main\\a.bin" && store->has(d.name))
            std::abort();
    }
    for (const TWString& name : asked) {
        bool listed = false;
        for (const FileRef& ref : group->files())
            listed = listed || ref.name == name;
        if (listed)
            continue;
        const auto handle = store->handleOf(name);
        if (!handle || handle->bytesWritten() < handle->size())
            std::abort();
    }
    return 0;
}
