/*
 * Turns a criteria text into a tree of nodes, or a list of operands, during construction. parse()
 * picks a reader by the character at m_pos, and the reader leaves m_pos on the last character it
 * used, because the loop then steps on by one. Operand readers push their value and call
 * checkOps(), which folds the pending operator and its operands into m_current. The next operator
 * or comma moves m_current onto the stack through pushExpression(). Bracketed content goes to a
 * local parser one level deeper, which is how the nesting is counted.
 */
#include "activity/CriteriaParser.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <cctype>
#include <cstring>

namespace TW {

namespace {

const char* const kParserCategory = "Supervisor";
const char* const kParserClass = "CriteriaParser";
const char* const kNotSyntax = "Syntax Error parsing operator '!'.";

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string_view trimView(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsNoCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // std::tolower needs an unsigned char value or EOF, so a char that may be negative is cast
        // first.
        const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(word[i]);
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

[[noreturn]] void syntaxError(const char* message)
{
    throw IException(CriteriaError::Syntax, message);
}

} // namespace

CriteriaParser::CriteriaParser(const TWString& text, bool singleExpression)
    : CriteriaParser(TWString(text), singleExpression, 0)
{
}

// m_text views m_ownText, not the parameter, which has been moved from. This relies on m_ownText
// being declared before m_text, as members are initialised in declaration order.
CriteriaParser::CriteriaParser(TWString&& text, bool singleExpression, int level)
    : m_ownText(std::move(text)), m_text(m_ownText), m_singleExpression(singleExpression), m_level(level)
{
    reset();
    m_succeeded = parse();
}

// Copies nothing: the text belongs to the parent, which keeps its sub-parsers as local variables
// and so outlives them.
CriteriaParser::CriteriaParser(std::string_view text, bool singleExpression, int level)
    : m_text(text), m_singleExpression(singleExpression), m_level(level)
{
    reset();
    m_succeeded = parse();
}

void CriteriaParser::reset()
{
    m_unaryPending = m_binaryPending = m_trinaryPending = m_opPending = false;
    m_operandSeen = false;
    m_current.reset();
    m_operStack.clear();
    m_opType = 6;
    m_trinaryType = 0;
    m_trinaryCount = 0;
    m_pos = 0;
}

// Called before a sub-parser is built, so deep brackets end in a syntax error before the recursion
// goes further.
int CriteriaParser::subLevel() const
{
    if (m_level + 1 > MaxCriteriaDepth)
        syntaxError("Criteria nested too deeply.");
    return m_level + 1;
}

// subLevel() limits brackets; this limits the tree too, since 1 + 2 + 3 nests once per operator
// without any bracket. A null node passes unchecked.
AGCriteriaPtr CriteriaParser::track(const AGCriteriaPtr& node) const
{
    if (node && m_level + node->depth() > MaxCriteriaDepth)
        syntaxError("Criteria nested too deeply.");
    return node;
}

// compare() cuts the range at the end of the text, so a word that does not fit is unequal. m_pos
// may equal the text size, as after a final '!' in parseNotOperand(), but beyond it compare()
// throws std::out_of_range.
bool CriteriaParser::textAt(const char* word) const
{
    return m_text.compare(m_pos, std::strlen(word), word) == 0;
}

void CriteriaParser::skipTo(char c)
{
    while (m_pos < m_text.size() && m_text[m_pos] != c)
        ++m_pos;
}

bool CriteriaParser::parse()
{
    if (equalsNoCase(m_text, "default")) {
        m_result = makeCounted<IAGDefaultCriteria>();
        return true;
    }
    if (m_text.empty())
        return false;
    for (; m_pos < m_text.size(); ++m_pos) {
        if (textAt("true") || textAt("false")) {
            const bool value = textAt("true");
            // Stops on the last letter, because the loop adds one more: for true at 0, m_pos
            // becomes 3 here and 4 in the loop header.
            m_pos += value ? 3 : 4;
            pushOperand(IAGOperand::literal(value));
            checkOps();
            continue;
        }
        if (textAt("null")) {
            m_pos += 3;
            pushOperand(IAGOperand::literal(IVariant()));
            checkOps();
            continue;
        }
        if (textAt("between") || textAt("ifelse")) {
            parseIfTrinary(textAt("ifelse"));
            continue;
        }
        switch (m_text[m_pos]) {
        // Matching closing brackets are consumed by parseParenString(); one met here on its own is
        // skipped like a blank.
        case ' ':
        case '\t':
        case '\n':
        case ')':
        case ':':
        case '}':
            break;
        case '!':
        case '%':
        case '&':
        case '*':
        case '+':
        case '-':
        case '/':
        case '<':
        case '=':
        case '>':
        case '^':
        case '|':
            parseOperator();
            break;
        case '"':
        case '\'':
            parseQuoted();
            break;
        case '#':
            parseIntrinsic();
            break;
        case '$':
            parseList(true);
            break;
        case '@':
            parseList(false);
            break;
        case '(':
            parseParens();
            break;
        // Ends one list element. Clearing m_operandSeen makes the '-' in 1, -2 a sign and not a
        // subtraction.
        case ',':
            pushExpression();
            m_operandSeen = false;
            break;
        case '{':
            parseVariable();
            break;
        default:
            if (m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                parseNumber();
            else
                parseString();
            break;
        }
    }
    // In list mode the operands stay on the stack for operands(). In 3, 1 + 2 the sum is still in
    // m_current at the end of the text, and this push makes it the second entry.
    if (!m_singleExpression) {
        pushExpression();
        return true;
    }
    // A folded operator is the result as it stands; a lone operand such as 5 was never folded and
    // is wrapped in a value node. Text of blanks alone has neither and fails.
    if (m_current) {
        m_result = m_current;
    } else if (!m_operStack.empty()) {
        m_result = track(makeCounted<IAGValueCriteria>(m_operStack.back()));
    } else {
        return false;
    }
    m_current.reset();
    m_operStack.clear();
    return true;
}

void CriteriaParser::pushOperand(const AGOperandPtr& operand)
{
    m_operStack.push_back(operand);
}

void CriteriaParser::pushExpression()
{
    if (!m_current)
        return;
    m_operStack.push_back(IAGOperand::sub(m_current));
    m_current.reset();
}

AGOperandPtr CriteriaParser::pop()
{
    // A text that starts with an operator, or an operand that yielded nothing.
    if (m_operStack.empty())
        syntaxError("Missing operand for operator.");
    AGOperandPtr operand = std::move(m_operStack.back());
    m_operStack.pop_back();
    return operand;
}

// Runs after an operand was pushed and folds once the pending operator has what it needs. The
// result goes to m_current, not onto the stack, so parse() can tell a finished expression from a
// plain operand.
void CriteriaParser::checkOps()
{
    m_operandSeen = true;
    if (!m_opPending)
        return;
    if (m_unaryPending) {
        AGOperandPtr operand = pop();
        m_current = track(makeCounted<IAGUnaryOp>(operand, 0));
        m_unaryPending = false;
        m_opPending = false;
    } else if (m_binaryPending) {
        if (m_operStack.size() < 2)
            syntaxError("Missing operand for operator.");
        // The operand pushed last comes off first: 7 - 2 pops 2 as the right side, then 7 as the
        // left.
        AGOperandPtr right = pop();
        AGOperandPtr left = pop();
        m_current = track(makeCounted<IAGBinaryOp>(left, right, m_opType));
        m_binaryPending = false;
        m_opPending = false;
    } else if (m_trinaryPending && m_trinaryCount == 3) {
        if (m_operStack.size() < 3)
            syntaxError("Missing operand for operator.");
        // Popped in reverse: between(5, 1, 10) yields 10, 1, 5, which are passed on as first 5,
        // second 1, third 10.
        AGOperandPtr third = pop();
        AGOperandPtr second = pop();
        AGOperandPtr first = pop();
        m_current = track(makeCounted<IAGTrinaryOp>(first, second, third, m_trinaryType));
        m_trinaryPending = false;
        m_opPending = false;
        m_trinaryCount = 0;
    }
}

// Notes the operator and leaves the folding to the next operand. In 1 + 2 * 3 the '*' finds the
// sum in m_current and pushes it as the left operand; 3 then completes the product.
void CriteriaParser::parseOperator()
{
    pushExpression();
    // Decides between the two meanings of '-': in 3 * -2 the '*' cleared the flag, so '-' starts
    // the number -2, while in 3 - 2 it subtracts.
    const bool operandSeenBefore = m_operandSeen;
    const auto nextIs = [this](char c) { return m_pos + 1 < m_text.size() && m_text[m_pos + 1] == c; };
    const auto binary = [this](std::int32_t code) {
        m_binaryPending = true;
        m_opType = code;
        m_operandSeen = false;
    };
    // One and two characters mean the same here: = and == both give Equal. '&' is handled apart
    // because a single one concatenates.
    const auto doubled = [&](char c, std::int32_t code) {
        if (nextIs(c))
            ++m_pos;
        binary(code);
    };
    switch (m_text[m_pos]) {
    case '!':
        if (nextIs('=')) {
            ++m_pos;
            binary(CriteriaOp::NotEqual);
        } else if (m_opPending) {
            // Another operator is waiting and checkOps() folds one at a time, so the negation is
            // built whole and pushed as the operand which that operator needs.
            ++m_pos;
            if (!parseNotOperand())
                syntaxError(kNotSyntax);
        } else {
            m_unaryPending = true;
            m_operandSeen = false;
        }
        break;
    case '&':
        if (nextIs('&')) {
            ++m_pos;
            binary(CriteriaOp::And);
        } else {
            binary(CriteriaOp::Concat);
        }
        break;
    case '=':
        doubled('=', CriteriaOp::Equal);
        break;
    case '^':
        doubled('^', CriteriaOp::Xor);
        break;
    case '|':
        doubled('|', CriteriaOp::Or);
        break;
    case '<':
        if (nextIs('=')) {
            ++m_pos;
            binary(CriteriaOp::LessEqual);
        } else {
            binary(CriteriaOp::Less);
        }
        break;
    case '>':
        if (nextIs('=')) {
            ++m_pos;
            binary(CriteriaOp::GreaterEqual);
        } else {
            binary(CriteriaOp::Greater);
        }
        break;
    case '%':
        binary(CriteriaOp::Remainder);
        break;
    case '*':
        binary(CriteriaOp::Multiply);
        break;
    case '+':
        binary(CriteriaOp::Add);
        break;
    case '/':
        binary(CriteriaOp::Divide);
        break;
    case '-':
        if (operandSeenBefore)
            binary(CriteriaOp::Subtract);
        else
            parseNumber();
        break;
    default:
        syntaxError("Format error parsing operator.");
    }
    // Recomputed, not just set: for a signed number or a negated operand checkOps() has already
    // run and may have cleared the flags.
    m_opPending = m_unaryPending || m_binaryPending || m_trinaryPending;
}

// Reads what follows a '!' met while another operator waits, starting just past the '!'. A false
// return, for null or when no bracket is found, makes parseOperator() throw.
bool CriteriaParser::parseNotOperand()
{
    if (textAt("true") || textAt("false")) {
        const bool value = textAt("true");
        m_pos += value ? 3 : 4;
        pushOperand(subOperand(makeCounted<IAGUnaryOp>(IAGOperand::literal(value), 0)));
        checkOps();
        return true;
    }
    if (textAt("null")) {
        m_pos += 3;
        pushOperand(IAGOperand::literal(IVariant()));
        checkOps();
        return false;
    }
    if (textAt("between") || textAt("ifelse")) {
        AGCriteriaPtr trinary = parseTrinaryAsSub(textAt("ifelse"));
        pushOperand(subOperand(makeCounted<IAGUnaryOp>(subOperand(trinary), 0)));
        checkOps();
        return true;
    }
    while (m_pos < m_text.size() && m_text[m_pos] != '(' && m_text[m_pos] != '{')
        ++m_pos;
    if (m_pos >= m_text.size())
        return false;
    if (m_text[m_pos] == '(') {
        const std::string_view content = parseParenString('(', ')');
        CriteriaParser sub(content, true, subLevel());
        if (sub.criteria()) {
            AGOperandPtr group = subOperand(makeCounted<IAGGroupCriteria>(IAGOperand::sub(sub.criteria())));
            pushOperand(subOperand(makeCounted<IAGUnaryOp>(group, 0)));
        } else {
            pushOperand(IAGOperand::literal(false));
        }
    } else {
        const std::string_view content = parseParenString('{', '}');
        pushOperand(subOperand(makeCounted<IAGUnaryOp>(IAGOperand::alias(TWString(content)), 0)));
    }
    checkOps();
    return true;
}

// Entered on a digit or a '-', both number characters, so end lies past m_pos and end - 1 cannot
// wrap. A '.' in the token selects the type: 2.5 becomes a float, 25 an int.
void CriteriaParser::parseNumber()
{
    std::size_t end = m_pos;
    while (end < m_text.size() && isNumberChar(m_text[end]))
        ++end;
    const IVariant token(TWString(m_text.substr(m_pos, end - m_pos)));
    const bool floating = token.toStringRef().find('.') != TWString::npos;
    const IVariant value = floating ? IVariant(token.toFloat()) : IVariant(token.toInt());
    m_pos = end - 1;
    pushOperand(IAGOperand::literal(value));
    checkOps();
}

void CriteriaParser::parseQuoted()
{
    // The string ends at the next quote of the same kind. There is no escape, but the other kind
    // may stand inside, so "it's" is one literal.
    const char quote = m_text[m_pos];
    const std::size_t close = m_text.find(quote, m_pos + 1);
    if (close == std::string_view::npos)
        syntaxError("Could not find end of string.");
    const TWString value(m_text.substr(m_pos + 1, close - m_pos - 1));
    m_pos = close;
    pushOperand(IAGOperand::literal(value));
    checkOps();
}

// Bare text has no end mark, so the rest of the text becomes one literal and no operator in it is
// read: in 1 = a + b the right side is the text a + b. Failures of other types are turned into
// IException, so callers have one type to handle.
void CriteriaParser::parseString()
{
    const char* const method = "parseString";
    const TWString rest(m_text.substr(m_pos));
    const auto unknown = [&](const TWString& line) {
        TW_LOG(LogLevel::Error, kParserCategory, kParserClass, method, line);
        return IException(ErrorCode::General, "Unknown exception in CriteriaParser::parseString.");
    };
    try {
        IVariant value;
        try {
            value = rest;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Note, kParserCategory, kParserClass, method, "IVariant assign: Caught " << e);
            throw;
        } catch (...) {
            throw unknown("Caught unknown exception in CriteriaParser::parseString while assigning '" + TWString(m_text) +
                          "' to IVariant.");
        }
        try {
            pushOperand(IAGOperand::literal(value));
        } catch (const IException& e) {
            TW_LOG(LogLevel::Note, kParserCategory, kParserClass, method, "m_operStack: Caught " << e);
            throw;
        } catch (...) {
            throw unknown("Caught unknown exception in CriteriaParser::parseString while pushing '" + TWString(m_text) +
                          "' onto m_operStack.");
        }
        try {
            checkOps();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Note, kParserCategory, kParserClass, method, "checkOps: Caught " << e);
            throw;
        } catch (...) {
            throw unknown("Caught unknown exception in CriteriaParser::parseString while calling checkOps ().");
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, kParserCategory, kParserClass, method, "Caught " << e);
        throw;
    } catch (...) {
        throw unknown("Caught unknown exception in CriteriaParser::parseString for: " + TWString(m_text));
    }
    // Makes the loop end at its next step. The text is not empty here, as parse() returned early
    // for that, so the subtraction cannot wrap.
    m_pos = m_text.size() - 1;
}

void CriteriaParser::parseIntrinsic()
{
    const std::size_t paren = m_text.find('(', m_pos + 1);
    if (paren == std::string_view::npos)
        throw IException(CriteriaError::Syntax, "");
    const TWString name(trimView(m_text.substr(m_pos + 1, paren - m_pos - 1)));
    m_pos = paren;
    const std::string_view content = trimView(parseParenString('(', ')'));
    AGOperandList arguments;
    // Blank content means no arguments. Otherwise list mode is used, so an argument may itself be
    // an expression.
    if (!content.empty()) {
        CriteriaParser list(content, false, subLevel());
        arguments = list.operands();
    }
    pushOperand(subOperand(makeCounted<IAGIntrinsicCriteria>(name, arguments)));
    checkOps();
}

void CriteriaParser::parseList(bool dictionary)
{
    skipTo('(');
    const std::string_view content = parseParenString('(', ')');
    CriteriaParser list(content, false, subLevel());
    if (dictionary)
        pushOperand(subOperand(makeCounted<IAGDictCriteria>(list.operands())));
    else
        pushOperand(subOperand(makeCounted<IAGArrayCriteria>(list.operands())));
    checkOps();
}

// The content becomes a single operand, which is how brackets override the left-to-right order: in
// 2 * (1 + 3) the sum is built first. Empty or blank content gives no criterion and counts as the
// literal false.
void CriteriaParser::parseParens()
{
    const std::string_view content = parseParenString('(', ')');
    CriteriaParser sub(content, true, subLevel());
    if (sub.criteria()) {
        pushOperand(subOperand(makeCounted<IAGGroupCriteria>(IAGOperand::sub(sub.criteria()))));
    } else {
        pushOperand(IAGOperand::literal(false));
        TW_LOG(LogLevel::Error, kParserCategory, kParserClass, "parseParens", "Error parsing '" << content << "'");
    }
    checkOps();
}

void CriteriaParser::parseVariable()
{
    const std::string_view content = parseParenString('{', '}');
    const std::size_t open = content.find('[');
    if (open == std::string_view::npos) {
        pushOperand(IAGOperand::alias(TWString(content)));
    } else {
        // Pairs the first '[' with the last ']', so a subscript may hold another: a[{b[1]}] gives
        // {b[1]} as the inner expression.
        const std::size_t close = content.rfind(']');
        if (close == std::string_view::npos || close < open)
            syntaxError("Could not find end tag for variable subscript.");
        CriteriaParser sub(content.substr(open + 1, close - open - 1), true, subLevel());
        if (sub.criteria())
            pushOperand(
                subOperand(makeCounted<IAGSubscriptCriteria>(TWString(content.substr(0, open)), IAGOperand::sub(sub.criteria()))));
    }
    checkOps();
}

// Needed when another operator waits, since a parser holds one pending operator. The call is
// written out again as text, so that a new parser with nothing pending takes the direct path of
// parseIfTrinary(). That parser owns the text.
AGCriteriaPtr CriteriaParser::parseTrinaryAsSub(bool ifElse)
{
    skipTo('(');
    const std::string_view content = parseParenString('(', ')');
    TWString text(ifElse ? "ifelse(" : "between(");
    text += content;
    text += ')';
    CriteriaParser sub(std::move(text), true, subLevel());
    if (!sub.criteria())
        syntaxError("Wrong number of args to trinary operator");
    return sub.criteria();
}

// With no operator waiting, the arguments are read as a list and pushed in order for checkOps() to
// fold. The count comes from that list, so between(5, 1) counts 2 and throws.
void CriteriaParser::parseIfTrinary(bool ifElse)
{
    if (m_opPending) {
        pushOperand(subOperand(parseTrinaryAsSub(ifElse)));
        checkOps();
        return;
    }
    skipTo('(');
    const std::string_view content = parseParenString('(', ')');
    CriteriaParser list(content, false, subLevel());
    m_trinaryCount = list.operands().size();
    for (const AGOperandPtr& operand : list.operands())
        pushOperand(operand);
    m_trinaryPending = true;
    m_opPending = true;
    m_trinaryType = ifElse ? IAGTrinaryOp::IfElse : IAGTrinaryOp::Between;
    if (m_trinaryCount != 3) {
        TW_LOG(LogLevel::Error, kParserCategory, kParserClass, "parseIfTrinary",
               "Expected to have m_trinaryCount == 3, not == " << m_trinaryCount);
        syntaxError("Wrong number of args to trinary operator");
    }
    checkOps();
}

std::string_view CriteriaParser::parseParenString(char open, char close)
{
    // When skipTo() found no bracket, m_pos is at the end and the range is empty; depth then stays
    // 1 and the error below is thrown.
    const std::size_t start = m_pos < m_text.size() ? m_pos + 1 : m_text.size();
    int depth = 1;
    std::size_t i = start;
    // In (1 + (2)) with m_pos at 0, depth becomes 2 at index 5, 1 at 7 and 0 at 8, so the content
    // is the 7 characters from index 1.
    for (; i < m_text.size(); ++i) {
        if (m_text[i] == open) {
            ++depth;
        } else if (m_text[i] == close && --depth == 0) {
            break;
        }
    }
    if (depth != 0) {
        TW_LOG(LogLevel::Error, kParserCategory, kParserClass, "parseParenString",
               "Error parsing '" << open << close << "'. Unbalanced parens. Need " << depth << " more.");
        syntaxError("Unbalanced parentheses!");
    }
    m_pos = i;
    return m_text.substr(start, i - start);
}

} // namespace TW
