#pragma once
// The flat form a compiled criterion is evaluated in: the tree's operations in
// evaluation order (operands before their operator) in one array with integer and
// boolean literals inline, the aliases it reads in a second one, run on a small value
// stack where integers and booleans need no variant. It gives exactly the tree's
// results; kinds it does not flatten (intrinsics, scripts, subscripts, lists, trinary
// operators) are evaluated through their tree node, but "#max" and "#min" over
// literals and aliases run as one step while their values are integers. The tree
// stays the criterion's form for printing, streaming and visitors and must outlive
// the program.
#include "activity/AGData.h"
#include "activity/AGPool.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace TW {

class AGData;
class IAGDecisionCriteria;
class IAGOperand;

class CriteriaProgram {
public:
    explicit CriteriaProgram(IAGDecisionCriteria& tree);
    CriteriaProgram(const CriteriaProgram&) = delete;
    CriteriaProgram& operator=(const CriteriaProgram&) = delete;

    // The tree's Evaluate. A program of plain operations only (no node evaluated
    // through the tree) holds the data's lock once for the whole run.
    IVariant& Evaluate(IVariant& out, AGData& data) const;
    // What the result's toBool gives, without making the result.
    bool EvaluateTruth(AGData& data) const;

    // Starts loading the steps and alias caches.
    void prefetch() const
    {
        prefetchLines(m_steps.data(), m_steps.size() * sizeof(Step));
        prefetchLines(m_aliases.data(), m_aliases.size() * sizeof(AliasRead));
        if (!m_skips.empty())
            __builtin_prefetch(m_skips.data());
    }

    bool holdsLockOnce() const { return m_plain; }
    std::size_t stepCount() const { return m_steps.size(); }
    std::size_t aliasCount() const { return m_aliases.size(); }

    // A value on the stack: an integer or a boolean held as such, else a variant.
    // Left uninitialised in the run's frame: every place is written before it is read.
    struct Value {
        enum Kind : std::uint8_t { Int, Bool, Ref };
        Kind kind;
        std::int32_t i;
        const IVariant* ref;
    };

private:
    // The cache lines of an array, the first eight at most.
    static void prefetchLines(const void* at, std::size_t bytes)
    {
        const char* start = static_cast<const char*>(at);
        for (std::size_t line = 0; line < bytes && line < 8 * 64; line += 64)
            __builtin_prefetch(start + line);
        if (bytes > 0 && bytes <= 8 * 64)
            __builtin_prefetch(start + bytes - 1);
    }

    // BinaryLiteral and BinaryAlias are an operator whose right operand is the step's
    // literal or alias, read after the left one as the tree reads it.
    // Skip stands after the left operand of a bracketed "&&" or "||": when the left
    // value decides the result and reading the right one would change nothing (only
    // reads and operators, every alias through a current cache, the lock held), the
    // result is taken and the right operand's steps and the operator are passed over.
    enum class Code : std::uint8_t {
        Literal,
        Alias,
        Binary,
        BinaryLiteral,
        BinaryAlias,
        Not,
        Operand,
        Node,
        Extreme,
        Skip
    };
    // Eight bytes, so that a rule's steps take a line or two.
    struct Step {
        Code code = Code::Literal;
        std::uint8_t op = 0;
        // A literal's kind: an integer or boolean is the index itself, any other value
        // (Ref) is m_literals[index].
        Value::Kind literal = Value::Ref;
        // The alias, operand, node, extreme, skip or literal.
        std::int32_t index = 0;
    };
    // "#max" (op 1) or "#min" (op 0): its arguments, literal and alias steps, are
    // m_arguments[first, first + count); any value other than an integer, or a result
    // at either end of the 32-bit range, has the node evaluate it as the tree does.
    struct Extreme {
        IAGDecisionCriteria* node;
        std::uint32_t first, count;
    };
    struct Skip {
        std::uint64_t aliases; // a bit per alias read on the skipped steps
        std::uint32_t count; // the steps passed over: the right operand's and the operator
    };
    // One per alias name; its cache is the program's, used by the one thread that
    // first ran it.
    struct AliasRead {
        const TWString* name;
        mutable AGAliasReadCache cache;
    };

    void compileNode(IAGDecisionCriteria& node, int height);
    // An extreme step for "#max"/"#min" over literals and aliases; false for others.
    bool compileExtreme(IAGDecisionCriteria& node, int height);
    void compileOperand(const IAGOperand* operand, int height);
    // The step that reads a literal or an alias operand; false for other operands.
    bool leafStep(const IAGOperand* operand, Step& step);
    void setLiteral(Step& step, const IVariant& value);
    Value literalOf(const Step& step) const
    {
        if (step.literal == Value::Ref)
            return {Value::Ref, 0, &m_literals[static_cast<std::size_t>(step.index)]};
        return {step.literal, step.index, nullptr};
    }
    void push(Step step, int height);
    // A skip over the steps after 'at' up to the end when they only read; else the
    // placeholder at 'at' goes.
    void finishSkip(std::size_t at);
    template <typename Finish>
    decltype(auto) run(AGData& data, Finish finish) const;
    bool ownsCaches() const;

    // What every run reads first, on the object's first lines.
    mutable std::atomic<std::thread::id> m_cacheOwner{};
    int m_stackSize = 0;
    bool m_plain = true;
    // Beside the graph's other objects: a walk reads them for every decision it passes.
    std::vector<Step, AGPoolAllocator<Step>> m_steps;
    std::vector<AliasRead, AGPoolAllocator<AliasRead>> m_aliases;
    std::vector<Skip> m_skips;
    std::vector<Extreme> m_extremes;
    std::vector<Step> m_arguments;
    std::vector<IVariant> m_literals;
    // What is evaluated as the tree does.
    std::vector<const IAGOperand*> m_operands;
    std::vector<IAGDecisionCriteria*> m_nodes;
};

} // namespace TW
