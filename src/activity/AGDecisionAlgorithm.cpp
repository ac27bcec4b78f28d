/*
 * Runs, visits and streams the ordered rules of a decision, and makes algorithm objects by kind.
 * Evaluate walks the rules and stops at the first true criterion, letting neighbouring rules share
 * one hold of the data lock. On the wire a presence byte leads each optional object, so the write
 * and read methods must keep the same field order. An algorithm read from a stream is made by
 * DecisionAlgorithmFactory and then fills itself through its virtual readFrom; the followers of
 * its results stay unresolved until ResolveFollowers runs.
 */
#include "activity/AGDecisionAlgorithm.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <optional>

namespace TW {

namespace {

const char* const kRulesCategory = "Supervisor";

// A non-zero byte counts as present; the writers here put only 0 or 1.
bool readRuleByte(Request& in)
{
    unsigned char present = 0;
    in >> present;
    return present != 0;
}

// The text of a criterion for the log; a text form that cannot be made gives "".
TWString ruleText(const IAGDecisionCriteria& criteria)
{
    TWString text;
    try {
        criteria.PrintOn(text);
    } catch (const IException&) {
    }
    return text;
}

} // namespace

// --- AGDecisionRule ---

bool AGDecisionRule::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    // The insert fails when this rule is already in the set, so a rule reached twice is walked
    // once.
    if (!visited.insert(this).second)
        return false;
    if (!visitor.VisitDecisionRule(*this))
        return false;
    // The answer of AcceptAssetAware is dropped: a result shared by two rules has its asset-aware
    // part walked once but is handed to VisitDecisionResult for both.
    if (m_result) {
        m_result->AcceptAssetAware(visitor, visited);
        visitor.VisitDecisionResult(*m_result);
    }
    if (m_criteria)
        m_criteria->Accept(visitor);
    return visitor.VisitAssets();
}

void AGDecisionRule::write(Request& out, const AGDecisionRule* rule)
{
    out << static_cast<unsigned char>(rule ? 1 : 0);
    if (!rule)
        return;
    out << rule->m_id;
    IAGDecisionCriteria::write(out, rule->m_criteria.get());
    out << static_cast<unsigned char>(rule->m_result ? 1 : 0);
    if (rule->m_result)
        rule->m_result->writeTo(out);
}

CountedPointer<AGDecisionRule> AGDecisionRule::read(Request& in)
{
    if (!readRuleByte(in))
        return {};
    auto rule = makeCounted<AGDecisionRule>();
    in >> rule->m_id;
    rule->m_criteria = IAGDecisionCriteria::read(in);
    if (readRuleByte(in)) {
        // Set directly rather than through SetResult; AGDecisionResult::readFrom moves the rules
        // generation itself.
        rule->m_result = makeCounted<AGDecisionResult>();
        rule->m_result->readFrom(in);
    }
    return rule;
}

// --- IDecisionAlgorithm ---

void IDecisionAlgorithm::writeTo(Request& out) const
{
    out << static_cast<const std::string&>(m_name);
}

void IDecisionAlgorithm::readFrom(Request& in)
{
    std::string name;
    in >> name;
    m_name = name;
}

void IDecisionAlgorithm::write(Request& out, const IDecisionAlgorithm* algorithm)
{
    out << static_cast<unsigned char>(algorithm ? 1 : 0);
    if (!algorithm)
        return;
    out << static_cast<const std::string&>(algorithm->m_kind);
    algorithm->writeTo(out);
}

CountedPointer<IDecisionAlgorithm> IDecisionAlgorithm::read(Request& in)
{
    if (!readRuleByte(in))
        return {};
    std::string kind;
    in >> kind;
    CountedPointer<IDecisionAlgorithm> algorithm = DecisionAlgorithmFactory::instance().create(kind);
    // No null test is needed, as create throws for an unknown kind. The kind is already consumed
    // here, so readFrom starts at the name.
    algorithm->readFrom(in);
    return algorithm;
}

// --- IAGAdHocAlgorithm ---

namespace {

// Rule lists are long and each rule's data lies apart: the ones ahead are brought in
// step by step (the rule, then its criteria, then what those read first) while this
// one runs, each stage far enough ahead for a load from memory to arrive before the
// next stage needs it.
constexpr std::size_t kRuleAhead = 8, kCriteriaAhead = 5, kReadsAhead = 2;

// With at = 0 this asks for rule 8, the criterion of rule 5 and the reads of rule 2. Rule 8 gets
// its later stages at 3 and 6, ahead of its turn at 8. Each stage follows pointers that the one
// before brought in, so the three distances must stay in falling order.
void prefetchAhead(const AGDecisionRuleList& rules, std::size_t at)
{
    if (at + kRuleAhead < rules.size()) {
        // Both lines an unaligned rule may take.
        const char* rule = reinterpret_cast<const char*>(rules[at + kRuleAhead].get());
        // Prefetching a null address does not fault, so the rule is not tested here; the stages
        // below dereference it and must test it.
        __builtin_prefetch(rule);
        __builtin_prefetch(rule + sizeof(AGDecisionRule) - 1);
    }
    if (at + kCriteriaAhead < rules.size() && rules[at + kCriteriaAhead]) {
        const char* criteria = reinterpret_cast<const char*>(rules[at + kCriteriaAhead]->GetCriteria().get());
        for (int line = 0; criteria && line < 3; ++line)
            __builtin_prefetch(criteria + 64 * line);
    }
    if (at + kReadsAhead < rules.size() && rules[at + kReadsAhead] && rules[at + kReadsAhead]->GetCriteria())
        rules[at + kReadsAhead]->GetCriteria()->prefetch();
}

} // namespace

