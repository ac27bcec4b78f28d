/*
 * Puts a selector to a candidate; the hand-over also happens by key, where its answer is dropped
 * and matchesKey decides.
 */
#include "assets/AssetDescSelector.h"

namespace TW {

bool AssetDescSelector::accept(AssetDescCandidate& candidate, const IVariant& argument) const
{
    if (!candidate.isAssetDescCandidate() || !candidate.isSelectable())
        return false;
    const bool taken = candidate.takeSelector(*this);
    return byName() ? taken : candidate.matchesKey(key, argument);
}

} // namespace TW
