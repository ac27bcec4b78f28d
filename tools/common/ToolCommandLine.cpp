/*
 * Answers a call for help on the standard output and reports bad command lines on the standard
 * error; both answerHelp forms pass their arguments to helpAt, and the shorter bad hands the whole
 * usage to the longer one.
 */
#include "ToolCommandLine.h"

#include <cstdio>
#include <utility>

namespace ToolCommandLine {

Usage::Usage(std::string program, std::string text) : m_program(std::move(program)), m_text(std::move(text))
{
    // helpAt prints the text as it stands, so a missing last line end is added here once; an empty
    // text stays empty.
    if (!m_text.empty() && m_text.back() != '\n')
        m_text += '\n';
}

bool Usage::helpAt(const std::string& arg) const
{
    if (arg != "--help" && arg != "-h")
        return false;
    std::fputs(m_text.c_str(), stdout);
    std::fflush(stdout);
    return true;
}

bool Usage::answerHelp(int argc, const char* const* argv) const
{
    // Starts at 1 because argv[0] is the program, not an argument.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        if (helpAt(argv[i]))
            return true;
    return false;
}

bool Usage::answerHelp(const std::vector<std::string>& args) const
{
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (helpAt(arg))
            return true;
    }
    return false;
}

int Usage::bad(const std::string& problem) const
{
    return bad(problem, m_text.c_str());
}

int Usage::bad(const std::string& problem, const char* lines) const
{
    if (!problem.empty())
        std::fprintf(stderr, "%s: %s\n", m_program.c_str(), problem.c_str());
    const std::string text(lines);
    std::fputs(text.c_str(), stderr);
    if (!text.empty() && text.back() != '\n')
        std::fputc('\n', stderr);
    return kBadUsage;
}

} // namespace ToolCommandLine
