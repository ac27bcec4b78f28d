#pragma once
// The command line every tool follows:
//   --help (or -h)      prints the tool's whole usage on the standard output and ends with 0;
//   a bad command line  prints what was wrong ("<tool>: <problem>") and the usage on the standard
//                       error and ends with 2 (kBadUsage);
//   a failed run        ends with 1, or with a code of the tool's own above 2.
#include <string>
#include <vector>

namespace ToolCommandLine {

inline constexpr int kBadUsage = 2;

class Usage {
public:
    // program: the tool's name; text: its whole usage, whole lines, the first "usage: <program> ...".
    Usage(std::string program, std::string text);

    // True when "--help" or "-h" is among the arguments (those before a "--"), after printing the usage on
    // the standard output: the tool then ends with 0. Tools whose operands are free text look only
    // where their options are (helpAt).
    bool answerHelp(int argc, const char* const* argv) const;
    bool answerHelp(const std::vector<std::string>& args) const;
    // The same for one argument.
    bool helpAt(const std::string& arg) const;

    // Prints the problem (when there is one) and the usage, or only the lines given (one command's),
    // on the standard error; kBadUsage.
    int bad(const std::string& problem) const;
    int bad(const std::string& problem, const char* lines) const;

    const std::string& program() const { return m_program; }
    const std::string& text() const { return m_text; }

private:
    std::string m_program;
    std::string m_text;
};

} // namespace ToolCommandLine
