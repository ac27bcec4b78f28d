#pragma once
// What a graph node or a decision result puts into the user's activity data when the
// walk passes it (aliases, parameters, values computed from criteria texts) and the
// content it needs (its asset list and parameters, downloaded as one asset group).
#include "activity/AGData.h"
#include "activity/AGPool.h"
#include "assets/AssetDescKey.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class AGData;
class AGNodeList;
class AGNodeVisitor;
class Request;

using AGVisitedSet = std::set<const void*>;

// One activity value: a name and the criteria text computed when it is applied.
class IActivityValue : public CountedBody {
public:
    IActivityValue(const TWString& name, const TWString& text) : m_name(name), m_text(text) {}
    const TWString& name() const { return m_name; }
    const TWString& text() const { return m_text; }

    // Evaluates the text against the data into out. A text that yields no criterion
    // gives the text itself; failures are logged and leave out as it was. Never throws.
    void CalculateValue(AGData& data, IVariant& out) const;
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited);

private:
    TWString m_name;
    TWString m_text;
};
using AGActivityValue = IActivityValue;

// How a criteria text becomes a value: the parsed text's evaluation, or an empty
// function when the text yields no criterion. Both steps may throw. The criteria
// language (one expression) unless another is installed; with none every text stays text.
using AGValueParser = std::function<std::function<IVariant(AGData&)>(const TWString& text)>;
AGValueParser setAGValueParser(AGValueParser parser);

// The downloadable group that a node's assets make.
class AGAssetGroup : public CountedBody {
public:
    virtual bool isDownloaded() = 0;
    // 1 or more: downloads at once on this thread; below 1: queued in the background.
    virtual void Download(std::int32_t priority) = 0;
    virtual void Abort(bool synchronous) = 0;
    // The bytes the group's files take in the local store, as it reports them.
    virtual std::uint64_t localBytes() { return 0; }
};
// Makes the group of the members under the name; none while downloads are off. Asset
// distribution's groups (IAssetGroupDesc) unless another maker is installed.
using AGAssetGroupMaker =
    std::function<CountedPointer<AGAssetGroup>(const std::vector<AssetDescKeyEx>& members, const TWString& name)>;
AGAssetGroupMaker setAGAssetGroupMaker(AGAssetGroupMaker maker);
// The maker installed now (empty when none).
AGAssetGroupMaker agAssetGroupMaker();

class MAssetAware : public CountedBody {
public:
    TW_AG_POOLED

    using Aliases = AGData::Aliases;
    using Parameters = AGData::Parameters;
    using Values = std::map<TWString, CountedPointer<IActivityValue>, ByteStringLess>;
    using Assets = std::vector<AssetDescKeyEx>;

    MAssetAware() = default;
    ~MAssetAware() override;

    Mutex& nodeLock() const { return m_nodeLock; }

    virtual void GetParameters(Parameters& out) const;
    virtual void GetActivityValues(Values& out) const;
    // An existing parameter of that name is kept.
    virtual void AddParameter(const TWString& name, const CountedPointer<AGActivityParameter>& value);
    virtual void SetParameters(const Parameters& parameters);
    virtual void EraseParameter(const TWString& name);
    virtual void ClearParameters();
    // Replaces a value of the same name.
    virtual void AddActivityValue(const TWString& name, const TWString& text);
    virtual void SetActivityValues(const Values& values);
    virtual void EraseActivityValue(const TWString& name);
    virtual void ClearActivityValues();
    virtual void AddAliasesTo(AGData& data);
    // Each value in name order through its alias; a value that fails is skipped.
    virtual void ApplyActivityValues(AGData& data);
    virtual void AddParametersTo(AGData& data);
    // Unless an equal key is listed.
    virtual void AddAsset(const AssetDescKeyEx& key);
    virtual void SetAssets(const Assets& assets);
    virtual const Assets& GetAssets() const { return held().assets; }
    // The asset-aware part of a body: aliases, values, assets, parameters.
    virtual void writeAssetAware(Request& out) const;
    // Entries already held are kept; the asset list becomes the keys read.
    virtual void readAssetAware(Request& in);
    virtual bool AcceptAssetAware(AGNodeVisitor& visitor, AGVisitedSet& visited);
    // Executing: the assets are fetched first (wait 1). Predicting: the asset group is
    // built once and the node goes into the download list. Then the aliases, the
    // parameters and the values, in that order.
    virtual void ApplyValues(AGData& data, bool executing, AGNodeList& downloads);
    virtual TWString GetDisplayName() const { return "MAssetAware Group"; }

    // The asset operations.
    // Holds the node lock through the download. Answers IsReady.
    virtual bool FetchData(AGData& data, std::int32_t wait);
    virtual bool IsReady();
    virtual void CollectAssets(Assets& members) const;
    virtual void AbortFetch();
    virtual void CreateAssetGroupDesc(AGData& data);
    bool HasAssets() const;

    // An empty name or no location logs and changes nothing.
    void AddAlias(const TWString& name, const CountedPointer<IDataLocation>& location);
    Aliases GetAliases() const;
    CountedPointer<AGAssetGroup> assetGroup() const;

protected:
    // Where a predicted node's asset group is listed: the node itself (graph nodes).
    virtual void addToDownloads(AGNodeList&) {}
    // A clone shares the asset group of its original.
    void ShareAssetGroupWith(MAssetAware& copy) const;

    mutable Mutex m_nodeLock;

private:
    // Most nodes have none of these: they live apart, made on the first change, so a
    // graph of thousands of nodes stays small enough for the caches.
    struct Parts {
        Aliases aliases;
        Values values;
        Assets assets;
        Parameters parameters;
    };
    // Under the node lock. held() answers empty parts while there are none.
    const Parts& held() const;
    Parts& parts();

    CountedPointer<AGAssetGroup> m_assetGroupDesc;
    std::unique_ptr<Parts> m_parts;
};

} // namespace TW
