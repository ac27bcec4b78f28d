#pragma once
// Single-letter command-line options: the option letters "ab:c" make a, b and c options, b taking a
// value (attached, "-bvalue", or the next argument). Parsing stops at the first
// argument that is not an option or at an unknown letter; the options taken before
// stay. The argument vector is borrowed and must outlive the object.
#include "foundation/TWString.h"

#include <utility>
#include <vector>

namespace TW {

class CommandLineOptions {
public:
    // looseOptions: a first argument longer than "-x" may still begin the options.
    CommandLineOptions(const TWString& optionSpec, bool looseOptions);
    CommandLineOptions(const CommandLineOptions&) = delete;
    CommandLineOptions& operator=(const CommandLineOptions&) = delete;
    virtual ~CommandLineOptions() = default;

    virtual void setOptionSpec(const TWString& letters) { m_optionSpec = letters; }
    // False when an unknown letter ended the parse.
    virtual bool parse(int argCount, const char* const* args);
    virtual bool has(char letter) const;
    // "" for an index out of range.
    virtual TWString valueAt(int index) const;
    // The value of the letter's last occurrence; "" when it was not given.
    virtual TWString value(char letter) const;
    virtual int optionCount() const { return m_optionCount; }
    // '\0' for an index out of range.
    virtual char letterAt(int index) const;
    // Appends an option as if it had been given; ignored for an unknown letter.
    virtual void addOption(char letter, const TWString& value);
    // Begins with '-' and, unless options are loose, is exactly two characters long.
    virtual bool looksLikeOption(const char* arg) const;
    // Overwrites, in the argument vector parse read (given again here, writable), the
    // characters of every value given for the letter, so that the process's argument
    // list no longer shows them (ps, /proc/PID/cmdline). The values read stay here.
    void hideValues(char letter, char** args) const;
    // Overwrites the characters of one argument (from text on) in place, never its
    // terminating zero: the kernel shows the arguments up to the last one.
    static void hideArgument(char* text);

    // The index-th operand; "" out of range.
    TWString operand(int index) const;
    int firstOperand() const { return m_firstOperand; }
    int operandCount() const { return m_operandCount; }
    const TWString& programName() const { return m_programName; }
    // The argument that held the unknown letter which ended the parse; 0 when none did.
    int failedArgument() const { return m_failedArgument; }
    // The letter whose value was missing (it ended the arguments); '\0' when none was.
    char missingValue() const { return m_missingValue; }

private:
    // The position of an option letter in the option letters, or npos.
    std::size_t findLetter(char letter) const;

    bool m_looseOptions;
    int m_argCount = 0;
    const char* const* m_args = nullptr;
    TWString m_optionSpec;
    TWString m_programName;
    int m_optionCount = 0;
    TWString m_givenLetters;
    std::vector<TWString> m_givenValues;
    // Where each given value lies in the arguments: its argument and its first character
    // there (-1: an added option).
    std::vector<std::pair<int, std::size_t>> m_valueSources;
    int m_firstOperand = 1;
    int m_operandCount = 0;
    int m_failedArgument = 0;
    char m_missingValue = '\0';
};

} // namespace TW
