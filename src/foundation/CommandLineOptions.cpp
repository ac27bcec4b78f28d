/*
 * Parses short options against a specification string in which a letter followed by ':' takes a
 * value. parse records letters, values and value positions in three lists that share one index,
 * and the lookups read them. Operands are not stored: operand reads them through the kept m_args
 * pointer, so the argument array must outlive those calls.
 */
#include "foundation/CommandLineOptions.h"

#include <algorithm>

namespace TW {

CommandLineOptions::CommandLineOptions(const TWString& optionSpec, bool looseOptions)
    : m_looseOptions(looseOptions), m_optionSpec(optionSpec)
{
}

std::size_t CommandLineOptions::findLetter(char letter) const
{
    // ':' marks letters that take values; it is never an option itself.
    if (letter == ':' || letter == '\0')
        return TWString::npos;
    return m_optionSpec.find(letter);
}

bool CommandLineOptions::looksLikeOption(const char* arg) const
{
    if (!arg || arg[0] != '-')
        return false;
    // Strict mode accepts exactly one character after the dash, so "-v" qualifies and "-vx" does
    // not.
    return m_looseOptions || (arg[1] != '\0' && arg[2] == '\0');
}

bool CommandLineOptions::parse(int argCount, const char* const* args)
{
    if (argCount < 0 || !args)
        argCount = 0;
    m_argCount = argCount;
    m_args = args;
    m_firstOperand = 1;
    m_operandCount = 0;
    m_failedArgument = 0;
    m_missingValue = '\0';
    if (argCount >= 1)
        m_programName = args[0];

    int index = 1;
    bool operandsFirst = false;
    if (argCount >= 2 && !looksLikeOption(args[1])) {
        // Leading operands end at the first option: for "prog a b -v" index stops at 3 and
        // m_operandCount is 2. Arguments left after the options are then not counted.
        while (index < argCount && !looksLikeOption(args[index]))
            ++index;
        m_operandCount = index - 1;
        operandsFirst = true;
    }

    bool failed = false;
    // A lone "-" ends the options and becomes the first operand, unless operands came first.
    while (!failed && index < argCount && args[index] && args[index][0] == '-' && args[index][1] != '\0') {
        const char* arg = args[index];
        for (std::size_t pos = 1;;) {
            const std::size_t at = findLetter(arg[pos]);
            if (at == TWString::npos) {
                failed = true;
                m_failedArgument = index;
                break;
            }
            m_givenLetters += arg[pos];
            m_givenValues.emplace_back();
            // -1 marks a letter with no value on the command line, which hideValues skips.
            m_valueSources.emplace_back(-1, 0);
            ++m_optionCount;
            ++pos;
            const bool argEnded = arg[pos] == '\0';
            if (argEnded)
                ++index;
            // With the specification "ab:", "-ab5" gives b the value "5" from offset 3 of the same
            // argument, while "-b 5" takes the whole next argument at offset 0.
            if (at + 1 < m_optionSpec.size() && m_optionSpec[at + 1] == ':') {
                if (index < argCount) {
                    m_givenValues.back() = argEnded ? args[index] : arg + pos;
                    m_valueSources.back() = {index, argEnded ? 0 : pos};
                    ++index;
                } else {
                    // A missing value does not fail the parse: the letter stays recorded with an
                    // empty value, and parse can still return true.
                    m_missingValue = arg[pos - 1];
                }
                break;
            }
            if (argEnded)
                break;
        }
    }

    if (!operandsFirst) {
        m_firstOperand = index;
        m_operandCount = std::max(0, argCount - index);
    }
    return !failed;
}

bool CommandLineOptions::has(char letter) const
{
    return letter != '\0' && m_givenLetters.find(letter) != TWString::npos;
}

TWString CommandLineOptions::valueAt(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_givenValues.size())
        return TWString();
    return m_givenValues[static_cast<std::size_t>(index)];
}

TWString CommandLineOptions::value(char letter) const
{
    if (letter == '\0')
        return TWString();
    // When a letter is repeated, the last one given wins.
    const std::size_t at = m_givenLetters.rfind(letter);
    return at == TWString::npos ? TWString() : m_givenValues[at];
}

char CommandLineOptions::letterAt(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_givenLetters.size())
        return '\0';
    return m_givenLetters[static_cast<std::size_t>(index)];
}

void CommandLineOptions::addOption(char letter, const TWString& value)
{
    if (findLetter(letter) == TWString::npos)
        return;
    m_givenLetters += letter;
    m_givenValues.push_back(value);
    m_valueSources.emplace_back(-1, 0);
    ++m_optionCount;
}

void CommandLineOptions::hideValues(char letter, char** args) const
{
    if (!args || letter == '\0')
        return;
    for (std::size_t i = 0; i < m_givenLetters.size(); ++i) {
        const auto [argument, offset] = m_valueSources[i];
        // With p taking a value, "-p80" has offset 2 and becomes "-p**".
        if (m_givenLetters[i] == letter && argument >= 0 && argument < m_argCount && args[argument])
            hideArgument(args[argument] + offset);
    }
}

void CommandLineOptions::hideArgument(char* text)
{
    for (char* c = text; c && *c != '\0'; ++c)
        *c = '*';
}

TWString CommandLineOptions::operand(int index) const
{
    if (index < 0 || index >= m_operandCount || !m_args)
        return TWString();
    const int at = m_firstOperand + index;
    if (at >= m_argCount)
        return TWString();
    return TWString(m_args[at]);
}

} // namespace TW
