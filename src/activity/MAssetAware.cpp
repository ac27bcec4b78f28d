/*
 * Holds what a node adds to activity data and gets its assets downloaded. ApplyValues is the main
 * path: it fetches the assets or, when predicting, only prepares their group, then adds aliases
 * and parameters and computes the values. Parsing a value and making a group go through two
 * replaceable hooks, which share one mutex. The node's containers and asset group are guarded by
 * m_nodeLock; methods holding it call others that take it again, so it has to be recursive. The
 * stream writer and reader at the end must agree on order and layout.
 */
#include "activity/MAssetAware.h"

#include "activity/AGNode.h"
#include "activity/AGSupervisor.h"
#include "activity/CriteriaParser.h"
#include "distribution/AssetGroupDesc.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "wire/Request.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace TW {

namespace {

constexpr const char* kAwareCategory = "Supervisor";
constexpr const char* kAwareClass = "MAssetAware";
constexpr const char* kValueClass = "IActivityValue";

// Activity values are criteria texts of one expression.
AGValueParser criteriaValueParser()
{
    return [](const TWString& text) -> std::function<IVariant(AGData&)> {
        CriteriaParser parser(text, true);
        // The empty function tells CalculateValue that there is no criterion, so it uses the text
        // itself as the value.
        if (!parser.succeeded() || !parser.criteria())
            return {};
        // The criteria handle is captured by value, because the parser is a local that is gone by
        // the time this function runs.
        return [criterion = parser.criteria()](AGData& data) {
            IVariant out;
            criterion->Evaluate(out, data);
            return out;
        };
    };
}

// A node's group as asset distribution downloads it.
class AGAssetGroupOfDesc : public AGAssetGroup {
public:
    // The methods use m_desc without a check, so it must not be null. distributionGroupMaker
    // returns before this point when it gets no descriptor.
    explicit AGAssetGroupOfDesc(IAssetGroupDesc::Ptr desc) : m_desc(std::move(desc)) {}
    bool isDownloaded() override { return m_desc->isDownloaded(); }
    void Download(std::int32_t priority) override { m_desc->Download(priority); }
    void Abort(bool synchronous) override { m_desc->Abort(synchronous); }
    std::uint64_t localBytes() override { return m_desc->localBytes(); }

private:
    IAssetGroupDesc::Ptr m_desc;
};

// Each member with its project loaded first: scenes by name, a parameter's asset as the
// member wanted of its bag. None once the asset groups are shut down.
AGAssetGroupMaker distributionGroupMaker()
{
    return [](const std::vector<AssetDescKeyEx>& members, const TWString& name) -> CountedPointer<AGAssetGroup> {
        IAssetGroupDesc::ProjectKeyList keys;
        // The project key is built from name and type alone. The second name travels beside it as
        // the member wanted from that project.
        for (const AssetDescKeyEx& member : members)
            keys.emplace_back(AssetDescKeyEx(member.name, member.type), member.secondName);
        IAssetGroupDesc::Ptr desc = IAssetGroupDesc::createForProjects(keys, name, IAssetGroupDesc::policyName());
        if (!desc)
            return {};
        return makeCounted<AGAssetGroupOfDesc>(std::move(desc));
    };
}

// Guards both hooks, and only while they are copied or swapped. It isn't recursive, so a hook run
// under it could not install another one without deadlock.
std::mutex g_awareHooksMutex;
AGValueParser g_valueParser = criteriaValueParser();
AGAssetGroupMaker g_assetGroupMaker = distributionGroupMaker();

AGValueParser valueParser()
{
    std::lock_guard<std::mutex> lock(g_awareHooksMutex);
    // Returns a copy, so the parser runs outside the mutex. A parser installed meanwhile takes
    // effect from the next call.
    return g_valueParser;
}

AGAssetGroupMaker assetGroupMaker()
{
    std::lock_guard<std::mutex> lock(g_awareHooksMutex);
    return g_assetGroupMaker;
}

void dumpStartTagsOf(const AGData& data)
{
    if (const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(data.owner().number))
        supervisor->dumpStartTags();
}

// Table sizes checked against what remains: an entry takes a name and a byte at least.
constexpr std::size_t kMinimumEntryBytes = 7;

} // namespace

