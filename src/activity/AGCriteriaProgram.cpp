#include "activity/AGCriteriaProgram.h"

#include "activity/AGCriteria.h"
#include "activity/AGData.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace TW {

namespace {

using Value = CriteriaProgram::Value;

// Stacks up to this deep live in the run's frame.
constexpr int kFrameStack = 16;

Value valueOf(const IVariant& v)
{
    switch (v.type()) {
    case IVariant::TInt:
        return {Value::Int, v.toInt(), nullptr};
    case IVariant::TBool:
        return {Value::Bool, v.toBool() ? 1 : 0, nullptr};
    default:
        return {Value::Ref, 0, &v};
    }
}

bool truthOf(const Value& v)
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

Value boolean(bool b)
{
    return {Value::Bool, b ? 1 : 0, nullptr};
}

Value integer(std::uint32_t bits)
{
    return {Value::Int, static_cast<std::int32_t>(bits), nullptr};
}

// Two integers as IAGBinaryOp::apply combines them; false for the operators it
// leaves to apply.
bool integerBinary(std::int32_t op, std::int32_t a, std::int32_t b, Value& out)
{
    using namespace CriteriaOp;
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    switch (op) {
    case Equal:
        out = boolean(a == b);
        return true;
    case Less:
        out = boolean(a < b);
        return true;
    case LessEqual:
        out = boolean(a <= b);
        return true;
    case Greater:
        out = boolean(a > b);
        return true;
    case GreaterEqual:
        out = boolean(a >= b);
        return true;
    case NotEqual:
        out = boolean(a != b);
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
    default:
        return false;
    }
}

} // namespace

CriteriaProgram::CriteriaProgram(IAGDecisionCriteria& tree)
{
    m_steps.reserve(16);
    compileNode(tree, 0);
    m_steps.shrink_to_fit();
}

void CriteriaProgram::push(Step step, int height)
{
    m_steps.push_back(std::move(step));
    m_stackSize = std::max(m_stackSize, height);
}

// Each compile leaves one value more on the stack than it found (height counts
// the values below it).
void CriteriaProgram::compileOperand(const IAGOperand* operand, int height)
{
    Step step;
    if (!operand) {
        step.code = Code::Literal; // a missing operand reads as null
    } else if (operand->type() == IAGOperand::Literal) {
        step.code = Code::Literal;
        step.literal = operand->value();
    } else if (operand->type() == IAGOperand::Alias && operand->value().type() == IVariant::TString) {
        step.code = Code::Alias;
        const TWString& name = operand->value().toStringRef();
        const auto same = std::find_if(m_aliases.begin(), m_aliases.end(),
                                       [&](const AliasRead& a) { return *a.name == name; });
        step.index = static_cast<std::int32_t>(same - m_aliases.begin());
        if (same == m_aliases.end())
            m_aliases.push_back(AliasRead{&name, {}});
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
        compileOperand(binary->right().get(), height + 1);
        Step step;
        step.code = Code::Binary;
        step.op = static_cast<std::uint8_t>(binary->opType());
        push(std::move(step), height + 2);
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
    Step step;
    step.code = Code::Node;
    step.index = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(&node);
    m_plain = false;
    push(std::move(step), height + 1);
}

IVariant& CriteriaProgram::Evaluate(IVariant& out, AGData& data) const
{
    // The alias caches are the program's: a run on another thread at the same time
    // reads without them.
    const bool cached = !m_cachesBusy.exchange(true, std::memory_order_acquire);
    struct Release {
        std::atomic<bool>* busy;
        ~Release()
        {
            if (busy)
                busy->store(false, std::memory_order_release);
        }
    } release{cached ? &m_cachesBusy : nullptr};
    // Plain operations call nothing outside: the lock is held throughout, so values
    // may stay where the data keeps them.
    std::optional<MutexLock> hold;
    if (m_plain)
        hold.emplace(data.lock());

    // Each stack place has a variant of its own for what is no integer or boolean.
    Value frameValues[kFrameStack];
    IVariant frameVariants[kFrameStack];
    std::unique_ptr<Value[]> heapValues;
    std::unique_ptr<IVariant[]> heapVariants;
    Value* values = frameValues;
    IVariant* variants = frameVariants;
    if (m_stackSize > kFrameStack) {
        heapValues = std::make_unique<Value[]>(static_cast<std::size_t>(m_stackSize));
        heapVariants = std::make_unique<IVariant[]>(static_cast<std::size_t>(m_stackSize));
        values = heapValues.get();
        variants = heapVariants.get();
    }
    int top = 0;
    for (const Step& step : m_steps) {
        switch (step.code) {
        case Code::Literal:
            values[top++] = valueOf(step.literal);
            break;
        case Code::Alias: {
            const AliasRead& alias = m_aliases[static_cast<std::size_t>(step.index)];
            IVariant& own = variants[top];
            const IVariant* held = nullptr;
            if (cached && m_plain) {
                held = data.aliasEntryHeld(*alias.name, own, alias.cache);
            } else {
                const bool found = cached ? data.GetAliasData(*alias.name, own, alias.cache)
                                          : data.GetAliasData(*alias.name, own);
                held = found ? &own : nullptr;
            }
            if (!held) {
                own.clear();
                held = &own;
            }
            values[top++] = valueOf(*held);
            break;
        }
        case Code::Binary: {
            --top;
            Value& left = values[top - 1];
            const Value& right = values[top];
            if (step.op == CriteriaOp::And || step.op == CriteriaOp::Or || step.op == CriteriaOp::Xor) {
                const bool l = truthOf(left), r = truthOf(right);
                left = boolean(step.op == CriteriaOp::And ? l && r : step.op == CriteriaOp::Or ? l || r : l != r);
                break;
            }
            if (left.kind == Value::Int && right.kind == Value::Int &&
                integerBinary(step.op, left.i, right.i, left))
                break;
            IVariant spareLeft, spareRight;
            IVariant result = IAGBinaryOp::apply(step.op, variantOf(left, spareLeft), variantOf(right, spareRight));
            variants[top - 1] = std::move(result);
            left = valueOf(variants[top - 1]);
            break;
        }
        case Code::Not:
            values[top - 1] = boolean(!truthOf(values[top - 1]));
            break;
        case Code::Operand: {
            IVariant& own = variants[top];
            m_operands[static_cast<std::size_t>(step.index)]->GetValue(own, data);
            values[top++] = valueOf(own);
            break;
        }
        case Code::Node: {
            IVariant& own = variants[top];
            IVariant& result = m_nodes[static_cast<std::size_t>(step.index)]->Evaluate(own, data);
            if (&result != &own)
                own = result;
            values[top++] = valueOf(own);
            break;
        }
        }
    }
    const Value& result = values[0];
    if (result.kind == Value::Ref && result.ref == &variants[0])
        out = std::move(variants[0]);
    else if (result.kind == Value::Ref)
        out = *result.ref;
    else
        out = result.kind == Value::Int ? IVariant(result.i) : IVariant(result.i != 0);
    return out;
}

} // namespace TW
