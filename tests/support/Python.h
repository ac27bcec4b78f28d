/*
 * The script text goes into a temporary file that python3 runs through the shell, and what it
 * prints comes back as one string. The text helpers suit both ends of such a run: bytes become
 * plain hex digits, and output is cut into lines.
 */
#pragma once
// Runs a python3 script written by a test, so that results can be checked
// against an independent implementation.
namespace TW {}
#include "support/Run.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace TWTest {

inline std::string runPython(const std::string& script, const std::vector<std::string>& args = {})
{
    char path[] = "/tmp/tw-test-py-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    // A short write counts as a failure, so python never runs a truncated script.
    const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    ::close(fd);
    if (!written) {
        ::unlink(path);
        throw std::runtime_error("cannot write the python script");
    }
    std::string command = "python3 " + shellQuote(path);
    for (const auto& a : args)
        command += " " + shellQuote(a);
    int status = 0;
    std::string out = runCommand(command, &status);
    ::unlink(path);
    // Checked after the unlink, so a script that fails leaves no file behind.
    if (status != 0)
        throw std::runtime_error("python3 failed: " + command);
    return out;
}

inline std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High half first: byte 0x4f gives "4f".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts: "a\n\nb" gives "a", "", "b", while "a\n"
        // gives just "a".
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace TWTest
