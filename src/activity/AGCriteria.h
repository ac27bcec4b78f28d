#pragma once
// Criteria: trees of counted nodes that yield a value when evaluated against a
// user's activity data. Decision rules hold them (mostly as IStringCriteria that
// compile their text on first use); activity values compute with them. Nodes are
// streamed with the activity graph and made by kind through CriteriaFactory.
#include "activity/AGCriteriaProgram.h"
#include "activity/AGData.h"
#include "activity/AGKindRegistry.h"
#include "activity/AGNode.h"
#include "activity/AGPool.h"
#include "assets/AssetGroupMember.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"
#include "platform/NeverDestroyed.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace TW {

class AGData;
class IAGDecisionCriteria;
class Request;

using AGAssetList = std::vector<CountedPointer<AssetGroupMember>>;

namespace CriteriaError {
constexpr int Syntax = 0x2402;    // syntax, evaluation and code errors
constexpr int PrintOut = 0x2401;  // a literal that has no text form
} // namespace CriteriaError

// Criteria nested deeper than this fail to parse and to read: evaluating, printing
// or freeing a deeper tree would exhaust the stack.
constexpr int MaxCriteriaDepth = 1000;

// One operand of a node: a literal value, an alias name, or a sub-criterion.
class IAGOperand : public CountedBody {
public:
    TW_AG_POOLED
    enum Type : std::int32_t { Literal = 0, Alias = 1, SubCriteria = 2 };

    IAGOperand() = default;
    static CountedPointer<IAGOperand> literal(const IVariant& value);
    static CountedPointer<IAGOperand> alias(const TWString& name);
    static CountedPointer<IAGOperand> sub(const CountedPointer<IAGDecisionCriteria>& node);

    virtual void PrintOn(TWString& out) const;
    virtual std::size_t GetSize() const;
    virtual std::int32_t CollectAssets(AGAssetList& assets) const;
    void GetValue(IVariant& out, AGData& data) const;

    std::int32_t type() const { return m_type; }
    const IVariant& value() const { return m_value; }
    const CountedPointer<IAGDecisionCriteria>& criteria() const { return m_criteria; }
    // Nesting levels below this operand.
    int depth() const;

    // Presence byte, type byte, then the sub-criterion or the value.
    static void write(Request& out, const IAGOperand* operand);
    static CountedPointer<IAGOperand> read(Request& in);

private:
    std::int32_t m_type = Literal;
    IVariant m_value;
    CountedPointer<IAGDecisionCriteria> m_criteria;
    // An alias's resolved place; a compiled rule may run on several threads at once, so
    // whoever finds it taken reads without it.
    mutable AGAliasReadCache m_aliasCache;
    mutable std::atomic<bool> m_aliasCacheBusy{false};
};

using AGOperandPtr = CountedPointer<IAGOperand>;
using AGOperandList = std::vector<AGOperandPtr>;

class IAGDecisionCriteria : public CountedBody {
public:
    TW_AG_POOLED
    explicit IAGDecisionCriteria(const TWString& kind) : m_kind(kind) {}

    const TWString& kind() const { return m_kind; }

    virtual IVariant& Evaluate(IVariant& out, AGData& data) = 0;
    // Evaluate's result as toBool gives it (what a rule asks).
    virtual bool EvaluateTruth(AGData& data);
    // The kind text, then the node's fields.
    virtual void writeTo(Request& out) const;
    virtual void readFrom(Request& in);
    virtual void PrintOn(TWString& out) const = 0;
    virtual std::size_t GetSize() const = 0;
    virtual std::int32_t CollectAssets(AGAssetList& assets) = 0;
    virtual bool Accept(AGNodeVisitor& visitor);
    // Asks the processor to start loading what Evaluate reads first (a rule list
    // calls it for the rules ahead); no effect on any value.
    virtual void prefetch() const {}
    // True when Evaluate only reads and writes the data under its lock and calls
    // nothing that could wait on another thread or log: a caller may hold the data's
    // lock across several such evaluations.
    virtual bool evaluatesUnderDataLock() const { return false; }

    // The text form as a new string.
    TWString text() const;
    // Nesting levels of the tree from this node (1 for a leaf node).
    int depth() const { return m_depth; }

