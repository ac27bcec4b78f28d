// Arbitrary bytes as asset-project data from the service, a peer or the project cache.
// The first byte chooses: 0 the root project's data (gzip of a request holding the
// map of project names to oids), 1 another project's data (gzip of a request holding
// a vector of asset descriptions); 2 and 3 the same with the request given unpacked
// (packed here), so that the request reader is reached more often. Bad data must end
// in an IException, never a crash.
#include "assets/IAssetDesc.h"
#include "distribution/IAssetProject.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace TW;

namespace {

Blob packedProjectData(const std::uint8_t* data, std::size_t size)
{
    MemStorage packed(true);
    {
        GzipStorage gzip(&packed);
        gzip.write(data, size);
        gzip.Close();
    }
    return Blob(packed.buffer().begin(), packed.buffer().end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0] % 4;
    try {
        const Blob bytes = choice < 2 ? Blob(data + 1, data + size) : packedProjectData(data + 1, size - 1);
        if (choice % 2 == 0) {
            std::map<TWString, std::int32_t> list;
            IAssetProject::readProjectList(bytes, list);
        } else {
            IAssetDesc::DescList descriptions;
            IAssetProject::readDescriptions(bytes, descriptions);
        }
    } catch (const IException&) {
    }
    IAssetDesc::cleanupFixupMaps();
    return 0;
}
