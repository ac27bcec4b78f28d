// Arbitrary bytes as the values of a request that carries an asset-description
// subset (as asset-group descriptions send them): a present flag, a description,
// the member names, a key flag and the key. Whatever the bytes, reading ends in a
// subset or an IException; a read subset answers its key, its equality and a walk
// without throwing.
#include "assets/IAssetDesc.h"
#include "distribution/AssetDescSubset.h"
#include "foundation/IException.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>

using namespace TW;

namespace {

// Walks everything, wants keys too.
class SubsetFuzzVisitor : public IAssetDescVisitor {
public:
    bool wantsAssetDescs() override { return true; }
    bool visitAssetDesc(IAssetDesc&) override { return true; }
    bool wantsKeys() override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Request received;
    if (!TWFuzz::receiveWritten(received, "IAssetGroupDesc", "subset", {data, size}))
        return 0;
    try {
        AssetDescSubsetPtr subset;
        received >> subset;
        if (subset) {
            AssetDescKey key;
            subset->getKey(key);
            auto same = makeCounted<IAssetDescSubset>(subset->desc(), std::vector<TWString>(subset->members().begin(),
                                                                                            subset->members().end()));
            if (!subset->equals(*subset))
                __builtin_trap();
            (void)subset->equals(*same);
            SubsetFuzzVisitor visitor;
            IAssetDesc::DescSet descs;
            IAssetDescSubset::SubsetSet subsets;
            subset->visit(visitor, descs, subsets);
            // Written back, it reads again.
            Request again("IAssetGroupDesc", "subset");
            again << subset;
            again.finalize(false);
            Request back;
            back.setFromBuffer(again.data(), again.size());
            AssetDescSubsetPtr reread;
            back >> reread;
            if (!reread || !reread->equals(*subset))
                __builtin_trap();
        }
    } catch (const IException&) {
    }
    IAssetDesc::cleanupFixupMaps();
    return 0;
}
