#pragma once
// The decision algorithms of decision nodes. The one kind, "adhoc", is an ordered
// list of rules, each a criterion with the result to take when it holds: the first
// rule whose criterion is true wins; a rule whose criterion throws counts as false.
#include "activity/AGCriteria.h"
#include "activity/AGDecisionResult.h"
#include "activity/AGPool.h"
#include "platform/NeverDestroyed.h"

#include <cstdint>
#include <map>
#include <vector>

namespace TW {

class AGData;
class Request;

class AGDecisionRule : public CountedBody {
public:
    TW_AG_POOLED

    AGDecisionRule() = default;
    AGDecisionRule(std::int32_t id, const AGCriteriaPtr& criteria, const CountedPointer<AGDecisionResult>& result)
        : m_id(id), m_criteria(criteria), m_result(result)
    {
    }

    std::int32_t GetId() const { return m_id; }
    void SetId(std::int32_t id) { m_id = id; }
    const AGCriteriaPtr& GetCriteria() const { return m_criteria; }
    void SetCriteria(const AGCriteriaPtr& criteria) { m_criteria = criteria; }
    const CountedPointer<AGDecisionResult>& GetResult() const { return m_result; }
    void SetResult(const CountedPointer<AGDecisionResult>& result)
    {
        m_result = result;
        decisionRulesChanged();
    }

    // Once per traversal: the visitor's rule operation decides whether the result
    // and the criterion are visited; the answer is the visitor's assets operation.
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited);

    // Presence byte, id, criterion, result (presence byte, follower, asset-aware part).
    static void write(Request& out, const AGDecisionRule* rule);
    static CountedPointer<AGDecisionRule> read(Request& in);

private:
    std::int32_t m_id = 0;
    AGCriteriaPtr m_criteria;
    CountedPointer<AGDecisionResult> m_result;
};

using AGDecisionRulePtr = CountedPointer<AGDecisionRule>;
using AGDecisionRuleList = std::vector<AGDecisionRulePtr>;

class IDecisionAlgorithm : public CountedBody {
public:
    TW_AG_POOLED

    explicit IDecisionAlgorithm(const TWString& kind) : m_kind(kind) {}

    const TWString& kind() const { return m_kind; }
    const TWString& GetName() const { return m_name; }
    void SetName(const TWString& name) { m_name = name; }

    // True when a rule won; winner is then its result (else untouched). With log,
    // every outcome is written at level 7.
    virtual bool Evaluate(AGData& data, CountedPointer<AGDecisionResult>& winner, bool log) = 0;
    virtual void ClearRuleIds() = 0;
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) = 0;
    // After the kind: the name and the algorithm's own fields.
    virtual void writeTo(Request& out) const;
    virtual void readFrom(Request& in);

    // A presence byte, the kind, then writeTo.
    static void write(Request& out, const IDecisionAlgorithm* algorithm);
    // A present algorithm is made through DecisionAlgorithmFactory by its kind.
    static CountedPointer<IDecisionAlgorithm> read(Request& in);

private:
    TWString m_kind;
    TWString m_name;
};

class IAGAdHocAlgorithm : public IDecisionAlgorithm {
public:
    IAGAdHocAlgorithm() : IDecisionAlgorithm("adhoc") {}

    const AGDecisionRuleList& GetRules() const { return m_rules; }
    void AddRule(const AGDecisionRulePtr& rule)
    {
        m_rules.push_back(rule);
        decisionRulesChanged();
    }
    void ClearRules()
    {
        m_rules.clear();
        decisionRulesChanged();
    }
    // Every rule's result takes its follower from the calling thread's node table.
    void ResolveFollowers();

    bool Evaluate(AGData& data, CountedPointer<AGDecisionResult>& winner, bool log) override;
    void ClearRuleIds() override;
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    // The name, then the rules as a list.
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

private:
    AGDecisionRuleList m_rules;
};

class IDecisionAlgorithmCreator : public CountedBody {
public:
    virtual CountedPointer<IDecisionAlgorithm> create() const = 0;
    virtual TWString name() const = 0;
};

// "adhoc" is registered when the registry is first used.
class DecisionAlgorithmFactory {
public:
    static DecisionAlgorithmFactory& instance();
    void registerCreator(const CountedPointer<IDecisionAlgorithmCreator>& creator);
    // IException 3 "<kind> is not a registered factory!" for an unknown kind.
    CountedPointer<IDecisionAlgorithm> create(const TWString& kind) const;
    void registerBuiltins();
    void clear() { m_registry.clear(); }

private:
    DecisionAlgorithmFactory();
    friend class NeverDestroyed<DecisionAlgorithmFactory>;
    AGKindRegistry<IDecisionAlgorithmCreator, IDecisionAlgorithm> m_registry;
};

} // namespace TW