AGValueParser setAGValueParser(AGValueParser parser)
{
    std::lock_guard<std::mutex> lock(g_awareHooksMutex);
    // Hands back the former parser, so a caller can install its own for a while and then restore
    // the old one.
    return std::exchange(g_valueParser, std::move(parser));
}

AGAssetGroupMaker setAGAssetGroupMaker(AGAssetGroupMaker maker)
{
    std::lock_guard<std::mutex> lock(g_awareHooksMutex);
    // With an empty maker no group gets built, so a node that has assets but no group yet stays
    // not ready.
    return std::exchange(g_assetGroupMaker, std::move(maker));
}

AGAssetGroupMaker agAssetGroupMaker()
{
    return assetGroupMaker();
}

// --- IActivityValue ---

void IActivityValue::CalculateValue(AGData& data, IVariant& out) const
{
    std::function<IVariant(AGData&)> criterion;
    try {
        // With no parser installed the criterion stays empty, and the code below treats that just
        // like a text without a criterion.
        if (const AGValueParser parse = valueParser())
            criterion = parse(m_text);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kAwareCategory, kValueClass, "CalculateValue",
               "Caught " << e.toString() << " while trying to parse value: " << m_text);
        return;
    } catch (...) {
        TW_LOG(LogLevel::Error, kAwareCategory, kValueClass, "CalculateValue",
               "Caught unknown exception while trying to parse value: " << m_text);
        return;
    }
    if (!criterion) {
        TW_LOG(LogLevel::Info, kAwareCategory, kValueClass, "CalculateValue", "Unable to parse: " << m_text);
        out = IVariant(m_text);
        return;
    }
    try {
        // Kept in a local until the verbose log is done, so a throw from the evaluation or from
        // toString leaves out unchanged.
        IVariant value = criterion(data);
        if (data.isVerbose())
            TW_LOG(LogLevel::Debug, kAwareCategory, kValueClass, "CalculateValue",
                   m_name << " = " << value.toString() << ", calc'd from " << m_text);
        out = std::move(value);
    } catch (const IException& e) {
        // Building the message may throw as well, for instance in e.toString(). The inner catch
        // logs a fixed text, so such an exception doesn't escape.
        try {
            TW_LOG(LogLevel::Error, kAwareCategory, kValueClass, "CalculateValue",
                   "Caught " << e.toString() << " while trying to evaluate value: " << m_text);
        } catch (...) {
            TW_LOG(LogLevel::Error, kAwareCategory, kValueClass, "CalculateValue",
                   "Caught unknown exception while trying to log previous error!");
        }
    } catch (...) {
        TW_LOG(LogLevel::Error, kAwareCategory, kValueClass, "CalculateValue",
               "Caught unknown exception while trying to evaluate value: " << m_text);
    }
}

bool IActivityValue::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    // Marked by address: a value reached a second time in the same visit isn't shown again and
    // answers false.
    if (!visited.insert(this).second)
        return false;
    return visitor.VisitActivityValue(*this);
}

// --- MAssetAware: the containers ---

MAssetAware::~MAssetAware() = default;

const MAssetAware::Parts& MAssetAware::held() const
{
    // Shared by nodes that have no parts, so reading them allocates nothing. A reference taken
    // from here doesn't follow the node: once parts() has made the real containers, held() must be
    // called again.
    static const Parts none;
    return m_parts ? *m_parts : none;
}

MAssetAware::Parts& MAssetAware::parts()
{
    // Made on the first call and kept from then on. The clear methods empty a container but don't
    // give the parts back.
    if (!m_parts)
        m_parts = std::make_unique<Parts>();
    return *m_parts;
}