bool IAGAdHocAlgorithm::Evaluate(AGData& data, CountedPointer<AGDecisionResult>& winner, bool log)
{
    // Runs of rules that only read the data under its lock share one hold of it, a
    // bounded number of rules at a time so that writers get in between; other rules
    // and every log line run without it.
    constexpr int kRulesPerHold = 64;
    // Empty means the lock is not held. Being a local, it also lets go of the lock on each way out
    // of the method.
    std::optional<MutexLock> hold;
    int heldRules = 0;
    for (std::size_t at = 0; at < m_rules.size(); ++at) {
        prefetchAhead(m_rules, at);
        const AGDecisionRulePtr& rule = m_rules[at];
        // A rule without a criterion can never win. Skipping it neither ends the current hold nor
        // counts towards its limit.
        if (!rule || !rule->GetCriteria())
            continue;
        IAGDecisionCriteria& criteria = *rule->GetCriteria();
        if (!log && criteria.evaluatesUnderDataLock()) {
            // For 150 such rules in a row the lock is taken at the 1st, the 65th and the 129th.
            // The old hold is dropped before the new one is taken; otherwise no writer could get
            // in between.
            if (!hold || heldRules == kRulesPerHold) {
                hold.reset();
                hold.emplace(data.lock());
                heldRules = 0;
            }
            ++heldRules;
        } else {
            hold.reset();
        }
        // Stays false when EvaluateTruth throws, so a failed rule falls through to the next one
        // instead of ending the evaluation.
        bool truth = false;
        bool failed = false;
        try {
            truth = criteria.EvaluateTruth(data);
        } catch (const IException& e) {
            hold.reset();
            failed = true;
            TW_LOG(LogLevel::Error, kRulesCategory, "IAGAdHocAlgorithm", "Evaluate",
                   "Caught " << e << " while trying to evaluate criteria. Actual string follows.");
        } catch (...) {
            hold.reset();
            failed = true;
            TW_LOG(LogLevel::Error, kRulesCategory, "IAGAdHocAlgorithm", "Evaluate",
                   "Caught unknown exception while trying to evaluate criteria. Actual string follows.");
        }
        if (truth) {
            hold.reset();
            if (log)
                TW_LOG(LogLevel::Debug, kRulesCategory, "IAGAdHocAlgorithm", "Evaluate",
                       "Criteria evaluated to true: '" << ruleText(criteria) << "'");
            // A rule may have no result; winner is then empty although the answer is true, so
            // callers need to test it.
            winner = rule->GetResult();
            return true;
        }
        if (log || failed)
            TW_LOG(LogLevel::Debug, kRulesCategory, "IAGAdHocAlgorithm", "Evaluate",
                   "Criteria evaluate to false: " << ruleText(criteria) << "'");
    }
    return false;
}

void IAGAdHocAlgorithm::ClearRuleIds()
{
    for (const AGDecisionRulePtr& rule : m_rules)
        if (rule)
            rule->SetId(0);
}

bool IAGAdHocAlgorithm::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!visitor.VisitDecisionAlgorithm(*this))
        return false;
    // The answers of the rules are ignored: one that was already visited or that the visitor turns
    // down does not stop those after it.
    for (const AGDecisionRulePtr& rule : m_rules)
        if (rule)
            rule->Accept(visitor, visited);
    return true;
}

void IAGAdHocAlgorithm::ResolveFollowers()
{
    for (const AGDecisionRulePtr& rule : m_rules)
        if (rule && rule->GetResult())
            rule->GetResult()->ResolveFollower();
}

void IAGAdHocAlgorithm::writeTo(Request& out) const
{
    IDecisionAlgorithm::writeTo(out);
    writeAGList(out, m_rules, [](Request& o, const AGDecisionRulePtr& rule) { AGDecisionRule::write(o, rule.get()); });
}

void IAGAdHocAlgorithm::readFrom(Request& in)
{
    IDecisionAlgorithm::readFrom(in);
    // The old rules are replaced only once the whole list has been read, so a read that throws
    // leaves them in place, though the name may have changed by then.
    m_rules = readAGList<AGDecisionRulePtr>(in, [](Request& i) { return AGDecisionRule::read(i); });
    decisionRulesChanged();
}

// --- DecisionAlgorithmFactory ---

namespace {

// The name must equal the kind that IAGAdHocAlgorithm passes to its base: write sends that kind
// and read looks up the creator by it.
class AdHocCreator : public IDecisionAlgorithmCreator {
public:
    CountedPointer<IDecisionAlgorithm> create() const override { return makeCounted<IAGAdHocAlgorithm>(); }
    TWString name() const override { return "adhoc"; }
};

} // namespace

DecisionAlgorithmFactory::DecisionAlgorithmFactory()
{
    registerBuiltins();
}

// Needed again after clear(), which drops "adhoc" along with the other kinds.
void DecisionAlgorithmFactory::registerBuiltins()
{
    m_registry.add(makeCounted<AdHocCreator>());
}

DecisionAlgorithmFactory& DecisionAlgorithmFactory::instance()
{
    // Built by the first call, whose constructor registers the built-in kinds; C++ makes this
    // initialisation safe between threads.
    static NeverDestroyed<DecisionAlgorithmFactory> factory;
    return *factory;
}

void DecisionAlgorithmFactory::registerCreator(const CountedPointer<IDecisionAlgorithmCreator>& creator)
{
    m_registry.add(creator);
}

CountedPointer<IDecisionAlgorithm> DecisionAlgorithmFactory::create(const TWString& kind) const
{
    return m_registry.create(kind);
}

} // namespace TW
