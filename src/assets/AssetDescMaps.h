#pragma once
// The calling thread's request ids of asset descriptions, kept until the thread's
// outermost fixup-map guard ends. For the descriptions' own code only.
#include "assets/IAssetDesc.h"

#include <cstdint>

namespace TW::AssetDescMaps {

// The description read under that id on this thread, or null.
IAssetDesc::DescPtr readId(std::int32_t id);
void enterReadId(std::int32_t id, const IAssetDesc::DescPtr& desc);
// The description's id on this thread: the next number (count + 1) when it is new,
// which isNew tells. The map holds the description until it is emptied, so that no
// other description can take its address meanwhile.
std::int32_t writeId(const IAssetDesc* desc, bool& isNew);

} // namespace TW::AssetDescMaps