void MAssetAware::GetParameters(Parameters& out) const
{
    MutexLock hold(m_nodeLock);
    out = held().parameters;
}

void MAssetAware::GetActivityValues(Values& out) const
{
    MutexLock hold(m_nodeLock);
    out = held().values;
}

void MAssetAware::AddParameter(const TWString& name, const CountedPointer<AGActivityParameter>& value)
{
    MutexLock hold(m_nodeLock);
    parts().parameters.emplace(name, value);
}

void MAssetAware::SetParameters(const Parameters& parameters)
{
    MutexLock hold(m_nodeLock);
    parts().parameters = parameters;
}

void MAssetAware::EraseParameter(const TWString& name)
{
    MutexLock hold(m_nodeLock);
    parts().parameters.erase(name);
}

void MAssetAware::ClearParameters()
{
    MutexLock hold(m_nodeLock);
    parts().parameters.clear();
}

void MAssetAware::AddActivityValue(const TWString& name, const TWString& text)
{
    MutexLock hold(m_nodeLock);
    // Makes a new object instead of changing the old one, so a map copied out earlier by
    // GetActivityValues still shows the old text.
    parts().values[name] = makeCounted<IActivityValue>(name, text);
}

void MAssetAware::SetActivityValues(const Values& values)
{
    MutexLock hold(m_nodeLock);
    parts().values = values;
}

void MAssetAware::EraseActivityValue(const TWString& name)
{
    MutexLock hold(m_nodeLock);
    parts().values.erase(name);
}

void MAssetAware::ClearActivityValues()
{
    MutexLock hold(m_nodeLock);
    parts().values.clear();
}

void MAssetAware::AddAliasesTo(AGData& data)
{
    MutexLock hold(m_nodeLock);
    data.AddAliases(held().aliases);
}

void MAssetAware::AddParametersTo(AGData& data)
{
    MutexLock hold(m_nodeLock);
    data.AddActivityParameters(held().parameters);
}

void MAssetAware::AddAsset(const AssetDescKeyEx& key)
{
    MutexLock hold(m_nodeLock);
    // A linear search keeps the keys in the order they were added. Only this method refuses
    // duplicates; SetAssets takes the list as given.
    if (std::find(parts().assets.begin(), parts().assets.end(), key) == parts().assets.end())
        parts().assets.push_back(key);
}

void MAssetAware::SetAssets(const Assets& assets)
{
    MutexLock hold(m_nodeLock);
    // Changes the list only. A group that was already built stays, because CreateAssetGroupDesc
    // returns early when there is one.
    parts().assets = assets;
}

void MAssetAware::AddAlias(const TWString& name, const CountedPointer<IDataLocation>& location)
{
    if (name.empty() || !location) {
        TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "AddAlias", "Trying to add invalid alias: " << name);
        return;
    }
    MutexLock hold(m_nodeLock);
    parts().aliases[name] = makeCounted<AGAlias>(name, location);
}

MAssetAware::Aliases MAssetAware::GetAliases() const
{
    MutexLock hold(m_nodeLock);
    return held().aliases;
}

CountedPointer<AGAssetGroup> MAssetAware::assetGroup() const
{
    MutexLock hold(m_nodeLock);
    return m_assetGroupDesc;
}

void MAssetAware::ShareAssetGroupWith(MAssetAware& copy) const
{
    // Fetched under this node's lock, which is released before the copy's lock is taken. This
    // method thus never holds both, and two nodes sharing with each other can't deadlock here.
    const CountedPointer<AGAssetGroup> group = assetGroup();
    MutexLock hold(copy.m_nodeLock);
    copy.m_assetGroupDesc = group;
}

// --- Applying ---

