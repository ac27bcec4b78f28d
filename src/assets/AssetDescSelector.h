#pragma once
// Selects asset descriptions either by name or, when the name is empty, by key.
#include "assets/AssetDescKey.h"
#include "foundation/CountedBody.h"
#include "foundation/Variant.h"

namespace TW {

class AssetDescSelector;

// The activity-graph object a selector is asked about. The selector relies only on
// the order of its calls: the two questions, then the hand-over of itself.
class AssetDescCandidate {
public:
    virtual ~AssetDescCandidate() = default;
    virtual bool isAssetDescCandidate() = 0;
    virtual bool isSelectable() = 0;
    // Answers whether the candidate is the one a by-name selector names.
    virtual bool takeSelector(const AssetDescSelector& selector) = 0;
    // Answers whether the candidate matches a by-key selector's key.
    virtual bool matchesKey(const AssetDescKeyEx& key, const IVariant& argument) = 0;
};

class AssetDescSelector : public CountedBody {
public:
    AssetDescSelector() = default;
    explicit AssetDescSelector(const AssetDescKeyEx& key) : key(key) {}
    explicit AssetDescSelector(const TWString& name) : name(name) {}

    bool byName() const { return !name.empty(); }
    // No at the first question answered no; then the candidate takes the selector;
    // by name its answer decides, by key the key's own match.
    bool accept(AssetDescCandidate& candidate, const IVariant& argument) const;

    AssetDescKeyEx key;
    TWString name;
};

// True and the key when the name is empty, else false and the name.
Request& operator<<(Request& r, const AssetDescSelector& selector);
Request& operator>>(Request& r, AssetDescSelector& selector);

} // namespace TW
