#include "activity/AGCriteriaProgram.h"

#include "activity/AGCriteria.h"
#include "activity/AGData.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <optional>

namespace TW {

namespace {

using Value = CriteriaProgram::Value;

// Stacks up to this deep live in the run's frame.
constexpr int kFrameStack = 8;

// The variants of a frame stack, made only for the places in use (none when the
// stack is deeper than the frame's).
class FrameVariants {
public:
    explicit FrameVariants(int size) : m_count(size <= kFrameStack ? size : 0)
    {
        for (int i = 0; i < m_count; ++i)
            ::new (static_cast<void*>(m_raw + i * sizeof(IVariant))) IVariant();
    }
    ~FrameVariants() { std::destroy_n(places(), m_count); }
    FrameVariants(const FrameVariants&) = delete;
    FrameVariants& operator=(const FrameVariants&) = delete;
    IVariant* places() { return std::launder(reinterpret_cast<IVariant*>(m_raw)); }

private:
    int m_count;
    alignas(IVariant) unsigned char m_raw[kFrameStack * sizeof(IVariant)];
};

inline __attribute__((always_inline)) Value valueOf(const IVariant& v)
{
    switch (v.type()) {
    case IVariant::TInt:
        return {Value::Int, v.heldInt(), nullptr};
    case IVariant::TBool:
        return {Value::Bool, v.heldBool() ? 1 : 0, nullptr};
    default:
        return {Value::Ref, 0, &v};
    }
}

inline __attribute__((always_inline)) bool truthOf(const Value& v)
{
    return v.kind == Value::Ref ? v.ref->toBool() : v.i != 0;
}

// The variant of a value: the held one, or the integer or boolean made in the spare.
const IVariant& variantOf(const Value& v, IVariant& spare)
{
    if (v.kind == Value::Ref)
        return *v.ref;
    spare = v.kind == Value::Int ? IVariant(v.i) : IVariant(v.i != 0);
    return spare;
}

inline __attribute__((always_inline)) Value boolean(bool b)
{
    return {Value::Bool, b ? 1 : 0, nullptr};
}

inline __attribute__((always_inline)) Value integer(std::uint32_t bits)
{
    return {Value::Int, static_cast<std::int32_t>(bits), nullptr};
}

// Two integers or booleans (neither a variant) as IAGBinaryOp::apply combines them:
// arithmetic counts a boolean as 1 or 0; an integer compares with a boolean as a
// boolean. False for the operators it leaves to apply.
inline __attribute__((always_inline)) bool scalarBinary(std::int32_t op, const Value& left, const Value& right,
                                                        Value& out)
{
    using namespace CriteriaOp;
    const std::int32_t a = left.i, b = right.i;
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    // Comparison operands: the values themselves, or both as booleans when the kinds differ.
    const bool mixed = left.kind != right.kind;
    const std::int32_t ca = mixed ? a != 0 : a, cb = mixed ? b != 0 : b;
    switch (op) {
    case Equal:
        out = boolean(ca == cb);
        return true;
    case Less:
        out = boolean(ca < cb);
        return true;
    case LessEqual:
        out = boolean(ca <= cb);
        return true;
    case Greater:
        out = boolean(ca > cb);
        return true;
    case GreaterEqual:
        out = boolean(ca >= cb);
        return true;
    case NotEqual:
        out = boolean(ca != cb);
        return true;
    case Add:
        out = integer(ua + ub);
        return true;
    case Subtract:
        out = integer(ua - ub);
        return true;
    case Multiply:
        out = integer(ua * ub);
        return true;
    case Divide:
        // The smallest integer divided by -1 stays itself.
        out = b == 0 ? integer(0) : b == -1 ? integer(0u - ua) : integer(static_cast<std::uint32_t>(a / b));
        return true;
    case Remainder:
        out = b == 0 || b == -1 ? integer(0) : integer(static_cast<std::uint32_t>(a % b));
        return true;
    default:
        return false;
    }
}

} // namespace

CriteriaProgram::CriteriaProgram(IAGDecisionCriteria& tree)
{
    m_steps.reserve(16);
    compileNode(tree, 0);
    // Skips are taken only by runs that hold the lock throughout.
    if (!m_plain) {
        m_steps.erase(std::remove_if(m_steps.begin(), m_steps.end(), [](const Step& s) { return s.code == Code::Skip; }),
                      m_steps.end());
        m_skips.clear();
    }
    m_steps.shrink_to_fit();
}

void CriteriaProgram::push(Step step, int height)
{
    m_steps.push_back(std::move(step));
    m_stackSize = std::max(m_stackSize, height);
}

void CriteriaProgram::setLiteral(Step& step, const IVariant& value)
{
    const Value held = valueOf(value);
    step.literal = held.kind;
    step.index = held.i;
    if (held.kind == Value::Ref) {
        step.index = static_cast<std::int32_t>(m_literals.size());
        m_literals.push_back(value);
    }
}

bool CriteriaProgram::leafStep(const IAGOperand* operand, Step& step)
{
    if (!operand) {
        setLiteral(step, IVariant()); // a missing operand reads as null
        return true;
    }
    if (operand->type() == IAGOperand::Literal) {
        setLiteral(step, operand->value());
        return true;
    }
    if (operand->type() != IAGOperand::Alias || operand->value().type() != IVariant::TString)
        return false;
    const TWString& name = operand->value().toStringRef();
    const auto same =
        std::find_if(m_aliases.begin(), m_aliases.end(), [&](const AliasRead& a) { return *a.name == name; });
    step.index = static_cast<std::int32_t>(same - m_aliases.begin());
    if (same == m_aliases.end())
        m_aliases.push_back(AliasRead{&name, {}});
    return true;
}

// Each compile leaves one value more on the stack than it found (height counts
// the values below it).
void CriteriaProgram::compileOperand(const IAGOperand* operand, int height)
{
    Step step;
    if (leafStep(operand, step)) {
        step.code = operand && operand->type() == IAGOperand::Alias ? Code::Alias : Code::Literal;
    } else if (operand->type() == IAGOperand::SubCriteria && operand->criteria()) {
        compileNode(*operand->criteria(), height);
        return;
    } else {
        // A null sub-criterion logs, an unknown type throws: as the operand does.
        step.code = Code::Operand;
        step.index = static_cast<std::int32_t>(m_operands.size());
        m_operands.push_back(operand);
        m_plain = false;
    }
    push(std::move(step), height + 1);
}

void CriteriaProgram::compileNode(IAGDecisionCriteria& node, int height)
{
    if (auto* binary = dynamic_cast<IAGBinaryOp*>(&node);
        binary && binary->opType() >= 0 && binary->opType() <= CriteriaOp::Concat) {
        compileOperand(binary->left().get(), height);
        Step step;
        step.op = static_cast<std::uint8_t>(binary->opType());
        const IAGOperand* right = binary->right().get();
        if (leafStep(right, step)) {
            step.code = right && right->type() == IAGOperand::Alias ? Code::BinaryAlias : Code::BinaryLiteral;
            push(std::move(step), height + 2);
            return;
        }
        const bool decides = step.op == CriteriaOp::And || step.op == CriteriaOp::Or;
        const std::size_t skipAt = m_steps.size();
        if (decides) {
            Step skip;
            skip.code = Code::Skip;
            skip.op = step.op;
            push(std::move(skip), height + 1);
        }
        compileOperand(right, height + 1);
        step.code = Code::Binary;
        push(std::move(step), height + 2);
        if (decides)
            finishSkip(skipAt);
        return;
    }
    if (auto* unary = dynamic_cast<IAGUnaryOp*>(&node); unary && unary->opType() == 0) {
        compileOperand(unary->operand().get(), height);
        Step step;
        step.code = Code::Not;
        push(std::move(step), height + 1);
        return;
    }
    // A lone operand and a bracketed group evaluate as their operand.
    if (auto* value = dynamic_cast<IAGValueCriteria*>(&node)) {
        compileOperand(value->operand().get(), height);
        return;
    }
    if (compileExtreme(node, height))
        return;
    Step step;
    step.code = Code::Node;
    step.index = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(&node);
    m_plain = false;
    push(std::move(step), height + 1);
}

void CriteriaProgram::finishSkip(std::size_t at)
{
    std::uint64_t aliases = 0;
    bool onlyReads = true;
    for (std::size_t i = at + 1; i < m_steps.size() && onlyReads; ++i) {
        const Step& step = m_steps[i];
        switch (step.code) {
        case Code::Alias:
        case Code::BinaryAlias:
            if (step.index >= 64)
                onlyReads = false;
            else
                aliases |= std::uint64_t{1} << step.index;
            break;
        case Code::Literal:
        case Code::Binary:
        case Code::BinaryLiteral:
        case Code::Not:
        case Code::Skip:
            break;
        default:
            onlyReads = false;
        }
    }
    if (!onlyReads) {
        // Later skips count in steps from their own place: none lies before this one.
        m_steps.erase(m_steps.begin() + static_cast<std::ptrdiff_t>(at));
        return;
    }
    m_steps[at].index = static_cast<std::int32_t>(m_skips.size());
    m_skips.push_back(Skip{aliases, static_cast<std::uint32_t>(m_steps.size() - at - 1)});
}

bool CriteriaProgram::compileExtreme(IAGDecisionCriteria& node, int height)
{
    auto* intrinsic = dynamic_cast<IAGIntrinsicCriteria*>(&node);
    if (!intrinsic || (intrinsic->name() != "max" && intrinsic->name() != "min"))
        return false;
    std::vector<Step> arguments;
    for (const AGOperandPtr& operand : intrinsic->arguments()) {
        Step argument;
        if (!leafStep(operand.get(), argument))
            return false;
        argument.code = operand && operand->type() == IAGOperand::Alias ? Code::Alias : Code::Literal;
        arguments.push_back(std::move(argument));
    }
    Step step;
    step.code = Code::Extreme;
    step.op = intrinsic->name() == "max" ? 1 : 0;
    step.index = static_cast<std::int32_t>(m_extremes.size());
    m_extremes.push_back(
        Extreme{&node, static_cast<std::uint32_t>(m_arguments.size()), static_cast<std::uint32_t>(arguments.size())});
    for (Step& argument : arguments)
        m_arguments.push_back(std::move(argument));
    push(std::move(step), height + 1);
    return true;
}

bool CriteriaProgram::ownsCaches() const
{
    // The first thread to run the program keeps its caches: no atomic exchange per
    // run. A thread's id comes back only after that thread has ended.
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = m_cacheOwner.load(std::memory_order_relaxed);
    if (owner == self)
        return true;
    return owner == std::thread::id() && m_cacheOwner.compare_exchange_strong(owner, self, std::memory_order_relaxed);
}

template <typename Finish>
decltype(auto) CriteriaProgram::run(AGData& data, Finish finish) const
{
    const bool cached = ownsCaches();
    // Reads go straight to the data's entries through the program's caches.
    const bool readsHeld = cached && m_plain;
    // Plain operations call nothing outside: the lock is held throughout, so values
    // may stay where the data keeps them.
    std::optional<MutexLock> hold;
    if (m_plain)
        hold.emplace(data.lock());

    // Each stack place has a variant of its own for what is no integer or boolean;
    // a frame stack makes only the places the program uses.
    Value frameValues[kFrameStack];
    FrameVariants frameVariants(m_stackSize);
    std::unique_ptr<Value[]> heapValues;
    std::unique_ptr<IVariant[]> heapVariants;
    Value* values = frameValues;
    IVariant* variants = frameVariants.places();
    if (m_stackSize > kFrameStack) {
        heapValues = std::make_unique<Value[]>(static_cast<std::size_t>(m_stackSize));
        heapVariants = std::make_unique<IVariant[]>(static_cast<std::size_t>(m_stackSize));
        values = heapValues.get();
        variants = heapVariants.get();
    }
    auto readAlias = [&](std::int32_t index, IVariant& own) __attribute__((always_inline)) {
        const AliasRead& alias = m_aliases[static_cast<std::size_t>(index)];
        const IVariant* held = nullptr;
        if (readsHeld) {
            held = data.aliasEntryHeld(*alias.name, own, alias.cache);
        } else {
            const bool found =
                cached ? data.GetAliasData(*alias.name, own, alias.cache) : data.GetAliasData(*alias.name, own);
            held = found ? &own : nullptr;
        }
        if (!held) {
            own.clear();
            held = &own;
        }
        return valueOf(*held);
    };
    // The operator over the value at the place and the right one; the result takes
    // the place (its variant when it is no integer or boolean).
    auto combine = [&](std::uint8_t op, int place, const Value& right) __attribute__((always_inline)) {
        Value& left = values[place];
        if (op == CriteriaOp::And || op == CriteriaOp::Or || op == CriteriaOp::Xor) {
            const bool l = truthOf(left), r = truthOf(right);
            left = boolean(op == CriteriaOp::And ? l && r : op == CriteriaOp::Or ? l || r : l != r);
            return;
        }
        if (left.kind != Value::Ref && right.kind != Value::Ref && scalarBinary(op, left, right, left))
            return;
        IVariant spareLeft, spareRight;
        IVariant result = IAGBinaryOp::apply(op, variantOf(left, spareLeft), variantOf(right, spareRight));
        variants[place] = std::move(result);
        left = valueOf(variants[place]);
    };
    auto evaluateNode = [&](IAGDecisionCriteria& node, IVariant& own) {
        IVariant& result = node.Evaluate(own, data);
        if (&result != &own)
            own = result;
        return valueOf(own);
    };
    // Each step's code ends by going straight to the next one's (a jump per kind of
    // step predicts far better than one shared jump); the order is Code's.
    static const void* const kCodes[] = {&&literal, &&alias,   &&binary, &&binaryLiteral, &&binaryAlias,
                                         &&negate,  &&operand, &&node,   &&extreme,       &&skip};
    static_assert(sizeof kCodes / sizeof kCodes[0] == static_cast<std::size_t>(Code::Skip) + 1);
#define TW_NEXT_STEP()                                                                                                 \
    do {                                                                                                               \
        if (++at == end)                                                                                               \
            goto finished;                                                                                             \
        goto* kCodes[static_cast<std::size_t>(at->code)];                                                              \
    } while (false)
    int top = 0;
    const Step* const end = m_steps.data() + m_steps.size();
    const Step* at = m_steps.data();
    if (at == end)
        goto finished;
    goto* kCodes[static_cast<std::size_t>(at->code)];
literal:
    values[top++] = literalOf(*at);
    TW_NEXT_STEP();
alias:
    values[top] = readAlias(at->index, variants[top]);
    ++top;
    TW_NEXT_STEP();
binary:
    --top;
    combine(at->op, top - 1, values[top]);
    TW_NEXT_STEP();
binaryLiteral:
    combine(at->op, top - 1, literalOf(*at));
    TW_NEXT_STEP();
binaryAlias:
    // The free place above the left operand keeps what the read needs.
    combine(at->op, top - 1, readAlias(at->index, variants[top]));
    TW_NEXT_STEP();
negate:
    values[top - 1] = boolean(!truthOf(values[top - 1]));
    TW_NEXT_STEP();
operand : {
    IVariant& own = variants[top];
    m_operands[static_cast<std::size_t>(at->index)]->GetValue(own, data);
    values[top++] = valueOf(own);
}
    TW_NEXT_STEP();
node:
    values[top] = evaluateNode(*m_nodes[static_cast<std::size_t>(at->index)], variants[top]);
    ++top;
    TW_NEXT_STEP();
extreme : {
    const Extreme& call = m_extremes[static_cast<std::size_t>(at->index)];
    const bool max = at->op != 0;
    // Reading an alias has no effect a second read repeats: when a value is no
    // integer, the node reads them all again in its order.
    long long best = max ? LLONG_MIN : LLONG_MAX;
    bool integers = true;
    for (std::uint32_t i = 0; i < call.count && integers; ++i) {
        const Step& argument = m_arguments[call.first + i];
        const Value v = argument.code == Code::Alias ? readAlias(argument.index, variants[top]) : literalOf(argument);
        integers = v.kind == Value::Int;
        best = max ? std::max<long long>(best, v.i) : std::min<long long>(best, v.i);
    }
    // Only results strictly inside the 32-bit range stay 32-bit integers.
    if (integers && best > INT32_MIN && best < INT32_MAX)
        values[top] = integer(static_cast<std::uint32_t>(best));
    else
        values[top] = evaluateNode(*call.node, variants[top]);
    ++top;
}
    TW_NEXT_STEP();
skip:
    if (readsHeld) {
        // And decided by a false left value, Or by a true one.
        const bool truth = truthOf(values[top - 1]);
        if (truth == (at->op == CriteriaOp::Or)) {
            const Skip& passed = m_skips[static_cast<std::size_t>(at->index)];
            bool current = true;
            for (std::uint64_t rest = passed.aliases; rest && current; rest &= rest - 1)
                current = data.aliasCacheCurrent(m_aliases[static_cast<std::size_t>(__builtin_ctzll(rest))].cache);
            if (current) {
                values[top - 1] = boolean(truth);
                at += passed.count;
            }
        }
    }
    TW_NEXT_STEP();
#undef TW_NEXT_STEP
finished:
    return finish(values[0], variants[0]);
}

IVariant& CriteriaProgram::Evaluate(IVariant& out, AGData& data) const
{
    return run(data, [&out](const Value& result, IVariant& own) -> IVariant& {
        if (result.kind == Value::Ref && result.ref == &own)
            out = std::move(own);
        else if (result.kind == Value::Ref)
            out = *result.ref;
        else
            out = result.kind == Value::Int ? IVariant(result.i) : IVariant(result.i != 0);
        return out;
    });
}

bool CriteriaProgram::EvaluateTruth(AGData& data) const
{
    return run(data, [](const Value& result, IVariant&) { return truthOf(result); });
}

} // namespace TW
