#pragma once
// Reads a criteria text into a tree of criteria nodes in one left-to-right pass:
// an operand stack, at most one pending operator, no precedence (1 + 2 * 3 is
// (1 + 2) * 3). Bracketed parts are read by fresh parsers. Syntax errors throw
// IException 0x2402 and leave no tree.
#include "activity/AGCriteria.h"

#include <cstddef>
#include <string_view>

namespace TW {

class CriteriaParser {
public:
    // Parses at once. singleExpression: the result is one criterion (or none);
    // otherwise the comma-separated operands (argument lists).
    CriteriaParser(const TWString& text, bool singleExpression);

    // False when a single expression was asked for and none resulted.
    bool succeeded() const { return m_succeeded; }
    const AGCriteriaPtr& criteria() const { return m_result; }
    const AGOperandList& operands() const { return m_operStack; }

private:
    // Sub-parsers read a part of their parent's text and count its nesting.
    CriteriaParser(std::string_view text, bool singleExpression, int level);
    // A sub-parser of a text of its own.
    CriteriaParser(TWString&& text, bool singleExpression, int level);

    void reset();
    bool parse();
    void pushOperand(const AGOperandPtr& operand);
    void pushExpression();
    void checkOps();
    AGOperandPtr pop();
    // The node, checked against the nesting limit.
    AGCriteriaPtr track(const AGCriteriaPtr& node) const;
    AGOperandPtr subOperand(const AGCriteriaPtr& node) const { return IAGOperand::sub(track(node)); }

    void parseOperator();
    bool parseNotOperand();
    void parseNumber();
    void parseQuoted();
    void parseString();
    void parseIntrinsic();
    void parseList(bool dictionary);
    void parseParens();
    void parseVariable();
    void parseIfTrinary(bool ifElse);
    // The trinary at the position read whole by a sub-parser, as one criterion.
    AGCriteriaPtr parseTrinaryAsSub(bool ifElse);
    // The position is on the opening bracket; returns the content and leaves the
    // position on the closing one.
    std::string_view parseParenString(char open, char close);
    // Moves to the next occurrence of c (or the end).
    void skipTo(char c);
    bool textAt(const char* word) const;
    // Throws "Criteria nested too deeply." for a sub-parser that would nest too deep.
    int subLevel() const;

    TWString m_ownText;
    std::string_view m_text;
    std::size_t m_pos = 0;
    bool m_singleExpression;
    int m_level;
    bool m_succeeded = false;
    AGCriteriaPtr m_result;

    AGOperandList m_operStack;
    AGCriteriaPtr m_current;
    bool m_unaryPending = false;
    bool m_binaryPending = false;
    bool m_trinaryPending = false;
    bool m_opPending = false;
    std::int32_t m_opType = 6;
    std::int32_t m_trinaryType = 0;
    std::size_t m_trinaryCount = 0;
    bool m_operandSeen = false;
};

} // namespace TW