    // A presence byte, then writeTo.
    static void write(Request& out, const IAGDecisionCriteria* node);
    // A present node is made through CriteriaFactory by its kind; trees deeper than
    // MaxCriteriaDepth fail with 0x2402.
    static CountedPointer<IAGDecisionCriteria> read(Request& in);

protected:
    // Derived classes call it whenever their operands change.
    void updateDepth(const AGOperandList& operands);
    void setDepth(int depth) { m_depth = depth; }

private:
    TWString m_kind;
    int m_depth = 1;
};

using AGCriteriaPtr = CountedPointer<IAGDecisionCriteria>;

// Always true.
class IAGDefaultCriteria : public IAGDecisionCriteria {
public:
    IAGDefaultCriteria() : IAGDecisionCriteria("default") {}
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override { return sizeof(*this); }
    std::int32_t CollectAssets(AGAssetList&) override { return 0; }
};

// A criterion kept as text and compiled on first use.
class IStringCriteria : public IAGDecisionCriteria {
public:
    IStringCriteria();
    explicit IStringCriteria(const TWString& text);
    ~IStringCriteria() override;

    // Compiles the text when no tree is there yet; logs failures and never throws.
    void validate();
    // The compiled tree, or none.
    AGCriteriaPtr compiled() const;
    const TWString& criteriaText() const { return m_text; }

    // Both compile first; a text that did not compile throws 0x2402.
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    bool EvaluateTruth(AGData& data) override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override { out += m_text; }
    std::size_t GetSize() const override;
    bool Accept(AGNodeVisitor& visitor) override;
    void prefetch() const override;
    bool evaluatesUnderDataLock() const override;

private:
    IAGDecisionCriteria& compiledOrThrow();
    const CriteriaProgram& programOrThrow();

    // The tree's flat form, made with it and evaluated in its place; first, so that
    // a run starts on the object's first lines.
    std::atomic<const CriteriaProgram*> m_compiledProgram{nullptr};
    std::optional<CriteriaProgram> m_program;
    TWString m_text;
    mutable Mutex m_compileLock;
    AGCriteriaPtr m_tree;
    std::atomic<IAGDecisionCriteria*> m_compiledTree{nullptr};
};

// Operator codes of IAGBinaryOp.
namespace CriteriaOp {
constexpr int Equal = 0, Less = 1, LessEqual = 2, Greater = 3, GreaterEqual = 4, NotEqual = 5, And = 6, Or = 7,
              Xor = 8, Add = 9, Subtract = 10, Multiply = 11, Divide = 12, Remainder = 13, Concat = 14;
}

class IAGUnaryOp : public IAGDecisionCriteria {
public:
    IAGUnaryOp() : IAGDecisionCriteria("unary") {}
    IAGUnaryOp(const AGOperandPtr& operand, std::int32_t opType);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    std::int32_t opType() const { return m_opType; }
    const AGOperandPtr& operand() const { return m_operand; }

private:
    std::int32_t m_opType = 0;
    AGOperandPtr m_operand;
};

class IAGBinaryOp : public IAGDecisionCriteria {
public:
    IAGBinaryOp() : IAGDecisionCriteria("binary") {}
    IAGBinaryOp(const AGOperandPtr& left, const AGOperandPtr& right, std::int32_t opType);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    std::int32_t opType() const { return m_opType; }
    const AGOperandPtr& left() const { return m_left; }
    const AGOperandPtr& right() const { return m_right; }

    // The operator's text; 0x2402 for an unknown code.
    static const char* printOp(std::int32_t opType);
    // The operator applied to two values.
    static IVariant apply(std::int32_t opType, const IVariant& left, const IVariant& right);

private:
    std::int32_t m_opType = 0;
    AGOperandPtr m_left, m_right;
};

class IAGTrinaryOp : public IAGDecisionCriteria {
public:
    enum Kind : std::int32_t { Between = 0, IfElse = 1 };
    IAGTrinaryOp() : IAGDecisionCriteria("trinary") {}
    IAGTrinaryOp(const AGOperandPtr& first, const AGOperandPtr& second, const AGOperandPtr& third,
                 std::int32_t opType);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;

private:
    std::int32_t m_opType = 0;
    AGOperandList m_operands; // always three
};