void MAssetAware::ApplyActivityValues(AGData& data)
{
    MutexLock hold(m_nodeLock);
    for (const auto& [name, value] : held().values) {
        // The try stands inside the loop so that one failure costs one value: if the second of
        // three throws, the first and the third are still applied.
        try {
            if (value) {
                IVariant out;
                value->CalculateValue(data, out);
                // The target is looked up by the value's own name, while the map key serves only
                // for the log. Without an alias of that name the result is dropped.
                if (const CountedPointer<IDataLocation> location = data.GetAlias(value->name())) {
                    location->SetData(data, out);
                } else if (data.isVerbose()) {
                    TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "ApplyActivityValues",
                           "Got NULL IDataLocation for value: " << name);
                    dumpStartTagsOf(data);
                }
            } else if (data.isVerbose()) {
                TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "ApplyActivityValues",
                       "Got NULL IActivityValue for value: " << name);
                dumpStartTagsOf(data);
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, kAwareCategory, kAwareClass, "ApplyActivityValues",
                   "Skipping value! Caught " << e.toString() << " while trying to apply activity values for "
                                             << GetDisplayName());
        } catch (...) {
            TW_LOG(LogLevel::Error, kAwareCategory, kAwareClass, "ApplyActivityValues",
                   "Skipping value! Caught unknown exception while trying to apply activity values for "
                       << GetDisplayName());
        }
    }
}

void MAssetAware::ApplyValues(AGData& data, bool executing, AGNodeList& downloads)
{
    if (executing) {
        // A wait of 1 downloads on this thread before going on. The answer isn't used, so the
        // values are applied even if the assets did not arrive.
        FetchData(data, 1);
    } else {
        // Only prepares the group; no download starts here. If none could be made, there is
        // nothing to list.
        CreateAssetGroupDesc(data);
        if (assetGroup())
            addToDownloads(downloads);
    }
    // Aliases go in before the values, because ApplyActivityValues finds the place to store each
    // result through the data's aliases.
    AddAliasesTo(data);
    AddParametersTo(data);
    ApplyActivityValues(data);
}

// --- Assets ---

bool MAssetAware::HasAssets() const
{
    return !held().assets.empty() || !held().parameters.empty();
}

bool MAssetAware::IsReady()
{
    MutexLock hold(m_nodeLock);
    if (!HasAssets())
        return true;
    // Assets without a group count as not ready, and this is what makes FetchData go on to build
    // the group.
    return m_assetGroupDesc && m_assetGroupDesc->isDownloaded();
}

void MAssetAware::CollectAssets(Assets& members) const
{
    MutexLock hold(m_nodeLock);
    // Appends to the caller's list without clearing it or looking for duplicates.
    members.insert(members.end(), held().assets.begin(), held().assets.end());
    // A parameter that is a reference names no asset of its own, so it adds no member. Null
    // entries are passed over.
    for (const auto& [name, parameter] : held().parameters)
        if (parameter && !parameter->isReference())
            members.emplace_back(parameter->assetBagName(), parameter->assetName());
}

void MAssetAware::CreateAssetGroupDesc(AGData&)
{
    MutexLock hold(m_nodeLock);
    // Built once per node; a node without assets needs none.
    if (m_assetGroupDesc || !HasAssets())
        return;
    Assets members;
    CollectAssets(members);
    // A failed attempt isn't remembered: the pointer stays null, so the next call asks the maker
    // again.
    if (const AGAssetGroupMaker make = assetGroupMaker())
        m_assetGroupDesc = make(members, GetDisplayName());
    if (!m_assetGroupDesc)
        TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "CreateAssetGroupDesc",
               "m_assetGroupDesc.is_nil ()! " << GetDisplayName());
}

