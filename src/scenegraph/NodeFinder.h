#pragma once
// Node finder queries: a short text that says how to reach one node from a start
// node. "A" climbs to an ancestor, "C" searches the descendants breadth first,
// "G" takes a global reference, "P" follows a path; "AND { ... }" applies ops one
// after another, "OR { ... }" takes the first that finds something; ancestor and
// child steps take conditions ("COND Name == OK") on property values, compared
// as texts byte by byte.
//
//     A 2                          the grandparent
//     C 1 1 1 COND Visible == true the first direct child that is visible
//     P ../Panel C COND Name == OK a node below the sibling Panel
//
// NodeFinderParser::parse builds the op tree (NodeFinder is its root, always an
// AND group); evaluating the root from a start node gives the node found or none.
// Parsing throws NodeFinderParseException; evaluation never throws.
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TW {

class ISceneGNode;
class Storage;

struct NodeFinderCondition {
    enum Comparator : std::int32_t {
        Equal = 0,
        NotEqual = 1,
        Less = 2,
        LessOrEqual = 3,
        Greater = 4,
        GreaterOrEqual = 5
    };

    // NodeType compares the node's type name (nodeTypeName); any other name a
    // property read from the node (false when no class declares it or the node
    // does not answer it).
    bool holds(ISceneGNode* node) const;

    TWString name;
    Comparator comparator = Equal;
    IVariant value;
};

class nodeFinderOpBase {
public:
    virtual ~nodeFinderOpBase() = default;
    virtual std::uint8_t opCode() const = 0;
    // The node found from the start node, or none.
    virtual ISceneGNode* evaluate(ISceneGNode* start) const = 0;
    // The stored form (of an op tree of the same shape, for reading).
    virtual void write(Storage& storage) const = 0;
    virtual void read(Storage& storage) = 0;
};

class nodeFinderOpWithConditions : public nodeFinderOpBase {
public:
    // True when every condition holds (also for none).
    bool matches(ISceneGNode* node) const;
    std::vector<NodeFinderCondition>& conditions() { return m_conditions; }
    const std::vector<NodeFinderCondition>& conditions() const { return m_conditions; }

protected:
    // A count byte (at most 255 are written), then name, comparator and value text.
    void writeConditions(Storage& storage) const;
    void readConditions(Storage& storage);

    std::vector<NodeFinderCondition> m_conditions;
};

// The occurrence, minimum and maximum distance of ancestor and child steps.
class nodeFinderOpDistance : public nodeFinderOpWithConditions {
public:
    std::int32_t occurrence = 1;
    std::int32_t minimum = 1;
    std::int32_t maximum = 2147483647;

    void write(Storage& storage) const override;
    void read(Storage& storage) override;
};

class nodeFinderOpAncestor : public nodeFinderOpDistance {
public:
    std::uint8_t opCode() const override { return 1; }
    // The occurrence-th matching node at distances minimum to maximum up the parents.
    ISceneGNode* evaluate(ISceneGNode* start) const override;
};

class nodeFinderOpChild : public nodeFinderOpDistance {
public:
    std::uint8_t opCode() const override { return 2; }
    // Breadth first below the start node: the first node whose path from the start
    // holds occurrence matching nodes, counting it, at a depth from minimum to maximum.
    ISceneGNode* evaluate(ISceneGNode* start) const override;
};

class nodeFinderOpGlobal : public nodeFinderOpBase {
public:
    explicit nodeFinderOpGlobal(TWString name = TWString()) : name(std::move(name)) { }
    std::uint8_t opCode() const override { return 3; }
    // The global reference of the start node's file.
    ISceneGNode* evaluate(ISceneGNode* start) const override;
    void write(Storage& storage) const override;
    void read(Storage& storage) override;
    TWString name;
};

class nodeFinderOpPath : public nodeFinderOpBase {
public:
    explicit nodeFinderOpPath(TWString path = TWString()) : path(std::move(path)) { }
    std::uint8_t opCode() const override { return 5; }
    ISceneGNode* evaluate(ISceneGNode* start) const override;
    void write(Storage& storage) const override;
    void read(Storage& storage) override;
    TWString path;
};

class nodeFinderOpGroup : public nodeFinderOpBase {
public:
    enum Mode : std::int32_t { And = 0, Or = 1 };

    explicit nodeFinderOpGroup(Mode mode = And) : mode(mode) { }
    std::uint8_t opCode() const override { return 6; }
    // AND: each op from the previous one's result; OR: the first op that finds a
    // node from the start. An empty group answers the start node.
    ISceneGNode* evaluate(ISceneGNode* start) const override;
    // The mode, then each op (no count, no op codes).
    void write(Storage& storage) const override;
    void read(Storage& storage) override;

    Mode mode;
    std::vector<std::unique_ptr<nodeFinderOpBase>> ops;
};

class NodeFinder : public nodeFinderOpGroup {
public:
    NodeFinder() : nodeFinderOpGroup(And) { }
};

class NodeFinderParser {
public:
    class NodeFinderParseException : public std::runtime_error {
    public:
        NodeFinderParseException(const char* message, TWString query, std::int32_t position)
            : std::runtime_error(message), m_query(std::move(query)), m_position(position)
        {
        }
        const TWString& query() const { return m_query; }
        std::int32_t position() const { return m_position; }

    private:
        TWString m_query;
        std::int32_t m_position;
    };

    // The whole query; the caller owns the result. Parsing stops silently where no
    // op word begins; the rest of the text is ignored. Groups nest at most 64 deep
    // ("nesting too deep").
    std::unique_ptr<NodeFinder> parse(const TWString& text);

    // The position reached; -1 once the end has been passed.
    std::int32_t position() const { return m_position; }

private:
    bool parseOp(nodeFinderOpGroup& group);
    bool parseConditions(nodeFinderOpWithConditions& op);
    // Each answers false (position unchanged where it matters) when there is nothing to read.
    bool skipBlanks();
    bool readWord(TWString& out);
    bool readPathWord(TWString& out);
    bool readInt(std::int32_t& out);
    bool readFloat(double& out);
    bool readComparator(NodeFinderCondition::Comparator& out);
    bool readValue(IVariant& out);
    bool nextIsDecimal() const;
    bool matchLiteral(const char* literal);
    [[noreturn]] void fail(const char* message) const;
    bool atEnd() const;
    char peek() const;

    static constexpr std::int32_t kMaxNesting = 64;

    TWString m_text;
    std::int32_t m_position = 0;
    std::int32_t m_depth = 0;
    std::unique_ptr<NodeFinder> m_root;
};

} // namespace TW
