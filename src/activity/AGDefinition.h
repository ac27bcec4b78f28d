#pragma once
// Definitions shared by the nodes that name them: the counted base, the content of an
// activity (its assets, asset group and action), the information record of an
// activity, and the factories that make definitions by type name and number
// definitions and information records per thread while a graph is written or read.
#include "activity/AGNode.h"
#include "activity/AGPool.h"
#include "activity/MAssetAware.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/ThreadFixupMap.h"
#include "platform/NeverDestroyed.h"

#include <cstdint>
#include <map>

namespace TW {

class AGAction;
class Request;

class AGDefinition : public CountedBody {
public:
    TW_AG_POOLED

    AGDefinition(const TWString& name, const TWString& description, const TWString& className, std::int32_t oid);
    ~AGDefinition() override = default;

    virtual void ResetOid();
    virtual void SetUserOid(std::int32_t oid);
    virtual bool IsGraphDefinition() const = 0;
    // "A" or "G": the name the definition creators are registered under.
    virtual TWString GetTypeName() const = 0;
    // Offers the definition once per traversal.
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) = 0;
    // oid, name, description, class, defer, deferred.
    virtual void writeTo(Request& out) const;
    virtual void readFrom(Request& in);
    virtual std::int32_t GetUserOid() const;

    TWString GetName() const;
    void SetName(const TWString& name);
    TWString GetDescription() const;
    void SetDescription(const TWString& text);
    TWString GetClass() const;
    void SetClass(const TWString& text);
    std::int32_t GetOid() const;
    void SetOid(std::int32_t oid);
    bool GetDefer() const;
    void SetDefer(bool defer);
    // A stub whose content has not been loaded yet.
    bool IsDeferred() const;
    void SetDeferred(bool deferred);

    Mutex& definitionLock() const { return m_defLock; }

protected:
    mutable Mutex m_defLock;

private:
    TWString m_name;
    TWString m_description;
    TWString m_class;
    std::int32_t m_oid = 0;
    std::int32_t m_userOid = 0;
    bool m_defer = false;
    bool m_deferred = false;
};

// The content of an activity.
class IActivityDefinition : public AGDefinition {
public:
    using Assets = MAssetAware::Assets;

    explicit IActivityDefinition(const TWString& name = TWString(), const TWString& description = TWString(),
                                 const TWString& className = "Activity", std::int32_t oid = 0);
    ~IActivityDefinition() override;

    bool IsGraphDefinition() const override { return false; }
    TWString GetTypeName() const override { return "A"; }
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    // A stub leaves out its asset list and action.
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

    Assets GetAssets() const;
    void SetAssets(const Assets& assets);
    // Unless an equal key is listed.
    void AddAsset(const AssetDescKeyEx& key);
    CountedPointer<AGAction> GetAction() const;
    void SetAction(const CountedPointer<AGAction>& action);
    CountedPointer<AGAssetGroup> GetAssetGroup() const;

    // The asset operations for the definition's own assets.
    bool FetchData(AGData& data, std::int32_t wait);
    // False while deferred; true without assets.
    bool IsReady();
    void CollectAssets(Assets& members) const;
    void AbortFetch();
    // Once: the group "Definition: " + name over the asset list.
    void CreateAssetGroupDesc(AGData& data);
    bool HasAssets() const;

private:
    Assets m_assets;
    CountedPointer<AGAction> m_action;
    CountedPointer<AGAssetGroup> m_assetGroup;
};

// Name, category, difficulty and score of an activity. No lock of its own.
class IActivityInformation : public CountedBody {
public:
    IActivityInformation() = default;
    IActivityInformation(const TWString& name, const TWString& category, std::int32_t difficulty,
                         const TWString& score)
        : m_name(name), m_category(category), m_difficulty(difficulty), m_score(score)
    {
    }

    void Reset();
    // Exact and case-sensitive: "Bench", "Fluency", "IP", "Teach", "Super", "PTI",
    // "PreTI", "Review".
    static bool IsValidCategory(const TWString& category);
    // Drops the numbering maps of every thread; never throws.
    static void CleanupFixupMaps();
    // The information reference of a body: the stream id, then the record at its
    // first occurrence in the stream.
    static void writeReference(Request& out, const IActivityInformation* info);
    static void readReference(Request& in, CountedPointer<IActivityInformation>& holder);

    TWString m_name;
    TWString m_category;
    std::int32_t m_difficulty = 0;
    TWString m_score;
};

class AGDefinitionCreator : public CountedBody {
public:
    virtual CountedPointer<AGDefinition> Create() = 0;
    virtual TWString GetName() const = 0;
};

// Makes definitions by type name and numbers them per thread in streams.
class AActivityDefinitionFactory {
public:
    static AActivityDefinitionFactory& instance();

    // Replaces a creator of the same name.
    void RegisterCreator(const CountedPointer<AGDefinitionCreator>& creator);
    // "A" (an IActivityDefinition of class "Activity") and "G" (an
    // IActivityGraphDefinition of class "AG").
    void RegisterDefaultCreators();
    void ClearCreators();
    // IException 3 "<name> is not a registered factory!" for an unknown name.
    CountedPointer<AGDefinition> CreateDefinition(const TWString& typeName) const;

    // The definition reference of a body: the stream id (0 for none), then at the
    // definition's first occurrence in the stream its type name and body.
    void writeReference(Request& out, const AGDefinition* definition);
    // Reads into the holder's definition when it has one of the type read.
    void readReference(Request& in, CountedPointer<AGDefinition>& holder);
    // Drops the numbering maps of every thread; never throws.
    void CleanupFixupMaps();

private:
    AActivityDefinitionFactory() = default;
    friend class NeverDestroyed<AActivityDefinitionFactory>;

    mutable Mutex m_registryLock;
    std::map<TWString, CountedPointer<AGDefinitionCreator>> m_creators;
    ThreadFixupMap<const void*, std::int32_t> m_objects;
    ThreadFixupMap<std::int32_t, CountedPointer<AGDefinition>> m_ids;
};

} // namespace TW