bool MAssetAware::FetchData(AGData& data, std::int32_t wait)
{
    // Only fetches with a wait of 1 or more log their progress; background requests skip these
    // messages.
    const bool verbose = data.isVerbose() && wait > 0;
    // Tried first only so that a coming wait can be logged. Either way the lock is held after this
    // block.
    if (!m_nodeLock.tryLock()) {
        if (verbose)
            TW_LOG(LogLevel::Note, kAwareCategory, kAwareClass, "FetchData",
                   "We'll need to wait for mutex acquisition.");
        m_nodeLock.lock();
    }
    // The lock stays through the download: a look-ahead wanting this node waits.
    struct Release {
        // Unlocks on every way out, a throw from Download included. The lock was taken by hand
        // above, so something has to release it.
        Mutex& lock;
        ~Release() { lock.unlock(); }
    } release{m_nodeLock};
    if (verbose)
        TW_LOG(LogLevel::Debug, kAwareCategory, kAwareClass, "FetchData", "Mutex acquisition OK for " << GetDisplayName());
    // Checked only once the lock is held: another thread may have finished the download while this
    // one waited, and then nothing is left to do.
    if (!IsReady()) {
        CreateAssetGroupDesc(data);
        if (!m_assetGroupDesc) {
            // No group could be made, so nothing is downloaded and the IsReady call below answers
            // false.
            TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "FetchData", "m_assetGroupDesc.is_nil() is true!");
        } else if (!m_assetGroupDesc->isDownloaded()) {
            if (verbose)
                TW_LOG(LogLevel::Debug, kAwareCategory, kAwareClass, "FetchData",
                       "Preparing to Download " << GetDisplayName());
            // The wait value is passed on as the priority. Below 1 the group is merely queued, so
            // the answer below can still be false although nothing failed.
            m_assetGroupDesc->Download(wait);
            if (verbose)
                TW_LOG(LogLevel::Debug, kAwareCategory, kAwareClass, "FetchData",
                       "Finished with Download " << GetDisplayName());
        }
    }
    return IsReady();
}

void MAssetAware::AbortFetch()
{
    MutexLock hold(m_nodeLock);
    // Nothing happens for a node without a group or with a finished one. The lock is the one
    // FetchData holds, so the two don't interleave.
    if (m_assetGroupDesc && !IsReady())
        m_assetGroupDesc->Abort(false);
}

// --- Visiting ---

bool MAssetAware::AcceptAssetAware(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    // A visitor that declines the node sees none of its values, aliases or parameters.
    if (!visitor.VisitAssetAware(*this))
        return false;
    Values values;
    Aliases aliases;
    Parameters parameters;
    Assets assets;
    {
        // Copied under the lock and visited after it is released, so a visitor may change the
        // node's containers without breaking the loops. The counted pointers keep the entries
        // alive meanwhile.
        MutexLock hold(m_nodeLock);
        values = held().values;
        aliases = held().aliases;
        parameters = held().parameters;
        assets = held().assets;
    }
    for (const auto& [name, value] : values) {
        // The value does its own check against the visited set in Accept, whereas aliases and
        // parameters are checked here.
        if (value)
            value->Accept(visitor, visited);
        else
            TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "Accept",
                   "Crash averted! it->second.is_nil ()! " << GetDisplayName());
    }
    for (const auto& [name, alias] : aliases) {
        if (alias) {
            if (visited.insert(alias.get()).second)
                visitor.VisitAlias(*alias);
        } else {
            TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "Accept",
                   "Crash averted! ait->second.is_nil ()! " << GetDisplayName());
        }
    }
    // A visitor that doesn't want assets is spared the parameters, yet the node still counts as
    // accepted.
    if (!visitor.VisitAssets())
        return true;
    for (const auto& [name, parameter] : parameters) {
        if (parameter) {
            if (visited.insert(parameter.get()).second)
                visitor.VisitParameter(*parameter);
        } else {
            TW_LOG(LogLevel::Warning, kAwareCategory, kAwareClass, "Accept",
                   "Crash averted! pit->second.is_nil ()! " << GetDisplayName());
        }
    }
    return true;
}

// --- Stream form ---

