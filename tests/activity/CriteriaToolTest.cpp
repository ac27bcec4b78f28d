/*
 * Runs the criteria command of the tool as a child process and compares its standard output and
 * exit status with a table. The texts come as shell words or from two temporary files, which
 * outlive the loop so that the paths placed in the table stay valid while each command runs.
 */
#include "support/Run.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolCase {
    std::string args; // shell words after "criteria"
    std::string output;
    int status;
};

// A file of the given content that lives as long as the object.
class CriteriaToolFile {
public:
    // mkstemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    explicit CriteriaToolFile(const std::string& content)
    {
        char name[] = "/tmp/criteria-tool-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        m_path = name;
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the tool opens the file.
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~CriteriaToolFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

TEST(CriteriaText, ToolPrintsEveryTextOnItsLine)
{
    CriteriaToolFile lines("1\n(\n2 + {a}\n");
    CriteriaToolFile whole("1 +\n 2\n");
    // Status 0 means that each text gave a value, 1 that some text failed, and 2 that the
    // arguments or the file could not be used, with nothing printed. A failing line does not stop
    // --lines: "(" prints its error and "2 + {a}" still prints 2, a being unset.
    const ToolCase cases[] = {
        {"'1 + 2 * 3'", "int32 9\n", 0},
        {"--print '1 + 2 * 3'", "1+2*3\n", 0},
        {"-5", "int32 -5\n", 0},
        {"'-2 - 3'", "int32 -5\n", 0},
        {"--print", "string print\n", 0},
        {"\"@(1, \\$('k', 2), 'x', null)\"", "array [int32 1, dict {k: int32 2}, string x, null]\n", 0},
        {"'#foreach(\"i\", @(1, 2), {i} > 1)'", "array [bool false, bool true]\n", 0},
        {"'(1'", "error 0x2402: Unbalanced parentheses!\n", 1},
        {"''", "error 0x2402: Criteria text yields no expression.\n", 1},
        {"--alias a=S.a@T --set 'S.a@T=2 + 3' '{a} * 2'", "int32 10\n", 0},
        {"--set 'S.a@K=4' --alias a=S.a@K '{a}'", "int32 4\n", 0},
        {"--alias a=S.a@T --lines " + lines.path(), "int32 1\nerror 0x2402: Unbalanced parentheses!\nint32 2\n", 1},
        {"--file " + whole.path(), "int32 3\n", 0},
        {"--print --file " + whole.path(), "1+2\n", 0},
        {"", "", 2},
        {"--bogus 1 2", "", 2},
        {"--alias nodot 1", "", 2},
        {"--set S.a@C=1 1", "", 2},
        {"--lines /nonexistent/criteria", "", 2},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.args);
        int status = 0;
        const std::string out =
            TWTest::runCommand(std::string(TW_AGTOOL) + " criteria " + c.args + " 2>/dev/null", &status);
        EXPECT_EQ(out, c.output);
        // WEXITSTATUS has a meaning only for a process that exited by itself, so a signal ends the
        // test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}
