/*
 * Refuses child nodes: whatever class id or resid is asked for, lookupOrCreate throws.
 */
#include "richtext/RunRecordFile.h"

#include "foundation/IException.h"

namespace TW {

ISceneGNode* RunRecordFile::lookupOrCreate(std::int32_t, std::uint32_t)
{
    throw IException(ErrorCode::General, "text run records hold no nodes");
}

} // namespace TW