// The value of one operand: the result of a lone operand in a text ("value"), or a
// parenthesised group ("group").
class IAGValueCriteria : public IAGDecisionCriteria {
public:
    IAGValueCriteria() : IAGDecisionCriteria("value") {}
    explicit IAGValueCriteria(const AGOperandPtr& operand);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    const AGOperandPtr& operand() const { return m_operand; }

protected:
    IAGValueCriteria(const TWString& kind, const AGOperandPtr& operand);
    void updateOwnDepth();
    AGOperandPtr m_operand;
};

class IAGGroupCriteria : public IAGValueCriteria {
public:
    IAGGroupCriteria() : IAGValueCriteria("group", AGOperandPtr()) {}
    explicit IAGGroupCriteria(const AGOperandPtr& operand) : IAGValueCriteria("group", operand) {}
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
};

// A list of operands: an array ("array") or key, value pairs of a dictionary ("dict").
class IAGArrayCriteria : public IAGDecisionCriteria {
public:
    IAGArrayCriteria() : IAGDecisionCriteria("array") {}
    explicit IAGArrayCriteria(const AGOperandList& items);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;

protected:
    IAGArrayCriteria(const TWString& kind, const AGOperandList& items);
    AGOperandList m_items;
};

class IAGDictCriteria : public IAGArrayCriteria {
public:
    IAGDictCriteria() : IAGArrayCriteria("dict", AGOperandList()) {}
    explicit IAGDictCriteria(const AGOperandList& items) : IAGArrayCriteria("dict", items) {}
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
};

class IAGIntrinsicCriteria : public IAGDecisionCriteria {
public:
    IAGIntrinsicCriteria();
    IAGIntrinsicCriteria(const TWString& name, const AGOperandList& arguments);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    const TWString& name() const { return m_name; }
    const AGOperandList& arguments() const { return m_arguments; }

private:
    TWString m_name;
    AGOperandList m_arguments;
};

// An element of an alias's array or dictionary.
class IAGSubscriptCriteria : public IAGDecisionCriteria {
public:
    IAGSubscriptCriteria() : IAGDecisionCriteria("subscript") {}
    IAGSubscriptCriteria(const TWString& aliasName, const AGOperandPtr& index);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;
    const TWString& aliasName() const { return m_aliasName; }
    const AGOperandPtr& index() const { return m_index; }

private:
    TWString m_aliasName;
    AGOperandPtr m_index;
};

// The result of a script method: "Class.method" (the class part may be dotted).
class IAGScriptCriteria : public IAGDecisionCriteria {
public:
    IAGScriptCriteria() : IAGDecisionCriteria("script") {}
    IAGScriptCriteria(const TWString& methodPath, const AGOperandPtr& argument);
    IVariant& Evaluate(IVariant& out, AGData& data) override;
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;
    void PrintOn(TWString& out) const override;
    std::size_t GetSize() const override;
    std::int32_t CollectAssets(AGAssetList& assets) override;

    // The path cut at its last '.' before any '('.
    static void splitPath(const TWString& path, TWString& className, TWString& method);

private:
    TWString m_methodPath;
    AGOperandPtr m_argument;
};

// Makes criteria by kind. The built-in kinds are registered when the registry is
// first used; "value" has no creator (value nodes are never streamed).
class ICriteriaCreator : public CountedBody {
public:
    virtual AGCriteriaPtr create() const = 0;
    virtual TWString name() const = 0;
};

class CriteriaFactory {
public:
    static CriteriaFactory& instance();
    // Replaces a creator of the same name.
    void registerCreator(const CountedPointer<ICriteriaCreator>& creator);
    // IException 3 "<kind> is not a registered factory!" for an unknown kind.
    AGCriteriaPtr create(const TWString& kind) const;
    std::vector<TWString> kinds() const;
    // The built-in kinds again, after a clear.
    void registerBuiltins();
    void clear() { m_registry.clear(); }

private:
    CriteriaFactory();
    friend class NeverDestroyed<CriteriaFactory>;
    AGKindRegistry<ICriteriaCreator, IAGDecisionCriteria> m_registry;
};

} // namespace TW