void MAssetAware::writeAssetAware(Request& out) const
{
    MutexLock hold(m_nodeLock);
    // The order is aliases, values, assets, parameters. There are no tags between the sections, so
    // readAssetAware has to follow the same order.
    out.writeMapHeader(held().aliases.size());
    for (const auto& [name, alias] : held().aliases) {
        // The byte tells whether a body follows. A null entry is written as its name and 0, which
        // keeps the number of entries equal to the header already sent.
        out << std::string_view(name) << static_cast<unsigned char>(alias ? 1 : 0);
        if (alias) {
            // The alias's own name is written besides the map key, since the reader builds the
            // object from it.
            out << std::string_view(alias->name());
            IDataLocation::write(out, alias->location().get());
        }
    }
    out.writeMapHeader(held().values.size());
    for (const auto& [name, value] : held().values) {
        out << std::string_view(name) << static_cast<unsigned char>(value ? 1 : 0);
        if (value)
            out << std::string_view(value->name()) << std::string_view(value->text());
    }
    out << held().assets;
    // A parameter entry without a value has no form of its own: it is left out.
    std::size_t present = 0;
    // Counted beforehand because the header precedes the entries: with five parameters, two of
    // them null, the header says 3 and the loop below writes 3.
    for (const auto& [name, parameter] : held().parameters)
        present += parameter ? 1 : 0;
    out.writeMapHeader(present);
    for (const auto& [name, parameter] : held().parameters) {
        if (!parameter)
            continue;
        out << std::string_view(name);
        // Here the byte gives the form and not the presence: 0 is followed by a reference name, 1
        // by an asset key.
        if (parameter->isReference())
            out << static_cast<unsigned char>(0) << std::string_view(parameter->referenceName());
        else
            out << static_cast<unsigned char>(1)
                << AssetDescKeyEx(parameter->assetBagName(), parameter->assetName());
    }
}

void MAssetAware::readAssetAware(Request& in)
{
    // Read whole first, so that a broken body changes nothing.
    Aliases aliases;
    Values values;
    Assets assets;
    Parameters parameters;
    for (std::uint32_t n = in.readMapHeader(kMinimumEntryBytes); n > 0; --n) {
        std::string name;
        unsigned char present = 0;
        in >> name >> present;
        CountedPointer<AGAlias> alias;
        if (present) {
            std::string aliasName;
            in >> aliasName;
            alias = makeCounted<AGAlias>(TWString(aliasName), IDataLocation::read(in));
        }
        // A null alias is kept under its name, just as it was written.
        aliases.emplace(TWString(name), alias);
    }
    for (std::uint32_t n = in.readMapHeader(kMinimumEntryBytes); n > 0; --n) {
        std::string name;
        unsigned char present = 0;
        in >> name >> present;
        CountedPointer<IActivityValue> value;
        if (present) {
            std::string valueName, text;
            in >> valueName >> text;
            value = makeCounted<IActivityValue>(TWString(valueName), TWString(text));
        }
        // With two entries of one name in the stream the first wins, because emplace doesn't
        // overwrite.
        values.emplace(TWString(name), value);
    }
    in >> assets;
    for (std::uint32_t n = in.readMapHeader(kMinimumEntryBytes); n > 0; --n) {
        std::string name;
        unsigned char isAsset = 0;
        in >> name >> isAsset;
        CountedPointer<AGActivityParameter> parameter;
        if (isAsset) {
            AssetDescKeyEx key;
            in >> key;
            // Mirrors the writer, which built the key from the bag name and the asset name, in
            // that order.
            parameter = AGActivityParameter::asset(key.name, key.secondName);
        } else {
            std::string referred;
            in >> referred;
            parameter = AGActivityParameter::reference(TWString(referred));
        }
        parameters.emplace(TWString(name), parameter);
    }
    // Taken only now that the stream has been read to the end, so other threads wait just for the
    // merge.
    MutexLock hold(m_nodeLock);
    parts().aliases.insert(aliases.begin(), aliases.end());
    parts().values.insert(values.begin(), values.end());
    // Insert skips names already present: if the node holds "a" and the body brings "a" and "b",
    // the old "a" stays and "b" is added. The asset list below is replaced instead.
    parts().parameters.insert(parameters.begin(), parameters.end());
    parts().assets = std::move(assets);
}

} // namespace TW
